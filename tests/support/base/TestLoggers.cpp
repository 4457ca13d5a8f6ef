// Variadic front door to the logger's trace members; a bound on calls that could hang.
#include "tests/support/base/TestLoggers.h"

#include <chrono>
#include <future>
#include <memory>
#include <thread>

namespace qzTest
{

// Passes variadic trace calls on to the logger member for their type, and separately runs a call
// under a time limit.
void Trace(CDebugOutput& log, LONG type, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    TraceArgs(log, type, format, args);
    va_end(args);
}

void TraceArgs(CDebugOutput& log, LONG type, const WCHAR* format, va_list args)
{
    switch (type)
    {
    case 1:
        log.TraceI(format, args);
        break;
    case 2:
        log.TraceW(format, args);
        break;
    case 3:
        log.TraceE(format, args);
        break;
    default:
        log.TraceV(type, format, args);
        break;
    }
}

bool ReturnsInTime(const std::function<void()>& call)
{
    // The thread holds its own copies of call and of the shared promise, so both outlive this
    // function if the thread is left running.
    auto done = std::make_shared<std::promise<void>>();
    std::future<void> returned = done->get_future();
    std::thread thread(
        [call, done]()
        {
            call();
            done->set_value();
        });
    if (returned.wait_for(std::chrono::seconds(10)) != std::future_status::ready)
    {
        // Destroying a std::thread that is neither joined nor detached ends the program, and
        // joining would wait on the hang.
        thread.detach();
        return false;
    }
    thread.join();
    return true;
}

} // namespace qzTest
