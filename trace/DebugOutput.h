// The logger: threshold, line composition, the debugger and log-file sinks, and its lock.
//
// Every member except the constructor and destructor calls the virtual Initialize first. The
// threshold and options are plain 32-bit fields written during initialisation under the lock and
// read without it afterwards; m_bInitialized is published with release ordering and read with
// acquire ordering, so a thread that sees it set also sees the settled options.
//
// No thread holds the lock while it waits for the loader lock: a DllMain that traces holds that
// one while it waits for ours. What initialisation needs from calls that take the loader lock is
// gathered before the lock is taken (Initialize.cpp).
//
// A thread that TerminateThread ends while it holds the lock does not keep it: the next thread
// to find it gone takes the lock over (platform/ThreadLock.h) and repairs what it may have left
// half done, the file as after a failed write. No thread holds the lock while it lists or
// deletes log files: the cleanup that a created file starts runs after the lock is let go.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"
#include "trace/DateTimeCache.h"
#include "trace/LiveControl.h"

#include <atomic>
#include <cstdarg>
#include <cstdint>

class CLineBuffer;

class CDebugOutput
{
public:
    explicit CDebugOutput(const WCHAR* moduleName);
    virtual ~CDebugOutput();
    CDebugOutput(const CDebugOutput&) = delete;
    CDebugOutput& operator=(const CDebugOutput&) = delete;

    // Writes one finished line to the sinks that record enables: NUL-terminated, length
    // characters before the NUL. A trace passes the record that accepted it, read once, so that a
    // live change taken while the line is composed holds from the next line on. The pointer is
    // not kept.
    virtual void Output(const WCHAR* line, int length, const qzLive::CRecord& record);
    // One-time lazy initialisation; the library's callers ignore the result.
    virtual BOOL Initialize();

    // Inline: a rejected trace costs three loads and two comparisons, no call.
    void TraceI(const WCHAR* format, va_list args) { TraceIfPassing(1, format, args); }
    void TraceW(const WCHAR* format, va_list args) { TraceIfPassing(2, format, args); }
    void TraceE(const WCHAR* format, va_list args) { TraceIfPassing(3, format, args); }
    BOOL IsEnabled(LONG type);
    // The gates that rejected traces read (qzLive::CGates), thresholds in the form qzLive::GateOf
    // gives them. PublishGate keeps *where a copy of this logger's from now on (null: no longer),
    // so that a caller can test a trace with three loads and no call. Until initialisation is done
    // they let every trace through to it.
    using CGate = qzLive::Word;
    using CGates = qzLive::CGates;
    void PublishGate(CGates* where);
    void TraceV(LONG type, const WCHAR* format, va_list args);

    void SetDebugType(LONG value);
    void SetOutputToDebugger(BOOL value);
    void SetOutputToFile(BOOL value);
    // The Event Log output (EventLog.cpp), from the registry alone: 1 sends error lines, 2
    // warning and error lines, any other value none.
    void SetOutputToEventLog(DWORD value);
    // Set while this DLL's own DllMain runs: the process-wide objects' construction and
    // destruction (dll/ProcessObjects.cpp). The Event Log output makes no call then.
    void SetInsideOwnDllMain(bool inside);
    void SetAppendProcessIdToFile(BOOL value);
    void SetPrependThreadId(BOOL value);
    void SetPrependProcessId(BOOL value);
    void SetPrependDateTime(BOOL value);
    void SetPrependModuleName(BOOL value);
    void SetAppendNewLine(BOOL value);
    void SetPrependType(BOOL value);
    // FALSE when the new directory could not be stored or a reopen it caused failed.
    BOOL SetDirectory(const WCHAR* directory);
    // Limits on the log files, 0 for none (LogFiles.h): the size of one file in KiB, past which
    // a record goes to the next file; the files of this logger's pattern kept in the directory;
    // the bytes those take together, in MiB. The last two are enforced when a file is created.
    void SetMaxFileSize(DWORD kib);
    void SetMaxFiles(DWORD count);
    void SetMaxTotalSize(DWORD mib);
    const WCHAR* GetModuleName();

    // The settings the logger holds, as they stand: a read-only view for tools that show them.
    // It does not initialise the logger; the strings live as long as the logger does and its
    // settings stay.
    struct Settings
    {
        LONG debugType;
        BOOL outputToDebugger;
        BOOL outputToFile;
        DWORD outputToEventLog;
        BOOL appendProcessIdToFile;
        BOOL prependThreadId;
        BOOL prependProcessId;
        BOOL prependDateTime;
        BOOL prependModuleName;
        BOOL appendNewLine;
        BOOL prependType;
        const WCHAR* directory;
        const WCHAR* moduleName;
        DWORD maxFileSize;  // KiB, 0: none
        DWORD maxFiles;     // 0: none
        DWORD maxTotalSize; // MiB, 0: none
    };
    Settings GetSettings() const;

protected:
    // The executable's path as GetModuleFileNameW gave it: the number of characters stored, 0
    // when it was unavailable.
    struct CExecutablePath
    {
        WCHAR path[MAX_PATH];
        DWORD length;
    };

    BOOL InitializeLock();
    BOOL Lock();
    void Unlock();
    // Called with the lock just taken over from a thread that died holding it; a derived class
    // that keeps state of its own under the lock calls this one too.
    virtual void RepairAfterTakeover();
    // Closes an open file, then opens the one the current names and m_nSequence give; needs the
    // lock. The first file is opened for appending or created; a next file is only ever created,
    // passing over names that are taken, and m_nSequence then names the one created.
    BOOL OpenLogFile();
    // The path of the file with that sequence number; nameStart is where its name begins.
    // Allocation failures are thrown.
    void BuildLogPath(qzLib::CWideString& path, int& nameStart, DWORD sequence) const;
    // True when the record would take a file that holds one already past MaxFileSize; needs the
    // lock and an open file.
    bool IsPastLimit(DWORD bytes) const;
    // The three below need the lock and an open file.
    // Writes one record whole or cuts the file back to where it began; FALSE when the record is
    // not in the file.
    BOOL WriteRecord(const void* data, DWORD bytes);
    // Cuts the file back to m_nFileEnd; FALSE, with the cut still pending, when that failed.
    BOOL CutLogFile();
    // Finishes a pending cut, then the pending mark or padding. FALSE while either is still
    // missing: no record may follow then.
    BOOL RepairLogFile();
    // MaxFiles and MaxTotalSize after the file of that sequence number was created; never with
    // the lock held, and skipped while another thread of the process cleans up.
    void CleanUpLogFiles(DWORD sequence);
    // When the running cleanup started, UTC FILETIME, 0 for none, in the block for orvlog.
    void PublishCleanupStart(uint64_t start);
    // Asked before the lock is taken, whether or not a name turns out to be missing: the call
    // walks the module list under the loader lock.
    static void GetExecutablePath(CExecutablePath& executable);
    // Fills in the missing names from the executable's path.
    BOOL InitializeNames(const CExecutablePath& executable);
    // A thread-local mark for the thread running the registry-configured initialisation: the
    // support library's messages and the setters it calls come back into Initialize on that
    // thread, before the lock is taken as well as under it, and must return at once without
    // waiting for anything. False when the mark cannot be set: initialisation is then not
    // attempted this time.
    bool MarkInitializing();
    void UnmarkInitializing();
    bool IsInitializingHere() const;
    // The gates are the threshold unless live control widens them (LiveControl.h); the record
    // decides then.
    bool Passes(LONG type) const { return m_live.gates.Accept(type); }
    // Both Initialize implementations return at once when this flag is set, so the call is
    // skipped then.
    void EnsureInitialized()
    {
        if (!m_bInitialized.load(std::memory_order_acquire))
        {
            Initialize();
        }
    }
    // The rejected case stays inline and touches nothing, not even the thread's last error; it is
    // the one laid out to fall through.
    void TraceIfPassing(LONG type, const WCHAR* format, va_list args)
    {
        if (__builtin_expect(!Passes(type), 1))
        {
            return;
        }
        TraceKeepingLastError(type, format, args);
    }
    void TraceKeepingLastError(LONG type, const WCHAR* format, va_list args);
    // Composes the line of an accepted trace; false when it cannot be composed (no room for it,
    // or a message that the formatter reports an error for), and the line is dropped then.
    // The line marks where the caller's message begins, behind the prefixes.
    bool ComposeLine(CLineBuffer& line, LONG type, const WCHAR* format, va_list args);

    // The Event Log output (EventLog.cpp). True when the registry's settings send lines of the
    // type there; live control changes nothing of it.
    bool SendsToEventLog(LONG type) const
    {
        return m_nEventThreshold != 0 && qzLive::Accepts(m_nEventThreshold, type);
    }
    void SettleEventThreshold();
    // Reports the message of a composed line as one event, cut to what the Event Log takes,
    // within the rate; never with the lock held. The message is cut and terminated in the
    // buffer.
    void ReportToEventLog(LONG type, CLineBuffer& line);
    void TraceToEventLogOnly(LONG type, const WCHAR* format, va_list args);
    // One event with the module name, the process id and text as its strings; false when the
    // source could not be registered or the report failed, which is counted.
    bool SendEvent(WORD eventType, DWORD eventId, const WCHAR* processId, const WCHAR* text);
    void LeaveOutEvent();
    // Deregisters the source, unless from this DLL's own DllMain.
    void CloseEventSource();

    // Live control (LiveControl.h, LiveControl.cpp). Creates and fills the block; needs the lock,
    // with the settings and names in place. Without it (a name already taken, a failure) the
    // logger runs on as configured.
    void CreateLiveBlock();
    // The record that holds now: a live change, or the settings as configured.
    qzLive::CRecord CurrentRecord() const;
    // Initialises the logger, follows live control, then reads the record a line is decided by.
    qzLive::CRecord RecordForLine();
    // On a line that reached the logger: takes a new request, ends a lease that is over, or
    // repairs the gate, each under the lock, when one is due.
    void FollowLiveControl();
    void TakeLiveChange();
    // The gate the current record needs, in qzLive::GateOf's form.
    uint32_t WantedGate() const;
    // Writes the state in effect to the block; needs the lock.
    void PublishLiveState();
    // Both gates to what the record needs, written once initialisation is done and on each
    // change.
    void SettleGate();
    void RepublishGate();
    void NoteFileError(DWORD error);
    // Closes the block; no lock is taken.
    void CloseLiveBlock();

    LONG m_nDebugType;
    qzLib::CWideString m_strModuleName;
    qzLib::CWideString m_strDirectory;
    BOOL m_bOutputToDebugger;
    BOOL m_bOutputToFile;
    DWORD m_nOutputToEventLog = 0;
    // The threshold of the Event Log output (qzLive::EventThreshold), 0 while it is off.
    LONG m_nEventThreshold = 0;
    BOOL m_bAppendProcessIdToFile;
    BOOL m_bPrependThreadId;
    BOOL m_bPrependProcessId;
    BOOL m_bPrependDateTime;
    BOOL m_bPrependModuleName;
    BOOL m_bAppendNewLine;
    BOOL m_bPrependType;
    // Four groups, each on cache lines of its own, so that what every tracing thread reads (the
    // options above, the clock's cache, the gate) shares no line with what the thread holding the
    // lock writes for each record (the file's state, the lock).
    alignas(64) HANDLE m_hFile;
    // Where the mark and the whole records of the open file end; only a failed write goes past.
    LONGLONG m_nFileEnd = 0;
    // What must still precede the next record: the byte-order mark of a file this logger created,
    // or the padding byte of an existing file of odd length. None while m_nLeadPending is 0.
    const BYTE* m_pLeadPending = nullptr;
    DWORD m_nLeadPending = 0;
    // Nonzero while a failed write may have left bytes past m_nFileEnd.
    BOOL m_bCutPending = 0;
    DWORD m_nMaxFileSize = 0; // KiB
    DWORD m_nMaxFiles = 0;
    DWORD m_nMaxTotalSize = 0; // MiB
    // The sequence number of the file open or to be opened: 0 for the name without one. Back to
    // 0 when the names change.
    DWORD m_nSequence = 0;
    // Nonzero once a file was created with a limit on the files: the next line's thread cleans up
    // after the file of m_nCleanupSequence when it lets go of the lock.
    BOOL m_bCleanupDue = 0;
    DWORD m_nCleanupSequence = 0;
    alignas(64) CDateTimeCache m_dateTime;
    alignas(64) qzPlatform::CThreadLock m_lock;
    BOOL m_bLockReady;
    alignas(64) std::atomic<BOOL> m_bInitialized;
    // Thread-local index of the initialising mark, taken by the first initialisation that needs
    // it; TLS_OUT_OF_INDEXES until then.
    std::atomic<DWORD> m_dwInitializing;
    // The constructor's module name when storing it failed, for initialisation to store again.
    static constexpr size_t kPendingNameCapacity = 64;
    WCHAR m_szPendingName[kPendingNameCapacity];
    qzLive::CLiveState m_live;
    CGates* m_pGatePublished = nullptr;
    // 1 while a thread cleans up the log files; taken with a try only.
    std::atomic<LONG> m_nCleaning{0};
    // The Event Log output's state. 1 while a thread reports, taken with a try only: the source,
    // the rate's minute (its first event, UTC FILETIME) and the events in it are that thread's.
    alignas(64) std::atomic<LONG> m_nReporting{0};
    HANDLE m_hEventSource = nullptr;
    uint64_t m_nEventMinuteStart = 0;
    DWORD m_nEventsThisMinute = 0;
    // Lines left out since the last report of them.
    std::atomic<uint32_t> m_nEventsLeftOut{0};
    std::atomic<bool> m_bInsideOwnDllMain{false};
};
