// The plain conversions written by hand beside the runtime's formatter: in the Windows build
// against msvcrt itself under Wine, natively against the simulated formatter, which the format
// conventions tests pin to msvcrt.
#include "trace/PlainFormat.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdarg>
#include <string>

namespace
{

using Text = std::basic_string<WCHAR>;

// Large enough for each message that the tests expect to be written whole.
constexpr int kRoom = 256;

// The result of one call. A declined message has an empty text, so taken is what tells it from an
// empty message that was written.
struct Written
{
    bool taken;
    Text text;
    bool withinRoom;
};

// The hand-written message with room characters before its end, and whether anything was
// written at or past that end.
Written Plain(int room, const WCHAR* format, ...)
{
    // The eight units past the largest room are a guard area, there to catch writes beyond the end
    // even when the whole room is offered.
    WCHAR buffer[kRoom + 8];
    for (WCHAR& c : buffer)
    {
        // No format or argument in these tests contains this mark, so a changed unit shows that
        // something was written there.
        c = QZ_T('#');
    }
    va_list args;
    va_start(args, format);
    const WCHAR* const end = qzTrace::PutPlainFormat(buffer, buffer + room, format, args);
    va_end(args);
    // The returned pointer is the end of the text, so the length comes from it and no terminator
    // is needed.
    Written written{end != nullptr,
                    end != nullptr ? Text(buffer, static_cast<size_t>(end - buffer)) : Text(),
                    true};
    // Starts at the room offered, not at the buffer's size, so with a room of 3 the fourth unit is
    // already guarded.
    for (int i = room; i < kRoom + 8; ++i)
    {
        written.withinRoom = written.withinRoom && buffer[i] == QZ_T('#');
    }
    return written;
}

// The reference result. _vsnwprintf returns a negative length when the message does not fit, and
// that becomes a text which no row expects, so the comparison fails visibly.
Text Runtime(const WCHAR* format, ...)
{
    WCHAR buffer[kRoom];
    va_list args;
    va_start(args, format);
    const int length = _vsnwprintf(buffer, kRoom, format, args);
    va_end(args);
    return length >= 0 ? Text(buffer, static_cast<size_t>(length)) : Text(QZ_T("<failed>"));
}

// The arguments are passed on twice as a pack, so each call starts its own va_list; one list could
// not be walked twice. The line is that of the row, since the failure is reported from in here.
template <typename... Args> void ExpectSame(int line, const WCHAR* format, Args... args)
{
    const Written plain = Plain(kRoom, format, args...);
    EXPECT_TRUE(plain.taken) << "row at line " << line;
    EXPECT_EQ(Runtime(format, args...), plain.text) << "row at line " << line;
}

// The writer may have put down part of the message before it met the directive it declines, so the
// room is checked as well as the answer.
template <typename... Args> void ExpectDeclined(int line, const WCHAR* format, Args... args)
{
    const Written plain = Plain(kRoom, format, args...);
    EXPECT_FALSE(plain.taken) << "row at line " << line;
    EXPECT_TRUE(plain.withinRoom) << "row at line " << line;
}

} // namespace

// A macro, so that __LINE__ is the row's line and not one inside the helper.
#define SAME(...) ExpectSame(__LINE__, __VA_ARGS__)
#define DECLINED(...) ExpectDeclined(__LINE__, __VA_ARGS__)

TEST(PlainFormat, WritesWhatTheRuntimeWrites)
{
    SAME(QZ_T("request %d took %s ms"), 42, QZ_T("12.5"));
    SAME(QZ_T(""));
    SAME(QZ_T("no directive at all"));
    // INT_MIN has no positive counterpart in int, so a conversion that simply negates the value
    // would overflow here.
    SAME(QZ_T("%d|%i|%d|%i|%d"), 0, -1, INT_MIN, INT_MAX, 1000000);
    SAME(QZ_T("%u|%u|%u|%lu"), 0u, 4294967295u, 2147483648u, 7u);
    SAME(QZ_T("%x|%X|%x|%X|%lx|%lX"), 0u, 0xABCDEFu, 0xFFFFFFFFu, 0x10u, 0x8000u, 0x1234ABCDu);
    SAME(QZ_T("%ld|%li|%d|%x"), -5, 77, -2147483647, -1);
    SAME(QZ_T("%s|%ls|%s|%s"), QZ_T("wide"), QZ_T("also wide"), QZ_T(""), QZ_T("\xD800 lone"));
    // A null text is printed as a placeholder, and its wording has to be the runtime's.
    SAME(QZ_T("%s and %ls"), static_cast<const WCHAR*>(nullptr),
         static_cast<const WCHAR*>(nullptr));
    SAME(QZ_T("100%% of %d%%"), 3);
    // An argument is copied as it is; only the format is scanned for directives.
    SAME(QZ_T("%s"), QZ_T("%d%s%n inside a text are not directives"));
    SAME(QZ_T("\x00E9t\x00E9 \x263A %d\r\n"), 1);
}

// Flags, widths, precisions, other size prefixes and other conversions all have to be left to the
// runtime. Guessing at one would also take the wrong argument for those after it.
TEST(PlainFormat, DeclinesEveryOtherDirective)
{
    DECLINED(QZ_T("%5d"), 1);
    DECLINED(QZ_T("%-d"), 1);
    DECLINED(QZ_T("%+d"), 1);
    DECLINED(QZ_T("%05d"), 1);
    DECLINED(QZ_T("%.3s"), QZ_T("abcdef"));
    DECLINED(QZ_T("%*d"), 3, 1);
    DECLINED(QZ_T("%hd"), 1);
    DECLINED(QZ_T("%lld"), 1LL);
    DECLINED(QZ_T("%I64d"), 1LL);
    DECLINED(QZ_T("%hs"), "narrow");
    DECLINED(QZ_T("%S"), "narrow");
    DECLINED(QZ_T("%c"), 65);
    DECLINED(QZ_T("%o"), 8u);
    DECLINED(QZ_T("%p"), static_cast<void*>(nullptr));
    DECLINED(QZ_T("%f"), 1.5);
    DECLINED(QZ_T("%n"), static_cast<int*>(nullptr));
    // This row and the ones ending in % or %l check that a directive cut short or malformed is
    // declined rather than read past the format's end.
    DECLINED(QZ_T("%l%"));
    DECLINED(QZ_T("%q unknown"));
    DECLINED(QZ_T("ends in %"));
    DECLINED(QZ_T("ends in %l"));
    // The first directive is a plain one, but the message as a whole is declined because of the
    // second.
    DECLINED(QZ_T("plain %d, then %5s"), 1, QZ_T("x"));
}

// A message that does not fit is declined whole, with nothing written past the room, so that the
// runtime's pass can measure it; one that fits exactly is taken.
TEST(PlainFormat, DeclinesWhatDoesNotFitAndWritesNothingPastTheRoom)
{
    // Six units of text in a room of six: the message needs no place for a terminator.
    const Written exact = Plain(6, QZ_T("ab%scd"), QZ_T("xy"));
    EXPECT_TRUE(exact.taken);
    EXPECT_EQ(Text(QZ_T("abxycd")), exact.text);
    EXPECT_TRUE(exact.withinRoom);
    // The rooms end the message at different places: before it, in the leading text, inside the
    // argument, and one unit short of the whole.
    for (const int room : {0, 1, 3, 5})
    {
        const Written cut = Plain(room, QZ_T("ab%scd"), QZ_T("xy"));
        EXPECT_FALSE(cut.taken) << room;
        EXPECT_TRUE(cut.withinRoom) << room;
    }
    const Written number = Plain(12, QZ_T("%d"), INT_MIN);
    EXPECT_EQ(Text(QZ_T("-2147483648")), number.text);
    // Eight percent signs make four characters, so a room of four is enough and three is not.
    EXPECT_TRUE(Plain(4, QZ_T("%%%%%%%%")).taken);
    EXPECT_FALSE(Plain(3, QZ_T("%%%%%%%%")).taken);
    EXPECT_FALSE(Plain(5, QZ_T("%s"), QZ_T("(null) is longer")).taken);
    // The placeholder for a null text has six characters, one more than the room.
    EXPECT_FALSE(Plain(5, QZ_T("%s"), static_cast<const WCHAR*>(nullptr)).taken);
    EXPECT_TRUE(Plain(5, QZ_T("%s%s"), QZ_T("ab"), QZ_T("")).withinRoom);
}
