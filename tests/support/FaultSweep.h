// Counted-fault sweeps over the host simulation (simulation-only tests).
//
// An operation runs with the 1st, 2nd, 3rd ... call of one fault kind failing, first once
// (transient) and then from that call on (persistent), until a run completes without reaching
// the fault. The fault is armed right before the operation and cleared right after it, so the
// check of each run sees the simulation behave normally again. Header-only so that the Windows
// build, which compiles simulation-only bodies but never calls them, needs no definition of the
// simulation's controls.
#pragma once

#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

#include <functional>

namespace qzTest
{

struct SweepRun
{
    uint64_t nth;    // the call of the kind that failed, counted from the start of the operation
    bool persistent; // every later call of the kind failed as well
    qzSim::Fault fault;
    bool hit; // false for the last run of each mode, which completed without the fault
};

struct SweepSteps
{
    std::function<void()> prepare;                    // fresh inputs, before the fault is armed
    std::function<bool()> operation;                  // the call under test, with the fault armed
    std::function<void(const SweepRun&, bool)> check; // every run, with its operation's result
};

struct SweepTally
{
    uint64_t calls = 0;           // calls of the kind in the operation, counted without a fault
    uint64_t persistentCalls = 0; // the same, as the persistent mode found it
    uint64_t runs = 0;            // runs of both modes, the two without a fault included
};

// Fails the test when a mode does not end within limit runs.
inline SweepTally SweepFault(qzSim::Fault fault, const SweepSteps& steps, uint64_t limit = 1000)
{
    SweepTally tally;
    for (const bool persistent : {false, true})
    {
        uint64_t nth = 1;
        for (; nth <= limit; ++nth)
        {
            steps.prepare();
            qzSim::FailNth(fault, nth, persistent);
            const bool result = steps.operation();
            qzSim::ClearFaults();
            const bool hit = qzSim::FaultsHit(fault) != 0;
            ++tally.runs;
            steps.check(SweepRun{nth, persistent, fault, hit}, result);
            if (!hit)
            {
                break;
            }
        }
        EXPECT_GE(limit, nth) << qzSim::FaultName(fault)
                              << ": no run completed without hitting the fault";
        (persistent ? tally.persistentCalls : tally.calls) = nth - 1;
    }
    return tally;
}

} // namespace qzTest
