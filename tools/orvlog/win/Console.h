// orvlog's outputs on Windows: standard output and error, a console or a redirection, and the
// file of -o. Windows only.
#pragma once

#include "platform/Platform.h"
#include "tools/orvlog/Output.h"

#include <string>

namespace orvlog
{

// A standard stream. On a console the text goes as UTF-16 (WriteConsoleW), coloured by style
// unless NO_COLOR is set; redirected, it goes as UTF-8 bytes, never coloured.
class CStreamOutput : public COutput
{
public:
    explicit CStreamOutput(DWORD stream);
    void Write(const std::string& text, Style style = Style::Plain) override;

private:
    HANDLE m_handle;
    bool m_console;
    bool m_colour;
    WORD m_plain = 0;
};

// A new file, UTF-8, which others may read while it is written.
class CFileOutput : public COutput
{
public:
    CFileOutput() = default;
    ~CFileOutput() override;
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    // 0, or the error that refused the file.
    DWORD Create(const std::string& path);
    void Write(const std::string& text, Style style = Style::Plain) override;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
};

// Writes every byte or gives up on the first failed write.
void WriteAll(HANDLE handle, const std::string& bytes);

// The meaning of a Win32 error code, without its line end; empty when the system has none.
std::string ErrorText(DWORD error);

} // namespace orvlog
