// bundle: the log files of a time window, their report and what status says, in one zip to send
// back. A log file goes in unchanged; it is read whole, one at a time.
#include "tools/orvlog/commands/BundleCommand.h"
#include "OrvAdLog.h"
#include "tools/orvlog/Text.h"
#include "tools/orvlog/TimeWindow.h"
#include "tools/orvlog/Zip.h"
#include "tools/orvlog/win/Console.h"
#include "tools/orvlog/win/ReportPage.h"
#include "tools/orvlog/win/Runner.h"
#include "tools/orvlog/win/Versions.h"

#include <cstdio>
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

// Local time, as ReadWhole gives for the log files, so that all entries of the zip are stamped by
// the same clock.
LogTime Now()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return ToLogTime(now);
}

// The whole file and its local modification time; 0, or the error that stopped the reading.
DWORD ReadWhole(const std::string& path, std::string& bytes, LogTime& modified)
{
    // Sharing for writing and deletion lets the open succeed while a host still has the log file
    // open for writing, or is about to rename or delete it.
    const HANDLE file = CreateFileW(FromUtf8<wchar_t>(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return GetLastError();
    }
    BY_HANDLE_FILE_INFORMATION info = {};
    GetFileInformationByHandle(file, &info);
    FILETIME local = {};
    SYSTEMTIME time = {};
    FileTimeToLocalFileTime(&info.ftLastWriteTime, &local);
    FileTimeToSystemTime(&local, &time);
    modified = ToLogTime(time);
    // The caller's string is emptied first, as the loop below only appends. After an error it may
    // hold the part read so far, so callers look at the result before they use it.
    bytes.clear();
    char chunk[64 * 1024];
    DWORD read = 0;
    DWORD error = 0;
    while (true)
    {
        if (!ReadFile(file, chunk, sizeof chunk, &read, nullptr))
        {
            error = GetLastError();
            break;
        }
        // A successful read of 0 bytes is the end of the file. A file that grows meanwhile is
        // taken up to the end that this read meets.
        if (read == 0)
        {
            break;
        }
        bytes.append(chunk, read);
    }
    CloseHandle(file);
    return error;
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

int RunBundle(const Invocation& invocation, const ConfigContext& context)
{
    const ReportOptions& options = invocation.Get<ReportOptions>();
    const std::string prefix = "orvlog bundle: ";
    // For this command the file arguments are directories. Without any, the configured one is
    // used, with its expansion done by context.files.
    std::vector<std::string> directories = options.files;
    if (directories.empty())
    {
        const Snapshot snapshot = ReadSnapshot(context.registry, context.basePath);
        const std::string configured = context.files.Expand(snapshot.effective.directory);
        if (configured.empty())
        {
            context.err.Write(prefix +
                              "no Directory is configured, so each host's files lie beside it; "
                              "name the directories: orvlog bundle DIR...\n");
            return 1;
        }
        directories.push_back(configured);
    }
    // All directories are checked before anything is made, so one wrong name ends the command with
    // no temporary file and no archive.
    for (const std::string& directory : directories)
    {
        if (context.files.State(directory) != PathState::Directory)
        {
            context.err.Write(prefix + directory + " is not a directory.\n");
            return 1;
        }
    }

    // The report goes to a file of its own first, as report writes it, and into the zip from there.
    wchar_t temporary[MAX_PATH] = {};
    wchar_t pageFile[MAX_PATH] = {};
    // With 0 as its number GetTempFileNameW also creates the file, empty, to reserve the name.
    // From here on the file exists and has to be deleted.
    if (GetTempPathW(MAX_PATH, temporary) == 0 ||
        GetTempFileNameW(temporary, L"orv", 0, pageFile) == 0)
    {
        const DWORD error = GetLastError();
        context.err.Write(prefix + "cannot make a temporary file (error " + std::to_string(error) +
                          ": " + ErrorText(error) + ").\n");
        return 1;
    }
    ReportOptions reading = options;
    reading.files = directories;
    reading.outputFile = ToUtf8(std::wstring(pageFile));
    ReportTally tally;
    // A code other than 0 does not stop the bundle: it is kept and returned at the end. The tally
    // brings back which log files were read, which the loop over paths needs.
    int code = WriteReport(reading, context, "bundle", tally);
    std::string page;
    LogTime pageTime;
    const DWORD pageError = ReadWhole(reading.outputFile, page, pageTime);
    // Deleted before the error is looked at, so that the temporary file goes on both ways out.
    DeleteFileW(pageFile);
    if (pageError != 0)
    {
        context.err.Write(prefix + "cannot read the report back (error " +
                          std::to_string(pageError) + ": " + ErrorText(pageError) + ").\n");
        return 1;
    }
    // The two lists run in parallel: kept[i] belongs to paths[i].
    const std::vector<std::string>& paths = tally.paths;
    const std::vector<uint64_t>& kept = tally.kept;

    CTextOutput status;
    // The same object takes both normal and error output, so status.txt has the messages in the
    // order they were written.
    const ConfigContext statusContext{context.registry, context.files, status, status,
                                      context.basePath};
    // The exit code of status is only recorded in the text; it does not change the one bundle
    // returns.
    const int statusCode = RunStatus(statusContext, "");
    const std::string statusText = "> orvlog status (exit code " + std::to_string(statusCode) +
                                   ")\n" + status.Text() + "\n" + Versions(directories);

    const std::string path = options.outputFile.empty() ? "orvlog-bundle.zip" : options.outputFile;
    CFileOutput archive;
    // The archive is opened only now, so a failure in the steps above leaves an earlier archive of
    // that name untouched.
    DWORD error = archive.Open(path);
    if (error == 0)
    {
        error = archive.Truncate();
    }
    if (error != 0)
    {
        context.err.Write(prefix + "cannot create " + path + " (error " + std::to_string(error) +
                          ": " + ErrorText(error) + ").\n");
        return 1;
    }
    // The writer passes its bytes straight to the file and learns nothing of a failed write. The
    // error stays in the archive object and is looked at once, after Finish.
    CZipWriter zip([&archive](const std::string& bytes) { archive.Write(bytes); });
    size_t files = 0;
    for (size_t i = 0; i < paths.size(); ++i)
    {
        // A file with a count of 0 is left out only when the window is not open; with an open
        // window every file in the list goes in.
        if (kept[i] == 0 && !options.window.Open())
        {
            continue;
        }
        std::string bytes;
        LogTime modified;
        const DWORD readError = ReadWhole(paths[i], bytes, modified);
        if (readError != 0)
        {
            context.err.Write(prefix + "cannot read " + paths[i] + " (error " +
                              std::to_string(readError) + ": " + ErrorText(readError) + ").\n");
            // One unreadable file does not cost the user the rest: the others are still added, and
            // the exit code tells that something is absent.
            code = 1;
            continue;
        }
        // Each directory's files apart when there are several, as two may hold the same names.
        std::string folder = "logs/";
        for (size_t d = 0; directories.size() > 1 && d < directories.size(); ++d)
        {
            if (DirectoryOf(paths[i]) == directories[d] ||
                DirectoryOf(paths[i]) + "\\" == directories[d])
            {
                folder += std::to_string(d + 1) + "/";
                break;
            }
        }
        zip.Add(folder + BaseName(paths[i]), bytes, modified);
        ++files;
    }
    // The report and the status were made by this run, so they carry the present time and not that
    // of a log file.
    zip.Add("report.html", page, Now());
    zip.Add("status.txt", statusText, Now());
    // A zip's directory of entries follows the entries, so the archive is complete only after this
    // call. The checks below come after it to cover these last writes too.
    zip.Finish();
    if (archive.Error() != 0)
    {
        context.err.Write(prefix + "cannot write " + path + " (error " +
                          std::to_string(archive.Error()) + ": " + ErrorText(archive.Error()) +
                          ").\n");
        return 1;
    }
    if (zip.TooLarge())
    {
        context.err.Write(prefix + path +
                          " would exceed 4 GiB, which a zip without its 64-bit "
                          "extension cannot hold; give a shorter --since/--until.\n");
        return 1;
    }
    context.out.Write("Wrote " + path + ": " + std::to_string(files) +
                      (files == 1 ? " log file" : " log files") + ", report.html, status.txt.\n");
    // Either the report's code or 1 for a log file that could not be read; it can differ from 0
    // although the archive was written.
    return code;
}

} // namespace

// The constructor runs during static initialization and receives the command together with the
// function that carries it out; nothing else here refers to RunBundle.
const CCommandRunner kRunner(BundleCommand(), RunBundle);

} // namespace orvlog
