// The one conversion of dates: days to and from the calendar, its impossible days, Windows file
// times, and the lease end that ps and live print from one.
#include "tools/orvlog/machine/Live.h"
#include "tools/orvlog/time/CivilDate.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{

using orvlog::CivilTime;

// Puts the whole date and time into one fixed-width string, so a single comparison covers every
// field and a failure prints readably. The longest text in these tests, 9999-12-31 23:59:59.999,
// has 23 characters and fits the buffer.
std::string DateText(const CivilTime& time)
{
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.millisecond);
    return text;
}

TEST(OrvlogCivilDate, DaysFromAndToTheCalendar)
{
    // Day 0 is 1970-01-01, so 1969-12-31 is -1. Neighbouring rows pin the leap rule: 1900-02-28
    // and 1900-03-01 are one day apart, while 2000-03-01 follows 2000-02-29. In year 0, January 1
    // and March 1 are 60 days apart, 31 + 29, so that year counts as leap.
    const struct
    {
        int year;
        int month;
        int day;
        int64_t days;
    } rows[] = {
        {0, 1, 1, -719528},    {0, 3, 1, -719468},   {1600, 2, 29, -135081},  {1601, 1, 1, -134774},
        {1900, 2, 28, -25509}, {1900, 3, 1, -25508}, {1969, 12, 31, -1},      {1970, 1, 1, 0},
        {2000, 2, 29, 11016},  {2000, 3, 1, 11017},  {2026, 12, 24, 20811},   {2027, 1, 3, 20821},
        {2100, 2, 28, 47540},  {2100, 3, 1, 47541},  {9999, 12, 31, 2932896},
    };
    for (const auto& row : rows)
    {
        EXPECT_TRUE(orvlog::IsValidDate(row.year, row.month, row.day)) << row.days;
        EXPECT_EQ(row.days, orvlog::DaysFromCivil(row.year, row.month, row.day)) << row.days;
        const CivilTime back = orvlog::CivilFromDays(row.days);
        EXPECT_EQ(row.year, back.year) << row.days;
        EXPECT_EQ(row.month, back.month) << row.days;
        EXPECT_EQ(row.day, back.day) << row.days;
    }
    // Every day of four centuries, one after the other.
    CivilTime previous = orvlog::CivilFromDays(orvlog::DaysFromCivil(1600, 1, 1) - 1);
    // The walk starts with 1599-12-31 as the previous day, so 1600-01-01 is checked like the rest,
    // as the start of a month. ASSERT stops at the first bad day, where EXPECT could report some
    // 292,000 of them.
    for (int64_t day = orvlog::DaysFromCivil(1600, 1, 1);
         day <= orvlog::DaysFromCivil(2400, 12, 31); ++day)
    {
        const CivilTime date = orvlog::CivilFromDays(day);
        ASSERT_TRUE(orvlog::IsValidDate(date.year, date.month, date.day)) << day;
        ASSERT_EQ(day, orvlog::DaysFromCivil(date.year, date.month, date.day));
        const bool nextDay = date.day == previous.day + 1 && date.month == previous.month;
        // Only day numbers are compared here; the round trip through DaysFromCivil above is what
        // ties the month and year to the count.
        const bool nextMonth =
            date.day == 1 && previous.day == orvlog::DaysInMonth(previous.year, previous.month);
        ASSERT_TRUE(nextDay || nextMonth) << DateText(date);
        previous = date;
    }
}

TEST(OrvlogCivilDate, LeapYearsAndImpossibleDays)
{
    for (const int leap : {0, 1600, 2000, 2024, 2400})
    {
        EXPECT_TRUE(orvlog::IsLeapYear(leap)) << leap;
        EXPECT_TRUE(orvlog::IsValidDate(leap, 2, 29)) << leap;
    }
    // 1700, 1900 and 2100 divide by 100 but not by 400, so they are common years although they
    // divide by 4; the others do not divide by 4 at all.
    for (const int common : {1601, 1700, 1900, 2026, 2100, 9999})
    {
        EXPECT_FALSE(orvlog::IsLeapYear(common)) << common;
        EXPECT_FALSE(orvlog::IsValidDate(common, 2, 29)) << common;
    }
    const struct
    {
        int year;
        int month;
        int day;
    } impossible[] = {
        {2026, 2, 30}, {2026, 4, 31}, {2026, 6, 31}, {2026, 9, 31}, {2026, 11, 31}, {2026, 13, 1},
        {2026, 0, 10}, {2026, 1, 0},  {2026, 1, 32}, {10000, 1, 1}, {-1, 12, 31},
    };
    for (const auto& date : impossible)
    {
        EXPECT_FALSE(orvlog::IsValidDate(date.year, date.month, date.day))
            << date.year << "-" << date.month << "-" << date.day;
    }
    CivilTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 24;
    EXPECT_TRUE(orvlog::IsValidTime(time));
    // Each pass copies the valid time and sets one field to the first value past its range: hour
    // 24, minute or second 60, millisecond 1000. With the other fields valid, a refusal can only
    // come from that field. A second of 60 is refused too, so leap seconds have no representation.
    for (int CivilTime::*field :
         {&CivilTime::hour, &CivilTime::minute, &CivilTime::second, &CivilTime::millisecond})
    {
        CivilTime late = time;
        late.*field = field == &CivilTime::hour ? 24 : field == &CivilTime::millisecond ? 1000 : 60;
        EXPECT_FALSE(orvlog::IsValidTime(late));
    }
}

TEST(OrvlogCivilDate, FileTimesAndUnixTimes)
{
    // A file time counts 100 ns ticks from 1601-01-01, so 10,000 ticks make a millisecond. A part
    // of a millisecond is dropped: 9999 ticks still give the first instant. The row 10,000 ticks
    // before the Unix epoch must give -1 ms and borrow through every field, to 1969-12-31
    // 23:59:59.999.
    const struct
    {
        uint64_t ticks;
        int64_t unixMs;
        const char* text;
    } rows[] = {
        {0, -11644473600000, "1601-01-01 00:00:00.000"},
        {9999, -11644473600000, "1601-01-01 00:00:00.000"},
        {116444736000000000, 0, "1970-01-01 00:00:00.000"},
        {116444735999990000, -1, "1969-12-31 23:59:59.999"},
        {133801632001230000, 1735689600123, "2025-01-01 00:00:00.123"},
        {134119749000000000, 1767501300000, "2026-01-04 04:35:00.000"},
        {2650467743999990000, 253402300799999, "9999-12-31 23:59:59.999"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.unixMs, orvlog::UnixMsFromFileTime(row.ticks)) << row.text;
        EXPECT_EQ(row.text, DateText(orvlog::CivilFromFileTime(row.ticks)));
        EXPECT_EQ(row.text, DateText(orvlog::CivilFromWallClockMs(row.unixMs)));
    }
    CivilTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 24;
    time.hour = 16;
    time.minute = 4;
    time.second = 20;
    time.millisecond = 105;
    // 2026-12-24 is day 20811, which is 1798070400000 ms; 16:04:20.105 adds 57860105 ms.
    EXPECT_EQ(1798128260105, orvlog::WallClockMs(time));
}

// A lease set on 2027-01-03 for two minutes ends that day, and so does its text.
TEST(OrvlogCivilDate, TheLeaseEndIsTheDayItEnds)
{
    const uint64_t set = 116444736000000000 + 1798948800ULL * 10000000; // 2027-01-03 04:00 UTC
    orvlog::LiveState state;
    state.live = true;
    // The lease end is in file time ticks as well, hence 120 seconds times 10,000,000.
    state.leaseEnd = set + 120ULL * 10000000;
    EXPECT_NE(std::string::npos, orvlog::DescribeLiveState(state, set)
                                     .find("live change: in force, until 2027-01-03 04:02:00 UTC"))
        << orvlog::DescribeLiveState(state, set);
    EXPECT_NE(std::string::npos, orvlog::DescribeLiveState(state, state.leaseEnd + 1)
                                     .find("lease over since 2027-01-03 04:02:00 UTC"));
}

// The offset is the distance between one instant's local and UTC fields, also across a day, a
// year and a leap day, east positive; a time goes to the system's fields and back unchanged.
TEST(OrvlogCivilDate, TheLocalOffsetSpansDaysAndYears)
{
    struct Row
    {
        CivilTime local;
        CivilTime utc;
        int minutes;
    };
    // Row 0 is 01:30 against 23:00 the day before, 2 h 30 min or 150. Row 2 is 23:45 on the leap
    // day against 10:45 on March 1, 11 hours behind or -660.
    const Row rows[] = {
        /* 0 */ {{2027, 1, 3, 1, 30, 0, 250}, {2027, 1, 2, 23, 0, 0, 250}, 150},
        /* 1 */ {{2026, 12, 31, 19, 0, 5, 0}, {2027, 1, 1, 0, 0, 5, 0}, -300},
        /* 2 */ {{2028, 2, 29, 23, 45, 0, 0}, {2028, 3, 1, 10, 45, 0, 0}, -660},
        /* 3 */ {{2026, 6, 1, 12, 0, 0, 0}, {2026, 6, 1, 12, 0, 0, 0}, 0},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const SYSTEMTIME local = orvlog::SystemTimeFromCivil(rows[i].local);
        const SYSTEMTIME utc = orvlog::SystemTimeFromCivil(rows[i].utc);
        EXPECT_EQ(rows[i].minutes, orvlog::UtcOffsetMinutes(local, utc)) << "row " << i;
        const CivilTime back = orvlog::CivilFromSystemTime(local);
        EXPECT_EQ(orvlog::WallClockMs(rows[i].local), orvlog::WallClockMs(back)) << "row " << i;
        EXPECT_EQ(rows[i].local.millisecond, back.millisecond) << "row " << i;
    }
}

TEST(CivilDuration, OneGrammar)
{
    struct Case
    {
        const char* text;
        uint64_t seconds; // 0: refused
    };
    // A bare number means seconds. The limit passed below is 86400, and it is inclusive: "1d" is
    // exactly that and passes, while "2d" is 172800 and is refused.
    const Case cases[] = {{"90", 90}, {"15m", 900}, {"2h", 7200},     {"1d", 86400}, {"45s", 45},
                          {"0", 0},   {"", 0},      {"m", 0},         {"1.5h", 0},   {"2w", 0},
                          {"-5", 0},  {"2d", 0},    {"9999999999", 0}};
    for (const Case& entry : cases)
    {
        uint64_t seconds = 0;
        std::string error;
        const bool parsed = orvlog::ParseDuration("--for", entry.text, 86400, seconds, error);
        EXPECT_EQ(entry.seconds != 0, parsed) << entry.text << ": " << error;
        if (parsed)
        {
            EXPECT_EQ(entry.seconds, seconds) << entry.text;
        }
        else
        {
            // The option name handed to ParseDuration has to come back in the message, so that the
            // user sees which option was wrong.
            EXPECT_NE(std::string::npos, error.find("--for")) << error;
        }
    }
}

} // namespace
