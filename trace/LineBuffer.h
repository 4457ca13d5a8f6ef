// One trace line while it is composed: in the buffer's own storage, on the composing thread's
// stack, while it fits (the prefixes and a message of up to several hundred characters), and in
// one heap block beyond that. Nothing throws: an operation that cannot get the room it needs
// returns false or null, and the caller drops the line.
//
// The operations a line of the usual size needs are inline: they run between two system calls,
// where every function and cache line the line touches has to be fetched again.
#pragma once

#include "platform/Platform.h"
#include "trace/PlainFormat.h"

#include <cstdarg>

class CLineBuffer
{
public:
    // Characters held without the heap, the terminator not counted.
    static constexpr int kFixedChars = 1024;

    CLineBuffer() = default;
    ~CLineBuffer()
    {
        if (m_pData != m_szFixed)
        {
            Release();
        }
    }
    CLineBuffer(const CLineBuffer&) = delete;
    CLineBuffer& operator=(const CLineBuffer&) = delete;

    // Room for count more characters behind the text; null when the heap cannot give it. The
    // caller writes at most count characters there and then calls Commit with their end.
    WCHAR* Room(int count)
    {
        return count <= m_nCapacity - m_nLength ? m_pData + m_nLength : Grow(count);
    }
    void Commit(const WCHAR* end) { m_nLength = static_cast<int>(end - m_pData); }
    bool Append(const WCHAR* text, int count)
    {
        WCHAR* out = Room(count);
        if (out == nullptr)
        {
            return false;
        }
        for (int i = 0; i < count; ++i)
        {
            *out++ = text[i];
        }
        m_nLength += count;
        return true;
    }

    // Appends the caller's message: a plain one written here when it fits the room there is,
    // any other formatted by the runtime once into that room, and only when it does not fit
    // there measured, given room, and formatted again. False, with the text as it was, when the
    // formatter reports an error or the two passes disagree, or room cannot be had. A character
    // conversion given 0 writes a NUL, which would end the line before its line end: the message
    // stops there instead. Only the runtime's conversions can write one.
    bool AppendFormatV(const WCHAR* format, va_list args)
    {
        WCHAR* const end =
            qzTrace::PutPlainFormat(m_pData + m_nLength, m_pData + m_nCapacity, format, args);
        if (end != nullptr)
        {
            Commit(end);
            return true;
        }
        return AppendRuntimeFormatV(format, args);
    }

    // Removes the run of CR and LF characters the text ends with.
    void TrimLineBreaks()
    {
        while (m_nLength > 0 &&
               (m_pData[m_nLength - 1] == QZ_T('\r') || m_pData[m_nLength - 1] == QZ_T('\n')))
        {
            --m_nLength;
        }
    }

    int Length() const { return m_nLength; }
    // Where the text stands now is where the message begins.
    void MarkMessageStart() { m_nMessageStart = m_nLength; }
    int MessageStart() const { return m_nMessageStart; }
    // The text, writable up to Length() and the terminator's place behind it; valid until the
    // buffer changes or goes.
    WCHAR* Text() { return m_pData; }
    // The text with its terminator; valid until the buffer changes or goes.
    const WCHAR* Finish()
    {
        m_pData[m_nLength] = 0;
        return m_pData;
    }

private:
    bool AppendRuntimeFormatV(const WCHAR* format, va_list args);
    void CutAtNul(int from);
    WCHAR* Grow(int count);
    bool Reserve(int length);
    void Release();

    WCHAR* m_pData = m_szFixed;
    int m_nLength = 0;
    int m_nMessageStart = 0;
    int m_nCapacity = kFixedChars; // without the terminator's place
    WCHAR m_szFixed[kFixedChars + 1];
};
