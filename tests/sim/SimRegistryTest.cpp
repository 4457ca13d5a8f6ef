// The registry simulation beyond the conformance cases: more of the two views of a WOW64 process,
// handle accounting, Reset(), the call counter, an injected query failure and concurrent use.
#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace
{

using qzSim::WideText;

// The number in value "v" of the key at path, or minus the error of the open or the query.
long long NumberAt(HKEY root, const WCHAR* path, REGSAM view)
{
    HKEY key = nullptr;
    // The view flag is simply added to the access rights; 0 leaves the choice of view to the
    // defaults and to the parent handle.
    LONG result = RegOpenKeyExW(root, path, 0, KEY_READ | view, &key);
    if (result != ERROR_SUCCESS)
    {
        // Error codes are positive, so a failed open comes back below zero and cannot be taken for
        // a stored DWORD. A missing key gives -ERROR_FILE_NOT_FOUND, that is -2.
        return -result;
    }
    DWORD number = 0;
    DWORD size = sizeof number;
    result =
        RegQueryValueExW(key, QZ_T("v"), nullptr, nullptr, reinterpret_cast<BYTE*>(&number), &size);
    // Closed before the result is looked at, so that a failed query leaves no handle behind to
    // upset the tests that count them.
    RegCloseKey(key);
    return result == ERROR_SUCCESS ? number : -result;
}

// Creates the key, or opens it if it exists, sets its value "v" to number and hands the open
// handle to the caller, who must close it. The checks are EXPECTs because an ASSERT cannot be used
// in a function that returns a value.
HKEY Create(HKEY root, const WCHAR* path, REGSAM view, DWORD number)
{
    HKEY key = nullptr;
    EXPECT_EQ(ERROR_SUCCESS, RegCreateKeyExW(root, path, 0, nullptr, 0, KEY_ALL_ACCESS | view,
                                             nullptr, &key, nullptr));
    EXPECT_EQ(ERROR_SUCCESS, RegSetValueExW(key, QZ_T("v"), 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&number), 4));
    return key;
}

// Reset() gives each test an empty registry with WOW64 off, but it closes no key handle. A test
// must therefore close what it opens, or the handle counts of later tests in the same process come
// out too high.
class SimRegistry : public ::testing::Test
{
protected:
    void SetUp() override { qzSim::Reset(); }
    void TearDown() override { qzSim::Reset(); }
};

// Software\Vendor holds 32 in the 32-bit view and 64 in the 64-bit one; Software itself 320 in
// the 32-bit view. Every row was measured with a 32-bit program under Wine in a 64-bit prefix;
// RegistryViews in the conformance cases checks most of them, and more, in both builds.
TEST_F(SimRegistry, Wow64ViewFollowsFlagsAndTheParentsView)
{
    // Has to come before the keys are made: with WOW64 off both views are one, and the second
    // Create would overwrite 32 with 64.
    qzSim::SetWow64(true);
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0, 32));
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), KEY_WOW64_64KEY, 64));
    // Software already exists as the parent of Vendor, so this only adds a value to it; row 6
    // reads it back.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, QZ_T("Software"), 0, 320));
    HKEY software64 = nullptr;
    // Kept open for rows 7 and 8, which need a parent that was itself opened in the 64-bit view.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, QZ_T("Software"), 0,
                                           KEY_ALL_ACCESS | KEY_WOW64_64KEY, &software64));
    struct Row
    {
        HKEY parent;
        const WCHAR* path;
        REGSAM view;
        long long number;
    };
    // Rows 0 to 2 choose the view by flag alone. Row 3 varies the case and row 6 adds a trailing
    // backslash. Rows 4 and 5 name the 32-bit branch outright, so even the 64-bit flag leads to
    // 32. In row 7 the child takes the view of its parent, giving 64 without a flag; in row 8 an
    // explicit flag overrides the parent, giving 32.
    const Row rows[] = {
        /* 0 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0, 32},
        /* 1 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), KEY_WOW64_32KEY, 32},
        /* 2 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), KEY_WOW64_64KEY, 64},
        /* 3 */ {HKEY_LOCAL_MACHINE, QZ_T("SOFTWARE\\vendor"), 0, 32},
        /* 4 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Wow6432Node\\Vendor"), 0, 32},
        /* 5 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\Wow6432Node\\Vendor"), KEY_WOW64_64KEY, 32},
        /* 6 */ {HKEY_LOCAL_MACHINE, QZ_T("Software\\"), 0, 320},
        /* 7 */ {software64, QZ_T("Vendor"), 0, 64},
        /* 8 */ {software64, QZ_T("Vendor"), KEY_WOW64_32KEY, 32},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        EXPECT_EQ(rows[i].number, NumberAt(rows[i].parent, rows[i].path, rows[i].view))
            << "row " << i;
    }

    // HKCU is shared by both views.
    RegCloseKey(Create(HKEY_CURRENT_USER, QZ_T("Software\\Vendor"), KEY_WOW64_32KEY, 1));
    EXPECT_EQ(1, NumberAt(HKEY_CURRENT_USER, QZ_T("Software\\Vendor"), KEY_WOW64_64KEY));

    // Deleting follows the default view.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor")));
    // RegDeleteTreeW has no parameter for a view, so the 32-bit key is gone while the 64-bit one
    // keeps its 64.
    EXPECT_EQ(-ERROR_FILE_NOT_FOUND, NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0));
    EXPECT_EQ(64, NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), KEY_WOW64_64KEY));
    RegCloseKey(software64);
}

TEST_F(SimRegistry, WithoutWow64ThereIsOneView)
{
    // The fixture left WOW64 off, so the flag has no effect: what is written with the 32-bit flag
    // is read with the 64-bit flag and with none.
    RegCloseKey(Create(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), KEY_WOW64_32KEY, 32));
    EXPECT_EQ(32, NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), KEY_WOW64_64KEY));
    EXPECT_EQ(32, NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0));
    // Without redirection Wow6432Node is an ordinary key name, and nobody has created it.
    EXPECT_EQ(-ERROR_FILE_NOT_FOUND,
              NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Wow6432Node\\Vendor"), 0));
}

TEST_F(SimRegistry, OpenHandlesCountEveryKeyButThePredefinedRoots)
{
    HKEY root = nullptr;
    // Opening a predefined root with a null subkey gives no counted handle, so the count stays 0
    // and root needs no close.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_CURRENT_USER, nullptr, 0, KEY_READ, &root));
    EXPECT_EQ(0u, qzSim::OpenKeyHandles());

    HKEY first = Create(HKEY_CURRENT_USER, QZ_T("Software\\A"), 0, 1);
    HKEY again = nullptr;
    // An empty subkey opens the same key a second time, and this handle counts separately from
    // first.
    ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(first, QZ_T(""), 0, KEY_READ, &again));
    HKEY rootCopy = nullptr;
    // Creating with an empty subkey does give a counted handle to the root, unlike the open above.
    // With first and again that makes 3.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, QZ_T(""), 0, nullptr, 0, KEY_READ,
                                             nullptr, &rootCopy, nullptr));
    EXPECT_EQ(3u, qzSim::OpenKeyHandles());

    // A deleted key's handle stays open until it is closed.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteTreeW(HKEY_CURRENT_USER, QZ_T("Software")));
    EXPECT_EQ(3u, qzSim::OpenKeyHandles());
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(first));
    // A second close of the same handle must be refused, and must not use up the count of the two
    // handles still open.
    EXPECT_EQ(ERROR_INVALID_HANDLE, RegCloseKey(first));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(again));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(rootCopy));
    EXPECT_EQ(0u, qzSim::OpenKeyHandles());
}

TEST_F(SimRegistry, ResetEmptiesTheRegistryAndClosesNoHandle)
{
    HKEY key = Create(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0, 1);
    HKEY root = nullptr;
    // A counted handle to the root itself, to set against key: Reset() removes the key behind one
    // and leaves the root behind the other.
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, nullptr, 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, &root, nullptr));
    qzSim::Reset();
    EXPECT_EQ(-ERROR_FILE_NOT_FOUND, NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0));
    // Just key and root; the failed open inside NumberAt added none.
    EXPECT_EQ(2u, qzSim::OpenKeyHandles());
    // The old handle is still recognised, so the error is that its key was deleted and not that
    // the handle is invalid.
    EXPECT_EQ(ERROR_KEY_DELETED,
              RegQueryValueExW(key, QZ_T("v"), nullptr, nullptr, nullptr, nullptr));
    // A handle to a root is still the root.
    RegCloseKey(Create(root, QZ_T("Software\\Vendor"), 0, 2));
    // The value written through the old root handle is found through the predefined one, so both
    // lead to the same tree.
    EXPECT_EQ(2, NumberAt(HKEY_LOCAL_MACHINE, QZ_T("Software\\Vendor"), 0));
    // Closing works although the key is gone, and is needed because the handle would outlive the
    // fixture's Reset().
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(root));
}

TEST_F(SimRegistry, EveryCallCountsFailuresIncluded)
{
    HKEY key = nullptr;
    DWORD size = 0;
    WCHAR name[4];
    DWORD length = 4;
    RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T("missing"), 0, KEY_READ, &key);
    // With no place to put the handle the call cannot succeed, yet it counts like the one before
    // it.
    RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T("missing"), 0, KEY_READ, nullptr);
    RegCreateKeyExW(HKEY_CURRENT_USER, QZ_T("k"), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                    nullptr);
    RegSetValueExW(key, QZ_T("v"), 0, REG_BINARY, nullptr, 0);
    RegQueryValueExW(key, QZ_T("v"), nullptr, nullptr, nullptr, &size);
    RegEnumValueW(key, 0, name, &length, nullptr, nullptr, nullptr, nullptr);
    RegDeleteValueW(key, QZ_T("v"));
    RegDeleteTreeW(key, nullptr);
    RegCloseKey(key);
    // The handle is already closed, so this call fails and still counts, as does closing a
    // predefined root next.
    RegCloseKey(key);
    RegCloseKey(HKEY_CURRENT_USER);
    // Two opens, one create, one set, one query, one enumeration, two deletes and three closes
    // make 11, counted from the fixture's Reset().
    EXPECT_EQ(11u, qzSim::GetCounters().registryCalls);
}

TEST_F(SimRegistry, AnInjectedQueryFailureWritesNothing)
{
    constexpr DWORD kSentinel = 0xdeadbeef;
    HKEY key = Create(HKEY_CURRENT_USER, QZ_T("Software\\Vendor"), 0, 5);
    // Counted from here, the second query fails; the list in the loop gives the result expected of
    // each of the three.
    qzSim::FailNth(qzSim::Fault::RegQuery, 2);
    for (const LONG result : {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_SUCCESS})
    {
        DWORD type = kSentinel;
        // Two elements, so that size starts at 8 and a successful read of one DWORD visibly
        // changes it to 4. With a single element it would be 4 either way.
        DWORD data[2] = {kSentinel, kSentinel};
        DWORD size = sizeof data;
        EXPECT_EQ(result, RegQueryValueExW(key, QZ_T("v"), nullptr, &type,
                                           reinterpret_cast<BYTE*>(data), &size));
        const bool read = result == ERROR_SUCCESS;
        EXPECT_EQ(read ? DWORD{REG_DWORD} : kSentinel, type);
        EXPECT_EQ(read ? 5U : kSentinel, data[0]);
        EXPECT_EQ(read ? 4U : sizeof data, size);
    }
    // The fault strikes once and is then spent, as the third query succeeding also shows.
    EXPECT_EQ(1U, qzSim::FaultsHit(qzSim::Fault::RegQuery));
    EXPECT_EQ(ERROR_SUCCESS, RegCloseKey(key));
}

// Threads writing and reading one key through their own handles lose nothing.
TEST_F(SimRegistry, ConcurrentCallsKeepEveryValue)
{
    constexpr int kThreads = 4;
    constexpr int kValuesEach = 64;
    // Made before any thread starts, so that each finds the key to open. Its value "v" is the
    // extra one in the final count.
    RegCloseKey(Create(HKEY_CURRENT_USER, QZ_T("Software\\Shared"), 0, 0));
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The calls in the threads go unchecked; a lost write shows up later as a missing value.
        // The thread number is captured by copy because the loop goes on changing it.
        threads.emplace_back(
            [t]
            {
                HKEY key = nullptr;
                RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T("Software\\Shared"), 0, KEY_ALL_ACCESS, &key);
                for (int i = 0; i < kValuesEach; ++i)
                {
                    // A letter for the thread and two octal digits for i keep the names distinct:
                    // thread 1 with i = 10 writes "B12". Two digits reach 077, which is 63, the
                    // last i.
                    const WCHAR name[] = {static_cast<WCHAR>(u'A' + t),
                                          static_cast<WCHAR>(u'0' + i / 8),
                                          static_cast<WCHAR>(u'0' + i % 8), 0};
                    const DWORD number = static_cast<DWORD>(i);
                    RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number),
                                   4);
                    // Asks only for the size, to mix reads with the writes of the other threads.
                    DWORD size = 0;
                    RegQueryValueExW(key, name, nullptr, nullptr, nullptr, &size);
                }
                RegCloseKey(key);
            });
    }
    for (std::thread& thread : threads)
    {
        // All threads must be done before the values and the open handles are counted.
        thread.join();
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegOpenKeyExW(HKEY_CURRENT_USER, QZ_T("Software\\Shared"), 0, KEY_READ, &key));
    DWORD count = 0;
    WCHAR name[8];
    DWORD length = 8;
    while (RegEnumValueW(key, count, name, &length, nullptr, nullptr, nullptr, nullptr) ==
           ERROR_SUCCESS)
    {
        ++count;
        // The call replaces length with the length of the name it found, so the full capacity has
        // to be restored. After "v" it would be 1, too little for a name of three characters.
        length = 8;
    }
    RegCloseKey(key);
    // 4 threads with 64 values each, and "v", make 257.
    EXPECT_EQ(static_cast<DWORD>(kThreads * kValuesEach + 1), count);
    EXPECT_EQ(0u, qzSim::OpenKeyHandles());
}

} // namespace
