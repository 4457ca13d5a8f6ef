// --since and --until: the forms of a time, the precision an upper bound extends to, and records
// without a time going with the one before them in their file.
#include "tools/orvlog/records/TimeWindow.h"
#include "tools/orvlog/writers/Report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using orvlog::ParseRecord;
using orvlog::ParseTimeBound;

// Turns limit texts into milliseconds since the epoch with ParseTimeBound, then puts two such
// limits in a TimeWindow and asks CTimeWindowFilter about parsed records. The same text gives two
// answers: its first millisecond as a lower bound and its last as an upper one, while now matters
// only to relative forms. The filter remembers its last decision per file, so records must reach
// it in reading order, and each scenario needs a filter of its own.
TEST(OrvlogTimeWindow, BoundsTakeTheFormsAndExtendToTheirPrecision)
{
    const int64_t day = 1798070400000; // 2026-12-24 00:00:00.000
    struct Row
    {
        const char* text;
        int64_t since;
        int64_t until;
    } const rows[] = {
        {"2026-12-24", day, day + 86399999},
        {"2026-12-24 16:04", day + 57840000, day + 57899999},
        {"2026-12-24T16:04:20", day + 57860000, day + 57860999},
        {"2026-12-24 16:04:20.105", day + 57860105, day + 57860105},
        {"2026-12-24-16-04-20-105", day + 57860105, day + 57860105},
        {"2024-02-29", 1709164800000, 1709251199999},
    };
    for (const Row& row : rows)
    {
        int64_t since = 0;
        int64_t until = 0;
        // A full date does not depend on now, so 0 will do. For 16:04 the lower bound is
        // 57,840,000 ms into the day and the upper one 59,999 ms later, the end of that minute.
        ASSERT_TRUE(ParseTimeBound(row.text, false, 0, since)) << row.text;
        ASSERT_TRUE(ParseTimeBound(row.text, true, 0, until)) << row.text;
        EXPECT_EQ(row.since, since) << row.text;
        EXPECT_EQ(row.until, until) << row.text;
    }
    // These are parsed with a real now, so a relative form is refused for its text and not because
    // it would fall before 1970. A bare number is otherwise a count of seconds, yet 0 is refused;
    // 2100 is no leap year, being a century that 400 does not divide.
    for (const char* bad : {"",
                            "2026-13-01",
                            "2026-02-30",
                            "2026-02-29",
                            "2100-02-29",
                            "2026-04-31",
                            "2026-00-01",
                            "2026-12-24-16-04-20-1000",
                            "2026-02-30-16-04-20-105",
                            "2026-12-24 25:00",
                            "2026-12-24 23:60",
                            "2026-12-24 16:04:60",
                            "2026-12-24 16",
                            "2026-12-24 16:04:20.1",
                            "2026-12-24x16:04",
                            "2026/12/24",
                            "0",
                            "5w",
                            "-5m",
                            "1.5h",
                            "m"})
    {
        int64_t ms = 0;
        EXPECT_FALSE(ParseTimeBound(bad, false, day, ms)) << bad;
    }
}

// today, yesterday and a time of day are of the day of now, including just after midnight.
TEST(OrvlogTimeWindow, TodayYesterdayAndATimeOfDayAreOfNowsDay)
{
    const int64_t day = 1798070400000; // 2026-12-24 00:00:00.000
    struct Row
    {
        const char* text;
        int64_t since;
        int64_t until;
    } const rows[] = {
        {"today", day, day + 86399999},
        {"yesterday", day - 86400000, day - 1},
        {"14:05", day + 50700000, day + 50759999},
        {"14:05:30", day + 50730000, day + 50730999},
        {"14:05:30.250", day + 50730250, day + 50730250},
        {"00:00", day, day + 59999},
    };
    // The first millisecond after midnight, mid-afternoon and the last millisecond of the day must
    // agree. At day + 1, 14:05 is still to come, and it stays today's 14:05 instead of falling
    // back to yesterday's.
    for (const int64_t now : {day + 1, day + 57860105, day + 86399999})
    {
        for (const Row& row : rows)
        {
            int64_t since = 0;
            int64_t until = 0;
            ASSERT_TRUE(ParseTimeBound(row.text, false, now, since)) << row.text;
            ASSERT_TRUE(ParseTimeBound(row.text, true, now, until)) << row.text;
            EXPECT_EQ(row.since, since) << row.text << " at " << now;
            EXPECT_EQ(row.until, until) << row.text << " at " << now;
        }
    }
    // Minutes need two digits and a fraction three. 24:00 is refused, not read as the next
    // midnight.
    for (const char* bad : {"25:00", "14:60", "14:05:60", "14:5", "14:05:30.1", "14:05x",
                            "tomorrow", "today 14:05", "24:00"})
    {
        int64_t ms = 0;
        EXPECT_FALSE(ParseTimeBound(bad, false, day + 1, ms)) << bad;
    }
}

// A duration is that long before now, as a lower and as an upper bound.
TEST(OrvlogTimeWindow, ADurationIsThatLongBeforeNow)
{
    const int64_t now = 1798070400000;
    struct Row
    {
        const char* text;
        int64_t before;
    } const rows[] = {
        {"90", 90000}, {"45s", 45000}, {"15m", 900000}, {"2h", 7200000}, {"1d", 86400000},
    };
    for (const Row& row : rows)
    {
        // A duration names an instant, so an upper bound is not extended: 15m is now - 900,000 ms
        // either way.
        for (const bool upper : {false, true})
        {
            int64_t ms = 0;
            ASSERT_TRUE(ParseTimeBound(row.text, upper, now, ms)) << row.text;
            EXPECT_EQ(now - row.before, ms) << row.text;
        }
    }
}

TEST(OrvlogTimeWindow, RecordsWithoutATimeGoWithTheOneBeforeThemInTheirFile)
{
    orvlog::TimeWindow window;
    window.hasSince = ParseTimeBound("2026-12-24 10:00:01", false, 0, window.since);
    // Read as an upper bound, 10:00:02 becomes 10:00:02.999, which is why the record at 02.999 is
    // kept and the one at 03.000 is not.
    window.hasUntil = ParseTimeBound("2026-12-24 10:00:02", true, 0, window.until);
    orvlog::CTimeWindowFilter filter(window);
    const struct
    {
        const char* text;
        size_t file;
        bool kept;
    } rows[] = {
        {"before any time", 0, false},
        {"2026-12-24-10-00-00-999 : Error : early", 0, false},
        {"its second line", 0, false},
        {"2026-12-24-10-00-01-000 : Error : first kept", 1, true},
        {"2026-12-24-10-00-01-500 : Error : in", 0, true},
        {"its second line", 0, true},
        {"its line", 1, true},
        {"2026-12-24-10-00-02-999 : Error : last kept", 0, true},
        {"2026-12-24-10-00-03-000 : Error : late", 1, false},
        {"its line", 1, false},
        {"its line", 0, true},
    };
    // One filter sees the rows in order, and their order is part of the test. After the late
    // record in file 1, the undated line of file 1 is dropped, while that of file 0 is still kept
    // because the last time there was 02.999. An undated line with no time before it is dropped.
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.kept, filter.Keep(ParseRecord(row.text), row.file)) << row.text;
    }
    // With neither bound set, even a file whose first line has no time is kept.
    orvlog::CTimeWindowFilter open{orvlog::TimeWindow()};
    EXPECT_TRUE(open.Keep(ParseRecord("no time at all"), 3));

    // No window holds a time that does not exist, nor the lines that go with it.
    orvlog::CTimeWindowFilter dropping(window);
    // This leaves file 0 in the kept state, so the next two results show that an impossible date
    // replaces that state and does not inherit it.
    EXPECT_TRUE(dropping.Keep(ParseRecord("2026-12-24-10-00-01-500 : Error : in"), 0));
    EXPECT_FALSE(dropping.Keep(ParseRecord("2026-13-24-10-00-01-500 : Error : month 13"), 0));
    EXPECT_FALSE(dropping.Keep(ParseRecord("its line"), 0));
    EXPECT_TRUE(open.Keep(ParseRecord("2026-13-24-10-00-01-500 : Error : month 13"), 3));
}

} // namespace
