// The logger's side of live control (LiveBlock.h): the settings that a live change may replace,
// as one record, and the block they are published in.
//
// The record is one 32-bit word: in force or not, the threshold and the two outputs. A trace
// reads it once, so it sees one whole change or none; the logger writes it under its lock only.
// While no change is in force the registry's settings hold, as without live control.
//
// Cost: a rejected trace reads two gates (CGates) where it read the threshold before; no thread,
// no wait and no system call are added to any trace. An accepted line adds relaxed counter updates
// and one load of the request's sequence number; only while a lease is in force does it also read
// the UTC clock, to end the lease. A change is taken on the first line that reaches the logger
// after orvlog wrote it, and orvlog lowers the gate so that such a line comes at once.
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

// The two gates a trace is tested against before any call: the logger's own, in this module's
// memory, which no other process writes, and the control block's, which orvlog lowers so that a
// host takes a wider change on its next trace. A trace passes when either lets it through, and
// the record decides then: no value written into the block closes what the logger's own gate
// opens, and a block's gate that is not the host's costs only the lock of the line that mends it.
struct CGates
{
    Word own;
    std::atomic<const Word*> shared;

    bool Accept(LONG type) const
    {
        const LONG mine = static_cast<LONG>(own.load(std::memory_order_relaxed));
        const LONG theirs = static_cast<LONG>(
            shared.load(std::memory_order_acquire)->load(std::memory_order_relaxed));
        return (static_cast<int>(mine <= type) | static_cast<int>(theirs <= type)) != 0;
    }
};

struct CLiveState
{
    // Until initialisation settles them, the logger's own gate lets every trace through.
    CLiveState() : gates{{0x80000000U}, {&local.gate}} { local.gate.store(kGateClosed); }
    CLiveState(const CLiveState&) = delete;
    CLiveState& operator=(const CLiveState&) = delete;

    // The block in use: the mapped section, or this process-local one while there is none (a
    // logger without live control still counts into it and reads its gate there). Set before
    // initialisation is published and only at destruction again.
    CBlock* block = &local;
    CBlock local{};
    HANDLE section = nullptr;
    // Its gate is the block's; the own one is WantedGate.
    CGates gates;
    // The record (kInForce, kLeased, the threshold, the outputs); 0 while none is in force.
    Word record{0};
    Word leaseLow{0};
    Word leaseHigh{0};
    // The sequence number of the request taken last.
    Word taken{0};
    // What the block's header and state sequence must hold, kept here where no other process
    // writes, so that a damaged header is mended from it.
    CHeader header{};
    Word published{0};

    bool Live() const { return block != &local; }
};

// The record of this module's block (LiveBlock.h), all zeros while it has none.
const CProof& OwnProof();

} // namespace qzLive
