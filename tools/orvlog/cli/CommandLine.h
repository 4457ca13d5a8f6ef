// orvlog's command line: the options and operands of one command checked against its syntax,
// and the readers of the values several commands share. A usage error comes back as one line for
// standard error; the program then exits with 2. Portable.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace orvlog
{

enum class Arity
{
    Flag,
    Value,
    OptionalValue, // --file or --file=DIR or --file DIR
};

struct OptionSyntax
{
    const char* name; // without the dashes
    char shortName;   // 0 for none
    Arity arity;
    bool repeatable;
};

struct CommandSyntax
{
    std::vector<OptionSyntax> options;
    bool filters = false;       // the filter options and -o (FilterOptions())
    bool stopAtOperand = false; // the first operand and everything after it are operands
};

// --level, --module, --pid, --tid, --grep with -i and -v, -o and --color.
const std::vector<OptionSyntax>& FilterOptions();

// The options and operands of one command, each option's values in the order given.
struct Parsed
{
    bool help = false; // --help, -h or /?
    std::map<std::string, std::vector<std::string>> options;
    std::vector<std::string> operands;

    bool Has(const std::string& name) const { return options.count(name) != 0; }
    const std::string& Value(const std::string& name) const { return options.at(name).back(); }
};

// Of names, the one a mistyped name most likely meant: the nearest by EditDistance, within one
// edit for a name of up to four characters, two for a longer one; the first of equals. "" for
// none that near.
std::string NearestName(const std::string& name, const std::vector<std::string>& names);

// args from index first on. False with the problem ("unknown option '--x'") in error.
bool ParseArguments(const CommandSyntax& syntax, const std::vector<std::string>& args, size_t first,
                    Parsed& parsed, std::string& error);

// The readers of values; each false with the problem in error.
bool ParseOnOff(const std::string& option, const std::string& text, bool& value,
                std::string& error);
bool ParseId(const std::string& option, const std::string& text, uint32_t& id, std::string& error);
bool ParseCount(const std::string& option, const std::string& text, int64_t low, int64_t high,
                int64_t& value, std::string& error);
// Between low and high operands; what names the missing ones.
bool Operands(const Parsed& parsed, size_t low, size_t high, const std::string& what,
              std::string& error);

// One argument quoted for a Windows command line, so that the C runtime's parser of the program
// gives it back unchanged.
std::string QuoteArgument(const std::string& argument);

} // namespace orvlog
