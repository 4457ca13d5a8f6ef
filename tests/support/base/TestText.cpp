// Wide-text helpers shared by the unit tests and the fuzz targets.
#include "tests/support/base/TestText.h"

#include "platform/Utf8.h"

#include <cstdio>

namespace qzTest
{

namespace
{

// Converts between narrow text, wide text and UTF-16LE bytes, and formats numbers in hexadecimal.
// The byte order is fixed by shifts, low byte first, whatever the width of the character type:
// 0x20AC becomes AC 20.
template <typename Char>
std::vector<uint8_t> EncodeUtf16(const std::basic_string<Char>& text, bool mark)
{
    std::vector<uint8_t> bytes;
    if (mark)
    {
        bytes = {0xFF, 0xFE};
    }
    for (const Char unit : text)
    {
        bytes.push_back(static_cast<uint8_t>(unit & 0xFF));
        bytes.push_back(static_cast<uint8_t>((unit >> 8) & 0xFF));
    }
    return bytes;
}

} // namespace

std::string Narrow(const WideText& text)
{
    return qzUtf8::ToUtf8(text);
}

WideText Widen(const char* text)
{
    WideText wide;
    for (; *text != 0; ++text)
    {
        // The step through unsigned char prevents sign extension: where char is signed, E9 would
        // otherwise become FFE9.
        wide += static_cast<WCHAR>(static_cast<unsigned char>(*text));
    }
    return wide;
}

WideText Hex4(DWORD value)
{
    char text[16];
    // The width is a minimum, so values above FFFF keep all their digits.
    std::snprintf(text, sizeof(text), "%04lX", static_cast<unsigned long>(value));
    return Widen(text);
}

WideText Hex8(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
    return Widen(text);
}

WideText DecodeUtf16(const std::vector<uint8_t>& bytes, size_t offset)
{
    WideText text;
    // Testing i + 1 leaves out an odd last byte, and an offset past the end gives empty text.
    for (size_t i = offset; i + 1 < bytes.size(); i += 2)
    {
        text += static_cast<WCHAR>(bytes[i] | (bytes[i + 1] << 8));
    }
    return text;
}

std::vector<uint8_t> Utf16(const WideText& text, bool mark)
{
    return EncodeUtf16(text, mark);
}

#if defined(_WIN32)
std::vector<uint8_t> Utf16(const std::u16string& text, bool mark)
{
    return EncodeUtf16(text, mark);
}
#endif

} // namespace qzTest
