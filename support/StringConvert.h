// String operations of the support library and the record of a caught exception.
//
// A protected operation runs its work inside QZCATCH: the allocation-failure exception and the
// library's error exception are caught, recorded in a CExceptionInfo and reported with TraceE as
// "<location> : QZCATCH : <type name>, <description>\n"; the operation then reports failure
// through its result. Any other exception passes on.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"

#include <cstdarg>

namespace qzLib
{

class CExceptionInfo
{
public:
    CExceptionInfo() = default;
    virtual ~CExceptionInfo() = default;

    void SetCode(DWORD code) { m_dwCode = code; }
    void SetLocation(const WCHAR* location) { m_pszLocation = location; }
    void SetTypeName(const WCHAR* typeName) { m_pszTypeName = typeName; }
    // Narrow text converts in the process's conversion code page; null gives an empty text. A
    // failure while copying keeps the previous description.
    void SetDescription(const char* text);
    void SetDescription(const WCHAR* text);

    DWORD GetCode() const { return m_dwCode; }
    const WCHAR* GetLocation() const { return m_pszLocation; }
    const WCHAR* GetTypeName() const { return m_pszTypeName; }
    const WCHAR* GetDescription() const { return m_strDescription.GetString(); }
    bool HasError() const { return m_dwCode != 0; }

private:
    DWORD m_dwCode = 0;
    const WCHAR* m_pszLocation = nullptr;
    const WCHAR* m_pszTypeName = nullptr;
    CWideString m_strDescription;
};

// Formats into a buffer of exactly 16 characters: the length written, or -1 with errno EINVAL
// for a null argument or a text of 16 characters or more (the buffer is then untouched).
int FormatBounded(WCHAR (&destination)[16], const WCHAR* format, ...);

// The conversion code page for narrow text, chosen once per process.
UINT ConversionCodePage();

// Runs body under the catch pattern; info records what was caught. location and message are the
// catch site's constant texts.
template <typename Body>
void QzCatch(CExceptionInfo& info, const WCHAR* location, const WCHAR* message, Body&& body);

class CStringConvert
{
public:
    static bool FormatV(CWideString& out, const WCHAR* format, va_list args);
    static bool Format(CWideString& out, const WCHAR* format, ...);
    // base becomes base without trailing backslashes, one backslash, then part without leading
    // backslashes. Only the backslash separates: forward slashes are kept as they are.
    static bool AppendPath(CWideString& base, const WCHAR* part);
};

} // namespace qzLib

#include "support/QzCatch.inl"
