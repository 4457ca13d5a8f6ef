// The simulated kernel32 and system information: which names load it, its switches and exports,
// WOW64, and the code page of a Western-European Windows.
#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

#include <iterator>

namespace
{

using qzSim::WideText;

// Resetting both before and after each test keeps the switches set here (system directory,
// loadable kernel, removed exports, WOW64) from leaking into another test, even when an ASSERT
// leaves the body early.
class SimModules : public ::testing::Test
{
protected:
    void SetUp() override { qzSim::Reset(); }
    void TearDown() override { qzSim::Reset(); }
};

TEST_F(SimModules, KernelLoadsByBaseNameOrFromTheSystemDirectory)
{
    struct Row
    {
        const WCHAR* name;
        bool loads;
    };
    // Rows 0 to 3 show that case, forward slashes, a doubled separator and a left-out ".dll" make
    // no difference; rows 4 to 6 each have one thing wrong: the directory, the module or the
    // ending.
    const Row rows[] = {
        {QZ_T("C:\\Windows\\system32\\KERNEL32.DLL"), true}, // 0
        {QZ_T("c:/WINDOWS/System32//kernel32.dll"), true},   // 1
        {QZ_T("kernel32.dll"), true},                        // 2
        {QZ_T("KERNEL32"), true},                            // 3
        {QZ_T("D:\\Sys\\kernel32.dll"), false},              // 4: not the system directory
        {QZ_T("C:\\Windows\\system32\\user32.dll"), false},  // 5
        {QZ_T("kernel32.dll.bak"), false},                   // 6
    };
    for (size_t i = 0; i < std::size(rows); ++i)
    {
        // Cleared for each row because a successful load is expected to leave the last error at 0,
        // which an error left by an earlier call would spoil.
        SetLastError(0);
        HMODULE module = LoadLibraryExW(rows[i].name, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
        EXPECT_EQ(rows[i].loads, module != nullptr) << "row " << i;
        EXPECT_EQ(rows[i].loads ? 0u : static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError())
            << "row " << i;
        if (module != nullptr)
        {
            EXPECT_TRUE(FreeLibrary(module)) << "row " << i;
        }
    }
    // Failed loads count as well: seven rows, of which four succeed, give 7. The check has to
    // stand before the next load, which would raise the count.
    EXPECT_EQ(std::size(rows), qzSim::GetCounters().libraryLoads);

    // The same path that failed as row 4 loads once its directory is the system directory.
    qzSim::SetSystemDirectory(QZ_T("D:\\Sys"));
    HMODULE moved = LoadLibraryExW(QZ_T("D:\\Sys\\kernel32.dll"), nullptr, 0);
    EXPECT_NE(nullptr, moved);
    FreeLibrary(moved);
    WCHAR directory[MAX_PATH] = {};
    // On success the result is the length without the terminator, 6 for "D:\Sys".
    EXPECT_EQ(6u, GetSystemDirectoryW(directory, MAX_PATH));
    EXPECT_EQ(WideText(QZ_T("D:\\Sys")), directory);
}

TEST_F(SimModules, SwitchesAndReferences)
{
    // This switch stops only new loads; finding the module already in the process has a switch of
    // its own, set further down.
    qzSim::SetKernelLoadable(false);
    EXPECT_EQ(nullptr, LoadLibraryExW(QZ_T("kernel32.dll"), nullptr, 0));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
    HMODULE present = GetModuleHandleW(QZ_T("kernel32.dll"));
    EXPECT_NE(nullptr, present) << "loaded into the process all the same";

    qzSim::SetKernelHandlePresent(false);
    EXPECT_EQ(nullptr, GetModuleHandleW(QZ_T("kernel32.dll")));
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());

    qzSim::Reset();
    HMODULE first = LoadLibraryExW(QZ_T("kernel32.dll"), nullptr, 0);
    HMODULE second = LoadLibraryExW(QZ_T("kernel32.dll"), nullptr, 0);
    // The handle taken before Reset() equals the ones loaded after it, so the module keeps one
    // handle value throughout.
    EXPECT_EQ(present, first);
    EXPECT_EQ(first, second);
    // Two loads gave the same handle twice, and each is paired with a free of its own that must
    // succeed.
    EXPECT_TRUE(FreeLibrary(first));
    EXPECT_TRUE(FreeLibrary(second));
    EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(uintptr_t{0x1230000}))) << "not a module";
    EXPECT_EQ(static_cast<DWORD>(ERROR_MOD_NOT_FOUND), GetLastError());
}

TEST_F(SimModules, RemovedExportIsNotFound)
{
    HMODULE kernel = GetModuleHandleW(QZ_T("kernel32.dll"));
    ASSERT_NE(nullptr, kernel);
    qzSim::RemoveKernelExport("AttachConsole");
    SetLastError(0);
    EXPECT_EQ(nullptr, GetProcAddress(kernel, "AttachConsole"));
    EXPECT_EQ(static_cast<DWORD>(ERROR_PROC_NOT_FOUND), GetLastError());
    EXPECT_NE(nullptr, GetProcAddress(kernel, "VerSetConditionMask")) << "the others stay";
    EXPECT_EQ(nullptr, GetProcAddress(nullptr, "VerSetConditionMask"));
    // The module handle obtained before Reset() still serves afterwards, now with the removed
    // export back.
    qzSim::Reset();
    EXPECT_NE(nullptr, GetProcAddress(kernel, "AttachConsole"));
}

TEST_F(SimModules, IsWow64ProcessThroughItsExportFollowsTheSwitch)
{
    // The detour through void (*)() is the usual way to change a function pointer's type without a
    // compiler warning about incompatible function types.
    auto isWow64 = reinterpret_cast<decltype(&IsWow64Process)>(reinterpret_cast<void (*)()>(
        GetProcAddress(GetModuleHandleW(QZ_T("kernel32.dll")), "IsWow64Process")));
    ASSERT_NE(nullptr, isWow64);
    for (const bool wow64 : {true, false})
    {
        qzSim::SetWow64(wow64);
        // 7 is neither TRUE nor FALSE, so a call that returned success without writing the flag
        // would fail the comparison.
        BOOL flag = 7;
        EXPECT_TRUE(isWow64(GetCurrentProcess(), &flag));
        EXPECT_EQ(wow64 ? TRUE : FALSE, flag);
    }
    // The flag set for WOW64 shows only while WOW64 is on, and Reset() puts TRUE back.
    qzSim::SetWow64Flag(2);
    // The loop's last pass left WOW64 off, so the 2 just set must not show yet.
    BOOL flag = 7;
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &flag));
    EXPECT_EQ(FALSE, flag);
    qzSim::SetWow64(true);
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &flag));
    EXPECT_EQ(2, flag);
    qzSim::Reset();
    qzSim::SetWow64(true);
    EXPECT_TRUE(isWow64(GetCurrentProcess(), &flag));
    EXPECT_EQ(TRUE, flag);
}

TEST_F(SimModules, AnsiCodePageIsWindows1252)
{
    EXPECT_EQ(1252u, GetACP());
    EXPECT_EQ(0x0409u, GetThreadLocale());
    char digits[7] = {};
    // The result counts the terminator: four digits and a null make 5. A null buffer of size 0
    // asks for that same number.
    EXPECT_EQ(5, GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, 7));
    EXPECT_STREQ("1252", digits);
    EXPECT_EQ(5, GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, nullptr, 0));
    // Four characters would hold the digits but not the terminator, so the call fails instead of
    // cutting the text.
    EXPECT_EQ(0, GetLocaleInfoA(GetThreadLocale(), LOCALE_IDEFAULTANSICODEPAGE, digits, 4));
    EXPECT_EQ(static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER), GetLastError());

    for (const UINT codePage : {CP_ACP, CP_THREAD_ACP})
    {
        WCHAR wide[8] = {};
        // A length of -1 converts the terminator too, hence 4 for three characters. Byte 0x80
        // tells the code pages apart: Windows-1252 makes it U+20AC, where Latin-1 would give
        // U+0080.
        EXPECT_EQ(4, MultiByteToWideChar(codePage, 0, "a\x80\xFF", -1, wide, 8)) << codePage;
        EXPECT_EQ(WideText(QZ_T("a\u20AC\u00FF")), wide) << codePage;
    }
}

} // namespace
