// Wide text for tests and fuzz targets of both builds: conversions for messages, the library's
// hexadecimal forms, and UTF-16LE bytes as log files and registry values hold them. Free of
// GoogleTest, so that the fuzz targets use the same helpers as the unit tests.
#pragma once

#include "platform/Platform.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qzTest
{

#if defined(_WIN32)
constexpr bool kSimulatedHost = false;
#else
constexpr bool kSimulatedHost = true;
#endif

using WideText = std::basic_string<WCHAR>;

// UTF-16 to UTF-8, for readable failure messages.
std::string Narrow(const WideText& text);

// ASCII (or Latin-1) text as wide text.
WideText Widen(const char* text);

// Upper-case hexadecimal as the library writes it: "%04X" of an id, "0x%08X" of an error code.
WideText Hex4(DWORD value);
WideText Hex8(DWORD value);

// The bytes from offset on, read as UTF-16LE text.
WideText DecodeUtf16(const std::vector<uint8_t>& bytes, size_t offset);

// The text as UTF-16LE bytes, after the byte-order mark FF FE when mark is set: what the logger
// writes to a log file and a registry value holds.
std::vector<uint8_t> Utf16(const WideText& text, bool mark = false);
#if defined(_WIN32)
// orvlog's text, char16_t in both builds; natively that is WideText itself.
std::vector<uint8_t> Utf16(const std::u16string& text, bool mark = false);
#endif

} // namespace qzTest
