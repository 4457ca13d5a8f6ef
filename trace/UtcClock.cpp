// The UTC clock of a trace line and the bound on the cycle counter's rate that lets one reading
// serve the lines of its millisecond.
//
// The bound is a lower one. Between two readings of a clock of 100 ns steps, at least the cycles
// between the first one's end and the second one's start have passed, so their count over the
// clock's advance is at most the counter's rate; less a margin for the clock's own slewing, it
// stays below it. Then no more time has passed since a reading than its cycles at that rate
// allow, and a line within the rest of the reading's millisecond is in that millisecond.
#include "trace/UtcClock.h"

namespace
{

// A sixteenth below the rate learned: far more than a clock is slewed by (at most a few parts in
// ten thousand).
constexpr double kMargin = 15.0 / 16.0;
// A reading's spread against the instant it shows: its tick, and as much again for the counter's
// reads, which the processor may move by some cycles.
constexpr double kReadSpreadTicks = 2;

} // namespace

uint64_t CUtcClock::Read(uint64_t before)
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const uint64_t after = qzPlatform::ReadCycleCounter();
    const uint64_t ticks = static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
    uint32_t sequence = m_nSequence.load(std::memory_order_relaxed);
    // One thread publishes at a time; the others keep their own reading.
    if (m_bAlwaysAsk.load(std::memory_order_relaxed) || (sequence & 1) != 0 ||
        !m_nSequence.compare_exchange_strong(sequence, sequence + 1, std::memory_order_acquire,
                                             std::memory_order_relaxed))
    {
        return ticks;
    }
    if (Overtaken(ticks, before, after))
    {
        // The reading published stays, and so does the bound.
        m_nSequence.store(sequence + 2, std::memory_order_release);
        return ticks;
    }
    uint64_t until = 0;
    if (Learn(ticks, before, after))
    {
        // The reading was taken at or after before, and up to a tick after its ticks.
        const uint64_t rest = kTicksPerMillisecond - 1 - ticks % kTicksPerMillisecond;
        until = before + static_cast<uint64_t>(static_cast<double>(rest) * m_dCyclesPerTick);
    }
    m_nTicksLow.store(static_cast<uint32_t>(ticks), std::memory_order_release);
    m_nTicksHigh.store(static_cast<uint32_t>(ticks >> 32), std::memory_order_release);
    m_nFromLow.store(static_cast<uint32_t>(after), std::memory_order_release);
    m_nFromHigh.store(static_cast<uint32_t>(after >> 32), std::memory_order_release);
    m_nUntilLow.store(static_cast<uint32_t>(until), std::memory_order_release);
    m_nUntilHigh.store(static_cast<uint32_t>(until >> 32), std::memory_order_release);
    m_nTickCount.store(GetTickCount(), std::memory_order_release);
    m_nSequence.store(sequence + 2, std::memory_order_release);
    return ticks;
}

bool CUtcClock::Overtaken(uint64_t ticks, uint64_t before, uint64_t after) const
{
    // Begun before the previous one ended, on another thread, and either under way at its end or
    // older in the clock too, however long this thread was kept from publishing it. A counter that
    // went back shows a reading wholly before the previous one with a later clock, or with one
    // much earlier, as a machine restored to an earlier state.
    return m_bHavePrev && after >= before && before < m_nPrevAfter &&
           (after > m_nPrevBefore || (ticks <= m_nPrevTicks && m_nPrevTicks - ticks < kLearnTicks));
}

bool CUtcClock::Learn(uint64_t ticks, uint64_t before, uint64_t after)
{
    if (!m_bHavePrev && !qzPlatform::CycleCounterIsSteady())
    {
        m_bAlwaysAsk.store(true, std::memory_order_relaxed);
        return false;
    }
    const bool havePrev = m_bHavePrev;
    const uint64_t prevTicks = m_nPrevTicks;
    const uint64_t prevBefore = m_nPrevBefore;
    const uint64_t prevAfter = m_nPrevAfter;
    m_nPrevTicks = ticks;
    m_nPrevBefore = before;
    m_nPrevAfter = after;
    m_bHavePrev = true;
    if (!havePrev || after < before || before < prevAfter || ticks < prevTicks)
    {
        // The first reading, or the counter or the clock went back.
        m_nSameSince = after;
        Restart(ticks, after);
        return false;
    }
    if (ticks == prevTicks)
    {
        if (before - m_nSameSince >= kCoarseCycles)
        {
            m_bAlwaysAsk.store(true, std::memory_order_relaxed);
            return false;
        }
        return m_dCyclesPerTick > 0;
    }
    m_nSameSince = after;
    if (ticks - prevTicks < kFineTicks)
    {
        m_bFine = true;
    }
    // Each reading is up to a tick past what it shows, and the counter is read without waiting
    // for the clock's read to finish: at least this many ticks passed between the two.
    const double advance = static_cast<double>(ticks - prevTicks) - kReadSpreadTicks;
    if (m_dCyclesPerTick > 0)
    {
        if (static_cast<double>(after - prevBefore) < advance * m_dCyclesPerTick)
        {
            // The clock moved further than the counter allows: a slower counter than learned,
            // or a clock set forward.
            Restart(ticks, after);
            return false;
        }
        return true;
    }
    if (ticks - m_nLearnTicks < kLearnTicks || !m_bFine)
    {
        return false;
    }
    m_dCyclesPerTick = static_cast<double>(before - m_nLearnCycles) /
                       (static_cast<double>(ticks - m_nLearnTicks) + kReadSpreadTicks) * kMargin;
    return m_dCyclesPerTick > 0;
}

void CUtcClock::Restart(uint64_t ticks, uint64_t after)
{
    m_nLearnTicks = ticks;
    m_nLearnCycles = after;
    m_dCyclesPerTick = 0;
}
