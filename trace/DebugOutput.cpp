// The logger object: construction, the threshold, the trace members, the setters and the
// composition of one line. Sinks and the lock are in Sinks.cpp, lazy initialisation in
// Initialize.cpp.
#include "trace/DebugOutput.h"

#include <new>

namespace
{

const WCHAR kLineEnd[] = QZ_T("\r\n");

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
      m_bLockReady(0), m_bInitialized(0)
{
    try
    {
        m_strModuleName.SetString(moduleName);
    }
    catch (const qzLib::CErrorException&)
    {
        // Constructed while the library loads: an empty name is filled in at initialisation.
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
}

bool CDebugOutput::Passes(LONG type) const
{
    return m_nDebugType != 0 && m_nDebugType <= type;
}

BOOL CDebugOutput::IsEnabled(LONG type)
{
    Initialize();
    return Passes(type) ? TRUE : FALSE;
}

void CDebugOutput::TraceI(const WCHAR* format, va_list args)
{
    Initialize();
    if (Passes(1))
    {
        TraceV(1, format, args);
    }
}

void CDebugOutput::TraceW(const WCHAR* format, va_list args)
{
    Initialize();
    if (Passes(2))
    {
        TraceV(2, format, args);
    }
}

void CDebugOutput::TraceE(const WCHAR* format, va_list args)
{
    Initialize();
    if (Passes(3))
    {
        TraceV(3, format, args);
    }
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
            SYSTEMTIME now;
            GetLocalTime(&now);
            line.AppendFormat(QZ_T("%04d-%02d-%02d-%02d-%02d-%02d-%03d : "), now.wYear, now.wMonth,
                              now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
        }
        if (m_bPrependModuleName && !m_strModuleName.IsEmpty())
        {
            line.AppendFormat(QZ_T("%s : "), m_strModuleName.GetString());
        }
        if (m_bPrependProcessId)
        {
            line.AppendFormat(QZ_T("0x%04X : "), GetCurrentProcessId());
        }
        if (m_bPrependThreadId)
        {
            line.AppendFormat(QZ_T("0x%04X : "), GetCurrentThreadId());
        }
        const WCHAR* typeName = m_bPrependType ? TypeName(type) : nullptr;
        if (typeName != nullptr)
        {
            line.AppendFormat(QZ_T("%s : "), typeName);
        }
        line.AppendFormatV(format, args);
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
    catch (const std::bad_alloc&)
    {
        return;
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
