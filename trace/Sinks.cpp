// The two sinks (debugger channel, UTF-16LE log file), the lock that guards the file, and the
// two setters that rename the file.
//
// The log file is opened by the first line that needs it, kept open from line to line, and
// reopened when its name changes. A thread that finds the lock held hands its record to the
// holder through a slot and waits until the WriteFile that carried it has returned; the holder
// writes every pending record with one WriteFile (a chunk), a short or failed one cut back to the
// end of its last whole record. With no slot free the record waits for the lock and goes in the
// holder's own batch. A thread ended while it writes a chunk leaves its start and the bytes kept,
// from which the taker tells the records in the file from those to write again. A full disk loses
// lines but never blocks or fails the caller, and the file keeps only its mark and whole records: a
// record that did not reach it whole is cut back off, and a created file gets its mark before any
// record. It is written only where it is a regular file with one name directly in its directory
// (PlainFile.h). With MaxFileSize a record that would take the file past it goes to the next file
// instead; nothing is renamed, so a reader holding a file never stands in the way. Creating a
// file enforces MaxFiles and MaxTotalSize (LogFiles.h), on the thread whose line created it once
// it has let go of the lock: listing and deleting wait for the file system, and under Wine a
// thread ended inside a listing leaves every later listing of the process blocked.
#include "trace/DebugOutput.h"
#include "trace/LogFiles.h"
#include "trace/PlainFile.h"

#include <algorithm>

namespace
{

const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
// Before the first record in an existing file of odd length, so that every record starts at an
// even offset where a UTF-16 reader finds it.
const BYTE kPadding[1] = {0x00};
const WCHAR kBackslash[] = QZ_T("\\");
// Taken names a next file's open passes over before it gives up on the line; the next line goes
// on from there.
constexpr int kMaxNamesPassed = 1000;
// A waiter's pauses, then yields, before it waits in the lock.
constexpr unsigned kSpinAttempts = 200;
constexpr unsigned kYieldAttempts = 1200;

// SetFilePointer with a 64-bit distance; false when it failed. A position whose low part is all
// ones is told from a failure by the last error.
bool MoveFilePointer(HANDLE file, LONGLONG distance, DWORD method, LONGLONG& position)
{
    LONG high = static_cast<LONG>(distance >> 32);
    SetLastError(ERROR_SUCCESS);
    const DWORD low = SetFilePointer(file, static_cast<LONG>(distance & 0xFFFFFFFF), &high, method);
    if (low == INVALID_SET_FILE_POINTER && GetLastError() != ERROR_SUCCESS)
    {
        return false;
    }
    position = static_cast<LONGLONG>(static_cast<DWORD>(high)) << 32 | low;
    return true;
}

} // namespace

BOOL CDebugOutput::InitializeLock()
{
    if (m_bLockReady)
    {
        return TRUE;
    }
    if (!qzPlatform::CreateLock(m_lock))
    {
        m_bLockReady = 0;
        return FALSE;
    }
    m_bLockReady = 1;
    return TRUE;
}

BOOL CDebugOutput::Lock()
{
    if (!m_bLockReady)
    {
        return FALSE;
    }
    const qzPlatform::LockEntry entry = qzPlatform::EnterLock(m_lock);
    if (entry == qzPlatform::LockEntry::TakenOver)
    {
        RepairAfterTakeover();
    }
    return entry != qzPlatform::LockEntry::Failed ? TRUE : FALSE;
}

void CDebugOutput::Unlock()
{
    if (m_bLockReady)
    {
        qzPlatform::LeaveLock(m_lock);
    }
}

// The dead thread may have been anywhere in a record, so the file goes back to where its last
// whole record ends before the next is written. An existing file with no record of this logger
// in it may be one it opened and died before it found its end: cut, it would be emptied, so it
// is closed instead, and the next line opens it again.
void CDebugOutput::RepairAfterTakeover()
{
    ResolveDeadChunk();
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        return;
    }
    if (m_nFileEnd == 0 && m_nLeadPending == 0)
    {
        const HANDLE closing = m_hFile;
        m_hFile = INVALID_HANDLE_VALUE;
        CloseHandle(closing);
        return;
    }
    m_bCutPending = 1;
}

qzPlatform::LockEntry CDebugOutput::TryLock()
{
    if (!m_bLockReady)
    {
        return qzPlatform::LockEntry::Failed;
    }
    const qzPlatform::LockEntry entry = qzPlatform::TryEnterLock(m_lock);
    if (entry == qzPlatform::LockEntry::TakenOver)
    {
        RepairAfterTakeover();
    }
    return entry;
}

void CDebugOutput::Output(const WCHAR* line, int length, const qzLive::CRecord& record)
{
    qzLive::CCounters& counters = m_live.block->counters;
    if (record.toDebugger)
    {
        OutputDebugStringW(line);
        counters.toDebugger.Add();
    }
    if (!record.toFile)
    {
        return;
    }
    const DWORD bytes = static_cast<DWORD>(length) * sizeof(WCHAR);
    const BYTE* const data = reinterpret_cast<const BYTE*>(line);
    const qzPlatform::LockEntry entry = TryLock();
    if (entry == qzPlatform::LockEntry::Busy)
    {
        CHandOver handed = {};
        if (HandOver(data, bytes, handed))
        {
            AwaitSlot(handed);
            return;
        }
        if (!Lock())
        {
            counters.lost.Add();
            return;
        }
    }
    else if (entry == qzPlatform::LockEntry::Failed)
    {
        counters.lost.Add();
        return;
    }
    WriteAndUnlock(data, bytes);
}

bool CDebugOutput::IsSettled(const void* handed)
{
    const CHandOver& record = *static_cast<const CHandOver*>(handed);
    return (record.slot->state.load(std::memory_order_acquire) & ~kPhase) != record.ticket;
}

bool CDebugOutput::HandOver(const BYTE* data, DWORD bytes, CHandOver& handed)
{
    if (bytes > kSlotBytes)
    {
        return false;
    }
    const DWORD first = GetCurrentThreadId();
    for (DWORD i = 0; i < kSlots; ++i)
    {
        CSlot& slot = m_slots[(first + i) % kSlots];
        uint32_t state = slot.state.load(std::memory_order_relaxed);
        if ((state & kPhase) == kFree &&
            slot.state.compare_exchange_strong(state, state | kClaimed, std::memory_order_acquire,
                                               std::memory_order_relaxed))
        {
            std::copy(data, data + bytes, slot.data);
            slot.bytes = bytes;
            // Until a writer has copied it into a chunk, the record ends in none.
            slot.end = kNotInChunk;
            slot.state.store(state | kPending, std::memory_order_release);
            m_nHanded.store(1, std::memory_order_release);
            handed = {&slot, state};
            return true;
        }
    }
    return false;
}

// The writer holds the lock for one WriteFile, so a short spin mostly sees the record written;
// past it the waiter yields, and at last waits in the lock, which finds a writer that died.
void CDebugOutput::AwaitSlot(const CHandOver& handed)
{
    for (unsigned attempt = 0;; ++attempt)
    {
        if (IsSettled(&handed))
        {
            return;
        }
        qzPlatform::LockEntry entry = qzPlatform::LockEntry::Busy;
        if (attempt < kSpinAttempts)
        {
            YieldProcessor();
            entry = TryLock();
        }
        else if (attempt < kYieldAttempts)
        {
            SwitchToThread();
            entry = TryLock();
        }
        else
        {
            // Never held up by the lock once the record is settled: the writers that follow
            // one another there may keep it from this thread for long.
            entry = m_bLockReady ? qzPlatform::EnterLockUnless(m_lock, IsSettled, &handed)
                                 : qzPlatform::LockEntry::Failed;
            if (entry == qzPlatform::LockEntry::TakenOver)
            {
                RepairAfterTakeover();
            }
        }
        if (entry == qzPlatform::LockEntry::Failed)
        {
            // No writer can be had: the record is taken back unless a writer has it already.
            uint32_t pending = handed.ticket | kPending;
            if (handed.slot->state.compare_exchange_strong(pending, handed.ticket + kNextTicket,
                                                           std::memory_order_acq_rel,
                                                           std::memory_order_relaxed))
            {
                m_live.block->counters.lost.Add();
                return;
            }
        }
        else if (entry != qzPlatform::LockEntry::Busy)
        {
            WriteAndUnlock(nullptr, 0);
        }
    }
}

void CDebugOutput::WriteAndUnlock(const BYTE* own, DWORD ownBytes)
{
    if (m_nWriting != 0)
    {
        // A trace of this thread from inside its batch: the batch writes it next, and the cleanup
        // stays with the batch, which lets go of the lock last.
        CHandOver handed = {};
        if (own != nullptr)
        {
            if (m_nWriting == 1 && HandOver(own, ownBytes, handed))
            {
                m_nNestedSlots[m_nNested++] = static_cast<int>(handed.slot - m_slots);
            }
            else
            {
                m_live.block->counters.lost.Add();
            }
        }
        Unlock();
        return;
    }
    WriteBatch(own, ownBytes);
    const bool cleanUp = m_bCleanupDue != 0;
    const DWORD created = m_nCleanupSequence;
    m_bCleanupDue = 0;
    // Counted once the lock is let go: every tracing thread adds to the counters' line, and a
    // locked add there would hold up the next writer.
    const uint32_t written = m_nWrittenUncounted;
    m_nWrittenUncounted = 0;
    Unlock();
    m_live.block->counters.toFile.Add(written);
    if (cleanUp)
    {
        CleanUpLogFiles(created);
    }
}

void CDebugOutput::WriteBatch(const BYTE* own, DWORD ownBytes)
{
    m_nNested = 0;
    m_nWriting = 1;
    if (own != nullptr && m_nHanded.load(std::memory_order_relaxed) == 0)
    {
        WriteAlone(own, ownBytes);
    }
    else
    {
        WritePending(own, ownBytes, 1);
    }
    // Records handed over meanwhile, two or more, go out with this thread's next WriteFile: the
    // file's state is in its cache, and the role costs a round of misses wherever it moves. One
    // alone is left to its own thread, which waits for the lock anyway. Bounded, so that this
    // thread's trace returns.
    for (int pass = 1; pass < kWriterPasses && m_nHanded.load(std::memory_order_acquire) != 0 &&
                       WritePending(nullptr, 0, 2);
         ++pass)
    {
    }
    if (m_nNested != 0)
    {
        m_nWriting = 2;
        WritePending(nullptr, 0, 1);
    }
    m_nWriting = 0;
}

// No chunk to publish: a thread ended in it leaves the file to be cut back to m_nFileEnd, which
// only a whole record moves.
void CDebugOutput::WriteAlone(const BYTE* own, DWORD ownBytes)
{
    bool written = false;
    if (m_hFile != INVALID_HANDLE_VALUE || OpenLogFile())
    {
        // A next file that cannot be opened loses the line, as a first one does.
        const bool rolled = m_nMaxFileSize != 0 && IsPastLimit(0, ownBytes);
        if (rolled)
        {
            ++m_nSequence;
        }
        // No record goes behind part of another, nor into a created file before its mark.
        written = (!rolled || OpenLogFile()) &&
                  ((m_nLeadPending == 0 && !m_bCutPending) || RepairLogFile()) &&
                  WriteRecord(own, ownBytes);
    }
    if (written)
    {
        ++m_nWrittenUncounted;
    }
    else
    {
        NoteFileError(GetLastError());
        m_live.block->counters.lost.Add();
    }
}

bool CDebugOutput::WritePending(const BYTE* own, DWORD ownBytes, int atLeast)
{
    CEntry entries[kSlots + 1];
    int count = 0;
    const auto add = [&entries, &count](CSlot& slot)
    {
        const uint32_t state = slot.state.load(std::memory_order_acquire);
        if ((state & kPhase) == kPending)
        {
            entries[count++] = {slot.data, slot.bytes, 0, &slot, state & ~kPhase};
        }
    };
    // What traces of this thread handed over from inside its batch goes first, in their order:
    // they returned before it was written.
    uint32_t listed = 0;
    for (int i = 0; i < m_nNested; ++i)
    {
        add(m_slots[m_nNestedSlots[i]]);
        listed |= 1U << m_nNestedSlots[i];
    }
    // A writer that nobody handed a record to reads one word, not every slot. A waiter that takes
    // the lock looks at every slot, so a hint that a race cleared leaves no record behind.
    const bool look = own == nullptr || m_nHanded.load(std::memory_order_acquire) != 0;
    if (look)
    {
        for (int i = 0; i < kSlots; ++i)
        {
            if ((listed & 1U << i) == 0)
            {
                add(m_slots[i]);
            }
        }
    }
    if (own != nullptr)
    {
        entries[count++] = {own, ownBytes, 0, nullptr, 0};
    }
    if (count < atLeast)
    {
        return false;
    }
    m_nNested = 0;
    if (look)
    {
        m_nHanded.store(0, std::memory_order_relaxed);
    }
    for (int first = 0; first < count;)
    {
        first = WriteChunk(entries, first, count);
    }
    return true;
}

int CDebugOutput::WriteChunk(CEntry* entries, int first, int count)
{
    CEntry& head = entries[first];
    bool ready = m_hFile != INVALID_HANDLE_VALUE || OpenLogFile();
    if (ready)
    {
        // A next file that cannot be opened loses the record, as a first one does.
        const bool rolled = m_nMaxFileSize != 0 && IsPastLimit(0, head.bytes);
        if (rolled)
        {
            ++m_nSequence;
        }
        // No record goes behind part of another, nor into a created file before its mark.
        ready = (!rolled || OpenLogFile()) &&
                ((m_nLeadPending == 0 && !m_bCutPending) || RepairLogFile());
    }
    if (!ready)
    {
        NoteFileError(GetLastError());
        if (Take(head))
        {
            m_live.block->counters.lost.Add();
            Release(head);
        }
        return first + 1;
    }
    // Published before any record is taken into it, for a taker to read.
    m_nChunkStart = m_nFileEnd;
    m_nChunkKept.store(0, std::memory_order_relaxed);
    m_nChunkOwnEnd = kNoOwnRecord;
    m_bChunkActive.store(1, std::memory_order_release);
    const BYTE* data = m_batch;
    DWORD bytes = 0;
    int last = first;
    // The writer's own record comes last: alone it needs no copy.
    if (head.slot == nullptr)
    {
        data = head.data;
        bytes = head.bytes;
        head.end = bytes;
        m_nChunkOwnEnd = bytes;
        ++last;
    }
    else
    {
        for (; last < count; ++last)
        {
            CEntry& entry = entries[last];
            if (entry.bytes > sizeof(m_batch) - bytes ||
                (last != first && m_nMaxFileSize != 0 && IsPastLimit(bytes, entry.bytes)))
            {
                break;
            }
            if (!Take(entry))
            {
                entry.slot = nullptr;
                entry.data = nullptr;
                continue;
            }
            std::copy(entry.data, entry.data + entry.bytes, m_batch + bytes);
            bytes += entry.bytes;
            entry.end = bytes;
            if (entry.slot != nullptr)
            {
                entry.slot->end = bytes;
            }
            else
            {
                m_nChunkOwnEnd = bytes;
            }
        }
    }
    DWORD written = 0;
    const BOOL ok = WriteFile(m_hFile, data, bytes, &written, nullptr);
    const DWORD error = GetLastError();
    DWORD kept = bytes;
    if (!ok || written != bytes)
    {
        kept = 0;
        for (int i = first; i < last && entries[i].end <= written; ++i)
        {
            kept = entries[i].data != nullptr ? entries[i].end : kept;
        }
    }
    // The one store that says which records the file keeps.
    m_nChunkKept.store(kept, std::memory_order_release);
    m_nFileEnd = m_nChunkStart + kept;
    uint32_t keptRecords = 0;
    uint32_t lostRecords = 0;
    for (int i = first; i < last; ++i)
    {
        if (entries[i].data != nullptr)
        {
            ++(entries[i].end <= kept ? keptRecords : lostRecords);
        }
    }
    m_nWrittenUncounted += keptRecords;
    m_live.block->counters.lost.Add(lostRecords);
    for (int i = first; i < last; ++i)
    {
        if (entries[i].data != nullptr)
        {
            Release(entries[i]);
        }
    }
    m_bChunkActive.store(0, std::memory_order_release);
    if (kept != bytes)
    {
        CutLogFile();
        NoteFileError(error);
    }
    return last;
}

// A waiter whose lock entry failed may have taken its record back.
bool CDebugOutput::Take(const CEntry& entry)
{
    uint32_t pending = entry.ticket | kPending;
    return entry.slot == nullptr || entry.slot->state.compare_exchange_strong(
                                        pending, entry.ticket | kTaken, std::memory_order_acquire,
                                        std::memory_order_relaxed);
}

void CDebugOutput::Release(const CEntry& entry)
{
    if (entry.slot != nullptr)
    {
        entry.slot->state.store(entry.ticket + kNextTicket, std::memory_order_release);
    }
}

// A slot the dead writer took outside a chunk (its file could not be had) holds a record that
// reached no file, and goes back to be written like one past the chunk's cut.
void CDebugOutput::ResolveDeadChunk()
{
    m_nWriting = 0;
    m_nNested = 0;
    const bool active = m_bChunkActive.load(std::memory_order_acquire) != 0;
    const DWORD kept = active ? m_nChunkKept.load(std::memory_order_acquire) : 0;
    qzLive::CCounters& counters = m_live.block->counters;
    if (active)
    {
        m_nFileEnd = m_nChunkStart + kept;
        if (m_nChunkOwnEnd != kNoOwnRecord)
        {
            (m_nChunkOwnEnd <= kept ? counters.toFile : counters.lost).Add();
        }
    }
    for (CSlot& slot : m_slots)
    {
        const uint32_t state = slot.state.load(std::memory_order_acquire);
        if ((state & kPhase) != kTaken)
        {
            continue;
        }
        if (active && slot.end <= kept)
        {
            counters.toFile.Add();
            slot.state.store((state & ~kPhase) + kNextTicket, std::memory_order_release);
        }
        else
        {
            slot.state.store((state & ~kPhase) | kPending, std::memory_order_release);
            m_nHanded.store(1, std::memory_order_release);
        }
    }
    m_bChunkActive.store(0, std::memory_order_release);
}

// Taken with a try and never waited for. A cleanup that never returns (its thread ended inside
// it, or blocked in the file system) keeps it, and this process cleans up no more: a second
// cleanup would block where the first did. Its start stays in the block, for orvlog ps.
void CDebugOutput::CleanUpLogFiles(DWORD sequence)
{
    LONG idle = 0;
    if (!m_nCleaning.compare_exchange_strong(idle, 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
    {
        return;
    }
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    PublishCleanupStart(static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime);
    try
    {
        qzLib::CWideString path;
        int nameStart = 0;
        BuildLogPath(path, nameStart, sequence);
        qzLogFiles::CleanUp(path, nameStart, m_strModuleName.GetString(), m_nMaxFiles,
                            static_cast<LONGLONG>(m_nMaxTotalSize) * 1024 * 1024);
    }
    catch (const qzLib::CErrorException&)
    {
    }
    PublishCleanupStart(0);
    m_nCleaning.store(0, std::memory_order_release);
}

// The high half goes first and the low one, never 0 for a start, clears first: a reader that
// finds the low half set and unchanged around its read of the high one has a whole time.
void CDebugOutput::PublishCleanupStart(uint64_t start)
{
    qzLive::CCleanup& cleanup = m_live.block->cleanup;
    if (start == 0)
    {
        cleanup.startLow.store(0, std::memory_order_release);
        cleanup.startHigh.store(0, std::memory_order_release);
        return;
    }
    const uint32_t low = static_cast<uint32_t>(start);
    cleanup.startHigh.store(static_cast<uint32_t>(start >> 32), std::memory_order_release);
    cleanup.startLow.store(low != 0 ? low : 1, std::memory_order_release);
}

// A file that holds no record yet takes one of any size, so that a record larger than the limit
// goes whole into a file of its own.
bool CDebugOutput::IsPastLimit(DWORD held, DWORD bytes) const
{
    const LONGLONG limit = static_cast<LONGLONG>(m_nMaxFileSize) * 1024;
    const LONGLONG end = m_nFileEnd + held;
    return end > static_cast<LONGLONG>(sizeof(kByteOrderMark)) &&
           end + m_nLeadPending + bytes > limit;
}

// The end is kept rather than asked for, so that a whole record costs its WriteFile alone. Under
// Wine a full disk takes the part of a buffer that fits the file's last page and reports success
// with that count, then fails; either way the position may have moved, so it is set again.
BOOL CDebugOutput::WriteRecord(const void* data, DWORD bytes)
{
    DWORD written = 0;
    if (WriteFile(m_hFile, data, bytes, &written, nullptr) && written == bytes)
    {
        m_nFileEnd += bytes;
        return TRUE;
    }
    // The write's error, not the cut's, is the one the control block reports.
    const DWORD error = GetLastError();
    CutLogFile();
    SetLastError(error);
    return FALSE;
}

BOOL CDebugOutput::CutLogFile()
{
    m_bCutPending = 1;
    LONGLONG position = 0;
    if (!MoveFilePointer(m_hFile, m_nFileEnd, FILE_BEGIN, position) || !SetEndOfFile(m_hFile))
    {
        return FALSE;
    }
    m_bCutPending = 0;
    return TRUE;
}

BOOL CDebugOutput::RepairLogFile()
{
    if (m_bCutPending && !CutLogFile())
    {
        return FALSE;
    }
    if (m_nLeadPending != 0)
    {
        if (!WriteRecord(m_pLeadPending, m_nLeadPending))
        {
            return FALSE;
        }
        m_nLeadPending = 0;
    }
    return TRUE;
}

BOOL CDebugOutput::OpenLogFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
    {
        // Forgotten first: a thread ended between the two leaves no closed handle behind.
        const HANDLE closing = m_hFile;
        m_hFile = INVALID_HANDLE_VALUE;
        CloseHandle(closing);
    }
    qzLib::CWideString path;
    int nameStart = 0;
    bool created = false;
    try
    {
        BuildLogPath(path, nameStart, m_nSequence);
        if (m_nSequence == 0)
        {
            m_hFile = qzPlainFile::Open(path, created);
        }
        else
        {
            // A process id is reused: an earlier process's next files may hold the names.
            for (int passed = 0; passed < kMaxNamesPassed; ++passed)
            {
                m_hFile = qzPlainFile::Create(path);
                if (m_hFile != INVALID_HANDLE_VALUE || GetLastError() != ERROR_FILE_EXISTS ||
                    m_nSequence == 0xFFFFFFFF)
                {
                    break;
                }
                BuildLogPath(path, nameStart, ++m_nSequence);
            }
            created = m_hFile != INVALID_HANDLE_VALUE;
        }
    }
    catch (const qzLib::CErrorException&)
    {
        return FALSE;
    }
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        return FALSE;
    }
    m_nFileEnd = 0;
    m_bCutPending = 0;
    m_nLeadPending = 0;
    if (created)
    {
        // Created: empty and positioned at its end, so there is no move that could fail and
        // leave it to a reopen that would take it for an existing file without a mark.
        m_pLeadPending = kByteOrderMark;
        m_nLeadPending = sizeof(kByteOrderMark);
        RepairLogFile();
        if (m_nMaxFiles != 0 || m_nMaxTotalSize != 0)
        {
            m_bCleanupDue = 1;
            m_nCleanupSequence = m_nSequence;
        }
        PublishLiveState();
        return TRUE;
    }
    if (!MoveFilePointer(m_hFile, 0, FILE_END, m_nFileEnd))
    {
        // Records written from where the position stands would overwrite the file's content.
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
        return FALSE;
    }
    if ((m_nFileEnd & 1) != 0)
    {
        m_pLeadPending = kPadding;
        m_nLeadPending = sizeof(kPadding);
    }
    PublishLiveState();
    return TRUE;
}

void CDebugOutput::BuildLogPath(qzLib::CWideString& path, int& nameStart, DWORD sequence) const
{
    path = m_strDirectory;
    path.TrimRight(kBackslash);
    nameStart = path.GetLength() + 1;
    path.AppendFormat(QZ_T("\\%s"), m_strModuleName.GetString());
    if (m_bAppendProcessIdToFile)
    {
        path.AppendFormat(QZ_T("-0x%04X"), GetCurrentProcessId());
    }
    if (sequence != 0)
    {
        path.AppendFormat(QZ_T(".%u"), sequence);
    }
    path.Append(QZ_T(".log"));
}

void CDebugOutput::SetAppendProcessIdToFile(BOOL value)
{
    Initialize();
    const bool changed = value != m_bAppendProcessIdToFile;
    m_bAppendProcessIdToFile = value;
    if (changed && Lock())
    {
        m_nSequence = 0;
        if (m_hFile != INVALID_HANDLE_VALUE)
        {
            OpenLogFile();
        }
        Unlock();
    }
}

BOOL CDebugOutput::SetDirectory(const WCHAR* directory)
{
    Initialize();
    if (directory == nullptr)
    {
        return FALSE; // refused rather than dereferenced
    }
    const bool same = wcscmp(directory, m_strDirectory.GetString()) == 0;
    try
    {
        m_strDirectory.SetString(directory);
    }
    catch (const qzLib::CErrorException&)
    {
        return FALSE;
    }
    if (same)
    {
        return TRUE;
    }
    if (!Lock())
    {
        return FALSE;
    }
    m_nSequence = 0;
    const BOOL result = m_hFile != INVALID_HANDLE_VALUE ? OpenLogFile() : TRUE;
    Unlock();
    return result;
}

void CDebugOutput::SetMaxFileSize(DWORD kib)
{
    Initialize();
    m_nMaxFileSize = kib;
}

void CDebugOutput::SetMaxFiles(DWORD count)
{
    Initialize();
    m_nMaxFiles = count;
}

void CDebugOutput::SetMaxTotalSize(DWORD mib)
{
    Initialize();
    m_nMaxTotalSize = mib;
}
