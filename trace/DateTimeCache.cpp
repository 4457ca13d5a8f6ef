// The per-second cache of the date-and-time prefix.
//
// The entry is a sequence lock made of atomics alone. The writer makes the sequence odd, stores
// the fields with release ordering and makes it even again; the reader loads the sequence and
// the fields with acquire ordering and then the sequence once more. A reader that loaded any
// field of a later write has, through that field, seen the odd sequence that began the write,
// and so finds the sequence changed.
#include "trace/DateTimeCache.h"

namespace
{

// A clock that keeps crossing into the next second while it is read is not waited for.
constexpr int kReadAttempts = 3;

uint64_t UtcTicks()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

} // namespace

// GetLocalTime's text holds for a whole second of the UTC clock only when the two clocks agree:
// its milliseconds lie between two readings of the UTC clock in one second. Then the local
// seconds begin where the UTC ones do (offsets are whole minutes). Under Wine's 64-bit runtime
// the local clock can run a few milliseconds behind, and a reading taken just after a new UTC
// second would still show the old one: such a reading serves its own line only.
WCHAR* CDateTimeCache::PutFresh(WCHAR* out, uint64_t ticks)
{
    SYSTEMTIME local;
    uint64_t before = ticks;
    uint64_t start = 0;
    bool agrees = false;
    for (int attempt = 0; attempt < kReadAttempts && !agrees; ++attempt)
    {
        GetLocalTime(&local);
        const uint64_t after = UtcTicks();
        start = before / kTicksPerSecond * kTicksPerSecond;
        agrees = after - start < kTicksPerSecond &&
                 local.wMilliseconds >= (before - start) / kTicksPerMillisecond &&
                 local.wMilliseconds <= (after - start) / kTicksPerMillisecond;
        before = after;
    }
    WCHAR* const begin = out;
    out = qzTrace::PutDecimal(out, local.wYear, 4);
    const WORD parts[] = {local.wMonth, local.wDay, local.wHour, local.wMinute, local.wSecond};
    for (const WORD part : parts)
    {
        *out++ = QZ_T('-');
        out = qzTrace::PutDecimal(out, part, 2);
    }
    *out++ = QZ_T('-');
    if (agrees)
    {
        Offer(start, begin, static_cast<int>(out - begin));
    }
    out = qzTrace::PutDecimal(out, local.wMilliseconds, 3);
    return qzTrace::PutText(out, qzTrace::kSeparator);
}

// Taken by one writer at a time; a thread that finds another writing leaves the entry to it.
void CDateTimeCache::Offer(uint64_t start, const WCHAR* text, int length)
{
    if (length > kCachedChars)
    {
        return;
    }
    uint32_t sequence = m_nSequence.load(std::memory_order_relaxed);
    if ((sequence & 1) != 0 ||
        !m_nSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
    {
        return;
    }
    m_nStartLow.store(static_cast<uint32_t>(start), std::memory_order_release);
    m_nStartHigh.store(static_cast<uint32_t>(start >> 32), std::memory_order_release);
    m_nLength.store(static_cast<uint32_t>(length), std::memory_order_release);
    for (int i = 0; i < kWords; ++i)
    {
        const uint32_t first = 2 * i < length ? text[2 * i] : 0;
        const uint32_t next = 2 * i + 1 < length ? text[2 * i + 1] : 0;
        m_text[i].store(first | next << 16, std::memory_order_release);
    }
    m_nSequence.store(sequence + 2, std::memory_order_release);
}
