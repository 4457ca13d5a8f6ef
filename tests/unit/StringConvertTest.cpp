// String operations and the caught-exception record: formatting, path joining, the bounded
// formatter, the catch pattern and its messages, and allocation failures inside each operation.
#include "support/StringConvert.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/TraceCapture.h"

#include <cerrno>
#include <optional>
#include <stdexcept>

namespace
{

using qzLib::CExceptionInfo;
using qzLib::CStringConvert;
using qzLib::CWideString;
using qzTest::Hex8;
using qzTest::TraceRecord;
using qzTest::TraceRecords;
using qzTest::Widen;
using qzTest::WideText;

const WCHAR kFormatVCatch[] = QZ_T("qzLib::CStringConvert::FormatV(202) : QZCATCH : %s, %s\n");

// FormatV takes a va_list, so this wrapper builds one from plain arguments. The result waits in a
// local because va_end has to run before the function returns.
bool CallFormatV(CWideString& out, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    const bool result = CStringConvert::FormatV(out, format, args);
    va_end(args);
    return result;
}

TEST(ExceptionInfo, StartsEmptyAndTakesDescriptionsInBothWidths)
{
    CExceptionInfo info;
    EXPECT_FALSE(info.HasError());
    EXPECT_EQ(nullptr, info.GetTypeName());
    EXPECT_EQ(nullptr, info.GetLocation());
    EXPECT_EQ(WideText(), WideText(info.GetDescription()));

    info.SetDescription("bad allocation");
    EXPECT_EQ(WideText(QZ_T("bad allocation")), WideText(info.GetDescription()));
    // A bare nullptr would fit the narrow and the wide overload equally well and not compile,
    // hence the cast. A null text clears the description, just as an empty one does.
    info.SetDescription(static_cast<const char*>(nullptr));
    EXPECT_EQ(WideText(), WideText(info.GetDescription()));
    info.SetDescription(QZ_T("wide"));
    EXPECT_EQ(WideText(QZ_T("wide")), WideText(info.GetDescription()));
    info.SetDescription("");
    EXPECT_EQ(WideText(), WideText(info.GetDescription()));
    info.SetDescription(QZ_T("wide"));
    info.SetDescription(static_cast<const WCHAR*>(nullptr));
    EXPECT_EQ(WideText(), WideText(info.GetDescription()));
    info.SetCode(21);
    EXPECT_TRUE(info.HasError());
}

TEST(ExceptionInfo, ConvertsInTheThreadCodePageOnNtFiveAndLater)
{
    // Both hosts report a Windows of the NT family, version 10.
    EXPECT_EQ(static_cast<UINT>(CP_THREAD_ACP), qzLib::ConversionCodePage());
}

QZ_SIM_TEST(ExceptionInfo, NarrowTextGoesThroughTheCodePageNotByteWidening)
{
    CExceptionInfo info;
    // In code page 1252 the byte 0x80 is the euro sign, U+20AC, while plain widening would give
    // U+0080. The byte 0xE9 is U+00E9 either way, so the first character is the one that tells the
    // two conversions apart.
    info.SetDescription("\x80 \xE9");
    EXPECT_EQ(WideText(QZ_T("\u20AC \u00E9")), WideText(info.GetDescription()));
}

QZ_SIM_TEST(ExceptionInfo, FailedCopyKeepsThePreviousDescription)
{
    CExceptionInfo info;
    info.SetDescription(QZ_T("kept"));
    const WideText longer(500, QZ_T('x'));
    // With true as its last argument the fault stays on after the first failure, so the wide and
    // the narrow call below both fail, which the count of 2 confirms. Neither call throws; the old
    // text simply stays.
    qzSim::FailNth(qzSim::Fault::Alloc, 1, true);
    info.SetDescription(longer.c_str());
    info.SetDescription("a narrow text longer than the storage that the description holds now, "
                        "so that the conversion needs storage of its own before it can copy");
    qzSim::ClearFaults();
    EXPECT_EQ(2U, qzSim::FaultsHit(qzSim::Fault::Alloc));
    EXPECT_EQ(WideText(QZ_T("kept")), WideText(info.GetDescription()));
}

TEST(QzCatch, RecordsEitherKindReportsItAndSkipsTheRestOfTheSection)
{
    qzTest::CTraceCapture capture;
    const WCHAR location[] = QZ_T("qzLib::CTest::Run(7)");
    const WCHAR message[] = QZ_T("qzLib::CTest::Run(7) : QZCATCH : %s, %s\n");

    CExceptionInfo allocation;
    bool reachedEnd = false;
    // Built outside the section so that its what(), whose wording depends on the C++ library, can
    // be compared with the recorded description.
    std::bad_alloc thrown;
    qzLib::QzCatch(allocation, location, message,
                   [&]
                   {
                       throw thrown;
                       reachedEnd = true;
                   });
    EXPECT_FALSE(reachedEnd);
    EXPECT_EQ(19U, allocation.GetCode());
    EXPECT_EQ(WideText(QZ_T("std::bad_alloc")), WideText(allocation.GetTypeName()));
    EXPECT_EQ(Widen(thrown.what()), WideText(allocation.GetDescription()));
    // This compares addresses, not characters: the record holds the caller's own pointer, so the
    // location text has to live for as long as the record is read.
    EXPECT_EQ(location, allocation.GetLocation());

    CExceptionInfo error;
    // The error exception is recorded under the name CAtlException with code 21, against 19 for
    // the allocation failure. Its description is the HRESULT written as 0x and eight hex digits.
    qzLib::QzCatch(error, location, message,
                   [] { throw qzLib::CErrorException(static_cast<HRESULT>(0x80004005UL)); });
    EXPECT_EQ(21U, error.GetCode());
    EXPECT_EQ(WideText(QZ_T("CAtlException")), WideText(error.GetTypeName()));
    EXPECT_EQ(WideText(QZ_T("0x80004005")), WideText(error.GetDescription()));

    CExceptionInfo clean;
    // reachedEnd is still false from the first section, so finding it true proves that this one
    // ran to its end.
    qzLib::QzCatch(clean, location, message, [&] { reachedEnd = true; });
    EXPECT_TRUE(reachedEnd);
    EXPECT_FALSE(clean.HasError());
    EXPECT_EQ(nullptr, clean.GetLocation());

    const TraceRecords expected = {
        {3, QZ_T("qzLib::CTest::Run(7) : QZCATCH : std::bad_alloc, ") + Widen(thrown.what()) +
                QZ_T("\n")},
        {3, QZ_T("qzLib::CTest::Run(7) : QZCATCH : CAtlException, 0x80004005\n")},
    };
    EXPECT_EQ(expected, capture.Records());
}

TEST(QzCatch, OtherExceptionsPassOnUnrecorded)
{
    qzTest::CTraceCapture capture;
    CExceptionInfo info;
    // QzCatch handles the allocation and the error exception; a runtime_error has to leave it with
    // the record still empty and no message written.
    EXPECT_THROW(qzLib::QzCatch(info, QZ_T("L"), kFormatVCatch,
                                [] { throw std::runtime_error("not ours"); }),
                 std::runtime_error);
    EXPECT_FALSE(info.HasError());
    EXPECT_EQ(TraceRecords(), capture.Records());
}

TEST(FormatBounded, FifteenCharactersFitSixteenDoNot)
{
    WCHAR buffer[16];
    // Filler that shows whether a failed call wrote anything.
    std::fill(std::begin(buffer), std::end(buffer), QZ_T('#'));
    EXPECT_EQ(15, qzLib::FormatBounded(buffer, QZ_T("%s"), QZ_T("fifteen chars..")));
    EXPECT_EQ(WideText(QZ_T("fifteen chars..")), WideText(buffer));

    std::fill(std::begin(buffer), std::end(buffer), QZ_T('#'));
    errno = 0;
    // Text that does not fit is refused, not cut short, and not even a terminator is written. That
    // is why the buffer is compared over its 16 characters and not as a terminated string.
    EXPECT_EQ(-1, qzLib::FormatBounded(buffer, QZ_T("%s"), QZ_T("sixteen chars...")));
    EXPECT_EQ(EINVAL, errno);
    EXPECT_EQ(WideText(16, QZ_T('#')), WideText(buffer, 16)) << "the buffer must stay untouched";

    // Reset so that the EINVAL of the call before cannot satisfy the next check.
    errno = 0;
    EXPECT_EQ(-1, qzLib::FormatBounded(buffer, nullptr));
    EXPECT_EQ(EINVAL, errno);

    EXPECT_EQ(10, qzLib::FormatBounded(buffer, QZ_T("0x%08X"), 0xE));
    EXPECT_EQ(WideText(QZ_T("0x0000000E")), WideText(buffer));
}

TEST(StringConvert, FormatJoinsWideTextsAndReplacesTheContent)
{
    qzTest::CTraceCapture capture;
    CWideString out(QZ_T("previous content"));
    EXPECT_TRUE(CStringConvert::Format(out, QZ_T("%s\\%s"), QZ_T("Software"), QZ_T("Debug")));
    EXPECT_EQ(WideText(QZ_T("Software\\Debug")), WideText(out.GetString()));
    EXPECT_TRUE(CStringConvert::Format(out, QZ_T("%hs=%d"), "n", 42));
    EXPECT_EQ(WideText(QZ_T("n=42")), WideText(out.GetString()));
    EXPECT_EQ(TraceRecords(), capture.Records());
}

TEST(StringConvert, FormatVOfANullFormatReportsTheInvalidArgument)
{
    qzTest::CTraceCapture capture;
    CWideString out(QZ_T("kept"));
    // The error is raised and caught within FormatV: the caller sees false and its old text, while
    // the cause, E_INVALIDARG as 0x80070057, goes to the trace.
    EXPECT_FALSE(CallFormatV(out, nullptr));
    EXPECT_EQ(WideText(QZ_T("kept")), WideText(out.GetString()));
    const TraceRecords expected = {
        {3, QZ_T("qzLib::CStringConvert::FormatV(202) : QZCATCH : CAtlException, 0x80070057\n")}};
    EXPECT_EQ(expected, capture.Records());
}

TEST(StringConvert, AppendPathPutsExactlyOneBackslashBetween)
{
    const struct
    {
        const WCHAR* base;
        const WCHAR* part;
        const WCHAR* expected;
    } rows[] = {
        /* 0 */ {QZ_T("C:\\dir\\"), QZ_T("\\file"), QZ_T("C:\\dir\\file")},
        /* 1 */ {QZ_T("C:\\"), QZ_T("x"), QZ_T("C:\\x")},
        /* 2 */ {QZ_T("C:\\dir"), QZ_T("x"), QZ_T("C:\\dir\\x")},
        /* 3 */ {QZ_T(""), QZ_T("x"), QZ_T("\\x")},
        /* 4 */ {QZ_T("C:\\dir"), nullptr, QZ_T("C:\\dir\\")},
        /* 5 */ {QZ_T("C:\\dir"), QZ_T(""), QZ_T("C:\\dir\\")},
        /* 6 */ {QZ_T("\\\\\\"), QZ_T("x"), QZ_T("\\x")},
        /* 7 */ {QZ_T("C:\\dir\\\\"), QZ_T("\\\\\\a\\\\b\\"), QZ_T("C:\\dir\\a\\\\b\\")},
        /* 8 */ {QZ_T("C:/dir/"), QZ_T("/x"), QZ_T("C:/dir/\\/x")},
        /* 9 */ {QZ_T("\\\\server\\share"), QZ_T("x"), QZ_T("\\\\server\\share\\x")},
    };
    qzTest::CTraceCapture capture;
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        CWideString base(rows[i].base);
        EXPECT_TRUE(CStringConvert::AppendPath(base, rows[i].part)) << "row " << i;
        EXPECT_EQ(WideText(rows[i].expected), WideText(base.GetString())) << "row " << i;
        EXPECT_EQ(static_cast<int>(WideText(rows[i].expected).size()), base.GetLength())
            << "row " << i;
    }
    EXPECT_EQ(TraceRecords(), capture.Records());
}

QZ_SIM_TEST(StringConvert, FormatVSurvivesEveryAllocationFailure)
{
    qzTest::CTraceCapture capture;
    const WideText big(400, QZ_T('f'));
    std::optional<CWideString> out;
    // The first lambda prepares a run, the second is the operation under test, and the third
    // checks a run in which an allocation failed.
    qzTest::SweepAllocationFailures(
        [&]
        {
            // A new string for the run, so that storage grown earlier cannot spare the operation
            // an allocation.
            out.emplace(QZ_T("short"));
            capture.Clear();
        },
        [&] { return CStringConvert::Format(*out, QZ_T("%s|%d"), big.c_str(), 7); },
        [&](const qzTest::SweepRun& run, bool result)
        {
            EXPECT_FALSE(result) << "allocation " << run.nth;
            EXPECT_EQ(WideText(QZ_T("short")), WideText(out->GetString()))
                << "allocation " << run.nth;
            qzTest::ExpectOutOfMemoryReported(capture, QZ_T("qzLib::CStringConvert::FormatV(202)"),
                                              run);
        });
    // Reads what the last run of the sweep left, so that run must have succeeded.
    EXPECT_EQ(big + QZ_T("|7"), WideText(out->GetString()));
}

QZ_SIM_TEST(StringConvert, AppendPathSurvivesEveryAllocationFailure)
{
    qzTest::CTraceCapture capture;
    const WideText part = QZ_T("\\\\") + WideText(300, QZ_T('p'));
    std::optional<CWideString> base;
    qzTest::SweepAllocationFailures(
        [&]
        {
            // Three trailing backslashes, so that a trimmed base, which has one, differs from an
            // untouched one.
            base.emplace(QZ_T("C:\\dir\\\\\\"));
            capture.Clear();
        },
        [&] { return CStringConvert::AppendPath(*base, part.c_str()); },
        [&](const qzTest::SweepRun& run, bool result)
        {
            EXPECT_FALSE(result) << "allocation " << run.nth;
            // Failing on the copy of the part leaves the base whole; failing on its growth leaves
            // it trimmed, with its one backslash.
            const WideText left = base->GetString();
            EXPECT_TRUE(left == QZ_T("C:\\dir\\\\\\") || left == QZ_T("C:\\dir\\"))
                << "allocation " << run.nth << ": " << qzTest::Narrow(left);
            qzTest::ExpectOutOfMemoryReported(capture,
                                              QZ_T("qzLib::CStringConvert::AppendPath(282)"), run);
        });
    EXPECT_EQ(QZ_T("C:\\dir\\") + WideText(300, QZ_T('p')), WideText(base->GetString()));
}

} // namespace
