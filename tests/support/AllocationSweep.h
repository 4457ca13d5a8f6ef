// Allocation-failure sweeps over the simulated process heap (simulation-only tests): the fault
// sweep of FaultSweep.h for heap allocations, with the check that suits a protected operation.
#pragma once

#include "tests/support/FaultSweep.h"
#include "tests/support/TestHost.h"
#include "tests/support/TraceCapture.h"

namespace qzTest
{

// prepare builds fresh inputs before the fault is armed; operation is the call under test and
// returns its result; afterFault checks what a run that hit the fault left behind. The run
// without a fault must succeed, and the operation must allocate.
inline void SweepAllocationFailures(const std::function<void()>& prepare,
                                    const std::function<bool()>& operation,
                                    const std::function<void(const SweepRun&, bool)>& afterFault)
{
    const SweepTally tally =
        SweepFault(qzSim::Fault::Alloc,
                   SweepSteps{prepare, operation,
                              [&](const SweepRun& run, bool result)
                              {
                                  if (run.hit)
                                  {
                                      afterFault(run, result);
                                      return;
                                  }
                                  EXPECT_TRUE(result)
                                      << "the run without a fault, after " << run.nth - 1
                                      << " faults" << (run.persistent ? ", persistent" : "");
                              }});
    EXPECT_LT(0U, tally.calls) << "the operation allocated nothing";
    EXPECT_LT(0U, tally.persistentCalls) << "the operation allocated nothing";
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
