// The per-process control block: a named section "Local\OrvAdLog.<process id>" that the
// process-wide logger creates with the rest of its configuration, and that orvlog maps to show
// the logger's state and to request a live change. One layout for 32-bit and 64-bit processes:
// every field is a lock-free 32-bit atomic, so that either side may read or write any of them at
// any time without a data race; 64-bit values are split in halves.
//
// Everything in it is written by another process and is untrusted on both sides: a reader checks
// each value's range before it uses it, and nothing in here can name a directory or a file.
//
// The host writes the header, the magic last, and rewrites it from its own copy when it finds it
// changed; the state in effect and the counters from then on, the state under an
// odd-while-writing sequence number that it keeps in its own memory. orvlog writes a request under
// an odd-while-writing sequence number of its own, one orvlog at a time (CRequest::claim); the
// host takes a request whose sequence is even and differs from the one it took last, publishes the
// state it leads to and then acknowledges it with that number. 0 is never a request's number. The
// gate is a threshold: a trace that it or the logger's own gate lets through reaches the logger
// (LiveControl.h). orvlog lowers it along with a request that accepts more, so that the change
// holds from the next trace on, and the host sets it to what its settings need on every line that
// reaches it.
#pragma once

#include "platform/Platform.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace qzLive
{

constexpr uint32_t kMagic = 0x42414F51; // "QOAB"
constexpr uint32_t kVersion = 2;
// The log file's path, UTF-16 with its NUL, two units to a word.
constexpr int kPathWords = 264;
constexpr int kPathChars = kPathWords * 2;
// The section's size, a page: a larger block of a later version keeps this one as its start.
constexpr uint32_t kSectionBytes = 4096;

using Word = std::atomic<uint32_t>;
static_assert(Word::is_always_lock_free, "the block needs lock-free 32-bit atomics");

// The gate that rejects every trace: a threshold above every type. A threshold of 0 rejects every
// trace too, but the exported calls test the gate with one comparison, which 0 passes on to the
// logger's own test: the host and orvlog write this in its place.
constexpr uint32_t kGateClosed = 0x7FFFFFFF;

inline uint32_t GateOf(LONG threshold)
{
    return threshold == 0 ? kGateClosed : static_cast<uint32_t>(threshold);
}

// The threshold of the two that accepts every type the other accepts: thresholds accept nested
// sets, 0 none.
inline LONG Wider(LONG a, LONG b)
{
    if (a == 0)
    {
        return b;
    }
    if (b == 0)
    {
        return a;
    }
    return a < b ? a : b;
}

// Bits of CState::outputs and CRequest::outputs.
constexpr uint32_t kToDebugger = 1;
constexpr uint32_t kToFile = 2;
// Bits of CState::prefixes, in the order of a line.
constexpr uint32_t kPrefixDateTime = 1;
constexpr uint32_t kPrefixModule = 2;
constexpr uint32_t kPrefixProcessId = 4;
constexpr uint32_t kPrefixThreadId = 8;
constexpr uint32_t kPrefixType = 16;
constexpr uint32_t kAppendNewLine = 32;
constexpr uint32_t kProcessIdInName = 64;

// The request kinds; any other value is ignored.
constexpr uint32_t kRequestChange = 1;
constexpr uint32_t kRequestReset = 2;
// CAck::result.
constexpr uint32_t kTaken = 1;
constexpr uint32_t kRefused = 2; // out of range: nothing changed

// A count that only grows; the high half follows when the low one wraps.
struct CCounter
{
    Word low;
    Word high;

    void Add()
    {
        if (low.fetch_add(1, std::memory_order_relaxed) == 0xFFFFFFFF)
        {
            high.fetch_add(1, std::memory_order_relaxed);
        }
    }
    uint64_t Read() const
    {
        for (;;)
        {
            const uint32_t before = high.load(std::memory_order_relaxed);
            const uint32_t lowPart = low.load(std::memory_order_relaxed);
            if (high.load(std::memory_order_relaxed) == before)
            {
                return static_cast<uint64_t>(before) << 32 | lowPart;
            }
        }
    }
};

struct CHeader
{
    Word magic; // kMagic once the rest of the header is written
    Word version;
    Word size; // bytes of the block that this version defines
    Word processId;
    Word creationLow; // the process's creation time, FILETIME
    Word creationHigh;
    Word proofLow; // CProof's random value
    Word proofHigh;
};

// The configuration in effect. threshold as the library uses it (0 off, 1 information, 2 warning,
// 3 error; a registry value may be any other number). live is 1 while a live change is in force,
// with leaseLow/High its end (UTC FILETIME, 0: none).
struct CState
{
    Word sequence;
    Word threshold;
    Word outputs;
    Word prefixes;
    Word live;
    Word leaseLow;
    Word leaseHigh;
    Word registryThreshold;
    Word registryOutputs;
    Word path[kPathWords];
};

struct CCounters
{
    CCounter accepted;   // lines that passed the threshold
    CCounter toDebugger; // lines given to the debugger output
    CCounter toFile;     // lines written whole to the file
    CCounter lost;       // accepted lines that did not reach the file while it was on
    Word lastFileError;  // the last error of the file's open or write, 0 for none
    Word lastErrorLow;   // and when, UTC FILETIME
    Word lastErrorHigh;
};

// Written by orvlog. level 0 to 3; outputs kToDebugger and kToFile; the lease's end as a UTC
// FILETIME, 0 for none.
struct CRequest
{
    Word sequence;
    Word kind;
    Word level;
    Word outputs;
    Word leaseLow;
    Word leaseHigh;
    // Between orvlogs: GetTickCount's millisecond (odd) when one took the slot to write a request
    // and wait for its acknowledgement, 0 while none holds it; and that orvlog's process id.
    Word claim;
    Word owner;
};

struct CAck
{
    Word sequence; // of the request taken last
    Word result;
};

// When the cleanup of the log files that runs now started (UTC FILETIME), 0 while none runs. The
// host writes the high half first and clears the low one first, and a start's low half is never
// 0. One that stays set is a cleanup that never finished, which stops cleanup in that process.
struct CCleanup
{
    Word startLow;
    Word startHigh;
};

// The Event Log output, appended after the cleanup: a block whose header's size ends before it
// is a host's without the output (kBlockBytesBeforeEventLog). level as OutputToEventLog set it: 1
// errors, 2 warnings and errors, 0 off. Live control never changes it.
struct CEventLog
{
    Word level;
    CCounter reported; // events ReportEventW took: lines, and reports of lines left out
    CCounter leftOut;  // lines left out: past the rate, while another report ran, from DllMain
    CCounter failed;   // RegisterEventSourceW and ReportEventW calls that failed
    Word lastError;    // the last failure's error code, 0 for none
    Word lastErrorLow; // and when, UTC FILETIME
    Word lastErrorHigh;
};

struct CBlock
{
    CHeader header;
    Word gate;
    CState state;
    CCounters counters;
    CRequest request;
    CAck ack;
    CCleanup cleanup;
    CEventLog eventLog;
};

constexpr uint32_t kBlockBytesBeforeEventLog = offsetof(CBlock, eventLog);

// The threshold the Event Log output needs of the gate: the registry's threshold, narrowed to
// the types its level sends; 0 when it sends none.
inline LONG EventThreshold(LONG registryThreshold, uint32_t level)
{
    const LONG lowest = level == 1 ? 3 : level == 2 ? 2 : 0;
    if (lowest == 0 || registryThreshold == 0)
    {
        return 0;
    }
    return registryThreshold > lowest ? registryThreshold : lowest;
}

static_assert(sizeof(CBlock) <= kSectionBytes, "the block fits its section");
static_assert(sizeof(CBlock) % 4 == 0, "32-bit words only");

// What the host keeps in its own memory once it has made its block, in a section of the DLL's
// image of its own so that orvlog finds it from the module's headers: the random value the block
// holds too and where the host's view of it lies. orvlog reads it from the host
// (ReadProcessMemory) to tell the host's block from one that someone made first and filled with
// a copy: a host whose create found the name taken records nothing.
constexpr char kProofSection[8] = {'.', 'o', 'r', 'v', 'l', 'i', 'v', 'e'};
constexpr uint32_t kProofTag = 0x464F5250; // "PROF", written last
struct CProof
{
    Word tag;
    Word processId;
    Word randomLow;
    Word randomHigh;
    Word viewLow;
    Word viewHigh;
};

} // namespace qzLive
