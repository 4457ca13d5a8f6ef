// What the commands that print lines share: where the lines go, how a captured string becomes a
// line, when a capture ends, and the debugging session of run and attach. Windows only.
#pragma once

#include "tools/debugger/DebugSession.h"
#include "tools/orvlog/cli/Command.h"
#include "tools/orvlog/commands/WatchCommand.h"
#include "tools/orvlog/machine/ConfigCommands.h"
#include "tools/orvlog/win/Console.h"

#include <functional>
#include <memory>
#include <string>

namespace orvlog
{

// The lines' destination: -o FILE, or standard output. A write that fails ends the command: quietly
// when the reader has gone (a pipe closed, as by head), as an error otherwise.
class CLineSink
{
public:
    // Whether a file of that identity is one the command reads; input then names it.
    using InputCheck = std::function<bool(const FileIdentity& identity, std::string& input)>;

    // once: the output is written once, not streamed, so -o's file takes its name only when
    // Commit finds it complete (CFileOutput).
    CLineSink(const OutputOptions& options, const ConfigContext& context, const char* command,
              bool once = false);
    // 0 when the lines can go; 1 when -o names a file that cannot be made; 2 when the output is a
    // file that isInput names, which is then left as it was. The reason goes to standard error.
    int Open(const InputCheck& isInput = nullptr);
    COutput& Out();
    // The output's file, -o's or the one standard output is redirected to; false for none. Before
    // Open, and for an output written once, -o's file as it is.
    bool Identity(FileIdentity& identity) const;
    // The file written: -o's, or the one that replaces it.
    bool WrittenIdentity(FileIdentity& identity) const;
    // After the last line of an output written once: 0, or the exit code of a failure, which
    // leaves -o's file as it was.
    int Commit();
    // A write has failed; every write after it is dropped.
    bool Failed() const { return Error() != 0; }
    // The exit code after a failed write: 0 when the reader has gone, quietly; else 1, with the
    // error on standard error.
    int Failure() const;

private:
    DWORD Error() const;

    const OutputOptions& m_options;
    const ConfigContext& m_context;
    std::string m_prefix;
    bool m_once;
    CStreamOutput m_stdout;
    std::unique_ptr<CFileOutput> m_file;
};

// One captured string as one line: the capture time and the sender's id where prefix asks for
// them, and the string without its own line end, coloured by its type; strings the filters
// reject, or captured outside the window, are dropped.
class CCapture
{
public:
    CCapture(const Filter& filter, COutput& out, TimeWindow window = TimeWindow(),
             CapturePrefix prefix = CapturePrefix::Always)
        : m_filter(filter), m_out(out), m_window(window), m_prefix(prefix)
    {
    }
    void Receive(DWORD pid, std::wstring text);

private:
    const Filter& m_filter;
    COutput& m_out;
    TimeWindow m_window;
    CapturePrefix m_prefix;
};

// Ctrl+C, Ctrl+Break or the end of --for; an event that a wait can include.
class CStopSignal
{
public:
    explicit CStopSignal(uint32_t forSeconds);
    ~CStopSignal();
    CStopSignal(const CStopSignal&) = delete;
    CStopSignal& operator=(const CStopSignal&) = delete;

    HANDLE Event() const;
    // How long a wait may last at most: limitMs, or less when --for ends sooner; 0 once stopped.
    DWORD WaitMs(DWORD limitMs) const;
    bool Stopped() const;

private:
    ULONGLONG m_deadline; // 0 for none
};

// The style of a line: its type, where it has one.
Style StyleOf(const LogRecord& record);

// One line on standard error when the configuration sends nothing to the debugger output, so
// that an empty capture does not leave the user guessing.
void NoteSilentConfiguration(const ConfigContext& context, const char* command);

// The session's wait (qzDebug::ChooseDebugEventWait), with its note on standard error.
qzDebug::WaitFunction DebugEventWait(const ConfigContext& context, const char* command);

// A debugging session whose strings go to the capture.
qzDebug::CDebugSession CaptureSession(qzDebug::WaitFunction wait, CCapture& capture);

} // namespace orvlog
