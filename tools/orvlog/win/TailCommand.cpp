// tail, export and report: the library's log files decoded, merged by time, and followed while
// they grow; tail prints the records as they are, export as structured lines or trace events,
// report as one HTML page.
//
// Each file is opened anew for every read, sharing reading, writing and deletion, so that the
// library, which holds its file for writing and shares reading, goes on writing, and so that a
// file can be removed or replaced meanwhile. A file that is another one now (its volume and index
// differ, or its first bytes do), or that became shorter than what was read, is read again from
// its start. The creation time cannot tell: under Wine it follows every write.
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
#include <functional>
#include <map>
#include <vector>

namespace orvlog
{

namespace
{

constexpr DWORD kPollMs = 200;
constexpr DWORD kChunk = 64 * 1024;

// The file's first bytes kept to recognise it: its mark and the start of its first record.
constexpr size_t kHeadSize = 64;

struct FileIdentity
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

bool ReadAt(HANDLE file, uint64_t offset, uint8_t* data, DWORD size, DWORD& read)
{
    LARGE_INTEGER position = {};
    position.QuadPart = static_cast<LONGLONG>(offset);
    read = 0;
    return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
           ReadFile(file, data, size, &read, nullptr);
}

class CFollowedFile
{
public:
    explicit CFollowedFile(std::string path)
        : m_path(std::move(path)), m_wide(FromUtf8<wchar_t>(m_path))
    {
    }

    const std::string& Path() const { return m_path; }

    // Appends the records completed since the last read, and with flush the text after the last
    // line end as one more. 0, or the error of opening the file. restarted tells that the file
    // was read again from its start.
    DWORD Read(std::vector<LogRecord>& records, bool flush, bool& restarted)
    {
        restarted = false;
        const HANDLE file = CreateFileW(m_wide.c_str(), GENERIC_READ,
                                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                        nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE)
        {
            return GetLastError();
        }
        BY_HANDLE_FILE_INFORMATION info = {};
        GetFileInformationByHandle(file, &info);
        FileIdentity identity;
        identity.volume = info.dwVolumeSerialNumber;
        identity.indexHigh = info.nFileIndexHigh;
        identity.indexLow = info.nFileIndexLow;
        const uint64_t size = static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
        if (!m_known || !(identity == m_identity) || size < m_offset || !SameHead(file))
        {
            restarted = m_known;
            m_known = true;
            m_identity = identity;
            m_offset = 0;
            m_head.clear();
            m_splitter.Restart();
        }
        std::vector<uint8_t> chunk(kChunk);
        while (m_offset < size)
        {
            DWORD read = 0;
            const DWORD wanted = static_cast<DWORD>(std::min<uint64_t>(kChunk, size - m_offset));
            if (!ReadAt(file, m_offset, chunk.data(), wanted, read) || read == 0)
            {
                break;
            }
            for (DWORD i = 0; i < read && m_head.size() < kHeadSize; ++i)
            {
                m_head.push_back(chunk[i]);
            }
            m_splitter.Feed(chunk.data(), read);
            m_offset += read;
        }
        CloseHandle(file);
        for (std::string& record : m_splitter.TakeRecords())
        {
            records.push_back(ParseRecord(std::move(record)));
        }
        std::string partial;
        if (flush && m_splitter.TakePartial(partial))
        {
            records.push_back(ParseRecord(std::move(partial)));
        }
        return 0;
    }

private:
    // Whether the file still begins with the bytes read from it before.
    bool SameHead(HANDLE file) const
    {
        uint8_t head[kHeadSize];
        const DWORD size = static_cast<DWORD>(m_head.size());
        DWORD read = 0;
        return size == 0 || (ReadAt(file, 0, head, size, read) && read == size &&
                             std::equal(m_head.begin(), m_head.end(), head));
    }

    std::string m_path;
    std::wstring m_wide;
    bool m_known = false;
    FileIdentity m_identity;
    uint64_t m_offset = 0;
    std::vector<uint8_t> m_head;
    CRecordSplitter m_splitter;
};

// The files a pattern with * or ? names, sorted, the way a Unix shell would have expanded it;
// a path without either is itself.
std::vector<std::string> Expand(const std::string& path)
{
    if (path.find_first_of("*?") == std::string::npos)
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

class CTail
{
public:
    CTail(const Invocation& invocation, const ConfigContext& context, RecordWriter writer)
        : m_invocation(invocation), m_context(context), m_writer(std::move(writer)),
          m_prefix(std::string("orvlog ") + CommandName(invocation.command) + ": ")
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
                m_files.emplace_back(path);
            }
        }
        m_missing.assign(m_files.size(), false);
    }

    // A pattern matched no file.
    bool Unmatched() const { return m_unmatched; }

    // The files read, in the order of the operands and, within a pattern, of their names.
    std::vector<std::string> Paths() const
    {
        std::vector<std::string> paths;
        for (const CFollowedFile& file : m_files)
        {
            paths.push_back(file.Path());
        }
        return paths;
    }

    // Reads every file once; false when one could not be read and orvlog does not wait for it.
    bool ReadAll(bool flush, bool first, int64_t lastLines)
    {
        bool complete = true;
        std::vector<std::vector<LogRecord>> batch(m_files.size());
        for (size_t i = 0; i < m_files.size(); ++i)
        {
            bool restarted = false;
            const DWORD error = m_files[i].Read(batch[i], flush, restarted);
            complete = Report(i, error, restarted, first) && complete;
        }
        std::vector<const TimelineEntry*> shown;
        const std::vector<TimelineEntry> merged = MergeByTime(std::move(batch));
        for (const TimelineEntry& entry : merged)
        {
            if (m_invocation.filter.Matches(entry.record))
            {
                shown.push_back(&entry);
            }
        }
        const size_t skip = lastLines >= 0 && shown.size() > static_cast<size_t>(lastLines)
                                ? shown.size() - static_cast<size_t>(lastLines)
                                : 0;
        for (size_t i = skip; i < shown.size(); ++i)
        {
            m_writer(shown[i]->record, m_files[shown[i]->source].Path());
        }
        return complete;
    }

private:
    bool Report(size_t i, DWORD error, bool restarted, bool first)
    {
        const std::string& path = m_files[i].Path();
        if (restarted)
        {
            m_context.err.Write(m_prefix + path +
                                " was replaced or cut back; reading it from its start.\n");
        }
        if (error == 0)
        {
            m_missing[i] = false;
            return true;
        }
        const std::string why = "(error " + std::to_string(error) + ": " + ErrorText(error) + ")";
        if (!m_invocation.follow)
        {
            m_context.err.Write(m_prefix + "cannot read " + path + " " + why + ".\n");
            return false;
        }
        if (!m_missing[i])
        {
            m_missing[i] = true;
            m_context.err.Write(m_prefix + path + (first ? " cannot be read " : " went away ") +
                                why + "; waiting for it.\n");
        }
        return true;
    }

    const Invocation& m_invocation;
    const ConfigContext& m_context;
    RecordWriter m_writer;

public:
    // For a writer that needs the files' paths first.
    void SetWriter(RecordWriter writer) { m_writer = std::move(writer); }

private:
    std::string m_prefix;
    std::vector<CFollowedFile> m_files;
    std::vector<bool> m_missing;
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

int Follow(const Invocation& invocation, const ConfigContext& context, RecordWriter writer)
{
    CTail tail(invocation, context, std::move(writer));
    if (!invocation.follow)
    {
        const bool read = tail.ReadAll(true, true, invocation.lines);
        return read && !tail.Unmatched() ? 0 : 1;
    }
    tail.ReadAll(false, true, invocation.lines);
    CStopSignal stop(invocation.forSeconds);
    while (!stop.Stopped())
    {
        WaitForSingleObject(stop.Event(), stop.WaitMs(kPollMs));
        tail.ReadAll(false, false, -1);
    }
    tail.ReadAll(true, false, -1);
    return tail.Unmatched() ? 1 : 0;
}

// The records as one trace-event document; every file is read to its end first.
int ExportTraceEvents(const Invocation& invocation, const ConfigContext& context, COutput& out)
{
    CTail tail(invocation, context, nullptr);
    const std::vector<std::string> paths = tail.Paths();
    CTraceEventWriter writer([&out](const std::string& text) { out.Write(text); }, paths);
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        index.emplace(paths[i], i);
    }
    tail.SetWriter(
        [&writer, &index](const LogRecord& record, const std::string& path)
        {
            const int offset = record.hasTime ? UtcOffsetMinutes(record.time) : 0;
            writer.Add(record, index.at(path), offset);
        });
    const bool read = tail.ReadAll(true, true, -1);
    writer.Finish();
    return read && !tail.Unmatched() ? 0 : 1;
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

} // namespace

int RunTail(const Invocation& invocation, const ConfigContext& context)
{
    CLineSink sink(invocation, context);
    if (!sink.Open("tail"))
    {
        return 1;
    }
    COutput& out = sink.Out();
    return Follow(invocation, context,
                  [&out](const LogRecord& record, const std::string&)
                  {
                      out.Write(record.text, StyleOf(record));
                      out.Write("\n");
                  });
}

int WriteReport(const Invocation& invocation, const ConfigContext& context,
                const std::function<void(const std::string&)>& sink,
                std::vector<uint64_t>& keptPerFile, std::vector<std::string>& paths)
{
    Invocation reading = invocation;
    reading.files.clear();
    for (const std::string& operand : invocation.files)
    {
        const bool directory = context.files.State(operand) == PathState::Directory;
        const bool slash = !operand.empty() && (operand.back() == '\\' || operand.back() == '/');
        reading.files.push_back(directory ? operand + (slash ? "" : "\\") + "*.log" : operand);
    }
    CTail tail(reading, context, nullptr);
    paths = tail.Paths();
    keptPerFile.assign(paths.size(), 0);
    const std::string what = std::to_string(paths.size()) +
                             (paths.size() == 1 ? " file" : " files") +
                             (invocation.window.Open() ? "" : ", the records of --since/--until");
    CReportWriter writer(sink, paths, what + "; written " + NowText() + " by orvlog");
    CTimeWindowFilter window(invocation.window);
    std::map<std::string, size_t> index;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        index.emplace(paths[i], i);
    }
    tail.SetWriter(
        [&](const LogRecord& record, const std::string& path)
        {
            const size_t file = index.at(path);
            if (window.Keep(record, file))
            {
                ++keptPerFile[file];
                writer.Add(record, file);
            }
        });
    const bool read = tail.ReadAll(true, true, -1);
    writer.Finish();
    return read && !tail.Unmatched() ? 0 : 1;
}

int RunReport(const Invocation& invocation, const ConfigContext& context)
{
    const std::string path = invocation.outputFile.empty() ? "report.html" : invocation.outputFile;
    CFileOutput page;
    const DWORD error = page.Create(path);
    if (error != 0)
    {
        context.err.Write("orvlog report: cannot create " + path + " (error " +
                          std::to_string(error) + ": " + ErrorText(error) + ").\n");
        return 1;
    }
    std::vector<uint64_t> kept;
    std::vector<std::string> paths;
    return WriteReport(
        invocation, context, [&page](const std::string& text) { page.Write(text); }, kept, paths);
}

int RunExport(const Invocation& invocation, const ConfigContext& context)
{
    CLineSink sink(invocation, context);
    if (!sink.Open("export"))
    {
        return 1;
    }
    COutput& out = sink.Out();
    if (invocation.format == ExportFormat::TraceEvent)
    {
        return ExportTraceEvents(invocation, context, out);
    }
    const std::string header = ExportHeader(invocation.format);
    if (!header.empty())
    {
        out.Write(header + "\n");
    }
    const ExportFormat format = invocation.format;
    return Follow(invocation, context,
                  [&out, format](const LogRecord& record, const std::string& path)
                  {
                      const int offset = record.hasTime ? UtcOffsetMinutes(record.time) : 0;
                      out.Write(ExportRecord(record, path, offset, format) + "\n");
                  });
}

} // namespace orvlog
