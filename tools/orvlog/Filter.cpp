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

// The tests run in turn and the first that fails rejects the record; an option that was not given
// passes.
bool Filter::Matches(const LogRecord& record, uint32_t sender) const
{
    // The comparison relies on the values of Level rising with severity.
    if (minLevel != Level::None && (record.level == Level::None ||
                                    static_cast<int>(record.level) < static_cast<int>(minLevel)))
    {
        return false;
    }
    if (!modules.empty() && std::none_of(modules.begin(), modules.end(),
                                         [&](const std::string& module) {
                                             // A record without a module is rejected even when the
                                             // filter holds an empty name.
                                             return !record.module.empty() &&
                                                    EqualsIgnoringCase(module, record.module);
                                         }))
    {
        return false;
    }
    if (!pids.empty())
    {
        // A nonzero sender wins over the prefix: with sender 0x20 and a record pid of 0x10, only a
        // filter for 0x20 matches.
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
    return patterns.empty() ||
           invert != std::any_of(patterns.begin(), patterns.end(),
                                 [&](const std::regex& pattern)
                                 { return std::regex_search(record.text, pattern); });
}

bool Filter::AddPattern(const std::string& pattern, bool ignoreCase, std::string& error)
{
    try
    {
        // The regex constructor throws on bad syntax, and patterns then stays as it was.
        patterns.emplace_back(pattern, ignoreCase ? std::regex::ECMAScript | std::regex::icase
                                                  : std::regex::ECMAScript);
        return true;
    }
    catch (const std::regex_error& problem)
    {
        error = "'--grep' takes a regular expression; '" + pattern + "' is not one (" +
                problem.what() + ")";
        return false;
    }
}

} // namespace orvlog
