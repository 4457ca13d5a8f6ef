// The reading of tail, export and report: the library's log files decoded, merged by time, and
// followed while they grow.
//
// Each file is opened anew for every read, sharing reading, writing and deletion, so that the
// library, which holds its file for writing and shares reading, goes on writing, and so that a
// file can be removed or replaced meanwhile. A file that is another one now (its volume and index
// differ, or its first bytes do), or that became shorter than what was read, is read again from
// its start. The creation time cannot tell: under Wine it follows every write.
//
// While following, each file of a process is followed into its next files, whether it was named
// or matched: they are listed before any file is opened for the pass, so that an older file,
// which its writer left before the next one existed, is read to its end in the pass that first
// reads the next one, and the merge gets a process's files in the order of their numbers.
//
// A pass over the files reads each in pieces as the merge asks for its records, so that memory
// does not grow with the files and a reader that has gone stops the reading at once. Between two
// reads a file holds no handle, its head record and the bytes it has not decoded yet, at most 64
// KiB, less when many files are read together (see ChunkFor), so that thousands of files are
// merged in a bounded amount of memory and within the limit of open files. The output's
// own file is never read: an operand that names it is refused before it is touched, a pattern
// passes over it, and a file that turns out to be it while following is left alone.
#include "tools/orvlog/win/LogReading.h"

#include "tools/orvlog/win/Capture.h"

#include "tools/orvlog/records/RecordSplitter.h"
#include "tools/orvlog/records/RolledFiles.h"
#include "tools/orvlog/records/TimeWindow.h"
#include "tools/orvlog/records/Timeline.h"
#include "tools/orvlog/text/Text.h"
#include "trace/PlainFile.h"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <vector>

namespace orvlog
{

namespace
{

constexpr DWORD kPollMs = 200;

// What one read takes from a file: at most kChunk, and less when many files are read together, so
// that their bytes held between reads stay within kReadBudget.
constexpr DWORD kChunk = 64 * 1024;
constexpr DWORD kMinChunk = 4 * 1024;
constexpr uint64_t kReadBudget = 32 * 1024 * 1024;

// The bytes handed to the decoder at a time, so that a read's lines are decoded as the merge asks
// for them rather than all at once.
constexpr size_t kDecodeSlice = 256;

// The file's first bytes kept to recognise it: its mark and the start of its first record.
constexpr size_t kHeadSize = 64;

// The files of a pass that stay open between their reads.
constexpr size_t kKeptOpen = 256;

// Open's answer for a file that is the output.
constexpr DWORD kIsTheOutput = 0xFFFFFFFF;

DWORD ChunkFor(size_t files)
{
    const uint64_t share = kReadBudget / std::max<size_t>(files, 1);
    return static_cast<DWORD>(std::min<uint64_t>(kChunk, std::max<uint64_t>(kMinChunk, share)));
}

bool ReadAt(HANDLE file, uint64_t offset, uint8_t* data, DWORD size, DWORD& read)
{
    LARGE_INTEGER position = {};
    position.QuadPart = static_cast<LONGLONG>(offset);
    read = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           ReadFile(file, data, size, &read, nullptr);
}

// A file is held open while it is read, and between two reads only when it is one of the first
// kKeptOpen of the pass, so that a pass over many files holds few handles.
class CFollowedFile : public CRecordSource
{
public:
    CFollowedFile(std::string path, bool matched)
        : m_path(std::move(path)), m_wide(FromUtf8<wchar_t>(m_path)), m_matched(matched)
    {
    }
    ~CFollowedFile() override { Close(); }
    CFollowedFile(const CFollowedFile&) = delete;
    CFollowedFile& operator=(const CFollowedFile&) = delete;

    const std::string& Path() const { return m_path; }
    // Found by a pattern rather than named.
    bool Matched() const { return m_matched; }
    // Whether the last open failed, reported once until the file is back.
    bool& Missing() { return m_missing; }
    // Whether its refusal was reported, once for each file it is.
    bool& RefusalNoted() { return m_refusalNoted; }
    // Lines read that are not in the library's layout: those before the file's first record.
    uint64_t Unparsed() const { return m_unparsed; }
    // Records read whose date-time prefix names a day or time that does not exist.
    uint64_t Undated() const { return m_undated; }

    // Prepares the file for one pass, which reads up to the size it has when the pass first asks
    // for a record, in reads of at most chunk bytes, with flush the text after its last line end
    // too; keep holds the file open between its reads. No file among outputs is read.
    void Open(bool flush, DWORD chunk, bool keep, const std::vector<FileIdentity>& outputs)
    {
        m_readError = 0;
        m_openError = 0;
        m_restarted = false;
        m_reading = false;
        m_checking = true;
        m_flush = flush;
        m_chunk = chunk;
        m_keep = keep;
        m_outputs = &outputs;
    }

    // What the pass's first look at the file found: 0, the error of opening it, or kIsTheOutput
    // when it is one of the outputs; and whether it is read again from its start.
    DWORD OpenError() const { return m_openError; }
    bool Restarted() const { return m_restarted; }

    bool Next(LogRecord& record) override
    {
        if (m_checking)
        {
            m_checking = false;
            Check();
        }
        while (m_readyAt == m_ready.size() && m_reading)
        {
            m_ready.clear();
            m_readyAt = 0;
            if (Refused())
            {
                m_offset = m_end;
                m_bytes.clear();
                m_bytesAt = 0;
            }
            if (m_bytesAt < m_bytes.size())
            {
                const size_t slice = std::min(kDecodeSlice, m_bytes.size() - m_bytesAt);
                m_splitter.Feed(m_bytes.data() + m_bytesAt, slice);
                m_bytesAt += slice;
                Join(false);
                continue;
            }
            // The bytes decoded are let go before the next read, so that a file waiting for the
            // merge holds only what it has not decoded yet.
            std::vector<uint8_t>().swap(m_bytes);
            m_bytesAt = 0;
            if (m_offset < m_end && ReadChunk())
            {
                continue;
            }
            m_splitter.Settle();
            if (m_flush)
            {
                m_splitter.Flush();
            }
            Join(true);
            Close();
        }
        if (!m_keep)
        {
            CloseFile();
        }
        if (m_readyAt == m_ready.size())
        {
            return false;
        }
        record = std::move(m_ready[m_readyAt++]);
        m_unparsed += record.parsed ? 0 : 1;
        m_undated += record.impossibleTime ? 1 : 0;
        return true;
    }

    // Whether the file's first bytes are neither UTF-16LE nor UTF-8 text.
    bool Refused() const { return m_splitter.Encoding() == TextEncoding::Refused; }

    // The error of a read that failed in the last pass; 0 for none.
    DWORD ReadError() const { return m_readError; }

    // Ends the pass; bytes read and not decoded yet wait for the next one.
    void Close()
    {
        m_reading = false;
        m_checking = false;
        CloseFile();
        m_file = INVALID_HANDLE_VALUE;
    }

    // "-": read to its end in the first pass, and never again.
    bool IsStandardInput() const { return m_path == "-"; }

private:
    // Standard input stays open for the whole pass.
    void CloseFile()
    {
        if (m_file != INVALID_HANDLE_VALUE && !IsStandardInput())
        {
            CloseHandle(m_file);
            m_file = INVALID_HANDLE_VALUE;
        }
    }

    bool OpenFile()
    {
        m_file = CreateFileW(m_wide.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        return m_file != INVALID_HANDLE_VALUE;
    }

    // The pass's first look: the file's size, and whether it is still the file read before.
    void Check()
    {
        if (IsStandardInput())
        {
            m_file = m_inputEnded ? INVALID_HANDLE_VALUE : GetStdHandle(STD_INPUT_HANDLE);
            m_reading = m_file != INVALID_HANDLE_VALUE;
            m_end = UINT64_MAX;
            m_flush = true;
            return;
        }
        if (!OpenFile())
        {
            m_openError = GetLastError();
            return;
        }
        BY_HANDLE_FILE_INFORMATION info = {};
        GetFileInformationByHandle(m_file, &info);
        FileIdentity identity;
        IdentityOf(m_file, identity);
        if (m_outputs != nullptr &&
            std::find(m_outputs->begin(), m_outputs->end(), identity) != m_outputs->end())
        {
            CloseFile();
            m_openError = kIsTheOutput;
            return;
        }
        m_end = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        if (!m_known || !(identity == m_identity) || m_end < m_offset || !SameHead())
        {
            m_restarted = m_known;
            m_known = true;
            m_identity = identity;
            m_offset = 0;
            m_head.clear();
            m_bytes.clear();
            m_bytesAt = 0;
            m_ready.clear();
            m_readyAt = 0;
            m_splitter.Restart();
            m_joiner.Restart();
            m_refusalNoted = false;
        }
        m_reading = true;
    }

    void Join(bool end)
    {
        for (TextLine& line : m_splitter.TakeLines())
        {
            m_joiner.Add(std::move(line));
        }
        if (end)
        {
            m_joiner.End();
        }
        for (LogRecord& joined : m_joiner.TakeRecords())
        {
            m_ready.push_back(std::move(joined));
        }
    }

    // The next bytes into m_bytes; false at the end of what this pass reads, or when the file is
    // another one now (the next pass looks at it again).
    bool ReadChunk()
    {
        const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(m_chunk, m_end - m_offset));
        m_bytes.resize(wanted);
        DWORD read = 0;
        if (IsStandardInput())
        {
            // A pipe whose writer has gone ends with ERROR_BROKEN_PIPE, a file or console with 0.
            if (!ReadFile(m_file, m_bytes.data(), wanted, &read, nullptr))
            {
                const DWORD error = GetLastError();
                m_readError = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : error;
                read = 0;
            }
            if (read == 0)
            {
                m_inputEnded = true;
            }
        }
        else
        {
            FileIdentity identity;
            if (m_file == INVALID_HANDLE_VALUE &&
                !(OpenFile() && IdentityOf(m_file, identity) && identity == m_identity))
            {
                m_readError = m_file == INVALID_HANDLE_VALUE ? GetLastError() : 0;
            }
            else if (!ReadAt(m_file, m_offset, m_bytes.data(), wanted, read))
            {
                m_readError = GetLastError();
            }
        }
        m_bytes.resize(read);
        if (read == 0)
        {
            return false;
        }
        for (DWORD i = 0; i < read && m_head.size() < kHeadSize; ++i)
        {
            m_head.push_back(m_bytes[i]);
        }
        m_offset += read;
        return true;
    }

    // Whether the file still begins with the bytes read from it before.
    bool SameHead() const
    {
        uint8_t head[kHeadSize];
        const DWORD size = static_cast<DWORD>(m_head.size());
        DWORD read = 0;
        return size == 0 || (ReadAt(m_file, 0, head, size, read) && read == size &&
                             std::equal(m_head.begin(), m_head.end(), head));
    }

    std::string m_path;
    std::wstring m_wide;
    bool m_matched;
    bool m_missing = false;
    bool m_refusalNoted = false;
    bool m_inputEnded = false;
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_checking = false;
    bool m_reading = false;
    bool m_keep = false;
    const std::vector<FileIdentity>* m_outputs = nullptr;
    DWORD m_openError = 0;
    bool m_restarted = false;
    bool m_known = false;
    FileIdentity m_identity;
    uint64_t m_offset = 0; // the bytes read, m_bytes included
    uint64_t m_end = 0;
    DWORD m_chunk = kChunk;
    bool m_flush = false;
    DWORD m_readError = 0;
    uint64_t m_unparsed = 0;
    uint64_t m_undated = 0;
    std::vector<uint8_t> m_head;
    std::vector<uint8_t> m_bytes; // read and not decoded yet from m_bytesAt on
    size_t m_bytesAt = 0;
    CRecordSplitter m_splitter;
    CRecordJoiner m_joiner;
    std::vector<LogRecord> m_ready;
    size_t m_readyAt = 0;
};

bool IsPattern(const std::string& path)
{
    return path.find_first_of("*?") != std::string::npos;
}

// The names of the directory's entries that match the pattern, directories left out.
std::vector<std::string> ListNames(const std::string& pattern)
{
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(FromUtf8<wchar_t>(pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return names;
    }
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        {
            names.push_back(ToUtf8(std::wstring(found.cFileName)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// The files a pattern with * or ? names, sorted as a Unix shell would have expanded it except
// that a process's next files follow its first in the order of their numbers; a path without
// either is itself.
std::vector<std::string> Expand(const std::string& path)
{
    if (!IsPattern(path))
    {
        return {path};
    }
    const size_t split = path.find_last_of("\\/");
    const std::string directory = split == std::string::npos ? "" : path.substr(0, split + 1);
    std::vector<std::string> paths;
    for (const std::string& name : ListNames(path))
    {
        paths.push_back(directory + name);
    }
    std::sort(paths.begin(), paths.end(), RolledBefore);
    return paths;
}

// A directory operand stands for its log files, as report and bundle take it.
std::string DirectoryPattern(const std::string& operand)
{
    const DWORD attributes = GetFileAttributesW(FromUtf8<wchar_t>(operand).c_str());
    if (operand == "-" || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        return "";
    }
    const bool slash = operand.back() == '\\' || operand.back() == '/';
    return operand + (slash ? "" : "\\") + "*.log";
}

// Links and second names of a file in a directory are left out, as bundle and the library's
// cleanup leave them: a link placed there would show any file its reader may read. The reason,
// or "" for a file to read.
std::string LeftOutBecause(const std::string& path)
{
    const HANDLE handle =
        CreateFileW(FromUtf8<wchar_t>(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        return "";
    }
    const qzPlainFile::Holder holder =
        qzPlainFile::Classify(handle, qzLib::CWideString(FromUtf8<wchar_t>(path).c_str()));
    CloseHandle(handle);
    switch (holder)
    {
    case qzPlainFile::Holder::Link:
        return "it is a link";
    case qzPlainFile::Holder::SecondName:
        return "the file has another name too (a hard link)";
    case qzPlainFile::Holder::Plain:
    case qzPlainFile::Holder::Directory:
    case qzPlainFile::Holder::Unknown:
        break;
    }
    return "";
}

// Receives each record shown, with the path of its file.
using RecordWriter = std::function<void(const LogRecord& record, const std::string& path)>;

class CTail
{
public:
    CTail(const ReadOptions& invocation, const ConfigContext& context, const char* command)
        : m_invocation(invocation), m_context(context), m_window(invocation.window),
          m_prefix(std::string("orvlog ") + command + ": ")
    {
        for (const std::string& given : invocation.files)
        {
            const std::string pattern = DirectoryPattern(given);
            const std::string& operand = pattern.empty() ? given : pattern;
            m_operands.push_back(operand);
            if (!pattern.empty())
            {
                m_directories.insert(operand);
            }
            const std::vector<std::string> paths = Expand(operand);
            if (paths.empty() && invocation.follow)
            {
                m_context.err.Write(m_prefix + "no file matches " + operand +
                                    " yet; waiting for one.\n");
            }
            else if (paths.empty())
            {
                m_context.err.Write(m_prefix + "no file matches " + operand + ".\n");
                m_unmatched = true;
            }
            for (const std::string& path : paths)
            {
                Add(path, IsPattern(operand), m_directories.count(operand) != 0);
            }
        }
    }

    // A pattern matched no file, or a file was not text.
    bool Unmatched() const { return m_unmatched || m_refused; }

    // The files read, in the order of the operands and, within a pattern, of their names.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const auto& file : m_files)
        {
            paths.push_back(file->Path());
        }
        return paths;
    }

    // Whether a file named as an operand, not by a pattern, has that identity.
    bool Names(const FileIdentity& identity, std::string& input) const
    {
        FileIdentity other;
        for (const auto& file : m_files)
        {
            if (!file->Matched() && IdentityOf(file->Path(), other) && other == identity)
            {
                input = file->Path();
                return true;
            }
        }
        return false;
    }

    // An output's file, which no pass reads: the one written, and the one it replaces.
    void Exclude(const FileIdentity& output) { m_outputs.push_back(output); }

    // Follows the files that the patterns match by now and did not before, and the next files
    // of every file followed.
    void Rescan()
    {
        for (const std::string& operand : m_operands)
        {
            if (IsPattern(operand))
            {
                for (const std::string& path : Expand(operand))
                {
                    Add(path, true, m_directories.count(operand) != 0);
                }
            }
        }
        // Files added here are looked at too; a stem's directory is listed once.
        std::map<std::string, std::vector<std::string>> listings;
        for (size_t i = 0; i < m_files.size(); ++i)
        {
            const std::string path = m_files[i]->Path();
            const std::string pattern = NextFilesPattern(path);
            if (pattern.empty())
            {
                continue;
            }
            auto listing = listings.find(pattern);
            if (listing == listings.end())
            {
                listing = listings.emplace(pattern, ListNames(pattern)).first;
            }
            for (const std::string& next : NextFiles(path, listing->second))
            {
                Add(next, true);
            }
        }
    }

    // Reads every file once, as far as it is written, merged and filtered, and writes the lines
    // (with lastLines of 0 or more only that many of the last). complete turns false when a file
    // could not be read and orvlog does not wait for it. False when a write failed: the pass
    // stops there.
    bool Pass(CLineSink& sink, const RecordWriter& writer, bool flush, bool first,
              int64_t lastLines, bool& complete)
    {
        std::vector<CRecordSource*> sources;
        const DWORD chunk = ChunkFor(m_files.size());
        for (size_t i = 0; i < m_files.size(); ++i)
        {
            m_files[i]->Open(flush, chunk, i < kKeptOpen, m_outputs);
            sources.push_back(m_files[i].get());
        }
        // The merge asks each file for its first record, which opens it.
        CTimeline timeline(sources);
        for (const auto& file : m_files)
        {
            complete = Report(*file, file->OpenError(), file->Restarted(), first) && complete;
        }
        std::deque<TimelineEntry> last;
        TimelineEntry entry;
        bool written = true;
        while (written && timeline.Next(entry))
        {
            if (!m_window.Keep(entry.record, entry.source) ||
                !m_invocation.filter.Matches(entry.record))
            {
                continue;
            }
            if (lastLines < 0)
            {
                writer(entry.record, m_files[entry.source]->Path());
                written = !sink.Failed();
                continue;
            }
            last.push_back(std::move(entry));
            if (last.size() > static_cast<uint64_t>(lastLines))
            {
                last.pop_front();
            }
        }
        for (size_t i = 0; written && i < last.size(); ++i)
        {
            writer(last[i].record, m_files[last[i].source]->Path());
            written = !sink.Failed();
        }
        for (const auto& file : m_files)
        {
            file->Close();
            if (written && file->ReadError() != 0)
            {
                complete = Report(*file, file->ReadError(), false, first) && complete;
            }
            if (file->Refused() && !file->RefusalNoted())
            {
                file->RefusalNoted() = true;
                m_refused = true;
                m_context.err.Write(m_prefix + "cannot read " + file->Path() +
                                    ": it is neither UTF-16LE nor UTF-8 text.\n");
            }
        }
        return written;
    }

    // Says of each file how many of its lines are not in the library's layout, and how many of
    // its records have a date that does not exist.
    void NoteUnparsed() const
    {
        for (const auto& file : m_files)
        {
            const uint64_t undated = file->Undated();
            if (undated != 0)
            {
                m_context.err.Write(
                    m_prefix + std::to_string(undated) +
                    (undated == 1 ? " record of " : " records of ") + file->Path() +
                    (undated == 1 ? " has" : " have") +
                    " a date that does not exist (such as month 13 or February 30): shown "
                    "without a time, and outside any --since or --until.\n");
            }
            const uint64_t count = file->Unparsed();
            if (count == 0)
            {
                continue;
            }
            m_context.err.Write(m_prefix + std::to_string(count) +
                                (count == 1 ? " line of " : " lines of ") + file->Path() +
                                (count == 1 ? " is" : " are") +
                                " not in the library's layout (written without its prefixes, or "
                                "by another program before the first record) and shown as it "
                                "came.\n");
        }
    }

private:
    void Add(const std::string& path, bool matched, bool inDirectory = false)
    {
        if (m_paths.count(path) != 0)
        {
            return;
        }
        const std::string why = inDirectory ? LeftOutBecause(path) : "";
        m_paths.insert(path);
        if (!why.empty())
        {
            m_context.err.Write(m_prefix + "left out " + path + ": " + why + ".\n");
            return;
        }
        m_files.push_back(std::make_unique<CFollowedFile>(path, matched));
    }

    // Whether a next file of path's process, which the library wrote after it, is followed too.
    bool HasLaterFile(const std::string& path) const
    {
        const size_t split = path.find_last_of("\\/");
        const std::string directory = split == std::string::npos ? "" : path.substr(0, split + 1);
        std::vector<std::string> names;
        for (const auto& other : m_files)
        {
            const std::string& candidate = other->Path();
            if (candidate.size() > directory.size() &&
                candidate.compare(0, directory.size(), directory) == 0 &&
                candidate.find_first_of("\\/", directory.size()) == std::string::npos)
            {
                names.push_back(candidate.substr(directory.size()));
            }
        }
        return !NextFiles(path, names).empty();
    }

    bool Report(CFollowedFile& file, DWORD error, bool restarted, bool first)
    {
        const std::string& path = file.Path();
        if (restarted)
        {
            m_context.err.Write(m_prefix + path +
                                " was replaced or cut back; reading it from its start.\n");
        }
        if (error == 0)
        {
            file.Missing() = false;
            return true;
        }
        if (error == kIsTheOutput)
        {
            if (!file.Matched() && !file.Missing())
            {
                m_context.err.Write(m_prefix + path + " is now the output file; not read.\n");
            }
            file.Missing() = true;
            return true;
        }
        if (m_invocation.follow && !first && !file.Missing() &&
            (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) && HasLaterFile(path))
        {
            // The library's MaxFiles and MaxTotalSize delete a process's older files as it goes
            // on in its next ones: expected, so said once for them all.
            file.Missing() = true;
            if (!m_rotatedOutSaid)
            {
                m_context.err.Write(m_prefix + path +
                                    " rotated out (the library's limits deleted it).\n");
                m_rotatedOutSaid = true;
            }
            return true;
        }
        const std::string why = "(error " + std::to_string(error) + ": " + ErrorText(error) + ")";
        if (!m_invocation.follow)
        {
            m_context.err.Write(m_prefix + "cannot read " + path + " " + why + ".\n");
            return false;
        }
        if (!file.Missing())
        {
            file.Missing() = true;
            m_context.err.Write(m_prefix + path + (first ? " cannot be read " : " went away ") +
                                why + "; waiting for it.\n");
        }
        return true;
    }

    const ReadOptions& m_invocation;
    const ConfigContext& m_context;
    CTimeWindowFilter m_window;
    std::string m_prefix;
    std::vector<std::unique_ptr<CFollowedFile>> m_files;
    std::set<std::string> m_paths;
    std::vector<std::string> m_operands; // a directory's replaced by its pattern
    std::set<std::string> m_directories; // the patterns that stand for a directory
    std::vector<FileIdentity> m_outputs;
    bool m_unmatched = false;
    bool m_refused = false;
    bool m_rotatedOutSaid = false;
};

} // namespace

// The output checked against the inputs, then the passes.
int ReadLogs(const ReadOptions& invocation, const ConfigContext& context, const char* command,
             const std::string& header, const LineWriter& writer, const Document& document)
{
    CTail tail(invocation, context, command);
    CLineSink sink(invocation, context, command, !invocation.follow);
    FileIdentity output;
    if (sink.Identity(output))
    {
        tail.Exclude(output);
    }
    const int opened = sink.Open([&tail](const FileIdentity& identity, std::string& input)
                                 { return tail.Names(identity, input); });
    if (opened != 0)
    {
        return opened;
    }
    if (sink.WrittenIdentity(output))
    {
        tail.Exclude(output);
    }
    if (!header.empty())
    {
        sink.Out().Write(header + "\n");
        if (sink.Failed())
        {
            return sink.Failure();
        }
    }
    if (document.begin)
    {
        document.begin(sink.Out(), tail.Paths());
    }
    const auto write = [&sink, &writer](const LogRecord& record, const std::string& path)
    {
        if (!sink.Failed())
        {
            writer(sink.Out(), record, path);
        }
    };
    bool complete = true;
    if (!invocation.follow)
    {
        if (!tail.Pass(sink, write, true, true, invocation.lines, complete))
        {
            return sink.Failure();
        }
        if (document.end)
        {
            document.end(sink.Out());
            if (sink.Failed())
            {
                return sink.Failure();
            }
        }
        if (const int failed = sink.Commit())
        {
            return failed;
        }
        tail.NoteUnparsed();
        return complete && !tail.Unmatched() ? 0 : 1;
    }
    tail.Rescan();
    if (!tail.Pass(sink, write, false, true, invocation.lines, complete))
    {
        return sink.Failure();
    }
    CStopSignal stop(invocation.forSeconds);
    while (!stop.Stopped())
    {
        WaitForSingleObject(stop.Event(), stop.WaitMs(kPollMs));
        tail.Rescan();
        if (!tail.Pass(sink, write, false, false, -1, complete))
        {
            return sink.Failure();
        }
    }
    if (!tail.Pass(sink, write, true, false, -1, complete))
    {
        return sink.Failure();
    }
    if (document.end)
    {
        document.end(sink.Out());
        if (sink.Failed())
        {
            return sink.Failure();
        }
    }
    tail.NoteUnparsed();
    return tail.Unmatched() ? 1 : 0;
}

} // namespace orvlog
