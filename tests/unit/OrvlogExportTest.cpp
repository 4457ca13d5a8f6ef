// orvlog export's lines: the fields a record has, JSON escaping, CSV quoting, and the time with
// its UTC offset.
#include "tools/orvlog/writers/Export.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using orvlog::ExportFormat;
using orvlog::ExportRecord;
using orvlog::ParseRecord;

// A prefix the record lacks is left out of the object, not written empty, and parsed appears only
// when it is false. Ids become decimal numbers, so 0x04D2 is 1234 and 0x0010 is 16.
TEST(OrvlogExport, JsonLinesHaveTheFieldsOfTheRecordsPrefixes)
{
    struct Row
    {
        const char* text;
        // Minutes from UTC, written after the time without shifting it: -330 is 5 hours 30 minutes
        // behind, so 03:04:05.006 stays and gains -05:30. A record without a time shows no offset,
        // as the row with 60 expects.
        int offset;
        const char* json;
    } const rows[] = {
        {"2026-12-24-16-04-20-105 : OrvAddIn : 0x04D2 : 0x0010 : Warning : disk low", 0,
         R"({"time":"2026-12-24T16:04:20.105+00:00","module":"OrvAddIn","pid":1234,)"
         R"("tid":16,"level":"Warning","message":"disk low","file":"a.log"})"},
        {"2026-01-02-03-04-05-006 : Error : x", -330,
         R"({"time":"2026-01-02T03:04:05.006-05:30","level":"Error","message":"x","file":"a.log"})"},
        {"0x0001 : Information : ", 60,
         R"({"pid":1,"level":"Information","message":"","file":"a.log"})"},
        {"OrvAddIn : not the layout", 0,
         R"({"message":"OrvAddIn : not the layout","file":"a.log","parsed":false})"},
        {"", 0, R"({"message":"","file":"a.log","parsed":false})"},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.json,
                  ExportRecord(ParseRecord(row.text), "a.log", row.offset, ExportFormat::JsonLines))
            << row.text;
    }
}

TEST(OrvlogExport, JsonEscapesControlCharactersAndKeepsUtf8)
{
    const std::string text = "q\"b\\s/\b\f\n\r\t\x01\x1f\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80";
    EXPECT_EQ(R"("q\"b\\s/\b\f\n\r\t\u0001\u001f)"
              "\x7f \xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80\"",
              orvlog::JsonString(text));
    // The file name is escaped like the message, so each backslash of the path is doubled.
    const std::string line = ExportRecord(ParseRecord("Error : a\tb"), "C:\\Logs\\\xC3\xA9.log", 0,
                                          ExportFormat::JsonLines);
    EXPECT_EQ(R"({"level":"Error","message":"a\tb","file":"C:\\Logs\\)"
              "\xC3\xA9.log\"}",
              line);
}

TEST(OrvlogExport, CsvQuotesWhatNeedsItAndLeavesAbsentFieldsEmpty)
{
    EXPECT_EQ("time,module,pid,tid,level,message,file,parsed,continuation",
              orvlog::ExportHeader(ExportFormat::Csv));
    // JSON Lines has no header line, which an empty string tells the caller.
    EXPECT_EQ("", orvlog::ExportHeader(ExportFormat::JsonLines));
    // Unlike JSON, CSV keeps the id in its hexadecimal form. The message is quoted for its quotes,
    // comma and line break, with inner quotes doubled and the break kept as it is.
    EXPECT_EQ("2026-12-24T16:04:20.105+01:00,,0x04D2,,Warning,\"say \"\"hi\"\", a\r\nb\",x.log,"
              "true,false",
              ExportRecord(ParseRecord("2026-12-24-16-04-20-105 : 0x04D2 : Warning : say "
                                       "\"hi\", a\r\nb"),
                           "x.log", 60, ExportFormat::Csv));
    // The five leading commas hold the places of time, module, pid, tid and level, so the message
    // stays in its column.
    EXPECT_EQ(",,,,,plain \xC3\xA9,x.log,false,false",
              ExportRecord(ParseRecord("plain \xC3\xA9"), "x.log", 0, ExportFormat::Csv));
}

// The text a cut record could not hold goes on in a record that says so, after the fields that
// every record has.
TEST(OrvlogExport, AContinuationSaysSoAfterTheOtherFields)
{
    orvlog::LogRecord piece = ParseRecord("0x04D2 : Error : x");
    // Only message is replaced, not text, so the expected lines also show that the export takes
    // its words from message.
    piece.message = "rest of the line";
    piece.continuation = true;
    EXPECT_EQ(R"({"pid":1234,"level":"Error","message":"rest of the line","file":"a.log",)"
              R"("continuation":true})",
              ExportRecord(piece, "a.log", 0, ExportFormat::JsonLines));
    // CSV has a fixed set of columns and writes continuation as true or false in each row; JSON
    // names it only when true.
    EXPECT_EQ(",,0x04D2,,Error,rest of the line,a.log,true,true",
              ExportRecord(piece, "a.log", 0, ExportFormat::Csv));
    piece = ParseRecord("not the layout");
    piece.continuation = true;
    EXPECT_EQ(R"({"message":"not the layout","file":"a.log","parsed":false,"continuation":true})",
              ExportRecord(piece, "a.log", 0, ExportFormat::JsonLines));
}

TEST(OrvlogExport, FormatNames)
{
    // Starting from Csv makes the first parse prove that it sets the format, and the second that
    // it sets it back.
    ExportFormat format = ExportFormat::Csv;
    EXPECT_TRUE(orvlog::ParseExportFormat("jsonl", format));
    EXPECT_EQ(ExportFormat::JsonLines, format);
    EXPECT_TRUE(orvlog::ParseExportFormat("csv", format));
    EXPECT_EQ(ExportFormat::Csv, format);
    EXPECT_FALSE(orvlog::ParseExportFormat("JSON", format));
}

} // namespace
