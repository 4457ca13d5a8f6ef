// Time bounds from the command line, and the records they keep.
#include "tools/orvlog/records/TimeWindow.h"

#include "tools/orvlog/machine/Live.h"

namespace orvlog
{

// The longest duration before now that a bound takes: ten years.
constexpr uint64_t kMaxAgeSeconds = 10 * 366 * 86400ULL;

bool ReadLocalTime(const std::string& text, LogTime& time, int64_t& precision)
{
    time = LogTime();
    if (ReadTimeToken(text, time))
    {
        precision = 1;
        return true;
    }
    if (text.size() < 10 || text[4] != '-' || text[7] != '-' ||
        !ReadDigits(text, 0, 4, time.year) || !ReadDigits(text, 5, 2, time.month) ||
        !ReadDigits(text, 8, 2, time.day))
    {
        return false;
    }
    precision = 86400000;
    if (text.size() == 10)
    {
        return true;
    }
    if ((text[10] != ' ' && text[10] != 'T') || text.size() < 16 || text[13] != ':' ||
        !ReadDigits(text, 11, 2, time.hour) || !ReadDigits(text, 14, 2, time.minute))
    {
        return false;
    }
    precision = 60000;
    if (text.size() == 16)
    {
        return true;
    }
    if (text.size() < 19 || text[16] != ':' || !ReadDigits(text, 17, 2, time.second))
    {
        return false;
    }
    precision = 1000;
    if (text.size() == 19)
    {
        return true;
    }
    precision = 1;
    return text.size() == 23 && text[19] == '.' && ReadDigits(text, 20, 3, time.millisecond);
}

bool ParseTimeBound(const std::string& text, bool upper, int64_t nowMs, int64_t& ms)
{
    uint64_t seconds = 0;
    std::string unused;
    if (text.size() < 10 && ParseDuration("", text, kMaxAgeSeconds, seconds, unused))
    {
        ms = nowMs - static_cast<int64_t>(seconds) * 1000;
        return true;
    }
    LogTime time;
    int64_t precision = 0;
    if (!ReadLocalTime(text, time, precision) || !IsValidTime(time))
    {
        return false;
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
        m_keeping.resize(file + 1, m_window.Open());
    }
    if (record.parsed && record.hasTime)
    {
        const int64_t ms = WallClockMs(record.time);
        m_keeping[file] = (!m_window.hasSince || ms >= m_window.since) &&
                          (!m_window.hasUntil || ms <= m_window.until);
    }
    else if (record.impossibleTime)
    {
        // No window holds a time that does not exist.
        m_keeping[file] = m_window.Open();
    }
    return m_keeping[file];
}

} // namespace orvlog
