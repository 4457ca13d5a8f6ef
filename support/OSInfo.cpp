// Operating-system information: the version snapshot, WOW64 detection, the loaded-library
// wrapper with its kernel32 subclass, and the system directory.
//
// COSInfo's static data is defined in OSInfoObjects.inl, which each composition root includes
// with its other process-wide objects, so that it is built after the logger and before m_Kernel.
#include "support/OSInfo.h"

#include "support/StringConvert.h"

#include "OrvAdLog.h"

#include <cstring>

namespace qzLib
{

namespace
{

using IsWow64ProcessFunction = BOOL(WINAPI*)(HANDLE, PBOOL);

// Through void (*)(), which converts to and from every function pointer type without a warning.
template <typename Function> Function ProcAs(FARPROC address)
{
    return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(address));
}

} // namespace

bool IsWow64()
{
    const HMODULE kernel = GetModuleHandleW(QZ_T("kernel32.dll"));
    if (kernel == nullptr)
    {
        TraceE(QZ_T("qzLib::IsWow64(50) : GetModuleHandle(\"kernel32.dll\") (0x%08X)"),
               GetLastError());
        return false;
    }
    const auto isWow64Process =
        ProcAs<IsWow64ProcessFunction>(GetProcAddress(kernel, "IsWow64Process"));
    if (isWow64Process == nullptr)
    {
        return false;
    }
    BOOL wow64 = FALSE;
    return isWow64Process(GetCurrentProcess(), &wow64) == 1 && wow64 == 1;
}

CModule::~CModule()
{
    Free();
}

bool CModule::Load(const WCHAR* path, DWORD flags)
{
    Free();
    m_hModule = LoadLibraryExW(path, nullptr, flags);
    if (m_hModule == nullptr)
    {
        TraceE(QZ_T("qzLib::CModule::Load(115) : LoadLibraryEx() == NULL, %s, 0x%08X\n"), path,
               GetLastError());
        return false;
    }
    return true;
}

FARPROC CModule::GetProc(const char* szProcName)
{
    if (szProcName == nullptr)
    {
        TraceE(QZ_T("qzLib::CModule::GetProc(134) : szProcName == NULL\n"));
        return nullptr;
    }
    const FARPROC address = GetProcAddress(m_hModule, szProcName);
    if (address == nullptr)
    {
        TraceW(QZ_T("qzLib::CModule::GetProc(142) : GetProcAddress() == NULL, %hs, 0x%08X\n"),
               szProcName, GetLastError());
    }
    return address;
}

void CModule::Free()
{
    const HMODULE module = m_hModule.exchange(nullptr);
    if (module != nullptr)
    {
        FreeLibrary(module);
    }
}

CKernel::~CKernel() = default;

// Resolution order, which is not the order of the fields.
const CKernel::Slot CKernel::kSlots[] = {
    {"SetProcessWorkingSetSize", &CKernel::m_pfnSetProcessWorkingSetSize, false},
    {"AttachConsole", &CKernel::m_pfnAttachConsole, false},
    {"VerSetConditionMask", &CKernel::m_pfnVerSetConditionMask, false},
    {"VerifyVersionInfoA", &CKernel::m_pfnVerifyVersionInfoA, false},
    {"VerifyVersionInfoW", &CKernel::m_pfnVerifyVersionInfoW, false},
    {"IsWow64Process", &CKernel::m_pfnIsWow64Process, false},
    {"ProcessIdToSessionId", &CKernel::m_pfnProcessIdToSessionId, false},
    {"WTSGetActiveConsoleSessionId", &CKernel::m_pfnWTSGetActiveConsoleSessionId, false},
    {"GetSystemWow64DirectoryW", &CKernel::m_pfnGetSystemWow64DirectoryW, false},
    {"GetSystemWow64DirectoryA", &CKernel::m_pfnGetSystemWow64DirectoryA, false},
    {"Wow64EnableWow64FsRedirection", &CKernel::m_pfnWow64EnableWow64FsRedirection, true},
    {"Wow64DisableWow64FsRedirection", &CKernel::m_pfnWow64DisableWow64FsRedirection, true},
    {"Wow64RevertWow64FsRedirection", &CKernel::m_pfnWow64RevertWow64FsRedirection, true},
};

void CKernel::ClearSlots()
{
    for (const Slot& slot : kSlots)
    {
        this->*slot.address = nullptr;
    }
}

bool CKernel::Adopt(CKernel& other)
{
    bool claimed = false;
    if (!m_bClaimed.compare_exchange_strong(claimed, true) || IsLoaded())
    {
        return false;
    }
    for (const Slot& slot : kSlots)
    {
        this->*slot.address = other.*slot.address;
    }
    other.ClearSlots();
    m_hModule.store(other.m_hModule.exchange(nullptr), std::memory_order_release);
    return true;
}

void CKernel::Free()
{
    CModule::Free();
    ClearSlots();
    m_bClaimed.store(false);
}

bool CKernel::Load(const WCHAR* path, DWORD flags)
{
    if (!CModule::Load(path, flags) || !IsLoaded())
    {
        return false;
    }
    // The WOW64-only entry points come last; the question is asked when the first is reached.
    bool askedWow64 = false;
    bool wow64 = false;
    bool result = true;
    for (const Slot& slot : kSlots)
    {
        if (slot.wow64Only && !askedWow64)
        {
            wow64 = qzLib::IsWow64();
            askedWow64 = true;
        }
        if (slot.wow64Only && !wow64)
        {
            continue;
        }
        this->*slot.address = GetProc(slot.name);
        result = result && this->*slot.address != nullptr;
    }
    return result;
}

bool CKernel::Create()
{
    ClearSlots();
    Free();
    CWideString path;
    if (!CSplitPath::GetSystemDirectoryW(path))
    {
        TraceE(QZ_T("qzLib::CKernel::Create(103) : CSplitPath::GetSystemDirectory() failed"));
        return false;
    }
    if (!CStringConvert::AppendPath(path, QZ_T("KERNEL32.DLL")))
    {
        TraceE(
            QZ_T("qzLib::CKernel::Create(109) : qzLib::CStringConvert::AppendPath() == false\n"));
        return false;
    }
    // Missing entry points leave their slots null but do not make kernel32 unusable.
    if (!Load(path.GetString(), LOAD_WITH_ALTERED_SEARCH_PATH) && !IsLoaded())
    {
        TraceE(QZ_T("qzLib::CKernel::Create(117) : Load(_T(\"KERNEL32.DLL\")) == false\n"));
        return false;
    }
    return true;
}

BOOL CKernel::IsWow64Process(HANDLE process, PBOOL wow64)
{
    return ProcAs<IsWow64ProcessFunction>(m_pfnIsWow64Process)(process, wow64);
}

bool COSInfo::InitializeOSInfo()
{
    if (m_bOSInfoInitialized)
    {
        return true;
    }
    std::memset(&m_VersionInfo, 0, sizeof(m_VersionInfo));
    m_VersionInfo.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
    auto* version = reinterpret_cast<LPOSVERSIONINFOW>(&m_VersionInfo);
    if (!GetVersionExW(version))
    {
        // Systems before NT 4 SP6 know only the short form.
        m_VersionInfo.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
        if (!GetVersionExW(version))
        {
            TraceE(QZ_T("qzLib::COSInfo::InitializeOSInfo(910) : GetVersionEx() == FALSE, 0x%08X"),
                   GetLastError());
        }
    }
    std::memset(&m_SystemInfo, 0, sizeof(m_SystemInfo));
    GetSystemInfo(&m_SystemInfo);
    m_bOSInfoInitialized = true;
    return true;
}

// Loading kernel32 takes the loader lock. Threads that get here together each load a reference of
// their own rather than wait for one another (a second load only counts up); the first to finish
// publishes its wrapper and the others answer from theirs and release it.
bool COSInfo::IsWin64()
{
    CKernel loaded;
    CKernel* kernel = &m_Kernel;
    if (!m_Kernel.IsLoaded())
    {
        if (!loaded.Create())
        {
            TraceE(QZ_T("qzLib::COSInfo::IsWin64(117) : m_Kernel.Create() == false\n"));
            return false;
        }
        if (!m_Kernel.Adopt(loaded))
        {
            kernel = &loaded;
        }
    }
    BOOL wow64 = FALSE;
    if (!kernel->HasIsWow64Process())
    {
        return false;
    }
    if (!kernel->IsWow64Process(GetCurrentProcess(), &wow64))
    {
        TraceE(QZ_T("qzLib::COSInfo::IsWin64(126) : m_Kernel.IsWow64Process() == FALSE, 0x%08X\n"),
               GetLastError());
        return false;
    }
    return wow64 != 0;
}

bool CSplitPath::GetSystemDirectoryW(CWideString& path)
{
    CExceptionInfo info;
    bool found = true;
    QzCatch(info, QZ_T("qzLib::CSplitPath::GetSystemDirectoryW(536)"),
            QZ_T("qzLib::CSplitPath::GetSystemDirectoryW(536) : QZCATCH : %s, %s\n"),
            [&]
            {
                WCHAR* buffer = path.GetBuffer(MAX_PATH);
                const UINT length = ::GetSystemDirectoryW(buffer, MAX_PATH);
                path.ReleaseBuffer();
                if (length == 0 || length > MAX_PATH)
                {
                    TraceE(QZ_T("qzLib::CSplitPath::GetSystemDirectoryW(532) : ")
                               QZ_T("GetSystemDirectory() == 0, 0x%08X"),
                           GetLastError());
                    found = false;
                }
            });
    return found && !info.HasError();
}

} // namespace qzLib
