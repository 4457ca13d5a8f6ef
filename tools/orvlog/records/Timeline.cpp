// A k-way merge: the next entry is always the earliest head among the sources, so that no file's
// own order changes.
#include "tools/orvlog/records/Timeline.h"

#include <functional>
#include <limits>

namespace orvlog
{

CTimeline::CTimeline(std::vector<CRecordSource*> sources)
    : m_sources(std::move(sources)), m_heads(m_sources.size()),
      m_lastKeys(m_sources.size(), std::numeric_limits<int64_t>::min())
{
    for (size_t source = 0; source < m_sources.size(); ++source)
    {
        Pull(source);
    }
}

bool CTimeline::Next(TimelineEntry& entry)
{
    if (m_queue.empty())
    {
        return false;
    }
    const size_t source = m_queue.top().second;
    m_queue.pop();
    entry.source = source;
    entry.record = std::move(m_heads[source]);
    Pull(source);
    return true;
}

void CTimeline::Pull(size_t source)
{
    LogRecord& head = m_heads[source];
    if (!m_sources[source]->Next(head))
    {
        return;
    }
    if (head.hasTime)
    {
        m_lastKeys[source] = WallClockMs(head.time);
    }
    m_queue.emplace(m_lastKeys[source], source);
}

} // namespace orvlog
