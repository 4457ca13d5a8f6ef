#include "tools/orvlog/writers/MessagePattern.h"

namespace orvlog
{

namespace
{

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

bool IsHex(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// A letter, a digit or '_'; a byte of a non-ASCII character counts as a letter, so that the
// digits of café7 stay part of its word.
bool IsWord(char c)
{
    return IsDigit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
           static_cast<unsigned char>(c) >= 0x80;
}

// The parts of a line that Mask reads, with the word boundaries it needs.
class CLine
{
public:
    explicit CLine(const std::string& line) : m_line(line) {}

    char At(size_t at) const { return at < m_line.size() ? m_line[at] : '\0'; }
    bool WordBefore(size_t at) const { return at > 0 && IsWord(m_line[at - 1]); }
    bool WordAt(size_t at) const { return IsWord(At(at)); }

    size_t HexRun(size_t at) const
    {
        size_t end = at;
        while (IsHex(At(end)))
        {
            ++end;
        }
        return end - at;
    }

    // The end of a GUID at at (8-4-4-4-12 hex digits, in braces or not), or 0.
    size_t GuidEnd(size_t at) const
    {
        size_t end = at + (At(at) == '{' ? 1 : 0);
        for (const size_t part : {8, 4, 4, 4, 12})
        {
            if (part != 8)
            {
                if (At(end) != '-')
                {
                    return 0;
                }
                ++end;
            }
            if (HexRun(end) < part)
            {
                return 0;
            }
            end += part;
        }
        if (At(at) == '{')
        {
            if (At(end) != '}')
            {
                return 0;
            }
            ++end;
        }
        return WordAt(end) ? 0 : end;
    }

    // The end of an unquoted drive (C:\) or UNC (\\server) path at at: up to a blank, less the
    // punctuation that ends a sentence or a bracket. 0 when none starts there.
    size_t PathEnd(size_t at) const
    {
        const char c = At(at);
        const bool drive = ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) &&
                           At(at + 1) == ':' && (At(at + 2) == '\\' || At(at + 2) == '/');
        const bool unc = c == '\\' && At(at + 1) == '\\' && WordAt(at + 2);
        if (!drive && !unc)
        {
            return 0;
        }
        size_t end = at;
        while (end < m_line.size() && m_line[end] != ' ' && m_line[end] != '\t' &&
               m_line[end] != '"')
        {
            ++end;
        }
        while (end > at + 3 && std::string(".,;:)]'").find(m_line[end - 1]) != std::string::npos)
        {
            --end;
        }
        return end;
    }

    // The closing quote of the quoted text that opens at at, or npos.
    size_t QuoteEnd(size_t at) const
    {
        const char quote = At(at);
        if (quote == '"')
        {
            return m_line.find('"', at + 1);
        }
        // An apostrophe (it's, the users') is not a quote: the quotes stand between non-words.
        if (quote != '\'' || WordBefore(at) || At(at + 1) == '\'')
        {
            return std::string::npos;
        }
        for (size_t end = m_line.find('\'', at + 1); end != std::string::npos;
             end = m_line.find('\'', end + 1))
        {
            if (!WordAt(end + 1))
            {
                return end;
            }
        }
        return std::string::npos;
    }

    bool IsPathText(size_t from, size_t to) const
    {
        const std::string text = m_line.substr(from, to - from);
        return text.find_first_of("\\/") != std::string::npos ||
               (text.size() >= 2 && text[1] == ':' && IsWord(text[0]));
    }

private:
    const std::string& m_line;
};

} // namespace

std::string MessagePattern(const std::string& message)
{
    const std::string line = message.substr(0, message.find_first_of("\r\n"));
    const CLine at(line);
    std::string pattern;
    size_t i = 0;
    while (i < line.size() && pattern.size() < kPatternBytes)
    {
        const char c = line[i];
        const bool wordStart = !at.WordBefore(i);
        size_t end = 0;
        if (c == '"' && at.At(i + 1) == '"')
        {
            pattern += "\"\"";
            i += 2;
        }
        else if ((c == '"' || c == '\'') && (end = at.QuoteEnd(i)) != std::string::npos)
        {
            pattern += c;
            pattern += at.IsPathText(i + 1, end) ? "<path>" : "<text>";
            pattern += c;
            i = end + 1;
        }
        else if (wordStart && (end = at.GuidEnd(i)) != 0)
        {
            pattern += c == '{' ? "{<guid>}" : "<guid>";
            i = end;
        }
        else if (wordStart && c == '0' && (at.At(i + 1) == 'x' || at.At(i + 1) == 'X') &&
                 at.HexRun(i + 2) > 0)
        {
            pattern += "<hex>";
            i += 2 + at.HexRun(i + 2);
        }
        else if (wordStart && at.HexRun(i) >= 8 && !at.WordAt(i + at.HexRun(i)) &&
                 line.find_first_not_of("0123456789", i) < i + at.HexRun(i) &&
                 line.find_first_of("0123456789", i) < i + at.HexRun(i))
        {
            pattern += "<hex>";
            i += at.HexRun(i);
        }
        else if (wordStart && (end = at.PathEnd(i)) != 0)
        {
            pattern += "<path>";
            i = end;
        }
        else if (wordStart && IsDigit(c))
        {
            while (IsDigit(at.At(i)) || (at.At(i) == '.' && IsDigit(at.At(i + 1))))
            {
                ++i;
            }
            pattern += "<n>";
        }
        else
        {
            // A word is copied whole, so that none of its digits starts a number.
            do
            {
                pattern += line[i++];
            } while (i < line.size() && pattern.size() < kPatternBytes && IsWord(line[i - 1]) &&
                     IsWord(line[i]));
        }
    }
    if (i < line.size())
    {
        while (!pattern.empty() && (static_cast<unsigned char>(pattern.back()) & 0xC0) == 0x80)
        {
            pattern.pop_back();
        }
        if (!pattern.empty() && static_cast<unsigned char>(pattern.back()) >= 0xC0)
        {
            pattern.pop_back();
        }
        pattern += "\xE2\x80\xA6";
    }
    return pattern;
}

} // namespace orvlog
