// Lazy initialisation of the base logger and the default names taken from the host executable.
//
// The one-time state is explicit (m_bInitialized under the lock) rather than a function-local
// static or call_once: the library re-enters initialisation on the same thread, and a magic
// static deadlocks there under mingw.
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
    if (!Lock())
    {
        return FALSE;
    }
    if (m_bInitialized.load(std::memory_order_relaxed))
    {
        Unlock();
        return TRUE;
    }
    const BOOL result = InitializeNames();
    m_bInitialized.store(TRUE, std::memory_order_release);
    Unlock();
    return result;
}

BOOL CDebugOutput::InitializeNames()
{
    if (!m_strModuleName.IsEmpty() && !m_strDirectory.IsEmpty())
    {
        return TRUE;
    }
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, kPathCapacity);
    if (length == 0 || length == kPathCapacity)
    {
        return FALSE;
    }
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
