// Log records as trace-event JSON, the format of the browser's tracing tools, which the trace
// viewers open: {"traceEvents":[...]} with one instant event per record and the names of the
// processes and threads as metadata events. Portable: the UTC offset of a record's local time is
// the caller's, who asks the platform's time-zone rules.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvlog
{

class CTraceEventWriter
{
public:
    using Sink = std::function<void(const std::string& text)>;

    // files: the names the events' file argument gives, in the order their indices refer to.
    CTraceEventWriter(Sink sink, std::vector<std::string> files);

    // One record of files[file]; offsetMinutes: east of UTC at its local time. A record without
    // a date joins the record before it in its file: its text becomes one more line of that
    // event's message, while the message stays within kMaxRecordBytes. One without a record
    // before it, or past that size, is an event of its own, at the time of the last event
    // written (0 before any), with "time": "unknown" in its arguments. A continuation (a record
    // cut at that size) is an event of its own with "continuation": true in its arguments. A
    // record whose time is before the Unix epoch or past 2^53 - 1 microseconds, which a trace
    // viewer cannot hold exactly, is left out, with the lines that join it.
    void Add(const LogRecord& record, size_t file, int offsetMinutes);
    // The events still held and the end of the document. Add must not follow.
    void Finish();
    // How many records were left out for their time.
    uint64_t Refused() const { return m_refused; }

private:
    struct Event
    {
        bool held = false;
        bool refused = false; // lines without a date that come now are left out with it
        bool continuation = false;
        int64_t ts = 0;
        bool timeKnown = true;
        uint32_t pid = 0;
        uint32_t tid = 0;
        Level level = Level::None;
        bool parsed = true;
        std::string module;
        std::string message;
    };

    void Write(const Event& event, size_t file);
    void Separate();

    Sink m_sink;
    std::vector<std::string> m_files;
    std::vector<Event> m_held; // per file, the event that later lines without a date may join
    bool m_started = false;
    bool m_first = true;
    int64_t m_lastTs = 0;
    uint64_t m_refused = 0;
    std::set<uint32_t> m_processes;
    std::set<std::pair<uint32_t, uint32_t>> m_threads;
};

} // namespace orvlog
