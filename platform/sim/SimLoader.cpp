// Host simulation: the loader lock and thread-local storage.
//
// Windows serialises module loading, lookups in the module list and the binding of delay-loaded
// imports under one process-wide lock, which is also held while a DllMain runs. The simulation
// keeps such a lock for the calls that take it and notes every time a thread asks for it while it
// holds the library's lock: that order deadlocks against any DllMain that wants the same lock.
// Tests can hold the lock themselves, as a DllMain on another thread would.
#include "platform/sim/SimState.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <mutex>

namespace qzSim
{

namespace
{

// Never destroyed: the library's teardown may still ask for it after other globals are gone.
std::recursive_mutex& LoaderLock()
{
    static std::recursive_mutex* const lock = new std::recursive_mutex;
    return *lock;
}

thread_local unsigned t_locksHeld = 0;
thread_local unsigned t_loaderLockHeld = 0;
std::atomic<uint64_t> g_loaderLockUnderLock{0};

// One bit per registry entry point bound so far, as a delay-load import binds each on first call.
std::atomic<uint32_t> g_registryBound{0};

// Windows guarantees at least this many indexes; the simulation has exactly this many.
constexpr DWORD kTlsIndexes = 64;
std::mutex g_tlsMutex;
std::array<bool, kTlsIndexes> g_tlsUsed{};
// A value belongs to the allocation of its index that stored it: a new allocation reads as null
// on every thread, including those that stored a value under an earlier one.
std::array<std::atomic<uint64_t>, kTlsIndexes> g_tlsGeneration{};
struct TlsValue
{
    uint64_t generation;
    LPVOID value;
};
thread_local std::array<TlsValue, kTlsIndexes> t_tlsValues{};

} // namespace

void HoldLoaderLock()
{
    LoaderLock().lock();
    ++t_loaderLockHeld;
}

void ReleaseLoaderLock()
{
    --t_loaderLockHeld;
    LoaderLock().unlock();
}

uint64_t LoaderLockTakenUnderLock()
{
    return g_loaderLockUnderLock.load();
}

size_t ThreadLocalIndexes()
{
    std::lock_guard<std::mutex> guard(g_tlsMutex);
    return static_cast<size_t>(std::count(g_tlsUsed.begin(), g_tlsUsed.end(), true));
}

namespace detail
{

void NoteLockEntered()
{
    ++t_locksHeld;
}

void NoteLockLeft()
{
    --t_locksHeld;
}

bool HoldsLibraryLock()
{
    return t_locksHeld != 0;
}

CLoaderLockScope::CLoaderLockScope()
{
    if (t_locksHeld != 0)
    {
        g_loaderLockUnderLock.fetch_add(1);
    }
    LoaderLock().lock();
    ++t_loaderLockHeld;
}

CLoaderLockScope::~CLoaderLockScope()
{
    --t_loaderLockHeld;
    LoaderLock().unlock();
}

bool HoldsLoaderLock()
{
    return t_loaderLockHeld != 0;
}

void BindRegistryEntry(RegistryEntry entry)
{
    const uint32_t bit = 1U << static_cast<unsigned>(entry);
    if ((g_registryBound.load() & bit) != 0)
    {
        return;
    }
    CLoaderLockScope binding;
    g_registryBound.fetch_or(bit);
}

void ResetLoaderArea()
{
    g_loaderLockUnderLock.store(0);
    g_registryBound.store(0);
}

} // namespace detail

} // namespace qzSim

namespace detail = qzSim::detail;

DWORD TlsAlloc()
{
    if (detail::FaultFires(qzSim::Fault::ThreadLocal))
    {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    std::lock_guard<std::mutex> guard(qzSim::g_tlsMutex);
    const auto free = std::find(qzSim::g_tlsUsed.begin(), qzSim::g_tlsUsed.end(), false);
    if (free == qzSim::g_tlsUsed.end())
    {
        SetLastError(ERROR_NO_MORE_ITEMS);
        return TLS_OUT_OF_INDEXES;
    }
    *free = true;
    const auto index = static_cast<DWORD>(free - qzSim::g_tlsUsed.begin());
    qzSim::g_tlsGeneration[index].fetch_add(1);
    return index;
}

BOOL TlsFree(DWORD index)
{
    std::lock_guard<std::mutex> guard(qzSim::g_tlsMutex);
    if (index >= qzSim::kTlsIndexes || !qzSim::g_tlsUsed[index])
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    qzSim::g_tlsUsed[index] = false;
    return TRUE;
}

// Clears the last error on success, as Windows documents, so that a null value can be told from
// a failure.
LPVOID TlsGetValue(DWORD index)
{
    if (index >= qzSim::kTlsIndexes)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    SetLastError(ERROR_SUCCESS);
    const qzSim::TlsValue& slot = qzSim::t_tlsValues[index];
    return slot.generation == qzSim::g_tlsGeneration[index].load() ? slot.value : nullptr;
}

// Windows allocates a thread's storage for indexes beyond the first 64 on first use, which can
// fail; the fault stands for that.
BOOL TlsSetValue(DWORD index, LPVOID value)
{
    if (index >= qzSim::kTlsIndexes)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (detail::FaultFires(qzSim::Fault::ThreadLocal))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return FALSE;
    }
    qzSim::t_tlsValues[index] = {qzSim::g_tlsGeneration[index].load(), value};
    return TRUE;
}

namespace qzPlatform
{

void BindRegistry()
{
    detail::CLoaderLockScope binding;
    for (unsigned entry = 0; entry < static_cast<unsigned>(detail::RegistryEntry::Count); ++entry)
    {
        detail::BindRegistryEntry(static_cast<detail::RegistryEntry>(entry));
    }
}

} // namespace qzPlatform
