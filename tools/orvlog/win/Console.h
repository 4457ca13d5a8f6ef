// orvlog's outputs on Windows: standard output and error, a console or a redirection, and the
// file of -o. Windows only.
#pragma once

#include "platform/Platform.h"
#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/text/Output.h"

#include <string>

namespace orvlog
{

// What tells one file from another whatever name or link it is reached by. A volume that is not
// known (a Unix descriptor under Wine tells the file's id but no volume) matches any.
struct FileIdentity
{
    DWORD volume = 0;
    bool volumeKnown = true;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;

    bool operator==(const FileIdentity& other) const
    {
        return (volume == other.volume || !volumeKnown || !other.volumeKnown) &&
               indexHigh == other.indexHigh && indexLow == other.indexLow;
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

// The file of -o, UTF-8, which others may read while it is written. A streamed output is opened
// first without being cut, so that a caller can compare it with what it reads before anything is
// lost. An output written once goes to a new file beside it, which takes its name only when
// complete: a failure leaves the old file as it was and nothing half written.
class CFileOutput : public CHandleOutput
{
public:
    CFileOutput() = default;
    ~CFileOutput() override;
    CFileOutput(const CFileOutput&) = delete;
    CFileOutput& operator=(const CFileOutput&) = delete;

    // Opens the file, or makes it: 0, or the error that refused it.
    DWORD Open(const std::string& path);
    // Makes the new file that Commit puts in path's place: 0, or the error that refused it. The
    // new file is removed again unless Commit renames it.
    DWORD OpenReplacement(const std::string& path);
    const FileIdentity& Identity() const { return m_identity; }
    // Empties the file for the lines to come; 0 or the error.
    DWORD Truncate();
    // Closes the file without a change, and removes it again when Open made it.
    void Abandon(const std::string& path);
    // After the last write, the replacement takes its name, replacing what held it: 0, or the
    // first error of the writing or the renaming.
    DWORD Commit();
    void Write(const std::string& text, Style style = Style::Plain) override;

private:
    HANDLE m_handle = INVALID_HANDLE_VALUE;
    bool m_created = false;
    FileIdentity m_identity;
    std::wstring m_target;      // the name a replacement takes
    std::wstring m_replacement; // its own name until then; empty when none is pending
};

// Writes every byte; 0, or the error of the first write that failed.
DWORD WriteAll(HANDLE handle, const std::string& bytes);

// The meaning of a Win32 error code, without its line end; empty when the system has none.
std::string ErrorText(DWORD error);

} // namespace orvlog
