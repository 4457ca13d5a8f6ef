// orvlog's outputs on Windows: standard output and error, a console or a redirection, and the
// file of -o. Windows only.
#pragma once

#include "platform/Platform.h"
#include "tools/orvlog/Command.h"
#include "tools/orvlog/Output.h"

#include <string>

namespace orvlog
{

// What tells one file from another whatever name or link it is reached by.
struct FileIdentity
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const FileIdentity& other) const
    {
        return volume == other.volume && indexHigh == other.indexHigh && indexLow == other.indexLow;
    }
};

// False when the handle's file cannot tell.
bool IdentityOf(HANDLE handle, FileIdentity& identity);
// Of the file at path, opened only to ask; false when it does not exist or cannot be opened.
bool IdentityOf(const std::string& path, FileIdentity& identity);

// An output to a handle that keeps the error of its first failed write and drops every write
// after it, so that a command can stop at that point.
class CHandleOutput : public COutput
{
public:
    DWORD Error() const { return m_error; }

protected:
    void Put(HANDLE handle, const std::string& bytes);

    DWORD m_error = 0;
};

// A standard stream. On a console the text goes as UTF-16 (WriteConsoleW), coloured by style
// unless NO_COLOR is set; redirected, it goes as UTF-8 bytes, not coloured. --color changes that.
class CStreamOutput : public CHandleOutput
{
public:
    explicit CStreamOutput(DWORD stream);
    void Write(const std::string& text, Style style = Style::Plain) override;
    // When the stream is redirected to a file, that file's identity; false otherwise.
    bool FileIdentityOf(FileIdentity& identity) const;
    // always: colour, as console attributes or, redirected, ANSI escapes; never: none.
    void SetColour(ColorMode mode);

private:
    HANDLE m_handle;
    bool m_console;
    bool m_colour;
    bool m_escapes = false;
    WORD m_plain = 0;
};

// The file of -o, UTF-8, which others may read while it is written. It is opened first without
// being cut, so that a caller can compare it with what it reads before anything is lost.
class CFileOutput : public CHandleOutput
{
public:
    CFileOutput() = default;
    ~CFileOutput() override;
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    // Opens the file, or makes it: 0, or the error that refused it.
    DWORD Open(const std::string& path);
    const FileIdentity& Identity() const { return m_identity; }
    // Empties the file for the lines to come; 0 or the error.
    DWORD Truncate();
    // Closes the file without a change, and removes it again when Open made it.
    void Abandon(const std::string& path);
    void Write(const std::string& text, Style style = Style::Plain) override;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_created = false;
    FileIdentity m_identity;
};

// Writes every byte; 0, or the error of the first write that failed.
DWORD WriteAll(HANDLE handle, const std::string& bytes);

// The meaning of a Win32 error code, without its line end; empty when the system has none.
std::string ErrorText(DWORD error);

} // namespace orvlog
