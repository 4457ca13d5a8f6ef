// Instant events ("ph": "i", thread scope) in microseconds since the Unix epoch; each process and
// thread is named by a metadata event ("ph": "M") before its first event.
#include "tools/orvlog/writers/TraceEvent.h"

#include "tools/orvlog/records/RecordSplitter.h"
#include "tools/orvlog/text/Text.h"
#include "tools/orvlog/writers/Export.h"
#include "tools/orvlog/writers/Report.h"

namespace orvlog
{

namespace
{

// An event's name: the first line of its message, at most this many bytes, cut before a UTF-8
// sequence rather than inside it.
constexpr size_t kNameBytes = 80;

// The latest time a trace viewer's numbers hold to the microsecond, 2^53 - 1 (the year 2255).
constexpr int64_t kMaxTs = (int64_t{1} << 53) - 1;

std::string EventName(const std::string& message, Level level, bool parsed)
{
    // Without a line break, find_first_of gives npos and substr keeps the whole message.
    std::string name = message.substr(0, message.find_first_of("\r\n"));
    if (name.size() > kNameBytes)
    {
        // name[cut] exists because the name is longer than cut. If a three-byte character fills
        // bytes 79 to 81, byte 80 is a continuation byte, so cut steps back to 79 and the
        // character is dropped whole.
        size_t cut = kNameBytes;
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80)
        {
            --cut;
        }
        name = name.substr(0, cut) + "...";
    }
    if (name.empty())
    {
        name = parsed && level != Level::None ? LevelName(level) : "(empty)";
    }
    return name;
}

std::string Category(Level level, bool parsed)
{
    if (!parsed)
    {
        return "unparsed";
    }
    return level == Level::None ? "untyped" : LevelName(level);
}

} // namespace

// m_held is sized from m_files, since files has already been moved from; this relies on m_files
// being declared before m_held.
CTraceEventWriter::CTraceEventWriter(Sink sink, std::vector<std::string> files)
    : m_sink(std::move(sink)), m_files(std::move(files)), m_held(m_files.size())
{
}

// Must run before each object sent to the sink: the first call opens the document, and later ones
// put the comma between objects.
void CTraceEventWriter::Separate()
{
    if (!m_started)
    {
        m_started = true;
        m_sink("{\"traceEvents\":[\n");
    }
    if (!m_first)
    {
        m_sink(",\n");
    }
    m_first = false;
}

void CTraceEventWriter::Write(const Event& event, size_t file)
{
    const std::string ids =
        ",\"pid\":" + std::to_string(event.pid) + ",\"tid\":" + std::to_string(event.tid);
    // insert reports true only for a new pid, so a process keeps the name built from the module of
    // its first written event.
    if (m_processes.insert(event.pid).second)
    {
        const std::string name =
            event.pid == 0 ? std::string("no process id")
                           : (event.module.empty() ? "" : event.module + " ") + HexId(event.pid);
        Separate();
        m_sink("{\"name\":\"process_name\",\"ph\":\"M\"" + ids +
               ",\"args\":{\"name\":" + JsonString(name) + "}}");
    }
    // Keyed by pid and tid together, as the same tid may occur under two processes.
    if (m_threads.emplace(event.pid, event.tid).second)
    {
        Separate();
        m_sink("{\"name\":\"thread_name\",\"ph\":\"M\"" + ids + ",\"args\":{\"name\":" +
               JsonString(event.tid == 0 ? "no thread id" : HexId(event.tid)) + "}}");
    }
    // The object stays open while optional members are added; the event's closing braces end it.
    std::string args = "{\"message\":" + JsonString(event.message);
    if (!event.module.empty())
    {
        args += ",\"module\":" + JsonString(event.module);
    }
    args += ",\"file\":" + JsonString(m_files[file]);
    if (!event.timeKnown)
    {
        args += ",\"time\":\"unknown\"";
    }
    if (event.continuation)
    {
        args += ",\"continuation\":true";
    }
    Separate();
    m_sink("{\"name\":" + JsonString(EventName(event.message, event.level, event.parsed)) +
           ",\"cat\":" + JsonString(Category(event.level, event.parsed)) +
           ",\"ph\":\"i\",\"s\":\"t\",\"ts\":" + std::to_string(event.ts) + ids +
           ",\"args\":" + args + "}}");
}

void CTraceEventWriter::Add(const LogRecord& record, size_t file, int offsetMinutes)
{
    // file must be below the number of names given to the constructor.
    Event& held = m_held[file];
    const bool dated = record.parsed && record.hasTime;
    // A record whose date the calendar does not have is still a record of its own.
    const bool header = dated || (record.parsed && record.impossibleTime);
    if (!header && !record.continuation && held.refused)
    {
        ++m_refused;
        return;
    }
    // The 1 counts the newline put between the two texts.
    if (!header && !record.continuation && held.held &&
        held.message.size() + 1 + record.text.size() <= kMaxRecordBytes)
    {
        held.message += "\n" + record.text;
        return;
    }
    if (held.held)
    {
        Write(held, file);
    }
    // The reset also ends a refusal, so undated lines can join again.
    held = Event();
    // Minutes become milliseconds, then the result microseconds: a wall clock of 3600000 ms at
    // offset 120 gives (3600000 - 7200000) * 1000, which is negative and refused.
    const int64_t ts =
        dated ? (WallClockMs(record.time) - int64_t{offsetMinutes} * 60000) * 1000 : m_lastTs;
    if (ts < 0 || ts > kMaxTs)
    {
        held.refused = true;
        ++m_refused;
        return;
    }
    held.held = true;
    held.continuation = record.continuation;
    held.parsed = record.parsed;
    held.message = record.parsed ? record.message : record.text;
    if (record.parsed)
    {
        held.pid = record.hasPid ? record.pid : 0;
        held.tid = record.hasTid ? record.tid : 0;
        held.level = record.level;
        held.module = record.module;
    }
    held.ts = ts;
    // m_lastTs is shared by all files, so an undated event may take its time from another file's
    // record. A refused time never gets here.
    if (dated)
    {
        m_lastTs = ts;
    }
    else
    {
        held.timeKnown = false;
    }
}

void CTraceEventWriter::Finish()
{
    // Each file can still hold one event, as an event is written only when a later record of its
    // file replaces it.
    for (size_t file = 0; file < m_held.size(); ++file)
    {
        if (m_held[file].held)
        {
            Write(m_held[file], file);
            m_held[file].held = false;
        }
    }
    // With no event written, Separate never opened the document, so it is opened here to leave an
    // empty but valid array.
    if (!m_started)
    {
        m_sink("{\"traceEvents\":[");
    }
    m_sink("\n],\"displayTimeUnit\":\"ms\"}\n");
}

} // namespace orvlog
