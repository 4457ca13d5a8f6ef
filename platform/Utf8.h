// The one UTF-16/UTF-8 codec of the simulation, orvlog and the tests. Portable, header-only and
// without platform calls; the library itself converts with the platform's own functions. An
// unpaired surrogate becomes U+FFFD, and so does a byte that does not begin a valid, shortest
// UTF-8 sequence (it alone is consumed then). Where a name must come back unit for unit (the
// simulation's file names, which Windows keeps as any UTF-16), Unpaired::Keep writes an unpaired
// surrogate as the three bytes of its value and reads those back.
#pragma once

#include <cstddef>
#include <string>
#include <type_traits>

namespace qzUtf8
{

enum class Unpaired
{
    Replace,
    Keep,
};

namespace detail
{

constexpr char32_t kReplacement = 0xFFFD;

inline void AppendUtf8(std::string& out, char32_t c)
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

inline void AppendUtf16(std::u16string& out, char32_t c)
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

inline bool IsHigh(char16_t unit)
{
    return unit >= 0xD800 && unit <= 0xDBFF;
}

inline bool IsLow(char16_t unit)
{
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code point of the UTF-8 sequence at text[at], advancing at; kReplacement for a byte that
// does not begin a valid, shortest sequence (it alone is consumed then).
inline char32_t DecodeUtf8(const std::string& text, size_t& at, Unpaired unpaired)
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
    const bool surrogate = c >= 0xD800 && c <= 0xDFFF;
    if (c < shortest || c > 0x10FFFF || (surrogate && unpaired == Unpaired::Replace))
    {
        ++at;
        return kReplacement;
    }
    at += length;
    return c;
}

} // namespace detail

// Any 16-bit character type: char16_t natively, wchar_t on Windows.
template <typename Char>
std::string ToUtf8(const Char* text, size_t length, Unpaired unpaired = Unpaired::Replace)
{
    static_assert(sizeof(Char) == 2, "UTF-16 code units");
    std::string out;
    out.reserve(length);
    for (size_t i = 0; i < length; ++i)
    {
        const auto unit = static_cast<char16_t>(text[i]);
        if (detail::IsHigh(unit) && i + 1 < length &&
            detail::IsLow(static_cast<char16_t>(text[i + 1])))
        {
            detail::AppendUtf8(
                out, 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(static_cast<char16_t>(text[i + 1])) - 0xDC00));
            ++i;
        }
        else if ((detail::IsHigh(unit) || detail::IsLow(unit)) && unpaired == Unpaired::Replace)
        {
            detail::AppendUtf8(out, detail::kReplacement);
        }
        else
        {
            detail::AppendUtf8(out, unit);
        }
    }
    return out;
}

template <typename Char = char16_t>
std::basic_string<Char> FromUtf8(const std::string& text, Unpaired unpaired = Unpaired::Replace)
{
    static_assert(sizeof(Char) == 2, "UTF-16 code units");
    std::u16string out;
    out.reserve(text.size());
    for (size_t at = 0; at < text.size();)
    {
        detail::AppendUtf16(out, detail::DecodeUtf8(text, at, unpaired));
    }
    if constexpr (std::is_same_v<Char, char16_t>)
    {
        return out;
    }
    else
    {
        return std::basic_string<Char>(out.begin(), out.end());
    }
}

template <typename Char>
std::string ToUtf8(const std::basic_string<Char>& text, Unpaired unpaired = Unpaired::Replace)
{
    return ToUtf8(text.data(), text.size(), unpaired);
}

} // namespace qzUtf8
