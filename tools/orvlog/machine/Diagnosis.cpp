// The findings, in the order a support engineer would check: where the configuration is, whether
// the library accepts it, the threshold and the module filter, the outputs, the log directory.
#include "tools/orvlog/machine/Diagnosis.h"

#include "tools/orvlog/machine/EventLogSource.h"
#include "tools/orvlog/text/Text.h"

#include <algorithm>
#include <cstdio>

namespace orvlog
{

namespace
{

// REG_MULTI_SZ is left out here. Described and ReadsAsSwitch add it themselves, while Threshold
// and ValueTypes do not, so a multi-string is quoted in messages but not read as a number for a
// threshold or a limit.
bool IsText(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ;
}

// "REG_SZ "1"" or "REG_BINARY": the type, with the text of a string.
std::string Described(const RawValue& value)
{
    std::string text = TypeName(value.type);
    if (IsText(value.type) || value.type == REG_MULTI_SZ)
    {
        text += " \"" + TextOf(value) + "\"";
    }
    return text;
}

// A path as a command-line argument.
std::string Argument(const std::string& text)
{
    // Quotes go only around a text with a space or a tab: C:\Logs stays bare, C:\My Logs is
    // quoted. Value names such as Modules\NAME pass through here too, so that the commands in the
    // fixes can be pasted as they stand.
    return text.find_first_of(" \t") == std::string::npos ? text : "\"" + text + "\"";
}

// Any nonzero value counts as on, the same reading the library gives its switches, so 2 shows as
// on.
std::string OnOff(uint32_t value)
{
    return value != 0 ? "on" : "off";
}

// A trace is written when its type (1 to 3) is at least the threshold. A negative threshold
// therefore lets all three types through, as 1 does, while 0 is the exception that writes nothing
// although every type is above it. After the first two tests just 2 and 3 are left for the last
// line.
std::string ThresholdMeaning(int32_t threshold)
{
    if (threshold == 0 || threshold >= 4)
    {
        return "nothing is written";
    }
    if (threshold < 0 || threshold == 1)
    {
        return "Information, Warning and Error";
    }
    return threshold == 2 ? "Warning and Error" : "Error only";
}

// What a value of another type than REG_DWORD was meant to say as a switch: its text as set
// takes a switch (a number, on, off, true, false, yes, no), or, for data that is not text, its four
// bytes; false when it says neither.
bool ReadsAsSwitch(const RawValue& value, uint32_t& meant)
{
    if (IsText(value.type) || value.type == REG_MULTI_SZ)
    {
        // Text is tried as one of the six words first and as a number second, so that both "yes"
        // and "1" give 1. Text that is neither leaves meant untouched and returns false.
        const std::string text = TextOf(value);
        const std::pair<const char*, uint32_t> words[] = {{"on", 1},  {"true", 1},  {"yes", 1},
                                                          {"off", 0}, {"false", 0}, {"no", 0}};
        for (const auto& word : words)
        {
            if (EqualsIgnoringCase(text, word.first))
            {
                meant = word.second;
                return true;
            }
        }
        int64_t number = 0;
        // The range is checked on the 64-bit number before it is narrowed: 4294967296 would
        // otherwise be cut to 0 and read as off.
        if (!ParseNumber(text, number) || number < 0 || number > 0xFFFFFFFF)
        {
            return false;
        }
        meant = static_cast<uint32_t>(number);
        return true;
    }
    // Data of any other length than a DWORD's is not interpreted at all. Four bytes are taken
    // least significant first, so 01 00 00 00 reads as 1.
    if (value.data.size() != 4)
    {
        return false;
    }
    // The top byte is made unsigned before its shift, because shifting it by 24 as an int could
    // reach the sign bit.
    meant = static_cast<uint32_t>(value.data[0] | value.data[1] << 8 | value.data[2] << 16 |
                                  static_cast<uint32_t>(value.data[3]) << 24);
    return true;
}

// The same bounds as the first branch of ThresholdMeaning, and the two have to change together.
// Negative levels are not silent. Threshold uses this to tell a problem from a note, ModuleFilter
// to leave a level alone that was silent before the filter.
bool WritesNothing(int32_t threshold)
{
    return threshold == 0 || threshold >= 4;
}

// The number of single-character insertions, deletions and replacements that turn a into b, letter
// case ignored. One row of the usual table is kept and overwritten for each character of a.
// "MaxFile" and "MaxFiles" are 1 apart; two swapped neighbours cost 2.
size_t EditDistance(const std::string& a, const std::string& b)
{
    // Folds ASCII letters alone, by adding 32 ('A' 65 becomes 'a' 97). Other bytes are compared as
    // they are, so the result does not depend on the locale.
    const auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
    {
        // The row for an empty prefix of a: reaching the first j characters of b takes j
        // insertions.
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i)
    {
        // Keeps the cell up and to the left, which the assignment to row[0] is about to overwrite.
        // The new row[0] is i, the deletions that turn i characters into none.
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j)
        {
            // Until it is assigned, row[j] still holds the previous row's value. It is saved
            // because the next column needs it as its diagonal.
            const size_t above = row[j];
            // The cheapest of three: deleting from a (the cell above), inserting from b (the cell
            // to the left), or going on from the diagonal, which is free when the two characters
            // are equal apart from case and costs 1 otherwise.
            row[j] = std::min({row[j] + 1, row[j - 1] + 1,
                               diagonal + (fold(a[i - 1]) == fold(b[j - 1]) ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

// True for a drive with its root (C:\Logs) and for anything that starts with two backslashes, such
// as \\server\share. C:Logs and \Logs are not absolute, since Windows completes them from the
// current directory or the current drive.
bool IsAbsolute(const std::string& path)
{
    const bool drive = path.size() >= 3 && path[1] == ':' && path[2] == '\\';
    return drive || path.compare(0, 2, "\\\\") == 0;
}

// Removes all trailing backslashes, so that a caller can append one and a file name without
// doubling the separator. A text of backslashes alone becomes empty, which LogFile then treats
// like a Directory that is not set.
std::string TrimBackslashes(std::string path)
{
    while (!path.empty() && path.back() == '\\')
    {
        path.pop_back();
    }
    return path;
}

constexpr char kLibraryFile[] = "OrvAdLog.dll";
// The longest path a program that is not marked long-path aware may open: MAX_PATH less its NUL.
constexpr size_t kMaxPathCharacters = 259;

// C:\App\host.exe gives C:\App. A bare file name gives an empty string, which each caller has to
// handle: Library turns it into ".", LogFile goes on to report the directory as unknown.
std::string DirectoryOf(const std::string& path)
{
    const size_t split = path.find_last_of('\\');
    return split == std::string::npos ? std::string() : path.substr(0, split);
}

// The module entry the filter compares the library's logger with: the first equal name.
const std::pair<std::string, uint32_t>* LibraryModuleEntry(const Effective& effective)
{
    for (const auto& entry : effective.modules)
    {
        if (EqualsIgnoringCase(entry.first, kLibraryModule))
        {
            // Points into the vector of the Effective passed in, so it is good only as long as
            // that object lives unchanged.
            return &entry;
        }
    }
    return nullptr;
}

// Bytes as a reader takes them in at a glance, with the exact count where it is rounded.
std::string Size(uint64_t bytes)
{
    // Below 1024 the count is already exact, so no rounded figure precedes it. Zero gives "0
    // bytes".
    if (bytes < 1024)
    {
        return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
    }
    const char* const units[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = static_cast<double>(bytes) / 1024;
    size_t unit = 0;
    // Stops at the last unit, so that the index stays inside the array however large the count is.
    // 1536 gives "1.5 KiB (1536 bytes)"; 5242880 is divided twice and gives "5.0 MiB (5242880
    // bytes)".
    while (value >= 1024 && unit + 1 < sizeof units / sizeof units[0])
    {
        value /= 1024;
        ++unit;
    }
    // Even the largest 64-bit count, "16777216.0 TiB", takes 14 characters, so nothing is cut off.
    char text[32];
    std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    return std::string(text) + " (" + std::to_string(bytes) + " bytes)";
}

// Makes one diagnosis from a snapshot. Each check appends its findings to m_diagnosis and some
// read what earlier ones left there, so the order in Run is part of the logic. An object is good
// for one Run, since a second would append every finding again. The registry is not touched here:
// its state comes from the snapshot, while files are looked at through CFileSystem.
class CDiagnoser
{
public:
    // Keeps references to the snapshot, to the Effective inside it and to the file system, so all
    // of them must outlive the object. The view flag is the one that the library reads HKLM with,
    // and 0 on a system with a single view.
    CDiagnoser(const Snapshot& snapshot, CFileSystem& files, const std::string& host)
        : m_snapshot(snapshot), m_effective(snapshot.effective), m_files(files), m_host(host),
          m_view(snapshot.wow64 ? KEY_WOW64_32KEY : 0)
    {
    }

    // The DLL is checked first, because a host that cannot load it is worth reporting even when
    // there is no configuration. Each of the two early returns comes with a finding of
    // Scope::Everything and leaves settings empty, which Report takes as the sign that nothing is
    // applied.
    Diagnosis Run()
    {
        m_diagnosis.key = KeyName("HKLM", OutputPath(), m_view);
        Library();
        if (!Location())
        {
            return m_diagnosis;
        }
        // Runs before Accepted so that misspelled names are reported even when the library refuses
        // the whole configuration.
        UnknownValues();
        if (!Accepted())
        {
            return m_diagnosis;
        }
        // These two are set after the configuration is known to be accepted and before the checks
        // that read them: Outputs, LogFile, and Directory, which picks its scope by file.
        m_diagnosis.debugger = m_effective.outputToDebugger != 0;
        m_diagnosis.file = m_effective.outputToFile != 0;
        Threshold();
        ValueTypes();
        ModuleFilter();
        Outputs();
        LogFile();
        // Has to come last: it prints the log file path, the file count and the free space that
        // LogFile finds out.
        Settings();
        return m_diagnosis;
    }

private:
    // Findings are reported in the order they are added. The scope carries the weight: a Note is
    // advice, any other scope counts as a problem, and Scope::Everything marks every output as
    // silent in the verdict.
    void Add(Cause cause, Scope scope, std::string because, std::string fix)
    {
        m_diagnosis.findings.push_back({cause, scope, std::move(because), std::move(fix)});
    }

    // The OrvAdLog.dll that the host would load, found as the loader finds it, and whether the
    // loader would take it: judged from its headers alone, none of its code run.
    void Library()
    {
        // Without a host, or with a path that is not a file, there is no program to judge a DLL
        // for. LogFile tells the user about a host that is not there when the log file is on.
        if (m_host.empty() || m_files.State(m_host) != PathState::File)
        {
            return;
        }
        PeImage host;
        // The machine is looked at only after the image was read, as it means nothing before. A
        // host for any other processor ends the check with a note, because the bitness decides
        // which directories are searched.
        if (m_files.ReadImage(m_host, host) != PeRead::Image ||
            (host.machine != kMachineI386 && host.machine != kMachineAmd64))
        {
            Add(Cause::HostNotProgram, Scope::Note,
                "The host " + m_host +
                    " is not a 32-bit or 64-bit Windows program, so orvlog cannot tell which " +
                    kLibraryFile + " it loads.",
                "Give the path of the host's executable: orvlog status --host PATH.");
            return;
        }
        const std::string bitness = MachineName(host.machine);
        m_diagnosis.hostBitness = bitness;
        // A host given without a directory lies in orvlog's current one. The dot keeps the paths
        // built below valid: .\OrvAdLog.dll.
        std::string beside = DirectoryOf(m_host);
        beside = beside.empty() ? "." : beside;
        const std::vector<std::string> searched =
            m_files.DllSearchDirectories(host.machine == kMachineAmd64);
        // The order of the list is the search order, and the host's own directory has to come
        // first, as the loader looks there first. The same list later serves to look for the DLL's
        // imports.
        std::vector<std::string> directories = {beside};
        directories.insert(directories.end(), searched.begin(), searched.end());
        for (const std::string& directory : directories)
        {
            const std::string path = TrimBackslashes(directory) + "\\" + kLibraryFile;
            // The first file of that name ends the search, whatever its headers say. The checks
            // below then judge this one file and do not go on to a later directory.
            if (m_files.State(path) == PathState::File)
            {
                m_diagnosis.library = path;
                break;
            }
        }
        if (m_diagnosis.library.empty())
        {
            // Names the directories that were searched, without the host's own, which the message
            // mentions already.
            std::string list;
            for (const std::string& directory : searched)
            {
                list += (list.empty() ? "" : ", ") + directory;
            }
            Add(Cause::LibraryMissing, Scope::Everything,
                std::string("No ") + kLibraryFile + " lies beside the host " + m_host +
                    " or where the DLL search order looks next (" +
                    (list.empty() ? "no other directory" : list) +
                    "), so the host cannot load it: a host linked with it does not start (the "
                    "host's current directory, which orvlog cannot know, is searched too).",
                "Copy the " + bitness + " " + kLibraryFile + " beside the host: " + beside + "\\" +
                    kLibraryFile + ".");
            return;
        }
        const std::string& library = m_diagnosis.library;
        // The path found was built from the trimmed directory, so cutting the file name off again
        // gives the same text when the hit was beside the host. A plain comparison is therefore
        // enough.
        m_diagnosis.libraryBeside = DirectoryOf(library) == TrimBackslashes(beside);
        m_diagnosis.libraryVersion = m_files.FileVersion(library);
        // A copy found elsewhere does load, hence a note and no return: its headers are still
        // checked below.
        if (!m_diagnosis.libraryBeside)
        {
            Add(Cause::LibraryElsewhere, Scope::Note,
                "The host loads " + library +
                    ", where the DLL search order finds it, as none lies beside it.",
                "Ship the " + bitness + " " + kLibraryFile +
                    " beside the host, so that no other copy is loaded: " + beside + "\\" +
                    kLibraryFile + ".");
        }
        PeImage dll;
        const PeRead read = m_files.ReadImage(library, dll);
        // The bitness is recorded before the checks that may return, so that Report can show it
        // next to a DLL that does not fit the host.
        if (read == PeRead::Image && (dll.machine == kMachineI386 || dll.machine == kMachineAmd64))
        {
            m_diagnosis.libraryBitness = MachineName(dll.machine);
        }
        // The common mix-up of 32-bit and 64-bit gets a cause and a fix of its own. It returns
        // before Unloadable, which would report the same mismatch a second time in other words.
        if (read == PeRead::Image &&
            (dll.machine == kMachineI386 || dll.machine == kMachineAmd64) &&
            dll.machine != host.machine)
        {
            Add(Cause::LibraryOtherBitness, Scope::Everything,
                library + " is the " + MachineName(dll.machine) + " " + kLibraryFile +
                    " and the host is " + bitness +
                    ", so the host cannot load it: a host linked with it does not start.",
                "Put the " + bitness + " " + kLibraryFile + " in its place.");
            return;
        }
        const std::string why = Unloadable(read, dll, host.machine, directories);
        if (!why.empty())
        {
            Add(Cause::LibraryNotLoadable, Scope::Everything,
                library + " is not a DLL the loader takes for this host: " + why +
                    ". A host linked with it does not start.",
                "Put the " + bitness + " " + kLibraryFile + " of the package in its place.");
        }
    }

    // Why the loader refuses the image for a host of that machine, or its imports are not to be
    // found; empty when neither.
    std::string Unloadable(PeRead read, const PeImage& dll, uint16_t machine,
                           const std::vector<std::string>& directories)
    {
        // The tests go from the headers to the tables, and the first that fails gives the reason.
        // The fields of the image are used only after a failed or damaged read has been ruled out.
        if (read == PeRead::NotImage)
        {
            return "it is not a Windows DLL (it has no PE headers)";
        }
        // A 64-bit image has to carry a PE32+ optional header and a 32-bit one PE32. The magic is
        // compared only when the machine is the host's, so that a DLL for another processor is
        // described by its machine below and not as damaged.
        const uint16_t magic = machine == kMachineAmd64 ? kOptionalPe32Plus : kOptionalPe32;
        if (read == PeRead::Damaged || (dll.machine == machine && dll.optionalMagic != magic))
        {
            return "its PE headers or tables are cut short or damaged";
        }
        if (dll.machine != machine)
        {
            return "it is built for " + MachineName(dll.machine);
        }
        if ((dll.characteristics & kImageDll) == 0)
        {
            return "it is a program, not a DLL";
        }
        if ((dll.characteristics & kImageExecutable) == 0)
        {
            return "it is not marked executable (the linker left it unfinished)";
        }
        // All missing exports are collected into one message. Names are compared exactly, because
        // export names are case-sensitive.
        std::string missing;
        for (const char* name : {"TraceI", "TraceW", "TraceE"})
        {
            if (std::find(dll.exports.begin(), dll.exports.end(), name) == dll.exports.end())
            {
                missing += (missing.empty() ? "" : ", ") + std::string(name);
            }
        }
        if (!missing.empty())
        {
            return "it does not export " + missing;
        }
        // The first import that cannot be found ends the check. Imports are looked up by file name
        // alone: their own headers and imports are not read.
        for (const std::string& import : dll.imports)
        {
            if (!Findable(import, directories))
            {
                return "it imports " + import +
                       ", which is neither beside the host nor where the search order looks";
            }
        }
        return "";
    }

    // An API set, which the loader resolves without a file, or a DLL in one of the directories.
    bool Findable(const std::string& dll, const std::vector<std::string>& directories)
    {
        // Both prefixes are seven characters long. A shorter name gives a shorter substring, which
        // simply does not match.
        if (EqualsIgnoringCase(dll.substr(0, 7), "api-ms-") ||
            EqualsIgnoringCase(dll.substr(0, 7), "ext-ms-"))
        {
            return true;
        }
        return std::any_of(
            directories.begin(), directories.end(),
            [&](const std::string& directory)
            { return m_files.State(TrimBackslashes(directory) + "\\" + dll) == PathState::File; });
    }

    // The path below the root, without HKLM or a view; KeyName adds those where the text is meant
    // for a reader.
    std::string OutputPath() const { return m_snapshot.basePath + "\\DebugOutput"; }
    // The command removes the whole base key, not just DebugOutput. The view is the literal end of
    // the command with its leading space, " /reg:64" or an empty string. With the default base
    // path: reg delete HKLM\Software\Orvane\Quazel\Debug /f /reg:64.
    std::string RemoveCommand(const char* root, const char* view) const
    {
        return std::string("reg delete ") +
               Argument(std::string(root) + "\\" + m_snapshot.basePath) + " /f" + view;
    }

    // Where the configuration lies; false when the library finds none to read.
    bool Location()
    {
        const RawKey& library = m_snapshot.library.debugOutput;
        // The other view is read only on a system with two of them, so its result has no meaning
        // without wow64.
        const bool other = m_snapshot.wow64 && m_snapshot.otherView.debugOutput.Present();
        const bool user = m_snapshot.currentUser.debugOutput.Present();
        // An error other than "not found" leaves open whether a configuration exists. Telling the
        // user to create one could be wrong, so the check stops here and does not look at the
        // other places.
        if (!library.Present() && library.result != ERROR_FILE_NOT_FOUND)
        {
            Add(Cause::Unreadable, Scope::Everything,
                "Reading " + m_diagnosis.key + " failed with error " +
                    std::to_string(library.result) + ", so what the library finds is unknown.",
                "Run orvlog as the account the host runs as, or from an elevated prompt.");
            return false;
        }
        // With a configuration where the library looks, copies elsewhere cost no traces and are
        // notes. Without one, the same copies explain the silence and become problems further
        // down.
        if (library.Present())
        {
            if (other)
            {
                Add(Cause::Also64BitView, Scope::Note,
                    "The 64-bit view of HKLM\\" + m_snapshot.basePath +
                        " holds a configuration too; the library ignores it.",
                    "Remove it so that nobody edits the wrong one: " +
                        RemoveCommand("HKLM", " /reg:64") + ".");
            }
            if (user)
            {
                Add(Cause::AlsoCurrentUser, Scope::Note,
                    "HKEY_CURRENT_USER holds a configuration too; the library reads only "
                    "HKEY_LOCAL_MACHINE and ignores it.",
                    "Remove it so that nobody edits the wrong one: " + RemoveCommand("HKCU", "") +
                        ".");
            }
            return true;
        }
        // Both wrong places may hold a copy, and then each gets its finding and its own command to
        // remove it. The general advice to enable logging is given only when neither does.
        if (other)
        {
            Add(Cause::Only64BitView, Scope::Everything,
                "The configuration is only in the 64-bit view of HKLM\\" + m_snapshot.basePath +
                    ", but the library reads the 32-bit view and finds nothing there.",
                "Write it to the 32-bit view with orvlog enable (or reg import FILE /reg:32), then "
                "remove the 64-bit copy: " +
                    RemoveCommand("HKLM", " /reg:64") + ".");
        }
        if (user)
        {
            Add(Cause::OnlyCurrentUser, Scope::Everything,
                "The configuration is under HKEY_CURRENT_USER (HKCU\\" + m_snapshot.basePath +
                    "), but the library reads only HKEY_LOCAL_MACHINE.",
                "Write it under HKLM with orvlog enable (elevated on Windows), then remove the "
                "HKCU copy: " +
                    RemoveCommand("HKCU", "") + ".");
        }
        if (!other && !user)
        {
            Add(Cause::NoConfiguration, Scope::Everything,
                "There is no configuration at " + m_diagnosis.key +
                    ", so the library keeps its threshold 0 and writes nothing.",
                "Turn logging on: orvlog enable.");
        }
        // Reached whenever the library's own key is absent, whichever findings were added. Run
        // then stops, as there are no values to check.
        return false;
    }

    void UnknownValues()
    {
        for (const RawValue& value : m_snapshot.library.debugOutput.values)
        {
            if (FindDebugOutputValue(value.name) != nullptr)
            {
                continue;
            }
            std::string fix = "Remove it, or give it a name the library reads";
            for (const ValueInfo& known : DebugOutputValues())
            {
                // Takes the first name in table order within two edits, not the nearest. "MaxFile"
                // is 4 away from MaxFileSize, which is passed over, and 1 away from MaxFiles,
                // which is suggested. With no name that close the general advice stays.
                if (EditDistance(value.name, known.name) <= 2)
                {
                    fix = std::string("Did you mean ") + known.name + "? orvlog unset " +
                          Argument(value.name) + " removes it";
                    break;
                }
            }
            Add(Cause::UnknownValue, Scope::Note,
                "\"" + value.name + "\" in DebugOutput is not a value the library reads.",
                fix + ".");
        }
    }

    // Whether the library accepts the configuration; false when it refuses all of it.
    bool Accepted()
    {
        // The load itself decides. What follows only looks for the reason in the raw values,
        // because the library's result does not say which value it stumbled over.
        if (m_effective.loaded)
        {
            return true;
        }
        const std::string modules = KeyName("HKLM", OutputPath() + "\\Modules", m_view);
        bool named = false;
        // Goes through all values instead of stopping at the first offender, so that one run shows
        // everything that has to be corrected before the library accepts the key.
        for (const RawValue& value : m_snapshot.library.modules.values)
        {
            // A name of exactly 259 still passes. A value that is both too long and of the wrong
            // type is reported for its name alone.
            if (value.name.size() > kMaxModuleName)
            {
                named = true;
                Add(Cause::ModuleNameTooLong, Scope::Everything,
                    "A value name under Modules has " + std::to_string(value.name.size()) +
                        " characters (\"" + value.name.substr(0, 24) +
                        "...\"); the library takes at most 259 and refuses the whole "
                        "configuration, so nothing is written.",
                    "Remove that value from " + modules +
                        " (regedit, or orvlog unset Modules\\NAME).");
            }
            else if (value.type != REG_DWORD)
            {
                named = true;
                Add(Cause::ModuleNotNumber, Scope::Everything,
                    "Modules\\" + value.name + " is " + Described(value) +
                        "; every value under Modules must be a REG_DWORD, so the library refuses "
                        "the whole configuration and writes nothing.",
                    "Store it as a REG_DWORD: orvlog set " + Argument("Modules\\" + value.name) +
                        " 1 (or 0 to silence that module).");
            }
        }
        // Neither known reason applies, so the finding can name just the key, and the fix is to
        // write everything afresh.
        if (!named)
        {
            Add(Cause::Rejected, Scope::Everything,
                "The library could not read the configuration at " + m_diagnosis.key +
                    " and applies none of it, so nothing is written.",
                "Write it afresh: orvlog disable, then orvlog enable.");
        }
        return false;
    }

    void Threshold()
    {
        const ValueInfo& info = Info(Value::DebugType);
        const RawValue* raw = m_snapshot.library.debugOutput.Find(info.name);
        // The level as loaded, not the threshold after the module filter: a zero made by the
        // filter is ModuleFilter's to explain and would otherwise be blamed on DebugType.
        const int32_t level = m_effective.debugType;
        // The text "1" stored as REG_SZ is the UTF-16 bytes 31 00 00 00, so the library sees 49,
        // far above 3, and writes nothing. The user meant 1, and that is what the fix offers.
        if (raw != nullptr && !ReadsType(info, raw->type))
        {
            // The number in the text is repeated in the fix as the user wrote it. Text that is no
            // number, and data that is not text, fall back to 1, the level that writes every type.
            std::string wanted = "1";
            int64_t number = 0;
            if (IsText(raw->type) && ParseNumber(TextOf(*raw), number))
            {
                wanted = TextOf(*raw);
            }
            const std::string reads = "the library reads its first four bytes as " +
                                      Hex8(static_cast<uint32_t>(level)) + " (" +
                                      std::to_string(level) + ")";
            // Wrongly typed data may still give a level that writes, such as the binary bytes 02
            // 00 00 00 for 2. That is a note, and its fix keeps the level now in effect instead of
            // changing what is logged.
            if (WritesNothing(level))
            {
                Add(Cause::ThresholdNotNumber, Scope::Everything,
                    "DebugType is " + Described(*raw) + "; " + reads +
                        ", a threshold that writes nothing.",
                    "Store it as a REG_DWORD: orvlog set DebugType " + wanted + ".");
            }
            else
            {
                Add(Cause::ThresholdNotNumber, Scope::Note,
                    "DebugType is " + Described(*raw) + "; " + reads +
                        ", which works only by chance.",
                    "Store it as a REG_DWORD: orvlog set DebugType " + std::to_string(level) + ".");
            }
            // One finding on DebugType is enough. Going on would report the same level again as
            // zero or too high.
            return;
        }
        // A missing value and a stored 0 have the same effect but different wording, so that
        // nobody looks for a value that is not there. Levels 1 to 3 and negative ones pass without
        // a finding.
        if (level == 0)
        {
            Add(Cause::ThresholdZero, Scope::Everything,
                (raw == nullptr ? "DebugType is not set, so the threshold is " +
                                      std::to_string(static_cast<int32_t>(info.libraryDefault))
                                : std::string("DebugType is 0")) +
                    ", which writes nothing.",
                "Choose a level: orvlog set DebugType information (or warning, or error).");
        }
        else if (level >= 4)
        {
            Add(Cause::ThresholdTooHigh, Scope::Everything,
                "DebugType is " + std::to_string(level) +
                    ", a threshold, not a set of bits: a trace is written when its type (1 "
                    "Information, 2 Warning, 3 Error) is at least DebugType, so 4 and above write "
                    "nothing.",
                AsBits(level));
        }
    }

    // The fix for a DebugType written as if each bit chose a type (1 Information, 2 Warning,
    // 4 Error): the threshold of the least severe type it names, where the types it names are
    // that one and every more severe one.
    static std::string AsBits(int32_t level)
    {
        const std::string choose = "Choose a level: orvlog set DebugType information (1) for every "
                                   "type, or error (3) for errors only.";
        // Three types fill three bits, so anything above 7 cannot be read as a choice of types.
        // The caller passes 4 or more, which leaves 4 to 7 for the code below.
        if (level > 7)
        {
            return choose;
        }
        const char* const names[] = {"Information", "Warning", "Error"};
        const char* const levels[] = {"information", "warning", "error"};
        std::vector<std::string> named;
        int lowest = -1;
        for (int bit = 0; bit < 3; ++bit)
        {
            if ((level & (1 << bit)) != 0)
            {
                named.push_back(names[bit]);
                // Remembers the lowest bit that is set, the least severe type named.
                lowest = lowest < 0 ? bit : lowest;
            }
        }
        // There is at least one name, since 4 to 7 all have the Error bit set. A level of 0 would
        // leave the list empty and must not get here.
        std::string list = named[0];
        for (size_t i = 1; i < named.size(); ++i)
        {
            list += (i + 1 == named.size() ? " and " : ", ") + named[i];
        }
        // True when every bit from the lowest one up to Error is set, which is what a threshold
        // can express. For 6 the lowest is 1: 6 >> 1 is 3 and (1 << 2) - 1 is 3, so threshold 2
        // fits. For 5 the lowest is 0: 5 is not 7, as Warning is left out, and no threshold gives
        // that choice.
        const bool contiguous = level >> lowest == (1 << (3 - lowest)) - 1;
        if (!contiguous)
        {
            return "As bits, " + std::to_string(level) + " would be " + list +
                   "; a threshold writes a type and every more severe one. " + choose;
        }
        // Bits count from 0 and levels from 1, hence the added 1: level 4 has its lowest bit at 2
        // and becomes threshold 3, error.
        return "As bits, " + std::to_string(level) + " would be " + list +
               ", which the threshold " + std::to_string(lowest + 1) +
               " writes: orvlog set DebugType " + levels[lowest] + ".";
    }

    // Values other than DebugType that the library ignores for their type.
    void ValueTypes()
    {
        for (const RawValue& value : m_snapshot.library.debugOutput.values)
        {
            const ValueInfo* info = FindDebugOutputValue(value.name);
            // Unknown names have their finding from UnknownValues and DebugType has its own from
            // Threshold, so both are skipped to keep it at one finding for each value.
            if (info == nullptr || info->kind == ValueKind::Threshold ||
                ReadsType(*info, value.type))
            {
                continue;
            }
            if (info->kind == ValueKind::Directory)
            {
                // A note, because the log is still written, only in another place than the one
                // intended.
                Add(Cause::DirectoryNotText, Scope::Note,
                    std::string(info->name) + " is " + Described(value) +
                        "; the library reads only a string there and puts the log file beside "
                        "the host.",
                    "Store a path: orvlog set Directory PATH, or orvlog unset Directory.");
            }
            else if (info->kind == ValueKind::Number)
            {
                int64_t number = 0;
                // Only text that fits a DWORD is carried over into the fix: "50" is offered again
                // as 50. A negative or too large number, or any other data, is replaced by the
                // suggested limit for that value.
                const bool readable = IsText(value.type) && ParseNumber(TextOf(value), number) &&
                                      number >= 0 && number <= 0xFFFFFFFF;
                Add(Cause::LimitNotNumber, Scope::Note,
                    std::string(info->name) + " is " + Described(value) +
                        "; the library reads only a " + TypeName(info->type) +
                        " there and sets no such limit.",
                    "Store it as a " + TypeName(info->type) + ": orvlog set " + info->name + " " +
                        std::to_string(readable ? static_cast<uint32_t>(number)
                                                : SuggestedLimit(info->value)) +
                        ".");
            }
            else if (info->kind == ValueKind::Boolean)
            {
                MistypedSwitch(*info, value);
            }
        }
    }

    // A switch of another type keeps the library's default. That costs traces where the default
    // turns the log file off and the file was asked for: by the value itself, where its text or
    // number reads as a switch, or else by a Directory set for it.
    void MistypedSwitch(const ValueInfo& info, const RawValue& value)
    {
        // Stays 0 when the value cannot be read as a switch; readable must be asked before it is
        // used.
        uint32_t meant = 0;
        const bool readable = ReadsAsSwitch(value, meant);
        const std::string because = std::string(info.name) + " is " + Described(value) +
                                    "; the library reads only a " + TypeName(info.type) +
                                    " there and keeps its default, " + OnOff(info.libraryDefault);
        // Offers what the value meant to say. When that cannot be told, it offers the opposite of
        // the default, since the default already applies without any value.
        const std::string fix =
            "Store it as a " + TypeName(info.type) + ": orvlog set " + info.name + " " +
            (readable ? (meant != 0 ? "1" : "0") : (info.libraryDefault != 0 ? "0" : "1")) + ".";
        const bool asked = readable ? meant != 0 : !m_effective.directory.empty();
        // OutputToFile stored as the text "yes" is a problem of the file, as the library leaves it
        // off. Stored as "0" it asks for what happens anyway and stays a note. The File scope also
        // makes Verdict count the log file as asked for.
        if (info.value == Value::OutputToFile && info.libraryDefault == 0 && asked)
        {
            Add(Cause::SwitchNotNumber, Scope::File,
                because + ", so the log file " +
                    (readable ? std::string("it asks for")
                              : "that Directory \"" + m_effective.directory + "\" is set for") +
                    " receives nothing.",
                fix);
            return;
        }
        Add(Cause::SwitchNotNumber, Scope::Note, because + ".", fix);
    }

    void ModuleFilter()
    {
        // Goes on only when the filter turned a level that writes into 0. A level that was silent
        // before has its finding from Threshold, and a threshold other than 0 means the filter let
        // the logger pass.
        if (WritesNothing(m_effective.debugType) || m_effective.threshold != 0)
        {
            return;
        }
        // The two reasons exclude each other: the logger is listed with 0, or it is not listed at
        // all while ExclusiveModules is on.
        const auto* entry = LibraryModuleEntry(m_effective);
        if (entry != nullptr && entry->second == 0)
        {
            Add(Cause::ModuleSilenced, Scope::Everything,
                "Modules lists " + entry->first +
                    " with 0, which silences the library's logger, so nothing is written.",
                "Let it write: orvlog set " + Argument("Modules\\" + entry->first) + " 1.");
        }
        else if (entry == nullptr && m_effective.exclusiveModules != 0)
        {
            Add(Cause::ModuleNotListed, Scope::Everything,
                std::string("ExclusiveModules is on and Modules does not list ") + kLibraryModule +
                    ", the library's logger, so nothing is written.",
                std::string("List it: orvlog set Modules\\") + kLibraryModule +
                    " 1 (or orvlog set ExclusiveModules 0).");
        }
    }

    void Outputs()
    {
        // The Event Log is an output like the others, so a configuration that uses it alone is not
        // reported. The level is asked for instead of the raw value, because a number other than 1
        // or 2 selects no events.
        if (!m_diagnosis.debugger && !m_diagnosis.file &&
            EventLogLevel(m_effective.outputToEventLog) == 0)
        {
            Add(Cause::NoOutput, Scope::Everything,
                "OutputToDebugger and OutputToFile are both off, so nothing is written.",
                "Turn one on: orvlog set OutputToDebugger 1, or orvlog set OutputToFile 1.");
        }
    }

    void LogFile()
    {
        if (!m_diagnosis.file)
        {
            // Nothing is lost yet, but turning the file on would lose it all.
            const std::string configured = TrimBackslashes(m_effective.directory);
            // Just a configured Directory is checked while the file is off, and the result is not
            // needed, as nothing further depends on it. Directory lowers its findings to notes in
            // this state.
            if (!configured.empty())
            {
                Directory(configured, true);
            }
            return;
        }
        // Depends on the settings alone, so it runs before the returns for an unknown or unusable
        // directory.
        Growth();
        // The name starts with its separator, so that it can be appended to a directory directly.
        // With the process id it holds the placeholder <pid> and is a pattern to show, not a path
        // that can be opened.
        const std::string name = std::string("\\") + kLibraryModule +
                                 (m_effective.appendProcessIdToFile != 0 ? "-0x<pid>" : "") +
                                 ".log";
        const std::string configured = TrimBackslashes(m_effective.directory);
        std::string directory = configured;
        if (!m_host.empty())
        {
            const PathState host = m_files.State(m_host);
            // A host that is missing is a note, and its directory is used all the same: it may not
            // be installed yet, and the directory can still be judged.
            if (host != PathState::File)
            {
                Add(Cause::HostMissing, Scope::Note,
                    "The host " + m_host +
                        (host == PathState::Missing ? " does not exist" : " is a directory") +
                        ", so its directory is only a guess.",
                    "Give the path of the host's executable: orvlog status --host PATH.");
            }
            // A configured Directory wins over the host's. The host's directory fills in only when
            // none is set.
            if (configured.empty())
            {
                directory = DirectoryOf(m_host);
            }
        }
        // Still empty when there is neither a configured Directory nor a host path with a
        // directory part. Nothing on disk can be checked then, and the path is shown with a
        // placeholder.
        if (directory.empty())
        {
            m_diagnosis.logFile = "<directory of the host executable>" + name;
            Add(Cause::HostDirectoryUnknown, Scope::Note,
                "The log file goes beside each host's executable, a directory orvlog cannot check "
                "without the host.",
                "Name the host: orvlog status --host PATH.");
            return;
        }
        m_diagnosis.logFile = directory + name;
        // Has to run before the count below, which asks whether this call has added a
        // DirectoryRelative finding. A directory that exists but cannot be written is still
        // counted, as its old files take up space.
        const bool usable = Directory(directory, !configured.empty());
        // A relative one would be counted where orvlog runs, not where any host writes.
        if (m_files.State(directory) == PathState::Directory &&
            !m_diagnosis.Has(Cause::DirectoryRelative))
        {
            Count(directory);
        }
        if (!usable)
        {
            return;
        }
        // Asked only without the process id in the name. Then all hosts share one file and logFile
        // is a real path; otherwise it contains the placeholder and names no file.
        if (m_effective.appendProcessIdToFile == 0 && m_files.HeldByWriter(m_diagnosis.logFile))
        {
            Add(Cause::FileHeld, Scope::File,
                "The log file " + m_diagnosis.logFile +
                    " is held open by another writer, so a second host loses its file lines while "
                    "that one runs.",
                "Put the process id into the name: orvlog set AppendProcessIdToFile 1.");
        }
        // Looks at every matching name in the directory, since with process ids several may be
        // taken. Each gets its own finding with its path, because each has to be removed by
        // itself.
        for (const HeldName& held : m_files.HeldLogNames(directory, kLibraryModule))
        {
            const char* const what = held.holder == NameHolder::Link ? "a link"
                                     : held.holder == NameHolder::SecondName
                                         ? "a second name of a file elsewhere (a hard link)"
                                         : "a directory";
            // With the process id in the name, only the host that gets that id loses its lines.
            const bool always = held.path == m_diagnosis.logFile;
            Add(Cause::FileNameHeld, always ? Scope::File : Scope::Note,
                "The log file name " + held.path + " is " + what +
                    ", which the library never writes through, so a host whose file it is loses "
                    "its file lines.",
                "Remove it: the library then creates its own file there.");
        }
    }

    // Whether the limits bound the log files: a size alone lets their number grow, a count or a
    // total alone lets one long-running host's file grow, since cleanup runs only when a file is
    // created.
    void Growth()
    {
        // A limit of 0 means none. A count or a total is enough beside a size: the count bounds
        // how many files stay, the size how large each gets.
        const bool size = m_effective.maxFileSize != 0;
        const bool kept = m_effective.maxFiles != 0 || m_effective.maxTotalSize != 0;
        if (size && kept)
        {
            return;
        }
        std::string because;
        std::string fix;
        if (!size && !kept)
        {
            because = "No limit bounds the log files: with the process id in the name every start "
                      "of a host leaves one more file, and a long-running host grows its file "
                      "without end, until the disk is full.";
            // The suggested limits agree with each other: 20 files of 10240 KiB, 10 MiB each, come
            // to 200 MiB.
            fix = "Set limits: orvlog set MaxFileSize " + std::to_string(kSuggestedMaxFileSize) +
                  ", orvlog set MaxFiles " + std::to_string(kSuggestedMaxFiles) +
                  " and orvlog set MaxTotalSize " + std::to_string(kSuggestedMaxTotalSize) +
                  " (orvlog enable writes these).";
        }
        else if (size)
        {
            because = "MaxFileSize alone bounds one file, not the log files: a full file is "
                      "followed by the next, and nothing removes the old ones.";
            fix = "Bound them too: orvlog set MaxFiles " + std::to_string(kSuggestedMaxFiles) +
                  " or orvlog set MaxTotalSize " + std::to_string(kSuggestedMaxTotalSize) + ".";
        }
        else
        {
            because = "Without MaxFileSize a long-running host grows its one file without end: "
                      "MaxFiles and MaxTotalSize are applied only when a file is created.";
            fix = "Bound each file too: orvlog set MaxFileSize " +
                  std::to_string(kSuggestedMaxFileSize) + ".";
        }
        Add(Cause::GrowthUnbounded, Scope::Note, because, fix);
    }

    // The files of the logger's pattern that lie in the directory now, and their bytes.
    void Count(const std::string& directory)
    {
        // Set even when there is no file, so that Settings prints "0 files, 0 bytes" instead of
        // leaving the line out as it does for a directory that was not looked at.
        m_diagnosis.counted = true;
        for (const LogFileInfo& file : m_files.LogFiles(directory, kLibraryModule))
        {
            ++m_diagnosis.logFiles;
            m_diagnosis.logBytes += file.bytes;
        }
        // The number of free bytes may be used only when this returns true; Settings says
        // "unknown" otherwise.
        m_freeKnown = m_files.FreeBytes(directory, m_freeBytes);
    }

    // The longest name the library gives its file, a separator before it: the process id in at
    // most eight hex digits, and with MaxFileSize a sequence of up to three.
    size_t LongestName() const
    {
        // One for the separator, the module's name, 11 for "-0x" and eight digits, 4 for the
        // sequence with the character before it, and 4 for ".log". With both options that is 20
        // beside the module's name. The name is measured at run time because its declaration gives
        // no array size for sizeof.
        return 1 + std::char_traits<char>::length(kLibraryModule) +
               (m_effective.appendProcessIdToFile != 0 ? 11 : 0) +
               (m_effective.maxFileSize != 0 ? 4 : 0) + 4;
    }

    // Whether the library can open its file in the directory; false with a finding when not:
    // a problem while the file is on, a note while it is off.
    bool Directory(const std::string& directory, bool configured)
    {
        // The checks below run from the most specific reason to the most general, and the first
        // that fails returns, so that one directory gets one finding. Changing their order changes
        // which reason the user sees.
        const Scope scope = m_diagnosis.file ? Scope::File : Scope::Note;
        const std::string lost =
            m_diagnosis.file
                ? "so the log file receives nothing"
                : "so the log file would receive nothing once it is on (OutputToFile is off now)";
        const std::string shown = "\"" + directory + "\"";
        const std::string what =
            configured ? "Directory " + shown : "The host's directory " + shown;
        // Windows counts UTF-16 units, not the bytes of UTF-8, in which an accented letter takes
        // two. Counting bytes would refuse paths that are short enough.
        const size_t length = Utf16FromUtf8(directory).size();
        // With the process id and MaxFileSize both in use, the name takes 20 characters beside the
        // module's, which leaves 239 for the directory and the module's name together.
        if (length + LongestName() > kMaxPathCharacters)
        {
            Add(Cause::DirectoryTooLong, scope,
                what + " is " + std::to_string(length) +
                    " characters long: with the log file's name the path passes the " +
                    std::to_string(kMaxPathCharacters) +
                    " characters that Windows allows a program not marked long-path aware, as "
                    "most hosts are not, " +
                    lost + ".",
                "Choose a shorter path: orvlog set Directory PATH.");
            return false;
        }
        const PathState state = m_files.State(directory);
        // Comes before the test for a relative path, because %TEMP%\Logs is not absolute either
        // and would get the less helpful finding. A directory that really has such a name exists
        // and passes.
        if (state == PathState::Missing && configured && HasEnvironmentReference(directory))
        {
            Add(Cause::DirectoryUnexpanded, scope,
                what +
                    " holds an environment reference, which the library does not expand: it "
                    "looks for a directory of that very name, which does not exist, " +
                    lost + ".",
                "Store the path itself: orvlog set Directory " +
                    Argument(m_files.Expand(directory)) + ".");
            return false;
        }
        // Comes before the missing and file cases: the state of a relative path was taken from
        // orvlog's own current directory and says nothing about a host's. A host's directory is
        // exempt, as the user gave it relative to where orvlog runs.
        if (configured && !IsAbsolute(directory))
        {
            Add(Cause::DirectoryRelative, scope,
                what +
                    " is relative, so each host resolves it against its own current directory "
                    "(a service's is C:\\Windows\\system32), where orvlog does not look and "
                    "the directory rarely exists, " +
                    lost + " where it is expected.",
                "Give a full path: orvlog set Directory " + Argument("C:\\Logs") + ".");
            return false;
        }
        if (state == PathState::Missing)
        {
            Add(Cause::DirectoryMissing, scope,
                what + " does not exist, and the library does not create it, " + lost + ".",
                "Create it (mkdir " + Argument(directory) +
                    ") or choose another: orvlog set Directory PATH.");
            return false;
        }
        if (state == PathState::File)
        {
            Add(Cause::DirectoryNotDirectory, scope,
                what + " is a file, not a directory, " + lost + ".",
                "Choose a directory: orvlog set Directory PATH.");
            return false;
        }
        // Asked last, since it makes sense only for a directory that exists. Zero means that it
        // can be written; any other number is shown as the error.
        const uint32_t error = m_files.WriteError(directory);
        if (error != 0)
        {
            Add(Cause::DirectoryNotWritable, scope,
                what + " cannot be written (error " + std::to_string(error) + "), " + lost + ".",
                "Give the host's account write access to it, or choose another: orvlog set "
                "Directory PATH.");
            return false;
        }
        return true;
    }

    // Builds the lines that Report prints. Each label is padded to 17 characters so that the
    // values line up, and a new label has to keep that width.
    void Settings()
    {
        std::vector<std::string>& lines = m_diagnosis.settings;
        std::string threshold =
            std::to_string(m_effective.threshold) + ": " + ThresholdMeaning(m_effective.threshold);
        // The two differ only when the module filter has changed the level, and then the reader
        // needs both to see why a DebugType that looks right writes nothing.
        if (m_effective.threshold != m_effective.debugType)
        {
            threshold += " (DebugType " + std::to_string(m_effective.debugType) +
                         ", set to 0 by the module filter)";
        }
        lines.push_back("threshold        " + threshold);
        lines.push_back("debugger output  " + OnOff(m_effective.outputToDebugger));
        lines.push_back("log file         " + OnOff(m_effective.outputToFile) +
                        (m_diagnosis.file ? ": " + m_diagnosis.logFile : ""));
        std::string prefixes;
        // The order here is the order of display. Pieces that are switched off are left out, and
        // "none" stands for all of them being off.
        const std::pair<uint32_t, const char*> pieces[] = {
            {m_effective.prependDateTime, "date and time"},
            {m_effective.prependModuleName, "module"},
            {m_effective.prependProcessId, "process id"},
            {m_effective.prependThreadId, "thread id"},
            {m_effective.prependType, "type"},
        };
        for (const auto& piece : pieces)
        {
            if (piece.first != 0)
            {
                prefixes += (prefixes.empty() ? "" : ", ") + std::string(piece.second);
            }
        }
        lines.push_back("prefixes         " + (prefixes.empty() ? "none" : prefixes));
        lines.push_back(std::string("line end         ") +
                        (m_effective.appendNewLine != 0 ? "CR LF" : "none"));
        std::string filter = m_effective.modules.empty() ? "none" : "";
        if (m_effective.exclusiveModules != 0 && !m_effective.modules.empty())
        {
            filter = "only the modules listed with a nonzero value: ";
        }
        // Shows every entry with its number in the library's order, so that a module silenced with
        // 0 can be seen: A=1, B=0.
        for (size_t i = 0; i < m_effective.modules.size(); ++i)
        {
            filter += (i == 0 ? "" : ", ") + m_effective.modules[i].first + "=" +
                      std::to_string(m_effective.modules[i].second);
        }
        lines.push_back("module filter    " + filter);
        lines.push_back("file limits      " + Limits());
        // Without a count there is nothing true to say about the files, so the whole line is left
        // out.
        if (m_diagnosis.counted)
        {
            std::string files = std::to_string(m_diagnosis.logFiles) +
                                (m_diagnosis.logFiles == 1 ? " file, " : " files, ") +
                                Size(m_diagnosis.logBytes);
            files += m_freeKnown ? "; " + Size(m_freeBytes) + " free on its disk"
                                 : "; the free space of its disk is unknown";
            lines.push_back("log files        " + files);
        }
    }

    std::string Limits() const
    {
        std::string limits;
        // Leaves out a limit of 0. The values that enable suggests give "MaxFileSize 10240 KiB,
        // MaxFiles 20, MaxTotalSize 200 MiB".
        const auto add = [&limits](uint32_t value, const char* name, const char* unit)
        {
            if (value != 0)
            {
                limits += (limits.empty() ? "" : ", ") + std::string(name) + " " +
                          std::to_string(value) + unit;
            }
        };
        add(m_effective.maxFileSize, "MaxFileSize", " KiB");
        add(m_effective.maxFiles, "MaxFiles", "");
        add(m_effective.maxTotalSize, "MaxTotalSize", " MiB");
        return limits.empty() ? "none" : limits;
    }

    const Snapshot& m_snapshot;
    // Another name for the effective settings inside m_snapshot, not a copy.
    const Effective& m_effective;
    CFileSystem& m_files;
    // Empty when the user named no host. The DLL check is then skipped, and a log file without a
    // configured Directory cannot be located.
    std::string m_host;
    REGSAM m_view;
    // Filled step by step by the checks and handed out by Run. Has is also called on it while it
    // is still being filled.
    Diagnosis m_diagnosis;
    // False until Count has asked for the free space and got an answer; m_freeBytes means nothing
    // before that.
    bool m_freeKnown = false;
    uint64_t m_freeBytes = 0;
};

// "a", "a and b", "a, b and c".
std::string Listed(const std::vector<std::string>& items)
{
    std::string text;
    for (size_t i = 0; i < items.size(); ++i)
    {
        // The first item is tested before the last, so that a single item gets no "and" in front.
        // No items give an empty text.
        text += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    }
    return text;
}

// Appends an s for every count but 1, so 0 gives "0 problems". The word has to form its plural
// that way.
std::string Plural(size_t count, const char* word)
{
    return std::to_string(count) + " " + word + (count == 1 ? "" : "s");
}

} // namespace

// Anything but a note loses traces or their text, whichever output it concerns. It chooses the
// error style for the closing line.
bool Diagnosis::HasProblem() const
{
    return std::any_of(findings.begin(), findings.end(),
                       [](const Finding& finding) { return finding.scope != Scope::Note; });
}

// Needs the debugger output to be on and no finding that silences everything. A problem of the log
// file or the Event Log does not matter here. When Run stops early a finding of Scope::Everything
// is present, so the answer is false then too.
bool Diagnosis::DebuggerReceives() const
{
    return debugger &&
           std::none_of(findings.begin(), findings.end(),
                        [](const Finding& finding) { return finding.scope == Scope::Everything; });
}

// Looks for a cause whatever its scope, so a finding that is merely a note is found as well.
bool Diagnosis::Has(Cause cause) const
{
    return std::any_of(findings.begin(), findings.end(),
                       [&](const Finding& finding) { return finding.cause == cause; });
}

// The diagnoser lives for this call only, so the references it keeps need to hold no longer than
// that. It sets neither eventLog nor a finding of Scope::EventLog; Verdict reads both from the
// diagnosis, so they count only when they are added before it is reported.
Diagnosis Diagnose(const Snapshot& snapshot, CFileSystem& files, const std::string& host)
{
    return CDiagnoser(snapshot, files, host).Run();
}

namespace
{

// Only the label is coloured, red or yellow by the style for errors and warnings; the reason and
// the fix stay plain.
void WriteFinding(const Finding& finding, COutput& out)
{
    const bool problem = finding.scope != Scope::Note;
    out.Write(problem ? "problem: " : "note: ", problem ? Style::Error : Style::Warning);
    out.Write(finding.because + "\n");
    out.Write("  fix: " + finding.fix + "\n");
}

// Counts findings, not outputs: two problems of the log file make "2 problems" beside one silent
// output.
size_t Problems(const Diagnosis& diagnosis)
{
    return static_cast<size_t>(std::count_if(diagnosis.findings.begin(), diagnosis.findings.end(),
                                             [](const Finding& finding)
                                             { return finding.scope != Scope::Note; }));
}

// The closing sentence: what receives the traces, or what receives nothing. An output with a
// problem of its own counts as asked for, though the library may take it for off.
std::string Verdict(const Diagnosis& diagnosis)
{
    // Matches one scope exactly, so a loss of everything has to be asked for separately.
    const auto lost = [&diagnosis](Scope scope)
    {
        return std::any_of(diagnosis.findings.begin(), diagnosis.findings.end(),
                           [scope](const Finding& finding) { return finding.scope == scope; });
    };
    const bool everything = lost(Scope::Everything);
    // A source without its message file still receives the events, only without their text.
    const bool textless = diagnosis.eventLog && !everything && lost(Scope::EventLog) &&
                          !diagnosis.Has(Cause::EventLogValueInvalid);
    struct Output
    {
        bool asked;
        const char* name;
        Scope scope;
    };
    // The debugger output has no scope of its own and fails only when everything does. A textless
    // Event Log is kept out of this table, so that it is listed neither as working nor as silent
    // but gets a clause of its own.
    const Output outputs[] = {
        {diagnosis.debugger, "the debugger output", Scope::Everything},
        {diagnosis.file || lost(Scope::File), "the log file", Scope::File},
        {(diagnosis.eventLog || lost(Scope::EventLog)) && !textless, "the Event Log",
         Scope::EventLog},
    };
    std::vector<std::string> working;
    std::vector<std::string> silent;
    for (const Output& output : outputs)
    {
        if (output.asked)
        {
            (everything || lost(output.scope) ? silent : working).push_back(output.name);
        }
    }
    const size_t problems = Problems(diagnosis);
    if (problems == 0)
    {
        // Without a problem some output is on, since Outputs adds a problem when all are off.
        return "traces that pass the threshold reach " + Listed(working);
    }
    std::vector<std::string> clauses;
    // The silent outputs are named only when something else still gets traces. If nothing does,
    // the single sentence "nothing is written" says it for all. With the debugger on and a missing
    // log directory the result is "the log file receives nothing; the debugger output works (1
    // problem)".
    if (!silent.empty() && (!working.empty() || textless))
    {
        clauses.push_back(Listed(silent) + (silent.size() == 1 ? " receives" : " receive") +
                          " nothing");
    }
    if (textless)
    {
        clauses.push_back("the Event Log's events come without their text");
    }
    if (!working.empty())
    {
        clauses.push_back(Listed(working) + (working.size() == 1 ? " works" : " work"));
    }
    // No clause means that no output works and no Event Log comes without its text.
    std::string result = clauses.empty() ? "nothing is written" : "";
    for (size_t i = 0; i < clauses.size(); ++i)
    {
        result += (i == 0 ? "" : "; ") + clauses[i];
    }
    return result + " (" + Plural(problems, "problem") + ")";
}

} // namespace

// The full report: settings, the DLL, the findings in the order they were made, and the verdict.
// Settings are empty when Run stopped before reaching them, because no configuration was found or
// the library refused it.
void Report(const Diagnosis& diagnosis, COutput& out)
{
    out.Write(diagnosis.settings.empty()
                  ? "The library applies no settings from " + diagnosis.key + ".\n"
                  : "Settings the library applies from " + diagnosis.key + ":\n");
    for (const std::string& line : diagnosis.settings)
    {
        out.Write("  " + line + "\n");
    }
    // Empty when no usable host was given or no DLL was found; a finding explains the latter.
    if (!diagnosis.library.empty())
    {
        // The version and the bitness may each be empty for a DLL whose resource or headers could
        // not be read. A missing version is stated, a missing bitness is left out.
        out.Write(
            std::string(diagnosis.libraryBeside ? "Beside the host: "
                                                : "Found by the DLL search order: ") +
            diagnosis.library + ": " +
            (diagnosis.libraryVersion.empty() ? "no version resource" : diagnosis.libraryVersion) +
            (diagnosis.libraryBitness.empty() ? "" : ", " + diagnosis.libraryBitness) + "\n");
    }
    for (const Finding& finding : diagnosis.findings)
    {
        WriteFinding(finding, out);
    }
    out.Write("Result: " + Verdict(diagnosis) + ".\n",
              diagnosis.HasProblem() ? Style::Error : Style::Information);
}

// The short form, without settings and without the DLL. It passes over the advice to name a host,
// which is a note, so the number of problems in the verdict still matches the findings shown.
void ReportFindings(const Diagnosis& diagnosis, COutput& out)
{
    for (const Finding& finding : diagnosis.findings)
    {
        if (finding.cause != Cause::HostDirectoryUnknown)
        {
            WriteFinding(finding, out);
        }
    }
    out.Write("Status: " + Verdict(diagnosis) +
                  (diagnosis.HasProblem() ? "; orvlog status shows the rest.\n" : ".\n"),
              diagnosis.HasProblem() ? Style::Error : Style::Information);
}

} // namespace orvlog
