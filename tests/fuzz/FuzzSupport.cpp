// The fuzz targets' shared reader, models and checks (see FuzzSupport.h).
#include "tests/fuzz/FuzzSupport.h"

#include "dll/ProcessObjects.h"
#include "support/OSInfo.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

namespace qzFuzz
{

namespace
{

// Trace plants this value before a call and compares it afterwards, so even a call that merely
// resets the last error to 0 is noticed.
constexpr DWORD kLastErrorSentinel = 0xDEADBEEF;
// Wine cuts one wide debug string there, and so does the simulation.
constexpr size_t kDebugStringLimit = 32766;

// At least minDigits decimal digits, zero-padded on the left.
WideText Digits(unsigned value, size_t minDigits)
{
    WideText text;
    // The loop body runs before the test so that 0 still gives one digit. Digits(7, 3) builds "7"
    // and is then padded to "007"; a value with more digits than minDigits keeps them all.
    do
    {
        text.insert(text.begin(), static_cast<WCHAR>(u'0' + value % 10));
        value /= 10;
    } while (value != 0);
    if (text.size() < minDigits)
    {
        text.insert(0, minDigits - text.size(), u'0');
    }
    return text;
}

std::string Describe(const std::map<std::string, std::string>& files)
{
    std::string out;
    for (const auto& [path, bytes] : files)
    {
        out += "  " + path + " (" + std::to_string(bytes.size()) + " bytes)\n";
    }
    return out.empty() ? "  (none)\n" : out;
}

} // namespace

// Two bytes with no terminator, so users must pass the length 2 along with the pointer.
const char kByteOrderMark[2] = {'\xFF', '\xFE'};

uint8_t CInput::Byte()
{
    return Empty() ? 0 : m_data[m_offset++];
}

uint32_t CInput::U32()
{
    uint32_t value = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        // The first byte read lands in the low bits: 01 02 00 00 gives 0x0201, or 513. The cast
        // comes before the shift because a byte promoted to int could overflow into the sign bit
        // when shifted by 24.
        value |= static_cast<uint32_t>(Byte()) << shift;
    }
    return value;
}

WCHAR CInput::Unit(uint8_t byte)
{
    // The position in this list is part of the input format: byte 0x83 selects entry 3, the lone
    // surrogate 0xD800. Reordering the entries changes what existing inputs mean.
    static const WCHAR kChosen[] = {0x00E9, 0x00C9, 0x263A, 0xD800, 0xDC00, 0xFFFF, 0xFEFF, 0x3000};
    if (byte == 0)
    {
        return kChosen[0];
    }
    if (byte >= 0x80 && byte < 0x88)
    {
        return kChosen[byte - 0x80];
    }
    return static_cast<WCHAR>(byte);
}

WideText CInput::Text()
{
    const size_t length = Byte();
    WideText text;
    // The Empty test matters because Byte gives 0 past the end and Unit turns 0 into U+00E9.
    // Without it, a length of 200 with three bytes left would give 197 invented letters.
    for (size_t i = 0; i < length && !Empty(); ++i)
    {
        text += Unit(Byte());
    }
    return text;
}

WideText CInput::Rest()
{
    WideText text;
    while (!Empty())
    {
        text += Unit(Byte());
    }
    return text;
}

std::string CInput::Bytes()
{
    const size_t length = Byte();
    std::string bytes;
    // Unlike Text, zero bytes are kept as they are; stopping at the end keeps a short input from
    // being padded with them.
    for (size_t i = 0; i < length && !Empty(); ++i)
    {
        bytes += static_cast<char>(Byte());
    }
    return bytes;
}

SYSTEMTIME FixedTime()
{
    // Most fields are below their full width, so missing zero padding shows up: the date prefix is
    // 2026-07-14-09-05-03-007.
    SYSTEMTIME time = {};
    time.wYear = 2026;
    time.wMonth = 7;
    time.wDay = 14;
    time.wHour = 9;
    time.wMinute = 5;
    time.wSecond = 3;
    time.wMilliseconds = 7;
    return time;
}

void StartInput(const SYSTEMTIME& time)
{
    static bool processLoggerReady = false;
    qzSim::Reset();
    qzSim::ClearFiles();
    if (!processLoggerReady)
    {
        // Its first use reads the registry, empty now: threshold 0 for the life of the process.
        g_DebugOutput.GetModuleName();
        processLoggerReady = true;
        // Repeats the reset so that nothing the logger's first use did in the simulation counts
        // towards this input.
        qzSim::Reset();
        qzSim::ClearFiles();
    }
    // The first configured initialisation of each input loads it again, as in a fresh process.
    qzLib::COSInfo::m_Kernel.Free();
    qzSim::SetLocalTime(time);
}

void Fail(const std::string& what)
{
    std::fprintf(stderr, "\n*** fuzz check failed: %s\n", what.c_str());
    // abort need not flush stdio streams, so the message is pushed out first.
    std::fflush(stderr);
    std::abort();
}

void Fail(const std::string& what, const WideText& expected, const WideText& actual)
{
    Fail(what + "\n    expected: \"" + Printable(expected) + "\"\n    actual:   \"" +
         Printable(actual) + "\"");
}

void Check(bool condition, const std::string& what)
{
    if (!condition)
    {
        Fail(what);
    }
}

void CheckText(const WideText& expected, const WideText& actual, const std::string& what)
{
    if (expected != actual)
    {
        Fail(what, expected, actual);
    }
}

std::string Printable(const WideText& text)
{
    std::string out;
    for (const WCHAR c : text)
    {
        if (c == u'\r')
        {
            out += "\\r";
        }
        else if (c == u'\n')
        {
            out += "\\n";
        }
        else if (c >= 0x20 && c < 0x7F && c != u'\\')
        {
            out += static_cast<char>(c);
        }
        else
        {
            // Six characters and the terminator take seven bytes, which holds as long as a
            // character is one 16-bit unit.
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04X", static_cast<unsigned>(c));
            out += escape;
        }
    }
    return out;
}

bool Passes(LONG threshold, LONG type)
{
    // Threshold 0 turns tracing off rather than letting everything through. Threshold 2 passes
    // types 2 and 3 but not 1, and a negative threshold such as -1 also passes type 0.
    return threshold != 0 && threshold <= type;
}

WideText ExpectedLine(const LineOptions& options, const SYSTEMTIME& time, const WideText& module,
                      DWORD processId, DWORD threadId, LONG type, const WideText& message)
{
    const WideText separator = QZ_T(" : ");
    WideText line;
    if (options.prependDateTime)
    {
        line += Digits(time.wYear, 4) + QZ_T("-") + Digits(time.wMonth, 2) + QZ_T("-") +
                Digits(time.wDay, 2) + QZ_T("-") + Digits(time.wHour, 2) + QZ_T("-") +
                Digits(time.wMinute, 2) + QZ_T("-") + Digits(time.wSecond, 2) + QZ_T("-") +
                Digits(time.wMilliseconds, 3) + separator;
    }
    // An empty module name drops its separator too.
    if (options.prependModuleName && !module.empty())
    {
        line += module + separator;
    }
    if (options.prependProcessId)
    {
        line += QZ_T("0x") + qzTest::Hex4(processId) + separator;
    }
    if (options.prependThreadId)
    {
        line += QZ_T("0x") + qzTest::Hex4(threadId) + separator;
    }
    static const WCHAR* const kTypeNames[] = {QZ_T("Information"), QZ_T("Warning"), QZ_T("Error")};
    // Other types can pass the threshold, for example type 5 with threshold 1; their line simply
    // has no type name.
    if (options.prependType && type >= 1 && type <= 3)
    {
        line += kTypeNames[type - 1] + separator;
    }
    // Without a NUL, find gives npos and substr takes the whole message.
    line += message.substr(0, message.find(WCHAR{0}));
    if (options.appendNewLine)
    {
        // Mixed runs are stripped too: "x\r\n\n" becomes "x\r\n". A prefix ends in a space, which
        // stops the loop, and an empty line still gets its CR LF.
        while (!line.empty() && (line.back() == u'\r' || line.back() == u'\n'))
        {
            line.pop_back();
        }
        line += QZ_T("\r\n");
    }
    return line;
}

WideText ExpectedLogPath(const WideText& directory, const WideText& module, bool appendProcessId,
                         DWORD processId)
{
    WideText path = directory;
    // "C:\" becomes "C:" and then "C:\host.log"; an empty directory gives "\host.log".
    while (!path.empty() && path.back() == u'\\')
    {
        path.pop_back();
    }
    path += QZ_T("\\") + module;
    if (appendProcessId)
    {
        path += QZ_T("-0x") + qzTest::Hex4(processId);
    }
    return path + QZ_T(".log");
}

bool PathOpens(const WideText& path)
{
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    // Read before CloseHandle, which may change the last error. OPEN_ALWAYS succeeds in both
    // cases, and only this code tells an existing file from one just made.
    const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    CloseHandle(file);
    // A file that was already there stays. One made by the probe must go, or CheckSandbox would
    // report it. The handle is closed first because it was opened without delete sharing.
    Check(existed || DeleteFileW(path.c_str()), "the probe removes its file " + Printable(path));
    return true;
}

std::string Utf16Bytes(const WideText& text)
{
    const std::vector<uint8_t> bytes = qzTest::Utf16(text);
    // Built from the iterator range, so the zero bytes in UTF-16 text don't cut it short.
    return std::string(bytes.begin(), bytes.end());
}

std::map<std::string, std::string> SandboxFiles()
{
    const std::filesystem::path root =
        std::filesystem::path(qzSim::HostPath(QZ_T("C:\\"))).parent_path();
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
    {
        if (entry.is_regular_file())
        {
            // Binary mode keeps CR LF and all other bytes untranslated for the exact comparison.
            std::ifstream in(entry.path(), std::ios::binary);
            files[entry.path().string()] =
                std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
    }
    return files;
}

void CheckSandbox(const std::map<std::string, std::string>& wanted)
{
    const std::map<std::string, std::string> found = SandboxFiles();
    if (found != wanted)
    {
        std::string detail;
        // Describe prints only sizes, so files of equal size but different content would look the
        // same; these lines name them.
        for (const auto& [path, bytes] : wanted)
        {
            const auto at = found.find(path);
            if (at != found.end() && at->second != bytes)
            {
                detail += "  " + path + " differs\n";
            }
        }
        Fail("the sandbox holds other files than the logger should have written\n  expected:\n" +
             Describe(wanted) + "  found:\n" + Describe(found) + detail);
    }
}

WideText AsDebuggerString(const WideText& line)
{
    return line.substr(0, kDebugStringLimit);
}

void CheckNoHandles(const std::string& when)
{
    Check(qzSim::OpenFileHandles() == 0,
          "no file handle is open " + when + " (" + std::to_string(qzSim::OpenFileHandles()) + ")");
    Check(qzSim::OpenKeyHandles() == 0,
          "no registry key is open " + when + " (" + std::to_string(qzSim::OpenKeyHandles()) + ")");
}

void Trace(CDebugOutput& log, LONG type, const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    SetLastError(kLastErrorSentinel);
    qzTest::TraceArgs(log, type, format, args);
    // Taken right after the call, before the string built for Check can allocate memory and
    // disturb the value.
    const DWORD lastError = GetLastError();
    va_end(args);
    Check(type < 1 || type > 3 || lastError == kLastErrorSentinel,
          "the trace call leaves the caller's last error as it found it");
}

} // namespace qzFuzz
