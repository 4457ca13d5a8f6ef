// orvlog's command line: what each command accepts and refuses, the typed settings it produces,
// its help pages, and the quoting of a program's arguments for `run`.
#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/AttachCommand.h"
#include "tools/orvlog/commands/BundleCommand.h"
#include "tools/orvlog/commands/EnableCommand.h"
#include "tools/orvlog/commands/HelpCommand.h"
#include "tools/orvlog/commands/LiveCommand.h"
#include "tools/orvlog/commands/ReportCommand.h"
#include "tools/orvlog/commands/RunCommand.h"
#include "tools/orvlog/commands/SetCommand.h"
#include "tools/orvlog/commands/TailCommand.h"
#include "tools/orvlog/commands/WatchCommand.h"
#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/machine/EventLogSource.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

namespace
{

using orvlog::CommandDescriptor;
using orvlog::Invocation;

// One command line without the program name, and what parsing it must give.
struct Row
{
    std::vector<std::string> args;
    const char* error; // a part of the usage error; nullptr when the arguments are accepted
};

TEST(OrvlogCommandLine, UsageErrorsAreOneLineNamingTheCommand)
{
    // The numbers in the comments are the indexes a failure prints, so a new row belongs at the
    // end or the later ones need renumbering. Several rows sit just past a limit: row 17 has a
    // 260-character module name where 259 is the most, row 52 is one more than a 32-bit number
    // holds, and row 61 asks for 31 days, 2678400 s, where 2592000 s is the limit. An empty
    // command line, row 0, is accepted.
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
        /* 28 */ {{"watch", "--for", "0"}, "'--for' takes seconds or a number with s, m, h or d"},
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
        /* 43 */ {{"report", "--since", "tomorrow", "a.log"}, "'--since' takes a local time"},
        /* 44 */
        {{"report", "--since", "2026-12-25", "--until", "2026-12-24", "a.log"},
         "'--since' is after '--until'"},
        /* 45 */
        {{"report", "--since", "2026-12-24", "--until", "2026-12-24", "C:\\Logs"}, nullptr},
        /* 46 */ {{"report", "--grep", "x", "a.log"}, "unknown option '--grep'"},
        /* 47 */ {{"bundle"}, nullptr},
        /* 48 */ {{"bundle", "-f"}, "orvlog bundle: unknown option '-f'"},
        /* 49 */
        {{"bundle", "--until", "2026-12-24 25:00"},
         "'--until' names a day or time that does not exist: '2026-12-24 25:00'"},
        /* 50 */ {{"enable", "--max-files", "many"}, "'--max-files' takes a whole number from 0"},
        /* 51 */
        {{"enable", "--max-file-size", "-1"}, "'--max-file-size' takes a whole number from 0"},
        /* 52 */ {{"enable", "--max-total-size", "4294967296"}, "to 4294967295"},
        /* 53 */ {{"watch", "--for", "2h"}, nullptr},
        /* 54 */ {{"watch", "--for", "2d"}, "from 1 s to 86400 s, not '2d'"},
        /* 55 */ {{"ps", "12"}, "unexpected operand '12'"},
        /* 56 */ {{"live"}, "missing PID"},
        /* 57 */ {{"live", "12", "--level", "off", "--file", "on", "--for", "15m"}, nullptr},
        /* 58 */
        {{"live", "12", "--level", "loud"},
         "takes off, information (info), warning (warn) or error (err), not 'loud'"},
        /* 59 */ {{"live", "12", "--reset", "--file", "on"}, "'--reset' takes no other option"},
        /* 60 */ {{"live", "12", "--for", "1h"}, "'--for' needs a change"},
        /* 61 */ {{"live", "12", "--debugger", "on", "--for", "31d"}, "to 2592000 s, not '31d'"},
        /* 62 */ {{"live", "12", "--reset"}, nullptr},
        /* 63 */
        {{"tail", "--since", "2026-02-30", "a"},
         "'--since' names a day or time that does not exist: '2026-02-30' (2026-02 has 28 days)"},
        /* 64 */
        {{"report", "--since", "2026-13-01", "a"},
         "'--since' names a day or time that does not exist: '2026-13-01';"},
        /* 65 */ {{"tial"}, "orvlog: unknown command 'tial'; did you mean 'tail'?"},
        /* 66 */ {{"STAUTS"}, "did you mean 'status'?"},
        /* 67 */ {{"pss"}, "did you mean 'ps'?"},
        /* 68 */ {{"help", "exprot"}, "orvlog help: no command 'exprot'; did you mean 'export'?"},
        /* 69 */
        {{"tail", "--folow", "a"},
         "orvlog tail: unknown option '--folow'; did you mean '--follow'?"},
        /* 70 */ {{"tail", "--contxt", "2", "a"}, "did you mean '--context'?"},
        /* 71 */ {{"tail", "--zzz", "a"}, "unknown option '--zzz'; see orvlog tail --help"},
        /* 72 */ {{"tail", "-C", "1001", "a"}, "'-C' takes at most 1000 records"},
        /* 73 */ {{"tail", "-B", "-1", "a"}, "'-B' takes a number of records, not '-1'"},
        /* 74 */ {{"tail", "-A", "x", "a"}, "'-A' takes a number of records, not 'x'"},
        /* 75 */ {{"tail", "-c", "-f", "a"}, "'-c' counts the matches of what is there; it cannot"},
        /* 76 */ {{"tail", "-c", "-n", "5", "a"}, "'-n' does not apply"},
        /* 77 */ {{"export", "-c", "-C", "0", "a"}, "context (-A, -B, -C) does not apply"},
        /* 78 */ {{"tail", "-e"}, "'-e' needs a value"},
        /* 79 */ {{"report", "-e", "x", "a"}, "unknown option '-e'"},
        /* 80 */ {{"watch", "-C", "1"}, "unknown option '-C'"},
        /* 81 */ {{"watch", "--bare", "--bare"}, "'--bare' is given twice"},
        /* 82 */
        {{"tail", "--level", "verbose", "a"},
         "'--level' takes information (info), warning (warn) or error (err), not 'verbose'"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        // Both are new for each row, so neither settings nor an error text from the row before can
        // make this one pass.
        Invocation invocation;
        std::string error;
        const bool ok = orvlog::ParseInvocation(rows[i].args, invocation, error);
        if (rows[i].error == nullptr)
        {
            EXPECT_TRUE(ok) << "row " << i << ": " << error;
            continue;
        }
        EXPECT_FALSE(ok) << "row " << i;
        // The row holds just the part of the message that matters, which leaves the rest of the
        // wording free to change. Where a row begins with "orvlog", it also pins the command named
        // in front.
        EXPECT_NE(std::string::npos, error.find(rows[i].error)) << "row " << i << ": " << error;
        EXPECT_EQ(std::string::npos, error.find('\n')) << "row " << i;
    }
}

// Walks the registered commands and checks three things for each: that the ways of asking for help
// lead to its page, that the page has the expected parts, and that the general page lists the
// command. The names collected on the way are compared at the end.
TEST(OrvlogCommandLine, EveryCommandHasAHelpPageWithItsExitCodes)
{
    std::vector<std::string> listed;
    for (const CommandDescriptor* command : orvlog::Commands())
    {
        // Help is the command the others are redirected to, so it is left out here and out of the
        // expected list below.
        if (command == &orvlog::HelpCommand())
        {
            continue;
        }
        const std::string name = command->name;
        listed.push_back(name);
        for (const char* form : {"--help", "-h", "/?"})
        {
            Invocation invocation;
            std::string error;
            ASSERT_TRUE(orvlog::ParseInvocation({name, form}, invocation, error)) << error;
            // Asking for help changes which command runs: the invocation names the help command,
            // and the command that was typed becomes its topic.
            EXPECT_EQ(&orvlog::HelpCommand(), invocation.command) << name << " " << form;
            EXPECT_EQ(command, invocation.topic) << name << " " << form;
        }
        const std::string page = orvlog::HelpText(command);
        // Position 0 means that the page has to start with the usage line; finding it further down
        // is not enough.
        EXPECT_EQ(0u, page.find("usage: orvlog " + name)) << page;
        EXPECT_NE(std::string::npos, page.find("Exit codes:")) << name;
        // A null topic gives the general page. The spaces around the name make it a whole entry:
        // without them "set" would also be found inside "unset".
        EXPECT_NE(std::string::npos, orvlog::HelpText(nullptr).find("  " + name + " ")) << name;
        // The page names every option the syntax takes, so that the two cannot part.
        std::vector<orvlog::OptionSyntax> options = command->syntax.options;
        if (command->syntax.filters)
        {
            // The two calls supply the ends of one range, so FilterOptions has to refer to the
            // same container each time.
            options.insert(options.end(), orvlog::FilterOptions().begin(),
                           orvlog::FilterOptions().end());
        }
        for (const orvlog::OptionSyntax& option : options)
        {
            // An option with a short name is looked up by that alone, as "-n" for instance; a
            // shortName of 0 means there is none, and then the long form is looked up.
            const std::string shown = option.shortName != 0 ? std::string("-") + option.shortName
                                                            : std::string("--") + option.name;
            EXPECT_NE(std::string::npos, page.find(shown)) << name << " " << shown;
        }
    }
    // The order counts as well as the names. A new command has to be entered here at the place
    // where Commands() yields it.
    EXPECT_EQ(
        (std::vector<std::string>{"status", "enable", "disable", "set", "unset", "watch", "run",
                                  "attach", "tail", "export", "report", "bundle", "ps", "live"}),
        listed);
}

// The help pages that list the registry values say what the table of values holds: set every
// name the library reads, enable the limits it writes unless told otherwise.
TEST(OrvlogCommandLine, TheHelpOfSetAndEnableFollowsTheTableOfValues)
{
    const std::string set = orvlog::HelpText(&orvlog::SetCommand());
    // Tells whether a name stands as a whole word in the list of the set page. The search starts
    // at the list's opening words, so a mention earlier on the page does not count. The first hit
    // must have a space or line break before it and a comma or space after it. The checks for npos
    // come before the indexing, which would otherwise use a position outside the text.
    const auto listed = [&set](const std::string& name)
    {
        const size_t list = set.find("NAME is one of ");
        const size_t at = set.find(name, list);
        return list != std::string::npos && at != std::string::npos &&
               std::string(" \n").find(set[at - 1]) != std::string::npos &&
               std::string(", ").find(set[at + name.size()]) != std::string::npos;
    };
    for (const orvlog::ValueInfo& info : orvlog::DebugOutputValues())
    {
        EXPECT_TRUE(listed(info.name)) << info.name;
    }
    const std::string enable = orvlog::HelpText(&orvlog::EnableCommand());
    // The expected text is built from the constants themselves, so changing a limit needs no
    // change here, but a page that shows another number fails.
    for (const uint32_t limit : {orvlog::kSuggestedMaxFileSize, orvlog::kSuggestedMaxFiles,
                                 orvlog::kSuggestedMaxTotalSize})
    {
        EXPECT_NE(std::string::npos, enable.find("(default " + std::to_string(limit) + ")"))
            << limit;
    }
}

#ifdef QZ_SOURCE_DIR
// The documentation's table of commands, one row each, names every command there is and no other,
// with every option of the command's own syntax; the help itself is orvlog's (orvlog help).
TEST(OrvlogCommandLine, TheDocumentedCommandsAreTheRegisteredOnes)
{
    std::vector<std::string> rows;
    // The pages are tried in order, and the first one with matching rows is used alone; the second
    // is read only when the first gave none. A page that cannot be opened yields no lines and so
    // counts as one without rows.
    for (const char* page : {"/docs/orvlog.md", "/README.md"})
    {
        std::ifstream file(std::string(QZ_SOURCE_DIR) + page);
        for (std::string line; std::getline(file, line);)
        {
            // A row counts when its first cell is a synopsis in backticks. From a line starting "|
            // `ps` |" the closing mark is found at position 5, and the two characters from
            // position 3 give "ps".
            if (line.compare(0, 3, "| `") == 0 && line.find("` |") != std::string::npos)
            {
                rows.push_back(line.substr(3, line.find("` |") - 3));
            }
        }
        if (!rows.empty())
        {
            break;
        }
    }
    std::vector<std::string> documented;
    for (const std::string& synopsis : rows)
    {
        // A synopsis without a space has no arguments: find gives npos, and substr then returns
        // the whole text as the name.
        const std::string name = synopsis.substr(0, synopsis.find(' '));
        const CommandDescriptor* command = orvlog::FindCommand(name);
        if (command == nullptr)
        {
            continue; // a row of another table
        }
        documented.push_back(name);
        for (const orvlog::OptionSyntax& option : command->syntax.options)
        {
            const std::string shown = option.shortName != 0 ? std::string("-") + option.shortName
                                                            : std::string("--") + option.name;
            EXPECT_NE(std::string::npos, synopsis.find(shown)) << synopsis << ": " << shown;
        }
        // This works both ways: a command that takes the filters must show "[filters]" in its row,
        // and a row that shows it must belong to such a command.
        EXPECT_EQ(command->syntax.filters, synopsis.find("[filters]") != std::string::npos)
            << synopsis;
    }
    std::vector<std::string> registered;
    for (const CommandDescriptor* command : orvlog::Commands())
    {
        // A command without a summary is not expected in the documentation, so it is left out of
        // the comparison.
        if (command->summary != nullptr)
        {
            registered.push_back(command->name);
        }
    }
    // Comparing the vectors checks order and repetition too: the table has to follow the order of
    // registration, with one row per command.
    EXPECT_EQ(registered, documented);
}
#endif

TEST(OrvlogCommandLine, EnableSettingsAreTyped)
{
    Invocation invocation;
    std::string error;
    // The command line mixes both ways of giving a value, "--level=warning" and "--prefix
    // date,type", which must lead to the same kind of result. Turning the debugger output off is
    // accepted because --file leaves another output, and --exclusive because a module is switched
    // on.
    ASSERT_TRUE(
        orvlog::ParseInvocation({"enable", "--level=warning", "--file", "C:\\Logs", "--pid-in-name",
                                 "off", "--prefix", "date,type", "--module", "OrvAddIn=on",
                                 "--module", "Other=off", "--exclusive", "--debugger=off"},
                                invocation, error))
        << error;
    const orvlog::EnableSettings& s = invocation.Get<orvlog::EnableOptions>().settings;
    EXPECT_EQ(2, s.level);
    EXPECT_FALSE(s.debugger);
    EXPECT_TRUE(s.file);
    EXPECT_EQ("C:\\Logs", s.directory);
    EXPECT_FALSE(s.pidInName);
    EXPECT_TRUE(s.prefixDate && s.prefixType);
    // --prefix replaces the whole choice: the parts it does not name are off.
    EXPECT_FALSE(s.prefixModule || s.prefixPid || s.prefixTid);
    // Modules stay in the order in which they were given, each with its own switch.
    EXPECT_EQ((std::vector<std::pair<std::string, bool>>{{"OrvAddIn", true}, {"Other", false}}),
              s.modules);
    EXPECT_TRUE(s.exclusive);

    // The same invocation is used again, so the checks below also show that nothing is left from
    // the line before: the debugger is on again and the level is back at 1. --file is followed by
    // another option here, which must not be taken as its directory; the directory stays empty.
    ASSERT_TRUE(
        orvlog::ParseInvocation({"enable", "--file", "--prefix", "none"}, invocation, error));
    EXPECT_TRUE(invocation.Get<orvlog::EnableOptions>().settings.file);
    EXPECT_EQ("", invocation.Get<orvlog::EnableOptions>().settings.directory);
    EXPECT_TRUE(invocation.Get<orvlog::EnableOptions>().settings.debugger);
    EXPECT_EQ(1, invocation.Get<orvlog::EnableOptions>().settings.level);
    const orvlog::EnableSettings& defaults = invocation.Get<orvlog::EnableOptions>().settings;
    // No limit option was given, so these are the values that a plain enable uses.
    EXPECT_EQ(10240u, defaults.maxFileSize);
    EXPECT_EQ(20u, defaults.maxFiles);
    EXPECT_EQ(200u, defaults.maxTotalSize);

    // The limits take hexadecimal as well, 0x10 being 16, and 0 is a valid number here rather than
    // a mistake.
    ASSERT_TRUE(orvlog::ParseInvocation(
        {"enable", "--max-file-size", "64", "--max-files=0", "--max-total-size", "0x10"},
        invocation, error))
        << error;
    const orvlog::EnableSettings& limits = invocation.Get<orvlog::EnableOptions>().settings;
    EXPECT_EQ(64u, limits.maxFileSize);
    EXPECT_EQ(0u, limits.maxFiles);
    EXPECT_EQ(16u, limits.maxTotalSize);
}

// --event-log takes the two levels by name, lets the other outputs be off, and --host only goes
// with it; live offers no way to turn it on.
TEST(OrvlogCommandLine, EnableTakesTheEventLogAndTheHostOfItsMessageFile)
{
    Invocation invocation;
    std::string error;
    // With --debugger off, the event log is the only output left, and that is enough. The same
    // line without --event-log is among the refused ones below.
    ASSERT_TRUE(orvlog::ParseInvocation(
        {"enable", "--event-log", "warnings", "--debugger", "off", "--host", "C:\\Apps\\host.exe"},
        invocation, error))
        << error;
    const orvlog::EnableSettings& s = invocation.Get<orvlog::EnableOptions>().settings;
    EXPECT_EQ(orvlog::kEventLogWarnings, s.eventLog);
    EXPECT_EQ("C:\\Apps\\host.exe", s.host);
    ASSERT_TRUE(orvlog::ParseInvocation({"enable", "--event-log=errors"}, invocation, error));
    EXPECT_EQ(orvlog::kEventLogErrors, invocation.Get<orvlog::EnableOptions>().settings.eventLog);
    ASSERT_TRUE(orvlog::ParseInvocation({"enable"}, invocation, error));
    // 0 stands for no event log, which is the default; the parse before this one had set it to
    // errors, so this also shows the reset.
    EXPECT_EQ(0u, invocation.Get<orvlog::EnableOptions>().settings.eventLog);

    // Each text is a fragment that the message must contain. Some are no more than the option's
    // name, where the check is only that the message says which option is meant.
    const std::pair<std::vector<std::string>, const char*> refused[] = {
        {{"enable", "--event-log", "information"}, "'--event-log' takes errors or warnings"},
        {{"enable", "--event-log"}, "--event-log"},
        {{"enable", "--host", "C:\\Apps\\host.exe"}, "give that too"},
        {{"enable", "--debugger", "off"}, "leaves no output"},
        {{"live", "1", "--event-log", "errors"}, "event-log"},
    };
    for (const auto& row : refused)
    {
        EXPECT_FALSE(orvlog::ParseInvocation(row.first, invocation, error)) << row.second;
        EXPECT_NE(std::string::npos, error.find(row.second)) << error;
    }
}

// The program's own options are its own, after the first operand or after "--".
TEST(OrvlogCommandLine, RunKeepsTheProgramsArguments)
{
    Invocation invocation;
    std::string error;
    // "--level" appears twice on purpose. The first comes before the program and sets orvlog's own
    // filter; the second comes after host.exe and must reach the program untouched, together with
    // "-x", which orvlog does not know.
    ASSERT_TRUE(orvlog::ParseInvocation({"run", "--level", "error", "host.exe", "--level", "-x"},
                                        invocation, error))
        << error;
    EXPECT_EQ((std::vector<std::string>{"host.exe", "--level", "-x"}),
              invocation.Get<orvlog::RunOptions>().program);
    EXPECT_EQ(orvlog::Level::Error, invocation.Get<orvlog::RunOptions>().filter.minLevel);
    // The "--" ends orvlog's options, so a program whose name starts with dashes can be given. The
    // marker itself is not passed on as part of the program's arguments.
    ASSERT_TRUE(orvlog::ParseInvocation({"run", "--", "--odd-name.exe"}, invocation, error));
    EXPECT_EQ((std::vector<std::string>{"--odd-name.exe"}),
              invocation.Get<orvlog::RunOptions>().program);
}

TEST(OrvlogCommandLine, TailFollowStartsWithTheLastTenRecords)
{
    struct Case
    {
        std::vector<std::string> args;
        int64_t lines;
    };
    // -1 stands for every record. Following changes the default of tail to 10, but a count that is
    // given wins, even 0 or "all". For export, -f does not bring in the limit, so it still starts
    // from the first record.
    const Case cases[] = {
        {{"tail", "a.log"}, -1},
        {{"tail", "-f", "a.log"}, 10},
        {{"tail", "-f", "-n", "3", "a.log"}, 3},
        {{"tail", "-f", "-n", "0", "a.log"}, 0},
        {{"tail", "-f", "-n", "all", "a.log"}, -1},
        {{"tail", "-n", "all", "a.log"}, -1},
        {{"export", "-f", "a.log"}, -1},
    };
    for (const Case& c : cases)
    {
        Invocation invocation;
        std::string error;
        ASSERT_TRUE(orvlog::ParseInvocation(c.args, invocation, error)) << error;
        EXPECT_EQ(c.lines, invocation.Get<orvlog::ReadOptions>().lines) << c.args[1];
    }
}

// Runs each spelling through the commands that take a level and expects the same number from them,
// so that no command can grow a list of names of its own. Upper and lower case make no difference.
TEST(OrvlogCommandLine, OneSetOfLevelNames)
{
    struct Case
    {
        const char* name;
        int level;
    };
    const Case cases[] = {{"information", 1}, {"info", 1},  {"INFO", 1}, {"warning", 2},
                          {"warn", 2},        {"error", 3}, {"Err", 3}};
    for (const Case& c : cases)
    {
        Invocation invocation;
        std::string error;
        for (const char* command : {"tail", "export", "watch"})
        {
            std::vector<std::string> args = {command, "--level", c.name};
            // The watch command reads no files, so a file name would be refused as an operand; the
            // other two need one.
            if (std::string(command) != "watch")
            {
                args.push_back("a.log");
            }
            ASSERT_TRUE(orvlog::ParseInvocation(args, invocation, error)) << command << error;
            // The options are read here through the part that the three commands share, although
            // other tests read those of tail as ReadOptions. Get therefore has to work with the
            // common type as well as the command's own.
            EXPECT_EQ(c.level,
                      static_cast<int>(invocation.Get<orvlog::OutputOptions>().filter.minLevel))
                << command << " " << c.name;
        }
        ASSERT_TRUE(orvlog::ParseInvocation({"live", "12", "--level", c.name}, invocation, error))
            << error;
        EXPECT_EQ(c.level, invocation.Get<orvlog::LiveOptions>().level) << c.name;
        ASSERT_TRUE(orvlog::ParseInvocation({"enable", "--level", c.name}, invocation, error))
            << error;
        EXPECT_EQ(c.level, invocation.Get<orvlog::EnableOptions>().settings.level) << c.name;
        // The set command stores the level as a plain number for the registry value, hence the
        // unsigned comparison.
        ASSERT_TRUE(orvlog::ParseInvocation({"set", "DebugType", c.name}, invocation, error))
            << error;
        EXPECT_EQ(static_cast<uint32_t>(c.level),
                  invocation.Get<orvlog::SetOptions>().setting.number)
            << c.name;
    }
    Invocation invocation;
    std::string error;
    // "off" is a level only where output is being configured, for live and for DebugType, and
    // gives 0. As a filter for tail it is refused. Shortened names are not guessed either: "err"
    // is on the list, "inf" is not.
    ASSERT_TRUE(orvlog::ParseInvocation({"live", "12", "--level", "OFF"}, invocation, error));
    EXPECT_EQ(0, invocation.Get<orvlog::LiveOptions>().level);
    ASSERT_TRUE(orvlog::ParseInvocation({"set", "DebugType", "off"}, invocation, error));
    EXPECT_EQ(0u, invocation.Get<orvlog::SetOptions>().setting.number);
    EXPECT_FALSE(orvlog::ParseInvocation({"tail", "--level", "off", "a.log"}, invocation, error));
    EXPECT_FALSE(orvlog::ParseInvocation({"enable", "--level", "inf"}, invocation, error));
}

TEST(OrvlogCommandLine, TailAndFilters)
{
    Invocation invocation;
    std::string error;
    // In "-fn" the first letter is a plain switch and the second takes the next argument, 5. A
    // repeated --pid adds to the list instead of replacing it or failing, and ids may be decimal
    // or hexadecimal in the same line.
    ASSERT_TRUE(orvlog::ParseInvocation({"tail", "-fn", "5", "--for=3", "--pid", "0x150", "--pid",
                                         "12", "--tid", "0x154", "--module", "OrvAddIn", "--grep",
                                         "disk", "-o", "out.txt", "a.log", "b.log"},
                                        invocation, error))
        << error;
    const orvlog::ReadOptions& tail = invocation.Get<orvlog::ReadOptions>();
    EXPECT_TRUE(tail.follow);
    EXPECT_EQ(5, tail.lines);
    EXPECT_EQ(3u, tail.forSeconds);
    EXPECT_EQ((std::vector<uint32_t>{0x150, 12}), tail.filter.pids);
    EXPECT_EQ((std::vector<uint32_t>{0x154}), tail.filter.tids);
    EXPECT_EQ((std::vector<std::string>{"OrvAddIn"}), tail.filter.modules);
    EXPECT_EQ(1u, tail.filter.patterns.size());
    EXPECT_EQ("out.txt", tail.outputFile);
    EXPECT_EQ((std::vector<std::string>{"a.log", "b.log"}), tail.files);

    ASSERT_TRUE(orvlog::ParseInvocation({"attach", "0x1F"}, invocation, error)) << error;
    EXPECT_EQ(0x1Fu, invocation.Get<orvlog::AttachOptions>().pid);
}

// -e is --grep's short form: every pattern given either way is one of the alternatives, and -i
// and -v apply to them all, as grep takes -e and its pattern operand.
TEST(OrvlogCommandLine, PatternsByEAndGrepAreAlternatives)
{
    struct Case
    {
        std::vector<std::string> args;
        const char* record;
        bool matches;
    };
    // The patterns are joined first and -v inverts the joint result, so with -v a record passes
    // only when none of them is found: "net down" is dropped although "disk" is missing from it.
    // After -e the next argument is the pattern even when it starts with a dash, and in "-ie" the
    // pattern belongs to the last letter.
    const Case cases[] = {
        {{"-e", "disk", "-e", "net"}, "Error : net down", true},
        {{"-e", "disk", "-e", "net"}, "Error : cpu hot", false},
        {{"-e", "disk", "--grep", "cpu"}, "Error : cpu hot", true},
        {{"-e", "-dash"}, "Error : a -dash here", true},
        {{"-i", "-e", "DISK", "-e", "NET"}, "Error : net down", true},
        {{"-v", "-e", "disk", "-e", "net"}, "Error : net down", false},
        {{"-v", "-e", "disk", "-e", "net"}, "Error : cpu hot", true},
        {{"-ie", "disk"}, "Error : DISK full", true},
    };
    for (const Case& c : cases)
    {
        for (const char* command : {"tail", "export", "watch"})
        {
            std::vector<std::string> args = {command};
            args.insert(args.end(), c.args.begin(), c.args.end());
            if (std::string(command) != "watch")
            {
                args.push_back("a.log");
            }
            Invocation invocation;
            std::string error;
            ASSERT_TRUE(orvlog::ParseInvocation(args, invocation, error)) << command << error;
            // The filter is applied to a real record instead of inspecting the stored patterns, so
            // the test holds however the alternatives are kept.
            EXPECT_EQ(c.matches, invocation.Get<orvlog::OutputOptions>().filter.Matches(
                                     orvlog::ParseRecord(c.record)))
                << command << " " << c.args[1] << " on " << c.record;
        }
    }
}

// -C sets both sides, -A and -B their own whatever the order; 0 is context too (separators
// between matches that do not touch); -c counts.
TEST(OrvlogCommandLine, ContextAndCount)
{
    struct Case
    {
        std::vector<std::string> args;
        // Separate from the two counts, because "-A 0" asks for context with both of them at 0,
        // which is not the same as asking for none.
        bool context;
        uint32_t before;
        uint32_t after;
        bool count;
    };
    // In "-A 1 -C 4" the later -C fills only the side that has no value of its own, giving 4
    // before and 1 after; "-C 4 -B 0" gives 0 before and 4 after. A short option also takes its
    // value attached, as in "-C2".
    const Case cases[] = {
        {{"tail"}, false, 0, 0, false},
        {{"tail", "-C", "2"}, true, 2, 2, false},
        {{"tail", "-C2"}, true, 2, 2, false},
        {{"tail", "--context=3"}, true, 3, 3, false},
        {{"tail", "-A", "1", "-C", "4"}, true, 4, 1, false},
        {{"tail", "-C", "4", "-B", "0"}, true, 0, 4, false},
        {{"tail", "-B", "1000"}, true, 1000, 0, false},
        {{"tail", "-A", "0"}, true, 0, 0, false},
        {{"tail", "-f", "-A", "5"}, true, 0, 5, false},
        {{"tail", "-c", "-e", "x"}, false, 0, 0, true},
        {{"export", "--before-context", "2", "--after-context", "1"}, true, 2, 1, false},
        {{"export", "--count", "--format", "csv"}, false, 0, 0, true},
    };
    for (const Case& c : cases)
    {
        std::vector<std::string> args = c.args;
        // The file is added before args[1] is used in the messages below, so that element exists
        // even for the row with nothing but "tail".
        args.push_back("a.log");
        Invocation invocation;
        std::string error;
        ASSERT_TRUE(orvlog::ParseInvocation(args, invocation, error)) << error;
        const orvlog::ReadOptions& options = invocation.Get<orvlog::ReadOptions>();
        EXPECT_EQ(c.context, options.context) << args[1];
        EXPECT_EQ(c.before, options.before) << args[1];
        EXPECT_EQ(c.after, options.after) << args[1];
        EXPECT_EQ(c.count, options.count) << args[1];
    }
}

// Without --bare, watch leaves out its own prefix only before a string that carries one.
TEST(OrvlogCommandLine, WatchBare)
{
    Invocation invocation;
    std::string error;
    // Without the option the prefix depends on each captured string; with --bare, further down, it
    // is off for all of them, and a filter in the same line makes no difference to that.
    ASSERT_TRUE(orvlog::ParseInvocation({"watch"}, invocation, error)) << error;
    EXPECT_EQ(orvlog::CapturePrefix::UnlessStamped, invocation.Get<orvlog::WatchOptions>().prefix);
    ASSERT_TRUE(orvlog::ParseInvocation({"watch", "--bare", "--level", "warn"}, invocation, error))
        << error;
    EXPECT_EQ(orvlog::CapturePrefix::Never, invocation.Get<orvlog::WatchOptions>().prefix);
}

TEST(OrvlogCommandLine, ReportAndBundleTakeATimeWindow)
{
    Invocation invocation;
    std::string error;
    ASSERT_TRUE(orvlog::ParseInvocation(
        {"report", "--since", "2026-12-24 16:04", "-o", "r.html", "a.log", "C:\\Logs"}, invocation,
        error))
        << error;
    EXPECT_EQ(&orvlog::ReportCommand(), invocation.command);
    const orvlog::ReportOptions& report = invocation.Get<orvlog::ReportOptions>();
    EXPECT_TRUE(report.window.hasSince);
    EXPECT_FALSE(report.window.hasUntil);
    int64_t since = 0;
    // The expected bound comes from ParseTimeBound itself, so this checks that the option's text
    // reaches the window, not the date arithmetic.
    ASSERT_TRUE(orvlog::ParseTimeBound("2026-12-24 16:04", false, 0, since));
    EXPECT_EQ(since, report.window.since);
    EXPECT_EQ("r.html", report.outputFile);
    EXPECT_EQ((std::vector<std::string>{"a.log", "C:\\Logs"}), report.files);

    // The bundle command shares its options type with report but needs no operand. The invocation
    // still held two files and an output name from the report line, so the empty values below show
    // that they were cleared.
    ASSERT_TRUE(orvlog::ParseInvocation({"bundle", "--until=2026-12-24"}, invocation, error))
        << error;
    EXPECT_EQ(&orvlog::BundleCommand(), invocation.command);
    const orvlog::ReportOptions& bundle = invocation.Get<orvlog::ReportOptions>();
    EXPECT_TRUE(bundle.window.hasUntil);
    EXPECT_TRUE(bundle.files.empty());
    EXPECT_EQ("", bundle.outputFile);

    ASSERT_TRUE(
        orvlog::ParseInvocation({"export", "--format=trace-event", "a.log"}, invocation, error))
        << error;
    EXPECT_EQ(orvlog::ExportFormat::TraceEvent, invocation.Get<orvlog::ReadOptions>().format);
}

// The reading commands and watch take the window, a duration for --for, regular expressions
// with -i and -v, and warn; the mistakes are usage errors that say what the option takes.
TEST(OrvlogCommandLine, TimeWindowsDurationsAndSearch)
{
    Invocation invocation;
    std::string error;
    // "5m" is counted back from now, while the upper bound is a fixed time written with a "T"
    // between day and hour. Both forms have to work in the same window, for each of the commands.
    for (const char* command : {"tail", "export", "watch", "report", "bundle"})
    {
        std::vector<std::string> args = {command, "--since", "5m", "--until", "2099-01-01T10:00"};
        // Of these commands, watch and bundle go without an operand; the others get "-" as their
        // file.
        if (std::string(command) != "watch" && std::string(command) != "bundle")
        {
            args.push_back("-");
        }
        ASSERT_TRUE(orvlog::ParseInvocation(args, invocation, error)) << command << ": " << error;
        const auto& options = invocation.Get<orvlog::OutputOptions>();
        EXPECT_TRUE(options.window.hasSince && options.window.hasUntil) << command;
        EXPECT_LT(options.window.since, orvlog::LocalNowMs()) << command;
        // Five minutes are 300000 ms. The extra 1000 ms allow for the time that passes between the
        // parse and this call, so the check belongs close after it.
        EXPECT_GT(options.window.since, orvlog::LocalNowMs() - 301000) << command;
    }
    ASSERT_TRUE(orvlog::ParseInvocation(
        {"tail", "-f", "--for", "2m", "--level", "warn", "-iv", "--grep", "disk (low|full)", "-"},
        invocation, error))
        << error;
    const orvlog::ReadOptions& tail = invocation.Get<orvlog::ReadOptions>();
    EXPECT_EQ(120u, tail.forSeconds);
    EXPECT_EQ(orvlog::Level::Warning, tail.filter.minLevel);
    EXPECT_EQ((std::vector<std::string>{"-"}), tail.files);
    // With -i the pattern finds "Disk LOW", and -v then turns that into a refusal; "disk fine"
    // fits neither alternative and passes. Both records are warnings, so the level lets them
    // through and the pattern alone decides.
    const orvlog::LogRecord low = orvlog::ParseRecord("Warning : Disk LOW");
    const orvlog::LogRecord fine = orvlog::ParseRecord("Warning : disk fine");
    EXPECT_FALSE(tail.filter.Matches(low));
    EXPECT_TRUE(tail.filter.Matches(fine));

    // The window "--since 1m --until 1h" is refused because both count back from now: one minute
    // ago is later than one hour ago. For --for, "2w" fails on its unit, while "2d" is well formed
    // but is 172800 s, above the limit.
    const struct
    {
        std::vector<std::string> args;
        const char* error;
    } refused[] = {
        {{"tail", "-f", "--for", "2w", "a"}, "'--for' takes seconds or a number with s, m, h or d"},
        {{"tail", "-f", "--for", "2d", "a"}, "from 1 s to 86400 s, not '2d'"},
        {{"tail", "--since", "soon", "a"}, "'--since' takes a local time"},
        {{"tail", "--since", "1m", "--until", "1h", "a"}, "'--since' is after '--until'"},
        {{"tail", "--grep", "(", "a"}, "'--grep' takes a regular expression"},
        {{"tail", "-v", "a"}, "'-v' needs '--grep'"},
        {{"watch", "-i"}, "'-i' needs '--grep'"},
        {{"run", "--since", "5m", "host.exe"}, "unknown option '--since'"},
    };
    for (const auto& row : refused)
    {
        EXPECT_FALSE(orvlog::ParseInvocation(row.args, invocation, error)) << row.args[1];
        EXPECT_NE(std::string::npos, error.find(row.error)) << error;
    }
}

// What the C runtime's parser of the started program must give back.
TEST(OrvlogCommandLine, ArgumentsAreQuotedForTheProgramsParser)
{
    // An argument without spaces or quotes stays as it is, even with a backslash at its end.
    // Within quotes, backslashes matter only before a quote: in row 4 the last one is doubled, or
    // it would escape the closing quote. Row 6 has a backslash and a quote, which become three
    // backslashes and a quote: two for the first, one to escape the second. The empty argument
    // needs its pair of quotes, or it would vanish from the command line.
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
