// orvlog export --format trace-event: instant events in microseconds since the epoch, process
// and thread names, lines without a date joined to the record before them.
#include "tools/orvlog/writers/TraceEvent.h"

#include "tools/orvlog/records/RecordSplitter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace
{

using orvlog::CTraceEventWriter;
using orvlog::ParseRecord;

// Runs the records, each with its file's index, through one writer and returns the whole JSON
// text. The offset is in minutes and is subtracted from the local time to give UTC.
std::string Events(const std::vector<std::pair<std::string, size_t>>& records, int offset)
{
    std::string json;
    CTraceEventWriter writer([&json](const std::string& text) { json += text; },
                             {"a.log", "b.log"});
    for (const auto& record : records)
    {
        writer.Add(ParseRecord(record.first), record.second, offset);
    }
    // An event may wait for further lines of its file, so the text is complete only after Finish.
    writer.Finish();
    return json;
}

// The two undated lines arrive after b.log's record yet join the message of a.log's, so an event
// is held back until its file moves on. The 60 minutes turn 1798128260105 ms into 1798124660105,
// written as microseconds. The process is named once, and an event with an empty message takes its
// level as its name.
TEST(OrvlogTraceEvent, OneInstantEventPerRecordAfterItsProcessAndThreadNames)
{
    EXPECT_EQ(
        "{\"traceEvents\":[\n"
        R"({"name":"process_name","ph":"M","pid":1234,"tid":16,"args":{"name":"OrvAddIn 0x04D2"}})"
        ",\n"
        R"({"name":"thread_name","ph":"M","pid":1234,"tid":16,"args":{"name":"0x0010"}})"
        ",\n"
        R"({"name":"disk \"low\"","cat":"Warning","ph":"i","s":"t","ts":1798124660105000,)"
        R"("pid":1234,"tid":16,"args":{"message":"disk \"low\"\nat C:\\x\n  second",)"
        R"("module":"OrvAddIn","file":"a.log"}})"
        ",\n"
        R"({"name":"thread_name","ph":"M","pid":1234,"tid":17,"args":{"name":"0x0011"}})"
        ",\n"
        R"({"name":"Error","cat":"Error","ph":"i","s":"t","ts":1798124660106000,)"
        R"("pid":1234,"tid":17,"args":{"message":"","module":"OrvAddIn","file":"b.log"}})"
        "\n],\"displayTimeUnit\":\"ms\"}\n",
        Events({{"2026-12-24-16-04-20-105 : OrvAddIn : 0x04D2 : 0x0010 : Warning : disk "
                 "\"low\"",
                 0},
                {"2026-12-24-16-04-20-106 : OrvAddIn : 0x04D2 : 0x0011 : Error : ", 1},
                {"at C:\\x", 0},
                {"  second", 0}},
               60));
}

// The two plain lines of a.log become one event. Its ts of 0 is a filler, which is why its args
// say that the time is unknown. A missing process or thread id gets a name of its own.
TEST(OrvlogTraceEvent, LinesWithoutAnyDateBeforeThemAreEventsOfUnknownTime)
{
    const std::string json =
        Events({{"plain", 0}, {"more", 0}, {"0x0001 : Information : x", 1}}, 0);
    EXPECT_NE(std::string::npos,
              json.find(R"({"name":"plain","cat":"unparsed","ph":"i","s":"t","ts":0,"pid":0,)"
                        R"("tid":0,"args":{"message":"plain\nmore","file":"a.log",)"
                        R"("time":"unknown"}})"));
    EXPECT_NE(std::string::npos,
              json.find(R"({"name":"x","cat":"Information","ph":"i","s":"t","ts":0,"pid":1,)"));
    EXPECT_NE(std::string::npos, json.find(R"("args":{"name":"no process id"})"));
    EXPECT_NE(std::string::npos, json.find(R"("args":{"name":"no thread id"})"));
}

// A date that does not exist leaves an event of its own, with its ids, at the time before it.
TEST(OrvlogTraceEvent, AnImpossibleDateIsAnEventOfUnknownTime)
{
    const std::string json =
        Events({{"2026-12-24-16-04-20-105 : OrvAddIn : 0x04D2 : 0x0010 : Warning : before", 0},
                {"2026-13-24-16-04-20-106 : OrvAddIn : 0x04D2 : 0x0020 : Error : month 13", 0}},
               0);
    EXPECT_NE(
        std::string::npos,
        json.find(R"({"name":"month 13","cat":"Error","ph":"i","s":"t","ts":1798128260105000,)"
                  R"("pid":1234,"tid":32,"args":{"message":"month 13","module":"OrvAddIn",)"
                  R"("file":"a.log","time":"unknown"}})"))
        << json;
}

// A cut at 80 bytes would keep the first byte of the two-byte character and make invalid UTF-8, so
// the name falls back to 79 bytes before the dots.
TEST(OrvlogTraceEvent, NamesAreTheFirstLineCutBeforeAUtf8Sequence)
{
    // 79 ASCII bytes, then a two-byte character that the 80-byte cut would split.
    const std::string message = std::string(79, 'a') + "\xC3\xA9 tail";
    const std::string json = Events({{"2026-01-01-00-00-00-000 : Error : " + message, 0}}, -330);
    EXPECT_NE(std::string::npos, json.find("{\"name\":\"" + std::string(79, 'a') + "...\""));
    // An offset of -330 moves the time later: midnight becomes 05:30 UTC, 19800 seconds on.
    EXPECT_NE(std::string::npos, json.find("\"ts\":1767245400000000"));
}

// A viewer's numbers hold microseconds exactly up to 2^53: a record whose time falls outside 1970
// to June 2255 is left out and counted, with the lines that would join it.
TEST(OrvlogTraceEvent, TimesAViewerCannotHoldAreLeftOutAndCounted)
{
    struct Row
    {
        const char* time;
        int offset;
        bool kept;
    } const rows[] = {
        {"1970-01-01-00-00-00-000", 0, true},  {"1970-01-01-00-30-00-000", 60, false},
        {"1969-12-31-23-59-59-999", 0, false}, {"1601-01-01-00-00-00-000", 0, false},
        {"2255-06-05-23-47-34-740", 0, true},  {"2255-06-05-23-47-34-741", 0, false},
        {"9999-12-31-23-59-59-999", 0, false},
    };
    for (const Row& row : rows)
    {
        std::string json;
        CTraceEventWriter writer([&json](const std::string& text) { json += text; }, {"a.log"});
        writer.Add(ParseRecord(std::string(row.time) + " : 0x0001 : Error : dated"), 0, row.offset);
        writer.Add(ParseRecord("its second line"), 0, 0);
        writer.Add(ParseRecord("2026-12-24-16-04-20-105 : 0x0001 : Error : next"), 0, 0);
        writer.Finish();
        EXPECT_EQ(row.kept ? 0u : 2u, writer.Refused()) << row.time;
        EXPECT_EQ(row.kept, json.find("dated") != std::string::npos) << row.time;
        EXPECT_EQ(row.kept, json.find("its second line") != std::string::npos) << row.time;
        EXPECT_NE(std::string::npos, json.find("\"ts\":1798128260105000")) << row.time;
    }
}

// Lines without a date join the event before them only while its message stays within a
// record's size; a record's continuation is an event of its own that says so.
TEST(OrvlogTraceEvent, JoinedLinesStopAtARecordsSize)
{
    std::string json;
    CTraceEventWriter writer([&json](const std::string& text) { json += text; }, {"a.log"});
    const std::string line(1000, 'h');
    for (int i = 0; i < 3000; ++i)
    {
        writer.Add(ParseRecord(line), 0, 0);
    }
    orvlog::LogRecord piece = ParseRecord("2026-12-24-16-04-20-105 : 0x0001 : Error : rest");
    piece.continuation = true;
    writer.Add(piece, 0, 0);
    writer.Finish();
    size_t events = 0;
    for (size_t at = json.find("\"message\":\""); at != std::string::npos;
         at = json.find("\"message\":\"", at + 1))
    {
        const size_t start = at + 11;
        const std::string message = json.substr(start, json.find('"', start) - start);
        // Each line break is escaped, two characters for one.
        const size_t breaks = static_cast<size_t>(std::count(message.begin(), message.end(), '\\'));
        EXPECT_GE(orvlog::kMaxRecordBytes, message.size() - breaks);
        ++events;
    }
    EXPECT_EQ(4u, events);
    EXPECT_NE(std::string::npos,
              json.find(R"("args":{"message":"rest","file":"a.log","continuation":true}})"));
}

// The list opens and closes without a stray comma, so the text stays valid JSON.
TEST(OrvlogTraceEvent, NoRecordsIsAnEmptyEventList)
{
    EXPECT_EQ("{\"traceEvents\":[\n],\"displayTimeUnit\":\"ms\"}\n", Events({}, 0));
}

} // namespace
