// The date-and-time prefix: the local time of each call, right across every change that a cache
// of the local time per second could miss, on a simulated clock driven across them and on the
// real clock (natively and under Wine), from several threads at once.
#include "tests/support/LoggerFixtures.h"

#include <mutex>
#include <thread>

namespace
{

using qzTest::Narrow;
using qzTest::Trace;
using qzTest::WideText;

// The last line that the calling thread traced.
thread_local WideText t_lastLine;

// A logger that prefixes the date and time alone and keeps the last line of each thread, and with
// keep all of its lines.
class CTimeLogger : public CDebugOutput
{
public:
    explicit CTimeLogger(bool keep) : CDebugOutput(QZ_T("Mod")), m_bKeep(keep)
    {
        SetDebugType(1);
        SetPrependDateTime(1);
    }

    void Output(const WCHAR* line, int length, const qzLive::CRecord&) override
    {
        t_lastLine.assign(line, static_cast<size_t>(length));
        if (m_bKeep)
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            m_lines.push_back(t_lastLine);
        }
    }

    std::vector<WideText> TakeLines()
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        std::vector<WideText> lines;
        lines.swap(m_lines);
        return lines;
    }

private:
    const bool m_bKeep;
    std::mutex m_mutex;
    std::vector<WideText> m_lines;
};

// "YYYY-MM-DD-hh-mm-ss-mmm" as the library writes it; such texts order as the times do.
WideText TimeText(const SYSTEMTIME& time)
{
    char text[64];
    std::snprintf(text, sizeof(text), "%04u-%02u-%02u-%02u-%02u-%02u-%03u", time.wYear, time.wMonth,
                  time.wDay, time.wHour, time.wMinute, time.wSecond, time.wMilliseconds);
    return qzTest::Widen(text);
}

WideText LocalTimeText()
{
    SYSTEMTIME now;
    GetLocalTime(&now);
    return TimeText(now);
}

uint64_t UtcTicks()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// The UTC instant of these fields, through the simulated clock itself.
uint64_t TicksOf(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second, WORD ms)
{
    qzSim::SetTimeZoneBias(0);
    SYSTEMTIME time = {};
    time.wYear = year;
    time.wMonth = month;
    time.wDay = day;
    time.wHour = hour;
    time.wMinute = minute;
    time.wSecond = second;
    time.wMilliseconds = ms;
    qzSim::SetLocalTime(time);
    return UtcTicks();
}

constexpr uint64_t kMillisecond = 10000;

// Each step moves the simulated clock (a UTC instant and the zone's bias) and traces once with the
// same logger, whose cache carries over from step to step.
QZ_SIM_TEST(DateTimePrefix, RightAcrossEverySimulatedChange)
{
    struct Step
    {
        uint64_t utc;
        LONG bias;
        const char* expected;
    };
    const uint64_t leapDay = TicksOf(2024, 2, 29, 0, 0, 0, 0);
    const uint64_t newYear = TicksOf(2025, 1, 1, 0, 0, 0, 0);
    const uint64_t spring = TicksOf(2025, 3, 30, 1, 0, 0, 0);  // Central Europe, to summer time
    const uint64_t autumn = TicksOf(2025, 10, 26, 1, 0, 0, 0); // and back
    const uint64_t india = TicksOf(2025, 1, 1, 18, 30, 0, 0);  // local midnight at +05:30
    const uint64_t fiveDigits = TicksOf(10000, 1, 1, 0, 0, 0, 0);
    const Step steps[] = {
        /* 0 */ {leapDay - 2 * kMillisecond, 0, "2024-02-28-23-59-59-998"},
        /* 1 */ {leapDay - 1 * kMillisecond, 0, "2024-02-28-23-59-59-999"},
        /* 2 */ {leapDay, 0, "2024-02-29-00-00-00-000"},
        /* 3 */ {leapDay + 999 * kMillisecond, 0, "2024-02-29-00-00-00-999"},
        /* 4 */ {leapDay + 1000 * kMillisecond, 0, "2024-02-29-00-00-01-000"},
        /* 5 */ {leapDay + 59999 * kMillisecond, 0, "2024-02-29-00-00-59-999"},
        /* 6 */ {leapDay + 60000 * kMillisecond, 0, "2024-02-29-00-01-00-000"},
        /* 7 */ {leapDay + 86399999 * kMillisecond, 0, "2024-02-29-23-59-59-999"},
        /* 8 */ {leapDay + 86400000 * kMillisecond, 0, "2024-03-01-00-00-00-000"},
        /* 9 */ {newYear - kMillisecond, 0, "2024-12-31-23-59-59-999"},
        /* 10 */ {newYear, 0, "2025-01-01-00-00-00-000"},
        /* 11 */ {spring - kMillisecond, -60, "2025-03-30-01-59-59-999"},
        /* 12 */ {spring, -120, "2025-03-30-03-00-00-000"},
        /* 13 */ {autumn - kMillisecond, -120, "2025-10-26-02-59-59-999"},
        /* 14 */ {autumn, -60, "2025-10-26-02-00-00-000"},
        // The clock set back, to a second the cache held before, and forward again.
        /* 15 */ {autumn - 3600000 * kMillisecond, -60, "2025-10-26-01-00-00-000"},
        /* 16 */ {autumn + 500 * kMillisecond, -60, "2025-10-26-02-00-00-500"},
        /* 17 */ {autumn + 250 * kMillisecond, -60, "2025-10-26-02-00-00-250"},
        /* 18 */ {india - kMillisecond, -330, "2025-01-01-23-59-59-999"},
        /* 19 */ {india, -330, "2025-01-02-00-00-00-000"},
        // Within one second the offset stays; a zone changed by hand shows from the next second.
        /* 20 */ {india + 100 * kMillisecond, 0, "2025-01-02-00-00-00-100"},
        /* 21 */ {india + 1000 * kMillisecond, 0, "2025-01-01-18-30-01-000"},
        /* 22 */ {fiveDigits + 7 * kMillisecond, 0, "10000-01-01-00-00-00-007"},
        /* 23 */ {fiveDigits + 8 * kMillisecond, 0, "10000-01-01-00-00-00-008"},
    };
    CTimeLogger log(true);
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        qzSim::SetTimeZoneBias(steps[i].bias);
        qzSim::SetUtcClock(steps[i].utc);
        Trace(log, 1, QZ_T("x"));
        const std::vector<WideText> lines = log.TakeLines();
        ASSERT_EQ(1u, lines.size()) << "step " << i;
        EXPECT_EQ(qzTest::Widen(steps[i].expected) + QZ_T(" : x"), lines[0])
            << "step " << i << ": got \"" << Narrow(lines[0]) << "\"";
    }
}

// A local clock a few milliseconds behind the UTC one: the text of a second must not be taken
// from a reading that still shows the previous second, or the whole next second would carry it.
QZ_SIM_TEST(DateTimePrefix, ALocalClockBehindTheUtcOneNeverCarriesAnOldSecond)
{
    const uint64_t second = TicksOf(2026, 12, 24, 16, 4, 21, 0);
    qzSim::SetLocalClockLag(5);
    CTimeLogger log(true);
    const struct
    {
        uint64_t utc;
        const char* expected;
    } steps[] = {
        /* 0 */ {second + 2 * kMillisecond, "2026-12-24-16-04-20-997"},
        /* 1 */ {second + 100 * kMillisecond, "2026-12-24-16-04-21-"},
        /* 2 */ {second + 999 * kMillisecond, "2026-12-24-16-04-21-"},
    };
    for (size_t i = 0; i < sizeof(steps) / sizeof(steps[0]); ++i)
    {
        qzSim::SetUtcClock(steps[i].utc);
        Trace(log, 1, QZ_T("x"));
        const std::vector<WideText> lines = log.TakeLines();
        ASSERT_EQ(1u, lines.size()) << "step " << i;
        const WideText expected = qzTest::Widen(steps[i].expected);
        EXPECT_EQ(expected, lines[0].substr(0, expected.size()))
            << "step " << i << ": got \"" << Narrow(lines[0]) << "\"";
    }
}

// GetLocalTime's fields are written as they come, even where no real clock would give them.
QZ_SIM_TEST(DateTimePrefix, FieldsOutOfTheirRangeAreWrittenAsGiven)
{
    SYSTEMTIME odd = {};
    odd.wYear = 65535;
    odd.wMonth = 255;
    odd.wDay = 0;
    odd.wHour = 99;
    odd.wMinute = 60;
    odd.wSecond = 61;
    odd.wMilliseconds = 12345;
    qzSim::SetLocalTime(odd);
    CTimeLogger log(true);
    Trace(log, 1, QZ_T("x"));
    EXPECT_EQ(std::vector<WideText>{QZ_T("65535-255-00-99-60-61-12345 : x")}, log.TakeLines());
}

// Both clocks describe one moment: local time is UTC less a bias of whole minutes, and the
// milliseconds agree. The cache relies on it; this holds under Wine as in the simulation.
TEST(DateTimePrefix, LocalTimeIsUtcLessWholeMinutes)
{
    for (int i = 0; i < 20; ++i)
    {
        const uint64_t before = UtcTicks();
        SYSTEMTIME local;
        GetLocalTime(&local);
        const uint64_t after = UtcTicks();
        if (before / (10000 * 1000) != after / (10000 * 1000))
        {
            continue; // a second began in between
        }
        const unsigned utcMilliseconds = static_cast<unsigned>(before / kMillisecond % 1000);
        const unsigned afterMilliseconds = static_cast<unsigned>(after / kMillisecond % 1000);
        EXPECT_LE(utcMilliseconds, local.wMilliseconds);
        EXPECT_GE(afterMilliseconds, local.wMilliseconds);
        const unsigned utcSecond = static_cast<unsigned>(before / (10000 * 1000) % 60);
        EXPECT_EQ(utcSecond, local.wSecond) << "a bias of whole minutes keeps the second";
    }
}

// On the real clock every line's time lies between the local times read just before and just
// after its call, and goes forward on each thread, while the threads share one cache across two
// changes of second: long enough for the UTC clock to learn its counter's rate, so that the last
// second's lines are mostly served by readings of other lines.
TEST(DateTimePrefix, RealClockLinesLieWithinTheirCall)
{
    CTimeLogger log(false);
    constexpr int kThreads = 4;
    std::vector<std::string> failures[kThreads];
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        threads.emplace_back(
            [&log, &failures, t]
            {
                WideText last;
                int changes = 0;
                while (changes < 2 && failures[t].size() < 5)
                {
                    const WideText before = LocalTimeText();
                    Trace(log, 1, QZ_T("x"));
                    const WideText after = LocalTimeText();
                    const WideText line = t_lastLine;
                    const WideText time = line.substr(0, before.size());
                    if (time < before || time > after || time < last)
                    {
                        failures[t].push_back(Narrow(before) + " <= " + Narrow(line) +
                                              " <= " + Narrow(after) + ", after " + Narrow(last));
                    }
                    if (!last.empty() && time.compare(0, 19, last, 0, 19) != 0)
                    {
                        ++changes;
                    }
                    last = time;
                }
            });
    }
    for (std::thread& thread : threads)
    {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t)
    {
        for (const std::string& failure : failures[t])
        {
            ADD_FAILURE() << "thread " << t << ": " << failure;
        }
    }
}

} // namespace
