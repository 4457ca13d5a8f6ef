// Host simulation: msvcrt's wide string and path functions, and kernel32's lstrlenW.
#include "platform/Platform.h"

#include <algorithm>

namespace
{

// msvcrt's buffer sizes for _wsplitpath, terminator included.
constexpr size_t kMaxDrive = 3;
constexpr size_t kMaxDir = 256;
constexpr size_t kMaxName = 256;
constexpr size_t kMaxExt = 256;

// The C locale folds only ASCII letters, and folds them to lower case.
unsigned FoldAscii(WCHAR c)
{
    const unsigned unit = static_cast<uint16_t>(c);
    return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
}

// Copies [begin, end) cut to the buffer's size; a null buffer is a part the caller skipped.
void CopyPart(WCHAR* out, size_t capacity, const WCHAR* begin, const WCHAR* end)
{
    if (out == nullptr)
    {
        return;
    }
    const size_t length = std::min(static_cast<size_t>(end - begin), capacity - 1);
    std::copy(begin, begin + length, out);
    out[length] = 0;
}

} // namespace

int wcscmp(const WCHAR* a, const WCHAR* b)
{
    while (*a != 0 && *a == *b)
    {
        ++a;
        ++b;
    }
    const auto left = static_cast<uint16_t>(*a);
    const auto right = static_cast<uint16_t>(*b);
    return left < right ? -1 : (left > right ? 1 : 0);
}

int _wcsicmp(const WCHAR* a, const WCHAR* b)
{
    unsigned left = 0;
    unsigned right = 0;
    do
    {
        left = FoldAscii(*a++);
        right = FoldAscii(*b++);
    } while (left != 0 && left == right);
    return static_cast<int>(left) - static_cast<int>(right);
}

size_t wcslen(const WCHAR* text)
{
    const WCHAR* end = text;
    while (*end != 0)
    {
        ++end;
    }
    return static_cast<size_t>(end - text);
}

int lstrlenW(LPCWSTR text)
{
    return text == nullptr ? 0 : static_cast<int>(wcslen(text));
}

void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* ext)
{
    const WCHAR* rest = path;
    if (path[0] != 0 && path[1] == u':')
    {
        rest = path + 2;
    }
    CopyPart(drive, kMaxDrive, path, rest);

    const WCHAR* end = rest + wcslen(rest);
    const WCHAR* lastSeparator = nullptr;
    const WCHAR* lastDot = nullptr;
    for (const WCHAR* p = rest; p != end; ++p)
    {
        if (*p == u'\\' || *p == u'/')
        {
            lastSeparator = p;
            lastDot = nullptr;
        }
        else if (*p == u'.')
        {
            lastDot = p;
        }
    }
    const WCHAR* base = lastSeparator == nullptr ? rest : lastSeparator + 1;
    const WCHAR* dot = lastDot == nullptr ? end : lastDot;
    CopyPart(dir, kMaxDir, rest, base);
    CopyPart(name, kMaxName, base, dot);
    CopyPart(ext, kMaxExt, dot, end);
}
