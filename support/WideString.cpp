// The growable UTF-16 string.
#include "support/WideString.h"

#include <climits>
#include <cstring>

namespace qzLib
{

namespace
{

// Stands in for the text of a string without storage, so GetString can return a terminated text
// without allocating.
const WCHAR g_szEmpty[1] = {0};

// Names, paths and messages are short: one allocation usually holds them.
constexpr int kMinimumCapacity = 120;

// Counting null as length 0 is what lets SetString(nullptr) empty the string and Append(nullptr)
// do nothing.
int TextLength(const WCHAR* text)
{
    return text != nullptr ? lstrlenW(text) : 0;
}

// The NUL that ends set is never compared, so a NUL in the text is never a member and stops a
// trim.
bool InSet(WCHAR c, const WCHAR* set)
{
    for (; *set != 0; ++set)
    {
        if (*set == c)
        {
            return true;
        }
    }
    return false;
}

// The longest text whose size in bytes, terminator included, still fits an int.
constexpr long long kMaximumLength = INT_MAX / static_cast<long long>(sizeof(WCHAR)) - 1;

// Takes a long long so that callers can add two int lengths without overflow before the range is
// tested. With 2-byte characters the limit is 2147483647 / 2 - 1 = 1073741822.
int Checked(long long chars)
{
    if (chars < 0 || chars > kMaximumLength)
    {
        throw CErrorException(E_INVALIDARG);
    }
    return static_cast<int>(chars);
}

} // namespace

CWideString::CWideString(const WCHAR* text)
{
    SetString(text);
}

CWideString::CWideString(const CWideString& other)
{
    // Passing the length rather than relying on the terminator carries embedded NULs over.
    Append(other.GetString(), other.m_nLength);
}

CWideString& CWideString::operator=(const CWideString& other)
{
    if (this != &other)
    {
        // Embedded NULs are part of the copy; Reserve throws before anything changes.
        Reserve(other.m_nLength);
        if (other.m_nLength > 0)
        {
            std::memmove(m_pData, other.m_pData, sizeof(WCHAR) * other.m_nLength);
        }
        m_nLength = other.m_nLength;
        // Storage is still null here only when both strings are empty and this one never
        // allocated, because Reserve(0) allocates nothing.
        if (m_pData != nullptr)
        {
            m_pData[m_nLength] = 0;
        }
    }
    return *this;
}

CWideString::CWideString(CWideString&& other) noexcept
    : m_pData(other.m_pData), m_nLength(other.m_nLength), m_nCapacity(other.m_nCapacity)
{
    // Leaves other as an empty string without storage; otherwise both destructors would free the
    // same block.
    other.m_pData = nullptr;
    other.m_nLength = 0;
    other.m_nCapacity = 0;
}

CWideString::~CWideString()
{
    if (m_pData != nullptr)
    {
        HeapFree(GetProcessHeap(), 0, m_pData);
    }
}

const WCHAR* CWideString::GetString() const
{
    return m_pData != nullptr ? m_pData : g_szEmpty;
}

// Keeps the block and its capacity, so later text can reuse them.
void CWideString::Empty()
{
    m_nLength = 0;
    if (m_pData != nullptr)
    {
        m_pData[0] = 0;
    }
}

void CWideString::SetString(const WCHAR* text)
{
    const int length = TextLength(text);
    if (length == 0)
    {
        Empty();
        return;
    }
    // Text inside this string needs no growth, so the memmove below still sees it in place.
    Reserve(length);
    std::memmove(m_pData, text, sizeof(WCHAR) * length);
    m_nLength = length;
    m_pData[length] = 0;
}

void CWideString::Append(const WCHAR* text)
{
    Append(text, TextLength(text));
}

void CWideString::Append(const WCHAR* text, int count)
{
    if (count < 0)
    {
        throw CErrorException(E_INVALIDARG);
    }
    if (count == 0)
    {
        return;
    }
    // Growing may move the block and leave a pointer into this string dangling, so the position is
    // kept as an offset. For text at oldData + 3, the copy reads from the new m_pData + 3.
    const WCHAR* const oldData = m_pData;
    const bool inside = oldData != nullptr && text >= oldData && text < oldData + m_nLength;
    const int offset = inside ? static_cast<int>(text - oldData) : 0;
    const int length = Checked(static_cast<long long>(m_nLength) + count);
    Reserve(length);
    const WCHAR* source = inside ? m_pData + offset : text;
    std::memmove(m_pData + m_nLength, source, sizeof(WCHAR) * count);
    m_nLength = length;
    m_pData[m_nLength] = 0;
}

void CWideString::AppendFormatV(const WCHAR* format, va_list args)
{
    if (format == nullptr)
    {
        throw CErrorException(E_INVALIDARG);
    }
    va_list measure;
    va_copy(measure, args);
    const int count = _vscwprintf(format, measure);
    va_end(measure);
    if (count < 0)
    {
        throw CErrorException(E_INVALIDARG);
    }
    const int length = Checked(static_cast<long long>(m_nLength) + count);
    Reserve(length);
    if (m_pData == nullptr)
    {
        return; // an empty result needs no storage
    }
    va_list write;
    va_copy(write, args);
    // The extra place is for the terminator. With 5 characters held and 3 to add, Reserve gets 8,
    // the text lands at indexes 5 to 7 and the NUL at 8.
    const int written =
        _vsnwprintf(m_pData + m_nLength, static_cast<size_t>(count) + 1, format, write);
    va_end(write);
    if (written != count)
    {
        m_pData[m_nLength] = 0; // the passes disagree: keep only the text that was there
        throw CErrorException(E_INVALIDARG);
    }
    m_nLength = length;
    m_pData[m_nLength] = 0;
}

void CWideString::AppendFormat(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    // va_end has to run in this function on the throwing path too.
    try
    {
        AppendFormatV(format, args);
    }
    catch (...)
    {
        va_end(args);
        throw;
    }
    va_end(args);
}

void CWideString::FormatV(const WCHAR* format, va_list args)
{
    // Length 0 makes AppendFormatV write from the start of the storage. The old characters are
    // still there if measuring or growing throws, so putting the length back restores them.
    const int oldLength = m_nLength;
    m_nLength = 0;
    try
    {
        AppendFormatV(format, args);
    }
    catch (...)
    {
        m_nLength = oldLength;
        throw;
    }
}

void CWideString::TrimRight(const WCHAR* set)
{
    // GetString gives 0 visible characters when there is no storage, so m_pData is then never
    // read. With set "-", the five characters "a--\0b" have 3 visible and are cut to length 1.
    const int visible = TextLength(GetString());
    int end = visible;
    while (end > 0 && InSet(m_pData[end - 1], set))
    {
        --end;
    }
    if (end != visible)
    {
        m_nLength = end;
        m_pData[end] = 0;
    }
}

void CWideString::TrimLeft(const WCHAR* set)
{
    int start = 0;
    while (start < m_nLength && InSet(m_pData[start], set))
    {
        ++start;
    }
    if (start > 0)
    {
        // The + 1 moves the terminator along: "  abc" trimmed of spaces moves 4 characters from
        // index 2 and ends with length 3.
        std::memmove(m_pData, m_pData + start, sizeof(WCHAR) * (m_nLength - start + 1));
        m_nLength -= start;
    }
}

WCHAR* CWideString::GetBuffer(int minChars)
{
    // Checked rejects a negative minChars; taking the larger value makes room for the present text
    // as well.
    const int wanted = Checked(minChars) > m_nLength ? minChars : m_nLength;
    Reserve(wanted > 0 ? wanted : 1); // even GetBuffer(0) returns writable room for the NUL
    return m_pData;
}

void CWideString::ReleaseBuffer(int newLength)
{
    if (m_pData == nullptr)
    {
        return;
    }
    if (newLength < 0)
    {
        newLength = 0;
        // The capacity bounds the scan in case the caller wrote no NUL.
        while (newLength < m_nCapacity && m_pData[newLength] != 0)
        {
            ++newLength;
        }
    }
    // A length beyond the capacity is clamped, which keeps the terminator inside the one extra
    // place Reserve allocates.
    m_nLength = newLength < m_nCapacity ? newLength : m_nCapacity;
    m_pData[m_nLength] = 0;
}

void CWideString::Reserve(int chars)
{
    if (chars <= m_nCapacity || chars == 0)
    {
        return;
    }
    Checked(chars);
    // Grow geometrically so appends stay linear, but never past what a length can hold.
    long long wanted = m_nCapacity + m_nCapacity / 2;
    if (wanted < kMinimumCapacity)
    {
        wanted = kMinimumCapacity;
    }
    // From capacity 120, a request for 121 grows to 180, while a request for 500 gets exactly 500.
    if (wanted < chars || wanted > kMaximumLength)
    {
        wanted = chars;
    }
    const int capacity = static_cast<int>(wanted);
    const SIZE_T bytes = sizeof(WCHAR) * (static_cast<SIZE_T>(capacity) + 1);
    // The result goes into a separate pointer because a failed HeapReAlloc leaves the old block
    // valid, and m_pData must still own it when the exception leaves.
    void* data = m_pData == nullptr ? HeapAlloc(GetProcessHeap(), 0, bytes)
                                    : HeapReAlloc(GetProcessHeap(), 0, m_pData, bytes);
    if (data == nullptr)
    {
        throw CErrorException(E_OUTOFMEMORY);
    }
    if (m_pData == nullptr)
    {
        // A fresh block has undefined content; the NUL makes it a valid empty text before anyone
        // writes to it.
        static_cast<WCHAR*>(data)[0] = 0;
    }
    m_pData = static_cast<WCHAR*>(data);
    m_nCapacity = capacity;
}

} // namespace qzLib
