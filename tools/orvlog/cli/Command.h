// One orvlog command as a descriptor: its name, its line in the overview, its syntax, its help
// page and the parse of its options into a record of its own. The body that runs it is the
// Windows program's (win/Runner.h). The commands are listed once, in commands/Commands.cpp; the
// command line, the usage errors and the help are made from the descriptors. Portable.
#pragma once

#include "tools/orvlog/cli/CommandLine.h"
#include "tools/orvlog/records/Filter.h"
#include "tools/orvlog/records/TimeWindow.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace orvlog
{

// The options of one command, typed by its parse; each command derives its own.
struct CommandOptions
{
    virtual ~CommandOptions() = default;
};

// --color: auto colours a console unless NO_COLOR is set; always colours standard output even
// redirected (with ANSI escapes there) and despite NO_COLOR; never does not.
enum class ColorMode
{
    Auto,
    Always,
    Never,
};

// What the commands that print lines share: the filters, -o, --for and --since/--until where the
// command's syntax has them.
struct OutputOptions : CommandOptions
{
    Filter filter;
    std::string outputFile;  // -o: UTF-8 to that file instead of standard output
    uint32_t forSeconds = 0; // --for: stop after that long; 0 for no limit
    TimeWindow window;       // --since, --until
    ColorMode color = ColorMode::Auto;
};

bool ParseOutputOptions(const Parsed& parsed, OutputOptions& options, std::string& error);

// --since and --until, for the syntax of the commands that take them.
const std::vector<OptionSyntax>& TimeWindowOptions();
// options followed by --since and --until.
std::vector<OptionSyntax> WithTimeWindow(std::vector<OptionSyntax> options);
// Both inclusive: a local time as the lines carry it, or a duration before now (ParseTimeBound).
bool ParseTimeWindow(const Parsed& parsed, TimeWindow& window, std::string& error);

struct CommandDescriptor
{
    const char* name;
    const char* summary; // the overview's line; null for a command it does not list
    CommandSyntax syntax;
    const char* help;      // the page: usage, description and options, without the filters
    const char* exitCodes; // "Exit codes: ...", after the filters where the command has them
    // The options given; null with the problem in error. Each command checks its operands too.
    std::unique_ptr<CommandOptions> (*parse)(const Parsed& parsed, std::string& error);
};

// Every command, in the overview's order.
const std::vector<const CommandDescriptor*>& Commands();
// By its name; null for none.
const CommandDescriptor* FindCommand(const std::string& name);

struct Invocation
{
    const CommandDescriptor* command = nullptr;
    // The help's topic: the command asked about; null for the overview.
    const CommandDescriptor* topic = nullptr;
    bool version = false; // --version, for the help command
    std::unique_ptr<CommandOptions> options;

    // The options as the command's parse typed them.
    template <typename Options> const Options& Get() const
    {
        return dynamic_cast<const Options&>(*options);
    }
};

// args: everything after the program's own name, in UTF-8. False with the message of a usage
// error ("orvlog enable: unknown option '--x'; see orvlog enable --help").
bool ParseInvocation(const std::vector<std::string>& args, Invocation& invocation,
                     std::string& error);

// The page of one command; the overview of every command for null.
std::string HelpText(const CommandDescriptor* command);

// What --version prints: orvlog's version and that of the DLL's header it was built with.
std::string VersionText();

} // namespace orvlog
