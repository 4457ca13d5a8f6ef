// The log-file sink: its name, its byte-order mark, appending, sharing, reopening, retries, short
// and failed writes, and the lock around it, also when its holder dies.
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestFiles.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>

namespace
{

using qzTest::CRecordingOutput;
using qzTest::ReadFileBytes;
using qzTest::Trace;
using qzTest::Utf16;
using qzTest::WideText;

// The file as text for a failure message, with long runs of one character shortened.
std::string Describe(const std::vector<uint8_t>& bytes)
{
    const std::string text = qzTest::Narrow(qzTest::DecodeUtf16(bytes, 0));
    std::string out = std::to_string(bytes.size()) + " bytes: ";
    for (size_t i = 0; i < text.size();)
    {
        size_t run = 1;
        while (i + run < text.size() && text[i + run] == text[i])
        {
            ++run;
        }
        out += run > 8 ? text.substr(i, 1) + "*" + std::to_string(run) : text.substr(i, run);
        i += run;
    }
    return out;
}

class LogFile : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = qzTest::MakeTestDirectory(); }

    std::unique_ptr<CRecordingOutput> MakeLogger(const WideText& dir)
    {
        auto log = std::make_unique<CRecordingOutput>(QZ_T("OrvAddIn"));
        log->forward = true;
        log->SetDebugType(1);
        log->SetOutputToFile(1);
        log->SetAppendProcessIdToFile(0);
        EXPECT_TRUE(log->SetDirectory(dir.c_str()));
        return log;
    }

    WideText File(const WideText& dir) const { return dir + QZ_T("\\OrvAddIn.log"); }
    void RecordsOfThreadsStayWholeInOrder(int threadCount);

    WideText m_dir;
};

TEST_F(LogFile, CreatedWithMarkThenAppended)
{
    auto log = MakeLogger(m_dir);
    Trace(*log, 1, QZ_T("abc\r\n"));
    EXPECT_EQ(Utf16(QZ_T("abc\r\n"), true), ReadFileBytes(File(m_dir)));
    Trace(*log, 2, QZ_T("de"));
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("abc\r\nde"), true), ReadFileBytes(File(m_dir)));

    // A second logger finds the file and appends without a second mark.
    log = MakeLogger(m_dir);
    Trace(*log, 3, QZ_T("f"));
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("abc\r\ndef"), true), ReadFileBytes(File(m_dir)));
}

// Whatever the file holds, it gets no mark; one of odd length gets one padding byte, so that the
// records start at even offsets, and nothing of what was there changes.
TEST_F(LogFile, ExistingFileGetsNoMarkAndItsRecordsStartAtEvenOffsets)
{
    const std::vector<std::vector<uint8_t>> contents = {
        {}, {'n', 'a', 'r', 'r', 'o', 'w'}, {'o', 'd', 'd'}, {0xFF, 0xFE, 'a', 0, 'b'}};
    for (const auto& before : contents)
    {
        qzTest::WriteFileBytes(File(m_dir), before);
        auto log = MakeLogger(m_dir);
        Trace(*log, 1, QZ_T("x"));
        Trace(*log, 1, QZ_T("y"));
        log.reset();
        std::vector<uint8_t> expected = before;
        if (before.size() % 2 != 0)
        {
            expected.push_back(0);
        }
        const std::vector<uint8_t> records = Utf16(QZ_T("xy"), false);
        expected.insert(expected.end(), records.begin(), records.end());
        EXPECT_EQ(expected, ReadFileBytes(File(m_dir))) << "existing size " << before.size();
    }
}

TEST_F(LogFile, EmptyLineCreatesTheFileWithItsMarkOnly)
{
    auto log = MakeLogger(m_dir);
    Trace(*log, 1, QZ_T(""));
    EXPECT_EQ(Utf16(QZ_T(""), true), ReadFileBytes(File(m_dir)));
    EXPECT_EQ(std::vector<WideText>{QZ_T("")}, log->lines);
}

TEST_F(LogFile, NameDropsTrailingBackslashesAndCarriesTheProcessId)
{
    auto log = MakeLogger(m_dir + QZ_T("\\\\\\"));
    log->SetAppendProcessIdToFile(1);
    Trace(*log, 1, QZ_T("p"));
    log.reset();
    const WideText named =
        m_dir + QZ_T("\\OrvAddIn-0x") + qzTest::Hex4(GetCurrentProcessId()) + QZ_T(".log");
    EXPECT_EQ(Utf16(QZ_T("p"), true), ReadFileBytes(named));
    bool plainExists = true;
    ReadFileBytes(File(m_dir), &plainExists);
    EXPECT_FALSE(plainExists);
}

QZ_SIM_TEST_F(LogFile, ProcessIdIsPaddedToFourDigitsAndNeverCut)
{
    const struct
    {
        DWORD id;
        const WCHAR* suffix;
    } rows[] = {{4, QZ_T("-0x0004")}, {0x9D8, QZ_T("-0x09D8")}, {0x12345, QZ_T("-0x12345")}};
    for (const auto& row : rows)
    {
        qzSim::SetProcessId(row.id);
        auto log = MakeLogger(m_dir);
        log->SetAppendProcessIdToFile(1);
        Trace(*log, 1, QZ_T("p"));
        log.reset();
        EXPECT_EQ(Utf16(QZ_T("p"), true),
                  ReadFileBytes(m_dir + QZ_T("\\OrvAddIn") + row.suffix + QZ_T(".log")))
            << qzTest::Narrow(row.suffix);
    }
}

QZ_SIM_TEST_F(LogFile, EmptyDirectoryMeansTheRootOfTheCurrentDrive)
{
    qzSim::SetExecutablePath(QZ_T("C:\\") + WideText(300, QZ_T('p'))); // no default directory
    auto log = std::make_unique<CRecordingOutput>(QZ_T("OrvAddIn"));
    log->forward = true;
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    Trace(*log, 1, QZ_T("root"));
    EXPECT_TRUE(log->FileOpen());
    log.reset(); // closes the file, so that it can be removed
    EXPECT_EQ(Utf16(QZ_T("root"), true), ReadFileBytes(QZ_T("\\OrvAddIn.log")));
    EXPECT_TRUE(DeleteFileW(QZ_T("\\OrvAddIn.log")));
}

TEST_F(LogFile, SecondWriterIsRefusedAndRetriesOnEveryLine)
{
    auto first = MakeLogger(m_dir);
    Trace(*first, 1, QZ_T("1"));
    auto second = MakeLogger(m_dir);
    Trace(*second, 1, QZ_T("lost"));
    EXPECT_FALSE(second->FileOpen());
    EXPECT_EQ(std::vector<WideText>{QZ_T("lost")}, second->lines); // the debugger still had it

    // A reader that shares write access can read while the logger holds the file.
    EXPECT_EQ(Utf16(QZ_T("1"), true), ReadFileBytes(File(m_dir)));

    first.reset();
    Trace(*second, 1, QZ_T("2"));
    EXPECT_TRUE(second->FileOpen());
    second.reset();
    EXPECT_EQ(Utf16(QZ_T("12"), true), ReadFileBytes(File(m_dir)));
}

TEST_F(LogFile, ChangedDirectoryReopensAndSameDirectoryDoesNothing)
{
    const WideText other = qzTest::MakeTestDirectory();
    auto log = MakeLogger(m_dir);

    // Changed while closed: nothing is opened until the next line.
    EXPECT_TRUE(log->SetDirectory(other.c_str()));
    EXPECT_FALSE(log->FileOpen());
    Trace(*log, 1, QZ_T("a"));
    EXPECT_TRUE(log->SetDirectory(m_dir.c_str()));
    Trace(*log, 1, QZ_T("b"));
    EXPECT_TRUE(log->SetDirectory(m_dir.c_str()));
    Trace(*log, 1, QZ_T("c"));
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("a"), true), ReadFileBytes(File(other)));
    EXPECT_EQ(Utf16(QZ_T("bc"), true), ReadFileBytes(File(m_dir)));
}

TEST_F(LogFile, DirectoryDifferingInCaseReopensTheSameFile)
{
    WideText upper = m_dir;
    for (WCHAR& c : upper)
    {
        if (c >= 'a' && c <= 'z')
        {
            c = static_cast<WCHAR>(c - 'a' + 'A');
        }
    }
    ASSERT_NE(upper, m_dir);
    auto log = MakeLogger(m_dir);
    Trace(*log, 1, QZ_T("a"));
    EXPECT_TRUE(log->SetDirectory(upper.c_str()));
    EXPECT_TRUE(log->FileOpen());
    Trace(*log, 1, QZ_T("b"));
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("ab"), true), ReadFileBytes(File(m_dir)));
}

TEST_F(LogFile, ProcessIdOptionChangeReopensUnderTheOtherName)
{
    auto log = MakeLogger(m_dir);
    Trace(*log, 1, QZ_T("plain"));
    log->SetAppendProcessIdToFile(2);
    EXPECT_TRUE(log->FileOpen());
    Trace(*log, 1, QZ_T("pid"));
    log->SetAppendProcessIdToFile(1); // 1 and 2 differ: reopened, same name, no second mark
    Trace(*log, 1, QZ_T("again"));
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("plain"), true), ReadFileBytes(File(m_dir)));
    EXPECT_EQ(Utf16(QZ_T("pidagain"), true),
              ReadFileBytes(m_dir + QZ_T("\\OrvAddIn-0x") + qzTest::Hex4(GetCurrentProcessId()) +
                            QZ_T(".log")));
}

TEST_F(LogFile, MissingDirectoryLosesLinesWithoutFailingTheCaller)
{
    auto log = MakeLogger(m_dir + QZ_T("\\missing"));
    Trace(*log, 1, QZ_T("a"));
    Trace(*log, 1, QZ_T("b"));
    EXPECT_FALSE(log->FileOpen());
    EXPECT_EQ(2u, log->lines.size());
    EXPECT_TRUE(log->SetDirectory(m_dir.c_str())); // nothing open, so no reopen that could fail
}

// A name that another file holds through a link, or a second name of a file elsewhere, is never
// written, and no link's target is created; every line tries again, and once the name is free
// the file is created there. The target lies in another directory beside the log directory.
// Under Wine DeleteFileW deletes a Unix link's target, not the link, so only the other kinds are
// removed to free the name.
TEST_F(LogFile, NameHeldByALinkOrASecondNameIsNeverWritten)
{
    using qzSim::LinkKind;
    struct Row
    {
        LinkKind kind;
        bool dangling; // the link's target is removed before the logger starts
        const char* what;
    };
    const Row rows[] = {
        {LinkKind::Unix, false, "Unix link to a file"},
        {LinkKind::Unix, true, "Unix link whose target is missing"},
        {LinkKind::ReparsePoint, false, "Windows link to a file"},
        {LinkKind::ReparsePoint, true, "Windows link whose target is missing"},
        {LinkKind::Hard, false, "second name of a file"},
    };
    for (const Row& row : rows)
    {
        const WideText dir = qzTest::MakeTestDirectory();
        const WideText elsewhere = qzTest::MakeTestDirectory() + QZ_T("\\target.log");
        const std::vector<uint8_t> before = {'k', 'e', 'e', 'p'};
        qzTest::WriteFileBytes(elsewhere, before);
        if (!qzTest::MakeLink(row.kind, File(dir), elsewhere))
        {
            ASSERT_TRUE(!qzTest::kSimulatedHost && row.kind == LinkKind::ReparsePoint) << row.what;
            continue; // Wine cannot make this kind
        }
        if (row.dangling)
        {
            ASSERT_TRUE(DeleteFileW(elsewhere.c_str())) << row.what;
        }
        auto log = MakeLogger(dir);
        Trace(*log, 1, QZ_T("a"));
        Trace(*log, 1, QZ_T("b"));
        EXPECT_FALSE(log->FileOpen()) << row.what;
        EXPECT_EQ(2u, log->lines.size()) << row.what;
        bool exists = false;
        const std::vector<uint8_t> after = ReadFileBytes(elsewhere, &exists);
        EXPECT_EQ(!row.dangling, exists) << row.what;
        EXPECT_EQ(row.dangling ? std::vector<uint8_t>() : before, after) << row.what;

        if (row.kind == LinkKind::Unix)
        {
            continue;
        }
        ASSERT_TRUE(DeleteFileW(File(dir).c_str())) << row.what;
        Trace(*log, 1, QZ_T("c"));
        EXPECT_TRUE(log->FileOpen()) << row.what;
        log.reset();
        EXPECT_EQ(Utf16(QZ_T("c"), true), ReadFileBytes(File(dir))) << row.what;
    }
}

// The name the file system reports back is compared as it folds case, not as the C runtime
// does, and a slash in the module name separates as a backslash does.
TEST_F(LogFile, UnusualModuleNamesStillReachTheirFile)
{
    struct Row
    {
        const WCHAR* module;
        const WCHAR* file;
    };
    const Row rows[] = {
        {QZ_T("\u00D8rv\u00C9"), QZ_T("\\\u00D8rv\u00C9.log")},
        {QZ_T("/OrvAddIn"), QZ_T("\\OrvAddIn.log")},
    };
    for (const Row& row : rows)
    {
        const WideText dir = qzTest::MakeTestDirectory();
        auto log = std::make_unique<CRecordingOutput>(row.module);
        log->forward = true;
        log->SetDebugType(1);
        log->SetOutputToFile(1);
        EXPECT_TRUE(log->SetDirectory(dir.c_str()));
        Trace(*log, 1, QZ_T("a"));
        EXPECT_TRUE(log->FileOpen()) << qzTest::Narrow(row.module);
        log.reset();
        EXPECT_EQ(Utf16(QZ_T("a"), true), ReadFileBytes(dir + row.file))
            << qzTest::Narrow(row.module);
    }
}

TEST_F(LogFile, DirectoryAtTheNameIsNeverWritten)
{
    ASSERT_TRUE(CreateDirectoryW(File(m_dir).c_str(), nullptr));
    auto log = MakeLogger(m_dir);
    Trace(*log, 1, QZ_T("a"));
    EXPECT_FALSE(log->FileOpen());
    log.reset();
    EXPECT_TRUE(RemoveDirectoryW(File(m_dir).c_str())) << "still an empty directory";
}

// The administrator chose the directory: a link there is followed.
TEST_F(LogFile, ConfiguredDirectoryMayBeALink)
{
    for (const qzSim::LinkKind kind : {qzSim::LinkKind::Unix, qzSim::LinkKind::ReparsePoint})
    {
        const WideText real = qzTest::MakeTestDirectory();
        const WideText linked = qzTest::MakeTestDirectory() + QZ_T("\\logs");
        if (!qzTest::MakeLink(kind, linked, real))
        {
            ASSERT_TRUE(!qzTest::kSimulatedHost && kind == qzSim::LinkKind::ReparsePoint);
            continue; // Wine cannot make this kind
        }
        auto log = MakeLogger(linked);
        Trace(*log, 1, QZ_T("a"));
        log.reset();
        EXPECT_EQ(Utf16(QZ_T("a"), true), ReadFileBytes(File(real)));
    }
}

QZ_SIM_TEST_F(LogFile, FailedOpenIsRetriedOnTheNextLine)
{
    auto log = MakeLogger(m_dir);
    qzSim::ResetCounters();
    qzSim::FailNth(qzSim::Fault::Open, 1);
    Trace(*log, 1, QZ_T("lost"));
    EXPECT_FALSE(log->FileOpen());
    Trace(*log, 1, QZ_T("ab"));
    // The retry looks for an existing file, finds none and creates one.
    EXPECT_EQ(3u, qzSim::GetCounters().fileOpens);
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("ab"), true), ReadFileBytes(File(m_dir)));
}

// A full disk (Write fails, WriteShort stops at a 4 KiB boundary of the file) or a write that
// stops within a character (WriteOdd), at the mark or at a line: the file keeps its mark or
// existing content and whole lines only, and the lines after space came back follow them.
QZ_SIM_TEST_F(LogFile, ShortOrFailedWritesLeaveOnlyWholeLines)
{
    using qzSim::Fault;
    const WideText lines[] = {QZ_T("first"), WideText(3000, QZ_T('x')), QZ_T("third")};
    struct Row
    {
        bool existing; // the file holds "narrow" before, so it gets no mark
        Fault fault;
        uint64_t nth; // counted in WriteFile calls: for a created file the mark is call 1
        bool persistent;
        int clearBefore; // faults end before this line (0 to 2; 3: never)
        unsigned kept;   // bit i: lines[i] is in the file
    };
    const Row rows[] = {
        /* 0 */ {false, Fault::Write, 1, true, 1, 0b110}, // created on a full disk
        /* 1 */ {false, Fault::Write, 1, true, 2, 0b100},
        /* 2 */ {false, Fault::WriteShort, 1, false, 3, 0b111}, // the mark is retried at once
        /* 3 */ {false, Fault::WriteOdd, 1, false, 3, 0b111},
        /* 4 */ {false, Fault::Write, 2, false, 3, 0b110},
        /* 5 */ {false, Fault::WriteOdd, 2, false, 3, 0b110},
        /* 6 */ {false, Fault::WriteShort, 3, false, 3, 0b101},
        /* 7 */ {false, Fault::WriteShort, 2, true, 2, 0b100},
        /* 8 */ {true, Fault::WriteShort, 2, false, 3, 0b101},
        /* 9 */ {true, Fault::WriteOdd, 1, false, 3, 0b110},
        /* 10 */ {true, Fault::Write, 1, true, 2, 0b100},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const Row& row = rows[i];
        const WideText dir = qzTest::MakeTestDirectory();
        const std::vector<uint8_t> narrow = {'n', 'a', 'r', 'r', 'o', 'w'};
        if (row.existing)
        {
            qzTest::WriteFileBytes(File(dir), narrow);
        }
        auto log = MakeLogger(dir);
        qzSim::FailNth(row.fault, row.nth, row.persistent);
        WideText expected;
        for (int line = 0; line < 3; ++line)
        {
            if (line == row.clearBefore)
            {
                qzSim::ClearFaults();
            }
            Trace(*log, 1, QZ_T("%s"), lines[line].c_str());
            if ((row.kept >> line) & 1)
            {
                expected += lines[line];
            }
        }
        qzSim::ClearFaults();
        EXPECT_TRUE(log->FileOpen()) << "row " << i;
        log.reset();
        std::vector<uint8_t> bytes = Utf16(expected, !row.existing);
        if (row.existing)
        {
            bytes.insert(bytes.begin(), narrow.begin(), narrow.end());
        }
        const std::vector<uint8_t> got = ReadFileBytes(File(dir));
        EXPECT_TRUE(bytes == got) << "row " << i << ": expected " << Describe(bytes) << "\n got "
                                  << Describe(got);
    }
}

// Cutting a line back off can fail too: the next line cuts again first, and is dropped while that
// fails, so no line lands behind a partial one.
QZ_SIM_TEST_F(LogFile, FailedCutIsRetriedBeforeTheNextLine)
{
    for (const qzSim::Fault cut : {qzSim::Fault::Seek, qzSim::Fault::Truncate})
    {
        const WideText dir = qzTest::MakeTestDirectory();
        auto log = MakeLogger(dir);
        Trace(*log, 1, QZ_T("first"));
        qzSim::FailNth(qzSim::Fault::WriteOdd, 1);
        qzSim::FailNth(cut, 1, true);
        Trace(*log, 1, QZ_T("partial"));
        Trace(*log, 1, QZ_T("lost"));
        qzSim::ClearFaults();
        Trace(*log, 1, QZ_T("third"));
        log.reset();
        EXPECT_EQ(Utf16(QZ_T("firstthird"), true), ReadFileBytes(File(dir)))
            << "fault " << static_cast<int>(cut);
    }
}

// Without its end the logger would write over what the file holds, from its first byte.
QZ_SIM_TEST_F(LogFile, ExistingFileWhoseEndCannotBeFoundStaysClosed)
{
    qzTest::WriteFileBytes(File(m_dir), {'n', 'a', 'r', 'r', 'o', 'w'});
    auto log = MakeLogger(m_dir);
    qzSim::FailNth(qzSim::Fault::Seek, 1);
    Trace(*log, 1, QZ_T("lost"));
    EXPECT_FALSE(log->FileOpen());
    Trace(*log, 1, QZ_T("x"));
    EXPECT_TRUE(log->FileOpen());
    log.reset();
    EXPECT_EQ((std::vector<uint8_t>{'n', 'a', 'r', 'r', 'o', 'w', 'x', 0}),
              ReadFileBytes(File(m_dir)));
}

// Checking a write costs no call: a line that reaches the file whole is one WriteFile.
QZ_SIM_TEST_F(LogFile, WholeLineIsOneWriteAndNoOtherFileCall)
{
    auto log = MakeLogger(m_dir);
    Trace(*log, 1, QZ_T("a"));
    qzSim::ResetCounters();
    qzSim::FailNth(qzSim::Fault::Seek, 1, true);
    qzSim::FailNth(qzSim::Fault::Truncate, 1, true);
    Trace(*log, 1, QZ_T("b"));
    Trace(*log, 1, QZ_T("c"));
    EXPECT_EQ(2u, qzSim::GetCounters().fileWrites);
    EXPECT_EQ(0u, qzSim::FaultsHit(qzSim::Fault::Seek));
    EXPECT_EQ(0u, qzSim::FaultsHit(qzSim::Fault::Truncate));
    qzSim::ClearFaults();
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("abc"), true), ReadFileBytes(File(m_dir)));
}

QZ_SIM_TEST_F(LogFile, EachSinkGetsTheLineOnlyWhenSwitchedOn)
{
    const struct
    {
        BOOL debugger, file;
        const WCHAR* line;
        uint64_t lockEntries;
    } rows[] = {
        /* 0 */ {0, 0, QZ_T("x"), 0},
        /* 1 */ {1, 0, QZ_T("x"), 0},
        /* 2 */ {0, 1, QZ_T("x"), 1},
        /* 3 */ {1, 1, QZ_T(""), 1},  // an empty line still opens the file and reaches the debugger
        /* 4 */ {2, 3, QZ_T("y"), 1}, // any nonzero value is on
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        const WideText dir = qzTest::MakeTestDirectory();
        CDebugOutput log(QZ_T("OrvAddIn"));
        log.SetDebugType(1);
        log.SetOutputToDebugger(rows[i].debugger);
        log.SetOutputToFile(rows[i].file);
        ASSERT_TRUE(log.SetDirectory(dir.c_str()));
        qzSim::ClearDebugger();
        qzSim::ResetCounters();
        Trace(log, 1, rows[i].line);
        EXPECT_EQ(rows[i].lockEntries, qzSim::GetCounters().lockEntries) << "row " << i;
        const std::vector<WideText> expected =
            rows[i].debugger ? std::vector<WideText>{rows[i].line} : std::vector<WideText>{};
        EXPECT_EQ(expected, qzSim::DebuggerStrings()) << "row " << i;
        bool exists = false;
        const auto bytes = ReadFileBytes(File(dir), &exists);
        EXPECT_EQ(rows[i].file != 0, exists) << "row " << i;
        if (exists)
        {
            EXPECT_EQ(Utf16(rows[i].line, true), bytes) << "row " << i;
        }
    }
}

QZ_SIM_TEST_F(LogFile, SameDirectoryTakesNoLock)
{
    auto log = MakeLogger(m_dir);
    qzSim::ResetCounters();
    EXPECT_TRUE(log->SetDirectory(m_dir.c_str()));
    EXPECT_EQ(0u, qzSim::GetCounters().lockEntries);
}

QZ_SIM_TEST_F(LogFile, LockThatCannotBeCreatedSilencesTheLoggerForGood)
{
    qzSim::FailNth(qzSim::Fault::LockCreate, 1);
    CRecordingOutput log(QZ_T("OrvAddIn"));
    qzSim::ClearFaults();
    log.forward = true;
    EXPECT_FALSE(log.Initialize());
    log.SetDebugType(1);
    log.SetOutputToFile(1);
    EXPECT_FALSE(log.SetDirectory(m_dir.c_str()));
    Trace(log, 3, QZ_T("x"));
    EXPECT_FALSE(log.Initialize());
    EXPECT_FALSE(log.FileOpen());
    bool exists = true;
    ReadFileBytes(File(m_dir), &exists);
    EXPECT_FALSE(exists);
}

QZ_SIM_TEST_F(LogFile, LockEntryFailureSkipsOnlyThatCall)
{
    auto log = MakeLogger(m_dir);
    qzSim::FailNth(qzSim::Fault::LockEnter, 1);
    Trace(*log, 1, QZ_T("skipped"));
    Trace(*log, 1, QZ_T("kept"));
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("kept"), true), ReadFileBytes(File(m_dir)));
}

// Its lock's holder can end while it holds it, as a thread that TerminateThread ends there.
class CDyingWriter : public CRecordingOutput
{
public:
    CDyingWriter() : CRecordingOutput(QZ_T("OrvAddIn")) { forward = true; }

    // A thread takes the lock as the file sink does, writes the first bytes of a record and ends.
    void DieWriting(DWORD bytes)
    {
        std::thread(
            [this, bytes]()
            {
                if (Lock() && m_hFile != INVALID_HANDLE_VALUE)
                {
                    DWORD written = 0;
                    WriteFile(m_hFile, "part of a record", bytes, &written, nullptr);
                }
            })
            .join();
    }

    // A thread opens the existing file as the file sink does and ends before it found its end.
    void DieOpening(const WideText& path)
    {
        std::thread(
            [this, &path]()
            {
                if (Lock())
                {
                    CloseHandle(m_hFile);
                    m_hFile = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
                    m_nFileEnd = 0;
                    m_nLeadPending = 0;
                }
            })
            .join();
    }
};

// Threads that hand their records to the writer or hold its role, ending there. Not a recording
// logger: several threads trace into it at once.
class CDyingBatchWriter : public CDebugOutput
{
public:
    CDyingBatchWriter() : CDebugOutput(QZ_T("OrvAddIn")) {}

    static int Slots() { return kSlots; }

    // A thread hands its record to the writer and ends before it was written; false when it
    // found no slot free.
    bool DieWaiting(const WCHAR* text)
    {
        bool handed = false;
        std::thread(
            [this, text, &handed]()
            {
                CHandOver record = {};
                handed = HandOver(reinterpret_cast<const BYTE*>(text),
                                  static_cast<DWORD>(wcslen(text) * sizeof(WCHAR)), record);
            })
            .join();
        return handed;
    }

    uint64_t Lost() const { return m_live.block->counters.lost.Read(); }

    int PendingRecords() const
    {
        int pending = 0;
        for (const CSlot& slot : m_slots)
        {
            pending += (slot.state.load() & kPhase) == kPending ? 1 : 0;
        }
        return pending;
    }

    // A thread takes the writer's role and every record pending in the slots, inside a chunk
    // it begins or outside one (its file could not be had), and ends before any byte of them is
    // copied or written.
    void DieHoldingTakenSlots(bool inChunk)
    {
        std::thread(
            [this, inChunk]()
            {
                if (!Lock())
                {
                    return;
                }
                if (inChunk)
                {
                    m_nChunkStart = m_nFileEnd;
                    m_nChunkKept.store(0);
                    m_nChunkOwnEnd = kNoOwnRecord;
                    m_bChunkActive.store(1);
                }
                for (CSlot& slot : m_slots)
                {
                    const uint32_t state = slot.state.load();
                    if ((state & kPhase) == kPending)
                    {
                        Take({slot.data, slot.bytes, 0, &slot, state & ~kPhase});
                    }
                }
            })
            .join();
    }

    // A thread takes the writer's role, lets waiters hand it records, then writes them with its
    // own and ends inside that WriteFile, once the bytes are in the file.
    struct CEnded
    {
    };

    void DieWritingBatch(const std::function<void()>& whileHeld, const WCHAR* own)
    {
        const auto step = std::make_shared<std::atomic<int>>(0);
        std::thread(
            [this, step, own]()
            {
                if (!Lock())
                {
                    step->store(-1);
                    return;
                }
                step->store(1);
                while (step->load() != 2)
                {
                    std::this_thread::yield();
                }
                // Thrown through the writer, which catches nothing there: the thread ends with the
                // lock and the chunk as the write left them.
                qzSim::AfterNextWrite([]() { throw CEnded(); });
                try
                {
                    WriteAndUnlock(reinterpret_cast<const BYTE*>(own),
                                   static_cast<DWORD>(wcslen(own) * sizeof(WCHAR)));
                }
                catch (const CEnded&)
                {
                }
            })
            .detach();
        while (step->load() == 0)
        {
            std::this_thread::yield();
        }
        whileHeld();
        step->store(2);
    }
};

// The file of a holder that died opening it is kept whole: the next line opens it again.
TEST_F(LogFile, LockOfAHolderThatDiedOpeningTheFileIsTakenOverWithoutACut)
{
    auto log = std::make_unique<CDyingWriter>();
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    log->SetAppendProcessIdToFile(0);
    ASSERT_TRUE(log->SetDirectory(m_dir.c_str()));
    Trace(*log, 1, QZ_T("first "));
    log->DieOpening(File(m_dir));
    CDyingWriter& shared = *log;
    if (!qzTest::ReturnsInTime([&shared]() { Trace(shared, 1, QZ_T("after")); }))
    {
        log.release(); // still in use by the hung thread
        FAIL() << "a trace after the holder died hangs";
    }
    log.reset();
    EXPECT_EQ(Utf16(QZ_T("first after"), true), ReadFileBytes(File(m_dir)))
        << Describe(ReadFileBytes(File(m_dir)));
}

// The next thread takes the lock over and the file keeps its mark and whole records: a part
// record is cut off, odd or even, even after one dead holder took over from another.
TEST_F(LogFile, LockOfADeadHolderIsTakenOverAndItsPartRecordCut)
{
    struct Row
    {
        int deaths;
        DWORD bytes; // what each wrote of its record
    };
    const Row rows[] = {{1, 0}, {1, 3}, {1, 8}, {2, 3}};
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const WideText dir = m_dir + QZ_T("\\row") + qzTest::Widen(std::to_string(i).c_str());
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        auto log = std::make_unique<CDyingWriter>();
        log->SetDebugType(1);
        log->SetOutputToFile(1);
        log->SetAppendProcessIdToFile(0);
        ASSERT_TRUE(log->SetDirectory(dir.c_str()));
        Trace(*log, 1, QZ_T("first "));
        for (int death = 0; death < rows[i].deaths; ++death)
        {
            log->DieWriting(rows[i].bytes);
        }
        CDyingWriter& shared = *log;
        if (!qzTest::ReturnsInTime([&shared]() { Trace(shared, 1, QZ_T("after ")); }))
        {
            log.release(); // still in use by the hung thread
            FAIL() << "row " << i << ": a trace after the holder died hangs";
        }
        Trace(*log, 1, QZ_T("again"));
        log.reset();
        EXPECT_EQ(Utf16(QZ_T("first after again"), true), ReadFileBytes(File(dir)))
            << "row " << i << ": " << Describe(ReadFileBytes(File(dir)));
    }
}

// The records of waiters a dead writer held are in the file once, its own is lost, and tracing
// goes on; so is the record of a thread that ended while it waited for its record.
QZ_SIM_TEST_F(LogFile, ThreadEndedHoldingTheWriterRoleOrWaitingLeavesEveryRecordOnce)
{
    auto log = std::make_unique<CDyingBatchWriter>();
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    log->SetAppendProcessIdToFile(0);
    ASSERT_TRUE(log->SetDirectory(m_dir.c_str()));
    Trace(*log, 1, QZ_T("first "));
    CDyingBatchWriter& shared = *log;
    std::vector<std::thread> waiters;
    log->DieWritingBatch(
        [&]()
        {
            waiters.emplace_back([&shared]() { Trace(shared, 1, QZ_T("a ")); });
            waiters.emplace_back([&shared]() { Trace(shared, 1, QZ_T("b ")); });
            while (shared.PendingRecords() != 2)
            {
                std::this_thread::yield();
            }
        },
        QZ_T("dead "));
    const bool returned = qzTest::ReturnsInTime(
        [&waiters]()
        {
            for (std::thread& waiter : waiters)
            {
                waiter.join();
            }
        });
    if (!returned)
    {
        log.release(); // still in use by the hung threads
        FAIL() << "a waiter hangs after the writer died";
    }
    log->DieWaiting(QZ_T("orphan "));
    Trace(*log, 1, QZ_T("again"));
    log.reset();
    const std::vector<uint8_t> bytes = ReadFileBytes(File(m_dir));
    EXPECT_TRUE(bytes == Utf16(QZ_T("first a b orphan again"), true) ||
                bytes == Utf16(QZ_T("first b a orphan again"), true))
        << Describe(bytes);
}

// Records that a writer took from their slots and died before writing reached no file: the
// next writer writes them, whether the dead one had begun a chunk or could not open its file.
QZ_SIM_TEST_F(LogFile, RecordsTakenByAWriterThatEndedAreWrittenByTheNext)
{
    for (const bool inChunk : {true, false})
    {
        SCOPED_TRACE(inChunk ? "inside a chunk" : "outside a chunk");
        auto log = std::make_unique<CDyingBatchWriter>();
        log->SetDebugType(1);
        log->SetOutputToFile(1);
        log->SetAppendProcessIdToFile(0);
        ASSERT_TRUE(log->SetDirectory(m_dir.c_str()));
        Trace(*log, 1, QZ_T("first "));
        ASSERT_TRUE(log->DieWaiting(QZ_T("orphan ")));
        log->DieHoldingTakenSlots(inChunk);
        Trace(*log, 1, QZ_T("again"));
        EXPECT_EQ(0, log->PendingRecords());
        EXPECT_EQ(0u, log->Lost());
        log.reset();
        const std::vector<uint8_t> bytes = ReadFileBytes(File(m_dir));
        EXPECT_TRUE(bytes == Utf16(QZ_T("first orphan again"), true) ||
                    bytes == Utf16(QZ_T("first againorphan "), true))
            << Describe(bytes);
        EXPECT_TRUE(DeleteFileW(File(m_dir).c_str()));
    }
}

// The writer frees the slot of a record it wrote, so threads that end while they wait, more of
// them than there are slots, leave every slot to the next.
QZ_SIM_TEST_F(LogFile, ThreadsEndedWaitingLeaveNoSlotTaken)
{
    auto log = std::make_unique<CDyingBatchWriter>();
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    log->SetAppendProcessIdToFile(0);
    ASSERT_TRUE(log->SetDirectory(m_dir.c_str()));
    WideText expected;
    std::vector<WideText> texts;
    for (int i = 0; i < 2 * CDyingBatchWriter::Slots(); ++i)
    {
        texts.push_back(QZ_T("ended") + qzTest::Widen(std::to_string(i).c_str()) + QZ_T(" "));
        ASSERT_TRUE(log->DieWaiting(texts.back().c_str())) << "no slot free after " << i;
        Trace(*log, 1, QZ_T("next "));
        expected += texts.back() + QZ_T("next ");
    }
    EXPECT_EQ(0u, log->Lost());
    log.reset();
    EXPECT_EQ(Utf16(expected.c_str(), true), ReadFileBytes(File(m_dir)))
        << Describe(ReadFileBytes(File(m_dir)));
}

// A trace that the writer's own thread makes inside its write (a hook in the write path) is
// written after the batch, and one inside that write is lost and counted; neither waits.
QZ_SIM_TEST_F(LogFile, TraceFromInsideTheWritersWriteIsWrittenAfterIt)
{
    struct Row
    {
        int depth;             // traces nested one inside the write of the other
        const WCHAR* expected; // the file after "first ", "outer " and "last"
        uint64_t lost;
    };
    const Row rows[] = {
        {1, QZ_T("first outer inner1 last"), 0},
        {2, QZ_T("first outer inner1 last"), 1},
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const WideText dir = m_dir + QZ_T("\\row") + qzTest::Widen(std::to_string(i).c_str());
        ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
        auto log = std::make_unique<CDyingBatchWriter>();
        log->SetDebugType(1);
        log->SetOutputToFile(1);
        log->SetAppendProcessIdToFile(0);
        ASSERT_TRUE(log->SetDirectory(dir.c_str()));
        CDyingBatchWriter& shared = *log;
        Trace(shared, 1, QZ_T("first "));
        // Each nested trace arms the next for its own write.
        const int depth = rows[i].depth;
        std::function<void(int)> nest = [&shared, &nest, depth](int level)
        {
            qzSim::AfterNextWrite(
                [&shared, &nest, depth, level]()
                {
                    if (level + 1 < depth)
                    {
                        nest(level + 1);
                    }
                    const std::string text = "inner" + std::to_string(level + 1) + " ";
                    Trace(shared, 1, qzTest::Widen(text.c_str()).c_str());
                });
        };
        nest(0);
        const bool returned = qzTest::ReturnsInTime(
            [&shared]()
            {
                Trace(shared, 1, QZ_T("outer "));
                Trace(shared, 1, QZ_T("last"));
            });
        if (!returned)
        {
            log.release(); // still in use by the hung thread
            FAIL() << "row " << i << ": a nested trace hangs";
        }
        EXPECT_EQ(rows[i].lost, log->Lost()) << "row " << i;
        log.reset();
        EXPECT_EQ(Utf16(rows[i].expected, true), ReadFileBytes(File(dir)))
            << "row " << i << ": " << Describe(ReadFileBytes(File(dir)));
    }
}

// A record handed over from inside a batch goes first in the next, before those that other
// threads hand over meanwhile: its trace returned before theirs began.
QZ_SIM_TEST_F(LogFile, TraceFromInsideTheWritersWriteGoesBeforeLaterRecords)
{
    auto log = std::make_unique<CDyingBatchWriter>();
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    log->SetAppendProcessIdToFile(0);
    ASSERT_TRUE(log->SetDirectory(m_dir.c_str()));
    CDyingBatchWriter& shared = *log;
    Trace(shared, 1, QZ_T("first "));
    // The others fill every other slot, so some lie before the nested record's.
    int others = 0;
    qzSim::AfterNextWrite(
        [&shared, &others]()
        {
            Trace(shared, 1, QZ_T("inner "));
            while (others + 1 < CDyingBatchWriter::Slots() && shared.DieWaiting(QZ_T("other ")))
            {
                ++others;
            }
        });
    Trace(shared, 1, QZ_T("outer "));
    log.reset();
    EXPECT_EQ(CDyingBatchWriter::Slots() - 1, others);
    WideText expected = QZ_T("first outer inner ");
    for (int i = 0; i < others; ++i)
    {
        expected += QZ_T("other ");
    }
    EXPECT_EQ(Utf16(expected.c_str(), true), ReadFileBytes(File(m_dir)))
        << Describe(ReadFileBytes(File(m_dir)));
}

// Beyond the slots the threads that find none write alone; each thread's lines keep their order.
TEST_F(LogFile, RecordsOfManyThreadsNeverInterleave)
{
    for (const int threadCount : {8, 3 * CDyingBatchWriter::Slots()})
    {
        SCOPED_TRACE(threadCount);
        RecordsOfThreadsStayWholeInOrder(threadCount);
    }
}

void LogFile::RecordsOfThreadsStayWholeInOrder(int threadCount)
{
    constexpr int kLines = 300;
    const WideText dir =
        m_dir + QZ_T("\\threads") + qzTest::Widen(std::to_string(threadCount).c_str());
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    auto log = std::make_unique<CDebugOutput>(QZ_T("OrvAddIn"));
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    log->SetAppendNewLine(1);
    ASSERT_TRUE(log->SetDirectory(dir.c_str()));
    CDebugOutput& shared = *log;
    std::vector<std::thread> threads;
    for (int t = 0; t < threadCount; ++t)
    {
        threads.emplace_back(
            [&shared, t]
            {
                for (int i = 0; i < kLines; ++i)
                {
                    Trace(shared, 1, QZ_T("thread %02d line %04d payload-payload-payload"), t, i);
                }
            });
    }
    for (auto& thread : threads)
    {
        thread.join();
    }
    log.reset();
    const WideText text = qzTest::DecodeUtf16(ReadFileBytes(File(dir)), 2);
    std::vector<int> next(static_cast<size_t>(threadCount), 0);
    size_t start = 0;
    size_t records = 0;
    while (start < text.size())
    {
        const size_t end = text.find(QZ_T("\r\n"), start);
        ASSERT_NE(WideText::npos, end) << "a record without its line end";
        const std::string record = qzTest::Narrow(text.substr(start, end - start));
        ASSERT_EQ(43u, record.size()) << record;
        const int thread = std::stoi(record.substr(7, 2));
        const int line = std::stoi(record.substr(15, 4));
        ASSERT_LT(thread, threadCount) << record;
        EXPECT_EQ(next[static_cast<size_t>(thread)]++, line) << record;
        ++records;
        start = end + 2;
    }
    EXPECT_EQ(static_cast<size_t>(threadCount * kLines), records);
}

} // namespace
