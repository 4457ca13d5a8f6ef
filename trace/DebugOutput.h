// The logger: threshold, line composition, the debugger and log-file sinks, and its lock.
//
// Every member except the constructor and destructor calls the virtual Initialize first. The
// threshold and options are plain 32-bit fields written during initialisation under the lock and
// read without it afterwards; m_bInitialized is published with release ordering and read with
// acquire ordering, so a thread that sees it set also sees the settled options.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"

#include <atomic>
#include <cstdarg>

class CDebugOutput
{
public:
    explicit CDebugOutput(const WCHAR* moduleName);
    virtual ~CDebugOutput();
    CDebugOutput(const CDebugOutput&) = delete;
    CDebugOutput& operator=(const CDebugOutput&) = delete;

    // Writes one finished, NUL-terminated line to the enabled sinks; the pointer is not kept.
    virtual void Output(const WCHAR* line);
    // One-time lazy initialisation; the library's callers ignore the result.
    virtual BOOL Initialize();

    // Inline: a rejected trace costs one load and two comparisons, no call.
    void TraceI(const WCHAR* format, va_list args) { TraceIfPassing(1, format, args); }
    void TraceW(const WCHAR* format, va_list args) { TraceIfPassing(2, format, args); }
    void TraceE(const WCHAR* format, va_list args) { TraceIfPassing(3, format, args); }
    BOOL IsEnabled(LONG type);
    void TraceV(LONG type, const WCHAR* format, va_list args);

    void SetDebugType(LONG value);
    void SetOutputToDebugger(BOOL value);
    void SetOutputToFile(BOOL value);
    void SetAppendProcessIdToFile(BOOL value);
    void SetPrependThreadId(BOOL value);
    void SetPrependProcessId(BOOL value);
    void SetPrependDateTime(BOOL value);
    void SetPrependModuleName(BOOL value);
    void SetAppendNewLine(BOOL value);
    void SetPrependType(BOOL value);
    // FALSE when the new directory could not be stored or a reopen it caused failed.
    BOOL SetDirectory(const WCHAR* directory);
    const WCHAR* GetModuleName();

protected:
    BOOL InitializeLock();
    BOOL Lock();
    void Unlock();
    // Closes an open file, then opens the one the current names give; needs the lock.
    BOOL OpenLogFile();
    BOOL InitializeNames();
    bool Passes(LONG type) const { return m_nDebugType != 0 && m_nDebugType <= type; }
    // Both Initialize implementations return at once when this flag is set, so the call is
    // skipped then.
    void EnsureInitialized()
    {
        if (!m_bInitialized.load(std::memory_order_acquire))
        {
            Initialize();
        }
    }
    // The rejected case stays inline and touches nothing, not even the thread's last error.
    void TraceIfPassing(LONG type, const WCHAR* format, va_list args)
    {
        if (m_bInitialized.load(std::memory_order_acquire) && !Passes(type))
        {
            return;
        }
        TraceKeepingLastError(type, format, args);
    }
    void TraceKeepingLastError(LONG type, const WCHAR* format, va_list args);

    LONG m_nDebugType;
    qzLib::CWideString m_strModuleName;
    qzLib::CWideString m_strDirectory;
    BOOL m_bOutputToDebugger;
    BOOL m_bOutputToFile;
    BOOL m_bAppendProcessIdToFile;
    BOOL m_bPrependThreadId;
    BOOL m_bPrependProcessId;
    BOOL m_bPrependDateTime;
    BOOL m_bPrependModuleName;
    BOOL m_bAppendNewLine;
    BOOL m_bPrependType;
    HANDLE m_hFile;
    CRITICAL_SECTION m_cs;
    BOOL m_bLockReady;
    std::atomic<BOOL> m_bInitialized;
};
