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
// The Unix name of a path under Wine, from Wine's own kernel32 export; empty elsewhere.
std::string UnixName(const WideText& path)
{
    using Convert = char*(__cdecl*)(const WCHAR*);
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
    HeapFree(GetProcessHeap(), 0, name);
    return result;
}

// ln runs as a Unix process, whose handle Wine does not let anyone wait for: the link shows when
// it is there.
bool MakeUnixLink(const WideText& link, const WideText& target)
{
    const std::string linkName = UnixName(link);
    const std::string targetName = UnixName(target);
    if (linkName.empty() || targetName.empty())
    {
        return false;
    }
    WideText command =
        L"ln -s \"" + Widen(targetName.c_str()) + L"\" \"" + Widen(linkName.c_str()) + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessW(L"Z:\\bin\\ln", &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        return false;
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    for (int wait = 0; wait < 1000; ++wait)
    {
        if (GetFileAttributesW(link.c_str()) != INVALID_FILE_ATTRIBUTES)
        {
            return true;
        }
        Sleep(10);
    }
    return false;
}
#endif

} // namespace

WideText RunDirectory()
{
    char name[64];
    std::snprintf(name, sizeof(name), "\\orvadlog-test-%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    return TemporaryRoot() + Widen(name);
}

// Each level is made every time: a native test may have cleared the simulation's files.
WideText MakeTestDirectory()
{
    static std::atomic<int> counter{0};
    const WideText run = RunDirectory();
    CreateDirectoryW(TemporaryRoot().c_str(), nullptr);
    CreateDirectoryW(run.c_str(), nullptr);
    const WideText path = run + QZ_T("\\") + Widen(std::to_string(counter.fetch_add(1)).c_str());
    CreateDirectoryW(path.c_str(), nullptr);
    return path;
}

std::vector<uint8_t> ReadFileBytes(const WideText& path, bool* exists)
{
    std::vector<uint8_t> bytes;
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
    while (ReadFile(file, chunk, sizeof(chunk), &read, nullptr) && read > 0)
    {
        bytes.insert(bytes.end(), chunk, chunk + read);
    }
    CloseHandle(file);
    return bytes;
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
    case qzSim::LinkKind::ReparsePoint:
        break;
    }
    return false;
#else
    return qzSim::MakeLink(kind, link, target);
#endif
}

} // namespace qzTest
