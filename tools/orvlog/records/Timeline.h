// Several files' records as one timeline, ordered by their date-and-time prefix. Portable.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstddef>
#include <cstdint>
#include <queue>
#include <utility>
#include <vector>

namespace orvlog
{

// The records of one file in its own order, handed out one at a time.
class CRecordSource
{
public:
    virtual ~CRecordSource() = default;
    // The next record; false when there is none left.
    virtual bool Next(LogRecord& record) = 0;
};

struct TimelineEntry
{
    size_t source; // index of the file the record came from
    LogRecord record;
};

// Merges the sources' records as they are asked for, holding one record of each source at a
// time, so that memory does not grow with the files and a reader that stops early stops the
// reading. Each file keeps its own order (a file is not sorted, only interleaved with the others);
// among records of equal time the source given first goes first. A record without a time goes
// with the record before it in its file; those before a file's first time, and so all the
// records of a file without times, come at the start.
class CTimeline
{
public:
    explicit CTimeline(std::vector<CRecordSource*> sources);
    // The earliest record left; false once every source is exhausted.
    bool Next(TimelineEntry& entry);

private:
    void Pull(size_t source);

    std::vector<CRecordSource*> m_sources;
    std::vector<LogRecord> m_heads;
    std::vector<int64_t> m_lastKeys;
    // (time, source): the earliest first, and of equal times the source given first.
    using Head = std::pair<int64_t, size_t>;
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> m_queue;
};

} // namespace orvlog
