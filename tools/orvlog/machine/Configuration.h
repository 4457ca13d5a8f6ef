// The library's configuration as orvlog sees it: the raw values of every place a configuration
// may have been put, the settings the library itself makes of them, and the writing of a
// configuration into the place the library reads.
//
// The library's own load (qzOrv::CDebugOptions) and its Apply, run on a logger that only
// records what it is given, produce the effective settings, so that no rule of reading is
// repeated here. The raw values explain them. Portable over the platform seam.
#pragma once

#include "tools/orvlog/machine/RegistryAccess.h"

#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace orvlog
{

// The module name of the library's process-wide logger, which the module filter compares with.
extern const char kLibraryModule[];
// The longest value name below Modules the library reads: it enumerates them into 260 characters,
// the terminator included, and refuses the whole configuration for a longer one.
constexpr size_t kMaxModuleName = 259;
// "Software\Orvane\Quazel\Debug"; the tests pass bases of their own.
Wide DefaultBasePath();

// The view flag the library reads HKLM with, as its own load chooses it: KEY_WOW64_32KEY on a
// 64-bit system, else 0. The other view of such a system is KEY_WOW64_64KEY.
REGSAM LibraryView();
// A system with two views, of which the library reads the 32-bit one.
bool IsWow64System();

struct RawKey
{
    LONG result = ERROR_FILE_NOT_FOUND; // of reading the key
    std::vector<RawValue> values;

    bool Present() const { return result == ERROR_SUCCESS; }
    // The value of that name, letter case ignored; null when it is missing.
    const RawValue* Find(const std::string& name) const;
};

// One place: the subkeys DebugOutput and DebugOutput\Modules below a base key.
struct RawLocation
{
    RawKey debugOutput;
    RawKey modules;
};

struct Effective
{
    bool loaded = false;   // the library's load succeeded and its settings are applied
    int32_t debugType = 0; // as loaded
    int32_t threshold = 0; // after the module filter
    uint32_t outputToDebugger = 0;
    uint32_t outputToFile = 0;
    uint32_t appendProcessIdToFile = 0;
    uint32_t prependDateTime = 0;
    uint32_t prependModuleName = 0;
    uint32_t prependProcessId = 0;
    uint32_t prependThreadId = 0;
    uint32_t prependType = 0;
    uint32_t appendNewLine = 0;
    uint32_t exclusiveModules = 0;
    uint32_t maxFileSize = 0;      // KiB, 0 for no limit
    uint32_t maxFiles = 0;         // 0 for no limit
    uint32_t maxTotalSize = 0;     // MiB, 0 for no limit
    uint32_t outputToEventLog = 0; // 1 errors, 2 warnings and errors, any other value none
    std::string directory;         // as the logger holds it; empty: beside the host executable
    std::vector<std::pair<std::string, uint32_t>> modules; // in the library's order
};

struct Snapshot
{
    std::string basePath;  // below HKLM, and below HKCU for the user's copy
    bool wow64 = false;    // a system with two views; the library reads the 32-bit one
    RawLocation library;   // HKLM in the view the library reads
    RawLocation otherView; // HKLM in the 64-bit view; read only when wow64
    RawLocation currentUser;
    Effective effective;
};

Snapshot ReadSnapshot(CRegistryAccess& registry, const Wide& basePath);

// The values of DebugOutput that the library reads, with how orvlog writes them.
enum class ValueKind
{
    Threshold, // DebugType: a signed level stored as REG_DWORD
    Boolean,   // REG_DWORD, any nonzero value is on
    Directory, // REG_SZ
    Number,    // REG_DWORD, a limit: 0 for none
    Module,    // a value below Modules: REG_DWORD
    EventLog,  // OutputToEventLog: REG_DWORD 0 to 2
};

// The values of DebugOutput, in the order the library reads them; each indexes its row of the
// table below.
enum class Value
{
    DebugType,
    Directory,
    OutputToDebugger,
    OutputToFile,
    AppendProcessIdToFile,
    PrependThreadId,
    PrependProcessId,
    PrependDateTime,
    PrependModuleName,
    AppendNewLine,
    PrependType,
    ExclusiveModules,
    MaxFileSize,
    MaxFiles,
    MaxTotalSize,
    OutputToEventLog,
};

struct ValueInfo
{
    Value value;
    const char* name;
    ValueKind kind;
    // The registry type the library reads, and orvlog writes: REG_DWORD, or REG_SZ for Directory,
    // which the library takes as REG_EXPAND_SZ too, unexpanded.
    DWORD type;
    // What the library does when the value is missing: a Directory's 0 stands for none, the log
    // file going beside the host executable.
    uint32_t libraryDefault;
};

// The one table of those values.
const std::vector<ValueInfo>& DebugOutputValues();
const ValueInfo& Info(Value value);
// One of them by name, letter case ignored; null for any other name.
const ValueInfo* FindDebugOutputValue(const std::string& name);
// Whether the library takes a value of that registry type for it. DebugType, which it reads
// straight into the field, takes the first four bytes of any type, but only a REG_DWORD as such.
bool ReadsType(const ValueInfo& info, DWORD type);
// "REG_DWORD", "REG_SZ": a type as the messages name it.
std::string TypeName(DWORD type);

// One value to write or remove: `set NAME VALUE` and `unset NAME`.
struct Setting
{
    ValueKind kind = ValueKind::Boolean;
    DWORD type = REG_DWORD;
    std::string name; // the library's spelling; for a module, the module's name
    uint32_t number = 0;
    std::string text;
    bool remove = false;
};

// Reads NAME (a DebugOutput value, or Modules\NAME) and VALUE (for a number: decimal or 0x
// hexadecimal; for DebugType also off, information, warning, error; for a switch also on, off,
// true, false, yes, no). False with a one-line message for an unknown name or impossible value.
bool ParseSetting(const std::string& name, const std::string& value, Setting& setting,
                  std::string& error);
bool ParseUnsetting(const std::string& name, Setting& setting, std::string& error);

// DebugType's levels by name, 0 to 3, as set takes them and live takes and shows them; null for
// any other number.
const char* LevelName(int32_t level);

// The limits enable writes unless told otherwise, KiB, files and MiB, which status suggests too.
// The library's own default is no limit.
constexpr uint32_t kSuggestedMaxFileSize = 10240;
constexpr uint32_t kSuggestedMaxFiles = 20;
constexpr uint32_t kSuggestedMaxTotalSize = 200;
// The suggested value of a limit; 0 for a value that is no limit.
uint32_t SuggestedLimit(Value value);

// What `enable` writes: a whole DebugOutput key, every value with its type.
struct EnableSettings
{
    int32_t level = 1; // DebugType
    bool debugger = true;
    bool file = false;
    std::string directory; // empty: beside the host executable
    bool pidInName = true;
    bool prefixDate = true;
    bool prefixModule = true;
    bool prefixPid = true;
    bool prefixTid = true;
    bool prefixType = true;
    std::vector<std::pair<std::string, bool>> modules;
    bool exclusive = false;
    // Bounded by default, since a host that starts often leaves a file each time: files small
    // enough to open in an editor and attach to a mail, the last twenty processes kept, and a
    // total that the count of full files reaches first. 0: no limit.
    uint32_t maxFileSize = kSuggestedMaxFileSize;
    uint32_t maxFiles = kSuggestedMaxFiles;
    uint32_t maxTotalSize = kSuggestedMaxTotalSize;
    // --merge: only the values of the options given (their names in given) are written, the
    // others left as they are; else the whole configuration is replaced.
    bool merge = false;
    std::set<std::string> given;
    // --event-log: OutputToEventLog, 0 for off; a source is registered for 1 and 2.
    uint32_t eventLog = 0;
    // --host: the host whose OrvAdLog.dll becomes the message file, and which status then checks.
    std::string host;
};

// The outcome of writing: ERROR_SUCCESS, or the error and the key it came from.
struct WriteOutcome
{
    LONG error = ERROR_SUCCESS;
    std::string key;
};

// Replaces DebugOutput in the view the library reads with exactly these settings, so that the
// same command gives the same state however often it runs; with merge, writes only the values
// given.
WriteOutcome WriteEnable(CRegistryAccess& registry, const Wide& basePath,
                         const EnableSettings& settings);
WriteOutcome WriteSetting(CRegistryAccess& registry, const Wide& basePath, const Setting& setting);
// Removes the base key and everything below it from the view the library reads.
WriteOutcome WriteDisable(CRegistryAccess& registry, const Wide& basePath);

// "HKLM\<path>" and the view, for messages: "(32-bit view)" where there are two.
std::string KeyName(const std::string& root, const std::string& path, REGSAM view);

} // namespace orvlog
