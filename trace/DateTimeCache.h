// The date-and-time prefix of a trace line, "YYYY-MM-DD-hh-mm-ss-mmm : " of the local time at the
// call, with GetLocalTime asked once per second and the UTC clock once per millisecond of a burst
// (UtcClock.h).
//
// GetLocalTime costs more than twice the UTC clock (on Wine 220 against 86 ns). Within one second
// of UTC the local time is the UTC time plus an offset that does not change there: Windows keeps
// offsets in whole minutes, and a zone changes its offset (daylight saving) on a whole second.
// So the text down to the seconds is kept for the second of UTC it belongs to, and a call in that
// second adds only the milliseconds of its own UTC time. A call in any other second (the next
// one, or an earlier one after the clock was set back) asks GetLocalTime, which brings a changed
// offset with it, and offers its text for that second. An offset changed by hand in the middle
// of a second shows from the next second on.
//
// Any number of threads share one cache without waiting. A sequence number, odd while a thread
// rewrites the entry, tells a reader whether the copy it took is whole; a reader that finds it
// odd or changed, or holding another second, composes its own text from GetLocalTime. Every
// field is atomic, the text included, so that no access is a data race.
#pragma once

#include "platform/Platform.h"
#include "trace/LineText.h"
#include "trace/UtcClock.h"

#include <atomic>
#include <cstdint>

class CDateTimeCache
{
public:
    // Room for the longest prefix: GetLocalTime's fields as they come, whatever their values
    // (six of up to five digits, each with its hyphen, the milliseconds, the separator).
    static constexpr int kMaxChars = 6 * (5 + 1) + 5 + 3;

    CDateTimeCache() = default;
    CDateTimeCache(const CDateTimeCache&) = delete;
    CDateTimeCache& operator=(const CDateTimeCache&) = delete;

    // Writes the prefix at out (room for kMaxChars) and returns its end. Never fails. Inline:
    // the line that calls it is composed between two system calls.
    WCHAR* Put(WCHAR* out)
    {
        const uint64_t ticks = m_clock.Now();
        const uint32_t sequence = m_nSequence.load(std::memory_order_acquire);
        // Unsigned: a time before the second's start is far outside it too.
        const uint64_t intoSecond =
            ticks - (static_cast<uint64_t>(m_nStartHigh.load(std::memory_order_acquire)) << 32 |
                     m_nStartLow.load(std::memory_order_acquire));
        if ((sequence & 1) != 0 || intoSecond >= kTicksPerSecond)
        {
            return PutFresh(out, ticks);
        }
        const uint32_t length = m_nLength.load(std::memory_order_acquire);
        uint32_t words[kWords];
        for (int i = 0; i < kWords; ++i)
        {
            words[i] = m_text[i].load(std::memory_order_acquire);
        }
        if (m_nSequence.load(std::memory_order_acquire) != sequence || length == 0 ||
            length > kCachedChars)
        {
            return PutFresh(out, ticks);
        }
        // Every word, whatever the length: a fixed count of stores, and the room takes them.
        for (int i = 0; i < kWords; ++i)
        {
            out[2 * i] = static_cast<WCHAR>(words[i]);
            out[2 * i + 1] = static_cast<WCHAR>(words[i] >> 16);
        }
        // No 64-bit division, which a 32-bit build calls a runtime function for.
        const unsigned milliseconds =
            static_cast<uint32_t>(intoSecond) / static_cast<uint32_t>(kTicksPerMillisecond);
        return qzTrace::PutText(qzTrace::PutDecimal(out + length, milliseconds, 3),
                                qzTrace::kSeparator);
    }

private:
    static constexpr uint64_t kTicksPerMillisecond = 10000;
    static constexpr uint64_t kTicksPerSecond = 1000 * kTicksPerMillisecond;
    // "YYYY-MM-DD-hh-mm-ss-", or with a five-digit year; the text of a second is cached only when
    // it fits.
    static constexpr int kCachedChars = 22;
    static constexpr int kWords = kCachedChars / 2;
    static_assert(kWords * 2 <= kMaxChars, "the room takes every word of the cached text");

    WCHAR* PutFresh(WCHAR* out, uint64_t ticks);
    // start: the UTC time at which the second of text begins.
    void Offer(uint64_t start, const WCHAR* text, int length);

    CUtcClock m_clock;
    std::atomic<uint32_t> m_nSequence{0};
    std::atomic<uint32_t> m_nStartLow{0};
    std::atomic<uint32_t> m_nStartHigh{0};
    // 0 while there is no entry yet.
    std::atomic<uint32_t> m_nLength{0};
    // Two characters to a word, the first in the low half.
    std::atomic<uint32_t> m_text[kWords] = {};
};
