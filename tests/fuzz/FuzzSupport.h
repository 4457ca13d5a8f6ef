// What the libFuzzer targets share: a reader of the input bytes, the per-input reset of the host
// simulation, an independent model of a line and of the log file's name, and the checks that end
// an input (files in the sandbox, handles left open).
//
// A failed check prints what was expected and what came, then aborts, so libFuzzer keeps the
// input as a crash.
#pragma once

#include "platform/sim/SimControl.h"
#include "tests/support/base/TestLoggers.h"
#include "tests/support/base/TestText.h"
#include "trace/DebugOutput.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

namespace qzFuzz
{

using WideText = qzTest::WideText;

// Reads the input from the front. Past the end every read gives zeros or empty text, so any byte
// string is a valid input.
class CInput
{
public:
    CInput(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_offset >= m_size; }
    uint8_t Byte();
    uint32_t U32(); // little-endian
    // A length byte, then that many characters, one byte each (see Unit).
    WideText Text();
    // Every byte left, one character each.
    WideText Rest();
    // A length byte, then that many raw bytes.
    std::string Bytes();

    // 0x01-0x7F are themselves, so inputs can be written as ASCII; 0x00 and 0x80-0x87 stand for
    // characters worth a try (Latin-1 letters that file names fold, a lone surrogate, U+FFFF...);
    // 0x88-0xFF are the Latin-1 characters of that code. Never NUL.
    static WCHAR Unit(uint8_t byte);

private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_offset = 0;
};

// Starts an input from a known state: simulation reset, no files, a fixed clock, the kernel32
// wrapper empty as after load. The first call also initialises the process-wide logger with an
// empty registry, so the library's own messages go to a logger that stays silent.
void StartInput(const SYSTEMTIME& time);

// The fixed clock most inputs use.
SYSTEMTIME FixedTime();

// Aborts with the message and, when given, the expected and the actual text.
[[noreturn]] void Fail(const std::string& what);
[[noreturn]] void Fail(const std::string& what, const WideText& expected, const WideText& actual);
void Check(bool condition, const std::string& what);
void CheckText(const WideText& expected, const WideText& actual, const std::string& what);

// The text in printable ASCII for a crash report, one line: CR, LF, the backslash and every
// other character outside 0x20-0x7E as \r, \n or \uXXXX.
std::string Printable(const WideText& text);

// The options that shape a line, as the logger holds them (any nonzero value is on).
struct LineOptions
{
    BOOL prependDateTime = 0;
    BOOL prependModuleName = 0;
    BOOL prependProcessId = 0;
    BOOL prependThreadId = 0;
    BOOL prependType = 0;
    BOOL appendNewLine = 0;
};

// The line a trace must produce: the prefixes in order, the message up to its first NUL, and with
// the line end the trailing CR and LF replaced by one CR LF.
WideText ExpectedLine(const LineOptions& options, const SYSTEMTIME& time, const WideText& module,
                      DWORD processId, DWORD threadId, LONG type, const WideText& message);

// Whether a trace of the type passes the threshold.
bool Passes(LONG threshold, LONG type);

// The log file's name by the naming rule: the directory without its trailing backslashes, a
// backslash, the module name, "-0x%04X" of the process id when asked for, ".log".
WideText ExpectedLogPath(const WideText& directory, const WideText& module, bool appendProcessId,
                         DWORD processId);

// Whether the simulated host lets a writer open that path, tried before the logger runs: the
// probe removes the file it made again.
bool PathOpens(const WideText& path);

// The bytes a line adds to a log file, as UTF-16LE (see qzTest::Utf16), kept as the
// sandbox's files are.
std::string Utf16Bytes(const WideText& text);
extern const char kByteOrderMark[2];

// Every file in the sandbox with its bytes, keyed by the host path.
std::map<std::string, std::string> SandboxFiles();
// The files the sandbox must hold, keyed by host path (qzSim::HostPath), and no other.
void CheckSandbox(const std::map<std::string, std::string>& expected);

// Debugger strings as the channel keeps them: cut at the simulated limit.
WideText AsDebuggerString(const WideText& line);

// No file or registry handle open.
void CheckNoHandles(const std::string& when);

// qzTest::Trace with the last error set to a sentinel that a trace of type 1, 2 or 3 must leave.
void Trace(CDebugOutput& log, LONG type, const WCHAR* format, ...);

} // namespace qzFuzz
