// Host simulation: modules and system information. A kernel32 that can be loaded from the
// system directory and has the exports the library looks up; the version and system snapshot;
// WOW64; code-page conversion and locale queries of a Western-European Windows (code page 1252).
#include "platform/sim/SimState.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>

namespace qzSim
{

namespace
{

// Answers the module-loader, version and code-page calls of Windows on a simulated host. Module
// lookups run against one shared ModuleState: the control functions of qzSim change it,
// ResetModuleArea restores its settings, and the loader functions and GetSystemDirectoryW read it
// under its mutex. A lookup by name yields the address of a dummy object as the handle, and
// GetProcAddress turns that handle and an export name into a callable function from
// kKernelExports. The version, processor, WOW64 and code-page functions use none of that state.
const WCHAR kDefaultSystemDirectory[] = QZ_T("C:\\Windows\\system32");
const WCHAR kKernelFile[] = QZ_T("kernel32.dll");
const WCHAR kKernelStem[] = QZ_T("kernel32");

constexpr DWORD kErrorInvalidFlags = 1004;
constexpr UINT kAnsiCodePage = 1252;
constexpr LCID kUsEnglish = 0x0409;
// GetLocaleInfoA masks this bit off before it compares the type, so a query gets the same answer
// with or without it.
constexpr DWORD kLocaleNoUserOverride = 0x80000000UL;
// Any other bit makes MultiByteToWideChar fail with kErrorInvalidFlags. These four are accepted
// but do not change the conversion.
constexpr DWORD kMultiByteFlags = 0x0000000FUL; // MB_PRECOMPOSED ... MB_ERR_INVALID_CHARS

// Never dereferenced: only their addresses serve as module handles.
char g_kernelImage;
char g_executableImage;

// Every successful kernel32 lookup returns this one pointer, so a handle is checked by plain
// comparison and repeated loads differ only in the reference count.
HMODULE KernelHandle()
{
    return reinterpret_cast<HMODULE>(&g_kernelImage);
}

struct ModuleState
{
    // Guards all the fields below. It is not recursive, so a helper that runs under it, such as
    // NamesKernel, must not lock it again.
    std::mutex mutex;
    // Matched exactly, case included. Names stay here until ResetModuleArea clears them.
    std::set<std::string> removedExports;
    // Independent of handlePresent: this one governs LoadLibraryExW, the other GetModuleHandleW,
    // so either call can be made to fail while the other succeeds.
    bool loadable = true;
    bool handlePresent = true;
    WideText systemDirectory = kDefaultSystemDirectory;
    // References taken by LoadLibraryExW; Reset() keeps them, as it keeps open handles.
    uint64_t references = 0;
};

// Never destroyed: the library releases its kernel32 reference when other globals may be gone
// already.
ModuleState& Modules()
{
    // Built on the first call, which C++ makes thread-safe, so it is also usable from the
    // initialisers of other globals.
    static ModuleState* const state = new ModuleState;
    return *state;
}

bool SameFoldedText(const WideText& a, const WideText& b)
{
    return _wcsicmp(a.c_str(), b.c_str()) == 0;
}

WideText WithBackslashes(const WCHAR* name)
{
    // The name must not be null, because the string is built by reading through it. LoadLibraryExW
    // and GetModuleHandleW test for that before they get here.
    WideText text = name;
    std::replace(text.begin(), text.end(), u'/', u'\\');
    return text;
}

WideText WithoutTrailingBackslashes(WideText text)
{
    while (!text.empty() && text.back() == u'\\')
    {
        text.pop_back();
    }
    return text;
}

// By base name ("kernel32", "KERNEL32.DLL") or by its full path in the system directory.
bool NamesKernel(const WCHAR* name)
{
    // The caller must hold the module mutex, as systemDirectory is read below. With the default
    // directory, "c:/windows/SYSTEM32/Kernel32.dll" splits at index 19 into a matching directory
    // and a matching base name and is accepted, while "D:\\kernel32.dll" fails on its directory.
    const WideText path = WithBackslashes(name);
    const size_t separator = path.rfind(u'\\');
    const WideText base = separator == WideText::npos ? path : path.substr(separator + 1);
    if (!SameFoldedText(base, kKernelFile) && !SameFoldedText(base, kKernelStem))
    {
        return false;
    }
    if (separator == WideText::npos)
    {
        return true;
    }
    // Both sides are trimmed, so a system directory set with a trailing backslash, or a doubled
    // separator before the file name, still matches.
    return SameFoldedText(
        WithoutTrailingBackslashes(path.substr(0, separator)),
        WithoutTrailingBackslashes(WithBackslashes(Modules().systemDirectory.c_str())));
}

// The other exports: this host offers none of their services, and says so the documented way.
BOOL SetProcessWorkingSetSize(HANDLE, SIZE_T, SIZE_T)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL AttachConsole(DWORD)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

// Three bits of condition per field of the type mask, in the order of the VER_* type bits.
uint64_t VerSetConditionMask(uint64_t mask, DWORD typeMask, BYTE condition)
{
    // Bit n of typeMask selects the three bits from n * 3 upwards. A typeMask of 0x22 with
    // condition 3 selects fields 1 and 5 and adds 0x18 and 0x18000, together 0x18018.
    for (unsigned field = 0; field < 8; ++field)
    {
        if ((typeMask & (1UL << field)) != 0)
        {
            // Bits are only ever added: a second condition for the same field merges with the
            // first, so 1 followed by 2 leaves 3.
            mask |= static_cast<uint64_t>(condition & 7U) << (field * 3);
        }
    }
    return mask;
}

BOOL VerifyVersionInfoA(LPVOID, DWORD, uint64_t)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL VerifyVersionInfoW(OSVERSIONINFOEXW*, DWORD, uint64_t)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL Wow64EnableWow64FsRedirection(BYTE)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL ProcessIdToSessionId(DWORD, DWORD*)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

DWORD WTSGetActiveConsoleSessionId()
{
    return 0xFFFFFFFFUL; // no session attached to the console
}

UINT GetSystemWow64DirectoryW(LPWSTR, UINT)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

UINT GetSystemWow64DirectoryA(LPSTR, UINT)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return 0;
}

BOOL Wow64DisableWow64FsRedirection(LPVOID*)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

BOOL Wow64RevertWow64FsRedirection(LPVOID)
{
    SetLastError(ERROR_CALL_NOT_IMPLEMENTED);
    return FALSE;
}

// Through void (*)() because GCC accepts that cast from any function type without a warning.
template <typename Function> FARPROC AsProc(Function* function)
{
    return reinterpret_cast<FARPROC>(reinterpret_cast<void (*)()>(function));
}

struct Export
{
    const char* name;
    FARPROC address;
};

// GetProcAddress finds only names listed here. IsWow64Process is the global function defined
// below, so a caller that looks it up by name gets the same answers and the same simulated fault
// as one that calls it directly.
const Export kKernelExports[] = {
    {"SetProcessWorkingSetSize", AsProc(&SetProcessWorkingSetSize)},
    {"AttachConsole", AsProc(&AttachConsole)},
    {"VerSetConditionMask", AsProc(&VerSetConditionMask)},
    {"VerifyVersionInfoA", AsProc(&VerifyVersionInfoA)},
    {"VerifyVersionInfoW", AsProc(&VerifyVersionInfoW)},
    {"IsWow64Process", AsProc(&::IsWow64Process)},
    {"Wow64EnableWow64FsRedirection", AsProc(&Wow64EnableWow64FsRedirection)},
    {"ProcessIdToSessionId", AsProc(&ProcessIdToSessionId)},
    {"WTSGetActiveConsoleSessionId", AsProc(&WTSGetActiveConsoleSessionId)},
    {"GetSystemWow64DirectoryW", AsProc(&GetSystemWow64DirectoryW)},
    {"GetSystemWow64DirectoryA", AsProc(&GetSystemWow64DirectoryA)},
    {"Wow64DisableWow64FsRedirection", AsProc(&Wow64DisableWow64FsRedirection)},
    {"Wow64RevertWow64FsRedirection", AsProc(&Wow64RevertWow64FsRedirection)},
};

// Code page 1252 where it differs from Latin-1; its five unassigned bytes map to themselves.
const WCHAR kWindows1252High[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

WCHAR FromWindows1252(char byte)
{
    // char may be signed. Without this cast a byte such as 0x80 would be negative and miss the
    // table range. As it is, 0x80 takes entry 0 (0x20AC), 0x9F takes entry 31 (0x0178), and 0xE9
    // stays 0x00E9.
    const auto unit = static_cast<unsigned char>(byte);
    return unit >= 0x80 && unit < 0xA0 ? kWindows1252High[unit - 0x80] : static_cast<WCHAR>(unit);
}

} // namespace

void RemoveKernelExport(const char* name)
{
    // Affects later GetProcAddress calls only; an address already handed out keeps working.
    std::lock_guard<std::mutex> guard(Modules().mutex);
    Modules().removedExports.insert(name);
}

void SetKernelLoadable(bool loadable)
{
    std::lock_guard<std::mutex> guard(Modules().mutex);
    Modules().loadable = loadable;
}

void SetKernelHandlePresent(bool present)
{
    std::lock_guard<std::mutex> guard(Modules().mutex);
    Modules().handlePresent = present;
}

void SetSystemDirectory(const WideText& path)
{
    // Also moves the full path under which NamesKernel recognises kernel32, not just the answer of
    // GetSystemDirectoryW.
    std::lock_guard<std::mutex> guard(Modules().mutex);
    Modules().systemDirectory = path;
}

size_t ModuleReferences()
{
    // Counts successful LoadLibraryExW calls not yet matched by FreeLibrary; GetModuleHandleW adds
    // nothing.
    std::lock_guard<std::mutex> guard(Modules().mutex);
    return static_cast<size_t>(Modules().references);
}

namespace detail
{

void ResetModuleArea()
{
    // One lock spans all the assignments, so no lookup sees a mixture of old and default settings.
    std::lock_guard<std::mutex> guard(Modules().mutex);
    Modules().removedExports.clear();
    Modules().loadable = true;
    Modules().handlePresent = true;
    Modules().systemDirectory = kDefaultSystemDirectory;
}

} // namespace detail

} // namespace qzSim

using qzSim::Fault;
namespace detail = qzSim::detail;

HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD)
{
    // Counted before any check, so failed loads count too.
    detail::CountLibraryLoad();
    // Entered before the module mutex, in the same order as in the other loader functions. Keep
    // that order, since reversing it in one place could deadlock two threads.
    const detail::CLoaderLockScope loader;
    // The file parameter is reserved in the Windows interface and must be null.
    if (name == nullptr || file != nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(qzSim::Modules().mutex);
    if (!qzSim::Modules().loadable || !qzSim::NamesKernel(name))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    ++qzSim::Modules().references;
    return qzSim::KernelHandle();
}

HMODULE GetModuleHandleW(LPCWSTR name)
{
    // A null name means the executable itself, and this answer does not depend on handlePresent.
    if (name == nullptr)
    {
        return reinterpret_cast<HMODULE>(&qzSim::g_executableImage);
    }
    const detail::CLoaderLockScope loader;
    std::lock_guard<std::mutex> guard(qzSim::Modules().mutex);
    if (!qzSim::Modules().handlePresent || !qzSim::NamesKernel(name))
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // No reference is taken, so this handle must not be paired with a FreeLibrary call.
    return qzSim::KernelHandle();
}

FARPROC GetProcAddress(HMODULE module, LPCSTR name)
{
    const detail::CLoaderLockScope loader;
    if (module != qzSim::KernelHandle())
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    // Values below 0x10000 are ordinals; the simulated kernel32 exports by name only.
    if (reinterpret_cast<uintptr_t>(name) > 0xFFFF)
    {
        std::lock_guard<std::mutex> guard(qzSim::Modules().mutex);
        for (const qzSim::Export& entry : qzSim::kKernelExports)
        {
            // A removed export falls through the loop and ends exactly like an unknown name.
            if (std::strcmp(entry.name, name) == 0 &&
                qzSim::Modules().removedExports.count(name) == 0)
            {
                return entry.address;
            }
        }
    }
    // Reached for ordinals as well, and for a null name, whose value is below the ordinal limit
    // and so never gets to strcmp.
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

BOOL FreeLibrary(HMODULE module)
{
    const detail::CLoaderLockScope loader;
    std::lock_guard<std::mutex> guard(qzSim::Modules().mutex);
    // The zero test keeps the unsigned count from wrapping round to its maximum on a surplus
    // release.
    if (module != qzSim::KernelHandle() || qzSim::Modules().references == 0)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    --qzSim::Modules().references;
    return TRUE;
}

UINT GetSystemDirectoryW(LPWSTR buffer, UINT capacity)
{
    std::lock_guard<std::mutex> guard(qzSim::Modules().mutex);
    const qzSim::WideText& directory = qzSim::Modules().systemDirectory;
    const auto length = static_cast<UINT>(directory.size());
    // The capacity must also hold the terminator. The default directory has 19 characters: a
    // capacity of 19 returns 20, the size needed, and writes nothing; a capacity of 20 copies the
    // text and returns 19.
    if (capacity <= length)
    {
        return length + 1;
    }
    std::copy(directory.begin(), directory.end(), buffer);
    buffer[length] = 0;
    return length;
}

// A wrong size fails without touching the last error, as under Wine.
BOOL GetVersionExW(LPOSVERSIONINFOW info)
{
    if (detail::FaultFires(Fault::GetVersion))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // The caller must fill in the size beforehand, as it tells which of the two structures info
    // points to.
    const DWORD size = info->dwOSVersionInfoSize;
    if (size != sizeof(OSVERSIONINFOW) && size != sizeof(OSVERSIONINFOEXW))
    {
        return FALSE;
    }
    info->dwMajorVersion = 10;
    info->dwMinorVersion = 0;
    info->dwBuildNumber = 19045;
    info->dwPlatformId = VER_PLATFORM_WIN32_NT;
    std::fill(std::begin(info->szCSDVersion), std::end(info->szCSDVersion), WCHAR{0});
    // The extended fields lie beyond the basic structure, so they are written only when the
    // caller's size says there is room for them.
    if (size == sizeof(OSVERSIONINFOEXW))
    {
        auto* extended = reinterpret_cast<OSVERSIONINFOEXW*>(info);
        extended->wServicePackMajor = 0;
        extended->wServicePackMinor = 0;
        extended->wSuiteMask = 0x0100; // VER_SUITE_SINGLEUSERTS
        extended->wProductType = 1;    // VER_NT_WORKSTATION
        extended->wReserved = 0;
    }
    return TRUE;
}

// A 32-bit x86 process on the machine's processors, with Windows' address-space layout.
void GetSystemInfo(LPSYSTEM_INFO info)
{
    // hardware_concurrency() may return 0 when the count is unknown, hence the lower bound; the
    // upper one matches a 32-bit processor mask.
    const unsigned processors = std::clamp(std::thread::hardware_concurrency(), 1U, 32U);
    info->wProcessorArchitecture = 0; // PROCESSOR_ARCHITECTURE_INTEL
    info->wReserved = 0;
    info->dwPageSize = 4096;
    info->lpMinimumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x00010000});
    info->lpMaximumApplicationAddress = reinterpret_cast<LPVOID>(uintptr_t{0x7FFEFFFF});
    // One bit per processor: 8 give 0xFF. The full count is handled apart because shifting a
    // 32-bit value by 32 is undefined.
    info->dwActiveProcessorMask =
        processors == 32 ? 0xFFFFFFFFUL : (DWORD_PTR{1} << processors) - 1;
    info->dwNumberOfProcessors = processors;
    info->dwProcessorType = 586; // PROCESSOR_INTEL_PENTIUM
    info->dwAllocationGranularity = 65536;
    info->wProcessorLevel = 6;
    info->wProcessorRevision = 0;
}

HANDLE GetCurrentProcess()
{
    return INVALID_HANDLE_VALUE; // the pseudo handle (HANDLE)-1
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64)
{
    if (detail::FaultFires(Fault::IsWow64))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    // Only the pseudo handle is accepted, and wow64 is left unwritten on failure.
    if (process != GetCurrentProcess())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    *wow64 = detail::Wow64Flag();
    return TRUE;
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                        int capacity)
{
    if (codePage != CP_ACP && codePage != CP_THREAD_ACP && codePage != qzSim::kAnsiCodePage)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if ((flags & ~qzSim::kMultiByteFlags) != 0)
    {
        SetLastError(qzSim::kErrorInvalidFlags);
        return 0;
    }
    // -1 is the only negative length allowed, and a null output is allowed only with capacity 0,
    // which asks for the size.
    if (text == nullptr || bytes == 0 || bytes < -1 || capacity < 0 ||
        (wide == nullptr && capacity > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // One unit per byte; a length of -1 takes the text with its terminator.
    const int units = bytes == -1 ? static_cast<int>(std::strlen(text)) + 1 : bytes;
    // The size query: "abc" with length -1 gives 4, terminator included, while an explicit length
    // of 3 gives 3 and no terminator is added.
    if (capacity == 0)
    {
        return units;
    }
    // Whatever fits is written even when the call then fails: 4 units into a capacity of 2 store
    // two units and return 0.
    std::transform(text, text + std::min(units, capacity), wide, qzSim::FromWindows1252);
    if (capacity < units)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    return units;
}

LCID GetThreadLocale()
{
    return qzSim::kUsEnglish;
}

// Every locale of this host uses code page 1252; only that query is answered.
int GetLocaleInfoA(LCID, LCTYPE type, LPSTR data, int capacity)
{
    static const char kCodePage[] = "1252";
    if ((type & ~qzSim::kLocaleNoUserOverride) != LOCALE_IDEFAULTANSICODEPAGE)
    {
        SetLastError(qzSim::kErrorInvalidFlags);
        return 0;
    }
    if (capacity < 0 || (data == nullptr && capacity > 0))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    // sizeof counts the terminator, so the size is 5. Unlike MultiByteToWideChar, a buffer that is
    // too short is left untouched.
    const int size = static_cast<int>(sizeof(kCodePage));
    if (capacity == 0)
    {
        return size;
    }
    if (capacity < size)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(data, kCodePage, sizeof(kCodePage));
    return size;
}

UINT GetACP()
{
    // Must agree with the code page that MultiByteToWideChar accepts and with the text that
    // GetLocaleInfoA returns.
    return qzSim::kAnsiCodePage;
}
