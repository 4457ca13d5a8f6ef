// orvlog's side of live control: reading a host's control block (trace/LiveBlock.h), writing a
// request into it, and the one grammar of durations. Portable: the unit tests run it against the
// simulation's sections, orvlog's ps and live commands against the real ones.
//
// A block is written by another process and trusted only when its header names the process it
// was found for; every value is range-checked before it is shown or used.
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
};

enum class BlockCheck
{
    Trusted,
    NotReady, // no header yet: the host is still filling it in
    Foreign,  // not a block of this version for that process: someone else's, made before it
    Unsteady, // its state changed on every reading
};

// Reads the block of the process with that id and creation time (UTC FILETIME). bytes is the
// size of the view.
BlockCheck ReadLiveBlock(const qzLive::CBlock& block, size_t bytes, uint32_t processId,
                         uint64_t creationTime, LiveState& state);

// What `live` asks for: a change, or back to the registry's configuration.
struct LiveRequest
{
    bool reset = false;
    int32_t level = 0; // 0 to 3
    bool toDebugger = false;
    bool toFile = false;
    uint64_t leaseEnd = 0; // UTC FILETIME, 0: none
};

// Writes the request, then widens the gate so that a host whose threshold rejected what the
// change accepts takes it on its next trace. Returns the request's sequence number.
uint32_t WriteLiveRequest(qzLive::CBlock& block, const LiveRequest& request);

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

// A duration: seconds, or a number with s, m, h or d ("90", "15m", "2h", "1d"), from 1 s to
// maxSeconds. False with a one-line message naming the option otherwise.
bool ParseDuration(const std::string& option, const std::string& text, uint64_t maxSeconds,
                   uint64_t& seconds, std::string& error);

} // namespace orvlog
