// Time bounds from the command line, and the records they keep.
#include "tools/orvlog/TimeWindow.h"

#include "tools/orvlog/Live.h"
#include "tools/orvlog/Report.h"

namespace orvlog
{

namespace
{

// Reads exactly count digits starting at at; a sign, a blank or a missing digit makes it fail.
// From 2026-12-24, position 5 and count 2 give 12. On a non-digit, value may already hold the
// digits before it.
bool Number(const std::string& text, size_t at, size_t count, int& value)
{
    if (at + count > text.size())
    {
        return false;
    }
    value = 0;
    for (size_t i = at; i < at + count; ++i)
    {
        if (text[i] < '0' || text[i] > '9')
        {
            return false;
        }
        value = value * 10 + (text[i] - '0');
    }
    return true;
}

} // namespace

// The longest duration before now that a bound takes: ten years.
constexpr uint64_t kMaxAgeSeconds = 10 * 366 * 86400ULL;

bool ParseTimeBound(const std::string& text, bool upper, int64_t nowMs, int64_t& ms)
{
    uint64_t seconds = 0;
    std::string unused;
    // A full date has at least ten characters, so the length test keeps it from being tried as a
    // duration. 2h gives 7200 seconds, hence nowMs - 7200000.
    if (text.size() < 10 && ParseDuration("", text, kMaxAgeSeconds, seconds, unused))
    {
        ms = nowMs - static_cast<int64_t>(seconds) * 1000;
        return true;
    }
    LogTime time;
    // The suffix turns the text into a log line, so the log's own parser reads its time format.
    // The message must come back as exactly x, which shows that nothing of the text spilled into
    // it.
    const LogRecord layout = ParseRecord(text + " : x");
    if (layout.hasTime && layout.message == "x")
    {
        ms = WallClockMs(layout.time);
        return true;
    }
    // The length is tested before text[4] and text[7] are read, so the order of these conditions
    // matters.
    if (!Number(text, 0, 4, time.year) || text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !Number(text, 5, 2, time.month) || !Number(text, 8, 2, time.day) || time.month < 1 ||
        time.month > 12 || time.day < 1 || time.day > 31)
    {
        return false;
    }
    // The length of the most precise field given, in milliseconds.
    int64_t precision = 86400000;
    if (text.size() > 10)
    {
        if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':' ||
            !Number(text, 11, 2, time.hour) || !Number(text, 14, 2, time.minute) ||
            time.hour > 23 || time.minute > 59)
        {
            return false;
        }
        // Each finer field narrows the span: an upper bound of 10:15 ends at 10:15:59.999, one of
        // 10:15:30 at 10:15:30.999.
        precision = 60000;
        if (text.size() > 16)
        {
            if (text.size() < 19 || text[16] != ':' || !Number(text, 17, 2, time.second) ||
                time.second > 59)
            {
                return false;
            }
            precision = 1000;
            if (text.size() > 19)
            {
                // The exact length refuses anything after the milliseconds.
                if (text.size() != 23 || text[19] != '.' || !Number(text, 20, 3, time.millisecond))
                {
                    return false;
                }
                precision = 1;
            }
        }
    }
    ms = WallClockMs(time) + (upper ? precision - 1 : 0);
    return true;
}

LogTime ToLogTime(const SYSTEMTIME& time)
{
    LogTime log;
    log.year = time.wYear;
    log.month = time.wMonth;
    log.day = time.wDay;
    log.hour = time.wHour;
    log.minute = time.wMinute;
    log.second = time.wSecond;
    log.millisecond = time.wMilliseconds;
    return log;
}

int64_t LocalNowMs()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return WallClockMs(ToLogTime(now));
}

bool CTimeWindowFilter::Keep(const LogRecord& record, size_t file)
{
    if (m_keeping.size() <= file)
    {
        // Only the new entries get the starting value; the state of files already seen survives
        // the growth.
        m_keeping.resize(file + 1, m_window.Open());
    }
    if (record.parsed && record.hasTime)
    {
        const int64_t ms = WallClockMs(record.time);
        // Both bounds are inclusive. A record without a time skips this and reuses the stored
        // answer, so each file's records must arrive in their own order.
        m_keeping[file] = (!m_window.hasSince || ms >= m_window.since) &&
                          (!m_window.hasUntil || ms <= m_window.until);
    }
    return m_keeping[file];
}

} // namespace orvlog
