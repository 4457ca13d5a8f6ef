// The day count by 400-year eras of 146097 days, counted from 0000-03-01 so that a leap day is
// the last day of its year.
#include "tools/orvlog/time/CivilDate.h"

#include <cstdio>

namespace orvlog
{

namespace
{

// Converts between calendar dates, millisecond counts, Windows time structures and the texts that
// users and logs write. Text is read into a CivilTime, checked by IsValidTime and turned by
// WallClockMs into milliseconds since 1970-01-01, the form in which times are compared;
// CivilFromWallClockMs goes the other way. The readers check only layout and digits, so a caller
// must ask IsValidTime before it relies on the date. No conversion applies a time zone: a count
// belongs to the clock its fields came from.
constexpr int64_t kDaysPerEra = 146097;
// 0000-03-01 to 1970-01-01.
constexpr int64_t kEpochFromEraStart = 719468;
constexpr int64_t kMsPerDay = 86400000;
// The longest duration before now that a bound takes: ten years.
constexpr uint64_t kMaxAgeSeconds = 10 * 366 * 86400ULL;

// Floor division, for days and milliseconds before 1970.
int64_t FloorDiv(int64_t value, int64_t by)
{
    // C++ division cuts toward zero, so -1 / 86400000 is 0. The negative remainder takes one more
    // off and gives -1, the day before 1970-01-01. This holds for a positive divisor.
    return value / by - (value % by < 0 ? 1 : 0);
}

} // namespace

bool IsLeapYear(int64_t year)
{
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(int64_t year, int64_t month)
{
    static const int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12)
    {
        // With 0 days in a month that does not exist, IsValidDate refuses each day of it without a
        // month test of its own.
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : days[month - 1];
}

bool IsValidDate(int64_t year, int64_t month, int64_t day)
{
    return year >= 0 && year <= 9999 && day >= 1 && day <= DaysInMonth(year, month);
}

bool IsValidTime(const CivilTime& time)
{
    return IsValidDate(time.year, time.month, time.day) && time.hour >= 0 && time.hour <= 23 &&
           time.minute >= 0 && time.minute <= 59 && time.second >= 0 && time.second <= 59 &&
           time.millisecond >= 0 && time.millisecond <= 999;
}

bool ReadDigits(const std::string& text, size_t at, size_t count, int& value)
{
    // Comparing count with what is left after at, rather than at + count with the size, avoids a
    // sum that could wrap. The caller must keep count to 9 digits or fewer, so that the int cannot
    // overflow.
    if (at > text.size() || count > text.size() - at)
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

int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    // January and February count as the last months of the year before, which puts the leap day at
    // the year's end.
    year -= month <= 2 ? 1 : 0;
    const int64_t era = FloorDiv(year, 400);
    const int64_t yearOfEra = year - era * 400;
    // With March as month 0, (153 * m + 2) / 5 is the number of days before month m: 31 for April,
    // 61 for May. For 1970-01-01 the year is 1969, the era 4, the year of the era 369 and the day
    // of the year 306; the day of the era is then 135080, and 4 * 146097 + 135080 - 719468 gives
    // 0.
    const int64_t dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * kDaysPerEra + dayOfEra - kEpochFromEraStart;
}

CivilTime CivilFromDays(int64_t days)
{
    days += kEpochFromEraStart;
    const int64_t era = FloorDiv(days, kDaysPerEra);
    const int64_t dayOfEra = days - era * kDaysPerEra;
    // The leap days are taken out before dividing by 365. Without the last term the era's last
    // day, 146096, would give 146000 / 365 = 400, one past the last year of an era.
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    CivilTime time;
    time.day = static_cast<int>(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    // Month indexes 0 to 9 are March to December; 10 and 11 are January and February, which belong
    // to the next calendar year, hence the 1 added below.
    time.month = static_cast<int>(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    time.year = static_cast<int>(yearOfEra + era * 400 + (time.month <= 2 ? 1 : 0));
    return time;
}

int64_t WallClockMs(const CivilTime& time)
{
    const int64_t days = DaysFromCivil(time.year, time.month, time.day);
    return ((days * 24 + time.hour) * 60 + time.minute) * 60000 + int64_t{time.second} * 1000 +
           time.millisecond;
}

CivilTime CivilFromWallClockMs(int64_t ms)
{
    // Rounding down keeps the time of day from 0 to 86399999 before 1970 too: -1 gives day -1 and
    // 23:59:59.999.
    const int64_t days = FloorDiv(ms, kMsPerDay);
    const int64_t ofDay = ms - days * kMsPerDay;
    CivilTime time = CivilFromDays(days);
    time.hour = static_cast<int>(ofDay / 3600000);
    time.minute = static_cast<int>(ofDay / 60000 % 60);
    time.second = static_cast<int>(ofDay / 1000 % 60);
    time.millisecond = static_cast<int>(ofDay % 1000);
    return time;
}

int64_t UnixMsFromFileTime(uint64_t ticks)
{
    // Both counts become signed before the subtraction, so a time before 1970 comes out negative
    // instead of wrapping. Parts of a millisecond are dropped.
    return static_cast<int64_t>(ticks / kFileTimeTicksPerMs) -
           static_cast<int64_t>(kUnixEpochFileTimeMs);
}

CivilTime CivilFromFileTime(uint64_t ticks)
{
    return CivilFromWallClockMs(UnixMsFromFileTime(ticks));
}

bool ReadTimeToken(const std::string& token, CivilTime& time)
{
    if (token.size() != kTimeTokenLength)
    {
        return false;
    }
    // The layout is 2024-05-01-14-30-15-250. The dashes are checked before a digit is read, so a
    // text with other separators leaves time untouched.
    for (const size_t dash : {4, 7, 10, 13, 16, 19})
    {
        if (token[dash] != '-')
        {
            return false;
        }
    }
    return ReadDigits(token, 0, 4, time.year) && ReadDigits(token, 5, 2, time.month) &&
           ReadDigits(token, 8, 2, time.day) && ReadDigits(token, 11, 2, time.hour) &&
           ReadDigits(token, 14, 2, time.minute) && ReadDigits(token, 17, 2, time.second) &&
           ReadDigits(token, 20, 3, time.millisecond);
}

bool ReadLocalTime(const std::string& text, CivilTime& time, int64_t& precision)
{
    time = CivilTime();
    // The form with dashes throughout is tried first; the others are read from left to right, and
    // precision is the length in milliseconds of the smallest unit given.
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
    // The size is tested before text[13] is read. A text of more than 10 characters must go on at
    // least to the minutes.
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

std::string DatedLocalTime(const std::string& text, int64_t nowMs)
{
    const int64_t dayMs = 86400000;
    int64_t today = nowMs / dayMs;
    if (nowMs % dayMs < 0)
    {
        --today;
    }
    // Only the colon's place is looked at. A text such as 14:xx gets its date too and is refused
    // later by ReadLocalTime, while 9:30 stays undated and is refused for its length.
    const bool timeOfDay = text.size() >= 5 && text[2] == ':';
    if (text != "today" && text != "yesterday" && !timeOfDay)
    {
        return text;
    }
    const CivilTime date = CivilFromDays(text == "yesterday" ? today - 1 : today);
    char dated[16];
    std::snprintf(dated, sizeof dated, "%04d-%02d-%02d", date.year, date.month, date.day);
    return timeOfDay ? std::string(dated) + " " + text : std::string(dated);
}

bool ParseTimeBound(const std::string& text, bool upper, int64_t nowMs, int64_t& ms)
{
    uint64_t seconds = 0;
    std::string unused;
    // The shortest date has 10 characters, so only shorter texts can be durations. Here 15m means
    // 15 minutes before now, for an upper bound as for a lower one; 14:30 and today fail as
    // durations and go on below.
    if (text.size() < 10 && ParseDuration("", text, kMaxAgeSeconds, seconds, unused))
    {
        ms = nowMs - static_cast<int64_t>(seconds) * 1000;
        return true;
    }
    CivilTime time;
    int64_t precision = 0;
    if (!ReadLocalTime(DatedLocalTime(text, nowMs), time, precision) || !IsValidTime(time))
    {
        return false;
    }
    // An upper bound takes in the whole unit named: 2024-05-01 adds 86399999 ms and ends at
    // 23:59:59.999, and 14:30 ends at 14:30:59.999. A lower bound stays at the unit's start.
    ms = WallClockMs(time) + (upper ? precision - 1 : 0);
    return true;
}

CivilTime CivilFromSystemTime(const SYSTEMTIME& time)
{
    CivilTime log;
    log.year = time.wYear;
    log.month = time.wMonth;
    log.day = time.wDay;
    log.hour = time.wHour;
    log.minute = time.wMinute;
    log.second = time.wSecond;
    log.millisecond = time.wMilliseconds;
    return log;
}

SYSTEMTIME SystemTimeFromCivil(const CivilTime& time)
{
    // wDayOfWeek stays 0 whatever the date, as it is not worked out here.
    SYSTEMTIME system = {};
    system.wYear = static_cast<WORD>(time.year);
    system.wMonth = static_cast<WORD>(time.month);
    system.wDay = static_cast<WORD>(time.day);
    system.wHour = static_cast<WORD>(time.hour);
    system.wMinute = static_cast<WORD>(time.minute);
    system.wSecond = static_cast<WORD>(time.second);
    system.wMilliseconds = static_cast<WORD>(time.millisecond);
    return system;
}

int64_t LocalNowMs()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return WallClockMs(CivilFromSystemTime(now));
}

// Positive when local time is ahead of UTC: 14:00 against 12:00 gives 120. Both arguments must
// name the same instant, for any gap between them goes into the result.
int UtcOffsetMinutes(const SYSTEMTIME& local, const SYSTEMTIME& utc)
{
    return static_cast<int>(
        (WallClockMs(CivilFromSystemTime(local)) - WallClockMs(CivilFromSystemTime(utc))) / 60000);
}

bool ParseDuration(const std::string& option, const std::string& text, uint64_t maxSeconds,
                   uint64_t& seconds, std::string& error)
{
    uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty())
    {
        switch (digits.back())
        {
        case 's':
            unit = 1;
            digits.pop_back();
            break;
        case 'm':
            unit = 60;
            digits.pop_back();
            break;
        case 'h':
            unit = 3600;
            digits.pop_back();
            break;
        case 'd':
            unit = 86400;
            digits.pop_back();
            break;
        default:
            break;
        }
    }
    int value = 0;
    // Nine digits fit an int, and the product with 86400 fits 64 bits. ReadDigits takes zero
    // digits as 0, so the test for 0 also refuses an empty text and a unit alone, such as m.
    if (digits.size() > 9 || !ReadDigits(digits, 0, digits.size(), value) || value == 0 ||
        static_cast<uint64_t>(value) * unit > maxSeconds)
    {
        error = "'" + option + "' takes seconds or a number with s, m, h or d (90, 15m, 2h, 1d) " +
                "from 1 s to " + std::to_string(maxSeconds) + " s, not '" + text + "'";
        return false;
    }
    seconds = static_cast<uint64_t>(value) * unit;
    return true;
}

} // namespace orvlog
