// orvlog run: a program started under the debugger API.
//
// The debugger API hands the debugger each string whole, through OUTPUT_DEBUG_STRING_EVENT. With
// WaitForDebugEvent the system gives the text in the ANSI code page even when the program sent
// UTF-16; WaitForDebugEventEx, where the system has it, gives UTF-16 as sent.
#include "tools/orvlog/commands/RunCommand.h"
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/Runner.h"

#include "tools/orvlog/text/Text.h"

#include <cstdio>

namespace orvlog
{

namespace
{

constexpr DWORD kPollMs = 200;
constexpr int kCannotStart = 127;
// The exit code of a program that run ended because its output's reader had gone.
constexpr UINT kEndedProgram = 1;
// How long the end of such a program is waited for.
constexpr ULONGLONG kEndingMs = 5000;
// STATUS_CONTROL_C_EXIT: the end of a console program by Ctrl+C or Ctrl+Break.
constexpr DWORD kControlCExit = 0xC000013A;
// The severity bits of an NTSTATUS error, which an exit code shares with an exception's code.
constexpr DWORD kErrorSeverity = 0xC0000000;

using qzDebug::CHandle;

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

// "msvcrt.dll+0x1A2B (0x77C41A2B)": the module holding the address, from the session's load
// events, and the address itself; the address alone outside every module.
std::string CrashAddress(const qzDebug::CDebugSession& session, const void* address)
{
    const auto value = reinterpret_cast<uintptr_t>(address);
    char text[24];
    std::snprintf(text, sizeof text, "0x%0*llX", static_cast<int>(sizeof value * 2),
                  static_cast<unsigned long long>(value));
    std::wstring module;
    uintptr_t offset = 0;
    if (!session.ModuleOf(address, module, offset))
    {
        return text;
    }
    char relative[24];
    std::snprintf(relative, sizeof relative, "+0x%llX", static_cast<unsigned long long>(offset));
    return ToUtf8(module) + relative + " (" + text + ")";
}

int RunProgram(const Invocation& invocation, const ConfigContext& context)
{
    const RunOptions& options = invocation.Get<RunOptions>();
    CLineSink sink(options, context, "run");
    if (const int code = sink.Open())
    {
        return code;
    }
    std::string commandLine;
    for (const std::string& argument : options.program)
    {
        commandLine += (commandLine.empty() ? "" : " ") + QuoteArgument(argument);
    }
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
        context.err.Write("orvlog run: cannot start " + options.program[0] + " (error " +
                          std::to_string(code) + ": " + ErrorText(code) + ").\n");
        return kCannotStart;
    }
    CloseHandle(child.hThread);
    CHandle process(child.hProcess);
    // The notes are about the capture, so only for a program that started.
    NoteSilentConfiguration(context, "run");
    const qzDebug::WaitFunction wait = DebugEventWait(context, "run");
    qzDebug::CDetachOnExit debugged(child.dwProcessId);
    // Ctrl+C reaches the program too, which decides whether to end; the capture goes on until
    // it does.
    CStopSignal stop(0);
    CCapture capture(options.filter, sink.Out());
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
            if (session.Ended())
            {
                debugged.Dismiss();
            }
            return sink.Failure();
        }
    }
    debugged.Dismiss();
    const DWORD code = session.ExitCode();
    const std::string program = options.program[0];
    if (session.Crashed())
    {
        const EXCEPTION_RECORD& crash = session.Crash();
        context.err.Write("orvlog run: " + program + " crashed: exception " +
                          ExceptionText(crash.ExceptionCode) + " at " +
                          CrashAddress(session, crash.ExceptionAddress) + "; exit code " +
                          Hex8(code) + ".\n");
    }
    else if (code == kControlCExit || stop.Stopped())
    {
        context.err.Write("orvlog run: " + program + " ended after Ctrl+C, with exit code " +
                          (code == kControlCExit ? Hex8(code) : std::to_string(code)) + ".\n");
    }
    else if ((code & kErrorSeverity) == kErrorSeverity)
    {
        context.err.Write("orvlog run: " + program + " ended with exit code " +
                          ExceptionText(code) + ", the code of an exception.\n");
    }
    return static_cast<int>(code);
}

} // namespace

const CCommandRunner kRunner(RunCommand(), RunProgram);

} // namespace orvlog
