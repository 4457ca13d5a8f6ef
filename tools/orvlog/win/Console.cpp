// Console and file outputs.
#include "tools/orvlog/win/Console.h"

#include "tools/orvlog/Text.h"

namespace orvlog
{

namespace
{

// NO_COLOR present and not empty turns colour off (no-color.org).
bool ColourWanted()
{
    WCHAR value[2] = {};
    return GetEnvironmentVariableW(L"NO_COLOR", value, 2) == 0;
}

WORD Attributes(Style style, WORD plain)
{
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

CStreamOutput::CStreamOutput(DWORD stream) : m_handle(GetStdHandle(stream))
{
    DWORD mode = 0;
    m_console = m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE &&
                GetConsoleMode(m_handle, &mode) != FALSE;
    CONSOLE_SCREEN_BUFFER_INFO info = {};
    m_colour = m_console && ColourWanted() && GetConsoleScreenBufferInfo(m_handle, &info) != FALSE;
    m_plain = info.wAttributes;
}

void CStreamOutput::Write(const std::string& text, Style style)
{
    if (!m_console)
    {
        WriteAll(m_handle, text);
        return;
    }
    const bool coloured = m_colour && style != Style::Plain;
    if (coloured)
    {
        SetConsoleTextAttribute(m_handle, Attributes(style, m_plain));
    }
    const std::wstring wide = FromUtf8<wchar_t>(text);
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

CFileOutput::~CFileOutput()
{
    if (m_handle != INVALID_HANDLE_VALUE)
    {
        CloseHandle(m_handle);
    }
}

DWORD CFileOutput::Create(const std::string& path)
{
    m_handle = CreateFileW(FromUtf8<wchar_t>(path).c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                           CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return m_handle == INVALID_HANDLE_VALUE ? GetLastError() : 0;
}

void CFileOutput::Write(const std::string& text, Style)
{
    WriteAll(m_handle, text);
}

void WriteAll(HANDLE handle, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        DWORD written = 0;
        if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done),
                       &written, nullptr) ||
            written == 0)
        {
            return;
        }
        done += written;
    }
}

std::string ErrorText(DWORD error)
{
    WCHAR* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<WCHAR*>(&buffer), 0, nullptr);
    std::wstring text(buffer != nullptr ? buffer : L"", length);
    LocalFree(buffer);
    while (!text.empty() && (text.back() == L'\n' || text.back() == L'\r' || text.back() == L'.' ||
                             text.back() == L' '))
    {
        text.pop_back();
    }
    return ToUtf8(text);
}

} // namespace orvlog
