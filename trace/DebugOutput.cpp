// The logger object: construction, the threshold, the trace members, the setters and the
// composition of one line. Sinks and the lock are in Sinks.cpp, lazy initialisation in
// Initialize.cpp.
#include "trace/DebugOutput.h"

#include "trace/LineBuffer.h"
#include "trace/LineText.h"

#include <algorithm>

namespace
{

const WCHAR kLineEnd[] = QZ_T("\r\n");
using qzTrace::kSeparator;
constexpr int kSeparatorChars = 3;
// "Information : ".
constexpr int kMaxTypeChars = 11 + kSeparatorChars;

// "0x%04X : " of an id.
bool AppendId(CLineBuffer& line, DWORD id)
{
    WCHAR* const room = line.Room(qzTrace::kMaxNumberChars + kSeparatorChars);
    if (room == nullptr)
    {
        return false;
    }
    line.Commit(qzTrace::PutText(qzTrace::PutHex(room, id), kSeparator));
    return true;
}

const WCHAR* TypeName(LONG type)
{
    switch (type)
    {
    case 1:
        return QZ_T("Information");
    case 2:
        return QZ_T("Warning");
    case 3:
        return QZ_T("Error");
    default:
        return nullptr;
    }
}

} // namespace

CDebugOutput::CDebugOutput(const WCHAR* moduleName)
    : m_nDebugType(0), m_bOutputToDebugger(0), m_bOutputToFile(0), m_bAppendProcessIdToFile(0),
      m_bPrependThreadId(0), m_bPrependProcessId(0), m_bPrependDateTime(0), m_bPrependModuleName(0),
      m_bAppendNewLine(0), m_bPrependType(0), m_hFile(INVALID_HANDLE_VALUE), m_lock(),
      m_bLockReady(0), m_bInitialized(0), m_dwInitializing(TLS_OUT_OF_INDEXES), m_szPendingName()
{
    try
    {
        m_strModuleName.SetString(moduleName);
    }
    catch (const qzLib::CErrorException&)
    {
        // Constructed while the library loads, where nothing can be reported: a name that fits is
        // kept here and stored at initialisation; a longer one is lost, and the executable's name
        // is used in its place.
        const size_t length = moduleName != nullptr ? wcslen(moduleName) : 0;
        if (length < kPendingNameCapacity)
        {
            std::copy(moduleName, moduleName + length, m_szPendingName);
        }
    }
    InitializeLock();
}

CDebugOutput::~CDebugOutput()
{
    // No lock is taken here: at process exit another thread may have died holding it.
    CloseEventSource();
    CloseLiveBlock();
    if (m_bLockReady)
    {
        qzPlatform::DeleteLock(m_lock);
        m_bLockReady = 0;
    }
    if (m_hFile != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    const DWORD index = m_dwInitializing.load(std::memory_order_acquire);
    if (index != TLS_OUT_OF_INDEXES)
    {
        TlsFree(index);
    }
}

BOOL CDebugOutput::IsEnabled(LONG type)
{
    return qzLive::Accepts(RecordForLine().threshold, type) ? TRUE : FALSE;
}

qzLive::CRecord CDebugOutput::RecordForLine()
{
    EnsureInitialized();
    FollowLiveControl();
    return CurrentRecord();
}

// Initialisation reads the registry and the file sink opens and writes a file: both change the
// thread's last error, which belongs to the host that traced between a failing call and its own
// GetLastError.
//
// A message from the thread's own initialisation is dropped: before the lock is taken another
// thread may be writing the options, and until initialisation is done nothing passes anyway.
void CDebugOutput::TraceKeepingLastError(LONG type, const WCHAR* format, va_list args)
{
    const DWORD lastError = GetLastError();
    EnsureInitialized();
    const bool dropped = !m_bInitialized.load(std::memory_order_acquire) && IsInitializingHere();
    if (!dropped && Passes(type))
    {
        TraceV(type, format, args);
    }
    SetLastError(lastError);
}

// The Event Log output follows the registry alone, so a line may go there that a live change
// keeps from the other two; it comes last, when the lock is no longer held.
void CDebugOutput::TraceV(LONG type, const WCHAR* format, va_list args)
{
    const qzLive::CRecord record = RecordForLine();
    if (!qzLive::Accepts(record.threshold, type))
    {
        if (__builtin_expect(SendsToEventLog(type), 0))
        {
            TraceToEventLogOnly(type, format, args);
        }
        return;
    }
    m_live.block->counters.accepted.Add();
    CLineBuffer line;
    if (ComposeLine(line, type, format, args))
    {
        Output(line.Finish(), line.Length(), record);
        if (__builtin_expect(SendsToEventLog(type), 0))
        {
            ReportToEventLog(type, line);
        }
    }
    else
    {
        m_live.block->counters.lost.Add();
        if (SendsToEventLog(type))
        {
            LeaveOutEvent();
        }
    }
}

// A line that a live change keeps from the other two outputs.
void CDebugOutput::TraceToEventLogOnly(LONG type, const WCHAR* format, va_list args)
{
    CLineBuffer line;
    if (ComposeLine(line, type, format, args))
    {
        ReportToEventLog(type, line);
    }
    else
    {
        LeaveOutEvent();
    }
}

bool CDebugOutput::ComposeLine(CLineBuffer& line, LONG type, const WCHAR* format, va_list args)
{
    if (format == nullptr)
    {
        return false;
    }
    if (m_bPrependDateTime)
    {
        WCHAR* const room = line.Room(CDateTimeCache::kMaxChars);
        if (room == nullptr)
        {
            return false;
        }
        line.Commit(m_dateTime.Put(room));
    }
    if (m_bPrependModuleName && !m_strModuleName.IsEmpty() &&
        (!line.Append(m_strModuleName.GetString(), m_strModuleName.GetLength()) ||
         !line.Append(kSeparator, kSeparatorChars)))
    {
        return false;
    }
    if ((m_bPrependProcessId && !AppendId(line, GetCurrentProcessId())) ||
        (m_bPrependThreadId && !AppendId(line, GetCurrentThreadId())))
    {
        return false;
    }
    const WCHAR* const typeName = m_bPrependType ? TypeName(type) : nullptr;
    if (typeName != nullptr)
    {
        WCHAR* const room = line.Room(kMaxTypeChars);
        if (room == nullptr)
        {
            return false;
        }
        line.Commit(qzTrace::PutText(qzTrace::PutText(room, typeName), kSeparator));
    }
    line.MarkMessageStart();
    if (!line.AppendFormatV(format, args))
    {
        return false;
    }
    if (m_bAppendNewLine)
    {
        line.TrimLineBreaks();
        return line.Append(kLineEnd, 2);
    }
    return true;
}

void CDebugOutput::SetDebugType(LONG value)
{
    Initialize();
    m_nDebugType = value;
    SettleEventThreshold();
    SettleGate();
}

void CDebugOutput::SetOutputToDebugger(BOOL value)
{
    Initialize();
    m_bOutputToDebugger = value;
}

void CDebugOutput::SetOutputToFile(BOOL value)
{
    Initialize();
    m_bOutputToFile = value;
}

void CDebugOutput::SetOutputToEventLog(DWORD value)
{
    Initialize();
    m_nOutputToEventLog = value;
    SettleEventThreshold();
    SettleGate();
}

void CDebugOutput::SetPrependThreadId(BOOL value)
{
    Initialize();
    m_bPrependThreadId = value;
}

void CDebugOutput::SetPrependProcessId(BOOL value)
{
    Initialize();
    m_bPrependProcessId = value;
}

void CDebugOutput::SetPrependDateTime(BOOL value)
{
    Initialize();
    m_bPrependDateTime = value;
}

void CDebugOutput::SetPrependModuleName(BOOL value)
{
    Initialize();
    m_bPrependModuleName = value;
}

void CDebugOutput::SetAppendNewLine(BOOL value)
{
    Initialize();
    m_bAppendNewLine = value;
}

void CDebugOutput::SetPrependType(BOOL value)
{
    Initialize();
    m_bPrependType = value;
}

const WCHAR* CDebugOutput::GetModuleName()
{
    Initialize();
    return m_strModuleName.GetString();
}

CDebugOutput::Settings CDebugOutput::GetSettings() const
{
    return {m_nDebugType,
            m_bOutputToDebugger,
            m_bOutputToFile,
            m_nOutputToEventLog,
            m_bAppendProcessIdToFile,
            m_bPrependThreadId,
            m_bPrependProcessId,
            m_bPrependDateTime,
            m_bPrependModuleName,
            m_bAppendNewLine,
            m_bPrependType,
            m_strDirectory.GetString(),
            m_strModuleName.GetString(),
            m_nMaxFileSize,
            m_nMaxFiles,
            m_nMaxTotalSize};
}
