// orvlog's reading of log records: the line parser, the UTF-16LE splitter fed in pieces, the
// merge of several files by time, and the filters.
#include "tests/support/base/TestText.h"
#include "tools/orvlog/records/Filter.h"
#include "tools/orvlog/records/LogRecord.h"
#include "tools/orvlog/records/RecordSplitter.h"
#include "tools/orvlog/records/Timeline.h"
#include "tools/orvlog/text/Text.h"
#include "tools/orvlog/time/CivilDate.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

using orvlog::Level;
using orvlog::LogRecord;
using orvlog::ParseRecord;
using qzTest::Utf16;

// One line and what the parser must make of it. The ids are signed here so that -1 can stand for
// an absent one; the record itself uses a flag and an unsigned value.
struct ParseRow
{
    const char* text;
    bool parsed;
    const char* time; // "" when none; else hh-mm-ss-mmm of the time
    const char* module;
    int pid; // -1 for none
    int tid;
    Level level;
    const char* message;
};

std::vector<std::string> Texts(const std::vector<orvlog::TextLine>& lines)
{
    std::vector<std::string> texts;
    for (const orvlog::TextLine& line : lines)
    {
        texts.push_back(line.text);
    }
    return texts;
}

// Gives the clock part of the time in the form the table uses, or "" when the record has none, so
// one string comparison covers both hasTime and the four fields. The date is left out and is
// checked apart from the table.
std::string TimeOf(const LogRecord& record)
{
    if (!record.hasTime)
    {
        return "";
    }
    char text[32];
    std::snprintf(text, sizeof text, "%02d-%02d-%02d-%03d", record.time.hour, record.time.minute,
                  record.time.second, record.time.millisecond);
    return text;
}

TEST(OrvlogParse, PrefixesInTheLayoutsOrderEachOptional)
{
    const std::string date = "2026-12-23-16-34-57-727 : ";
    const ParseRow rows[] = {
        /* 0 */ {"2026-12-23-16-34-57-727 : OrvAddIn : 0x0150 : 0x0154 : Warning : a : b", true,
                 "16-34-57-727", "OrvAddIn", 0x150, 0x154, Level::Warning, "a : b"},
        /* 1 */
        {"OrvAddIn : 0x0150 : 0x0154 : Error : m", true, "", "OrvAddIn", 0x150, 0x154, Level::Error,
         "m"},
        /* 2 */
        {"2026-12-23-16-34-57-727 : Information : ", true, "16-34-57-727", "", -1, -1,
         Level::Information, ""},
        // A single id is the process id, the layout's first.
        /* 3 */ {"0x1A2B3C4D : m", true, "", "", 0x1A2B3C4D, -1, Level::None, "m"},
        /* 4 */
        {"2026-12-23-16-34-57-727 : host.exe : m", true, "16-34-57-727", "host.exe", -1, -1,
         Level::None, "m"},
        // Not the layout: kept whole.
        /* 5 */ {"OrvAddIn : m", false, "", "", -1, -1, Level::None, "OrvAddIn : m"},
        /* 6 */ {"plain text", false, "", "", -1, -1, Level::None, "plain text"},
        /* 7 */ {"0x01 : m", false, "", "", -1, -1, Level::None, "0x01 : m"},
        /* 8 */ {"0x00ab : m", false, "", "", -1, -1, Level::None, "0x00ab : m"},
        // A day the calendar does not have: the layout's record, without a time.
        /* 9 */ {"2026-13-23-16-34-57-727 : m", true, "", "", -1, -1, Level::None, "m"},
        /* 10 */ {"warning : m", false, "", "", -1, -1, Level::None, "warning : m"},
        // A word with a blank is the message, not a module.
        /* 11 */
        {"2026-12-23-16-34-57-727 : two words : m", true, "16-34-57-727", "", -1, -1, Level::None,
         "two words : m"},
        /* 12 */ {"", false, "", "", -1, -1, Level::None, ""},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const ParseRow& row = rows[i];
        const LogRecord record = ParseRecord(row.text);
        EXPECT_EQ(row.text, record.text) << "row " << i;
        EXPECT_EQ(row.parsed, record.parsed) << "row " << i;
        EXPECT_EQ(row.time, TimeOf(record)) << "row " << i;
        EXPECT_EQ(row.module, record.module) << "row " << i;
        EXPECT_EQ(row.pid >= 0, record.hasPid) << "row " << i;
        EXPECT_EQ(row.pid >= 0 ? static_cast<uint32_t>(row.pid) : 0u, record.pid) << "row " << i;
        EXPECT_EQ(row.tid >= 0, record.hasTid) << "row " << i;
        EXPECT_EQ(row.tid >= 0 ? static_cast<uint32_t>(row.tid) : 0u, record.tid) << "row " << i;
        EXPECT_EQ(row.level, record.level) << "row " << i;
        EXPECT_EQ(row.message, record.message) << "row " << i;
    }
    const LogRecord full = ParseRecord(date + "m");
    EXPECT_EQ(2026, full.time.year);
    EXPECT_EQ(12, full.time.month);
    EXPECT_EQ(23, full.time.day);
}

TEST(OrvlogParse, TimesOrderAsTheClock)
{
    const char* const ordered[] = {"2026-12-31-23-59-59-999", "2027-01-01-00-00-00-000",
                                   "2027-01-01-00-00-00-001", "2027-01-01-00-00-01-000",
                                   "2027-02-01-00-00-00-000"};
    for (size_t i = 1; i < sizeof ordered / sizeof ordered[0]; ++i)
    {
        EXPECT_LT(orvlog::WallClockMs(ParseRecord(std::string(ordered[i - 1]) + " : m").time),
                  orvlog::WallClockMs(ParseRecord(std::string(ordered[i]) + " : m").time))
            << ordered[i];
    }
}

// The same bytes give the same records however they are cut.
TEST(OrvlogSplitter, RecordsDoNotDependOnHowTheBytesArrive)
{
    // A pair of surrogates, a lone CR and a lone LF inside records, U+FEFF after the start.
    const std::u16string text = u"first \xD83D\xDE00\r\nsecond\rstill\nsecond\r\n\xFEFFthird\r\n";
    const std::vector<uint8_t> bytes = Utf16(text, true);
    const std::vector<std::string> expected = {"first \xF0\x9F\x98\x80", "second\rstill\nsecond",
                                               "\xEF\xBB\xBFthird"};
    for (size_t piece = 1; piece <= bytes.size(); ++piece)
    {
        orvlog::CRecordSplitter splitter;
        std::vector<std::string> records;
        for (size_t at = 0; at < bytes.size(); at += piece)
        {
            splitter.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
            for (std::string& record : Texts(splitter.TakeLines()))
            {
                records.push_back(std::move(record));
            }
        }
        EXPECT_EQ(expected, records) << "pieces of " << piece;
        EXPECT_FALSE(splitter.HasPartial()) << "pieces of " << piece;
    }
}

TEST(OrvlogSplitter, TextAfterTheLastLineEndWaitsUntilTakenOrCompleted)
{
    orvlog::CRecordSplitter splitter;
    const std::vector<uint8_t> start = Utf16(u"done\r\nhalf", true);
    splitter.Feed(start.data(), start.size());
    EXPECT_EQ(std::vector<std::string>({"done"}), Texts(splitter.TakeLines()));
    EXPECT_TRUE(splitter.HasPartial());
    const std::vector<uint8_t> rest = Utf16(u" way\r", false);
    splitter.Feed(rest.data(), rest.size());
    EXPECT_TRUE(Texts(splitter.TakeLines()).empty());
    const std::vector<uint8_t> end = Utf16(u"\n", false);
    splitter.Feed(end.data(), end.size());
    EXPECT_EQ(std::vector<std::string>({"half way"}), Texts(splitter.TakeLines()));

    const std::vector<uint8_t> tail = Utf16(u"no line end", false);
    splitter.Feed(tail.data(), tail.size());
    splitter.Flush();
    EXPECT_EQ(std::vector<std::string>({"no line end"}), Texts(splitter.TakeLines()));
    EXPECT_FALSE(splitter.HasPartial());
    splitter.Flush();
    EXPECT_TRUE(Texts(splitter.TakeLines()).empty());
}

// A file without its mark (appended to an empty one) reads the same; after Restart a new file's
// mark is dropped again.
TEST(OrvlogSplitter, TheMarkCountsOnlyAtTheStartOfAFile)
{
    orvlog::CRecordSplitter splitter;
    const std::vector<uint8_t> bare = Utf16(u"a\r\n", false);
    splitter.Feed(bare.data(), bare.size());
    const std::vector<uint8_t> marked = Utf16(u"b\r\n", true);
    splitter.Feed(marked.data(), marked.size());
    EXPECT_EQ(std::vector<std::string>({"a", "\xEF\xBB\xBF"
                                             "b"}),
              Texts(splitter.TakeLines()));
    splitter.Restart();
    splitter.Feed(marked.data(), marked.size());
    EXPECT_EQ(std::vector<std::string>({"b"}), Texts(splitter.TakeLines()));
}

std::vector<orvlog::TextLine> SplitLines(const std::vector<uint8_t>& bytes, size_t piece)
{
    orvlog::CRecordSplitter splitter;
    std::vector<orvlog::TextLine> lines;
    for (size_t at = 0; at < bytes.size(); at += piece)
    {
        splitter.Feed(bytes.data() + at, std::min(piece, bytes.size() - at));
        for (orvlog::TextLine& line : splitter.TakeLines())
        {
            lines.push_back(std::move(line));
        }
    }
    splitter.Flush();
    for (orvlog::TextLine& line : splitter.TakeLines())
    {
        lines.push_back(std::move(line));
    }
    return lines;
}

std::vector<std::string> SplitInPieces(const std::vector<uint8_t>& bytes, size_t piece)
{
    return Texts(SplitLines(bytes, piece));
}

// The conversion from char to an unsigned byte keeps values such as 0xC3 also where char is
// signed.
std::vector<uint8_t> Bytes(const std::string& text)
{
    return {text.begin(), text.end()};
}

// Takes the first part by value and extends that copy, so calls can be nested to join three parts.
std::vector<uint8_t> Concatenated(std::vector<uint8_t> first, const std::vector<uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Text of another program in front of the library's records, of odd length with the padding
// byte after it or of even length without, is a line of its own, not parsed, and the records
// after it come back whole; zeros between records are no text.
TEST(OrvlogSplitter, ForeignTextPaddingAndZerosLeaveTheRecordsWhole)
{
    const std::string one = "2026-12-23-16-34-57-100 : OrvAddIn : Information : one";
    const std::string two = "2026-12-23-16-34-57-200 : OrvAddIn : Error : two";
    // The same two records as UTF-16 without a mark, since here they follow other bytes and are
    // not at the start of the file.
    const std::vector<uint8_t> records =
        Utf16(u"2026-12-23-16-34-57-100 : OrvAddIn : Information : one\r\n"
              u"2026-12-23-16-34-57-200 : OrvAddIn : Error : two\r\n",
              false);
    // 15 bytes with the line end, so without a padding byte the records behind it would start at
    // an odd offset. The other text has 6 bytes and needs none.
    const std::string odd = "old ANSI text\r\n";
    const std::string even = "ANSI\r\n";
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
        // Lines expected before the two records; it is also the index of the first record in the
        // result.
        size_t foreignLines;
    };
    // In row 2 the foreign byte has no line end after it and must still become a line of its own,
    // or the first record would start with a stray character and not parse. In row 3 the 4096 zero
    // bytes are 2048 zero units and must add neither a line nor characters to the record behind
    // them.
    const Row rows[] = {
        /* 0 */ {"odd text, padding",
                 Concatenated(Concatenated({odd.begin(), odd.end()}, {0}), records), 1},
        /* 1 */ {"even text", Concatenated({even.begin(), even.end()}, records), 1},
        /* 2 */ {"one odd byte, padding", Concatenated({0xA7, 0}, records), 1},
        /* 3 */
        {"zeros between records",
         Concatenated(Concatenated(Utf16(u"2026-12-23-16-34-57-100 : OrvAddIn : Information : "
                                         u"one\r\n",
                                         true),
                                   std::vector<uint8_t>(4096, 0)),
                      Utf16(u"2026-12-23-16-34-57-200 : OrvAddIn : Error : two\r\n", false)),
         0},
    };
    for (const Row& row : rows)
    {
        // Sizes 1 to 7 cut the foreign text, the padding and the start of the records at both odd
        // and even places.
        for (size_t piece = 1; piece <= 7; ++piece)
        {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            const std::vector<std::string> lines = SplitInPieces(row.bytes, piece);
            // An assertion, because the lines are indexed below and a shorter result would be read
            // past its end.
            ASSERT_EQ(row.foreignLines + 2, lines.size());
            for (size_t i = 0; i < row.foreignLines; ++i)
            {
                EXPECT_FALSE(ParseRecord(lines[i]).parsed) << lines[i];
                EXPECT_EQ(std::string::npos, lines[i].find_first_of("\r\n")) << lines[i];
            }
            EXPECT_EQ(one, lines[row.foreignLines]);
            EXPECT_EQ(two, lines[row.foreignLines + 1]);
        }
    }
}

// Text without a line end, such as a file that is not UTF-16 at all, does not gather in memory:
// it comes in pieces, each but the last going on, that give the line back whole; a pair of
// surrogates or a UTF-8 sequence at a piece's end stays whole.
TEST(OrvlogSplitter, ALongLineComesInPiecesThatGiveItBack)
{
    const size_t piece = orvlog::CRecordSplitter::kPieceUnits;
    const std::u16string line =
        std::u16string(piece - 1, u'x') + u"\xD83D\xDE00" + std::u16string(piece * 2, u'y');
    const std::string utf8 = orvlog::Utf8FromUtf16(line);
    const std::vector<uint8_t> encodings[] = {Utf16(line + u"\r\nafter\r\n", true),
                                              Bytes("\xEF\xBB\xBF" + utf8 + "\r\nafter\r\n")};
    for (const std::vector<uint8_t>& bytes : encodings)
    {
        const std::vector<orvlog::TextLine> lines = SplitLines(bytes, 4096);
        ASSERT_LE(4u, lines.size());
        std::string joined;
        for (size_t i = 0; i + 1 < lines.size(); ++i)
        {
            EXPECT_EQ(i + 2 < lines.size(), lines[i].goesOn) << "piece " << i;
            EXPECT_GE(piece + 4, lines[i].text.size()) << "piece " << i;
            joined += lines[i].text;
        }
        EXPECT_TRUE(joined == utf8);
        EXPECT_EQ("after", lines.back().text);
        EXPECT_FALSE(lines.back().goesOn);
    }
}

// Parses each line by itself without joining, so a line without a header stays a separate record
// for the merge to place.
std::vector<LogRecord> Records(const std::vector<std::string>& texts)
{
    std::vector<LogRecord> records;
    for (const std::string& text : texts)
    {
        records.push_back(ParseRecord(text));
    }
    return records;
}

// A file's records from memory, counting how many were asked for.
class CListSource : public orvlog::CRecordSource
{
public:
    explicit CListSource(std::vector<LogRecord> records) : m_records(std::move(records)) {}

    // Gives a copy of the next record, or returns false at the end and leaves the caller's record
    // as it was. The position serves as the count too, and a call at the end does not raise it.
    bool Next(LogRecord& record) override
    {
        if (m_taken == m_records.size())
        {
            return false;
        }
        record = m_records[m_taken++];
        return true;
    }

    size_t Taken() const { return m_taken; }

private:
    std::vector<LogRecord> m_records;
    size_t m_taken = 0;
};

// Runs the merge to its end and writes each entry as the file's index, a blank and the text, so
// one list of strings shows both the order and the origin. The index is the file's position in the
// argument.
std::vector<std::string> Merged(std::vector<std::vector<LogRecord>> files)
{
    std::vector<CListSource> sources;
    for (std::vector<LogRecord>& file : files)
    {
        sources.emplace_back(std::move(file));
    }
    // The pointers are gathered in a second loop, once the vector of sources has its final size;
    // growing it later would move the sources and leave the pointers dangling.
    std::vector<orvlog::CRecordSource*> pointers;
    for (CListSource& source : sources)
    {
        pointers.push_back(&source);
    }
    orvlog::CTimeline timeline(pointers);
    std::vector<std::string> texts;
    orvlog::TimelineEntry entry;
    while (timeline.Next(entry))
    {
        texts.push_back(std::to_string(entry.source) + " " + entry.record.text);
    }
    return texts;
}

// Builds a line that differs from others just in its milliseconds, padded to three digits as the
// layout needs. The prefix takes 26 of the 64 characters, so a message longer than 37 would be
// cut; it may begin with a level, as in "Error : next".
std::string At(int millisecond, const char* message)
{
    char text[64];
    std::snprintf(text, sizeof text, "2026-12-23-16-34-57-%03d : %s", millisecond, message);
    return text;
}

// The first bytes tell the encoding, however they are cut: UTF-8 with or without its mark (with
// LF or CR LF), UTF-16 with or without its mark; bytes that are neither are refused, and a file
// too short to tell is decided when it is settled.
TEST(OrvlogSplitter, TheFirstBytesTellTheEncoding)
{
    using orvlog::TextEncoding;
    const std::string one = "2026-12-23-16-34-57-100 : Information : \xC3\xA9t\xC3\xA9";
    struct Row
    {
        const char* name;
        std::vector<uint8_t> bytes;
        TextEncoding encoding;
        std::vector<std::string> lines;
    };
    const Row rows[] = {
        {"UTF-8", Bytes(one + "\nsecond\n"), TextEncoding::Utf8, {one, "second"}},
        {"UTF-8 with mark, CR LF",
         Bytes("\xEF\xBB\xBF" + one + "\r\nsecond"),
         TextEncoding::Utf8,
         {one, "second"}},
        {"UTF-16 with mark",
         Utf16(u"2026-12-23-16-34-57-100 : Information : \u00E9t\u00E9\r\n", true),
         TextEncoding::Utf16,
         {one}},
        {"UTF-16 without mark", Utf16(u"a\r\n", false), TextEncoding::Utf16, {"a"}},
        {"Latin-1", Bytes("caf\xE9 cr\xE8me\r\n"), TextEncoding::Refused, {}},
        {"short UTF-8", Bytes("ok"), TextEncoding::Utf8, {"ok"}},
    };
    for (const Row& row : rows)
    {
        for (const size_t piece : {size_t{1}, size_t{3}, size_t{4096}})
        {
            SCOPED_TRACE(std::string(row.name) + ", pieces of " + std::to_string(piece));
            orvlog::CRecordSplitter splitter;
            for (size_t at = 0; at < row.bytes.size(); at += piece)
            {
                splitter.Feed(row.bytes.data() + at, std::min(piece, row.bytes.size() - at));
            }
            splitter.Settle();
            EXPECT_EQ(row.encoding, splitter.Encoding());
            splitter.Flush();
            EXPECT_EQ(row.lines, Texts(splitter.TakeLines()));
        }
    }
}

// Text that is UTF-8 for more than the bytes looked at is not held back.
TEST(OrvlogSplitter, LongUtf8TextIsDecidedWithoutSettling)
{
    orvlog::CRecordSplitter splitter;
    const std::string line(orvlog::CRecordSplitter::kSniffBytes, 'x');
    const std::vector<uint8_t> bytes = Bytes(line + "\n");
    splitter.Feed(bytes.data(), bytes.size());
    EXPECT_EQ(orvlog::TextEncoding::Utf8, splitter.Encoding());
    EXPECT_EQ(std::vector<std::string>({line}), Texts(splitter.TakeLines()));
}

// End has to come before the records are taken: the last record could still gain lines, and no
// header follows to close it.
std::vector<LogRecord> Joined(const std::vector<std::string>& lines)
{
    orvlog::CRecordJoiner joiner;
    for (const std::string& line : lines)
    {
        joiner.Add(line);
    }
    joiner.End();
    return joiner.TakeRecords();
}

// A line without a header belongs to the record before it; the lines before the first header are
// records of their own, and a file without headers is all such lines.
TEST(OrvlogJoiner, HeadlessLinesBelongToTheRecordBefore)
{
    const std::string first = "2026-12-23-16-34-57-100 : 0x0150 : 0x0154 : Warning : two";
    // Six lines make four records: the two before the first header stay separate, and each header
    // takes the one line after it.
    const std::vector<LogRecord> records =
        Joined({"leading", "lines", first, "lines", At(200, "Error : next"), "one more"});
    ASSERT_EQ(4u, records.size());
    EXPECT_FALSE(records[0].parsed);
    EXPECT_EQ("leading", records[0].text);
    EXPECT_FALSE(records[1].parsed);
    EXPECT_TRUE(records[2].parsed);
    // The joined line is added to both the text and the message with CR LF between, while the
    // level and ids of the header stay as they were.
    EXPECT_EQ(first + "\r\nlines", records[2].text);
    EXPECT_EQ("two\r\nlines", records[2].message);
    EXPECT_EQ(Level::Warning, records[2].level);
    EXPECT_EQ(0x150u, records[2].pid);
    EXPECT_EQ("next\r\none more", records[3].message);

    const std::vector<LogRecord> plain = Joined({"p1", "p2"});
    ASSERT_EQ(2u, plain.size());
    EXPECT_FALSE(plain[0].parsed);
    EXPECT_FALSE(plain[1].parsed);
}

// A date the calendar does not have leaves the record its other prefixes and its own lines.
TEST(OrvlogJoiner, AnImpossibleDateIsARecordWithoutATime)
{
    const char* const impossible[] = {"2026-13-01-10-00-00-000", "2026-02-30-10-00-00-000",
                                      "2026-00-10-10-00-00-000", "2026-12-24-24-00-00-000",
                                      "2026-12-24-10-60-00-000"};
    for (const char* date : impossible)
    {
        const std::vector<LogRecord> records = Joined(
            {At(100, "Warning : before"),
             std::string(date) + " : OrvAddIn : 0x0010 : 0x0020 : Error : m", "its second line"});
        ASSERT_EQ(2u, records.size()) << date;
        const LogRecord& record = records[1];
        EXPECT_TRUE(record.parsed) << date;
        EXPECT_FALSE(record.hasTime) << date;
        EXPECT_TRUE(record.impossibleTime) << date;
        EXPECT_EQ("OrvAddIn", record.module) << date;
        EXPECT_EQ(0x10u, record.pid) << date;
        EXPECT_EQ(0x20u, record.tid) << date;
        EXPECT_EQ(Level::Error, record.level) << date;
        EXPECT_EQ("m\r\nits second line", record.message) << date;
    }
    EXPECT_FALSE(ParseRecord("2026-12-24-10-00-00-000 : m").impossibleTime);
    EXPECT_FALSE(ParseRecord("2026-12-24-10-00-0x-000 : m").parsed);
}

// watch leaves out its own time and id before a string that says both itself.
TEST(OrvlogParse, ACapturedStringCarriesItsStampWithTheDateAndItsSendersId)
{
    const struct
    {
        const char* text;
        bool stamped;
    } rows[] = {
        {"2026-12-24-10-00-00-000 : OrvAddIn : 0x0150 : 0x0154 : Error : m", true},
        {"2026-12-24-10-00-00-000 : 0x0150 : m", true},
        {"2026-12-24-10-00-00-000 : OrvAddIn : 0x0999 : 0x0154 : Error : m", false},
        {"2026-12-24-10-00-00-000 : OrvAddIn : Error : m", false},
        {"OrvAddIn : 0x0150 : 0x0154 : Error : m", false},
        {"2026-02-30-10-00-00-000 : 0x0150 : m", false},
        {"another program's 2026-12-24 line", false},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.stamped, orvlog::CarriesItsStamp(ParseRecord(row.text), 0x150)) << row.text;
    }
}

// What goes on from such a record, a continuation past the size or a line that came late, is
// just as undated: --since must not take it for a record without a date prefix.
TEST(OrvlogJoiner, WhatGoesOnFromAnImpossibleDateKeepsIt)
{
    orvlog::CRecordJoiner joiner;
    joiner.Add({"2026-02-30-10-00-00-000 : 0x0010 : Error : m"});
    joiner.Add({std::string(orvlog::kMaxRecordBytes, 'x')});
    joiner.End();
    joiner.Add({"late"});
    joiner.End();
    const std::vector<LogRecord> records = joiner.TakeRecords();
    ASSERT_EQ(3u, records.size());
    EXPECT_TRUE(records[1].continuation);
    EXPECT_TRUE(records[2].continued);
    for (const LogRecord& record : records)
    {
        EXPECT_TRUE(record.impossibleTime);
        EXPECT_EQ(0x10u, record.pid);
    }
    EXPECT_FALSE(records[1].cut);
    EXPECT_FALSE(records[1].continued);
    EXPECT_FALSE(records[2].continuation);
    EXPECT_EQ("late", records[2].message);
}

// A line that comes after its record was handed out carries that record's prefixes, so that the
// filters treat it as that record's.
TEST(OrvlogJoiner, ALateLineContinuesTheRecordHandedOut)
{
    orvlog::CRecordJoiner joiner;
    joiner.Add({"2026-12-23-16-34-57-100 : 0x0150 : 0x0154 : Error : first"});
    joiner.End();
    ASSERT_EQ(1u, joiner.TakeRecords().size());
    joiner.Add({"late"});
    joiner.End();
    const std::vector<LogRecord> late = joiner.TakeRecords();
    ASSERT_EQ(1u, late.size());
    EXPECT_TRUE(late[0].continued);
    EXPECT_TRUE(late[0].parsed);
    EXPECT_EQ("late", late[0].text);
    EXPECT_EQ("late", late[0].message);
    EXPECT_EQ(Level::Error, late[0].level);
    EXPECT_EQ(0x150u, late[0].pid);
}

// A file's records as orvlog reads them: its bytes split into lines, the lines joined.
std::vector<LogRecord> FileRecords(const std::vector<uint8_t>& bytes)
{
    orvlog::CRecordSplitter splitter;
    orvlog::CRecordJoiner joiner;
    const auto join = [&splitter, &joiner]()
    {
        for (orvlog::TextLine& line : splitter.TakeLines())
        {
            joiner.Add(std::move(line));
        }
    };
    for (size_t at = 0; at < bytes.size(); at += 64 * 1024)
    {
        splitter.Feed(bytes.data() + at, std::min<size_t>(64 * 1024, bytes.size() - at));
        join();
    }
    splitter.Flush();
    join();
    joiner.End();
    return joiner.TakeRecords();
}

// The file's text from its records: a continuation goes on where the record before it stops, any
// other record after a line break.
std::string Rejoined(const std::vector<LogRecord>& records)
{
    std::string text;
    for (size_t i = 0; i < records.size(); ++i)
    {
        text += (i == 0 || records[i].continuation ? "" : "\r\n") + records[i].text;
    }
    return text;
}

// A record stops growing at its size; the text beyond goes on in continuations with the record's
// prefixes, cut neither inside a character nor inside a line break, and no line break is
// inserted: the records give the file's text back exactly. Lines without a header before any
// header stay records of their own, however many.
TEST(OrvlogJoiner, ARecordStopsAtItsSizeAndGoesOnInContinuations)
{
    const size_t cap = orvlog::kMaxRecordBytes;
    const std::u16string header =
        u"2026-12-23-16-34-57-100 : OrvAddIn : 0x0150 : 0x0154 : Warning : ";
    std::u16string headless;
    while (headless.size() < cap * 5 / 2)
    {
        headless += u"\r\nheadless line of the record";
    }
    std::u16string wide;
    while (wide.size() < cap * 2 / 7 * 4 + 64)
    {
        wide += u"\u00E9\xD83D\xDE00x";
    }
    std::u16string plain;
    for (int i = 0; i < 50000; ++i)
    {
        plain += i == 0 ? u"plain line" : u"\r\nplain line";
    }
    struct Row
    {
        const char* name;
        std::u16string text;
        size_t records;
    };
    const Row rows[] = {
        {"headless lines past twice the size",
         header + u"first" + headless + u"\r\n" + header + u"next", 4},
        {"one line of 2- and 4-byte characters past twice the size", header + wide, 3},
        {"a line break where the size is reached",
         header + std::u16string(cap - 1 - header.size(), u'a') + u"\r\nnext line", 2},
        {"only lines without a header", plain, 50000},
        {"a line past the size before any header",
         std::u16string(cap + 100, u'z') + u"\r\n" + header + u"after", 3},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        const std::vector<LogRecord> records = FileRecords(Utf16(row.text + u"\r\n", true));
        ASSERT_EQ(row.records, records.size());
        EXPECT_TRUE(Rejoined(records) == orvlog::Utf8FromUtf16(row.text));
        for (size_t i = 0; i < records.size(); ++i)
        {
            const LogRecord& record = records[i];
            ASSERT_GE(cap, record.text.size()) << "record " << i;
            EXPECT_EQ(i + 1 < records.size() && records[i + 1].continuation, record.cut)
                << "record " << i;
            if (!record.continuation)
            {
                continue;
            }
            const LogRecord& before = records[i - 1];
            EXPECT_EQ(before.parsed, record.parsed) << "record " << i;
            EXPECT_EQ(before.level, record.level) << "record " << i;
            EXPECT_EQ(before.pid, record.pid) << "record " << i;
            EXPECT_EQ(WallClockMs(before.time), WallClockMs(record.time)) << "record " << i;
            EXPECT_EQ(record.text, record.message) << "record " << i;
            EXPECT_NE(0x80, static_cast<uint8_t>(record.text[0]) & 0xC0) << "record " << i;
            EXPECT_FALSE(before.text.back() == '\r' && record.text[0] == '\n') << "record " << i;
        }
    }
}

// The filters see a joined record whole: --level and --pid keep its continuation, --grep finds
// the record by its second line.
TEST(OrvlogJoiner, FiltersKeepOrDropTheRecordWhole)
{
    const std::vector<LogRecord> records =
        Joined({"2026-12-23-16-34-57-100 : 0x0150 : 0x0154 : Error : failed", "  at step two",
                "2026-12-23-16-34-57-200 : 0x0999 : 0x0154 : Information : ok"});
    ASSERT_EQ(2u, records.size());
    orvlog::Filter level;
    level.minLevel = Level::Error;
    orvlog::Filter pid;
    pid.pids = {0x150};
    orvlog::Filter grep;
    std::string error;
    ASSERT_TRUE(grep.AddPattern("step two", false, error)) << error;
    // Each filter is tried alone. The second record fails all three: Information is below Error,
    // its process id is 0x999, and it lacks the words.
    for (const orvlog::Filter* filter : {&level, &pid, &grep})
    {
        EXPECT_TRUE(filter->Matches(records[0]));
        EXPECT_FALSE(filter->Matches(records[1]));
    }
}

TEST(OrvlogMerge, InterleavesByTimeAndKeepsEachFilesOrder)
{
    const std::vector<LogRecord> a = Records({At(100, "a1"), At(300, "a2"), At(200, "a3 late")});
    const std::vector<LogRecord> b = Records({At(100, "b1"), At(250, "b2"), At(400, "b3")});
    // At 100 both files have a record and the one with the lower index goes first. "a3 late" has
    // time 200 but stands behind "a2" in its file, so it comes out after 300, yet before 400: just
    // the next record of each file is compared.
    EXPECT_EQ(std::vector<std::string>({"0 " + At(100, "a1"), "1 " + At(100, "b1"),
                                        "1 " + At(250, "b2"), "0 " + At(300, "a2"),
                                        "0 " + At(200, "a3 late"), "1 " + At(400, "b3")}),
              Merged({a, b}));
}

TEST(OrvlogMerge, LinesWithoutATimeStayWithTheLineBefore)
{
    const std::vector<LogRecord> a = Records({"a header", At(200, "a1"), "a1 continued"});
    const std::vector<LogRecord> b = Records({At(100, "b1"), At(300, "b2")});
    const std::vector<LogRecord> plain = Records({"p1", "p2"});
    // Lines with no time before them go out first, file by file, so "a header" and all of the
    // third file precede the record at 100. "a1 continued" follows "a1" directly, before the other
    // file's 300.
    EXPECT_EQ(
        std::vector<std::string>({"0 a header", "2 p1", "2 p2", "1 " + At(100, "b1"),
                                  "0 " + At(200, "a1"), "0 a1 continued", "1 " + At(300, "b2")}),
        Merged({a, b, plain}));
}

// The merge asks each source for the records it shows and hardly more: a reader that stops after
// the first entry leaves the files unread.
TEST(OrvlogMerge, TakesFromEachSourceOnlyWhatItShows)
{
    std::vector<LogRecord> many;
    // The milliseconds rise from 000 to 999, so each source is in order, and the two are equal,
    // which makes the merge draw on both.
    for (int i = 0; i < 1000; ++i)
    {
        many.push_back(ParseRecord(At(i % 1000, "r")));
    }
    CListSource a(many);
    CListSource b(many);
    orvlog::CTimeline timeline({&a, &b});
    orvlog::TimelineEntry entry;
    ASSERT_TRUE(timeline.Next(entry));
    // One record for the entry shown and at most one read ahead.
    EXPECT_LE(a.Taken(), 2u);
    EXPECT_LE(b.Taken(), 2u);
    for (int i = 0; i < 99; ++i)
    {
        ASSERT_TRUE(timeline.Next(entry));
    }
    // 100 entries have been shown by now, and each of the two sources may be one record ahead,
    // which makes 102.
    EXPECT_LE(a.Taken() + b.Taken(), 102u);
}

TEST(OrvlogFilter, OptionsCombineAndValuesAreAlternatives)
{
    const LogRecord warning =
        ParseRecord("2026-12-23-16-34-57-727 : OrvAddIn : 0x0150 : 0x0154 : Warning : disk low");
    const LogRecord plain = ParseRecord("from another program");
    struct Row
    {
        orvlog::Filter filter;
        // 0 means that the sender is not known, and the record's own process id is used.
        uint32_t sender;
        bool warningMatches;
        bool plainMatches;
    };
    orvlog::Filter levelError;
    levelError.minLevel = Level::Error;
    orvlog::Filter levelWarning;
    levelWarning.minLevel = Level::Warning;
    orvlog::Filter modules;
    // The second name differs from the record's module in case and must still match; the first
    // does not match and must not prevent it.
    modules.modules = {"Other", "orvaddin"};
    orvlog::Filter pids;
    pids.pids = {0x150};
    orvlog::Filter tids;
    tids.tids = {1, 0x154};
    std::string error;
    orvlog::Filter texts;
    // The patterns are regular expressions: "an.ther" finds "another" in the plain line. One of
    // the two is enough.
    ASSERT_TRUE(texts.AddPattern("nowhere", false, error) &&
                texts.AddPattern("an.ther", false, error));
    // A copy that gains a pattern, so the level and the text must both match. The true makes the
    // pattern ignore case, which "DISK" needs to find "disk low".
    orvlog::Filter both = levelWarning;
    ASSERT_TRUE(both.AddPattern("DISK", true, error));
    // Inversion turns the result of the whole filter round, so rows 8 and 10 are exact opposites.
    orvlog::Filter inverted = texts;
    inverted.invert = true;
    const Row rows[] = {
        /* 0 */ {orvlog::Filter(), 0, true, true},
        /* 1 */ {levelError, 0, false, false},
        /* 2 */ {levelWarning, 0, true, false},
        /* 3 */ {modules, 0, true, false},
        /* 4 */ {pids, 0, true, false},
        // The sender's id, where known, decides over the record's own.
        /* 5 */ {pids, 0x150, true, true},
        /* 6 */ {pids, 0x999, false, false},
        /* 7 */ {tids, 0, true, false},
        /* 8 */ {texts, 0, false, true},
        /* 9 */ {both, 0, true, false},
        /* 10 */ {inverted, 0, true, false},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        EXPECT_EQ(rows[i].warningMatches, rows[i].filter.Matches(warning, rows[i].sender))
            << "row " << i;
        // The plain line has no level, module or ids, so filters on these drop it. In row 5 the
        // sender 0x150 makes it match all the same, and in row 6 the sender 0x999 drops the
        // warning although its own id is 0x150.
        EXPECT_EQ(rows[i].plainMatches, rows[i].filter.Matches(plain, rows[i].sender))
            << "row " << i;
    }
}

} // namespace
