// Helpers shared by the unit tests of both builds.
#include "tests/support/TestHost.h"

#include "platform/Utf8.h"

#include <cstdio>

namespace qzTest
{

std::string Narrow(const WideText& text)
{
    return qzUtf8::ToUtf8(text);
}

WideText Widen(const char* text)
{
    WideText wide;
    for (; *text != 0; ++text)
    {
        // Each byte becomes one unit, with no UTF-8 decoding. Without the unsigned step, a signed
        // char 0xE9 would be sign-extended instead of giving 0x00E9.
        wide += static_cast<WCHAR>(static_cast<unsigned char>(*text));
    }
    return wide;
}

WideText Hex4(DWORD value)
{
    char text[16];
    // Four digits are a minimum: 0x5 gives "0005", while 0x12345 keeps all five.
    std::snprintf(text, sizeof(text), "%04lX", static_cast<unsigned long>(value));
    return Widen(text);
}

WideText Hex8(DWORD value)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%08lX", static_cast<unsigned long>(value));
    return Widen(text);
}

} // namespace qzTest
