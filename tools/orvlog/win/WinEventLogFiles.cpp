// The message file loaded as a data file, as the Event Log service and the Event Viewer load it,
// and its table read as FormatMessage reads it: resource 1 of type RT_MESSAGETABLE.
#include "tools/orvlog/win/WinEventLogFiles.h"

#include "platform/Platform.h"
#include "tools/orvlog/machine/MessageTable.h"
#include "tools/orvlog/text/Text.h"

#include <aclapi.h>
#include <sddl.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace orvlog
{

namespace
{

// Owned by the administrators, who with SYSTEM may change it; everyone else, the Event Log's
// own account included, may read it. Protected, so that nothing of %ProgramData%'s own entries,
// which let users create files, is inherited.
const wchar_t kInstallSecurity[] = L"O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;WD)";

std::wstring DirectoryOf(const std::wstring& path)
{
    const size_t split = path.find_last_of(L'\\');
    return split == std::wstring::npos ? std::wstring() : path.substr(0, split);
}

std::vector<char> Contents(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(file),
                             std::istreambuf_iterator<char>());
}

class CSecurity
{
public:
    CSecurity()
    {
        if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kInstallSecurity, SDDL_REVISION_1,
                                                                  &m_descriptor, nullptr))
        {
            m_error = GetLastError();
        }
    }
    ~CSecurity() { LocalFree(m_descriptor); }
    CSecurity(const CSecurity&) = delete;
    CSecurity& operator=(const CSecurity&) = delete;

    DWORD Error() const { return m_error; }
    PSECURITY_DESCRIPTOR Descriptor() const { return m_descriptor; }

    // Gives an existing file or directory this owner and this protected DACL.
    DWORD Apply(const std::wstring& path) const
    {
        PSID owner = nullptr;
        BOOL defaulted = FALSE;
        PACL dacl = nullptr;
        BOOL present = FALSE;
        GetSecurityDescriptorOwner(m_descriptor, &owner, &defaulted);
        GetSecurityDescriptorDacl(m_descriptor, &present, &dacl, &defaulted);
        std::wstring name = path;
        return SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                         PROTECTED_DACL_SECURITY_INFORMATION,
                                     owner, nullptr, dacl, nullptr);
    }

private:
    PSECURITY_DESCRIPTOR m_descriptor = nullptr;
    DWORD m_error = 0;
};

// The directory made with that security, or an existing one taken over, since any user may have
// made it first; a link is refused, as orvlog cannot tell where it leads. The security is set
// again after a create too: Wine 8 makes the directory without the descriptor it is given.
DWORD PrepareDirectory(const std::wstring& directory, const CSecurity& security)
{
    SECURITY_ATTRIBUTES attributes = {sizeof attributes, security.Descriptor(), FALSE};
    if (CreateDirectoryW(directory.c_str(), &attributes))
    {
        return security.Apply(directory);
    }
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS)
    {
        return error;
    }
    const DWORD existing = GetFileAttributesW(directory.c_str());
    if (existing == INVALID_FILE_ATTRIBUTES || (existing & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (existing & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        return ERROR_DIRECTORY;
    }
    return security.Apply(directory);
}

} // namespace

std::string CWinEventLogFiles::PackageLibrary()
{
    std::vector<wchar_t> program(32768);
    const DWORD length =
        GetModuleFileNameW(nullptr, program.data(), static_cast<DWORD>(program.size()));
    return ToUtf8(DirectoryOf(std::wstring(program.data(), length)) + L"\\OrvAdLog.dll");
}

MessageFile CWinEventLogFiles::ReadMessageFile(const std::string& path)
{
    MessageFile file;
    const std::wstring name = FromUtf8<wchar_t>(path);
    const DWORD attributes = GetFileAttributesW(name.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        return file;
    }
    const HMODULE module = LoadLibraryExW(name.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    if (module == nullptr)
    {
        file.state = MessageFileState::NotLoadable;
        file.error = GetLastError();
        return file;
    }
    file.state = MessageFileState::Loaded;
    // RT_MESSAGETABLE is the narrow form in a build without UNICODE.
    const HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(11));
    const HGLOBAL loaded = resource == nullptr ? nullptr : LoadResource(module, resource);
    const auto* bytes =
        static_cast<const uint8_t*>(loaded == nullptr ? nullptr : LockResource(loaded));
    if (bytes != nullptr)
    {
        const std::vector<uint8_t> data(bytes, bytes + SizeofResource(module, resource));
        file.table = ReadMessageIds(data, file.ids);
    }
    FreeLibrary(module);
    return file;
}

uint32_t CWinEventLogFiles::Install(const std::string& from, const std::string& to)
{
    const std::wstring source = FromUtf8<wchar_t>(from);
    const std::wstring target = FromUtf8<wchar_t>(to);
    const CSecurity security;
    if (security.Error() != 0)
    {
        return security.Error();
    }
    const DWORD prepared = PrepareDirectory(DirectoryOf(target), security);
    if (prepared != 0)
    {
        return prepared;
    }
    // The same file again: the Event Log may hold it open, so it is kept and only its security
    // made the directory's.
    const DWORD attributes = GetFileAttributesW(target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 &&
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0 && Contents(source) == Contents(target))
    {
        return security.Apply(target);
    }
    // A new file, rather than one written over, takes the directory's entries whatever the old
    // one carried.
    if (!DeleteFileW(target.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND)
    {
        return GetLastError();
    }
    return CopyFileW(source.c_str(), target.c_str(), TRUE) ? 0 : GetLastError();
}

uint32_t CWinEventLogFiles::Uninstall(const std::string& path)
{
    const std::wstring target = FromUtf8<wchar_t>(path);
    if (!DeleteFileW(target.c_str()) && GetLastError() != ERROR_FILE_NOT_FOUND &&
        GetLastError() != ERROR_PATH_NOT_FOUND)
    {
        return GetLastError();
    }
    RemoveDirectoryW(DirectoryOf(target).c_str());
    return 0;
}

} // namespace orvlog
