// The wide formatting conventions the library relies on, pinned in both builds: under Wine they
// are msvcrt's own _vscwprintf and _vsnwprintf, natively the host simulation's.
#include "platform/Platform.h"
#include "tests/support/FormatRows.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

using Text = std::basic_string<WCHAR>;

using qzTest::BothPasses;

TEST(FormatConventions, StringsAndCharactersAreWideUnlessMarkedNarrow)
{
    // The format itself is wide, so %s and %ls both take a wide argument, while %hs and the
    // capital %S take a narrow one. The argument types must match this, because a variadic call
    // converts nothing.
    ROW(QZ_T("[wide|long|narrow|upper]"), QZ_T("[%s|%ls|%hs|%S]"), QZ_T("wide"), QZ_T("long"),
        "narrow", "upper");
    ROW(QZ_T("[w|n|u]"), QZ_T("[%c|%hc|%C]"), QZ_T('w'), 'n', 'u');
    // The cast gives the variadic argument its string pointer type. A null string has to come out
    // as text instead of being read.
    ROW(QZ_T("[(null)]"), QZ_T("[%s]"), static_cast<const WCHAR*>(nullptr));
    // An argument's "%" is text, never a conversion.
    ROW(QZ_T("Orv%sAddIn : "), QZ_T("%s : "), QZ_T("Orv%sAddIn"));
}

TEST(FormatConventions, HexadecimalIdsAndCodes)
{
    // The 4 is a minimum width: 0x26C gains one zero, while the five digits of 0x12345 are printed
    // whole.
    ROW(QZ_T("0x026C : 0x12345 : "), QZ_T("0x%04X : 0x%04X : "), DWORD{0x26C}, DWORD{0x12345});
    ROW(QZ_T("0x00000002, 0x8007000E"), QZ_T("0x%08X, 0x%08X"), LONG{2}, DWORD{0x8007000E});
    ROW(QZ_T("2024-07-14-09-05-03-007 : "), QZ_T("%04d-%02d-%02d-%02d-%02d-%02d-%03d : "), 2024, 7,
        14, 9, 5, 3, 7);
}

// Each row ends with an int, which comes out right only if the conversion before it read
// exactly its own size.
TEST(FormatConventions, LongIs32BitsAndI64AndLlAre64)
{
    ROW(QZ_T("-5|4000000000|7"), QZ_T("%ld|%lu|%d"), LONG{-5}, DWORD{4000000000u}, 7);
    ROW(QZ_T("-5000000000|18446744073709551615|7"), QZ_T("%I64d|%I64u|%d"), LONGLONG{-5000000000},
        ~0ULL, 7);
    ROW(QZ_T("-5000000000|123456789ABCDEF|7"), QZ_T("%lld|%llX|%d"), LONGLONG{-5000000000},
        0x123456789ABCDEFULL, 7);
}

TEST(FormatConventions, PointerIsZeroPaddedUpperCaseHex)
{
    const void* pointer = reinterpret_cast<const void*>(static_cast<ULONG_PTR>(0xABC));
    // The expected width is two digits for each byte of a pointer. ABC takes three of them, which
    // leaves 5 zeros with 4-byte pointers and 13 with 8-byte ones.
    ROW(Text(2 * sizeof(void*) - 3, QZ_T('0')) + QZ_T("ABC|7"), QZ_T("%p|%d"), pointer, 7);
}

TEST(FormatConventions, ExponentHasThreeDigits)
{
    ROW(QZ_T("1.500000e+000|1e-005"), QZ_T("%e|%g"), 1.5, 1e-5);
}

// Turns the variadic arguments into the va_list that _vsnwprintf takes and hands its result back
// unchanged, so a test sees the -1 of a cut text.
int WriteWith(WCHAR* buffer, size_t count, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = _vsnwprintf(buffer, count, format, args);
    va_end(args);
    return written;
}

TEST(FormatConventions, SnwprintfTerminatesOnlyWithRoomAndFailsWhenCut)
{
    // Every unit starts with this value, so one that still holds it afterwards was not written.
    const WCHAR guard = static_cast<WCHAR>(0xAAAA);
    // The text has five units. A count of 6 leaves room for the NUL; 5 takes the text without a
    // NUL and still returns 5; 4 keeps "hell" and returns -1; 0 writes nothing and returns -1.
    const struct
    {
        size_t count;
        int result;
        Text contents; // the first seven units afterwards
    } rows[] = {
        /* 0 */ {6, 5, Text(QZ_T("hello")) + WCHAR{0} + guard},
        /* 1 */ {5, 5, Text(QZ_T("hello")) + guard + guard},
        /* 2 */ {4, -1, Text(QZ_T("hell")) + guard + guard + guard},
        /* 3 */ {0, -1, Text(7, guard)},
    };
    int index = 0;
    for (const auto& row : rows)
    {
        WCHAR buffer[7];
        for (WCHAR& unit : buffer)
        {
            unit = guard;
        }
        EXPECT_EQ(row.result, WriteWith(buffer, row.count, QZ_T("%s"), QZ_T("hello")))
            << "row " << index;
        // The length is given explicitly because the buffer holds no terminator in rows 1 to 3.
        EXPECT_EQ(row.contents, Text(buffer, 7)) << "row " << index;
        ++index;
    }
}

TEST(FormatConventions, CountingMeasuresWhatWritingNeeds)
{
    const Text big(1000, QZ_T('z'));
    const qzTest::FormatPasses passes = BothPasses(QZ_T("[%s|%hs|%5d]"), big.c_str(), "n", 42);
    // The 10 units beside the long string are two brackets, two bars, the "n" and the five of "
    // 42".
    EXPECT_EQ(1000 + 10, passes.counted);
    WCHAR buffer[1000 + 12];
    // The count passed is one more than the measured length, which gives the terminator its room:
    // 1011 of the buffer's 1012 units.
    EXPECT_EQ(passes.counted, WriteWith(buffer, static_cast<size_t>(passes.counted) + 1,
                                        QZ_T("[%s|%hs|%5d]"), big.c_str(), "n", 42));
    EXPECT_EQ(WCHAR{0}, buffer[passes.counted]);
    EXPECT_EQ(QZ_T('['), buffer[0]);
    EXPECT_EQ(QZ_T(']'), buffer[passes.counted - 1]);
}

} // namespace
