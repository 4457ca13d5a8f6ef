// Reading every place a configuration may be, the library's own reading of it, and writing.
#include "tools/orvlog/machine/Configuration.h"

#include "options/DebugOptions.h"
#include "tools/orvlog/machine/EventLogSource.h"
#include "tools/orvlog/text/Text.h"
#include "trace/DebugOutput.h"

namespace orvlog
{

const char kLibraryModule[] = "OrvAddIn";

namespace
{

// Both are appended to a base path, hence the leading backslash. Modules lies below DebugOutput,
// so removing the DebugOutput tree takes the module list with it.
const WCHAR kOutputKey[] = QZ_T("\\DebugOutput");
const WCHAR kModulesKey[] = QZ_T("\\DebugOutput\\Modules");

// The library's defaults are those of qzOrv::CDebugOptions::Reset, which its load starts from.
const std::vector<ValueInfo> kValues = {
    {Value::DebugType, "DebugType", ValueKind::Threshold, REG_DWORD, 0},
    {Value::Directory, "Directory", ValueKind::Directory, REG_SZ, 0},
    {Value::OutputToDebugger, "OutputToDebugger", ValueKind::Boolean, REG_DWORD, 1},
    {Value::OutputToFile, "OutputToFile", ValueKind::Boolean, REG_DWORD, 0},
    {Value::AppendProcessIdToFile, "AppendProcessIdToFile", ValueKind::Boolean, REG_DWORD, 1},
    {Value::PrependThreadId, "PrependThreadId", ValueKind::Boolean, REG_DWORD, 1},
    {Value::PrependProcessId, "PrependProcessId", ValueKind::Boolean, REG_DWORD, 1},
    {Value::PrependDateTime, "PrependDateTime", ValueKind::Boolean, REG_DWORD, 1},
    {Value::PrependModuleName, "PrependModuleName", ValueKind::Boolean, REG_DWORD, 1},
    {Value::AppendNewLine, "AppendNewLine", ValueKind::Boolean, REG_DWORD, 1},
    {Value::PrependType, "PrependType", ValueKind::Boolean, REG_DWORD, 1},
    {Value::ExclusiveModules, "ExclusiveModules", ValueKind::Boolean, REG_DWORD, 0},
    {Value::MaxFileSize, "MaxFileSize", ValueKind::Number, REG_DWORD, 0},
    {Value::MaxFiles, "MaxFiles", ValueKind::Number, REG_DWORD, 0},
    {Value::MaxTotalSize, "MaxTotalSize", ValueKind::Number, REG_DWORD, 0},
    {Value::OutputToEventLog, "OutputToEventLog", ValueKind::EventLog, REG_DWORD, 0},
};

// Indexed by level, so 0 is off and 2 is warning. The bound of 4 in LevelName has to follow the
// number of entries.
const char* const kLevelNames[] = {"off", "information", "warning", "error"};

// A logger whose initialisation does nothing, so that what Apply gives it is all it holds: no
// name or directory of orvlog's own executable is filled in and no file is opened.
class CUninitializedLogger : public CDebugOutput
{
public:
    CUninitializedLogger() : CDebugOutput(QZ_T("OrvAddIn")) {}
    BOOL Initialize() override { return TRUE; }
};

// Copies the logger's settings field by field, the directory as UTF-8. A setting left out here
// would keep the initial value of Effective, and a diagnosis would show that instead of what the
// library uses.
void CopySettings(const CDebugOutput::Settings& settings, Effective& effective)
{
    effective.threshold = settings.debugType;
    effective.outputToDebugger = static_cast<uint32_t>(settings.outputToDebugger);
    effective.outputToFile = static_cast<uint32_t>(settings.outputToFile);
    effective.outputToEventLog = settings.outputToEventLog;
    effective.appendProcessIdToFile = static_cast<uint32_t>(settings.appendProcessIdToFile);
    effective.prependDateTime = static_cast<uint32_t>(settings.prependDateTime);
    effective.prependModuleName = static_cast<uint32_t>(settings.prependModuleName);
    effective.prependProcessId = static_cast<uint32_t>(settings.prependProcessId);
    effective.prependThreadId = static_cast<uint32_t>(settings.prependThreadId);
    effective.prependType = static_cast<uint32_t>(settings.prependType);
    effective.appendNewLine = static_cast<uint32_t>(settings.appendNewLine);
    effective.directory = ToUtf8(Wide(settings.directory));
    effective.maxFileSize = settings.maxFileSize;
    effective.maxFiles = settings.maxFiles;
    effective.maxTotalSize = settings.maxTotalSize;
}

void ReadLocation(CRegistryAccess& registry, HKEY root, const Wide& base, REGSAM view,
                  RawLocation& location)
{
    location.debugOutput.result =
        registry.ReadValues(root, base + kOutputKey, view, location.debugOutput.values);
    // Modules is a subkey of DebugOutput, so without the parent there is nothing to read and
    // location.modules stays as constructed.
    if (location.debugOutput.Present())
    {
        location.modules.result =
            registry.ReadValues(root, base + kModulesKey, view, location.modules.values);
    }
}

// Asks the library's own CDebugOptions for its reading instead of interpreting the raw values a
// second time, so the two cannot drift apart. No CRegistryAccess is passed, so this part of a
// snapshot does not come through the caller's registry object.
Effective ReadEffective(const Wide& base)
{
    Effective effective;
    qzOrv::CDebugOptions options;
    effective.loaded = options.Load(base.c_str());
    effective.debugType = options.DebugOutput.DebugType;
    effective.exclusiveModules = static_cast<uint32_t>(options.DebugOutput.ExclusiveModules);
    for (const auto& entry : options.DebugOutput.Modules)
    {
        effective.modules.emplace_back(ToUtf8(Wide(entry.first.GetString())), entry.second);
    }
    // The settings are taken from a logger after Apply, so they include whatever Apply makes of
    // the loaded options. When Load fails this is skipped, and these fields keep the initial
    // values of Effective.
    if (effective.loaded)
    {
        CUninitializedLogger logger;
        options.Apply(&logger);
        CopySettings(logger.GetSettings(), effective);
    }
    return effective;
}

// REG_DWORD data is stored low byte first: 1000 (0x3E8) becomes E8 03 00 00. Shifting gives this
// order whatever the byte order of the processor.
std::vector<uint8_t> NumberData(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

// Collects the writes of one command and stops at the first that fails.
class CWriter
{
public:
    // The view is fixed here to the one the library reads, so each write and delete lands where
    // the library will look.
    CWriter(CRegistryAccess& registry, const Wide& base)
        : m_registry(registry), m_base(base), m_view(LibraryView())
    {
    }

    // A value of DebugOutput, with the type the table gives it.
    void Number(Value value, uint32_t number)
    {
        const ValueInfo& info = Info(value);
        Set(kOutputKey, info.name, info.type, NumberData(number));
    }

    void Text(Value value, const std::string& text)
    {
        const ValueInfo& info = Info(value);
        Set(kOutputKey, info.name, info.type, TextData(text));
    }

    // The type of the setting says which member holds the data: number for REG_DWORD, text for the
    // rest.
    void Write(const WCHAR* subKey, const Setting& setting)
    {
        Set(subKey, setting.name, setting.type,
            setting.type == REG_DWORD ? NumberData(setting.number) : TextData(setting.text));
    }

    void Remove(const WCHAR* subKey, const std::string& name)
    {
        // After a failure this and the later calls do nothing, so a caller can issue its whole
        // sequence unchecked and look at Outcome once. What was written before the failure stays;
        // nothing is rolled back.
        if (m_outcome.error == ERROR_SUCCESS)
        {
            Fail(m_registry.DeleteValue(HKEY_LOCAL_MACHINE, m_base + subKey, m_view,
                                        FromUtf8<WCHAR>(name)),
                 subKey);
        }
    }

    void RemoveTree(const WCHAR* subKey)
    {
        if (m_outcome.error == ERROR_SUCCESS)
        {
            Fail(m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base + subKey, m_view), subKey);
        }
    }

    const WriteOutcome& Outcome() const { return m_outcome; }

private:
    void Set(const WCHAR* subKey, const std::string& name, DWORD type,
             const std::vector<uint8_t>& data)
    {
        if (m_outcome.error == ERROR_SUCCESS)
        {
            Fail(m_registry.SetValue(HKEY_LOCAL_MACHINE, m_base + subKey, m_view,
                                     FromUtf8<WCHAR>(name), type, data),
                 subKey);
        }
    }

    // Called with every result, success included, and records only errors. As the callers stop
    // after the first one, the outcome keeps that error with its key and view, which the commands
    // put into their message.
    void Fail(LONG error, const WCHAR* subKey)
    {
        if (error != ERROR_SUCCESS)
        {
            m_outcome.error = error;
            m_outcome.key = KeyName("HKLM", ToUtf8(m_base + subKey), m_view);
        }
    }

    CRegistryAccess& m_registry;
    Wide m_base;
    REGSAM m_view;
    WriteOutcome m_outcome;
};

// A word becomes 1 or 0, but a number is kept as it is: "yes" gives 1 and "2" gives 2. A negative
// number is refused.
bool ParseSwitch(const std::string& text, uint32_t& value)
{
    for (const char* on : {"on", "true", "yes"})
    {
        if (EqualsIgnoringCase(text, on))
        {
            value = 1;
            return true;
        }
    }
    for (const char* off : {"off", "false", "no"})
    {
        if (EqualsIgnoringCase(text, off))
        {
            value = 0;
            return true;
        }
    }
    int64_t number = 0;
    if (!ParseNumber(text, number) || number < 0)
    {
        return false;
    }
    value = static_cast<uint32_t>(number);
    return true;
}

bool ParseThreshold(const std::string& text, uint32_t& value)
{
    // Level names are tried before numbers; a negative result means that the text is no level
    // name.
    const int level = LevelNumber(text);
    if (level >= 0)
    {
        value = static_cast<uint32_t>(level);
        return true;
    }
    int64_t number = 0;
    if (!ParseNumber(text, number))
    {
        return false;
    }
    // A threshold may be negative: -1 is kept as 0xFFFFFFFF, and RunSet casts it back to show -1.
    value = static_cast<uint32_t>(number);
    return true;
}

// NAME as a DebugOutput value or Modules\NAME; false with the message for an unknown one.
bool ParseName(const std::string& name, Setting& setting, std::string& error)
{
    // Either slash is accepted and case is ignored, so modules/Foo gives the module name Foo. A
    // name with this prefix is settled inside the loop and never reaches the table lookup below.
    for (const char* prefix : {"Modules\\", "Modules/"})
    {
        const std::string head(prefix);
        if (name.size() >= head.size() && EqualsIgnoringCase(name.substr(0, head.size()), head))
        {
            setting.kind = ValueKind::Module;
            setting.type = REG_DWORD;
            setting.name = name.substr(head.size());
            if (setting.name.empty())
            {
                error = "'" + name + "' names no module; give Modules\\NAME";
                return false;
            }
            if (setting.name.size() > kMaxModuleName)
            {
                error = "a module name may have at most 259 characters";
                return false;
            }
            return true;
        }
    }
    const ValueInfo* info = FindDebugOutputValue(name);
    if (info == nullptr)
    {
        error = "unknown value '" + name + "'; the library reads";
        // The list is built from the table, so a value added there appears in this message too.
        for (const ValueInfo& known : kValues)
        {
            error += std::string(" ") + known.name + ",";
        }
        error += " and Modules\\NAME";
        return false;
    }
    setting.kind = info->kind;
    setting.type = info->type;
    // The table's spelling replaces the typed one: debugtype is written, and reported, as
    // DebugType.
    setting.name = info->name;
    return true;
}

} // namespace

// Holds no root key, because ReadSnapshot reads the same path below HKLM and HKCU, and no trailing
// backslash, because the subkey names bring their own.
Wide DefaultBasePath()
{
    return QZ_T("Software\\Orvane\\Quazel\\Debug");
}

// Keeps only the two WOW64 bits: KEY_READ | KEY_WOW64_32KEY (0x20219) becomes 0x200. A result of 0
// means that the library asks for no particular view, which IsWow64System and ReadSnapshot take as
// a system with a single view.
REGSAM LibraryView()
{
    return qzOrv::CDebugOptions::View() & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
}

bool IsWow64System()
{
    return LibraryView() != 0;
}

// Ignores case, as the registry does for value names. The pointer refers into values, so it holds
// only while that vector is unchanged; null means that there is no such value.
const RawValue* RawKey::Find(const std::string& name) const
{
    for (const RawValue& value : values)
    {
        if (EqualsIgnoringCase(value.name, name))
        {
            return &value;
        }
    }
    return nullptr;
}

Snapshot ReadSnapshot(CRegistryAccess& registry, const Wide& basePath)
{
    Snapshot snapshot;
    snapshot.basePath = ToUtf8(basePath);
    const REGSAM view = LibraryView();
    snapshot.wow64 = view != 0;
    ReadLocation(registry, HKEY_LOCAL_MACHINE, basePath, view, snapshot.library);
    // Without WOW64 there is no second HKLM copy to read, and otherView stays as constructed, so
    // its callers test wow64 first.
    if (snapshot.wow64)
    {
        ReadLocation(registry, HKEY_LOCAL_MACHINE, basePath, KEY_WOW64_64KEY, snapshot.otherView);
    }
    // HKCU\Software is one key for both views.
    ReadLocation(registry, HKEY_CURRENT_USER, basePath, 0, snapshot.currentUser);
    // The locations above hold the raw values; this is the library's own reading of the same base
    // path, kept beside them so that a diagnosis can compare the two.
    snapshot.effective = ReadEffective(basePath);
    return snapshot;
}

const std::vector<ValueInfo>& DebugOutputValues()
{
    return kValues;
}

// Indexes the table by the enumerator's number, so the rows of kValues must stand in the order of
// Value. A row put in the wrong place would make CWriter write a number under another value's
// name.
const ValueInfo& Info(Value value)
{
    return kValues[static_cast<size_t>(value)];
}

// Finds a row by its name, ignoring case, and gives null for one the table lacks. Modules\NAME is
// not found here; ParseName splits it off first.
const ValueInfo* FindDebugOutputValue(const std::string& name)
{
    for (const ValueInfo& info : kValues)
    {
        if (EqualsIgnoringCase(name, info.name))
        {
            return &info;
        }
    }
    return nullptr;
}

// The exception runs one way: a value of type REG_SZ may also be stored as REG_EXPAND_SZ, while a
// REG_DWORD one must match exactly.
bool ReadsType(const ValueInfo& info, DWORD type)
{
    return type == info.type || (info.type == REG_SZ && type == REG_EXPAND_SZ);
}

std::string TypeName(DWORD type)
{
    switch (type)
    {
    case REG_NONE:
        return "REG_NONE";
    case REG_SZ:
        return "REG_SZ";
    case REG_EXPAND_SZ:
        return "REG_EXPAND_SZ";
    case REG_BINARY:
        return "REG_BINARY";
    case REG_DWORD:
        return "REG_DWORD";
    case REG_MULTI_SZ:
        return "REG_MULTI_SZ";
    case REG_QWORD:
        return "REG_QWORD";
    default:
        // Keeps an unlisted type recognisable by its number: 5 gives "of type 5".
        return "of type " + std::to_string(type);
    }
}

// Null for a level outside 0 to 3, so a caller has to test the result before using it as text.
const char* LevelName(int32_t level)
{
    return level >= 0 && level < 4 ? kLevelNames[level] : nullptr;
}

uint32_t SuggestedLimit(Value value)
{
    switch (value)
    {
    case Value::MaxFileSize:
        return kSuggestedMaxFileSize;
    case Value::MaxFiles:
        return kSuggestedMaxFiles;
    case Value::MaxTotalSize:
        return kSuggestedMaxTotalSize;
    // 0 stands for no suggestion, as for every value other than the three limits.
    default:
        return 0;
    }
}

bool ParseSetting(const std::string& name, const std::string& value, Setting& setting,
                  std::string& error)
{
    // Clears what the caller passed in, so that no text, number or remove mark of an earlier use
    // is left. ParseName must then run before the switch, because the kind it finds decides how
    // the value is read.
    setting = Setting();
    if (!ParseName(name, setting, error))
    {
        return false;
    }
    switch (setting.kind)
    {
    case ValueKind::Threshold:
        if (!ParseThreshold(value, setting.number))
        {
            error =
                "DebugType takes off, information, warning, error or a number, not '" + value + "'";
            return false;
        }
        return true;
    case ValueKind::Directory:
        if (value.empty())
        {
            error = "an empty Directory means beside the host; say orvlog unset Directory";
            return false;
        }
        // Taken over as typed; whether the directory exists and can be written is checked by
        // RunSet before it writes.
        setting.text = value;
        return true;
    case ValueKind::Number:
    {
        int64_t number = 0;
        // The range is tested while the number is still 64 bits wide: 4294967295 is accepted,
        // whereas 4294967296 is refused instead of becoming 0, no limit, in the cast below.
        if (!ParseNumber(value, number) || number < 0 || number > 0xFFFFFFFF)
        {
            error = setting.name + " takes a number of 0 (no limit) or more, not '" + value + "'";
            return false;
        }
        setting.number = static_cast<uint32_t>(number);
        return true;
    }
    case ValueKind::EventLog:
        if (!ParseEventLogLevel(value, setting.number))
        {
            error =
                "OutputToEventLog takes off (0), errors (1) or warnings (2), not '" + value + "'";
            return false;
        }
        return true;
    case ValueKind::Boolean:
    case ValueKind::Module:
        if (!ParseSwitch(value, setting.number))
        {
            error = setting.name + " takes on, off or a number of 0 or more, not '" + value + "'";
            return false;
        }
        return true;
    }
    // Reached only by a kind that no case handles, since each case returns.
    return false;
}

bool ParseUnsetting(const std::string& name, Setting& setting, std::string& error)
{
    setting = Setting();
    // Has to follow the reset above, which would clear it. ParseName fills in only kind, type and
    // name, so the mark survives, and no value is parsed.
    setting.remove = true;
    return ParseName(name, setting, error);
}

WriteOutcome WriteEnable(CRegistryAccess& registry, const Wide& basePath,
                         const EnableSettings& settings)
{
    CWriter writer(registry, basePath);
    // Without --merge every option counts as wanted, so its value is written whether given or
    // default; with it, only the options named in settings.given are.
    const auto wanted = [&settings](const char* option)
    { return !settings.merge || settings.given.count(option) != 0; };
    // Removing the tree first drops old values and modules that this enable does not write again.
    // AppendNewLine has no option here, so it is set for a fresh configuration and left alone by a
    // merge.
    if (!settings.merge)
    {
        writer.RemoveTree(kOutputKey);
        writer.Number(Value::AppendNewLine, 1);
    }
    if (wanted("level"))
    {
        writer.Number(Value::DebugType, static_cast<uint32_t>(settings.level));
    }
    if (wanted("file"))
    {
        // An empty directory writes no Directory value. After the removal above none exists then,
        // whereas a merge keeps the one already there.
        if (settings.file && !settings.directory.empty())
        {
            writer.Text(Value::Directory, settings.directory);
        }
        writer.Number(Value::OutputToFile, settings.file ? 1 : 0);
    }
    // Each row pairs an option name with the value it governs. An option may have several rows:
    // prefix has five, so giving it in a merge rewrites all five values, not just the parts that
    // changed.
    const std::pair<const char*, std::pair<Value, uint32_t>> numbers[] = {
        {"debugger", {Value::OutputToDebugger, settings.debugger ? 1 : 0}},
        {"pid-in-name", {Value::AppendProcessIdToFile, settings.pidInName ? 1 : 0}},
        {"prefix", {Value::PrependThreadId, settings.prefixTid ? 1 : 0}},
        {"prefix", {Value::PrependProcessId, settings.prefixPid ? 1 : 0}},
        {"prefix", {Value::PrependDateTime, settings.prefixDate ? 1 : 0}},
        {"prefix", {Value::PrependModuleName, settings.prefixModule ? 1 : 0}},
        {"prefix", {Value::PrependType, settings.prefixType ? 1 : 0}},
        {"exclusive", {Value::ExclusiveModules, settings.exclusive ? 1 : 0}},
        // A limit of 0 is written too: the key then says that no limit was chosen.
        {"max-file-size", {Value::MaxFileSize, settings.maxFileSize}},
        {"max-files", {Value::MaxFiles, settings.maxFiles}},
        {"max-total-size", {Value::MaxTotalSize, settings.maxTotalSize}},
        {"event-log", {Value::OutputToEventLog, settings.eventLog}},
    };
    for (const auto& number : numbers)
    {
        if (wanted(number.first))
        {
            writer.Number(number.second.first, number.second.second);
        }
    }
    // Modules are not tested with wanted: each one in settings is written in both modes, and a
    // merge leaves the others in the key as they are.
    for (const auto& module : settings.modules)
    {
        Setting entry;
        entry.kind = ValueKind::Module;
        entry.name = module.first;
        // The type is left at the default of Setting, and CWriter::Write goes by that type to
        // store this number, so the default must stay REG_DWORD.
        entry.number = module.second ? 1 : 0;
        writer.Write(kModulesKey, entry);
    }
    return writer.Outcome();
}

WriteOutcome WriteSetting(CRegistryAccess& registry, const Wide& basePath, const Setting& setting)
{
    CWriter writer(registry, basePath);
    // Modules have a subkey of their own, so a module that happens to be called MaxFiles does not
    // collide with the value of that name.
    const WCHAR* const key = setting.kind == ValueKind::Module ? kModulesKey : kOutputKey;
    if (setting.remove)
    {
        writer.Remove(key, setting.name);
    }
    else
    {
        writer.Write(key, setting);
    }
    return writer.Outcome();
}

WriteOutcome WriteDisable(CRegistryAccess& registry, const Wide& basePath)
{
    CWriter writer(registry, basePath);
    // The empty subkey makes the base path itself the target, so DebugOutput, Modules and anything
    // else below it go together.
    writer.RemoveTree(QZ_T(""));
    return writer.Outcome();
}

// Makes a name for people to read, not one to open a key with: for HKLM, A\B and the 32-bit view
// it gives "HKLM\A\B (32-bit view)". A view without either WOW64 bit adds nothing.
std::string KeyName(const std::string& root, const std::string& path, REGSAM view)
{
    std::string name = root + "\\" + path;
    if ((view & KEY_WOW64_32KEY) != 0)
    {
        name += " (32-bit view)";
    }
    else if ((view & KEY_WOW64_64KEY) != 0)
    {
        name += " (64-bit view)";
    }
    return name;
}

} // namespace orvlog
