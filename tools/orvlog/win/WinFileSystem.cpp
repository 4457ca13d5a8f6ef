// Directory checks with the calls the library's own open depends on.
#include "tools/orvlog/win/WinFileSystem.h"

#include "platform/Platform.h"
#include "tools/orvlog/Text.h"
#include "trace/PlainFile.h"

#include <cwctype>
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

// The module name, optionally -0x and hexadecimal digits, then .log, in any letter case.
bool IsLogName(const std::wstring& name, const std::wstring& module)
{
    auto same = [](const std::wstring& a, size_t at, const std::wstring& b)
    {
        if (a.size() < at + b.size())
        {
            return false;
        }
        for (size_t i = 0; i < b.size(); ++i)
        {
            if (std::towlower(a[at + i]) != std::towlower(b[i]))
            {
                return false;
            }
        }
        return true;
    };
    if (!same(name, 0, module))
    {
        return false;
    }
    size_t at = module.size();
    if (same(name, at, L"-0x"))
    {
        const size_t digits = at + 3;
        at = digits;
        while (at < name.size() && std::iswxdigit(name[at]))
        {
            ++at;
        }
        if (at == digits)
        {
            return false;
        }
    }
    return name.size() == at + 4 && same(name, at, L".log");
}

} // namespace

// A name the library would refuse, found with the checks of its own open; a link whose target is
// missing shows in the listing but cannot be opened.
std::vector<HeldName> CWinFileSystem::HeldLogNames(const std::string& directory,
                                                   const std::string& moduleName)
{
    std::wstring base = FromUtf8<wchar_t>(directory);
    while (!base.empty() && base.back() == L'\\')
    {
        base.pop_back();
    }
    const std::wstring module = FromUtf8<wchar_t>(moduleName);
    std::vector<HeldName> held;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((base + L"\\" + module + L"*.log").c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return held;
    }
    do
    {
        if (!IsLogName(found.cFileName, module))
        {
            continue;
        }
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
            const HANDLE file =
                CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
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
    } while (FindNextFileW(search, &found));
    FindClose(search);
    return held;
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
