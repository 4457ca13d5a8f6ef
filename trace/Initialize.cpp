// Lazy initialisation of the base logger and the default names taken from the host executable.
//
// The one-time state is explicit (m_bInitialized under the lock) rather than a function-local
// static or call_once: the library re-enters initialisation on the same thread, and a magic
// static deadlocks there under mingw.
//
// The calls that take the loader lock (here the executable's path) run before the logger's lock
// is taken, on every thread that comes here before initialisation is done, side by side. A guard
// that made the others wait for the first would deadlock the same way the lock did when that
// waiting thread is a DllMain holding the loader lock; asking twice costs nothing.
#include "trace/DebugOutput.h"

namespace
{

// GetModuleFileNameW returns the capacity when the path did not fit.
constexpr DWORD kPathCapacity = MAX_PATH - 1;

} // namespace

BOOL CDebugOutput::Initialize()
{
    if (m_bInitialized.load(std::memory_order_acquire))
    {
        return TRUE;
    }
    CExecutablePath executable;
    GetExecutablePath(executable);
    if (!Lock())
    {
        return FALSE;
    }
    if (m_bInitialized.load(std::memory_order_relaxed))
    {
        Unlock();
        return TRUE;
    }
    const BOOL result = InitializeNames(executable);
    m_bInitialized.store(TRUE, std::memory_order_release);
    SettleGate();
    Unlock();
    return result;
}

void CDebugOutput::GetExecutablePath(CExecutablePath& executable)
{
    executable.length = GetModuleFileNameW(nullptr, executable.path, kPathCapacity);
}

BOOL CDebugOutput::InitializeNames(const CExecutablePath& executable)
{
    if (m_szPendingName[0] != 0 && m_strModuleName.IsEmpty())
    {
        try
        {
            m_strModuleName.SetString(m_szPendingName);
        }
        catch (const qzLib::CErrorException&)
        {
            return FALSE;
        }
        m_szPendingName[0] = 0;
    }
    if (!m_strModuleName.IsEmpty() && !m_strDirectory.IsEmpty())
    {
        return TRUE;
    }
    if (executable.length == 0 || executable.length == kPathCapacity)
    {
        return FALSE;
    }
    const WCHAR* const path = executable.path;
    // Windows' msvcrt does not check these sizes, and a 258-character path can have a directory
    // part longer than 255 characters, so each part gets room for the whole path. Wine's msvcrt
    // empties every part instead.
    WCHAR drive[3] = {};
    WCHAR directory[MAX_PATH] = {};
    WCHAR name[MAX_PATH] = {};
    WCHAR extension[MAX_PATH] = {};
    _wsplitpath(path, drive, directory, name, extension);
    try
    {
        if (m_strModuleName.IsEmpty())
        {
            m_strModuleName.SetString(name);
        }
        if (!m_strDirectory.IsEmpty())
        {
            return TRUE;
        }
        m_strDirectory.AppendFormat(QZ_T("%s%s"), drive, directory); // it is empty here
    }
    catch (const qzLib::CErrorException&)
    {
        return FALSE;
    }
    return TRUE;
}

bool CDebugOutput::MarkInitializing()
{
    DWORD index = m_dwInitializing.load(std::memory_order_acquire);
    if (index == TLS_OUT_OF_INDEXES)
    {
        // Threads that get here together each take an index; the first to publish keeps its own.
        const DWORD taken = TlsAlloc();
        if (taken == TLS_OUT_OF_INDEXES)
        {
            return false;
        }
        if (m_dwInitializing.compare_exchange_strong(index, taken, std::memory_order_acq_rel))
        {
            index = taken;
        }
        else
        {
            TlsFree(taken);
        }
    }
    return TlsSetValue(index, this) != FALSE;
}

// Clearing a mark that was set on this thread needs no new storage, so it cannot fail.
void CDebugOutput::UnmarkInitializing()
{
    TlsSetValue(m_dwInitializing.load(std::memory_order_relaxed), nullptr);
}

bool CDebugOutput::IsInitializingHere() const
{
    const DWORD index = m_dwInitializing.load(std::memory_order_acquire);
    return index != TLS_OUT_OF_INDEXES && TlsGetValue(index) != nullptr;
}
