// bundle: the log files of a time window, their report and what status says, of a host or of the
// DLL beside orvlog, in one zip to send back. A log file goes in unchanged, streamed in pieces up
// to the size it had when listed.
#include "tools/orvlog/commands/BundleCommand.h"
#include "OrvAdLog.h"
#include "tools/orvlog/machine/Diagnosis.h"
#include "tools/orvlog/machine/PeImage.h"
#include "tools/orvlog/records/TimeWindow.h"
#include "tools/orvlog/text/Text.h"
#include "tools/orvlog/win/Console.h"
#include "tools/orvlog/win/LogReading.h"
#include "tools/orvlog/win/ReportPage.h"
#include "tools/orvlog/win/Runner.h"
#include "tools/orvlog/win/Versions.h"
#include "tools/orvlog/writers/Zip.h"
#include "trace/PlainFile.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace orvlog
{

namespace
{

// Collects what a command writes, for status.txt.
class CTextOutput : public COutput
{
public:
    // The style is dropped, so status.txt holds plain text whatever colours the command asks for.
    void Write(const std::string& text, Style) override { m_text += text; }
    const std::string& Text() const { return m_text; }

private:
    std::string m_text;
};

// The zip goes to the file that replaces -o's when complete.
class CArchiveSink : public CZipSink
{
public:
    explicit CArchiveSink(CFileOutput& file) : m_file(file) {}
    void Append(const char* bytes, size_t size) override { m_file.Write(std::string(bytes, size)); }

private:
    CFileOutput& m_file;
};

LogTime Now()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return CivilFromSystemTime(now);
}

// A *.log file of a directory as the listing found it.
struct Listed
{
    std::string path;
    size_t directory = 0;
    FileIdentity identity; // what the name reaches, links followed
    bool known = false;    // identity holds it
    bool taken = false;    // a plain file with one name, which goes into the bundle
    uint64_t size = 0;     // its size when listed: what of it goes into the bundle
};

// What opens a log file for the bundle: shared with its writer, a link itself rather than what it
// points to.
HANDLE OpenListed(const std::string& path)
{
    return CreateFileW(FromUtf8<wchar_t>(path).c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                       OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
}

std::string Failed(const std::string& what, DWORD error)
{
    return what + " (error " + std::to_string(error) + ": " + ErrorText(error) + ").\n";
}

// What a listed name holds. Links and second names of a file are left out, as the library's
// cleanup leaves them alone: a link placed there would put any file its reader may read into the
// bundle. False when it could not be looked at; notes says why, and what was left out.
bool Look(Listed& file, std::string& notes, const std::string& prefix)
{
    file.known = IdentityOf(file.path, file.identity);
    const HANDLE handle = OpenListed(file.path);
    if (handle == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND)
        {
            return true;
        }
        notes += prefix + Failed("cannot read " + file.path, error);
        return false;
    }
    const qzPlainFile::Holder holder =
        qzPlainFile::Classify(handle, qzLib::CWideString(FromUtf8<wchar_t>(file.path).c_str()));
    LARGE_INTEGER size = {};
    file.taken = holder == qzPlainFile::Holder::Plain && GetFileSizeEx(handle, &size);
    file.size = static_cast<uint64_t>(size.QuadPart);
    CloseHandle(handle);
    switch (holder)
    {
    case qzPlainFile::Holder::Link:
        notes += prefix + "left out " + file.path + ": it is a link.\n";
        return true;
    case qzPlainFile::Holder::SecondName:
        notes +=
            prefix + "left out " + file.path + ": the file has another name too (a hard link).\n";
        return true;
    case qzPlainFile::Holder::Plain:
    case qzPlainFile::Holder::Directory:
    case qzPlainFile::Holder::Unknown:
        break;
    }
    if (!file.taken)
    {
        notes += prefix + "cannot read " + file.path + ".\n";
    }
    return file.taken;
}

// The *.log names of each directory; false when one has none or a file could not be looked at.
bool ListLogs(const std::vector<std::string>& directories, std::vector<Listed>& listed,
              std::string& notes, const std::string& prefix)
{
    bool complete = true;
    for (size_t d = 0; d < directories.size(); ++d)
    {
        std::wstring base = FromUtf8<wchar_t>(directories[d]);
        while (!base.empty() && (base.back() == L'\\' || base.back() == L'/'))
        {
            base.pop_back();
        }
        const size_t before = listed.size();
        WIN32_FIND_DATAW found = {};
        const HANDLE search = FindFirstFileW((base + L"\\*.log").c_str(), &found);
        for (bool more = search != INVALID_HANDLE_VALUE; more;
             more = FindNextFileW(search, &found) != FALSE)
        {
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
            {
                Listed file;
                file.path = ToUtf8(base + L"\\" + found.cFileName);
                file.directory = d;
                complete = Look(file, notes, prefix) && complete;
                listed.push_back(file);
            }
        }
        if (search != INVALID_HANDLE_VALUE)
        {
            FindClose(search);
        }
        if (listed.size() == before)
        {
            notes += prefix + "no file matches " + ToUtf8(base) + "\\*.log.\n";
            complete = false;
        }
    }
    return complete;
}

// Stream's answer for a name that reaches another file than when it was listed.
constexpr DWORD kReplaced = 0xFFFFFFFF;

// The file into the zip, in pieces: a listed one if it is still the file listed, up to its size
// then (one that grows meanwhile is not followed; one cut back gives less), another up to its
// size now. 0, or the error that stopped it.
DWORD Stream(CZipWriter& zip, const std::string& name, const std::string& path,
             const Listed* listed)
{
    const HANDLE file = OpenListed(path);
    if (file == INVALID_HANDLE_VALUE)
    {
        return GetLastError();
    }
    FileIdentity identity;
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info) ||
        (listed != nullptr && !(IdentityOf(file, identity) && identity == listed->identity)))
    {
        CloseHandle(file);
        return kReplaced;
    }
    const uint64_t size = listed != nullptr
                              ? listed->size
                              : static_cast<uint64_t>(info.nFileSizeHigh) << 32 | info.nFileSizeLow;
    FILETIME local = {};
    SYSTEMTIME time = {};
    FileTimeToLocalFileTime(&info.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &time);
    zip.Begin(name, CivilFromSystemTime(time), size);
    std::vector<char> chunk(64 * 1024);
    DWORD error = 0;
    for (uint64_t left = size; left > 0;)
    {
        DWORD read = 0;
        if (!ReadFile(file, chunk.data(),
                      static_cast<DWORD>(std::min<uint64_t>(left, chunk.size())), &read, nullptr))
        {
            error = GetLastError();
            break;
        }
        if (read == 0)
        {
            break;
        }
        zip.Data(chunk.data(), read);
        left -= read;
    }
    zip.End();
    CloseHandle(file);
    return error;
}

// A path as a command line takes it.
std::string Quoted(const std::string& path)
{
    return path.find(' ') == std::string::npos ? path : "\"" + path + "\"";
}

std::string BaseName(const std::string& path)
{
    // Either kind of separator counts. C:\logs\a.log gives a.log, and a path without a separator
    // is returned as it is.
    const size_t split = path.find_last_of("\\/");
    return split == std::string::npos ? path : path.substr(split + 1);
}

std::string DirectoryOf(const std::string& path)
{
    // The last separator itself is cut off as well: C:\logs\a.log gives C:\logs, and C:\a.log
    // gives C: alone. RunBundle allows for this when it compares directories.
    const size_t split = path.find_last_of("\\/");
    return split == std::string::npos ? "." : path.substr(0, split);
}

// The system's own version (RtlGetVersion, which no compatibility shim changes), and Wine's where
// it runs under Wine.
std::string SystemVersion()
{
    // The fields must keep the order and sizes of RTL_OSVERSIONINFOW, because RtlGetVersion fills
    // the structure by that layout.
    struct VersionInfo
    {
        ULONG size;
        ULONG major;
        ULONG minor;
        ULONG build;
        ULONG platform;
        WCHAR servicePack[128];
    } info = {};
    // The size has to be set before the call; it tells RtlGetVersion which form of the structure
    // it was given.
    info.size = sizeof info;
    std::string text = "Windows: unknown";
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    using RtlGetVersionCall = LONG(WINAPI*)(VersionInfo*);
    using WineVersionCall = const char*(CDECL*)();
    // Looked up at run time; when the module or the function is not found, the pointer is null and
    // the text stays "Windows: unknown".
    const auto getVersion =
        ntdll == nullptr ? nullptr
                         : reinterpret_cast<RtlGetVersionCall>(
                               reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    // RtlGetVersion returns an NTSTATUS, where 0 is success, and not a BOOL.
    if (getVersion != nullptr && getVersion(&info) == 0)
    {
        text = "Windows: " + std::to_string(info.major) + "." + std::to_string(info.minor) +
               " build " + std::to_string(info.build);
    }
    // Wine's ntdll exports this function and the one of Windows does not, so finding it is the
    // test for Wine.
    const auto wine = ntdll == nullptr ? nullptr
                                       : reinterpret_cast<WineVersionCall>(reinterpret_cast<void*>(
                                             GetProcAddress(ntdll, "wine_get_version")));
    if (wine != nullptr)
    {
        text += std::string(", under Wine ") + wine();
    }
    return text + "\n";
}

std::string Versions(const std::vector<std::string>& directories)
{
    std::string text = SystemVersion();
    text += "orvlog: " + std::to_string(ORVADLOG_VERSION_MAJOR) + "." +
            std::to_string(ORVADLOG_VERSION_MINOR) + "." + std::to_string(ORVADLOG_VERSION_PATCH) +
            "\n";
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    // The program's own directory comes first, then the log directories in the order given; each
    // adds what DllVersionLine returns for it.
    std::vector<std::string> places = {DirectoryOf(ToUtf8(std::wstring(program)))};
    places.insert(places.end(), directories.begin(), directories.end());
    for (const std::string& place : places)
    {
        text += DllVersionLine(place);
    }
    return text;
}

// The host's executable that --host names: the path itself, or in a directory its one .exe, or
// the one of several that links OrvAdLog.dll. Empty, with the reason on standard error, when none.
std::string FindHost(const std::string& given, const ConfigContext& context,
                     const std::string& prefix)
{
    const PathState state = context.files.State(given);
    if (state == PathState::File)
    {
        return given;
    }
    if (state == PathState::Missing)
    {
        context.err.Write(prefix + "the host " + given + " does not exist.\n");
        return {};
    }
    std::string base = given;
    while (!base.empty() && (base.back() == '\\' || base.back() == '/'))
    {
        base.pop_back();
    }
    std::vector<std::string> programs;
    std::vector<std::string> linking;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW(FromUtf8<wchar_t>(base + "\\*.exe").c_str(), &found);
    for (bool more = search != INVALID_HANDLE_VALUE; more;
         more = FindNextFileW(search, &found) != FALSE)
    {
        if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        {
            continue;
        }
        const std::string path = base + "\\" + ToUtf8(std::wstring(found.cFileName));
        programs.push_back(path);
        PeImage image;
        if (context.files.ReadImage(path, image) == PeRead::Image &&
            std::any_of(image.imports.begin(), image.imports.end(),
                        [](const std::string& dll)
                        { return EqualsIgnoringCase(dll, "OrvAdLog.dll"); }))
        {
            linking.push_back(path);
        }
    }
    if (search != INVALID_HANDLE_VALUE)
    {
        FindClose(search);
    }
    if (programs.size() == 1)
    {
        return programs[0];
    }
    if (linking.size() == 1)
    {
        return linking[0];
    }
    if (programs.empty())
    {
        context.err.Write(prefix + "no program (*.exe) lies in " + given +
                          "; give the host's executable: --host PATH.\n");
        return {};
    }
    std::string names;
    for (const std::string& program : programs)
    {
        names += (names.empty() ? "" : ", ") + BaseName(program);
    }
    context.err.Write(prefix + given + " holds several programs (" + names + ")" +
                      (linking.empty() ? ", none of which links OrvAdLog.dll"
                                       : ", more than one of which links OrvAdLog.dll") +
                      "; name the host's executable: --host " + given + "\\NAME.exe.\n");
    return {};
}

// "C:\App\OrvAdLog.dll: 1.0.0.0, 32-bit", or with "no version resource".
std::string DllDescribed(const std::string& path, const std::string& version,
                         const std::string& bitness)
{
    return path + ": " + (version.empty() ? "no version resource" : version) +
           (bitness.empty() ? "" : ", " + bitness);
}

// What status.txt describes, in one line that opens it and that the summary repeats: the host
// and the DLL it loads, or the DLL beside orvlog, which need not be any host's; and the key the
// DLL reads.
std::string Described(const Diagnosis& diagnosis, const std::string& host,
                      const ConfigContext& context)
{
    const std::string key = "; the configuration " + diagnosis.key + ".";
    if (!host.empty())
    {
        const std::string program =
            "the host " + host +
            (diagnosis.hostBitness.empty() ? "" : " (" + diagnosis.hostBitness + ")");
        if (diagnosis.library.empty())
        {
            return "status.txt describes " + program + ", which finds no OrvAdLog.dll" + key;
        }
        return "status.txt describes " + program + " and the OrvAdLog.dll it loads, " +
               DllDescribed(diagnosis.library, diagnosis.libraryVersion, diagnosis.libraryBitness) +
               key;
    }
    wchar_t program[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, program, MAX_PATH);
    const std::string dll = DirectoryOf(ToUtf8(std::wstring(program))) + "\\OrvAdLog.dll";
    if (context.files.State(dll) != PathState::File)
    {
        return "status.txt describes the configuration alone: no OrvAdLog.dll lies beside orvlog, "
               "and no host was named (--host PATH)" +
               key;
    }
    PeImage image;
    const std::string bitness =
        context.files.ReadImage(dll, image) == PeRead::Image &&
                (image.machine == kMachineI386 || image.machine == kMachineAmd64)
            ? MachineName(image.machine)
            : std::string();
    return "status.txt describes the OrvAdLog.dll beside orvlog, " +
           DllDescribed(dll, context.files.FileVersion(dll), bitness) +
           ", not a host's (--host PATH names one)" + key;
}

// The time of the newest dated record the files hold outside any window, as --since takes it;
// empty when none has a time.
std::string NewestRecordTime(const ReadOptions& options, const ConfigContext& context)
{
    ReadOptions all = options;
    all.window = TimeWindow();
    all.outputFile.clear();
    CTextOutput quiet;
    const ConfigContext silent{context.registry, context.files,   quiet, quiet,
                               context.basePath, context.eventLog};
    bool found = false;
    LogTime newest;
    ReadLogs(all, silent, "bundle", "",
             [&](COutput&, const LogRecord& record, const std::string&)
             {
                 if (record.hasTime && (!found || WallClockMs(record.time) > WallClockMs(newest)))
                 {
                     found = true;
                     newest = record.time;
                 }
             });
    if (!found)
    {
        return {};
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", newest.year,
                  newest.month, newest.day, newest.hour, newest.minute, newest.second,
                  newest.millisecond);
    return text;
}

int RunBundle(const Invocation& invocation, const ConfigContext& context)
{
    const BundleOptions& options = invocation.Get<BundleOptions>();
    const std::string prefix = "orvlog bundle: ";
    std::string host;
    if (!options.host.empty())
    {
        host = FindHost(options.host, context, prefix);
        if (host.empty())
        {
            return 1;
        }
    }
    std::vector<std::string> directories = options.files;
    if (directories.empty())
    {
        const Snapshot snapshot = ReadSnapshot(context.registry, context.basePath);
        std::string configured = context.files.Expand(snapshot.effective.directory);
        if (configured.empty() && !host.empty())
        {
            // Without a Directory the host's files lie beside it.
            configured = DirectoryOf(host);
        }
        if (configured.empty())
        {
            context.err.Write(prefix +
                              "no Directory is configured, so each host's files lie beside it; "
                              "name the directories: orvlog bundle DIR...\n");
            return 1;
        }
        directories.push_back(configured);
    }
    for (const std::string& directory : directories)
    {
        if (context.files.State(directory) != PathState::Directory)
        {
            context.err.Write(prefix + directory + " is not a directory.\n");
            return 1;
        }
    }

    std::vector<Listed> listed;
    std::string notes;
    int code = ListLogs(directories, listed, notes, prefix) ? 0 : 1;

    // Neither the zip nor the line that says it was written may land on a log it reads.
    const std::string path = options.outputFile.empty() ? "orvlog-bundle.zip" : options.outputFile;
    FileIdentity target;
    FileIdentity out;
    const bool targetExists = IdentityOf(path, target);
    const bool outIsFile = CStreamOutput(STD_OUTPUT_HANDLE).FileIdentityOf(out);
    for (const Listed& file : listed)
    {
        const bool isTarget = targetExists && file.known && file.identity == target;
        if (isTarget || (outIsFile && file.known && file.identity == out))
        {
            context.err.Write(prefix + "the output " +
                              (isTarget ? path : std::string("(standard output)")) +
                              " is also an input (" + file.path + "); nothing was written.\n");
            return 2;
        }
    }

    context.err.Write(notes);

    // The report goes to a file of its own first, as report writes it, and into the zip from there.
    wchar_t temporary[MAX_PATH] = {};
    wchar_t pageFile[MAX_PATH] = {};
    if (GetTempPathW(MAX_PATH, temporary) == 0 ||
        GetTempFileNameW(temporary, L"orv", 0, pageFile) == 0)
    {
        context.err.Write(prefix + Failed("cannot make a temporary file", GetLastError()));
        return 1;
    }
    ReportOptions reading = options;
    reading.files.clear();
    for (const Listed& file : listed)
    {
        if (file.taken)
        {
            reading.files.push_back(file.path);
        }
    }
    reading.outputFile = ToUtf8(std::wstring(pageFile));
    ReportTally tally;
    code = std::max(code, WriteReport(reading, context, "bundle", tally));
    std::map<std::string, uint64_t> kept;
    uint64_t records = 0;
    for (size_t i = 0; i < tally.paths.size(); ++i)
    {
        kept[tally.paths[i]] = tally.kept[i];
        records += tally.kept[i];
    }
    // A bundle of nothing would be sent before anyone saw that the window missed.
    if (records == 0 && !options.window.Open())
    {
        DeleteFileW(pageFile);
        const std::string newest = NewestRecordTime(reading, context);
        context.err.Write(prefix + "no record lies within --since/--until; " +
                          (newest.empty() ? std::string("the files hold no dated record")
                                          : "the newest is of " + newest) +
                          ". Nothing was written.\n");
        return 1;
    }

    CTextOutput status;
    const ConfigContext statusContext{context.registry, context.files,    status,
                                      status,           context.basePath, context.eventLog};
    const Diagnosis diagnosis = CurrentDiagnosis(statusContext, host);
    Report(diagnosis, status);
    const std::string described = Described(diagnosis, host, context);
    const std::string statusText = described + "\n\n> orvlog status" +
                                   (host.empty() ? "" : " --host " + Quoted(host)) +
                                   " (exit code " + std::to_string(diagnosis.ExitCode()) + ")\n" +
                                   status.Text() + "\n" + Versions(directories);

    CFileOutput archive;
    if (const DWORD error = archive.OpenReplacement(path))
    {
        DeleteFileW(pageFile);
        context.err.Write(prefix + Failed("cannot create " + path, error));
        return 1;
    }
    CArchiveSink sink(archive);
    CZipWriter zip(sink);
    size_t files = 0;
    for (const Listed& file : listed)
    {
        if (!file.taken || (kept[file.path] == 0 && !options.window.Open()))
        {
            continue;
        }
        // Each directory's files apart when there are several, as two may hold the same names.
        const std::string folder =
            directories.size() > 1 ? "logs/" + std::to_string(file.directory + 1) + "/" : "logs/";
        if (const DWORD error = Stream(zip, folder + BaseName(file.path), file.path, &file))
        {
            context.err.Write(prefix + (error == kReplaced
                                            ? file.path + " was replaced after it was listed.\n"
                                            : Failed("cannot read " + file.path, error)));
            code = 1;
            continue;
        }
        ++files;
    }
    const DWORD pageError = Stream(zip, "report.html", reading.outputFile, nullptr);
    DeleteFileW(pageFile);
    if (pageError != 0)
    {
        context.err.Write(prefix + Failed("cannot read the report back", pageError));
        return 1;
    }
    zip.Add("status.txt", statusText, Now());
    zip.Finish();
    if (const DWORD error = archive.Commit())
    {
        context.err.Write(prefix + Failed("cannot write " + path, error));
        return 1;
    }
    context.out.Write("Wrote " + path + ": " + std::to_string(files) +
                      (files == 1 ? " log file" : " log files") + ", report.html, status.txt.\n" +
                      described + "\n");
    return code;
}

} // namespace

// The constructor runs during static initialization and receives the command together with the
// function that carries it out; nothing else here refers to RunBundle.
const CCommandRunner kRunner(BundleCommand(), RunBundle);

} // namespace orvlog
