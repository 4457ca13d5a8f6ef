// orvlog report's page: the data blocks as the records arrive, the summary, the escaping of log
// text, and the content security policy that names the page's own script and style.
#include "tools/orvlog/writers/Report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using orvlog::CReportWriter;
using orvlog::ParseRecord;

// Returns what stands between the first open and the next close after it. An absent open gives an
// empty string, the same as an empty element, so callers that care assert on emptiness. An absent
// close makes the count huge, and substr then takes the rest of the text.
std::string Between(const std::string& text, const std::string& open, const std::string& close)
{
    const size_t start = text.find(open);
    if (start == std::string::npos)
    {
        return "";
    }
    const size_t end = text.find(close, start + open.size());
    return text.substr(start + open.size(), end - start - open.size());
}

// The rows take in the epoch itself, a leap day and a time before 1970. One day before the epoch
// is -86400000, so the count has to be signed.
TEST(OrvlogReport, WallClockTimeCountsMillisecondsFromTheEpoch)
{
    struct Row
    {
        const char* prefix;
        int64_t ms;
    } const rows[] = {
        {"1970-01-01-00-00-00-000", 0},
        {"2026-12-24-16-04-20-105", 1798128260105},
        {"2000-02-29-23-59-59-999", 951868799999},
        {"1969-12-31-00-00-00-000", -86400000},
    };
    for (const Row& row : rows)
    {
        // The fields after the time are left out, since the time alone makes the prefix count as a
        // record's start.
        const orvlog::LogRecord record = ParseRecord(std::string(row.prefix) + " : x");
        ASSERT_TRUE(record.hasTime) << row.prefix;
        EXPECT_EQ(row.ms, orvlog::WallClockMs(record.time)) << row.prefix;
    }
}

TEST(OrvlogReport, JsonForTheScriptElementEscapesMarkup)
{
    // The expected text is joined from two literals because a raw literal would keep \xC3\xA9 as
    // eight characters. The two UTF-8 bytes pass through unescaped.
    EXPECT_EQ(R"("\u003c/script\u003e\u003c!-- \u0026amp; \"q\" \n)"
              "\xC3\xA9\"",
              orvlog::HtmlSafeJsonString("</script><!-- &amp; \"q\" \n\xC3\xA9"));
}

// The single quotes belong to the hash source of a policy, so CspHash returns them too. A digest
// of 32 bytes becomes 44 base64 characters, the last of them a padding sign.
TEST(OrvlogReport, PolicyHashesAreSha256InBase64)
{
    EXPECT_EQ("'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='", orvlog::CspHash(""));
    EXPECT_EQ("'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='", orvlog::CspHash("abc"));
    // More than one block, and a length whose padding needs a block of its own.
    EXPECT_EQ("'sha256-wqkI2Y9d+Yet5BtfziEwZ++8wh7yJAISpB5UtefCiuU='",
              orvlog::CspHash(std::string(200, 'a')));
}

// Write runs four fixed records through a writer and keeps the output three ways: each call of the
// sink as a piece, the number of pieces after each record, and the joined page. The members are
// appended to, so a test calls Write once.
class OrvlogReportPage : public ::testing::Test
{
protected:
    void Write(size_t batchSize)
    {
        // A record names its file by the index into this list, so 0 is a.log and 1 is b.log.
        CReportWriter writer([this](const std::string& text) { pieces.push_back(text); },
                             {"a.log", "b.log"}, "2 files", batchSize);
        const struct
        {
            const char* text;
            size_t file;
        } records[] = {
            {"2026-12-24-16-04-20-105 : OrvAddIn : 0x04D2 : 0x0010 : Error : "
             "<script>alert(1)</script> & \xC3\xA9",
             0},
            {"2026-12-24-16-04-20-107 : OrvAddIn : 0x04D3 : 0x0011 : Information : go", 1},
            {"continued line", 0},
            {"2026-12-24-16-04-21-000 : OrvAddIn : 0x04D3 : 0x0012 : Warning : w", 1},
        };
        for (const auto& record : records)
        {
            writer.Add(ParseRecord(record.text), record.file);
            // Taken before Finish, so the counts show what left the writer while records were
            // still arriving.
            piecesAfterEach.push_back(pieces.size());
        }
        // Finish sends what is still held back, along with the page's end, so the pieces are
        // joined after it.
        writer.Finish();
        for (const std::string& piece : pieces)
        {
            page += piece;
        }
    }

    std::vector<std::string> pieces;
    std::vector<size_t> piecesAfterEach;
    std::string page;
};

TEST_F(OrvlogReportPage, RecordsGoOutInBatchesAsTheyArrive)
{
    Write(2);
    // The page's head before the first record, then one block for each full batch.
    EXPECT_EQ((std::vector<size_t>{1, 2, 2, 3}), piecesAfterEach);
    EXPECT_NE(std::string::npos, pieces[0].find("<!DOCTYPE html>"));
    EXPECT_EQ(R"(<script type="application/json" class="orvlog-chunk">{"t":[1798128260105,2],)"
              R"("k":[0,1],"v":[3,1],"f":[0,1],"o":[0,0],"m":[)"
              R"("\u003cscript\u003ealert(1)\u003c/script\u003e \u0026 )"
              "\xC3\xA9"
              R"(","go"],"g":[0]}</script>)"
              "\n",
              pieces[1]);
    // The line that did not parse continues its file's last record: its time, its lane, and a
    // level of its own.
    EXPECT_EQ(
        R"(<script type="application/json" class="orvlog-chunk">{"t":[-2,895],)"
        R"("k":[0,2],"v":[4,2],"f":[0,1],"o":[1,0],"m":["continued line","w"],"g":[1]}</script>)"
        "\n",
        pieces[2]);
}

TEST_F(OrvlogReportPage, SummaryKeepsTheAggregates)
{
    Write(100);
    EXPECT_EQ(
        R"({"records":4,"generated":"2 files",)"
        R"("files":[{"name":"a.log","records":2},{"name":"b.log","records":2}],)"
        R"("lanes":[[1234,16],[1235,17],[1235,18]],"modules":["OrvAddIn",""],)"
        R"("processes":2,"threads":3,"levels":[0,1,1,1,1],"hasTime":true,)"
        R"("first":1798128260105,"last":1798128261000,"groups":[)"
        R"({"v":3,"n":1,"p":"\u003cscript\u003ealert(\u003cn\u003e)\u003c/script\u003e \u0026 )"
        "\xC3\xA9"
        R"("},{"v":2,"n":1,"p":"w"}],"ungrouped":0})",
        Between(page, "<script type=\"application/json\" id=\"orvlog-summary\">", "</script>"));
}

TEST_F(OrvlogReportPage, LogTextNeverBecomesMarkupAndThePolicyNamesOnlyThePage)
{
    Write(2);
    EXPECT_EQ(std::string::npos, page.find("<script>alert"));
    // Both placeholders have to be gone from the finished page, replaced by the policy and the
    // data.
    EXPECT_EQ(std::string::npos, page.find("@CSP@"));
    EXPECT_EQ(std::string::npos, page.find("<!--@DATA@-->"));
    // The page's own script and style are its only ones, and the policy holds their hashes.
    const std::string script = Between(page, "<script>", "</script>");
    // The bare tags match neither the data blocks nor the summary, whose script tags carry
    // attributes.
    const std::string style = Between(page, "<style>", "</style>");
    // Between gives an empty string for a missing element, and the hash of that could still agree
    // with the policy, so both texts must be there.
    ASSERT_FALSE(script.empty());
    ASSERT_FALSE(style.empty());
    // The first and the last match being the same position means there is exactly one such
    // element.
    EXPECT_EQ(page.find("<script>"), page.rfind("<script>"));
    const std::string policy =
        Between(page, "http-equiv=\"Content-Security-Policy\" content=\"", "\"");
    // The hashes cover the exact bytes between the tags, line breaks included. A change to that
    // text after hashing would make a browser refuse the script or the style.
    EXPECT_EQ("default-src 'none'; script-src " + orvlog::CspHash(script) + "; style-src " +
                  orvlog::CspHash(style) +
                  "; img-src 'none'; connect-src 'none'; base-uri 'none'; form-action 'none'",
              policy);
    EXPECT_NE(std::string::npos, page.find("</html>"));
}

// Every bidirectional control shows as an escape, so a message cannot reorder the page's text;
// other characters, right-to-left letters among them, stay as they are.
TEST(OrvlogReport, BidirectionalControlsBecomeVisible)
{
    const struct
    {
        const char* control;
        const char* shown;
    } rows[] = {
        {"\xD8\x9C", "U+061C"},     {"\xE2\x80\x8E", "U+200E"}, {"\xE2\x80\x8F", "U+200F"},
        {"\xE2\x80\xAA", "U+202A"}, {"\xE2\x80\xAB", "U+202B"}, {"\xE2\x80\xAC", "U+202C"},
        {"\xE2\x80\xAD", "U+202D"}, {"\xE2\x80\xAE", "U+202E"}, {"\xE2\x81\xA6", "U+2066"},
        {"\xE2\x81\xA7", "U+2067"}, {"\xE2\x81\xA8", "U+2068"}, {"\xE2\x81\xA9", "U+2069"},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(std::string("\"a\\u003c") + row.shown + "\\u003eb\"",
                  orvlog::HtmlSafeJsonString(std::string("a") + row.control + "b"))
            << row.shown;
    }
    // Neighbours of the controls, and a right-to-left letter, are left alone.
    for (const char* kept :
         {"\xE2\x80\x8D", "\xE2\x80\xAF", "\xE2\x81\xA5", "\xE2\x81\xAA", "\xD8\x9B", "\xD7\x90"})
    {
        EXPECT_EQ(std::string("\"") + kept + "\"", orvlog::HtmlSafeJsonString(kept));
    }
    std::string page;
    CReportWriter writer([&page](const std::string& text) { page += text; },
                         {"\xE2\x80\xAEgol.exe"}, "");
    writer.Add(ParseRecord("Error : pay \xE2\x80\xAE"
                           "3 USD\xE2\x80\xAC now"),
               0);
    writer.Finish();
    EXPECT_EQ(std::string::npos, page.find("\xE2\x80\xAE"));
    EXPECT_NE(std::string::npos,
              page.find("pay \\u003cU+202E\\u003e3 USD\\u003cU+202C\\u003e now"));
    EXPECT_NE(std::string::npos, page.find("\\u003cU+202E\\u003egol.exe"));
}

// A line with no record before it in its file gets the lane [-1,-1]. Once the record with 1 and 2
// has come, the next such line joins that record's lane, so the lane indices are 0, 1, 1.
TEST(OrvlogReport, LinesBeforeAFilesFirstRecordHaveALaneWithoutProcess)
{
    std::string page;
    CReportWriter writer([&page](const std::string& text) { page += text; }, {"a.log"}, "");
    writer.Add(ParseRecord("orphan"), 0);
    writer.Add(ParseRecord("0x0001 : 0x0002 : Error : x"), 0);
    writer.Add(ParseRecord("its line"), 0);
    writer.Finish();
    EXPECT_NE(std::string::npos, page.find(R"("k":[0,1,1],"v":[4,3,4])"));
    EXPECT_NE(std::string::npos, page.find(R"("lanes":[[-1,-1],[1,2]],)"));
    // Without a single time, first and last are 0, which is also a valid time, so hasTime is what
    // tells the two apart.
    EXPECT_NE(std::string::npos, page.find(R"("hasTime":false,"first":0,"last":0)"));
}

// Long records do not gather in a batch: it goes out once its messages take 4 MiB, whatever its
// number of records.
TEST(OrvlogReport, ABatchOfLongRecordsGoesOutEarly)
{
    std::vector<size_t> sizes;
    CReportWriter writer([&sizes](const std::string& text) { sizes.push_back(text.size()); },
                         {"a.log"}, "");
    const std::string message(1024 * 1024, 'm');
    for (int i = 0; i < 9; ++i)
    {
        writer.Add(ParseRecord("2026-12-24-16-04-20-105 : Error : " + message), 0);
    }
    // The page's head, then two blocks of four records.
    ASSERT_EQ(3u, sizes.size());
    EXPECT_GT(5 * message.size(), sizes[1]);
    writer.Finish();
}

// Errors and warnings group by level and pattern: each carries its group's index, the summary
// counts each group. Past the last group the page can hold, records are counted as ungrouped.
TEST(OrvlogReport, ErrorsAndWarningsGroupByLevelAndPattern)
{
    std::string page;
    CReportWriter writer([&page](const std::string& text) { page += text; }, {"a.log"}, "");
    for (const char* line : {"Error : open \"C:\\a.ini\" failed (error 2)", "Information : open 5",
                             "Warning : open \"C:\\b.ini\" failed (error 3)",
                             "Error : open \"D:\\c.ini\" failed (error 5)", "not a record",
                             "Error : open \"x\" failed (error 5)"})
    {
        writer.Add(ParseRecord(line), 0);
    }
    const size_t distinct = orvlog::kReportGroups - 3 + 2;
    for (size_t i = 0; i < distinct; ++i)
    {
        std::string word;
        for (size_t n = i; word.empty() || n > 0; n /= 26)
        {
            word += static_cast<char>('a' + n % 26);
        }
        writer.Add(ParseRecord("Warning : " + word), 0);
    }
    writer.Add(ParseRecord("Error : open \"E:\\d.ini\" failed (error 6)"), 0);
    writer.Finish();
    EXPECT_NE(std::string::npos, page.find(R"("v":[3,1,2,3,4,3,2,)"));
    EXPECT_NE(std::string::npos, page.find(R"("g":[0,1,0,2,3,4,)"));
    // The two patterns past the limit have no group; a known pattern still finds its own.
    EXPECT_NE(std::string::npos, page.find(R"(,999,-1,-1,0]})"));
    const std::string failed = R"j( failed (error \u003cn\u003e)")j";
    EXPECT_NE(std::string::npos,
              page.find(R"("groups":[{"v":3,"n":3,"p":"open \"\u003cpath\u003e\")" + failed +
                        R"(},{"v":2,"n":1,"p":"open \"\u003cpath\u003e\")" + failed +
                        R"(},{"v":3,"n":1,"p":"open \"\u003ctext\u003e\")" + failed +
                        R"(},{"v":2,"n":1,"p":"a"},)"));
    EXPECT_NE(std::string::npos, page.find(R"("ungrouped":2})"));
    const std::string summary = Between(page, R"("groups":[)", "]");
    size_t groups = 0;
    for (size_t at = summary.find(R"({"v":)"); at != std::string::npos;
         at = summary.find(R"({"v":)", at + 1))
    {
        ++groups;
    }
    EXPECT_EQ(orvlog::kReportGroups, groups);
}

// Finish without a single Add still has to write the head, the summary and the end of the page.
TEST(OrvlogReport, AnEmptyReportIsAWholePage)
{
    std::string page;
    CReportWriter writer([&page](const std::string& text) { page += text; }, {}, "nothing");
    writer.Finish();
    EXPECT_NE(std::string::npos, page.find(R"({"records":0,)"));
    EXPECT_NE(std::string::npos, page.find(R"("hasTime":false)"));
    // The quote and bracket make this match a block's opening tag rather than the bare class name.
    EXPECT_EQ(std::string::npos, page.find("orvlog-chunk\">"));
    EXPECT_NE(std::string::npos, page.find("</html>"));
}

} // namespace
