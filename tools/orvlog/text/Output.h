// Where the commands write: standard output for results, standard error for their own
// diagnostics. The Windows program colours by style on a console; tests collect the text.
#pragma once

#include <string>

namespace orvlog
{

enum class Style
{
    Plain,
    Information,
    Warning,
    Error,
};

class COutput
{
public:
    virtual ~COutput() = default;
    // UTF-8 text, usually one or more whole lines.
    virtual void Write(const std::string& text, Style style = Style::Plain) = 0;
};

} // namespace orvlog
