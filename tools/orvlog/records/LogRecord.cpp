// The line parser: prefixes in the layout's order, each optional.
#include "tools/orvlog/records/LogRecord.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

const char kSeparator[] = " : ";
constexpr size_t kSeparatorLength = 3;
// The library enumerates module names into 260 characters, the terminator included.
constexpr size_t kMaxModuleName = 259;

// "0x" and at least four upper-case hexadecimal digits, at most eight.
bool ParseId(const std::string& token, uint32_t& id)
{
    if (token.size() < 6 || token.size() > 10 || token.compare(0, 2, "0x") != 0)
    {
        return false;
    }
    id = 0;
    for (size_t i = 2; i < token.size(); ++i)
    {
        const char c = token[i];
        if (c >= '0' && c <= '9')
        {
            id = id * 16 + static_cast<uint32_t>(c - '0');
        }
        else if (c >= 'A' && c <= 'F')
        {
            id = id * 16 + static_cast<uint32_t>(c - 'A' + 10);
        }
        else
        {
            return false;
        }
    }
    return true;
}

Level TypeOf(const std::string& token)
{
    for (const Level level : {Level::Information, Level::Warning, Level::Error})
    {
        if (token == LevelName(level))
        {
            return level;
        }
    }
    return Level::None;
}

bool IsModuleName(const std::string& token)
{
    return !token.empty() && token.size() <= kMaxModuleName &&
           token.find_first_of(" \t\r\n") == std::string::npos;
}

// Walks the prefixes of one text from left to right.
class CPrefixReader
{
public:
    explicit CPrefixReader(const std::string& text) : m_text(text) {}

    // The next token ended by " : ", or false when none is left.
    bool Peek(std::string& token) const
    {
        const size_t end = m_text.find(kSeparator, m_at);
        if (end == std::string::npos)
        {
            return false;
        }
        token = m_text.substr(m_at, end - m_at);
        return true;
    }

    void Skip(const std::string& token) { m_at += token.size() + kSeparatorLength; }
    std::string Rest() const { return m_text.substr(m_at); }

private:
    const std::string& m_text;
    size_t m_at = 0;
};

} // namespace

const char* LevelName(Level level)
{
    switch (level)
    {
    case Level::Information:
        return "Information";
    case Level::Warning:
        return "Warning";
    case Level::Error:
        return "Error";
    case Level::None:
        break;
    }
    return "";
}

bool ParseLevel(const std::string& text, Level& level)
{
    const int number = LevelNumber(text);
    if (number <= 0)
    {
        return false;
    }
    level = static_cast<Level>(number);
    return true;
}

LogRecord ParseRecord(std::string text)
{
    LogRecord record;
    CPrefixReader reader(text);
    std::string token;
    if (reader.Peek(token) && ReadTimeToken(token, record.time))
    {
        record.hasTime = IsValidTime(record.time);
        record.impossibleTime = !record.hasTime;
        if (record.impossibleTime)
        {
            record.time = LogTime();
        }
        reader.Skip(token);
    }
    uint32_t id = 0;
    if (reader.Peek(token) && !ParseId(token, id) && TypeOf(token) == Level::None &&
        IsModuleName(token))
    {
        record.module = token;
        reader.Skip(token);
    }
    if (reader.Peek(token) && ParseId(token, id))
    {
        record.hasPid = true;
        record.pid = id;
        reader.Skip(token);
        if (reader.Peek(token) && ParseId(token, id))
        {
            record.hasTid = true;
            record.tid = id;
            reader.Skip(token);
        }
    }
    if (reader.Peek(token) && TypeOf(token) != Level::None)
    {
        record.level = TypeOf(token);
        reader.Skip(token);
    }
    record.parsed =
        record.hasTime || record.impossibleTime || record.hasPid || record.level != Level::None;
    if (record.parsed)
    {
        record.message = reader.Rest();
    }
    else
    {
        record.module.clear();
        record.message = text;
    }
    record.text = std::move(text);
    return record;
}

size_t FindTimePrefix(const std::string& text, size_t from)
{
    LogTime time;
    for (size_t end = text.find(kSeparator, from + kTimeTokenLength); end != std::string::npos;
         end = text.find(kSeparator, end + 1))
    {
        if (ReadTimeToken(text.substr(end - kTimeTokenLength, kTimeTokenLength), time))
        {
            return end - kTimeTokenLength;
        }
    }
    return std::string::npos;
}

} // namespace orvlog
