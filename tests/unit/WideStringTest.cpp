// The library's wide string: formatting into its own storage, trimming, aliasing, and failures
// reported with the error exception.
#include "support/WideString.h"
#include "tests/support/LoggerFixtures.h"

namespace
{

using qzLib::CErrorException;
using qzLib::CWideString;
using qzTest::WideText;

// Returns the HRESULT of the error exception that the operation throws, or 0 when it throws
// nothing; other exceptions pass through to the test. The plain function pointer accepts only
// lambdas without captures, so the string is handed in as an argument.
HRESULT ResultOf(void (*operation)(CWideString&), CWideString& text)
{
    try
    {
        operation(text);
    }
    catch (const CErrorException& caught)
    {
        return caught.GetResult();
    }
    return 0;
}

TEST(WideString, AppendFormatGrowsAndKeepsWhatWasThere)
{
    CWideString text(QZ_T("ab"));
    const WideText big(1000, QZ_T('z'));
    text.AppendFormat(QZ_T("[%s|%04X|%hs]"), big.c_str(), 0x2A, "narrow");
    EXPECT_EQ(QZ_T("ab[") + big + QZ_T("|002A|narrow]"), WideText(text.GetString()));
    EXPECT_EQ(2 + 1 + 1000 + 1 + 4 + 1 + 6 + 1, text.GetLength());
}

TEST(WideString, AppendOfItsOwnTextSurvivesGrowth)
{
    CWideString text(QZ_T("0123456789"));
    for (int i = 0; i < 6; ++i)
    {
        // The source lies in the string's own storage, which growing may move, so Append must not
        // read it through a stale pointer. Six doublings take 10 characters to 640.
        text.Append(text.GetString());
    }
    EXPECT_EQ(640, text.GetLength());
    EXPECT_EQ(WideText(QZ_T("01234567890123456789")), WideText(text.GetString()).substr(0, 20));
    // Another aliased source: the last ten characters, from 630 on, become the whole text.
    text.SetString(text.GetString() + 630);
    EXPECT_EQ(WideText(QZ_T("0123456789")), WideText(text.GetString()));
}

TEST(WideString, TrimRightLooksOnlyBeforeTheFirstNul)
{
    // Row 3 is searched only up to its NUL: the \r before it goes, and the NUL with what follows
    // goes too, so the length drops from 5 to 1. Row 4 has nothing to trim before its NUL and
    // keeps its 5 characters, line ends included.
    const struct
    {
        WideText content;
        WideText expected;
        int length;
    } rows[] = {
        /* 0 */ {WideText(QZ_T("ab\r\n\n")), WideText(QZ_T("ab")), 2},
        /* 1 */ {WideText(QZ_T("ab")), WideText(QZ_T("ab")), 2},
        /* 2 */ {WideText(QZ_T("\r\n")), WideText(), 0},
        /* 3 */ {WideText(QZ_T("a\r\0b\n"), 5), WideText(QZ_T("a")), 1},
        /* 4 */ {WideText(QZ_T("ab\0\r\n"), 5), WideText(QZ_T("ab")), 5},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        CWideString text;
        text.Append(rows[i].content.data(), static_cast<int>(rows[i].content.size()));
        text.TrimRight(QZ_T("\r\n"));
        EXPECT_EQ(rows[i].expected, WideText(text.GetString())) << "row " << i;
        EXPECT_EQ(rows[i].length, text.GetLength()) << "row " << i;
    }
}

TEST(WideString, InvalidArgumentsThrowAndKeepTheText)
{
    CWideString text(QZ_T("kept"));
    EXPECT_EQ(E_INVALIDARG, ResultOf([](CWideString& t) { t.AppendFormat(nullptr); }, text));
    EXPECT_EQ(E_INVALIDARG, ResultOf([](CWideString& t) { t.Append(QZ_T("x"), -1); }, text));
    EXPECT_EQ(E_INVALIDARG, ResultOf([](CWideString& t) { t.GetBuffer(-5); }, text));
    EXPECT_EQ(WideText(QZ_T("kept")), WideText(text.GetString()));
}

QZ_SIM_TEST(WideString, ExhaustedHeapThrowsOutOfMemoryAndKeepsTheText)
{
    CWideString text(QZ_T("kept"));
    // ResultOf catches only the library's error exception, so the expected result has to come from
    // Append itself and not from the text that the lambda builds.
    qzSim::FailNth(qzSim::Fault::Alloc, 1);
    EXPECT_EQ(E_OUTOFMEMORY,
              ResultOf([](CWideString& t) { t.Append(WideText(5000, QZ_T('x')).c_str()); }, text));
    qzSim::ClearFaults();
    EXPECT_EQ(WideText(QZ_T("kept")), WideText(text.GetString()));
    EXPECT_EQ(4, text.GetLength());
}

TEST(WideString, EmptyStringOwnsNothingAndReadsEmpty)
{
    CWideString text;
    EXPECT_TRUE(text.IsEmpty());
    EXPECT_EQ(WideText(), WideText(text.GetString()));
    text.AppendFormat(QZ_T("%s"), QZ_T(""));
    EXPECT_TRUE(text.IsEmpty());
    WCHAR* buffer = text.GetBuffer(8);
    buffer[0] = QZ_T('h');
    buffer[1] = QZ_T('i');
    buffer[2] = 0;
    // Without a length, ReleaseBuffer takes it from the terminator, so buffer[2] must be written
    // first.
    text.ReleaseBuffer();
    EXPECT_EQ(2, text.GetLength());
}

TEST(WideString, AssignmentCopiesEmptyAndEmbeddedNulTexts)
{
    CWideString text(QZ_T("old text"));
    const CWideString empty;
    text = empty;
    EXPECT_EQ(WideText(), WideText(text.GetString()));
    EXPECT_EQ(0, text.GetLength());

    CWideString withNul;
    withNul.Append(QZ_T("a\0b"), 3);
    // The copy goes by the stored length; stopping at the NUL would give 1 instead of 3.
    text = withNul;
    EXPECT_EQ(3, text.GetLength());
    EXPECT_EQ(WideText(QZ_T("a\0b"), 3), WideText(text.GetString(), 3));
}

QZ_SIM_TEST(WideString, FailedAssignmentKeepsTheOldText)
{
    CWideString text(QZ_T("old"));
    // Built before the fault is set, so that the allocation that fails is the assignment's.
    const CWideString big(WideText(500, QZ_T('b')).c_str());
    qzSim::FailNth(qzSim::Fault::Alloc, 1);
    try
    {
        text = big;
        ADD_FAILURE() << "the assignment had no memory and still succeeded";
    }
    catch (const CErrorException& caught)
    {
        EXPECT_EQ(E_OUTOFMEMORY, caught.GetResult());
    }
    qzSim::ClearFaults();
    EXPECT_EQ(WideText(QZ_T("old")), WideText(text.GetString()));
}

TEST(WideString, BufferOfNoCharactersStillHoldsTheTerminator)
{
    CWideString text;
    // Even for 0 characters the buffer has one writable place, for the terminator.
    WCHAR* buffer = text.GetBuffer(0);
    ASSERT_NE(nullptr, buffer);
    buffer[0] = 0;
    text.ReleaseBuffer();
    EXPECT_TRUE(text.IsEmpty());
}

} // namespace
