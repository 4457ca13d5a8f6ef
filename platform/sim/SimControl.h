// Control interface of the host simulation, for tests and benchmarks of the native build.
//
// The Windows build sees these declarations too, so that a simulation-only test still compiles
// there; such a test is skipped before it could call one, and nothing defines them on Windows.
//
// The simulated host is one process: the calling process. Its values (clock, ids, executable
// path, WOW64 answer, kernel32 exports) and faults are process-wide and reset by Reset(). Faults
// are counted, never random: the Nth call of a kind from the moment of arming fails, once or
// from then on.
#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace qzSim
{

using WideText = std::basic_string<WCHAR>;

// Everything back to its defaults: real clock, real process and thread ids, executable
// "C:\Program Files\Host\host.exe", current directory "C:\Work", no faults, counters at zero,
// an empty debugger channel, an empty registry, every kernel32 export present, a 32-bit process
// that is not WOW64 (flag TRUE when set), the version calls succeeding. Files stay; ClearFiles()
// removes them. Closes no open handle.
void Reset();

// Clock and ids. A fixed thread id applies to every thread, and OpenThread finds a live thread
// of that id; 0 goes back to real ids. With it fixed only one thread may take the library's lock:
// others would take it for a dead holder of their own id.
//
// The fixed clock stands still at one UTC instant; its local time is that instant less the bias,
// Windows' time zone offset in minutes (UTC = local time + bias: -60 for Central European Time,
// -120 in its summer; 0 after Reset()). SetLocalTime fixes the clock at the instant whose local
// time that is, and GetLocalTime then gives those fields exactly as set. SetUtcClock fixes it at
// an instant in GetSystemTimeAsFileTime's units (100 ns since 1601-01-01 UTC). SetTimeZoneBias
// keeps the instant and moves the local time. The real clock uses the host's time and zone,
// whatever the bias.
void SetLocalTime(const SYSTEMTIME& time);
void SetUtcClock(uint64_t ticks);
void SetTimeZoneBias(LONG minutes);
// With a fixed clock, GetLocalTime reports the instant this many milliseconds earlier than
// GetSystemTimeAsFileTime does, as a local clock that ticks apart from the UTC one (seen under
// Wine's 64-bit runtime). 0 by default and after Reset().
void SetLocalClockLag(DWORD milliseconds);
void UseRealClock();
// The processor's cycle counter as qzPlatform::ReadCycleCounter reads it: the host's own (its
// monotonic clock in nanoseconds where it has none), or, once set here, the value set (until
// Reset()). ClockReads counts the
// calls of GetSystemTimeAsFileTime since Reset().
void SetCycleCounter(uint64_t cycles);
// Whether qzPlatform::CycleCounterIsSteady says so; true after Reset().
void SetCycleCounterSteady(bool steady);
uint64_t ClockReads();
void SetProcessId(DWORD id);
void SetThreadId(DWORD id);
// An action that the next GetCurrentProcessId runs first, on its caller's thread, once: for a test
// that must act at one point inside the library's work, such as the composition of a line, which
// asks for the id of its prefix. Reset() drops one that has not run.
void BeforeNextProcessId(std::function<void()> action);
// Likewise for the next GetSystemTimeAsFileTime: for a test that must act while a reading is
// under way, between the cycle count before it and its clock.
void BeforeNextClockRead(std::function<void()> action);

// Threads as OpenThread sees them. A host thread exists from its first GetCurrentThreadId (with
// real ids) until it ends, so a thread that returns while it holds a lock is a thread that
// TerminateThread ended there. AddThread makes a live thread of that id, created now, in place of
// any other (as Windows reuses the id of a thread that is gone); RemoveThread ends the one of that
// id. Reset() removes the added threads still live.
void AddThread(DWORD id);
void RemoveThread(DWORD id);
// Handles that OpenThread gave and CloseHandle has not closed; Reset() keeps the count.
size_t OpenThreadHandles();

// What GetModuleFileNameW(NULL, ...) reports: stored as given, cut to fit the capacity as Windows
// does (a path that does not fit returns the capacity).
void SetExecutablePath(const WideText& path);

// Debugger channel: every string given to OutputDebugStringW, in order.
std::vector<WideText> DebuggerStrings();
void ClearDebugger();

// Counters since Reset() or the last ResetCounters().
struct Counters
{
    uint64_t lockEntries;   // qzPlatform::EnterLock, failed ones too
    uint64_t allocations;   // HeapAlloc and HeapReAlloc
    uint64_t fileOpens;     // CreateFileW
    uint64_t fileWrites;    // WriteFile
    uint64_t registryCalls; // every Reg* call
    uint64_t libraryLoads;  // LoadLibraryExW
    // FindFirstFileW, FindNextFileW, DeleteFileW and SetFileInformationByHandle called by a
    // thread that holds the library's lock
    uint64_t directoryCallsUnderLock;
};
Counters GetCounters();
void ResetCounters();

enum class Fault
{
    LockCreate,  // qzPlatform::CreateLock returns false
    LockEnter,   // qzPlatform::EnterLock returns false
    Alloc,       // HeapAlloc and HeapReAlloc return null
    Write,       // WriteFile fails with ERROR_DISK_FULL and writes nothing
    WriteShort,  // WriteFile stops at the first 4 KiB boundary of the file it crosses and reports
                 // TRUE with that count; crossing none, it fails as Write (Wine's full disk)
    Open,        // CreateFileW fails with ERROR_ACCESS_DENIED
    GetVersion,  // GetVersionExW fails with ERROR_INVALID_PARAMETER, whatever the size
    IsWow64,     // IsWow64Process fails with ERROR_ACCESS_DENIED
    RegQuery,    // RegQueryValueExW fails with ERROR_ACCESS_DENIED, writes nothing
    ThreadLocal, // TlsAlloc finds no free index; TlsSetValue fails with ERROR_NOT_ENOUGH_MEMORY
    WriteOdd,    // WriteFile writes all but the last byte and reports TRUE with that count
    Seek,        // SetFilePointer fails with ERROR_SEEK and leaves the position
    Truncate,    // SetEndOfFile fails with ERROR_USER_MAPPED_FILE and leaves the size
    FileInfo,    // GetFileInformationByHandle and GetFinalPathNameByHandleW fail with
                 // ERROR_ACCESS_DENIED
    Find,        // FindFirstFileW and FindNextFileW fail with ERROR_ACCESS_DENIED
    Delete,      // SetFileInformationByHandle and DeleteFileW fail with ERROR_ACCESS_DENIED
    Section,     // CreateFileMappingW fails with ERROR_ACCESS_DENIED
    MapView,     // MapViewOfFile fails with ERROR_NOT_ENOUGH_MEMORY
    Token,       // OpenProcessToken fails with ERROR_ACCESS_DENIED
    EventSource, // RegisterEventSourceW fails with RPC_S_SERVER_UNAVAILABLE
    ReportEvent, // ReportEventW fails with RPC_S_SERVER_UNAVAILABLE and records nothing
    // New kinds go above this line, and get a name in FaultName: sweeps run over every kind
    // from 0 to Count.
    Count
};
// The kind's enumerator as text ("Alloc"), for tables and failure messages.
const char* FaultName(Fault fault);
// The nth call of that kind from now (1 = the next one) fails; with persistent, that call and
// every later one fail.
void FailNth(Fault fault, uint64_t nth, bool persistent = false);
void ClearFaults();
// How many calls of that kind failed by injection since arming.
uint64_t FaultsHit(Fault fault);

// Files. Windows paths map into a sandbox directory on the real disk: drive letter, then the
// path, all folded to lower case because Windows names ignore case. Relative paths resolve
// against the simulated current directory; a path starting with one backslash against the root of
// its drive.
void SetCurrentDirectory(const WideText& windowsPath);
std::string HostPath(const WideText& windowsPath);
// Bytes of a file, or an empty vector with exists false.
std::vector<uint8_t> FileBytes(const WideText& windowsPath, bool* exists = nullptr);
void ClearFiles();
// Links, made in the sandbox. A Unix link is what Wine shows for a link made outside it:
// followed silently, with no reparse attribute, while GetFinalPathNameByHandleW names its target.
// A reparse point is a Windows symbolic link or junction, which Wine cannot make: followed too,
// but opened itself with FILE_FLAG_OPEN_REPARSE_POINT and then reported with
// FILE_ATTRIBUTE_REPARSE_POINT. A hard link is a second name of an existing file. A link's target
// need not exist. False when the host refused.
enum class LinkKind
{
    Unix,
    ReparsePoint,
    Hard,
};
bool MakeLink(LinkKind kind, const WideText& link, const WideText& target);
// A listing that never returns, as Wine leaves one when TerminateThread ends a thread inside a
// listing: the next FindFirstFileW waits from then on, and so does every later FindFirstFileW and
// FindNextFileW of the process, whatever directory it lists, until ReleaseListings() (or
// Reset()). ListingsWaiting tells how many calls wait now.
void HangNextListing();
void ReleaseListings();
size_t ListingsWaiting();
// An action that the next FindClose runs once the search is closed, on its caller's thread, once:
// for a test that must act between a listing and what its caller does with it. Reset() drops one
// that has not run.
void AfterNextListing(std::function<void()> action);
// Open handles held by the simulation (files, searches and keys) so leaks show in tests.
size_t OpenFileHandles();
size_t OpenKeyHandles();
// Likewise: heap blocks not yet freed, kernel32 references that LoadLibraryExW took and
// FreeLibrary has not given back, thread-local indexes not yet freed. Reset() keeps all three.
size_t LiveHeapBlocks();
size_t ModuleReferences();
size_t ThreadLocalIndexes();

// Sections (CreateFileMappingW). The descriptor a section was created with, as its DACL's
// bytes; empty for a name that does not exist or a section created without a DACL.
std::vector<uint8_t> SectionDacl(const WideText& name);
// Section handles, views and token handles not yet closed or unmapped; Reset() keeps them.
size_t OpenSectionHandles();
// The user of the process's token, as the bytes of its SID.
std::vector<uint8_t> TokenUserSid();

// WOW64: when set, the process is a 32-bit process on 64-bit Windows: IsWow64Process reports it
// and HKLM\Software has two views (KEY_WOW64_32KEY selects the 32-bit one, which is also the
// default; KEY_WOW64_64KEY the 64-bit one).
void SetWow64(bool wow64);
// When set, the process is a 64-bit process on 64-bit Windows, whatever SetWow64 said:
// qzPlatform::Is64BitProcess reports it, IsWow64Process stores FALSE, and HKLM\Software has two
// views (the 64-bit one by default, KEY_WOW64_32KEY selects the 32-bit one). Reset() clears it.
void SetProcess64Bit(bool is64Bit);
// What IsWow64Process stores for a WOW64 process; TRUE by default. Any non-zero BOOL means true,
// so a caller that compares it with 1 can be shown one that is not.
void SetWow64Flag(BOOL flag);

// The loader lock. LoadLibraryExW, FreeLibrary, GetModuleHandleW, GetProcAddress and
// GetModuleFileNameW take it, and so does the first call of each registry entry point (binding
// its delay-loaded import) unless qzPlatform::BindRegistry bound them all. A test holds it as a
// DllMain running on that thread would. LoaderLockTakenUnderLock counts the times a thread asked
// for it while holding the library's lock, the order that deadlocks against such a DllMain.
void HoldLoaderLock();
void ReleaseLoaderLock();
uint64_t LoaderLockTakenUnderLock();

// The Event Log: every RegisterEventSourceW, ReportEventW and DeregisterEventSource that did not
// fail by injection, in order, with what the caller held. A registration gives a new handle each
// time; ReportEventW and DeregisterEventSource of a handle that is not open fail with
// ERROR_INVALID_HANDLE (and are recorded). Reset() clears the record and keeps the handles.
struct EventLogCall
{
    enum class Kind
    {
        Register,
        Report,
        Deregister,
    };
    Kind kind;
    HANDLE source;                 // the handle given or used
    WideText server;               // Register: the server's name, empty for none
    WideText name;                 // Register: the source's name
    WORD type;                     // Report: the event type
    DWORD eventId;                 // Report
    std::vector<WideText> strings; // Report, in order
    bool loaderLockHeld;           // the calling thread held the loader lock
    bool libraryLockHeld;          // the calling thread held the library's lock
};
std::vector<EventLogCall> EventLogCalls();
void ClearEventLog();
// Sources registered and not yet deregistered.
size_t OpenEventSources();
// An action that the next ReportEventW runs first, on its caller's thread, once: for a test that
// must act while a report is under way (another thread tracing then). Reset() drops one that has
// not run.
void BeforeNextReportEvent(std::function<void()> action);

// kernel32 as LoadLibraryExW and GetModuleHandleW see it.
void RemoveKernelExport(const char* name);
void SetKernelLoadable(bool loadable);     // LoadLibraryExW of kernel32 fails with 126 when false
void SetKernelHandlePresent(bool present); // GetModuleHandleW(L"kernel32.dll") fails when false
void SetSystemDirectory(const WideText& path); // default "C:\Windows\system32"

} // namespace qzSim
