// The registry key wrapper: opening, creating and closing keys, reading numbers and strings, and
// enumerating values, with the last error and the message of every failure. Keys live below
// HKCU\Software\OrvAdLogTest, made with the installer's calls and removed after each case; the
// parent goes when the run ends.
#include "support/Registry.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/TestCleanup.h"
#include "tests/support/TraceCapture.h"

#include <cstdio>
#include <optional>

namespace
{

using qzLib::CRegistry;
using qzLib::CWideString;
using qzTest::Hex8;
using qzTest::TraceRecords;
using qzTest::Widen;
using qzTest::WideText;

// Preset in output variables before a call, so that a variable the wrapper left alone can be told
// from one it wrote, even when it wrote zero.
constexpr DWORD kSentinel = 0xdeadbeef;

// The fixture prepares values with raw registry calls, so a fault in the wrapper cannot hide in
// the test data. It keeps its own handle to the case's key open beside whatever handle the wrapper
// under test holds.
class RegistryWrapper : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
        char leaf[160];
        // Test name plus process id keeps cases, and runs going on at the same time, in separate
        // keys. The buffer cuts off a longer text at 159 characters, and the id at the end would
        // be lost first.
        std::snprintf(leaf, sizeof(leaf), "%s-%lu", test->name(),
                      static_cast<unsigned long>(GetCurrentProcessId()));
        m_leaf = Widen(leaf);
        m_path = qzTest::kScratchKey + WideText(QZ_T("\\")) + m_leaf;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, qzTest::kScratchKey, 0, nullptr,
                                                 0, KEY_ALL_ACCESS, nullptr, &m_parent, nullptr));
        // The result is ignored on purpose: normally there is nothing to delete. Leftovers under
        // the same leaf would otherwise survive, because RegCreateKeyExW opens an existing key
        // with its values intact.
        RegDeleteTreeW(m_parent, m_leaf.c_str());
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(m_parent, m_leaf.c_str(), 0, nullptr, 0,
                                                 KEY_ALL_ACCESS, nullptr, &m_key, nullptr));
    }

    void TearDown() override
    {
        // The case's own handle goes first, since a registry key deleted while a handle is open
        // lingers until that handle is closed. m_parent has to stay open until the deletion below
        // has used it.
        RegCloseKey(m_key);
        EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(m_parent, m_leaf.c_str()));
        RegCloseKey(m_parent);
    }

    // Stores exactly size bytes and checks nothing, which lets a case write strings that are
    // unterminated, empty or of an odd length. A failed ASSERT leaves this helper but not the
    // calling test.
    void Set(const WCHAR* name, DWORD type, const void* data, DWORD size)
    {
        ASSERT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(m_key, name, 0, type, static_cast<const BYTE*>(data), size));
    }

    void SetText(const WCHAR* name, DWORD type, const WideText& text)
    {
        // The size is in bytes and counts the terminating NUL: "a" is stored as (1 + 1) * 2 = 4
        // bytes.
        Set(name, type, text.c_str(), static_cast<DWORD>(sizeof(WCHAR) * (text.size() + 1)));
    }

    void SetNumber(const WCHAR* name, DWORD number)
    {
        Set(name, REG_DWORD, &number, sizeof number);
    }

    // The wrapper opened on this case's key.
    void OpenOwnKey(CRegistry& registry)
    {
        ASSERT_TRUE(registry.Open(HKEY_CURRENT_USER, m_path.c_str(), KEY_READ, false));
    }

    // The same key in two forms: m_leaf is relative to m_parent, for the raw calls, and m_path is
    // relative to HKEY_CURRENT_USER, for the wrapper.
    WideText m_leaf;
    WideText m_path;
    HKEY m_parent = nullptr;
    HKEY m_key = nullptr;
};

TEST_F(RegistryWrapper, OpenOfAMissingKeyIsInformationAndHoldsNothing)
{
    qzTest::CTraceCapture capture;
    CRegistry registry;
    EXPECT_EQ(0, registry.GetError());
    // SetUp made the case's key but nothing below it, so only the last part of this path is
    // missing.
    const WideText missing = m_path + QZ_T("\\Missing");
    EXPECT_FALSE(registry.Open(HKEY_CURRENT_USER, missing.c_str(), KEY_READ, false));
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, registry.GetError());
    EXPECT_EQ(nullptr, registry.GetKey());
    // A missing key is recorded at level 1, while other open failures are recorded at level 3.
    // Callers can therefore probe for a key without raising an error record.
    const TraceRecords expected = {
        {1, QZ_T("qzLib::CRegistry::Open(101) : RegOpenKeyEx() != ERROR_SUCCESS, ") + missing +
                QZ_T(", 0x00000002\n")}};
    EXPECT_EQ(expected, capture.Records());

    // Closing without a key keeps the error of the failed open.
    registry.Close();
    EXPECT_EQ(ERROR_FILE_NOT_FOUND, registry.GetError());
}

TEST_F(RegistryWrapper, OpenWithCreateMakesTheMissingKeySilently)
{
    qzTest::CTraceCapture capture;
    CRegistry registry;
    // Neither New nor Deeper exists yet, so a single Open has to create both levels.
    const WideText deeper = m_path + QZ_T("\\New\\Deeper");
    EXPECT_TRUE(registry.Open(HKEY_CURRENT_USER, deeper.c_str(), KEY_ALL_ACCESS, true));
    EXPECT_NE(nullptr, registry.GetKey());
    EXPECT_EQ(ERROR_SUCCESS, registry.GetError());
    EXPECT_EQ(TraceRecords(), capture.Records());

    // A second wrapper opens below the first one's key.
    CRegistry below;
    // The path is relative to the first wrapper's handle, so that wrapper must still hold its key
    // here.
    EXPECT_TRUE(below.Open(registry.GetKey(), QZ_T("Leaf"), KEY_ALL_ACCESS, true));
    HKEY made = nullptr;
    const WideText leaf = deeper + QZ_T("\\Leaf");
    // A raw open by the full path from HKEY_CURRENT_USER proves that the key really exists where
    // it should, without relying on the wrapper's own answer.
    EXPECT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, leaf.c_str(), 0, KEY_READ, &made));
    RegCloseKey(made);
}

TEST_F(RegistryWrapper, OpenUnderAnInvalidRootIsAnErrorAndCreateReportsOnlyItsOwn)
{
    const HKEY invalid = reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000099UL));
    qzTest::CTraceCapture capture;
    CRegistry registry;
    EXPECT_FALSE(registry.Open(invalid, QZ_T("Any"), KEY_READ, false));
    // Saved now because the next Open replaces the stored error, and the expected text below needs
    // both codes.
    const LONG openError = registry.GetError();
    EXPECT_EQ(ERROR_INVALID_HANDLE, openError);
    // With create set, the failure adds a single record, the one for RegCreateKeyEx. No record
    // about a failed open comes before it, so the two calls together leave two records.
    EXPECT_FALSE(registry.Open(invalid, QZ_T("Any"), KEY_ALL_ACCESS, true));
    const LONG createError = registry.GetError();
    EXPECT_EQ(ERROR_INVALID_HANDLE, createError);
    EXPECT_EQ(nullptr, registry.GetKey());
    const TraceRecords expected = {
        {3, QZ_T("qzLib::CRegistry::Open(105) : RegOpenKeyEx() != ERROR_SUCCESS, Any, ") +
                Hex8(static_cast<DWORD>(openError)) + QZ_T("\n")},
        {3, QZ_T("qzLib::CRegistry::Open(122) : RegCreateKeyEx() != ERROR_SUCCESS, Any, ") +
                Hex8(static_cast<DWORD>(createError)) + QZ_T("\n")},
    };
    EXPECT_EQ(expected, capture.Records());
}

QZ_SIM_TEST_F(RegistryWrapper, OpenClosesTheKeyItHeldEvenWhenTheNewOpenFails)
{
    CRegistry registry;
    // The fixture's two handles are already open, so the checks compare with this count and not
    // with zero.
    const size_t before = qzSim::OpenKeyHandles();
    OpenOwnKey(registry);
    EXPECT_EQ(before + 1, qzSim::OpenKeyHandles());
    OpenOwnKey(registry);
    // Still one more than before: the second Open gave back the first handle. A leak would show as
    // before + 2.
    EXPECT_EQ(before + 1, qzSim::OpenKeyHandles());
    const WideText missing = m_path + QZ_T("\\Missing");
    EXPECT_FALSE(registry.Open(HKEY_CURRENT_USER, missing.c_str(), KEY_READ, false));
    // Back to the starting count: the old key is closed although the new one could not be opened.
    // A caller cannot fall back on the previous key after a failed Open.
    EXPECT_EQ(before, qzSim::OpenKeyHandles());
}

QZ_SIM_TEST_F(RegistryWrapper, AWrapperWithoutAKeyMakesNoRegistryCall)
{
    // The inner block ends before the counter is read, so the check covers the constructor, an
    // explicit Close and the destructor of a wrapper that never held a key.
    qzSim::ResetCounters();
    {
        CRegistry registry;
        registry.Close();
    }
    EXPECT_EQ(0U, qzSim::GetCounters().registryCalls);

    CRegistry held;
    OpenOwnKey(held);
    const size_t open = qzSim::OpenKeyHandles();
    // Reset after the open, so that the one call counted below is the closing of the key.
    qzSim::ResetCounters();
    held.Close();
    EXPECT_EQ(1U, qzSim::GetCounters().registryCalls);
    EXPECT_EQ(open - 1, qzSim::OpenKeyHandles());
    EXPECT_EQ(ERROR_SUCCESS, held.GetError());
}

// GetNumber has two forms, one taking a pointer and one a reference. Both return the same result
// and error, but they differ in what a failed read may leave in the caller's variable.
TEST_F(RegistryWrapper, GetNumberAcceptsOnlyFourByteDwords)
{
    SetNumber(QZ_T("Number"), 0x12345678);
    // With its NUL this string is four bytes, 61 00 00 00, so it fits a DWORD and fails on its
    // type alone. By then the pointer form has already stored 0x00000061 in the caller's variable.
    SetText(QZ_T("Text"), REG_SZ, QZ_T("a"));
    // Eight bytes do not fit into a DWORD, so both values below fail with ERROR_MORE_DATA, before
    // their type matters and without a record.
    const uint64_t wide = 0x0102030405060708ULL;
    Set(QZ_T("Qword"), REG_QWORD, &wide, sizeof wide);
    Set(QZ_T("Blob"), REG_BINARY, &wide, sizeof wide);
    const WideText notDword = QZ_T("qzLib::CRegistry::GetNumber(366) : dwType != REG_DWORD\n");
    const struct
    {
        const WCHAR* name;
        bool result;
        LONG error;
        DWORD direct; // what the direct form leaves in the caller's variable
        bool message;
    } rows[] = {
        /* 0 */ {QZ_T("Number"), true, ERROR_SUCCESS, 0x12345678, false},
        /* 1 */ {QZ_T("Missing"), false, ERROR_FILE_NOT_FOUND, kSentinel, false},
        /* 2 */ {QZ_T("Text"), false, ERROR_INVALID_DATA, 0x00000061, true},
        /* 3 */ {QZ_T("Qword"), false, ERROR_MORE_DATA, kSentinel, false},
        /* 4 */ {QZ_T("Blob"), false, ERROR_MORE_DATA, kSentinel, false},
    };
    CRegistry registry;
    OpenOwnKey(registry);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        qzTest::CTraceCapture capture;
        DWORD direct = kSentinel;
        EXPECT_EQ(rows[i].result, registry.GetNumber(rows[i].name, &direct)) << "row " << i;
        EXPECT_EQ(rows[i].error, registry.GetError()) << "row " << i;
        // After ERROR_MORE_DATA the registry API leaves the contents of the buffer undefined, so
        // the pointer form's variable is not compared for those rows.
        if (rows[i].error != ERROR_MORE_DATA)
        {
            EXPECT_EQ(rows[i].direct, direct) << "row " << i;
        }
        DWORD copied = kSentinel;
        EXPECT_EQ(rows[i].result, registry.GetNumber(rows[i].name, copied)) << "row " << i;
        EXPECT_EQ(rows[i].error, registry.GetError()) << "row " << i;
        // The reference form changes the variable only on success. For Text, direct ends as
        // 0x00000061 while copied is still the sentinel.
        EXPECT_EQ(rows[i].result ? rows[i].direct : kSentinel, copied) << "row " << i;
        // Two records, since both forms ran under the same capture and each reported the wrong
        // type once.
        const TraceRecords expected =
            rows[i].message ? TraceRecords{{3, notDword}, {3, notDword}} : TraceRecords();
        EXPECT_EQ(expected, capture.Records()) << "row " << i;
        EXPECT_NE(nullptr, registry.GetKey()) << "a failed read keeps the key; row " << i;
    }
}

TEST_F(RegistryWrapper, GetStringReadsStringsAsStoredAndRejectsTheRest)
{
    SetText(QZ_T("Plain"), REG_SZ, QZ_T("C:\\Logs"));
    SetText(QZ_T("OnlyNul"), REG_SZ, QZ_T(""));
    // A REG_SZ value without any data, not even a NUL, must read as an empty string and count as
    // success.
    Set(QZ_T("NoBytes"), REG_SZ, QZ_T(""), 0);
    // The character after the given size is not NUL, so the value is stored without one.
    Set(QZ_T("Unterminated"), REG_SZ, QZ_T("abcX"), 3 * sizeof(WCHAR));
    // REG_EXPAND_SZ is accepted like REG_SZ, but the variable in it is returned as text and not
    // expanded.
    SetText(QZ_T("Expand"), REG_EXPAND_SZ, QZ_T("%SystemRoot%\\x"));
    // Six characters are stored: ab, NUL, cd and the final NUL. The result ends at the first NUL,
    // so it is "ab" with length 2.
    Set(QZ_T("Embedded"), REG_SZ, QZ_T("ab\0cd"), 6 * sizeof(WCHAR));
    SetNumber(QZ_T("Number"), 7);
    // Three bytes are one and a half characters, so the size check rejects the value although its
    // type is right.
    Set(QZ_T("Odd"), REG_SZ, QZ_T("ab"), 3);
    const WideText kept = QZ_T("kept");
    const struct
    {
        const WCHAR* name;
        bool result;
        LONG error;
        WideText value;
        const WCHAR* message;
    } rows[] = {
        /* 0 */ {QZ_T("Plain"), true, ERROR_SUCCESS, QZ_T("C:\\Logs"), nullptr},
        /* 1 */ {QZ_T("OnlyNul"), true, ERROR_SUCCESS, QZ_T(""), nullptr},
        /* 2 */ {QZ_T("NoBytes"), true, ERROR_SUCCESS, QZ_T(""), nullptr},
        /* 3 */ {QZ_T("Unterminated"), true, ERROR_SUCCESS, QZ_T("abc"), nullptr},
        /* 4 */ {QZ_T("Expand"), true, ERROR_SUCCESS, QZ_T("%SystemRoot%\\x"), nullptr},
        /* 5 */ {QZ_T("Embedded"), true, ERROR_SUCCESS, QZ_T("ab"), nullptr},
        /* 6 */ {QZ_T("Missing"), false, ERROR_FILE_NOT_FOUND, kept, nullptr},
        /* 7 */
        {QZ_T("Number"), false, ERROR_INVALID_DATA, kept,
         QZ_T("qzLib::CRegistry::GetString(268) : dwType != REG_SZ\n")},
        /* 8 */
        {QZ_T("Odd"), false, ERROR_INVALID_DATA, kept,
         QZ_T("qzLib::CRegistry::GetString(276) : dwSize % sizeof(TCHAR) != 0\n")},
    };
    CRegistry registry;
    OpenOwnKey(registry);
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        qzTest::CTraceCapture capture;
        // Starts with known text in each row, so that a failed read can be seen to leave the
        // caller's string as it was.
        CWideString value(kept.c_str());
        EXPECT_EQ(rows[i].result, registry.GetString(rows[i].name, value)) << "row " << i;
        EXPECT_EQ(rows[i].error, registry.GetError()) << "row " << i;
        EXPECT_EQ(rows[i].value, WideText(value.GetString())) << "row " << i;
        // The comparison above stops at the first NUL. Only the length shows whether a terminator
        // or the text after an embedded NUL was counted in.
        EXPECT_EQ(static_cast<int>(rows[i].value.size()), value.GetLength()) << "row " << i;
        const TraceRecords expected =
            rows[i].message != nullptr ? TraceRecords{{3, rows[i].message}} : TraceRecords();
        EXPECT_EQ(expected, capture.Records()) << "row " << i;
    }
}

TEST_F(RegistryWrapper, EnumValueWalksTheValuesAndEndsWithNoMoreItems)
{
    SetNumber(QZ_T("Alpha"), 1);
    SetNumber(QZ_T("Beta"), 0);
    qzTest::CTraceCapture capture;
    CRegistry registry;
    OpenOwnKey(registry);
    WideText names;
    for (DWORD index = 0; index < 2; ++index)
    {
        WCHAR name[16];
        // Goes in as the room in characters, including the NUL, and comes back as the length of
        // the name without it, 5 for Alpha. It must be set again before each call, as must size,
        // which counts bytes.
        DWORD length = 16;
        DWORD type = 0;
        DWORD data = kSentinel;
        DWORD size = sizeof data;
        EXPECT_EQ(ERROR_SUCCESS, registry.EnumValue(index, name, &length, nullptr, &type,
                                                    reinterpret_cast<BYTE*>(&data), &size))
            << "index " << index;
        EXPECT_EQ(REG_DWORD, type);
        EXPECT_EQ(sizeof data, size);
        EXPECT_EQ(index == 0 ? 1U : 0U, data);
        names += WideText(name, length) + QZ_T(";");
    }
    EXPECT_EQ(WideText(QZ_T("Alpha;Beta;")), names);

    WCHAR name[16];
    DWORD length = 16;
    // Index 2 is one past the last value. The end of the list comes back as an error code and is
    // stored in the wrapper, yet leaves no record, so a loop can use it as its normal exit.
    EXPECT_EQ(ERROR_NO_MORE_ITEMS,
              registry.EnumValue(2, name, &length, nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(ERROR_NO_MORE_ITEMS, registry.GetError());
    EXPECT_EQ(TraceRecords(), capture.Records());
}

QZ_SIM_TEST_F(RegistryWrapper, GetStringSurvivesEveryAllocationFailure)
{
    const WideText longText(300, QZ_T('s'));
    SetText(QZ_T("Long"), REG_SZ, longText);
    CRegistry registry;
    OpenOwnKey(registry);
    // Counted with the wrapper's key open, so a failed read must neither close that key nor leave
    // another handle behind.
    const size_t keys = qzSim::OpenKeyHandles();
    qzTest::CTraceCapture capture;
    // The optional lets the first callback build a fresh string for each run, so no run sees the
    // buffer or text of the one before.
    std::optional<CWideString> value;
    qzTest::SweepAllocationFailures(
        [&]
        {
            value.emplace(QZ_T("kept"));
            capture.Clear();
        },
        [&] { return registry.GetString(QZ_T("Long"), *value); },
        [&](const qzTest::SweepRun& run, bool result)
        {
            EXPECT_FALSE(result) << "allocation " << run.nth;
            EXPECT_EQ(ERROR_OUTOFMEMORY, registry.GetError()) << "allocation " << run.nth;
            // Running out of memory must leave the old text whole, not emptied or half replaced.
            EXPECT_EQ(WideText(QZ_T("kept")), WideText(value->GetString()))
                << "allocation " << run.nth;
            EXPECT_EQ(keys, qzSim::OpenKeyHandles()) << "allocation " << run.nth;
            qzTest::ExpectOutOfMemoryReported(capture, QZ_T("qzLib::CRegistry::GetString(303)"),
                                              run);
        });
    // The sweep ends with a run that gets through, so the value now holds all 300 characters and
    // the stored error is cleared.
    EXPECT_EQ(longText, WideText(value->GetString()));
    EXPECT_EQ(ERROR_SUCCESS, registry.GetError());
}

// The first query asks for the size and fails silently; the second reads the data and reports.
QZ_SIM_TEST(RegistryWrapperFaults, AFailedQueryOfGetStringLeavesTheWrapperUsable)
{
    const WCHAR path[] = QZ_T("Software\\OrvAdLogTest");
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &key, nullptr));
    const WCHAR text[] = QZ_T("abc");
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, QZ_T("Text"), 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(text), sizeof text));
    RegCloseKey(key);
    CRegistry registry;
    ASSERT_TRUE(registry.Open(HKEY_CURRENT_USER, path, KEY_READ, false));

    // Row 0 fails the size query: the caller's text survives and nothing is recorded. Row 1 fails
    // the data query: the string ends up empty and a level 3 record is left.
    const struct
    {
        uint64_t nth;
        WideText value;
        TraceRecords records;
    } rows[] = {
        /* 0 */ {1, QZ_T("kept"), {}},
        /* 1 */
        {2,
         QZ_T(""),
         {{3, QZ_T("qzLib::CRegistry::GetString(297) : RegQueryValueEx() != ERROR_SUCCESS, ") +
                  Hex8(ERROR_ACCESS_DENIED) + QZ_T("\n")}}},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        qzTest::CTraceCapture capture;
        CWideString value(QZ_T("kept"));
        // Armed after Open and anew for each row, so nth counts the queries made by this GetString
        // alone.
        qzSim::FailNth(qzSim::Fault::RegQuery, rows[i].nth);
        EXPECT_FALSE(registry.GetString(QZ_T("Text"), value)) << "row " << i;
        // Shows that the chosen query was really reached. Without this, a GetString that failed
        // for some other reason could pass as the planned fault.
        EXPECT_EQ(1U, qzSim::FaultsHit(qzSim::Fault::RegQuery)) << "row " << i;
        qzSim::ClearFaults();
        EXPECT_EQ(ERROR_ACCESS_DENIED, registry.GetError()) << "row " << i;
        EXPECT_EQ(rows[i].value, WideText(value.GetString())) << "row " << i;
        EXPECT_EQ(static_cast<int>(rows[i].value.size()), value.GetLength()) << "row " << i;
        EXPECT_EQ(rows[i].records, capture.Records()) << "row " << i;

        // The same wrapper and the same string are used again without a new Open, so neither
        // failure may have cost the key or damaged the string.
        EXPECT_TRUE(registry.GetString(QZ_T("Text"), value)) << "row " << i;
        EXPECT_EQ(WideText(text), WideText(value.GetString())) << "row " << i;
    }
}

} // namespace
