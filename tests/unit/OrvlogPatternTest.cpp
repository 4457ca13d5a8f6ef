// orvlog's --grep engine: the syntax it reads, records of any length, the bound on one search,
// and text with unpaired surrogates.
#include "platform/Utf8.h"
#include "tools/orvlog/records/Filter.h"
#include "tools/orvlog/records/LogRecord.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using orvlog::Pattern;

Pattern Compiled(const std::string& source, bool ignoreCase = false)
{
    Pattern pattern;
    std::string error;
    EXPECT_TRUE(Pattern::Compile(source, ignoreCase, pattern, error)) << source << ": " << error;
    return pattern;
}

orvlog::Filter Grep(const std::string& source, bool invert = false)
{
    orvlog::Filter filter;
    std::string error;
    EXPECT_TRUE(filter.AddPattern(source, false, error)) << error;
    filter.invert = invert;
    return filter;
}

// Where PCRE2's own reading differs from ECMAScript's, the ECMAScript one; . takes a whole
// character, not a byte of its UTF-8.
TEST(OrvlogPattern, ReadsTheSyntaxAsEcmaScriptDoes)
{
    struct Row
    {
        const char* pattern;
        std::u16string text;
        bool found;
    };
    const Row rows[] = {
        {"\\u00e9t\\x65", u"\u00e9te", true},
        {"x[]", u"x]", false},
        {"^[^]$", u"\n", true},
        {"^(a)?\\1b$", u"b", true},
        {"done$", u"done\n", false},
        {"a.b", u"a\rb", false},
        {"^.$", u"\u00e9", true},
        {"^..$", u"\U0001F600", false},
        {"(?<=disk )full", u"disk full", true},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.found, Compiled(row.pattern).Search(row.text)) << row.pattern;
    }
    EXPECT_TRUE(Compiled("DISK \u00c9", true).Search(u"disk \u00e9"));

    Pattern refused;
    std::string error;
    EXPECT_FALSE(Pattern::Compile("disk (low", false, refused, error));
    EXPECT_NE(std::string::npos, error.find("'disk (low' is not one (")) << error;
}

// A record far longer than any stack frame count: the search's depth does not grow with it.
TEST(OrvlogPattern, FindsItsMatchInARecordOfAnyLength)
{
    const std::string record = "2026-12-24-10-00-00-001 : OrvAddIn : 0x0150 : 0x0154 : Error : "
                               "connect to server " +
                               std::string(1 << 20, 'a') + " failed";
    const orvlog::LogRecord parsed = orvlog::ParseRecord(record);
    for (const char* pattern : {"connect.*failed", "(server) a+ (failed)$", "[a-z]+ failed"})
    {
        EXPECT_TRUE(Grep(pattern).Matches(parsed)) << pattern;
        EXPECT_FALSE(Grep(pattern, true).Matches(parsed)) << pattern;
    }
}

// A search past the bound of steps or of memory ends the command: never a record silently
// dropped, nor kept by -v.
TEST(OrvlogPattern, ASearchPastTheBoundIsAnErrorThatNamesThePattern)
{
    struct Row
    {
        const char* pattern;
        std::string text;
        const char* bound;
    };
    std::string runs;
    for (int i = 0; i < 200; ++i)
    {
        runs += std::string(28, 'a') + "!";
    }
    const Row rows[] = {
        {"(a|aa)+$", std::string(40, 'a') + "!", "steps"},
        // Each starting point within PCRE2's own limit, the search as a whole far beyond it.
        {"(a|aa)+$", runs, "steps"},
        {"(a+)+$", std::string(40, 'a') + "!", "steps"},
        {"(a)+b", std::string(1 << 22, 'a') + "b", "MiB"},
    };
    for (const Row& row : rows)
    {
        const orvlog::LogRecord record = orvlog::ParseRecord(row.text);
        for (const bool invert : {false, true})
        {
            try
            {
                Grep(row.pattern, invert).Matches(record);
                ADD_FAILURE() << row.pattern << " ended within the bound";
            }
            catch (const orvlog::PatternLimitError& error)
            {
                const std::string message = error.what();
                EXPECT_NE(std::string::npos, message.find(std::string("'") + row.pattern + "'"))
                    << message;
                EXPECT_NE(std::string::npos, message.find(row.bound)) << message;
            }
        }
    }
}

// An unpaired surrogate, as a host may trace it, is searched past, not refused; no pattern item
// matches it. In a record's UTF-8 it stands for U+FFFD, which . does match.
TEST(OrvlogPattern, TextWithUnpairedSurrogatesIsSearched)
{
    const std::u16string text = u"connect \xD800 to \xDC00 failed";
    EXPECT_TRUE(Compiled("failed$").Search(text));
    EXPECT_TRUE(Compiled("^connect ").Search(text));
    EXPECT_TRUE(Compiled(" to ").Search(text));
    EXPECT_FALSE(Compiled("connect . to").Search(text));

    const std::string kept = qzUtf8::ToUtf8(text, qzUtf8::Unpaired::Keep);
    EXPECT_TRUE(Grep("connect .* failed").Matches(orvlog::ParseRecord(kept)));
}

} // namespace
