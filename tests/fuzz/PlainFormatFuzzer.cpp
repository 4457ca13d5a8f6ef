// Fuzz target: the plain conversions written by hand (trace/PlainFormat.h) against the simulated
// formatter, which the format conventions tests pin to msvcrt under Wine.
//
// The format is made of whole directives and literal text, so that every directive and the
// argument it takes are known: each input byte below 0x80 other than '%' is itself, each byte
// from 0x80 picks a directive from kTokens (plain ones and others), and the byte after a
// directive that takes an argument picks its value. The first byte is the room the hand-written
// pass gets; a last byte of 0x7F ends the format with a lone '%'.
//
// Oracle: what the hand-written pass writes is exactly the formatter's text and stays within the
// room; it declines nothing plain that fits with room for one more number; and the line buffer,
// which falls back to the formatter, appends exactly the formatter's text for every format, up
// to a NUL that a character conversion wrote.
#include "tests/fuzz/FuzzSupport.h"
#include "trace/LineBuffer.h"
#include "trace/PlainFormat.h"

#include <climits>
#include <cstdarg>
#include <vector>

namespace
{

using qzFuzz::Check;
using qzFuzz::CheckText;
using qzFuzz::WideText;

enum class Kind
{
    None,
    Int,
    Int64,
    Wide,
    Narrow,
};

struct Token
{
    const WCHAR* text;
    Kind kind;
    bool plain;
};

const Token kTokens[] = {
    {QZ_T("%d"), Kind::Int, true},       {QZ_T("%i"), Kind::Int, true},
    {QZ_T("%u"), Kind::Int, true},       {QZ_T("%x"), Kind::Int, true},
    {QZ_T("%X"), Kind::Int, true},       {QZ_T("%s"), Kind::Wide, true},
    {QZ_T("%ld"), Kind::Int, true},      {QZ_T("%li"), Kind::Int, true},
    {QZ_T("%lu"), Kind::Int, true},      {QZ_T("%lx"), Kind::Int, true},
    {QZ_T("%lX"), Kind::Int, true},      {QZ_T("%ls"), Kind::Wide, true},
    {QZ_T("%%"), Kind::None, true},      {QZ_T("%5d"), Kind::Int, false},
    {QZ_T("%-3s"), Kind::Wide, false},   {QZ_T("%.2s"), Kind::Wide, false},
    {QZ_T("%05x"), Kind::Int, false},    {QZ_T("%+d"), Kind::Int, false},
    {QZ_T("% i"), Kind::Int, false},     {QZ_T("%#x"), Kind::Int, false},
    {QZ_T("%c"), Kind::Int, false},      {QZ_T("%hd"), Kind::Int, false},
    {QZ_T("%o"), Kind::Int, false},      {QZ_T("%lld"), Kind::Int64, false},
    {QZ_T("%I64x"), Kind::Int64, false}, {QZ_T("%hs"), Kind::Narrow, false},
    {QZ_T("%S"), Kind::Narrow, false},   {QZ_T("%q"), Kind::None, false},
    {QZ_T("%l%%"), Kind::None, false},
};

const int kInts[] = {0,        -1,         1, 42, INT_MIN, INT_MAX, 0x7FFF, 1000000,
                     0xABCDEF, -123456789, 9, 10, 15,      16,      65,     0x263A};
const long long kInt64s[] = {0x123456789ABLL, -1LL, 0LL, LLONG_MIN};
const WCHAR kLong[] = QZ_T("a text of some length, longer than the smallest rooms, to be cut "
                           "short by them: 0123456789 0123456789 0123456789 0123456789");
const WCHAR* const kWides[] = {QZ_T(""),     QZ_T("wide"),        nullptr,
                               QZ_T("12.5"), QZ_T("\xD800 lone"), QZ_T("%d%s"),
                               kLong,        QZ_T("\x00E9\x263A")};
const char* const kNarrows[] = {"", "narrow", "12.5"};

template <typename T, size_t N> constexpr size_t Count(const T (&)[N])
{
    return N;
}

struct Argument
{
    Kind kind;
    size_t index;
};

constexpr size_t kMaxArguments = 5;
constexpr size_t kBufferChars = 2048;
constexpr WCHAR kUnwritten = 0xFFFF;

WideText Formatted(const WCHAR* format, va_list args)
{
    std::vector<WCHAR> buffer(kBufferChars + 1);
    va_list pass;
    va_copy(pass, args);
    const int length = _vsnwprintf(buffer.data(), kBufferChars, format, pass);
    va_end(pass);
    Check(length >= 0, "the formatter writes the message");
    return WideText(buffer.data(), static_cast<size_t>(length));
}

struct Trial
{
    const WCHAR* format;
    int room;
    bool plain;

    void Run(const WCHAR* given, ...) const
    {
        va_list args;
        va_start(args, given);
        const WideText expected = Formatted(given, args);

        std::vector<WCHAR> buffer(kBufferChars, kUnwritten);
        const WCHAR* const end =
            qzTrace::PutPlainFormat(buffer.data(), buffer.data() + room, given, args);
        for (size_t i = static_cast<size_t>(room); i < buffer.size(); ++i)
        {
            Check(buffer[i] == kUnwritten, "nothing is written past the room");
        }
        if (end != nullptr)
        {
            CheckText(expected, WideText(buffer.data(), static_cast<size_t>(end - buffer.data())),
                      "the hand-written message");
        }
        else
        {
            Check(!plain || expected.size() + 11 > static_cast<size_t>(room),
                  "a plain message that fits is written by hand");
        }

        // The line buffer's message ends at a NUL that a character conversion wrote.
        CLineBuffer line;
        Check(line.AppendFormatV(given, args), "the line buffer appends the message");
        CheckText(expected.substr(0, expected.find(WCHAR{0})),
                  WideText(line.Finish(), static_cast<size_t>(line.Length())),
                  "the line buffer's message");
        va_end(args);
    }
};

template <typename... Values>
void Dispatch(const Trial& trial, const std::vector<Argument>& plan, size_t next, Values... values)
{
    if (next == plan.size())
    {
        trial.Run(trial.format, values...);
        return;
    }
    if constexpr (sizeof...(Values) < kMaxArguments)
    {
        const size_t index = plan[next].index;
        switch (plan[next].kind)
        {
        case Kind::None:
        case Kind::Int:
            Dispatch(trial, plan, next + 1, values..., kInts[index % Count(kInts)]);
            break;
        case Kind::Int64:
            Dispatch(trial, plan, next + 1, values..., kInt64s[index % Count(kInt64s)]);
            break;
        case Kind::Wide:
            Dispatch(trial, plan, next + 1, values..., kWides[index % Count(kWides)]);
            break;
        case Kind::Narrow:
            Dispatch(trial, plan, next + 1, values..., kNarrows[index % Count(kNarrows)]);
            break;
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzFuzz::CInput input(data, size);
    const int low = input.Byte();
    const int room = low + input.Byte() % 2 * 256;
    WideText format;
    std::vector<Argument> plan;
    bool plain = true;
    while (!input.Empty())
    {
        const uint8_t byte = input.Byte();
        if (byte == 0x7F && input.Empty())
        {
            format += QZ_T('%');
            plain = false;
        }
        else if (byte < 0x80)
        {
            format += byte == '%' || byte == 0 ? QZ_T('.') : static_cast<WCHAR>(byte);
        }
        else
        {
            const Token& token = kTokens[(byte - 0x80u) % Count(kTokens)];
            format += token.text;
            plain = plain && token.plain;
            if (token.kind != Kind::None)
            {
                plan.push_back({token.kind, input.Byte()});
            }
        }
    }
    if (plan.size() > kMaxArguments)
    {
        return -1; // not added to the corpus
    }
    const Trial trial{format.c_str(), room, plain};
    Dispatch(trial, plan, 0);
    return 0;
}
