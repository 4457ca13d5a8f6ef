// --since and --until: the forms of a time, the precision an upper bound extends to, and records
// without a time going with the one before them in their file.
#include "tools/orvlog/Report.h"
#include "tools/orvlog/TimeWindow.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using orvlog::ParseRecord;
using orvlog::ParseTimeBound;

// A lower bound is the first millisecond of the unit given, an upper bound its last. 16:04 is
// 57840000 ms into the day, so as an upper bound it becomes 57840000 + 59999 = 57899999. With
// milliseconds given, both are the same.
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
    };
    for (const Row& row : rows)
    {
        int64_t since = 0;
        int64_t until = 0;
        // The flag selects the bound: false gives the start of the unit, true its end.
        ASSERT_TRUE(ParseTimeBound(row.text, false, since)) << row.text;
        ASSERT_TRUE(ParseTimeBound(row.text, true, until)) << row.text;
        EXPECT_EQ(row.since, since) << row.text;
        EXPECT_EQ(row.until, until) << row.text;
    }
    // Refused are values out of range, an hour without minutes, milliseconds of fewer than three
    // digits and other separators.
    for (const char* bad : {"", "yesterday", "2026-13-01", "2026-12-24 25:00", "2026-12-24 16",
                            "2026-12-24 16:04:20.1", "2026-12-24x16:04", "2026/12/24"})
    {
        int64_t ms = 0;
        EXPECT_FALSE(ParseTimeBound(bad, false, ms)) << bad;
    }
}

// The filter remembers its last decision per file. The files are interleaved so that one shared
// memory would fail: at the end b's late record is dropped, while the next line of file 0 is still
// kept.
TEST(OrvlogTimeWindow, RecordsWithoutATimeGoWithTheOneBeforeThemInTheirFile)
{
    orvlog::TimeWindow window;
    // The window runs from 10:00:01.000 to 10:00:02.999, both ends included, as the rows at
    // exactly those times show.
    window.hasSince = ParseTimeBound("2026-12-24 10:00:01", false, window.since);
    window.hasUntil = ParseTimeBound("2026-12-24 10:00:02", true, window.until);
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
    for (const auto& row : rows)
    {
        // Keep changes the filter's state, so the rows depend on their order.
        EXPECT_EQ(row.kept, filter.Keep(ParseRecord(row.text), row.file)) << row.text;
    }
    // Without bounds even a line that has no time, from a file not seen before, is kept. With a
    // bound, the first row above shows such a line dropped.
    orvlog::CTimeWindowFilter open{orvlog::TimeWindow()};
    EXPECT_TRUE(open.Keep(ParseRecord("no time at all"), 3));
}

} // namespace
