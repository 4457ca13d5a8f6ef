// Allocation-failure sweeps over the simulated process heap (simulation-only tests).
//
// An operation runs with its 1st, 2nd, 3rd ... heap allocation failing, first once (transient)
// and then from that allocation on (persistent), until a run completes without hitting the
// fault. Header-only so that the Windows build, which compiles simulation-only bodies but never
// calls them, needs no definition of the simulation's controls.
#pragma once

#include "platform/sim/SimControl.h"
#include "tests/support/TestHost.h"
#include "tests/support/TraceCapture.h"

#include <functional>

namespace qzTest
{

struct SweepRun
{
    uint64_t nth;    // the allocation that failed, counted from the start of the operation
    bool persistent; // every later allocation failed as well
};

// prepare builds fresh inputs before the fault is armed; operation is the call under test and
// returns its result; afterFault checks what a run that hit the fault left behind.
inline void SweepAllocationFailures(const std::function<void()>& prepare,
                                    const std::function<bool()>& operation,
                                    const std::function<void(const SweepRun&, bool)>& afterFault)
{
    constexpr uint64_t kLimit = 1000;
    for (const bool persistent : {false, true})
    {
        uint64_t nth = 1;
        for (; nth <= kLimit; ++nth)
        {
            prepare();
            qzSim::FailNth(qzSim::Fault::Alloc, nth, persistent);
            const bool result = operation();
            qzSim::ClearFaults();
            if (qzSim::FaultsHit(qzSim::Fault::Alloc) == 0)
            {
                EXPECT_TRUE(result) << "the run without a fault, after " << nth - 1 << " faults";
                break;
            }
            afterFault(SweepRun{nth, persistent}, result);
        }
        EXPECT_LT(1U, nth) << "the operation allocated nothing";
        EXPECT_GE(kLimit, nth) << "no run completed without hitting the fault";
    }
}

// A protected operation's report of the heap running out: its QZCATCH message, once. While the
// heap stays exhausted the logger cannot compose the line either, so a persistent run may show
// nothing.
inline void ExpectOutOfMemoryReported(const CTraceCapture& capture, const WCHAR* location,
                                      const SweepRun& run)
{
    const TraceRecords records = capture.Records();
    const TraceRecords expected = {
        {3, WideText(location) + QZ_T(" : QZCATCH : CAtlException, 0x8007000E\n")}};
    if (run.persistent && records.empty())
    {
        return;
    }
    EXPECT_EQ(expected, records) << "allocation " << run.nth
                                 << (run.persistent ? ", persistent" : "");
}

} // namespace qzTest
