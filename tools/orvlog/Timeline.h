// Several files' records as one timeline, ordered by their date-and-time prefix. Portable.
#pragma once

#include "tools/orvlog/LogRecord.h"

#include <vector>

namespace orvlog
{

struct TimelineEntry
{
    size_t source; // index of the file the record came from
    LogRecord record;
};

// Merges the files' records. Each file keeps its own order (a file is not sorted, only
// interleaved with the others); among records of equal time the file given first goes first. A
// record without a time goes with the record before it in its file; those before a file's first
// time, and so all the records of a file without times, come at the start.
std::vector<TimelineEntry> MergeByTime(std::vector<std::vector<LogRecord>> files);

} // namespace orvlog
