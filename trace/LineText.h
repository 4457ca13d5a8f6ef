// Pieces of a trace line written by hand rather than through the runtime's formatter, which
// costs more than the rest of the line: each produces exactly what "%0<n>d", "0x%04X" and "%s"
// produce, at out, and returns the end. The caller provides the room.
#pragma once

#include "platform/Platform.h"

namespace qzTrace
{

inline constexpr WCHAR kSeparator[] = QZ_T(" : ");

// Room enough for any value of PutDecimal and PutHex.
inline constexpr int kMaxNumberChars = 10;

inline WCHAR* PutDecimal(WCHAR* out, unsigned value, int minDigits)
{
    WCHAR digits[kMaxNumberChars];
    int count = 0;
    do
    {
        digits[count++] = static_cast<WCHAR>(QZ_T('0') + value % 10);
        value /= 10;
    } while (value != 0);
    for (; minDigits > count; --minDigits)
    {
        *out++ = QZ_T('0');
    }
    while (count > 0)
    {
        *out++ = digits[--count];
    }
    return out;
}

inline WCHAR* PutHex(WCHAR* out, DWORD value)
{
    static constexpr WCHAR kHex[] = QZ_T("0123456789ABCDEF");
    int count = 8;
    while (count > 4 && ((value >> ((count - 1) * 4)) & 0xF) == 0)
    {
        --count;
    }
    *out++ = QZ_T('0');
    *out++ = QZ_T('x');
    while (count > 0)
    {
        *out++ = kHex[(value >> (--count * 4)) & 0xF];
    }
    return out;
}

inline WCHAR* PutText(WCHAR* out, const WCHAR* text)
{
    while (*text != 0)
    {
        *out++ = *text++;
    }
    return out;
}

} // namespace qzTrace
