// orvlog's side of live control: reading a host's control block (trace/LiveBlock.h), writing a
// request into it, and the one grammar of durations. Portable: the unit tests run it against the
// simulation's sections, orvlog's ps and live commands against the real ones.
//
// A block is written by another process: its header must name the process it was found for, and
// every value is range-checked before it is shown or used. Whether the process made it at all is
// the caller's to tell (the descriptor and the proof, qzLive::CProof).
#pragma once

#include "trace/LiveBlock.h"

#include <cstdint>
#include <string>

namespace orvlog
{

// "Local\OrvAdLog." and the process id in decimal.
std::u16string LiveBlockName(uint32_t processId);

struct LiveState
{
    int32_t threshold = 0; // in effect
    bool toDebugger = false;
    bool toFile = false;
    uint32_t prefixes = 0; // qzLive::kPrefix... bits
    bool live = false;     // a live change is in force
    uint64_t leaseEnd = 0; // UTC FILETIME, 0: none
    int32_t registryThreshold = 0;
    bool registryToDebugger = false;
    bool registryToFile = false;
    std::string path; // the log file's, UTF-8; empty when the host left it out
    uint64_t accepted = 0;
    uint64_t toDebuggerLines = 0;
    uint64_t toFileLines = 0;
    uint64_t lost = 0;
    uint32_t lastFileError = 0;
    uint64_t lastErrorTime = 0; // UTC FILETIME
    uint64_t cleanupStart = 0;  // of the log files' cleanup running now, UTC FILETIME; 0: none
    // The Event Log output (qzLive::CEventLog); hasEventLog false for a host from before it.
    bool hasEventLog = false;
    uint32_t eventLogLevel = 0; // 0 off, 1 errors, 2 warnings and errors
    uint64_t eventsReported = 0;
    uint64_t eventsLeftOut = 0;
    uint64_t eventsFailed = 0;
    uint32_t lastEventError = 0;
    uint64_t lastEventErrorTime = 0; // UTC FILETIME
    // The gate in the block, and the one the state above needs (qzLive::GateOf's form).
    uint32_t gate = 0;
    uint32_t hostGate = 0;
};

enum class BlockCheck
{
    Trusted,
    NotReady, // no header yet: the host is still filling it in
    Foreign,  // not a block of this version for that process: someone else's, or one overwritten
    Unsteady, // its state changed on every reading
};

// Reads the block of the process with that id and creation time (UTC FILETIME). bytes is the
// size of the view.
BlockCheck ReadLiveBlock(const qzLive::CBlock& block, size_t bytes, uint32_t processId,
                         uint64_t creationTime, LiveState& state);

// What orvlog finds under a process's block name, and what it makes of it: a block is shown as
// the process's own only when it can tell that the process made it.
enum class BlockKind
{
    Live,
    NoProcess,
    NoBlock,    // the process has not traced yet
    Squatted,   // an object that is not a section holds the name
    NotMade,    // a section that the process did not make holds the name
    Damaged,    // the process's own block, its header or state overwritten: it mends them
    Unverified, // orvlog cannot tell who made the block
    NoRights,   // the process or its block is closed to this user
};

enum class ProofRead
{
    Verified, // a record of the process holds the block's random value
    Absent,   // no module of the process records a block of its own
    Mismatch, // one does, with another random value
    NoAccess, // the process's memory or module list could not be read
};

// Each fact as the search finds it, in its order; one not reached keeps its default.
struct BlockFacts
{
    uint32_t openError = 0; // OpenFileMappingW's, 0 when the section opened
    bool descriptorTrusted = false;
    bool wholeView = false;    // the view holds a whole block
    bool otherBitness = false; // a 32-bit orvlog, a 64-bit process
    bool canRead = false;      // the process is open to reading its memory
    ProofRead proof = ProofRead::Absent;
    bool sameSection = false; // after a Mismatch: the process's view holds this view's header
    BlockCheck check = BlockCheck::NotReady;
};

// The kind, and with Unverified the fix.
BlockKind JudgeBlock(const BlockFacts& facts, std::string& fix);
// The one line that names it, with its cause and fix; error is the failing call's.
std::string DescribeBlockKind(uint32_t processId, BlockKind kind, const std::string& fix,
                              uint32_t error);

// What `live` asks for: a change, or back to the registry's configuration.
struct LiveRequest
{
    bool reset = false;
    int32_t level = 0; // 0 to 3
    bool toDebugger = false;
    bool toFile = false;
    uint64_t leaseEnd = 0; // UTC FILETIME, 0: none
};

// How long live waits for its request to be taken, and so how long one orvlog holds the block's
// request slot (qzLive::CRequest::claim) at most.
constexpr uint32_t kRequestWaitMs = 2000;

// Takes the request slot for the orvlog of process self at now (GetTickCount's milliseconds):
// when it is free, or held for longer than kRequestWaitMs by an orvlog that was killed. True with
// claim, what ReleaseRequest gives back.
bool TryClaimRequest(qzLive::CBlock& block, uint32_t self, uint32_t now, uint32_t& claim);
// Frees the slot, unless another orvlog has taken it over meanwhile.
void ReleaseRequest(qzLive::CBlock& block, uint32_t claim);
// The process id of the orvlog holding the slot.
uint32_t RequestOwner(const qzLive::CBlock& block);
// What a change starts from: a request written and not taken yet (its orvlog gone after its
// wait), so that none is lost, or else the state in effect.
LiveRequest StartingPoint(const qzLive::CBlock& block, const LiveState& state);

// Writes the request, then widens the gate so that a host whose threshold rejected what the
// change accepts takes it on its next trace; needs the slot. Returns the request's sequence
// number, never 0 and never the last one acknowledged, so that a wrap cannot meet an old answer.
uint32_t WriteLiveRequest(qzLive::CBlock& block, const LiveRequest& request);

// The block's random value (qzLive::CProof).
uint64_t BlockProof(const qzLive::CBlock& block);

// The section's owner and DACL, SIDs and ACL in Windows' binary layout, against the process's
// user: true when the owner is that user or the administrators, and the DACL (null: everyone
// may write) lets no one but them and SYSTEM write, change the descriptor or take ownership.
bool DescriptorIsTheHosts(const uint8_t* owner, const uint8_t* dacl, const uint8_t* user);

enum class Acknowledgement
{
    Pending, // not taken yet: the host has not traced since
    Taken,
    Refused,
};
Acknowledgement ReadAcknowledgement(const qzLive::CBlock& block, uint32_t sequence);

// "error", "warning", "information", "off", or the number.
std::string ThresholdName(int32_t threshold);
// A cleanup of the log files takes a listing and a few deletions; one running this long never
// finishes, and its process cleans up no more.
constexpr uint64_t kCleanupStalledAfterSeconds = 60;
// The state as `ps` and `live` print it, one "name: value" to a line. now is the UTC FILETIME.
std::string DescribeLiveState(const LiveState& state, uint64_t now);

} // namespace orvlog
