// The log file, and orvlog's outputs, on a real full disk under Wine. scripts/test mounts a small
// tmpfs, links it into the prefix as a drive and names that drive in QZ_FULL_DISK (for example
// "R:"); without it every case skips and says why.
//
// Each case fills the disk with files of its own, so that removing one gives back exactly its
// pages. First what Wine's WriteFile does there (the simulation copies it), then the logger.
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineHost.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace
{

using qzTest::WideText;

constexpr DWORD kPage = 4096;
// Far more than the disk scripts/test mounts: a drive that takes this much is not small.
constexpr DWORD kDiskLimit = 8 * 1024 * 1024;
constexpr DWORD kSentinel = 0xDEADBEEFUL;

// The size of a file, without opening it (the logger holds it); -1 when it is missing.
LONGLONG SizeOf(const WideText& path)
{
    WIN32_FILE_ATTRIBUTE_DATA data = {};
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data))
    {
        return -1;
    }
    return static_cast<LONGLONG>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}

class FullDisk : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const char* drive = std::getenv("QZ_FULL_DISK");
        if (drive == nullptr || *drive == 0)
        {
            GTEST_SKIP() << "QZ_FULL_DISK names no drive: scripts/test sets it when it can mount "
                            "a small tmpfs, which needs root";
        }
        static int s_case = 0;
        m_dir = qzTest::Widen(drive) + L"\\orvadlog-" + std::to_wstring(GetCurrentProcessId()) +
                L"-" + std::to_wstring(++s_case);
        ASSERT_TRUE(CreateDirectoryW(m_dir.c_str(), nullptr))
            << qzTest::Narrow(m_dir) << ": error " << GetLastError();
    }

    void TearDown() override
    {
        if (!m_dir.empty())
        {
            qzTest::RemoveTree(m_dir);
        }
    }

    WideText Path(const wchar_t* name) const { return m_dir + L"\\" + name; }

    // Writes a file of that many bytes, or until the disk is full when bytes is 0; returns the
    // size it got.
    DWORD Fill(const wchar_t* name, DWORD bytes) const
    {
        HANDLE file = CreateFileW(Path(name).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        EXPECT_NE(INVALID_HANDLE_VALUE, file) << "error " << GetLastError();
        const std::vector<char> block(kPage, 'f');
        const DWORD wanted = bytes == 0 ? kDiskLimit : bytes;
        DWORD total = 0;
        DWORD written = 0;
        while (total < wanted &&
               WriteFile(file, block.data(), std::min(kPage, wanted - total), &written, nullptr) &&
               written > 0)
        {
            total += written;
        }
        CloseHandle(file);
        return total;
    }

    WideText m_dir;
};

// What the simulation's WriteShort and Write copy: a write that does not fit takes the bytes up to
// the page boundary where the space ends and succeeds with that count; the next one fails with
// ERROR_DISK_FULL, writes nothing and leaves the position. Cutting the file gives space back.
TEST_F(FullDisk, WriteStopsAtAPageBoundaryThenFails)
{
    ASSERT_EQ(2 * kPage, Fill(L"spare", 2 * kPage));
    ASSERT_LT(Fill(L"filler", 0), kDiskLimit);
    ASSERT_TRUE(DeleteFileW(Path(L"spare").c_str()));
    HANDLE file = CreateFileW(Path(L"probe").c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    const std::vector<char> block(3000, 'p');
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, block.data(), 3000, &written, nullptr));
    EXPECT_TRUE(WriteFile(file, block.data(), 3000, &written, nullptr));
    SetLastError(kSentinel);
    EXPECT_TRUE(WriteFile(file, block.data(), 3000, &written, nullptr));
    EXPECT_EQ(2 * kPage - 6000, written);
    EXPECT_EQ(kSentinel, GetLastError());
    written = 99;
    EXPECT_FALSE(WriteFile(file, block.data(), 10, &written, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    EXPECT_EQ(0u, written);
    EXPECT_EQ(2 * kPage, SetFilePointer(file, 0, nullptr, FILE_CURRENT));

    EXPECT_EQ(6000u, SetFilePointer(file, 6000, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(file));
    EXPECT_TRUE(WriteFile(file, block.data(), 10, &written, nullptr));
    EXPECT_EQ(10u, written);
    CloseHandle(file);
}

// The logger creates its file while the disk is full, so neither the mark nor a line fits; then
// lines go in until the disk is full again, the last cut by a page boundary; then there is space
// again. The file holds the mark and whole lines: every line that went in, then the later ones.
TEST_F(FullDisk, LogHoldsItsMarkAndWholeLinesOnly)
{
    ASSERT_EQ(16 * kPage, Fill(L"room", 16 * kPage));
    ASSERT_LT(Fill(L"filler", 0), kDiskLimit);
    auto log = std::make_unique<CDebugOutput>(L"OrvAddIn");
    log->SetDebugType(1);
    log->SetOutputToFile(1);
    log->SetAppendNewLine(1);
    ASSERT_TRUE(log->SetDirectory(m_dir.c_str()));
    const WideText file = Path(L"OrvAddIn.log");
    for (int i = 0; i < 3; ++i)
    {
        qzTest::Trace(*log, 1, L"lost while the disk is full %d", i);
    }
    EXPECT_EQ(0, SizeOf(file)) << "created, and nothing else";

    ASSERT_TRUE(DeleteFileW(Path(L"room").c_str()));
    const WideText padding(140, L'.');
    std::vector<WideText> expected;
    LONGLONG size = 0;
    int refused = 0;
    for (int i = 0; refused < 3 && i < 1000; ++i)
    {
        qzTest::Trace(*log, 1, L"line %04d %s", i, padding.c_str());
        const LONGLONG now = SizeOf(file);
        if (now == size)
        {
            ++refused;
            continue;
        }
        wchar_t head[16];
        swprintf(head, 16, L"line %04d ", i);
        expected.push_back(head + padding);
        size = now;
    }
    ASSERT_EQ(3, refused) << "the disk did not fill up";
    EXPECT_GT(expected.size(), 100u);

    ASSERT_TRUE(DeleteFileW(Path(L"filler").c_str()));
    for (int i = 0; i < 5; ++i)
    {
        qzTest::Trace(*log, 1, L"after %d", i);
        expected.push_back(L"after " + std::to_wstring(i));
    }
    log.reset();
    std::vector<WideText> records;
    ASSERT_TRUE(qzTest::ReadLogRecords(file, records));
    EXPECT_EQ(expected, records);
}

// The names in a directory, without . and ..
std::vector<WideText> NamesIn(const WideText& dir)
{
    std::vector<WideText> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return names;
    }
    do
    {
        if (WideText(found.cFileName) != L"." && WideText(found.cFileName) != L"..")
        {
            names.push_back(found.cFileName);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return names;
}

// orvlog's outputs that are written once, each far larger than the disk: every one fails with 1,
// and the file it was to replace keeps what it held, with nothing half written beside it. Each
// line carries noise so that the bundle, which deflates, is far larger than the disk too.
TEST_F(FullDisk, AnOutputThatDoesNotFitLeavesTheFileItReplacesAsItWas)
{
    const WideText inputs = qzTest::MakeTestDirectory();
    WideText lines;
    uint32_t noise = 12345;
    for (int i = 0; i < 50000; ++i)
    {
        wchar_t line[200];
        int used = swprintf(line, 200,
                            L"2026-12-24-10-%02d-%02d-%03d : OrvAddIn : 0x0150 : 0x0154 : "
                            L"Information : record %d of a report far larger than the disk ",
                            i / 60000 % 60, i / 1000 % 60, i % 1000, i);
        for (int word = 0; word < 4; ++word)
        {
            noise = noise * 1664525u + 1013904223u;
            used += swprintf(line + used, 200 - used, L"%08x", noise);
        }
        swprintf(line + used, 200 - used, L"\r\n");
        lines += line;
    }
    qzTest::WriteFileBytes(inputs + L"\\big.log", qzTest::Utf16(lines, true));
    const WideText log = L"\"" + inputs + L"\\big.log\"";
    const std::pair<const wchar_t*, WideText> rows[] = {
        {L"out.jsonl", L"export " + log},
        {L"page.html", L"report " + log},
        {L"case.zip", L"bundle \"" + inputs + L"\""},
    };
    const std::vector<uint8_t> old = {'o', 'l', 'd', '\n'};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(qzTest::Narrow(row.second));
        const WideText target = Path(row.first);
        qzTest::WriteFileBytes(target, old);
        const qzTest::ChildOutput output = {inputs + L"\\out.txt", inputs + L"\\err.txt"};
        DWORD code = 0;
        {
            qzTest::CChildProcess orvlog(qzTest::ProgramDirectory() + L"\\orvlog.exe",
                                         row.second + L" -o \"" + target + L"\"", output, 60000);
            ASSERT_TRUE(orvlog.Started()) << orvlog.StartError();
            ASSERT_TRUE(orvlog.Wait(code));
        }
        const std::string err = qzTest::ReadText(output.err);
        EXPECT_EQ(1u, code) << err;
        EXPECT_NE(std::string::npos, err.find("error 112")) << err;
        EXPECT_EQ(old, qzTest::ReadFileBytes(target));
        EXPECT_EQ(std::vector<WideText>{row.first}, NamesIn(m_dir));
        DeleteFileW(target.c_str());
    }
}

} // namespace
