// Text helpers: UTF conversions and number formats.
#include "tools/orvlog/Text.h"

#include <cstdio>

namespace orvlog
{

namespace
{

constexpr char32_t kReplacement = 0xFFFD;

void AppendUtf8(std::string& out, char32_t c)
{
    if (c < 0x80)
    {
        out += static_cast<char>(c);
    }
    else if (c < 0x800)
    {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else if (c < 0x10000)
    {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
    else
    {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

void AppendUtf16(std::u16string& out, char32_t c)
{
    if (c < 0x10000)
    {
        out += static_cast<char16_t>(c);
        return;
    }
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
}

bool IsHigh(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

bool IsLow(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of the UTF-8 sequence at text[at], advancing at; kReplacement for a byte that
// does not begin a valid, shortest sequence (it alone is consumed then).
char32_t DecodeUtf8(const std::string& text, size_t& at)
{
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    size_t length = 0;
    char32_t c = 0;
    if (lead < 0x80)
    {
        ++at;
        return lead;
    }
    if (lead >= 0xC2 && lead <= 0xDF)
    {
        length = 2;
        c = lead & 0x1F;
    }
    else if (lead >= 0xE0 && lead <= 0xEF)
    {
        length = 3;
        c = lead & 0x0F;
    }
    else if (lead >= 0xF0 && lead <= 0xF4)
    {
        length = 4;
        c = lead & 0x07;
    }
    if (length == 0 || at + length > text.size())
    {
        ++at;
        return kReplacement;
    }
    for (size_t i = 1; i < length; ++i)
    {
        if ((byte(at + i) & 0xC0) != 0x80)
        {
            ++at;
            return kReplacement;
        }
        c = (c << 6) | (byte(at + i) & 0x3F);
    }
    const char32_t shortest = length == 3 ? 0x800 : length == 4 ? 0x10000 : 0x80;
    if (c < shortest || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF))
    {
        ++at;
        return kReplacement;
    }
    at += length;
    return c;
}

} // namespace

std::string Utf8FromUtf16(const std::u16string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        const char16_t unit = text[i];
        if (IsHigh(unit) && i + 1 < text.size() && IsLow(text[i + 1]))
        {
            AppendUtf8(out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                                (static_cast<char32_t>(text[i + 1]) - 0xDC00));
            ++i;
        }
        else if (IsHigh(unit) || IsLow(unit))
        {
            AppendUtf8(out, kReplacement);
        }
        else
        {
            AppendUtf8(out, unit);
        }
    }
    return out;
}

std::u16string Utf16FromUtf8(const std::string& text)
{
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();)
    {
        AppendUtf16(out, DecodeUtf8(text, at));
    }
    return out;
}

std::string HexId(uint32_t value)
{
    char text[16];
    // Four digits are a minimum, not a limit: 0x12 becomes "0x0012" and 0x12345 stays "0x12345".
    // The longest result, ten characters and the terminator, fits the buffer.
    std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
    return text;
}

std::string Hex8(uint32_t value)
{
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<unsigned>(value));
    return text;
}

bool EqualsIgnoringCase(const std::string& a, const std::string& b)
{
    if (a.size() != b.size())
    {
        return false;
    }
    for (size_t i = 0; i < a.size(); ++i)
    {
        // Folds only A to Z, independent of the locale; the bytes of any other character must
        // match exactly.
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
    // The search goes on two places after the first '%', so at least one character must stand
    // between the signs: "%A%" counts, "%%" does not.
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
    // The prefix is looked for after the sign, so "-0x10" is read as -16.
    if (text.compare(at, 2, "0x") == 0 || text.compare(at, 2, "0X") == 0)
    {
        base = 16;
        at += 2;
    }
    // Nothing is left to read after the sign and prefix: "", "-" and "0x" are no numbers.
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
        // Tested after every digit, not at the end, so the magnitude never exceeds 2^32 - 1 before
        // the next multiplication and a text of any length cannot overflow 64 bits.
        if (magnitude > 0xFFFFFFFFLL)
        {
            return false;
        }
    }
    value = negative ? -magnitude : magnitude;
    // The upper bound already holds here, so only a negative number can still fail: "-2147483648"
    // passes, "-2147483649" does not. value has been written by then even when the result is
    // false, so a caller must look at the result first.
    return value >= -0x80000000LL;
}

} // namespace orvlog
