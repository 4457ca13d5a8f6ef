// The options that the printing commands share, parsed as their descriptors ask.
#include "tools/orvlog/cli/Command.h"

namespace orvlog
{

namespace
{

// A day: longer captures are for a service, not for a command left running.
constexpr uint64_t kMaxSeconds = 86400;

bool ParseFilter(const Parsed& parsed, Filter& filter, std::string& error)
{
    if (parsed.Has("level") && !ParseLevel(parsed.Value("level"), filter.minLevel))
    {
        error = "'--level' takes information, warning (warn) or error, not '" +
                parsed.Value("level") + "'";
        return false;
    }
    const bool ignoreCase = parsed.Has("ignore-case");
    filter.invert = parsed.Has("invert-match");
    if ((ignoreCase || filter.invert) && !parsed.Has("grep"))
    {
        error = std::string("'") + (ignoreCase ? "-i" : "-v") + "' needs '--grep'";
        return false;
    }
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
                if (!filter.AddPattern(value, ignoreCase, error))
                {
                    return false;
                }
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

} // namespace

bool ParseOutputOptions(const Parsed& parsed, OutputOptions& options, std::string& error)
{
    if (parsed.Has("output"))
    {
        options.outputFile = parsed.Value("output");
    }
    if (parsed.Has("color"))
    {
        const std::string& mode = parsed.Value("color");
        if (mode == "auto" || mode == "always" || mode == "never")
        {
            options.color = mode == "auto"     ? ColorMode::Auto
                            : mode == "always" ? ColorMode::Always
                                               : ColorMode::Never;
        }
        else
        {
            error = "'--color' takes auto, always or never, not '" + mode + "'";
            return false;
        }
    }
    if (parsed.Has("for"))
    {
        uint64_t seconds = 0;
        if (!ParseDuration("--for", parsed.Value("for"), kMaxSeconds, seconds, error))
        {
            return false;
        }
        options.forSeconds = static_cast<uint32_t>(seconds);
    }
    return ParseTimeWindow(parsed, options.window, error) &&
           ParseFilter(parsed, options.filter, error);
}

const std::vector<OptionSyntax>& TimeWindowOptions()
{
    static const std::vector<OptionSyntax> options = {
        {"since", 0, Arity::Value, false},
        {"until", 0, Arity::Value, false},
    };
    return options;
}

std::vector<OptionSyntax> WithTimeWindow(std::vector<OptionSyntax> options)
{
    options.insert(options.end(), TimeWindowOptions().begin(), TimeWindowOptions().end());
    return options;
}

bool ParseTimeWindow(const Parsed& parsed, TimeWindow& window, std::string& error)
{
    const int64_t now = LocalNowMs();
    for (const bool upper : {false, true})
    {
        const std::string name = upper ? "until" : "since";
        if (!parsed.Has(name))
        {
            continue;
        }
        const std::string& value = parsed.Value(name);
        if (!ParseTimeBound(value, upper, now, upper ? window.until : window.since))
        {
            LogTime time;
            int64_t precision = 0;
            if (ReadLocalTime(DatedLocalTime(value, now), time, precision))
            {
                const int days = DaysInMonth(time.year, time.month);
                error = "'--" + name + "' names a day or time that does not exist: '" + value + "'";
                if (days != 0 && time.day > days)
                {
                    error += " (" + value.substr(0, 7) + " has " + std::to_string(days) + " days)";
                }
                return false;
            }
            error = "'--" + name +
                    "' takes a local time, YYYY-MM-DD[ hh:mm[:ss[.mmm]]] (or with T), the "
                    "log's stamp, today, yesterday, a time of today (14:05), or a time before "
                    "now, 15m, 2h, 1d, not '" +
                    value + "'";
            return false;
        }
        (upper ? window.hasUntil : window.hasSince) = true;
    }
    if (window.hasSince && window.hasUntil && window.since > window.until)
    {
        error = "'--since' is after '--until'";
        return false;
    }
    return true;
}

} // namespace orvlog
