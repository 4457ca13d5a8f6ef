// Text helpers: UTF conversions and number formats.
#include "tools/orvlog/text/Text.h"

#include "platform/Utf8.h"

#include <cstdio>

namespace orvlog
{

// Converts text between encodings, formats numbers for display and reads numbers and level names
// back. The UTF conversions go straight to qzUtf8; PidText builds on HexId, ExceptionText on Hex8,
// and LevelNumber on EqualsIgnoringCase. The functions keep no state between calls beyond constant
// tables. Text that cannot be read is told by the return value, -1 from LevelNumber and false from
// ParseNumber.
std::string Utf8FromUtf16(const std::u16string& text)
{
    return qzUtf8::ToUtf8(text);
}

std::u16string Utf16FromUtf8(const std::string& text)
{
    return qzUtf8::FromUtf8(text);
}

std::string HexId(uint32_t value)
{
    // The 4 in the format is a least width, not a limit: a large value takes 8 digits, which with
    // 0x and the final NUL is 11 characters.
    char text[16];
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string PidText(uint32_t value)
{
    return std::to_string(value) + " (" + HexId(value) + ")";
}

std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

std::string ExceptionText(uint32_t code)
{
    static const struct
    {
        uint32_t code;
        const char* name;
    } kNames[] = {
        {0x80000003, "breakpoint"},
        {0xC0000005, "access violation"},
        {0xC0000006, "in-page error"},
        {0xC000001D, "illegal instruction"},
        {0xC000008E, "floating-point division by zero"},
        {0xC0000094, "integer division by zero"},
        {0xC0000096, "privileged instruction"},
        {0xC00000FD, "stack overflow"},
        {0xC0000135, "a DLL was not found"},
        {0xC0000142, "a DLL failed to initialise"},
        {0xC000013A, "Ctrl+C"},
        {0xC0000374, "heap corruption"},
        {0xC0000409, "stack buffer overrun or fail-fast"},
        {0xC0000417, "invalid C runtime parameter"},
        {0xE06D7363, "unhandled C++ exception"},
    };
    for (const auto& known : kNames)
    {
        if (known.code == code)
        {
            return Hex8(code) + " (" + known.name + ")";
        }
    }
    return Hex8(code);
}

int LevelNumber(const std::string& text)
{
    static const struct
    {
        const char* name;
        int number;
    } kNames[] = {{"off", 0},  {"information", 1}, {"info", 1}, {"warning", 2},
                  {"warn", 2}, {"error", 3},       {"err", 3}};
    for (const auto& known : kNames)
    {
        if (EqualsIgnoringCase(text, known.name))
        {
            return known.number;
        }
    }
    return -1;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Only A to Z are folded, by adding 32. The bytes of other UTF-8 characters are compared
        // as they are, so accented letters of different case stay different.
        const auto fold = [](char c)
        { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
        if (fold(a[i]) != fold(b[i]))
        {
            return false;
        }
    }
    return true;
}

bool HasEnvironmentReference(const std::string& text)
{
    const size_t open = text.find('%');
    // The search goes on two places after the first percent sign, so that at least one character
    // lies between the two: %A% counts, and %% alone does not.
    return open != std::string::npos && text.find('%', open + 2) != std::string::npos;
}

bool ParseNumber(const std::string& text, int64_t& value)
{
    size_t at = 0;
    const bool negative = !text.empty() && text[0] == '-';
    if (negative)
    {
        ++at;
    }
    int base = 10;
    // The prefix is looked for after the sign, so -0x10 reads as -16. A bare 0x or a lone minus
    // leaves no digits and is refused below.
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
    {
        base = 16;
        at += 2;
    }
    if (at == text.size())
    {
        return false;
    }
    int64_t magnitude = 0;
    for (; at < text.size(); ++at)
    {
        const char c = text[at];
        int digit = -1;
        if (c >= '0' && c <= '9')
        {
            digit = c - '0';
        }
        else if (base == 16 && c >= 'a' && c <= 'f')
        {
            digit = c - 'a' + 10;
        }
        else if (base == 16 && c >= 'A' && c <= 'F')
        {
            digit = c - 'A' + 10;
        }
        if (digit < 0)
        {
            return false;
        }
        magnitude = magnitude * base + digit;
        // Testing after each digit keeps magnitude within 32 bits before the next multiplication,
        // so the 64-bit product cannot overflow however long the text is.
        if (magnitude > 0xFFFFFFFFLL)
        {
            return false;
        }
    }
    value = negative ? -magnitude : magnitude;
    // The upper limit was held in the loop; this one concerns negative values only: -2147483648
    // passes and -2147483649 does not. The caller may use value only when the result is true.
    return value >= -0x80000000LL;
}

} // namespace orvlog
