// The logger's side of live control (LiveBlock.h): the settings that a live change may replace,
// as one record, and the block they are published in.
//
// The record is one 32-bit word: in force or not, the threshold and the two outputs. A trace
// reads it once, so it sees one whole change or none; the logger writes it under its lock only.
// While no change is in force the registry's settings hold, as without live control.
//
// Cost: a rejected trace reads the gate (one relaxed load through a pointer that is fixed before
// initialisation is published) where it read the threshold before; no thread, no wait and no
// system call are added to any trace. An accepted line adds relaxed counter updates and one load
// of the request's sequence number; only while a lease is in force does it also read the UTC
// clock, to end the lease. A change is taken on the first line that reaches the logger after
// orvlog wrote it, and orvlog lowers the gate so that such a line comes at once.
//
// A lease ends at the first trace at or after its end that the registry's settings or the change
// accept: while a lease is in force, the gate lets through whatever either of them accepts. Until
// then nothing the host writes differs from what it would write once the lease ended.
#pragma once

#include "trace/LiveBlock.h"

namespace qzLive
{

constexpr uint32_t kInForce = 0x80000000;
constexpr uint32_t kLeased = 0x40000000;
constexpr uint32_t kThresholdMask = 0xFF;
constexpr uint32_t kOutputShift = 8;

struct CRecord
{
    LONG threshold;
    bool toDebugger;
    bool toFile;
};

inline bool Accepts(LONG threshold, LONG type)
{
    return (static_cast<int>(threshold != 0) & static_cast<int>(threshold <= type)) != 0;
}

struct CLiveState
{
    CLiveState() = default;
    CLiveState(const CLiveState&) = delete;
    CLiveState& operator=(const CLiveState&) = delete;

    // The block in use: the mapped section, or this process-local one while there is none (a
    // logger without live control still counts into it and reads its gate there). Set before
    // initialisation is published and only at destruction again.
    CBlock* block = &local;
    CBlock local{};
    HANDLE section = nullptr;
    // The record (kInForce, kLeased, the threshold, the outputs); 0 while none is in force.
    Word record{0};
    Word leaseLow{0};
    Word leaseHigh{0};
    // The sequence number of the request taken last.
    Word taken{0};

    bool Live() const { return block != &local; }
    LONG Gate() const { return static_cast<LONG>(block->gate.load(std::memory_order_relaxed)); }
};

} // namespace qzLive
