// Matching one record against the filters.
#include "tools/orvlog/records/Filter.h"

#include "tools/orvlog/text/Text.h"

#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <algorithm>
#include <new>

namespace orvlog
{

namespace
{

bool Contains(const std::vector<uint32_t>& ids, uint32_t id)
{
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// ECMAScript's readings: \uhhhh and \xhh, [] and [^], a back reference to an unset group matches
// the empty text, $ only at the end; . stops at CR and LF. PCRE2's own match limit counts from
// each starting point afresh, so a callout before each item counts the steps of the whole search.
constexpr uint32_t kOptions = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF | PCRE2_ALT_BSUX |
                              PCRE2_ALLOW_EMPTY_CLASS | PCRE2_MATCH_UNSET_BACKREF |
                              PCRE2_DOLLAR_ENDONLY | PCRE2_NEVER_BACKSLASH_C | PCRE2_AUTO_CALLOUT;

int CountStep(pcre2_callout_block*, void* steps)
{
    return ++*static_cast<uint32_t*>(steps) > Pattern::kStepLimit ? PCRE2_ERROR_CALLOUT : 0;
}

std::string ErrorMessage(int code)
{
    PCRE2_UCHAR text[256];
    const int length = pcre2_get_error_message(code, text, sizeof text / sizeof text[0]);
    return length < 0 ? "error " + std::to_string(code)
                      : ToUtf8(std::u16string(reinterpret_cast<const char16_t*>(text),
                                              static_cast<size_t>(length)));
}

} // namespace

struct Pattern::Compiled
{
    std::string source;
    std::unique_ptr<pcre2_code, decltype(&pcre2_code_free)> code{nullptr, pcre2_code_free};
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> limits{
        nullptr, pcre2_match_context_free};
};

bool Pattern::Compile(const std::string& source, bool ignoreCase, Pattern& pattern,
                      std::string& error)
{
    auto compiled = std::make_shared<Compiled>();
    compiled->source = source;
    std::unique_ptr<pcre2_compile_context, decltype(&pcre2_compile_context_free)> context(
        pcre2_compile_context_create(nullptr), pcre2_compile_context_free);
    compiled->limits.reset(pcre2_match_context_create(nullptr));
    if (!context || !compiled->limits)
    {
        throw std::bad_alloc();
    }
    pcre2_set_newline(context.get(), PCRE2_NEWLINE_ANYCRLF);
    pcre2_set_match_limit(compiled->limits.get(), kMatchLimit);
    pcre2_set_heap_limit(compiled->limits.get(), kHeapLimitKiB);
    const std::u16string wide = FromUtf8<char16_t>(source);
    int code = 0;
    PCRE2_SIZE offset = 0;
    compiled->code.reset(pcre2_compile(reinterpret_cast<PCRE2_SPTR>(wide.data()), wide.size(),
                                       kOptions | (ignoreCase ? PCRE2_CASELESS : 0), &code, &offset,
                                       context.get()));
    if (!compiled->code)
    {
        error = "'--grep' takes a regular expression; '" + source + "' is not one (" +
                ErrorMessage(code) + " at character " + std::to_string(offset) + ")";
        return false;
    }
    pattern.m_compiled = std::move(compiled);
    return true;
}

bool Pattern::Search(const std::u16string& text) const
{
    std::unique_ptr<pcre2_match_data, decltype(&pcre2_match_data_free)> match(
        pcre2_match_data_create(1, nullptr), pcre2_match_data_free);
    std::unique_ptr<pcre2_match_context, decltype(&pcre2_match_context_free)> limits(
        pcre2_match_context_copy(m_compiled->limits.get()), pcre2_match_context_free);
    if (!match || !limits)
    {
        throw std::bad_alloc();
    }
    uint32_t steps = 0;
    pcre2_set_callout(limits.get(), CountStep, &steps);
    const int result =
        pcre2_match(m_compiled->code.get(), reinterpret_cast<PCRE2_SPTR>(text.data()), text.size(),
                    0, 0, match.get(), limits.get());
    if (result >= 0)
    {
        return true;
    }
    if (result == PCRE2_ERROR_NOMATCH)
    {
        return false;
    }
    const std::string where = "--grep '" + m_compiled->source + "' on a record of " +
                              std::to_string(text.size()) + " UTF-16 units";
    switch (result)
    {
    case PCRE2_ERROR_MATCHLIMIT:
    case PCRE2_ERROR_DEPTHLIMIT:
    case PCRE2_ERROR_CALLOUT:
        throw PatternLimitError(where + " needs more steps than one search may take (" +
                                std::to_string(kMatchLimit) + " from one starting point, " +
                                std::to_string(kStepLimit) +
                                " in all); nested repeats such as (a+)+ retry every way of "
                                "splitting the text");
    case PCRE2_ERROR_HEAPLIMIT:
        throw PatternLimitError(where + " needs more than the " +
                                std::to_string(kHeapLimitKiB / 1024) +
                                " MiB one search may take; a repeated group keeps a frame for "
                                "each repetition");
    case PCRE2_ERROR_NOMEMORY:
        throw std::bad_alloc();
    default:
        throw PatternLimitError(where + " failed: " + ErrorMessage(result));
    }
}

const std::string& Pattern::Source() const
{
    return m_compiled->source;
}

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
    if (patterns.empty())
    {
        return true;
    }
    const std::u16string text = FromUtf8<char16_t>(record.text);
    return invert != std::any_of(patterns.begin(), patterns.end(),
                                 [&](const Pattern& pattern) { return pattern.Search(text); });
}

bool Filter::AddPattern(const std::string& pattern, bool ignoreCase, std::string& error)
{
    Pattern compiled;
    if (!Pattern::Compile(pattern, ignoreCase, compiled, error))
    {
        return false;
    }
    patterns.push_back(std::move(compiled));
    return true;
}

} // namespace orvlog
