// Test files for both builds.
#include "tests/support/base/FileAccess.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>

namespace qzTest
{

namespace
{

WideText TemporaryRoot()
{
#if defined(_WIN32)
    WCHAR buffer[MAX_PATH] = {};
    const DWORD length = GetTempPathW(MAX_PATH, buffer);
    WideText root(buffer, length);
    // GetTempPathW ends its path with a backslash, while RunDirectory adds one of its own.
    while (!root.empty() && root.back() == L'\\')
    {
        root.pop_back();
    }
    return root;
#else
    return QZ_T("C:\\Temp");
#endif
}

#if defined(_WIN32)
// A Unix program under Wine, which does not let anyone wait for its handle: done tells when it
// has finished, asked every 10 ms for up to 10 s.
bool RunUnixProgram(const wchar_t* program, WideText command, bool (*done)(const WideText&),
                    const WideText& path)
{
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(program, &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int wait = 0; wait < 1000; ++wait)
    {
        // Asked before the first sleep, so a quick program costs no delay. False after the last
        // round means only that the time ran out; the program may still be running.
        if (done(path))
        {
            return true;
        }
        Sleep(10);
    }
    return false;
}

bool Exists(const WideText& path)
{
    // True for directories as well as files. Every failure to read the attributes counts as not
    // there, and so as Missing.
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool Missing(const WideText& path)
{
    return !Exists(path);
}

bool MakeUnixLink(const WideText& link, const WideText& target)
{
    // ln knows only Unix names, so both paths are converted first; without Wine's export the names
    // are empty and no link is tried.
    const std::string linkName = UnixName(link);
    const std::string targetName = UnixName(target);
    if (linkName.empty() || targetName.empty())
    {
        return false;
    }
    return RunUnixProgram(L"Z:\\bin\\ln",
                          L"ln -s \"" + Widen(targetName.c_str()) + L"\" \"" +
                              Widen(linkName.c_str()) + L"\"",
                          Exists, link);
}
#endif

} // namespace

#if defined(_WIN32)
// The Unix name of a path under Wine, from Wine's own kernel32 export; empty elsewhere.
std::string UnixName(const WideText& path)
{
    using Convert = char*(__cdecl*)(const WCHAR*);
    // Looked up at run time because only Wine's kernel32 has this export; linking to it would keep
    // the program from starting on Windows itself.
    const FARPROC address =
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name");
    if (address == nullptr)
    {
        return {};
    }
    Convert convert;
    std::memcpy(&convert, &address, sizeof(convert));
    char* const name = convert(path.c_str());
    const std::string result = name != nullptr ? name : "";
    // Wine allocates the name on the process heap and leaves freeing it to the caller, so it is
    // copied into result first. A null name is fine here.
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}
#endif

// Only builds the name, the same one throughout the process; MakeTestDirectory creates the
// directory. Process 1234 gets "orvadlog-test-1234" below the temporary root.
WideText RunDirectory()
{
    char name[64];
    std::snprintf(name, sizeof(name), "\\orvadlog-test-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    return TemporaryRoot() + Widen(name);
}

// Each level is made every time: a native test may have cleared the simulation's files.
// A number whose directory exists already is passed over: under Wine a process id comes back
// from run to run, and an earlier run's directory may have stayed.
WideText MakeTestDirectory()
{
    // Atomic, so that threads asking at the same time get different numbers.
    static std::atomic<int> counter{0};
    const WideText run = RunDirectory();
    CreateDirectoryW(TemporaryRoot().c_str(), nullptr);
    CreateDirectoryW(run.c_str(), nullptr);
    for (;;)
    {
        const WideText path =
            run + QZ_T("\\") + Widen(std::to_string(counter.fetch_add(1)).c_str());
        // Only a name already taken leads to the next number. With any other error, such as a
        // missing parent, trying on would never end, so the path is returned though nothing was
        // made.
        if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() != ERROR_ALREADY_EXISTS)
        {
            return path;
        }
    }
}

std::vector<uint8_t> ReadFileBytes(const WideText& path, bool* exists)
{
    std::vector<uint8_t> bytes;
    // Sharing write access lets a log be read while its writer still has it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (exists != nullptr)
    {
        *exists = file != INVALID_HANDLE_VALUE;
    }
    if (file == INVALID_HANDLE_VALUE)
    {
        return bytes;
    }
    uint8_t chunk[4096];
    DWORD read = 0;
    // At the end of the file ReadFile succeeds with 0 bytes read, which is what ends the loop.
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
    {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    CloseHandle(file);
    return bytes;
}

#if defined(_WIN32)
// Returns what command printed, both streams together, followed by a line with its exit code.
// Scratch must hold no host-done.txt from an earlier call, or the wait would end before the
// command has.
std::string RunOnHost(const std::string& command, const WideText& scratch)
{
    const WideText output = scratch + QZ_T("\\host-output.txt");
    const WideText done = scratch + QZ_T("\\host-done.txt");
    const std::string outputName = UnixName(output);
    const std::string doneName = UnixName(done);
    if (outputName.empty() || doneName.empty())
    {
        return {};
    }
    // The parentheses run command in a subshell, so an exit inside it cannot skip the rest; the
    // command "false" leaves "exit 1". The done file is made last, when the output is complete.
    // The script is passed in double quotes, so an unescaped one in command would cut it short.
    const std::string script = "(" + command + ") >'" + outputName + "' 2>&1; echo exit $? >>'" +
                               outputName + "'; : >'" + doneName + "'";
    if (!RunUnixProgram(QZ_T("Z:\\bin\\sh"), QZ_T("sh -c \"") + Widen(script.c_str()) + QZ_T("\""),
                        Exists, done))
    {
        return {};
    }
    const std::vector<uint8_t> bytes = ReadFileBytes(output);
    return std::string(bytes.begin(), bytes.end());
}
#endif

bool RemoveTreeFromHost(const WideText& dir)
{
#if defined(_WIN32)
    const std::string name = UnixName(dir);
    // Waits until dir is gone, not merely until rm has been started; false when it is still there
    // after the time limit.
    return !name.empty() &&
           RunUnixProgram(L"Z:\\bin\\rm", L"rm -rf \"" + Widen(name.c_str()) + L"\"", Missing, dir);
#else
    (void)dir;
    return false;
#endif
}

bool MakeLink(qzSim::LinkKind kind, const WideText& link, const WideText& target)
{
#if defined(_WIN32)
    switch (kind)
    {
    case qzSim::LinkKind::Unix:
        return MakeUnixLink(link, target);
    case qzSim::LinkKind::Hard:
        return CreateHardLinkW(link.c_str(), target.c_str(), nullptr) != FALSE;
    // No reparse point is made on Windows; the caller gets false, as for a link that failed.
    case qzSim::LinkKind::ReparsePoint:
        break;
    }
    return false;
#else
    return qzSim::MakeLink(kind, link, target);
#endif
}

} // namespace qzTest
