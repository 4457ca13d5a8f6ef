// The records around each match, as grep's -B, -A and -C give lines around each matching line:
// of the records a command reads, in their order, it picks the matches and up to before records
// ahead of each and after records behind it. Groups that overlap or touch are one group; a gap
// between two is marked on the first record after it. Portable.
#pragma once

#include "tools/orvlog/records/Timeline.h"

#include <cstdint>
#include <deque>
#include <vector>

namespace orvlog
{

// The most records of context a command takes on either side: more is no context but a range,
// which --since and --until give, and the records held for -B stay within it.
constexpr uint32_t kMaxContext = 1000;

struct ShownEntry
{
    TimelineEntry entry;
    bool separated; // records were passed over between the one shown before and this one
};

class CContextSelector
{
public:
    CContextSelector(uint32_t before, uint32_t after) : m_before(before), m_after(after) {}

    // The next record read and whether the filters match it; appends to shown what is to be
    // shown now, in order. At most before records are held back until a match comes.
    void Add(TimelineEntry entry, bool matched, std::vector<ShownEntry>& shown);

private:
    void Show(TimelineEntry entry, std::vector<ShownEntry>& shown);

    uint32_t m_before;
    uint32_t m_after;
    std::deque<TimelineEntry> m_held;
    uint32_t m_afterLeft = 0;
    bool m_gap = false; // a record was passed over since the last one shown
};

} // namespace orvlog
