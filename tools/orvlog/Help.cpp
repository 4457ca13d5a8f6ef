// Help texts. Each ends with the command's exit codes.
#include "tools/orvlog/Help.h"

namespace orvlog
{

namespace
{

// Shared by the watch, run, attach, tail and export pages, so an option listed here is promised by
// all five. In a raw string the line breaks and spaces are printed as typed, and the text starts
// right after the opening parenthesis to avoid an empty first line. A closing parenthesis directly
// followed by a double quote would end the literal.
const char kFilters[] =
    R"(Filters (values of one option are alternatives, different options must all match):
  --level LEVEL  information, warning or error: that type and the more severe ones
  --module NAME  the module prefix, letter case ignored (repeatable)
  --pid ID       the sending process (repeatable; decimal or 0x hexadecimal)
  --tid ID       the thread id prefix (repeatable)
  --grep TEXT    lines that contain TEXT (repeatable)
  -o FILE        write the lines to FILE as UTF-8 instead of to standard output
Lines are coloured by type on a console, never when the output is redirected or NO_COLOR is set.
When the reader of the output goes away (a closed pipe, as with | head), orvlog stops at its next
write, quietly; any other failed write (a full disk) is an error.
)";

// The command list is typed by hand, not derived from Command: a new command needs a line here, a
// page of its own and a case in HelpText. This text also serves as the fallback after the switch
// there.
const char kOverview[] = R"(usage: orvlog COMMAND [options]

The support tool of OrvAdLog.dll: says why nothing is logged, turns logging on and off, watches
the debugger output, and reads, follows and merges the log files.

Commands:
  status    what the library makes of the configuration, and every reason it would write nothing
  enable    write a whole configuration that logs, in the view the library reads
  disable   remove the configuration
  set       write one value with its correct type
  unset     remove one value
  watch     capture the debugger output of every process, without attaching
  run       start a program under the debugger API and capture its strings whole
  attach    capture the strings of a running process, then leave it running
  tail      decode log files to UTF-8, follow them (-f), merge several by time
  export    the log files' records as JSON Lines, CSV or trace-event JSON, for other tools
  report    one HTML page of the log files: lanes per thread, histogram, errors, summary
  bundle    one zip to send back: the log files of a time window, their report, the status

orvlog COMMAND --help tells more. Results go to standard output, orvlog's own messages to
standard error. Every command exits with 2 for a usage error.
)";

// Codes 0 and 1 are the two values of Diagnosis::ExitCode, so a change of meaning there must be
// carried over here. The path given with --host corresponds to the host argument of Diagnose,
// which may be empty.
const char kStatus[] = R"(usage: orvlog status [--host PATH]

Reads the configuration below HKLM\Software\Orvane\Quazel\Debug the way OrvAdLog.dll reads it
(the 32-bit view on a 64-bit system), with the library's own code, and prints the settings the
library will apply. It also looks into the 64-bit view and HKEY_CURRENT_USER, and names every
reason why nothing, or nothing in the log file, would be written, each with its fix.

Options:
  --host PATH  the host executable: the log file's directory when Directory is not set, checked
               for writing; the report gives the log file's exact path (<pid> for the process id)

Exit codes: 0 traces reach every enabled output; 1 some enabled output, or all of them, would
receive nothing (each cause is named); 2 usage error.
)";

// Exit code 1 covers two different outcomes, nothing written and written with a problem left, so a
// script cannot tell from the code alone whether the configuration changed. The continuation lines
// of the usage are aligned with typed spaces and have to be realigned by hand when the first line
// changes.
const char kEnable[] = R"(usage: orvlog enable [--level LEVEL] [--debugger on|off] [--file [DIR]]
                     [--pid-in-name on|off] [--prefix LIST|none] [--module NAME=on|off]...
                     [--exclusive]

Replaces DebugOutput below HKLM\Software\Orvane\Quazel\Debug, in the view the library reads, with
a configuration that logs, every value written with its correct type; then prints the status.
Running the same command again gives the same state. Hosts read the configuration when they
start; running ones keep theirs.

Options:
  --level LEVEL        information (default), warning or error: the least severe type written
  --debugger on|off    send each line to the debugger output (default on)
  --file [DIR]         also write the log file, in DIR (which must exist) or beside the host
  --pid-in-name on|off the process id in the log file's name (default on)
  --prefix LIST|none   the line prefixes, a list of date, module, pid, tid, type (default all)
  --module NAME=on|off a per-module switch below Modules (repeatable)
  --exclusive          only the modules listed with on write (needs --module OrvAddIn=on)

Exit codes: 0 written, and traces reach every enabled output; 1 not written (access denied: run
elevated; a directory that cannot be used), or written but status names a problem; 2 usage error.
)";

// A missing configuration counts as success, so the command can be repeated in a script without a
// check first. The page takes no filters and therefore carries its exit codes itself, as do those
// of status, enable, set, unset, report and bundle.
const char kDisable[] = R"(usage: orvlog disable

Removes HKLM\Software\Orvane\Quazel\Debug and everything below it from the view the library
reads; hosts started from then on write nothing. Removing a configuration that is not there is
not an error. Copies in the other view or under HKEY_CURRENT_USER are named, not removed.

Exit codes: 0 removed or not there; 1 not removed (access denied: run elevated); 2 usage error.
)";

// The page for unset refers here for NAME, so this list describes both commands. The raw string
// lets Modules\MODULE stand with a single backslash, which an ordinary literal would take as the
// start of an escape.
const char kSet[] = R"(usage: orvlog set NAME VALUE

Writes one value below DebugOutput, in the view the library reads, with the type the library
reads it as, and prints the resulting status in one line.

NAME is one of DebugType, Directory, OutputToDebugger, OutputToFile, AppendProcessIdToFile,
PrependDateTime, PrependModuleName, PrependProcessId, PrependThreadId, PrependType, AppendNewLine,
ExclusiveModules, MaxFileSize, MaxFiles, MaxTotalSize (letter case ignored), or Modules\MODULE
for a per-module switch.
VALUE: for DebugType off, information, warning, error or a number (REG_DWORD); for Directory an
existing directory, literally, without environment references (REG_SZ); for MaxFileSize (KiB),
MaxFiles and MaxTotalSize (MiB) a number, 0 for no limit (REG_DWORD); for the others on, off or
a number (REG_DWORD).

Exit codes: 0 written; 1 not written (access denied: run elevated; a directory that cannot be
used); 2 usage error (unknown name, impossible value).
)";

// Unset differs from setting a switch to off: the value is gone and the library's default applies,
// whichever way that default goes. The names are not repeated here, so a change to them belongs in
// the page for set.
const char kUnset[] = R"(usage: orvlog unset NAME

Removes one value below DebugOutput (NAME as for orvlog set, Modules\MODULE included) from the
view the library reads; the library then uses its default. Removing a missing value is not an
error.

Exit codes: 0 removed or not there; 1 not removed (access denied: run elevated); 2 usage error.
)";

// The figure of 4091 follows from the buffer's layout: 4096 bytes, less 4 for the sender's process
// id and 1 for the terminating zero. The --for option stands here and not among the shared filters
// because run does not offer it. The exit codes are missing from this text because WithFilters
// puts them after the filters.
const char kWatch[] = R"(usage: orvlog watch [filters] [--for SECONDS]

Captures the debugger output of every process of this session without attaching to any, through
the shared buffer DBWIN_BUFFER and its events, as debugger-output viewers do. Prints one line per
string: the capture time, the sender's process id and the string. Strings are cut there at about
4 KiB (4091 bytes); orvlog run and orvlog attach receive them whole. Only one such viewer can run
at a time. Ctrl+C ends the capture.

Options:
  --for SECONDS  end after that many seconds
)";

// Options for orvlog, filters included, have to come before PROGRAM, since everything after it is
// passed on. The exit code 1 named at the end is the one given to the ended program; what orvlog
// itself returns then is told in kRunExits and depends on whether the reader left or a write
// failed.
const char kRun[] = R"(usage: orvlog run [filters] [--] PROGRAM [ARGUMENTS...]

Starts PROGRAM under the debugger API (that process only, not the ones it starts) and prints
every string it sends to the debugger, whole, one line each with the capture time and its process
id. The program's own standard output and error go to orvlog's standard error, apart from the
capture. Arguments after PROGRAM are the program's, options included. When the reader of the
output goes away, or a write fails, orvlog ends the program (TerminateProcess, exit code 1).
)";

// PID here is the process to attach to, a plain operand, and is separate from the --pid filter in
// the shared text that follows. Unlike run, the end of the capture does not end the process.
const char kAttach[] = R"(usage: orvlog attach [filters] [--for SECONDS] PID

Attaches the debugger API to the running process PID and prints every string it sends, whole,
until Ctrl+C, --for SECONDS, the end of the process, or the reader of the output going away;
then detaches and leaves the process running.
)";

// An example of the merge: if A is given before B and both hold a line of 10:05, the one from A
// comes first, and a line without a date after it in A is printed before the line from B. The page
// for export refers here for files, patterns, order and the -o rule, so a change to these
// describes both commands.
const char kTail[] = R"(usage: orvlog tail [-f] [-n N] [filters] [--for SECONDS] FILE...

Decodes the library's UTF-16LE log files to UTF-8 lines. With several files, one timeline merged
by the date-time prefix: each file keeps its own order, equal times keep the order of the files
given, and lines without that prefix stay with the line before them in their file. A FILE with *
or ? stands for every file it matches, in name order (C:\Logs\OrvAddIn-*.log).

Options:
  -f, --follow   then print lines appended while it runs; also follows a file that appears
                 later, or is replaced or cut back (read again from its start)
  -n, --lines N  only the last N lines of what is there at the start
  --for SECONDS  with -f, end after that many seconds

Files are read while the library writes them, in pieces: memory does not grow with their size.
A last line without its line end is shown when the file is read to its end, or with -f once it is
complete. With -f a pattern is matched again as it runs, so new files join the timeline.

The output is never one of the files read: -o FILE, or standard output redirected to a file, that
is also a FILE operand (by any name or link) is refused with 2 before it is touched, and a pattern
passes over it.

Text that is not the library's UTF-16 (another program's lines, the padding byte the library puts
after a file of odd length) is shown as it decodes, as lines of its own: a line is cut before a
date-time prefix inside it, so the record after such text comes back whole. NUL characters are
dropped, lines longer than 1048576 characters are cut. Lines that are not the library's layout
are counted on standard error at the end.
)";

// The format names must be the ones ParseExportFormat accepts, and the fields follow the order of
// kCsvColumns, with parsed last. Ids are numbers in trace-event only; the records that
// ExportRecord makes carry them as text from HexId. The line break before the literal is not part
// of the text.
const char kExport[] =
    R"(usage: orvlog export [--format jsonl|csv|trace-event] [-f] [filters] [--for SECONDS] FILE...

Reads log files as tail does (the same files, patterns, order, -f, -o rule and text that is not
UTF-16) and writes each record as
one line of JSON (the default) or CSV, in UTF-8, with the fields
  time     ISO 8601 with milliseconds and this machine's UTC offset for that local time
  module, pid, tid, level, message
  file     the file the record came from
A field whose prefix is off in the configuration is left out (empty in CSV). A line that is not
the library's layout is kept whole as the message, marked "parsed": false (CSV: a last column
parsed, true or false, after a header line).

trace-event writes one JSON document for the browser's trace viewers: {"traceEvents": [...]}
with one instant event per record (ts in microseconds since the Unix epoch, from the local time
and this machine's UTC offset; pid and tid as numbers; the level as the category; message,
module and file in args) and the names of the processes and threads. A line without a date
joins the record before it in its file. It cannot follow (-f).

Options:
  --format F     jsonl, csv or trace-event
  -f, --follow   then export records appended while it runs
  --for SECONDS  with -f, end after that many seconds
)";

// The time format is explained only here, and the page for bundle refers to it. An example for the
// end of the window: --until 10:05 on a date includes 10:05:59.999, and a date alone includes that
// whole day. The command line takes no filters of the shared kind, as the finished page does its
// own filtering.
const char kReport[] = R"(usage: orvlog report [--since T] [--until T] [-o FILE] FILE|DIR...

Writes one self-contained HTML page of the log files (a directory: its *.log files; patterns as
in tail), which opens from disk in any current browser and makes no request of its own:
  - a timeline with one lane per process and thread, each record a mark coloured by its type,
    with zoom (wheel, buttons) and pan (drag);
  - the records per time bucket by type, as a histogram on the same time axis;
  - the errors and warnings as a list; choosing one shows the records around it in its thread
    and in its process;
  - a summary: files, processes, threads, time span, records per type, lines that did not parse.
The page filters all of them together by type, process, thread and text. Log text is shown as
text only, and the page's content security policy runs no script but its own.

Options:
  --since T, --until T  only records of that window of local time: YYYY-MM-DD, optionally with
                        hh:mm, hh:mm:ss or hh:mm:ss.mmm (--until takes the whole of what it
                        names); a line without a date goes with the record before it
  -o FILE               the page's file (default report.html)

Exit codes: 0 every file read; 1 a file could not be read, a pattern matched none, or the page
could not be written; 2 usage error.
)";

// The window selects whole files for logs/, which are stored unchanged, so these can hold records
// outside it; only the report inside the archive is limited to the window. Without DIR the
// configured directory is used, which is why a missing configuration is among the causes of exit
// code 1.
const char kBundle[] = R"(usage: orvlog bundle [--since T] [--until T] [-o FILE.zip] [DIR...]

Makes one zip to send back: the logger's files (*.log) of each DIR, or of the configured
Directory when none is given, that hold a record of the time window, unchanged, under logs/;
report.html, the report of those records; and status.txt, what orvlog status says with the
versions of Windows, orvlog and the OrvAdLog.dll files found beside orvlog and in the
directories. The entries are stored, not compressed.

Options:
  --since T, --until T  the time window, as for report
  -o FILE.zip           the archive (default orvlog-bundle.zip)

Exit codes: 0 written; 1 no directory is configured or given, a file could not be read, or the
archive could not be written; 2 usage error.
)";

// The exit codes of the five filtered commands are kept apart from their pages so that the filters
// can go between. These are ordinary literals that the compiler joins, so each line needs its own
// \n, the last one too.
const char kWatchExits[] =
    "Exit codes: 0 ended by Ctrl+C, --for or the output's reader going away; 1 another viewer\n"
    "holds the buffer, or it cannot be made, or a write failed; 2 usage error.\n";
// The program's own code is passed through, so 0, 1, 2 and 127 may come from the program as well
// as from orvlog, and a caller cannot tell them apart by number.
const char kRunExits[] =
    "Exit codes: the program's exit code; 0 the output's reader went away and the program was\n"
    "ended; 1 a write failed and the program was ended; 2 usage error; 127 the program cannot be\n"
    "started.\n";
// After a failed write the process is detached and goes on, where run would end its program.
const char kAttachExits[] =
    "Exit codes: 0 detached, or the process ended, or the output's reader went away (detached);\n"
    "1 cannot attach (no such process, access denied, another debugger) or detach, or a write\n"
    "failed (detached); 2 usage error.\n";
// Code 1 does not mean that nothing was shown: the files that could be read are still printed.
// Code 2 also covers an output that is one of the inputs, besides a mistyped command line.
const char kTailExits[] =
    "Exit codes: 0 every file read, or the output's reader went away; 1 a file could not be read\n"
    "or a pattern matched none (the others are shown), or a write failed; 2 usage error, or the\n"
    "output is one of the files.\n";

// The same codes as for tail, differing only in the word exported; a change to one text usually
// belongs in both.
const char kExportExits[] =
    "Exit codes: 0 every file read, or the output's reader went away; 1 a file could not be read\n"
    "or a pattern matched none (the others are exported), or a write failed; 2 usage error, or\n"
    "the output is one of the files.\n";

// The page of a capture command: its own text, the filters, its exit codes.
std::string WithFilters(const char* text, const char* exitCodes)
{
    // The first piece is made a std::string because two character pointers cannot be added. Each
    // piece already ends with a line break, so the added "\n" shows as one blank line between
    // them.
    return std::string(text) + "\n" + kFilters + "\n" + exitCodes;
}

} // namespace

std::string HelpText(Command command)
{
    // There is no default label, so a compiler that warns about unhandled enumerators can point to
    // a command without a page.
    switch (command)
    {
    case Command::Help:
        return kOverview;
    case Command::Status:
        return kStatus;
    case Command::Enable:
        return kEnable;
    case Command::Disable:
        return kDisable;
    case Command::Set:
        return kSet;
    case Command::Unset:
        return kUnset;
    case Command::Watch:
        // Both arguments are plain character pointers, so pairing a page with the exit codes of
        // another command would still compile; keep the two names matched in these five cases.
        return WithFilters(kWatch, kWatchExits);
    case Command::Run:
        return WithFilters(kRun, kRunExits);
    case Command::Attach:
        return WithFilters(kAttach, kAttachExits);
    case Command::Tail:
        return WithFilters(kTail, kTailExits);
    case Command::Export:
        return WithFilters(kExport, kExportExits);
    case Command::Report:
        return kReport;
    case Command::Bundle:
        return kBundle;
    }
    // Reached only by a value that no case handles; it gives such a command the overview and keeps
    // the function from ending without a return value.
    return kOverview;
}

} // namespace orvlog
