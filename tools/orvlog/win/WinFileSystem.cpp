// Directory checks with the calls the library's own open depends on.
#include "tools/orvlog/win/WinFileSystem.h"

#include "platform/Platform.h"
#include "tools/orvlog/Text.h"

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
