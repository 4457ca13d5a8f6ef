// What the capture commands share: where the lines go, how a captured string becomes a line,
// and when a capture ends. Windows only.
#pragma once

#include "tools/orvlog/CommandLine.h"
#include "tools/orvlog/ConfigCommands.h"
#include "tools/orvlog/win/Console.h"

#include <memory>
#include <string>

namespace orvlog
{

// The lines' destination: -o FILE, or standard output.
class CLineSink
{
public:
    CLineSink(const Invocation& invocation, const ConfigContext& context);
    // False, with the reason on standard error, when -o names a file that cannot be made.
    bool Open(const char* command);
    COutput& Out() { return m_file ? *m_file : m_context.out; }

private:
    const Invocation& m_invocation;
    const ConfigContext& m_context;
    std::unique_ptr<CFileOutput> m_file;
};

// One captured string as one line: the capture time, the sender's id and the string without its
// own line end, coloured by its type; strings the filters reject are dropped.
class CCapture
{
public:
    CCapture(const Filter& filter, COutput& out) : m_filter(filter), m_out(out) {}
    void Receive(DWORD pid, std::wstring text);

private:
    const Filter& m_filter;
    COutput& m_out;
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

} // namespace orvlog
