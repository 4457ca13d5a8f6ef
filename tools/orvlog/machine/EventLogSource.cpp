// The source's registration, its message file and the events it must describe.
#include "tools/orvlog/machine/EventLogSource.h"

#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/text/Text.h"
#include "trace/EventLogMessages.h"

#include <algorithm>

namespace orvlog
{

// Defines the library's Event Log source and reads, writes and removes its registration through
// CRegistryAccess. Each registry call uses HKEY_LOCAL_MACHINE with SourceView, so what WriteSource
// stores is what ReadSource finds and RemoveSource deletes. MessageFiles splits the stored
// EventMessageFile into paths, and MissingEvents compares the ids read from such files with the
// kEvents table. The level functions translate OutputToEventLog between its number, its name and
// what a user types.
const char kEventSource[] = "OrvAdLog";
const char kMessageFile[] = "%ProgramData%\\OrvAdLog\\OrvAdLog.dll";

namespace
{

constexpr uint32_t kErrorType = 0x0001;   // EVENTLOG_ERROR_TYPE
constexpr uint32_t kWarningType = 0x0002; // EVENTLOG_WARNING_TYPE

// MissingEvents compares the second column, the full message id, with a file's table; the first is
// only what people see. An event the library newly reports needs a row here, or a message file
// without its text goes unnoticed.
const std::vector<EventInfo> kEvents = {
    {qzEventLog::ShownId(qzEventLog::kErrorLine), qzEventLog::kErrorLine, "an error line"},
    {qzEventLog::ShownId(qzEventLog::kWarningLine), qzEventLog::kWarningLine, "a warning line"},
    {qzEventLog::ShownId(qzEventLog::kLinesLeftOut), qzEventLog::kLinesLeftOut,
     "the count of lines left out"},
};

} // namespace

Wide DefaultSourceKey()
{
    return QZ_T("SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\") +
           FromUtf8<WCHAR>(kEventSource);
}

REGSAM SourceView()
{
    return IsWow64System() ? KEY_WOW64_64KEY : 0;
}

const std::vector<EventInfo>& LibraryEvents()
{
    return kEvents;
}

uint32_t LibraryEventTypes()
{
    return kErrorType | kWarningType;
}

const char* EventLogLevelName(uint32_t level)
{
    switch (level)
    {
    case 0:
        return "off";
    case kEventLogErrors:
        return "errors";
    case kEventLogWarnings:
        return "warnings and errors";
    default:
        return nullptr;
    }
}

uint32_t EventLogLevel(uint32_t value)
{
    return value == kEventLogErrors || value == kEventLogWarnings ? value : 0;
}

bool ParseEventLogLevel(const std::string& text, uint32_t& level)
{
    const std::pair<const char*, uint32_t> names[] = {
        {"off", 0},
        {"errors", kEventLogErrors},
        {"error", kEventLogErrors},
        {"err", kEventLogErrors},
        {"warnings", kEventLogWarnings},
        {"warning", kEventLogWarnings},
        {"warn", kEventLogWarnings},
    };
    for (const auto& name : names)
    {
        if (EqualsIgnoringCase(text, name.first))
        {
            level = name.second;
            return true;
        }
    }
    // Text that is no name may still be a number. The range is checked at 64 bits before the cast,
    // so 4294967297 is refused instead of becoming 1. A refusal leaves level as the caller set it.
    int64_t number = 0;
    if (!ParseNumber(text, number) || number < 0 || number > kEventLogWarnings)
    {
        return false;
    }
    level = static_cast<uint32_t>(number);
    return true;
}

std::vector<EventInfo> MissingEvents(const MessageFile& file)
{
    std::vector<EventInfo> missing;
    for (const EventInfo& event : kEvents)
    {
        if (!file.table ||
            std::find(file.ids.begin(), file.ids.end(), event.messageId) == file.ids.end())
        {
            missing.push_back(event);
        }
    }
    return missing;
}

const RawValue* SourceKey::Find(const std::string& name) const
{
    const auto found =
        std::find_if(values.begin(), values.end(),
                     [&](const RawValue& value) { return EqualsIgnoringCase(value.name, name); });
    // Points into values, so the result is good only while this SourceKey lives and its values
    // stay unchanged.
    return found == values.end() ? nullptr : &*found;
}

SourceKey ReadSource(CRegistryAccess& registry, const Wide& sourceKey)
{
    SourceKey key;
    key.result = registry.ReadValues(HKEY_LOCAL_MACHINE, sourceKey, SourceView(), key.values);
    return key;
}

LONG WriteSource(CRegistryAccess& registry, const Wide& sourceKey, const std::string& messageFile)
{
    const uint32_t types = LibraryEventTypes();
    const LONG result =
        registry.SetValue(HKEY_LOCAL_MACHINE, sourceKey, SourceView(), QZ_T("EventMessageFile"),
                          REG_EXPAND_SZ, TextData(messageFile));
    // Stops at the first failure, so TypesSupported is not written without its message file. If
    // the second write fails, EventMessageFile stays behind; nothing is rolled back.
    if (result != ERROR_SUCCESS)
    {
        return result;
    }
    // A REG_DWORD is stored lowest byte first: types 3 becomes 03 00 00 00.
    return registry.SetValue(
        HKEY_LOCAL_MACHINE, sourceKey, SourceView(), QZ_T("TypesSupported"), REG_DWORD,
        {static_cast<uint8_t>(types), static_cast<uint8_t>(types >> 8),
         static_cast<uint8_t>(types >> 16), static_cast<uint8_t>(types >> 24)});
}

LONG RemoveSource(CRegistryAccess& registry, const Wide& sourceKey)
{
    return registry.DeleteTree(HKEY_LOCAL_MACHINE, sourceKey, SourceView());
}

std::vector<std::string> MessageFiles(const RawValue& value)
{
    std::vector<std::string> files;
    if (value.type != REG_SZ && value.type != REG_EXPAND_SZ)
    {
        return files;
    }
    const std::string text = TextOf(value);
    size_t start = 0;
    // For "a.dll; b.dll;" the pieces are "a.dll", " b.dll" and, with start equal to the size of
    // 13, an empty one that is dropped. The last step sets start to 14 and ends the loop.
    while (start <= text.size())
    {
        // Without a further semicolon find gives npos, which min turns into the end of the text.
        const size_t end = std::min(text.find(';', start), text.size());
        std::string file = text.substr(start, end - start);
        // A piece of spaces only gives npos here and is erased whole; the next line then adds 1 to
        // npos, which wraps to 0, and leaves it empty.
        file.erase(0, file.find_first_not_of(' '));
        file.erase(file.find_last_not_of(' ') + 1);
        if (!file.empty())
        {
            files.push_back(file);
        }
        start = end + 1;
    }
    return files;
}

} // namespace orvlog
