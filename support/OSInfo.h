// Operating-system information: the version snapshot taken at load, WOW64 detection, and
// kernel32 loaded explicitly from the system directory with its optional entry points.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"

#include <atomic>

namespace qzLib
{

// Asks the already loaded kernel32 directly.
bool IsWow64();

class CModule
{
public:
    CModule() = default;
    virtual ~CModule();
    CModule(const CModule&) = delete;
    CModule& operator=(const CModule&) = delete;

    bool Load(const WCHAR* path, DWORD flags);
    FARPROC GetProc(const char* szProcName);
    void Free();
    bool IsLoaded() const { return m_hModule.load(std::memory_order_acquire) != nullptr; }

protected:
    // Atomic so that a wrapper filled by one thread can be read by others once they see it loaded.
    std::atomic<HMODULE> m_hModule{nullptr};
};

class CKernel : public CModule
{
public:
    CKernel() = default;
    ~CKernel() override;

    bool Create();
    bool Load(const WCHAR* path, DWORD flags);
    // Takes over other's reference and entry points, unless this wrapper is loaded or being filled
    // already: then false, and other keeps what it has. Safe against concurrent callers and
    // readers, which see the entry points once IsLoaded is true.
    bool Adopt(CKernel& other);
    void Free();
    BOOL IsWow64Process(HANDLE process, PBOOL wow64);
    bool HasIsWow64Process() const { return m_pfnIsWow64Process != nullptr; }

private:
    // Each entry point, where it is kept, and whether only a WOW64 process looks it up.
    struct Slot
    {
        const char* name;
        FARPROC CKernel::*address;
        bool wow64Only;
    };
    static const Slot kSlots[];

    void ClearSlots();

    std::atomic<bool> m_bClaimed{false};

    FARPROC m_pfnSetProcessWorkingSetSize = nullptr;
    FARPROC m_pfnAttachConsole = nullptr;
    FARPROC m_pfnVerSetConditionMask = nullptr;
    FARPROC m_pfnVerifyVersionInfoA = nullptr;
    FARPROC m_pfnVerifyVersionInfoW = nullptr;
    FARPROC m_pfnIsWow64Process = nullptr;
    FARPROC m_pfnWow64EnableWow64FsRedirection = nullptr;
    FARPROC m_pfnProcessIdToSessionId = nullptr;
    FARPROC m_pfnWTSGetActiveConsoleSessionId = nullptr;
    FARPROC m_pfnGetSystemWow64DirectoryW = nullptr;
    FARPROC m_pfnGetSystemWow64DirectoryA = nullptr;
    FARPROC m_pfnWow64DisableWow64FsRedirection = nullptr;
    FARPROC m_pfnWow64RevertWow64FsRedirection = nullptr;
};

class COSInfo
{
public:
    static bool InitializeOSInfo();
    static bool IsWin64();

    static OSVERSIONINFOEXW m_VersionInfo;
    static SYSTEM_INFO m_SystemInfo;
    static bool m_bOSInfoInitialized;
    static CKernel m_Kernel;
};

class CSplitPath
{
public:
    static bool GetSystemDirectoryW(CWideString& path);
};

} // namespace qzLib
