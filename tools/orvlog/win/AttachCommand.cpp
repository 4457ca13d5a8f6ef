// orvlog attach: a running process debugged until it ends or is detached from.
#include "tools/orvlog/commands/AttachCommand.h"
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/Runner.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

// The wait handed to WaitMs for each step, so that a silent process does not keep the loop from
// noticing a stop or a failed write.
constexpr DWORD kPollMs = 200;

int RunAttach(const Invocation& invocation, const ConfigContext& context)
{
    const AttachOptions& options = invocation.Get<AttachOptions>();
    CLineSink sink(options, context, "attach");
    if (const int code = sink.Open())
    {
        return code;
    }
    const std::string process = "process " + PidText(options.pid);
    NoteSilentConfiguration(context, "attach");
    const qzDebug::WaitFunction wait = DebugEventWait(context, "attach");
    if (!DebugActiveProcess(options.pid))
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
    qzDebug::CDetachOnExit attached(options.pid);
    context.err.Write("orvlog attach: attached to " + process + "; Ctrl+C detaches.\n");
    CStopSignal stop(options.forSeconds);
    CCapture capture(options.filter, sink.Out());
    qzDebug::CDebugSession session = CaptureSession(wait, capture);
    while (!session.Ended() && !stop.Stopped() && !sink.Failed())
    {
        session.Step(stop.WaitMs(kPollMs));
    }
    if (sink.Failed())
    {
        return sink.Failure();
    }
    attached.Dismiss();
    if (session.Ended())
    {
        context.err.Write("orvlog attach: " + process + " ended with exit code " +
                          std::to_string(session.ExitCode()) + ".\n");
        return 0;
    }
    if (!DebugActiveProcessStop(options.pid))
    {
        const DWORD code = GetLastError();
        context.err.Write("orvlog attach: detaching from " + process + " failed (error " +
                          std::to_string(code) + ": " + ErrorText(code) + ").\n");
        return 1;
    }
    context.err.Write("orvlog attach: detached; " + process + " goes on running.\n");
    return 0;
}

} // namespace

// Constructed at program start to tie the descriptor to RunAttach; nothing in this file uses the
// object by name.
const CCommandRunner kRunner(AttachCommand(), RunAttach);

} // namespace orvlog
