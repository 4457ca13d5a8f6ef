// Small loggers for tests and fuzz targets: a recording sink in place of the real ones, a
// variadic front door to the trace members, and a bound on calls that could hang.
#pragma once

#include "tests/support/base/TestText.h"
#include "trace/DebugOutput.h"

#include <cstdarg>
#include <functional>
#include <vector>

namespace qzTest
{

// Keeps every line it is given; with forward set it also hands them to the real sinks.
class CRecordingOutput : public CDebugOutput
{
public:
    explicit CRecordingOutput(const WCHAR* moduleName) : CDebugOutput(moduleName) {}

    // Kept by the length it was given, so that a wrong one shows in the text.
    void Output(const WCHAR* line, int length, const qzLive::CRecord& record) override
    {
        lines.emplace_back(line, static_cast<size_t>(length));
        if (forward)
        {
            CDebugOutput::Output(line, length, record);
        }
    }

    WideText Directory() const { return m_strDirectory.GetString(); }
    WideText ModuleName() const { return m_strModuleName.GetString(); }
    bool FileOpen() const { return m_hFile != INVALID_HANDLE_VALUE; }
    BOOL OutputToFileValue() const { return m_bOutputToFile; }
    BOOL AppendNewLineValue() const { return m_bAppendNewLine; }

    std::vector<WideText> lines;
    bool forward = false;
};

// Calls the trace member of the type (1, 2, 3), or TraceV directly for any other type.
void Trace(CDebugOutput& log, LONG type, const WCHAR* format, ...);
// The same with the arguments already taken, for front doors that add checks of their own.
void TraceArgs(CDebugOutput& log, LONG type, const WCHAR* format, va_list args);

// Runs call on a thread of its own and waits for it; false when it had not returned after 10 s,
// which counts as a hang. The thread is then left running: the caller must leave alive what it
// uses.
bool ReturnsInTime(const std::function<void()>& call);

} // namespace qzTest
