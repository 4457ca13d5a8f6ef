// Fuzz target: the registry configuration. The input builds a tree of keys and values below the
// configuration key, in the view the logger reads and in the other one (the two views of 64-bit
// Windows, for a WOW64 or a 64-bit process, or the 32-bit view's node as a plain key on 32-bit
// Windows), optionally arms one counted fault, then a freshly constructed registry-configured
// logger traces one line.
//
// Oracle, from the values as the registry holds them (read back by their physical path, apart
// from the library): the options and the threshold the logger ended with, the names it filled in,
// and the one line that reaches the debugger channel and the log file when they are on; no file
// or key handle open once the logger is gone. With a file fault armed the line and the options
// still hold and the file may only be shorter; with any other fault only the handles and the
// absence of a crash are checked.
//
// Input: flags (bit 0 WOW64; bits 1-2 the trace type: 1, 2, 3, 2; bit 3 a module name follows;
// bit 7 without bit 3 an empty module name; bits 4-6 the fault), the fault's count (bit 7
// persistent), the host (bit 0 a 64-bit process, whatever bit 0 of the flags says), process id
// and thread id (4 bytes each), the module name when flagged (a length byte and its characters),
// then operations to the end. An operation byte: bits 0-2 what (see
// Apply), bits 3-5 which key, bit 6 the other view; then its operands.
#include "tests/fuzz/FuzzSupport.h"

#include "options/RegDebugOutput.h"

#include <optional>
#include <vector>

namespace
{

using qzFuzz::Check;
using qzFuzz::CheckText;
using qzFuzz::Printable;
using qzFuzz::WideText;

const WCHAR kBase[] = QZ_T("Software\\Orvane\\Quazel\\Debug");
const WCHAR kWowBase[] = QZ_T("Software\\Wow6432Node\\Orvane\\Quazel\\Debug");
const WCHAR kExecutableDirectory[] = QZ_T("C:\\Program Files\\Host\\");

// Value names worth hitting: those the library reads, module names near the logger's, the
// unnamed value.
const WCHAR* const kNames[] = {
    QZ_T("DebugType"),
    QZ_T("Directory"),
    QZ_T("OutputToDebugger"),
    QZ_T("OutputToFile"),
    QZ_T("AppendProcessIdToFile"),
    QZ_T("PrependThreadId"),
    QZ_T("PrependProcessId"),
    QZ_T("PrependDateTime"),
    QZ_T("PrependModuleName"),
    QZ_T("AppendNewLine"),
    QZ_T("PrependType"),
    QZ_T("ExclusiveModules"),
    QZ_T("OrvAddIn"),
    QZ_T("orvaddin"),
    QZ_T("ORVADDIN"),
    QZ_T("Other"),
    QZ_T(""),
    QZ_T("host"),
    QZ_T("DumpOnNew"),
    QZ_T("TerminateOnNew"),
    QZ_T("ThrowOnNew"),
    QZ_T("DumpOnException"),
    QZ_T("TerminateOnException"),
    QZ_T("DumpOnPurecall"),
    QZ_T("TerminateOnPurecall"),
    QZ_T("DumpOnSecurity"),
    QZ_T("TerminateOnSecurity"),
    QZ_T("DumpOnInvalidParameter"),
    QZ_T("TerminateOnInvalidParameter"),
    QZ_T("DumpType"),
    QZ_T("AppendDateTimeToFile"),
    QZ_T("AppendVersionToFile"),
};

const DWORD kTypes[] = {REG_DWORD,    REG_SZ,    REG_EXPAND_SZ, REG_BINARY,
                        REG_MULTI_SZ, REG_QWORD, REG_NONE};

const qzSim::Fault kFaults[] = {
    qzSim::Fault::RegQuery,   qzSim::Fault::Alloc,     qzSim::Fault::Open,      qzSim::Fault::Write,
    qzSim::Fault::WriteShort, qzSim::Fault::LockEnter, qzSim::Fault::LockCreate};

bool IsFileFault(qzSim::Fault fault)
{
    return fault == qzSim::Fault::Open || fault == qzSim::Fault::Write ||
           fault == qzSim::Fault::WriteShort;
}

template <typename T, size_t N> constexpr size_t Count(const T (&)[N])
{
    return N;
}

struct Value
{
    WideText name;
    DWORD type;
    std::string data;
};

class CConfigLogger : public CRegDebugOutput
{
public:
    explicit CConfigLogger(const WCHAR* moduleName) : CRegDebugOutput(moduleName) {}

    LONG DebugType() const { return m_nDebugType; }
    WideText Directory() const { return m_strDirectory.GetString(); }
    WideText ModuleName() const { return m_strModuleName.GetString(); }
    bool Initialized() const { return m_bInitialized.load(); }
    // In the order of the model's switches.
    std::vector<BOOL> Switches() const
    {
        return {m_bOutputToDebugger,  m_bOutputToFile,     m_bAppendProcessIdToFile,
                m_bPrependThreadId,   m_bPrependProcessId, m_bPrependDateTime,
                m_bPrependModuleName, m_bAppendNewLine,    m_bPrependType};
    }
};

// Makes a key below the configuration key of a view, with the keys above it, and writes one
// value there unless the value is null. With two views (64-bit Windows) the logger reads the
// 32-bit one; on 32-bit Windows the other view is a plain key where that view's node would be.
void Store(bool twoViews, bool otherView, const WideText& subKey, const Value* value)
{
    WideText path = otherView && !twoViews ? kWowBase : kBase;
    if (!subKey.empty())
    {
        path += QZ_T("\\") + subKey;
    }
    const REGSAM view = !twoViews ? 0 : otherView ? KEY_WOW64_64KEY : KEY_WOW64_32KEY;
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
    {
        return;
    }
    if (value != nullptr)
    {
        // The registry reads one character past a string's size, as Wine's does.
        const std::string padded = value->data + std::string(2, '\0');
        RegSetValueExW(key, value->name.c_str(), 0, value->type,
                       reinterpret_cast<const BYTE*>(padded.data()),
                       static_cast<DWORD>(value->data.size()));
    }
    RegCloseKey(key);
}

// Reads one operation and carries it out. What: 0 and 1 a REG_DWORD of a known name, 2 a value
// of a known name with a type and raw data, 3 a REG_DWORD of any name, 4 a value of any name,
// type and data, 5 the key alone, 6 a REG_DWORD whose name has 250 to 269 characters, 7 a string
// of a known name (REG_SZ or REG_EXPAND_SZ).
void Apply(qzFuzz::CInput& input, bool twoViews)
{
    const uint8_t operation = input.Byte();
    const bool otherView = (operation & 0x40) != 0;
    WideText subKey;
    switch ((operation >> 3) & 7)
    {
    case 0:
    case 6:
        subKey = QZ_T("DebugOutput");
        break;
    case 1:
        subKey = QZ_T("CrashHandler");
        break;
    case 2:
    case 7:
        subKey = QZ_T("DebugOutput\\Modules");
        break;
    case 3:
        break;
    case 4:
        subKey = input.Text();
        break;
    default:
        subKey = QZ_T("DebugOutput\\Modules\\Sub");
        break;
    }
    const auto knownName = [&] { return WideText(kNames[input.Byte() % Count(kNames)]); };
    const auto type = [&]
    {
        const uint8_t chosen = input.Byte();
        return chosen < Count(kTypes) ? kTypes[chosen] : DWORD{chosen};
    };
    const auto dword = [&]
    {
        const uint32_t value = input.U32();
        return std::string(reinterpret_cast<const char*>(&value), sizeof value);
    };
    Value value{WideText(), REG_DWORD, std::string()};
    switch (operation & 7)
    {
    case 0:
    case 1:
        value.name = knownName();
        value.data = dword();
        break;
    case 2:
        value.name = knownName();
        value.type = type();
        value.data = input.Bytes();
        break;
    case 3:
        value.name = input.Text();
        value.data = dword();
        break;
    case 4:
        value.name = input.Text();
        value.type = type();
        value.data = input.Bytes();
        break;
    case 5:
        Store(twoViews, otherView, subKey, nullptr);
        return;
    case 6:
        value.name.assign(250 + input.Byte() % 20, u'm');
        value.data = dword();
        break;
    default:
        value.name = knownName();
        value.type = (input.Byte() & 1) != 0 ? REG_EXPAND_SZ : REG_SZ;
        value.data = qzFuzz::Utf16Bytes(input.Text() + WCHAR{0});
        break;
    }
    Store(twoViews, otherView, subKey, &value);
}

// The values of a key of the view the logger reads, by its physical path; nothing when the key
// is missing.
std::optional<std::vector<Value>> ReadBack(bool twoViews, const WCHAR* subKey)
{
    const WideText path = WideText(twoViews ? kWowBase : kBase) + QZ_T("\\") + subKey;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                      KEY_READ | (twoViews ? KEY_WOW64_64KEY : 0), &key) != ERROR_SUCCESS)
    {
        return std::nullopt;
    }
    std::vector<Value> values;
    for (DWORD index = 0;; ++index)
    {
        WCHAR name[1024];
        DWORD nameLength = 1024;
        BYTE data[4096];
        DWORD size = sizeof data;
        DWORD type = 0;
        const LSTATUS status =
            RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data, &size);
        if (status == ERROR_NO_MORE_ITEMS)
        {
            break;
        }
        Check(status == ERROR_SUCCESS, "reading the tree back");
        values.push_back({WideText(name, nameLength), type,
                          std::string(reinterpret_cast<const char*>(data), size)});
    }
    RegCloseKey(key);
    return values;
}

const Value* Find(const std::vector<Value>& values, const WCHAR* name)
{
    for (const Value& value : values)
    {
        if (_wcsicmp(value.name.c_str(), name) == 0)
        {
            return &value;
        }
    }
    return nullptr;
}

// Little-endian, over a field that held 0.
DWORD Number(const std::string& data)
{
    DWORD value = 0;
    for (size_t i = 0; i < data.size() && i < 4; ++i)
    {
        value |= static_cast<DWORD>(static_cast<uint8_t>(data[i])) << (8 * i);
    }
    return value;
}

// What the logger must end with, from the values alone.
struct Model
{
    bool loads = true;
    LONG debugType = 0; // after the module filter
    WideText directory;
    // OutputToDebugger, OutputToFile, AppendProcessIdToFile, PrependThreadId, PrependProcessId,
    // PrependDateTime, PrependModuleName, AppendNewLine, PrependType.
    std::vector<BOOL> switches = {1, 0, 1, 1, 1, 1, 1, 1, 1};
};

Model Expect(bool twoViews, const WideText& moduleName)
{
    static const WCHAR* const kSwitchNames[] = {
        QZ_T("OutputToDebugger"),  QZ_T("OutputToFile"),     QZ_T("AppendProcessIdToFile"),
        QZ_T("PrependThreadId"),   QZ_T("PrependProcessId"), QZ_T("PrependDateTime"),
        QZ_T("PrependModuleName"), QZ_T("AppendNewLine"),    QZ_T("PrependType")};
    Model model;
    const std::optional<std::vector<Value>> debugOutput = ReadBack(twoViews, QZ_T("DebugOutput"));
    if (!debugOutput)
    {
        return model;
    }
    // A copying read takes a REG_DWORD that fits; the direct read of the threshold takes any
    // value's bytes that fit.
    const auto copied = [&](const WCHAR* name, DWORD fallback)
    {
        const Value* value = Find(*debugOutput, name);
        return value != nullptr && value->type == REG_DWORD && value->data.size() <= 4
                   ? Number(value->data)
                   : fallback;
    };
    const Value* threshold = Find(*debugOutput, QZ_T("DebugType"));
    const LONG debugType = threshold != nullptr && threshold->data.size() <= 4
                               ? static_cast<LONG>(Number(threshold->data))
                               : 0;
    for (size_t i = 0; i < model.switches.size(); ++i)
    {
        model.switches[i] = static_cast<BOOL>(copied(kSwitchNames[i], model.switches[i]));
    }
    const bool exclusive = copied(QZ_T("ExclusiveModules"), 0) != 0;
    const Value* directory = Find(*debugOutput, QZ_T("Directory"));
    if (directory != nullptr && (directory->type == REG_SZ || directory->type == REG_EXPAND_SZ) &&
        directory->data.size() % 2 == 0)
    {
        for (size_t i = 0; i + 1 < directory->data.size(); i += 2)
        {
            const auto unit = static_cast<WCHAR>(static_cast<uint8_t>(directory->data[i]) |
                                                 static_cast<uint8_t>(directory->data[i + 1]) << 8);
            if (unit == 0)
            {
                break;
            }
            model.directory += unit;
        }
    }
    model.debugType = debugType;
    const std::optional<std::vector<Value>> modules =
        ReadBack(twoViews, QZ_T("DebugOutput\\Modules"));
    if (!modules)
    {
        return model;
    }
    // Every module value must be a REG_DWORD that fits, under a name the enumeration's
    // 260-character buffer holds with its NUL.
    for (const Value& value : *modules)
    {
        if (value.name.size() >= 260 || value.type != REG_DWORD || value.data.size() > 4)
        {
            model.loads = false;
            return model;
        }
    }
    if (exclusive && !modules->empty())
    {
        model.debugType = 0;
    }
    const Value* entry = Find(*modules, moduleName.c_str());
    if (entry != nullptr)
    {
        model.debugType = Number(entry->data) != 0 ? debugType : 0;
    }
    return model;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzFuzz::CInput input(data, size);
    const uint8_t flags = input.Byte();
    const uint8_t faultCount = input.Byte();
    const bool is64Bit = (input.Byte() & 1) != 0;
    const DWORD processIdWanted = input.U32();
    const DWORD threadIdWanted = input.U32();
    // Both read the 32-bit view of 64-bit Windows; the target writes and reads back alike.
    const bool twoViews = is64Bit || (flags & 1) != 0;
    static const LONG kTraceTypes[] = {1, 2, 3, 2};
    const LONG type = kTraceTypes[(flags >> 1) & 3];
    const unsigned faultChoice = (flags >> 4) & 7;
    const WideText constructorName = (flags & 8) != 0      ? input.Text()
                                     : (flags & 0x80) != 0 ? WideText()
                                                           : WideText(QZ_T("OrvAddIn"));

    qzFuzz::StartInput(qzFuzz::FixedTime());
    qzSim::SetWow64((flags & 1) != 0);
    qzSim::SetProcess64Bit(is64Bit);
    qzSim::SetProcessId(processIdWanted);
    qzSim::SetThreadId(threadIdWanted);
    const DWORD processId = GetCurrentProcessId();
    const DWORD threadId = GetCurrentThreadId();
    while (!input.Empty())
    {
        Apply(input, twoViews);
    }
    qzFuzz::CheckNoHandles("after the tree was built");

    const Model model = Expect(twoViews, constructorName);
    const WideText module = constructorName.empty() ? WideText(QZ_T("host")) : constructorName;
    const WideText directory = !model.loads              ? WideText()
                               : model.directory.empty() ? kExecutableDirectory
                                                         : model.directory;
    const WideText path =
        qzFuzz::ExpectedLogPath(directory, module, model.switches[2] != 0, processId);
    const bool writes = model.loads && qzFuzz::Passes(model.debugType, type);
    const bool fileOpens = writes && model.switches[1] != 0 && qzFuzz::PathOpens(path);
    qzFuzz::LineOptions options;
    options.prependThreadId = model.switches[3];
    options.prependProcessId = model.switches[4];
    options.prependDateTime = model.switches[5];
    options.prependModuleName = model.switches[6];
    options.appendNewLine = model.switches[7];
    options.prependType = model.switches[8];
    const WideText line = qzFuzz::ExpectedLine(options, qzFuzz::FixedTime(), module, processId,
                                               threadId, type, QZ_T("config 42\n"));

    const std::optional<qzSim::Fault> fault =
        faultChoice == 0 ? std::nullopt : std::optional(kFaults[faultChoice - 1]);
    if (fault)
    {
        qzSim::FailNth(*fault, 1 + (faultCount & 0x7F), (faultCount & 0x80) != 0);
    }
    const bool exact = !fault || IsFileFault(*fault);
    {
        CConfigLogger log(constructorName.c_str());
        qzFuzz::Trace(log, type, QZ_T("config %d\n"), 42);
        if (exact)
        {
            Check(log.Initialized(), "the logger is initialised after its first trace");
            Check(log.DebugType() == (model.loads ? model.debugType : 0),
                  "threshold " + std::to_string(log.DebugType()) + ", expected " +
                      std::to_string(model.loads ? model.debugType : 0));
            Check(log.Switches() == (model.loads ? model.switches : std::vector<BOOL>(9, 0)),
                  "the switches follow the values");
            CheckText(constructorName.empty() && model.loads ? module : constructorName,
                      log.ModuleName(), "module name");
            CheckText(directory, log.Directory(), "directory");
        }
    }
    qzSim::ClearFaults();
    qzFuzz::CheckNoHandles("after the logger is destroyed");

    const std::vector<WideText> debugger = qzSim::DebuggerStrings();
    const std::map<std::string, std::string> files = qzFuzz::SandboxFiles();
    if (!exact)
    {
        Check(debugger.size() <= 1 && files.size() <= 1, "at most one line, in one file");
        return 0;
    }
    const std::vector<WideText> wanted = writes && model.switches[0] != 0
                                             ? std::vector<WideText>{qzFuzz::AsDebuggerString(line)}
                                             : std::vector<WideText>{};
    Check(debugger == wanted, "the debugger channel got " + std::to_string(debugger.size()) +
                                  " strings, expected \"" + Printable(line) + "\" " +
                                  std::to_string(wanted.size()) + " times");
    std::map<std::string, std::string> expectedFiles;
    if (fileOpens)
    {
        expectedFiles[qzSim::HostPath(path)] =
            std::string(qzFuzz::kByteOrderMark, 2) + qzFuzz::Utf16Bytes(line);
    }
    if (!fault)
    {
        qzFuzz::CheckSandbox(expectedFiles);
    }
    else
    {
        // A failed or short write loses bytes; nothing lands anywhere else.
        for (const auto& [host, bytes] : files)
        {
            const auto at = expectedFiles.find(host);
            Check(at != expectedFiles.end() && bytes.size() <= at->second.size(),
                  "under a file fault the log file " + host + " may only be shorter");
        }
    }
    return 0;
}
