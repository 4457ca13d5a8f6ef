// watch (the shared buffer of debugger-output viewers), run and attach (the debugger API).
//
// The shared buffer: a viewer creates the 4 KiB section DBWIN_BUFFER, the events
// DBWIN_BUFFER_READY and DBWIN_DATA_READY and the mutex DBWinMutex. It sets BUFFER_READY; a
// process that sends a string without a debugger takes the mutex, waits for BUFFER_READY, writes
// its process id and the ANSI text into the section and sets DATA_READY. The section holds 4096
// bytes, the id included, so a longer string arrives cut.
//
// The debugger API hands the debugger each string whole, through OUTPUT_DEBUG_STRING_EVENT. With
// WaitForDebugEvent the system gives the text in the ANSI code page even when the program sent
// UTF-16; WaitForDebugEventEx, where the system has it, gives UTF-16 as sent.
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/Commands.h"

#include "tools/orvlog/Text.h"

#include <vector>

namespace orvlog
{

namespace
{

constexpr DWORD kBufferSize = 4096;
constexpr DWORD kPollMs = 200;
constexpr int kCannotStart = 127;
// The exit code of a program that run ended because its output's reader had gone.
constexpr UINT kEndedProgram = 1;
// How long the end of such a program is waited for.
constexpr ULONGLONG kEndingMs = 5000;

// Closes a handle when it goes out of scope or is replaced.
class CHandle
{
public:
    explicit CHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CHandle() { Close(); }
    CHandle(const CHandle&) = delete;
    CHandle& operator=(const CHandle&) = delete;

    HANDLE Get() const { return m_handle; }
    void Reset(HANDLE handle)
    {
        Close();
        m_handle = handle;
    }

private:
    void Close()
    {
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
        {
            CloseHandle(m_handle);
        }
        m_handle = nullptr;
    }

    HANDLE m_handle;
};

std::wstring FromAnsi(const char* text, int length)
{
    if (length <= 0)
    {
        return {};
    }
    const int size = MultiByteToWideChar(CP_ACP, 0, text, length, nullptr, 0);
    std::wstring wide(static_cast<size_t>(size), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, length, &wide[0], size);
    return wide;
}

// The named objects of the shared buffer, made by this viewer alone.
struct SharedBuffer
{
    CHandle mutex;
    CHandle bufferReady;
    CHandle dataReady;
    CHandle section;
    const char* view = nullptr;

    ~SharedBuffer()
    {
        if (view != nullptr)
        {
            UnmapViewOfFile(view);
        }
    }
};

// An event of that name, made here; false when it could not be made or existed already (another
// viewer has it).
bool MakeEvent(CHandle& event, const wchar_t* name)
{
    event.Reset(CreateEventW(nullptr, FALSE, FALSE, name));
    return event.Get() != nullptr && GetLastError() != ERROR_ALREADY_EXISTS;
}

bool OpenSharedBuffer(SharedBuffer& buffer, const ConfigContext& context)
{
    buffer.mutex.Reset(CreateMutexW(nullptr, FALSE, L"DBWinMutex"));
    if (!MakeEvent(buffer.bufferReady, L"DBWIN_BUFFER_READY") ||
        !MakeEvent(buffer.dataReady, L"DBWIN_DATA_READY"))
    {
        context.err.Write("orvlog watch: another debugger-output viewer holds the shared buffer "
                          "(DBWIN_BUFFER_READY exists). Close it, or capture one program whole "
                          "with orvlog run or orvlog attach.\n");
        return false;
    }
    buffer.section.Reset(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                            kBufferSize, L"DBWIN_BUFFER"));
    if (buffer.section.Get() != nullptr)
    {
        buffer.view = static_cast<const char*>(
            MapViewOfFile(buffer.section.Get(), FILE_MAP_READ, 0, 0, kBufferSize));
    }
    if (buffer.view == nullptr)
    {
        const DWORD error = GetLastError();
        context.err.Write("orvlog watch: cannot make the shared buffer DBWIN_BUFFER (error " +
                          std::to_string(error) + ": " + ErrorText(error) + ").\n");
        return false;
    }
    return true;
}

// The text of one debugger string, up to its first NUL.
std::wstring ReadDebugString(HANDLE process, const OUTPUT_DEBUG_STRING_INFO& info)
{
    const size_t unit = info.fUnicode ? sizeof(wchar_t) : sizeof(char);
    std::vector<char> bytes(static_cast<size_t>(info.nDebugStringLength) * unit);
    SIZE_T read = 0;
    if (bytes.empty() ||
        !ReadProcessMemory(process, info.lpDebugStringData, bytes.data(), bytes.size(), &read))
    {
        return {};
    }
    std::wstring text;
    if (info.fUnicode)
    {
        text.assign(read / sizeof(wchar_t), L'\0');
        CopyMemory(&text[0], bytes.data(), text.size() * sizeof(wchar_t));
    }
    else
    {
        text = FromAnsi(bytes.data(), static_cast<int>(read));
    }
    const size_t end = text.find(L'\0');
    if (end != std::wstring::npos)
    {
        text.resize(end);
    }
    return text;
}

using WaitFunction = BOOL(WINAPI*)(LPDEBUG_EVENT, DWORD);

// WaitForDebugEventEx where the system has it, else WaitForDebugEvent; says once which.
WaitFunction DebugEventWait(const ConfigContext& context, const char* command)
{
    const FARPROC ex = GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForDebugEventEx");
    if (ex != nullptr)
    {
        return reinterpret_cast<WaitFunction>(reinterpret_cast<void (*)()>(ex));
    }
    context.err.Write(std::string("orvlog ") + command +
                          ": note: this system gives debuggers the strings in the ANSI code page "
                          "(it has no WaitForDebugEventEx), so characters outside it arrive as ? "
                          "or a look-alike; the log file keeps the exact text.\n",
                      Style::Warning);
    return WaitForDebugEvent;
}

void CloseIfValid(HANDLE handle)
{
    if (handle != nullptr && handle != INVALID_HANDLE_VALUE)
    {
        CloseHandle(handle);
    }
}

// One debugging session: the events of the debuggee, its strings to the capture.
class CDebugSession
{
public:
    CDebugSession(WaitFunction wait, CCapture& capture) : m_wait(wait), m_capture(capture) {}

    // Waits up to limitMs for one event and handles it; false when none came.
    bool Step(DWORD limitMs)
    {
        DEBUG_EVENT event = {};
        if (!m_wait(&event, limitMs))
        {
            return false;
        }
        DWORD status = DBG_CONTINUE;
        switch (event.dwDebugEventCode)
        {
        case CREATE_PROCESS_DEBUG_EVENT:
            CloseIfValid(event.u.CreateProcessInfo.hFile);
            m_process = event.u.CreateProcessInfo.hProcess;
            break;
        case LOAD_DLL_DEBUG_EVENT:
            CloseIfValid(event.u.LoadDll.hFile);
            break;
        case OUTPUT_DEBUG_STRING_EVENT:
            m_capture.Receive(event.dwProcessId, ReadDebugString(m_process, event.u.DebugString));
            break;
        case EXCEPTION_DEBUG_EVENT:
            // The loader's and the attach's breakpoints are the debugger's to pass (a 32-bit
            // process on a 64-bit system may report the second as STATUS_WX86_BREAKPOINT); every
            // other exception goes back to the program's own handlers.
            if (event.u.Exception.ExceptionRecord.ExceptionCode != EXCEPTION_BREAKPOINT &&
                event.u.Exception.ExceptionRecord.ExceptionCode != 0x4000001F)
            {
                status = DBG_EXCEPTION_NOT_HANDLED;
            }
            break;
        case EXIT_PROCESS_DEBUG_EVENT:
            m_exitCode = event.u.ExitProcess.dwExitCode;
            m_ended = true;
            break;
        default:
            break;
        }
        ContinueDebugEvent(event.dwProcessId, event.dwThreadId, status);
        return true;
    }

    bool Ended() const { return m_ended; }
    DWORD ExitCode() const { return m_exitCode; }

private:
    WaitFunction m_wait;
    CCapture& m_capture;
    HANDLE m_process = nullptr; // the system's, closed by it at the end of the session
    bool m_ended = false;
    DWORD m_exitCode = 0;
};

// A copy of one of this process's standard handles that a child inherits.
HANDLE Inheritable(DWORD stream)
{
    const HANDLE own = GetStdHandle(stream);
    HANDLE copy = nullptr;
    if (own == nullptr || own == INVALID_HANDLE_VALUE ||
        !DuplicateHandle(GetCurrentProcess(), own, GetCurrentProcess(), &copy, 0, TRUE,
                         DUPLICATE_SAME_ACCESS))
    {
        return nullptr;
    }
    return copy;
}

} // namespace

int RunWatch(const Invocation& invocation, const ConfigContext& context)
{
    CLineSink sink(invocation, context, "watch");
    SharedBuffer buffer;
    if (const int code = sink.Open())
    {
        return code;
    }
    if (!OpenSharedBuffer(buffer, context))
    {
        return 1;
    }
    CStopSignal stop(invocation.forSeconds);
    CCapture capture(invocation.filter, sink.Out());
    context.err.Write("orvlog watch: capturing the debugger output of every process through the "
                      "shared buffer; strings longer than 4091 bytes are cut there (orvlog run and "
                      "orvlog attach receive them whole). Ctrl+C ends.\n");
    NoteSilentConfiguration(context, "watch");
    const HANDLE waits[2] = {buffer.dataReady.Get(), stop.Event()};
    while (!stop.Stopped())
    {
        SetEvent(buffer.bufferReady.Get());
        const DWORD woken = WaitForMultipleObjects(2, waits, FALSE, stop.WaitMs(INFINITE));
        if (woken != WAIT_OBJECT_0)
        {
            continue;
        }
        DWORD pid = 0;
        CopyMemory(&pid, buffer.view, sizeof pid);
        const char* text = buffer.view + sizeof pid;
        int length = 0;
        while (length < static_cast<int>(kBufferSize - sizeof pid) && text[length] != 0)
        {
            ++length;
        }
        capture.Receive(pid, FromAnsi(text, length));
        if (sink.Failed())
        {
            return sink.Failure();
        }
    }
    return 0;
}

int RunProgram(const Invocation& invocation, const ConfigContext& context)
{
    CLineSink sink(invocation, context, "run");
    if (const int code = sink.Open())
    {
        return code;
    }
    std::string commandLine;
    for (const std::string& argument : invocation.program)
    {
        commandLine += (commandLine.empty() ? "" : " ") + QuoteArgument(argument);
    }
    NoteSilentConfiguration(context, "run");
    const WaitFunction wait = DebugEventWait(context, "run");
    CHandle input(Inheritable(STD_INPUT_HANDLE));
    CHandle error(Inheritable(STD_ERROR_HANDLE));
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = input.Get();
    startup.hStdOutput = error.Get();
    startup.hStdError = error.Get();
    PROCESS_INFORMATION child = {};
    std::wstring wide = FromUtf8<wchar_t>(commandLine);
    if (!CreateProcessW(nullptr, &wide[0], nullptr, nullptr, TRUE, DEBUG_ONLY_THIS_PROCESS, nullptr,
                        nullptr, &startup, &child))
    {
        const DWORD code = GetLastError();
        context.err.Write("orvlog run: cannot start " + invocation.program[0] + " (error " +
                          std::to_string(code) + ": " + ErrorText(code) + ").\n");
        return kCannotStart;
    }
    CloseHandle(child.hThread);
    CHandle process(child.hProcess);
    // Ctrl+C reaches the program too, which decides whether to end; the capture goes on until
    // it does.
    CStopSignal stop(0);
    CCapture capture(invocation.filter, sink.Out());
    CDebugSession session(wait, capture);
    while (!session.Ended())
    {
        if (!session.Step(INFINITE))
        {
            DWORD code = 1;
            GetExitCodeProcess(process.Get(), &code);
            return static_cast<int>(code);
        }
        if (sink.Failed())
        {
            // Nothing would see the program's strings any more. Its exit is a debug event of
            // this session, passed on so that the system can finish it.
            TerminateProcess(process.Get(), kEndedProgram);
            const ULONGLONG deadline = GetTickCount64() + kEndingMs;
            while (!session.Ended() && GetTickCount64() < deadline)
            {
                session.Step(kPollMs);
            }
            return sink.Failure();
        }
    }
    return static_cast<int>(session.ExitCode());
}

int RunAttach(const Invocation& invocation, const ConfigContext& context)
{
    CLineSink sink(invocation, context, "attach");
    if (const int code = sink.Open())
    {
        return code;
    }
    const std::string process = "process " + std::to_string(invocation.pid);
    NoteSilentConfiguration(context, "attach");
    const WaitFunction wait = DebugEventWait(context, "attach");
    if (!DebugActiveProcess(invocation.pid))
    {
        const DWORD code = GetLastError();
        context.err.Write("orvlog attach: cannot attach to " + process + " (error " +
                          std::to_string(code) + ": " + ErrorText(code) + ")" +
                          (code == ERROR_ACCESS_DENIED
                               ? "; it may have a debugger already, or need an elevated prompt"
                               : "") +
                          ".\n");
        return 1;
    }
    DebugSetProcessKillOnExit(FALSE);
    context.err.Write("orvlog attach: attached to " + process + "; Ctrl+C detaches.\n");
    CStopSignal stop(invocation.forSeconds);
    CCapture capture(invocation.filter, sink.Out());
    CDebugSession session(wait, capture);
    while (!session.Ended() && !stop.Stopped() && !sink.Failed())
    {
        session.Step(stop.WaitMs(kPollMs));
    }
    if (sink.Failed())
    {
        DebugActiveProcessStop(invocation.pid);
        return sink.Failure();
    }
    if (session.Ended())
    {
        context.err.Write("orvlog attach: " + process + " ended with exit code " +
                          std::to_string(session.ExitCode()) + ".\n");
        return 0;
    }
    if (!DebugActiveProcessStop(invocation.pid))
    {
        const DWORD code = GetLastError();
        context.err.Write("orvlog attach: detaching from " + process + " failed (error " +
                          std::to_string(code) + ": " + ErrorText(code) + ").\n");
        return 1;
    }
    context.err.Write("orvlog attach: detached; " + process + " goes on running.\n");
    return 0;
}

} // namespace orvlog
