// The test programs' side of Wine: configuration, child processes and log files.
#include "tests/support/WineHost.h"

#if defined(_WIN32)

#include "tests/support/TestFiles.h"

#include <algorithm>
#include <string>

namespace qzTest
{

namespace
{

// ASSERT_EQ leaves only this function, so after a failure callers such as ConfigureFileOnly go on
// to their next value, with the test already marked as failed.
void WriteValue(const WCHAR* path, const WCHAR* name, DWORD type, const void* data, DWORD size,
                REGSAM view)
{
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_LOCAL_MACHINE, path, 0, nullptr, 0,
                                             KEY_SET_VALUE | view, nullptr, &key, nullptr))
        << Narrow(path);
    const LONG result = RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size);
    // The key is closed before the result is checked, because a failing ASSERT_EQ returns at once
    // and would leave it open.
    RegCloseKey(key);
    ASSERT_EQ(ERROR_SUCCESS, result) << Narrow(name);
}

// An inheritable handle of a new file at path, or of this program's own stream where it is empty.
HANDLE OutputHandle(const WideText& path, DWORD ownStream)
{
    if (path.empty())
    {
        return GetStdHandle(ownStream);
    }
    // TRUE makes the handle inheritable; without it the child could not use the handle named in
    // its startup information.
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    return CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit, CREATE_ALWAYS,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Takes the same path that chose the handle: an empty one means the handle is this program's own
// standard stream, which must stay open. The constructor applies the same rule to the child's
// input.
void CloseOutputHandle(const WideText& path, HANDLE handle)
{
    if (!path.empty() && handle != INVALID_HANDLE_VALUE)
    {
        CloseHandle(handle);
    }
}

// The process id keeps programs that run side by side apart, the counter the pairs within one
// program. The counter is a plain int, so pairs are to be made on one thread at a time.
WideText NewPauseName()
{
    static int s_pairs = 0;
    return L"orvadlog-pause-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(s_pairs++);
}

} // namespace

WideText ProgramDirectory()
{
    WCHAR path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(nullptr, path, MAX_PATH);
    const WideText file(path, length);
    return file.substr(0, file.find_last_of(L'\\'));
}

WideText OtherBuild()
{
    WCHAR dir[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"QZ_OTHER_BUILD", dir, MAX_PATH);
    // An unset variable gives length 0 and so an empty text. A value too long for the buffer gives
    // the size it would need, which is above MAX_PATH; it counts as not set, and the buffer is not
    // read beyond its end.
    return length < MAX_PATH ? WideText(dir, length) : WideText();
}

unsigned MachineOf(const WideText& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    // Reads a little-endian number from the highest byte down: 64 86 gives 0x86, then 0x86 << 8 |
    // 0x64 = 0x8664. Bytes past the end count as 0, so a short or unreadable file fails the
    // signature checks and yields 0.
    const auto at = [&bytes](size_t offset, size_t size)
    {
        unsigned value = 0;
        for (size_t i = size; i-- > 0;)
        {
            value = value << 8 | (offset + i < bytes.size() ? bytes[offset + i] : 0U);
        }
        return value;
    };
    // The four bytes at 0x3C hold the offset of the PE signature; the machine field follows that
    // signature directly, hence header + 4.
    const size_t header = at(0x3C, 4);
    return at(0, 2) == 0x5A4D && at(header, 4) == 0x4550 ? at(header + 4, 2) : 0;
}

std::vector<WideText> LogFilesIn(const WideText& dir, const WideText& pattern)
{
    std::vector<WideText> names;
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((dir + L"\\" + pattern).c_str(), &found);
    if (search == INVALID_HANDLE_VALUE)
    {
        return names;
    }
    do
    {
        names.push_back(found.cFileName);
    } while (FindNextFileW(search, &found));
    FindClose(search);
    // The search returns names in whatever order the file system keeps them; sorting lets tests
    // compare the list as a whole.
    std::sort(names.begin(), names.end());
    return names;
}

WideText LogFileName(DWORD pid)
{
    return L"OrvAddIn-0x" + Hex4(pid) + L".log";
}

void WriteNumber(const WCHAR* key, const WCHAR* name, DWORD value, REGSAM view)
{
    WriteValue(key, name, REG_DWORD, &value, sizeof(value), view);
}

void WriteText(const WCHAR* key, const WCHAR* name, DWORD type, const WideText& text, REGSAM view)
{
    // The size is in bytes and includes the terminating null, as registry strings require: with
    // two-byte characters "ab" is written as 6 bytes.
    WriteValue(key, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)),
               view);
}

// Sets just these five values; others already below kOutputKey stay as they are, so a test that
// needs a blank start calls DeleteConfiguration first.
void ConfigureFileOnly(const WideText& dir, DWORD appendProcessId, REGSAM view)
{
    WriteNumber(kOutputKey, L"DebugType", 1, view);
    WriteNumber(kOutputKey, L"OutputToDebugger", 0, view);
    WriteNumber(kOutputKey, L"OutputToFile", 1, view);
    WriteNumber(kOutputKey, L"AppendProcessIdToFile", appendProcessId, view);
    WriteText(kOutputKey, L"Directory", REG_SZ, dir, view);
}

bool KeyExists(const WCHAR* path, REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void DeleteConfiguration(REGSAM view)
{
    // RegDeleteTreeW takes no view flag, so the view is chosen by opening Software in it and
    // deleting relative to that handle. The path below is kDebugKey without its leading
    // "Software\\" and must change along with it.
    HKEY software = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software", 0, KEY_ALL_ACCESS | view, &software) ==
        ERROR_SUCCESS)
    {
        RegDeleteTreeW(software, L"Orvane\\Quazel\\Debug");
        RegCloseKey(software);
    }
}

// The child holds copies of the output files' handles; this program's are closed at once, so
// that the files are complete once the child has ended.
CChildProcess::CChildProcess(const WideText& program, const WideText& arguments,
                             const ChildOutput& output, DWORD limitMs, bool suspended,
                             const WideText& input)
    : m_limitMs(limitMs)
{
    const HANDLE out = OutputHandle(output.out, STD_OUTPUT_HANDLE);
    const HANDLE err = OutputHandle(output.err, STD_ERROR_HANDLE);
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    const HANDLE in = input.empty()
                          ? GetStdHandle(STD_INPUT_HANDLE)
                          : CreateFileW(input.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = in;
    startup.hStdOutput = out;
    startup.hStdError = err;
    // CreateProcessW may write to the command line, so it gets a modifiable string. The quotes
    // keep a program path with spaces together as the first argument.
    WideText commandLine = L"\"" + program + L"\" " + arguments;
    PROCESS_INFORMATION process = {};
    // Under load Wine now and then fails a start with ERROR_INTERNAL_ERROR before the program
    // runs at all; starting it again changes nothing a test sees.
    BOOL started = FALSE;
    for (int attempt = 0; attempt < 3 && !started; ++attempt)
    {
        started =
            CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE,
                           suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup, &process);
        // Only ERROR_INTERNAL_ERROR earns another of the three attempts; an error such as a
        // missing program ends the loop at once.
        if (!started && GetLastError() != ERROR_INTERNAL_ERROR)
        {
            break;
        }
    }
    if (started)
    {
        m_process = process.hProcess;
        m_thread = process.hThread;
        m_pid = process.dwProcessId;
    }
    else
    {
        // Read before the handles are closed below, since those calls may replace the last error.
        m_startError = GetLastError();
    }
    CloseOutputHandle(output.out, out);
    CloseOutputHandle(output.err, err);
    CloseOutputHandle(input, in);
}

CChildProcess::~CChildProcess()
{
    if (m_process != nullptr)
    {
        // A limit of 0 only asks whether the child has ended. One that was never resumed counts as
        // running and is terminated too.
        if (WaitForSingleObject(m_process, 0) != WAIT_OBJECT_0)
        {
            Terminate(1);
        }
        CloseHandle(m_process);
        CloseHandle(m_thread);
    }
}

// Meant for a child created with suspended set, which runs none of its code before this call.
void CChildProcess::Resume() const
{
    ResumeThread(m_thread);
}

bool CChildProcess::Wait(DWORD& code) const
{
    if (m_process == nullptr)
    {
        return false;
    }
    // The wait comes first so that the exit code read next is final. When the limit runs out, code
    // still receives a value, STILL_ACTIVE, but the result is false.
    const bool ended = WaitForSingleObject(m_process, m_limitMs) == WAIT_OBJECT_0;
    return GetExitCodeProcess(m_process, &code) && ended;
}

bool CChildProcess::Terminate(UINT code) const
{
    // TerminateProcess only starts the ending; the wait makes sure the process is gone before the
    // caller goes on.
    return TerminateProcess(m_process, code) &&
           WaitForSingleObject(m_process, m_limitMs) == WAIT_OBJECT_0;
}

// m_name is declared before the events, so it is ready when their names are built from it. Both
// events are manual-reset and start unset: once set they stay set, so a signal sent before the
// other side waits is not lost.
CPause::CPause()
    : m_name(NewPauseName()),
      m_ready(CreateEventW(nullptr, TRUE, FALSE, (m_name + L"-ready").c_str())),
      m_go(CreateEventW(nullptr, TRUE, FALSE, (m_name + L"-go").c_str()))
{
}

CPause::~CPause()
{
    // The go event is set while its handle is still open, so that a waiting host is let go before
    // this side gives the events up.
    Release();
    CloseHandle(m_ready);
    CloseHandle(m_go);
}

bool CPause::WaitUntilHeld(HANDLE process, DWORD limitMs) const
{
    // When both handles are signalled the lower index wins, so a host that traced and then ended
    // still counts as held. A process that ended without setting the event gives index 1, hence
    // false without waiting out the limit.
    const HANDLE handles[2] = {m_ready, process};
    return process != nullptr &&
           WaitForMultipleObjects(2, handles, FALSE, limitMs) == WAIT_OBJECT_0;
}

void CPause::Release() const
{
    SetEvent(m_go);
}

::testing::AssertionResult ReadLogText(const WideText& path, WideText& text)
{
    bool exists = false;
    const std::vector<uint8_t> bytes = ReadFileBytes(path, &exists);
    if (!exists)
    {
        return ::testing::AssertionFailure() << Narrow(path) << " does not exist";
    }
    // The size is checked first, so an empty file fails here without a read past its end. A file
    // of just FF FE passes and gives empty text.
    if (bytes.size() < 2 || bytes[0] != 0xFF || bytes[1] != 0xFE || bytes.size() % 2 != 0)
    {
        return ::testing::AssertionFailure()
               << Narrow(path) << ": no byte-order mark or an odd size " << bytes.size();
    }
    text = DecodeUtf16(bytes, 2);
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult ReadLogRecords(const WideText& path, std::vector<WideText>& records)
{
    records.clear();
    WideText text;
    const ::testing::AssertionResult read = ReadLogText(path, text);
    if (!read)
    {
        return read;
    }
    // For "a\r\nb\r\n" the records are "a" (0 to 1) and "b" (3 to 4); start then reaches 6, the
    // size, and the loop ends. Empty text succeeds with no records.
    for (size_t start = 0; start < text.size();)
    {
        const size_t end = text.find(L"\r\n", start);
        if (end == WideText::npos)
        {
            return ::testing::AssertionFailure()
                   << "the last record is cut: " << Narrow(text.substr(start));
        }
        const WideText record = text.substr(start, end - start);
        // Finds a lone CR or LF that the search for the pair stepped over: "a\nb\r\n" yields the
        // record "a\nb" and fails.
        if (record.find_first_of(L"\r\n") != WideText::npos)
        {
            return ::testing::AssertionFailure() << "stray line break in " << Narrow(record);
        }
        records.push_back(record);
        start = end + 2;
    }
    return ::testing::AssertionSuccess();
}

std::string ReadText(const WideText& path)
{
    const std::vector<uint8_t> bytes = ReadFileBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Only LF separates lines, so a CR before it stays: "a\r\nb\nc" gives "a\r" and "b", and drops
// "c".
std::vector<std::string> SplitLines(const std::string& text)
{
    std::vector<std::string> lines;
    size_t start = 0;
    for (size_t end = text.find('\n'); end != std::string::npos; end = text.find('\n', start))
    {
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

} // namespace qzTest

#endif
