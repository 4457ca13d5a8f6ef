// The filters of the capture commands and of tail: --level, --module, --pid, --tid, --grep with
// -i and -v. Values of one option are alternatives; different options must all match. Portable.
#pragma once

#include "tools/orvlog/LogRecord.h"

#include <cstdint>
#include <regex>
#include <string>
#include <vector>

namespace orvlog
{

struct Filter
{
    Level minLevel = Level::None;     // None: every record; else that type and the more severe
    std::vector<std::string> modules; // module prefixes, letter case ignored
    std::vector<uint32_t> pids;
    std::vector<uint32_t> tids;
    // --grep: regular expressions (ECMAScript) searched in the whole record, its later lines too.
    std::vector<std::regex> patterns;
    bool invert = false; // -v: the records that none of the patterns finds

    // Adds a --grep pattern; false with the problem in error when it is no regular expression.
    bool AddPattern(const std::string& pattern, bool ignoreCase, std::string& error);

    // sender is the id of the process that sent a debugger string, 0 for a file's record; --pid
    // matches it, or the record's own process id where it is 0. A record without a type, a
    // module or an id does not match a filter that asks for one.
    bool Matches(const LogRecord& record, uint32_t sender = 0) const;
};

} // namespace orvlog
