// The findings of the Event Log output, in the order an administrator would check: the value, the
// registration, the message file, what the threshold lets through.
#include "tools/orvlog/machine/EventLogDiagnosis.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

// Turns the configuration snapshot and the source's registration into findings and one settings
// line in the Diagnosis passed in. DiagnoseEventLog builds a CEventLogDiagnoser for a single Run,
// which calls Value first, because whether the output is asked for decides the scope of the
// registration's problems. MessageFile then runs only when the registration could be read, and
// returns the paths that the settings line shows. Value looks at the raw registry value so that it
// can explain an invalid one, while m_level holds the level in effect, 0 when the library takes
// none.
uint32_t NumberOf(const RawValue& value)
{
    uint32_t number = 0;
    // The lowest byte comes first: 02 00 00 00 gives 2. Data shorter than four bytes leaves the
    // missing high bytes 0, and bytes past the fourth are ignored.
    for (size_t i = 0; i < 4 && i < value.data.size(); ++i)
    {
        number |= static_cast<uint32_t>(value.data[i]) << (8 * i);
    }
    return number;
}

class CEventLogDiagnoser
{
public:
    CEventLogDiagnoser(const Snapshot& snapshot, const SourceKey& source, const Wide& sourceKey,
                       CFileSystem& files, CEventLogFiles& eventFiles, Diagnosis& diagnosis)
        : m_snapshot(snapshot), m_source(source), m_files(files), m_eventFiles(eventFiles),
          m_diagnosis(diagnosis), m_key(KeyName("HKLM", ToUtf8(sourceKey), 0)),
          m_level(EventLogLevel(snapshot.effective.outputToEventLog))
    {
    }

    void Run()
    {
        // True also for a value the library does not take, so asked and m_level can disagree: a
        // DWORD of 7 gives asked true but m_level 0, and the settings line then says off.
        const bool asked = Value();
        m_diagnosis.eventLog = asked;
        std::string files;
        if (m_source.Present())
        {
            files = MessageFile(asked);
        }
        else if (asked)
        {
            Add(Cause::EventLogNotRegistered, Scope::EventLog,
                std::string("The Event Log source ") + kEventSource + " is not registered (no " +
                    m_key +
                    "), so the Event Viewer shows the library's events without their text (\"The "
                    "description for Event ID ... cannot be found\").",
                "Register it: " + Enable() + ".");
        }
        else if (m_source.result != ERROR_FILE_NOT_FOUND)
        {
            // Reached only when the output is not asked for. A key that is simply absent is then
            // nothing to report; another error leaves the question open and gets a note.
            Add(Cause::EventLogNotRegistered, Scope::Note,
                "Reading " + m_key + " failed with error " + std::to_string(m_source.result) +
                    ", so whether the Event Log source is registered is unknown.",
                "Run orvlog from an elevated prompt.");
        }
        // m_level is 2 only for a value the library takes, so an invalid one does not get this
        // note on top of its own finding.
        if (m_level == kEventLogWarnings && m_snapshot.effective.threshold == 3)
        {
            Add(Cause::EventLogWarningsFiltered, Scope::Note,
                "OutputToEventLog asks for warnings too, but DebugType 3 lets only errors through, "
                "so the Event Log receives errors only.",
                "Let warnings through: orvlog set DebugType warning.");
        }
        // An empty list means that the diagnosis carries no settings, so the line is left out. The
        // other settings must therefore be in place before Run.
        if (!m_diagnosis.settings.empty())
        {
            std::string line = "event log        ";
            // EventLogLevelName can return null, which must not be appended to a string; m_level
            // has been through EventLogLevel and is 0, 1 or 2, and each of these has a name.
            line += m_level == 0 ? "off" : EventLogLevelName(m_level);
            if (m_level != 0)
            {
                line += std::string(", source ") + kEventSource;
                line += files.empty() ? ", no message file" : ", message file " + files;
            }
            m_diagnosis.settings.push_back(line);
        }
    }

private:
    void Add(Cause cause, Scope scope, std::string because, std::string fix)
    {
        m_diagnosis.findings.push_back({cause, scope, std::move(because), std::move(fix)});
    }

    // The suggested command keeps a level of warnings; off and invalid values get errors.
    std::string Enable() const
    {
        return std::string("orvlog enable --merge --event-log ") +
               (m_level == kEventLogWarnings ? "warnings" : "errors");
    }

    // Whether the configuration asks for the output, valid or not; a finding for a value the
    // library does not take.
    bool Value()
    {
        // An absent value, or a configuration that was not loaded, counts as off and adds no
        // finding.
        const RawValue* raw = m_snapshot.library.debugOutput.Find("OutputToEventLog");
        if (raw == nullptr || !m_snapshot.effective.loaded)
        {
            return false;
        }
        if (raw->type != REG_DWORD)
        {
            Add(Cause::EventLogValueInvalid, Scope::EventLog,
                "OutputToEventLog is " + TypeName(raw->type) +
                    "; the library reads only a REG_DWORD there, so the Event Log receives "
                    "nothing.",
                "Store it as a REG_DWORD: orvlog set OutputToEventLog errors (or warnings).");
            return true;
        }
        // The type is known to be REG_DWORD from here on. 0 is the valid way to say off, so it
        // gets no finding and returns false.
        const uint32_t number = NumberOf(*raw);
        if (number != 0 && EventLogLevelName(number) == nullptr)
        {
            Add(Cause::EventLogValueInvalid, Scope::EventLog,
                "OutputToEventLog is " + std::to_string(number) +
                    "; the library takes 1 (errors) or 2 (warnings and errors), so the Event Log "
                    "receives nothing.",
                "Choose one: orvlog set OutputToEventLog errors (or warnings).");
            return true;
        }
        return number != 0;
    }

    // The message files of the registration, checked; their list for the settings line.
    std::string MessageFile(bool asked)
    {
        // While the output is off, a broken registration loses nothing yet, so the same problems
        // are reported as notes only.
        const Scope scope = asked ? Scope::EventLog : Scope::Note;
        if (!asked)
        {
            Add(Cause::EventLogOff, Scope::Note,
                std::string("The Event Log source ") + kEventSource +
                    " is registered, but OutputToEventLog is off, so the library reports no "
                    "events.",
                "Turn it on: orvlog set OutputToEventLog errors (or warnings); orvlog disable "
                "removes the registration with the configuration.");
        }
        const RawValue* value = m_source.Find("EventMessageFile");
        const std::vector<std::string> names =
            value == nullptr ? std::vector<std::string>() : MessageFiles(*value);
        // Empty for a missing value, for a type other than REG_SZ and REG_EXPAND_SZ, and for text
        // of nothing but spaces and semicolons.
        if (names.empty())
        {
            Add(Cause::EventLogNoMessageFile, scope,
                m_key + " names no message file (EventMessageFile " +
                    (value == nullptr ? "is missing"
                                      : "is " + TypeName(value->type) + " or empty") +
                    "), so the Event Viewer shows the library's events without their text.",
                "Register it again: " + Enable() + ".");
            return "";
        }
        std::string shown;
        // Gathered over all the files, so an event counts as described when any one of them holds
        // its message.
        std::vector<uint32_t> ids;
        bool table = false;
        for (const std::string& name : names)
        {
            // The path joins the list before the file is read, so the list returned for a failing
            // file still names it.
            const std::string path = m_files.Expand(name);
            shown += (shown.empty() ? "" : "; ") + path;
            // The type needs its namespace here: inside the class, the plain name means the member
            // function.
            const orvlog::MessageFile file = m_eventFiles.ReadMessageFile(path);
            if (file.state == MessageFileState::Missing)
            {
                Add(Cause::EventLogMessageFileMissing, scope,
                    "The message file " + path +
                        " does not exist, so the Event Viewer shows the library's events without "
                        "their text.",
                    "Install it again: " + Enable() + ".");
            }
            else if (file.state == MessageFileState::NotLoadable)
            {
                Add(Cause::EventLogMessageFileNotLoadable, scope,
                    "The message file " + path + " cannot be loaded as a data file (error " +
                        std::to_string(file.error) +
                        "), so the Event Viewer shows the library's events without their text.",
                    "Install it again: " + Enable() + ".");
            }
            else
            {
                table = table || file.table;
                ids.insert(ids.end(), file.ids.begin(), file.ids.end());
                // Only a loaded file goes on to the next name. The first one missing or not
                // loadable ends the search at the return below, so MissingEvents does not judge an
                // incomplete set of ids.
                continue;
            }
            return shown;
        }
        // Stands for all the files together. Its state stays at the default, Missing, which does
        // no harm because MissingEvents reads only table and ids.
        orvlog::MessageFile all;
        all.table = table;
        all.ids = ids;
        const std::vector<EventInfo> missing = MissingEvents(all);
        if (!missing.empty())
        {
            std::string list;
            for (size_t i = 0; i < missing.size(); ++i)
            {
                // Three missing events are joined as "A, B and C": nothing before the first, a
                // comma before the second, "and" before the last. Two give "A and B".
                list += (i == 0                    ? ""
                         : i + 1 == missing.size() ? " and "
                                                   : ", ") +
                        std::to_string(missing[i].eventId) + " (" + missing[i].what + ")";
            }
            Add(Cause::EventLogEventsMissing, scope,
                "The message file " + shown +
                    (table ? " has no message for " : " holds no message table, and so none for ") +
                    (missing.size() == 1 ? "event " : "events ") + list +
                    ": the Event Viewer shows those events without their text.",
                "Install this version's OrvAdLog.dll as the message file: " + Enable() + ".");
        }
        return shown;
    }

    // The references are borrowed from the caller of DiagnoseEventLog, so the object must not
    // outlive that call.
    const Snapshot& m_snapshot;
    const SourceKey& m_source;
    CFileSystem& m_files;
    CEventLogFiles& m_eventFiles;
    Diagnosis& m_diagnosis;
    std::string m_key;
    uint32_t m_level;
};

} // namespace

void DiagnoseEventLog(const Snapshot& snapshot, const SourceKey& source, const Wide& sourceKey,
                      CFileSystem& files, CEventLogFiles& eventFiles, Diagnosis& diagnosis)
{
    CEventLogDiagnoser(snapshot, source, sourceKey, files, eventFiles, diagnosis).Run();
}

} // namespace orvlog
