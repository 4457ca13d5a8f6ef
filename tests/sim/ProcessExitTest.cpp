// Traces that arrive after the process-wide logger was destroyed, as from a module that detaches
// after the library at process exit or from a late atexit handler: they must return at once and
// touch nothing the logger freed (AddressSanitizer reports it when they do).
#include "dll/ProcessObjects.h"

#include "OrvAdLog.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

bool g_bTraceAfterDestruction = false;

// Built before the process objects (a higher priority than theirs), so destroyed after them.
struct CLateTracer
{
    ~CLateTracer()
    {
        if (g_bTraceAfterDestruction)
        {
            TraceE(QZ_T("after the logger is gone: %s %d"), QZ_T("text"), 42);
            TraceI(QZ_T("plain"));
        }
    }
};

__attribute__((init_priority(101))) CLateTracer g_lateTracer;

TEST(ProcessExit, TracesAfterTheLoggerIsDestroyedReturnAtOnce)
{
    EXPECT_EXIT(
        {
            // Every piece of the line on, so that composing would read the freed module name.
            g_DebugOutput.SetDebugType(1);
            g_DebugOutput.SetPrependModuleName(1);
            g_DebugOutput.SetPrependType(1);
            g_DebugOutput.SetAppendNewLine(1);
            g_DebugOutput.SetOutputToDebugger(0);
            g_DebugOutput.SetOutputToFile(0);
            TraceE(QZ_T("while alive"));
            g_bTraceAfterDestruction = true;
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
