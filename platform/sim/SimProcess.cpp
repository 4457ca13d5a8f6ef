// Host simulation: the calling process as Windows describes it. The clock (real, or fixed at a
// UTC instant with a time zone bias), process and thread ids (real or fixed), the threads that
// OpenThread finds, waiting and yielding, the executable's path, and the debugger channel.
#include "platform/sim/SimState.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <ctime>
#include <memory>
#include <mutex>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>
#include <utility>

namespace qzSim
{

namespace
{

const WCHAR kDefaultExecutable[] = QZ_T("C:\\Program Files\\Host\\host.exe");

// Wine hands a debugger at most this many characters of one wide string.
constexpr size_t kDebugStringLimit = 32766;

constexpr int64_t kTicksPerMillisecond = 10000;
constexpr int64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
constexpr int64_t kTicksPerMinute = 60 * kTicksPerSecond;
constexpr int64_t kTicksPerDay = 1440 * kTicksPerMinute;
// From 1601-01-01, where FILETIME counts from, to 1970-01-01, where the host counts from.
constexpr int64_t kDaysTo1970 = 134774;
constexpr int64_t kSecondsTo1970 = kDaysTo1970 * 86400;

std::mutex g_processMutex;
// Read without the mutex, so that the real clock costs no lock.
std::atomic<bool> g_fixedClock{false};
// The fixed clock, under g_processMutex: its instant and its local fields, which agree for every
// time that Windows could show. The bias moves the fixed clock's local time only.
int64_t g_fixedTicks = 0;
std::atomic<bool> g_fixedCycles{false};
std::atomic<uint64_t> g_cycles{0};
std::atomic<uint64_t> g_clockReads{0};
std::atomic<bool> g_steadyCycles{true};
int64_t g_localLagTicks = 0;
SYSTEMTIME g_fixedTime{};
LONG g_biasMinutes = 0;
WideText g_executablePath = kDefaultExecutable;

std::mutex g_debuggerMutex;
std::vector<WideText> g_debuggerStrings;

// 0 means the real value.
std::atomic<DWORD> g_fixedProcessId{0};
std::atomic<DWORD> g_fixedThreadId{0};

// BeforeNextProcessId's action, under g_processMutex; the flag is read without it, so that an
// id costs no lock.
std::atomic<bool> g_processIdActionArmed{false};
std::function<void()> g_processIdAction;

// BeforeNextClockRead's, likewise.
std::atomic<bool> g_clockActionArmed{false};
std::function<void()> g_clockAction;

// AfterNextListing's, likewise.
std::atomic<bool> g_listingActionArmed{false};
std::function<void()> g_listingAction;

// AfterNextWrite's, likewise.
std::atomic<bool> g_writeActionArmed{false};
std::function<void()> g_writeAction;

void RunAction(std::function<void()>& armed, std::atomic<bool>& flag)
{
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(g_processMutex);
        action.swap(armed);
        flag.store(false);
    }
    if (action)
    {
        action();
    }
}

void ArmAction(std::function<void()>& slot, std::atomic<bool>& flag, std::function<void()> action)
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    slot = std::move(action);
    flag.store(static_cast<bool>(slot));
}

// A thread as OpenThread finds it. Its handles keep it, ended, under its id until they are closed,
// as the thread object of Windows keeps the id.
struct SimThread
{
    DWORD id;
    std::chrono::steady_clock::time_point created;
    bool added; // by AddThread rather than a host thread
    bool ended = false;
    size_t handles = 0;
};

std::mutex g_threadMutex;
std::unordered_map<DWORD, std::shared_ptr<SimThread>> g_threads;
std::unordered_map<uintptr_t, std::shared_ptr<SimThread>> g_threadHandles;
// Apart from the file handles, which count up from 0x100.
uintptr_t g_nextThreadHandle = 0x40000000;
// The live thread of the fixed id; null with real ids.
std::shared_ptr<SimThread> g_fixedThread;

std::shared_ptr<SimThread> NewThread(DWORD id, bool added)
{
    return std::make_shared<SimThread>(SimThread{id, std::chrono::steady_clock::now(), added});
}

// Needs g_threadMutex.
void Forget(const std::shared_ptr<SimThread>& thread)
{
    const auto found = g_threads.find(thread->id);
    if (thread->ended && thread->handles == 0 && found != g_threads.end() &&
        found->second == thread)
    {
        g_threads.erase(found);
    }
}

// Needs g_threadMutex.
void End(const std::shared_ptr<SimThread>& thread)
{
    thread->ended = true;
    Forget(thread);
}

// A host thread's presence, from its first GetCurrentThreadId to its end.
class CThreadPresence
{
public:
    explicit CThreadPresence(DWORD id) : m_thread(NewThread(id, false))
    {
        std::lock_guard<std::mutex> guard(g_threadMutex);
        g_threads[id] = m_thread;
    }

    ~CThreadPresence()
    {
        std::lock_guard<std::mutex> guard(g_threadMutex);
        End(m_thread);
    }

    CThreadPresence(const CThreadPresence&) = delete;
    CThreadPresence& operator=(const CThreadPresence&) = delete;

private:
    std::shared_ptr<SimThread> m_thread;
};

// Needs g_threadMutex; null when handle is not a thread handle.
std::shared_ptr<SimThread> ThreadOf(HANDLE handle)
{
    const auto found = g_threadHandles.find(reinterpret_cast<uintptr_t>(handle));
    return found == g_threadHandles.end() ? nullptr : found->second;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back (after Howard
// Hinnant's days_from_civil and civil_from_days). Months outside 1 to 12 give a day all the same.
int64_t DaysFromCivil(int64_t year, int64_t month, int64_t day)
{
    year -= month <= 2 ? 1 : 0;
    const int64_t era = (year >= 0 ? year : year - 399) / 400;
    const int64_t yearOfEra = year - era * 400;
    const int64_t dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
    const int64_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
    return era * 146097 + dayOfEra - 719468;
}

void CivilFromDays(int64_t days, int64_t& year, int64_t& month, int64_t& day)
{
    days += 719468;
    const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t shifted = (5 * dayOfYear + 2) / 153;
    day = dayOfYear - (153 * shifted + 2) / 5 + 1;
    month = shifted < 10 ? shifted + 3 : shifted - 9;
    year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
}

// The fields of a count of 100-ns intervals since 1601-01-01 (not negative).
SYSTEMTIME TimeOfTicks(int64_t ticks)
{
    const int64_t days = ticks / kTicksPerDay;
    const int64_t rest = ticks % kTicksPerDay;
    int64_t year = 0;
    int64_t month = 0;
    int64_t day = 0;
    CivilFromDays(days - kDaysTo1970, year, month, day);
    SYSTEMTIME time{};
    time.wYear = static_cast<WORD>(year);
    time.wMonth = static_cast<WORD>(month);
    time.wDayOfWeek = static_cast<WORD>((days + 1) % 7); // 1601-01-01 was a Monday
    time.wDay = static_cast<WORD>(day);
    time.wHour = static_cast<WORD>(rest / (60 * kTicksPerMinute));
    time.wMinute = static_cast<WORD>(rest / kTicksPerMinute % 60);
    time.wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
    time.wMilliseconds = static_cast<WORD>(rest / kTicksPerMillisecond % 1000);
    return time;
}

// A sum of counts that stops at the ends of FILETIME's range, 0 and INT64_MAX.
int64_t ClampedSum(int64_t a, int64_t b)
{
    int64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum))
    {
        return b > 0 ? INT64_MAX : 0;
    }
    return std::max<int64_t>(sum, 0);
}

// The count of the fields, the day of the week ignored as Windows ignores it; fields out of
// their range carry over, and a count out of FILETIME's range stops at its ends.
int64_t TicksOfTime(const SYSTEMTIME& time)
{
    const int64_t days = DaysFromCivil(time.wYear, time.wMonth, time.wDay) + kDaysTo1970;
    const int64_t withinDay = time.wHour * 60 * kTicksPerMinute + time.wMinute * kTicksPerMinute +
                              time.wSecond * kTicksPerSecond +
                              time.wMilliseconds * kTicksPerMillisecond;
    int64_t dayTicks = 0;
    if (__builtin_mul_overflow(days, kTicksPerDay, &dayTicks))
    {
        return days > 0 ? INT64_MAX : 0;
    }
    return ClampedSum(dayTicks, withinDay);
}

int64_t BiasTicks()
{
    return static_cast<int64_t>(g_biasMinutes) * kTicksPerMinute;
}

// Needs g_processMutex.
void FixAt(int64_t utcTicks)
{
    g_fixedTicks = std::max<int64_t>(utcTicks, 0);
    g_fixedTime = TimeOfTicks(ClampedSum(g_fixedTicks, -BiasTicks()));
    g_fixedClock.store(true);
}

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
    FixAt(ClampedSum(TicksOfTime(time), BiasTicks()));
    g_fixedTime = time;
}

void SetUtcClock(uint64_t ticks)
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    FixAt(static_cast<int64_t>(std::min<uint64_t>(ticks, INT64_MAX)));
}

void SetLocalClockLag(DWORD milliseconds)
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    g_localLagTicks = static_cast<int64_t>(milliseconds) * (kTicksPerSecond / 1000);
}

void SetTimeZoneBias(LONG minutes)
{
    std::lock_guard<std::mutex> guard(g_processMutex);
    g_biasMinutes = minutes;
    if (g_fixedClock.load())
    {
        FixAt(g_fixedTicks);
    }
}

void UseRealClock()
{
    g_fixedClock.store(false);
}

void SetCycleCounter(uint64_t cycles)
{
    g_cycles.store(cycles);
    g_fixedCycles.store(true);
}

void SetCycleCounterSteady(bool steady)
{
    g_steadyCycles.store(steady);
}

uint64_t ClockReads()
{
    return g_clockReads.load();
}

} // namespace qzSim

namespace qzPlatform
{

// The host's own counter where it has one, as cheap to read as on Windows.
uint64_t ReadCycleCounter()
{
    if (qzSim::g_fixedCycles.load(std::memory_order_relaxed))
    {
        return qzSim::g_cycles.load();
    }
#if defined(__x86_64__) || defined(__i386__)
    return __builtin_ia32_rdtsc();
#else
    return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                     std::chrono::steady_clock::now().time_since_epoch())
                                     .count());
#endif
}

bool CycleCounterIsSteady()
{
    return qzSim::g_steadyCycles.load();
}

} // namespace qzPlatform

namespace qzSim
{

void SetProcessId(DWORD id)
{
    g_fixedProcessId.store(id);
}

void BeforeNextProcessId(std::function<void()> action)
{
    ArmAction(g_processIdAction, g_processIdActionArmed, std::move(action));
}

void BeforeNextClockRead(std::function<void()> action)
{
    ArmAction(g_clockAction, g_clockActionArmed, std::move(action));
}

void AfterNextListing(std::function<void()> action)
{
    ArmAction(g_listingAction, g_listingActionArmed, std::move(action));
}

void AfterNextWrite(std::function<void()> action)
{
    ArmAction(g_writeAction, g_writeActionArmed, std::move(action));
}

namespace detail
{

void AfterListing()
{
    if (g_listingActionArmed.load())
    {
        RunAction(g_listingAction, g_listingActionArmed);
    }
}

void AfterWrite()
{
    if (g_writeActionArmed.load())
    {
        RunAction(g_writeAction, g_writeActionArmed);
    }
}

} // namespace detail

void SetThreadId(DWORD id)
{
    std::lock_guard<std::mutex> guard(g_threadMutex);
    g_fixedThread = id != 0 ? NewThread(id, false) : nullptr;
    g_fixedThreadId.store(id);
}

void AddThread(DWORD id)
{
    std::lock_guard<std::mutex> guard(g_threadMutex);
    g_threads[id] = NewThread(id, true);
}

void RemoveThread(DWORD id)
{
    std::lock_guard<std::mutex> guard(g_threadMutex);
    const auto found = g_threads.find(id);
    if (found != g_threads.end())
    {
        End(std::shared_ptr<SimThread>(found->second));
    }
}

size_t OpenThreadHandles()
{
    std::lock_guard<std::mutex> guard(g_threadMutex);
    return g_threadHandles.size();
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
    g_fixedCycles.store(false);
    g_steadyCycles.store(true);
    g_clockReads.store(0);
    SetTimeZoneBias(0);
    SetLocalClockLag(0);
    SetProcessId(0);
    SetThreadId(0);
    BeforeNextProcessId(nullptr);
    BeforeNextClockRead(nullptr);
    AfterNextListing(nullptr);
    AfterNextWrite(nullptr);
    SetExecutablePath(kDefaultExecutable);
    ClearDebugger();
    std::lock_guard<std::mutex> guard(g_threadMutex);
    std::vector<std::shared_ptr<SimThread>> added;
    for (const auto& entry : g_threads)
    {
        if (entry.second->added && !entry.second->ended)
        {
            added.push_back(entry.second);
        }
    }
    for (const std::shared_ptr<SimThread>& thread : added)
    {
        End(thread);
    }
}

bool CloseThreadHandle(HANDLE object)
{
    std::lock_guard<std::mutex> guard(g_threadMutex);
    const std::shared_ptr<SimThread> thread = ThreadOf(object);
    if (thread == nullptr)
    {
        return false;
    }
    g_threadHandles.erase(reinterpret_cast<uintptr_t>(object));
    --thread->handles;
    Forget(thread);
    return true;
}

} // namespace detail

} // namespace qzSim

void GetLocalTime(LPSYSTEMTIME time)
{
    if (qzSim::g_fixedClock.load())
    {
        std::lock_guard<std::mutex> guard(qzSim::g_processMutex);
        if (qzSim::g_fixedClock.load())
        {
            *time = qzSim::g_localLagTicks == 0
                        ? qzSim::g_fixedTime
                        : qzSim::TimeOfTicks(qzSim::ClampedSum(
                              qzSim::g_fixedTicks, -qzSim::g_localLagTicks - qzSim::BiasTicks()));
            return;
        }
    }
    *time = qzSim::RealLocalTime();
}

void GetSystemTimeAsFileTime(LPFILETIME time)
{
    const auto put = [time](int64_t ticks)
    {
        time->dwLowDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks));
        time->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(ticks) >> 32);
    };
    if (qzSim::g_clockActionArmed.load())
    {
        qzSim::RunAction(qzSim::g_clockAction, qzSim::g_clockActionArmed);
    }
    qzSim::g_clockReads.fetch_add(1, std::memory_order_relaxed);
    if (qzSim::g_fixedClock.load())
    {
        std::lock_guard<std::mutex> guard(qzSim::g_processMutex);
        if (qzSim::g_fixedClock.load())
        {
            put(qzSim::g_fixedTicks);
            return;
        }
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    put((now.tv_sec + qzSim::kSecondsTo1970) * qzSim::kTicksPerSecond + now.tv_nsec / 100);
}

DWORD GetCurrentProcessId()
{
    if (qzSim::g_processIdActionArmed.load())
    {
        qzSim::RunAction(qzSim::g_processIdAction, qzSim::g_processIdActionArmed);
    }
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
    thread_local const qzSim::CThreadPresence presence(realId);
    return realId;
}

// Follows Wine: an id that no thread has fails with ERROR_INVALID_PARAMETER; an ended thread
// whose handle is still held is found, its handle signalled. Access is not checked.
HANDLE OpenThread(DWORD, BOOL, DWORD threadId)
{
    std::lock_guard<std::mutex> guard(qzSim::g_threadMutex);
    const auto found = qzSim::g_threads.find(threadId);
    std::shared_ptr<qzSim::SimThread> thread =
        found != qzSim::g_threads.end() ? found->second : nullptr;
    if (thread == nullptr && threadId != 0 && threadId == qzSim::g_fixedThreadId.load())
    {
        thread = qzSim::g_fixedThread;
    }
    if (thread == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    const uintptr_t handle = qzSim::g_nextThreadHandle;
    qzSim::g_nextThreadHandle += 4;
    ++thread->handles;
    qzSim::g_threadHandles.emplace(handle, std::move(thread));
    return reinterpret_cast<HANDLE>(handle);
}

// A thread handle is signalled once its thread ended.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds)
{
    const auto start = std::chrono::steady_clock::now();
    for (;;)
    {
        {
            std::lock_guard<std::mutex> guard(qzSim::g_threadMutex);
            const std::shared_ptr<qzSim::SimThread> thread = qzSim::ThreadOf(object);
            if (thread == nullptr)
            {
                SetLastError(ERROR_INVALID_HANDLE);
                return WAIT_FAILED;
            }
            if (thread->ended)
            {
                return WAIT_OBJECT_0;
            }
        }
        if (milliseconds != INFINITE &&
            std::chrono::steady_clock::now() - start >= std::chrono::milliseconds(milliseconds))
        {
            return WAIT_TIMEOUT;
        }
        Sleep(1);
    }
}

BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                    LPFILETIME user)
{
    std::chrono::steady_clock::time_point created;
    {
        std::lock_guard<std::mutex> guard(qzSim::g_threadMutex);
        const std::shared_ptr<qzSim::SimThread> found = qzSim::ThreadOf(thread);
        if (found == nullptr)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        created = found->created;
    }
    const auto age = std::chrono::duration_cast<std::chrono::nanoseconds>(
                         std::chrono::steady_clock::now() - created)
                         .count() /
                     100;
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime) -
                           static_cast<uint64_t>(age);
    creation->dwLowDateTime = static_cast<DWORD>(ticks);
    creation->dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    *exit = FILETIME{};
    *kernel = FILETIME{};
    *user = FILETIME{};
    return TRUE;
}

BOOL SwitchToThread()
{
    sched_yield();
    return TRUE;
}

void Sleep(DWORD milliseconds)
{
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

void YieldProcessor()
{
#if defined(__i386__) || defined(__x86_64__)
    __builtin_ia32_pause();
#endif
}

// The coarse clock, which moves in steps of a few milliseconds as Windows' tick count does, at
// the cost of a memory read.
DWORD GetTickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
    return static_cast<DWORD>(static_cast<uint64_t>(now.tv_sec) * 1000 +
                              static_cast<uint64_t>(now.tv_nsec) / 1000000);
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
