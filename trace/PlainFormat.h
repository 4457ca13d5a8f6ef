// The plain conversions of a trace message, written here rather than by the runtime's
// formatter, which costs more than the rest of the line: "%d", "%i", "%u", "%x", "%X" and "%s",
// each also with the 'l' size (32 bits and wide text on this platform), and "%%", with no flag,
// width or precision. Each writes exactly what msvcrt's _vsnwprintf writes for it, a null text
// included. Any other directive, or a message that does not fit, is declined as a whole, and the
// caller formats it with the runtime.
#pragma once

#include "platform/Platform.h"
#include "trace/LineText.h"

#include <cstdarg>

namespace qzTrace
{

inline constexpr WCHAR kLowerHexDigits[] = QZ_T("0123456789abcdef");
inline constexpr WCHAR kUpperHexDigits[] = QZ_T("0123456789ABCDEF");
inline constexpr WCHAR kNullText[] = QZ_T("(null)");

inline WCHAR* PutHexDigits(WCHAR* out, unsigned value, const WCHAR* digits)
{
    int count = 1;
    while (count < 8 && (value >> (count * 4)) != 0)
    {
        ++count;
    }
    while (count > 0)
    {
        *out++ = digits[(value >> (--count * 4)) & 0xF];
    }
    return out;
}

// Writes the message at out, never at or past end, and returns its end; null when the format is
// not plain or the message does not fit. Reads a copy of args.
inline WCHAR* PutPlainFormat(WCHAR* out, const WCHAR* end, const WCHAR* format, va_list args)
{
    // A sign and ten digits.
    constexpr int kNumberRoom = 11;
    va_list pass;
    va_copy(pass, args);
    const WCHAR* p = format;
    while (out != nullptr && *p != 0)
    {
        if (*p != QZ_T('%'))
        {
            out = out != end ? (*out = *p++, out + 1) : nullptr;
            continue;
        }
        const WCHAR* conversion = p + 1;
        const bool sized = *conversion == QZ_T('l');
        if (sized)
        {
            ++conversion;
        }
        const WCHAR c = *conversion;
        p = conversion + 1;
        if (c == QZ_T('%') && !sized)
        {
            out = out != end ? (*out = QZ_T('%'), out + 1) : nullptr;
        }
        else if ((c == QZ_T('d') || c == QZ_T('i') || c == QZ_T('u') || c == QZ_T('x') ||
                  c == QZ_T('X')) &&
                 end - out >= kNumberRoom)
        {
            const int value = va_arg(pass, int);
            unsigned magnitude = static_cast<unsigned>(value);
            if ((c == QZ_T('d') || c == QZ_T('i')) && value < 0)
            {
                *out++ = QZ_T('-');
                magnitude = 0u - magnitude;
            }
            out = c == QZ_T('x')   ? PutHexDigits(out, magnitude, kLowerHexDigits)
                  : c == QZ_T('X') ? PutHexDigits(out, magnitude, kUpperHexDigits)
                                   : PutDecimal(out, magnitude, 1);
        }
        else if (c == QZ_T('s'))
        {
            const WCHAR* text = va_arg(pass, const WCHAR*);
            for (text = text != nullptr ? text : kNullText; out != nullptr && *text != 0; ++text)
            {
                out = out != end ? (*out = *text, out + 1) : nullptr;
            }
        }
        else
        {
            out = nullptr;
        }
    }
    va_end(pass);
    return out;
}

} // namespace qzTrace
