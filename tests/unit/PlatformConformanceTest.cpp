// The Win32 behaviour the library relies on, checked the same way in both builds: under Wine
// against the real calls, natively against the host simulation. Each call is made with the last
// error preset to a sentinel, so a result that leaves it alone shows as such.
//
// Files and sharing; module path and system directory; version; kernel32 and its exports; code
// page conversion; msvcrt's string functions; threads as OpenThread finds them; the recursive
// lock and its takeover from a holder that ended.
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TestFiles.h"
#include "tests/support/TestHost.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{

using qzTest::Narrow;
using qzTest::WideText;

// A value that none of the calls here sets, so finding it afterwards proves that the call left the
// last error alone.
constexpr DWORD kSentinel = 0xDEADBEEFUL;
// These five are the numeric values of Win32 error codes, to be compared with GetLastError.
constexpr DWORD kErrorFileExists = 80;
constexpr DWORD kErrorInvalidName = 123;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorDirNotEmpty = 145;
constexpr DWORD kErrorDirectory = 267;

// ASCII letters folded: Windows keeps a name's case, the simulation folds it.
WideText Lower(WideText text)
{
    for (WCHAR& c : text)
    {
        // In ASCII a small letter is 32 above its capital. Other letters stay as they are, which
        // is enough for the names used here.
        c = c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c;
    }
    return text;
}

// Gives each test a directory of its own and keeps the handles it opened. A handle that was closed
// has to leave the list, so tests close through Close and not with CloseHandle; otherwise TearDown
// would close it again.
class ConformanceFiles : public ::testing::Test
{
protected:
    void SetUp() override { m_dir = qzTest::MakeTestDirectory(); }

    // Also runs after a failed ASSERT, so a test that stops early does not leave its files held.
    void TearDown() override
    {
        for (HANDLE handle : m_handles)
        {
            CloseHandle(handle);
        }
    }

    WideText Path(const WCHAR* name) const { return m_dir + QZ_T("\\") + name; }

    // Opens with the sentinel preset; the handle is closed at the end of the test.
    HANDLE Open(const WideText& path, DWORD access, DWORD share, DWORD disposition,
                DWORD* error = nullptr)
    {
        // Set directly before the call, so that whatever is read afterwards comes from
        // CreateFileW.
        SetLastError(kSentinel);
        HANDLE handle = CreateFileW(path.c_str(), access, share, nullptr, disposition,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
        // Read before the handle is stored, since storing it may allocate memory and so change the
        // last error.
        if (error != nullptr)
        {
            *error = GetLastError();
        }
        // A failed open returns INVALID_HANDLE_VALUE, which must not get into the list of handles
        // to close.
        if (handle != INVALID_HANDLE_VALUE)
        {
            m_handles.push_back(handle);
        }
        return handle;
    }

    // Takes the handle off the list first and then closes it, expecting success. Handle values can
    // be used again by later opens, so a stale entry could make TearDown close something else.
    void Close(HANDLE handle)
    {
        for (size_t i = 0; i < m_handles.size(); ++i)
        {
            if (m_handles[i] == handle)
            {
                m_handles.erase(m_handles.begin() + static_cast<std::ptrdiff_t>(i));
                break;
            }
        }
        EXPECT_TRUE(CloseHandle(handle));
    }

    void Write(HANDLE handle, const char* text)
    {
        DWORD written = 0;
        const auto length = static_cast<DWORD>(std::strlen(text));
        EXPECT_TRUE(WriteFile(handle, text, length, &written, nullptr));
        // WriteFile can succeed and still report fewer bytes, so the count is checked too.
        EXPECT_EQ(length, written);
    }

    WideText m_dir;
    std::vector<HANDLE> m_handles;
};

constexpr DWORD kShareBoth = FILE_SHARE_READ | FILE_SHARE_WRITE;

// Two opens go together when each one's access is within what the other shares. In row 0 the
// second open wants to read, which the writer shares, but shares only reading itself while the
// first writes, so it fails. Row 1 differs just in sharing writes too, and opens.
TEST_F(ConformanceFiles, SharingFollowsGrantedAccessBothWays)
{
    struct Row
    {
        DWORD heldAccess, heldShare, access, share;
        bool opens;
    };
    const Row rows[] = {
        // The logger's own open, GENERIC_WRITE sharing only reads, against later opens.
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, FILE_SHARE_READ, false},  // 0
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_READ, kShareBoth, true},        // 1
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, FILE_SHARE_READ, false}, // 2
        {GENERIC_WRITE, FILE_SHARE_READ, GENERIC_WRITE, kShareBoth, false},      // 3
        // An open without read or write access takes no part in sharing.
        {GENERIC_WRITE, FILE_SHARE_READ, 0, FILE_SHARE_READ, true}, // 4
        {0, 0, GENERIC_WRITE, 0, true},                             // 5
        // A reader that shares everything, against a new writer.
        {GENERIC_READ, kShareBoth, GENERIC_WRITE, FILE_SHARE_READ, true},                // 6
        {GENERIC_READ, kShareBoth, GENERIC_WRITE, FILE_SHARE_WRITE, false},              // 7
        {GENERIC_READ, kShareBoth, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, true}, // 8
        {GENERIC_READ, 0, GENERIC_READ, kShareBoth, false},                              // 9
        {GENERIC_READ, 0, 0, 0, true},                                                   // 10
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& row = rows[i];
        const WideText file = Path(QZ_T("shared.log"));
        // Stays open across the second open, as the conflict exists only between open handles.
        // OPEN_ALWAYS creates the file in the first row and reuses it in the later ones.
        HANDLE held = Open(file, row.heldAccess, row.heldShare, OPEN_ALWAYS);
        ASSERT_NE(INVALID_HANDLE_VALUE, held) << "row " << i;
        DWORD error = 0;
        HANDLE second = Open(file, row.access, row.share, OPEN_EXISTING, &error);
        EXPECT_EQ(row.opens, second != INVALID_HANDLE_VALUE) << "row " << i;
        // OPEN_EXISTING sets the last error to success when it opens, so the sentinel is gone in
        // either case.
        EXPECT_EQ(row.opens ? ERROR_SUCCESS : ERROR_SHARING_VIOLATION, error) << "row " << i;
        if (second != INVALID_HANDLE_VALUE)
        {
            Close(second);
        }
        // Both handles are closed before the next row, or they would take part in its sharing
        // check.
        Close(held);
    }
}

// The last error alone does not tell success: OPEN_ALWAYS and CREATE_ALWAYS open a file that is
// there and still leave ERROR_ALREADY_EXISTS. The handle has to be checked first.
TEST_F(ConformanceFiles, DispositionsAndTheirLastError)
{
    enum class Before
    {
        Missing,
        Empty,
        Text,
    };
    struct Row
    {
        DWORD disposition;
        Before before;
        DWORD error; // after the call, success or not
        bool opens;
        DWORD sizeAfter; // of the file once open
    };
    const Row rows[] = {
        {OPEN_ALWAYS, Before::Missing, ERROR_SUCCESS, true, 0},               // 0
        {OPEN_ALWAYS, Before::Empty, ERROR_ALREADY_EXISTS, true, 0},          // 1
        {OPEN_ALWAYS, Before::Text, ERROR_ALREADY_EXISTS, true, 3},           // 2
        {CREATE_ALWAYS, Before::Missing, ERROR_SUCCESS, true, 0},             // 3
        {CREATE_ALWAYS, Before::Text, ERROR_ALREADY_EXISTS, true, 0},         // 4
        {OPEN_EXISTING, Before::Missing, ERROR_FILE_NOT_FOUND, false, 0},     // 5
        {OPEN_EXISTING, Before::Text, ERROR_SUCCESS, true, 3},                // 6
        {CREATE_NEW, Before::Missing, ERROR_SUCCESS, true, 0},                // 7
        {CREATE_NEW, Before::Empty, kErrorFileExists, false, 0},              // 8
        {TRUNCATE_EXISTING, Before::Missing, ERROR_FILE_NOT_FOUND, false, 0}, // 9
        {TRUNCATE_EXISTING, Before::Text, ERROR_SUCCESS, true, 0},            // 10
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& row = rows[i];
        const WideText file = Path(QZ_T("disposition.log"));
        // Brings each row back to a missing file. The result is ignored, as there may be nothing
        // to delete.
        DeleteFileW(file.c_str());
        if (row.before != Before::Missing)
        {
            qzTest::WriteFileBytes(file, row.before == Before::Text
                                             ? std::vector<uint8_t>{'a', 'b', 'c'}
                                             : std::vector<uint8_t>{});
        }
        DWORD error = 0;
        HANDLE handle = Open(file, GENERIC_WRITE, FILE_SHARE_READ, row.disposition, &error);
        EXPECT_EQ(row.opens, handle != INVALID_HANDLE_VALUE) << "row " << i;
        EXPECT_EQ(row.error, error) << "row " << i;
        if (handle != INVALID_HANDLE_VALUE)
        {
            // Tells keeping from truncating: of three bytes, OPEN_ALWAYS leaves three and
            // CREATE_ALWAYS none.
            EXPECT_EQ(row.sizeAfter, GetFileSize(handle, nullptr)) << "row " << i;
            Close(handle);
        }
    }
}

// OPEN_ALWAYS would create a missing file, so each failure comes from the name or what it leads
// to: an absent directory on the way, a wildcard, a trailing backslash, a directory, or no name.
TEST_F(ConformanceFiles, NamesThatCannotBeOpened)
{
    struct Row
    {
        WideText path;
        DWORD error;
    };
    const Row rows[] = {
        {Path(QZ_T("missing\\x.log")), ERROR_PATH_NOT_FOUND}, // 0
        {Path(QZ_T("x?.log")), kErrorInvalidName},            // 1
        {Path(QZ_T("x.log\\")), kErrorInvalidName},           // 2
        {m_dir, ERROR_ACCESS_DENIED},                         // 3: a directory
        {WideText(), ERROR_PATH_NOT_FOUND},                   // 4
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        DWORD error = 0;
        EXPECT_EQ(INVALID_HANDLE_VALUE,
                  Open(rows[i].path, GENERIC_WRITE, FILE_SHARE_READ, OPEN_ALWAYS, &error))
            << "row " << i;
        EXPECT_EQ(rows[i].error, error) << "row " << i;
    }
}

// The second spelling must fail with a sharing violation. If names kept their case apart, it would
// fail with ERROR_FILE_NOT_FOUND instead, so the error proves that both reach the same file.
TEST_F(ConformanceFiles, NamesIgnoreCase)
{
    HANDLE writer = Open(Path(QZ_T("Mixed.Log")), GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    Write(writer, "abc");
    DWORD error = 0;
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              Open(Path(QZ_T("MIXED.LOG")), GENERIC_WRITE, kShareBoth, OPEN_EXISTING, &error));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, error);
    Close(writer);
    // A third spelling, read after the writer is closed, finds the bytes written under the first.
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'c'}),
              qzTest::ReadFileBytes(Path(QZ_T("mixed.log"))));
}

// Writer and reader share the file's bytes but not its position, so moves and writes through one
// do not shift where the other reads next.
TEST_F(ConformanceFiles, EachHandleHasItsOwnPosition)
{
    const WideText file = Path(QZ_T("position.log"));
    HANDLE writer = Open(file, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    HANDLE reader = Open(file, GENERIC_READ, kShareBoth, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    Write(writer, "abcdef");

    char buffer[8] = {};
    DWORD read = 0;
    // Leaves the reader at 4 of 6 bytes.
    ASSERT_TRUE(ReadFile(reader, buffer, 4, &read, nullptr));
    EXPECT_EQ(std::string("abcd"), std::string(buffer, read));

    SetLastError(kSentinel);
    // Moves back over written bytes, so XY replaces cd and the file stays six bytes long.
    EXPECT_EQ(2u, SetFilePointer(writer, 2, nullptr, FILE_BEGIN));
    Write(writer, "XY");
    EXPECT_EQ(6u, SetFilePointer(writer, 0, nullptr, FILE_END));
    EXPECT_EQ(5u, SetFilePointer(writer, -1, nullptr, FILE_CURRENT));
    // Neither the successful moves nor the write in between touched the last error.
    EXPECT_EQ(kSentinel, GetLastError());
    // Seven bytes back from an end at 6 would be position -1. The result for this failure is
    // 0xFFFFFFFF, which is also a possible low half of a large position, so careful callers look
    // at the last error too.
    EXPECT_EQ(INVALID_SET_FILE_POINTER, SetFilePointer(writer, -7, nullptr, FILE_END));
    EXPECT_EQ(kErrorNegativeSeek, GetLastError());
    EXPECT_EQ(5u, SetFilePointer(writer, 0, nullptr, FILE_CURRENT)) << "a refused move stays";

    // The reader goes on from its own 4, although eight bytes are asked for and the writer has
    // moved about.
    ASSERT_TRUE(ReadFile(reader, buffer, 8, &read, nullptr));
    EXPECT_EQ(std::string("ef"), std::string(buffer, read));
    ASSERT_TRUE(ReadFile(reader, buffer, 8, &read, nullptr));
    EXPECT_EQ(0u, read) << "end of file reads nothing and succeeds";
    EXPECT_EQ(6u, GetFileSize(reader, nullptr));

    SetLastError(kSentinel);
    // The access asked for at the open binds the handle: the writer cannot read and the reader
    // cannot write, whatever the sharing allows.
    EXPECT_FALSE(ReadFile(writer, buffer, 1, &read, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    EXPECT_FALSE(WriteFile(reader, "x", 1, &read, nullptr));
    EXPECT_EQ(ERROR_ACCESS_DENIED, GetLastError());
    Close(writer);
    Close(reader);
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'X', 'Y', 'e', 'f'}), qzTest::ReadFileBytes(file));
}

// The logger cuts a record that did not reach the file whole back off with these two calls.
TEST_F(ConformanceFiles, EndOfFileFollowsThePosition)
{
    const WideText file = Path(QZ_T("end.log"));
    HANDLE writer = Open(file, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS);
    HANDLE reader = Open(file, GENERIC_READ, kShareBoth, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    Write(writer, "abcdef");

    // With a pointer for the high half given, SetFilePointer writes the upper 32 bits of the new
    // position there, 0 for so small a file.
    LONG high = 0;
    SetLastError(kSentinel);
    EXPECT_EQ(2u, SetFilePointer(writer, 2, &high, FILE_BEGIN));
    EXPECT_EQ(0, high);
    // Cuts the file at the position, so the four bytes from offset 2 on are gone.
    EXPECT_TRUE(SetEndOfFile(writer));
    EXPECT_EQ(kSentinel, GetLastError());
    EXPECT_EQ(2u, GetFileSize(writer, nullptr));
    EXPECT_EQ(2u, SetFilePointer(writer, 0, nullptr, FILE_CURRENT)) << "the position stays";
    // The position is still 2, the new end, so the next record follows directly and the file is
    // four bytes long.
    Write(writer, "XY");
    EXPECT_EQ(4u, SetFilePointer(writer, 0, &high, FILE_END));

    // Moving beyond the end does not change the size by itself. The file grows when SetEndOfFile
    // is called there.
    EXPECT_EQ(6u, SetFilePointer(writer, 6, nullptr, FILE_BEGIN));
    EXPECT_TRUE(SetEndOfFile(writer));
    EXPECT_EQ(6u, GetFileSize(reader, nullptr)) << "grown to the position";

    SetLastError(kSentinel);
    EXPECT_FALSE(SetEndOfFile(reader));
    EXPECT_EQ(ERROR_INVALID_PARAMETER, GetLastError()) << "Wine's answer to a read-only handle";
    EXPECT_FALSE(SetEndOfFile(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    Close(writer);
    Close(reader);
    const std::vector<uint8_t> bytes = qzTest::ReadFileBytes(file);
    // The size and the four written bytes are checked; the content of the two bytes gained by
    // growing is left open.
    ASSERT_EQ(6u, bytes.size());
    EXPECT_EQ((std::vector<uint8_t>{'a', 'b', 'X', 'Y'}),
              std::vector<uint8_t>(bytes.begin(), bytes.begin() + 4));
}

// Close has already taken the handle off the fixture's list, so TearDown does not try it a third
// time.
TEST_F(ConformanceFiles, ClosingAHandleTwiceFails)
{
    HANDLE handle = Open(Path(QZ_T("close.log")), GENERIC_WRITE, 0, CREATE_ALWAYS);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    Close(handle);
    SetLastError(kSentinel);
    // No handle is opened in between, since a new one could get the same value and this call would
    // then close it.
    EXPECT_FALSE(CloseHandle(handle));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_FALSE(CloseHandle(nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
}

// Walks one directory through its life. The order matters: the open file inside it is what makes
// the deletions fail, and closing and deleting that file is what lets the last removal succeed.
TEST_F(ConformanceFiles, DirectoriesAndDeletion)
{
    const WideText sub = Path(QZ_T("sub"));
    const WideText inner = sub + QZ_T("\\in.log");
    SetLastError(kSentinel);
    EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
    // The same call again: a directory that is there already is an error, though one that a caller
    // may want to accept.
    EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
    EXPECT_EQ(ERROR_ALREADY_EXISTS, GetLastError());
    // CreateDirectoryW makes one level at a time, so the missing a on the way is a path that is
    // not found.
    EXPECT_FALSE(CreateDirectoryW((sub + QZ_T("\\a\\b")).c_str(), nullptr));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());

    HANDLE handle = Open(inner, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    SetLastError(kSentinel);
    EXPECT_FALSE(DeleteFileW(inner.c_str()));
    EXPECT_EQ(ERROR_SHARING_VIOLATION, GetLastError()) << "held without FILE_SHARE_DELETE";
    // Refused while a file is in it, whether or not the file is open.
    EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
    EXPECT_EQ(kErrorDirNotEmpty, GetLastError());
    // The name exists but is a file, which has an error of its own, different from that for a
    // missing name.
    EXPECT_FALSE(RemoveDirectoryW(inner.c_str()));
    EXPECT_EQ(kErrorDirectory, GetLastError());
    Close(handle);

    EXPECT_TRUE(DeleteFileW(inner.c_str()));
    EXPECT_FALSE(DeleteFileW(inner.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
    // Here the directory on the way is missing, not just the file, which gives the path error
    // instead of the file one.
    EXPECT_FALSE(DeleteFileW((sub + QZ_T("\\no\\x")).c_str()));
    EXPECT_EQ(ERROR_PATH_NOT_FOUND, GetLastError());
    EXPECT_TRUE(RemoveDirectoryW(sub.c_str()));
    EXPECT_FALSE(RemoveDirectoryW(sub.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

// Links as Wine shows them, which the logger's checks and the simulation follow: a Unix link is
// followed even with FILE_FLAG_OPEN_REPARSE_POINT and shows no reparse attribute, but the final
// path names its target; CREATE_NEW refuses a dangling one without creating its target; DeleteFileW
// deletes the target, not the link; a hard link counts two names; a directory opens with
// FILE_FLAG_BACKUP_SEMANTICS.
TEST_F(ConformanceFiles, LinksAsWineShowsThem)
{
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    // Like the fixture's Open, but with the reparse point flag added. The handle goes on the same
    // list, so Close and TearDown work for it.
    auto openWith = [&](const WideText& path, DWORD disposition, DWORD* error)
    {
        SetLastError(kSentinel);
        const HANDLE handle = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                          disposition, flags, nullptr);
        *error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE)
        {
            m_handles.push_back(handle);
        }
        return handle;
    };
    // When the buffer is too small the call returns the length it needs, which is then not a
    // length of stored text, so the lambda returns an empty path.
    auto finalPath = [](HANDLE handle)
    {
        WCHAR path[1024] = {};
        const DWORD length = GetFinalPathNameByHandleW(handle, path, 1024, 0);
        return WideText(path, length < 1024 ? length : 0);
    };
    auto fold = [](WideText text)
    {
        for (WCHAR& c : text)
        {
            c = c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c + 32) : c;
        }
        return text;
    };
    const WideText target = Path(QZ_T("target.log"));
    qzTest::WriteFileBytes(target, {'t'});
    const WideText link = Path(QZ_T("link.log"));
    // The link is made while its target exists; the later steps take the target away.
    ASSERT_TRUE(qzTest::MakeLink(qzSim::LinkKind::Unix, link, target));

    DWORD error = 0;
    HANDLE handle = openWith(link, OPEN_EXISTING, &error);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    BY_HANDLE_FILE_INFORMATION info = {};
    ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
    // The attributes are those of an ordinary file, so they do not reveal the link. The path of
    // the open handle has to be compared instead.
    EXPECT_EQ(FILE_ATTRIBUTE_ARCHIVE, info.dwFileAttributes);
    EXPECT_EQ(1u, info.nNumberOfLinks);
    const WideText reached = fold(finalPath(handle));
    EXPECT_EQ(QZ_T("\\\\?\\"), reached.substr(0, 4));
    EXPECT_EQ(QZ_T("\\target.log"), reached.substr(reached.size() - 11)) << Narrow(reached);
    Close(handle);

    // Access 0 is enough to ask about the directory, and 7 shares reading, writing and deletion.
    // The handle is not on the fixture's list, so it is closed directly below.
    const HANDLE directory = CreateFileW((m_dir + QZ_T("\\")).c_str(), 0, 7, nullptr, OPEN_EXISTING,
                                         FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, directory);
    ASSERT_TRUE(GetFileInformationByHandle(directory, &info));
    EXPECT_EQ(FILE_ATTRIBUTE_DIRECTORY, info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    // Both paths come from the same call, so the prefix and the resolved parts agree, and the
    // directory's path plus a name can be compared with a file's.
    EXPECT_EQ(fold(finalPath(directory)) + QZ_T("\\target.log"), reached);
    EXPECT_TRUE(CloseHandle(directory));

    const WideText second = Path(QZ_T("second.log"));
    ASSERT_TRUE(qzTest::MakeLink(qzSim::LinkKind::Hard, second, target));
    // Opening by either name reaches the same file, and the link count is the file's, so it tells
    // that another name exists without telling which.
    handle = openWith(second, OPEN_EXISTING, &error);
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    ASSERT_TRUE(GetFileInformationByHandle(handle, &info));
    EXPECT_EQ(2u, info.nNumberOfLinks);
    Close(handle);
    // Takes one of the two names away; the file itself stays under the other for the steps below.
    EXPECT_TRUE(DeleteFileW(second.c_str()));

    // Succeeds although the link is left behind, so success here does not mean that the given name
    // is gone.
    EXPECT_TRUE(DeleteFileW(link.c_str()));
    EXPECT_EQ(INVALID_HANDLE_VALUE, openWith(target, OPEN_EXISTING, &error)) << "target deleted";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
    EXPECT_EQ(INVALID_HANDLE_VALUE, openWith(link, OPEN_EXISTING, &error)) << "now dangling";
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, error);
    // A dangling link counts as a name that is taken, so CREATE_NEW cannot be led to create a file
    // at the link's target. The next check confirms that none appeared.
    EXPECT_EQ(INVALID_HANDLE_VALUE, openWith(link, CREATE_NEW, &error));
    EXPECT_EQ(kErrorFileExists, error);
    EXPECT_EQ(INVALID_HANDLE_VALUE, openWith(target, OPEN_EXISTING, &error)) << "not created";
    // There is no target left to delete, so the call fails, and the link still stays.
    EXPECT_FALSE(DeleteFileW(link.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, GetLastError());
}

// Deletion through a handle, as the cleanup of old log files does it: a handle with delete
// access shares with nothing that refuses FILE_SHARE_DELETE (the logger's own handles); one
// with attributes access only takes no part in sharing; the disposition needs delete access,
// takes effect when the last handle closes; a directory does not open for it. CREATE_NEW at a
// directory's name finds the name taken.
TEST_F(ConformanceFiles, DeletionThroughAHandle)
{
    const DWORD kAllShares = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    // Shares everything, so a refusal comes from what the other handle shares and not from this
    // one. It needs no write access to the file's data.
    auto openForDelete = [&](const WideText& path, DWORD access, DWORD* error)
    {
        SetLastError(kSentinel);
        const HANDLE handle = CreateFileW(path.c_str(), access, kAllShares, nullptr, OPEN_EXISTING,
                                          FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
        *error = GetLastError();
        if (handle != INVALID_HANDLE_VALUE)
        {
            m_handles.push_back(handle);
        }
        return handle;
    };
    // Only marks the file for deletion. The caller still has to close the handle, and the last
    // error is the one of this call, as the sentinel is set right before it.
    auto dispose = [](HANDLE handle)
    {
        FILE_DISPOSITION_INFO info = {};
        info.DeleteFile = TRUE;
        SetLastError(kSentinel);
        return SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof(info));
    };
    const WideText held = Path(QZ_T("held.log"));
    qzTest::WriteFileBytes(held, {'h'});
    const HANDLE writer = Open(held, GENERIC_WRITE, FILE_SHARE_READ, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, writer);
    DWORD error = 0;
    // The writer shares reading but not deletion, so delete access is refused just as a second
    // writer would be.
    EXPECT_EQ(INVALID_HANDLE_VALUE, openForDelete(held, DELETE | FILE_READ_ATTRIBUTES, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), error);
    const HANDLE attributes = openForDelete(held, FILE_READ_ATTRIBUTES, &error);
    ASSERT_NE(INVALID_HANDLE_VALUE, attributes) << "attributes only, beside the writer";
    // The open succeeded, but this handle was given no delete access, so it is the disposition
    // that is refused.
    EXPECT_FALSE(dispose(attributes));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), GetLastError());
    Close(attributes);
    Close(writer);

    const WideText shared = Path(QZ_T("shared.log"));
    qzTest::WriteFileBytes(shared, {'s'});
    // This handle shares deletion, unlike the writer above, so the delete access asked for next is
    // granted beside it.
    const HANDLE reader = Open(shared, GENERIC_READ, kAllShares, OPEN_EXISTING);
    ASSERT_NE(INVALID_HANDLE_VALUE, reader);
    const HANDLE deleter = openForDelete(shared, DELETE | FILE_READ_ATTRIBUTES, &error);
    ASSERT_NE(INVALID_HANDLE_VALUE, deleter);
    EXPECT_TRUE(dispose(deleter));
    // The reader is still open, so closing the handle that asked for the deletion does not yet
    // remove the file.
    Close(deleter);
    // Windows refuses to open a name whose deletion is pending; Wine 8 opens it, and deletes the
    // file once the last handle is gone, that one included.
    const HANDLE during = Open(shared, GENERIC_READ, kAllShares, OPEN_EXISTING, &error);
    EXPECT_NE(INVALID_HANDLE_VALUE, during);
    // The reader goes, but the handle opened in the meantime still holds the file, so its byte can
    // be read below.
    Close(reader);
    EXPECT_TRUE(qzTest::ReadFileBytes(shared) == std::vector<uint8_t>{'s'}) << "still held";
    // An expectation does not end the test, so the handle may be invalid here and must not be
    // closed then.
    if (during != INVALID_HANDLE_VALUE)
    {
        Close(during);
    }
    // With the last handle closed the pending deletion has happened, and the name is free.
    EXPECT_EQ(INVALID_HANDLE_VALUE, Open(shared, GENERIC_READ, kAllShares, OPEN_EXISTING, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), error);

    const WideText directory = Path(QZ_T("directory.log"));
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr));
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS, which openForDelete does not pass.
    // So this way of deleting cannot remove a directory by mistake.
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              openForDelete(directory, DELETE | FILE_READ_ATTRIBUTES, &error));
    EXPECT_EQ(static_cast<DWORD>(ERROR_ACCESS_DENIED), error);
    EXPECT_EQ(INVALID_HANDLE_VALUE,
              Open(directory, GENERIC_WRITE, FILE_SHARE_READ, CREATE_NEW, &error));
    EXPECT_EQ(kErrorFileExists, error);
    EXPECT_TRUE(RemoveDirectoryW(directory.c_str()));
}

// Deleting through a handle opened by a Unix link's name deletes what DeleteFileW would: the
// link's target under Wine. The cleanup never gets there, since its check refuses the link.
TEST_F(ConformanceFiles, DeletionThroughAUnixLinkReachesItsTarget)
{
    const WideText target = Path(QZ_T("target.log"));
    qzTest::WriteFileBytes(target, {'t'});
    const WideText link = Path(QZ_T("link.log"));
    ASSERT_TRUE(qzTest::MakeLink(qzSim::LinkKind::Unix, link, target));
    SetLastError(kSentinel);
    const HANDLE handle =
        CreateFileW(link.c_str(), DELETE | FILE_READ_ATTRIBUTES,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    // The flag for reparse points is passed, and still the handle is one to the target.
    ASSERT_NE(INVALID_HANDLE_VALUE, handle);
    FILE_DISPOSITION_INFO info = {};
    info.DeleteFile = TRUE;
    EXPECT_TRUE(SetFileInformationByHandle(handle, FileDispositionInfo, &info, sizeof(info)));
    // The deletion takes effect with the last close, so the target is looked for after this and
    // not before. The handle was not put on the fixture's list.
    EXPECT_TRUE(CloseHandle(handle));
    // The bytes are of no interest here, just the flag that tells whether the target could still
    // be read.
    bool targetLeft = false;
    qzTest::ReadFileBytes(target, &targetLeft);
    EXPECT_FALSE(targetLeft);
}

// The search lists the names of the directory that match the pattern, letter case ignored, with
// their attributes and sizes; a Unix link as what it reaches; a Unix link whose target is missing
// not at all; then ends with ERROR_NO_MORE_FILES. A pattern that matches nothing fails with
// ERROR_FILE_NOT_FOUND.
TEST_F(ConformanceFiles, SearchListsMatchingNames)
{
    qzTest::WriteFileBytes(Path(QZ_T("App.log")), {'a', 'b', 'c'});
    qzTest::WriteFileBytes(Path(QZ_T("app-0x12.1.log")), {'d'});
    qzTest::WriteFileBytes(Path(QZ_T("other.log")), {'e'});
    qzTest::WriteFileBytes(Path(QZ_T("app.txt")), {'f'});
    ASSERT_TRUE(CreateDirectoryW(Path(QZ_T("app.dir.log")).c_str(), nullptr));
    const WideText gone = Path(QZ_T("gone.txt"));
    qzTest::WriteFileBytes(gone, {'g'});
    ASSERT_TRUE(qzTest::MakeLink(qzSim::LinkKind::Unix, Path(QZ_T("app.dangling.log")), gone));
    // Leaves app.dangling.log without a target. It matches the pattern, so its absence from the
    // result comes from the dangling link alone.
    ASSERT_TRUE(DeleteFileW(gone.c_str()));
    ASSERT_TRUE(qzTest::MakeLink(qzSim::LinkKind::Unix, Path(QZ_T("app.linked.log")),
                                 Path(QZ_T("other.log"))));

    std::vector<std::string> found;
    WIN32_FIND_DATAW entry = {};
    SetLastError(kSentinel);
    // Written in capitals while the files are mostly in small letters, so a match shows that case
    // is ignored.
    const HANDLE search = FindFirstFileW(Path(QZ_T("APP*.LOG")).c_str(), &entry);
    ASSERT_NE(INVALID_HANDLE_VALUE, search);
    // The first entry comes with the search handle itself, so it is used before FindNextFileW is
    // called; a plain while loop would lose it.
    do
    {
        const bool directory = (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
        // A directory is listed without a size, as its size is not part of what is checked.
        found.push_back(Narrow(Lower(entry.cFileName)) + (directory ? " dir" : " ") +
                        (directory ? "" : std::to_string(entry.nFileSizeLow)));
    } while (FindNextFileW(search, &entry));
    // The end of the list is also a failed call, so this error is what tells it from a real one.
    // It is read before FindClose, which could change it.
    EXPECT_EQ(static_cast<DWORD>(ERROR_NO_MORE_FILES), GetLastError());
    EXPECT_TRUE(FindClose(search));
    // The order of a search depends on the file system, so both sides are compared sorted.
    std::sort(found.begin(), found.end());
    // app.linked.log has size 1, that of other.log. other.log itself does not match the pattern,
    // and neither does app.txt.
    const std::vector<std::string> expected = {"app-0x12.1.log 1", "app.dir.log dir",
                                               "app.linked.log 1", "app.log 3"};
    EXPECT_EQ(expected, found);

    SetLastError(kSentinel);
    // An empty result fails at the first call, so there is no handle to close.
    EXPECT_EQ(INVALID_HANDLE_VALUE, FindFirstFileW(Path(QZ_T("none*.log")).c_str(), &entry));
    EXPECT_EQ(static_cast<DWORD>(ERROR_FILE_NOT_FOUND), GetLastError());
}

// The stored part is the same on Windows and Wine; only the unit at capacity - 1 differs (Windows
// writes a terminator there, Wine the path's next character), so it is not looked at.
TEST(Conformance, ModuleFileNameTruncatesToTheCapacity)
{
    WCHAR full[MAX_PATH] = {};
    SetLastError(kSentinel);
    // The length leaves out the terminator. It is the measure for the capacities below: one more
    // than it is just enough, and exactly it is one unit short.
    const DWORD length = GetModuleFileNameW(nullptr, full, MAX_PATH);
    ASSERT_GT(length, 3u);
    ASSERT_LT(length, static_cast<DWORD>(MAX_PATH));
    EXPECT_EQ(ERROR_SUCCESS, GetLastError());
    EXPECT_EQ(0, full[length]);

    struct Row
    {
        DWORD capacity, result, error;
    };
    const Row rows[] = {
        {length + 1, length, ERROR_SUCCESS},         // 0: fits with its terminator
        {length, length, ERROR_INSUFFICIENT_BUFFER}, // 1: the terminator does not fit
        {2, 2, ERROR_INSUFFICIENT_BUFFER},           // 2
        {0, 0, ERROR_INSUFFICIENT_BUFFER},           // 3
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        WCHAR buffer[MAX_PATH + 1];
        // Filled anew for each row, so that nothing stored by an earlier row is taken for this
        // one's.
        std::fill(std::begin(buffer), std::end(buffer), WCHAR{'#'});
        SetLastError(kSentinel);
        // A result equal to the capacity is the sign of a cut path. Rows 1 to 3 show it, while row
        // 0 returns one less than its capacity.
        EXPECT_EQ(rows[i].result, GetModuleFileNameW(nullptr, buffer, rows[i].capacity))
            << "row " << i;
        EXPECT_EQ(rows[i].error, GetLastError()) << "row " << i;
        // The last unit within the capacity is left out of the comparison. A capacity of 0 would
        // wrap around, so it is handled apart.
        const DWORD stored = rows[i].capacity > 0 ? rows[i].capacity - 1 : 0;
        EXPECT_EQ(WideText(full, stored), WideText(buffer, stored)) << "row " << i;
        // The buffer has one unit more than MAX_PATH, so this index is valid even for the largest
        // capacity, length + 1.
        EXPECT_EQ(WCHAR{'#'}, buffer[rows[i].capacity]) << "row " << i << ": past the capacity";
    }
}

// The result means two things: the size with the terminator when the buffer is too small, the
// length without it when the path fits. For C:\windows\system32 that would be 20 and 19, so a
// caller compares the result with its capacity.
TEST(Conformance, SystemDirectorySizes)
{
    SetLastError(kSentinel);
    const UINT needed = GetSystemDirectoryW(nullptr, 0);
    ASSERT_GT(needed, 3u);
    ASSERT_LE(needed, static_cast<UINT>(MAX_PATH));
    const UINT length = needed - 1;

    WCHAR buffer[MAX_PATH + 1];
    std::fill(std::begin(buffer), std::end(buffer), WCHAR{'#'});
    // The capacity is one unit short, leaving room for the path but not for its terminator.
    EXPECT_EQ(needed, GetSystemDirectoryW(buffer, length)) << "too small: the size it needs";
    EXPECT_EQ(WCHAR{'#'}, buffer[0]) << "too small: nothing written";
    EXPECT_EQ(length, GetSystemDirectoryW(buffer, needed)) << "fits: its length";
    EXPECT_EQ(0, buffer[length]);
    // There is no trailing backslash, so whoever appends a file name has to add one.
    EXPECT_NE(WCHAR{'\\'}, buffer[length - 1]);
    EXPECT_EQ(WCHAR{':'}, buffer[1]);
    EXPECT_EQ(kSentinel, GetLastError());
}

// The caller tells by the size field which structure it passes. The longer one starts with the
// members of the shorter, so one object serves for both calls.
TEST(Conformance, VersionAcceptsBothStructureSizes)
{
    OSVERSIONINFOEXW info = {};
    for (const DWORD size : {DWORD{sizeof(OSVERSIONINFOW)}, DWORD{sizeof(OSVERSIONINFOEXW)}})
    {
        info.dwOSVersionInfoSize = size;
        EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) << size;
        EXPECT_EQ(VER_PLATFORM_WIN32_NT, info.dwPlatformId) << size;
        EXPECT_GE(info.dwMajorVersion, 5u) << size;
    }
    // A size that belongs to neither structure is refused.
    info.dwOSVersionInfoSize = 100;
    EXPECT_FALSE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)));
}

TEST(Conformance, KernelLoadsFromTheSystemDirectory)
{
    // GetModuleHandleW takes no reference, so this handle is not to be freed.
    HMODULE loaded = GetModuleHandleW(QZ_T("kernel32.dll"));
    ASSERT_NE(nullptr, loaded);
    WCHAR directory[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(directory, MAX_PATH), 0u);
    const WideText path = WideText(directory) + QZ_T("\\KERNEL32.DLL");
    HMODULE kernel = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    // Loading by the full path, spelled in capitals, finds the module that is already there rather
    // than mapping a second copy.
    ASSERT_EQ(loaded, kernel) << Narrow(path);

    const char* const names[] = {
        "SetProcessWorkingSetSize",
        "AttachConsole",
        "VerSetConditionMask",
        "VerifyVersionInfoA",
        "VerifyVersionInfoW",
        "IsWow64Process",
        "Wow64EnableWow64FsRedirection",
        "ProcessIdToSessionId",
        "WTSGetActiveConsoleSessionId",
        "GetSystemWow64DirectoryW",
        "GetSystemWow64DirectoryA",
        "Wow64DisableWow64FsRedirection",
        "Wow64RevertWow64FsRedirection",
    };
    // A set, so that two names answered with the same address would make it smaller than the list
    // of names.
    std::set<FARPROC> addresses;
    for (const char* name : names)
    {
        const FARPROC address = GetProcAddress(kernel, name);
        EXPECT_NE(nullptr, address) << name;
        addresses.insert(address);
    }
    EXPECT_EQ(std::size(names), addresses.size()) << "one address per export";

    // The second name differs from a real export just in its case: export names are matched
    // exactly, unlike file and module names.
    for (const char* missing : {"NoSuchExport", "iswow64process"})
    {
        SetLastError(kSentinel);
        EXPECT_EQ(nullptr, GetProcAddress(kernel, missing)) << missing;
        EXPECT_EQ(ERROR_PROC_NOT_FOUND, GetLastError()) << missing;
    }

    // The address comes as a general function pointer and has to get the type of IsWow64Process
    // before the call, as calling it through another type would be undefined.
    auto isWow64 = reinterpret_cast<decltype(&IsWow64Process)>(
        reinterpret_cast<void (*)()>(GetProcAddress(kernel, "IsWow64Process")));
    // Neither TRUE nor FALSE, so a call that succeeds without storing an answer is noticed below.
    BOOL wow64 = 7;
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &wow64));
    EXPECT_TRUE(wow64 == TRUE || wow64 == FALSE);

    // Gives back the reference that LoadLibraryExW took.
    EXPECT_TRUE(FreeLibrary(kernel));
    SetLastError(kSentinel);
    EXPECT_EQ(nullptr, LoadLibraryExW(QZ_T("C:\\no\\such.dll"), nullptr, 0));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
    // A module that is not loaded gives the same error as a file that cannot be found.
    EXPECT_EQ(nullptr, GetModuleHandleW(QZ_T("nosuch.dll")));
    EXPECT_EQ(ERROR_MOD_NOT_FOUND, GetLastError());
}

// A made-up handle has to fail, and the result variable has to keep its 7, so a caller that
// ignores the failure would use its own old value.
TEST(Conformance, IsWow64ProcessWantsTheProcessHandle)
{
    BOOL wow64 = 7;
    SetLastError(kSentinel);
    EXPECT_FALSE(IsWow64Process(reinterpret_cast<HANDLE>(static_cast<intptr_t>(0x1234)), &wow64));
    EXPECT_EQ(ERROR_INVALID_HANDLE, GetLastError());
    EXPECT_EQ(7, wow64);
}

// Checks the conversion itself, the meaning of the lengths, and then the refused arguments.
TEST(Conformance, Windows1252ToUtf16)
{
    const UINT cp1252 = 1252;
    WCHAR wide[8];
    std::fill(std::begin(wide), std::end(wide), WCHAR{'#'});
    SetLastError(kSentinel);
    // A count of -1 takes the text up to and including its terminator: five characters and the
    // zero make 6.
    EXPECT_EQ(6, MultiByteToWideChar(cp1252, 0, "A\xE9\x80\x81\x9F", -1, wide, 8));
    // 0x80 and 0x9F map outside Latin-1, to 0x20AC and 0x178, while 0x81, which has no character
    // in the code page, passes through as the same number. The mark at the end shows that nothing
    // was stored after the terminator.
    const WCHAR expected[] = {0x41, 0xE9, 0x20AC, 0x81, 0x178, 0, '#'};
    EXPECT_EQ(WideText(expected, 7), WideText(wide, 7));
    // With an explicit count no terminator is read or written, so the caller has to add one if it
    // needs it.
    EXPECT_EQ(3, MultiByteToWideChar(cp1252, 0, "abc", 3, wide, 8)) << "no terminator counted";
    // Capacity 0 stores nothing and returns the size needed, here with the terminator because of
    // the -1.
    EXPECT_EQ(4, MultiByteToWideChar(cp1252, 0, "abc", -1, nullptr, 0)) << "size query";
    EXPECT_EQ(kSentinel, GetLastError());

    struct Row
    {
        UINT codePage;
        DWORD flags;
        const char* text;
        int bytes, capacity;
        DWORD error;
    };
    const Row rows[] = {
        {cp1252, 0, "abc", -1, 2, ERROR_INSUFFICIENT_BUFFER}, // 0
        {cp1252, 0, "abc", 0, 8, ERROR_INVALID_PARAMETER},    // 1
        {cp1252, 0, nullptr, -1, 8, ERROR_INVALID_PARAMETER}, // 2
        {cp1252, 0, "abc", -1, -1, ERROR_INVALID_PARAMETER},  // 3
        {cp1252, 0x10, "abc", -1, 8, 1004},                   // 4: ERROR_INVALID_FLAGS
        {12345, 0, "abc", -1, 8, ERROR_INVALID_PARAMETER},    // 5
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        const Row& row = rows[i];
        // Set again for each row, so an error left by the row before cannot pass for this one's.
        SetLastError(kSentinel);
        // A return of 0 is the failure for each row, so the last error is needed to tell a short
        // buffer from a wrong argument.
        EXPECT_EQ(0, MultiByteToWideChar(row.codePage, row.flags, row.text, row.bytes, wide,
                                         row.capacity))
            << "row " << i;
        EXPECT_EQ(row.error, GetLastError()) << "row " << i;
    }
}

// The comparison functions promise just the sign of their result, not its size, so results are
// reduced to -1, 0 or 1 before they are compared.
int Sign(int value)
{
    return (value > 0) - (value < 0);
}

// In row 3 the exact comparison is decided by A (0x41) before a (0x61). With case folded these are
// equal, and the second unit decides the other way: _ (0x5F) is after [ (0x5B).
TEST(Conformance, WideComparisons)
{
    struct Row
    {
        const WCHAR* a;
        const WCHAR* b;
        int exact, folded; // signs of wcscmp and _wcsicmp
    };
    const Row rows[] = {
        {QZ_T("abc"), QZ_T("abc"), 0, 0},         // 0
        {QZ_T("ABC"), QZ_T("abc"), -1, 0},        // 1
        {QZ_T("abc"), QZ_T("ab"), 1, 1},          // 2
        {QZ_T("A_"), QZ_T("a["), -1, 1},          // 3: folds to lower case
        {QZ_T("\u00C9"), QZ_T("\u00E9"), -1, -1}, // 4: ASCII only
        {QZ_T("\u8000"), QZ_T("a"), 1, 1},        // 5: units compare unsigned
        {QZ_T(""), QZ_T("a"), -1, -1},            // 6
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        EXPECT_EQ(rows[i].exact, Sign(wcscmp(rows[i].a, rows[i].b))) << "row " << i;
        EXPECT_EQ(rows[i].folded, Sign(_wcsicmp(rows[i].a, rows[i].b))) << "row " << i;
    }
}

// The log file's own name is compared as the file system folds names, Latin-1 letters included;
// only equality is relied on.
TEST(Conformance, OrdinalComparisonIgnoringCase)
{
    struct Row
    {
        const WCHAR* a;
        const WCHAR* b;
        bool equalExact, equalFolded;
    };
    // Row 4 guards against folding by arithmetic: 0xD7 and 0xF7 are 0x20 apart like the letters
    // around them, but they are the multiplication and division signs and have to stay different.
    const Row rows[] = {
        {QZ_T("OrvAddIn.log"), QZ_T("OrvAddIn.log"), true, true},                // 0
        {QZ_T("OrvAddIn.log"), QZ_T("orvaddin.LOG"), false, true},               // 1
        {QZ_T("\u00D8rv-\u00C9.log"), QZ_T("\u00F8rv-\u00E9.log"), false, true}, // 2
        {QZ_T("OrvAddIn.log"), QZ_T("OrvAddIn.lo"), false, false},               // 3
        {QZ_T("a\u00D7"), QZ_T("a\u00F7"), false, false},                        // 4: not letters
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        // The -1 lengths mean that the texts end at their terminators. Equality is CSTR_EQUAL,
        // which is 2, while 0 means failure, so the result cannot be tested like that of wcscmp.
        EXPECT_EQ(rows[i].equalExact,
                  CompareStringOrdinal(rows[i].a, -1, rows[i].b, -1, FALSE) == CSTR_EQUAL)
            << "row " << i;
        EXPECT_EQ(rows[i].equalFolded,
                  CompareStringOrdinal(rows[i].a, -1, rows[i].b, -1, TRUE) == CSTR_EQUAL)
            << "row " << i;
    }
}

// Wine's msvcrt holds each part to 255 characters and empties every part when one is longer.
// Windows' msvcrt does not check sizes, so the buffers have room for more.
TEST(Conformance, SplitPath)
{
    struct Row
    {
        WideText path;
        WideText drive;
        WideText dir;
        WideText name;
        WideText ext;
    };
    // A backslash, 253 letters and a backslash make 255, the longest part still accepted. The next
    // one has a letter more and is refused.
    const WideText dir255 = QZ_T("\\") + WideText(253, QZ_T('d')) + QZ_T("\\");
    const WideText dir256 = QZ_T("\\") + WideText(254, QZ_T('d')) + QZ_T("\\");
    const WideText name256(256, QZ_T('n'));
    // The directory ends at the last slash of either kind, and the extension starts at the last
    // dot after it. So dir.x in row 2 gives no extension, and .profile in row 5 is extension
    // alone.
    const Row rows[] = {
        {QZ_T("C:\\Program Files\\Host\\host.exe"), QZ_T("C:"), QZ_T("\\Program Files\\Host\\"),
         QZ_T("host"), QZ_T(".exe")},                                                       // 0
        {QZ_T("C:\\a.b.exe"), QZ_T("C:"), QZ_T("\\"), QZ_T("a.b"), QZ_T(".exe")},           // 1
        {QZ_T("C:\\dir.x\\noext"), QZ_T("C:"), QZ_T("\\dir.x\\"), QZ_T("noext"), QZ_T("")}, // 2
        {QZ_T("\\\\server\\share\\a.b"), QZ_T(""), QZ_T("\\\\server\\share\\"), QZ_T("a"),
         QZ_T(".b")},                                                                   // 3
        {QZ_T("dir/x."), QZ_T(""), QZ_T("dir/"), QZ_T("x"), QZ_T(".")},                 // 4
        {QZ_T(".profile"), QZ_T(""), QZ_T(""), QZ_T(""), QZ_T(".profile")},             // 5
        {QZ_T("C:file"), QZ_T("C:"), QZ_T(""), QZ_T("file"), QZ_T("")},                 // 6
        {QZ_T("a\\b/c.d\\e"), QZ_T(""), QZ_T("a\\b/c.d\\"), QZ_T("e"), QZ_T("")},       // 7
        {QZ_T("C:") + dir255 + QZ_T("f.x"), QZ_T("C:"), dir255, QZ_T("f"), QZ_T(".x")}, // 8
        {QZ_T("C:") + dir256 + QZ_T("f.x"), QZ_T(""), QZ_T(""), QZ_T(""), QZ_T("")},    // 9
        {QZ_T("C:\\") + name256 + QZ_T(".x"), QZ_T(""), QZ_T(""), QZ_T(""), QZ_T("")},  // 10
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        // Three units hold the drive letter, the colon and the terminator. The question marks show
        // whether an empty part was really written or merely left alone.
        WCHAR drive[3] = QZ_T("?");
        WCHAR dir[MAX_PATH] = QZ_T("?");
        // MAX_PATH is 260, so even the name of 256 characters would fit with its terminator if it
        // were stored unchecked.
        WCHAR name[MAX_PATH] = QZ_T("?");
        WCHAR ext[MAX_PATH] = QZ_T("?");
        _wsplitpath(rows[i].path.c_str(), drive, dir, name, ext);
        EXPECT_EQ(rows[i].drive, WideText(drive)) << "row " << i;
        EXPECT_EQ(rows[i].dir, WideText(dir)) << "row " << i;
        EXPECT_EQ(rows[i].name, WideText(name)) << "row " << i;
        EXPECT_EQ(rows[i].ext, WideText(ext)) << "row " << i;
    }
}

// Covers the sizes and pointers at the edge: an empty block still has to be freed, a null pointer
// cannot be grown, and freeing null succeeds.
TEST(Conformance, HeapEdges)
{
    HANDLE heap = GetProcessHeap();
    void* block = HeapAlloc(heap, 0, 0);
    EXPECT_NE(nullptr, block) << "an empty block is still a block";
    EXPECT_EQ(nullptr, HeapReAlloc(heap, 0, nullptr, 16)) << "nothing to grow";
    EXPECT_TRUE(HeapFree(heap, 0, block));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

// The thread that holds the lock takes it again; other threads still wait for the last leave.
TEST(Conformance, LockIsRecursiveAndExclusive)
{
    qzPlatform::CThreadLock lock;
    ASSERT_TRUE(qzPlatform::CreateLock(lock));
    // A plain variable rather than an atomic one, so that a lock which lets two threads in would
    // lose additions and leave the total below 8000.
    long shared = 0; // guarded by the lock only
    std::atomic<int> inside{0};
    std::atomic<bool> overlapped{false};
    auto work = [&]()
    {
        for (int i = 0; i < 2000; ++i)
        {
            // Entered twice, to be left twice below. A lock that is not recursive would hang at
            // the second entry, and one that opened at the first leave would let another thread in
            // too early.
            ASSERT_EQ(qzPlatform::LockEntry::Entered, qzPlatform::EnterLock(lock));
            ASSERT_EQ(qzPlatform::LockEntry::Entered, qzPlatform::EnterLock(lock));
            // A value other than 0 before the addition means that another thread is between the
            // same two points.
            if (inside.fetch_add(1) != 0)
            {
                overlapped = true;
            }
            const long seen = shared;
            // Gives the other threads a chance to run between the read and the write, where a
            // missing exclusion would do damage.
            std::this_thread::yield();
            shared = seen + 1;
            // Counted down before the lock is left; afterwards the next thread could enter and see
            // this one still counted.
            inside.fetch_sub(1);
            qzPlatform::LeaveLock(lock);
            qzPlatform::LeaveLock(lock);
        }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
    {
        threads.emplace_back(work);
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    // Deleted after the joins, when no thread can be using it.
    qzPlatform::DeleteLock(lock);
    EXPECT_FALSE(overlapped.load());
    // Four threads with 2000 rounds each.
    EXPECT_EQ(8000, shared);
}

// What the lock asks to tell a dead holder: a thread that ended is still found while a handle to
// it is held, and that handle is signalled; once none is held, its id names no thread. A live
// thread's handle is not signalled, and it was created before now.
TEST(Conformance, OpenThreadTellsLiveEndedAndMissingThreads)
{
    // SYNCHRONIZE is needed for the wait and the query right for GetThreadTimes.
    constexpr DWORD kAccess = SYNCHRONIZE | THREAD_QUERY_LIMITED_INFORMATION;
    const auto createdBeforeNow = [](HANDLE thread)
    {
        FILETIME created = {};
        FILETIME exited = {};
        FILETIME kernel = {};
        FILETIME user = {};
        FILETIME now = {};
        // All four outputs are required by the call, though only the creation time is used.
        const BOOL known = GetThreadTimes(thread, &created, &exited, &kernel, &user);
        GetSystemTimeAsFileTime(&now);
        // The two halves are joined into one number of 100 ns ticks, so that times can be compared
        // as integers.
        const auto ticks = [](const FILETIME& time)
        { return static_cast<uint64_t>(time.dwHighDateTime) << 32 | time.dwLowDateTime; };
        // A creation time of 0 would pass the comparison with now, so it is ruled out on its own.
        return known && ticks(created) != 0 && ticks(created) <= ticks(now);
    };
    HANDLE self = OpenThread(kAccess, FALSE, GetCurrentThreadId());
    ASSERT_NE(nullptr, self);
    // A wait of 0 ms asks for the state without blocking: a timeout means that the thread is still
    // running.
    EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(self, 0));
    EXPECT_TRUE(createdBeforeNow(self));
    EXPECT_TRUE(CloseHandle(self));

    DWORD id = 0;
    HANDLE held = nullptr;
    // The thread opens a handle to itself while it certainly runs. After the join that handle is
    // what keeps its id known.
    std::thread(
        [&]()
        {
            id = GetCurrentThreadId();
            held = OpenThread(kAccess, FALSE, id);
        })
        .join();
    ASSERT_NE(nullptr, held);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(held, 0));
    // A thread being found by its id does not mean that it is alive; it takes the wait below to
    // tell.
    HANDLE again = OpenThread(kAccess, FALSE, id);
    ASSERT_NE(nullptr, again) << "found while a handle is held";
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(again, 0));
    EXPECT_TRUE(createdBeforeNow(again));
    EXPECT_TRUE(CloseHandle(again));
    // Closes the last handle to the ended thread. Both have to be closed before the loop below,
    // which expects the id to be unknown.
    EXPECT_TRUE(CloseHandle(held));
    // Besides the ended thread's id, 0 is tried, which is not the id of a thread that can be
    // opened.
    for (const DWORD missing : {id, DWORD{0}})
    {
        SetLastError(kSentinel);
        EXPECT_EQ(nullptr, OpenThread(kAccess, FALSE, missing)) << missing;
        EXPECT_EQ(static_cast<DWORD>(ERROR_INVALID_PARAMETER), GetLastError()) << missing;
    }
}

// A holder that ends holding the lock, once or recursively, leaves it to the next thread, which
// is told so and then holds it as any holder does.
TEST(Conformance, LockOfAnEndedHolderIsTakenOver)
{
    // On the heap, because a thread that hangs in EnterLock would go on using the lock after this
    // function has returned. The failure branch then gives up ownership instead of destroying it.
    auto lock = std::make_unique<qzPlatform::CThreadLock>();
    ASSERT_TRUE(qzPlatform::CreateLock(*lock));
    qzPlatform::CThreadLock& shared = *lock;
    // Enters twice and ends without leaving, so the lock is left behind with a dead holder and a
    // depth of two.
    std::thread(
        [&shared]()
        {
            qzPlatform::EnterLock(shared);
            qzPlatform::EnterLock(shared);
        })
        .join();
    qzPlatform::LockEntry first = qzPlatform::LockEntry::Failed;
    qzPlatform::LockEntry second = qzPlatform::LockEntry::Failed;
    // The entry runs under a time limit, so a takeover that does not happen is a failed test and
    // not a hung run.
    if (!qzTest::ReturnsInTime(
            [&]()
            {
                first = qzPlatform::EnterLock(shared);
                second = qzPlatform::EnterLock(shared);
                qzPlatform::LeaveLock(shared);
                qzPlatform::LeaveLock(shared);
            }))
    {
        lock.release(); // still in use by the hung thread
        FAIL() << "the lock of an ended holder is never taken over";
    }
    EXPECT_EQ(qzPlatform::LockEntry::TakenOver, first);
    // The takeover starts the depth afresh: the second entry is an ordinary recursive one, and two
    // leaves set the lock free whatever depth the dead holder had.
    EXPECT_EQ(qzPlatform::LockEntry::Entered, second);
    // A depth left over from the dead holder would show here, as the lock would still count as
    // held after the two leaves.
    EXPECT_EQ(qzPlatform::LockEntry::Entered, qzPlatform::EnterLock(shared)) << "left free";
    qzPlatform::LeaveLock(shared);
    qzPlatform::DeleteLock(shared);
}

// A live holder keeps the lock however long it holds it: the waiter asks whether it exists
// several times meanwhile, and gets the lock only once it is left.
TEST(Conformance, LockOfALiveHolderIsNeverTakenOver)
{
    qzPlatform::CThreadLock lock;
    ASSERT_TRUE(qzPlatform::CreateLock(lock));
    std::atomic<bool> held{false};
    std::atomic<bool> left{false};
    // Sets left before it leaves the lock, so whoever enters afterwards has to see it as true.
    std::thread holder(
        [&]()
        {
            ASSERT_EQ(qzPlatform::LockEntry::Entered, qzPlatform::EnterLock(lock));
            held = true;
            // Long enough for the waiter to look at the holder more than once before the lock is
            // free.
            Sleep(300);
            left = true;
            qzPlatform::LeaveLock(lock);
        });
    // Waits until the other thread has the lock; otherwise this one could enter first and there
    // would be nothing to wait for.
    while (!held)
    {
        std::this_thread::yield();
    }
    // Entered rather than TakenOver: the lock was left in the regular way, so the data it guards
    // needs no repair.
    EXPECT_EQ(qzPlatform::LockEntry::Entered, qzPlatform::EnterLock(lock));
    EXPECT_TRUE(left.load());
    qzPlatform::LeaveLock(lock);
    // Joined before the lock is deleted, as the holder may still be inside LeaveLock when this
    // thread gets in.
    holder.join();
    qzPlatform::DeleteLock(lock);
}

} // namespace
