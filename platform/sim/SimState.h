// Process-wide state shared by the files of the host simulation (not for tests: they use
// SimControl.h). Each area keeps its own data; these are the points where they meet.
#pragma once

#include "platform/sim/SimControl.h"

namespace qzSim::detail
{

// Letter case as the simulation folds names: ASCII and Latin-1, the letters tests use.
WCHAR FoldName(WCHAR c);

// Counts one call of the kind and tells whether an armed fault makes this call fail.
bool FaultFires(Fault fault);

// Counter bumps, kept in one place so GetCounters() reads a consistent set.
void CountLockEntry();
void CountAllocation();
void CountFileOpen();
void CountFileWrite();
void CountRegistryCall();
void CountLibraryLoad();
// Counts a listing or deletion call when the calling thread holds the library's lock.
void NoteDirectoryCall();
// Whether the calling thread holds the library's lock (SimLoader.cpp).
bool HoldsLibraryLock();
// Runs AfterNextListing's action, if one is armed (SimProcess.cpp).
void AfterListing();

// A 32-bit process on 64-bit Windows; never true for a 64-bit process.
bool Wow64();
bool Process64Bit();
// What IsWow64Process stores: FALSE unless WOW64, else the flag set for it.
BOOL Wow64Flag();

// Each area's share of Reset().
void ResetFileArea();
void ResetProcessArea();
void ResetModuleArea();

// The executable's directory exists on a real host, so the sandbox makes it: when it is made,
// and when the path changes.
WideText ExecutablePath();
void ProvideExecutableDirectory(const WideText& executablePath);

// The loader lock (SimLoader.cpp). Calls that Windows makes under it hold a scope for their
// duration; the qzPlatform lock operations tell it when a thread enters and leaves a lock.
class CLoaderLockScope
{
public:
    CLoaderLockScope();
    ~CLoaderLockScope();
    CLoaderLockScope(const CLoaderLockScope&) = delete;
    CLoaderLockScope& operator=(const CLoaderLockScope&) = delete;
};
void NoteLockEntered();
void NoteLockLeft();
// Whether the calling thread holds the loader lock: a scope of its own or HoldLoaderLock.
bool HoldsLoaderLock();

// Thread handles (SimProcess.cpp): true when object was one, which is then closed.
bool CloseThreadHandle(HANDLE object);
// Section and token handles (SimSection.cpp): the same.
bool CloseSectionHandle(HANDLE object);
size_t SectionHandles();
void ResetSectionArea();
// The Event Log's record of calls (SimEventLog.cpp).
void ResetEventLogArea();

// The registry entry points, each bound (under the loader lock) on its first call unless
// qzPlatform::BindRegistry bound them all before.
enum class RegistryEntry
{
    OpenKey,
    CreateKey,
    QueryValue,
    EnumValue,
    SetValue,
    DeleteValue,
    DeleteTree,
    CloseKey,
    Security, // the token, identifier, list and descriptor calls
    EventLog, // RegisterEventSourceW, ReportEventW, DeregisterEventSource
    Count
};
void BindRegistryEntry(RegistryEntry entry);
void ResetLoaderArea();

// Defined by the registry simulation; Reset() calls it.
void ResetRegistry();
size_t RegistryOpenHandles();

} // namespace qzSim::detail
