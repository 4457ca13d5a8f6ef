// orvlog's command line: the subcommand, its options and operands, checked and typed. A usage
// error comes back as one line for standard error; the program then exits with 2. Portable.
#pragma once

#include "tools/orvlog/Configuration.h"
#include "tools/orvlog/Export.h"
#include "tools/orvlog/Filter.h"
#include "tools/orvlog/TimeWindow.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

enum class Command
{
    Help,
    Status,
    Enable,
    Disable,
    Set,
    Unset,
    Watch,
    Run,
    Attach,
    Tail,
    Export,
    Report,
    Bundle,
};

// "status", "enable", ...; "help" for Help.
const char* CommandName(Command command);

struct Invocation
{
    Command command = Command::Help;
    // Help: the command asked about; Help itself for the overview.
    Command topic = Command::Help;
    std::string host;                 // status --host
    EnableSettings enable;            // enable
    Setting setting;                  // set, unset
    Filter filter;                    // watch, run, attach, tail, export
    std::string outputFile;           // -o: UTF-8 to that file instead of standard output
    uint32_t forSeconds = 0;          // --for: stop after that long; 0 for no limit
    std::vector<std::string> program; // run: the program and its arguments
    uint32_t pid = 0;                 // attach
    bool follow = false;              // tail -f, export -f
    int64_t lines = -1;               // tail -n; -1 for every record
    std::vector<std::string> files;   // tail, export, report: files, patterns, directories;
                                      // bundle: directories
    ExportFormat format = ExportFormat::JsonLines; // export --format
    TimeWindow window;                             // report, bundle: --since, --until
};

// args: everything after the program's own name, in UTF-8. False with the message of a usage
// error ("orvlog enable: unknown option '--x'; see orvlog enable --help").
bool ParseInvocation(const std::vector<std::string>& args, Invocation& invocation,
                     std::string& error);

// One argument quoted for a Windows command line, so that the C runtime's parser of the program
// gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

} // namespace orvlog
