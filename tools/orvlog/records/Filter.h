// The filters of the capture commands and of tail: --level, --module, --pid, --tid, --grep with
// -i and -v. Values of one option are alternatives; different options must all match. Portable.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace orvlog
{

// A search of one record that needed more steps or memory than any one search may take: the
// command ends with it rather than skip the record.
class PatternLimitError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// One --grep pattern, compiled once by PCRE2's 16-bit library with ECMAScript's reading of the
// syntax where the two differ. Its backtracking lives on the heap, so no text is too long for it,
// and each search is bounded in steps and in memory. Copies share the compiled pattern.
class Pattern
{
public:
    // Steps of one search from one starting point and in all, and the memory of its backtracking.
    static constexpr uint32_t kMatchLimit = 10000000;
    static constexpr uint32_t kStepLimit = 50000000;
    static constexpr uint32_t kHeapLimitKiB = 128 * 1024;

    // false with the problem in error when the text is no regular expression.
    static bool Compile(const std::string& source, bool ignoreCase, Pattern& pattern,
                        std::string& error);

    // Whether the pattern occurs in text, UTF-16 that may hold unpaired surrogates (no pattern
    // item matches one, not even .). Throws PatternLimitError past the bound.
    bool Search(const std::u16string& text) const;
    const std::string& Source() const;

private:
    struct Compiled;
    std::shared_ptr<const Compiled> m_compiled;
};

struct Filter
{
    Level minLevel = Level::None;     // None: every record; else that type and the more severe
    std::vector<std::string> modules; // module prefixes, letter case ignored
    std::vector<uint32_t> pids;
    std::vector<uint32_t> tids;
    // --grep: searched in the whole record, its later lines too.
    std::vector<Pattern> patterns;
    bool invert = false; // -v: the records that none of the patterns finds

    // Adds a --grep pattern; false with the problem in error when it is no regular expression.
    bool AddPattern(const std::string& pattern, bool ignoreCase, std::string& error);

    // sender is the id of the process that sent a debugger string, 0 for a file's record; --pid
    // matches it, or the record's own process id where it is 0. A record without a type, a
    // module or an id does not match a filter that asks for one. Throws PatternLimitError when a
    // pattern's search of the record is past the bound.
    bool Matches(const LogRecord& record, uint32_t sender = 0) const;
};

} // namespace orvlog
