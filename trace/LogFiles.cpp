// The logger's name pattern and its cleanup; see LogFiles.h.
#include "trace/LogFiles.h"

#include "support/ProcessHeapAllocator.h"
#include "trace/PlainFile.h"

#include <algorithm>
#include <new>
#include <vector>

namespace qzLogFiles
{

namespace
{

WCHAR Folded(WCHAR c)
{
    return c >= QZ_T('A') && c <= QZ_T('Z') ? static_cast<WCHAR>(c - QZ_T('A') + QZ_T('a')) : c;
}

bool IsHexDigit(WCHAR c)
{
    const WCHAR folded = Folded(c);
    return (c >= QZ_T('0') && c <= QZ_T('9')) || (folded >= QZ_T('a') && folded <= QZ_T('f'));
}

bool IsDecimalDigit(WCHAR c)
{
    return c >= QZ_T('0') && c <= QZ_T('9');
}

// Moves past text at name when name starts with it, letter case ignored.
bool Skip(const WCHAR*& name, const WCHAR* text)
{
    const WCHAR* at = name;
    for (; *text != 0; ++text, ++at)
    {
        if (*at == 0 || Folded(*at) != Folded(*text))
        {
            return false;
        }
    }
    name = at;
    return true;
}

// Moves past one or more digits of the kind.
bool SkipDigits(const WCHAR*& name, bool (*isDigit)(WCHAR))
{
    const WCHAR* at = name;
    while (isDigit(*at))
    {
        ++at;
    }
    if (at == name)
    {
        return false;
    }
    name = at;
    return true;
}

// The process id and the number in a name of the pattern; a name without them has neither.
struct NameParts
{
    const WCHAR* processId = nullptr;
    int processIdLength = 0;
    ULONGLONG sequence = 0;
};

bool Parse(const WCHAR* name, const WCHAR* moduleName, NameParts& parts)
{
    parts = NameParts();
    if (name == nullptr || moduleName == nullptr || *moduleName == 0 || !Skip(name, moduleName))
    {
        return false;
    }
    if (Skip(name, QZ_T("-0x")))
    {
        const WCHAR* const digits = name;
        if (!SkipDigits(name, IsHexDigit))
        {
            return false;
        }
        parts.processId = digits;
        parts.processIdLength = static_cast<int>(name - digits);
    }
    if (*name == QZ_T('.') && IsDecimalDigit(name[1]))
    {
        constexpr ULONGLONG kLargest = ~0ULL;
        for (++name; IsDecimalDigit(*name); ++name)
        {
            const ULONGLONG digit = static_cast<ULONGLONG>(*name - QZ_T('0'));
            parts.sequence =
                parts.sequence > (kLargest - digit) / 10 ? kLargest : parts.sequence * 10 + digit;
        }
    }
    return Skip(name, QZ_T(".log")) && *name == 0;
}

bool SameProcess(const NameParts& a, const NameParts& b)
{
    if (a.processIdLength != b.processIdLength)
    {
        return false;
    }
    for (int i = 0; i < a.processIdLength; ++i)
    {
        if (Folded(a.processId[i]) != Folded(b.processId[i]))
        {
            return false;
        }
    }
    return true;
}

struct Candidate
{
    ULONGLONG written;
    LONGLONG bytes;
    bool kept; // the created file, or a later one of its process
    WCHAR name[MAX_PATH];
};

// One order for every cleanup, so that those that run at once agree on which files are oldest.
bool Older(const Candidate& a, const Candidate& b)
{
    return a.written != b.written ? a.written < b.written : _wcsicmp(a.name, b.name) < 0;
}

using Candidates = std::vector<Candidate, qzOrv::CProcessHeapAllocator<Candidate>>;

struct Listing
{
    // The kMaxConsidered oldest, as a heap whose first is the newest of them: a directory of any
    // size costs this much memory and one pass.
    Candidates oldest;
    ULONGLONG files = 0;
    LONGLONG bytes = 0;
};

ULONGLONG Ticks(const FILETIME& time)
{
    return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

void Consider(const Candidate& candidate, Listing& listing)
{
    ++listing.files;
    listing.bytes += candidate.bytes;
    Candidates& oldest = listing.oldest;
    if (oldest.size() < static_cast<size_t>(kMaxConsidered))
    {
        oldest.push_back(candidate);
        std::push_heap(oldest.begin(), oldest.end(), Older);
    }
    else if (Older(candidate, oldest.front()))
    {
        std::pop_heap(oldest.begin(), oldest.end(), Older);
        oldest.back() = candidate;
        std::push_heap(oldest.begin(), oldest.end(), Older);
    }
}

// The files of the pattern that the listing shows as plain files; a name it shows as a
// directory or a link is never a candidate.
void List(const qzLib::CWideString& path, int nameStart, const WCHAR* moduleName, Listing& listing)
{
    const WCHAR* const own = path.GetString() + nameStart;
    NameParts ownParts;
    const bool ownParsed = Parse(own, moduleName, ownParts);
    qzLib::CWideString pattern;
    pattern.Append(path.GetString(), nameStart);
    pattern.Append(moduleName);
    pattern.Append(QZ_T("*.log"));
    listing.oldest.reserve(kMaxConsidered);
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = FindFirstFileW(pattern.GetString(), &entry);
    if (search == INVALID_HANDLE_VALUE)
    {
        return;
    }
    do
    {
        constexpr DWORD kNotFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
        NameParts parts;
        if ((entry.dwFileAttributes & kNotFile) == 0 && Parse(entry.cFileName, moduleName, parts))
        {
            Candidate candidate;
            candidate.written = Ticks(entry.ftLastWriteTime);
            candidate.bytes = static_cast<LONGLONG>(entry.nFileSizeHigh) << 32 |
                              static_cast<LONGLONG>(entry.nFileSizeLow);
            std::copy(entry.cFileName, entry.cFileName + MAX_PATH, candidate.name);
            candidate.name[MAX_PATH - 1] = 0;
            candidate.kept =
                _wcsicmp(candidate.name, own) == 0 ||
                (ownParsed && SameProcess(parts, ownParts) && parts.sequence >= ownParts.sequence);
            Consider(candidate, listing);
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
}

} // namespace

bool IsLogFileName(const WCHAR* name, const WCHAR* moduleName)
{
    NameParts parts;
    return Parse(name, moduleName, parts);
}

void CleanUp(const qzLib::CWideString& path, int nameStart, const WCHAR* moduleName, DWORD maxFiles,
             LONGLONG maxBytes)
{
    try
    {
        Listing listing;
        List(path, nameStart, moduleName, listing);
        Candidates& files = listing.oldest;
        std::sort_heap(files.begin(), files.end(), Older);
        ULONGLONG count = listing.files;
        LONGLONG bytes = listing.bytes;
        // Of the listing, the files newer than the one at hand, and the bytes of both.
        ULONGLONG newer = listing.files;
        LONGLONG fromHere = listing.bytes;
        int deleted = 0;
        qzLib::CWideString candidatePath;
        for (const Candidate& file : files)
        {
            --newer;
            const bool tooMany = maxFiles != 0 && count > maxFiles && newer >= maxFiles;
            const bool tooLarge = maxBytes != 0 && bytes > maxBytes && fromHere > maxBytes;
            fromHere -= file.bytes;
            if ((!tooMany && !tooLarge) || deleted == kMaxDeletions)
            {
                return;
            }
            if (file.kept)
            {
                continue;
            }
            candidatePath.Empty();
            candidatePath.Append(path.GetString(), nameStart);
            candidatePath.Append(file.name);
            const qzPlainFile::Removal removal = qzPlainFile::Delete(candidatePath);
            if (removal == qzPlainFile::Removal::Deleted)
            {
                ++deleted;
            }
            if (removal != qzPlainFile::Removal::Failed)
            {
                --count;
                bytes -= file.bytes;
            }
        }
    }
    catch (const qzLib::CErrorException&)
    {
    }
    catch (const std::bad_alloc&)
    {
    }
}

} // namespace qzLogFiles
