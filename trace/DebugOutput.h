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
    // Lock without waiting: Busy while another thread holds it.
    qzPlatform::LockEntry TryLock();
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
    // held: bytes of the same chunk ahead of the record.
    bool IsPastLimit(DWORD held, DWORD bytes) const;
    // The three below need the lock and an open file.
    // Writes one record whole or cuts the file back to where it began; FALSE when the record is
    // not in the file.
    BOOL WriteRecord(const void* data, DWORD bytes);
    // Records handed to the writer: kSlots of them at once, each of up to kSlotBytes, copied in so
    // that no pointer into a waiting caller's stack is kept.
    static constexpr int kSlots = 16;
    // WriteFile calls one batch may take while records keep coming (WriteBatch): one for each
    // slot.
    static constexpr int kWriterPasses = kSlots;
    static constexpr DWORD kSlotBytes = 1024;
    // A slot's state: its ticket, which the writer advances when it frees the slot, and its phase
    // in the two low bits: free, claimed (being filled), pending, taken into the chunk in flight.
    // A waiter knows its record written or lost once the ticket has moved on, so the slot goes
    // free whether or not its thread still waits.
    static constexpr uint32_t kFree = 0;
    static constexpr uint32_t kClaimed = 1;
    static constexpr uint32_t kPending = 2;
    static constexpr uint32_t kTaken = 3;
    static constexpr uint32_t kPhase = 3;
    static constexpr uint32_t kNextTicket = 4;
    static constexpr DWORD kNotInChunk = 0xFFFFFFFF;
    struct alignas(64) CSlot
    {
        std::atomic<uint32_t> state{0};
        DWORD bytes = 0;
        // Where the record ends in the chunk it was taken into.
        DWORD end = kNotInChunk;
        BYTE data[kSlotBytes];
    };
    // One record of a batch: a slot's, with the ticket it was pending under, or the writer's own.
    struct CEntry
    {
        const BYTE* data;
        DWORD bytes;
        DWORD end;
        CSlot* slot;
        uint32_t ticket;
    };
    // A record handed over: its slot and ticket, for the waiter to watch.
    struct CHandOver
    {
        CSlot* slot;
        uint32_t ticket;
    };
    // Copies the record into a free slot and marks it pending; false when none is free or it does
    // not fit one.
    bool HandOver(const BYTE* data, DWORD bytes, CHandOver& handed);
    // Whether the CHandOver at handed was written or lost.
    static bool IsSettled(const void* handed);
    // Returns once the record handed over was written or lost, writing batches itself while the
    // lock is free.
    void AwaitSlot(const CHandOver& handed);
    // With the lock held: writes the pending records and own (null for none), lets go of the lock,
    // then runs a cleanup that was due.
    void WriteAndUnlock(const BYTE* own, DWORD ownBytes);
    // Writes every pending record and own with as few WriteFile calls as the file's limit allows,
    // then once more the records that traces of this thread handed over meanwhile.
    void WriteBatch(const BYTE* own, DWORD ownBytes);
    // The writer's own record when nobody handed one over: one WriteFile, as before there were
    // batches.
    void WriteAlone(const BYTE* own, DWORD ownBytes);
    // Writes them when they are atLeast records; false, with nothing changed, when fewer.
    bool WritePending(const BYTE* own, DWORD ownBytes, int atLeast);
    // Writes entries from first on, as many as one file and the batch buffer take, with one
    // WriteFile; returns the first one not written.
    int WriteChunk(CEntry* entries, int first, int count);
    // Marks a slot's record taken into the chunk in flight; false when it is no longer pending.
    static bool Take(const CEntry& entry);
    // Frees the slot of a record written or lost, which tells its waiter.
    static void Release(const CEntry& entry);
    // After a takeover: the records of a chunk the dead writer had in hand are kept where the
    // file holds them and handed to the next batch where it does not.
    void ResolveDeadChunk();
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
    // Kept out of TraceV: inlined, its line buffer doubled TraceV's frame, which cost every
    // accepted line about 5 % in the native benchmark.
    __attribute__((noinline, cold)) void TraceToEventLogOnly(LONG type, const WCHAR* format,
                                                             va_list args);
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
    // While a batch is written, 1, or 2 while it writes what traces of its own thread handed over
    // (a hook in the write path): such a trace hands its record over without waiting, and in the
    // second round it is lost, so that a hook that traces on every write ends.
    int m_nWriting = 0;
    // The slots of those records, in the order they were handed over.
    int m_nNestedSlots[kSlots] = {};
    int m_nNested = 0;
    // Records written whose count waits for the lock to be let go (WriteAndUnlock).
    uint32_t m_nWrittenUncounted = 0;
    // The chunk in flight: its start in the file, the bytes of it that the file keeps (stored once,
    // after its WriteFile), and whether it is in flight. A thread ended anywhere in it leaves these
    // whole, so the taker knows which of its records are in the file.
    LONGLONG m_nChunkStart = 0;
    std::atomic<DWORD> m_nChunkKept{0};
    // Where the writer's own record ends in the chunk, for the taker to count it.
    static constexpr DWORD kNoOwnRecord = 0xFFFFFFFF;
    DWORD m_nChunkOwnEnd = kNoOwnRecord;
    std::atomic<BOOL> m_bChunkActive{0};
    // Set when a record is handed over, cleared by the writer that looks for it.
    alignas(64) std::atomic<uint32_t> m_nHanded{0};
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
    // Last, so that what one thread's line reads and writes lies on as few pages as before.
    alignas(64) BYTE m_batch[kSlots * kSlotBytes];
    CSlot m_slots[kSlots];
};
