// Context records around the matches.
#include "tools/orvlog/records/Context.h"

namespace orvlog
{

void CContextSelector::Add(TimelineEntry entry, bool matched, std::vector<ShownEntry>& shown)
{
    if (matched)
    {
        while (!m_held.empty())
        {
            Show(std::move(m_held.front()), shown);
            m_held.pop_front();
        }
        Show(std::move(entry), shown);
        m_afterLeft = m_after;
        return;
    }
    if (m_afterLeft != 0)
    {
        --m_afterLeft;
        Show(std::move(entry), shown);
        return;
    }
    m_held.push_back(std::move(entry));
    if (m_held.size() > m_before)
    {
        m_held.pop_front();
        m_gap = true;
    }
}

void CContextSelector::Show(TimelineEntry entry, std::vector<ShownEntry>& shown)
{
    shown.push_back({std::move(entry), m_gap});
    m_gap = false;
}

} // namespace orvlog
