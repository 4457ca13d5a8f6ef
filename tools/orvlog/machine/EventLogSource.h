// The library's Event Log source as orvlog sets it up: its registration below
// HKLM\SYSTEM\CurrentControlSet\Services\EventLog\Application, a key that WOW64 does not
// redirect, so that one registration serves hosts of both bitnesses; and the message file it
// names, a copy of OrvAdLog.dll that orvlog installs in one place of its own, since the DLLs that
// hosts load lie beside each host and change with it. Portable.
#pragma once

#include "tools/orvlog/machine/RegistryAccess.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

// The source name the library reports under, and the registration's key below HKLM.
extern const char kEventSource[];
Wide DefaultSourceKey();
// The stable message file, as EventMessageFile holds it (REG_EXPAND_SZ, expanded by the Event
// Log service): the same path for a 32-bit and a 64-bit orvlog, writable by administrators only.
extern const char kMessageFile[];

// The view the registration is read and written in: the system's own. The key is one in both
// views; naming the 64-bit view keeps that true even where a system would redirect it.
REGSAM SourceView();

// Each event the library reports: the event id the Event Viewer shows, the message id it passes
// to ReportEventW (the event id with the message compiler's severity bits), and what it is.
struct EventInfo
{
    uint16_t eventId;
    uint32_t messageId;
    const char* what;
};
const std::vector<EventInfo>& LibraryEvents();
// The event types those events have, as TypesSupported holds them.
uint32_t LibraryEventTypes();

// OutputToEventLog: 0 off, 1 errors, 2 warnings and errors.
constexpr uint32_t kEventLogErrors = 1;
constexpr uint32_t kEventLogWarnings = 2;
// "off", "errors", "warnings and errors"; null for a value the library does not take.
const char* EventLogLevelName(uint32_t level);
// The level the library sends at for a value of OutputToEventLog: 0 for one it does not take.
uint32_t EventLogLevel(uint32_t value);
// off, errors (error, err), warnings (warning, warn) or 0 to 2.
bool ParseEventLogLevel(const std::string& text, uint32_t& level);

enum class MessageFileState
{
    Missing,
    NotLoadable, // no module the loader maps as a data file
    Loaded,
};

struct MessageFile
{
    MessageFileState state = MessageFileState::Missing;
    uint32_t error = 0;        // why it did not load
    bool table = false;        // it holds a message table that reads whole
    std::vector<uint32_t> ids; // the message ids of that table
};

// What the Event Log commands ask of the machine beyond the registry.
class CEventLogFiles
{
public:
    virtual ~CEventLogFiles() = default;

    // The OrvAdLog.dll of orvlog's own package, beside orvlog.exe.
    virtual std::string PackageLibrary() = 0;
    // The file loaded as a data file, as the Event Log loads a message file, and its message
    // table.
    virtual MessageFile ReadMessageFile(const std::string& path) = 0;
    // Copies from to the path to, whose directory is made, or taken over, for the
    // administrators, so that no other account can change what the Event Log loads. 0, or the
    // error.
    virtual uint32_t Install(const std::string& from, const std::string& to) = 0;
    // Removes the file, and its directory once empty; 0, also when it is not there, or the error.
    virtual uint32_t Uninstall(const std::string& path) = 0;
};

// Where the commands find the source: the real one, or a test's own.
struct EventLogSetup
{
    CEventLogFiles& files;
    Wide sourceKey;          // below HKLM
    std::string messageFile; // as EventMessageFile holds it, environment references unexpanded
};

// The message ids of LibraryEvents() that the file's table lacks; all of them without a table.
std::vector<EventInfo> MissingEvents(const MessageFile& file);

// The registration's values; result ERROR_FILE_NOT_FOUND when the source is not registered.
struct SourceKey
{
    LONG result = ERROR_FILE_NOT_FOUND;
    std::vector<RawValue> values;

    bool Present() const { return result == ERROR_SUCCESS; }
    const RawValue* Find(const std::string& name) const;
};

SourceKey ReadSource(CRegistryAccess& registry, const Wide& sourceKey);
// Writes EventMessageFile (REG_EXPAND_SZ) and TypesSupported (REG_DWORD).
LONG WriteSource(CRegistryAccess& registry, const Wide& sourceKey, const std::string& messageFile);
// A source already missing counts as removed.
LONG RemoveSource(CRegistryAccess& registry, const Wide& sourceKey);

// The message files EventMessageFile names, separated by semicolons, as the service reads them.
std::vector<std::string> MessageFiles(const RawValue& value);

} // namespace orvlog
