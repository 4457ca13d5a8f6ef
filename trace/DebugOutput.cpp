// The logger object: construction, the threshold, the trace members, the setters and the
// composition of one line. Sinks and the lock are in Sinks.cpp, lazy initialisation in
// Initialize.cpp.
#include "trace/DebugOutput.h"

#include <algorithm>

namespace
{

const WCHAR kLineEnd[] = QZ_T("\r\n");
const WCHAR kSeparator[] = QZ_T(" : ");

// The prefixes are written by hand rather than through the runtime's formatter, which costs more
// than the rest of the line: these produce exactly what "%0<n>d" and "0x%04X" produce.
WCHAR* PutDecimal(WCHAR* out, unsigned value, int minDigits)
{
    WCHAR digits[10];
    int count = 0;
    do
    {
        digits[count++] = static_cast<WCHAR>(QZ_T('0') + value % 10);
        value /= 10;
    } while (value != 0);
    for (; minDigits > count; --minDigits)
    {
        *out++ = QZ_T('0');
    }
    while (count > 0)
    {
        *out++ = digits[--count];
    }
    return out;
}

WCHAR* PutHex(WCHAR* out, DWORD value)
{
    static const WCHAR kHex[] = QZ_T("0123456789ABCDEF");
    int count = 8;
    while (count > 4 && ((value >> ((count - 1) * 4)) & 0xF) == 0)
    {
        --count;
    }
    *out++ = QZ_T('0');
    *out++ = QZ_T('x');
    while (count > 0)
    {
        *out++ = kHex[(value >> (--count * 4)) & 0xF];
    }
    return out;
}

WCHAR* PutText(WCHAR* out, const WCHAR* text)
{
    while (*text != 0)
    {
        *out++ = *text++;
    }
    return out;
}

// "%04d-%02d-%02d-%02d-%02d-%02d-%03d : " of the local time.
void AppendDateTime(qzLib::CWideString& line)
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    WCHAR piece[64];
    WCHAR* out = PutDecimal(piece, now.wYear, 4);
    const WORD parts[] = {now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond};
    for (const WORD part : parts)
    {
        *out++ = QZ_T('-');
        out = PutDecimal(out, part, 2);
    }
    *out++ = QZ_T('-');
    out = PutDecimal(out, now.wMilliseconds, 3);
    out = PutText(out, kSeparator);
    line.Append(piece, static_cast<int>(out - piece));
}

// "0x%04X : " of an id.
void AppendId(qzLib::CWideString& line, DWORD id)
{
    WCHAR piece[16];
    WCHAR* out = PutText(PutHex(piece, id), kSeparator);
    line.Append(piece, static_cast<int>(out - piece));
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
      m_bAppendNewLine(0), m_bPrependType(0), m_hFile(INVALID_HANDLE_VALUE), m_cs(),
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
    if (m_bLockReady)
    {
        DeleteCriticalSection(&m_cs);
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
    EnsureInitialized();
    return Passes(type) ? TRUE : FALSE;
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

void CDebugOutput::TraceV(LONG type, const WCHAR* format, va_list args)
{
    if (!IsEnabled(type))
    {
        return;
    }
    qzLib::CWideString line;
    try
    {
        if (m_bPrependDateTime)
        {
            AppendDateTime(line);
        }
        if (m_bPrependModuleName && !m_strModuleName.IsEmpty())
        {
            line.Append(m_strModuleName.GetString(), m_strModuleName.GetLength());
            line.Append(kSeparator, 3);
        }
        if (m_bPrependProcessId)
        {
            AppendId(line, GetCurrentProcessId());
        }
        if (m_bPrependThreadId)
        {
            AppendId(line, GetCurrentThreadId());
        }
        const WCHAR* typeName = m_bPrependType ? TypeName(type) : nullptr;
        if (typeName != nullptr)
        {
            line.Append(typeName);
            line.Append(kSeparator, 3);
        }
        // A character conversion given 0 writes a NUL, which would end the line before its line
        // end: the message stops there instead.
        const int messageStart = line.GetLength();
        line.AppendFormatV(format, args);
        line.TruncateAtNul(messageStart);
        if (m_bAppendNewLine)
        {
            line.TrimRight(kLineEnd);
            line.Append(kLineEnd);
        }
    }
    catch (const qzLib::CErrorException&)
    {
        return; // the line cannot be composed: dropped, as if rejected
    }
    Output(line.GetString());
}

void CDebugOutput::SetDebugType(LONG value)
{
    Initialize();
    m_nDebugType = value;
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
