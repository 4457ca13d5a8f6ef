// The records around the matches that tail and export show for -A, -B and -C: which records, and
// where a separator goes.
#include "tools/orvlog/records/Context.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// The records of a stream by their index, m for a match and . for any other, selected with
// before and after; the indices shown, with -- where the selector marks a gap.
std::string Selected(const std::string& stream, uint32_t before, uint32_t after)
{
    orvlog::CContextSelector selector(before, after);
    std::vector<orvlog::ShownEntry> shown;
    for (size_t i = 0; i < stream.size(); ++i)
    {
        orvlog::TimelineEntry entry;
        entry.source = i;
        selector.Add(std::move(entry), stream[i] == 'm', shown);
    }
    std::string text;
    for (const orvlog::ShownEntry& item : shown)
    {
        text += (text.empty() ? "" : " ") + std::string(item.separated ? "-- " : "") +
                std::to_string(item.entry.source);
    }
    return text;
}

TEST(OrvlogContext, RecordsAroundEachMatchAndSeparatorsBetweenGroups)
{
    struct Row
    {
        const char* stream;
        uint32_t before;
        uint32_t after;
        const char* shown; // a leading -- is the caller's to drop when nothing came before
    };
    const Row rows[] = {
        {"..m....m..", 1, 1, "-- 1 2 3 -- 6 7 8"},
        {"m......m", 1, 1, "0 1 -- 6 7"},
        // Groups that overlap or touch are one.
        {"..m..m..", 1, 1, "-- 1 2 3 4 5 6"},
        {"..m.m...", 2, 2, "0 1 2 3 4 5 6"},
        {"mm", 3, 3, "0 1"},
        // 0: only the matches, with a separator where records lie between them.
        {".m.mm", 0, 0, "-- 1 -- 3 4"},
        {"mm..m", 0, 0, "0 1 -- 4"},
        // One side only.
        {"...m...m", 2, 0, "-- 1 2 3 -- 5 6 7"},
        {"m...m..", 0, 2, "0 1 2 -- 4 5 6"},
        // More context than there are records, and no match at all.
        {".m.", 1000, 1000, "0 1 2"},
        {"....", 2, 2, ""},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.shown, Selected(row.stream, row.before, row.after))
            << row.stream << " -B " << row.before << " -A " << row.after;
    }
}

} // namespace
