// orvlog's configuration commands against the registry, below a test base key (the real
// configuration key is never touched): the diagnosis of each way a configuration stays silent,
// enable, set, unset and disable with what the library's own load then finds, and a registry
// that refuses writing. Natively the process is simulated as WOW64, as it is under Wine.
#include "tools/orvlog/machine/ConfigCommands.h"
#include "tools/orvlog/text/Text.h"

#include "tests/unit/ConfigKeys.h"
#include "tools/orvlog/machine/MessageTable.h"
#include "trace/EventLogMessages.h"
#include "trace/LogFiles.h"

#if !defined(_WIN32)
#include "platform/sim/SimControl.h"
#endif

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

using orvlog::Cause;
using orvlog::PathState;
using orvlog::Wide;
using qzTest::CConfigKeys;

// The file system as a table: every path not listed is missing.
class CFakeFiles : public orvlog::CFileSystem
{
public:
    // Lookup is by exact string, case and trailing backslashes included, so a test must register a
    // path in the very spelling the code under test builds. This table is independent of images: a
    // path set here alone exists but has no bytes to read, which is enough for a system DLL that
    // only has to be present.
    PathState State(const std::string& path) override
    {
        const auto found = states.find(path);
        return found == states.end() ? PathState::Missing : found->second;
    }
    // 0 means the directory can be written; another number is the Windows error that a write there
    // gives. The table is not tied to states, so a directory that is missing there still answers 0
    // here, and a test that wants a locked directory sets both: states to Directory, writeErrors
    // to 5.
    uint32_t WriteError(const std::string& directory) override
    {
        const auto found = writeErrors.find(directory);
        return found == writeErrors.end() ? 0 : found->second;
    }
    bool HeldByWriter(const std::string& file) override { return held.count(file) != 0; }
    // Returns each registered name that starts with the directory and the module's name, so it
    // covers the names with a process id or sequence number as well as the plain one. It is a
    // plain prefix test: for module OrvAddIn a registered C:\Logs\OrvAddInX.log would be returned
    // too.
    std::vector<orvlog::HeldName> HeldLogNames(const std::string& directory,
                                               const std::string& moduleName) override
    {
        std::string prefix = directory;
        while (!prefix.empty() && prefix.back() == '\\')
        {
            prefix.pop_back();
        }
        prefix += "\\" + moduleName;
        std::vector<orvlog::HeldName> found;
        for (const orvlog::HeldName& name : heldNames)
        {
            if (name.path.compare(0, prefix.size(), prefix) == 0)
            {
                found.push_back(name);
            }
        }
        return found;
    }
    // Filters with the library's own name test instead of a copy of its pattern, so the count that
    // status prints follows the logger when its naming changes. Unlike HeldLogNames, the directory
    // is compared whole and unstripped: a caller must pass it without a trailing backslash to find
    // anything.
    std::vector<orvlog::LogFileInfo> LogFiles(const std::string& directory,
                                              const std::string& moduleName) override
    {
        std::vector<orvlog::LogFileInfo> found;
        for (const orvlog::LogFileInfo& file : logFiles)
        {
            // Splits at the last backslash: C:\Logs\orvaddin.2.log gives the directory C:\Logs and
            // the name orvaddin.2.log. Both halves must pass, so a file with a fitting name in
            // C:\Apps is not counted for C:\Logs.
            const size_t split = file.path.find_last_of('\\');
            const Wide name = orvlog::FromUtf8<WCHAR>(file.path.substr(split + 1));
            if (file.path.substr(0, split) == directory &&
                qzLogFiles::IsLogFileName(name.c_str(),
                                          orvlog::FromUtf8<WCHAR>(moduleName).c_str()))
            {
                found.push_back(file);
            }
        }
        return found;
    }
    // The number is stored even when freeKnown is false; a caller has to go by the result and not
    // by bytes.
    bool FreeBytes(const std::string&, uint64_t& bytes) override
    {
        bytes = freeBytes;
        return freeKnown;
    }
    // Replaces the first occurrence of each of the two variables and leaves other text alone, an
    // unknown variable included. %TEMP%\logs becomes C:\Users\me\Temp\logs, the path that the
    // fixes for an unexpanded Directory must name. The match is case-sensitive, so tests have to
    // write %TEMP% and %ProgramData% exactly so.
    std::string Expand(const std::string& text) override
    {
        std::string expanded = text;
        for (const auto& variable : {std::make_pair("%TEMP%", "C:\\Users\\me\\Temp"),
                                     std::make_pair("%ProgramData%", "C:\\ProgramData")})
        {
            const std::string name = variable.first;
            const size_t at = expanded.find(name);
            if (at != std::string::npos)
            {
                expanded.replace(at, name.size(), variable.second);
            }
        }
        return expanded;
    }

    // Runs the tool's real PE reader over bytes in memory, so host and DLL are judged by the same
    // code as files on a disk. A path without bytes is read as an empty file: the first read fails
    // and the reader answers that it is no image.
    orvlog::PeRead ReadImage(const std::string& path, orvlog::PeImage& image) override
    {
        const auto found = images.find(path);
        const std::vector<uint8_t> empty;
        // Binds to one of two lvalues without copying the bytes. The lambda below keeps this
        // reference, which holds because empty and the map's entry both outlive the call to
        // ReadPeImage.
        const std::vector<uint8_t>& bytes = found == images.end() ? empty : found->second;
        return orvlog::ReadPeImage(
            [&bytes](uint64_t offset, void* data, size_t size)
            {
                // The offset is compared first so that the subtraction cannot wrap. For 0x400
                // bytes and an offset of 0x500, 0x400 - 0x500 as an unsigned number would be huge
                // and let the read through. A read that ends exactly at the last byte is allowed.
                if (offset > bytes.size() || size > bytes.size() - offset)
                {
                    return false;
                }
                std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(offset), size,
                            static_cast<uint8_t*>(data));
                return true;
            },
            image);
    }
    // The order is part of what the tests check: the search takes the first directory that holds
    // the DLL, and the sentence for a missing DLL lists these four in this order. The first
    // depends on the host's bitness, as a 32-bit process gets its system DLLs from SysWOW64.
    // C:\Tools plays the part of a directory on PATH.
    std::vector<std::string> DllSearchDirectories(bool host64) override
    {
        return {host64 ? "C:\\Windows\\system32" : "C:\\Windows\\SysWOW64", "C:\\Windows\\System",
                "C:\\Windows", "C:\\Tools"};
    }
    // Goes by images and not by states, so a path needs Put to have a version. Report prints this
    // text next to the bitness of the DLL it found.
    std::string FileVersion(const std::string& path) override
    {
        return images.count(path) != 0 ? "1.0.0.0" : "";
    }

    // A file of those bytes.
    void Put(const std::string& path, std::vector<uint8_t> bytes)
    {
        // Both tables are filled because the search for a DLL asks State and the judgement of its
        // headers asks ReadImage. A test that takes a file away again erases it from both for the
        // same reason.
        states[path] = PathState::File;
        images[path] = std::move(bytes);
    }

    std::map<std::string, std::vector<uint8_t>> images;
    std::map<std::string, PathState> states;
    std::map<std::string, uint32_t> writeErrors;
    std::set<std::string> held;
    std::vector<orvlog::HeldName> heldNames;
    std::vector<orvlog::LogFileInfo> logFiles;
    // Free space in bytes for whatever directory is asked about; freeKnown set to false simulates
    // a disk that cannot be queried.
    uint64_t freeBytes = 0;
    bool freeKnown = true;
};

// Message files as a table, installed and removed by the table.
class CFakeEventLogFiles : public orvlog::CEventLogFiles
{
public:
    // Keeps a reference to the fixture's file table, so that an installed or removed message file
    // also appears or disappears for State. The table must outlive this object, and resetting it
    // by assignment keeps the reference good because the object stays where it is.
    explicit CFakeEventLogFiles(CFakeFiles& files) : m_files(files) {}

    std::string PackageLibrary() override { return "C:\\Orvlog\\OrvAdLog.dll"; }
    // A path not listed yields a default MessageFile, which the commands report as a file that
    // does not exist. A file that is present but unusable therefore needs an entry of its own with
    // its state and error set.
    orvlog::MessageFile ReadMessageFile(const std::string& path) override
    {
        const auto found = messageFiles.find(path);
        return found == messageFiles.end() ? orvlog::MessageFile() : found->second;
    }
    // With installError set it fails before anything is recorded or copied, so a test can tell a
    // refused copy from a finished one by the installed list. Otherwise the destination gets the
    // source's message table, and a later status reads the copy as it would read a real one.
    uint32_t Install(const std::string& from, const std::string& to) override
    {
        if (installError != 0)
        {
            return installError;
        }
        installed.push_back(from + " -> " + to);
        // Indexing inserts an entry where there is none. References into a std::map survive an
        // insertion, so creating the destination's entry does not disturb the source's that is
        // being copied.
        messageFiles[to] = messageFiles[from];
        m_files.states[to] = PathState::File;
        return 0;
    }
    // Succeeds whether or not the path was there, and records each call, so a test can count
    // removals. Tests also call it directly to make an installed message file vanish behind the
    // tool's back.
    uint32_t Uninstall(const std::string& path) override
    {
        removed.push_back(path);
        messageFiles.erase(path);
        m_files.states.erase(path);
        return 0;
    }

    // A DLL whose table holds every event's message but those of the ids left out.
    void PutLibrary(const std::string& path, std::vector<uint32_t> leftOut = {})
    {
        orvlog::MessageFile file;
        file.state = orvlog::MessageFileState::Loaded;
        file.table = true;
        for (const orvlog::EventInfo& event : orvlog::LibraryEvents())
        {
            // leftOut holds event ids such as 2 or 3, while the table stores message ids; the two
            // are different fields of an event. Leaving out {3} thus drops the message that
            // belongs to event 3 and keeps the others.
            if (std::find(leftOut.begin(), leftOut.end(), event.eventId) == leftOut.end())
            {
                file.ids.push_back(event.messageId);
            }
        }
        file.ids.push_back(0x40000100);
        messageFiles[path] = file;
        m_files.states[path] = PathState::File;
    }

    std::map<std::string, orvlog::MessageFile> messageFiles;
    std::vector<std::string> installed;
    std::vector<std::string> removed;
    uint32_t installError = 0;

private:
    CFakeFiles& m_files;
};

// A PE file as a linker lays it out, with one section that holds the export and import tables.
struct PeLayout
{
    // The defaults describe a healthy 32-bit OrvAdLog.dll: a DLL that exports the three trace
    // functions and imports just the two system DLLs the fixture provides. Each test changes one
    // field to get one defect, so the finding can be traced to that field.
    uint16_t machine = orvlog::kMachineI386;
    uint16_t characteristics = orvlog::kImageExecutable | orvlog::kImageDll;
    std::vector<std::string> exports = {"TraceI", "TraceW", "TraceE"};
    std::vector<std::string> imports = {"KERNEL32.dll", "msvcrt.dll"};
    size_t cut = 0; // bytes left off the end
};

PeLayout HostLayout(uint16_t machine)
{
    PeLayout host;
    host.machine = machine;
    host.characteristics = orvlog::kImageExecutable;
    host.exports.clear();
    host.imports = {"OrvAdLog.dll", "KERNEL32.dll"};
    return host;
}

// Builds the smallest file the reader accepts: 0x400 bytes for the headers, then one section of
// 0x400 bytes, 0x800 in all. The vector starts zeroed, and the code leans on that: fields not
// written, the end of each name and the empty descriptor that closes the import list are all zeros
// already there.
std::vector<uint8_t> PeFile(const PeLayout& layout)
{
    const bool plus = layout.machine == orvlog::kMachineAmd64;
    // The optional header is 96 bytes before its directories in PE32 and 112 in PE32+, and sixteen
    // directories of eight bytes follow: 96 + 128 = 224 and 112 + 128 = 240. If this did not match
    // the directory count written below, the section header would be looked for in the wrong
    // place.
    const uint32_t optionalSize = plus ? 240 : 224;
    // The section header follows the DOS header of 0x40 bytes, the signature and file header of
    // 24, and the optional header. For a 32-bit file that is 0x40 + 0x18 + 0xE0 = 0x138, for a
    // 64-bit one 0x148, both well before the section's data at 0x400.
    const uint32_t headers = 0x40 + 24 + optionalSize;
    const uint32_t raw = 0x400;
    const uint32_t base = 0x1000; // the section's address
    std::vector<uint8_t> file(raw + 0x400, 0);
    // Numbers are stored low byte first, as PE requires, whatever the byte order of the machine
    // that runs the test. put32 is built from two of these, low half first.
    const auto put16 = [&file](size_t at, uint32_t value)
    {
        file[at] = static_cast<uint8_t>(value);
        file[at + 1] = static_cast<uint8_t>(value >> 8);
    };
    const auto put32 = [&](size_t at, uint32_t value)
    {
        put16(at, value & 0xFFFF);
        put16(at + 2, value >> 16);
    };
    file[0] = 'M';
    file[1] = 'Z';
    // The DOS header's field at 0x3C gives the offset of the PE signature, here right behind that
    // header at 0x40. The fixed offsets below, 0x44 to 0x56, are fields of the file header and
    // move with it.
    put32(0x3C, 0x40);
    put32(0x40, 0x00004550);
    put16(0x44, layout.machine);
    put16(0x46, 1);
    put16(0x54, optionalSize);
    put16(0x56, layout.characteristics);
    const uint32_t optional = 0x58;
    put16(optional, plus ? orvlog::kOptionalPe32Plus : orvlog::kOptionalPe32);
    // Points at the count of directories, which is the last field before them. The export
    // directory's address and size are therefore at +4 and +8 and the import directory's at +12
    // and +16, as written at the end of this function.
    const uint32_t directories = optional + (plus ? 108 : 92);
    put32(directories, 16);
    // The section after its eight bytes of name: virtual size, address, raw size, raw offset.
    put32(headers + 8, 0x1000);
    // Addresses inside the tables are relative to the loaded image, while the bytes sit at file
    // offsets. A name at offset 52 in the section is written to the file at 0x400 + 52 but
    // referred to as 0x1000 + 52, so the reader must map one to the other through this header.
    put32(headers + 12, base);
    put32(headers + 16, 0x400);
    put32(headers + 20, raw);
    // Exports: the directory, the table of name addresses, the names; then the imports.
    uint32_t at = 40;
    // Offsets from here on count from the start of the section. The export directory takes the
    // first 40 bytes, so the table of name addresses begins at 40; three exports make it 12 bytes
    // long and their names start at 52.
    const uint32_t names = at;
    at += static_cast<uint32_t>(layout.exports.size() * 4);
    // Of the export directory just the number of names, at 24, and the address of their table, at
    // 32, are filled in. The ordinals and function addresses stay zero, as the check asks which
    // names are exported and not where they lead.
    put32(raw + 24, static_cast<uint32_t>(layout.exports.size()));
    put32(raw + 32, base + names);
    for (size_t i = 0; i < layout.exports.size(); ++i)
    {
        put32(raw + names + i * 4, base + at);
        std::copy(layout.exports[i].begin(), layout.exports[i].end(), file.begin() + raw + at);
        // One byte more than the name leaves its terminating zero in place. The three default
        // names take 7 bytes each, so the offset moves from 52 over 59 and 66 to 73.
        at += static_cast<uint32_t>(layout.exports[i].size() + 1);
    }
    // Rounds up to a multiple of four for the descriptors: 73 becomes 76. A value that is already
    // a multiple stays as it is.
    const uint32_t descriptors = (at + 3) & ~3u;
    // One descriptor of 20 bytes for each import and one more, left zero, that ends the list. With
    // two imports that is 60 bytes, so the DLL names begin at 76 + 60 = 136.
    at = descriptors + static_cast<uint32_t>((layout.imports.size() + 1) * 20);
    for (size_t i = 0; i < layout.imports.size(); ++i)
    {
        // Offset 12 in an import descriptor is the address of the DLL's name. The functions
        // imported from it are not described, since the tests care about which DLLs are needed.
        put32(raw + descriptors + i * 20 + 12, base + at);
        std::copy(layout.imports[i].begin(), layout.imports[i].end(), file.begin() + raw + at);
        at += static_cast<uint32_t>(layout.imports[i].size() + 1);
    }
    put32(directories + 4, base);
    put32(directories + 8, 40);
    put32(directories + 12, base + descriptors);
    put32(directories + 16, static_cast<uint32_t>((layout.imports.size() + 1) * 20));
    // Cutting comes last, so the headers still promise the full file. A cut of 0x300 leaves 0x500
    // bytes: the default tables, which end below 0x4A0, are all there, but the section claims to
    // reach 0x800, and that is what makes the file damaged.
    file.resize(file.size() - layout.cut);
    return file;
}

class CTextOutput : public orvlog::COutput
{
public:
    // Appends and drops the style, so text is what a reader would see without colours. It grows
    // over successive commands; a test that wants the output of one command must clear it
    // beforehand.
    void Write(const std::string& written, orvlog::Style) override { text += written; }
    std::string text;
};

// Refuses every write as Windows refuses a user who is not elevated.
class CDenyingRegistry : public orvlog::CRegistryAccess
{
public:
    // Writing and deleting are overridden and reading is not, so a command still sees the registry
    // as it is and fails at its first change. That lets a test check with the ordinary access
    // object that nothing was written.
    LONG SetValue(HKEY, const Wide&, REGSAM, const Wide&, DWORD,
                  const std::vector<uint8_t>&) override
    {
        return ERROR_ACCESS_DENIED;
    }
    LONG DeleteValue(HKEY, const Wide&, REGSAM, const Wide&) override
    {
        return ERROR_ACCESS_DENIED;
    }
    LONG DeleteTree(HKEY, const Wide&, REGSAM) override { return ERROR_ACCESS_DENIED; }
};

// The rows of a table set the registry up through the fixture, so its helpers are public.
class OrvlogConfig : public ::testing::Test
{
public:
    // Members are initialised in the order of their declaration, and this list depends on it: the
    // base name comes before the keys built from it, and the file table before the fake that
    // refers to it. The Event Log source is placed below the same base, so tests do not touch the
    // machine's real registration.
    OrvlogConfig()
        : m_base(CConfigKeys::UniqueBase()), m_keys(m_base), m_keys64(m_base, KEY_WOW64_64KEY),
          m_eventFiles(m_files), m_eventLog{m_eventFiles, m_base + QZ_T("\\EventLogSource"),
                                            orvlog::kMessageFile}
    {
    }

    void SetUp() override
    {
#if !defined(_WIN32)
        qzSim::SetWow64(true);
#endif
        // The tests tell the 32-bit view from the 64-bit one, which takes a registry with two
        // views. On a machine with one they would write both copies to the same key, so they are
        // skipped. GTEST_SKIP returns from SetUp at once, and the test body does not run.
        if (!orvlog::IsWow64System())
        {
            GTEST_SKIP() << "the registry has one view here";
        }
        ResetFiles();
    }

    // Puts the simulated machine back into a healthy state: a writable C:\Logs, and a 32-bit host
    // with a fitting DLL beside it. Tests with a table of rows call it between rows. It leaves
    // installError and the lists of installed and removed files as they are, so a test that uses
    // those in a loop resets or counts them itself.
    void ResetFiles()
    {
        m_files = CFakeFiles();
        m_eventFiles.messageFiles.clear();
        // Has to follow the two resets above, because PutLibrary writes to both tables: done
        // earlier, its entry would be wiped. This is the DLL that enable installs when no host is
        // given.
        m_eventFiles.PutLibrary(m_eventFiles.PackageLibrary());
        m_files.states["C:\\Logs"] = PathState::Directory;
        m_files.states["C:\\Apps"] = PathState::Directory;
        m_files.Put("C:\\Apps\\host.exe", PeFile(HostLayout(orvlog::kMachineI386)));
        // The file table gets this DLL but the message table does not. A test that names the host
        // for the Event Log output adds its messages with PutLibrary.
        m_files.Put("C:\\Apps\\OrvAdLog.dll", PeFile(PeLayout()));
        for (const char* system : {"C:\\Windows\\SysWOW64", "C:\\Windows\\system32"})
        {
            // The imports of the default DLL and host are provided in both system directories, so
            // hosts of either bitness find them. An import that is not here and is no API set,
            // such as libstdc++-6.dll, makes the DLL one that cannot load.
            m_files.states[std::string(system) + "\\KERNEL32.dll"] = PathState::File;
            m_files.states[std::string(system) + "\\msvcrt.dll"] = PathState::File;
        }
    }

    void TearDown() override
    {
        // UserNumber writes through m_registry and not through the key helpers, so what it leaves
        // under HKEY_CURRENT_USER is removed here.
        m_registry.DeleteTree(HKEY_CURRENT_USER, m_base, 0);
    }

    // Each call wires a command to the fixture's fakes and to the same two outputs. Because the
    // text is shared, assertions on it see what earlier commands printed unless the test cleared
    // it.
    orvlog::ConfigContext Context()
    {
        return {m_registry, m_files, m_out, m_err, m_base, m_eventLog};
    }
    // Differs from Context in the registry alone, so what a command does differently with it is
    // due to the refused writes.
    orvlog::ConfigContext DenyingContext()
    {
        return {m_denying, m_files, m_out, m_err, m_base, m_eventLog};
    }

    // Goes around the commands and diagnoses the registry's present state directly. The Event Log
    // setup is not handed over here, so tests about the source and its message files use RunStatus
    // or CurrentDiagnosis with a context instead.
    orvlog::Diagnosis Diagnose(const std::string& host = "")
    {
        return orvlog::Diagnose(orvlog::ReadSnapshot(m_registry, m_base), m_files, host);
    }

    void Number(const WCHAR* name, DWORD value)
    {
        m_keys.SetNumber(QZ_T("DebugOutput"), name, value);
    }
    void Text(const WCHAR* name, DWORD type, const Wide& text)
    {
        m_keys.SetText(QZ_T("DebugOutput"), name, type, text);
    }
    void Module(const Wide& name, DWORD value)
    {
        m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), name.c_str(), value);
    }
    // The value goes into the lowest of four bytes, as a REG_DWORD is stored low byte first. It
    // therefore holds numbers from 0 to 255 only.
    void UserNumber(const WCHAR* name, DWORD value)
    {
        m_registry.SetValue(HKEY_CURRENT_USER, m_base + QZ_T("\\DebugOutput"), 0, name, REG_DWORD,
                            {static_cast<uint8_t>(value), 0, 0, 0});
    }
    // Every trace type to the log file in dir only.
    void FileOnly(const Wide& dir, DWORD type = REG_SZ)
    {
        Number(QZ_T("DebugType"), 1);
        Number(QZ_T("OutputToDebugger"), 0);
        Number(QZ_T("OutputToFile"), 1);
        Text(QZ_T("Directory"), type, dir);
    }

    // The raw values of every key below the base, in the view the library reads.
    std::vector<std::string> Dump()
    {
        std::vector<std::string> lines;
        for (const WCHAR* key : {QZ_T("\\DebugOutput"), QZ_T("\\DebugOutput\\Modules")})
        {
            std::vector<orvlog::RawValue> values;
            const LONG result = m_registry.ReadValues(HKEY_LOCAL_MACHINE, m_base + key,
                                                      orvlog::LibraryView(), values);
            lines.push_back(orvlog::ToUtf8(Wide(key)) + " " + std::to_string(result));
            for (const orvlog::RawValue& value : values)
            {
                std::string line = value.name + " " + std::to_string(value.type);
                for (const uint8_t byte : value.data)
                {
                    line += " " + std::to_string(byte);
                }
                lines.push_back(line);
            }
        }
        return lines;
    }

    // The order of these members matters: the constructor initialises later ones from earlier
    // ones, and destruction runs backwards, so m_eventFiles is gone before the m_files it refers
    // to.
    Wide m_base;
    CConfigKeys m_keys;
    CConfigKeys m_keys64;
    orvlog::CRegistryAccess m_registry;
    CDenyingRegistry m_denying;
    CFakeFiles m_files;
    CFakeEventLogFiles m_eventFiles;
    orvlog::EventLogSetup m_eventLog;
    CTextOutput m_out;
    CTextOutput m_err;
};

// Each mistake that leaves a host silent, or its log file empty, is named with its fix, and the
// status exits with 1.
TEST_F(OrvlogConfig, EachSilentMistakeIsNamed)
{
    // setUp receives the fixture and breaks one thing in a clean registry and file table. The two
    // sentence parts are matched both in the finding and in what status prints, so they tie the
    // wording of the diagnosis to its cause.
    struct Row
    {
        const char* what;
        std::function<void(OrvlogConfig&)> setUp;
        Cause cause;
        const char* because; // a part of the cause's sentence
        const char* fix;     // a part of the fix's sentence
    };
    const Row rows[] = {
        /* 0 */ {"nothing configured", [](OrvlogConfig&) {}, Cause::NoConfiguration,
                 "no configuration", "orvlog enable"},
        /* 1 */
        {"DebugType as REG_SZ \"1\"",
         [](OrvlogConfig& t) { t.Text(QZ_T("DebugType"), REG_SZ, QZ_T("1")); },
         Cause::ThresholdNotNumber,
         "REG_SZ \"1\"; the library reads its first four bytes as 0x00000031 (49)",
         "orvlog set DebugType 1"},
        /* 2 */
        {"only in the 64-bit view",
         [](OrvlogConfig& t) { t.m_keys64.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1); },
         Cause::Only64BitView, "only in the 64-bit view", "/reg:64"},
        /* 3 */
        {"only under HKCU", [](OrvlogConfig& t) { t.UserNumber(QZ_T("DebugType"), 1); },
         Cause::OnlyCurrentUser, "HKEY_CURRENT_USER", "reg delete HKCU\\Software\\"},
        /* 4 */
        {"a REG_SZ value under Modules",
         [](OrvlogConfig& t)
         {
             // DebugType is fine here, so the mistyped module value alone keeps the host silent:
             // the library's load refuses the whole configuration over it. That is why the problem
             // is more than that one module's setting being ignored.
             t.Number(QZ_T("DebugType"), 1);
             t.m_keys.SetText(QZ_T("DebugOutput\\Modules"), QZ_T("OrvAddIn"), REG_SZ, QZ_T("1"));
         },
         Cause::ModuleNotNumber, "Modules\\OrvAddIn is REG_SZ \"1\"",
         "orvlog set Modules\\OrvAddIn 1"},
        /* 5 */
        {"a Modules name of 260 characters",
         [](OrvlogConfig& t)
         {
             // A valid DebugType comes first in the rows that follow this pattern, since otherwise
             // the missing threshold would silence the host as well and hide which mistake was
             // found.
             t.Number(QZ_T("DebugType"), 1);
             t.Module(Wide(260, QZ_T('m')), 1);
         },
         Cause::ModuleNameTooLong, "has 260 characters", "Remove that value"},
        /* 6 */
        {"a Directory that does not exist",
         [](OrvlogConfig& t) { t.FileOnly(QZ_T("C:\\Missing")); }, Cause::DirectoryMissing,
         "\"C:\\Missing\" does not exist", "mkdir C:\\Missing"},
        /* 7 */
        {"a REG_EXPAND_SZ %TEMP%",
         [](OrvlogConfig& t) { t.FileOnly(QZ_T("%TEMP%\\logs"), REG_EXPAND_SZ); },
         Cause::DirectoryUnexpanded, "does not expand",
         "orvlog set Directory C:\\Users\\me\\Temp\\logs"},
        /* 8 */
        {"DebugType 0", [](OrvlogConfig& t) { t.Number(QZ_T("DebugType"), 0); },
         Cause::ThresholdZero, "DebugType is 0", "orvlog set DebugType information"},
        /* 9 */
        {"DebugType 4", [](OrvlogConfig& t) { t.Number(QZ_T("DebugType"), 4); },
         Cause::ThresholdTooHigh, "DebugType is 4", "orvlog set DebugType error"},
        {"DebugType 6", [](OrvlogConfig& t) { t.Number(QZ_T("DebugType"), 6); },
         Cause::ThresholdTooHigh, "not a set of bits",
         "As bits, 6 would be Warning and Error, which the threshold 2 writes: orvlog set "
         "DebugType warning."},
        {"DebugType 5", [](OrvlogConfig& t) { t.Number(QZ_T("DebugType"), 5); },
         Cause::ThresholdTooHigh, "so 4 and above write nothing",
         "information (1) for every type, or error (3)"},
        /* 10 */
        {"ExclusiveModules without OrvAddIn",
         [](OrvlogConfig& t)
         {
             // With ExclusiveModules on, only listed modules trace. Listing Other shows that the
             // list is in use and that OrvAddIn is silent because it is not on it.
             t.Number(QZ_T("DebugType"), 1);
             t.Number(QZ_T("ExclusiveModules"), 1);
             t.Module(QZ_T("Other"), 1);
         },
         Cause::ModuleNotListed, "does not list OrvAddIn", "orvlog set Modules\\OrvAddIn 1"},
        /* 11 */
        {"OrvAddIn listed as 0",
         [](OrvlogConfig& t)
         {
             // The spelling differs from OrvAddIn in case on purpose: the names are matched
             // without regard to case, and the sentence and the fix repeat the name as it is
             // stored, so the fix overwrites that value.
             t.Number(QZ_T("DebugType"), 1);
             t.Module(QZ_T("orvADDin"), 0);
         },
         Cause::ModuleSilenced, "lists orvADDin with 0", "orvlog set Modules\\orvADDin 1"},
        /* 12 */
        {"no output",
         [](OrvlogConfig& t)
         {
             t.Number(QZ_T("DebugType"), 1);
             // OutputToFile is not set and is off by default, so turning the debugger off leaves
             // no output at all.
             t.Number(QZ_T("OutputToDebugger"), 0);
         },
         Cause::NoOutput, "both off", "orvlog set OutputToDebugger 1"},
        /* 13 */
        {"a Directory that is a file",
         [](OrvlogConfig& t)
         {
             t.m_files.states["C:\\file"] = PathState::File;
             t.FileOnly(QZ_T("C:\\file"));
         },
         Cause::DirectoryNotDirectory, "is a file", "orvlog set Directory PATH"},
        /* 14 */
        {"a Directory that cannot be written",
         [](OrvlogConfig& t)
         {
             // 5 is Windows' access denied. C:\Logs still exists in the table, so the finding is
             // about writing and not about a missing directory.
             t.m_files.writeErrors["C:\\Logs"] = 5;
             t.FileOnly(QZ_T("C:\\Logs"));
         },
         Cause::DirectoryNotWritable, "cannot be written (error 5)", "write access"},
        /* 15 */
        {"a log file held by another writer",
         [](OrvlogConfig& t)
         {
             // The held file is known by its full path, so the name must be predictable:
             // AppendProcessIdToFile is set to 0, which gives OrvAddIn.log. The Directory's
             // trailing backslash also checks that the path is joined with a single one.
             t.m_files.held.insert("C:\\Logs\\OrvAddIn.log");
             t.FileOnly(QZ_T("C:\\Logs\\"));
             t.Number(QZ_T("AppendProcessIdToFile"), 0);
         },
         Cause::FileHeld, "C:\\Logs\\OrvAddIn.log is held open by another writer",
         "orvlog set AppendProcessIdToFile 1"},
        {"a link at a log file's name",
         [](OrvlogConfig& t)
         {
             t.FileOnly(QZ_T("C:\\Logs\\"));
             t.Number(QZ_T("AppendProcessIdToFile"), 0);
             // A link occupies the log file's name without any process having the file open, so it
             // is entered in heldNames and not in held, and leads to a cause and a fix of its own.
             t.m_files.heldNames.push_back({"C:\\Logs\\OrvAddIn.log", orvlog::NameHolder::Link});
         },
         Cause::FileNameHeld, "C:\\Logs\\OrvAddIn.log is a link, which the library never",
         "Remove it"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        SCOPED_TRACE("row " + std::to_string(i) + ": " + rows[i].what);
        // All three places are emptied because rows write to each of them: the library's view, the
        // 64-bit view and the current user's hive. A leftover in one would change the next row's
        // cause, as a copy elsewhere is a finding itself.
        m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
        m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_64KEY);
        m_registry.DeleteTree(HKEY_CURRENT_USER, m_base, 0);
        ResetFiles();
        // Runs after ResetFiles, since several rows add to the file table and the reset would undo
        // them.
        rows[i].setUp(*this);
        m_out.text.clear();
        EXPECT_EQ(1, orvlog::RunStatus(Context(), ""));
        // The status above and this call diagnose the same registry separately. The findings
        // obtained here are then searched for in the text printed there, which checks that status
        // prints sentence and fix unshortened.
        const orvlog::Diagnosis diagnosis = Diagnose();
        ASSERT_TRUE(diagnosis.Has(rows[i].cause)) << m_out.text;
        for (const orvlog::Finding& finding : diagnosis.findings)
        {
            if (finding.cause == rows[i].cause)
            {
                // A note would leave the exit code at 0. A cause in this table has to be one that
                // costs traces.
                EXPECT_NE(finding.scope, orvlog::Scope::Note);
                EXPECT_NE(std::string::npos, finding.because.find(rows[i].because))
                    << finding.because;
                EXPECT_NE(std::string::npos, finding.fix.find(rows[i].fix)) << finding.fix;
                EXPECT_NE(std::string::npos, m_out.text.find("problem: " + finding.because));
                EXPECT_NE(std::string::npos, m_out.text.find("  fix: " + finding.fix));
            }
        }
    }
}

// Things worth saying that cost no trace: the status still exits with 0.
TEST_F(OrvlogConfig, NotesLeaveTheExitCodeAlone)
{
    Number(QZ_T("DebugType"), 1);
    // The type is wrong, but the default the library falls back to is off, which is what "0" asks
    // for. Nothing is lost, so it is a note, unlike a mistyped "1".
    Text(QZ_T("OutputToFile"), REG_SZ, QZ_T("0"));
    // A misspelt name next to the correct one: the library does not read it, and the tool suggests
    // the name it resembles. The valid DebugType above keeps the configuration working.
    Number(QZ_T("DebugTyp"), 1);
    // Copies in the 64-bit view and under the current user hold other numbers than the one in
    // force. Since the library finds its value in its own view, they are reported as misleading
    // and not as the reason for silence.
    m_keys64.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 3);
    UserNumber(QZ_T("DebugType"), 2);
    EXPECT_EQ(0, orvlog::RunStatus(Context(), "")) << m_out.text;
    const orvlog::Diagnosis diagnosis = Diagnose();
    for (const Cause cause : {Cause::Also64BitView, Cause::AlsoCurrentUser, Cause::UnknownValue,
                              Cause::SwitchNotNumber})
    {
        EXPECT_TRUE(diagnosis.Has(cause)) << static_cast<int>(cause) << "\n" << m_out.text;
    }
    EXPECT_NE(std::string::npos, m_out.text.find("Did you mean DebugType?"));
    EXPECT_NE(std::string::npos, m_out.text.find("keeps its default, off"));
    EXPECT_NE(std::string::npos, m_out.text.find("log file         off"));
}

// A DebugType of another type that the library happens to read as a level still works.
TEST_F(OrvlogConfig, AMistypedThresholdThatWorksIsANote)
{
    // The library takes the first four bytes whatever the type. Here 2, 0, 0, 0 gives the
    // threshold 2, which works; the text "1" stored as REG_SZ gives 0x31, that is 49, which lets
    // nothing through. The same cause is therefore a note here and a problem there.
    m_registry.SetValue(HKEY_LOCAL_MACHINE, m_base + QZ_T("\\DebugOutput"), KEY_WOW64_32KEY,
                        QZ_T("DebugType"), REG_BINARY, {2, 0, 0, 0});
    const orvlog::Diagnosis diagnosis = Diagnose();
    EXPECT_EQ(0, diagnosis.ExitCode());
    ASSERT_TRUE(diagnosis.Has(Cause::ThresholdNotNumber));
    EXPECT_EQ("threshold        2: Warning and Error", diagnosis.settings[0]);
}

// A switch of another type keeps the library's default. That costs traces only where the
// default turns off the log file that was asked for, by the value's own text or number, or,
// where it says nothing readable, by a Directory; elsewhere it is a note. The fix stores what the
// value meant.
TEST_F(OrvlogConfig, AMistypedSwitchIsAProblemWhereItTurnsOffTheFileAskedFor)
{
    // problem tells which way a row goes: exit code 1 and the File scope, or 0 and Note. directory
    // adds a Directory value, the hint used when the switch's own data cannot be read as yes or
    // no.
    struct Row
    {
        const WCHAR* name;
        DWORD type;
        std::vector<uint8_t> data;
        bool directory; // Directory C:\Logs is set
        bool problem;
        const char* because; // a part of the cause
        const char* fix;
    };
    // Encodes ASCII text as the registry stores it, two bytes for each character with the low byte
    // first and a terminating zero. The loop returns after writing that zero, so "1" becomes 0x31,
    // 0, 0, 0 and the empty text would become two zero bytes.
    const auto text = [](const char* value)
    {
        std::vector<uint8_t> data;
        for (const char* c = value;; ++c)
        {
            data.push_back(static_cast<uint8_t>(*c));
            data.push_back(0);
            if (*c == 0)
            {
                return data;
            }
        }
    };
    // Rows 0 to 2 ask for the file by their own text or number, so losing it is a problem. Rows 3
    // and 4 hold the same unreadable data and differ only in Directory, which tips the balance.
    // Row 5 has a Directory too, but its "0" can be read and wins, so it is a note.
    const Row rows[] = {
        /* 0 */ {QZ_T("OutputToFile"), REG_SZ, text("1"), true, true,
                 "OutputToFile is REG_SZ \"1\"; the library reads only a REG_DWORD there and keeps "
                 "its default, off, so the log file it asks for receives nothing",
                 "orvlog set OutputToFile 1."},
        /* 1 */
        {QZ_T("OutputToFile"), REG_SZ, text("yes"), false, true, "the log file it asks for",
         "orvlog set OutputToFile 1."},
        /* 2 */
        {QZ_T("OutputToFile"),
         REG_BINARY,
         {1, 0, 0, 0},
         false,
         true,
         "REG_BINARY",
         "orvlog set OutputToFile 1."},
        /* 3 */
        {QZ_T("OutputToFile"), REG_MULTI_SZ, text("x"), true, true,
         "so the log file that Directory \"C:\\Logs\" is set for receives nothing",
         "orvlog set OutputToFile 1."},
        /* 4 */
        {QZ_T("OutputToFile"), REG_MULTI_SZ, text("x"), false, false, "keeps its default, off.",
         "orvlog set OutputToFile 1."},
        /* 5 */
        {QZ_T("OutputToFile"), REG_SZ, text("0"), true, false, "keeps its default, off.",
         "orvlog set OutputToFile 0."},
        /* 6 */
        {QZ_T("OutputToDebugger"), REG_SZ, text("0"), true, false, "keeps its default, on.",
         "orvlog set OutputToDebugger 0."},
        /* 7 */
        {QZ_T("PrependType"), REG_SZ, text("off"), false, false, "keeps its default, on.",
         "orvlog set PrependType 0."},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        // Clearing the 32-bit view is enough, because the rows of this test write nowhere else.
        m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
        Number(QZ_T("DebugType"), 1);
        if (row.directory)
        {
            Text(QZ_T("Directory"), REG_SZ, QZ_T("C:\\Logs"));
        }
        m_registry.SetValue(HKEY_LOCAL_MACHINE, m_base + QZ_T("\\DebugOutput"), KEY_WOW64_32KEY,
                            row.name, row.type, row.data);
        m_out.text.clear();
        EXPECT_EQ(row.problem ? 1 : 0, orvlog::RunStatus(Context(), ""));
        const orvlog::Diagnosis diagnosis = Diagnose();
        ASSERT_TRUE(diagnosis.Has(Cause::SwitchNotNumber)) << m_out.text;
        // Exactly one finding shows that the Directory, set while the file is off by default, does
        // not bring complaints of its own, such as one about unlimited growth.
        ASSERT_EQ(1u, diagnosis.findings.size()) << m_out.text;
        const orvlog::Finding& finding = diagnosis.findings[0];
        EXPECT_EQ(row.problem ? orvlog::Scope::File : orvlog::Scope::Note, finding.scope);
        EXPECT_NE(std::string::npos, finding.because.find(row.because)) << finding.because;
        EXPECT_EQ(std::string("Store it as a REG_DWORD: ") + row.fix, finding.fix);
        if (row.problem)
        {
            EXPECT_NE(std::string::npos,
                      m_out.text.find("Result: the log file receives nothing; the debugger "
                                      "output works (1 problem)."))
                << m_out.text;
        }
    }
}

// What is wrong with the Directory costs the log file's lines while the file is on, and nothing
// yet while it is off: a problem then, a note now, each with its fix.
TEST_F(OrvlogConfig, ABadDirectoryIsANoteWhileTheFileIsOffAndAProblemWhileOn)
{
    struct Row
    {
        std::string directory;
        DWORD type;
        Cause cause;
        const char* because;
        const char* fix;
    };
    // Three characters for the drive and 236 more make the 239 that row 5 expects. The directory
    // alone is not the measure: the log file's name is added to it, and the sum is what has to
    // fit.
    const std::string deep = "C:\\" + std::string(236, 'd');
    const Row rows[] = {
        /* 0 */ {"C:\\Missing", REG_SZ, Cause::DirectoryMissing, "does not exist",
                 "mkdir C:\\Missing"},
        /* 1 */ {"C:\\file", REG_SZ, Cause::DirectoryNotDirectory, "is a file", "Directory PATH"},
        /* 2 */
        {"C:\\Locked", REG_SZ, Cause::DirectoryNotWritable, "cannot be written (error 5)",
         "write access"},
        /* 3 */
        {"%TEMP%\\logs", REG_EXPAND_SZ, Cause::DirectoryUnexpanded, "does not expand",
         "orvlog set Directory C:\\Users\\me\\Temp\\logs"},
        /* 4 */
        {"logs", REG_SZ, Cause::DirectoryRelative, "is relative", "orvlog set Directory C:\\Logs"},
        /* 5 */
        {deep, REG_SZ, Cause::DirectoryTooLong, "239 characters long", "a shorter path"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        // The same bad directory is judged with the file on and off. Just the severity may change
        // with the switch; cause and fix stay the same.
        for (const bool on : {true, false})
        {
            const Row& row = rows[i];
            SCOPED_TRACE("row " + std::to_string(i) + (on ? ", file on" : ", file off"));
            m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
            ResetFiles();
            // The directories of the rows are entered after the reset. logs and the long path
            // exist and can be written, so the finding in those rows comes from the form of the
            // path and not from its absence.
            m_files.states["C:\\file"] = PathState::File;
            m_files.states["C:\\Locked"] = PathState::Directory;
            m_files.writeErrors["C:\\Locked"] = 5;
            m_files.states["logs"] = PathState::Directory;
            m_files.states[deep] = PathState::Directory;
            Number(QZ_T("DebugType"), 1);
            Number(QZ_T("OutputToFile"), on ? 1 : 0);
            // A file size together with a count bounds the growth. Without these two the rows with
            // the file on would get a second finding about unlimited log files, and the count of
            // one below would fail.
            Number(QZ_T("MaxFileSize"), 64);
            Number(QZ_T("MaxFiles"), 5);
            Text(QZ_T("Directory"), row.type, orvlog::FromUtf8<WCHAR>(row.directory));
            m_out.text.clear();
            EXPECT_EQ(on ? 1 : 0, orvlog::RunStatus(Context(), "")) << m_out.text;
            const orvlog::Diagnosis diagnosis = Diagnose();
            ASSERT_EQ(1u, diagnosis.findings.size()) << m_out.text;
            const orvlog::Finding& finding = diagnosis.findings[0];
            EXPECT_EQ(row.cause, finding.cause) << finding.because;
            EXPECT_EQ(on ? orvlog::Scope::File : orvlog::Scope::Note, finding.scope);
            EXPECT_NE(std::string::npos, finding.because.find(row.because)) << finding.because;
            // Searching for an empty string succeeds in any text, so this line asks for something
            // just in the runs with the file off: there the sentence must say why the mistake
            // costs nothing yet.
            EXPECT_NE(std::string::npos, finding.because.find(on ? "" : "OutputToFile is off"))
                << finding.because;
            EXPECT_NE(std::string::npos, finding.fix.find(row.fix)) << finding.fix;
        }
    }
    // The path's length counts with the log file's name: the same directory holds when the name
    // is short, and the limit counts UTF-16 units, not bytes.
    m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
    // 3 + 228 = 231 characters, eight fewer than the directory refused above, which leaves room
    // for the log file's name.
    const std::string shorter = "C:\\" + std::string(228, 'd');
    const std::string accented = "C:\\" + []
    {
        std::string text;
        for (int i = 0; i < 200; ++i)
        {
            // One accented letter takes two bytes in UTF-8 and one unit in UTF-16. The path is 3 +
            // 400 = 403 bytes but 203 units, so a limit applied to bytes would refuse a directory
            // that Windows accepts.
            text += "\xC3\xA9";
        }
        return text;
    }();
    // Both passes write to the same key. The second Directory replaces the first, so no clearing
    // is needed between them.
    for (const std::string& directory : {shorter, accented})
    {
        m_files.states[directory] = PathState::Directory;
        FileOnly(orvlog::FromUtf8<WCHAR>(directory));
        Number(QZ_T("MaxFileSize"), 64);
        Number(QZ_T("MaxFiles"), 5);
        const orvlog::Diagnosis diagnosis = Diagnose();
        EXPECT_FALSE(diagnosis.Has(Cause::DirectoryTooLong)) << directory.size();
        EXPECT_EQ(0, diagnosis.ExitCode());
    }
}

TEST_F(OrvlogConfig, TheLogFilesPathFollowsTheHostAndTheDirectory)
{
    Number(QZ_T("DebugType"), 3);
    Number(QZ_T("OutputToFile"), 1);
    // Without a Directory the log file goes beside the host's executable, which is not known when
    // no host is named. The path then shows a placeholder, and the finding that goes with it is a
    // note that leaves the exit code at 0.
    orvlog::Diagnosis diagnosis = Diagnose();
    EXPECT_EQ("<directory of the host executable>\\OrvAddIn-0x<pid>.log", diagnosis.logFile);
    EXPECT_TRUE(diagnosis.Has(Cause::HostDirectoryUnknown));
    EXPECT_EQ(0, diagnosis.ExitCode());

    // Naming the host supplies the directory. The process id stays a placeholder, since it is not
    // known before the host runs.
    diagnosis = Diagnose("C:\\Apps\\host.exe");
    EXPECT_EQ("C:\\Apps\\OrvAddIn-0x<pid>.log", diagnosis.logFile);
    EXPECT_FALSE(diagnosis.Has(Cause::HostDirectoryUnknown));
    // With the host's directory in use its write error becomes the log file's problem. The entry
    // stays for the rest of the test, where it must stop mattering once a Directory is set.
    m_files.writeErrors["C:\\Apps"] = 5;
    EXPECT_TRUE(Diagnose("C:\\Apps\\host.exe").Has(Cause::DirectoryNotWritable));
    EXPECT_TRUE(Diagnose("C:\\Elsewhere\\host.exe").Has(Cause::HostMissing));

    // Two trailing backslashes are reduced to one separator in the path below. C:\Apps still
    // refuses writing at this point, yet the exit code is 0: the Directory replaces the host's own
    // directory, so that error no longer counts.
    Text(QZ_T("Directory"), REG_SZ, QZ_T("C:\\Logs\\\\"));
    Number(QZ_T("AppendProcessIdToFile"), 0);
    diagnosis = Diagnose("C:\\Apps\\host.exe");
    EXPECT_EQ("C:\\Logs\\OrvAddIn.log", diagnosis.logFile);
    EXPECT_EQ(0, diagnosis.ExitCode());
    EXPECT_EQ("log file         on: C:\\Logs\\OrvAddIn.log", diagnosis.settings[2]);
}

// The OrvAdLog.dll the host would load is looked for where the loader looks, and judged from its
// headers: a host that cannot load it does not start, whatever the configuration.
TEST_F(OrvlogConfig, TheHostsDllIsWhereTheLoaderLooksAndOfItsBitness)
{
    Number(QZ_T("DebugType"), 3);
    Number(QZ_T("OutputToFile"), 1);
    // Each layout starts from the healthy DLL and spoils one property. The API set is no defect:
    // names that begin with api-ms-win- are resolved by Windows itself and need no file, so the
    // DLL that imports one must pass.
    PeLayout program;
    program.characteristics = orvlog::kImageExecutable;
    PeLayout noTraceE;
    noTraceE.exports = {"TraceI", "TraceW"};
    PeLayout cppRuntime;
    cppRuntime.imports = {"KERNEL32.dll", "libstdc++-6.dll"};
    PeLayout apiSet;
    apiSet.imports = {"api-ms-win-crt-runtime-l1-1-0.dll", "KERNEL32.dll"};
    PeLayout arm;
    // Neither of the two machines the tool knows. The expected sentence shows the number itself,
    // as there is no bitness to compare with the host's.
    arm.machine = 0x01C4;
    PeLayout cut;
    cut.cut = 0x300;
    PeLayout dll64;
    dll64.machine = orvlog::kMachineAmd64;
    const std::string beside = "C:\\Apps\\OrvAdLog.dll";
    // The host is put in place for every row, so HostMissing cannot arise; as a row's cause it
    // marks the cases where the DLL is fine and no finding with that cause may appear. says is
    // then not looked at.
    const struct
    {
        const char* name;
        uint16_t host;
        const char* where; // the one DLL's place, nullptr for none
        std::vector<uint8_t> dll;
        Cause cause;
        int exitCode;
        const char* says;
    } rows[] = {
        {"beside", orvlog::kMachineI386, "C:\\Apps", PeFile(PeLayout()), Cause::HostMissing, 0, ""},
        {"64-bit", orvlog::kMachineAmd64, "C:\\Apps", PeFile(dll64), Cause::HostMissing, 0, ""},
        {"missing",
         orvlog::kMachineI386,
         nullptr,
         {},
         Cause::LibraryMissing,
         1,
         "No OrvAdLog.dll lies beside the host C:\\Apps\\host.exe or where the DLL search order "
         "looks next (C:\\Windows\\SysWOW64, C:\\Windows\\System, C:\\Windows, C:\\Tools)"},
        {"on PATH", orvlog::kMachineI386, "C:\\Tools", PeFile(PeLayout()), Cause::LibraryElsewhere,
         0, "The host loads C:\\Tools\\OrvAdLog.dll"},
        {"other bitness", orvlog::kMachineAmd64, "C:\\Apps", PeFile(PeLayout()),
         Cause::LibraryOtherBitness, 1,
         "C:\\Apps\\OrvAdLog.dll is the 32-bit OrvAdLog.dll and the host is 64-bit"},
        {"other bitness found later", orvlog::kMachineI386, "C:\\Windows", PeFile(dll64),
         Cause::LibraryOtherBitness, 1, "C:\\Windows\\OrvAdLog.dll is the 64-bit OrvAdLog.dll"},
        {"text",
         orvlog::kMachineI386,
         "C:\\Apps",
         {'M', 'Z', 'x'},
         Cause::LibraryNotLoadable,
         1,
         "it is not a Windows DLL"},
        {"cut", orvlog::kMachineI386, "C:\\Apps", PeFile(cut), Cause::LibraryNotLoadable, 1,
         "its PE headers or tables are cut short or damaged"},
        {"program", orvlog::kMachineI386, "C:\\Apps", PeFile(program), Cause::LibraryNotLoadable, 1,
         "it is a program, not a DLL"},
        {"exports", orvlog::kMachineI386, "C:\\Apps", PeFile(noTraceE), Cause::LibraryNotLoadable,
         1, "it does not export TraceE"},
        {"imports", orvlog::kMachineI386, "C:\\Apps", PeFile(cppRuntime), Cause::LibraryNotLoadable,
         1, "it imports libstdc++-6.dll, which is neither"},
        {"api set", orvlog::kMachineI386, "C:\\Apps", PeFile(apiSet), Cause::HostMissing, 0, ""},
        {"arm", orvlog::kMachineI386, "C:\\Apps", PeFile(arm), Cause::LibraryNotLoadable, 1,
         "it is built for machine 0x01C4"},
    };
    for (const auto& row : rows)
    {
        ResetFiles();
        // ResetFiles has put a good DLL beside the host. It is taken out of both tables, so the
        // one the row places, if any, is the only one the search can find.
        m_files.images.erase(beside);
        m_files.states.erase(beside);
        m_files.Put("C:\\Apps\\host.exe", PeFile(HostLayout(row.host)));
        if (row.where != nullptr)
        {
            m_files.Put(std::string(row.where) + "\\OrvAdLog.dll", row.dll);
        }
        const orvlog::Diagnosis diagnosis = Diagnose("C:\\Apps\\host.exe");
        EXPECT_EQ(row.exitCode, diagnosis.ExitCode()) << row.name;
        // The path of the DLL found is reported even when it turns out unusable, so a user can see
        // which copy is in the way. When none is found it is empty.
        EXPECT_EQ(row.where == nullptr ? "" : std::string(row.where) + "\\OrvAdLog.dll",
                  diagnosis.library)
            << row.name;
        const auto finding =
            std::find_if(diagnosis.findings.begin(), diagnosis.findings.end(),
                         [&](const orvlog::Finding& found) { return found.cause == row.cause; });
        if (row.cause == Cause::HostMissing)
        {
            EXPECT_EQ(diagnosis.findings.end(), finding) << row.name;
            // A DLL in the host's own directory is the expected place. One found further along the
            // search order is reported with a note, as in the PATH row, even though it loads.
            EXPECT_TRUE(diagnosis.libraryBeside) << row.name;
            continue;
        }
        ASSERT_NE(diagnosis.findings.end(), finding) << row.name;
        EXPECT_NE(std::string::npos, finding->because.find(row.says))
            << row.name << ": " << finding->because;
    }

    // Where it was found shows with its version; the fix names the bitness the host needs.
    ResetFiles();
    orvlog::Report(Diagnose("C:\\Apps\\host.exe"), m_out);
    EXPECT_NE(std::string::npos,
              m_out.text.find("Beside the host: C:\\Apps\\OrvAdLog.dll: 1.0.0.0, 32-bit\n"))
        << m_out.text;
    // Taking the DLL away and swapping the host for a 64-bit one shows that the fix follows the
    // host's machine: the DLL that was there was the 32-bit one. The missing library is the first
    // finding because without it the host does not start.
    m_files.images.erase(beside);
    m_files.states.erase(beside);
    m_files.Put("C:\\Apps\\host.exe", PeFile(HostLayout(orvlog::kMachineAmd64)));
    const orvlog::Diagnosis missing = Diagnose("C:\\Apps\\host.exe");
    ASSERT_FALSE(missing.findings.empty());
    EXPECT_EQ("Copy the 64-bit OrvAdLog.dll beside the host: C:\\Apps\\OrvAdLog.dll.",
              missing.findings[0].fix);
    // A host that is no program says so, and nothing is judged.
    m_files.Put("C:\\Apps\\host.exe", {'#', '!'});
    // The two bytes are not even an MZ signature. Without readable headers the host's bitness is
    // unknown, so there is nothing to compare a DLL with.
    EXPECT_TRUE(Diagnose("C:\\Apps\\host.exe").Has(Cause::HostNotProgram));
}

// A file cut short anywhere is refused, never read past its end; whole, it gives back its tables.
TEST(OrvlogPeImage, AFileCutAnywhereIsRefusedAndAWholeOneReadsBack)
{
    for (const uint16_t machine : {orvlog::kMachineI386, orvlog::kMachineAmd64})
    {
        PeLayout layout;
        layout.machine = machine;
        const std::vector<uint8_t> whole = PeFile(layout);
        orvlog::PeImage image;
        // The last round is the whole file, and the assertions after the loop depend on that,
        // because image then holds the result of that read. All 2049 lengths from 0 to 0x800 are
        // tried for each machine.
        for (size_t size = 0; size <= whole.size(); ++size)
        {
            const orvlog::PeRead read = orvlog::ReadPeImage(
                [&](uint64_t offset, void* data, size_t count)
                {
                    // Pretends that the file ends after size bytes while whole keeps all of them.
                    // A reader that did not check the result of a read would be caught by its
                    // answer, not by a crash.
                    if (offset > size || count > size - offset)
                    {
                        return false;
                    }
                    std::copy_n(whole.begin() + static_cast<std::ptrdiff_t>(offset), count,
                                static_cast<uint8_t*>(data));
                    return true;
                },
                image);
            EXPECT_EQ(size == whole.size(), read == orvlog::PeRead::Image) << size;
            // The signatures and the file header after them tell a PE file.
            EXPECT_EQ(size < 0x40 + 24, read == orvlog::PeRead::NotImage) << size;
        }
        EXPECT_EQ(machine, image.machine);
        EXPECT_EQ(layout.exports, image.exports);
        EXPECT_EQ(layout.imports, image.imports);
        EXPECT_EQ(machine == orvlog::kMachineAmd64 ? orvlog::kOptionalPe32Plus
                                                   : orvlog::kOptionalPe32,
                  image.optionalMagic);
    }
}

// After enable the library's own load finds a configuration that logs; the same command again
// leaves the registry as it was, and enable replaces whatever silenced the host before.
TEST_F(OrvlogConfig, EnableWritesAConfigurationThatLogsAndIsIdempotent)
{
    // Both values are ones that silence a host: the text "1" read as 49, and a module value of the
    // wrong type. enable has to replace the first and remove or replace the second, or its own
    // configuration would not work.
    Text(QZ_T("DebugType"), REG_SZ, QZ_T("1"));
    m_keys.SetText(QZ_T("DebugOutput\\Modules"), QZ_T("OrvAddIn"), REG_SZ, QZ_T("1"));
    orvlog::EnableSettings settings;
    settings.level = 2;
    settings.file = true;
    settings.directory = "C:\\Logs";
    settings.pidInName = false;
    settings.prefixTid = false;
    settings.modules = {{"OrvAddIn", true}, {"Other", false}};
    // With exclusive on, OrvAddIn has to be in the list to trace. Other is listed with 0 to show
    // that a silenced module is stored as such and not left out.
    settings.exclusive = true;
    EXPECT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_out.text << m_err.text;
    // The raw contents are compared instead of the parsed settings, so a changed type or a
    // leftover value would show as well.
    const std::vector<std::string> first = Dump();
    EXPECT_EQ(0, orvlog::RunEnable(Context(), settings));
    EXPECT_EQ(first, Dump());

    const orvlog::Diagnosis diagnosis = Diagnose();
    // No findings, not even notes, although no limits were given: enable writes limits of its own,
    // so the growth of the log files is bounded.
    EXPECT_TRUE(diagnosis.findings.empty()) << m_out.text;
    const orvlog::Effective effective = orvlog::ReadSnapshot(m_registry, m_base).effective;
    EXPECT_TRUE(effective.loaded);
    EXPECT_EQ(2, effective.threshold);
    EXPECT_EQ(1u, effective.outputToDebugger);
    EXPECT_EQ(1u, effective.outputToFile);
    EXPECT_EQ(0u, effective.appendProcessIdToFile);
    EXPECT_EQ(0u, effective.prependThreadId);
    EXPECT_EQ(1u, effective.prependDateTime);
    EXPECT_EQ("C:\\Logs", effective.directory);
    EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{"OrvAddIn", 1}, {"Other", 0}}),
              effective.modules);
    EXPECT_TRUE(m_err.text.empty()) << m_err.text;
}

// enable --file D then enable --level warning: alone the second replaces, so the file is off
// again and it says so; with --merge the file stays on and only DebugType changes.
TEST_F(OrvlogConfig, EnableReplacesAndMergeChangesOnlyTheValuesGiven)
{
    orvlog::EnableSettings file;
    file.file = true;
    file.directory = "C:\\Logs";
    // given names the flags that were on the command line. With merge it separates what the user
    // asked for from what merely holds a default in the settings, so the others are not written.
    file.given = {"file"};
    ASSERT_EQ(0, orvlog::RunEnable(Context(), file)) << m_err.text;
    orvlog::EnableSettings warning;
    warning.level = 2;
    warning.given = {"level"};
    // The merge has to come first. The plain enable removes the file output, and a merge after it
    // would have nothing left to keep.
    for (const bool merge : {true, false})
    {
        warning.merge = merge;
        m_out.text.clear();
        EXPECT_EQ(0, orvlog::RunEnable(Context(), warning)) << m_err.text;
        const orvlog::Effective effective = orvlog::ReadSnapshot(m_registry, m_base).effective;
        EXPECT_EQ(2, effective.threshold) << merge;
        EXPECT_EQ(merge ? 1u : 0u, effective.outputToFile) << merge;
        // The replacing run drops the Directory too, not just the switch, so no setting of the
        // earlier command survives it.
        EXPECT_EQ(merge ? "C:\\Logs" : "", effective.directory) << merge;
        EXPECT_EQ(1u, effective.outputToDebugger) << merge;
        EXPECT_NE(std::string::npos,
                  m_out.text.find(merge ? "Changed the values given" : "Replaced "))
            << m_out.text;
    }
}

TEST_F(OrvlogConfig, EnableRefusesADirectoryTheLibraryCannotUse)
{
    orvlog::EnableSettings settings;
    settings.file = true;
    for (const char* directory : {"C:\\Missing", "%TEMP%\\logs"})
    {
        settings.directory = directory;
        // Cleared in each pass, so after the loop the text is that of the second directory alone.
        // The check below then shows that the refusal of %TEMP%\logs offers the expanded path.
        m_err.text.clear();
        EXPECT_EQ(1, orvlog::RunEnable(Context(), settings));
        EXPECT_NE(std::string::npos, m_err.text.find(directory)) << m_err.text;
    }
    EXPECT_NE(std::string::npos, m_err.text.find("C:\\Users\\me\\Temp\\logs")) << m_err.text;
    // The refusal comes before the first write: no part of a configuration is left behind by
    // either attempt.
    EXPECT_TRUE(Diagnose().Has(Cause::NoConfiguration));
}

// enable bounds the log files unless told not to, and status says what bounds them then.
TEST_F(OrvlogConfig, EnableWritesLimitsThatTheFlagsOverride)
{
    orvlog::EnableSettings settings;
    settings.file = true;
    settings.directory = "C:\\Logs";
    EXPECT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_err.text;
    orvlog::Effective effective = orvlog::ReadSnapshot(m_registry, m_base).effective;
    // The three defaults fit together: 20 files of 10240 KiB, that is 10 MiB, make the 200 MiB of
    // the total.
    EXPECT_EQ(10240u, effective.maxFileSize);
    EXPECT_EQ(20u, effective.maxFiles);
    EXPECT_EQ(200u, effective.maxTotalSize);
    orvlog::Diagnosis diagnosis = Diagnose();
    EXPECT_TRUE(diagnosis.findings.empty()) << m_out.text;
    EXPECT_EQ("file limits      MaxFileSize 10240 KiB, MaxFiles 20, MaxTotalSize 200 MiB",
              diagnosis.settings.at(6));

    // 0 means no limit, and enable takes it as a choice and does not put its default back. What is
    // left is a size for one file without a count or a total, so the number of files can grow and
    // status says so.
    settings.maxFileSize = 64;
    settings.maxFiles = 0;
    settings.maxTotalSize = 0;
    EXPECT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_err.text;
    effective = orvlog::ReadSnapshot(m_registry, m_base).effective;
    EXPECT_EQ(64u, effective.maxFileSize);
    EXPECT_EQ(0u, effective.maxFiles);
    EXPECT_EQ(0u, effective.maxTotalSize);
    diagnosis = Diagnose();
    // Limits that are 0 are left out of the line instead of being shown as zeros.
    EXPECT_EQ("file limits      MaxFileSize 64 KiB", diagnosis.settings.at(6));
    EXPECT_TRUE(diagnosis.Has(Cause::GrowthUnbounded));
}

// Growth is bounded only by a size of a file together with a count or a total; status says what
// is missing, as a note, and only where the log file is on.
TEST_F(OrvlogConfig, AnUnboundedLogIsANoteThatNamesTheLimits)
{
    struct Row
    {
        DWORD size, files, total;
        bool file;
        const char* fix; // empty: no note
    };
    // The rows pair each limit with the lack of the others. A count or a total without a file size
    // bounds nothing, as one file could still grow, so those rows ask for MaxFileSize; a file size
    // alone asks for either of the other two.
    const Row rows[] = {
        {0, 0, 0, true, "orvlog set MaxFiles 20"},
        {0, 0, 0, false, ""},
        {64, 0, 0, true, "orvlog set MaxFiles 20 or orvlog set MaxTotalSize 200"},
        {0, 5, 0, true, "orvlog set MaxFileSize 10240"},
        {0, 0, 1, true, "orvlog set MaxFileSize 10240"},
        {64, 5, 0, true, ""},
        {64, 0, 1, true, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::to_string(row.size) + " " + std::to_string(row.files) + " " +
                     std::to_string(row.total) + (row.file ? " file" : " no file"));
        m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
        FileOnly(QZ_T("C:\\Logs"));
        // FileOnly turns the debugger output off. It is turned on again so that the row with the
        // file off still has an output; otherwise that row would be a problem and the exit code 1.
        Number(QZ_T("OutputToDebugger"), 1);
        Number(QZ_T("OutputToFile"), row.file ? 1 : 0);
        Number(QZ_T("MaxFileSize"), row.size);
        Number(QZ_T("MaxFiles"), row.files);
        Number(QZ_T("MaxTotalSize"), row.total);
        m_out.text.clear();
        EXPECT_EQ(0, orvlog::RunStatus(Context(), ""));
        const orvlog::Diagnosis diagnosis = Diagnose();
        // The empty string stands for no note, so its first character decides whether the cause is
        // expected.
        ASSERT_EQ(*row.fix != 0, diagnosis.Has(Cause::GrowthUnbounded)) << m_out.text;
        for (const orvlog::Finding& finding : diagnosis.findings)
        {
            if (finding.cause == Cause::GrowthUnbounded)
            {
                EXPECT_EQ(orvlog::Scope::Note, finding.scope);
                EXPECT_NE(std::string::npos, finding.fix.find(row.fix)) << finding.fix;
                EXPECT_NE(std::string::npos, m_out.text.find("note: " + finding.because));
            }
        }
    }
}

// A limit stored as another type is no limit to the library: a note with the number to store.
TEST_F(OrvlogConfig, ALimitOfAnotherTypeIsANote)
{
    FileOnly(QZ_T("C:\\Logs"));
    Number(QZ_T("MaxFileSize"), 64);
    Text(QZ_T("MaxFiles"), REG_SZ, QZ_T("5"));
    // The bytes would make the number 1, but the type is not the one the library reads for a
    // limit. The fix for the text "5" keeps the number that was meant, while for this binary value
    // it proposes 200, the same total that enable writes.
    m_registry.SetValue(HKEY_LOCAL_MACHINE, m_base + QZ_T("\\DebugOutput"), KEY_WOW64_32KEY,
                        QZ_T("MaxTotalSize"), REG_BINARY, {1, 0, 0, 0});
    const orvlog::Diagnosis diagnosis = Diagnose();
    EXPECT_EQ(0, diagnosis.ExitCode());
    std::vector<std::string> fixes;
    for (const orvlog::Finding& finding : diagnosis.findings)
    {
        if (finding.cause == Cause::LimitNotNumber)
        {
            EXPECT_EQ(orvlog::Scope::Note, finding.scope);
            fixes.push_back(finding.fix);
        }
    }
    EXPECT_EQ((std::vector<std::string>{"Store it as a REG_DWORD: orvlog set MaxFiles 5.",
                                        "Store it as a REG_DWORD: orvlog set MaxTotalSize 200."}),
              fixes);
    // Both mistyped limits count as absent. MaxFileSize 64 is then the sole one in force, and a
    // size alone does not bound the log.
    EXPECT_TRUE(diagnosis.Has(Cause::GrowthUnbounded));
    EXPECT_EQ("file limits      MaxFileSize 64 KiB", diagnosis.settings.at(6));
}

// status counts the files of the logger's pattern in the directory in force, those of every
// process and sequence, and no other name.
TEST_F(OrvlogConfig, StatusCountsTheLogFilesOfTheDirectoryInForce)
{
    FileOnly(QZ_T("C:\\Logs"));
    Number(QZ_T("MaxFileSize"), 64);
    Number(QZ_T("MaxFiles"), 5);
    // Three of the six count: the two with a process id and the one with a sequence number, whose
    // different case does not matter. They add up to 1000 + 24 + 1024 = 2048 bytes. A longer
    // module name, another ending and another directory are left out, and their 5000 bytes would
    // be seen at once in the sum.
    m_files.logFiles = {
        {"C:\\Logs\\OrvAddIn-0x0124.log", 1000},     {"C:\\Logs\\OrvAddIn-0x0124.1.log", 24},
        {"C:\\Logs\\orvaddin.2.log", 1024},          {"C:\\Logs\\OrvAddInX.log", 5000},
        {"C:\\Logs\\OrvAddIn-0x0124.log.bak", 5000}, {"C:\\Apps\\OrvAddIn.log", 5000},
    };
    // 3 GiB is 3221225472, which still fits an unsigned 32-bit number; a signed shift would
    // overflow.
    m_files.freeBytes = 3u << 30;
    orvlog::Diagnosis diagnosis = Diagnose();
    EXPECT_TRUE(diagnosis.counted);
    EXPECT_EQ(3u, diagnosis.logFiles);
    EXPECT_EQ(2048u, diagnosis.logBytes);
    EXPECT_EQ("file limits      MaxFileSize 64 KiB, MaxFiles 5", diagnosis.settings.at(6));
    EXPECT_EQ("log files        3 files, 2.0 KiB (2048 bytes); 3.0 GiB (3221225472 bytes) free on "
              "its disk",
              diagnosis.settings.at(7));

    // Keeps the first file alone, to check the singular and a size below one KiB, which is printed
    // in bytes without a rounded figure.
    m_files.logFiles.resize(1);
    m_files.freeKnown = false;
    diagnosis = Diagnose();
    EXPECT_EQ("log files        1 file, 1000 bytes; the free space of its disk is unknown",
              diagnosis.settings.at(7));

    // Beside a host that is not named there is no directory to count in.
    m_registry.DeleteValue(HKEY_LOCAL_MACHINE, m_base + QZ_T("\\DebugOutput"), KEY_WOW64_32KEY,
                           QZ_T("Directory"));
    // The line about the log files is the eighth, at index 7. With seven lines it is missing
    // altogether, so status does not claim that there are no files where it could not look.
    diagnosis = Diagnose();
    EXPECT_FALSE(diagnosis.counted);
    EXPECT_EQ(7u, diagnosis.settings.size());
}

// Every name set writes lands in the field of the library's load that it names.
TEST_F(OrvlogConfig, SetWritesWhatTheLibraryReads)
{
    using Field = uint32_t orvlog::Effective::*;
    // Pairs each name with a pointer to the member it must reach. A name that ended up in a
    // neighbouring switch would show, as each is checked through its own pointer.
    const std::pair<const char*, Field> switches[] = {
        {"OutputToDebugger", &orvlog::Effective::outputToDebugger},
        {"OutputToFile", &orvlog::Effective::outputToFile},
        {"AppendProcessIdToFile", &orvlog::Effective::appendProcessIdToFile},
        {"PrependThreadId", &orvlog::Effective::prependThreadId},
        {"PrependProcessId", &orvlog::Effective::prependProcessId},
        {"PrependDateTime", &orvlog::Effective::prependDateTime},
        {"PrependModuleName", &orvlog::Effective::prependModuleName},
        {"AppendNewLine", &orvlog::Effective::appendNewLine},
        {"PrependType", &orvlog::Effective::prependType},
        {"ExclusiveModules", &orvlog::Effective::exclusiveModules},
    };
    // Takes the same way as the command line, parsing first and writing then. Both steps are
    // expected to succeed for every value passed in this test.
    const auto set = [&](const std::string& name, const std::string& value)
    {
        orvlog::Setting setting;
        std::string error;
        EXPECT_TRUE(orvlog::ParseSetting(name, value, setting, error)) << error;
        EXPECT_EQ(0, orvlog::RunSet(Context(), setting)) << m_err.text;
    };
    set("debugtype", "-1");
    for (const auto& entry : switches)
    {
        set(entry.first, "7");
    }
    set("Directory", "C:\\Logs");
    set("Modules\\OrvAddIn", "on");
    // The names were given in lower case in part, and DebugType as a negative number. -1 has to
    // come back signed, as a threshold below every type; read as unsigned it would be the highest
    // one.
    orvlog::Effective effective = orvlog::ReadSnapshot(m_registry, m_base).effective;
    EXPECT_EQ(-1, effective.debugType);
    EXPECT_EQ(-1, effective.threshold);
    for (const auto& entry : switches)
    {
        // 7 instead of 1 shows that the number is stored as given and not turned into a plain on.
        EXPECT_EQ(7u, effective.*(entry.second)) << entry.first;
    }
    EXPECT_EQ("C:\\Logs", effective.directory);
    EXPECT_EQ((std::vector<std::pair<std::string, uint32_t>>{{"OrvAddIn", 1}}), effective.modules);
    EXPECT_NE(std::string::npos, m_out.text.find("Set DebugType = -1 (REG_DWORD)")) << m_out.text;

    for (const char* name : {"Directory", "Modules\\OrvAddIn", "OutputToFile"})
    {
        orvlog::Setting setting;
        std::string error;
        ASSERT_TRUE(orvlog::ParseUnsetting(name, setting, error)) << error;
        EXPECT_EQ(0, orvlog::RunSet(Context(), setting));
        // Unsetting a value that is no longer there succeeds, so a script can repeat the command.
        EXPECT_EQ(0, orvlog::RunSet(Context(), setting)) << "a second time";
    }
    effective = orvlog::ReadSnapshot(m_registry, m_base).effective;
    EXPECT_EQ("", effective.directory);
    EXPECT_TRUE(effective.modules.empty());
    EXPECT_EQ(0u, effective.outputToFile);
}

// set, unset and enable print, after writing, the problems of the configuration they leave and
// the notes about it, each with its fix, then one line of status; set keeps its exit code 0 for
// a value written, enable gives status's.
TEST_F(OrvlogConfig, SetAndEnablePrintTheProblemsOfTheConfigurationTheyLeave)
{
    // An empty value means unset. The output is cleared before the command, so the returned text
    // belongs to that one command and a search at position 0 checks how it begins.
    const auto set = [&](const std::string& name, const std::string& value)
    {
        orvlog::Setting setting;
        std::string error;
        EXPECT_TRUE(value.empty() ? orvlog::ParseUnsetting(name, setting, error)
                                  : orvlog::ParseSetting(name, value, setting, error))
            << error;
        m_out.text.clear();
        EXPECT_EQ(0, orvlog::RunSet(Context(), setting)) << m_err.text;
        return m_out.text;
    };
    const auto has = [](const std::string& text, const std::string& part)
    { return text.find(part) != std::string::npos; };

    FileOnly(QZ_T("C:\\Logs"));
    Number(QZ_T("MaxFileSize"), 64);
    Number(QZ_T("MaxFiles"), 5);
    // The log file is the only output here, so its missing directory means that no trace arrives
    // anywhere. That is why the status line says nothing is written, although the threshold that
    // was just set is good.
    m_files.states.erase("C:\\Logs");
    std::string out = set("DebugType", "2");
    EXPECT_EQ(0u, out.find("Set DebugType = 2 (REG_DWORD) in HKLM\\")) << out;
    EXPECT_TRUE(has(out, "\nproblem: Directory \"C:\\Logs\" does not exist")) << out;
    EXPECT_TRUE(has(out, "\n  fix: Create it (mkdir C:\\Logs)")) << out;
    EXPECT_TRUE(
        has(out, "\nStatus: nothing is written (1 problem); orvlog status shows the rest.\n"))
        << out;

    // DebugType 7 as if bits for every type: why it writes nothing, and the threshold meant.
    m_files.states["C:\\Logs"] = PathState::Directory;
    // 7 is 1 + 2 + 4. Read as bits it would mean all three types, and the threshold that lets all
    // three through is 1, information. For 6, that is 2 + 4, the lowest type meant is Warning and
    // the fix would be 2.
    out = set("DebugType", "7");
    EXPECT_TRUE(has(out, "problem: DebugType is 7, a threshold, not a set of bits: a trace is "
                         "written when its type (1 Information, 2 Warning, 3 Error) is at least "
                         "DebugType, so 4 and above write nothing."))
        << out;
    EXPECT_TRUE(has(out, "  fix: As bits, 7 would be Information, Warning and Error, which the "
                         "threshold 1 writes: orvlog set DebugType information."))
        << out;

    // The notes that bear on the configuration come too; the one that asks for a host does not.
    m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
    Number(QZ_T("DebugType"), 1);
    out = set("OutputToFile", "1");
    EXPECT_TRUE(has(out, "\nnote: No limit bounds the log files")) << out;
    EXPECT_FALSE(has(out, "orvlog status --host")) << out;
    EXPECT_TRUE(has(out, "\nStatus: traces that pass the threshold reach the debugger output and "
                         "the log file.\n"))
        << out;
    out = set("DebugType", "");
    // The removal succeeds with exit code 0, as the command did what it was asked, and the text
    // still warns that the configuration now writes nothing.
    EXPECT_EQ(0u, out.find("Removed DebugType from HKLM\\")) << out;
    EXPECT_TRUE(has(out, "\nproblem: DebugType is not set")) << out;

    // enable --merge keeps a value under Modules that refuses the whole configuration.
    m_keys.SetText(QZ_T("DebugOutput\\Modules"), QZ_T("OrvAddIn"), REG_SZ, QZ_T("1"));
    orvlog::EnableSettings settings;
    // With the level alone given, merge rewrites DebugType and does not look after the module's
    // value. enable answers with the exit code of the resulting status, so it returns 1 even
    // though its writing succeeded.
    settings.merge = true;
    settings.given = {"level"};
    m_out.text.clear();
    EXPECT_EQ(1, orvlog::RunEnable(Context(), settings));
    EXPECT_TRUE(has(m_out.text, "\nproblem: Modules\\OrvAddIn is REG_SZ \"1\"")) << m_out.text;
    EXPECT_TRUE(has(m_out.text, "\n  fix: Store it as a REG_DWORD: orvlog set Modules\\OrvAddIn 1"))
        << m_out.text;
}

// Every setting the library's own load and Apply leave, one line each, for comparing two.
std::string Described(const orvlog::Effective& e)
{
    // Modules enter by their number only; a changed name or value among them would not show. The
    // table test does not write modules, so this is enough for it. A setting added to the load
    // must be added here, or a change to it goes unseen there.
    std::string text = "loaded " + std::to_string(e.loaded) + ", DebugType " +
                       std::to_string(e.debugType) + ", threshold " + std::to_string(e.threshold);
    for (const uint32_t value :
         {e.outputToDebugger, e.outputToFile, e.appendProcessIdToFile, e.prependDateTime,
          e.prependModuleName, e.prependProcessId, e.prependThreadId, e.prependType,
          e.appendNewLine, e.exclusiveModules, e.maxFileSize, e.maxFiles, e.maxTotalSize,
          e.outputToEventLog})
    {
        text += ", " + std::to_string(value);
    }
    return text + ", \"" + e.directory + "\", " + std::to_string(e.modules.size()) + " modules";
}

// The table's name, type and default of each value against the library's own load: a value
// stored as its default, with its type, leaves every setting as the value missing does; another
// value of that type changes them, so the library reads that name; one of a type the table says
// the library ignores changes nothing.
TEST_F(OrvlogConfig, TheTableOfValuesIsWhatTheLibraryReads)
{
    const auto effective = [this]
    { return Described(orvlog::ReadSnapshot(m_registry, m_base).effective); };
    // Writes a value from a number whatever the type. For text 0 becomes the empty string and
    // another number C:\Logs, so that default and other value can be handled alike for switches,
    // limits and the Directory.
    const auto store = [this](const orvlog::ValueInfo& info, DWORD type, uint32_t number)
    {
        const Wide name = orvlog::FromUtf8<WCHAR>(info.name);
        if (type == REG_DWORD)
        {
            Number(name.c_str(), number);
        }
        else
        {
            Text(name.c_str(), type, number == 0 ? Wide() : Wide(QZ_T("C:\\Logs")));
        }
    };
    // Taken before any key exists: the library loads successfully without a configuration and
    // leaves its defaults, which are the reference for all rows.
    const std::string missing = effective();
    EXPECT_NE(std::string::npos, missing.find("loaded 1")) << missing;
    const std::vector<orvlog::ValueInfo>& table = orvlog::DebugOutputValues();
    ASSERT_EQ(16u, table.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        const orvlog::ValueInfo& info = table[i];
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + info.name);
        // The table is indexed by the enumeration, so a row moved or inserted in one but not in
        // the other would make Info return the wrong entry. The address comparison below makes
        // sure Info gives the table's own row and not a copy.
        EXPECT_EQ(i, static_cast<size_t>(info.value));
        EXPECT_EQ(&info, &orvlog::Info(info.value));
        m_registry.DeleteTree(HKEY_LOCAL_MACHINE, m_base, KEY_WOW64_32KEY);
        store(info, info.type, info.libraryDefault);
        EXPECT_EQ(missing, effective()) << "stored as its default";
        // Any number but the default would do. Defaults of 0 are tried with 1 and others with 0,
        // so a switch that is on by default gets turned off.
        const uint32_t other = info.libraryDefault == 0 ? 1 : 0;
        store(info, info.type, other);
        EXPECT_NE(missing, effective()) << "stored as " << other;
        if (info.type == REG_SZ)
        {
            EXPECT_TRUE(orvlog::ReadsType(info, REG_EXPAND_SZ));
            // Overwrites the same value with the other text type. C:\Logs holds no variable, so
            // the result is the same with or without expansion, and the line checks the type
            // alone.
            store(info, REG_EXPAND_SZ, other);
            EXPECT_NE(missing, effective()) << "stored as REG_EXPAND_SZ";
        }
        const DWORD wrong = info.type == REG_DWORD ? REG_SZ : REG_DWORD;
        EXPECT_FALSE(orvlog::ReadsType(info, wrong));
        // DebugType is read straight into its field, whatever the type: status names that.
        if (info.value != orvlog::Value::DebugType)
        {
            // Replaces the well-typed value under the same name. If the library read it in spite
            // of its type the settings would differ from the defaults, which is how an entry that
            // claims too little would be caught.
            store(info, wrong, other);
            EXPECT_EQ(missing, effective()) << "stored as " << orvlog::TypeName(wrong);
        }
    }
}

// The limits take numbers only, and set writes them as REG_DWORD.
TEST_F(OrvlogConfig, SetTakesTheLimitsAsNumbers)
{
    for (const char* name : {"MaxFileSize", "maxfiles", "MaxTotalSize"})
    {
        orvlog::Setting setting;
        std::string error;
        EXPECT_FALSE(orvlog::ParseSetting(name, "on", setting, error)) << name;
        EXPECT_FALSE(orvlog::ParseSetting(name, "-1", setting, error)) << name;
        // 4294967296 is 2 to the power of 32, one more than a REG_DWORD can hold. It must be
        // refused and not wrap to 0, which would mean no limit. The -1 above is refused too,
        // though DebugType takes it.
        EXPECT_FALSE(orvlog::ParseSetting(name, "4294967296", setting, error)) << name;
        ASSERT_TRUE(orvlog::ParseSetting(name, "64", setting, error)) << error;
        EXPECT_EQ(64u, setting.number);
        EXPECT_EQ(0, orvlog::RunSet(Context(), setting)) << m_err.text;
    }
    EXPECT_NE(std::string::npos, m_out.text.find("Set MaxFiles = 64 (REG_DWORD)")) << m_out.text;
}

TEST_F(OrvlogConfig, DisableRemovesTheConfigurationAndNamesTheOtherCopies)
{
    EXPECT_EQ(0, orvlog::RunEnable(Context(), orvlog::EnableSettings()));
    // disable works on the machine's configuration and leaves the user's copy alone. It names that
    // copy because someone who looks there would still believe that tracing is configured.
    UserNumber(QZ_T("DebugType"), 1);
    m_out.text.clear();
    EXPECT_EQ(0, orvlog::RunDisable(Context()));
    EXPECT_NE(std::string::npos, m_out.text.find("Removed HKLM\\")) << m_out.text;
    EXPECT_NE(std::string::npos,
              m_out.text.find("HKCU\\" + orvlog::ToUtf8(m_base) + " still holds"));
    EXPECT_TRUE(Diagnose().Has(Cause::OnlyCurrentUser));
    m_out.text.clear();
    // The second run finds no key and still exits with 0, so disable can be repeated like enable.
    EXPECT_EQ(0, orvlog::RunDisable(Context()));
    EXPECT_NE(std::string::npos, m_out.text.find("nothing to remove")) << m_out.text;
}

TEST_F(OrvlogConfig, AccessDeniedAsksToRunElevated)
{
    orvlog::Setting setting;
    std::string error;
    ASSERT_TRUE(orvlog::ParseSetting("DebugType", "1", setting, error));
    EXPECT_EQ(1, orvlog::RunEnable(DenyingContext(), orvlog::EnableSettings()));
    EXPECT_EQ(1, orvlog::RunSet(DenyingContext(), setting));
    // There is no configuration here at this point, yet the refusal is reported. Access denied is
    // thus told apart from a key that is not there, which would be no error.
    EXPECT_EQ(1, orvlog::RunDisable(DenyingContext()));
    for (const char* command : {"orvlog enable: writing HKLM\\", "orvlog set: writing HKLM\\",
                                "orvlog disable: writing HKLM\\"})
    {
        // m_err is not cleared between the three commands, so each must have left its own line
        // with its own name.
        EXPECT_NE(std::string::npos, m_err.text.find(command)) << m_err.text;
    }
    EXPECT_NE(std::string::npos, m_err.text.find("refused (error 5, access denied). Run orvlog "
                                                 "from an elevated command prompt"));
    // A message of success printed before the write would show up here.
    EXPECT_TRUE(m_out.text.empty()) << m_out.text;
}

// The message table as FormatMessage reads it: every id of every block, and nothing from a table
// whose counts or offsets its data does not hold.
TEST(OrvlogMessageTable, ReadsEveryBlocksIdsAndRefusesWhatTheDataDoesNotHold)
{
    // Two blocks, 1 and 2 to 3, their entries after the blocks: 4 + 2 * 12 = 28.
    const auto table =
        [](uint32_t blocks, uint32_t secondHigh, uint32_t secondOffset, uint16_t lastLength)
    {
        // Builds 52 bytes: a count of 4, two blocks of 12, each with lowest id, highest id and
        // offset of its entries, then three entries of 8. An entry is its length, its flags and
        // its text. The size never depends on the parameters, so each wrong parameter contradicts
        // the data.
        std::vector<uint8_t> data;
        const auto put = [&data](uint32_t value, size_t bytes)
        {
            // Writes the lowest bytes first, and two or four of them as asked, so one helper
            // serves both widths of field.
            for (size_t i = 0; i < bytes; ++i)
            {
                data.push_back(static_cast<uint8_t>(value >> (8 * i)));
            }
        };
        put(blocks, 4);
        put(0xC0000001, 4);
        put(0xC0000001, 4);
        put(28, 4);
        put(0x80000002, 4);
        put(secondHigh, 4);
        put(secondOffset, 4);
        // The entries lie at 28, 36 and 44. The first belongs to the first block and the other two
        // to the second, whose correct offset is therefore 36. The length counts the whole entry
        // with its four bytes of header.
        for (const uint16_t length : {uint16_t{8}, uint16_t{8}, lastLength})
        {
            put(length, 2);
            put(1, 2);
            put(0x0041, 2); // "A"
            put(0, 2);
        }
        return data;
    };
    struct Row
    {
        std::vector<uint8_t> data;
        bool whole;
        std::vector<uint32_t> ids;
    };
    // In the refused rows the ids read before the fault are kept. Row 4's last entry would end at
    // 44 + 9 = 53, one byte past the data, and row 5's length of 2 is shorter than an entry's
    // header. Row 2's third block would be read from the entries' bytes, with a lowest id of
    // 0x00010008 above its highest of 0x00000041.
    const Row rows[] = {
        /* 0 */ {table(2, 0x80000003, 36, 8), true, {0xC0000001, 0x80000002, 0x80000003}},
        /* 1 */ {table(1, 0x80000003, 36, 8), true, {0xC0000001}},
        /* 2 */ {table(3, 0x80000003, 36, 8), false, {0xC0000001, 0x80000002, 0x80000003}},
        /* 3 */ {table(2, 0x80000001, 36, 8), false, {0xC0000001}},
        /* 4 */ {table(2, 0x80000003, 36, 9), false, {0xC0000001, 0x80000002}},
        /* 5 */ {table(2, 0x80000003, 36, 2), false, {0xC0000001, 0x80000002}},
        /* 6 */ {table(2, 0x80000003, 1000, 8), false, {0xC0000001}},
        /* 7 */ {table(2, 0xFFFFFFFF, 36, 8), false, {0xC0000001, 0x80000002, 0x80000003}},
        /* 8 */ {{1, 0, 0}, false, {}},
        /* 9 */ {{0, 0, 0, 0}, true, {}},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        // The 7 is in none of the expected lists, so it shows that ids is emptied first, even in
        // row 8, where the data is too short for the count itself.
        std::vector<uint32_t> ids = {7};
        EXPECT_EQ(rows[i].whole, orvlog::ReadMessageIds(rows[i].data, ids)) << "row " << i;
        EXPECT_EQ(rows[i].ids, ids) << "row " << i;
    }
}

// enable --event-log installs the package's DLL as the message file, registers the source with
// it and writes the output's value; status then shows the output and finds nothing wrong; the
// same again gives the same state; disable removes the value, the source and the copy.
TEST_F(OrvlogConfig, EnableWithTheEventLogRegistersTheSourceAndDisableRemovesIt)
{
    orvlog::EnableSettings settings;
    settings.eventLog = orvlog::kEventLogWarnings;
    const std::string copy = "C:\\ProgramData\\OrvAdLog\\OrvAdLog.dll";
    // The second run meets the source and the copy of the first. The DLL is installed again each
    // time and not skipped because it is there, so the list below holds two equal entries.
    for (int run = 0; run < 2; ++run)
    {
        m_out.text.clear();
        EXPECT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_out.text << m_err.text;
        EXPECT_NE(std::string::npos,
                  m_out.text.find("event log        warnings and errors, source OrvAdLog, "
                                  "message file " +
                                  copy))
            << m_out.text;
        EXPECT_NE(std::string::npos,
                  m_out.text.find("Result: traces that pass the threshold reach the debugger "
                                  "output and the Event Log."))
            << m_out.text;
    }
    EXPECT_EQ((std::vector<std::string>(2, "C:\\Orvlog\\OrvAdLog.dll -> " + copy)),
              m_eventFiles.installed);
    // Library and tool each have their own constant for the source's name, one in UTF-16 and one
    // in UTF-8. If they drifted apart, the events would be written under a source that nobody
    // registered.
    EXPECT_EQ(std::u16string(qzEventLog::kSourceName), orvlog::Utf16FromUtf8(orvlog::kEventSource));
    const orvlog::SourceKey source = orvlog::ReadSource(m_registry, m_eventLog.sourceKey);
    ASSERT_TRUE(source.Present());
    ASSERT_EQ(2u, source.values.size());
    const orvlog::RawValue* file = source.Find("EventMessageFile");
    ASSERT_NE(nullptr, file);
    EXPECT_EQ(static_cast<DWORD>(REG_EXPAND_SZ), file->type);
    // The registry keeps the path with its variable, which is why the type has to be
    // REG_EXPAND_SZ; status expands it before showing it.
    EXPECT_EQ(std::vector<std::string>{orvlog::kMessageFile}, orvlog::MessageFiles(*file));
    const orvlog::RawValue* types = source.Find("TypesSupported");
    ASSERT_NE(nullptr, types);
    // 3 is the error type, 1, together with the warning type, 2, as Windows numbers them.
    EXPECT_EQ((std::vector<uint8_t>{3, 0, 0, 0}), types->data);
    const std::vector<std::string> dump = Dump();
    EXPECT_NE(dump.end(), std::find(dump.begin(), dump.end(), "OutputToEventLog 4 2 0 0 0"));

    // Enable without it turns the output off and leaves the registration, which status notes.
    m_out.text.clear();
    // A plain enable replaces the configuration but does not touch the source, which is outside of
    // it. Only disable removes the registration.
    EXPECT_EQ(0, orvlog::RunEnable(Context(), orvlog::EnableSettings())) << m_out.text;
    EXPECT_NE(std::string::npos, m_out.text.find("event log        off")) << m_out.text;
    EXPECT_NE(std::string::npos, m_out.text.find("note: The Event Log source OrvAdLog is "
                                                 "registered, but OutputToEventLog is off"))
        << m_out.text;

    m_out.text.clear();
    EXPECT_EQ(0, orvlog::RunDisable(Context())) << m_err.text;
    EXPECT_NE(std::string::npos, m_out.text.find("Removed the Event Log source OrvAdLog"))
        << m_out.text;
    EXPECT_NE(std::string::npos, m_out.text.find("Removed the message file " + copy)) << m_out.text;
    EXPECT_FALSE(orvlog::ReadSource(m_registry, m_eventLog.sourceKey).Present());
    // One removal although the file was installed twice, since both runs wrote to the same path.
    // After the second disable the count is still one: with the source gone there is no copy to
    // look for.
    EXPECT_EQ(std::vector<std::string>{copy}, m_eventFiles.removed);
    m_out.text.clear();
    EXPECT_EQ(0, orvlog::RunDisable(Context()));
    EXPECT_EQ(std::string::npos, m_out.text.find("Event Log")) << m_out.text;
    EXPECT_EQ(1u, m_eventFiles.removed.size());
}

// --host installs the DLL that host loads; a DLL without every event's message, a copy that
// fails and a registry that refuses are errors that leave no registration.
TEST_F(OrvlogConfig, EnableWithTheEventLogInstallsOnlyAWholeMessageFile)
{
    orvlog::EnableSettings settings;
    settings.eventLog = orvlog::kEventLogErrors;
    settings.host = "C:\\Apps\\host.exe";
    // The fixture gives this DLL its headers but no messages. Without this line enable would find
    // a loadable library that has no text for its events and refuse it.
    m_eventFiles.PutLibrary("C:\\Apps\\OrvAdLog.dll");
    EXPECT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_err.text;
    ASSERT_EQ(1u, m_eventFiles.installed.size());
    EXPECT_EQ(0u, m_eventFiles.installed[0].find("C:\\Apps\\OrvAdLog.dll -> "))
        << m_eventFiles.installed[0];
    // Cleans up before the rows, which check that there is neither a source nor a configuration.
    // Left in place, the ones from above would fail those checks.
    ASSERT_EQ(0, orvlog::RunDisable(Context()));

    // setUp may change the fixture, the settings or both. Rows that clear the host make enable
    // fall back to the DLL of orvlog's own package.
    struct Row
    {
        const char* what;
        std::function<void(OrvlogConfig&, orvlog::EnableSettings&)> setUp;
        bool denying;
        const char* error;
    };
    // Rows 0 to 2 fail before the copying, rows 3 to 5 at it, and row 6 after it, at the first
    // write to the registry. The order of those steps is what keeps a source from being registered
    // without a file behind it.
    const Row rows[] = {
        /* 0 */ {"the host's DLL lacks event 3",
                 [](OrvlogConfig& t, orvlog::EnableSettings&)
                 { t.m_eventFiles.PutLibrary("C:\\Apps\\OrvAdLog.dll", {3}); },
                 false, "C:\\Apps\\OrvAdLog.dll holds no message for every event"},
        /* 1 */
        {"the host loads no DLL",
         [](OrvlogConfig& t, orvlog::EnableSettings&)
         { t.m_files.states.erase("C:\\Apps\\OrvAdLog.dll"); },
         false, "finds no OrvAdLog.dll that the host loads"},
        /* 2 */
        {"no DLL beside orvlog",
         [](OrvlogConfig& t, orvlog::EnableSettings& s)
         {
             s.host.clear();
             t.m_eventFiles.messageFiles.clear();
         },
         false, "C:\\Orvlog\\OrvAdLog.dll does not exist"},
        /* 3 */
        {"the copy is refused",
         [](OrvlogConfig& t, orvlog::EnableSettings& s)
         {
             s.host.clear();
             t.m_eventFiles.installError = 5;
         },
         false,
         "copying C:\\Orvlog\\OrvAdLog.dll to C:\\ProgramData\\OrvAdLog\\OrvAdLog.dll "
         "was refused (error 5). Run orvlog from an elevated"},
        /* 4 */
        {"the directory's owner is refused",
         [](OrvlogConfig& t, orvlog::EnableSettings& s)
         {
             s.host.clear();
             // 1307 is Windows' invalid owner, given when a process may not assign that owner. It
             // calls for the same elevated prompt as error 5, whereas the 32 of the next row is a
             // sharing violation, which more rights do not cure.
             t.m_eventFiles.installError = 1307;
         },
         false, "was refused (error 1307). Run orvlog from an elevated"},
        /* 5 */
        {"the copy is held open",
         [](OrvlogConfig& t, orvlog::EnableSettings& s)
         {
             s.host.clear();
             t.m_eventFiles.installError = 32;
         },
         false, "failed (error 32). If the Event Log holds the old copy open"},
        /* 6 */
        {"the registry refuses", [](OrvlogConfig&, orvlog::EnableSettings& s) { s.host.clear(); },
         true, "orvlog enable: writing HKLM\\"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + row.what);
        ResetFiles();
        m_eventFiles.PutLibrary("C:\\Apps\\OrvAdLog.dll");
        // ResetFiles does not cover this field. Without the line the error of row 3 would spoil
        // each row after it.
        m_eventFiles.installError = 0;
        m_err.text.clear();
        // A copy for each row, so that one that clears the host does not change what the next one
        // starts with.
        orvlog::EnableSettings given = settings;
        row.setUp(*this, given);
        EXPECT_EQ(1, orvlog::RunEnable(row.denying ? DenyingContext() : Context(), given));
        EXPECT_NE(std::string::npos, m_err.text.find(row.error)) << m_err.text;
        EXPECT_FALSE(orvlog::ReadSource(m_registry, m_eventLog.sourceKey).Present());
        // 2 is Windows' file not found for the key itself. The configuration is thus not half
        // written: its key was not even created.
        EXPECT_EQ("\\DebugOutput 2", Dump().front()) << "nothing written";
    }
}

// Each way the Event Log output stays empty, or its events without their text, is named with its
// fix; a problem costs the exit code, a note does not, and neither touches the other outputs.
TEST_F(OrvlogConfig, EachEventLogMistakeIsNamed)
{
    const std::string copy = "C:\\ProgramData\\OrvAdLog\\OrvAdLog.dll";
    struct Row
    {
        const char* what;
        std::function<void(OrvlogConfig&)> setUp;
        Cause cause;
        bool problem;
        const char* because;
        const char* fix;
    };
    const Row rows[] = {
        /* 0 */ {
            "no source",
            [](OrvlogConfig& t) { orvlog::RemoveSource(t.m_registry, t.m_eventLog.sourceKey); },
            Cause::EventLogNotRegistered, true, "The Event Log source OrvAdLog is not registered",
            "orvlog enable --merge --event-log errors"},
        /* 1 */
        {"no EventMessageFile",
         [](OrvlogConfig& t)
         {
             // The value is deleted in the source's own view, which is given by SourceView and
             // need not be the one the library's configuration is read from.
             t.m_registry.DeleteValue(HKEY_LOCAL_MACHINE, t.m_eventLog.sourceKey,
                                      orvlog::SourceView(), QZ_T("EventMessageFile"));
         },
         Cause::EventLogNoMessageFile, true, "names no message file (EventMessageFile is missing)",
         "Register it again"},
        /* 2 */
        {"the message file missing", [copy](OrvlogConfig& t) { t.m_eventFiles.Uninstall(copy); },
         Cause::EventLogMessageFileMissing, true,
         "The message file C:\\ProgramData\\OrvAdLog\\OrvAdLog.dll does not exist",
         "Install it again: orvlog enable --merge --event-log errors"},
        /* 3 */
        {"the message file not loadable",
         [copy](OrvlogConfig& t)
         {
             // Assigning a default entry first clears the ids and the table flag the installation
             // left. The path still exists as a file, so the finding is about loading and not
             // about absence. 193 is Windows' error for a file that is not a valid image.
             t.m_eventFiles.messageFiles[copy] = orvlog::MessageFile();
             t.m_eventFiles.messageFiles[copy].state = orvlog::MessageFileState::NotLoadable;
             t.m_eventFiles.messageFiles[copy].error = 193;
         },
         Cause::EventLogMessageFileNotLoadable, true, "cannot be loaded as a data file (error 193)",
         "Install it again"},
        /* 4 */
        {"the message file lacks event 2",
         [copy](OrvlogConfig& t) { t.m_eventFiles.PutLibrary(copy, {2}); },
         Cause::EventLogEventsMissing, true, "has no message for event 2 (a warning line)",
         "Install this version's OrvAdLog.dll"},
        /* 5 */
        {"the message file has no table",
         [copy](OrvlogConfig& t) { t.m_eventFiles.messageFiles[copy].table = false; },
         Cause::EventLogEventsMissing, true,
         "holds no message table, and so none for events 1 (an error line), 2 (a "
         "warning line) and 3",
         "Install this version's OrvAdLog.dll"},
        /* 6 */
        {"OutputToEventLog as REG_SZ",
         [](OrvlogConfig& t) { t.Text(QZ_T("OutputToEventLog"), REG_SZ, QZ_T("1")); },
         Cause::EventLogValueInvalid, true, "OutputToEventLog is REG_SZ",
         "orvlog set OutputToEventLog errors"},
        /* 7 */
        {"OutputToEventLog 3", [](OrvlogConfig& t) { t.Number(QZ_T("OutputToEventLog"), 3); },
         Cause::EventLogValueInvalid, true, "OutputToEventLog is 3; the library takes 1",
         "orvlog set OutputToEventLog errors"},
        /* 8 */
        {"the output off", [](OrvlogConfig& t) { t.Number(QZ_T("OutputToEventLog"), 0); },
         Cause::EventLogOff, false, "registered, but OutputToEventLog is off",
         "orvlog set OutputToEventLog errors"},
        /* 9 */
        {"warnings asked for, errors let through",
         [](OrvlogConfig& t)
         {
             // Warnings are wanted in the Event Log, but threshold 3 drops them before any output
             // sees them. Errors still arrive, so this is a note whose fix lowers the threshold.
             t.Number(QZ_T("OutputToEventLog"), 2);
             t.Number(QZ_T("DebugType"), 3);
         },
         Cause::EventLogWarningsFiltered, false, "DebugType 3 lets only errors through",
         "orvlog set DebugType warning"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + row.what);
        ResetFiles();
        orvlog::EnableSettings settings;
        settings.eventLog = orvlog::kEventLogErrors;
        // Each row starts from a registration that works and then breaks one piece, so the finding
        // can come only from that piece.
        ASSERT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_out.text << m_err.text;
        row.setUp(*this);
        m_out.text.clear();
        EXPECT_EQ(row.problem ? 1 : 0, orvlog::RunStatus(Context(), "")) << m_out.text;
        const std::string prefix = row.problem ? "problem: " : "note: ";
        EXPECT_NE(std::string::npos, m_out.text.find(prefix)) << m_out.text;
        EXPECT_NE(std::string::npos, m_out.text.find(row.because)) << m_out.text;
        EXPECT_NE(std::string::npos, m_out.text.find("  fix: ")) << m_out.text;
        EXPECT_NE(std::string::npos, m_out.text.find(row.fix)) << m_out.text;
        if (row.problem)
        {
            // An invalid value turns the output off, so nothing arrives. With the other problems
            // the events are written and just lack their text, and the result line has to make
            // that difference.
            const std::string lost = row.cause == Cause::EventLogValueInvalid
                                         ? "the Event Log receives nothing"
                                         : "the Event Log's events come without their text";
            EXPECT_NE(
                std::string::npos,
                m_out.text.find("Result: " + lost + "; the debugger output works (1 problem)."))
                << m_out.text;
        }
        // Goes through the context because the checks on the source and its message files need the
        // Event Log setup that Diagnose of the fixture leaves out.
        const orvlog::Diagnosis diagnosis = orvlog::CurrentDiagnosis(Context());
        EXPECT_TRUE(diagnosis.Has(row.cause));
        EXPECT_TRUE(diagnosis.DebuggerReceives());
        // Must succeed for a damaged registration too, for instance when the source is already
        // gone, and it clears the way for the next row's enable.
        ASSERT_EQ(0, orvlog::RunDisable(Context()));
    }
}

// EventMessageFile may name several files, separated by semicolons: the events need a message in
// one of them, and each file named must be there.
TEST_F(OrvlogConfig, SeveralMessageFilesTogetherHoldTheEvents)
{
    orvlog::EnableSettings settings;
    settings.eventLog = orvlog::kEventLogErrors;
    ASSERT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_err.text;
    // Rewrites the value behind the tool's back, as UTF-16 with the low byte first and a
    // terminating zero, the form the registry keeps for text.
    const auto name = [this](const std::string& files)
    {
        std::vector<uint8_t> data;
        for (const char16_t unit : orvlog::Utf16FromUtf8(files) + u'\0')
        {
            data.push_back(static_cast<uint8_t>(unit));
            data.push_back(static_cast<uint8_t>(unit >> 8));
        }
        m_registry.SetValue(HKEY_LOCAL_MACHINE, m_eventLog.sourceKey, orvlog::SourceView(),
                            QZ_T("EventMessageFile"), REG_EXPAND_SZ, data);
    };
    // The numbers are the events left out: One.dll holds events 1 and 2 and Two.dll event 3, so
    // neither is enough alone and the two together are.
    m_eventFiles.PutLibrary("C:\\One.dll", {3});
    m_eventFiles.PutLibrary("C:\\Two.dll", {1, 2});
    // Blanks around a name, empty parts between semicolons and one at the end are dropped, and the
    // variable is expanded. The line printed below shows the three files that remain, in the order
    // given.
    name(" C:\\One.dll ;; %ProgramData%\\OrvAdLog\\OrvAdLog.dll;C:\\Two.dll;");
    m_out.text.clear();
    EXPECT_EQ(0, orvlog::RunStatus(Context(), "")) << m_out.text;
    EXPECT_NE(std::string::npos,
              m_out.text.find("message file C:\\One.dll; C:\\ProgramData\\OrvAdLog\\OrvAdLog.dll; "
                              "C:\\Two.dll\n"))
        << m_out.text;
    name("C:\\One.dll");
    EXPECT_TRUE(orvlog::CurrentDiagnosis(Context()).Has(Cause::EventLogEventsMissing));
    // One.dll and Two.dll cover all three events here, yet Three.dll is reported because it does
    // not exist. Having every message is not enough while a named file is missing.
    name("C:\\Two.dll;C:\\Three.dll;C:\\One.dll");
    EXPECT_TRUE(orvlog::CurrentDiagnosis(Context()).Has(Cause::EventLogMessageFileMissing));
}

// The Event Log is an output of its own: with it, the other two may both be off; set takes the
// output's levels by name and refuses a value the library does not take.
TEST_F(OrvlogConfig, TheEventLogAloneIsAnOutputAndSetTakesItsLevels)
{
    orvlog::EnableSettings settings;
    settings.eventLog = orvlog::kEventLogErrors;
    // With the debugger off and no file asked for, the Event Log is the only output left. The exit
    // code of 0 shows that this counts as a working configuration.
    settings.debugger = false;
    EXPECT_EQ(0, orvlog::RunEnable(Context(), settings)) << m_out.text;
    EXPECT_FALSE(Diagnose().Has(Cause::NoOutput));
    EXPECT_NE(std::string::npos,
              m_out.text.find("Result: traces that pass the threshold reach the Event Log."))
        << m_out.text;
    // off comes last on purpose: it takes the only output away, which the check for NoOutput after
    // the loop relies on. Levels are accepted by name in either case or as a number.
    for (const auto& level : {std::make_pair("warnings", 2u), std::make_pair("Errors", 1u),
                              std::make_pair("2", 2u), std::make_pair("off", 0u)})
    {
        orvlog::Setting setting;
        std::string error;
        ASSERT_TRUE(orvlog::ParseSetting("outputtoeventlog", level.first, setting, error)) << error;
        EXPECT_EQ(0, orvlog::RunSet(Context(), setting)) << m_err.text;
        EXPECT_EQ(level.second, orvlog::ReadSnapshot(m_registry, m_base).effective.outputToEventLog)
            << level.first;
    }
    EXPECT_TRUE(Diagnose().Has(Cause::NoOutput));
    // information is a level for DebugType but not here, where it would mean an output for every
    // trace. on is refused as well, since it does not say which of the two levels is meant.
    for (const char* wrong : {"3", "on", "-1", "information"})
    {
        orvlog::Setting setting;
        std::string error;
        EXPECT_FALSE(orvlog::ParseSetting("OutputToEventLog", wrong, setting, error)) << wrong;
        EXPECT_NE(std::string::npos, error.find("takes off (0), errors (1) or warnings (2)"))
            << error;
    }
}

} // namespace
