// Directory checks with the calls the library's own open depends on.
#include "tools/orvlog/win/WinFileSystem.h"

#include "platform/Platform.h"
#include "tools/orvlog/Text.h"
#include "trace/LogFiles.h"
#include "trace/PlainFile.h"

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

} // namespace orvlog
