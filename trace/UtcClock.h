// The UTC clock of a trace line, GetSystemTimeAsFileTime's, asked again only when its answer may
// have changed to the millisecond.
//
// Under Wine the system clock is a call into the Unix side that costs about a tenth of a line's
// WriteFile, while a burst of lines puts hundreds into one millisecond, each with the same date
// and time. The processor's cycle counter bounds the time passed since the last reading: with a
// lower bound on its rate, a line whose count shows it still in that reading's millisecond takes
// the reading, which is what the clock would have given it to the millisecond. Any other line
// asks the clock.
//
// The bound is learned from the clock: two readings kLearnTicks apart give the counter's rate,
// and the bound is a margin below it. Every reading checks it: a clock that moved further than
// the cycles allow (a counter slower than learned, a clock set forward), or back, or a counter
// that went back starts the learning again, and until it is done every line asks the clock (a
// reading that another thread's overtook is neither compared nor published). A clock that stands
// still while cycles pass moves in coarse steps, as Windows' own does between timer ticks, and is
// then asked by every line, as before (it costs little there); so is a clock never seen to move
// by less than such a step, and a clock beside a counter whose rate follows the processor's power
// state. A counter that stops while time goes on, as in a paused virtual machine, is caught by
// the tick count: a reading serves no line once GetTickCount moved more than kTickSlackMs past
// it. The processors' counters are taken to be in step, as the invariant counters of current
// processors are; a skew between two of them can carry a millisecond over by that skew.
//
// Readers share one published reading without waiting: a sequence number, odd while the one
// thread that publishes rewrites it, tells a reader whether its copy is whole.
#pragma once

#include "platform/Platform.h"

#include <atomic>
#include <cstdint>

class CUtcClock
{
public:
    CUtcClock() = default;
    CUtcClock(const CUtcClock&) = delete;
    CUtcClock& operator=(const CUtcClock&) = delete;

    // GetSystemTimeAsFileTime's ticks for now. Inline: a line reads it between two system calls.
    uint64_t Now()
    {
        const uint64_t cycles = qzPlatform::ReadCycleCounter();
        const uint32_t sequence = m_nSequence.load(std::memory_order_acquire);
        const uint64_t from = Join(m_nFromHigh, m_nFromLow);
        const uint64_t until = Join(m_nUntilHigh, m_nUntilLow);
        const uint64_t ticks = Join(m_nTicksHigh, m_nTicksLow);
        const DWORD tick = m_nTickCount.load(std::memory_order_acquire);
        if ((sequence & 1) == 0 && cycles >= from && cycles < until &&
            GetTickCount() - tick <= kTickSlackMs &&
            m_nSequence.load(std::memory_order_acquire) == sequence)
        {
            return ticks;
        }
        return Read(cycles);
    }

private:
    static constexpr uint64_t kTicksPerMillisecond = 10000;
    // Half a second of the clock: long against its own steps and the readings' spread.
    static constexpr uint64_t kLearnTicks = 5000000;
    // A clock unmoved across this many cycles is a coarse one: a clock of 100 ns steps moves
    // within them at any rate a counter runs at.
    static constexpr uint64_t kCoarseCycles = 1000000;
    // A clock of timer-tick steps moves by half a millisecond at least; one seen to move by less
    // is a fine one.
    static constexpr uint64_t kFineTicks = 1000;
    // The tick count moves in steps of up to 16 ms.
    static constexpr DWORD kTickSlackMs = 16;

    static uint64_t Join(const std::atomic<uint32_t>& high, const std::atomic<uint32_t>& low)
    {
        return static_cast<uint64_t>(high.load(std::memory_order_acquire)) << 32 |
               low.load(std::memory_order_acquire);
    }

    // Asks the clock; the reading, bracketed by cycles and the cycles after it, may serve the
    // lines that follow.
    uint64_t Read(uint64_t cycles);
    // True for a reading that another thread's, published first, overtook: it tells nothing of
    // the two.
    bool Overtaken(uint64_t ticks, uint64_t before, uint64_t after) const;
    // Learns and checks the bound with a reading; true when the reading may serve others.
    bool Learn(uint64_t ticks, uint64_t before, uint64_t after);
    void Restart(uint64_t ticks, uint64_t after);

    std::atomic<uint32_t> m_nSequence{0};
    // Set once the clock was seen to move in coarse steps, or the counter is not a steady one:
    // no reading is published from then on.
    std::atomic<bool> m_bAlwaysAsk{false};
    // The published reading: its ticks, the cycles from which and until which it serves, and
    // the tick count at it. Until 0: none.
    std::atomic<uint32_t> m_nTicksLow{0};
    std::atomic<uint32_t> m_nTicksHigh{0};
    std::atomic<uint32_t> m_nFromLow{0};
    std::atomic<uint32_t> m_nFromHigh{0};
    std::atomic<uint32_t> m_nUntilLow{0};
    std::atomic<uint32_t> m_nUntilHigh{0};
    std::atomic<DWORD> m_nTickCount{0};

    // Only the thread that publishes touches these, between its odd and even sequence numbers.
    // The previous reading and its cycles before and after.
    uint64_t m_nPrevTicks = 0;
    uint64_t m_nPrevBefore = 0;
    uint64_t m_nPrevAfter = 0;
    bool m_bHavePrev = false;
    // Set once two readings were seen less than kFineTicks apart: until then no bound is learned,
    // since a clock of coarse steps read by lines further apart than them never shows one value
    // twice, yet may step between a reading and the line it would serve.
    bool m_bFine = false;
    // The cycles after the first reading that gave the previous one's ticks.
    uint64_t m_nSameSince = 0;
    // The first reading of the learning under way, and the cycles after it.
    uint64_t m_nLearnTicks = 0;
    uint64_t m_nLearnCycles = 0;
    // The bound on cycles per tick; 0 while none is learned.
    double m_dCyclesPerTick = 0;
};
