// Dates of the proleptic Gregorian calendar, counted in days since 1970-01-01, and the two clocks
// orvlog meets: Windows file times (100 ns ticks since 1601-01-01 UTC) and Unix times; the forms
// of time that orvlog reads, the log's stamp and the options' times and durations; and the
// machine's local clock. Every date orvlog reads or prints is converted here, every room uses it
// and it uses nothing of orvlog's. Portable.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvlog
{

// A wall-clock time: a date and a time of day, to the millisecond.
struct CivilTime
{
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    int millisecond = 0;
};

bool IsLeapYear(int64_t year);
// 28 to 31; 0 for a month outside 1 to 12.
int DaysInMonth(int64_t year, int64_t month);
// A day that the calendar has (2026-02-29 it has not), of a year 0000 to 9999.
bool IsValidDate(int64_t year, int64_t month, int64_t day);
// A valid date, and a time of day from 00:00:00.000 to 23:59:59.999.
bool IsValidTime(const CivilTime& time);

// Exactly count decimal digits at text[at], as a date's fields are written; false when the text
// ends before them or holds another character there.
bool ReadDigits(const std::string& text, size_t at, size_t count, int& value);

// Days since 1970-01-01 of a valid date, negative before it.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day);
// The date of that day; the time of day is 00:00.
CivilTime CivilFromDays(int64_t days);

// Milliseconds since 1970-01-01 00:00 of a wall-clock time read as if it were UTC: a Unix time
// in milliseconds for a UTC time, and for a local time one that orders and subtracts as the
// clock does.
int64_t WallClockMs(const CivilTime& time);
CivilTime CivilFromWallClockMs(int64_t ms);

constexpr uint64_t kFileTimeTicksPerMs = 10000;
// 1601-01-01 to 1970-01-01, 134774 days.
constexpr uint64_t kUnixEpochFileTimeMs = 11644473600000;

// A FILETIME's date and time, to the millisecond it falls in.
CivilTime CivilFromFileTime(uint64_t ticks);
// A FILETIME as a Unix time in milliseconds.
int64_t UnixMsFromFileTime(uint64_t ticks);

// The log's stamp, YYYY-MM-DD-hh-mm-ss-mmm.
constexpr size_t kTimeTokenLength = 23;
// The fields of a stamp, whether or not the calendar has that time.
bool ReadTimeToken(const std::string& token, CivilTime& time);

// A local time as the user gives it: YYYY-MM-DD, optionally followed by a blank or T and hh:mm,
// hh:mm:ss or hh:mm:ss.mmm, or the log's own stamp. The fields and the length in milliseconds of
// its most precise one, whether or not the calendar has that day and time; false for another
// form.
bool ReadLocalTime(const std::string& text, CivilTime& time, int64_t& precision);
// today and yesterday as that day's date, and a time of day (hh:mm, hh:mm:ss or hh:mm:ss.mmm)
// with today's date before it, for the day of nowMs (as WallClockMs counts it); any other text as
// it is.
std::string DatedLocalTime(const std::string& text, int64_t nowMs);
// Such a local time, or one that DatedLocalTime dates, as a bound: as a lower bound the first
// millisecond it names, as an upper bound the last (--until 2026-12-24 takes the whole day). Or a
// duration before nowMs, as ParseDuration reads it (15m, 2h, 1d, 90). Milliseconds as WallClockMs
// counts them; false for any other text or for a day or time the calendar does not have.
bool ParseTimeBound(const std::string& text, bool upper, int64_t nowMs, int64_t& ms);
// A duration: seconds, or a number with s, m, h or d ("90", "15m", "2h", "1d"), from 1 s to
// maxSeconds. False with a one-line message naming the option otherwise.
bool ParseDuration(const std::string& option, const std::string& text, uint64_t maxSeconds,
                   uint64_t& seconds, std::string& error);

// A time as the system gives it, and back; the day of the week is left 0.
CivilTime CivilFromSystemTime(const SYSTEMTIME& time);
SYSTEMTIME SystemTimeFromCivil(const CivilTime& time);
// This machine's local time now, as WallClockMs counts it.
int64_t LocalNowMs();
// East of UTC, in minutes: the distance between the local and the UTC fields of one instant.
int UtcOffsetMinutes(const SYSTEMTIME& local, const SYSTEMTIME& utc);

} // namespace orvlog
