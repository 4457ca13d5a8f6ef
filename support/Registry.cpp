// The registry key wrapper. Its registry calls go straight to advapi32; the shipped library binds
// them on the first call, so a process that never reads its configuration never loads advapi32.
#include "support/Registry.h"

#include "support/StringConvert.h"

#include "OrvAdLog.h"

namespace qzLib
{

CRegistry::~CRegistry()
{
    Close();
}

// With no key held, the stored error stays as it was, so a failed Open followed by Close or
// destruction still reports its own code. With a key held, the result of RegCloseKey replaces it.
void CRegistry::Close()
{
    if (m_hKey == nullptr)
    {
        return;
    }
    m_lError = RegCloseKey(m_hKey);
    m_hKey = nullptr;
}

bool CRegistry::Open(HKEY root, const WCHAR* subKey, REGSAM access, bool create)
{
    // The open call below overwrites m_hKey, so a handle still held there would leak.
    Close();
    m_lError = RegOpenKeyExW(root, subKey, 0, access, &m_hKey);
    if (m_lError == ERROR_SUCCESS)
    {
        return true;
    }
    m_hKey = nullptr;
    // With create set, a failed open of any kind, not just a missing key, goes on to
    // RegCreateKeyExW, whose result then replaces the first error.
    if (!create)
    {
        // An absent key is logged as information, other failures as errors.
        if (m_lError == ERROR_FILE_NOT_FOUND)
        {
            TraceI(
                QZ_T("qzLib::CRegistry::Open(101) : RegOpenKeyEx() != ERROR_SUCCESS, %s, 0x%08X\n"),
                subKey, static_cast<DWORD>(m_lError));
        }
        else
        {
            TraceE(
                QZ_T("qzLib::CRegistry::Open(105) : RegOpenKeyEx() != ERROR_SUCCESS, %s, 0x%08X\n"),
                subKey, static_cast<DWORD>(m_lError));
        }
        return false;
    }
    m_lError = RegCreateKeyExW(root, subKey, 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr,
                               &m_hKey, nullptr);
    if (m_lError != ERROR_SUCCESS)
    {
        m_hKey = nullptr;
        TraceE(
            QZ_T("qzLib::CRegistry::Open(122) : RegCreateKeyEx() != ERROR_SUCCESS, %s, 0x%08X\n"),
            subKey, static_cast<DWORD>(m_lError));
    }
    return m_hKey != nullptr;
}

bool CRegistry::GetNumber(const WCHAR* name, DWORD* target)
{
    DWORD type = 0;
    // The capacity stops a longer value from overrunning the target: it fails with
    // ERROR_MORE_DATA. A value of another type that fits, such as the REG_SZ "1" with its NUL (4
    // bytes), is still written to the target before the type check rejects it.
    DWORD size = sizeof(DWORD);
    m_lError =
        RegQueryValueExW(m_hKey, name, nullptr, &type, reinterpret_cast<LPBYTE>(target), &size);
    if (m_lError != ERROR_SUCCESS)
    {
        return false;
    }
    if (type == REG_DWORD)
    {
        return true;
    }
    TraceE(QZ_T("qzLib::CRegistry::GetNumber(366) : dwType != REG_DWORD\n"));
    m_lError = ERROR_INVALID_DATA;
    return false;
}

bool CRegistry::GetNumber(const WCHAR* name, DWORD& value)
{
    DWORD number = 0;
    if (!GetNumber(name, &number))
    {
        return false;
    }
    value = number;
    return true;
}

bool CRegistry::GetString(const WCHAR* name, CWideString& value)
{
    DWORD type = 0;
    DWORD size = 0;
    // Without a buffer this call yields just the type and the size in bytes. A failure up to the
    // size check leaves the caller's string unchanged.
    m_lError = RegQueryValueExW(m_hKey, name, nullptr, &type, nullptr, &size);
    if (m_lError != ERROR_SUCCESS)
    {
        return false;
    }
    // REG_EXPAND_SZ text is returned as stored, with its environment variables unexpanded.
    if (type != REG_SZ && type != REG_EXPAND_SZ)
    {
        TraceE(QZ_T("qzLib::CRegistry::GetString(268) : dwType != REG_SZ\n"));
        m_lError = ERROR_INVALID_DATA;
        return false;
    }
    if (size % sizeof(WCHAR) != 0)
    {
        // The text holds a percent sign of its own, which a format must double.
        TraceE(QZ_T("qzLib::CRegistry::GetString(276) : dwSize %% sizeof(TCHAR) != 0\n"));
        m_lError = ERROR_INVALID_DATA;
        return false;
    }
    CExceptionInfo info;
    QzCatch(info, QZ_T("qzLib::CRegistry::GetString(303)"),
            QZ_T("qzLib::CRegistry::GetString(303) : QZCATCH : %s, %s\n"),
            [&]
            {
                // One character more than the value needs, for a value stored without its NUL.
                size += sizeof(WCHAR);
                // "abc" stored with its NUL takes 8 bytes, so size becomes 10 and 5 characters are
                // requested; without the NUL it is 6, then 8, and 4 characters.
                WCHAR* buffer = value.GetBuffer(static_cast<int>(size / sizeof(WCHAR)));
                m_lError = RegQueryValueExW(m_hKey, name, nullptr, &type,
                                            reinterpret_cast<LPBYTE>(buffer), &size);
                // The second query has set size to the bytes it delivered. After a failure size
                // may exceed the buffer, so nothing is scanned.
                const int delivered =
                    m_lError == ERROR_SUCCESS ? static_cast<int>(size / sizeof(WCHAR)) : 0;
                int length = 0;
                // Stops at the first NUL or at the end of the data: "abc" without a NUL delivers 3
                // characters and ends at length 3.
                while (length < delivered && buffer[length] != 0)
                {
                    ++length;
                }
                value.ReleaseBuffer(length);
                if (m_lError != ERROR_SUCCESS)
                {
                    TraceE(QZ_T("qzLib::CRegistry::GetString(297) : RegQueryValueEx() != ")
                               QZ_T("ERROR_SUCCESS, 0x%08X\n"),
                           static_cast<DWORD>(m_lError));
                    value.Empty();
                }
            });
    // If GetBuffer threw, m_lError still holds the first query's success, and without this the
    // method would return true.
    if (info.HasError())
    {
        m_lError = ERROR_OUTOFMEMORY;
    }
    return m_lError == ERROR_SUCCESS;
}

LONG CRegistry::EnumValue(DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                          BYTE* data, DWORD* dataSize)
{
    // Failures are returned untraced, as a caller's loop normally ends with ERROR_NO_MORE_ITEMS.
    m_lError = RegEnumValueW(m_hKey, index, name, nameLength, reserved, type, data, dataSize);
    return m_lError;
}

} // namespace qzLib
