// --since and --until: which records of a file, or which captured strings, fall in a window of
// local time. Portable.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

struct TimeWindow
{
    bool hasSince = false;
    int64_t since = 0;
    bool hasUntil = false;
    int64_t until = 0;

    bool Open() const { return !hasSince && !hasUntil; }
};

// Decides record by record, each file on its own: a record with a time is kept when the window
// holds it; one without goes with the record before it in its file, and is kept at a file's start
// only when the window is open.
class CTimeWindowFilter
{
public:
    explicit CTimeWindowFilter(TimeWindow window) : m_window(window) {}
    bool Keep(const LogRecord& record, size_t file);

private:
    TimeWindow m_window;
    std::vector<bool> m_keeping; // per file, whether its last dated record was kept
};

} // namespace orvlog
