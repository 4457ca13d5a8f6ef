// The pattern by which the report groups repeating errors and warnings: what varies is masked,
// the words around it are kept.
#include "tools/orvlog/writers/MessagePattern.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using orvlog::MessagePattern;

// Digits that follow a letter belong to a name and stay, as in COM7 and x64, while digits before
// letters are masked, so 500ms gives <n>ms. A bare hexadecimal run needs both digits and letters
// to be <hex>: deadbeef stays and 12345678 is <n>. Quotes are kept around what they enclose, an
// apostrophe inside a word opens none, and text after the first line break is dropped.
TEST(OrvlogMessagePattern, MasksWhatVariesAndKeepsTheWords)
{
    const struct
    {
        const char* message;
        const char* pattern;
    } rows[] = {
        /* 0 */ {"settings file \"C:\\ProgramData\\host.ini\" not found (error 2)",
                 "settings file \"<path>\" not found (error <n>)"},
        /* 1 */
        {"thread 1 line 3 pid 0x04D2 tid 0x0010", "thread <n> line <n> pid <hex> tid <hex>"},
        /* 2 */
        {"Request 17 failed: opening COM7 returned error 2",
         "Request <n> failed: opening COM7 returned error <n>"},
        /* 3 */ {"took 3.25 s from 10.0.0.1, 500ms", "took <n> s from <n>, <n>ms"},
        /* 4 */ {"Win32 call x64 failed, item7", "Win32 call x64 failed, item7"},
        /* 5 */
        {"class {6B29FC40-CA47-1067-B31D-00DD010662DA} and 6b29fc40-ca47-1067-b31d-00dd010662da",
         "class {<guid>} and <guid>"},
        /* 6 */
        {"hash 9f86d081884c7d65 and deadbeef and 12345678", "hash <hex> and deadbeef and <n>"},
        /* 7 */ {"user 'bob' can't open 'D:/data/a b.txt'", "user '<text>' can't open '<path>'"},
        /* 8 */ {"the users' files and it's 'x", "the users' files and it's 'x"},
        /* 9 */
        {"opened C:\\Logs\\a.log, then \\\\server\\share\\b.log.", "opened <path>, then <path>."},
        /* 10 */ {"HRESULT 0X8007000E at 0xdeadBEEF", "HRESULT <hex> at <hex>"},
        /* 11 */ {"first line 42\r\nsecond line 43", "first line <n>"},
        /* 12 */ {"empty \"\" stays, \"unclosed 5", "empty \"\" stays, \"unclosed <n>"},
        /* 13 */ {"café7 at -5 °C", "café7 at -<n> °C"},
        /* 14 */ {"", ""},
        /* 15 */ {"0x without digits, x0x1", "<n>x without digits, x0x1"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.pattern, MessagePattern(row.message)) << row.message;
    }
}

// A long message is cut at a character's start, with an ellipsis, however long its words.
TEST(OrvlogMessagePattern, ALongMessageIsCutAtACharacter)
{
    std::string word;
    for (int i = 0; i < 200; ++i)
    {
        // Two bytes each, so the 200 characters make 400 bytes.
        word += "\xC3\xA9"; // é
    }
    const std::string ellipsis = "\xE2\x80\xA6";
    // The characters of word start at even offsets and those of "x" + word at odd ones, so whether
    // the limit is odd or even, it falls inside a character in one of them.
    for (const std::string& message : {std::string(100000, 'a'), "x" + word, word + " 12"})
    {
        const std::string pattern = MessagePattern(message);
        // The subtractions below are unsigned and would wrap on a shorter pattern, so the test
        // stops here instead.
        ASSERT_GE(pattern.size(), ellipsis.size());
        // The limit counts the kept text alone; the three bytes of the ellipsis come on top.
        EXPECT_LE(pattern.size(), orvlog::kPatternBytes + ellipsis.size());
        EXPECT_EQ(ellipsis, pattern.substr(pattern.size() - ellipsis.size()));
        const std::string kept = pattern.substr(0, pattern.size() - ellipsis.size());
        EXPECT_EQ(message.substr(0, kept.size()), kept);
        // 0xC3 is the first byte of é, so ending on it would mean half a character. The cast
        // matters where char is signed, since the byte would then compare as negative.
        EXPECT_NE(0xC3, static_cast<unsigned char>(kept.back()));
    }
    // A message of exactly the limit is not cut and gets no ellipsis.
    EXPECT_EQ(std::string(orvlog::kPatternBytes, 'a'),
              MessagePattern(std::string(orvlog::kPatternBytes, 'a')));
}

} // namespace
