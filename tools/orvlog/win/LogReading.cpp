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
// does not grow with the files and a reader that has gone stops the reading at once. The output's
// own file is never read: an operand that names it is refused before it is touched, a pattern
// passes over it, and a file that turns out to be it while following is left alone.
#include "tools/orvlog/win/LogReading.h"

#include "tools/orvlog/win/Capture.h"

#include "tools/orvlog/RecordSplitter.h"
#include "tools/orvlog/RolledFiles.h"
#include "tools/orvlog/Text.h"
#include "tools/orvlog/TimeWindow.h"
#include "tools/orvlog/Timeline.h"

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
constexpr DWORD kChunk = 64 * 1024;

// The file's first bytes kept to recognise it: its mark and the start of its first record.
constexpr size_t kHeadSize = 64;

// Open's answer for a file that is the output.
constexpr DWORD kIsTheOutput = 0xFFFFFFFF;

bool ReadAt(HANDLE file, uint64_t offset, uint8_t* data, DWORD size, DWORD& read)
{
    LARGE_INTEGER position = {};
    position.QuadPart = static_cast<LONGLONG>(offset);
    read = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           ReadFile(file, data, size, &read, nullptr);
}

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

    // Opens the file for one pass, which reads up to the size it has now, with flush the text
    // after its last line end too. 0, the error of opening it, or kIsTheOutput when it is one of
    // the outputs. restarted tells that it is read again from its start.
    DWORD Open(bool flush, const std::vector<FileIdentity>& outputs, bool& restarted)
    {
        restarted = false;
        m_readError = 0;
        if (IsStandardInput())
        {
            m_file = m_inputEnded ? INVALID_HANDLE_VALUE : GetStdHandle(STD_INPUT_HANDLE);
            m_end = UINT64_MAX;
            m_flush = true;
            return 0;
        }
        m_file = CreateFileW(m_wide.c_str(), GENERIC_READ,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_file == INVALID_HANDLE_VALUE)
        {
            return GetLastError();
        }
        BY_HANDLE_FILE_INFORMATION info = {};
        GetFileInformationByHandle(m_file, &info);
        FileIdentity identity;
        IdentityOf(m_file, identity);
        if (std::find(outputs.begin(), outputs.end(), identity) != outputs.end())
        {
            Close();
            return kIsTheOutput;
        }
        m_end = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        if (!m_known || !(identity == m_identity) || m_end < m_offset || !SameHead())
        {
            restarted = m_known;
            m_known = true;
            m_identity = identity;
            m_offset = 0;
            m_head.clear();
            m_splitter.Restart();
            m_joiner.Restart();
            m_refusalNoted = false;
        }
        m_flush = flush;
        return 0;
    }

    bool Next(LogRecord& record) override
    {
        while (m_ready.empty() && m_file != INVALID_HANDLE_VALUE)
        {
            if (Refused())
            {
                m_offset = m_end;
            }
            const bool end = m_offset >= m_end || !ReadChunk();
            if (end)
            {
                m_splitter.Settle();
                if (m_flush)
                {
                    m_splitter.Flush();
                }
                Close();
            }
            for (std::string& text : m_splitter.TakeRecords())
            {
                m_joiner.Add(std::move(text));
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
        if (m_ready.empty())
        {
            return false;
        }
        record = std::move(m_ready.front());
        m_ready.pop_front();
        m_unparsed += record.parsed ? 0 : 1;
        m_undated += record.impossibleTime ? 1 : 0;
        return true;
    }

    // Whether the file's first bytes are neither UTF-16LE nor UTF-8 text.
    bool Refused() const { return m_splitter.Encoding() == TextEncoding::Refused; }

    // The error of a read that failed in the last pass; 0 for none.
    DWORD ReadError() const { return m_readError; }

    void Close()
    {
        if (m_file != INVALID_HANDLE_VALUE && !IsStandardInput())
        {
            CloseHandle(m_file);
        }
        m_file = INVALID_HANDLE_VALUE;
    }

    // "-": read to its end in the first pass, and never again.
    bool IsStandardInput() const { return m_path == "-"; }

private:
    bool ReadChunk()
    {
        if (m_chunk.empty())
        {
            m_chunk.resize(kChunk);
        }
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(kChunk, m_end - m_offset));
        if (IsStandardInput())
        {
            // A pipe whose writer has gone ends with ERROR_BROKEN_PIPE, a file or console with 0.
            if (!ReadFile(m_file, m_chunk.data(), wanted, &read, nullptr))
            {
                const DWORD error = GetLastError();
                m_readError = error == ERROR_BROKEN_PIPE || error == ERROR_HANDLE_EOF ? 0 : error;
                read = 0;
            }
            if (read == 0)
            {
                m_inputEnded = true;
                return false;
            }
        }
        else if (!ReadAt(m_file, m_offset, m_chunk.data(), wanted, read))
        {
            m_readError = GetLastError();
            return false;
        }
        if (read == 0)
        {
            return false;
        }
        for (DWORD i = 0; i < read && m_head.size() < kHeadSize; ++i)
        {
            m_head.push_back(m_chunk[i]);
        }
        m_splitter.Feed(m_chunk.data(), read);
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
    bool m_known = false;
    FileIdentity m_identity;
    uint64_t m_offset = 0;
    uint64_t m_end = 0;
    bool m_flush = false;
    DWORD m_readError = 0;
    uint64_t m_unparsed = 0;
    uint64_t m_undated = 0;
    std::vector<uint8_t> m_head;
    std::vector<uint8_t> m_chunk;
    CRecordSplitter m_splitter;
    CRecordJoiner m_joiner;
    std::deque<LogRecord> m_ready;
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

// Receives each record shown, with the path of its file.
using RecordWriter = std::function<void(const LogRecord& record, const std::string& path)>;

class CTail
{
public:
    CTail(const ReadOptions& invocation, const ConfigContext& context, const char* command)
        : m_invocation(invocation), m_context(context), m_window(invocation.window),
          m_prefix(std::string("orvlog ") + command + ": ")
    {
        for (const std::string& operand : invocation.files)
        {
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
                Add(path, IsPattern(operand));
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
        for (const std::string& operand : m_invocation.files)
        {
            if (IsPattern(operand))
            {
                for (const std::string& path : Expand(operand))
                {
                    Add(path, true);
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
        for (const auto& file : m_files)
        {
            bool restarted = false;
            const DWORD error = file->Open(flush, m_outputs, restarted);
            complete = Report(*file, error, restarted, first) && complete;
            sources.push_back(file.get());
        }
        CTimeline timeline(sources);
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
    void Add(const std::string& path, bool matched)
    {
        if (m_paths.insert(path).second)
        {
            m_files.push_back(std::make_unique<CFollowedFile>(path, matched));
        }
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
    std::vector<FileIdentity> m_outputs;
    bool m_unmatched = false;
    bool m_refused = false;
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
    tail.NoteUnparsed();
    return tail.Unmatched() ? 1 : 0;
}

} // namespace orvlog
