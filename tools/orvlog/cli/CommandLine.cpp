// A small getopt: long options with "=" or a following value, short ones, "--" and the help
// forms, against one command's syntax; and the readers of shared values.
#include "tools/orvlog/cli/CommandLine.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

class CParser
{
public:
    CParser(const CommandSyntax& syntax, std::string& error) : m_syntax(syntax), m_error(error)
    {
        m_options = syntax.options;
        if (syntax.filters)
        {
            m_options.insert(m_options.end(), FilterOptions().begin(), FilterOptions().end());
        }
    }

    bool Parse(const std::vector<std::string>& args, size_t first, Parsed& parsed)
    {
        bool operandsOnly = false;
        for (size_t i = first; i < args.size(); ++i)
        {
            const std::string& arg = args[i];
            if (operandsOnly)
            {
                parsed.operands.push_back(arg);
            }
            else if (arg == "--")
            {
                operandsOnly = true;
            }
            else if (arg == "--help" || arg == "-h" || arg == "/?")
            {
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
                if (!Short(args, i, parsed))
                {
                    return false;
                }
            }
            else
            {
                parsed.operands.push_back(arg);
                operandsOnly = m_syntax.stopAtOperand;
            }
        }
        return true;
    }

private:
    static bool IsNumber(const std::string& text)
    {
        int64_t value = 0;
        return ParseNumber(text, value);
    }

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
            if (option.shortName != 0 && option.shortName == name)
            {
                return &option;
            }
        }
        return nullptr;
    }

    bool Store(const OptionSyntax& option, const std::string& shown, std::string value,
               Parsed& parsed)
    {
        std::vector<std::string>& values = parsed.options[option.name];
        if (!values.empty() && !option.repeatable)
        {
            m_error = "'" + shown + "' is given twice";
            return false;
        }
        values.push_back(std::move(value));
        return true;
    }

    bool Long(const std::vector<std::string>& args, size_t& i, Parsed& parsed)
    {
        const std::string& arg = args[i];
        const size_t equals = arg.find('=');
        const std::string name =
            arg.substr(2, equals == std::string::npos ? std::string::npos : equals - 2);
        const OptionSyntax* option = Find(name);
        const std::string shown = "--" + name;
        if (option == nullptr)
        {
            std::vector<std::string> names;
            for (const OptionSyntax& known : m_options)
            {
                names.push_back(known.name);
            }
            const std::string nearest = NearestName(name, names);
            m_error = "unknown option '" + shown + "'" +
                      (nearest.empty() ? "" : "; did you mean '--" + nearest + "'?");
            return false;
        }
        if (equals != std::string::npos)
        {
            if (option->arity == Arity::Flag)
            {
                m_error = "'" + shown + "' takes no value";
                return false;
            }
            return Store(*option, shown, arg.substr(equals + 1), parsed);
        }
        if (option->arity == Arity::Flag)
        {
            return Store(*option, shown, "", parsed);
        }
        const bool next = i + 1 < args.size();
        if (option->arity == Arity::OptionalValue)
        {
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
                continue;
            }
            if (at + 1 < arg.size())
            {
                return Store(*option, shown, arg.substr(at + 1), parsed);
            }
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

} // namespace

const std::vector<OptionSyntax>& FilterOptions()
{
    static const std::vector<OptionSyntax> options = {
        {"level", 0, Arity::Value, false},
        {"module", 0, Arity::Value, true},
        {"pid", 0, Arity::Value, true},
        {"tid", 0, Arity::Value, true},
        {"grep", 'e', Arity::Value, true},
        {"ignore-case", 'i', Arity::Flag, false},
        {"invert-match", 'v', Arity::Flag, false},
        {"output", 'o', Arity::Value, false},
        {"color", 0, Arity::Value, false},
    };
    return options;
}

std::string NearestName(const std::string& name, const std::vector<std::string>& names)
{
    const size_t reach = name.size() <= 4 ? 1 : 2;
    std::string nearest;
    size_t best = reach + 1;
    for (const std::string& candidate : names)
    {
        const size_t distance = EditDistance(name, candidate);
        if (distance < best)
        {
            best = distance;
            nearest = candidate;
        }
    }
    return nearest;
}

bool ParseArguments(const CommandSyntax& syntax, const std::vector<std::string>& args, size_t first,
                    Parsed& parsed, std::string& error)
{
    CParser parser(syntax, error);
    return parser.Parse(args, first, parsed);
}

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

bool Operands(const Parsed& parsed, size_t low, size_t high, const std::string& what,
              std::string& error)
{
    if (parsed.operands.size() > high)
    {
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

std::string QuoteArgument(const std::string& argument)
{
    if (!argument.empty() && argument.find_first_of(" \t\n\v\"") == std::string::npos)
    {
        return argument;
    }
    // Backslashes are literal except before a quote, where each one needs a second, as do those
    // before the closing quote.
    std::string quoted = "\"";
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
