// The simulation's files: where Windows paths land on the host, the directories a host always
// has, write, seek and truncation faults, handle accounting and concurrent writers.
#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>

namespace
{

using qzSim::WideText;

// Follows simulated file calls from a Windows path to the bytes stored on the host. Tests open
// files through CreateFileW, write or move within them, then read the result back through
// qzSim::FileBytes or a host stream and compare it with literal bytes. HostPath shows where a name
// lands inside the sandbox directory. Files, the current directory and armed faults belong to the
// simulation and not to a test object, so the fixture resets it before and after each test. Handle
// counts are compared with a baseline for the same reason.
class SimFiles : public ::testing::Test
{
protected:
    void SetUp() override { qzSim::Reset(); }
    void TearDown() override { qzSim::Reset(); }

    // Returns INVALID_HANDLE_VALUE on failure with the reason in the last error. The caller owns
    // the handle and must close it.
    static HANDLE Open(const WCHAR* path, DWORD access, DWORD disposition)
    {
        return CreateFileW(path, access, FILE_SHARE_READ, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    }

    static std::string Sandbox()
    {
        // The root of drive C maps to the sandbox path plus "/c", so cutting two characters leaves
        // the sandbox itself: "/tmp/s/c" would give "/tmp/s".
        const std::string driveC = qzSim::HostPath(QZ_T("C:\\"));
        // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that
        // returns a value.
        EXPECT_EQ("/c", driveC.substr(driveC.size() - 2));
        return driveC.substr(0, driveC.size() - 2);
    }
};

// Windows keeps any UTF-16 in a name, unpaired surrogates included: two names that differ only
// there are two files, and the final path gives each name back unit for unit.
TEST_F(SimFiles, NamesKeepUnpairedSurrogates)
{
    // Spelled unit by unit because a string literal cannot name a lone surrogate. The closing 0
    // ends the string.
    const WCHAR high[] = {u'C', u':', u'\\', u'a', 0xD800, u'.', u'l', u'o', u'g', 0};
    const WCHAR low[] = {u'C', u':', u'\\', u'a', 0xDC00, u'.', u'l', u'o', u'g', 0};
    const HANDLE first = Open(high, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, first);
    // CREATE_NEW fails when the name exists, so this succeeds only if the two surrogates were kept
    // apart and not both turned into one replacement character.
    const HANDLE second = Open(low, GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, second) << "a name of its own";
    WCHAR path[64] = {};
    // On success the length leaves out the terminator. Here it is 13 units: 4 for the prefix, 4
    // for C:\a, 1 surrogate and 4 for .log.
    const DWORD length = GetFinalPathNameByHandleW(second, path, 64, 0);
    EXPECT_EQ(WideText(QZ_T("\\\\?\\C:\\a")) + WideText(1, 0xDC00) + QZ_T(".log"),
              WideText(path, length));
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_TRUE(CloseHandle(second));
}

TEST_F(SimFiles, WindowsPathsMapToFoldedHostPaths)
{
    struct Row
    {
        const WCHAR* current;
        const WCHAR* path;
        const char* host; // below the sandbox
    };
    // Rows 2 and 3 take the drive from the current directory when a path starts with one
    // backslash. In row 8 the second ".." has nothing left to climb and stops at the root. Rows 9
    // and 10 differ because C:rel.log uses the current directory of C, while D, which is not the
    // current drive, starts at its root. Row 12 folds a non-ASCII capital as well, and the host
    // name is UTF-8.
    const Row rows[] = {
        {QZ_T("C:\\Work"), QZ_T("C:\\Logs\\OrvAddIn.log"), "c/logs/orvaddin.log"}, // 0
        {QZ_T("C:\\Work"), QZ_T("Logs\\A.LOG"), "c/work/logs/a.log"},              // 1
        {QZ_T("C:\\Work"), QZ_T("\\OrvAddIn.log"), "c/orvaddin.log"},              // 2
        {QZ_T("D:\\Data\\Sub"), QZ_T("\\x.log"), "d/x.log"},                       // 3
        {QZ_T("D:\\Data"), QZ_T("rel\\x"), "d/data/rel/x"},                        // 4
        {QZ_T("C:\\Work"), QZ_T("c:/Mixed/Slash.Log"), "c/mixed/slash.log"},       // 5
        {QZ_T("C:\\Work"), QZ_T("C:\\a\\.\\b\\..\\c.log"), "c/a/c.log"},           // 6
        {QZ_T("C:\\Work"), QZ_T("C:\\Logs\\\\\\x.log"), "c/logs/x.log"},           // 7
        {QZ_T("C:\\Work"), QZ_T("..\\..\\up.log"), "c/up.log"},                    // 8
        {QZ_T("C:\\Work"), QZ_T("C:rel.log"), "c/work/rel.log"},                   // 9
        {QZ_T("C:\\Work"), QZ_T("D:rel.log"), "d/rel.log"},                        // 10
        {QZ_T("C:\\Work"), QZ_T("\\\\Server\\Share\\x"), "unc/server/share/x"},    // 11
        {QZ_T("C:\\Work"), QZ_T("C:\\\u00C4rger\\x"), "c/\xC3\xA4rger/x"},         // 12
    };
    const std::string sandbox = Sandbox();
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        // Set for each row, since relative paths are resolved against it at the time of the
        // HostPath call.
        qzSim::SetCurrentDirectory(rows[i].current);
        EXPECT_EQ(sandbox + "/" + rows[i].host, qzSim::HostPath(rows[i].path)) << "row " << i;
    }
}

TEST_F(SimFiles, FilesLiveInTheSandboxUntilCleared)
{
    // CREATE_NEW makes the file but not its parent, so the directory has to exist first.
    ASSERT_TRUE(CreateDirectoryW(QZ_T("C:\\Sim"), nullptr));
    const size_t handlesBefore = qzSim::OpenFileHandles(); // other tests' loggers may hold some
    HANDLE file = Open(QZ_T("C:\\Sim\\Data.LOG"), GENERIC_WRITE, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "abc", 3, &written, nullptr));
    EXPECT_EQ(handlesBefore + 1, qzSim::OpenFileHandles());
    CloseHandle(file);
    EXPECT_EQ(handlesBefore, qzSim::OpenFileHandles());

    // Opened under another case than the one used to create it: both spellings fold to the same
    // host file. Binary mode keeps the bytes unchanged.
    std::ifstream host(qzSim::HostPath(QZ_T("c:\\sim\\data.log")), std::ios::binary);
    EXPECT_EQ("abc", std::string(std::istreambuf_iterator<char>(host), {}));
    bool exists = false;
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}),
              qzSim::FileBytes(QZ_T("C:\\SIM\\DATA.LOG"), &exists));
    EXPECT_TRUE(exists);
    // exists is still true from the call before, so the false expected next must have been written
    // by this one.
    EXPECT_TRUE(qzSim::FileBytes(QZ_T("C:\\Sim"), &exists).empty());
    EXPECT_FALSE(exists) << "a directory has no bytes";

    // Fetched before clearing, so that the path of the directory about to disappear is at hand.
    const std::string sandbox = Sandbox();
    qzSim::ClearFiles();
    EXPECT_FALSE(std::filesystem::exists(sandbox));
    // A missing file and a directory both give an empty result, which is why exists is checked
    // next to the bytes.
    EXPECT_TRUE(qzSim::FileBytes(QZ_T("C:\\Sim\\Data.LOG"), &exists).empty());
    EXPECT_FALSE(exists);
}

// A real host has its current directory and the directory of its executable, whatever they are.
TEST_F(SimFiles, TheHostsOwnDirectoriesExist)
{
    // Starts from an empty sandbox, so the directories found below are not left over from earlier
    // files.
    qzSim::ClearFiles();
    struct Row
    {
        // Null in this field or the next keeps the setting in force, so changes carry over: row 4
        // runs with the current directory of row 3 and its file lands in the root of F.
        const WCHAR* executable;
        const WCHAR* current;
        const WCHAR* file;
    };
    const Row rows[] = {
        {nullptr, nullptr, QZ_T("C:\\Program Files\\Host\\OrvAddIn.log")},          // 0: defaults
        {nullptr, nullptr, QZ_T("C:\\Work\\OrvAddIn.log")},                         // 1
        {QZ_T("E:\\Apps\\Tool\\tool.exe"), nullptr, QZ_T("E:\\Apps\\Tool\\x.log")}, // 2
        {nullptr, QZ_T("F:\\Cwd\\Deep"), QZ_T("x.log")},                            // 3
        {nullptr, nullptr, QZ_T("\\AtTheRoot.log")}, // 4: every drive
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        if (rows[i].executable != nullptr)
        {
            qzSim::SetExecutablePath(rows[i].executable);
        }
        if (rows[i].current != nullptr)
        {
            qzSim::SetCurrentDirectory(rows[i].current);
        }
        // CREATE_ALWAYS creates no directories, so success shows that the parent was already
        // there.
        HANDLE file = Open(rows[i].file, GENERIC_WRITE, CREATE_ALWAYS);
        EXPECT_NE(INVALID_HANDLE_VALUE, file) << "row " << i << ": error " << GetLastError();
        CloseHandle(file);
    }
    // OPEN_ALWAYS would create a missing file, so the failure can only come from the directory.
    // Its neighbour Host exists as the default executable's directory, but Other does not.
    HANDLE missing = Open(QZ_T("C:\\Program Files\\Other\\x.log"), GENERIC_WRITE, OPEN_ALWAYS);
    EXPECT_EQ(INVALID_HANDLE_VALUE, missing);
    EXPECT_EQ(static_cast<DWORD>(ERROR_PATH_NOT_FOUND), GetLastError());
}

// Write and WriteShort are Wine's full disk: a write that crosses a 4 KiB boundary of the file
// stops there and succeeds with the short count, the next fails and writes nothing.
TEST_F(SimFiles, WriteFaultsActAsAFullDiskOrStopWithinACharacter)
{
    HANDLE file = Open(QZ_T("C:\\Work\\faults.log"), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    // Longer than 4096 bytes, so that a write from the start region is sure to cross a 4 KiB
    // boundary.
    const std::string block(5000, 'b');
    // A value no write here returns, so the 0 expected after the failure must have been stored by
    // WriteFile.
    DWORD written = 99;
    qzSim::FailNth(qzSim::Fault::Write, 1);
    EXPECT_FALSE(WriteFile(file, "abcdefg", 7, &written, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    EXPECT_EQ(0u, written);
    // The failed call did not move the file pointer, so these 7 bytes land at offset 0 and the
    // next write starts at 7.
    ASSERT_TRUE(WriteFile(file, "abcdefg", 7, &written, nullptr));

    qzSim::FailNth(qzSim::Fault::WriteShort, 1);
    // The short write counts as a success and leaves the last error alone, so the marker survives
    // and the caller can notice the shortfall only through the count.
    SetLastError(0xDEADBEEF);
    EXPECT_TRUE(WriteFile(file, block.data(), 5000, &written, nullptr));
    // From offset 7 there are 4096 - 7 = 4089 bytes up to the boundary. The other 911 of the 5000
    // are not written.
    EXPECT_EQ(4096u - 7, written);
    EXPECT_EQ(0xDEADBEEFu, GetLastError());
    qzSim::FailNth(qzSim::Fault::WriteShort, 1); // ends before the next boundary: nothing fits
    written = 99;
    // Would run from 4096 to 4098, well short of the boundary at 8192, so there is no part to keep
    // and the call fails.
    EXPECT_FALSE(WriteFile(file, "xy", 2, &written, nullptr));
    EXPECT_EQ(static_cast<DWORD>(ERROR_DISK_FULL), GetLastError());
    EXPECT_EQ(0u, written);
    // Moving by 0 from the current position just reads it: the refused write left the pointer at
    // 4096.
    EXPECT_EQ(4096u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));

    qzSim::FailNth(qzSim::Fault::WriteOdd, 1);
    EXPECT_TRUE(WriteFile(file, "XYZW", 4, &written, nullptr));
    // Three of four bytes is an odd count, which ends in the middle of a two-byte character.
    EXPECT_EQ(3u, written);
    EXPECT_TRUE(WriteFile(file, "-", 1, &written, nullptr));
    CloseHandle(file);
    // 7 + 4089 + 4 = 4100 bytes. The dash directly follows Z, as the pointer advanced by the 3
    // bytes written and not by the 4 requested.
    const std::string expected = "abcdefg" + block.substr(0, 4089) + "XYZ-";
    EXPECT_EQ(std::vector<uint8_t>(expected.begin(), expected.end()),
              qzSim::FileBytes(QZ_T("C:\\Work\\faults.log")));
}

TEST_F(SimFiles, SeekAndTruncateFaultsLeaveTheFileAsItWas)
{
    HANDLE file = Open(QZ_T("C:\\Work\\cut.log"), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, "abcdef", 6, &written, nullptr));
    qzSim::FailNth(qzSim::Fault::Seek, 1);
    LONG high = 0;
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(file, 2, &high, FILE_BEGIN));
    // The returned value could also be a valid low half of a large offset, so the last error is
    // what confirms the failure.
    EXPECT_EQ(static_cast<DWORD>(ERROR_SEEK), GetLastError());
    EXPECT_EQ(6u, SetFilePointer(file, 0, nullptr, FILE_CURRENT));
    // The fault is used up, and this seek also sets the point where SetEndOfFile will cut.
    EXPECT_EQ(2u, SetFilePointer(file, 2, &high, FILE_BEGIN));
    qzSim::FailNth(qzSim::Fault::Truncate, 1);
    EXPECT_FALSE(SetEndOfFile(file));
    EXPECT_EQ(static_cast<DWORD>(ERROR_USER_MAPPED_FILE), GetLastError());
    // The refused cut keeps all 6 bytes. The retry below cuts at the pointer, which is still at 2.
    EXPECT_EQ(6u, GetFileSize(file, nullptr));
    EXPECT_TRUE(SetEndOfFile(file));
    EXPECT_EQ(2u, GetFileSize(file, nullptr));
    CloseHandle(file);
}

WideText OwnFile(int thread)
{
    // Thread 0 gets own-a and thread 7 own-h. The cast is needed because adding an int to a
    // character yields an int.
    return WideText(QZ_T("C:\\Work\\own-")) + static_cast<WCHAR>(u'a' + thread);
}

// The logger's pattern: many threads write one handle under one lock while other threads open,
// write and close files of their own.
TEST_F(SimFiles, ConcurrentWritersKeepEveryRecordWhole)
{
    constexpr int kThreads = 8;
    constexpr int kRecords = 200;
    constexpr DWORD kRecordSize = 16;
    const size_t handlesBefore = qzSim::OpenFileHandles();
    HANDLE shared = Open(QZ_T("C:\\Work\\shared.log"), GENERIC_WRITE, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, shared);
    // Guards the shared handle alone, as the other files have one writer each.
    std::mutex lock;

    auto work = [&](int id)
    {
        HANDLE own = Open(OwnFile(id).c_str(), GENERIC_WRITE, CREATE_ALWAYS);
        for (int r = 0; r < kRecords; ++r)
        {
            char record[32]; // 16 characters for the ids used here
            std::snprintf(record, sizeof(record), "t%02d r%04d ....\n", id, r);
            DWORD written = 0;
            {
                // The guard ends before the write to the thread's own file, so such writes can
                // overlap with the calls of other threads, which is what the test is after.
                const std::lock_guard<std::mutex> guard(lock);
                WriteFile(shared, record, kRecordSize, &written, nullptr);
            }
            WriteFile(own, record, kRecordSize, &written, nullptr);
        }
        CloseHandle(own);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(work, t);
    }
    // The workers use the shared handle, the mutex and this function's locals by reference, so
    // they must all finish before the handle is closed and the bytes are read.
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    CloseHandle(shared);

    const std::vector<uint8_t> bytes = qzSim::FileBytes(QZ_T("C:\\Work\\shared.log"));
    // 8 x 200 x 16 = 25600 bytes. Fatal, because the loop below cuts the data into whole records
    // and would run past the end of an uneven size.
    ASSERT_EQ(size_t{kThreads} * kRecords * kRecordSize, bytes.size());
    // Holds for each thread the record number expected next. Threads may interleave freely, but
    // within one thread the numbers must rise by one from 0.
    std::vector<int> next(kThreads, 0);
    for (size_t at = 0; at < bytes.size(); at += kRecordSize)
    {
        int id = -1;
        int record = -1;
        const std::string text(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + kRecordSize));
        ASSERT_EQ(2, std::sscanf(text.c_str(), "t%2d r%4d", &id, &record)) << text;
        // Must stay ahead of the next line, which uses id as an index.
        ASSERT_TRUE(id >= 0 && id < kThreads) << text;
        EXPECT_EQ(next[static_cast<size_t>(id)]++, record) << "each thread's records in order";
    }
    for (int t = 0; t < kThreads; ++t)
    {
        // 200 x 16 = 3200 bytes per file, so writes made without the mutex lost nothing either.
        EXPECT_EQ(size_t{kRecords} * kRecordSize, qzSim::FileBytes(OwnFile(t)).size()) << t;
    }
    EXPECT_EQ(handlesBefore, qzSim::OpenFileHandles());
}

} // namespace
