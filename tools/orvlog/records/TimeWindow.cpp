// Time bounds from the command line, and the records they keep.
#include "tools/orvlog/records/TimeWindow.h"

namespace orvlog
{

bool CTimeWindowFilter::Keep(const LogRecord& record, size_t file)
{
    if (m_keeping.size() <= file)
    {
        m_keeping.resize(file + 1, m_window.Open());
    }
    if (record.parsed && record.hasTime)
    {
        const int64_t ms = WallClockMs(record.time);
        m_keeping[file] = (!m_window.hasSince || ms >= m_window.since) &&
                          (!m_window.hasUntil || ms <= m_window.until);
    }
    else if (record.impossibleTime)
    {
        // No window holds a time that does not exist.
        m_keeping[file] = m_window.Open();
    }
    return m_keeping[file];
}

} // namespace orvlog
