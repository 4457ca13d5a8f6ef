// The UTC clock that lets one reading serve the lines of its millisecond: side by side with the
// simulated clock, it must give each line the millisecond that the clock itself would have given,
// except in the one window after a change that no reading could see coming (a counter slower than
// learned, a clock set back or forward), and never a later one.
#include "trace/UtcClock.h"
#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

#include <random>
#include <thread>
#include <vector>

namespace
{

constexpr uint64_t kMillisecond = 10000;
constexpr uint64_t kSecond = 1000 * kMillisecond;
// 2025-06-01, in ticks since 1601.
constexpr uint64_t kStart = 133932384000000000ULL;

// Drives the simulated clock and cycle counter together, a line at a time.
class CDrive
{
public:
    explicit CDrive(double cyclesPerTick) : m_rate(cyclesPerTick) {}

    // Moves both by ticks and reads the clock under test; returns its ticks.
    uint64_t Line(uint64_t ticks)
    {
        m_ticks += ticks;
        m_cycles += static_cast<uint64_t>(static_cast<double>(ticks) * m_rate);
        qzSim::SetUtcClock(m_ticks);
        qzSim::SetCycleCounter(m_cycles);
        return clock.Now();
    }
    // Lines at random steps of up to maxStep ticks for span ticks; every one must give the
    // clock's own millisecond.
    void ExactFor(uint64_t span, uint64_t maxStep, const char* what)
    {
        const uint64_t end = m_ticks + span;
        while (m_ticks < end)
        {
            const uint64_t got = Line(1 + m_random() % maxStep);
            ASSERT_EQ(m_ticks / kMillisecond, got / kMillisecond)
                << what << ": " << (m_ticks - kStart) << " ticks in";
            ASSERT_LE(got, m_ticks) << what;
        }
    }
    void SetRate(double cyclesPerTick) { m_rate = cyclesPerTick; }
    void SetTicks(uint64_t ticks) { m_ticks = ticks; }
    void SetCycles(uint64_t cycles) { m_cycles = cycles; }
    uint64_t Ticks() const { return m_ticks; }
    uint64_t Cycles() const { return m_cycles; }

    CUtcClock clock;

private:
    double m_rate;
    uint64_t m_ticks = kStart;
    uint64_t m_cycles = 1000000000000ULL;
    std::mt19937 m_random{21};
};

class UtcClock : public ::testing::Test
{
protected:
    void SetUp() override { qzSim::Reset(); }
    void TearDown() override { qzSim::Reset(); }
};

TEST_F(UtcClock, ABurstGetsEveryMillisecondRightWithFewReadings)
{
    CDrive drive(245.0);
    drive.ExactFor(2 * kSecond, 500, "burst");
    // About a line every 25 us: learning takes half a second, then about one reading a
    // millisecond serves the rest.
    const uint64_t lines = 2 * kSecond / 250;
    EXPECT_LT(qzSim::ClockReads(), lines / 2);
    EXPECT_GT(qzSim::ClockReads(), 2 * kSecond / kMillisecond);
}

// Each change comes after the bound is learned; the lines in the window that was open at the
// change may keep the millisecond before it, and every line after that window is exact again.
TEST_F(UtcClock, AfterEachChangeOneWindowAtMost)
{
    struct Case
    {
        const char* what;
        double rateAfter;    // cycles per tick from the change on
        int64_t clockJump;   // ticks the clock is set by at the change
        int64_t counterJump; // cycles the counter moves by at the change
    };
    const Case cases[] = {
        {"counter at half the rate", 122.5, 0, 0},
        {"counter at a tenth", 24.5, 0, 0},
        {"counter faster", 490.0, 0, 0},
        {"clock set back an hour", 245.0, -3600 * static_cast<int64_t>(kSecond), 0},
        {"clock set back 3 ms", 245.0, -3 * static_cast<int64_t>(kMillisecond), 0},
        {"clock set forward an hour", 245.0, 3600 * static_cast<int64_t>(kSecond), 0},
        {"counter back a second", 245.0, 0, -2450000000LL},
        {"counter on another processor, a little behind", 245.0, 0, -5000},
        {"clock and counter back a minute, as a machine restored", 245.0,
         -60 * static_cast<int64_t>(kSecond), -60 * static_cast<int64_t>(kSecond) * 245},
    };
    for (const Case& c : cases)
    {
        qzSim::Reset();
        CDrive drive(245.0);
        drive.ExactFor(kSecond, 500, "before");
        const uint64_t lastBefore = drive.Ticks();
        drive.SetRate(c.rateAfter);
        drive.SetTicks(drive.Ticks() + static_cast<uint64_t>(c.clockJump));
        drive.SetCycles(drive.Cycles() + static_cast<uint64_t>(c.counterJump));
        // The window open at the change: a line gets the clock's millisecond, or the reading
        // that served the millisecond before the change. A slower counter stretches the window
        // by the ratio of the rates.
        const double stretch = c.rateAfter < 245.0 ? 245.0 / c.rateAfter : 1.0;
        const uint64_t windowEnd =
            drive.Ticks() + static_cast<uint64_t>((stretch + 1) * kMillisecond);
        while (drive.Ticks() < windowEnd)
        {
            const uint64_t got = drive.Line(100);
            ASSERT_TRUE(got / kMillisecond == drive.Ticks() / kMillisecond ||
                        (got <= lastBefore && lastBefore - got < kMillisecond &&
                         (c.clockJump != 0 ||
                          drive.Ticks() - got < static_cast<uint64_t>(stretch * kMillisecond))))
                << c.what << ": got " << got << ", the clock at " << drive.Ticks();
        }
        drive.ExactFor(2 * kSecond, 500, c.what);
        // Learned again: about two readings a millisecond for forty lines.
        const uint64_t reads = qzSim::ClockReads();
        drive.ExactFor(kSecond, 500, c.what);
        EXPECT_LT(qzSim::ClockReads() - reads, 10000U) << c.what;
    }
}

// A clock that moves in steps of a timer tick, as Windows' own does, and a counter whose rate
// follows the processor's power state: every line asks the clock, so that a step of the clock
// shows on the very next line.
TEST_F(UtcClock, ACoarseClockOrAnUnsteadyCounterIsAskedByEveryLine)
{
    struct Case
    {
        const char* what;
        uint64_t step; // of the clock, in ticks
        bool steady;
    };
    const Case cases[] = {
        {"a clock of 15.625 ms steps", 156250, true},
        {"an unsteady counter", 1, false},
    };
    for (const Case& c : cases)
    {
        qzSim::Reset();
        qzSim::SetCycleCounterSteady(c.steady);
        CDrive drive(245.0);
        const int lines = 40000; // 10 s, a line every 25 us
        for (int line = 0; line < lines; ++line)
        {
            drive.SetCycles(drive.Cycles() + 245 * 250);
            const uint64_t real = kStart + static_cast<uint64_t>(line) * 250;
            const uint64_t shown = real - (real - kStart) % c.step;
            qzSim::SetUtcClock(shown);
            qzSim::SetCycleCounter(drive.Cycles());
            ASSERT_EQ(shown, drive.clock.Now()) << c.what << ", line " << line;
        }
        EXPECT_EQ(static_cast<uint64_t>(lines), qzSim::ClockReads()) << c.what;
    }
}

// Lines that come a few at a time, further apart than the clock's steps, never see one reading
// share its value with another: but a step may fall between two lines of a group, and the
// second line must show it.
TEST_F(UtcClock, ACoarseClockReadByGroupsOfLinesShowsEachStep)
{
    const uint64_t step = 156250;
    uint64_t cycles = 1000000000000ULL;
    uint64_t real = kStart;
    CUtcClock clock;
    // A pair every two steps, 50 us apart, its first line 40 us before a step.
    for (uint64_t pair = 0; pair < 64; ++pair)
    {
        for (const uint64_t offset : {step - 400, step + 100})
        {
            const uint64_t next = kStart + pair * 2 * step + offset;
            cycles += (next - real) * 245;
            real = next;
            const uint64_t shown = real - (real - kStart) % step;
            qzSim::SetUtcClock(shown);
            qzSim::SetCycleCounter(cycles);
            ASSERT_EQ(shown, clock.Now()) << "pair " << pair << ", " << offset << " ticks in";
        }
    }
}

// A reading that another thread's reading overtook, while its own was under way (at once, or
// after this thread lost the processor), tells nothing of the counter: the other one's stays
// published and the bound holds, so that the lines that follow still take one reading a
// millisecond.
TEST_F(UtcClock, AReadingOvertakenByAnotherThreadsKeepsItsWindowAndTheBound)
{
    const uint64_t delays[] = {1, 10 * kMillisecond};
    for (const uint64_t delay : delays)
    {
        qzSim::Reset();
        CDrive drive(245.0);
        drive.ExactFor(kSecond, 500, "learning");
        qzSim::BeforeNextClockRead([&drive, delay] { drive.Line(delay); });
        // Into the next millisecond: a reading, which the other line overtakes.
        drive.Line(2 * kMillisecond - drive.Ticks() % kMillisecond + 100);
        const uint64_t reads = qzSim::ClockReads();
        const uint64_t got = drive.Line(100);
        EXPECT_EQ(drive.Ticks() / kMillisecond, got / kMillisecond) << delay;
        EXPECT_EQ(reads, qzSim::ClockReads()) << delay << ": the next line asked the clock";
        drive.ExactFor(100 * kMillisecond, 500, "after");
        EXPECT_LT(qzSim::ClockReads() - reads, 400U) << delay;
    }
}

// The clock's ticks are whole ones: a reading at 99.95 ms shows 99.9999 ms, and a line half a
// tick later is in the next millisecond.
TEST_F(UtcClock, AReadingInTheLastTickOfItsMillisecondServesNoLineAfterIt)
{
    CDrive drive(245.0);
    drive.ExactFor(kSecond, 500, "learning");
    const uint64_t last = drive.Ticks() - drive.Ticks() % kMillisecond + 2 * kMillisecond - 1;
    drive.SetCycles(drive.Cycles() + (last - drive.Ticks()) * 245 + 200);
    drive.SetTicks(last);
    ASSERT_EQ(last, drive.Line(0));
    drive.SetCycles(drive.Cycles() + 100);
    drive.SetTicks(last + 1);
    EXPECT_EQ(last + 1, drive.Line(0));
}

uint64_t ClockTicks()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// On the real clock and counter, threads that read at once and overtake each other's readings
// get, on every line, a millisecond between the clock's just before and just after it, and the
// readings they publish serve lines once the bound is learned. How many depends on the machine's
// speed (a fifth under ThreadSanitizer on a loaded machine, half at full speed): the check asks
// for one in twenty, which a clock that serves none fails.
TEST_F(UtcClock, ThreadsReadingAtOnceGetTheClocksMillisecond)
{
    CUtcClock clock;
    const uint64_t end = ClockTicks() + 1200 * kMillisecond;
    std::vector<std::thread> threads;
    std::vector<uint64_t> wrong(8, 0);
    std::vector<uint64_t> lines(wrong.size(), 0);
    for (size_t t = 0; t < wrong.size(); ++t)
    {
        threads.emplace_back(
            [&clock, &wrong, &lines, end, t]
            {
                for (uint64_t before = ClockTicks(); before < end; before = ClockTicks())
                {
                    const uint64_t got = clock.Now() / kMillisecond;
                    if (got < before / kMillisecond || got > ClockTicks() / kMillisecond)
                    {
                        ++wrong[t];
                    }
                    ++lines[t];
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    EXPECT_EQ(std::vector<uint64_t>(wrong.size(), 0), wrong);
    uint64_t total = 0;
    for (const uint64_t count : lines)
    {
        total += count;
    }
    // Each line but a served one asks the clock once more than the test's two readings.
    EXPECT_LT(qzSim::ClockReads(), 3 * total - total / 20);
}

} // namespace
