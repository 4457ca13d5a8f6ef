// What the test programs that run under Wine share: where they lie, the configuration they write
// for the DLL, the programs they start and the log files those leave. Windows only; a native build
// compiles none of it.
#pragma once

#include "tests/support/TestHost.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#if defined(_WIN32)

namespace qzTest
{

// The configuration below HKLM, in the view that both DLLs read, the 32-bit one. A registry call
// with view 0 would see this program's own view, the 64-bit one for a 64-bit program.
inline constexpr REGSAM kConfigView = KEY_WOW64_32KEY;
inline constexpr WCHAR kDebugKey[] = L"Software\\Orvane\\Quazel\\Debug";
inline constexpr WCHAR kOutputKey[] = L"Software\\Orvane\\Quazel\\Debug\\DebugOutput";
inline constexpr WCHAR kModulesKey[] = L"Software\\Orvane\\Quazel\\Debug\\DebugOutput\\Modules";

// The directory of this program, without a trailing backslash.
WideText ProgramDirectory();

// The directory of the other bitness's build, from QZ_OTHER_BUILD (scripts/test sets it when that
// build is there); empty when it is not set.
WideText OtherBuild();

// The machine of a PE image's file header: 0x14C for i386, 0x8664 for x86-64; 0 for a file that
// is no PE image.
unsigned MachineOf(const WideText& path);

// The names of the files in dir that match pattern, sorted; none when dir is missing.
std::vector<WideText> LogFilesIn(const WideText& dir, const WideText& pattern = L"*.log");

// "OrvAddIn-0xPPPP.log": the log file's name when the process id is appended to it.
WideText LogFileName(DWORD pid);

// Every byte of the file as narrow text; empty when it cannot be read.
std::string ReadText(const WideText& path);

// The lines of text, each without its LF; a last line without one is left out.
std::vector<std::string> SplitLines(const std::string& text);

// Write one value below HKLM in view, creating its key first; a failure fails the current test.
void WriteNumber(const WCHAR* key, const WCHAR* name, DWORD value, REGSAM view = kConfigView);
void WriteText(const WCHAR* key, const WCHAR* name, DWORD type, const WideText& text,
               REGSAM view = kConfigView);

// Every trace type to the log file in dir only, with the process id in its name or not.
void ConfigureFileOnly(const WideText& dir, DWORD appendProcessId, REGSAM view = kConfigView);

bool KeyExists(const WCHAR* path, REGSAM view);

// Removes kDebugKey and everything below it from view; a key already gone is fine.
void DeleteConfiguration(REGSAM view);

// Where a child's standard output and error go: each to the file named, made anew, or, where the
// name is empty, to this program's own.
struct ChildOutput
{
    WideText out;
    WideText err;
};

// A child process with this program's standard input and inheritable handles. limitMs bounds
// every wait for it; one still running at destruction is terminated and waited for.
class CChildProcess
{
public:
    // The command line is the quoted program, a space and arguments; input names a file for its
    // standard input, empty for this program's own.
    CChildProcess(const WideText& program, const WideText& arguments, const ChildOutput& output,
                  DWORD limitMs, bool suspended = false, const WideText& input = WideText());
    ~CChildProcess();

    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_process != nullptr; }
    // Why CreateProcessW failed; 0 when it started.
    DWORD StartError() const { return m_startError; }
    HANDLE Process() const { return m_process; }
    DWORD Pid() const { return m_pid; }

    void Resume() const;

    // True when the child ended within the limit; code then holds its exit code.
    bool Wait(DWORD& code) const;

    // Ends the child with code and true once it is gone within the limit.
    bool Terminate(UINT code) const;

private:
    HANDLE m_process = nullptr;
    HANDLE m_thread = nullptr;
    DWORD m_pid = 0;
    DWORD m_startError = 0;
    DWORD m_limitMs;
};

// The pair of named events of TraceHost's --pause: the host sets NAME-ready once it traced and
// waits for NAME-go. Each pair has a name of its own, so that no pair finds the events of an
// earlier one. Destruction releases the host.
class CPause
{
public:
    CPause();
    ~CPause();

    CPause(const CPause&) = delete;
    CPause& operator=(const CPause&) = delete;

    WideText Argument() const { return L" --pause=" + m_name; }

    // True once the host in process waits; false when process is null, ended first, or limitMs
    // ran out.
    bool WaitUntilHeld(HANDLE process, DWORD limitMs) const;

    void Release() const;

private:
    WideText m_name;
    HANDLE m_ready;
    HANDLE m_go;
};

// The text after the byte-order mark of a log file that the logger created. Fails when the file
// cannot be opened, does not begin with FF FE, or has an odd size.
::testing::AssertionResult ReadLogText(const WideText& path, WideText& text);

// The records of such a file, each without the CR LF that ends it. Fails as ReadLogText does,
// when the last record is cut, or when a record holds another CR or LF; records then holds the
// records before.
::testing::AssertionResult ReadLogRecords(const WideText& path, std::vector<WideText>& records);

} // namespace qzTest

#endif
