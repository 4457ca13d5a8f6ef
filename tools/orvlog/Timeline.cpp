// A k-way merge: the next entry is always the earliest head among the files, so that no file's
// own order changes.
#include "tools/orvlog/Timeline.h"

#include <cstdint>
#include <functional>
#include <limits>
#include <queue>
#include <utility>

namespace orvlog
{

namespace
{

// The time each record sorts by: its own, or the one of the record before it in its file.
std::vector<int64_t> SortKeys(const std::vector<LogRecord>& records)
{
    std::vector<int64_t> keys;
    keys.reserve(records.size());
    int64_t last = std::numeric_limits<int64_t>::min();
    for (const LogRecord& record : records)
    {
        if (record.hasTime)
        {
            last = record.time.Key();
        }
        keys.push_back(last);
    }
    return keys;
}

} // namespace

std::vector<TimelineEntry> MergeByTime(std::vector<std::vector<LogRecord>> files)
{
    std::vector<std::vector<int64_t>> keys;
    size_t total = 0;
    for (const std::vector<LogRecord>& file : files)
    {
        keys.push_back(SortKeys(file));
        total += file.size();
    }
    // (time, file): the earliest first, and of equal times the file given first.
    using Head = std::pair<int64_t, size_t>;
    std::priority_queue<Head, std::vector<Head>, std::greater<Head>> heads;
    std::vector<size_t> next(files.size(), 0);
    for (size_t f = 0; f < files.size(); ++f)
    {
        if (!files[f].empty())
        {
            heads.emplace(keys[f][0], f);
        }
    }
    std::vector<TimelineEntry> merged;
    merged.reserve(total);
    while (!heads.empty())
    {
        const size_t f = heads.top().second;
        heads.pop();
        merged.push_back({f, std::move(files[f][next[f]])});
        if (++next[f] < files[f].size())
        {
            heads.emplace(keys[f][next[f]], f);
        }
    }
    return merged;
}

} // namespace orvlog
