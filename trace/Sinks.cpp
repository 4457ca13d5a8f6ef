// The two sinks (debugger channel, UTF-16LE log file), the lock that guards the file, and the
// two setters that rename the file.
//
// The log file is opened by the first line that needs it, kept open from line to line, and
// reopened when its name changes. One record is one WriteFile. A full disk loses lines but never
// blocks or fails the caller, and the file keeps only its mark and whole records: a record that
// did not reach it whole is cut back off, and a created file gets its mark before any record.
//
// The file is written only where it is a regular file with one name directly in its directory:
// a host that runs with more rights than those who may write the log directory must not write
// where a link placed there points.
#include "trace/DebugOutput.h"

namespace
{

const BYTE kByteOrderMark[2] = {0xFF, 0xFE};
// Before the first record in an existing file of odd length, so that every record starts at an
// even offset where a UTF-16 reader finds it.
const BYTE kPadding[1] = {0x00};
const WCHAR kBackslash[] = QZ_T("\\");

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

// The path of what a handle reaches, links resolved; false when the file system cannot name it.
bool GetFinalPath(HANDLE handle, qzLib::CWideString& path)
{
    int capacity = MAX_PATH;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.GetBuffer(capacity),
                                                       static_cast<DWORD>(capacity) + 1,
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
        {
            path.ReleaseBuffer(0);
            return false;
        }
        if (length <= static_cast<DWORD>(capacity))
        {
            path.ReleaseBuffer(static_cast<int>(length));
            return true;
        }
        path.ReleaseBuffer(0);
        capacity = static_cast<int>(length);
    }
    return false;
}

// Under Wine a Unix link shows neither a reparse attribute nor a second name, but the final path
// of the file names the link's target. The directory may be a link itself: the administrator
// chose it. Where the file system cannot name the two, the attribute and link checks stand alone.
bool IsDirectlyIn(HANDLE file, const qzLib::CWideString& path, int nameStart)
{
    qzLib::CWideString directory;
    directory.Append(path.GetString(), nameStart);
    const HANDLE handle = CreateFileW(directory.GetString(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    qzLib::CWideString expected;
    qzLib::CWideString reached;
    bool named = false;
    try
    {
        named = GetFinalPath(handle, expected) && GetFinalPath(file, reached);
    }
    catch (const qzLib::CErrorException&)
    {
        CloseHandle(handle);
        throw;
    }
    CloseHandle(handle);
    if (!named)
    {
        return true;
    }
    expected.TrimRight(kBackslash);
    expected.Append(kBackslash);
    expected.Append(path.GetString() + nameStart);
    return _wcsicmp(expected.GetString(), reached.GetString()) == 0;
}

// A regular file with one name, directly in the directory that the path names. Allocation
// failures are thrown to the caller.
bool IsPlainFile(HANDLE file, const qzLib::CWideString& path, int nameStart)
{
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
    BY_HANDLE_FILE_INFORMATION info = {};
    return GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & kNotPlain) == 0 &&
           info.nNumberOfLinks == 1 && IsDirectlyIn(file, path, nameStart);
}

// Opens the file at the path for appending, or creates it where nothing holds the name; a name
// that something else holds (a link, a dangling one included, a directory, a file with a second
// name) is refused. FILE_FLAG_OPEN_REPARSE_POINT makes Windows open a link itself, which the
// attributes then show, and only CREATE_NEW creates, which fails where a link takes the name, so
// nothing is ever created through one.
HANDLE OpenPlainFile(const qzLib::CWideString& path, int nameStart, bool& created)
{
    constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;
    created = false;
    HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, kFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
        {
            return INVALID_HANDLE_VALUE;
        }
        file = CreateFileW(path.GetString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                           kFlags, nullptr);
        created = file != INVALID_HANDLE_VALUE;
        return file;
    }
    bool plain = false;
    try
    {
        plain = IsPlainFile(file, path, nameStart);
    }
    catch (const qzLib::CErrorException&)
    {
    }
    if (!plain)
    {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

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

void CDebugOutput::Output(const WCHAR* line, int length)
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
        // No record goes behind part of another, nor into a created file before its mark.
        if ((m_nLeadPending == 0 && !m_bCutPending) || RepairLogFile())
        {
            WriteRecord(line, static_cast<DWORD>(length) * sizeof(WCHAR));
        }
    }
    Unlock();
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
    CutLogFile();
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
        CloseHandle(m_hFile);
        m_hFile = INVALID_HANDLE_VALUE;
    }
    qzLib::CWideString path;
    int nameStart = 0;
    try
    {
        path = m_strDirectory;
        path.TrimRight(kBackslash);
        nameStart = path.GetLength() + 1;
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
    bool created = false;
    m_hFile = OpenPlainFile(path, nameStart, created);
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
