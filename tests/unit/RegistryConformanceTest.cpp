// What the registry calls do, pinned to Wine: results, error codes, sizes and what a call leaves
// in buffers it was given. The same cases run against the host simulation and against Wine.
#include "platform/Platform.h"
#include "platform/sim/SimControl.h"
#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

using qzTest::Narrow;
using qzTest::Widen;
using qzTest::WideText;

// Output variables are filled with this before a call, so a test can tell a value the call wrote
// from one it left alone. The same number serves as the last error that the calls must not change.
constexpr DWORD kSentinel = 0xdeadbeef;
// Fills byte buffers beforehand; a byte still holding it afterwards was not written by the call.
constexpr BYTE kMarker = 0xcc;

// Takes the digits from the lowest up and puts each in front of the others: 305 grows as 5, 05,
// 305. The loop tests at its end, so that 0 gives "0" and not an empty text.
WideText Decimal(DWORD number)
{
    WideText digits;
    do
    {
        digits.insert(digits.begin(), static_cast<WCHAR>(u'0' + number % 10));
        number /= 10;
    } while (number != 0);
    return digits;
}

// Below Software, a key of this process's own, so leftovers of an aborted run do not interfere
// and the whole of it can go when a case ends.
WideText ProcessScratch()
{
    // The process id keeps two runs at the same time out of each other's keys. Both kinds of
    // fixture remove this key as a whole, so nothing else may be stored below it.
    return QZ_T("OrvAdLogTest-") + Decimal(GetCurrentProcessId());
}

// Suite and test name joined by a dot, which is no path separator, so the result is a single key
// name such as Registry.MissingValueFailsWithFileNotFound. It works only while a test runs:
// outside one there is no current test info to read.
WideText CaseName()
{
    const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
    return Widen(info->test_suite_name()) + QZ_T(".") + Widen(info->name());
}

// Probes whether a key can be opened in a view and keeps no handle. A view of 0 adds no flag and
// so asks for the default view.
LONG OpenResult(HKEY root, const WideText& path, REGSAM view)
{
    HKEY key = nullptr;
    const LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key);
    if (result == ERROR_SUCCESS)
    {
        RegCloseKey(key);
    }
    return result;
}

// The number in value "v" of the key at path, or minus the error of the open or the query.
long long NumberAt(HKEY root, const WideText& path, REGSAM view)
{
    // Starts as null and is closed below only after an open that worked.
    HKEY key = nullptr;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, &key);
    if (result != ERROR_SUCCESS)
    {
        // The failed open comes back negative, ERROR_FILE_NOT_FOUND (2) as -2, so a missing key
        // cannot pass for one of the positive numbers the view tests store.
        return -result;
    }
    // The size goes in as the room in the buffer, four bytes, and comes out as the size of the
    // data.
    DWORD number = 0;
    DWORD size = sizeof number;
    result =
        RegQueryValueExW(key, QZ_T("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size);
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? number : -result;
}

// Each case works below its own key HKCU\Software\OrvAdLogTest-<pid>\<case>, made fresh; the
// process's key goes with it.
class Registry : public ::testing::Test
{
protected:
    // Clears before it creates: a run that was aborted may have left keys under a process id that
    // is now used again, and their values would upset the enumeration cases.
    void SetUp() override
    {
        parent_ = QZ_T("Software\\") + ProcessScratch();
        path_ = parent_ + QZ_T("\\") + CaseName();
        // The result is ignored, because normally there is no such key to delete.
        RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str());
        // Makes the process's key on the way to the case's key, so one call is enough.
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path_.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key_, nullptr));
    }

    void TearDown() override
    {
        // A case must leave key_ open and its parent in place, since both the close and the delete
        // are expected to succeed here.
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key_));
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, parent_.c_str()));
    }

    // The size is in bytes, not characters. A failed ASSERT leaves only this helper, not the test
    // that called it, so the test goes on with the value missing.
    void Set(const WCHAR* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key_, name, 0, type, static_cast<const BYTE*>(data), size));
    }

    void SetNumber(const WCHAR* name, DWORD number)
    {
        Set(name, REG_DWORD, &number, sizeof number);
    }

    // The caller owns the handle and has to close it. The sub-key may be a path of several levels,
    // as in tree\x\y.
    HKEY Create(const WCHAR* subKey)
    {
        HKEY key = nullptr;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, subKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                                                 nullptr, &key, nullptr));
        return key;
    }

    // Names in enumeration order.
    std::vector<WideText> Names()
    {
        // The count of names found so far is also the index to ask for next, so the list must grow
        // by one for each successful call.
        std::vector<WideText> names;
        WCHAR name[64];
        DWORD length = 64;
        // Any result but success ends the loop, also ERROR_MORE_DATA: a name of 64 characters or
        // more would cut the list short without an error.
        while (RegEnumValueW(key_, static_cast<DWORD>(names.size()), name, &length, nullptr,
                             nullptr, nullptr, nullptr) == ERROR_SUCCESS)
        {
            names.emplace_back(name, length);
            // The call replaced the capacity with the length of the name, so it has to be set
            // again, or the next longer name would not fit.
            length = 64;
        }
        return names;
    }

    // The process's key below HKEY_CURRENT_USER, deleted as a whole before and after each case.
    WideText parent_;
    // The case's own key, below parent_.
    WideText path_;
    // The case's key with full access, open from SetUp to TearDown.
    HKEY key_ = nullptr;
};

TEST_F(Registry, OpenOfMissingKeyFailsWithFileNotFound)
{
    // The second path lacks its parent as well, and the error is the same.
    const WCHAR* const missing[] = {QZ_T("missing"), QZ_T("missing\\deeper")};
    for (const WCHAR* subKey : missing)
    {
        // A handle that is not null to begin with: only then does the null below show that the
        // failed open cleared it.
        HKEY key = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x1234));
        EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key_, subKey, 0, KEY_READ, &key))
            << Narrow(subKey);
        EXPECT_EQ(nullptr, key) << Narrow(subKey);
    }
    HKEY key = nullptr;
    // Software can be opened by its plain name; the leading backslash alone makes the path a bad
    // one.
    EXPECT_EQ(ERROR_BAD_PATHNAME,
              RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T("\\Software"), 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T("Software"), 0, KEY_READ, nullptr));
}

TEST_F(Registry, OpenWithoutSubKeyGivesANewHandleExceptForARoot)
{
    // An empty sub-key and a null one both mean the key itself. Each open gives a separate handle,
    // which has to be closed separately.
    HKEY empty = nullptr;
    HKEY null = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, QZ_T(""), 0, KEY_ALL_ACCESS, &empty));
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, nullptr, 0, KEY_ALL_ACCESS, &null));
    EXPECT_NE(key_, empty);
    EXPECT_NE(key_, null);
    EXPECT_NE(empty, null);
    // Written through key_ and read through the other handle, which shows that both stand for the
    // same key.
    SetNumber(QZ_T("v"), 7);
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(empty, QZ_T("v"), nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(&number), &size));
    EXPECT_EQ(7u, number);
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(empty));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(null));

    HKEY root = nullptr;
    // For a root the predefined handle itself comes back, so there is no new handle to close.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T(""), 0, KEY_READ, &root));
    EXPECT_EQ(HKEY_CURRENT_USER, root);
}

TEST_F(Registry, CreateMakesIntermediateKeysAndTellsNewFromExisting)
{
    struct Row
    {
        const WCHAR* subKey;
        DWORD disposition;
    };
    // The rows build on each other and must stay in this order. Row 0 makes a, a\b and a\b\c; row
    // 1 finds the last of them in other letter case; row 2 finds a\b in spite of the doubled and
    // the trailing backslash; row 3 adds only d below the existing a.
    const Row rows[] = {
        /* 0 */ {QZ_T("a\\b\\c"), REG_CREATED_NEW_KEY},
        /* 1 */ {QZ_T("A\\B\\C"), REG_OPENED_EXISTING_KEY},
        /* 2 */ {QZ_T("a\\\\b\\"), REG_OPENED_EXISTING_KEY},
        /* 3 */ {QZ_T("a\\d"), REG_CREATED_NEW_KEY},
        // Wine counts the key opened as itself as created.
        /* 4 */ {QZ_T(""), REG_CREATED_NEW_KEY},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        HKEY key = nullptr;
        DWORD disposition = kSentinel;
        EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(key_, rows[i].subKey, 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &key, &disposition))
            << "row " << i;
        EXPECT_EQ(rows[i].disposition, disposition) << "row " << i;
        EXPECT_NE(key_, key) << "row " << i;
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key)) << "row " << i;
    }
    HKEY key = nullptr;
    // The key in the middle, made only as a step towards a\b\c, can be opened by itself.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(key_, QZ_T("a\\B"), 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    // The 1 is the reserved argument, which has to be 0.
    EXPECT_EQ(ERROR_INVALID_PARAMETER, RegCreateKeyExW(key_, QZ_T("x"), 1, nullptr, 0,
                                                       KEY_ALL_ACCESS, nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_BAD_PATHNAME, RegCreateKeyExW(key_, QZ_T("\\x"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                  nullptr, &key, nullptr));
}

TEST_F(Registry, QueryReportsTypeAndExactSize)
{
    // Eight different bytes, so a lost or swapped byte shows in the comparison.
    const unsigned long long qword = 0x8877665544332211ULL;
    const DWORD dword = 0x11223344;
    struct Row
    {
        const WCHAR* name;
        DWORD type;
        const void* data;
        // Bytes, with two to a character. "ab" and its NUL make 6; the multi-string is a, NUL, b,
        // NUL and the literal's own NUL, 5 characters or 10 bytes; row 3 stops in the middle of a
        // character.
        DWORD size;
    };
    // The unterminated strings are cut from longer text, so that no NUL follows their data.
    const Row rows[] = {
        /* 0 */ {QZ_T("sz"), REG_SZ, QZ_T("ab"), 6},
        /* 1 */ {QZ_T("expand"), REG_EXPAND_SZ, QZ_T("%TEMP%"), 14},
        /* 2 */ {QZ_T("unterminated"), REG_SZ, QZ_T("abc"), 4},
        /* 3 */ {QZ_T("odd"), REG_SZ, QZ_T("abc"), 3},
        /* 4 */ {QZ_T("only terminator"), REG_SZ, QZ_T(""), 2},
        /* 5 */ {QZ_T("multi"), REG_MULTI_SZ, QZ_T("a\0b\0"), 10},
        /* 6 */ {QZ_T("dword"), REG_DWORD, &dword, 4},
        /* 7 */ {QZ_T("qword"), REG_QWORD, &qword, 8},
        /* 8 */ {QZ_T("empty"), REG_BINARY, nullptr, 0},
    };
    // All values are stored before the first is queried, so each query has to pick its value from
    // among nine.
    for (const Row& row : rows)
    {
        Set(row.name, row.type, row.data, row.size);
    }
    for (const Row& row : rows)
    {
        const DWORD expectedSize = row.size;
        const BYTE* stored = static_cast<const BYTE*>(row.data);
        DWORD type = kSentinel;
        DWORD size = kSentinel;
        // Without a buffer the call only reports, so whatever the size held before does not count
        // as a capacity.
        EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, row.name, nullptr, &type, nullptr, &size))
            << Narrow(row.name);
        EXPECT_EQ(row.type, type) << Narrow(row.name);
        EXPECT_EQ(expectedSize, size) << Narrow(row.name);

        // One byte more than the call is told about: it has to keep its marker. It also gives the
        // empty value a buffer pointer that is not null.
        std::vector<BYTE> buffer(expectedSize + 1, kMarker);
        type = kSentinel;
        size = expectedSize;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key_, row.name, nullptr, &type, buffer.data(), &size))
            << Narrow(row.name);
        EXPECT_EQ(row.type, type) << Narrow(row.name);
        EXPECT_EQ(expectedSize, size) << Narrow(row.name);
        // For the empty value stored is null and the size 0, which makes an empty range on both
        // sides.
        EXPECT_EQ(std::vector<BYTE>(stored, stored + row.size),
                  std::vector<BYTE>(buffer.begin(), buffer.end() - 1))
            << Narrow(row.name);
        EXPECT_EQ(kMarker, buffer.back()) << Narrow(row.name);
    }
    // With no outputs at all the call still tells whether the value exists.
    EXPECT_EQ(ERROR_SUCCESS,
              RegQueryValueExW(key_, QZ_T("sz"), nullptr, nullptr, nullptr, nullptr));
}

// Two spare bytes after a string that does not end in NUL get a NUL; the size does not count it.
TEST_F(Registry, QueryTerminatesAStringWhenTheBufferHasRoom)
{
    // Four bytes of "abc" are the characters a and b, and the c behind them keeps the store from
    // adding a terminator.
    Set(QZ_T("unterminated"), REG_SZ, QZ_T("abc"), 4);
    Set(QZ_T("odd"), REG_SZ, QZ_T("abc"), 3);
    Set(QZ_T("binary"), REG_BINARY, QZ_T("abc"), 4);
    Set(QZ_T("terminated"), REG_SZ, QZ_T("ab"), 6);
    struct Row
    {
        const WCHAR* name;
        // The room the call is told about, in bytes. The real buffer has 8 in every row, so a
        // write beyond the stated room shows.
        DWORD capacity;
        DWORD size;
        std::vector<BYTE> buffer;
    };
    // The NUL needs two whole bytes after the data. Four bytes of data get it with a capacity of 6
    // but not 5; three bytes get it at offsets 3 and 4 with a capacity of 5 but not 4. Binary data
    // gets none even with four bytes spare, and in row 5 the zeros at offsets 4 and 5 are the
    // string's own.
    const Row rows[] = {
        /* 0 */ {QZ_T("unterminated"), 5, 4, {'a', 0, 'b', 0, kMarker, kMarker, kMarker, kMarker}},
        /* 1 */ {QZ_T("unterminated"), 6, 4, {'a', 0, 'b', 0, 0, 0, kMarker, kMarker}},
        /* 2 */ {QZ_T("odd"), 4, 3, {'a', 0, 'b', kMarker, kMarker, kMarker, kMarker, kMarker}},
        /* 3 */ {QZ_T("odd"), 5, 3, {'a', 0, 'b', 0, 0, kMarker, kMarker, kMarker}},
        /* 4 */ {QZ_T("binary"), 8, 4, {'a', 0, 'b', 0, kMarker, kMarker, kMarker, kMarker}},
        /* 5 */ {QZ_T("terminated"), 8, 6, {'a', 0, 'b', 0, 0, 0, kMarker, kMarker}},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        std::vector<BYTE> buffer(8, kMarker);
        DWORD size = rows[i].capacity;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key_, rows[i].name, nullptr, nullptr, buffer.data(), &size))
            << "row " << i;
        EXPECT_EQ(rows[i].size, size) << "row " << i;
        EXPECT_EQ(rows[i].buffer, buffer) << "row " << i;
    }
}

// Wine looks at the character after the given size: a string whose size left out its NUL
// terminator is stored with it.
TEST_F(Registry, SetCountsATerminatorLeftOutOfTheSize)
{
    // The three differ in one thing each: "ab" has its NUL right after the 4 bytes and is stored
    // with 6; the same bytes as binary stay 4; "abc" has a c there and also stays 4.
    Set(QZ_T("string"), REG_SZ, QZ_T("ab"), 4);
    Set(QZ_T("binary"), REG_BINARY, QZ_T("ab"), 4);
    Set(QZ_T("followed"), REG_SZ, QZ_T("abc"), 4);
    const std::pair<const WCHAR*, DWORD> rows[] = {
        {QZ_T("string"), 6}, {QZ_T("binary"), 4}, {QZ_T("followed"), 4}};
    for (const auto& row : rows)
    {
        DWORD size = kSentinel;
        EXPECT_EQ(ERROR_SUCCESS,
                  RegQueryValueExW(key_, row.first, nullptr, nullptr, nullptr, &size));
        EXPECT_EQ(row.second, size) << Narrow(row.first);
    }
    // Null data is refused only when the size says there is some; with size 0 it stores an empty
    // value.
    EXPECT_EQ(ERROR_NOACCESS, RegSetValueExW(key_, QZ_T("null"), 0, REG_BINARY, nullptr, 4));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key_, QZ_T("null"), 0, REG_BINARY, nullptr, 0));
}

TEST_F(Registry, ShortBufferGivesMoreDataWithTheNeededSizeAndLeavesTheBuffer)
{
    const unsigned long long qword = 1;
    const DWORD dword = 1;
    Set(QZ_T("qword"), REG_QWORD, &qword, 8);
    Set(QZ_T("dword"), REG_DWORD, &dword, 4);
    Set(QZ_T("sz"), REG_SZ, QZ_T("ab"), 6);
    Set(QZ_T("unterminated"), REG_SZ, QZ_T("abc"), 4);
    struct Row
    {
        const WCHAR* name;
        DWORD capacity;
        DWORD type;
        DWORD size;
    };
    // Row 3 has a buffer but no room: that is a short buffer, not a size query, which would
    // succeed. Row 4 needs 4 bytes, without counting the NUL that a larger buffer would get.
    const Row rows[] = {
        /* 0 */ {QZ_T("qword"), 4, REG_QWORD, 8},
        /* 1 */ {QZ_T("dword"), 3, REG_DWORD, 4},
        /* 2 */ {QZ_T("sz"), 5, REG_SZ, 6},
        /* 3 */ {QZ_T("sz"), 0, REG_SZ, 6},
        /* 4 */ {QZ_T("unterminated"), 3, REG_SZ, 4},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        std::vector<BYTE> buffer(8, kMarker);
        DWORD type = kSentinel;
        DWORD size = rows[i].capacity;
        // The error comes as the return value only; the thread's last error has to stay as it is.
        SetLastError(kSentinel);
        EXPECT_EQ(ERROR_MORE_DATA,
                  RegQueryValueExW(key_, rows[i].name, nullptr, &type, buffer.data(), &size))
            << "row " << i;
        // Type and needed size are reported although no data is, so a caller can make a buffer of
        // the right size and ask again.
        EXPECT_EQ(rows[i].type, type) << "row " << i;
        EXPECT_EQ(rows[i].size, size) << "row " << i;
        EXPECT_EQ(std::vector<BYTE>(8, kMarker), buffer) << "row " << i;
        EXPECT_EQ(kSentinel, GetLastError()) << "row " << i;
    }
}

TEST_F(Registry, MissingValueFailsWithFileNotFound)
{
    BYTE buffer[4] = {kMarker, kMarker, kMarker, kMarker};
    DWORD type = kSentinel;
    DWORD size = sizeof buffer;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key_, QZ_T("missing"), nullptr, &type, buffer, &size));
    EXPECT_EQ(kSentinel, type);
    // With a buffer the size keeps the capacity that was passed in, so after this error it says
    // nothing about the value.
    EXPECT_EQ(sizeof buffer, size);
    EXPECT_EQ(kMarker, buffer[0]);

    // A size query is told 0.
    size = kSentinel;
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key_, QZ_T("missing"), nullptr, &type, nullptr, &size));
    EXPECT_EQ(0u, size);
    EXPECT_EQ(kSentinel, type);

    // A fresh key has no default value, so a null name fails like any other missing one.
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key_, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, QZ_T("missing")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, nullptr));
}

TEST_F(Registry, DefaultValueAnswersToNullAndToEmptyName)
{
    // Null and empty name mean one value: the 9 replaces the 7, the enumeration shows a single
    // nameless entry, and after a delete by null the empty name finds nothing.
    SetNumber(nullptr, 7);
    SetNumber(QZ_T(""), 9);
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, nullptr, nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(&number), &size));
    EXPECT_EQ(9u, number);
    EXPECT_EQ(std::vector<WideText>{WideText()}, Names());
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteValueW(key_, QZ_T("")));
}

TEST_F(Registry, ValueNamesIgnoreCaseAndKeepTheFirstSpelling)
{
    SetNumber(QZ_T("Name"), 1);
    // Replaces the number but not the spelling: the enumeration still says Name, while a query in
    // a third spelling reads 2.
    SetNumber(QZ_T("NAME"), 2);
    EXPECT_EQ(std::vector<WideText>{QZ_T("Name")}, Names());
    DWORD number = 0;
    DWORD size = sizeof number;
    EXPECT_EQ(ERROR_SUCCESS, RegQueryValueExW(key_, QZ_T("nAmE"), nullptr, nullptr,
                                              reinterpret_cast<BYTE*>(&number), &size));
    EXPECT_EQ(2u, number);
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, QZ_T("name")));
    EXPECT_TRUE(Names().empty());
}

// Wine enumerates by name, ignoring case (letters fold to lower case), not by creation.
TEST_F(Registry, EnumerationRunsInCaseInsensitiveNameOrderThenEnds)
{
    // Created out of order on purpose, so that order of creation and order of name cannot be
    // confused.
    const WCHAR* const created[] = {QZ_T("c"), QZ_T("Zeta"), QZ_T("A"),
                                    QZ_T("b"), QZ_T(""),     QZ_T("_x")};
    for (const WCHAR* name : created)
    {
        SetNumber(name, 1);
    }
    // The underscore (0x5F) tells the folding apart: it comes before a (0x61) but after A (0x41),
    // so it stands before "A" only if letters are compared in lower case.
    const std::vector<WideText> expected = {QZ_T(""),  QZ_T("_x"), QZ_T("A"),
                                            QZ_T("b"), QZ_T("c"),  QZ_T("Zeta")};
    EXPECT_EQ(expected, Names());

    WCHAR name[8];
    DWORD length = 8;
    DWORD type = kSentinel;
    DWORD size = kSentinel;
    // Six values have the indexes 0 to 5, so 6 is the first one past the end. Nothing is written
    // there, not even the length.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(key_, 6, name, &length, nullptr, &type, nullptr, &size));
    EXPECT_EQ(8u, length);
    EXPECT_EQ(kSentinel, type);
    EXPECT_EQ(kSentinel, size);
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(key_, 1000, name, &length, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Registry, EnumeratedNameNeedsRoomForItsTerminator)
{
    struct Row
    {
        size_t nameLength;
        DWORD capacity;
        LONG result;
    };
    // The capacity counts the terminator: five characters need 6, and 259 need 260. Row 4 is one
    // character too long for the 260 that just suffice in row 3.
    const Row rows[] = {
        /* 0 */ {5, 6, ERROR_SUCCESS},
        /* 1 */ {5, 5, ERROR_MORE_DATA},
        /* 2 */ {5, 0, ERROR_MORE_DATA},
        /* 3 */ {259, 260, ERROR_SUCCESS},
        /* 4 */ {260, 260, ERROR_MORE_DATA},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const WideText valueName(rows[i].nameLength, QZ_T('n'));
        SetNumber(valueName.c_str(), 1);
        // Longer than the longest name with its terminator, and filled, so that an untouched name
        // can be recognised.
        std::vector<WCHAR> name(300, 0xcccc);
        DWORD length = rows[i].capacity;
        DWORD type = kSentinel;
        DWORD size = kSentinel;
        EXPECT_EQ(rows[i].result,
                  RegEnumValueW(key_, 0, name.data(), &length, nullptr, &type, nullptr, &size))
            << "row " << i;
        // The type and the data size come even when the name does not fit.
        EXPECT_EQ(DWORD{REG_DWORD}, type) << "row " << i;
        EXPECT_EQ(4u, size) << "row " << i;
        if (rows[i].result == ERROR_SUCCESS)
        {
            // On success the length leaves the terminator out: 5 for a capacity of 6.
            EXPECT_EQ(rows[i].nameLength, length) << "row " << i;
            EXPECT_EQ(valueName, WideText(name.data())) << "row " << i;
        }
        else
        {
            // On failure the length stays at the capacity and does not give the room needed,
            // unlike the data size of a query. A caller has to try larger buffers by itself.
            EXPECT_EQ(rows[i].capacity, length) << "row " << i;
            EXPECT_EQ(0xcccc, name[0]) << "row " << i;
        }
        // The next row asks for index 0 again, so its value has to be the only one.
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key_, valueName.c_str())) << "row " << i;
    }
}

TEST_F(Registry, EnumeratedDataFollowsTheQueryRules)
{
    // Five characters and the NUL, 12 bytes.
    Set(QZ_T("alpha"), REG_SZ, QZ_T("hello"), 12);
    WCHAR name[8];
    DWORD length = 8;
    BYTE data[16];
    std::memset(data, kMarker, sizeof data);
    // Too small for the data, while the name has room enough. The call fails, yet it delivers the
    // name, its length and the size needed; only the data is held back.
    DWORD size = 4;
    EXPECT_EQ(ERROR_MORE_DATA,
              RegEnumValueW(key_, 0, name, &length, nullptr, nullptr, data, &size));
    EXPECT_EQ(12u, size);
    EXPECT_EQ(WideText(QZ_T("alpha")), WideText(name));
    EXPECT_EQ(5u, length);
    EXPECT_EQ(kMarker, data[0]);

    length = 8;
    // Both in-out arguments are set again, since the call before left 5 and 12 in them.
    size = sizeof data;
    DWORD type = kSentinel;
    EXPECT_EQ(ERROR_SUCCESS, RegEnumValueW(key_, 0, name, &length, nullptr, &type, data, &size));
    EXPECT_EQ(DWORD{REG_SZ}, type);
    EXPECT_EQ(12u, size);
    EXPECT_EQ(0, std::memcmp(QZ_T("hello"), data, 12));
    // The string brought its own terminator, so no second one is added although there is room.
    EXPECT_EQ(kMarker, data[12]);

    length = 8;
    EXPECT_EQ(ERROR_SUCCESS,
              RegEnumValueW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
}

TEST_F(Registry, BadArgumentsGiveInvalidParameter)
{
    SetNumber(QZ_T("v"), 1);
    BYTE data[4];
    DWORD reserved = 0;
    DWORD size = sizeof data;
    WCHAR name[8];
    DWORD length = 8;
    // A buffer without a size gives the call no capacity to respect. The enumeration below refuses
    // the same combination.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExW(key_, QZ_T("v"), nullptr, nullptr, data, nullptr));
    // The reserved pointer itself has to be null; pointing it at a zero is refused too.
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegQueryValueExW(key_, QZ_T("v"), &reserved, nullptr, data, &size));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumValueW(key_, 0, nullptr, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumValueW(key_, 0, name, nullptr, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumValueW(key_, 0, name, &length, &reserved, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_PARAMETER,
              RegEnumValueW(key_, 0, name, &length, nullptr, nullptr, data, nullptr));
}

TEST_F(Registry, DeleteTreeWithoutSubKeyEmptiesTheKeyAndKeepsIt)
{
    // Both handles stay open while their keys are deleted, because the test is also about what
    // such handles do afterwards.
    HKEY tree = Create(QZ_T("tree"));
    HKEY leaf = Create(QZ_T("tree\\x\\y"));
    const DWORD number = 1;
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(tree, QZ_T("v"), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&number), 4));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegDeleteTreeW(key_, QZ_T("missing")));

    // Takes the values and all keys below, here v, x and x\y, but leaves tree itself open and
    // usable.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(tree, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, OpenResult(key_, QZ_T("tree"), 0));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(tree, QZ_T("v"), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenResult(key_, QZ_T("tree\\x"), 0));
    // A handle to a deleted key stays open and says so.
    EXPECT_EQ(ERROR_KEY_DELETED, RegSetValueExW(leaf, QZ_T("v"), 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&number), 4));
    EXPECT_EQ(ERROR_KEY_DELETED,
              RegQueryValueExW(leaf, QZ_T("v"), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(leaf));

    // Given by name from its parent, the key itself goes too, and the letter case of the name does
    // not matter.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(key_, QZ_T("TREE")));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenResult(key_, QZ_T("tree"), 0));
    // The handle outlived its key: using it now fails, but it still has to be closed and that
    // succeeds.
    EXPECT_EQ(ERROR_KEY_DELETED, RegDeleteTreeW(tree, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(tree));
}

TEST_F(Registry, ClosedHandleIsInvalidEverywhere)
{
    HKEY key = Create(QZ_T("sub"));
    // No key may be opened between this close and the checks below, since a new handle could get
    // the same value and make the stale one valid again.
    ASSERT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    HKEY out = nullptr;
    WCHAR name[8];
    DWORD length = 8;
    const DWORD number = 1;
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegOpenKeyExW(key, QZ_T("x"), 0, KEY_READ, &out));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCreateKeyExW(key, QZ_T("x"), 0, nullptr, 0, KEY_ALL_ACCESS,
                                                    nullptr, &out, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegQueryValueExW(key, QZ_T("v"), nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE,
              RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegSetValueExW(key, QZ_T("v"), 0, REG_DWORD,
                                                   reinterpret_cast<const BYTE*>(&number), 4));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteValueW(key, QZ_T("v")));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegDeleteTreeW(key, nullptr));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(nullptr));
    // Closing a root succeeds and leaves it usable; TearDown still goes through HKEY_CURRENT_USER
    // afterwards.
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_CURRENT_USER));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(HKEY_LOCAL_MACHINE));
}

TEST_F(Registry, CallsLeaveTheLastErrorAlone)
{
    HKEY key = nullptr;
    WCHAR name[8];
    DWORD length = 8;
    DWORD size = 0;
    // Set once and checked once at the end, so calls that fail and calls that succeed are covered
    // together. A call added in between must not set the last error itself.
    SetLastError(kSentinel);
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, RegOpenKeyExW(key_, QZ_T("missing"), 0, KEY_READ, &key));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND,
              RegQueryValueExW(key_, QZ_T("missing"), nullptr, nullptr, nullptr, &size));
    // The key has no values yet, so index 0 is already past the end.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              RegEnumValueW(key_, 0, name, &length, nullptr, nullptr, nullptr, nullptr));
    SetNumber(QZ_T("v"), 1);
    key = Create(QZ_T("sub"));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(key));
    EXPECT_EQ(kSentinel, GetLastError());
}

// A process on 64-bit Windows, where HKLM\Software has two views. The Windows build's test program
// is a 32-bit one (a WOW64 process) or a 64-bit one, as built, in a 64-bit Wine prefix; the
// simulation is told to be the fixture's kind. The case's key is made in both views, and the
// process's key below Software goes from both when the case ends.
class RegistryViews : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Has to come before the question below, which natively is answered by the simulation.
        // Both calls are virtual, so a derived fixture changes the kind of process and keeps the
        // rest of the set-up.
        Simulate(true);
        if (!IsTheProcess())
        {
            // Leaves SetUp at once and the test body does not run, but TearDown does, with the
            // handles still null.
            GTEST_SKIP() << "not " << Kind();
        }
        scratch_ = ProcessScratch();
        // The same key named in two ways: below_ starts from an open Software key, path_ from
        // HKLM.
        below_ = scratch_ + QZ_T("\\") + CaseName();
        path_ = QZ_T("Software\\") + below_;
        // Software exists on Windows; the simulation starts with an empty registry.
        for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        {
            ASSERT_EQ(ERROR_SUCCESS,
                      RegCreateKeyExW(HKEY_LOCAL_MACHINE, QZ_T("Software"), 0, nullptr, 0,
                                      KEY_ALL_ACCESS | view, nullptr,
                                      view == KEY_WOW64_32KEY ? &software32_ : &software64_,
                                      nullptr));
        }
        // Needs both handles, so it can run only after the loop.
        RemoveScratch();
    }

    void TearDown() override
    {
        // The 64-bit handle is opened last, so if it is there the 32-bit one is too. It is null
        // after a skip, when there is nothing to clean up.
        if (software64_ != nullptr)
        {
            RemoveScratch();
            EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(software32_));
            EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(software64_));
        }
        // Also after a skip, so that later cases meet the ordinary process again.
        Simulate(false);
    }

    // The kind of process this fixture is about, and whether this one is it.
    virtual const char* Kind() const { return "a WOW64 process"; }
    // Both parts are needed: the call has to succeed, and it has to report a 32-bit process
    // running on 64-bit Windows.
    virtual bool IsTheProcess() const
    {
        BOOL wow64 = FALSE;
        return IsWow64Process(GetCurrentProcess(), &wow64) != FALSE && wow64 != FALSE;
    }
    // Does nothing in a Windows build, where the kind of process is settled when it is built; the
    // parameter is unused there.
    virtual void Simulate([[maybe_unused]] bool on) const
    {
#if !defined(_WIN32)
        qzSim::SetWow64(on);
#endif
    }

    // Whatever an earlier run or this case left, in both views.
    void RemoveScratch()
    {
        // Each handle leads to its own view without a flag, so one relative path reaches both
        // copies.
        for (HKEY software : {software32_, software64_})
        {
            // There may be nothing to delete, so the result is not looked at; the open that
            // follows checks that the key is gone.
            RegDeleteTreeW(software, scratch_.c_str());
            EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenResult(software, scratch_, 0));
        }
    }

    // The process's key, relative to Software; what RemoveScratch deletes.
    WideText scratch_;
    WideText below_;
    WideText path_;
    // Software in the 32-bit and in the 64-bit view, open for the whole case.
    HKEY software32_ = nullptr;
    HKEY software64_ = nullptr;
};

// HKLM\Software\Wow6432Node is HKLM\Software unless the 64-bit view is asked for. A relative open
// without a view flag keeps the parent's view, but reopening Software itself does not: it lands
// in the 32-bit view again.
TEST_F(RegistryViews, Wow64ProcessSeesWow6432NodeAsSoftware)
{
    // The same path is made twice, and the number stored tells which view a later read came to: 32
    // for the default one, 64 for the other.
    const REGSAM views[] = {0, KEY_WOW64_64KEY};
    for (REGSAM view : views)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS | view, nullptr, &key, nullptr));
        const DWORD number = view == 0 ? 32 : 64;
        EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, QZ_T("v"), 0, REG_DWORD,
                                                reinterpret_cast<const BYTE*>(&number), 4));
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    }
    HKEY software32 = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_LOCAL_MACHINE, QZ_T("Software"), 0, KEY_READ, &software32));
    HKEY reopened = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(software64_, QZ_T(""), 0, KEY_READ, &reopened));
    HKEY reopened64 = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(software64_, QZ_T(""), 0, KEY_READ | KEY_WOW64_64KEY, &reopened64));
    // The flag used to open HKLM is not handed on: row 10 goes through this handle without a flag
    // and reads 32, and only the flag in row 11 gives 64.
    HKEY machine = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, QZ_T(""), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &machine, nullptr));
    struct Row
    {
        HKEY parent;
        WideText path;
        REGSAM view;
        long long number;
    };
    const REGSAM both = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
    // In this process the 64-bit flag wins when both are given (row 3). From a 64-bit parent the
    // 32-bit flag leads over to the 32-bit key (row 6), but a parent in the 32-bit view cannot be
    // left with the 64-bit flag (row 7). Rows 5 and 8 differ only in that Software was reopened
    // without a flag.
    const Row rows[] = {
        /* 0 */ {HKEY_LOCAL_MACHINE, path_, 0, 32},
        /* 1 */ {HKEY_LOCAL_MACHINE, path_, KEY_WOW64_32KEY, 32},
        /* 2 */ {HKEY_LOCAL_MACHINE, path_, KEY_WOW64_64KEY, 64},
        /* 3 */ {HKEY_LOCAL_MACHINE, path_, both, 64},
        /* 4 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Wow6432Node\\") + below_, KEY_WOW64_64KEY, 32},
        /* 5 */ {software64_, below_, 0, 64},
        /* 6 */ {software64_, below_, KEY_WOW64_32KEY, 32},
        /* 7 */ {software32, below_, KEY_WOW64_64KEY, 32},
        /* 8 */ {reopened, below_, 0, 32},
        /* 9 */ {reopened64, below_, 0, 64},
        /* 10 */ {machine, path_, 0, 32},
        /* 11 */ {machine, path_, KEY_WOW64_64KEY, 64},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        // A key that is missing in the view reached gives a negative number, so it cannot match a
        // row.
        EXPECT_EQ(rows[i].number, NumberAt(rows[i].parent, rows[i].path, rows[i].view))
            << "row " << i;
    }
    for (HKEY key : {software32, reopened, reopened64, machine})
    {
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    }

    // Deleting follows the default view.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenResult(HKEY_LOCAL_MACHINE, path_, 0));
    // The copy in the other view is still there; TearDown removes it.
    EXPECT_EQ(64, NumberAt(HKEY_LOCAL_MACHINE, path_, KEY_WOW64_64KEY));
}

// A 64-bit process: HKLM\Software is its own, 64-bit, view unless a path from HKLM asks for the
// 32-bit one, which wins over the 64-bit flag; a relative open stays in its parent's view, with or
// without a flag, so that a key opened in the 32-bit view leads to the 32-bit keys below it.
class RegistryViews64 : public RegistryViews
{
protected:
    const char* Kind() const override { return "a 64-bit process"; }
    bool IsTheProcess() const override { return qzPlatform::Is64BitProcess(); }
    // Replaces the base's WOW64 setting instead of adding to it: the simulated process is either
    // one or the other.
    void Simulate([[maybe_unused]] bool on) const override
    {
#if !defined(_WIN32)
        qzSim::SetProcess64Bit(on);
#endif
    }
};

TEST_F(RegistryViews64, A64BitProcessSeesSoftwareAsItIs)
{
    for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
    {
        for (const WideText& path : {path_, path_ + QZ_T("\\child")})
        {
            HKEY key = nullptr;
            ASSERT_EQ(ERROR_SUCCESS,
                      RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS | view, nullptr, &key, nullptr));
            // Four different numbers: 32 and 64 for the case's key in the two views, 320 and 640
            // for its child. A read thus shows both the view and the level it came to.
            const DWORD number = (view == KEY_WOW64_32KEY ? 32 : 64) * (path == path_ ? 1 : 10);
            EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, QZ_T("v"), 0, REG_DWORD,
                                                    reinterpret_cast<const BYTE*>(&number), 4));
            EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
        }
    }
    // The flag is given only here; rows 10 and 11 then reach the child through this handle and
    // read 320, even when they ask for the 64-bit view.
    HKEY case32 = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path_.c_str(), 0,
                                           KEY_READ | KEY_WOW64_32KEY, &case32));
    // Reopened without a flag and still in the 32-bit view (row 9), where the WOW64 process loses
    // the view of its parent.
    HKEY reopened32 = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(software32_, QZ_T(""), 0, KEY_READ, &reopened32));
    HKEY machine = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, QZ_T(""), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &machine, nullptr));
    struct Row
    {
        HKEY parent;
        WideText path;
        REGSAM view;
        long long number;
    };
    const REGSAM both = KEY_WOW64_32KEY | KEY_WOW64_64KEY;
    // Both flags together give 32 here (row 3), the reverse of the WOW64 case. The flag counts on
    // a path from HKLM, also through an opened handle to it (rows 12 and 13), but below an open
    // Software key it changes nothing: rows 6 and 8 stay at 64 and 32.
    const Row rows[] = {
        /* 0 */ {HKEY_LOCAL_MACHINE, path_, 0, 64},
        /* 1 */ {HKEY_LOCAL_MACHINE, path_, KEY_WOW64_32KEY, 32},
        /* 2 */ {HKEY_LOCAL_MACHINE, path_, KEY_WOW64_64KEY, 64},
        /* 3 */ {HKEY_LOCAL_MACHINE, path_, both, 32},
        /* 4 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Wow6432Node\\") + below_, 0, 32},
        /* 5 */ {software64_, below_, 0, 64},
        /* 6 */ {software64_, below_, KEY_WOW64_32KEY, 64},
        /* 7 */ {software32_, below_, 0, 32},
        /* 8 */ {software32_, below_, KEY_WOW64_64KEY, 32},
        /* 9 */ {reopened32, below_, 0, 32},
        /* 10 */ {case32, QZ_T("child"), 0, 320},
        /* 11 */ {case32, QZ_T("child"), KEY_WOW64_64KEY, 320},
        /* 12 */ {machine, path_, 0, 64},
        /* 13 */ {machine, path_, KEY_WOW64_32KEY, 32},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        EXPECT_EQ(rows[i].number, NumberAt(rows[i].parent, rows[i].path, rows[i].view))
            << "row " << i;
    }
    for (HKEY key : {case32, reopened32, machine})
    {
        EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    }

    // Deleting follows the default view.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, path_.c_str()));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, OpenResult(HKEY_LOCAL_MACHINE, path_, 0));
    // The default view of this process is the 64-bit one, so here it is the 32-bit copy that
    // outlives the delete.
    EXPECT_EQ(32, NumberAt(HKEY_LOCAL_MACHINE, path_, KEY_WOW64_32KEY));
}

} // namespace
