// Console and file outputs.
#include "tools/orvlog/win/Console.h"

#include "tools/orvlog/text/Text.h"

#include <cstring>

namespace orvlog
{

namespace
{

// NO_COLOR present and not empty turns colour off (no-color.org).
bool ColourWanted()
{
    // The call returns 0 for a variable that is absent or empty. Two characters are enough,
    // because a value that does not fit returns the size it needs, which is not 0 either: "1"
    // gives 1, "yes" gives 4.
    WCHAR value[2] = {};
    return GetEnvironmentVariableW(L"NO_COLOR", value, 2) == 0;
}

// The ANSI escape of a style's colour; null for plain text.
const char* AnsiEscape(Style style)
{
    switch (style)
    {
    case Style::Error:
        return "\x1b[1;31m";
    case Style::Warning:
        return "\x1b[1;33m";
    case Style::Information:
        return "\x1b[1;32m";
    case Style::Plain:
        break;
    }
    return nullptr;
}

WORD Attributes(Style style, WORD plain)
{
    // Bits 4 to 7 hold the background, which stays as the user has it; only the text colour
    // changes. With plain 0x17, an error gets 0x10 | 0x04 | 0x08 = 0x1C.
    const WORD background = plain & 0xF0;
    switch (style)
    {
    case Style::Error:
        return background | FOREGROUND_RED | FOREGROUND_INTENSITY;
    case Style::Warning:
        return background | FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    case Style::Information:
        return background | FOREGROUND_GREEN | FOREGROUND_INTENSITY;
    case Style::Plain:
        break;
    }
    return plain;
}

} // namespace

// A standard stream that Wine made of a Unix descriptor (orvlog tail F >> F from a Unix shell)
// answers neither GetFileInformationByHandle nor GetFinalPathNameByHandleW, but its FileIdInfo
// holds the file's id, with the volume left 0.
bool IdentityOf(HANDLE handle, FileIdentity& identity)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileInformationByHandle(handle, &info))
    {
        identity.volume = info.dwVolumeSerialNumber;
        identity.volumeKnown = true;
        identity.indexHigh = info.nFileIndexHigh;
        identity.indexLow = info.nFileIndexLow;
        return true;
    }
    FILE_ID_INFO id = {};
    if (!GetFileInformationByHandleEx(handle, FileIdInfo, &id, sizeof id))
    {
        return false;
    }
    // The identifier has 16 bytes; its first 8 are split into the same high and low halves that
    // the other query gives, so that identities from both ways can be compared.
    uint64_t index = 0;
    std::memcpy(&index, id.FileId.Identifier, sizeof index);
    identity.volume = static_cast<DWORD>(id.VolumeSerialNumber);
    identity.volumeKnown = id.VolumeSerialNumber != 0;
    identity.indexHigh = static_cast<DWORD>(index >> 32);
    identity.indexLow = static_cast<DWORD>(index);
    // An index of 0 counts as no identity. The fields are filled in by then, so a caller must go
    // by the result.
    return index != 0;
}

bool IdentityOf(const std::string& path, FileIdentity& identity)
{
    // Asking only for attributes and sharing everything lets this open a file that others are
    // writing. FILE_FLAG_BACKUP_SEMANTICS is what lets CreateFileW open a directory.
    const HANDLE file = CreateFileW(FromUtf8<wchar_t>(path).c_str(), FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    const bool known = IdentityOf(file, identity);
    CloseHandle(file);
    return known;
}

void CHandleOutput::Put(HANDLE handle, const std::string& bytes)
{
    // The first error is kept and later writes are dropped, so output never resumes after a gap
    // and the reported cause is the original one.
    if (m_error == 0)
    {
        m_error = WriteAll(handle, bytes);
    }
}

CStreamOutput::CStreamOutput(DWORD stream) : m_handle(GetStdHandle(stream))
{
    DWORD mode = 0;
    m_console = m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE &&
                GetConsoleMode(m_handle, &mode) != FALSE;
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    m_colour = m_console && ColourWanted() && GetConsoleScreenBufferInfo(m_handle, &info) != FALSE;
    m_plain = info.wAttributes;
}

void CStreamOutput::SetColour(ColorMode mode)
{
    // The attributes are read again because the constructor skips that query when NO_COLOR is set,
    // and Always overrides NO_COLOR. Without them the text could not be put back to its plain
    // colour. Any other mode can only keep or switch off what the constructor chose; escapes are
    // for Always on a pipe or file.
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    if (mode == ColorMode::Always && m_console && GetConsoleScreenBufferInfo(m_handle, &info))
    {
        m_plain = info.wAttributes;
        m_colour = true;
    }
    m_colour = m_colour && mode != ColorMode::Never;
    m_escapes = mode == ColorMode::Always && !m_console;
}

void CStreamOutput::Write(const std::string& text, Style style)
{
    if (!m_console)
    {
        const char* escape = AnsiEscape(style);
        // Escape, text and reset go out as one string, so a failure before this write drops all
        // three together.
        Put(m_handle, m_escapes && escape != nullptr ? escape + text + "\x1b[0m" : text);
        return;
    }
    const bool coloured = m_colour && style != Style::Plain;
    if (coloured)
    {
        SetConsoleTextAttribute(m_handle, Attributes(style, m_plain));
    }
    const std::wstring wide = FromUtf8<wchar_t>(text);
    // A long text goes in pieces, and each round starts after what the console took: 20000 units,
    // fully accepted, go as 8192, 8192 and 3616.
    for (size_t done = 0; done < wide.size();)
    {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<size_t>(wide.size() - done, 8192));
        if (!WriteConsoleW(m_handle, wide.data() + done, chunk, &written, nullptr) || written == 0)
        {
            break;
        }
        done += written;
    }
    if (coloured)
    {
        SetConsoleTextAttribute(m_handle, m_plain);
    }
}

bool CStreamOutput::FileIdentityOf(FileIdentity& identity) const
{
    // Only a disk file has an identity worth comparing; a console or a pipe gives false.
    return !m_console && m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE &&
           GetFileType(m_handle) == FILE_TYPE_DISK && IdentityOf(m_handle, identity);
}

CFileOutput::~CFileOutput()
{
    // The handle is closed first, since it was opened without FILE_SHARE_DELETE and the deletion
    // would fail. A replacement name is still set here only when Commit was not reached, so
    // unfinished output leaves no file behind.
    if (m_handle != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_handle);
    }
    if (!m_replacement.empty())
    {
        DeleteFileW(m_replacement.c_str());
    }
}

DWORD CFileOutput::Open(const std::string& path)
{
    // OPEN_ALWAYS keeps the content of an existing file, so a caller can still check the identity
    // and back out with Abandon before Truncate cuts anything.
    m_handle = CreateFileW(FromUtf8<wchar_t>(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (m_handle == INVALID_HANDLE_VALUE)
    {
        return GetLastError();
    }
    // On success OPEN_ALWAYS reports through the last error whether the file was there, so it has
    // to be read before another call changes it.
    m_created = GetLastError() != ERROR_ALREADY_EXISTS;
    IdentityOf(m_handle, m_identity);
    return 0;
}

// Named after the target and this process, so that two orvlogs writing one target, or a name a
// killed run left, do not meet.
DWORD CFileOutput::OpenReplacement(const std::string& path)
{
    m_target = FromUtf8<wchar_t>(path);
    // A directory there would refuse the rename only once the work is done.
    const DWORD attributes = GetFileAttributesW(m_target.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        return ERROR_ACCESS_DENIED;
    }
    // Starts as the one error that is worth another try, so the loop is entered; any other failure
    // ends it at once. For out.html and process 1234 the names are out.html.1234.tmp, then
    // out.html.1234-1.tmp, up to -99.
    DWORD error = ERROR_FILE_EXISTS;
    for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt)
    {
        const std::wstring name = m_target + L"." + std::to_wstring(GetCurrentProcessId()) +
                                  (attempt == 0 ? L"" : L"-" + std::to_wstring(attempt)) + L".tmp";
        m_handle = CreateFileW(name.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                               FILE_ATTRIBUTE_NORMAL, nullptr);
        if (m_handle != INVALID_HANDLE_VALUE)
        {
            m_replacement = name;
            m_created = true;
            IdentityOf(m_handle, m_identity);
            return 0;
        }
        error = GetLastError();
    }
    return error;
}

DWORD CFileOutput::Commit()
{
    // For an output opened with OpenReplacement. The data is flushed before the rename, so the
    // target's name never passes to content whose write failed, and the handle is closed because
    // an open one would block the rename. After an earlier failed write, neither flush nor rename
    // is tried and that error is returned.
    if (m_error == 0 && !FlushFileBuffers(m_handle))
    {
        m_error = GetLastError();
    }
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    if (m_error == 0 && !MoveFileExW(m_replacement.c_str(), m_target.c_str(),
                                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    {
        m_error = GetLastError();
    }
    if (m_error != 0)
    {
        DeleteFileW(m_replacement.c_str());
    }
    // Renamed or deleted, the replacement is settled; clearing the name keeps the destructor from
    // deleting it again.
    m_replacement.clear();
    return m_error;
}

DWORD CFileOutput::Truncate()
{
    // Cuts at the current file position: called straight after Open, that is 0 and empties the
    // file.
    return SetEndOfFile(m_handle) ? 0 : GetLastError();
}

void CFileOutput::Abandon(const std::string& path)
{
    CloseHandle(m_handle);
    m_handle = INVALID_HANDLE_VALUE;
    // A file that existed before Open is left in place; only one made by it is removed. The path
    // must be the one given to Open.
    if (m_created)
    {
        DeleteFileW(FromUtf8<wchar_t>(path).c_str());
    }
}

void CFileOutput::Write(const std::string& text, Style)
{
    // The style is ignored, so a file gets no colour escapes.
    Put(m_handle, text);
}

DWORD WriteAll(HANDLE handle, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr))
        {
            return GetLastError();
        }
        // A success that wrote nothing would repeat this loop for ever, so it is turned into an
        // error.
        if (written == 0)
        {
            return ERROR_WRITE_FAULT;
        }
        done += written;
    }
    return 0;
}

std::string ErrorText(DWORD error)
{
    WCHAR* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<WCHAR*>(&buffer), 0, nullptr);
    // When no message is found the buffer stays null and the length 0, which gives an empty text.
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    // System messages end in a full stop and a line break, which would split the sentence the
    // caller builds: "Access is denied.\r\n" becomes "Access is denied".
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' '))
    {
        text.pop_back();
    }
    return ToUtf8(text);
}

} // namespace orvlog
