// A small getopt: long options with "=" or a following value, short ones, "--" and the help
// forms, against a table per command; then each command's own checks.
#include "tools/orvlog/CommandLine.h"

#include "tools/orvlog/Text.h"

#include <algorithm>
#include <map>

namespace orvlog
{

namespace
{

// A day: longer captures are for a service, not for a command left running.
constexpr int64_t kMaxSeconds = 86400;

// Tells CParser::Long and CParser::Short whether to look for a value and where. A new kind needs
// thought in both.
enum class Arity
{
    Flag,
    // The next argument is taken as the value whatever it starts with, so --output -x names a file
    // called -x.
    Value,
    OptionalValue, // --file or --file=DIR or --file DIR
};

// One row of the option tables. The name is also the key under which CParser::Store files the
// values, so the Has and Value calls further down have to spell it the same way.
struct OptionSyntax
{
    const char* name; // without the dashes
    char shortName;   // 0 for none
    Arity arity;
    // Where this is false, a second occurrence is an error and not a silent override.
    bool repeatable;
};

// Added by the CParser constructor to a command whose filters flag is set. Such a command must not
// list one of these names itself: Find stops at the first match, so its own row would hide the
// shared one.
const OptionSyntax kFilterOptions[] = {
    {"level", 0, Arity::Value, false}, {"module", 0, Arity::Value, true},
    {"pid", 0, Arity::Value, true},    {"tid", 0, Arity::Value, true},
    {"grep", 0, Arity::Value, true},   {"output", 'o', Arity::Value, false},
};

// Has an output row of its own, since report and bundle leave filters off and do not get the one
// above. Commands() copies this vector on its first call, so ParseInvocation must not run from
// another file's static initializer, where the vector could still be empty.
const std::vector<OptionSyntax> kWindowOptions = {
    {"since", 0, Arity::Value, false},
    {"until", 0, Arity::Value, false},
    {"output", 'o', Arity::Value, false},
};

// What CParser needs to know about one command. Operand counts and forbidden combinations of
// options are not kept here but in ParseCommand.
struct CommandSyntax
{
    Command command;
    std::vector<OptionSyntax> options;
    bool filters;
    bool stopAtOperand; // run: the first operand and everything after it is the program's
};

// FindCommand walks these rows, so a command without one would be unknown to the user. Help stays
// first because SyntaxOf falls back to front().
const std::vector<CommandSyntax>& Commands()
{
    static const std::vector<CommandSyntax> commands = {
        {Command::Help, {}, false, false},
        {Command::Status, {{"host", 0, Arity::Value, false}}, false, false},
        {Command::Enable,
         {{"level", 0, Arity::Value, false},
          {"debugger", 0, Arity::Value, false},
          {"file", 0, Arity::OptionalValue, false},
          {"pid-in-name", 0, Arity::Value, false},
          {"prefix", 0, Arity::Value, false},
          {"module", 0, Arity::Value, true},
          {"exclusive", 0, Arity::Flag, false}},
         false,
         false},
        {Command::Disable, {}, false, false},
        {Command::Set, {}, false, false},
        {Command::Unset, {}, false, false},
        {Command::Watch, {{"for", 0, Arity::Value, false}}, true, false},
        {Command::Run, {}, true, true},
        {Command::Attach, {{"for", 0, Arity::Value, false}}, true, false},
        {Command::Tail,
         {{"follow", 'f', Arity::Flag, false},
          {"lines", 'n', Arity::Value, false},
          {"for", 0, Arity::Value, false}},
         true,
         false},
        {Command::Export,
         {{"format", 0, Arity::Value, false},
          {"follow", 'f', Arity::Flag, false},
          {"for", 0, Arity::Value, false}},
         true,
         false},
        {Command::Report, kWindowOptions, false, false},
        {Command::Bundle, kWindowOptions, false, false},
    };
    return commands;
}

// The arguments sorted but still text: the shape of the options has been checked, their values
// have not. ParseCommand and its helpers turn this into the typed Invocation.
struct Parsed
{
    bool help = false;
    // Keyed by the long name even when the short one was typed, so -f and --follow meet under
    // "follow". Store adds a value whenever it makes an entry, so no list in here is empty.
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> operands;

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    // Needs Has(name) to be true, as at() throws for an option that was not given. Of several
    // values this is the last; code that wants them all reads the list in options.
    const std::string& Value(const std::string& name) const { return options.at(name).back(); }
};

// Splits the arguments into options and operands by one command's table. It keeps references to
// the syntax and to the error text, so both must outlive it.
class CParser
{
public:
    CParser(const CommandSyntax& syntax, std::string& error) : m_syntax(syntax), m_error(error)
    {
        // The merged list does not change after the constructor, which keeps the pointers returned
        // by Find and FindShort valid.
        m_options = syntax.options;
        if (syntax.filters)
        {
            m_options.insert(m_options.end(), std::begin(kFilterOptions), std::end(kFilterOptions));
        }
    }

    // Stops at the first problem, with the message in m_error. Long and Short get i by reference
    // and move it onto a value they consume, so the loop goes on behind that value. The order of
    // the tests matters: further down, "--" and the help forms would be taken for options or
    // operands.
    bool Parse(const std::vector<std::string>& args, size_t first, Parsed& parsed)
    {
        bool operandsOnly = false;
        for (size_t i = first; i < args.size(); ++i)
        {
            const std::string& arg = args[i];
            if (operandsOnly)
            {
                // Copied without a look at its dashes: in "run app.exe --help" the --help belongs
                // to app.exe.
                parsed.operands.push_back(arg);
            }
            else if (arg == "--")
            {
                operandsOnly = true;
            }
            else if (arg == "--help" || arg == "-h" || arg == "/?")
            {
                // Noted without stopping, so a bad option later on the line is still reported in
                // place of the help.
                parsed.help = true;
            }
            else if (arg.size() > 2 && arg.compare(0, 2, "--") == 0)
            {
                if (!Long(args, i, parsed))
                {
                    return false;
                }
            }
            else if (arg.size() > 1 && arg[0] == '-' && !IsNumber(arg))
            {
                // Reached by -f or -n5. A lone "-" and dash-led text that ParseNumber accepts
                // become operands below instead.
                if (!Short(args, i, parsed))
                {
                    return false;
                }
            }
            else
            {
                parsed.operands.push_back(arg);
                // For run the first operand ends the options. Elsewhere the two may be mixed:
                // "tail app.log -n 5" still reads -n as an option.
                operandsOnly = m_syntax.stopAtOperand;
            }
        }
        return true;
    }

private:
    // Lets Parse tell a dash-led number from a group of short options; the number itself is
    // dropped.
    static bool IsNumber(const std::string& text)
    {
        int64_t value = 0;
        return ParseNumber(text, value);
    }

    // Compares whole names, so a shortened form such as --lev is unknown.
    const OptionSyntax* Find(const std::string& name) const
    {
        for (const OptionSyntax& option : m_options)
        {
            if (name == option.name)
            {
                return &option;
            }
        }
        return nullptr;
    }

    const OptionSyntax* FindShort(char name) const
    {
        for (const OptionSyntax& option : m_options)
        {
            // Rows without a short name hold 0 and are kept out of the comparison.
            if (option.shortName != 0 && option.shortName == name)
            {
                return &option;
            }
        }
        return nullptr;
    }

    // Files one value under the option's long name. The spelling in shown serves the message
    // alone, so -f followed by --follow is refused with '--follow' named.
    bool Store(const OptionSyntax& option, const std::string& shown, std::string value,
               Parsed& parsed)
    {
        // The lookup creates a missing entry, so an empty list means that this is the first
        // occurrence.
        std::vector<std::string>& values = parsed.options[option.name];
        if (!values.empty() && !option.repeatable)
        {
            m_error = "'" + shown + "' is given twice";
            return false;
        }
        values.push_back(std::move(value));
        return true;
    }

    // Splits at the first "=": --module=net=on gives the name module and the value net=on, which
    // ParseModule splits again.
    bool Long(const std::vector<std::string>& args, size_t& i, Parsed& parsed)
    {
        const std::string& arg = args[i];
        const size_t equals = arg.find('=');
        // In --level=error the "=" is at index 7, so the 5 characters from index 2 on make the
        // name.
        const std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSyntax* option = Find(name);
        const std::string shown = "--" + name;
        if (option == nullptr)
        {
            m_error = "unknown option '" + shown + "'";
            return false;
        }
        if (equals != std::string::npos)
        {
            if (option->arity == Arity::Flag)
            {
                m_error = "'" + shown + "' takes no value";
                return false;
            }
            // An attached value is taken as it stands, so a directory that begins with a dash can
            // be given as --file=-logs.
            return Store(*option, shown, arg.substr(equals + 1), parsed);
        }
        if (option->arity == Arity::Flag)
        {
            return Store(*option, shown, "", parsed);
        }
        const bool next = i + 1 < args.size();
        if (option->arity == Arity::OptionalValue)
        {
            // An optional value comes from the next argument unless that is empty or begins with a
            // dash: --file logs uses logs, while --file --exclusive leaves --exclusive to the next
            // round of Parse.
            if (next && !args[i + 1].empty() && args[i + 1][0] != '-')
            {
                return Store(*option, shown, args[++i], parsed);
            }
            return Store(*option, shown, "", parsed);
        }
        if (!next)
        {
            m_error = "'" + shown + "' needs a value";
            return false;
        }
        return Store(*option, shown, args[++i], parsed);
    }

    // -f, -n 5, -n5, -o FILE; flags may be grouped (-fn 5 is not: a value ends a group).
    bool Short(const std::vector<std::string>& args, size_t& i, Parsed& parsed)
    {
        const std::string arg = args[i];
        for (size_t at = 1; at < arg.size(); ++at)
        {
            const OptionSyntax* option = FindShort(arg[at]);
            const std::string shown = std::string("-") + arg[at];
            if (option == nullptr)
            {
                m_error = "unknown option '" + shown + "'";
                return false;
            }
            if (option->arity == Arity::Flag)
            {
                if (!Store(*option, shown, "", parsed))
                {
                    return false;
                }
                // A flag lets the group go on: in -fn5 the f is stored first, then n takes the 5.
                continue;
            }
            // Whatever follows the letter is its value, so those characters are not looked up as
            // options.
            if (at + 1 < arg.size())
            {
                return Store(*option, shown, arg.substr(at + 1), parsed);
            }
            // An option with an optional value would be treated as needing one here; no table
            // gives such an option a short name.
            if (i + 1 >= args.size())
            {
                m_error = "'" + shown + "' needs a value";
                return false;
            }
            return Store(*option, shown, args[++i], parsed);
        }
        return true;
    }

    const CommandSyntax& m_syntax;
    std::string& m_error;
    std::vector<OptionSyntax> m_options;
};

// Accepts the exact lower-case words and leaves value as it was on failure. The option comes
// without its dashes, unlike in ParseId and ParseCount, whose callers pass the spelling to show.
bool ParseOnOff(const std::string& option, const std::string& text, bool& value, std::string& error)
{
    if (text == "on" || text == "off")
    {
        value = text == "on";
        return true;
    }
    error = "'--" + option + "' takes on or off, not '" + text + "'";
    return false;
}

// Zero and negative numbers are refused like text that is no number, and id is written on success
// alone.
bool ParseId(const std::string& option, const std::string& text, uint32_t& id, std::string& error)
{
    int64_t value = 0;
    if (!ParseNumber(text, value) || value <= 0)
    {
        error = "'" + option + "' takes a process or thread id (decimal or 0x hexadecimal), not '" +
                text + "'";
        return false;
    }
    id = static_cast<uint32_t>(value);
    return true;
}

// Both limits are inclusive. After a failure, value may already hold the number that was refused,
// so the caller must not go on with it.
bool ParseCount(const std::string& option, const std::string& text, int64_t low, int64_t high,
                int64_t& value, std::string& error)
{
    if (!ParseNumber(text, value) || value < low || value > high)
    {
        error = "'" + option + "' takes a whole number from " + std::to_string(low) + " to " +
                std::to_string(high) + ", not '" + text + "'";
        return false;
    }
    return true;
}

// The list replaces the defaults: all five flags are cleared, then each name switches one on.
// After a bad name the earlier ones stay set, so settings is of no use when this returns false.
bool ParsePrefixes(const std::string& text, EnableSettings& settings, std::string& error)
{
    settings.prefixDate = settings.prefixModule = settings.prefixPid = settings.prefixTid =
        settings.prefixType = false;
    if (text == "none")
    {
        return true;
    }
    // Pointers to members let one loop set any of the flags. A further prefix needs a row here,
    // its clearing above and its name in the message.
    const std::pair<const char*, bool EnableSettings::*> names[] = {
        {"date", &EnableSettings::prefixDate}, {"module", &EnableSettings::prefixModule},
        {"pid", &EnableSettings::prefixPid},   {"tid", &EnableSettings::prefixTid},
        {"type", &EnableSettings::prefixType},
    };
    size_t start = 0;
    // For "date,pid" the items start at 0 and 5, then start becomes 9, past the size of 8, and the
    // loop ends. The test is <= so that a trailing comma gives one more item, an empty one, which
    // is refused.
    while (start <= text.size())
    {
        // For the last item find returns npos. Without min, comma + 1 would wrap to 0 and the loop
        // would start over.
        const size_t comma = std::min(text.find(',', start), text.size());
        const std::string item = text.substr(start, comma - start);
        const auto found = std::find_if(std::begin(names), std::end(names),
                                        [&](const auto& name) { return item == name.first; });
        if (found == std::end(names))
        {
            error = "'--prefix' takes a list of date, module, pid, tid and type, or none; not '" +
                    item + "'";
            return false;
        }
        settings.*(found->second) = true;
        start = comma + 1;
    }
    return true;
}

// Adds one module to settings.modules. Names that differ in letter case alone count as the same
// module, so Net=on and net=off together are refused.
bool ParseModule(const std::string& text, EnableSettings& settings, std::string& error)
{
    // The last "=" separates, so a module name may contain one itself: a=b=off switches a=b off.
    const size_t equals = text.rfind('=');
    const std::string name = equals == std::string::npos ? text : text.substr(0, equals);
    const std::string state = equals == std::string::npos ? "" : text.substr(equals + 1);
    if (name.empty() || (state != "on" && state != "off"))
    {
        error = "'--module' takes NAME=on or NAME=off, not '" + text + "'";
        return false;
    }
    // The message spells the limit out, so it has to change together with kMaxModuleName.
    if (name.size() > kMaxModuleName)
    {
        error = "a module name may have at most 259 characters";
        return false;
    }
    for (const auto& module : settings.modules)
    {
        if (EqualsIgnoringCase(module.first, name))
        {
            error = "'--module' names " + name + " twice";
            return false;
        }
    }
    settings.modules.emplace_back(name, state == "on");
    return true;
}

// Lays the given options over the defaults in settings, then checks the result. The checks on
// outputs and on the library's module come last because they depend on several options at once, in
// whatever order those were typed.
bool ParseEnable(const Parsed& parsed, EnableSettings& settings, std::string& error)
{
    if (parsed.Has("level"))
    {
        Level level = Level::None;
        if (!ParseLevel(parsed.Value("level"), level))
        {
            error = "'--level' takes information, warning or error, not '" + parsed.Value("level") +
                    "'";
            return false;
        }
        settings.level = static_cast<int32_t>(level);
    }
    // Each parser runs only if its option was given, so an absent option keeps its default. The
    // first one to fail has already set error.
    if ((parsed.Has("debugger") &&
         !ParseOnOff("debugger", parsed.Value("debugger"), settings.debugger, error)) ||
        (parsed.Has("pid-in-name") &&
         !ParseOnOff("pid-in-name", parsed.Value("pid-in-name"), settings.pidInName, error)) ||
        (parsed.Has("prefix") && !ParsePrefixes(parsed.Value("prefix"), settings, error)))
    {
        return false;
    }
    settings.file = parsed.Has("file");
    if (settings.file)
    {
        settings.directory = parsed.Value("file");
    }
    settings.exclusive = parsed.Has("exclusive");
    if (parsed.Has("module"))
    {
        for (const std::string& module : parsed.options.at("module"))
        {
            if (!ParseModule(module, settings, error))
            {
                return false;
            }
        }
    }
    // Looks at the outcome of both options, so --debugger off passes when --file is there too.
    if (!settings.debugger && !settings.file)
    {
        error = "'--debugger off' without '--file' leaves no output, so nothing would be written";
        return false;
    }
    // Compares without regard to letter case, as ParseModule does for duplicates, so there is at
    // most one such entry.
    const auto library = std::find_if(settings.modules.begin(), settings.modules.end(),
                                      [](const auto& module)
                                      { return EqualsIgnoringCase(module.first, kLibraryModule); });
    if (library != settings.modules.end() && !library->second)
    {
        error = std::string("'--module ") + library->first +
                "=off' silences the library's logger; to turn logging off, use orvlog disable";
        return false;
    }
    // An entry that gets this far is on, because off was refused just above; its presence is
    // enough.
    if (settings.exclusive && library == settings.modules.end())
    {
        error = std::string("'--exclusive' without '--module ") + kLibraryModule +
                "=on' silences the library's logger";
        return false;
    }
    return true;
}

// Runs for each command that reaches ParseCommand. That includes enable, whose --level and
// --module are read here and again by ParseEnable in its own way, so a bad level for enable is
// reported from here.
bool ParseFilter(const Parsed& parsed, Filter& filter, std::string& error)
{
    if (parsed.Has("level") && !ParseLevel(parsed.Value("level"), filter.minLevel))
    {
        error =
            "'--level' takes information, warning or error, not '" + parsed.Value("level") + "'";
        return false;
    }
    // The map is sorted by name, so of a bad --pid and a bad --tid the pid is reported, whichever
    // was typed first. Values of one option keep their order. Options not named below belong to
    // other functions and are passed over.
    for (const auto& option : parsed.options)
    {
        for (const std::string& value : option.second)
        {
            uint32_t id = 0;
            if (option.first == "module")
            {
                filter.modules.push_back(value);
            }
            else if (option.first == "grep")
            {
                filter.texts.push_back(value);
            }
            else if (option.first == "pid" || option.first == "tid")
            {
                if (!ParseId("--" + option.first, value, id, error))
                {
                    return false;
                }
                (option.first == "pid" ? filter.pids : filter.tids).push_back(id);
            }
        }
    }
    return true;
}

// Checks the operand count against two inclusive limits. A command without an upper limit passes
// its own count as high, so the first test cannot fail; with low 0 the text in what is not used.
bool Operands(const Parsed& parsed, size_t low, size_t high, const std::string& what,
              std::string& error)
{
    if (parsed.operands.size() > high)
    {
        // The element at index high is the first one too many: attach allows one, so for "attach
        // 12 34" the message names 34.
        error = "unexpected operand '" + parsed.operands[high] + "'";
        return false;
    }
    if (parsed.operands.size() < low)
    {
        error = "missing " + what;
        return false;
    }
    return true;
}

// One loop serves both bounds, and upper tells ParseTimeBound which one it is reading. The has
// flags record which bounds were given.
bool ParseWindow(const Parsed& parsed, TimeWindow& window, std::string& error)
{
    for (const bool upper : {false, true})
    {
        const std::string name = upper ? "until" : "since";
        if (!parsed.Has(name))
        {
            continue;
        }
        if (!ParseTimeBound(parsed.Value(name), upper, upper ? window.until : window.since))
        {
            error = "'--" + name + "' takes a local time, YYYY-MM-DD[ hh:mm[:ss[.mmm]]], not '" +
                    parsed.Value(name) + "'";
            return false;
        }
        (upper ? window.hasUntil : window.hasSince) = true;
    }
    // Compared only when both were given; equal bounds pass.
    if (window.hasSince && window.hasUntil && window.since > window.until)
    {
        error = "'--since' is after '--until'";
        return false;
    }
    return true;
}

// Turns the parsed text into the typed fields. Options shared by several commands come first and
// need no look at the command, since Parse has refused those that its table lacks. On failure
// invocation may be partly filled.
bool ParseCommand(const Parsed& parsed, Invocation& invocation, std::string& error)
{
    if (parsed.Has("output"))
    {
        invocation.outputFile = parsed.Value("output");
    }
    if (parsed.Has("for"))
    {
        int64_t seconds = 0;
        // The lower limit of 1 keeps 0 free to mean that --for was not given, which the tail and
        // export cases test for.
        if (!ParseCount("--for", parsed.Value("for"), 1, kMaxSeconds, seconds, error))
        {
            return false;
        }
        invocation.forSeconds = static_cast<uint32_t>(seconds);
    }
    if (!ParseFilter(parsed, invocation.filter, error))
    {
        return false;
    }
    switch (invocation.command)
    {
    case Command::Help:
        return true; // handled by the caller
    case Command::Status:
        if (parsed.Has("host"))
        {
            invocation.host = parsed.Value("host");
        }
        return Operands(parsed, 0, 0, "", error);
    case Command::Enable:
        return Operands(parsed, 0, 0, "", error) && ParseEnable(parsed, invocation.enable, error);
    case Command::Disable:
    case Command::Watch:
        return Operands(parsed, 0, 0, "", error);
    case Command::Set:
        // The order around && matters: the operands are indexed only once their number is known to
        // be right.
        return Operands(parsed, 2, 2, "NAME and VALUE", error) &&
               ParseSetting(parsed.operands[0], parsed.operands[1], invocation.setting, error);
    case Command::Unset:
        return Operands(parsed, 1, 1, "NAME", error) &&
               ParseUnsetting(parsed.operands[0], invocation.setting, error);
    case Command::Run:
        // The program's name comes first and its arguments follow as typed, including those that
        // look like orvlog's own options.
        invocation.program = parsed.operands;
        return Operands(parsed, 1, parsed.operands.size(), "PROGRAM", error);
    case Command::Attach:
        return Operands(parsed, 1, 1, "PID", error) &&
               ParseId("PID", parsed.operands[0], invocation.pid, error);
    case Command::Tail:
        invocation.follow = parsed.Has("follow");
        invocation.files = parsed.operands;
        // Zero is a valid count, while -1, the default that stands for every record, is refused
        // when typed.
        if (parsed.Has("lines") &&
            !ParseCount("-n", parsed.Value("lines"), 0, 0x7FFFFFFF, invocation.lines, error))
        {
            return false;
        }
        if (invocation.forSeconds != 0 && !invocation.follow)
        {
            error = "'--for' needs '-f'";
            return false;
        }
        return Operands(parsed, 1, parsed.operands.size(), "FILE", error);
    case Command::Export:
        invocation.follow = parsed.Has("follow");
        invocation.files = parsed.operands;
        if (parsed.Has("format") && !ParseExportFormat(parsed.Value("format"), invocation.format))
        {
            error =
                "'--format' takes jsonl, csv or trace-event, not '" + parsed.Value("format") + "'";
            return false;
        }
        // The format has to be parsed before this test, which needs its final value.
        if (invocation.follow && invocation.format == ExportFormat::TraceEvent)
        {
            error = "'--format trace-event' writes one document, which '-f' cannot add to";
            return false;
        }
        if (invocation.forSeconds != 0 && !invocation.follow)
        {
            error = "'--for' needs '-f'";
            return false;
        }
        return Operands(parsed, 1, parsed.operands.size(), "FILE", error);
    case Command::Report:
        invocation.files = parsed.operands;
        // With the window checked first, a bad --since is reported ahead of a missing operand.
        return ParseWindow(parsed, invocation.window, error) &&
               Operands(parsed, 1, parsed.operands.size(), "FILE or DIR", error);
    case Command::Bundle:
        invocation.files = parsed.operands;
        // Operands is not called, so any number of directories passes, none included.
        return ParseWindow(parsed, invocation.window, error);
    }
    // Each listed command returns from its case. A new one without a case would end here, with no
    // message in error.
    return false;
}

// Matches the exact spelling from CommandName. When nothing matches, command is left alone, so a
// caller's default stays in place.
bool FindCommand(const std::string& name, Command& command)
{
    for (const CommandSyntax& syntax : Commands())
    {
        if (name == CommandName(syntax.command))
        {
            command = syntax.command;
            return true;
        }
    }
    return false;
}

// The reference points into a static table and stays valid until the program ends, so CParser can
// hold on to it.
const CommandSyntax& SyntaxOf(Command command)
{
    for (const CommandSyntax& syntax : Commands())
    {
        if (syntax.command == command)
        {
            return syntax;
        }
    }
    return Commands().front();
}

} // namespace

// These strings are what the user types as well as what messages show, because FindCommand
// compares with them. A new command needs a string here, a row in Commands() and a case in
// ParseCommand.
const char* CommandName(Command command)
{
    switch (command)
    {
    case Command::Help:
        return "help";
    case Command::Status:
        return "status";
    case Command::Enable:
        return "enable";
    case Command::Disable:
        return "disable";
    case Command::Set:
        return "set";
    case Command::Unset:
        return "unset";
    case Command::Watch:
        return "watch";
    case Command::Run:
        return "run";
    case Command::Attach:
        return "attach";
    case Command::Tail:
        return "tail";
    case Command::Export:
        return "export";
    case Command::Report:
        return "report";
    case Command::Bundle:
        return "bundle";
    }
    return "";
}

// Finds the command, lets CParser split the rest by that command's table, then has ParseCommand
// check the pieces. Those two put a bare message into problem, which is wrapped here in prefix and
// hint, so it has to read well between them. The caller's error is written on failure alone.
bool ParseInvocation(const std::vector<std::string>& args, Invocation& invocation,
                     std::string& error)
{
    // Starts from the defaults, so an object used before keeps nothing of the earlier command
    // line.
    invocation = Invocation();
    if (args.empty() || args[0] == "--help" || args[0] == "-h" || args[0] == "/?")
    {
        // A help form in first place takes nothing after it. Help on one command is asked for as
        // "help tail" or "tail --help".
        if (args.size() > 1)
        {
            error = "orvlog: unexpected operand '" + args[1] + "'; see orvlog --help";
            return false;
        }
        return true;
    }
    Command command = Command::Help;
    if (!FindCommand(args[0], command))
    {
        error = "orvlog: unknown command '" + args[0] + "'; see orvlog --help";
        return false;
    }
    invocation.command = command;
    const std::string prefix = std::string("orvlog ") + CommandName(command) + ": ";
    const std::string hint = std::string("; see orvlog ") + CommandName(command) + " --help";
    Parsed parsed;
    std::string problem;
    // The parser keeps a reference to problem, which therefore has to be declared before it.
    CParser parser(SyntaxOf(command), problem);
    if (!parser.Parse(args, 1, parsed))
    {
        error = prefix + problem + hint;
        return false;
    }
    if (command == Command::Help)
    {
        // FindCommand writes the topic as part of the test. Without an operand the topic stays
        // Help, which stands for the overview.
        if (parsed.operands.size() > 1 ||
            (parsed.operands.size() == 1 && !FindCommand(parsed.operands[0], invocation.topic)))
        {
            error = "orvlog help: no command '" + parsed.operands.back() + "'; see orvlog --help";
            return false;
        }
        return true;
    }
    // Has to come before ParseCommand, or "tail --help" would complain about a missing FILE.
    if (parsed.help)
    {
        invocation.topic = command;
        invocation.command = Command::Help;
        return true;
    }
    if (!ParseCommand(parsed, invocation, problem))
    {
        error = prefix + problem + hint;
        return false;
    }
    return true;
}

// Text without blanks or quotes goes through unchanged, backslashes included. An empty argument
// must still be quoted, or it would vanish from the command line and shift those after it.
std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    {
        return argument;
    }
    // Backslashes are literal except before a quote, where each one needs a second, as do those
    // before the closing quote.
    std::string quoted = "\"";
    // Length of the run of backslashes not yet written; the character after the run decides how
    // many go out.
    size_t backslashes = 0;
    for (const char c : argument)
    {
        if (c == '\\')
        {
            ++backslashes;
            continue;
        }
        if (c == '"')
        {
            // One backslash before a quote becomes three: two stand for the backslash and the
            // third makes the quote literal.
            quoted.append(backslashes * 2 + 1, '\\');
        }
        else
        {
            quoted.append(backslashes, '\\');
        }
        backslashes = 0;
        quoted += c;
    }
    quoted.append(backslashes * 2, '\\');
    quoted += '"';
    return quoted;
}

} // namespace orvlog
