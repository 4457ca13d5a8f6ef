// Host simulation: msvcrt's wide string and path functions, and kernel32's lstrlenW and
// CompareStringOrdinal.
#include "platform/sim/SimState.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace
{

// msvcrt's buffer sizes for _wsplitpath, terminator included.
constexpr std::ptrdiff_t kMaxDrive = 3;
constexpr std::ptrdiff_t kMaxPart = 256; // directory, name and extension

// The C locale folds only ASCII letters, and folds them to lower case.
unsigned FoldAscii(WCHAR c)
{
    const unsigned unit = static_cast<uint16_t>(c);
    return unit >= u'A' && unit <= u'Z' ? unit + (u'a' - u'A') : unit;
}

struct Part
{
    WCHAR* out; // null: a part the caller skipped
    const WCHAR* begin;
    const WCHAR* end;
    std::ptrdiff_t capacity; // terminator included
};

bool Fits(const Part& part)
{
    return part.out == nullptr || part.end - part.begin < part.capacity;
}

} // namespace

namespace qzSim::detail
{

WCHAR FoldName(WCHAR c)
{
    if ((c >= u'A' && c <= u'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7))
    {
        return static_cast<WCHAR>(c + 0x20);
    }
    return c;
}

} // namespace qzSim::detail

// Windows orders by upper case where this orders by the folded lower case; the library asks only
// for equality.
int CompareStringOrdinal(LPCWSTR a, int aLength, LPCWSTR b, int bLength, BOOL ignoreCase)
{
    if (a == nullptr || b == nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const size_t left = aLength < 0 ? wcslen(a) : static_cast<size_t>(aLength);
    const size_t right = bLength < 0 ? wcslen(b) : static_cast<size_t>(bLength);
    for (size_t i = 0; i < left && i < right; ++i)
    {
        const auto x = static_cast<uint16_t>(ignoreCase ? qzSim::detail::FoldName(a[i]) : a[i]);
        const auto y = static_cast<uint16_t>(ignoreCase ? qzSim::detail::FoldName(b[i]) : b[i]);
        if (x != y)
        {
            return x < y ? CSTR_LESS_THAN : CSTR_GREATER_THAN;
        }
    }
    return left == right ? CSTR_EQUAL : (left < right ? CSTR_LESS_THAN : CSTR_GREATER_THAN);
}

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

// As Wine's msvcrt does: a part too long for its buffer empties every part instead.
void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* ext)
{
    const WCHAR* rest = path;
    if (path[0] != 0 && path[1] == u':')
    {
        rest = path + 2;
    }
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
    const Part parts[] = {
        {drive, path, rest, kMaxDrive},
        {dir, rest, base, kMaxPart},
        {name, base, dot, kMaxPart},
        {ext, dot, end, kMaxPart},
    };
    const bool fits = std::all_of(std::begin(parts), std::end(parts), Fits);
    for (const Part& part : parts)
    {
        if (part.out == nullptr)
        {
            continue;
        }
        const WCHAR* last = fits ? part.end : part.begin;
        std::copy(part.begin, last, part.out);
        part.out[last - part.begin] = 0;
    }
}
