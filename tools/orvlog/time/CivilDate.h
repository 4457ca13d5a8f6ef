// Dates of the proleptic Gregorian calendar, counted in days since 1970-01-01, and the two clocks
// orvlog meets: Windows file times (100 ns ticks since 1601-01-01 UTC) and Unix times. Every date
// orvlog reads or prints is converted here. Portable.
#pragma once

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

} // namespace orvlog
