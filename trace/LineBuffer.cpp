// The buffer a trace line is composed in.
#include "trace/LineBuffer.h"

#include <climits>
#include <cstring>

namespace
{

// The longest line whose size in bytes, terminator included, still fits an int.
constexpr int kMaximumLength = INT_MAX / static_cast<int>(sizeof(WCHAR)) - 1;
// A line that outgrows its buffer keeps room for the line end that usually follows.
constexpr int kLineEndRoom = 2;

} // namespace

void CLineBuffer::Release()
{
    HeapFree(GetProcessHeap(), 0, m_pData);
}

bool CLineBuffer::Reserve(int length)
{
    if (length <= m_nCapacity)
    {
        return true;
    }
    if (length < 0 || length > kMaximumLength)
    {
        return false;
    }
    long long wanted = 2LL * m_nCapacity;
    if (wanted < static_cast<long long>(length) + kLineEndRoom)
    {
        wanted = static_cast<long long>(length) + kLineEndRoom;
    }
    const int capacity = wanted > kMaximumLength ? length : static_cast<int>(wanted);
    WCHAR* const data = static_cast<WCHAR*>(
        HeapAlloc(GetProcessHeap(), 0, sizeof(WCHAR) * (static_cast<SIZE_T>(capacity) + 1)));
    if (data == nullptr)
    {
        return false;
    }
    std::memcpy(data, m_pData, sizeof(WCHAR) * static_cast<size_t>(m_nLength));
    if (m_pData != m_szFixed)
    {
        HeapFree(GetProcessHeap(), 0, m_pData);
    }
    m_pData = data;
    m_nCapacity = capacity;
    return true;
}

WCHAR* CLineBuffer::Grow(int count)
{
    if (count > kMaximumLength - m_nLength || !Reserve(m_nLength + count))
    {
        return nullptr;
    }
    return m_pData + m_nLength;
}

void CLineBuffer::CutAtNul(int from)
{
    for (int i = from; i < m_nLength; ++i)
    {
        if (m_pData[i] == 0)
        {
            m_nLength = i;
            return;
        }
    }
}

// msvcrt's _vsnwprintf returns -1 both when the text does not fit and on an error, and leaves no
// terminator then; the measure tells the two apart.
bool CLineBuffer::AppendRuntimeFormatV(const WCHAR* format, va_list args)
{
    const int start = m_nLength;
    va_list pass;
    va_copy(pass, args);
    const int room = m_nCapacity - m_nLength;
    const int written = _vsnwprintf(m_pData + m_nLength, static_cast<size_t>(room), format, pass);
    va_end(pass);
    if (written >= 0 && written <= room)
    {
        m_nLength += written;
        CutAtNul(start);
        return true;
    }
    va_copy(pass, args);
    const int count = _vscwprintf(format, pass);
    va_end(pass);
    if (count < 0 || count > kMaximumLength - m_nLength || !Reserve(m_nLength + count))
    {
        return false;
    }
    va_copy(pass, args);
    const int again =
        _vsnwprintf(m_pData + m_nLength, static_cast<size_t>(count) + 1, format, pass);
    va_end(pass);
    if (again != count)
    {
        return false;
    }
    m_nLength += count;
    CutAtNul(start);
    return true;
}
