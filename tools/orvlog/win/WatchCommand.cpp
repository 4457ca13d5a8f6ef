// orvlog watch: the shared buffer of debugger-output viewers.
//
// The shared buffer: a viewer creates the 4 KiB section DBWIN_BUFFER, the events
// DBWIN_BUFFER_READY and DBWIN_DATA_READY and the mutex DBWinMutex. It sets BUFFER_READY; a
// process that sends a string without a debugger takes the mutex, waits for BUFFER_READY, writes
// its process id and the ANSI text into the section and sets DATA_READY. The section holds 4096
// bytes, the id included, so a longer string arrives cut.
//
#include "tools/orvlog/commands/WatchCommand.h"
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/Runner.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

constexpr DWORD kBufferSize = 4096;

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

int RunWatch(const Invocation& invocation, const ConfigContext& context)
{
    const WatchOptions& options = invocation.Get<WatchOptions>();
    CLineSink sink(options, context, "watch");
    SharedBuffer buffer;
    if (const int code = sink.Open())
    {
        return code;
    }
    if (!OpenSharedBuffer(buffer, context))
    {
        return 1;
    }
    // --until ends the capture at that time, or at once when it has passed.
    uint32_t seconds = options.forSeconds;
    if (options.window.hasUntil)
    {
        const int64_t left = std::max<int64_t>(options.window.until - LocalNowMs(), 0);
        const auto untilSeconds = static_cast<uint32_t>(left / 1000 + 1);
        seconds = seconds == 0 ? untilSeconds : std::min(seconds, untilSeconds);
    }
    CStopSignal stop(seconds);
    CCapture capture(options.filter, sink.Out(), options.window, options.prefix);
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

} // namespace

const CCommandRunner kRunner(WatchCommand(), RunWatch);

} // namespace orvlog
