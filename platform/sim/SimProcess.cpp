// Host simulation: the calling process as Windows describes it. Local time (real or fixed),
// process and thread ids (real or fixed), the executable's path, and the debugger channel.
#include "platform/sim/SimState.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <mutex>
#include <unistd.h>

namespace qzSim
{

namespace
{

const WCHAR kDefaultExecutable[] = QZ_T("C:\\Program Files\\Host\\host.exe");

// Wine hands a debugger at most this many characters of one wide string.
constexpr size_t kDebugStringLimit = 32766;

std::mutex g_processMutex;
bool g_fixedClock = false;
SYSTEMTIME g_fixedTime{};
WideText g_executablePath = kDefaultExecutable;

std::mutex g_debuggerMutex;
std::vector<WideText> g_debuggerStrings;

// 0 means the real value.
std::atomic<DWORD> g_fixedProcessId{0};
std::atomic<DWORD> g_fixedThreadId{0};

SYSTEMTIME RealLocalTime()
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    tm local{};
    localtime_r(&now.tv_sec, &local);
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(local.tm_year + 1900);
    time.wMonth = static_cast<WORD>(local.tm_mon + 1);
    time.wDayOfWeek = static_cast<WORD>(local.tm_wday);
    time.wDay = static_cast<WORD>(local.tm_mday);
    time.wHour = static_cast<WORD>(local.tm_hour);
    time.wMinute = static_cast<WORD>(local.tm_min);
    // A leap second (tm_sec 60) is not a Windows time.
    time.wSecond = static_cast<WORD>(std::min(local.tm_sec, 59));
    time.wMilliseconds = static_cast<WORD>(now.tv_nsec / 1000000);
    return time;
}

} // namespace

void SetLocalTime(const SYSTEMTIME& time)
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    g_fixedTime = time;
    g_fixedClock = true;
}

void UseRealClock()
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    g_fixedClock = false;
}

void SetProcessId(DWORD id)
{
    g_fixedProcessId.store(id);
}

void SetThreadId(DWORD id)
{
    g_fixedThreadId.store(id);
}

void SetExecutablePath(const WideText& path)
{
    {
        std::lock_guard<std::mutex> guard(g_processMutex);
        g_executablePath = path;
    }
    detail::ProvideExecutableDirectory(path);
}

std::vector<WideText> DebuggerStrings()
{
    std::lock_guard<std::mutex> guard(g_debuggerMutex);
    return g_debuggerStrings;
}

void ClearDebugger()
{
    std::lock_guard<std::mutex> guard(g_debuggerMutex);
    g_debuggerStrings.clear();
}

namespace detail
{

WideText ExecutablePath()
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    return g_executablePath;
}

void ResetProcessArea()
{
    UseRealClock();
    SetProcessId(0);
    SetThreadId(0);
    SetExecutablePath(kDefaultExecutable);
    ClearDebugger();
}

} // namespace detail

} // namespace qzSim

void GetLocalTime(LPSYSTEMTIME time)
{
    {
        std::lock_guard<std::mutex> guard(qzSim::g_processMutex);
        if (qzSim::g_fixedClock)
        {
            *time = qzSim::g_fixedTime;
            return;
        }
    }
    *time = qzSim::RealLocalTime();
}

DWORD GetCurrentProcessId()
{
    const DWORD fixed = qzSim::g_fixedProcessId.load();
    // Windows reads the id from the process block; getpid() is a system call each time.
    static const DWORD realId = static_cast<DWORD>(getpid());
    return fixed != 0 ? fixed : realId;
}

DWORD GetCurrentThreadId()
{
    const DWORD fixed = qzSim::g_fixedThreadId.load();
    if (fixed != 0)
    {
        return fixed;
    }
    thread_local const DWORD realId = static_cast<DWORD>(gettid());
    return realId;
}

// Follows Wine: a path that does not fit fills the whole buffer, without a terminator.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD capacity)
{
    if (module != nullptr)
    {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    const qzSim::detail::CLoaderLockScope loader;
    std::lock_guard<std::mutex> guard(qzSim::g_processMutex);
    const qzSim::WideText& path = qzSim::g_executablePath;
    if (path.size() < capacity)
    {
        std::copy(path.begin(), path.end(), name);
        name[path.size()] = 0;
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(path.size());
    }
    std::copy(path.begin(), path.begin() + capacity, name);
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return capacity;
}

void OutputDebugStringW(LPCWSTR text)
{
    if (text == nullptr)
    {
        return;
    }
    const size_t length =
        std::min(qzSim::WideText::traits_type::length(text), qzSim::kDebugStringLimit);
    std::lock_guard<std::mutex> guard(qzSim::g_debuggerMutex);
    qzSim::g_debuggerStrings.emplace_back(text, length);
}
