// The simulated msvcrt wide formatter, row by row against what Wine's msvcrt gives for the same
// format and arguments (the 32-bit build has 8 pointer digits where this one has 16). Only the
// pointer-sized integer modifiers and the INT_MAX limit are the simulation's own: Wine's I, z and
// t read 32 bits, and its msvcrt fails far below INT_MAX for want of memory.
#include "platform/sim/SimApi.h"
#include "tests/support/FormatRows.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cfenv>
#include <climits>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

namespace
{

using Text = std::u16string;
using std::string_literals::operator""s;

constexpr WCHAR kGuard = 0xAAAA;

using qzTest::BothPasses;

double FromBits(uint64_t bits)
{
    double value = 0;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

const double kInf = std::numeric_limits<double>::infinity();
const double kQuietNan = FromBits(0x7FF8000000000000ULL);
const double kIndefinite = FromBits(0xFFF8000000000000ULL); // what 0.0 / 0.0 gives on x86

TEST(SimFormat, IntegerFlagsWidthAndPrecision)
{
    ROW(u"42|-42|3000000000|10|ff|FF", u"%d|%i|%u|%o|%x|%X", 42, -42, 3000000000u, 8, 255, 255);
    ROW(u"[   42][42   ][00042][+42][ 42][+42]", u"[%5d][%-5d][%05d][%+d][% d][%+ d]", 42, 42, 42,
        42, 42, 42);
    ROW(u"[42][42][2a]", u"[%+u][% u][%+x]", 42u, 42u, 42u);
    ROW(u"[0xff][0XFF][010][0][0][][010]", u"[%#x][%#X][%#o][%#x][%#o][%#.0o][%#.3o]", 255, 255, 8,
        0, 0, 0, 8);
    // msvcrt keeps the '0' flag together with a precision.
    ROW(u"[007][][+][00000007][-0007][7       ][0x0000ff]",
        u"[%.3d][%.0d][%+.0d][%08.3d][%05.3d][%-08d][%#08x]", 7, 0, 0, 7, -7, 7, 255);
    ROW(u"[-2147483648][4294967295][ffffffff]", u"[%d][%u][%x]", INT_MIN, UINT_MAX, -1);
}

TEST(SimFormat, StarWidthAndPrecision)
{
    ROW(u"[   42][42   ][42   ][7][   007]", u"[%*d][%-*d][%*d][%.*d][%*.*d]", 5, 42, 5, 42, -5, 42,
        -3, 7, 6, 3, 7);
    // Digits after a '*' width extend it; a width that overflows to a negative value is dropped.
    ROW(u"[" + Text(34, u' ') + u"5]", u"[%*5d]", 3, 5);
    ROW(u"[5" + Text(34, u' ') + u"]", u"[%*5d]", -3, 5);
    ROW(u"[5][6]", u"[%4294967286d][%d]", 5, 6);
    ROW(u"[5]", u"[%4294967297d]", 5);
}

TEST(SimFormat, SizeModifiers)
{
    ROW(u"[4464][4464][2345][4464]", u"[%hd][%hu][%hx][%hhd]", 70000, 70000, 0x12345, 70000);
    ROW(u"[-5][deadbeef]|99", u"[%ld][%lx]|%d", LONG{-5}, DWORD{0xDEADBEEF}, 99);
    ROW(u"[-5000000000][-5000000000][ABCDEF0123][18446744073709551615]|99",
        u"[%lld][%I64d][%I64X][%llu]|%d", -5000000000LL, -5000000000LL, 0xABCDEF0123ULL,
        18446744073709551615ULL, 99);
    ROW(u"[-9223372036854775808][-7][5000000000][6]", u"[%lld][%I32d][%jd][%wd]", LLONG_MIN, -7,
        5000000000LL, 6);
    // h and l: the last one counts; w does not touch integers; a 64-bit modifier wins wherever
    // it stands.
    ROW(u"[70000][4464][4464][4295426048]|99", u"[%hld][%lhd][%hwd][%I64hd]|%d", 70000, 70000,
        70000, 0x100070000LL, 99);
    // I, z and t are pointer-sized: 64 bits here.
    ROW(u"[-5000000000][5000000000][12a05f200]|99", u"[%Id][%zu][%tx]|%d", intptr_t{-5000000000},
        SIZE_T{5000000000}, intptr_t{0x12A05F200}, 99);
    ROW(u"[1.500000][2.500000]", u"[%lf][%Lf]", 1.5, 2.5);
}

TEST(SimFormat, CharactersAndStrings)
{
    ROW(u"[W][x][y][h][C][D][E]", u"[%c][%lc][%wc][%hc][%C][%hC][%lC]", u'W', u'x', u'y', 'h', 'C',
        'D', u'E');
    ROW(u"[\u263A][    a][b    ][0000c][][   ]", u"[%c][%5c][%-5c][%05c][%.0c][%3.0c]", 0x263A,
        u'a', u'b', u'c', u'd', u'e');
    ROW(u"[\0]"s, u"[%c]", 0);
    // A narrow character is one byte; a wide one keeps the low 16 bits.
    ROW(u"[A][\u00E9][\u263A]", u"[%hc][%C][%c]", 0x141, 0xE9, 0x1263A);
    ROW(u"[wide][lw][ww][hs][S][hS][lS][wS]", u"[%s][%ls][%ws][%hs][%S][%hS][%lS][%wS]", u"wide",
        u"lw", u"ww", "hs", "S", "hS", u"lS", u"wS");
    ROW(u"[b][c][d]", u"[%hls][%lhs][%hws]", u"b", "c", u"d");
    ROW(u"[ab][ab][     abc][abc     ][      ab][0000ab][ab    ][    ab][ab]",
        u"[%.2s][%.2hs][%8s][%-8s][%8.2s][%06s][%-06s][%*s][%.*s]", u"abcdef", "abcdef", u"abc",
        u"abc", u"abcdef", u"ab", u"ab", 6, u"ab", 2, u"abcdef");
    ROW(u"[ab][ab][ab]", u"[%+s][% s][%#s]", u"ab", u"ab", u"ab");
    ROW(u"[\u00E9\u0080\u00FF]", u"[%hs]", "\xE9\x80\xFF");
}

TEST(SimFormat, NullStringsAndUnterminatedText)
{
    const WCHAR* none = nullptr;
    ROW(u"[(null)][(null)][(null)][(nu][  (null)]", u"[%s][%hs][%S][%.3s][%8s]", none, none, none,
        none, none);
    // A precision bounds what is read: these have no terminator.
    const WCHAR wide[3] = {u'a', u'b', u'c'};
    const char narrow[3] = {'x', 'y', 'z'};
    ROW(u"[abc][xy]", u"[%.3s][%.2hs]", wide, narrow);
}

TEST(SimFormat, PointersAreUpperCaseDigitsCutLikeStrings)
{
    const Text digits = Text(2 * sizeof(void*) - 3, u'0') + u"ABC";
    const void* pointer = reinterpret_cast<const void*>(uintptr_t{0xABC});
    ROW(u"[" + digits + u"]", u"[%p]", pointer);
    ROW(u"[" + Text(2 * sizeof(void*), u'0') + u"]", u"[%p]", static_cast<const void*>(nullptr));
    // The '0' flag and size modifiers are ignored; the precision cuts; '#' adds "0X".
    ROW(u"[    " + digits + u"][" + digits + u"    ][    " + digits + u"][0X" + digits +
            u"][0000][][" + digits + u"]",
        u"[%*p][%-*p][%0*p][%#p][%.4p][%.0p][%hp]", int(digits.size() + 4), pointer,
        int(digits.size() + 4), pointer, int(digits.size() + 4), pointer, pointer, pointer, pointer,
        pointer);
}

TEST(SimFormat, FloatsHaveThreeExponentDigits)
{
    ROW(u"[1.500000e+000][1.500000E+000][1.500000][1.5][1.5]", u"[%e][%E][%f][%g][%G]", 1.5, 1.5,
        1.5, 1.5, 1.5);
    ROW(u"[1.000000e+100][1.000000e-005][1e-005][1e+006][4.940656e-324][1E-010]",
        u"[%e][%e][%g][%g][%e][%G]", 1e100, 1e-5, 1e-5, 1e6, 5e-324, 1e-10);
}

TEST(SimFormat, FloatsRoundTiesAwayFromZeroOnExactDigits)
{
    ROW(u"[0.13][0.3][3][1][-1][3e+000][1.13e+000][0.3][1e+004]",
        u"[%.2f][%.1f][%.0f][%.0f][%.0f][%.0e][%.2e][%.1g][%.3g]", 0.125, 0.25, 2.5, 0.5, -0.5, 2.5,
        1.125, 0.25, 9995.0);
    // Not ties: the exact binary values lie below the half.
    ROW(u"[2.67][1.000][0.1]", u"[%.2f][%.3f][%.1f]", 2.675, 1.0005, 0.05);
    ROW(u"[0.100000000000000005551115123126]", u"[%.30f]", 0.1);
    ROW(u"[99999999999999991611392]", u"[%.0f]", 1e23);
    ROW(u"[1." + Text(1200, u'0') + u"]", u"[%.1200f]", 1.0);
    const Text third = u"3.33333333333333314829616256247390992939472198486328125";
    ROW(third + Text(900 - (third.size() - 2), u'0') + u"e-001", u"%.900e", 1.0 / 3.0);
}

TEST(SimFormat, FloatFlagsAndTheGeneralForm)
{
    ROW(u"[     3.142][3.14e+000 ][+3.141590e+000][ 3.141590][-000003.14][3.14      ][3.][3.e+000]",
        u"[%10.3f][%-10.2e][%+e][% f][%010.2f][%-010.2f][%#.0f][%#.0e]", 3.14159, 3.14159, 3.14159,
        3.14159, -3.14159, 3.14159, 3.14159, 3.14159);
    ROW(u"[100000][1e+006][0.0001][1.23457e+008][1e+002][1.00000][5.][0][-0][0.000100000]",
        u"[%g][%g][%g][%g][%.2g][%#g][%#.1g][%g][%g][%#g]", 100000.0, 1e6, 0.0001, 123456789.0,
        99.5, 1.0, 5.0, 0.0, -0.0, 0.0001);
    ROW(u"[-0.000000][-0.000000e+000][-0]", u"[%f][%e][%.0f]", -0.0, -0.0, -0.4);
}

TEST(SimFormat, HexadecimalFloats)
{
    ROW(u"[0x1.0000000000000p+0][0X1.FF00000000000P+7][0x1.999999999999ap-4][-0x1.8000000000000p+"
        u"0]",
        u"[%a][%A][%a][%a]", 1.0, 255.5, 0.1, -1.5);
    ROW(u"[0x2p+0][0x2.0p+0][0x1.55p-2][0x1.p+0][0x1.000000000000000p+0]",
        u"[%.0a][%.1a][%.2a][%#.0a][%.15a]", 1.5, 0x1.f8p+0, 1.0 / 3.0, 1.0, 1.0);
    ROW(u"[0x0.0000000000001p-1022][0x0.8000000000000p-1022][0x1p-1022][0x0.0000000000000p+0]",
        u"[%a][%a][%.0a][%a]", 0x1p-1074, 0x1p-1023, 0x0.fffffffffffffp-1022, 0.0);
    // Left-justified, the padding goes in front of the exponent and owed zeros become spaces.
    ROW(u"[0x1.0000000000000          p+0][0x1.0000000000000        p+0  "
        u"][-0x0000000001.0000000000000p+0]",
        u"[%-30a][%-30.15a][%030a]", 1.0, 1.0, -1.0);
}

TEST(SimFormat, InfinitiesAndNans)
{
    ROW(u"[1.#INF00][-1.#INF00][1.#INF00e+000][1.#INF][0x1.#INF000000000p+0][+1.#INF00]",
        u"[%f][%f][%e][%g][%a][%+f]", kInf, -kInf, kInf, kInf, kInf, kInf);
    // The sign bit decides between the two NaN names, signalling or not.
    ROW(u"[1.#QNAN0][-1.#IND00][1.#QNAN0][-1.#IND00e+000][1.#QNAN][-0x1.#IND000000000p+0]",
        u"[%f][%f][%f][%e][%g][%a]", kQuietNan, kIndefinite, FromBits(0x7FF0000000000001ULL),
        kIndefinite, kQuietNan, kIndefinite);
    // The characters after "1." round like digits when the precision cuts them.
    ROW(u"[1.#J][1.$][1][1.#IOe+000][1.#J][1][1.#INF][-1.$e+000][1.#QO]",
        u"[%.2f][%.1f][%.0f][%.3e][%.3g][%.1g][%.0g][%.1e][%.3f]", kInf, kInf, kInf, kInf, kInf,
        kInf, kInf, kIndefinite, kQuietNan);
}

TEST(SimFormat, InfinityFields)
{
    ROW(u"[  1.#INF00][001.#INF00][-0001.#INF00][1.#INF    ][-1.#INF     ][    1.#INF]",
        u"[%10f][%010f][%012f][%-10f][%-12f][%10g]", kInf, kInf, -kInf, kInf, -kInf, kInf);
    // A shortened special counts short against the width: "%15.2e" takes 17 characters.
    ROW(u"[        1.#Je+000][0001.#Je+000]", u"[%15.2e][%010.2e]", kInf, kInf);
    ROW(u"[1.#INF  e+000  ][1.#J             e+000][-1.#INFe+000  ][0x1.#INF     p+0         ]",
        u"[%-15e][%-20.2e][%-e][%-25a]", kInf, kInf, -kInf, kInf);
}

TEST(SimFormat, UnknownAndUnfinishedDirectives)
{
    // Cut short by the end: dropped.
    ROW(u"abc", u"abc%");
    ROW(u"abc", u"abc%-");
    ROW(u"[", u"[%5");
    ROW(u"[", u"[%l");
    // Unknown: dropped, and the text resumes at the conversion character; no argument is read.
    ROW(u"abcy", u"abc%y");
    ROW(u"[y][k5]", u"[%-5y][%k%d]", 5);
    ROW(u"[I65d][1][Is][Ihd]", u"[%I65d][%d][%Is][%Ihd]", 1);
    ROW(u"[][5d][.5d][*d][$d][5d][Z]", u"[%ll][%ll5d][%5.5.5d][%5*d][%1$d][%.*5d][%Z]", -3);
    // A '%' after flags starts a new directive.
    ROW(u"[%][][%d]", u"[%%][%5%][%5%%d]");
    ROW(u"[]|5", u"[%F]|%Nd", 5);
}

TEST(SimFormat, CountStoresAnIntWhateverTheSize)
{
    int first = -1;
    int second = -1;
    int shortOne = -1;
    long long longOne = -1;
    ROW(u"abcdefxy", u"ab%ncd%nef%hnxy%lln", &first, &second, &shortOne, &longOne);
    EXPECT_EQ(2, first);
    EXPECT_EQ(4, second);
    EXPECT_EQ(6, shortOne);
    EXPECT_EQ(static_cast<long long>(0xFFFFFFFF00000008ULL), longOne);
}

int WriteWith(WCHAR* buffer, size_t count, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int written = _vsnwprintf(buffer, count, format, args);
    va_end(args);
    return written;
}

int CountWith(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const int counted = _vscwprintf(format, args);
    va_end(args);
    return counted;
}

struct BufferRow
{
    int line;
    size_t count;
    const WCHAR* format;
    int argument;
    int result;
    Text contents; // the first count + 2 units afterwards; kGuard where nothing was written
};

TEST(SimFormat, WritesAtMostCountAndTerminatesOnlyWithRoom)
{
    const Text g(1, kGuard);
    const BufferRow rows[] = {
        {__LINE__, 10, u"hello", 0, 5, u"hello\0"s + Text(6, kGuard)},
        {__LINE__, 6, u"hello", 0, 5, u"hello\0"s + g + g},
        {__LINE__, 5, u"hello", 0, 5, u"hello" + g + g},
        {__LINE__, 4, u"hello", 0, -1, u"hell" + g + g},
        {__LINE__, 1, u"hello", 0, -1, u"h" + g + g},
        {__LINE__, 0, u"hello", 0, -1, g + g},
        {__LINE__, 0, u"", 0, 0, g + g},
        {__LINE__, 1, u"", 0, 0, u"\0"s + g + g},
        {__LINE__, 4, u"ab%yz", 0, 4, u"abyz" + g + g},
        {__LINE__, 4, u"a%cb", 0, 3, u"a\0b\0"s + g + g},
        {__LINE__, 3, u"%d", 123456, -1, u"123" + g + g},
        // A text past INT_MAX fails before its field is written, and is terminated where it
        // stopped.
        {__LINE__, 3, u"[%2147483647d]", 5, -1, u"[\0"s + g + g + g},
    };
    for (const BufferRow& row : rows)
    {
        WCHAR buffer[16];
        std::fill(buffer, buffer + 16, kGuard);
        const int result = WriteWith(buffer, row.count, row.format, row.argument);
        EXPECT_EQ(row.result, result) << "row at line " << row.line;
        EXPECT_EQ(row.contents, Text(buffer, row.count + 2)) << "row at line " << row.line;
    }
}

TEST(SimFormat, LengthLimitIsIntMax)
{
    EXPECT_EQ(INT_MAX, BothPasses(u"%2147483647d", 5).counted);
    EXPECT_EQ(-1, BothPasses(u"x%2147483647d", 5).counted);
    EXPECT_EQ(-1, BothPasses(u"%2147483647d%c", 5, u'x').counted);
}

TEST(SimFormat, NullFormatFailsWithEinvalAndNullBufferOnlyCounts)
{
    WCHAR buffer[4] = {kGuard, kGuard, kGuard, kGuard};
    errno = 0;
    EXPECT_EQ(-1, WriteWith(buffer, 0, nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(kGuard, buffer[0]);
    errno = 0;
    EXPECT_EQ(-1, WriteWith(buffer, 4, nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(Text(u"\0"s + Text(3, kGuard)), Text(buffer, 4));
    errno = 0;
    EXPECT_EQ(-1, CountWith(nullptr));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(3, WriteWith(nullptr, 0, u"abc"));
    EXPECT_EQ(3, WriteWith(nullptr, 2, u"abc"));
}

// msvcrt gets the list by value; the simulation must leave the caller's list unread too, or a
// second pass over it would start past the arguments.
void TwoPassesOverOneList(int& counted, int& written, WCHAR* buffer, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    counted = _vscwprintf(format, args);
    written = _vsnwprintf(buffer, 16, format, args);
    va_end(args);
}

TEST(SimFormat, LeavesTheCallersListUnread)
{
    WCHAR buffer[16];
    int counted = 0;
    int written = 0;
    TwoPassesOverOneList(counted, written, buffer, u"%d %s %.1f", 7, u"x", 2.5);
    EXPECT_EQ(7, counted);
    EXPECT_EQ(7, written);
    EXPECT_EQ(Text(u"7 x 2.5"), Text(buffer, 7));
}

TEST(SimFormat, IgnoresAndKeepsTheCallersRoundingMode)
{
    ASSERT_EQ(0, std::fesetround(FE_UPWARD));
    const qzTest::FormatPasses passes = BothPasses(u"[%.1f][%.1f][%.0e]", 0.24, 0.25, 1.2);
    const int mode = std::fegetround();
    std::fesetround(FE_TONEAREST);
    EXPECT_EQ(Text(u"[0.2][0.3][1e+000]"), passes.text);
    EXPECT_EQ(FE_UPWARD, mode);
}

} // namespace
