/*
 * Defines the tail command and ParseReading, the part of the parse that export shares. Parse reads
 * the output options, then the line count, then calls ParseReading for -f and the files, and last
 * picks the default count for a followed file. That order is needed: ParseReading relies on
 * forSeconds being set already, and the last step relies on the follow flag that ParseReading
 * sets.
 */
#include "tools/orvlog/commands/TailCommand.h"

namespace orvlog
{

namespace
{

// The 10 records named under -f are the count Parse takes from kFollowLines; the text writes the
// number out, so a change of the constant has to be made here too.
const char kHelp[] =
    R"(usage: orvlog tail [-f] [-n N|all] [filters] [--since T] [--until T] [--for DURATION] FILE|DIR...

Decodes the library's UTF-16LE log files to UTF-8 lines. With several files, one timeline merged
by the date-time prefix: each file keeps its own order, equal times keep the order of the files
given, and lines without that prefix stay with the line before them in their file. A FILE with *
or ? stands for every file it matches, in name order (C:\Logs\OrvAddIn-*.log); a directory for
its *.log files, leaving out links and files with a second name (said on standard error); - is
standard input, read to its end.

Options:
  -f, --follow   then print lines appended while it runs; also follows a file that appears
                 later, or is replaced or cut back (read again from its start); a file that the
                 library's limits deleted once its process went on in a next file is passed
                 over, said once ("rotated out"). It starts with the last 10 records of what
                 is there; without -f every record is shown
  -n, --lines N  only the last N records of what is there at the start; all for every one
  --since T, --until T  only the records of that window of local time, both ends included:
                 YYYY-MM-DD, optionally with hh:mm, hh:mm:ss or hh:mm:ss.mmm after a blank or T,
                 or the log's own stamp (2026-12-24-16-04-20-105); today, yesterday, or a time
                 of today (14:05, 14:05:30); --until takes the whole of what it names; or a
                 time before now: 15m, 2h, 1d
  --for DURATION with -f, end after that long (90, 15m, 2h, 1d)

Files are read while the library writes them, in pieces: memory does not grow with their size.
A last line without its line end is shown when the file is read to its end, or with -f once it is
complete. With -f a pattern is matched again as it runs, so new files join the timeline; one
that matches no file yet waits for the first.

The output is never one of the files read: -o FILE, or standard output redirected to a file, that
is also a FILE operand (by any name or link) is refused with 2 before it is touched, and a pattern
passes over it.

Where a file's records carry a prefix, a line without one belongs to the record before it (a
message with a line break): the filters keep or drop the record whole. Only the lines before a
file's first record are lines of their own, counted on standard error at the end.

A file is UTF-16LE, as the library writes it, or UTF-8 with or without its mark, as -o writes it:
its first bytes decide (a zero byte among the first 512 makes it UTF-16). A file of neither is
refused with 1, the others are still read. Another program's text in front of the library's
records, and the padding byte the library puts after a file of odd length, are shown as they
decode: a line is cut before a date-time prefix inside it, so the record after such text comes
back whole. NUL characters are dropped. A record holds at most 1 MiB of text; the rest goes on
in records of their own, which tail prints on as the file holds them, and which the filters
look at on their own.
)";

const char kExitCodes[] =
    "Exit codes: 0 every file read, or the output's reader went away; 1 a file could not be read\n"
    "or is not text, a pattern matched none without -f (the others are shown), or a write\n"
    "failed; 2 usage error, or the output is one of the files.\n";

std::unique_ptr<CommandOptions> Parse(const Parsed& parsed, std::string& error)
{
    auto options = std::make_unique<ReadOptions>();
    // The word all is picked out before ParseCount, which would take it for a malformed number. It
    // leaves options->lines at its default, the same state as tail without -n and without -f,
    // which shows every record.
    const bool all = parsed.Has("lines") && parsed.Value("lines") == "all";
    // The three steps run left to right and stop at the first failure, so error describes the
    // first fault only. ParseCount is skipped when -n is absent or is all; otherwise it gets the
    // bounds 0 and 0x7FFFFFFF (2147483647).
    if (!ParseOutputOptions(parsed, *options, error) ||
        (parsed.Has("lines") && !all &&
         !ParseCount("-n", parsed.Value("lines"), 0, 0x7FFFFFFF, options->lines, error)) ||
        !ParseReading(parsed, *options, error))
    {
        return nullptr;
    }
    // A followed file can be long; like tail -f, show the end of it and what comes.
    if (options->follow && !parsed.Has("lines"))
    {
        // Reached only when -n was not given at all: "-f" alone gets kFollowLines, "-f -n 50"
        // keeps 50, and "-f -n all" keeps the default and so still shows everything.
        options->lines = kFollowLines;
    }
    return options;
}

} // namespace

// Call this after ParseOutputOptions: it tests options.forSeconds but does not set it, and called
// too early it would let --for through without -f. On failure options may be partly filled, so
// callers drop them, as tail and export do.
bool ParseReading(const Parsed& parsed, ReadOptions& options, std::string& error)
{
    options.follow = parsed.Has("follow");
    options.files = parsed.operands;
    // A duration only ends a follow; a plain read ends by itself. "--for 15m" gives forSeconds
    // 900, and without -f that is refused.
    if (options.forSeconds != 0 && !options.follow)
    {
        error = "'--for' needs '-f'";
        return false;
    }
    // One operand is the least; the maximum is the count itself, so any number of files, patterns
    // and directories is accepted.
    return Operands(parsed, 1, parsed.operands.size(), "FILE", error);
}

const CommandDescriptor& TailCommand()
{
    // Built on the first call, which is also when WithTimeWindow runs; later calls return the same
    // object. Parse looks options up by the long names, so "-n 50" is found under "lines".
    static const CommandDescriptor command = {
        "tail",
        "decode log files to UTF-8, follow them (-f), merge several by time",
        {WithTimeWindow({{"follow", 'f', Arity::Flag, false},
                         {"lines", 'n', Arity::Value, false},
                         {"for", 0, Arity::Value, false}}),
         true, false},
        kHelp,
        kExitCodes,
        Parse};
    return command;
}

} // namespace orvlog
