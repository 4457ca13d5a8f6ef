// The event IDs of the library's Windows Event Log output: the message identifiers of the
// message table that OrvAdLog.dll carries (dll/OrvAdLogMessages.mc), severity bits included, as
// ReportEventW takes them and FormatMessageW finds them. Event Viewer shows the low 16 bits as
// the event ID. They stay the same across versions: monitoring and a registered source's message
// file depend on them. Shared by the library and orvlog, so that neither needs the platform.
#pragma once

#include <cstdint>

namespace qzEventLog
{

// The source that the library reports under, in the Application log.
constexpr char16_t kSourceName[] = u"OrvAdLog";

// An error line: %1 the module name, %2 the process id in decimal, %3 the message. Event type
// error.
constexpr uint32_t kErrorLine = 0xC0000001;
// A warning line, with the insertion strings of an error line. Event type warning.
constexpr uint32_t kWarningLine = 0x80000002;
// The lines left out since the last report of them: %1 the module name, %2 the process id, %3
// their number. Event type warning.
constexpr uint32_t kLinesLeftOut = 0x80000003;

// Every ID the library reports, for the checks that a message file holds them all.
constexpr uint32_t kAllIds[] = {kErrorLine, kWarningLine, kLinesLeftOut};

// The event ID that Event Viewer shows for a message identifier.
constexpr uint16_t ShownId(uint32_t messageId)
{
    return static_cast<uint16_t>(messageId & 0xFFFF);
}

} // namespace qzEventLog
