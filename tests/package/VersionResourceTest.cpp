// What a host and Explorer see of the DLL: the version resource and the image version carry the
// header's version, and the header's declarations call through the import table. The tools
// beside it carry a version resource of the same version and copyright.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include "OrvAdLog.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{

const std::wstring kVersion = std::to_wstring(ORVADLOG_VERSION_MAJOR) + L"." +
                              std::to_wstring(ORVADLOG_VERSION_MINOR) + L"." +
                              std::to_wstring(ORVADLOG_VERSION_PATCH);

// The loaded DLL, which this program imports.
HMODULE Dll()
{
    return GetModuleHandleW(L"OrvAdLog.dll");
}

std::wstring DllPath()
{
    std::vector<wchar_t> path(MAX_PATH);
    const DWORD length = GetModuleFileNameW(Dll(), path.data(), static_cast<DWORD>(path.size()));
    return std::wstring(path.data(), length);
}

// The whole version block of a file, the DLL's by default, as GetFileVersionInfoW reads it;
// empty if none.
std::vector<BYTE> VersionBlock(const std::wstring& path = DllPath())
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()))
    {
        block.clear();
    }
    return block;
}

// The string value NAME in the block's first language and code page, as Explorer shows it.
std::wstring StringValue(std::vector<BYTE>& block, const wchar_t* name)
{
    struct Translation
    {
        WORD language;
        WORD codePage;
    }* translation = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation",
                        reinterpret_cast<void**>(&translation), &size) ||
        size < sizeof(Translation))
    {
        return L"(no translation)";
    }
    wchar_t subBlock[128];
    swprintf(subBlock, 128, L"\\StringFileInfo\\%04x%04x\\%ls", translation->language,
             translation->codePage, name);
    wchar_t* value = nullptr;
    if (!VerQueryValueW(block.data(), subBlock, reinterpret_cast<void**>(&value), &size))
    {
        return L"(missing)";
    }
    return std::wstring(value, wcsnlen(value, size));
}

TEST(VersionResource, FixedInfoCarriesTheHeaderVersion)
{
    ASSERT_NE(Dll(), nullptr);
    std::vector<BYTE> block = VersionBlock();
    ASSERT_FALSE(block.empty()) << "no version resource, error " << GetLastError();
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT size = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
    ASSERT_EQ(size, sizeof(VS_FIXEDFILEINFO));
    EXPECT_EQ(fixed->dwSignature, 0xFEEF04BDu);
    const DWORD high = MAKELONG(ORVADLOG_VERSION_MINOR, ORVADLOG_VERSION_MAJOR);
    const DWORD low = MAKELONG(0, ORVADLOG_VERSION_PATCH);
    EXPECT_EQ(fixed->dwFileVersionMS, high);
    EXPECT_EQ(fixed->dwFileVersionLS, low);
    EXPECT_EQ(fixed->dwProductVersionMS, high);
    EXPECT_EQ(fixed->dwProductVersionLS, low);
    EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_DLL));
    EXPECT_EQ(fixed->dwFileOS, static_cast<DWORD>(VOS_NT_WINDOWS32));
}

TEST(VersionResource, StringsNameTheProductAndItsVersion)
{
    ASSERT_NE(Dll(), nullptr);
    std::vector<BYTE> block = VersionBlock();
    ASSERT_FALSE(block.empty()) << "no version resource, error " << GetLastError();
    const struct
    {
        const wchar_t* name;
        std::wstring value;
    } rows[] = {
        /* 0 */ {L"CompanyName", L"Orvane"},
        /* 1 */ {L"FileDescription", L"OrvAdLog trace logging library"},
        /* 2 */ {L"FileVersion", kVersion},
        /* 3 */ {L"InternalName", L"OrvAdLog"},
        /* 4 */ {L"OriginalFilename", L"OrvAdLog.dll"},
        /* 5 */ {L"LegalCopyright", L"Copyright (c) 2026 The OrvAdLog developers"},
        /* 6 */ {L"ProductName", L"OrvAdLog"},
        /* 7 */ {L"ProductVersion", kVersion},
    };
    for (const auto& row : rows)
    {
        EXPECT_EQ(StringValue(block, row.name), row.value) << row.name;
    }
}

// Each tool the package ships beside the DLL: a program's version resource with the DLL's
// version and copyright.
TEST(VersionResource, TheToolsCarryTheDllsVersionAndCopyright)
{
    std::vector<BYTE> dll = VersionBlock();
    ASSERT_FALSE(dll.empty());
    const std::wstring directory = DllPath().substr(0, DllPath().find_last_of(L"\\/") + 1);
    for (const wchar_t* tool : {L"orvlog.exe", L"DebugMonitor.exe", L"SampleHost.exe"})
    {
        std::vector<BYTE> block = VersionBlock(directory + tool);
        ASSERT_FALSE(block.empty()) << "no version resource in " << tool;
        VS_FIXEDFILEINFO* fixed = nullptr;
        UINT size = 0;
        ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &size));
        EXPECT_EQ(fixed->dwFileType, static_cast<DWORD>(VFT_APP)) << tool;
        EXPECT_EQ(fixed->dwFileVersionMS, MAKELONG(ORVADLOG_VERSION_MINOR, ORVADLOG_VERSION_MAJOR));
        EXPECT_EQ(StringValue(block, L"OriginalFilename"), tool);
        EXPECT_EQ(StringValue(block, L"FileVersion"), kVersion) << tool;
        EXPECT_EQ(StringValue(block, L"LegalCopyright"), StringValue(dll, L"LegalCopyright"))
            << tool;
    }
}

TEST(VersionResource, ImageVersionIsTheMajorAndMinorVersion)
{
    const auto* base = reinterpret_cast<const BYTE*>(Dll());
    ASSERT_NE(base, nullptr);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    EXPECT_EQ(nt->OptionalHeader.MajorImageVersion, ORVADLOG_VERSION_MAJOR);
    EXPECT_EQ(nt->OptionalHeader.MinorImageVersion, ORVADLOG_VERSION_MINOR);
}

// Declared dllimport, a call's address is read from the import table: it is the DLL's own entry
// point, not a jump stub linked into the host.
TEST(PublicHeader, DeclaresTheCallsImported)
{
    ASSERT_NE(Dll(), nullptr);
    using TraceFunction = void(__cdecl*)(const wchar_t*, ...);
    const struct
    {
        const char* name;
        WORD ordinal;
        TraceFunction declared;
    } rows[] = {
        /* 0 */ {"TraceI", 1, &TraceI},
        /* 1 */ {"TraceW", 2, &TraceW},
        /* 2 */ {"TraceE", 3, &TraceE},
    };
    for (const auto& row : rows)
    {
        const auto byName = reinterpret_cast<uintptr_t>(GetProcAddress(Dll(), row.name));
        const auto byOrdinal =
            reinterpret_cast<uintptr_t>(GetProcAddress(Dll(), MAKEINTRESOURCEA(row.ordinal)));
        EXPECT_EQ(reinterpret_cast<uintptr_t>(row.declared), byName) << row.name;
        EXPECT_EQ(byName, byOrdinal) << row.name;
    }
}

} // namespace
