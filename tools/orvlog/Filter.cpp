// Matching one record against the filters.
#include "tools/orvlog/Filter.h"

#include "tools/orvlog/Text.h"

#include <algorithm>

namespace orvlog
{

namespace
{

bool Contains(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

} // namespace

bool Filter::Matches(const LogRecord& record, uint32_t sender) const
{
    if (minLevel != Level::None && (record.level == Level::None ||
                                    static_cast<int>(record.level) < static_cast<int>(minLevel)))
    {
        return false;
    }
    if (!modules.empty() && std::none_of(modules.begin(), modules.end(),
                                         [&](const std::string& module) {
                                             return !record.module.empty() &&
                                                    EqualsIgnoringCase(module, record.module);
                                         }))
    {
        return false;
    }
    if (!pids.empty())
    {
        const bool known = sender != 0 || record.hasPid;
        if (!known || !Contains(pids, sender != 0 ? sender : record.pid))
        {
            return false;
        }
    }
    if (!tids.empty() && (!record.hasTid || !Contains(tids, record.tid)))
    {
        return false;
    }
    return texts.empty() || std::any_of(texts.begin(), texts.end(),
                                        [&](const std::string& text)
                                        { return record.text.find(text) != std::string::npos; });
}

} // namespace orvlog
