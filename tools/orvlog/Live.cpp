// Reading and writing a host's control block, and durations.
#include "tools/orvlog/Live.h"

#include "tools/orvlog/Configuration.h"
#include "tools/orvlog/Text.h"

#include <atomic>
#include <cctype>

namespace orvlog
{

namespace
{

// Takes snapshots of a control block that a host process keeps changing, posts change requests
// into it and words the result for the user. LiveBlockName gives the name to open, and
// ReadLiveBlock checks that the block belongs to the expected process before it copies the state.
// WriteLiveRequest returns a sequence number, which ReadAcknowledgement then compares with the
// host's answer. Both directions rely on sequence counters that are odd during a write, so the
// order of loads and stores and their memory orders are part of the protocol. ParseDuration stands
// apart and touches no block.
constexpr int kReadings = 100;
// FILETIME values count steps of 100 ns, ten million to the second.
constexpr uint64_t kTicksPerSecond = 10000000;

// The halves are two separate loads in no fixed order, so a value that changes meanwhile can come
// out mixed; inside ReadLiveBlock's loop the sequence check catches that. The cast comes before
// the shift because a 32-bit value cannot be shifted by 32.
uint64_t Join(const qzLive::Word& high, const qzLive::Word& low)
{
    return static_cast<uint64_t>(high.load(std::memory_order_acquire)) << 32 |
           low.load(std::memory_order_acquire);
}

// Each word holds two UTF-16 units, the earlier one in the low half: "AB" is 0x00420041. A zero
// unit in either half ends the path, and kPathWords bounds the loop when there is none.
std::string PathOf(const qzLive::CState& state)
{
    std::u16string path;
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
    // An unchanged low half before and after the load of the high one is taken to mean that both
    // belong together. When 100 tries fail, the result is 0, the same as for no cleanup.
    for (int reading = 0; reading < kReadings; ++reading)
    {
        const uint32_t low = cleanup.startLow.load(std::memory_order_acquire);
        if (low == 0)
        {
            return 0;
        }
        const uint32_t high = cleanup.startHigh.load(std::memory_order_acquire);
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
    int64_t days = static_cast<int64_t>(ticks / kTicksPerSecond / 86400);
    // For ticks worth 90061 seconds this leaves 3661, which prints as 01:01:01.
    const uint64_t secondOfDay = ticks / kTicksPerSecond % 86400;
    // Days since 1601-01-01 to a civil date, by 400-year cycles of the Gregorian calendar.
    days += 584754 - 719468; // to days since 1970-01-01, then shifted to 0000-03-01
    days += 719468;
    // An unsigned ticks keeps days from being negative, so plain division rounds down as needed.
    // 400 Gregorian years have 146097 days.
    const int64_t era = days / 146097;
    const int64_t dayOfEra = days - era * 146097;
    const int64_t yearOfEra =
        (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const int64_t monthIndex = (5 * dayOfYear + 2) / 153;
    const int64_t day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    // The index counts from March, so 10 and 11 become January and February; the next line adds 1
    // to the year for these two, as the calendar year changes before them.
    const int64_t month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lld %02u:%02u:%02u UTC",
                  static_cast<long long>(year), static_cast<long long>(month),
                  static_cast<long long>(day), static_cast<unsigned>(secondOfDay / 3600),
                  static_cast<unsigned>(secondOfDay / 60 % 60),
                  static_cast<unsigned>(secondOfDay % 60));
    return text;
}

} // namespace

std::u16string LiveBlockName(uint32_t processId)
{
    return u"Local\\OrvAdLog." + Utf16FromUtf8(std::to_string(processId));
}

// Checks from the outside in: the mapped size, the magic, the identity, then a steady copy of the
// state. The caller's state is written just before the successful return, so after any other
// result it still holds what it held before.
BlockCheck ReadLiveBlock(const qzLive::CBlock& block, size_t bytes, uint32_t processId,
                         uint64_t creationTime, LiveState& state)
{
    // Has to come first, since the fields read below would otherwise lie beyond a smaller mapping.
    if (bytes < sizeof(qzLive::CBlock))
    {
        return BlockCheck::Foreign;
    }
    const qzLive::CHeader& header = block.header;
    // The acquire load keeps the relaxed loads of the other header fields from being done ahead of
    // it. A magic of 0 is reported as not ready, apart from a wrong one.
    const uint32_t magic = header.magic.load(std::memory_order_acquire);
    if (magic == 0)
    {
        return BlockCheck::NotReady;
    }
    // The version must be equal, but a larger size passes. Windows reuses process ids, so the
    // creation time is compared too; it tells this process from an earlier one with the same id.
    if (magic != qzLive::kMagic ||
        header.version.load(std::memory_order_relaxed) != qzLive::kVersion ||
        header.size.load(std::memory_order_relaxed) < sizeof(qzLive::CBlock) ||
        header.processId.load(std::memory_order_relaxed) != processId ||
        Join(header.creationHigh, header.creationLow) != creationTime)
    {
        return BlockCheck::Foreign;
    }
    const qzLive::CState& source = block.state;
    for (int reading = 0; reading < kReadings; ++reading)
    {
        // An odd number means that a write is in progress, and the round is given up before
        // anything is read. Rounds follow each other without a pause, so all 100 can fall within
        // one long write.
        const uint32_t sequence = source.sequence.load(std::memory_order_acquire);
        if ((sequence & 1) != 0)
        {
            continue;
        }
        // A fresh object for each round, so nothing of an abandoned reading is left in the next.
        LiveState read;
        read.threshold = static_cast<int32_t>(source.threshold.load(std::memory_order_acquire));
        const uint32_t outputs = source.outputs.load(std::memory_order_acquire);
        read.toDebugger = (outputs & qzLive::kToDebugger) != 0;
        read.toFile = (outputs & qzLive::kToFile) != 0;
        read.prefixes = source.prefixes.load(std::memory_order_acquire);
        read.live = source.live.load(std::memory_order_acquire) == 1;
        read.leaseEnd = read.live ? Join(source.leaseHigh, source.leaseLow) : 0;
        read.registryThreshold =
            static_cast<int32_t>(source.registryThreshold.load(std::memory_order_acquire));
        const uint32_t registryOutputs = source.registryOutputs.load(std::memory_order_acquire);
        read.registryToDebugger = (registryOutputs & qzLive::kToDebugger) != 0;
        read.registryToFile = (registryOutputs & qzLive::kToFile) != 0;
        read.path = PathOf(source);
        // The copy counts only if the number did not move: 6 before and 6 after is accepted, 8
        // after means a write came between. The acquire loads above keep this second look from
        // being done ahead of them.
        if (source.sequence.load(std::memory_order_relaxed) != sequence)
        {
            continue;
        }
        // Read after the sequence check and so no part of the snapshot: lines logged meanwhile can
        // already be counted here.
        const qzLive::CCounters& counters = block.counters;
        read.accepted = counters.accepted.Read();
        read.toDebuggerLines = counters.toDebugger.Read();
        read.toFileLines = counters.toFile.Read();
        read.lost = counters.lost.Read();
        read.lastFileError = counters.lastFileError.load(std::memory_order_relaxed);
        read.lastErrorTime = Join(counters.lastErrorHigh, counters.lastErrorLow);
        read.cleanupStart = CleanupStartOf(block.cleanup);
        state = read;
        return BlockCheck::Trusted;
    }
    return BlockCheck::Unsteady;
}

// Writes the request between an odd and an even sequence number and returns the even one for
// ReadAcknowledgement. The number is loaded and stored in separate steps, so there must be one
// writer at a time.
uint32_t WriteLiveRequest(qzLive::CBlock& block, const LiveRequest& request)
{
    qzLive::CRequest& target = block.request;
    // Setting the lowest bit makes 4 into 5, and 6 is published at the end. A 5 left by a writer
    // that stopped halfway stays 5 and leads to 6 as well.
    const uint32_t start = target.sequence.load(std::memory_order_relaxed) | 1;
    target.sequence.store(start, std::memory_order_seq_cst);
    // Release stores keep the odd number ahead of the fields: a reader that sees a new field
    // through an acquire load sees at least that number too.
    target.kind.store(request.reset ? qzLive::kRequestReset : qzLive::kRequestChange,
                      std::memory_order_release);
    target.level.store(static_cast<uint32_t>(request.level), std::memory_order_release);
    target.outputs.store((request.toDebugger ? qzLive::kToDebugger : 0) |
                             (request.toFile ? qzLive::kToFile : 0),
                         std::memory_order_release);
    target.leaseLow.store(static_cast<uint32_t>(request.leaseEnd), std::memory_order_release);
    target.leaseHigh.store(static_cast<uint32_t>(request.leaseEnd >> 32),
                           std::memory_order_release);
    const uint32_t sequence = start + 1;
    // Has to follow the fields. A reader that acquires the even number then finds the whole
    // request in place.
    target.sequence.store(sequence, std::memory_order_release);
    if (!request.reset)
    {
        // The new gate is worked out from the present one and the requested level together, not
        // from the level alone.
        const LONG gate = static_cast<LONG>(block.gate.load(std::memory_order_relaxed));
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

// Asks once and does not wait, so the caller has to poll and set its own limit. An answer to any
// other request, earlier or later, counts as pending.
Acknowledgement ReadAcknowledgement(const qzLive::CBlock& block, uint32_t sequence)
{
    if (block.ack.sequence.load(std::memory_order_acquire) != sequence)
    {
        return Acknowledgement::Pending;
    }
    // The acquire load of the sequence above makes this relaxed load enough. Any result but kTaken
    // counts as refused.
    return block.ack.result.load(std::memory_order_relaxed) == qzLive::kTaken
               ? Acknowledgement::Taken
               : Acknowledgement::Refused;
}

std::string ThresholdName(int32_t threshold)
{
    // LevelName gives null for a value without a name, which is then shown as a number.
    const char* const name = LevelName(threshold);
    return name != nullptr ? name : std::to_string(threshold);
}

// Builds the report from the copy alone, without touching the block. The time in now must be in
// FILETIME ticks like those in state, because the two are compared and subtracted.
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
        // The first comparison guards the unsigned subtraction: with a start later than now the
        // difference would wrap to a huge number and read as stalled.
        const bool stalled =
            now > state.cleanupStart &&
            now - state.cleanupStart >= kCleanupStalledAfterSeconds * kTicksPerSecond;
        text += stalled ? "cleanup stalled since " + UtcText(state.cleanupStart) +
                              ": MaxFiles and MaxTotalSize are no longer enforced in this process\n"
                        : "cleanup running since " + UtcText(state.cleanupStart) + "\n";
    }
    std::string change = "none (registry configuration)";
    if (state.live)
    {
        change = "in force";
        // A lease end of 0 adds no time to the line. An end equal to now already counts as over.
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
    return text;
}

// Splits off a unit letter, if there is one, and multiplies: 15m leaves the digits 15 and the unit
// 60, so 900 seconds. The result is written on success alone.
bool ParseDuration(const std::string& option, const std::string& text, uint64_t maxSeconds,
                   uint64_t& seconds, std::string& error)
{
    uint64_t unit = 1;
    std::string digits = text;
    if (!digits.empty())
    {
        switch (digits.back())
        {
        case 's':
            unit = 1;
            digits.pop_back();
            break;
        case 'm':
            unit = 60;
            digits.pop_back();
            break;
        case 'h':
            unit = 3600;
            digits.pop_back();
            break;
        case 'd':
            unit = 86400;
            digits.pop_back();
            break;
        // A digit here means plain seconds. Any other character, a capital H for instance, stays
        // in digits and fails the check below.
        default:
            break;
        }
    }
    uint64_t value = 0;
    // Nine digits bound the product: 999999999 days are about 8.6e13 seconds, far inside 64 bits.
    // A lone letter leaves no digits and is refused.
    bool valid = !digits.empty() && digits.size() <= 9;
    for (const char c : digits)
    {
        valid = valid && std::isdigit(static_cast<unsigned char>(c)) != 0;
        // Runs on after a bad character or with too many digits. The value is then meaningless and
        // may wrap, but valid is already false and stays so.
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    // The upper limit itself is allowed. Zero is refused with any unit.
    if (!valid || value == 0 || value * unit > maxSeconds)
    {
        error = "'" + option + "' takes seconds or a number with s, m, h or d (90, 15m, 2h, 1d) " +
                "from 1 s to " + std::to_string(maxSeconds) + " s, not '" + text + "'";
        return false;
    }
    seconds = value * unit;
    return true;
}

} // namespace orvlog
