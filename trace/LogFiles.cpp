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

struct Candidate
{
    ULONGLONG written;
    LONGLONG bytes;
    WCHAR name[MAX_PATH];
};

using Candidates = std::vector<Candidate, qzOrv::CProcessHeapAllocator<Candidate>>;

ULONGLONG Ticks(const FILETIME& time)
{
    return static_cast<ULONGLONG>(time.dwHighDateTime) << 32 | time.dwLowDateTime;
}

// The files of the pattern that the listing shows as plain files; a name it shows as a
// directory or a link is never a candidate.
void List(const qzLib::CWideString& path, int nameStart, const WCHAR* moduleName, Candidates& found)
{
    qzLib::CWideString pattern;
    pattern.Append(path.GetString(), nameStart);
    pattern.Append(moduleName);
    pattern.Append(QZ_T("*.log"));
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = FindFirstFileW(pattern.GetString(), &entry);
    if (search == INVALID_HANDLE_VALUE)
    {
        return;
    }
    try
    {
        do
        {
            constexpr DWORD kNotFile = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
            if ((entry.dwFileAttributes & kNotFile) == 0 &&
                IsLogFileName(entry.cFileName, moduleName))
            {
                Candidate candidate = {};
                candidate.written = Ticks(entry.ftLastWriteTime);
                candidate.bytes = static_cast<LONGLONG>(entry.nFileSizeHigh) << 32 |
                                  static_cast<LONGLONG>(entry.nFileSizeLow);
                std::copy(entry.cFileName, entry.cFileName + MAX_PATH, candidate.name);
                candidate.name[MAX_PATH - 1] = 0;
                found.push_back(candidate);
            }
        } while (FindNextFileW(search, &entry));
    }
    catch (...)
    {
        FindClose(search);
        throw;
    }
    FindClose(search);
}

} // namespace

bool IsLogFileName(const WCHAR* name, const WCHAR* moduleName)
{
    if (name == nullptr || moduleName == nullptr || *moduleName == 0 || !Skip(name, moduleName))
    {
        return false;
    }
    if (Skip(name, QZ_T("-0x")) && !SkipDigits(name, IsHexDigit))
    {
        return false;
    }
    if (*name == QZ_T('.') && IsDecimalDigit(name[1]))
    {
        ++name;
        SkipDigits(name, IsDecimalDigit);
    }
    return Skip(name, QZ_T(".log")) && *name == 0;
}

void CleanUp(const qzLib::CWideString& path, int nameStart, const WCHAR* moduleName, DWORD maxFiles,
             LONGLONG maxBytes)
{
    try
    {
        Candidates files;
        List(path, nameStart, moduleName, files);
        std::sort(files.begin(), files.end(),
                  [](const Candidate& a, const Candidate& b) {
                      return a.written != b.written ? a.written < b.written
                                                    : _wcsicmp(a.name, b.name) < 0;
                  });
        size_t count = files.size();
        LONGLONG bytes = 0;
        for (const Candidate& file : files)
        {
            bytes += file.bytes;
        }
        const WCHAR* const own = path.GetString() + nameStart;
        qzLib::CWideString candidatePath;
        for (const Candidate& file : files)
        {
            const bool tooMany = maxFiles != 0 && count > maxFiles;
            const bool tooLarge = maxBytes != 0 && bytes > maxBytes;
            if (!tooMany && !tooLarge)
            {
                return;
            }
            if (_wcsicmp(file.name, own) == 0)
            {
                continue;
            }
            candidatePath.Empty();
            candidatePath.Append(path.GetString(), nameStart);
            candidatePath.Append(file.name);
            if (qzPlainFile::Delete(candidatePath) != qzPlainFile::Removal::Failed)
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
