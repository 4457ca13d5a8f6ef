// Host simulation of msvcrt's wide formatters, _vscwprintf and _vsnwprintf, with the platform's
// conventions as Wine 8's msvcrt shows them: "%s" and "%c" wide, "%hs", "%S", "%hc" and "%C"
// narrow, "l" 32 bits, three exponent digits, ties rounded away from zero, "%p" as
// 2 * sizeof(void*) upper-case digits, and the "1.#INF" family for infinities and NaNs.
//
// One engine serves both calls: the parser reads each directive and its argument, the field
// writers lay out the characters, and a sink counts every character and stores those that fit.
// Nothing is allocated: numbers are built in stack buffers and padding is counted, not stored.
//
// Narrow text becomes one UTF-16 unit per byte, as msvcrt converts it in its default "C" locale.
// Where Wine's msvcrt fails for want of memory (integer widths of hundreds of millions) or
// crashes (integer precisions from about a thousand), the simulation formats the text; it fails
// only when the text would be longer than INT_MAX characters.
#include "platform/sim/SimApi.h"

#include <algorithm>
#include <cerrno>
#include <cfenv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr bool kPointer64 = sizeof(void*) == 8;

// Counts every character; stores those that fit in the buffer.
class Sink
{
public:
    Sink(WCHAR* buffer, size_t capacity) : m_buffer(buffer), m_capacity(buffer ? capacity : 0) {}

    void Put(WCHAR c) { Repeat(c, 1); }

    void Repeat(WCHAR c, size_t n)
    {
        if (!Admit(n))
        {
            return;
        }
        const size_t stored = std::min(n, Room());
        for (size_t i = 0; i < stored; ++i)
        {
            m_buffer[m_length + i] = c;
        }
        m_length += n;
    }

    // Narrow characters are taken as bytes, one unit each.
    template <typename Char> void Text(const Char* text, size_t n)
    {
        if (!Admit(n))
        {
            return;
        }
        const size_t stored = std::min(n, Room());
        for (size_t i = 0; i < stored; ++i)
        {
            m_buffer[m_length + i] = Unit(text[i]);
        }
        m_length += n;
    }

    // A length past INT_MAX cannot be returned: the sink then fails and takes nothing more.
    // Fields ask for their whole size first, so that a failing one stores none of itself.
    bool Admit(size_t n)
    {
        if (!m_failed && n > static_cast<size_t>(INT_MAX) - m_length)
        {
            m_failed = true;
        }
        return !m_failed;
    }

    size_t Length() const { return m_length; }
    bool Failed() const { return m_failed; }
    bool Fits() const { return m_length < m_capacity; }

private:
    static WCHAR Unit(char c) { return static_cast<WCHAR>(static_cast<unsigned char>(c)); }
    static WCHAR Unit(WCHAR c) { return c; }

    size_t Room() const { return m_length < m_capacity ? m_capacity - m_length : 0; }

    WCHAR* m_buffer;
    size_t m_capacity;
    size_t m_length = 0;
    bool m_failed = false;
};

struct Directive
{
    bool left = false;
    bool plus = false;
    bool space = false;
    bool alt = false;
    bool zero = false;
    size_t width = 0;
    int precision = -1;  // none
    bool wide64 = false; // I64, ll, j: sticky, whatever h or l come before or after
    char size = 0;       // integers: the last of h and l
    char textSize = 0;   // characters and strings: the last of h, l and w ('l')
    WCHAR conversion = 0;
};

size_t Fill(size_t width, size_t used)
{
    return width > used ? width - used : 0;
}

// prefix, zero fill, body: spaces pad before (after when left-justified), or with the '0' flag,
// zeros between the prefix and the body.
template <typename Char>
void Field(Sink& out, const Directive& directive, const char* prefix, size_t zeros,
           const Char* body, size_t length, bool zeroFill)
{
    const size_t prefixLength = std::strlen(prefix);
    const size_t fill = Fill(directive.width, prefixLength + zeros + length);
    if (!out.Admit(fill + prefixLength + zeros + length))
    {
        return;
    }
    if (!directive.left && !zeroFill)
    {
        out.Repeat(u' ', fill);
    }
    out.Text(prefix, prefixLength);
    if (!directive.left && zeroFill)
    {
        out.Repeat(u'0', fill);
    }
    out.Repeat(u'0', zeros);
    out.Text(body, length);
    if (directive.left)
    {
        out.Repeat(u' ', fill);
    }
}

// msvcrt keeps the '0' flag together with a precision ("%08.3d" is "00000007"), gives "%#.0o"
// of zero no digit at all, and ignores '+' and ' ' for unsigned conversions.
void IntegerField(Sink& out, const Directive& directive, uint64_t magnitude, bool negative)
{
    const WCHAR conversion = directive.conversion;
    const unsigned base = conversion == u'o'                           ? 8
                          : (conversion == u'x' || conversion == u'X') ? 16
                                                                       : 10;
    const char* digitSet = conversion == u'X' ? "0123456789ABCDEF" : "0123456789abcdef";
    char digits[24];
    char* const end = digits + sizeof digits;
    char* first = end;
    if (magnitude != 0 || directive.precision != 0)
    {
        for (uint64_t rest = magnitude; first == end || rest != 0; rest /= base)
        {
            *--first = digitSet[rest % base];
        }
    }
    const size_t length = static_cast<size_t>(end - first);
    const size_t precision = directive.precision < 0 ? 0 : static_cast<size_t>(directive.precision);
    size_t zeros = precision > length ? precision - length : 0;
    const char* prefix = "";
    if (conversion == u'd' || conversion == u'i')
    {
        prefix = negative ? "-" : directive.plus ? "+" : directive.space ? " " : "";
    }
    else if (directive.alt && magnitude != 0)
    {
        if (conversion == u'o')
        {
            zeros = std::max<size_t>(zeros, 1);
        }
        else
        {
            prefix = conversion == u'X' ? "0X" : "0x";
        }
    }
    Field(out, directive, prefix, zeros, first, length, directive.zero);
}

template <typename Char> size_t Measure(const Char* text, int precision)
{
    size_t n = 0;
    while ((precision < 0 || n < static_cast<size_t>(precision)) && text[n] != 0)
    {
        ++n;
    }
    return n;
}

void TextField(Sink& out, const Directive& directive, const void* text, bool narrow)
{
    if (text == nullptr)
    {
        const WCHAR* null = u"(null)";
        Field(out, directive, "", 0, null, Measure(null, directive.precision), directive.zero);
    }
    else if (narrow)
    {
        const char* bytes = static_cast<const char*>(text);
        Field(out, directive, "", 0, bytes, Measure(bytes, directive.precision), directive.zero);
    }
    else
    {
        const WCHAR* units = static_cast<const WCHAR*>(text);
        Field(out, directive, "", 0, units, Measure(units, directive.precision), directive.zero);
    }
}

// msvcrt treats the pointer's digits as a string: the precision cuts them, the '0' flag is
// ignored, and '#' puts "0X" in front.
void PointerField(Sink& out, const Directive& directive, const void* pointer)
{
    char text[2 + 2 * sizeof(void*)];
    size_t length = 0;
    if (directive.alt)
    {
        text[length++] = '0';
        text[length++] = 'X';
    }
    const uintptr_t value = reinterpret_cast<uintptr_t>(pointer);
    for (int shift = 8 * static_cast<int>(sizeof(void*)) - 4; shift >= 0; shift -= 4)
    {
        text[length++] = "0123456789ABCDEF"[(value >> shift) & 0xF];
    }
    if (directive.precision >= 0)
    {
        length = std::min(length, static_cast<size_t>(directive.precision));
    }
    Field(out, directive, "", 0, text, length, false);
}

// Floating point. glibc supplies exact decimal digits, but it rounds ties to even, and msvcrt
// rounds them away from zero: glibc's digits are therefore taken truncated, one place longer
// than needed, and rounded here.

constexpr int kMaxSignificant = 800; // a double has at most 767 significant decimal digits
constexpr int kMaxPlaces = 1100;     // and at most 1074 decimal places
constexpr size_t kDigitsCapacity = 309 + 1 + kMaxPlaces + 16;

class TruncatingRounding
{
public:
    TruncatingRounding() : m_saved(std::fegetround()) { std::fesetround(FE_TOWARDZERO); }
    ~TruncatingRounding() { std::fesetround(m_saved); }
    TruncatingRounding(const TruncatingRounding&) = delete;
    TruncatingRounding& operator=(const TruncatingRounding&) = delete;

private:
    int m_saved;
};

// Adds one in the last place; false when every digit was a 9 (all are 0 then).
bool Increment(char* digits, size_t n)
{
    for (size_t i = n; i-- > 0;)
    {
        if (digits[i] != '9')
        {
            ++digits[i];
            return true;
        }
        digits[i] = '0';
    }
    return false;
}

struct Digits
{
    char text[kDigitsCapacity];
    size_t length = 0;
    int point = 0; // fixed: digits before the decimal point; significant: decimal exponent
};

// The first n (1 to kMaxSignificant) significant digits of a magnitude and the decimal exponent
// of the first one.
void SignificantDigits(double magnitude, int n, Digits& digits)
{
    char text[kMaxSignificant + 16];
    {
        const TruncatingRounding truncating;
        std::snprintf(text, sizeof text, "%.*e", n, magnitude);
    }
    digits.text[0] = text[0];
    std::memcpy(digits.text + 1, text + 2, static_cast<size_t>(n) - 1);
    digits.length = static_cast<size_t>(n);
    digits.point = std::atoi(text + n + 3);
    if (text[n + 1] >= '5' && !Increment(digits.text, digits.length))
    {
        digits.text[0] = '1';
        ++digits.point;
    }
}

// A magnitude with `places` (0 to kMaxPlaces) decimals.
void FixedDigits(double magnitude, int places, Digits& digits)
{
    char text[kDigitsCapacity];
    {
        const TruncatingRounding truncating;
        std::snprintf(text, sizeof text, "%.*f", places + 1, magnitude);
    }
    size_t n = 0;
    for (const char* c = text; *c != 0; ++c)
    {
        if (*c == '.')
        {
            digits.point = static_cast<int>(n);
        }
        else
        {
            digits.text[n++] = *c;
        }
    }
    digits.length = n - 1;
    if (digits.text[n - 1] >= '5' && !Increment(digits.text, digits.length))
    {
        std::memmove(digits.text + 1, digits.text, digits.length);
        digits.text[0] = '1';
        ++digits.length;
        ++digits.point;
    }
}

// How a float's pieces share its field. msvcrt pads hexadecimal floats and the exponent forms of
// infinities and NaNs oddly when they are left-justified: the padding goes in front of the
// exponent, and zeros owed to the precision become spaces after it. Shortened special digits
// ("1.#J" for "%.2e") even count negatively against the width. Fixed-form specials show owed
// zeros as spaces when left-justified.
enum class Layout
{
    Plain,
    BlankZeros,
    SplitExponent,
};

struct FloatText
{
    char sign = 0;
    const char* prefix = "";
    char head[kDigitsCapacity];
    size_t headLength = 0;
    long long zeros = 0; // owed after the head; negative for shortened special digits
    char exponent[8] = {};
    Layout layout = Layout::Plain;

    void Add(char c) { head[headLength++] = c; }
    void Add(const char* text, size_t n)
    {
        std::memcpy(head + headLength, text, n);
        headLength += n;
    }
};

void PutFloat(Sink& out, const Directive& directive, const FloatText& text)
{
    const size_t exponentLength = std::strlen(text.exponent);
    const size_t prefixLength = std::strlen(text.prefix) + (text.sign != 0 ? 1 : 0);
    const size_t owed = text.zeros > 0 ? static_cast<size_t>(text.zeros) : 0;
    const long long counted =
        text.layout == Layout::SplitExponent ? text.zeros : static_cast<long long>(owed);
    const long long used =
        static_cast<long long>(prefixLength + text.headLength + exponentLength) + counted;
    const size_t fill =
        used < 0 ? directive.width : Fill(directive.width, static_cast<size_t>(used));
    if (!out.Admit(fill + prefixLength + text.headLength + owed + exponentLength))
    {
        return;
    }
    if (!directive.left && !directive.zero)
    {
        out.Repeat(u' ', fill);
    }
    if (text.sign != 0)
    {
        out.Put(static_cast<WCHAR>(text.sign));
    }
    out.Text(text.prefix, std::strlen(text.prefix));
    if (!directive.left)
    {
        if (directive.zero)
        {
            out.Repeat(u'0', fill);
        }
        out.Text(text.head, text.headLength);
        out.Repeat(u'0', owed);
        out.Text(text.exponent, exponentLength);
        return;
    }
    out.Text(text.head, text.headLength);
    if (text.layout == Layout::SplitExponent)
    {
        out.Repeat(u' ', fill);
        out.Text(text.exponent, exponentLength);
        out.Repeat(u' ', owed);
        return;
    }
    out.Repeat(text.layout == Layout::BlankZeros ? u' ' : u'0', owed);
    out.Text(text.exponent, exponentLength);
    out.Repeat(u' ', fill);
}

bool Upper(WCHAR conversion)
{
    return conversion == u'E' || conversion == u'G' || conversion == u'A';
}

// letter, sign, then at least minDigits digits: "e+005", "p-1022".
void SetExponent(FloatText& text, char letter, int exponent, int minDigits)
{
    char digits[8];
    int n = 0;
    for (int rest = std::abs(exponent); n < minDigits || rest != 0; rest /= 10)
    {
        digits[n++] = static_cast<char>('0' + rest % 10);
    }
    size_t length = 0;
    text.exponent[length++] = letter;
    text.exponent[length++] = exponent < 0 ? '-' : '+';
    while (n > 0)
    {
        text.exponent[length++] = digits[--n];
    }
    text.exponent[length] = 0;
}

void DecimalExponent(FloatText& text, WCHAR conversion, int exponent)
{
    SetExponent(text, Upper(conversion) ? 'E' : 'e', exponent, 3);
}

// Infinity is "1.#INF", a NaN "1.#QNAN", or "-1.#IND" with its sign bit set; their characters
// after "1." are cut to the precision and rounded like digits ("%.2f" gives "1.#J").
void SpecialText(FloatText& text, const Directive& directive, double value)
{
    const char* tail = std::isinf(value) ? "#INF" : std::signbit(value) ? "#IND" : "#QNAN";
    const long long tailLength = static_cast<long long>(std::strlen(tail));
    const WCHAR conversion = directive.conversion;
    const bool general = conversion == u'g' || conversion == u'G';
    const bool hex = conversion == u'a' || conversion == u'A';
    long long places = directive.precision < 0 ? (hex ? 13 : 6) : directive.precision;
    if (general)
    {
        places = places == 0 ? tailLength : places - 1;
    }
    char kept[8] = {'1'};
    const long long keptLength = std::min(places, tailLength);
    std::memcpy(kept + 1, tail, static_cast<size_t>(keptLength));
    if (places < tailLength && tail[places] >= '5')
    {
        ++kept[keptLength];
    }
    text.Add(kept[0]);
    if (keptLength > 0)
    {
        text.Add('.');
        text.Add(kept + 1, static_cast<size_t>(keptLength));
    }
    if (general)
    {
        return;
    }
    text.zeros = places - tailLength;
    if (hex)
    {
        text.prefix = conversion == u'A' ? "0X" : "0x";
        SetExponent(text, conversion == u'A' ? 'P' : 'p', 0, 1);
        text.layout = Layout::SplitExponent;
    }
    else if (conversion == u'f')
    {
        text.layout = Layout::BlankZeros;
    }
    else
    {
        DecimalExponent(text, conversion, 0);
        text.layout = Layout::SplitExponent;
    }
}

void ExponentText(FloatText& text, const Directive& directive, double magnitude)
{
    const int precision = directive.precision < 0 ? 6 : directive.precision;
    const int significant = std::min(precision + 1, kMaxSignificant);
    Digits digits;
    SignificantDigits(magnitude, significant, digits);
    text.Add(digits.text[0]);
    if (precision > 0 || directive.alt)
    {
        text.Add('.');
    }
    text.Add(digits.text + 1, digits.length - 1);
    text.zeros = precision + 1 - significant;
    DecimalExponent(text, directive.conversion, digits.point);
}

void FixedText(FloatText& text, const Directive& directive, double magnitude)
{
    const int precision = directive.precision < 0 ? 6 : directive.precision;
    const int places = std::min(precision, kMaxPlaces);
    Digits digits;
    FixedDigits(magnitude, places, digits);
    const size_t integer = static_cast<size_t>(digits.point);
    text.Add(digits.text, integer);
    if (precision > 0 || directive.alt)
    {
        text.Add('.');
    }
    text.Add(digits.text + integer, digits.length - integer);
    text.zeros = precision - places;
}

// Precision counts significant digits; the exponent form serves exponents below -4 or from the
// precision on. Without '#', trailing zeros and a bare point go.
void GeneralText(FloatText& text, const Directive& directive, double magnitude)
{
    const int precision = directive.precision < 0 ? 6 : std::max(directive.precision, 1);
    const int significant = std::min(precision, kMaxSignificant);
    Digits digits;
    SignificantDigits(magnitude, significant, digits);
    const int exponent = digits.point;
    const bool scientific = exponent < -4 || exponent >= precision;
    size_t point = 0;
    if (scientific || exponent >= 0)
    {
        const size_t integer = scientific ? 1 : static_cast<size_t>(exponent) + 1;
        text.Add(digits.text, integer);
        point = text.headLength;
        text.Add('.');
        text.Add(digits.text + integer, digits.length - integer);
    }
    else
    {
        text.Add("0.", 2);
        point = 1;
        for (int i = -1; i > exponent; --i)
        {
            text.Add('0');
        }
        text.Add(digits.text, digits.length);
    }
    text.zeros = precision - significant;
    if (!directive.alt)
    {
        text.zeros = 0;
        while (text.headLength > point + 1 && text.head[text.headLength - 1] == '0')
        {
            --text.headLength;
        }
        if (text.headLength == point + 1)
        {
            --text.headLength;
        }
    }
    if (scientific)
    {
        DecimalExponent(text, directive.conversion, exponent);
    }
}

// Thirteen hexadecimal digits by default, rounded half up when cut; the leading digit may become
// 2 ("%.0a" of 1.5 is "0x2p+0"). Subnormals show 0 and exponent -1022.
void HexText(FloatText& text, const Directive& directive, double magnitude)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &magnitude, sizeof bits);
    const uint64_t fraction = bits & ((uint64_t{1} << 52) - 1);
    const int biased = static_cast<int>(bits >> 52);
    const bool upper = directive.conversion == u'A';
    const char* digitSet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
    const int precision = directive.precision < 0 ? 13 : directive.precision;
    const int kept = std::min(precision, 13);
    int nibbles[13];
    for (int i = 0; i < 13; ++i)
    {
        nibbles[i] = static_cast<int>((fraction >> (48 - 4 * i)) & 0xF);
    }
    int lead = biased != 0 ? 1 : 0;
    if (kept < 13 && nibbles[kept] >= 8)
    {
        int i = kept - 1;
        for (; i >= 0 && nibbles[i] == 15; --i)
        {
            nibbles[i] = 0;
        }
        if (i >= 0)
        {
            ++nibbles[i];
        }
        else
        {
            ++lead;
        }
    }
    text.prefix = upper ? "0X" : "0x";
    text.Add(digitSet[lead]);
    if (precision > 0 || directive.alt)
    {
        text.Add('.');
    }
    for (int i = 0; i < kept; ++i)
    {
        text.Add(digitSet[nibbles[i]]);
    }
    text.zeros = precision - kept;
    const int exponent = biased != 0 ? biased - 1023 : fraction != 0 ? -1022 : 0;
    SetExponent(text, upper ? 'P' : 'p', exponent, 1);
    text.layout = Layout::SplitExponent;
}

void FloatField(Sink& out, const Directive& directive, double value)
{
    FloatText text;
    if (std::signbit(value))
    {
        text.sign = '-';
    }
    else if (directive.plus || directive.space)
    {
        text.sign = directive.plus ? '+' : ' ';
    }
    const double magnitude = std::fabs(value);
    if (!std::isfinite(value))
    {
        SpecialText(text, directive, value);
    }
    else if (directive.conversion == u'e' || directive.conversion == u'E')
    {
        ExponentText(text, directive, magnitude);
    }
    else if (directive.conversion == u'f')
    {
        FixedText(text, directive, magnitude);
    }
    else if (directive.conversion == u'g' || directive.conversion == u'G')
    {
        GeneralText(text, directive, magnitude);
    }
    else
    {
        HexText(text, directive, magnitude);
    }
    PutFloat(out, directive, text);
}

bool IsDigit(WCHAR c)
{
    return c >= u'0' && c <= u'9';
}

bool IsIntegerConversion(WCHAR c)
{
    return c == u'd' || c == u'i' || c == u'o' || c == u'u' || c == u'x' || c == u'X';
}

// Parses flags, width, precision and size from just after the '%'; returns where the conversion
// character should be. A '*' width may be followed by digits, which extend it ("%*5d" with 3 is a
// width of 35); a width that overflows to a negative value is dropped, a negative '*' width
// left-justifies and a negative '*' precision counts as none.
const WCHAR* ParseSpec(const WCHAR* p, Directive& directive, va_list& args)
{
    for (;; ++p)
    {
        if (*p == u'-')
        {
            directive.left = true;
        }
        else if (*p == u'+')
        {
            directive.plus = true;
        }
        else if (*p == u' ')
        {
            directive.space = true;
        }
        else if (*p == u'#')
        {
            directive.alt = true;
        }
        else if (*p == u'0')
        {
            directive.zero = true;
        }
        else
        {
            break;
        }
    }
    uint32_t width = 0;
    if (*p == u'*')
    {
        const int given = va_arg(args, int);
        width = static_cast<uint32_t>(given);
        if (given < 0)
        {
            directive.left = true;
            width = 0u - width;
        }
        ++p;
    }
    for (; IsDigit(*p); ++p)
    {
        width = width * 10 + static_cast<uint32_t>(*p - u'0');
    }
    directive.width = width > static_cast<uint32_t>(INT_MAX) ? 0 : width;
    if (*p == u'.')
    {
        ++p;
        if (*p == u'*')
        {
            directive.precision = std::max(va_arg(args, int), -1);
            ++p;
        }
        else
        {
            uint32_t precision = 0;
            for (; IsDigit(*p); ++p)
            {
                precision = precision * 10 + static_cast<uint32_t>(*p - u'0');
            }
            directive.precision =
                precision > static_cast<uint32_t>(INT_MAX) ? -1 : static_cast<int>(precision);
        }
    }
    for (;;)
    {
        switch (*p)
        {
        case u'h':
            directive.size = 'h';
            directive.textSize = 'h';
            ++p;
            break;
        case u'l':
            directive.size = 'l';
            directive.textSize = 'l';
            if (p[1] == u'l')
            {
                directive.wide64 = true;
                ++p;
            }
            ++p;
            break;
        case u'w':
            directive.textSize = 'l';
            ++p;
            break;
        case u'L':
        case u'F':
        case u'N':
            ++p;
            break;
        case u'j':
            directive.wide64 = true;
            ++p;
            break;
        case u'z':
        case u't':
            directive.wide64 = directive.wide64 || kPointer64;
            ++p;
            break;
        case u'I':
            if (p[1] == u'6' && p[2] == u'4')
            {
                directive.wide64 = true;
                p += 3;
            }
            else if (p[1] == u'3' && p[2] == u'2')
            {
                p += 3;
            }
            else if (IsIntegerConversion(p[1]))
            {
                directive.wide64 = directive.wide64 || kPointer64;
                ++p;
            }
            else
            {
                return p; // a lone 'I' is itself the (unknown) conversion
            }
            break;
        default:
            return p;
        }
    }
}

// Writes one directive's field; false for a conversion msvcrt does not know.
bool Convert(Sink& out, const Directive& directive, va_list& args)
{
    switch (directive.conversion)
    {
    case u'd':
    case u'i':
    {
        int64_t value = 0;
        if (directive.wide64)
        {
            value = va_arg(args, long long);
        }
        else
        {
            const int given = va_arg(args, int);
            value = directive.size == 'h' ? static_cast<short>(given) : given;
        }
        const uint64_t magnitude =
            value < 0 ? 0u - static_cast<uint64_t>(value) : static_cast<uint64_t>(value);
        IntegerField(out, directive, magnitude, value < 0);
        return true;
    }
    case u'u':
    case u'o':
    case u'x':
    case u'X':
    {
        uint64_t value = 0;
        if (directive.wide64)
        {
            value = va_arg(args, unsigned long long);
        }
        else
        {
            const unsigned given = va_arg(args, unsigned);
            value = directive.size == 'h' ? static_cast<unsigned short>(given) : given;
        }
        IntegerField(out, directive, value, false);
        return true;
    }
    case u'c':
    case u'C':
    {
        const bool narrow = directive.textSize == 'h' ||
                            (directive.conversion == u'C' && directive.textSize != 'l');
        const int given = va_arg(args, int);
        const WCHAR unit = narrow ? static_cast<WCHAR>(static_cast<unsigned char>(given))
                                  : static_cast<WCHAR>(given);
        Field(out, directive, "", 0, &unit, directive.precision == 0 ? 0 : 1, directive.zero);
        return true;
    }
    case u's':
    case u'S':
    {
        const bool narrow = directive.textSize == 'h' ||
                            (directive.conversion == u'S' && directive.textSize != 'l');
        TextField(out, directive, va_arg(args, const void*), narrow);
        return true;
    }
    case u'p':
        PointerField(out, directive, va_arg(args, const void*));
        return true;
    case u'n':
        // msvcrt stores an int whatever the size modifier says.
        *va_arg(args, int*) = static_cast<int>(out.Length());
        return true;
    case u'e':
    case u'E':
    case u'f':
    case u'g':
    case u'G':
    case u'a':
    case u'A':
        FloatField(out, directive, va_arg(args, double));
        return true;
    default:
        return false;
    }
}

// "%%" is the only escape. A directive whose conversion is unknown (a '%' after flags included)
// is dropped and the text resumes at that character; one cut short by the end is dropped.
void Format(Sink& out, const WCHAR* format, va_list& args)
{
    const WCHAR* p = format;
    while (*p != 0 && !out.Failed())
    {
        if (*p != u'%')
        {
            const WCHAR* run = p;
            while (*p != 0 && *p != u'%')
            {
                ++p;
            }
            out.Text(run, static_cast<size_t>(p - run));
            continue;
        }
        if (p[1] == u'%')
        {
            out.Put(u'%');
            p += 2;
            continue;
        }
        Directive directive;
        const WCHAR* conversion = ParseSpec(p + 1, directive, args);
        directive.conversion = *conversion;
        if (*conversion == 0)
        {
            return;
        }
        p = Convert(out, directive, args) ? conversion + 1 : conversion;
    }
}

} // namespace

// Both read a copy of the caller's list, as msvcrt receives it by value: the caller's stays
// unread for another pass.
int _vscwprintf(const WCHAR* format, va_list args)
{
    if (format == nullptr)
    {
        errno = EINVAL;
        return -1;
    }
    Sink out(nullptr, 0);
    va_list copy;
    va_copy(copy, args);
    Format(out, format, copy);
    va_end(copy);
    return out.Failed() ? -1 : static_cast<int>(out.Length());
}

// A null buffer only counts, whatever the count. A failure leaves what was written with a
// terminator behind it when there is room, as a null format does at the start.
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args)
{
    if (format == nullptr)
    {
        errno = EINVAL;
        if (buffer != nullptr && count > 0)
        {
            buffer[0] = 0;
        }
        return -1;
    }
    Sink out(buffer, count);
    va_list copy;
    va_copy(copy, args);
    Format(out, format, copy);
    va_end(copy);
    if (buffer == nullptr)
    {
        return out.Failed() ? -1 : static_cast<int>(out.Length());
    }
    if (out.Fits())
    {
        buffer[out.Length()] = 0;
    }
    if (out.Failed() || out.Length() > count)
    {
        return -1;
    }
    return static_cast<int>(out.Length());
}
