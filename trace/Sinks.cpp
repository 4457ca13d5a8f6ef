// The two sinks (debugger channel, UTF-16LE log file), the lock that guards the file, and the
// two setters that rename the file.
//
// The log file is opened by the first line that needs it, kept open from line to line, and
// reopened when its name changes. One record is one WriteFile; results of writes are ignored, so
// a full disk loses lines but never blocks or fails the caller.
#include "trace/DebugOutput.h"

namespace
{

const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
const WCHAR kBackslash[] = QZ_T("\\");

} // namespace

BOOL CDebugOutput::InitializeLock()
{
    if (m_bLockReady)
    {
        return TRUE;
    }
    if (!qzPlatform::CreateLock(m_cs))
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
    return qzPlatform::EnterLock(m_cs) ? TRUE : FALSE;
}

void CDebugOutput::Unlock()
{
    if (m_bLockReady)
    {
        LeaveCriticalSection(&m_cs);
    }
}

void CDebugOutput::Output(const WCHAR* line)
{
    if (m_bOutputToDebugger)
    {
        OutputDebugStringW(line);
    }
    if (!m_bOutputToFile || !Lock())
    {
        return;
    }
    if (m_hFile != INVALID_HANDLE_VALUE || OpenLogFile())
    {
        DWORD written = 0;
        WriteFile(m_hFile, line, static_cast<DWORD>(lstrlenW(line)) * sizeof(WCHAR), &written,
                  nullptr);
    }
    Unlock();
}

BOOL CDebugOutput::OpenLogFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    qzLib::CWideString path;
    try
    {
        path = m_strDirectory;
        path.TrimRight(kBackslash);
        path.AppendFormat(QZ_T("\\%s"), m_strModuleName.GetString());
        if (m_bAppendProcessIdToFile)
        {
            path.AppendFormat(QZ_T("-0x%04X"), GetCurrentProcessId());
        }
        path.Append(QZ_T(".log"));
    }
    catch (const qzLib::CErrorException&)
    {
        return FALSE;
    }
    m_hFile = CreateFileW(path.GetString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_hFile == INVALID_HANDLE_VALUE)
    {
        return FALSE;
    }
    if (GetLastError() == 0)
    {
        DWORD written = 0;
        WriteFile(m_hFile, kByteOrderMark, sizeof(kByteOrderMark), &written, nullptr);
    }
    SetFilePointer(m_hFile, 0, nullptr, FILE_END);
    return TRUE;
}

void CDebugOutput::SetAppendProcessIdToFile(BOOL value)
{
    Initialize();
    const bool changed = value != m_bAppendProcessIdToFile;
    m_bAppendProcessIdToFile = value;
    if (changed && Lock())
    {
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
    const BOOL result = m_hFile != INVALID_HANDLE_VALUE ? OpenLogFile() : TRUE;
    Unlock();
    return result;
}
