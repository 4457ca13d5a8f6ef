// Limits on the log files: the roll to the next file at MaxFileSize, and the cleanup that MaxFiles
// and MaxTotalSize start when a file is created, beside names it must leave alone.
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestFiles.h"
#include "trace/LogFiles.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace
{

using qzTest::CRecordingOutput;
using qzTest::ReadFileBytes;
using qzTest::Trace;
using qzTest::WideText;
using Bytes = std::vector<uint8_t>;

const Bytes kMark = {0xFF, 0xFE};

Bytes Utf16(const WideText& text)
{
    Bytes bytes;
    for (const WCHAR c : text)
    {
        bytes.push_back(static_cast<uint8_t>(c & 0xFF));
        bytes.push_back(static_cast<uint8_t>((c >> 8) & 0xFF));
    }
    return bytes;
}

WideText Lower(WideText text)
{
    for (WCHAR& c : text)
    {
        c = c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c;
    }
    return text;
}

// The names in dir, folded to lower case and sorted, "." and ".." left out.
std::vector<WideText> Names(const WideText& dir)
{
    std::vector<WideText> names;
    WIN32_FIND_DATAW entry = {};
    const HANDLE search = FindFirstFileW((dir + QZ_T("\\*")).c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
    {
        return names;
    }
    do
    {
        const WideText name = entry.cFileName;
        if (name != QZ_T(".") && name != QZ_T(".."))
        {
            names.push_back(Lower(name));
        }
    } while (FindNextFileW(search, &entry));
    FindClose(search);
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the file's last write time to minutes before now.
void Age(const WideText& path, int minutes)
{
#if defined(_WIN32)
    const HANDLE file = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, 7, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << qzTest::Narrow(path);
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                            static_cast<ULONGLONG>(minutes) * 60 * 10000000;
    const FILETIME then = {static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
    EXPECT_TRUE(SetFileTime(file, nullptr, nullptr, &then));
    CloseHandle(file);
#else
    std::filesystem::last_write_time(qzSim::HostPath(path),
                                     std::filesystem::file_time_type::clock::now() -
                                         std::chrono::minutes(minutes));
#endif
}

class LogLimits : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = qzTest::MakeTestDirectory(); }

    std::unique_ptr<CRecordingOutput> MakeLogger(DWORD maxFileSize, DWORD maxFiles,
                                                 DWORD maxTotalSize)
    {
        auto log = std::make_unique<CRecordingOutput>(QZ_T("OrvAddIn"));
        log->forward = true;
        log->SetDebugType(1);
        log->SetOutputToFile(1);
        log->SetAppendProcessIdToFile(0);
        log->SetMaxFileSize(maxFileSize);
        log->SetMaxFiles(maxFiles);
        log->SetMaxTotalSize(maxTotalSize);
        EXPECT_TRUE(log->SetDirectory(m_dir.c_str()));
        return log;
    }

    WideText Path(const WCHAR* name) const { return m_dir + QZ_T("\\") + name; }

    // A file of the given size that begins with the mark, aged.
    void MakeOld(const WCHAR* name, size_t bytes, int minutes)
    {
        Bytes content = kMark;
        content.resize(bytes, 'o');
        qzTest::WriteFileBytes(Path(name), content);
        Age(Path(name), minutes);
    }

    WideText m_dir;
};

// 1 KiB files: each begins with the mark, holds whole records only and stays within the limit,
// except the one record larger than the limit, which has a file of its own; read in the order of
// their numbers they hold every line in order. A reader holding the first file without sharing
// deletion never stands in the way.
TEST_F(LogLimits, RollsAtTheSizeLimitKeepingEveryLineInOrder)
{
    auto log = MakeLogger(1, 0, 0);
    std::vector<WideText> lines;
    for (int i = 0; i < 40; ++i)
    {
        lines.push_back(QZ_T("line ") + qzTest::Widen(std::to_string(i).c_str()) +
                        WideText(40, QZ_T('-')) + QZ_T("\r\n"));
    }
    lines[20] = WideText(700, QZ_T('L')) + QZ_T("\r\n"); // 1404 bytes
    Trace(*log, 1, QZ_T("%s"), lines[0].c_str());
    const HANDLE reader = CreateFileW(Path(QZ_T("OrvAddIn.log")).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    for (size_t i = 1; i < lines.size(); ++i)
    {
        Trace(*log, 1, QZ_T("%s"), lines[i].c_str());
    }
    log.reset();
    CloseHandle(reader);

    Bytes all;
    size_t files = 0;
    for (;; ++files)
    {
        const WideText name =
            files == 0
                ? WideText(QZ_T("OrvAddIn.log"))
                : QZ_T("OrvAddIn.") + qzTest::Widen(std::to_string(files).c_str()) + QZ_T(".log");
        bool exists = false;
        const Bytes bytes = ReadFileBytes(Path(name.c_str()), &exists);
        if (!exists)
        {
            break;
        }
        ASSERT_GE(bytes.size(), 2u);
        EXPECT_TRUE(std::equal(kMark.begin(), kMark.end(), bytes.begin())) << files;
        const WideText text = qzTest::DecodeUtf16(bytes, 2);
        EXPECT_TRUE(bytes.size() <= 1024 || text == lines[20]) << files << ": " << bytes.size();
        EXPECT_EQ(QZ_T("\r\n"), text.substr(text.size() - 2)) << "whole records in " << files;
        all.insert(all.end(), bytes.begin() + 2, bytes.end());
    }
    Bytes expected;
    for (const WideText& line : lines)
    {
        const Bytes record = Utf16(line);
        expected.insert(expected.end(), record.begin(), record.end());
    }
    EXPECT_EQ(expected, all);
    // Ten lines to a file, and the long line in one of its own.
    EXPECT_EQ(5u, files);
    EXPECT_EQ(files, Names(m_dir).size()) << "no other name";
}

// An earlier process with the same id left next files, and a directory holds a next name: those
// are passed over, untouched, and the roll goes to the first name that is free.
TEST_F(LogLimits, RollPassesOverNamesThatAreTaken)
{
    const Bytes earlier = {0xFF, 0xFE, 'e', 0};
    qzTest::WriteFileBytes(Path(QZ_T("OrvAddIn.1.log")), earlier);
    ASSERT_TRUE(CreateDirectoryW(Path(QZ_T("OrvAddIn.2.log")).c_str(), nullptr));
    Bytes full = kMark;
    full.resize(1024, 'x');
    qzTest::WriteFileBytes(Path(QZ_T("OrvAddIn.log")), full);

    auto log = MakeLogger(1, 0, 0);
    Trace(*log, 1, QZ_T("next\r\n"));
    Trace(*log, 1, QZ_T("then\r\n"));
    log.reset();
    EXPECT_EQ(full, ReadFileBytes(Path(QZ_T("OrvAddIn.log"))));
    EXPECT_EQ(earlier, ReadFileBytes(Path(QZ_T("OrvAddIn.1.log"))));
    Bytes expected = kMark;
    const Bytes records = Utf16(QZ_T("next\r\nthen\r\n"));
    expected.insert(expected.end(), records.begin(), records.end());
    EXPECT_EQ(expected, ReadFileBytes(Path(QZ_T("OrvAddIn.3.log"))));
    EXPECT_TRUE(RemoveDirectoryW(Path(QZ_T("OrvAddIn.2.log")).c_str()));
}

TEST(LogFileNames, PatternOfOneLogger)
{
    const struct
    {
        const WCHAR* name;
        bool matches;
    } rows[] = {
        {QZ_T("OrvAddIn.log"), true},
        {QZ_T("orvaddin.LOG"), true},
        {QZ_T("OrvAddIn-0x0124.log"), true},
        {QZ_T("OrvAddIn-0xAbC.log"), true},
        {QZ_T("OrvAddIn.1.log"), true},
        {QZ_T("OrvAddIn-0x0124.17.log"), true},
        {QZ_T("OrvAddIn-0x.log"), false},
        {QZ_T("OrvAddIn-0x12G.log"), false},
        {QZ_T("OrvAddIn..log"), false},
        {QZ_T("OrvAddIn.1a.log"), false},
        {QZ_T("OrvAddIn.1.log.bak"), false},
        {QZ_T("OrvAddInX.log"), false},
        {QZ_T("OrvAddIn-0x12-0x34.log"), false},
        {QZ_T("OrvAddIn.1-0x12.log"), false},
        {QZ_T("Other.log"), false},
        {QZ_T("OrvAddIn.txt"), false},
        {QZ_T("OrvAddIn-0x12.1.2.log"), false},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(row.matches, qzLogFiles::IsLogFileName(row.name, QZ_T("OrvAddIn")))
            << qzTest::Narrow(row.name);
    }
    EXPECT_FALSE(qzLogFiles::IsLogFileName(QZ_T(".log"), QZ_T("")));
}

// Created, the file counts itself: MaxFiles 3 keeps it and the two newest files of the pattern,
// earlier and other processes' alike. Names outside the pattern are left, however old.
TEST_F(LogLimits, MaxFilesKeepsTheNewestFilesOfThePattern)
{
    const WCHAR* const pattern[] = {QZ_T("OrvAddIn-0x0001.log"), QZ_T("OrvAddIn-0x0002.3.log"),
                                    QZ_T("OrvAddIn.1.log"), QZ_T("OrvAddIn-0x0003.log")};
    const WCHAR* const others[] = {QZ_T("OrvAddInX.log"), QZ_T("OrvAddIn-0x.log"),
                                   QZ_T("OrvAddIn.1.txt"), QZ_T("Other.log"),
                                   QZ_T("OrvAddIn.log.old")};
    int age = 100;
    for (const WCHAR* name : pattern)
    {
        MakeOld(name, 10, age);
        age -= 10;
    }
    for (const WCHAR* name : others)
    {
        MakeOld(name, 10, 500);
    }
    auto log = MakeLogger(0, 3, 0);
    Trace(*log, 1, QZ_T("new\r\n"));
    log.reset();
    std::vector<WideText> expected = {Lower(QZ_T("OrvAddIn.log")), Lower(pattern[2]),
                                      Lower(pattern[3])};
    for (const WCHAR* name : others)
    {
        expected.push_back(Lower(name));
    }
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, Names(m_dir));
}

// MaxTotalSize 1 MiB over files of 400 KiB: the newest two and the created one stay.
TEST_F(LogLimits, MaxTotalSizeKeepsTheNewestBytes)
{
    const WCHAR* const names[] = {QZ_T("OrvAddIn-0x0001.log"), QZ_T("OrvAddIn-0x0002.log"),
                                  QZ_T("OrvAddIn-0x0003.log"), QZ_T("OrvAddIn-0x0004.log")};
    int age = 100;
    for (const WCHAR* name : names)
    {
        MakeOld(name, 400 * 1024, age);
        age -= 10;
    }
    auto log = MakeLogger(0, 0, 1);
    Trace(*log, 1, QZ_T("new\r\n"));
    log.reset();
    const std::vector<WideText> expected = {Lower(names[2]), Lower(names[3]),
                                            Lower(QZ_T("OrvAddIn.log"))};
    EXPECT_EQ(expected, Names(m_dir));
}

// Beside the oldest plain file, names of the pattern held by a Unix link (to a file elsewhere,
// or dangling), a Windows link, a directory, a second name of a file elsewhere, and a file that
// another handle holds without sharing deletion: MaxFiles 1 deletes only the plain file; every
// other name, and what each link reaches, stays as it was. They do not count, and the held one
// stays as well.
TEST_F(LogLimits, CleanupLeavesLinksDirectoriesSecondNamesAndHeldFiles)
{
    using qzSim::LinkKind;
    const WideText elsewhere = qzTest::MakeTestDirectory();
    const Bytes kept = {'k', 'e', 'e', 'p'};
    const WideText target = elsewhere + QZ_T("\\target.log");
    const WideText second = elsewhere + QZ_T("\\second.log");
    const WideText gone = elsewhere + QZ_T("\\gone.log");
    for (const WideText& file : {target, second, gone})
    {
        qzTest::WriteFileBytes(file, kept);
        Age(file, 300);
    }
    MakeOld(QZ_T("OrvAddIn-0x0001.log"), 10, 200);
    std::vector<WideText> left;
    const struct
    {
        LinkKind kind;
        const WCHAR* name;
        const WideText* to;
    } links[] = {
        {LinkKind::Unix, QZ_T("OrvAddIn-0x0002.log"), &target},
        {LinkKind::Unix, QZ_T("OrvAddIn-0x0003.log"), &gone},
        {LinkKind::ReparsePoint, QZ_T("OrvAddIn-0x0004.log"), &target},
        {LinkKind::Hard, QZ_T("OrvAddIn-0x0005.log"), &second},
    };
    for (const auto& link : links)
    {
        if (qzTest::MakeLink(link.kind, Path(link.name), *link.to))
        {
            if (link.to != &gone)
            {
                left.push_back(Lower(link.name));
            }
        }
        else
        {
            ASSERT_TRUE(!qzTest::kSimulatedHost && link.kind == LinkKind::ReparsePoint);
        }
    }
    ASSERT_TRUE(DeleteFileW(gone.c_str())); // the Unix link to it dangles now
    ASSERT_TRUE(CreateDirectoryW(Path(QZ_T("OrvAddIn-0x0006.log")).c_str(), nullptr));
    left.push_back(Lower(QZ_T("OrvAddIn-0x0006.log")));
    Age(Path(QZ_T("OrvAddIn-0x0006.log")), 250);
    MakeOld(QZ_T("OrvAddIn-0x0007.log"), 10, 150);
    left.push_back(Lower(QZ_T("OrvAddIn-0x0007.log")));
    const HANDLE holder = CreateFileW(Path(QZ_T("OrvAddIn-0x0007.log")).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, holder);

    auto log = MakeLogger(0, 1, 0);
    Trace(*log, 1, QZ_T("new\r\n"));
    EXPECT_TRUE(log->FileOpen());
    log.reset();
    CloseHandle(holder);
    left.push_back(Lower(QZ_T("OrvAddIn.log")));
    std::sort(left.begin(), left.end());
    const std::vector<WideText> names = Names(m_dir);
    EXPECT_EQ(left, names);
    // Wine lists no dangling Unix link, nor does the simulation; it still holds its name.
    const HANDLE dangling = CreateFileW(Path(QZ_T("OrvAddIn-0x0003.log")).c_str(), GENERIC_WRITE, 0,
                                        nullptr, CREATE_NEW, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    EXPECT_EQ(INVALID_HANDLE_VALUE, dangling);
    EXPECT_EQ(80u, GetLastError()) << "ERROR_FILE_EXISTS";
    EXPECT_EQ(kept, ReadFileBytes(target));
    EXPECT_EQ(kept, ReadFileBytes(second));
    EXPECT_TRUE(RemoveDirectoryW(Path(QZ_T("OrvAddIn-0x0006.log")).c_str()));
}

// Many short-lived processes whose ids come round again, each rolling once: after each, at most
// MaxFiles files of the pattern, the newest among them.
QZ_SIM_TEST_F(LogLimits, MaxFilesHoldsOverShortLivedProcessesWithReusedIds)
{
    for (int process = 0; process < 40; ++process)
    {
        qzSim::SetProcessId(static_cast<DWORD>(0x100 + process % 7));
        {
            auto log = MakeLogger(1, 4, 0);
            log->SetAppendProcessIdToFile(1);
            for (int line = 0; line < 15; ++line)
            {
                Trace(*log, 1, QZ_T("process %d line %d ----------------------------------\r\n"),
                      process, line);
            }
        }
        const std::vector<WideText> names = Names(m_dir);
        ASSERT_LE(names.size(), 4u) << "after process " << process;
        ASSERT_GE(names.size(), 2u) << "after process " << process;
        // Age what is there, so that the next process's files are the newest.
        for (const WideText& name : names)
        {
            Age(Path(name.c_str()), 1 + 40 - process);
        }
    }
    qzSim::SetProcessId(0);
}

// A failed search or deletion leaves the cleanup unfinished and the line written; the next
// created file finishes it.
QZ_SIM_TEST_F(LogLimits, FailedSearchOrDeletionStillWritesTheLine)
{
    for (const qzSim::Fault fault : {qzSim::Fault::Find, qzSim::Fault::Delete})
    {
        const WideText dir = qzTest::MakeTestDirectory();
        m_dir = dir;
        MakeOld(QZ_T("OrvAddIn-0x0001.log"), 10, 100);
        MakeOld(QZ_T("OrvAddIn-0x0002.log"), 10, 90);
        auto log = MakeLogger(0, 1, 0);
        qzSim::FailNth(fault, 1, true);
        Trace(*log, 1, QZ_T("new\r\n"));
        qzSim::ClearFaults();
        log.reset();
        Bytes expected = kMark;
        const Bytes record = Utf16(QZ_T("new\r\n"));
        expected.insert(expected.end(), record.begin(), record.end());
        EXPECT_EQ(expected, ReadFileBytes(Path(QZ_T("OrvAddIn.log")))) << qzSim::FaultName(fault);
        EXPECT_EQ(3u, Names(dir).size()) << qzSim::FaultName(fault);
        ASSERT_TRUE(DeleteFileW(Path(QZ_T("OrvAddIn.log")).c_str()));
        log = MakeLogger(0, 1, 0);
        Trace(*log, 1, QZ_T("again\r\n"));
        log.reset();
        EXPECT_EQ(std::vector<WideText>{QZ_T("orvaddin.log")}, Names(dir));
    }
}

// 40 files of earlier processes, MaxFiles 5, a file every few lines: each created file deletes
// at most qzLogFiles::kMaxDeletions and at least one more than it adds, the oldest first, until
// the directory is within its limit.
TEST_F(LogLimits, EachCreationDeletesABoundedShareOldestFirstUntilWithinTheLimit)
{
    constexpr int kOld = 40;
    constexpr size_t kMax = 5;
    std::vector<WideText> old;
    for (int i = 0; i < kOld; ++i)
    {
        old.push_back(Lower(QZ_T("OrvAddIn-0x") +
                            qzTest::Widen(std::to_string(0x1000 + i).c_str()) + QZ_T(".log")));
        MakeOld(old.back().c_str(), 10, 1000 - i);
    }
    // Which old files are left, oldest first, and how many of the logger's own there are.
    const auto look = [&](std::vector<bool>& left)
    {
        const std::vector<WideText> names = Names(m_dir);
        left.clear();
        size_t own = names.size();
        for (const WideText& name : old)
        {
            left.push_back(std::find(names.begin(), names.end(), name) != names.end());
            own -= left.back() ? 1 : 0;
        }
        return own;
    };
    auto log = MakeLogger(1, kMax, 0);
    std::vector<bool> left;
    size_t own = look(left);
    size_t total = own + static_cast<size_t>(std::count(left.begin(), left.end(), true));
    size_t creations = 0;
    for (int line = 0; line < 400 && total > kMax; ++line)
    {
        Trace(*log, 1, QZ_T("line %d -------------------------------------------------\r\n"), line);
        const size_t ownNow = look(left);
        const size_t totalNow =
            ownNow + static_cast<size_t>(std::count(left.begin(), left.end(), true));
        if (ownNow == own)
        {
            ASSERT_EQ(total, totalNow) << "line " << line << ": no file created, none deleted";
            continue;
        }
        ++creations;
        ASSERT_GE(totalNow + qzLogFiles::kMaxDeletions, total + 1) << "creation " << creations;
        ASSERT_LE(totalNow, std::max(kMax, total - 1)) << "creation " << creations;
        ASSERT_TRUE(std::is_sorted(left.begin(), left.end()))
            << "oldest first, creation " << creations;
        own = ownNow;
        total = totalNow;
    }
    EXPECT_EQ(kMax, total);
    EXPECT_GT(creations, static_cast<size_t>((kOld - kMax) / qzLogFiles::kMaxDeletions));
}

// Neither the created file nor a later one of its process is deleted, however old its time; an
// earlier one of the process and other processes' files are.
TEST_F(LogLimits, CleanupKeepsTheCreatedFileAndTheLaterOnesOfItsProcess)
{
    MakeOld(QZ_T("OrvAddIn-0x0100.1.log"), 10, 500);
    MakeOld(QZ_T("OrvAddIn-0x0100.3.log"), 10, 400);
    MakeOld(QZ_T("OrvAddIn-0x0200.log"), 10, 300);
    MakeOld(QZ_T("OrvAddIn-0x0100.2.log"), 10, 0);
    const qzLib::CWideString created(Path(QZ_T("OrvAddIn-0x0100.2.log")).c_str());
    qzLogFiles::CleanUp(created, static_cast<int>(m_dir.size()) + 1, QZ_T("OrvAddIn"), 1, 0);
    const std::vector<WideText> expected = {Lower(QZ_T("OrvAddIn-0x0100.2.log")),
                                            Lower(QZ_T("OrvAddIn-0x0100.3.log"))};
    EXPECT_EQ(expected, Names(m_dir));
}

// Two processes clean up at once with MaxFiles 4 beside four old files: the second lists between
// the first's listing and its deletions, and cannot delete the oldest file (a reader holds it for
// a moment), which the first then deletes. Neither leaves fewer than four.
QZ_SIM_TEST_F(LogLimits, TwoCleanupsThatDisagreeNeverLeaveFewerThanMaxFiles)
{
    for (int i = 1; i <= 4; ++i)
    {
        const WideText name =
            QZ_T("OrvAddIn-0x000") + qzTest::Widen(std::to_string(i).c_str()) + QZ_T(".log");
        MakeOld(name.c_str(), 10, 100 - 10 * i);
    }
    MakeOld(QZ_T("OrvAddIn-0x0100.log"), 10, 2);
    MakeOld(QZ_T("OrvAddIn-0x0200.log"), 10, 1);
    const int nameStart = static_cast<int>(m_dir.size()) + 1;
    const qzLib::CWideString first(Path(QZ_T("OrvAddIn-0x0100.log")).c_str());
    const qzLib::CWideString second(Path(QZ_T("OrvAddIn-0x0200.log")).c_str());
    qzSim::AfterNextListing(
        [&]
        {
            qzSim::FailNth(qzSim::Fault::Delete, 1);
            qzLogFiles::CleanUp(second, nameStart, QZ_T("OrvAddIn"), 4, 0);
        });
    qzLogFiles::CleanUp(first, nameStart, QZ_T("OrvAddIn"), 4, 0);
    EXPECT_EQ(1u, qzSim::FaultsHit(qzSim::Fault::Delete));
    const std::vector<WideText> expected = {
        Lower(QZ_T("OrvAddIn-0x0003.log")), Lower(QZ_T("OrvAddIn-0x0004.log")),
        Lower(QZ_T("OrvAddIn-0x0100.log")), Lower(QZ_T("OrvAddIn-0x0200.log"))};
    EXPECT_EQ(expected, Names(m_dir));
}

} // namespace
