// The shared pieces of watch, run and attach.
#include "tools/orvlog/win/Capture.h"

#include "tools/orvlog/Text.h"

#include <cstdio>

namespace orvlog
{

namespace
{

HANDLE g_stop = nullptr;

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
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u.%03u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond, now.wMilliseconds);
    return text;
}

} // namespace

CLineSink::CLineSink(const Invocation& invocation, const ConfigContext& context)
    : m_invocation(invocation), m_context(context)
{
}

bool CLineSink::Open(const char* command)
{
    if (m_invocation.outputFile.empty())
    {
        return true;
    }
    m_file = std::make_unique<CFileOutput>();
    const DWORD error = m_file->Create(m_invocation.outputFile);
    if (error != 0)
    {
        m_context.err.Write(std::string("orvlog ") + command + ": cannot create " +
                            m_invocation.outputFile + " (error " + std::to_string(error) + ": " +
                            ErrorText(error) + ").\n");
        return false;
    }
    return true;
}

void CCapture::Receive(DWORD pid, std::wstring text)
{
    if (text.size() >= 2 && text.compare(text.size() - 2, 2, L"\r\n") == 0)
    {
        text.resize(text.size() - 2);
    }
    else if (!text.empty() && text.back() == L'\n')
    {
        text.pop_back();
    }
    const LogRecord record = ParseRecord(ToUtf8(text));
    if (!m_filter.Matches(record, pid))
    {
        return;
    }
    m_out.Write(CaptureTime() + " " + HexId(pid) + " ");
    m_out.Write(record.text, StyleOf(record));
    m_out.Write("\n");
}

CStopSignal::CStopSignal(uint32_t forSeconds)
    : m_deadline(forSeconds == 0 ? 0 : GetTickCount64() + forSeconds * 1000ULL)
{
    g_stop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    SetConsoleCtrlHandler(OnConsoleControl, TRUE);
}

CStopSignal::~CStopSignal()
{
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
    const ULONGLONG left = now < m_deadline ? m_deadline - now : 0;
    return left < limitMs ? static_cast<DWORD>(left) : limitMs;
}

bool CStopSignal::Stopped() const
{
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
    if (!CurrentDiagnosis(context).DebuggerReceives())
    {
        context.err.Write(std::string("orvlog ") + command +
                              ": note: with the configuration as it is, the library sends nothing "
                              "to the debugger output; orvlog status tells why.\n",
                          Style::Warning);
    }
}

} // namespace orvlog
