// orvlog's command line: what each command accepts and refuses, the typed settings it produces,
// its help pages, and the quoting of a program's arguments for `run`.
#include "tools/orvlog/CommandLine.h"
#include "tools/orvlog/Help.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using orvlog::Command;
using orvlog::Invocation;

struct Row
{
    std::vector<std::string> args;
    const char* error; // a part of the usage error; nullptr when the arguments are accepted
};

TEST(OrvlogCommandLine, UsageErrorsAreOneLineNamingTheCommand)
{
    const Row rows[] = {
        /* 0 */ {{}, nullptr},
        /* 1 */ {{"bogus"}, "orvlog: unknown command 'bogus'; see orvlog --help"},
        /* 2 */
        {{"status", "--bogus"},
         "orvlog status: unknown option '--bogus'; see orvlog status --help"},
        /* 3 */ {{"status", "-x"}, "orvlog status: unknown option '-x'"},
        /* 4 */ {{"status", "extra"}, "unexpected operand 'extra'"},
        /* 5 */ {{"status", "--host"}, "'--host' needs a value"},
        /* 6 */ {{"status", "--host=C:\\h.exe"}, nullptr},
        /* 7 */ {{"enable", "--level", "verbose"}, "'--level' takes information, warning or error"},
        /* 8 */ {{"enable", "--level", "error", "--level", "warning"}, "'--level' is given twice"},
        /* 9 */ {{"enable", "--debugger", "maybe"}, "'--debugger' takes on or off, not 'maybe'"},
        /* 10 */ {{"enable", "--debugger", "off"}, "leaves no output"},
        /* 11 */ {{"enable", "--debugger", "off", "--file"}, nullptr},
        /* 12 */ {{"enable", "--exclusive"}, "silences the library's logger"},
        /* 13 */ {{"enable", "--exclusive", "--module", "OrvAddIn=on"}, nullptr},
        /* 14 */ {{"enable", "--module", "orvaddin=off"}, "use orvlog disable"},
        /* 15 */ {{"enable", "--module", "A=on", "--module", "a=off"}, "names a twice"},
        /* 16 */ {{"enable", "--module", "A"}, "takes NAME=on or NAME=off"},
        /* 17 */ {{"enable", "--module", std::string(260, 'm') + "=on"}, "at most 259"},
        /* 18 */ {{"enable", "--prefix", "date,colour"}, "not 'colour'"},
        /* 19 */ {{"enable", "--exclusive=1"}, "'--exclusive' takes no value"},
        /* 20 */ {{"set", "DebugType"}, "missing NAME and VALUE"},
        /* 21 */ {{"set", "DebugTyp", "1"}, "unknown value 'DebugTyp'"},
        /* 22 */ {{"set", "DebugType", "loud"}, "not 'loud'"},
        /* 23 */ {{"set", "OutputToFile", "-1"}, "a number of 0 or more"},
        /* 24 */ {{"set", "Directory", ""}, "orvlog unset Directory"},
        /* 25 */ {{"set", "Modules\\", "1"}, "names no module"},
        /* 26 */ {{"unset", "Modules\\Other"}, nullptr},
        /* 27 */ {{"watch", "--pid", "zero"}, "'--pid' takes a process or thread id"},
        /* 28 */ {{"watch", "--for", "0"}, "'--for' takes a whole number from 1"},
        /* 29 */ {{"run"}, "missing PROGRAM"},
        /* 30 */ {{"attach"}, "missing PID"},
        /* 31 */ {{"attach", "12", "13"}, "unexpected operand '13'"},
        /* 32 */ {{"tail"}, "missing FILE"},
        /* 33 */ {{"tail", "--for", "5", "a.log"}, "'--for' needs '-f'"},
        /* 34 */ {{"tail", "-n", "x", "a.log"}, "'-n' takes a whole number"},
        /* 35 */ {{"help", "nothing"}, "orvlog help: no command 'nothing'"},
        /* 36 */ {{"disable", "--level", "error"}, "unknown option '--level'"},
        /* 37 */
        {{"export", "--format", "xml", "a.log"}, "takes jsonl, csv or trace-event, not 'xml'"},
        /* 38 */ {{"export", "-n", "5", "a.log"}, "unknown option '-n'"},
        /* 39 */ {{"export", "--for", "5", "a.log"}, "'--for' needs '-f'"},
        /* 40 */ {{"export", "--format", "csv", "-f", "--for", "2", "a.log"}, nullptr},
        /* 41 */ {{"export", "--format", "trace-event", "-f", "a.log"}, "'-f' cannot add to"},
        /* 42 */ {{"report"}, "missing FILE or DIR"},
        /* 43 */ {{"report", "--since", "today", "a.log"}, "'--since' takes a local time"},
        /* 44 */
        {{"report", "--since", "2026-12-25", "--until", "2026-12-24", "a.log"},
         "'--since' is after '--until'"},
        /* 45 */
        {{"report", "--since", "2026-12-24", "--until", "2026-12-24", "C:\\Logs"}, nullptr},
        /* 46 */ {{"report", "--grep", "x", "a.log"}, "unknown option '--grep'"},
        /* 47 */ {{"bundle"}, nullptr},
        /* 48 */ {{"bundle", "-f"}, "orvlog bundle: unknown option '-f'"},
        /* 49 */ {{"bundle", "--until", "2026-12-24 25:00"}, "'--until' takes a local time"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        Invocation invocation;
        std::string error;
        const bool ok = orvlog::ParseInvocation(rows[i].args, invocation, error);
        if (rows[i].error == nullptr)
        {
            EXPECT_TRUE(ok) << "row " << i << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << "row " << i;
        EXPECT_NE(std::string::npos, error.find(rows[i].error)) << "row " << i << ": " << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << "row " << i;
    }
}

TEST(OrvlogCommandLine, EveryCommandHasAHelpPageWithItsExitCodes)
{
    for (const Command command : {Command::Status, Command::Enable, Command::Disable, Command::Set,
                                  Command::Unset, Command::Watch, Command::Run, Command::Attach,
                                  Command::Tail, Command::Export, Command::Report, Command::Bundle})
    {
        const std::string name = orvlog::CommandName(command);
        for (const char* form : {"--help", "-h", "/?"})
        {
            Invocation invocation;
            std::string error;
            ASSERT_TRUE(orvlog::ParseInvocation({name, form}, invocation, error)) << error;
            EXPECT_EQ(Command::Help, invocation.command) << name << " " << form;
            EXPECT_EQ(command, invocation.topic) << name << " " << form;
        }
        const std::string page = orvlog::HelpText(command);
        EXPECT_EQ(0u, page.find("usage: orvlog " + name)) << page;
        EXPECT_NE(std::string::npos, page.find("Exit codes:")) << name;
        EXPECT_NE(std::string::npos, orvlog::HelpText(Command::Help).find("  " + name + " "))
            << name;
    }
}

TEST(OrvlogCommandLine, EnableSettingsAreTyped)
{
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(
        orvlog::ParseInvocation({"enable", "--level=warning", "--file", "C:\\Logs", "--pid-in-name",
                                 "off", "--prefix", "date,type", "--module", "OrvAddIn=on",
                                 "--module", "Other=off", "--exclusive", "--debugger=off"},
                                invocation, error))
        << error;
    const orvlog::EnableSettings& s = invocation.enable;
    EXPECT_EQ(2, s.level);
    EXPECT_FALSE(s.debugger);
    EXPECT_TRUE(s.file);
    EXPECT_EQ("C:\\Logs", s.directory);
    EXPECT_FALSE(s.pidInName);
    EXPECT_TRUE(s.prefixDate && s.prefixType);
    EXPECT_FALSE(s.prefixModule || s.prefixPid || s.prefixTid);
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"OrvAddIn", true}, {"Other", false}}),
              s.modules);
    EXPECT_TRUE(s.exclusive);

    ASSERT_TRUE(
        orvlog::ParseInvocation({"enable", "--file", "--prefix", "none"}, invocation, error));
    EXPECT_TRUE(invocation.enable.file);
    EXPECT_EQ("", invocation.enable.directory);
    EXPECT_TRUE(invocation.enable.debugger);
    EXPECT_EQ(1, invocation.enable.level);
}

// The program's own options are its own, after the first operand or after "--".
TEST(OrvlogCommandLine, RunKeepsTheProgramsArguments)
{
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(orvlog::ParseInvocation({"run", "--level", "error", "host.exe", "--level", "-x"},
                                        invocation, error))
        << error;
    EXPECT_EQ((std::vector<std::string>{"host.exe", "--level", "-x"}), invocation.program);
    EXPECT_EQ(orvlog::Level::Error, invocation.filter.minLevel);
    ASSERT_TRUE(orvlog::ParseInvocation({"run", "--", "--odd-name.exe"}, invocation, error));
    EXPECT_EQ((std::vector<std::string>{"--odd-name.exe"}), invocation.program);
}

TEST(OrvlogCommandLine, TailAndFilters)
{
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(orvlog::ParseInvocation({"tail", "-fn", "5", "--for=3", "--pid", "0x150", "--pid",
                                         "12", "--tid", "0x154", "--module", "OrvAddIn", "--grep",
                                         "disk", "-o", "out.txt", "a.log", "b.log"},
                                        invocation, error))
        << error;
    EXPECT_TRUE(invocation.follow);
    EXPECT_EQ(5, invocation.lines);
    EXPECT_EQ(3u, invocation.forSeconds);
    EXPECT_EQ((std::vector<uint32_t>{0x150, 12}), invocation.filter.pids);
    EXPECT_EQ((std::vector<uint32_t>{0x154}), invocation.filter.tids);
    EXPECT_EQ((std::vector<std::string>{"OrvAddIn"}), invocation.filter.modules);
    EXPECT_EQ((std::vector<std::string>{"disk"}), invocation.filter.texts);
    EXPECT_EQ("out.txt", invocation.outputFile);
    EXPECT_EQ((std::vector<std::string>{"a.log", "b.log"}), invocation.files);

    ASSERT_TRUE(orvlog::ParseInvocation({"attach", "0x1F"}, invocation, error)) << error;
    EXPECT_EQ(0x1Fu, invocation.pid);
}

TEST(OrvlogCommandLine, ReportAndBundleTakeATimeWindow)
{
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(orvlog::ParseInvocation(
        {"report", "--since", "2026-12-24 16:04", "-o", "r.html", "a.log", "C:\\Logs"}, invocation,
        error))
        << error;
    EXPECT_EQ(orvlog::Command::Report, invocation.command);
    EXPECT_TRUE(invocation.window.hasSince);
    EXPECT_FALSE(invocation.window.hasUntil);
    int64_t since = 0;
    ASSERT_TRUE(orvlog::ParseTimeBound("2026-12-24 16:04", false, since));
    EXPECT_EQ(since, invocation.window.since);
    EXPECT_EQ("r.html", invocation.outputFile);
    EXPECT_EQ((std::vector<std::string>{"a.log", "C:\\Logs"}), invocation.files);

    ASSERT_TRUE(orvlog::ParseInvocation({"bundle", "--until=2026-12-24"}, invocation, error))
        << error;
    EXPECT_TRUE(invocation.window.hasUntil);
    EXPECT_TRUE(invocation.files.empty());
    EXPECT_EQ("", invocation.outputFile);

    ASSERT_TRUE(
        orvlog::ParseInvocation({"export", "--format=trace-event", "a.log"}, invocation, error))
        << error;
    EXPECT_EQ(orvlog::ExportFormat::TraceEvent, invocation.format);
}

// What the C runtime's parser of the started program must give back.
TEST(OrvlogCommandLine, ArgumentsAreQuotedForTheProgramsParser)
{
    const std::pair<const char*, const char*> rows[] = {
        /* 0 */ {"plain", "plain"},
        /* 1 */ {"", "\"\""},
        /* 2 */ {"two words", "\"two words\""},
        /* 3 */ {"C:\\dir\\", "C:\\dir\\"},
        /* 4 */ {"C:\\my dir\\", "\"C:\\my dir\\\\\""},
        /* 5 */ {"say \"hi\"", "\"say \\\"hi\\\"\""},
        /* 6 */ {"a\\\"b", "\"a\\\\\\\"b\""},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        EXPECT_EQ(rows[i].second, orvlog::QuoteArgument(rows[i].first)) << "row " << i;
    }
}

} // namespace
