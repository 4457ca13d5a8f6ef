// Host simulation: the Event Log's source calls, recorded for tests with what the calling thread
// held, as Wine's ReportEventW shows them on its eventlog channel. Nothing can be read back, as
// under Wine. The calls are advapi32's and bind their import on first use like the registry's.
#include "platform/sim/SimState.h"

#include <atomic>
#include <mutex>
#include <set>
#include <utility>

namespace qzSim
{

namespace
{

// Guards the record, the open handles, the next handle value and the pending action. A call is
// recorded and its handle checked under one hold, so the record's order is the order in which the
// calls took effect.
std::mutex g_eventLogMutex;
std::vector<EventLogCall> g_eventLogCalls;
std::set<HANDLE> g_openSources;
// Raised by 4 before each use, so the first handle is 0x7E000004. Values are not reused, which
// keeps a deregistered handle invalid.
uintptr_t g_nextSource = 0x7E000000;
// Lets a report without a pending action skip the mutex.
std::atomic<bool> g_reportActionArmed{false};
std::function<void()> g_reportAction;

// Must run on the thread that made the call, because both lock questions are about the current
// thread. Fields that the kind does not use stay zero or empty.
EventLogCall CallOf(EventLogCall::Kind kind, HANDLE source)
{
    EventLogCall call{};
    call.kind = kind;
    call.source = source;
    call.loaderLockHeld = detail::HoldsLoaderLock();
    call.libraryLockHeld = detail::HoldsLibraryLock();
    return call;
}

void RunReportAction()
{
    if (!g_reportActionArmed.load())
    {
        return;
    }
    // Moved out under the mutex but run after its release: the action may call back into this
    // area, and the mutex is not recursive. Disarming first keeps a report made by the action from
    // running it again.
    std::function<void()> action;
    {
        std::lock_guard<std::mutex> guard(g_eventLogMutex);
        action.swap(g_reportAction);
        g_reportActionArmed.store(false);
    }
    // Empty when another thread saw the same armed flag and took the action first.
    if (action)
    {
        action();
    }
}

} // namespace

std::vector<EventLogCall> EventLogCalls()
{
    std::lock_guard<std::mutex> guard(g_eventLogMutex);
    return g_eventLogCalls;
}

void ClearEventLog()
{
    std::lock_guard<std::mutex> guard(g_eventLogMutex);
    g_eventLogCalls.clear();
}

size_t OpenEventSources()
{
    std::lock_guard<std::mutex> guard(g_eventLogMutex);
    return g_openSources.size();
}

void BeforeNextReportEvent(std::function<void()> action)
{
    // Replaces an action that has not run yet.
    std::lock_guard<std::mutex> guard(g_eventLogMutex);
    g_reportAction = std::move(action);
    g_reportActionArmed.store(true);
}

namespace detail
{

void ResetEventLogArea()
{
    std::lock_guard<std::mutex> guard(g_eventLogMutex);
    g_eventLogCalls.clear();
    g_reportAction = nullptr;
    g_reportActionArmed.store(false);
}

} // namespace detail

} // namespace qzSim

namespace detail = qzSim::detail;
using qzSim::EventLogCall;

HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source)
{
    // Comes before the mutex because a first call may wait for the loader lock, and waiting with
    // the mutex held would stall the other threads' event log calls.
    detail::BindRegistryEntry(detail::RegistryEntry::EventLog);
    if (detail::FaultFires(qzSim::Fault::EventSource))
    {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return nullptr;
    }
    if (source == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(qzSim::g_eventLogMutex);
    const HANDLE handle = reinterpret_cast<HANDLE>(qzSim::g_nextSource += 4);
    EventLogCall call = qzSim::CallOf(EventLogCall::Kind::Register, handle);
    call.server = server != nullptr ? server : qzSim::WideText();
    call.name = source;
    qzSim::g_eventLogCalls.push_back(std::move(call));
    qzSim::g_openSources.insert(handle);
    return handle;
}

BOOL ReportEventW(HANDLE source, WORD type, WORD /*category*/, DWORD eventId, PSID /*user*/,
                  WORD stringCount, DWORD /*dataSize*/, LPCWSTR* strings, LPVOID /*data*/)
{
    detail::BindRegistryEntry(detail::RegistryEntry::EventLog);
    // Runs before the fault check and without the mutex, so the action may even arm a fault for
    // this very report.
    qzSim::RunReportAction();
    if (detail::FaultFires(qzSim::Fault::ReportEvent))
    {
        SetLastError(RPC_S_SERVER_UNAVAILABLE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(qzSim::g_eventLogMutex);
    EventLogCall call = qzSim::CallOf(EventLogCall::Kind::Report, source);
    call.type = type;
    call.eventId = eventId;
    // The texts are copied, so the record outlives the caller's buffers. The array must hold
    // stringCount strings, none of them null.
    for (WORD i = 0; i < stringCount; ++i)
    {
        call.strings.emplace_back(strings[i]);
    }
    qzSim::g_eventLogCalls.push_back(std::move(call));
    // Checked after recording, so a report to a closed source fails and still shows in the record.
    if (qzSim::g_openSources.count(source) == 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}

BOOL DeregisterEventSource(HANDLE source)
{
    detail::BindRegistryEntry(detail::RegistryEntry::EventLog);
    std::lock_guard<std::mutex> guard(qzSim::g_eventLogMutex);
    qzSim::g_eventLogCalls.push_back(qzSim::CallOf(EventLogCall::Kind::Deregister, source));
    // Nothing erased means that the handle was never given out or is already closed, so a second
    // deregistration fails.
    if (qzSim::g_openSources.erase(source) == 0)
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    return TRUE;
}
