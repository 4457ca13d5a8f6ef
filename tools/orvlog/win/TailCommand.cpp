// tail, export and report: the library's log files decoded, merged by time, and followed while
// they grow; tail prints the records as they are, export as structured lines or trace events,
// report as one HTML page.
//
// Each file is opened anew for every read, sharing reading, writing and deletion, so that the
// library, which holds its file for writing and shares reading, goes on writing, and so that a
// file can be removed or replaced meanwhile. A file that is another one now (its volume and index
// differ, or its first bytes do), or that became shorter than what was read, is read again from
// its start. The creation time cannot tell: under Wine it follows every write.
//
// A pass over the files reads each in pieces as the merge asks for its records, so that memory
// does not grow with the files and a reader that has gone stops the reading at once. The output's
// own file is never read: an operand that names it is refused before it is touched, a pattern
// passes over it, and a file that turns out to be it while following is left alone.
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/Commands.h"

#include "tools/orvlog/Export.h"
#include "tools/orvlog/RecordSplitter.h"
#include "tools/orvlog/Report.h"
#include "tools/orvlog/Text.h"
#include "tools/orvlog/TimeWindow.h"
#include "tools/orvlog/Timeline.h"
#include "tools/orvlog/TraceEvent.h"

#include <algorithm>
#include <cstdio>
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
    // Lines read that are not in the library's layout.
    uint64_t Unparsed() const { return m_unparsed; }

    // Opens the file for one pass, which reads up to the size it has now, with flush the text
    // after its last line end too. 0, the error of opening it, or kIsTheOutput when it is the
    // file identity names. restarted tells that it is read again from its start.
    DWORD Open(bool flush, const FileIdentity* output, bool& restarted)
    {
        restarted = false;
        m_readError = 0;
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
        if (output != nullptr && identity == *output)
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
        }
        m_flush = flush;
        return 0;
    }

    bool Next(LogRecord& record) override
    {
        while (m_ready.empty() && m_file != INVALID_HANDLE_VALUE)
        {
            if (m_offset >= m_end || !ReadChunk())
            {
                if (m_flush)
                {
                    m_splitter.Flush();
                }
                Close();
            }
            for (std::string& text : m_splitter.TakeRecords())
            {
                m_ready.push_back(std::move(text));
            }
        }
        if (m_ready.empty())
        {
            return false;
        }
        record = ParseRecord(std::move(m_ready.front()));
        m_ready.pop_front();
        m_unparsed += record.parsed ? 0 : 1;
        return true;
    }

    // The error of a read that failed in the last pass; 0 for none.
    DWORD ReadError() const { return m_readError; }

    void Close()
    {
        if (m_file != INVALID_HANDLE_VALUE)
        {
            CloseHandle(m_file);
            m_file = INVALID_HANDLE_VALUE;
        }
    }

private:
    bool ReadChunk()
    {
        if (m_chunk.empty())
        {
            m_chunk.resize(kChunk);
        }
        DWORD read = 0;
        const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(kChunk, m_end - m_offset));
        if (!ReadAt(m_file, m_offset, m_chunk.data(), wanted, read))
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
    HANDLE m_file = INVALID_HANDLE_VALUE;
    bool m_known = false;
    FileIdentity m_identity;
    uint64_t m_offset = 0;
    uint64_t m_end = 0;
    bool m_flush = false;
    DWORD m_readError = 0;
    uint64_t m_unparsed = 0;
    std::vector<uint8_t> m_head;
    std::vector<uint8_t> m_chunk;
    CRecordSplitter m_splitter;
    std::deque<std::string> m_ready;
};

bool IsPattern(const std::string& path)
{
    return path.find_first_of("*?") != std::string::npos;
}

// The files a pattern with * or ? names, sorted, the way a Unix shell would have expanded it;
// a path without either is itself.
std::vector<std::string> Expand(const std::string& path)
{
    if (!IsPattern(path))
    {
        return {path};
    }
    const size_t split = path.find_last_of("\\/");
    const std::string directory = split == std::string::npos ? "" : path.substr(0, split + 1);
    std::vector<std::string> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(FromUtf8<wchar_t>(path).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return names;
    }
    do
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        {
            names.push_back(directory + ToUtf8(std::wstring(found.cFileName)));
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Receives each record shown, with the path of its file.
using RecordWriter = std::function<void(const LogRecord& record, const std::string& path)>;
// Writes one record to the output as a command shows it.
using LineWriter =
    std::function<void(COutput& out, const LogRecord& record, const std::string& path)>;

class CTail
{
public:
    CTail(const Invocation& invocation, const ConfigContext& context, const char* command)
        : m_invocation(invocation), m_context(context),
          m_prefix(std::string("orvlog ") + command + ": ")
    {
        for (const std::string& operand : invocation.files)
        {
            const std::vector<std::string> paths = Expand(operand);
            if (paths.empty())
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

    // A pattern matched no file.
    bool Unmatched() const { return m_unmatched; }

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

    // The output's file, which no pass reads.
    void Exclude(const FileIdentity& output)
    {
        m_output = output;
        m_excluding = true;
    }

    // Follows the files that the patterns match by now and did not before.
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
            const DWORD error = file->Open(flush, m_excluding ? &m_output : nullptr, restarted);
            complete = Report(*file, error, restarted, first) && complete;
            sources.push_back(file.get());
        }
        CTimeline timeline(sources);
        std::deque<TimelineEntry> last;
        TimelineEntry entry;
        bool written = true;
        while (written && timeline.Next(entry))
        {
            if (!m_invocation.filter.Matches(entry.record))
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
        }
        return written;
    }

    // Says of each file how many of its lines are not in the library's layout.
    void NoteUnparsed() const
    {
        for (const auto& file : m_files)
        {
            const uint64_t count = file->Unparsed();
            if (count == 0)
            {
                continue;
            }
            m_context.err.Write(m_prefix + std::to_string(count) +
                                (count == 1 ? " line of " : " lines of ") + file->Path() +
                                (count == 1 ? " is" : " are") +
                                " not in the library's layout (written without its prefixes, by "
                                "another program, or not UTF-16) and shown as it came.\n");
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

    const Invocation& m_invocation;
    const ConfigContext& m_context;
    std::string m_prefix;
    std::vector<std::unique_ptr<CFollowedFile>> m_files;
    std::set<std::string> m_paths;
    FileIdentity m_output;
    bool m_excluding = false;
    bool m_unmatched = false;
};

// East of UTC, in minutes, at that local time by this machine's time-zone rules; 0 when the
// time does not convert.
int UtcOffsetMinutes(const LogTime& time)
{
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(time.year);
    local.wMonth = static_cast<WORD>(time.month);
    local.wDay = static_cast<WORD>(time.day);
    local.wHour = static_cast<WORD>(time.hour);
    local.wMinute = static_cast<WORD>(time.minute);
    local.wSecond = static_cast<WORD>(time.second);
    SYSTEMTIME utc = {};
    FILETIME localFile = {};
    FILETIME utcFile = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
        !SystemTimeToFileTime(&local, &localFile) || !SystemTimeToFileTime(&utc, &utcFile))
    {
        return 0;
    }
    const auto ticks = [](const FILETIME& file)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 |
                                    file.dwLowDateTime);
    };
    constexpr int64_t kTicksPerMinute = 600000000;
    return static_cast<int>((ticks(localFile) - ticks(utcFile)) / kTicksPerMinute);
}

// A command whose output is one document around the records (trace events, the report): begin
// comes before the first record, with the files' paths, end after the last.
struct Document
{
    std::function<void(COutput& out, const std::vector<std::string>& paths)> begin;
    std::function<void(COutput& out)> end;
};

// tail, export and report alike: the output checked against the inputs, then the passes.
int ReadLogs(const Invocation& invocation, const ConfigContext& context, const char* command,
             const std::string& header, const LineWriter& writer,
             const Document& document = Document())
{
    CTail tail(invocation, context, command);
    CLineSink sink(invocation, context, command);
    const int opened = sink.Open([&tail](const FileIdentity& identity, std::string& input)
                                 { return tail.Names(identity, input); });
    if (opened != 0)
    {
        return opened;
    }
    FileIdentity output;
    if (sink.Identity(output))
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
        tail.NoteUnparsed();
        return complete && !tail.Unmatched() ? 0 : 1;
    }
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

// A local time of this machine as the log writes it.
std::string NowText()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

// The records as one trace-event document; -f cannot add to it (the command line refuses it).
int ExportTraceEvents(const Invocation& invocation, const ConfigContext& context)
{
    std::unique_ptr<CTraceEventWriter> events;
    std::map<std::string, size_t> index;
    Document document;
    document.begin = [&](COutput& out, const std::vector<std::string>& paths)
    {
        events = std::make_unique<CTraceEventWriter>(
            [&out](const std::string& text) { out.Write(text); }, paths);
        for (size_t i = 0; i < paths.size(); ++i)
        {
            index.emplace(paths[i], i);
        }
    };
    document.end = [&](COutput&) { events->Finish(); };
    return ReadLogs(
        invocation, context, "export", "",
        [&](COutput&, const LogRecord& record, const std::string& path)
        {
            const int offset = record.hasTime ? UtcOffsetMinutes(record.time) : 0;
            events->Add(record, index.at(path), offset);
        },
        document);
}

} // namespace

int RunTail(const Invocation& invocation, const ConfigContext& context)
{
    return ReadLogs(invocation, context, "tail", "",
                    [](COutput& out, const LogRecord& record, const std::string&)
                    {
                        out.Write(record.text, StyleOf(record));
                        out.Write("\n");
                    });
}

int WriteReport(const Invocation& invocation, const ConfigContext& context, ReportTally& tally)
{
    Invocation reading = invocation;
    reading.files.clear();
    for (const std::string& operand : invocation.files)
    {
        const bool directory = context.files.State(operand) == PathState::Directory;
        const bool slash = !operand.empty() && (operand.back() == '\\' || operand.back() == '/');
        reading.files.push_back(directory ? operand + (slash ? "" : "\\") + "*.log" : operand);
    }
    if (reading.outputFile.empty())
    {
        reading.outputFile = "report.html";
    }
    std::unique_ptr<CReportWriter> page;
    std::map<std::string, size_t> index;
    CTimeWindowFilter window(invocation.window);
    Document document;
    document.begin = [&](COutput& out, const std::vector<std::string>& paths)
    {
        tally.paths = paths;
        tally.kept.assign(paths.size(), 0);
        const std::string what =
            std::to_string(paths.size()) + (paths.size() == 1 ? " file" : " files") +
            (invocation.window.Open() ? "" : ", the records of --since/--until");
        page =
            std::make_unique<CReportWriter>([&out](const std::string& text) { out.Write(text); },
                                            paths, what + "; written " + NowText() + " by orvlog");
        for (size_t i = 0; i < paths.size(); ++i)
        {
            index.emplace(paths[i], i);
        }
    };
    document.end = [&](COutput&) { page->Finish(); };
    return ReadLogs(
        reading, context, CommandName(invocation.command), "",
        [&](COutput&, const LogRecord& record, const std::string& path)
        {
            const size_t file = index.at(path);
            if (window.Keep(record, file))
            {
                ++tally.kept[file];
                page->Add(record, file);
            }
        },
        document);
}

int RunReport(const Invocation& invocation, const ConfigContext& context)
{
    ReportTally tally;
    return WriteReport(invocation, context, tally);
}

int RunExport(const Invocation& invocation, const ConfigContext& context)
{
    if (invocation.format == ExportFormat::TraceEvent)
    {
        return ExportTraceEvents(invocation, context);
    }
    const ExportFormat format = invocation.format;
    return ReadLogs(invocation, context, "export", ExportHeader(format),
                    [format](COutput& out, const LogRecord& record, const std::string& path)
                    {
                        const int offset = record.hasTime ? UtcOffsetMinutes(record.time) : 0;
                        out.Write(ExportRecord(record, path, offset, format) + "\n");
                    });
}

} // namespace orvlog
