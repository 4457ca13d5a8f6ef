// --since and --until: which records of a file, or which captured strings, fall in a window of
// local time. Portable.
#pragma once

#include "platform/Platform.h"
#include "tools/orvlog/records/LogRecord.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

// A local time as the user gives it: YYYY-MM-DD, optionally followed by a blank or T and hh:mm,
// hh:mm:ss or hh:mm:ss.mmm, or the log's own YYYY-MM-DD-hh-mm-ss-mmm. As a lower bound it is the
// first millisecond it names, as an upper bound the last (--until 2026-12-24 takes the whole
// day). Or a duration before nowMs, as ParseDuration reads it (15m, 2h, 1d, 90). Milliseconds as
// WallClockMs counts them; false for any other text.
bool ParseTimeBound(const std::string& text, bool upper, int64_t nowMs, int64_t& ms);
// The fields of such a local time and the length in milliseconds of its most precise one,
// whether or not the calendar has that day and time; false for another form.
bool ReadLocalTime(const std::string& text, LogTime& time, int64_t& precision);

// This machine's local time now, as WallClockMs counts it.
int64_t LocalNowMs();
// A local time as the system gives it, in the fields of the log's date-time prefix.
LogTime ToLogTime(const SYSTEMTIME& time);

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
