// The library's growable UTF-16 string and the error exception it reports failures with.
//
// Storage comes from the process heap through the platform seam, so the simulation can count and
// fail every allocation. A string that never held text owns no storage. Failures throw
// CErrorException: E_OUTOFMEMORY when the heap is exhausted, E_INVALIDARG for a null format, a
// format the runtime cannot measure or that formats differently the second time, or a length out
// of range. A failed operation leaves the previous text intact.
#pragma once

#include "platform/Platform.h"

#include <cstdarg>

namespace qzLib
{

class CErrorException
{
public:
    explicit CErrorException(HRESULT hr) : m_hr(hr) {}
    HRESULT GetResult() const { return m_hr; }

private:
    HRESULT m_hr;
};

class CWideString
{
public:
    CWideString() = default;
    explicit CWideString(const WCHAR* text);
    CWideString(const CWideString& other);
    CWideString(CWideString&& other) noexcept;
    CWideString& operator=(const CWideString& other);
    ~CWideString();

    int GetLength() const { return m_nLength; }
    bool IsEmpty() const { return m_nLength == 0; }
    // NUL-terminated text; valid until the string next changes.
    const WCHAR* GetString() const;

    void Empty();
    void SetString(const WCHAR* text); // null gives an empty string
    void Append(const WCHAR* text);    // null appends nothing
    void Append(const WCHAR* text, int count);

    // Measures the text once, makes room, then formats straight into the storage. The argument
    // list is read twice; the caller's copy is left untouched.
    void AppendFormatV(const WCHAR* format, va_list args);
    void AppendFormat(const WCHAR* format, ...);
    // Replaces the content. On failure the content is the previous one. The arguments must not
    // point into this string: its storage may move while it is written.
    void FormatV(const WCHAR* format, va_list args);

    // Looks only at the text before the first NUL: when it ends in a run of characters from set,
    // the string is cut where that run starts (anything after the NUL goes with it).
    void TrimRight(const WCHAR* set);
    // Removes the leading run of characters from set.
    void TrimLeft(const WCHAR* set);

    // Room for at least minChars characters plus a terminator; the content is kept. The caller
    // may write up to minChars characters and must then call ReleaseBuffer.
    WCHAR* GetBuffer(int minChars);
    // Sets the length to newLength, or to the text before the first NUL when newLength is -1.
    void ReleaseBuffer(int newLength = -1);

private:
    void Reserve(int chars);

    WCHAR* m_pData = nullptr;
    int m_nLength = 0;
    int m_nCapacity = 0; // characters, without the terminator's place
};

} // namespace qzLib
