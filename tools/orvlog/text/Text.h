// Text helpers of orvlog: conversions between UTF-16 and UTF-8, and the number formats the
// library writes and orvlog reads. Portable: no platform calls.
#pragma once

#include "platform/Utf8.h"

#include <cstdint>
#include <string>

namespace orvlog
{

// UTF-16 code units to UTF-8; an unpaired surrogate becomes U+FFFD.
std::string Utf8FromUtf16(const std::u16string& text);
// UTF-8 to UTF-16; a byte that does not begin a valid sequence becomes U+FFFD.
std::u16string Utf16FromUtf8(const std::string& text);

// The same for any 16-bit character type, WCHAR in either build.
template <typename Char> std::string ToUtf8(const std::basic_string<Char>& text)
{
    return qzUtf8::ToUtf8(text);
}

template <typename Char> std::basic_string<Char> FromUtf8(const std::string& text)
{
    return qzUtf8::FromUtf8<Char>(text);
}

// "0x%04X", the way the library writes process and thread ids.
std::string HexId(uint32_t value);
// A process id in both forms, "336 (0x0150)": the system's tools show it in decimal, the log's
// lines and file names in hex.
std::string PidText(uint32_t value);
// "0x%08X", the way error codes and raw numbers are shown.
std::string Hex8(uint32_t value);

// An exception code as the system names it: "0xC0000005 (access violation)"; the number alone for
// a code it does not know.
std::string ExceptionText(uint32_t code);

// Equal when only the ASCII letters differ in case, as _wcsicmp compares in the C locale.
bool EqualsIgnoringCase(const std::string& a, const std::string& b);

// The library's levels by name, one set for every command: 0 off, 1 information (info),
// 2 warning (warn), 3 error (err), in any letter case; -1 for anything else.
int LevelNumber(const std::string& text);

// Whether the text holds a %NAME% reference, which the library takes literally.
bool HasEnvironmentReference(const std::string& text);

// A decimal number, or a hexadecimal one after 0x, with an optional minus sign; false when the
// text is anything else or the value lies outside [-2^31, 2^32 - 1].
bool ParseNumber(const std::string& text, int64_t& value);

} // namespace orvlog
