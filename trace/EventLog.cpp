// The Event Log output: each line of a type that OutputToEventLog sends, and that the registry's
// threshold accepts, goes to the Application log as one event of the source "OrvAdLog", with the
// message table's IDs (EventLogMessages.h) and three strings: the module name, the process id
// and the message without the line's prefixes and line end, cut to what one string may hold.
//
// It cannot harm the host or the log. At most kEventsPerMinute events go out in a minute from
// the first of them; lines past that are left out and counted, and the first event of a later
// minute is preceded by one that says how many. One thread reports at a time: a line that finds
// another report under way is left out rather than wait, so a stalled Event Log service holds
// one thread of the host, never more. No report is made with the logger's lock held or from this
// DLL's own DllMain; such a line is left out too. The source is registered on the first event,
// never at load, and failures are counted in the control block, never shown to the host.
//
// The rate's minute is read from the system clock; a clock set back starts a new minute.
#include "trace/DebugOutput.h"
#include "trace/EventLogMessages.h"
#include "trace/LineBuffer.h"

namespace
{

// What ReportEventW takes in one string.
constexpr int kMaxStringChars = 31839;
const WCHAR kCutMark[] = QZ_T(" [cut]");
constexpr int kCutMarkChars = sizeof(kCutMark) / sizeof(WCHAR) - 1;
constexpr DWORD kEventsPerMinute = 30;
constexpr uint64_t kMinuteTicks = 60ULL * 1000 * 10000;
// A DWORD in decimal with its terminator.
constexpr int kNumberChars = 11;

// The source's name as the platform's text.
struct CSourceName
{
    WCHAR text[sizeof(qzEventLog::kSourceName) / sizeof(qzEventLog::kSourceName[0])];
};

constexpr CSourceName MakeSourceName()
{
    CSourceName name{};
    for (size_t i = 0; i < sizeof(name.text) / sizeof(name.text[0]); ++i)
    {
        name.text[i] = static_cast<WCHAR>(qzEventLog::kSourceName[i]);
    }
    return name;
}

constexpr CSourceName kSourceName = MakeSourceName();

void PutDecimal(WCHAR* out, DWORD value)
{
    WCHAR digits[kNumberChars];
    int count = 0;
    do
    {
        digits[count++] = static_cast<WCHAR>(QZ_T('0') + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0)
    {
        *out++ = digits[--count];
    }
    *out = 0;
}

uint64_t UtcNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

bool IsHighSurrogate(WCHAR c)
{
    return c >= 0xD800 && c <= 0xDBFF;
}

// The message of the line, without the line breaks it ends with, terminated in place; one too
// long for a string is cut with the mark, never inside a surrogate pair.
const WCHAR* MessageOf(CLineBuffer& line)
{
    WCHAR* const text = line.Text() + line.MessageStart();
    int length = line.Length() - line.MessageStart();
    while (length > 0 && (text[length - 1] == QZ_T('\r') || text[length - 1] == QZ_T('\n')))
    {
        --length;
    }
    if (length > kMaxStringChars)
    {
        length = kMaxStringChars - kCutMarkChars;
        if (IsHighSurrogate(text[length - 1]))
        {
            --length;
        }
        for (int i = 0; i < kCutMarkChars; ++i)
        {
            text[length++] = kCutMark[i];
        }
    }
    text[length] = 0;
    return text;
}

} // namespace

void CDebugOutput::SettleEventThreshold()
{
    const uint32_t level = m_nOutputToEventLog == 1 || m_nOutputToEventLog == 2
                               ? static_cast<uint32_t>(m_nOutputToEventLog)
                               : 0;
    m_nEventThreshold = qzLive::EventThreshold(m_nDebugType, level);
}

void CDebugOutput::SetInsideOwnDllMain(bool inside)
{
    m_bInsideOwnDllMain.store(inside, std::memory_order_release);
}

void CDebugOutput::ReportToEventLog(LONG type, CLineBuffer& line)
{
    if (m_bInsideOwnDllMain.load(std::memory_order_acquire) ||
        (m_bLockReady && qzPlatform::HoldsLock(m_lock)))
    {
        LeaveOutEvent();
        return;
    }
    LONG idle = 0;
    if (!m_nReporting.compare_exchange_strong(idle, 1, std::memory_order_acquire,
                                              std::memory_order_relaxed))
    {
        LeaveOutEvent();
        return;
    }
    const uint64_t now = UtcNow();
    if (m_nEventsThisMinute == 0 || now < m_nEventMinuteStart ||
        now - m_nEventMinuteStart >= kMinuteTicks)
    {
        m_nEventMinuteStart = now;
        m_nEventsThisMinute = 0;
    }
    if (m_nEventsThisMinute >= kEventsPerMinute)
    {
        LeaveOutEvent();
    }
    else
    {
        WCHAR processId[kNumberChars];
        PutDecimal(processId, GetCurrentProcessId());
        // The report of lines left out comes first, when there is room for the line behind it.
        const uint32_t leftOut = m_nEventsLeftOut.load(std::memory_order_relaxed);
        if (leftOut != 0 && m_nEventsThisMinute + 2 <= kEventsPerMinute)
        {
            m_nEventsLeftOut.fetch_sub(leftOut, std::memory_order_relaxed);
            WCHAR count[kNumberChars];
            PutDecimal(count, leftOut);
            ++m_nEventsThisMinute;
            SendEvent(EVENTLOG_WARNING_TYPE, qzEventLog::kLinesLeftOut, processId, count);
        }
        ++m_nEventsThisMinute;
        const bool error = type >= 3;
        SendEvent(error ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE,
                  error ? qzEventLog::kErrorLine : qzEventLog::kWarningLine, processId,
                  MessageOf(line));
    }
    m_nReporting.store(0, std::memory_order_release);
}

bool CDebugOutput::SendEvent(WORD eventType, DWORD eventId, const WCHAR* processId,
                             const WCHAR* text)
{
    qzLive::CEventLog& counters = m_live.block->eventLog;
    if (m_hEventSource == nullptr)
    {
        m_hEventSource = RegisterEventSourceW(nullptr, kSourceName.text);
    }
    LPCWSTR strings[3] = {m_strModuleName.GetString(), processId, text};
    if (m_hEventSource == nullptr ||
        !ReportEventW(m_hEventSource, eventType, 0, eventId, nullptr, 3, 0, strings, nullptr))
    {
        const uint64_t now = UtcNow();
        counters.failed.Add();
        counters.lastError.store(GetLastError(), std::memory_order_relaxed);
        counters.lastErrorLow.store(static_cast<uint32_t>(now), std::memory_order_relaxed);
        counters.lastErrorHigh.store(static_cast<uint32_t>(now >> 32), std::memory_order_relaxed);
        return false;
    }
    counters.reported.Add();
    return true;
}

void CDebugOutput::LeaveOutEvent()
{
    m_nEventsLeftOut.fetch_add(1, std::memory_order_relaxed);
    m_live.block->eventLog.leftOut.Add();
}

void CDebugOutput::CloseEventSource()
{
    if (m_hEventSource != nullptr && !m_bInsideOwnDllMain.load(std::memory_order_acquire))
    {
        DeregisterEventSource(m_hEventSource);
    }
    m_hEventSource = nullptr;
}
