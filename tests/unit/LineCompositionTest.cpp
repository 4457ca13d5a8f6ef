// The threshold rule and the composition of one line: prefixes, line end, failures, and what a
// rejected or accepted trace costs.
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestFiles.h"
#include "trace/LineBuffer.h"

#include <climits>

namespace
{

using qzTest::CRecordingOutput;
using qzTest::Trace;
using qzTest::WideText;

// A type passes when the threshold is not 0 and the type is at least the threshold. With 2, types
// 2 and 3 pass and 1 does not. Zero needs its own case, since 1 >= 0 would otherwise let
// everything through, while negative values pass all three types by the plain comparison.
TEST(Threshold, DecidesWhichTypesPass)
{
    struct Row
    {
        LONG debugType;
        bool information, warning, error;
    };
    const Row rows[] = {
        /* 0 */ {0, false, false, false},
        /* 1 */ {1, true, true, true},
        /* 2 */ {2, false, true, true},
        /* 3 */ {3, false, false, true},
        /* 4 */ {4, false, false, false},
        /* 5 */ {49, false, false, false},
        /* 6 */ {-1, true, true, true},
        /* 7 */ {INT_MIN, true, true, true},
    };
    for (const Row& row : rows)
    {
        CRecordingOutput log(QZ_T("Mod"));
        log.SetDebugType(row.debugType);
        Trace(log, 1, QZ_T("i"));
        Trace(log, 2, QZ_T("w"));
        Trace(log, 3, QZ_T("e"));
        std::vector<WideText> expected;
        if (row.information)
            expected.push_back(QZ_T("i"));
        if (row.warning)
            expected.push_back(QZ_T("w"));
        if (row.error)
            expected.push_back(QZ_T("e"));
        EXPECT_EQ(expected, log.lines) << "DebugType " << row.debugType;
        // IsEnabled has to agree with what Trace just did, because a caller may ask it before
        // building a message. The result is compared with TRUE itself, so another nonzero value
        // would fail.
        EXPECT_EQ(row.error ? TRUE : FALSE, log.IsEnabled(3)) << "DebugType " << row.debugType;
    }
}

// The threshold as a trace sees it right after each change, in both directions.
TEST(Threshold, EachChangeDecidesTheNextTrace)
{
    // One logger goes through all the steps, unlike in the table test above, so a decision
    // remembered from an earlier threshold would show up here.
    CRecordingOutput log(QZ_T("Mod"));
    const struct
    {
        LONG debugType;
        const WCHAR* passing;
    } steps[] = {{3, QZ_T("e")},      {1, QZ_T("iwe")},  {0, QZ_T("")}, {2, QZ_T("we")},
                 {INT_MAX, QZ_T("")}, {-5, QZ_T("iwe")}, {3, QZ_T("e")}};
    for (const auto& step : steps)
    {
        // The recorded lines pile up across traces, so they are cleared to leave only those of
        // this step.
        log.lines.clear();
        log.SetDebugType(step.debugType);
        Trace(log, 1, QZ_T("i"));
        Trace(log, 2, QZ_T("w"));
        Trace(log, 3, QZ_T("e"));
        // Joining the one-letter lines gives a string such as "we", which checks both which types
        // passed and their order.
        WideText passed;
        for (const WideText& line : log.lines)
        {
            passed += line;
        }
        EXPECT_EQ(WideText(step.passing), passed) << "DebugType " << step.debugType;
    }
}

// The stored number matters beyond being on or off: changing the process id option from 2 to 1
// reopens the log file, so a setter that reduced its value to 0 or 1 would hide that change.
TEST(Threshold, SettersStoreTheirValueUnreduced)
{
    CRecordingOutput log(QZ_T("Mod"));
    log.SetOutputToFile(2);
    log.SetAppendNewLine(7);
    EXPECT_EQ(2, log.OutputToFileValue());
    EXPECT_EQ(7, log.AppendNewLineValue());
    log.SetDebugType(1);
    Trace(log, 1, QZ_T("x"));
    EXPECT_EQ(std::vector<WideText>{QZ_T("x\r\n")}, log.lines); // and 7 counts as on
}

// The read-only view gives each setting as stored, and leaves the logger uninitialised: the
// directory of the executable comes in only with initialisation.
TEST(Threshold, SettingsViewShowsWhatIsStored)
{
    CDebugOutput log(QZ_T("Mod"));
    // This has to be read before SetDirectory is called below, since that setter initialises the
    // logger.
    EXPECT_EQ(WideText(), WideText(log.GetSettings().directory));
    // Each numeric setting gets a value of its own, so a view that swapped two fields would fail
    // the comparison.
    log.SetDebugType(-3);
    log.SetOutputToDebugger(0);
    log.SetOutputToFile(2);
    log.SetAppendProcessIdToFile(3);
    log.SetPrependThreadId(4);
    log.SetPrependProcessId(5);
    log.SetPrependDateTime(6);
    log.SetPrependModuleName(7);
    log.SetAppendNewLine(8);
    log.SetPrependType(9);
    log.SetMaxFileSize(10);
    log.SetMaxFiles(11);
    log.SetMaxTotalSize(12);
    ASSERT_TRUE(log.SetDirectory(QZ_T("C:\\Logs")));
    const CDebugOutput::Settings settings = log.GetSettings();
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<LONG>{-3, 0, 2, 3, 4, 5, 6, 7, 8, 9}),
              (std::vector<LONG>{settings.debugType, settings.outputToDebugger,
                                 settings.outputToFile, settings.appendProcessIdToFile,
                                 settings.prependThreadId, settings.prependProcessId,
                                 settings.prependDateTime, settings.prependModuleName,
                                 settings.appendNewLine, settings.prependType}));
    EXPECT_EQ(WideText(QZ_T("C:\\Logs")), WideText(settings.directory));
    EXPECT_EQ(WideText(QZ_T("Mod")), WideText(settings.moduleName));
    EXPECT_EQ((std::vector<DWORD>{10, 11, 12}),
              (std::vector<DWORD>{settings.maxFileSize, settings.maxFiles, settings.maxTotalSize}));
}

// Options of one row, as bits.
enum Option : unsigned
{
    // Each option is a separate power of two, so a row can combine them with | and Configure can
    // test them one by one.
    kDate = 1,
    kModule = 2,
    kProcess = 4,
    kThread = 8,
    kType = 16,
    kNewLine = 32,
};

// The message is a format that receives one int, 3 for type 2 and 5 for the other types, so the
// expected text shows that number where the message has %d. The module name is plain text.
struct LayoutRow
{
    unsigned options;
    const WCHAR* moduleName;
    DWORD processId, threadId;
    LONG type;
    const WCHAR* message;
    const WCHAR* expected;
};

// Sets the threshold to 1 and all six layout options, on or off, so no row depends on a default.
// It leaves the sinks and the directory alone. A test that needs another threshold must set it
// after this call.
void Configure(CDebugOutput& log, unsigned options)
{
    log.SetDebugType(1);
    // Comparing with 0 turns the masked bit into 0 or 1; kType, for example, would otherwise be
    // stored as 16.
    log.SetPrependDateTime((options & kDate) != 0);
    log.SetPrependModuleName((options & kModule) != 0);
    log.SetPrependProcessId((options & kProcess) != 0);
    log.SetPrependThreadId((options & kThread) != 0);
    log.SetPrependType((options & kType) != 0);
    log.SetAppendNewLine((options & kNewLine) != 0);
}

QZ_SIM_TEST(LineLayout, PrefixesInOrderWithTheirSeparators)
{
    const unsigned kAll = kDate | kModule | kProcess | kThread | kType | kNewLine;
    // A prefix without text goes together with its separator: row 5 has an empty module name, and
    // row 6 has type 7, which passes the threshold but has no word. In row 4 the "%s" in the
    // module name stays text and the five-digit id is not cut. Row 7 trims a message of nothing
    // but breaks down to nothing and keeps its prefix.
    const LayoutRow rows[] = {
        /* 0 */ {kModule | kProcess | kThread | kType | kNewLine, QZ_T("OrvAddIn"), 0x26C, 0x12C, 2,
                 QZ_T("Retrying update (%d)"),
                 QZ_T("OrvAddIn : 0x026C : 0x012C : Warning : Retrying update (3)\r\n")},
        /* 1 */
        {kDate, QZ_T("OrvAddIn"), 1, 1, 1, QZ_T("ready"), QZ_T("2024-07-14-09-05-03-007 : ready")},
        /* 2 */
        {kType | kNewLine, QZ_T("OrvAddIn"), 1, 1, 3, QZ_T("Open failed (%d)\n"),
         QZ_T("Error : Open failed (5)\r\n")},
        /* 3 */ {0, QZ_T("OrvAddIn"), 1, 1, 1, QZ_T("ready"), QZ_T("ready")},
        /* 4 */
        {kAll, QZ_T("M%sd"), 0x12345, 4, 1, QZ_T("x"),
         QZ_T("2024-07-14-09-05-03-007 : M%sd : 0x12345 : 0x0004 : Information : x\r\n")},
        /* 5 */ {kModule | kType, QZ_T(""), 1, 1, 3, QZ_T("x"), QZ_T("Error : x")},
        /* 6 */ {kType | kProcess, QZ_T("M"), 0xABCDEF01, 1, 7, QZ_T("x"), QZ_T("0xABCDEF01 : x")},
        /* 7 */ {kType | kNewLine, QZ_T("M"), 1, 1, 3, QZ_T("\r\n\n\r"), QZ_T("Error : \r\n")},
        /* 8 */ {kNewLine, QZ_T("M"), 1, 1, 1, QZ_T(""), QZ_T("\r\n")},
        /* 9 */ {0, QZ_T("M"), 1, 1, 1, QZ_T(""), QZ_T("")},
    };
    // A fixed time makes the date prefix predictable, and its small values show the padding: 7
    // milliseconds become "007" and month 7 becomes "07".
    SYSTEMTIME time = {};
    time.wYear = 2024;
    time.wMonth = 7;
    time.wDay = 14;
    time.wDayOfWeek = 0;
    time.wHour = 9;
    time.wMinute = 5;
    time.wSecond = 3;
    time.wMilliseconds = 7;
    qzSim::Reset();
    qzSim::SetLocalTime(time);
    // An executable path that does not fit keeps an empty module name empty.
    qzSim::SetExecutablePath(QZ_T("C:\\") + WideText(300, QZ_T('p')));
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const LayoutRow& row = rows[i];
        qzSim::SetProcessId(row.processId);
        qzSim::SetThreadId(row.threadId);
        CRecordingOutput log(row.moduleName);
        Configure(log, row.options);
        Trace(log, row.type, row.message, row.type == 2 ? 3 : 5);
        // Row 9 counts too: an empty message without any option is still delivered, as one empty
        // line. The check stops the test on failure because the next one reads the first element.
        ASSERT_EQ(1u, log.lines.size()) << "row " << i;
        EXPECT_EQ(WideText(row.expected), log.lines[0])
            << "row " << i << ": got \"" << qzTest::Narrow(log.lines[0]) << "\"";
    }
}

TEST(LineLayout, RealIdsArePaddedToFourDigits)
{
    CRecordingOutput log(QZ_T("Mod"));
    Configure(log, kProcess | kThread);
    Trace(log, 1, QZ_T("m"));
    ASSERT_EQ(1u, log.lines.size());
    // The expectation is built from the ids of the running process and thread, so the trace has to
    // be made on this same thread.
    const WideText expected = QZ_T("0x") + qzTest::Hex4(GetCurrentProcessId()) + QZ_T(" : 0x") +
                              qzTest::Hex4(GetCurrentThreadId()) + QZ_T(" : m");
    EXPECT_EQ(expected, log.lines[0]);
}

TEST(LineLayout, LineEndReplacesTrailingBreaksOnly)
{
    struct Row
    {
        const WCHAR* message;
        const WCHAR* withNewLine;
        const WCHAR* without;
    };
    // With the option on, the whole trailing run of \r and \n is removed, in whatever order, and
    // one \r\n is added: "a\r\n\r\n" becomes "a\r\n". The run stops at the first other character,
    // so the space in row 4 and the inner break in row 5 stay. With the option off, the message is
    // left as it is.
    const Row rows[] = {
        /* 0 */ {QZ_T("a\n"), QZ_T("a\r\n"), QZ_T("a\n")},
        /* 1 */ {QZ_T("a\r\n"), QZ_T("a\r\n"), QZ_T("a\r\n")},
        /* 2 */ {QZ_T("a\r\n\r\n"), QZ_T("a\r\n"), QZ_T("a\r\n\r\n")},
        /* 3 */ {QZ_T("a\n\r"), QZ_T("a\r\n"), QZ_T("a\n\r")},
        /* 4 */ {QZ_T("a \n"), QZ_T("a \r\n"), QZ_T("a \n")},
        /* 5 */ {QZ_T("a\nb"), QZ_T("a\nb\r\n"), QZ_T("a\nb")},
        /* 6 */ {QZ_T("a"), QZ_T("a\r\n"), QZ_T("a")},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        for (const bool newLine : {true, false})
        {
            CRecordingOutput log(QZ_T("Mod"));
            Configure(log, newLine ? unsigned{kNewLine} : 0u);
            // The breaks arrive through an argument, so the trimming has to work on the formatted
            // text and not on the format.
            Trace(log, 1, QZ_T("%s"), rows[i].message);
            ASSERT_EQ(1u, log.lines.size()) << "row " << i;
            EXPECT_EQ(WideText(newLine ? rows[i].withNewLine : rows[i].without), log.lines[0])
                << "row " << i << (newLine ? " with" : " without") << " line end";
        }
    }
}

// A character conversion given 0 is counted and written: the message ends at that NUL, and the
// line keeps its line end in both sinks, so the next line does not run on behind it.
TEST(LineLayout, MessageEndsAtAnEmbeddedNulAndKeepsItsLineEnd)
{
    for (const bool newLine : {false, true})
    {
        const WideText dir = qzTest::MakeTestDirectory();
        CRecordingOutput log(QZ_T("Mod"));
        // Recording alone would keep the lines in memory; forwarding sends them on to the real
        // sinks, which the file check below needs.
        log.forward = true;
        Configure(log, kType | (newLine ? unsigned{kNewLine} : 0u));
        log.SetOutputToFile(1);
        log.SetAppendProcessIdToFile(0);
        ASSERT_TRUE(log.SetDirectory(dir.c_str()));
        // The 0 puts a NUL right behind "ab", so "de" and the message's own line break are lost. A
        // line end in the result can only come from the option.
        Trace(log, 3, QZ_T("ab%cde\r\n"), 0);
        // Here the NUL is the last character of the message instead of standing in its middle, and
        // the result must be the same.
        Trace(log, 3, QZ_T("ab%c"), 0);
        Trace(log, 1, QZ_T("next"));
        const WideText end = newLine ? QZ_T("\r\n") : QZ_T("");
        const std::vector<WideText> expected = {QZ_T("Error : ab") + end, QZ_T("Error : ab") + end,
                                                QZ_T("Information : next") + end};
        EXPECT_EQ(expected, log.lines) << "line end " << newLine;
        const std::vector<uint8_t> bytes = qzTest::ReadFileBytes(dir + QZ_T("\\Mod.log"));
        ASSERT_GE(bytes.size(), 2u);
        // The shift binds tighter than the |, so this joins the first two bytes as 0xFF then 0xFE,
        // the little-endian UTF-16 mark.
        EXPECT_EQ(0xFFFE, bytes[0] << 8 | bytes[1]);
        EXPECT_EQ(expected[0] + expected[1] + expected[2], qzTest::DecodeUtf16(bytes, 2))
            << "line end " << newLine;
    }
}

TEST(LineLayout, VeryLongMessageIsWrittenWhole)
{
    const WideText longText(100000, QZ_T('x'));
    CRecordingOutput log(QZ_T("Mod"));
    Configure(log, kType | kNewLine);
    Trace(log, 2, QZ_T("<%s>"), longText.c_str());
    ASSERT_EQ(1u, log.lines.size());
    EXPECT_EQ(QZ_T("Warning : <") + longText + QZ_T(">\r\n"), log.lines[0]);
}

TEST(LineLayout, NullFormatDropsTheLine)
{
    CRecordingOutput log(QZ_T("Mod"));
    Configure(log, 0);
    // Type 3 passes the threshold of 1, so the line is dropped for its null format and not for its
    // type. The next trace shows that the logger goes on working.
    Trace(log, 3, nullptr);
    Trace(log, 3, QZ_T("after"));
    EXPECT_EQ(std::vector<WideText>{QZ_T("after")}, log.lines);
}

QZ_SIM_TEST(LineCost, RejectedTraceTakesNoLockAndAllocatesNothing)
{
    CRecordingOutput log(QZ_T("Mod"));
    Configure(log, kDate | kModule | kProcess | kThread | kType | kNewLine);
    // Replaces the threshold of 1 that Configure has just set, so types 1 and 2 are rejected
    // below. Every prefix is on, so any composing done before the threshold check would have the
    // most work to do.
    log.SetDebugType(3);
    qzSim::ResetCounters();
    Trace(log, 1, QZ_T("%s"), QZ_T("never formatted"));
    Trace(log, 2, QZ_T("%s"), QZ_T("never formatted"));
    const qzSim::Counters counters = qzSim::GetCounters();
    EXPECT_EQ(0u, counters.lockEntries);
    EXPECT_EQ(0u, counters.allocations);
    EXPECT_TRUE(log.lines.empty());
}

// A line that fits the composing buffer takes nothing from the heap; a longer one takes a block
// for each time it outgrows its room, and a failure of any of them drops that line alone.
QZ_SIM_TEST(LineCost, OnlyALineLongerThanItsBufferAllocates)
{
    struct Row
    {
        int moduleChars;
        int messageChars;
        uint64_t allocations;
    };
    constexpr int kFixed = CLineBuffer::kFixedChars;
    // In row 1 the prefixes and the line end need 65 units of the 100 left free. In row 2 the
    // message alone fills the buffer. Row 3 is far longer but still takes one block, so the growth
    // goes straight to the needed size. In row 4 the module name overflows the buffer first and
    // the message then outgrows that block, which makes two.
    const Row rows[] = {
        /* 0 */ {8, 40, 0},
        /* 1 */ {8, kFixed - 100, 0},
        /* 2 */ {8, kFixed, 1},
        /* 3 */ {8, 100000, 1},
        /* 4 */ {kFixed + 10, 4 * kFixed, 2},
    };
    // Ids of four hexadecimal digits fix the width of these prefixes, so the line length does not
    // depend on the host.
    qzSim::SetProcessId(0x1234);
    qzSim::SetThreadId(0x5678);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const WideText moduleName(static_cast<size_t>(rows[i].moduleChars), QZ_T('m'));
        const WideText message(static_cast<size_t>(rows[i].messageChars), QZ_T('y'));
        CRecordingOutput log(moduleName.c_str());
        Configure(log, kDate | kModule | kProcess | kThread | kType | kNewLine);
        // Reset once the logger exists, so that storing its module name is not counted as a cost
        // of the line.
        qzSim::ResetCounters();
        Trace(log, 3, QZ_T("%s\n"), message.c_str());
        EXPECT_EQ(rows[i].allocations, qzSim::GetCounters().allocations) << "row " << i;
        ASSERT_EQ(1u, log.lines.size()) << "row " << i;
        const WideText& line = log.lines[0];
        // The date takes 23 units, so the module name's part starts there. The 6 covers the two
        // separators of three units around it.
        EXPECT_EQ(QZ_T(" : ") + moduleName + QZ_T(" : "), line.substr(23, moduleName.size() + 6))
            << "row " << i;
        // The tail is the message plus 10 units: 8 for "Error : " and 2 for the line end. The
        // format's own \n has been replaced, not added to.
        EXPECT_EQ(QZ_T("Error : ") + message + QZ_T("\r\n"),
                  line.substr(line.size() - message.size() - 10))
            << "row " << i;
        // The trace above ran without faults and confirmed the number of allocations. Now each of
        // them is made to fail in turn, so row 4 loses its line once at the first block and once
        // at the second. Rows without allocations skip the loop.
        for (uint64_t nth = 1; nth <= rows[i].allocations; ++nth)
        {
            log.lines.clear();
            qzSim::FailNth(qzSim::Fault::Alloc, nth);
            Trace(log, 3, QZ_T("%s\n"), message.c_str());
            EXPECT_TRUE(log.lines.empty()) << "row " << i << ", allocation " << nth;
            qzSim::ClearFaults();
            // The faults must be cleared first, because in row 4 the module name alone exceeds the
            // buffer and even this short message needs a block.
            Trace(log, 3, QZ_T("ok"));
            ASSERT_EQ(1u, log.lines.size()) << "row " << i << ", allocation " << nth;
            // The last 12 units are "Error : " with 8, "ok" with 2 and the line end with 2, so
            // nothing of the dropped message may remain in front of "ok".
            EXPECT_EQ(QZ_T("Error : ok\r\n"), log.lines[0].substr(log.lines[0].size() - 12))
                << "row " << i << ", allocation " << nth;
        }
    }
}

} // namespace
