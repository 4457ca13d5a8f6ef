// The shared pieces of the commands that print lines.
#include "tools/orvlog/win/Capture.h"

#include "tools/orvlog/writers/Report.h"

#include "tools/debugger/DebugSession.h"
#include "tools/orvlog/text/Text.h"

#include <cstdio>

namespace orvlog
{

namespace
{

// Windows passes a console handler nothing but the event, so the handle has to be reachable from
// here. CStopSignal sets and clears it, which allows one such object at a time.
HANDLE g_stop = nullptr;

// The system calls this on a thread of its own, so it only sets the event and leaves the ending to
// the waiting thread. TRUE keeps the default handler from ending the process; other events, such
// as closing the console, are passed on.
BOOL WINAPI OnConsoleControl(DWORD event)
{
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT)
    {
        SetEvent(g_stop);
        return TRUE;
    }
    return FALSE;
}

std::string CaptureTime()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char text[32];
    // The result has 23 characters, which with the closing NUL fits the 32.
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

} // namespace

CLineSink::CLineSink(const OutputOptions& options, const ConfigContext& context,
                     const char* command, bool once)
    : m_options(options), m_context(context), m_prefix(std::string("orvlog ") + command + ": "),
      m_once(once), m_stdout(STD_OUTPUT_HANDLE)
{
    m_stdout.SetColour(options.color);
}

int CLineSink::Open(const InputCheck& isInput)
{
    std::string input;
    FileIdentity identity;
    if (isInput && Identity(identity) && isInput(identity, input))
    {
        m_context.err.Write(m_prefix + "the output " +
                            (m_options.outputFile.empty() ? std::string("(standard output)")
                                                          : m_options.outputFile) +
                            " is also an input (" + input + "); nothing was written.\n");
        return 2;
    }
    if (m_options.outputFile.empty())
    {
        return 0;
    }
    m_file = std::make_unique<CFileOutput>();
    if (m_once)
    {
        const DWORD error = m_file->OpenReplacement(m_options.outputFile);
        if (error != 0)
        {
            m_context.err.Write(m_prefix + "cannot create " + m_options.outputFile + " (error " +
                                std::to_string(error) + ": " + ErrorText(error) + ").\n");
            return 1;
        }
        return 0;
    }
    // The file is compared once more as opened, for a name that only now resolves to an input.
    DWORD error = m_file->Open(m_options.outputFile);
    if (error == 0 && isInput && isInput(m_file->Identity(), input))
    {
        m_file->Abandon(m_options.outputFile);
        m_context.err.Write(m_prefix + "the output " + m_options.outputFile +
                            " is also an input (" + input + "); nothing was written.\n");
        return 2;
    }
    if (error == 0)
    {
        error = m_file->Truncate();
    }
    if (error != 0)
    {
        m_context.err.Write(m_prefix + "cannot create " + m_options.outputFile + " (error " +
                            std::to_string(error) + ": " + ErrorText(error) + ").\n");
        return 1;
    }
    return 0;
}

// To be called after Open: until then there is no file, and the lines would go to standard output
// even with -o.
COutput& CLineSink::Out()
{
    if (m_file)
    {
        return *m_file;
    }
    return m_stdout;
}

bool CLineSink::Identity(FileIdentity& identity) const
{
    if (m_file && !m_once)
    {
        identity = m_file->Identity();
        return true;
    }
    if (!m_options.outputFile.empty())
    {
        return IdentityOf(m_options.outputFile, identity);
    }
    return m_stdout.FileIdentityOf(identity);
}

bool CLineSink::WrittenIdentity(FileIdentity& identity) const
{
    if (m_file)
    {
        identity = m_file->Identity();
        return true;
    }
    return m_stdout.FileIdentityOf(identity);
}

int CLineSink::Commit()
{
    if (!m_file || !m_once || m_file->Commit() == 0)
    {
        return 0;
    }
    return Failure();
}

DWORD CLineSink::Error() const
{
    return m_file ? m_file->Error() : m_stdout.Error();
}

int CLineSink::Failure() const
{
    const DWORD error = Error();
    // What a Windows pipe, and a Unix pipe under Wine, report once the reader has gone.
    if (error == ERROR_NO_DATA || error == ERROR_BROKEN_PIPE || error == ERROR_PIPE_NOT_CONNECTED)
    {
        return 0;
    }
    m_context.err.Write(m_prefix + "cannot write " +
                        (m_file ? m_options.outputFile : std::string("the output")) + " (error " +
                        std::to_string(error) + ": " + ErrorText(error) + ").\n");
    return 1;
}

void CCapture::Receive(DWORD pid, std::wstring text)
{
    qzDebug::StripLineEnd(text);
    const LogRecord record = ParseRecord(ToUtf8(text));
    const int64_t ms = LocalNowMs();
    if ((m_window.hasSince && ms < m_window.since) || (m_window.hasUntil && ms > m_window.until) ||
        !m_filter.Matches(record, pid))
    {
        return;
    }
    if (m_prefix == CapturePrefix::Always ||
        (m_prefix == CapturePrefix::UnlessStamped && !CarriesItsStamp(record, pid)))
    {
        m_out.Write(CaptureTime() + " " + HexId(pid) + " ");
    }
    m_out.Write(record.text, StyleOf(record));
    m_out.Write("\n");
}

CStopSignal::CStopSignal(uint32_t forSeconds)
    : m_deadline(forSeconds == 0 ? 0 : GetTickCount64() + forSeconds * 1000ULL)
{
    // A manual-reset event stays set, so each later wait or call of Stopped sees it. It is made
    // before the handler is registered, as the handler uses it at once.
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

CStopSignal::~CStopSignal()
{
    // The reverse of the constructor's order: the handler is removed before the event it sets is
    // closed.
    SetConsoleCtrlHandler(OnConsoleControl, FALSE);
    CloseHandle(g_stop);
    g_stop = nullptr;
}

HANDLE CStopSignal::Event() const
{
    return g_stop;
}

DWORD CStopSignal::WaitMs(DWORD limitMs) const
{
    if (Stopped())
    {
        return 0;
    }
    if (m_deadline == 0)
    {
        return limitMs;
    }
    const ULONGLONG now = GetTickCount64();
    // Time passes after the call of Stopped, so the deadline may be over by now, and an unsigned
    // subtraction would wrap to a huge wait. With 150 ms left and a limit of 200 the result is
    // 150; with 300 left it is 200.
    const ULONGLONG left = now < m_deadline ? m_deadline - now : 0;
    return left < limitMs ? static_cast<DWORD>(left) : limitMs;
}

bool CStopSignal::Stopped() const
{
    // A wait of 0 ms only asks for the state, and does not reset the event.
    return WaitForSingleObject(g_stop, 0) == WAIT_OBJECT_0 ||
           (m_deadline != 0 && GetTickCount64() >= m_deadline);
}

Style StyleOf(const LogRecord& record)
{
    switch (record.level)
    {
    case Level::Error:
        return Style::Error;
    case Level::Warning:
        return Style::Warning;
    case Level::Information:
    case Level::None:
        break;
    }
    return Style::Plain;
}

void NoteSilentConfiguration(const ConfigContext& context, const char* command)
{
    // Only a note: the command goes on, since other programs' strings may still arrive.
    if (!CurrentDiagnosis(context).DebuggerReceives())
    {
        context.err.Write(std::string("orvlog ") + command +
                              ": note: with the configuration as it is, the library sends nothing "
                              "to the debugger output; orvlog status tells why.\n",
                          Style::Warning);
    }
}

qzDebug::WaitFunction DebugEventWait(const ConfigContext& context, const char* command)
{
    const qzDebug::DebugWait chosen = qzDebug::ChooseDebugEventWait();
    if (chosen.note != nullptr)
    {
        context.err.Write(std::string("orvlog ") + command + ": note: " + chosen.note + "\n",
                          Style::Warning);
    }
    return chosen.wait;
}

qzDebug::CDebugSession CaptureSession(qzDebug::WaitFunction wait, CCapture& capture)
{
    // The session's callback keeps a reference to the capture, which therefore must outlive the
    // session.
    return qzDebug::CDebugSession(wait, [&capture](DWORD pid, std::wstring text)
                                  { capture.Receive(pid, std::move(text)); });
}

} // namespace orvlog
