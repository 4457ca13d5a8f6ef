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

#include "tools/debugger/DebugSession.h"
#include "tools/orvlog/Text.h"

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

using qzDebug::CHandle;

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

// WaitForDebugEventEx where the system has it, else WaitForDebugEvent; says once which.
qzDebug::WaitFunction DebugEventWait(const ConfigContext& context, const char* command)
{
    if (const qzDebug::WaitFunction ex = qzDebug::DebugEventWaitEx())
    {
        return ex;
    }
    context.err.Write(std::string("orvlog ") + command +
                          ": note: this system gives debuggers the strings in the ANSI code page "
                          "(it has no WaitForDebugEventEx), so characters outside it arrive as ? "
                          "or a look-alike; the log file keeps the exact text.\n",
                      Style::Warning);
    return WaitForDebugEvent;
}

// A debugging session whose strings go to the capture.
qzDebug::CDebugSession CaptureSession(qzDebug::WaitFunction wait, CCapture& capture)
{
    return qzDebug::CDebugSession(wait, [&capture](DWORD pid, std::wstring text)
                                  { capture.Receive(pid, std::move(text)); });
}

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
        capture.Receive(pid, qzDebug::FromAnsi(text, length));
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
    const qzDebug::WaitFunction wait = DebugEventWait(context, "run");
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
    qzDebug::CDebugSession session = CaptureSession(wait, capture);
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
    const qzDebug::WaitFunction wait = DebugEventWait(context, "attach");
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
    qzDebug::CDebugSession session = CaptureSession(wait, capture);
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
