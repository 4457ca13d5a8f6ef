// Directory checks with the calls the library's own open depends on.
#include "tools/orvlog/win/WinFileSystem.h"

#include "platform/Platform.h"
#include "tools/orvlog/text/Text.h"
#include "tools/orvlog/win/Versions.h"
#include "trace/LogFiles.h"
#include "trace/PlainFile.h"

#include <algorithm>
#include <string>

namespace orvlog
{

PathState CWinFileSystem::State(const std::string& path)
{
    const DWORD attributes = GetFileAttributesW(FromUtf8<wchar_t>(path).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        return PathState::Missing;
    }
    return (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? PathState::Directory : PathState::File;
}

// A new file of a name of its own, removed by the system when it is closed: the directory keeps
// nothing of the probe.
uint32_t CWinFileSystem::WriteError(const std::string& directory)
{
    std::wstring path = FromUtf8<wchar_t>(directory);
    while (!path.empty() && path.back() == L'\\')
    {
        path.pop_back();
    }
    path += L"\\orvlog-probe-" + std::to_wstring(GetCurrentProcessId()) + L".tmp";
    const HANDLE probe = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                     FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    if (probe == INVALID_HANDLE_VALUE)
    {
        return GetLastError();
    }
    CloseHandle(probe);
    return 0;
}

// The library holds its file for writing and shares only reading, so an open that will not share
// writing is refused while it does; a reader such as orvlog tail shares writing and does not
// count.
bool CWinFileSystem::HeldByWriter(const std::string& file)
{
    const HANDLE handle = CreateFileW(FromUtf8<wchar_t>(file).c_str(), GENERIC_READ,
                                      FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        return GetLastError() == ERROR_SHARING_VIOLATION;
    }
    CloseHandle(handle);
    return false;
}

namespace
{

std::wstring WithoutTrailingBackslashes(const std::string& directory)
{
    std::wstring base = FromUtf8<wchar_t>(directory);
    while (!base.empty() && base.back() == L'\\')
    {
        base.pop_back();
    }
    return base;
}

// Calls visit with each entry of the directory that has a name of the logger's pattern.
template <typename Visit>
void ForEachLogName(const std::wstring& base, const std::wstring& module, Visit visit)
{
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((base + L"\\" + module + L"*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return;
    }
    do
    {
        if (qzLogFiles::IsLogFileName(found.cFileName, module.c_str()))
        {
            visit(found);
        }
    } while (FindNextFileW(search, &found));
    FindClose(search);
}

} // namespace

// A name the library would refuse, found with the checks of its own open; a link whose target is
// missing shows in the listing but cannot be opened.
std::vector<HeldName> CWinFileSystem::HeldLogNames(const std::string& directory,
                                                   const std::string& moduleName)
{
    const std::wstring base = WithoutTrailingBackslashes(directory);
    const std::wstring module = FromUtf8<wchar_t>(moduleName);
    std::vector<HeldName> held;
    ForEachLogName(
        base, module,
        [&](const WIN32_FIND_DATAW& found)
        {
            const std::wstring path = base + L"\\" + found.cFileName;
            auto holder = qzPlainFile::Holder::Plain;
            if ((found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
            {
                holder = qzPlainFile::Holder::Link;
            }
            else if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
            {
                holder = qzPlainFile::Holder::Directory;
            }
            else
            {
                const HANDLE file = CreateFileW(
                    path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
                if (file == INVALID_HANDLE_VALUE)
                {
                    holder = GetLastError() == ERROR_FILE_NOT_FOUND ? qzPlainFile::Holder::Link
                                                                    : qzPlainFile::Holder::Plain;
                }
                else
                {
                    holder = qzPlainFile::Classify(file, qzLib::CWideString(path.c_str()));
                    CloseHandle(file);
                }
            }
            switch (holder)
            {
            case qzPlainFile::Holder::Link:
                held.push_back({ToUtf8(path), NameHolder::Link});
                break;
            case qzPlainFile::Holder::SecondName:
                held.push_back({ToUtf8(path), NameHolder::SecondName});
                break;
            case qzPlainFile::Holder::Directory:
                held.push_back({ToUtf8(path), NameHolder::Directory});
                break;
            case qzPlainFile::Holder::Plain:
            case qzPlainFile::Holder::Unknown:
                break;
            }
        });
    return held;
}

// As the cleanup lists them: by the listing's attributes and sizes, without opening a file.
std::vector<LogFileInfo> CWinFileSystem::LogFiles(const std::string& directory,
                                                  const std::string& moduleName)
{
    const std::wstring base = WithoutTrailingBackslashes(directory);
    std::vector<LogFileInfo> files;
    ForEachLogName(base, FromUtf8<wchar_t>(moduleName),
                   [&](const WIN32_FIND_DATAW& found)
                   {
                       constexpr DWORD kNotFile =
                           FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT;
                       if ((found.dwFileAttributes & kNotFile) == 0)
                       {
                           files.push_back({ToUtf8(base + L"\\" + found.cFileName),
                                            static_cast<uint64_t>(found.nFileSizeHigh) << 32 |
                                                found.nFileSizeLow});
                       }
                   });
    return files;
}

bool CWinFileSystem::FreeBytes(const std::string& directory, uint64_t& bytes)
{
    ULARGE_INTEGER available = {};
    if (!GetDiskFreeSpaceExW(FromUtf8<wchar_t>(directory).c_str(), &available, nullptr, nullptr))
    {
        return false;
    }
    bytes = available.QuadPart;
    return true;
}

std::string CWinFileSystem::Expand(const std::string& text)
{
    const std::wstring wide = FromUtf8<wchar_t>(text);
    const DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
    if (size == 0)
    {
        return text;
    }
    std::wstring expanded(size, L'\0');
    const DWORD used = ExpandEnvironmentStringsW(wide.c_str(), &expanded[0], size);
    if (used == 0 || used > size)
    {
        return text;
    }
    expanded.resize(used - 1);
    return ToUtf8(expanded);
}

// The file is only read, shared with everyone, never mapped as an image.
PeRead CWinFileSystem::ReadImage(const std::string& path, PeImage& image)
{
    const HANDLE file = CreateFileW(FromUtf8<wchar_t>(path).c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        image = PeImage();
        return PeRead::NotImage;
    }
    const ByteReader read = [file](uint64_t offset, void* data, size_t size)
    {
        LARGE_INTEGER position = {};
        position.QuadPart = static_cast<LONGLONG>(offset);
        DWORD done = 0;
        return size <= 0xFFFFFFFF && SetFilePointerEx(file, position, nullptr, FILE_BEGIN) &&
               ReadFile(file, data, static_cast<DWORD>(size), &done, nullptr) && done == size;
    };
    const PeRead result = ReadPeImage(read, image);
    CloseHandle(file);
    return result;
}

namespace
{

std::string Trimmed(std::string path)
{
    while (!path.empty() && path.back() == '\\')
    {
        path.pop_back();
    }
    return path;
}

// A PATH entry below the Windows directory's System32 is the host's system directory, which this
// process may see under another name.
std::string AsTheHostSeesIt(const std::string& entry, const std::string& windows,
                            const std::string& system)
{
    const std::string system32 = windows + "\\System32";
    const std::string trimmed = Trimmed(entry);
    if (windows.empty() || system.empty() || trimmed.size() < system32.size() ||
        !EqualsIgnoringCase(trimmed.substr(0, system32.size()), system32) ||
        (trimmed.size() > system32.size() && trimmed[system32.size()] != '\\'))
    {
        return entry;
    }
    return system + trimmed.substr(system32.size());
}

} // namespace

// A 32-bit orvlog on 64-bit Windows sees System32 redirected to SysWOW64: the 64-bit system
// directory is Sysnative there.
std::vector<std::string> CWinFileSystem::DllSearchDirectories(bool host64)
{
    wchar_t buffer[MAX_PATH];
    const auto text = [&buffer](UINT length)
    { return length == 0 || length >= MAX_PATH ? std::string() : ToUtf8(std::wstring(buffer)); };
    const std::string windows = text(GetWindowsDirectoryW(buffer, MAX_PATH));
    BOOL wow64 = FALSE;
    IsWow64Process(GetCurrentProcess(), &wow64);
    const bool system64 = sizeof(void*) == 8 || wow64;
    std::string system;
    if (host64)
    {
        system = sizeof(void*) == 8 ? text(GetSystemDirectoryW(buffer, MAX_PATH))
                                    : windows + "\\Sysnative";
    }
    else
    {
        system = system64 ? text(GetSystemWow64DirectoryW(buffer, MAX_PATH))
                          : text(GetSystemDirectoryW(buffer, MAX_PATH));
    }
    std::vector<std::string> directories;
    if (!system.empty())
    {
        directories.push_back(system);
    }
    if (!windows.empty())
    {
        directories.push_back(windows + "\\System");
        directories.push_back(windows);
    }
    const DWORD size = GetEnvironmentVariableW(L"PATH", nullptr, 0);
    std::wstring path(size, L'\0');
    if (size != 0 && GetEnvironmentVariableW(L"PATH", &path[0], size) == size - 1)
    {
        path.resize(size - 1);
        size_t start = 0;
        while (start <= path.size())
        {
            const size_t end = std::min(path.find(L';', start), path.size());
            std::wstring entry = path.substr(start, end - start);
            if (entry.size() >= 2 && entry.front() == L'"' && entry.back() == L'"')
            {
                entry = entry.substr(1, entry.size() - 2);
            }
            if (!entry.empty())
            {
                directories.push_back(AsTheHostSeesIt(ToUtf8(entry), windows, system));
            }
            start = end + 1;
        }
    }
    std::vector<std::string> unique;
    for (const std::string& directory : directories)
    {
        const auto same = [&directory](const std::string& other)
        { return EqualsIgnoringCase(Trimmed(other), Trimmed(directory)); };
        if (std::none_of(unique.begin(), unique.end(), same))
        {
            unique.push_back(directory);
        }
    }
    return unique;
}

std::string CWinFileSystem::FileVersion(const std::string& path)
{
    return orvlog::FileVersion(FromUtf8<wchar_t>(path));
}

} // namespace orvlog
