// Reading and writing a host's control block, and durations.
#include "tools/orvlog/machine/Live.h"

#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/text/Text.h"
#include "tools/orvlog/time/CivilDate.h"

#include <atomic>
#include <cstring>

namespace orvlog
{

namespace
{

// Reads the control block that a host process shares, writes change requests into it, judges
// whether the block is the host's, and words the results for the user. JudgeBlock weighs the
// gathered facts, among them the check from ReadLiveBlock, and DescribeBlockKind explains each
// kind but Live. For a change, StartingPoint supplies the values to build on, TryClaimRequest
// takes the request slot, WriteLiveRequest fills it and returns a sequence number,
// ReadAcknowledgement looks for that number, and ReleaseRequest frees the slot. The other side
// writes at the same time, so state and requests are guarded by sequence numbers that are odd
// during a write.
constexpr int kReadings = 100;

// The halves are two separate loads, so a value changed in between can come out mixed. Only a
// caller that checks a sequence number around the call can tell.
uint64_t Join(const qzLive::Word& high, const qzLive::Word& low)
{
    return static_cast<uint64_t>(high.load(std::memory_order_acquire)) << 32 |
           low.load(std::memory_order_acquire);
}

std::string PathOf(const qzLive::CState& state)
{
    std::u16string path;
    // Each word packs two UTF-16 units, the earlier one in the low half: 0x003A0043 is "C" and
    // then ":". A zero unit ends the path, and the word count bounds one that has no zero.
    for (int word = 0; word < qzLive::kPathWords; ++word)
    {
        const uint32_t value = state.path[word].load(std::memory_order_acquire);
        const char16_t low = static_cast<char16_t>(value & 0xFFFF);
        const char16_t high = static_cast<char16_t>(value >> 16);
        if (low == 0)
        {
            break;
        }
        path += low;
        if (high == 0)
        {
            break;
        }
        path += high;
    }
    return ToUtf8(path);
}

// The host sets the high half first and clears the low one first (LiveBlock.h).
uint64_t CleanupStartOf(const qzLive::CCleanup& cleanup)
{
    for (int reading = 0; reading < kReadings; ++reading)
    {
        const uint32_t low = cleanup.startLow.load(std::memory_order_acquire);
        // A low half of 0 means that no cleanup is running, whatever the high half still holds.
        if (low == 0)
        {
            return 0;
        }
        const uint32_t high = cleanup.startHigh.load(std::memory_order_acquire);
        // The same low half before and after means that the high half read in between belongs to
        // it. Otherwise the pair is read again, and after kReadings attempts the answer is 0, as
        // if no cleanup ran.
        if (cleanup.startLow.load(std::memory_order_acquire) == low)
        {
            return static_cast<uint64_t>(high) << 32 | low;
        }
    }
    return 0;
}

std::string OutputsText(bool toDebugger, bool toFile)
{
    if (toDebugger && toFile)
    {
        return "debugger, file";
    }
    return toDebugger ? "debugger" : toFile ? "file" : "none";
}

// "2024-01-31 13:05:09 UTC" of a FILETIME.
std::string UtcText(uint64_t ticks)
{
    const CivilTime time = CivilFromFileTime(ticks);
    char text[64];
    std::snprintf(text, sizeof(text), "%04d-%02d-%02d %02d:%02d:%02d UTC", time.year, time.month,
                  time.day, time.hour, time.minute, time.second);
    return text;
}

std::string GateText(uint32_t gate)
{
    return gate == qzLive::kGateClosed ? "closed" : ThresholdName(static_cast<int32_t>(gate));
}

} // namespace

std::u16string LiveBlockName(uint32_t processId)
{
    return u"Local\\OrvAdLog." + Utf16FromUtf8(std::to_string(processId));
}

// A host from before the Event Log output has a block that ends before its fields; the view and
// the header's size decide whether they are there.
BlockCheck ReadLiveBlock(const qzLive::CBlock& block, size_t bytes, uint32_t processId,
                         uint64_t creationTime, LiveState& state)
{
    // Checked before the first access, since a shorter view would not even hold the fields read
    // below.
    if (bytes < qzLive::kBlockBytesBeforeEventLog)
    {
        return BlockCheck::Foreign;
    }
    const qzLive::CHeader& header = block.header;
    // Zero means that the block is not filled in yet, which is worth another try, unlike a wrong
    // value. The acquire load keeps the relaxed header reads below from moving ahead of it.
    const uint32_t magic = header.magic.load(std::memory_order_acquire);
    if (magic == 0)
    {
        return BlockCheck::NotReady;
    }
    // Windows reuses process ids, so the creation time has to match as well: a block left from an
    // earlier process of the same id is Foreign.
    if (magic != qzLive::kMagic ||
        header.version.load(std::memory_order_relaxed) != qzLive::kVersion ||
        header.size.load(std::memory_order_relaxed) < qzLive::kBlockBytesBeforeEventLog ||
        header.processId.load(std::memory_order_relaxed) != processId ||
        Join(header.creationHigh, header.creationLow) != creationTime)
    {
        return BlockCheck::Foreign;
    }
    const qzLive::CState& source = block.state;
    // An odd sequence marks a write in progress, and a changed one means that the fields may mix
    // two states; both cost one attempt. Without a limit, a host that died in the middle of a
    // write would hold the reader here for good. When the attempts run out the result is Unsteady.
    for (int reading = 0; reading < kReadings; ++reading)
    {
        const uint32_t sequence = source.sequence.load(std::memory_order_acquire);
        if ((sequence & 1) != 0)
        {
            continue;
        }
        // Filled apart from the caller's state, which is assigned only on success; every other
        // result leaves it untouched.
        LiveState read;
        read.threshold = static_cast<int32_t>(source.threshold.load(std::memory_order_acquire));
        const uint32_t outputs = source.outputs.load(std::memory_order_acquire);
        read.toDebugger = (outputs & qzLive::kToDebugger) != 0;
        read.toFile = (outputs & qzLive::kToFile) != 0;
        read.prefixes = source.prefixes.load(std::memory_order_acquire);
        read.live = source.live.load(std::memory_order_acquire) == 1;
        // Stays 0 without a live change, so a leftover lease is not taken for a current one.
        // During a live change, 0 means that it has no end.
        read.leaseEnd = read.live ? Join(source.leaseHigh, source.leaseLow) : 0;
        read.registryThreshold =
            static_cast<int32_t>(source.registryThreshold.load(std::memory_order_acquire));
        const uint32_t registryOutputs = source.registryOutputs.load(std::memory_order_acquire);
        read.registryToDebugger = (registryOutputs & qzLive::kToDebugger) != 0;
        read.registryToFile = (registryOutputs & qzLive::kToFile) != 0;
        read.path = PathOf(source);
        // The acquire loads above cannot move below this second look at the sequence. An equal
        // number therefore shows that the fields belong together.
        if (source.sequence.load(std::memory_order_relaxed) != sequence)
        {
            continue;
        }
        // From here on the values lie outside the sequence check, so the counters may already be
        // newer than the state read above.
        const qzLive::CCounters& counters = block.counters;
        read.accepted = counters.accepted.Read();
        read.toDebuggerLines = counters.toDebugger.Read();
        read.toFileLines = counters.toFile.Read();
        read.lost = counters.lost.Read();
        read.lastFileError = counters.lastFileError.load(std::memory_order_relaxed);
        read.lastErrorTime = Join(counters.lastErrorHigh, counters.lastErrorLow);
        read.cleanupStart = CleanupStartOf(block.cleanup);
        // Both sizes must cover the whole block: the view, so that the reads stay inside it, and
        // the header's size, so that the host really keeps these fields.
        read.hasEventLog = bytes >= sizeof(qzLive::CBlock) &&
                           header.size.load(std::memory_order_relaxed) >= sizeof(qzLive::CBlock);
        if (read.hasEventLog)
        {
            const qzLive::CEventLog& events = block.eventLog;
            const uint32_t level = events.level.load(std::memory_order_acquire);
            // An unknown level counts as off, as in EventLogLevel.
            read.eventLogLevel = level <= 2 ? level : 0;
            read.eventsReported = events.reported.Read();
            read.eventsLeftOut = events.leftOut.Read();
            read.eventsFailed = events.failed.Read();
            read.lastEventError = events.lastError.load(std::memory_order_relaxed);
            read.lastEventErrorTime = Join(events.lastErrorHigh, events.lastErrorLow);
        }
        read.gate = block.gate.load(std::memory_order_relaxed);
        // The Event Log output keeps the gate open for its lines whatever a live change asks.
        const int32_t changed = read.leaseEnd != 0
                                    ? qzLive::Wider(read.registryThreshold, read.threshold)
                                    : read.threshold;
        // What the gate should be by the state just read; DescribeLiveState compares it with the
        // gate found in the block. A change with a lease is first widened by the registry's
        // threshold, one without a lease stands alone, and the Event Log's threshold is added only
        // while a change is live.
        read.hostGate = qzLive::GateOf(
            read.live ? qzLive::Wider(changed, qzLive::EventThreshold(read.registryThreshold,
                                                                      read.eventLogLevel))
                      : changed);
        state = read;
        return BlockCheck::Trusted;
    }
    return BlockCheck::Unsteady;
}

bool TryClaimRequest(qzLive::CBlock& block, uint32_t self, uint32_t now, uint32_t& claim)
{
    qzLive::Word& slot = block.request.claim;
    uint32_t held = slot.load(std::memory_order_acquire);
    // Setting the low bit makes the claim nonzero, so it cannot pass for a free slot: 1000 becomes
    // 1001. It also has to differ from the value it replaces, or the exchange would change
    // nothing.
    const uint32_t mine = (now | 1) != held ? now | 1 : (now | 1) + 2;
    // A claim is odd, so one made this millisecond may read as the next; one further ahead than
    // the wait is no orvlog's.
    const int32_t age = static_cast<int32_t>(now - held);
    const int32_t wait = static_cast<int32_t>(kRequestWaitMs);
    // The signed difference survives the wrap of the millisecond counter: held 0xFFFFFFFB and now
    // 5 give an age of 10. A claim within the wait on either side is respected; an older one
    // counts as abandoned and may be taken over.
    if (held != 0 && age <= wait && age >= -wait)
    {
        return false;
    }
    // Of several callers that saw the same old value, only one succeeds here. The owner is stored
    // after that, so a loser does not overwrite the winner's process id.
    if (!slot.compare_exchange_strong(held, mine, std::memory_order_acq_rel))
    {
        return false;
    }
    block.request.owner.store(self, std::memory_order_release);
    claim = mine;
    return true;
}

void ReleaseRequest(qzLive::CBlock& block, uint32_t claim)
{
    // Clears the slot only while it still holds this claim. If another process took it over after
    // the wait, its claim stays.
    block.request.claim.compare_exchange_strong(claim, 0, std::memory_order_acq_rel);
}

uint32_t RequestOwner(const qzLive::CBlock& block)
{
    return block.request.owner.load(std::memory_order_acquire);
}

// Gives the values that a new request should start from, so that changing one setting keeps the
// others. A request the host has not answered yet takes precedence over the state, or a second
// quick change would undo the first.
LiveRequest StartingPoint(const qzLive::CBlock& block, const LiveState& state)
{
    LiveRequest start;
    start.level = state.threshold >= 0 && state.threshold <= 3 ? state.threshold : 0;
    start.toDebugger = state.toDebugger;
    start.toFile = state.toFile;
    const qzLive::CRequest& request = block.request;
    const uint32_t sequence = request.sequence.load(std::memory_order_acquire);
    // Odd is a request still being written, 0 is none so far, and a number equal to the
    // acknowledged one is already answered. In each case the state is the better base.
    if ((sequence & 1) != 0 || sequence == 0 ||
        sequence == block.ack.sequence.load(std::memory_order_acquire))
    {
        return start;
    }
    const uint32_t kind = request.kind.load(std::memory_order_acquire);
    const uint32_t level = request.level.load(std::memory_order_acquire);
    const uint32_t outputs = request.outputs.load(std::memory_order_acquire);
    // A changed sequence means that another request was written during the reads, so its fields
    // may be mixed and are dropped.
    if (request.sequence.load(std::memory_order_acquire) != sequence)
    {
        return start;
    }
    // A pending reset leads back to the registry's values, so the next change builds on those and
    // not on the live ones still in force.
    if (kind == qzLive::kRequestReset)
    {
        start.level = state.registryThreshold >= 0 && state.registryThreshold <= 3
                          ? state.registryThreshold
                          : 0;
        start.toDebugger = state.registryToDebugger;
        start.toFile = state.registryToFile;
    }
    else if (kind == qzLive::kRequestChange && level <= 3 &&
             outputs <= (qzLive::kToDebugger | qzLive::kToFile))
    {
        start.level = static_cast<int32_t>(level);
        start.toDebugger = (outputs & qzLive::kToDebugger) != 0;
        start.toFile = (outputs & qzLive::kToFile) != 0;
    }
    return start;
}

// Publishes the request and returns the number to pass to ReadAcknowledgement. The caller must
// hold the claim from TryClaimRequest: nothing here checks it, and two writers at once would mix
// their fields.
uint32_t WriteLiveRequest(qzLive::CBlock& block, const LiveRequest& request)
{
    qzLive::CRequest& target = block.request;
    const uint32_t current = target.sequence.load(std::memory_order_relaxed);
    const uint32_t answered = block.ack.sequence.load(std::memory_order_acquire);
    // Past an odd number that a killed writer left, so that the host sees a new one.
    uint32_t sequence = (current & 1) != 0 ? current + 3 : current + 2;
    // Skips 0, which means no request, and the number last acknowledged, which would make the new
    // request look answered at once. For example, 0xFFFFFFFE plus 2 wraps to 0 and moves on to 2.
    while (sequence == 0 || sequence == answered)
    {
        sequence += 2;
    }
    // With current at 6, 7 is stored first, then the fields, then 8; a leftover 7 leads to 9 and
    // then 10. Each field is a release store, so whoever sees a new field also sees that the
    // sequence has moved.
    target.sequence.store(sequence - 1, std::memory_order_seq_cst);
    target.kind.store(request.reset ? qzLive::kRequestReset : qzLive::kRequestChange,
                      std::memory_order_release);
    target.level.store(static_cast<uint32_t>(request.level), std::memory_order_release);
    target.outputs.store((request.toDebugger ? qzLive::kToDebugger : 0) |
                             (request.toFile ? qzLive::kToFile : 0),
                         std::memory_order_release);
    target.leaseLow.store(static_cast<uint32_t>(request.leaseEnd), std::memory_order_release);
    target.leaseHigh.store(static_cast<uint32_t>(request.leaseEnd >> 32),
                           std::memory_order_release);
    // Must come last: the even number declares the fields above complete.
    target.sequence.store(sequence, std::memory_order_release);
    if (!request.reset)
    {
        const LONG gate = static_cast<LONG>(block.gate.load(std::memory_order_relaxed));
        // Only ever widens the gate, so lines that the new level wants can get through before the
        // host has handled the request. Narrowing is left to the host.
        block.gate.store(qzLive::GateOf(qzLive::Wider(gate, request.level)),
                         std::memory_order_relaxed);
    }
    else
    {
        // Back to the registry's threshold, widened by nothing: the host narrows it again on its
        // next line if it must.
        block.gate.store(qzLive::GateOf(static_cast<LONG>(
                             block.state.registryThreshold.load(std::memory_order_relaxed))),
                         std::memory_order_relaxed);
    }
    return sequence;
}

uint64_t BlockProof(const qzLive::CBlock& block)
{
    return Join(block.header.proofHigh, block.header.proofLow);
}

// Tells whether only the host's user, the administrators and SYSTEM can write to the object or
// change its protection. It walks the raw bytes of the access list and refuses anything that it
// cannot parse. SYSTEM is accepted as a writer, but as the owner only when it is the user itself.
bool DescriptorIsTheHosts(const uint8_t* owner, const uint8_t* dacl, const uint8_t* user)
{
    // S-1-5-32-544 and S-1-5-18.
    static const uint8_t kAdmins[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
    static const uint8_t kSystem[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    // SECTION_MAP_WRITE, SECTION_EXTEND_SIZE, WRITE_DAC, WRITE_OWNER, MAXIMUM_ALLOWED,
    // GENERIC_ALL and GENERIC_WRITE.
    constexpr uint32_t kWriting =
        0x2 | 0x10 | 0x40000 | 0x80000 | 0x02000000 | 0x10000000 | 0x40000000;
    constexpr uint8_t kAllowed = 0;
    constexpr uint8_t kDenied = 1;
    constexpr uint8_t kInheritOnly = 0x08;
    // A SID has 8 fixed bytes and 4 for each subauthority, whose count is in byte 1: the
    // administrators' has two and so takes 16.
    const auto sidBytes = [](const uint8_t* sid) { return static_cast<size_t>(8 + 4 * sid[1]); };
    const auto same = [&](const uint8_t* a, const uint8_t* b)
    { return a[1] == b[1] && std::memcmp(a, b, sidBytes(a)) == 0; };
    // A missing access list grants everyone full access, so null is refused. A list without
    // entries grants nothing and passes.
    if (owner == nullptr || dacl == nullptr || user == nullptr ||
        !(same(owner, user) || same(owner, kAdmins)))
    {
        return false;
    }
    // Size and entry count are 16-bit numbers in the list's 8-byte header, low byte first; the
    // entries start right after it.
    const size_t aclBytes = static_cast<size_t>(dacl[2] | dacl[3] << 8);
    const size_t count = static_cast<size_t>(dacl[4] | dacl[5] << 8);
    size_t at = 8;
    for (size_t i = 0; i < count; ++i)
    {
        if (at + 4 > aclBytes)
        {
            return false;
        }
        const uint8_t* const ace = dacl + at;
        const size_t size = static_cast<size_t>(ace[2] | ace[3] << 8);
        // An entry has at least 8 bytes, its header and mask. Refusing less keeps the mask read
        // inside the entry and makes each step move forward.
        if (size < 8 || at + size > aclBytes)
        {
            return false;
        }
        uint32_t mask = 0;
        std::memcpy(&mask, ace + 4, sizeof(mask));
        at += size;
        // Entries that deny, that apply only to children, or that grant none of the writing rights
        // cannot let anyone write here, so it does not matter whom they name.
        if (ace[0] == kDenied || (ace[1] & kInheritOnly) != 0 || (mask & kWriting) == 0)
        {
            continue;
        }
        const uint8_t* const sid = ace + 8;
        // A writing entry must be a plain allow. The size has to cover the SID's fixed part before
        // its count is read, and then the whole SID: one subauthority needs 8 + 12 = 20 bytes. Any
        // other account, or another type of entry, fails the whole descriptor.
        if (ace[0] != kAllowed || size < 16 || 8 + sidBytes(sid) > size ||
            !(same(sid, user) || same(sid, kAdmins) || same(sid, kSystem)))
        {
            return false;
        }
    }
    return true;
}

Acknowledgement ReadAcknowledgement(const qzLive::CBlock& block, uint32_t sequence)
{
    // Only the exact number counts, so the answer to an earlier request still reads as Pending.
    // The acquire load keeps the result from being read before it.
    if (block.ack.sequence.load(std::memory_order_acquire) != sequence)
    {
        return Acknowledgement::Pending;
    }
    return block.ack.result.load(std::memory_order_relaxed) == qzLive::kTaken
               ? Acknowledgement::Taken
               : Acknowledgement::Refused;
}

// The order of the tests matters: each one relies on those before it having passed. fix is filled
// only for Unverified and is empty for every other kind.
BlockKind JudgeBlock(const BlockFacts& facts, std::string& fix)
{
    constexpr uint32_t kFileNotFound = 2;
    constexpr uint32_t kAccessDenied = 5;
    fix.clear();
    if (facts.openError != 0)
    {
        // An error that is neither denied access nor a missing name means that something else
        // holds the name, such as 6, invalid handle, for an object of another type.
        return facts.openError == kAccessDenied   ? BlockKind::NoRights
               : facts.openError == kFileNotFound ? BlockKind::NoBlock
                                                  : BlockKind::Squatted;
    }
    if (!facts.descriptorTrusted || !facts.wholeView)
    {
        return BlockKind::NotMade;
    }
    // These facts mean that the proof could not be examined, so its value must not be used against
    // the block. With several at once, the advice on bitness wins, since other rights would not
    // help there.
    if (facts.otherBitness || !facts.canRead || facts.proof == ProofRead::NoAccess)
    {
        fix = facts.otherBitness ? "use the 64-bit orvlog" : "run as the host's user or elevated";
        return BlockKind::Unverified;
    }
    // A wrong proof condemns the block only when it is not the same section as the host's. In the
    // same section the proof was overwritten, and the block falls through to Damaged.
    if (facts.proof == ProofRead::Absent ||
        (facts.proof == ProofRead::Mismatch && !facts.sameSection))
    {
        return BlockKind::NotMade;
    }
    // A verified proof is not enough: a block that reads as Foreign, NotReady or Unsteady is
    // reported as Damaged too.
    return facts.check == BlockCheck::Trusted && facts.proof == ProofRead::Verified
               ? BlockKind::Live
               : BlockKind::Damaged;
}

std::string DescribeBlockKind(uint32_t processId, BlockKind kind, const std::string& fix,
                              uint32_t error)
{
    const std::string pid = std::to_string(processId);
    const std::string name = "Local\\OrvAdLog." + pid;
    switch (kind)
    {
    case BlockKind::NoProcess:
        return "no process " + pid + " is running";
    case BlockKind::NoBlock:
        return "process " + pid +
               " has no live block: its logger has not traced yet (the block is made on the first "
               "trace), or it does not use OrvAdLog.dll";
    case BlockKind::Squatted:
        return name + " is squatted: an object that is not a section holds the name (error " +
               std::to_string(error) +
               "), so the process runs on its registry configuration without live control";
    case BlockKind::NotMade:
        return name + " was not made by this process: someone else made that name before the "
                      "process first traced, so it runs on its registry configuration without "
                      "live control";
    case BlockKind::Damaged:
        return name + " is process " + pid +
               "'s block, damaged by another writer: the process mends it on its next trace "
               "that reaches its logger";
    case BlockKind::Unverified:
        return name + " is unverified: orvlog cannot tell that process " + pid + " made it; " + fix;
    case BlockKind::NoRights:
        return "no rights to process " + pid + " or its block (error " + std::to_string(error) +
               "): run as its user or elevated";
    case BlockKind::Live:
        break;
    }
    // Only Live gets here; there is nothing to explain, so the text is empty.
    return "";
}

std::string ThresholdName(int32_t threshold)
{
    const char* const name = LevelName(threshold);
    return name != nullptr ? name : std::to_string(threshold);
}

std::string DescribeLiveState(const LiveState& state, uint64_t now)
{
    std::string text;
    text += "threshold: " + ThresholdName(state.threshold) + "\n";
    text += "outputs: " + OutputsText(state.toDebugger, state.toFile) + "\n";
    text += "log file: " + (state.path.empty() ? std::string("(not known)") : state.path) + "\n";
    text += "lines: " + std::to_string(state.accepted) + " accepted, " +
            std::to_string(state.toDebuggerLines) + " to the debugger, " +
            std::to_string(state.toFileLines) + " to the file, " + std::to_string(state.lost) +
            " lost\n";
    if (state.lastFileError != 0)
    {
        text += "last file error: " + std::to_string(state.lastFileError) + " at " +
                UtcText(state.lastErrorTime) + "\n";
    }
    if (state.cleanupStart != 0)
    {
        // The first comparison guards the unsigned subtraction: a start later than now would wrap
        // to a huge age and read as stalled. The limit is converted from seconds to FILETIME
        // ticks.
        const bool stalled =
            now > state.cleanupStart &&
            now - state.cleanupStart >= kCleanupStalledAfterSeconds * 1000 * kFileTimeTicksPerMs;
        text += stalled ? "cleanup stalled since " + UtcText(state.cleanupStart) +
                              ": MaxFiles and MaxTotalSize are no longer enforced in this process\n"
                        : "cleanup running since " + UtcText(state.cleanupStart) + "\n";
    }
    // Left out altogether for a host whose block has no such fields, so that "off" is said only
    // when it was read.
    if (state.hasEventLog)
    {
        const char* const level = state.eventLogLevel == 1   ? "errors"
                                  : state.eventLogLevel == 2 ? "warnings and errors"
                                                             : "off";
        text += "event log: " + std::string(level);
        // The counts are shown even while the output is off if any of them is not 0, so earlier
        // events and failures stay visible.
        if (state.eventLogLevel != 0 || state.eventsReported != 0 || state.eventsLeftOut != 0 ||
            state.eventsFailed != 0)
        {
            text += ", " + std::to_string(state.eventsReported) + " reported, " +
                    std::to_string(state.eventsLeftOut) + " left out, " +
                    std::to_string(state.eventsFailed) + " failed";
        }
        text += "\n";
        if (state.lastEventError != 0)
        {
            text += "last event log error: " + std::to_string(state.lastEventError) + " at " +
                    UtcText(state.lastEventErrorTime) + "\n";
        }
    }
    std::string change = "none (registry configuration)";
    if (state.live)
    {
        change = "in force";
        // A lease that has run out, which includes one ending exactly now, is still shown as in
        // force, because the change lasts until the host's next trace.
        if (state.leaseEnd != 0)
        {
            change += state.leaseEnd > now ? ", until " + UtcText(state.leaseEnd)
                                           : ", lease over since " + UtcText(state.leaseEnd) +
                                                 " (the host drops it on its next trace)";
        }
        change += "; registry: " + ThresholdName(state.registryThreshold) + ", " +
                  OutputsText(state.registryToDebugger, state.registryToFile);
    }
    text += "live change: " + change + "\n";
    if (state.gate != state.hostGate)
    {
        // The lower number lets more through: a gate of 1 where the host's is 3 is wider, so extra
        // traces reach the logger and are sorted out there.
        const bool wider = static_cast<int32_t>(state.gate) < static_cast<int32_t>(state.hostGate);
        text += "gate: " + GateText(state.gate) + " in the block, not the host's " +
                GateText(state.hostGate) +
                (wider ? ": more traces reach the logger, which decides by the state above and "
                         "mends the gate on its next trace (a request pending, or another "
                         "process wrote it)\n"
                       : ": ignored, the host's own gate decides; it mends the block's on its "
                         "next trace\n");
    }
    return text;
}

} // namespace orvlog
