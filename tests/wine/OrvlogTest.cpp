// orvlog.exe end to end under Wine, against the shipped DLL and the prefix's registry: the help
// and usage errors of every command, the status of each way a configuration stays silent (with
// the DLL shown to write nothing), enable then a trace, watch through the shared buffer, attach
// and detach, run with the program's own output apart, tail -f and the merge of two processes'
// files, and export of a host's file as JSON Lines and CSV; then what a hostile user tries: -o on
// an input, a file past 2 GiB, text that is not UTF-16, and a reader that goes away. ToolHost,
// orvlog.exe and OrvAdLog.dll lie beside this program; with QZ_OTHER_BUILD naming the other
// bitness's build, its orvlog.exe lists and changes a host of this one.
//
// Each case starts and ends with no configuration in either view of
// HKLM\Software\Orvane\Quazel\Debug, nor below HKCU's same path.
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineHost.h"

#include "OrvAdLog.h"
#include "trace/LiveBlock.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <aclapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace
{

using qzTest::CChildProcess;
using qzTest::kDebugKey;
using qzTest::kModulesKey;
using qzTest::kOutputKey;
using qzTest::Narrow;
using qzTest::ProgramDirectory;
using qzTest::ReadText;
using qzTest::SplitLines;
using qzTest::Utf16;
using qzTest::WideText;

// Long enough for a slow start of Wine's processes; it only guards against a hang.
constexpr DWORD kHangGuardMs = 30000;
// How long a case waits for a line to show up in a running orvlog's output.
constexpr DWORD kShowUpMs = 15000;

// What one finished child gave. Run and ToolReading fill it, reading both files only after their
// child object is gone. A code of 0 is the starting value as well as the sign of success, so a
// case that must tell a hang from a success looks at ended too, as the costly-pattern case does.
struct Result
{
    bool ended = false;
    DWORD code = 0;
    std::string out;
    std::string err;
};

// A plain substring search, case included. An empty part is found in every text, so an expectation
// proves something only with a part that is not empty.
bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Puts quotes round a path so that blanks do not split it; nothing inside is escaped. The text
// must hold no quote and must not end in a backslash, because a backslash before the closing quote
// makes that quote a literal character of the argument. That is why a directory operand with a
// trailing separator is written with a slash in these cases.
WideText Quoted(const WideText& text)
{
    return L"\"" + text + L"\"";
}

// Takes first by value, so a temporary moves in and the joined vector moves out. Callers use it to
// put the byte order mark, Utf16(L"", true), before Records, which has none, and to join pieces of
// different encodings.
std::vector<uint8_t> Concatenated(std::vector<uint8_t> first, const std::vector<uint8_t>& second)
{
    first.insert(first.end(), second.begin(), second.end());
    return first;
}

// Adds bytes to a file the way another writer would, creating it when missing. The handle has
// append access alone, so the system puts the write at the end of the file whatever its size at
// that moment. The ASSERT leaves only this helper; the case that called it goes on.
void AppendBytes(const WideText& path, const std::vector<uint8_t>& bytes)
{
    const HANDLE file = CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr,
                                    OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << Narrow(path);
    DWORD written = 0;
    EXPECT_TRUE(WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// Resolves %NAME% parts with this process's environment. The result with its terminator has to fit
// in MAX_PATH characters, since the call's return value is not looked at.
std::wstring Expand(const std::wstring& text)
{
    wchar_t expanded[MAX_PATH] = {};
    ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH);
    return expanded;
}

// The line of a capture: "YYYY-MM-DD hh:mm:ss.mmm 0xPPPP " and the string.
bool IsCaptureLine(const std::string& line, DWORD pid)
{
    // In "2026-12-24 10:00:00.002 0x0150 text" the time takes indexes 0 to 22, with the dash at 4,
    // the blank at 10, the colon at 13 and the dot at 19. The id with its two blanks therefore
    // starts at 23. The size check comes first, so that the fixed indexes exist in a short line.
    const std::string id = " " + Narrow(L"0x" + qzTest::Hex4(pid)) + " ";
    return line.size() > 24 && line[4] == '-' && line[10] == ' ' && line[13] == ':' &&
           line[19] == '.' && line.compare(23, id.size(), id) == 0;
}

// The library's records from 10:00:00 on, one per millisecond, as UTF-16LE without a mark.
std::vector<uint8_t> Records(int first, int count, const WideText& text)
{
    // The number i is both the time in milliseconds after 10:00:00 and the last word of the line,
    // so a case can check order and identity from one value. For i = 61001 the minute is 61001 /
    // 60000 = 1, the second 61 % 60 = 1 and the millisecond 1, which gives 10-01-01-001. The hour
    // is fixed, so i has to stay below 3600000.
    WideText lines;
    for (int i = first; i < first + count; ++i)
    {
        wchar_t time[32];
        swprintf(time, 32, L"2026-12-24-10-%02d-%02d-%03d", i / 60000 % 60, i / 1000 % 60,
                 i % 1000);
        lines += WideText(time) + L" : OrvAddIn : 0x0150 : 0x0154 : Information : " + text + L" " +
                 std::to_wstring(i) + L"\r\n";
    }
    // No byte order mark, so that groups can be joined or appended behind one another; a caller
    // that starts a file puts the mark in front itself.
    return Utf16(lines, false);
}

// Makes the file size bytes long; the system fills the gap with zeros, sparse where it can, so
// that a large file costs no disk space and little time.
void ExtendTo(const WideText& path, uint64_t size)
{
    // OPEN_EXISTING, so the file must have been written before; the records already in it stay at
    // its start.
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file) << Narrow(path);
    LARGE_INTEGER end = {};
    end.QuadPart = static_cast<LONGLONG>(size);
    // Moving the pointer does not change the size, SetEndOfFile does, at the place where the
    // pointer stands. The && matters: after a failed move the pointer would still be at 0 and the
    // second call would cut the file to nothing.
    EXPECT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file))
        << GetLastError();
    CloseHandle(file);
}

// The UTC date a second from now, as ps and live print it.
std::string UtcDateSoon()
{
    // A FILETIME is one 64-bit count in two halves, so the addition goes through ULARGE_INTEGER,
    // which carries from the low half into the high one. The count is in units of 100 ns, hence
    // 10000000 for one second. The live case compares the result with the end of a one-second
    // lease, which can already fall on the next day.
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks = {};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart += 10000000;
    now.dwLowDateTime = ticks.LowPart;
    now.dwHighDateTime = ticks.HighPart;
    SYSTEMTIME time = {};
    FileTimeToSystemTime(&now, &time);
    char text[16];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u", time.wYear, time.wMonth, time.wDay);
    return text;
}

// The fixture of every case here. SetUp gives a clean registry and a directory of its own, the
// Start, Run and Tool helpers start children whose output goes to numbered files in that
// directory, and the WaitFor helpers poll those files while a child still runs. Start hands back a
// running child; Run and Tool return after it has ended.
class Orvlog : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Cleared before as well as after each case, because a run that was cut short leaves its
        // values behind and they would change what the library does here.
        ClearConfiguration();
        m_dir = qzTest::MakeTestDirectory();
        m_host = ProgramDirectory() + L"\\orvadlog_tool_host.exe";
    }

    // GoogleTest calls this after a failed ASSERT too, so a case that stops halfway leaves no
    // configuration to the next one.
    void TearDown() override { ClearConfiguration(); }

    // Also called in the middle of a case, between the rows of a table, so that one row's values
    // do not explain the next row's result.
    static void ClearConfiguration()
    {
        // The flags name the registry view outright, so the result does not depend on the bitness
        // of this test program.
        for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        {
            qzTest::DeleteConfiguration(view);
            ASSERT_FALSE(qzTest::KeyExists(kDebugKey, view));
        }
        HKEY software = nullptr;
        // HKCU\Software has no separate 32-bit view, so one deletion does. Its result is not
        // looked at, as the key is normally absent.
        if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_ALL_ACCESS, &software) ==
            ERROR_SUCCESS)
        {
            RegDeleteTreeW(software, L"Orvane\\Quazel\\Debug");
            RegCloseKey(software);
        }
    }

    // Writes a value at the same relative path under HKEY_CURRENT_USER, where a configuration has
    // no effect; status has to point that out. RegCreateKeyExW makes the missing parent keys on
    // the way.
    static void WriteUserNumber(const wchar_t* name, DWORD value)
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, kOutputKey, 0, nullptr, 0,
                                                 KEY_SET_VALUE, nullptr, &key, nullptr));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                                 sizeof value));
        RegCloseKey(key);
    }

    // Files for a child's standard output and error, new for each child.
    qzTest::ChildOutput NewOutput()
    {
        // The counter goes up for each child of a case, so a second child never empties or mixes
        // with the output of one that still runs.
        const WideText stem = m_dir + L"\\child-" + std::to_wstring(m_children++);
        return {stem + L".out", stem + L".err"};
    }

    // Starts a program without waiting. output is filled in for the caller, who needs the paths to
    // poll the files while the child writes them. The check is an EXPECT because an ASSERT cannot
    // stand in a function that returns a value, so after a failed start the caller still gets an
    // object.
    std::unique_ptr<CChildProcess> Start(const WideText& program, const WideText& arguments,
                                         qzTest::ChildOutput& output)
    {
        output = NewOutput();
        auto child = std::make_unique<CChildProcess>(program, arguments, output, kHangGuardMs);
        EXPECT_TRUE(child->Started()) << Narrow(program) << " error " << child->StartError();
        return child;
    }

    // Starts a child, waits for its end and then reads what it wrote. A child that does not end in
    // time fails the case here, so callers need to check only its code and texts.
    Result Run(const WideText& program, const WideText& arguments)
    {
        qzTest::ChildOutput output;
        Result result;
        {
            // The inner block ends the child object's life before its output files are read.
            const auto child = Start(program, arguments, output);
            result.ended = child->Wait(result.code);
        }
        EXPECT_TRUE(result.ended) << Narrow(program + L" " + arguments) << " did not end";
        result.out = ReadText(output.out);
        result.err = ReadText(output.err);
        return result;
    }

    // The orvlog of this build, beside the test program. The other bitness's orvlog goes through
    // Run with its own path.
    Result Tool(const WideText& arguments)
    {
        return Run(ProgramDirectory() + L"\\orvlog.exe", arguments);
    }

    // orvlog with its standard input read from the file input.
    Result ToolReading(const WideText& input, const WideText& arguments)
    {
        // Builds the child itself because Start has no parameter for standard input. The false
        // before input means that the child is not created suspended; the case of two racing calls
        // passes true there and resumes its children.
        const qzTest::ChildOutput output = NewOutput();
        Result result;
        {
            CChildProcess child(ProgramDirectory() + L"\\orvlog.exe", arguments, output,
                                kHangGuardMs, false, input);
            EXPECT_TRUE(child.Started()) << child.StartError();
            result.ended = child.Wait(result.code);
        }
        result.out = ReadText(output.out);
        result.err = ReadText(output.err);
        return result;
    }

    // Waits until the file holds text, or the child ended, or the time is up.
    static bool WaitForText(const WideText& path, const std::string& text,
                            const CChildProcess& child)
    {
        // The wait on the child's process doubles as the pause between two looks at the file, so
        // the end of the child is noticed at once. Only these pauses are counted, so the real
        // limit is somewhat above kShowUpMs.
        for (DWORD waited = 0; waited < kShowUpMs; waited += 100)
        {
            if (Contains(ReadText(path), text))
            {
                return true;
            }
            if (WaitForSingleObject(child.Process(), 100) == WAIT_OBJECT_0)
            {
                // One last look: the child may have written the text after the read above and then
                // ended.
                return Contains(ReadText(path), text);
            }
        }
        return false;
    }

    // The result of ReadOneLineThenClose, which keeps just the first line because the reader goes
    // away after it.
    struct PipedResult
    {
        std::string line; // the first line, without its LF; empty when none came
        bool ended = false;
        DWORD code = 0;
        std::string err;
    };

    // orvlog with its standard output on a pipe, as in orvlog ... | head -n 1: reads its first
    // line, calls seen with it, closes the pipe's reading end, and waits for orvlog to end.
    PipedResult ReadOneLineThenClose(const WideText& arguments,
                                     const std::function<void(const std::string&)>& seen = {})
    {
        PipedResult result;
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        HANDLE reader = nullptr;
        HANDLE writer = nullptr;
        EXPECT_TRUE(CreatePipe(&reader, &writer, &inherit, 0));
        // The child must not inherit the reading end. With a copy of it in orvlog itself, the pipe
        // would keep a reader after the test closes its own, and orvlog's writes would not fail.
        SetHandleInformation(reader, HANDLE_FLAG_INHERIT, 0);
        const qzTest::ChildOutput output = NewOutput();
        // Standard error goes to a file and not to the pipe, so the messages can still be read
        // after the reading end is closed.
        const HANDLE err = CreateFileW(output.err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = writer;
        startup.hStdError = err;
        const WideText program = ProgramDirectory() + L"\\orvlog.exe";
        // CreateProcessW may write into the command line, so it needs a string of its own that can
        // be changed.
        WideText commandLine = Quoted(program) + L" " + arguments;
        PROCESS_INFORMATION process = {};
        const bool started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr,
                                            TRUE, 0, nullptr, nullptr, &startup, &process);
        // The child has its own copies now. If the test kept the writing end open, the pipe would
        // never count as closed when the child ends, and the loop below would run to its time
        // limit.
        CloseHandle(writer);
        CloseHandle(err);
        EXPECT_TRUE(started) << GetLastError();
        if (!started)
        {
            CloseHandle(reader);
            return result;
        }
        std::string text;
        // Only the idle pauses count towards the limit. Peeking first keeps ReadFile from blocking
        // for ever on a child that writes nothing.
        for (DWORD waited = 0; text.find('\n') == std::string::npos && waited < kShowUpMs;)
        {
            DWORD available = 0;
            // The peek fails once the writing end is closed and nothing is left to read, so the
            // child ended without giving a whole line.
            if (!PeekNamedPipe(reader, nullptr, 0, nullptr, &available, nullptr))
            {
                break;
            }
            if (available == 0)
            {
                Sleep(20);
                waited += 20;
                continue;
            }
            char buffer[256];
            DWORD read = 0;
            // Asks for no more than is there, so the read returns at once; several pieces can make
            // up the first line.
            ReadFile(reader, buffer, std::min<DWORD>(available, sizeof buffer), &read, nullptr);
            text.append(buffer, read);
        }
        if (text.find('\n') != std::string::npos)
        {
            result.line = text.substr(0, text.find('\n'));
            if (seen)
            {
                // Called while the pipe still has its reader, so orvlog has not yet met a closed
                // pipe. The run case needs that: it opens the traced program by the id in this
                // line before orvlog ends that program.
                seen(result.line);
            }
        }
        // This is the event the callers test: from here on orvlog's next write finds no reader.
        CloseHandle(reader);
        result.ended = WaitForSingleObject(process.hProcess, kHangGuardMs) == WAIT_OBJECT_0;
        if (!result.ended)
        {
            // A child that went on is ended here with 1 so that it does not disturb the next row;
            // ended stays false, so the caller can tell this code from orvlog's own.
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, kHangGuardMs);
        }
        GetExitCodeProcess(process.hProcess, &result.code);
        CloseHandle(process.hProcess);
        CloseHandle(process.hThread);
        result.err = ReadText(output.err);
        return result;
    }

    // Runs script in /bin/sh, as from a terminal of the machine Wine runs on, and waits for its
    // end (Wine gives no handle of a Unix process): false where there is no such shell, as off
    // Wine, or it did not end in time.
    bool UnixShell(const std::string& script)
    {
        // Script, marker file and shell share this stem. The number comes from the same counter as
        // the children's outputs, so the names do not meet.
        const WideText name = m_dir + L"\\shell-" + std::to_wstring(m_children++);
        const std::string done = qzTest::UnixName(name + L".done");
        // No Unix name means that there is no Unix side to run a shell on, so callers get false
        // before anything is started.
        if (done.empty())
        {
            return false;
        }
        // The last command makes an empty marker file. It stands on a line of its own, so it runs
        // whatever status the script ends with; a script that calls exit itself would never make
        // it. The marker says that the script is over, not that it succeeded. The paths stand in
        // single quotes and must hold none.
        const std::string text = script + "\n: > '" + done + "'\n";
        qzTest::WriteFileBytes(name + L".sh", std::vector<uint8_t>(text.begin(), text.end()));
        // The same script has two names: the Windows name it was written under and the Unix name
        // that the shell has to be given.
        WideText command =
            L"/bin/sh \"" + qzTest::Widen(qzTest::UnixName(name + L".sh").c_str()) + L"\"";
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION process = {};
        // Z: is Wine's usual drive for the Unix root, and Wine can start a Unix program through
        // CreateProcessW. Elsewhere the call fails and the function answers false.
        if (!CreateProcessW(L"Z:\\bin\\sh", &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                            nullptr, &startup, &process))
        {
            return false;
        }
        // Twice the usual guard, 60 seconds, since one script can start a whole wine process and
        // wait for it.
        for (DWORD waited = 0; waited < 2 * kHangGuardMs; waited += 50)
        {
            if (GetFileAttributesW((name + L".done").c_str()) != INVALID_FILE_ATTRIBUTES)
            {
                return true;
            }
            Sleep(50);
        }
        return false;
    }

    // Like WaitForText, but by the number of lines. The end of the child does not stop the loop:
    // each wait then returns at once, so the remaining rounds pass quickly and the file is still
    // looked at until the count is reached.
    static bool WaitForLines(const WideText& path, size_t count, const CChildProcess& child)
    {
        for (DWORD waited = 0; waited < kShowUpMs; waited += 100)
        {
            if (SplitLines(ReadText(path)).size() >= count)
            {
                return true;
            }
            WaitForSingleObject(child.Process(), 100);
        }
        return false;
    }

    // A new directory for each case. The children's .out and .err files lie in it too, and their
    // endings keep them out of the *.log patterns that the cases give to orvlog.
    WideText m_dir;
    // The host program that traces what its arguments say: a level letter, a colon and the text,
    // as in W:warn-line.
    WideText m_host;
    // Numbers the children and shell scripts of a case, so that each has files of its own.
    int m_children = 0;
};

TEST_F(Orvlog, EveryCommandHasHelpAndRefusesAnUnknownOption)
{
    const Result overview = Tool(L"");
    EXPECT_EQ(0u, overview.code);
    // Compared with 0, the find means "starts with": a text that is missing altogether gives npos
    // and fails as well.
    EXPECT_EQ(0u, overview.out.find("usage: orvlog COMMAND")) << overview.out;
    for (const wchar_t* command : {L"status", L"enable", L"disable", L"set", L"unset", L"watch",
                                   L"run", L"attach", L"tail", L"export", L"report", L"bundle"})
    {
        const std::string name = Narrow(command);
        const Result help = Tool(WideText(command) + L" --help");
        EXPECT_EQ(0u, help.code) << name;
        EXPECT_EQ(0u, help.out.find("usage: orvlog " + name)) << help.out;
        EXPECT_TRUE(Contains(help.out, "Exit codes:")) << name;
        EXPECT_EQ("", help.err) << name;

        // A usage error is told apart from a failure by its code, 2 against 1, and leaves standard
        // output empty so that a pipeline does not take the message for data.
        const Result refused = Tool(WideText(command) + L" --bogus");
        EXPECT_EQ(2u, refused.code) << name;
        EXPECT_EQ("", refused.out) << name;
        EXPECT_EQ("orvlog " + name + ": unknown option '--bogus'; see orvlog " + name + " --help\n",
                  refused.err);
    }
    EXPECT_EQ(2u, Tool(L"frobnicate").code);
    // "help tail" must give the same text as "tail --help", so its start is compared with the same
    // words.
    EXPECT_EQ(0u, Tool(L"help tail").out.find("usage: orvlog tail"));
}

// The six mistakes that leave a host silent, or its log file empty when the file is the only
// output: status names each and exits with 1, and the DLL indeed writes nothing.
TEST_F(Orvlog, StatusNamesEachSilentMistakeTheDllIsSilentFor)
{
    const WideText missing = m_dir + L"\\missing";
    // Not expanded here: the %TEMP% has to reach the registry as it stands. The process id keeps
    // two test runs apart.
    const WideText unexpanded = L"%TEMP%\\orvlog-test-" + std::to_wstring(GetCurrentProcessId());
    const WideText expanded = Expand(unexpanded);
    // The directory exists in its expanded form, so in row 5 only the unexpanded variable can keep
    // the log file away and not a missing directory.
    ASSERT_TRUE(CreateDirectoryW(expanded.c_str(), nullptr) ||
                GetLastError() == ERROR_ALREADY_EXISTS);
    // A configuration that is right except for its Directory, with the file as the only output.
    // With the debugger output off, a bad directory leaves the host without any trace at all.
    const auto fileOnly = [](const WideText& directory, DWORD type)
    {
        qzTest::WriteNumber(kOutputKey, L"DebugType", 1);
        qzTest::WriteNumber(kOutputKey, L"OutputToDebugger", 0);
        qzTest::WriteNumber(kOutputKey, L"OutputToFile", 1);
        qzTest::WriteText(kOutputKey, L"Directory", type, directory);
    };
    // One mistake each. A row with a directory is proved silent by the absence of a log file
    // there, a row without one by an empty debugger capture.
    struct Row
    {
        const char* mistake;
        std::function<void()> configure;
        std::string cause;  // a part of the report
        WideText directory; // where a file must not appear; empty for the debugger cases
    };
    // Row 0 shows where the 49 comes from: the REG_SZ "1" is stored as the bytes 31 00 00 00, the
    // character and its terminator in UTF-16LE, and those four bytes read as a little-endian DWORD
    // are 0x31.
    const Row rows[] = {
        /* 0 */ {"DebugType stored as REG_SZ \"1\"",
                 [] { qzTest::WriteText(kOutputKey, L"DebugType", REG_SZ, L"1"); },
                 "DebugType is REG_SZ \"1\"; the library reads its first four bytes as "
                 "0x00000031 (49)",
                 L""},
        /* 1 */
        {"the configuration only in the 64-bit view",
         [] { qzTest::WriteNumber(kOutputKey, L"DebugType", 1, KEY_WOW64_64KEY); },
         "The configuration is only in the 64-bit view", L""},
        /* 2 */
        {"the configuration under HKCU", [] { WriteUserNumber(L"DebugType", 1); },
         "The configuration is under HKEY_CURRENT_USER", L""},
        /* 3 */
        {"a REG_SZ value under Modules",
         []
         {
             // DebugType itself is right in this row, so the text value under Modules is the only
             // thing that can silence the host.
             qzTest::WriteNumber(kOutputKey, L"DebugType", 1);
             qzTest::WriteText(kModulesKey, L"OrvAddIn", REG_SZ, L"1");
         },
         "Modules\\OrvAddIn is REG_SZ \"1\"; every value under Modules must be a "
         "REG_DWORD",
         L""},
        /* 4 */
        {"a Directory that does not exist", [&] { fileOnly(missing, REG_SZ); },
         "Directory \"" + Narrow(missing) + "\" does not exist", missing},
        /* 5 */
        {"a REG_EXPAND_SZ %TEMP% directory", [&] { fileOnly(unexpanded, REG_EXPAND_SZ); },
         "orvlog set Directory " + Narrow(expanded), expanded},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.mistake);
        // Each row begins from nothing; otherwise the values of the row before could cause or hide
        // the finding.
        ClearConfiguration();
        row.configure();
        const Result status = Tool(L"status");
        std::cout << "---- orvlog status, " << row.mistake << " (exit " << status.code << ")\n"
                  << status.out;
        EXPECT_EQ(1u, status.code);
        EXPECT_TRUE(Contains(status.out, "problem: ")) << status.out;
        EXPECT_TRUE(Contains(status.out, row.cause)) << status.out;
        EXPECT_EQ("", status.err);

        if (row.directory.empty())
        {
            // The capture must be empty although the host ran and ended with 0. orvlog then says
            // on standard error where to look, which keeps standard output empty for a pipeline.
            const Result run = Tool(L"run " + Quoted(m_host) + L" I:probe");
            EXPECT_EQ(0u, run.code);
            EXPECT_EQ("", run.out) << "the DLL wrote to the debugger output";
            EXPECT_TRUE(Contains(run.err, "orvlog status tells why")) << run.err;
        }
        else
        {
            // Started without orvlog, since here the proof is the missing file and not the
            // debugger output.
            const Result host = Run(m_host, L"I:probe");
            EXPECT_EQ(0u, host.code);
            EXPECT_TRUE(qzTest::LogFilesIn(row.directory).empty()) << "the DLL wrote a log file";
        }
    }
    // This directory lies outside m_dir, so the case removes it itself.
    qzTest::RemoveTree(expanded);
    // The library must not have made the missing directory by itself, which would have hidden the
    // mistake.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(missing.c_str()));
}

// enable writes a configuration that logs at once: the capture and the log file hold the traces
// its level lets through, and tail reads the file back; disable silences it again.
TEST_F(Orvlog, EnableThenATraceGivesTheExpectedLines)
{
    // At the level warning the information line of the host below has to be dropped, while the
    // warning and the error pass.
    const Result enable = Tool(L"enable --level warning --file " + Quoted(m_dir));
    EXPECT_EQ(0u, enable.code) << enable.out << enable.err;
    EXPECT_TRUE(Contains(
        enable.out, "Replaced HKLM\\Software\\Orvane\\Quazel\\Debug\\DebugOutput (32-bit view)"))
        << enable.out;
    // --merge keeps the file the first enable turned on.
    const Result merged = Tool(L"enable --merge --level error");
    EXPECT_EQ(0u, merged.code) << merged.out << merged.err;
    EXPECT_TRUE(Contains(merged.out, "Changed the values given")) << merged.out;
    EXPECT_TRUE(Contains(merged.out, Narrow(m_dir))) << merged.out;
    // The merge above has left the level at error, which would drop the warning expected below, so
    // the first configuration is written again.
    EXPECT_EQ(0u, Tool(L"enable --level warning --file " + Quoted(m_dir)).code);
    const Result status = Tool(L"status");
    EXPECT_EQ(0u, status.code) << status.out;
    EXPECT_TRUE(
        Contains(status.out, "log file         on: " + Narrow(m_dir) + "\\OrvAddIn-0x<pid>.log"))
        << status.out;

    // The two dashes end orvlog's own options, so what follows belongs to the program. Of the
    // three traces the first lies below the threshold, hence two captured lines.
    const Result run = Tool(L"run -- " + Quoted(m_host) + L" I:info-line W:warn-line E:error-line");
    EXPECT_EQ(0u, run.code) << run.err;
    const std::vector<std::string> captured = SplitLines(run.out);
    ASSERT_EQ(2u, captured.size()) << run.out;
    const std::vector<WideText> files = qzTest::LogFilesIn(m_dir);
    ASSERT_EQ(1u, files.size());
    // "OrvAddIn-0x" PPPP ".log"
    const std::string pidText = Narrow(files[0].substr(11, files[0].size() - 15));
    const DWORD pid = static_cast<DWORD>(std::stoul(pidText, nullptr, 16));
    EXPECT_TRUE(IsCaptureLine(captured[0], pid)) << captured[0];
    EXPECT_TRUE(Contains(captured[0], " : OrvAddIn : 0x" + pidText + " : ")) << captured[0];
    EXPECT_TRUE(Contains(captured[0], " : Warning : warn-line")) << captured[0];
    EXPECT_TRUE(Contains(captured[1], " : Error : error-line")) << captured[1];

    const Result tail = Tool(L"tail " + Quoted(m_dir + L"\\" + files[0]));
    EXPECT_EQ(0u, tail.code) << tail.err;
    // A captured line is the file's line with the capture's own prefix in front: 24 characters of
    // time and blank, then "0x", the digits and a blank. With four digits that is 24 + 4 + 3 = 31
    // characters to cut. What remains must equal the line tail reads from the file, so both
    // outputs carry the same record.
    EXPECT_EQ((std::vector<std::string>{captured[0].substr(24 + pidText.size() + 3),
                                        captured[1].substr(24 + pidText.size() + 3)}),
              SplitLines(tail.out));

    // The log file stays where it is; only the configuration goes. status then has nothing to
    // report but its absence, which counts as a problem and gives 1.
    EXPECT_EQ(0u, Tool(L"disable").code);
    const Result after = Tool(L"status");
    EXPECT_EQ(1u, after.code);
    EXPECT_TRUE(Contains(after.out, "There is no configuration")) << after.out;
}

// The capture through the system's shared debug buffer, with a host that orvlog did not start. The
// order matters: the viewer has to be listening before the host traces.
TEST_F(Orvlog, WatchReceivesAHostStartedSeparately)
{
    ASSERT_EQ(0u, Tool(L"enable").code);
    qzTest::ChildOutput output;
    const auto watch = Start(ProgramDirectory() + L"\\orvlog.exe", L"watch --for 25", output);
    // A string sent to the debugger while no viewer listens is lost, so the host may start only
    // after watch has said that it captures.
    ASSERT_TRUE(WaitForText(output.err, "capturing the debugger output", *watch))
        << ReadText(output.err);
    EXPECT_TRUE(Contains(ReadText(output.err), "cut there"));

    // The shared buffer serves one viewer at a time. The second watch must say so and end with 1,
    // not take strings away from the first.
    const Result second = Tool(L"watch --for 1");
    EXPECT_EQ(1u, second.code);
    EXPECT_TRUE(Contains(second.err, "another debugger-output viewer")) << second.err;

    qzTest::ChildOutput hostOutput;
    const auto host = Start(m_host, L"W:seen-by-watch", hostOutput);
    DWORD code = 1;
    ASSERT_TRUE(host->Wait(code));
    EXPECT_EQ(0u, code);
    ASSERT_TRUE(WaitForText(output.out, "seen-by-watch", *watch)) << ReadText(output.out);
    // watch would run on to the end of its 25 seconds. What it has written is already in its file.
    watch->Terminate(0);
    const std::vector<std::string> lines = SplitLines(ReadText(output.out));
    // Exactly one line: the string was neither given twice nor split.
    ASSERT_EQ(1u, lines.size()) << ReadText(output.out);
    EXPECT_TRUE(IsCaptureLine(lines[0], host->Pid())) << lines[0];
    EXPECT_TRUE(Contains(lines[0], " : Warning : seen-by-watch")) << lines[0];
}

TEST_F(Orvlog, AttachCapturesAndLeavesTheHostRunning)
{
    ASSERT_EQ(0u, Tool(L"enable").code);
    const WideText stopName = L"orvlog-test-stop-" + std::to_wstring(GetCurrentProcessId());
    // Manual reset and not set. The host opens the event by name and traces until it is set; the
    // process id in the name keeps parallel runs apart.
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    ASSERT_NE(nullptr, stop);
    qzTest::ChildOutput hostOutput;
    const auto host = Start(m_host, L"--every=50 --until=" + stopName + L" I:tick", hostOutput);
    // Gives the host time to start and to trace, so that attach meets a process in the middle of
    // its work.
    Sleep(500);

    const Result attach = Tool(L"attach --for 3 " + std::to_wstring(host->Pid()));
    EXPECT_EQ(0u, attach.code) << attach.err;
    EXPECT_TRUE(Contains(attach.err, "detached")) << attach.err;
    char bothForms[48];
    // The message names the process in decimal, as tools take it, and in hexadecimal, as the log
    // file's name shows it.
    std::snprintf(bothForms, sizeof bothForms, "attached to process %lu (0x%04lX);", host->Pid(),
                  host->Pid());
    EXPECT_TRUE(Contains(attach.err, bothForms)) << attach.err;
    const std::vector<std::string> lines = SplitLines(attach.out);
    ASSERT_FALSE(lines.empty()) << attach.err;
    EXPECT_TRUE(IsCaptureLine(lines[0], host->Pid())) << lines[0];
    EXPECT_TRUE(Contains(lines[0], " : Information : tick")) << lines[0];

    // A wait of 0 only asks: WAIT_TIMEOUT means that the process still runs. A debugger that goes
    // away takes its process along by default on Windows, so this shows that orvlog really let go.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(host->Process(), 0))
        << "the host ended with the detach";
    SetEvent(stop);
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
    EXPECT_EQ(0u, code);
    CloseHandle(stop);

    // The number still fits in 32 bits, so it is accepted as a process id and fails at the
    // attaching, with 1. A malformed argument would have given 2.
    const Result nobody = Tool(L"attach 4000000000");
    EXPECT_EQ(1u, nobody.code);
    EXPECT_TRUE(Contains(nobody.err, "cannot attach to process 4000000000")) << nobody.err;
}

// The program's own output goes to standard error, its exit code is orvlog's. Wine 8 has no
// WaitForDebugEventEx, so a debugger gets the text in the ANSI code page (1252 here): U+03A9
// arrives as its look-alike O, the euro sign whole.
TEST_F(Orvlog, RunKeepsTheProgramsOutputApartAndPinsWinesDebugStrings)
{
    ASSERT_EQ(0u, Tool(L"enable").code);
    // The host prints a text of its own and ends with 7, two things orvlog has to pass on. The two
    // special characters show which way the trace took: the first has no place in code page 1252,
    // the second has one.
    const Result run = Tool(L"run " + Quoted(m_host) +
                            L" --say=host-output --exit=7 \"I:omega \u03A9 euro \u20AC\"");
    EXPECT_EQ(7u, run.code);
    EXPECT_FALSE(Contains(run.out, "host-output")) << run.out;
    EXPECT_TRUE(Contains(run.err, "host-output")) << run.err;
    ASSERT_EQ(1u, SplitLines(run.out).size()) << run.out;

    // Whether the system has the call decides between whole Unicode text and the ANSI form, so the
    // expectations below follow the same question.
    const bool unicode =
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "WaitForDebugEventEx") != nullptr;
    // Fails on purpose as soon as Wine has the call, so that nobody overlooks that the pinned text
    // below has changed.
    EXPECT_FALSE(unicode) << "Wine has WaitForDebugEventEx now: expect U+03A9 whole below and "
                             "drop this mark and the note";
    // The escapes are UTF-8: CE A9 is U+03A9 and E2 82 AC is the euro sign.
    EXPECT_TRUE(Contains(run.out, unicode ? "omega \xCE\xA9 euro \xE2\x82\xAC"
                                          : "omega O euro \xE2\x82\xAC"))
        << run.out;
    EXPECT_EQ(!unicode, Contains(run.err, "ANSI code page")) << run.err;

    // 127 is what Unix shells give for a command that cannot be found, so a script can tell this
    // from a code of the program itself.
    const Result missing = Tool(L"run " + Quoted(m_dir + L"\\absent.exe"));
    EXPECT_EQ(127u, missing.code);
    EXPECT_TRUE(Contains(missing.err, "cannot start")) << missing.err;
}

// run ends with the program's own code and says what ended it: a crash by its exception code, a
// Ctrl+C (under Wine the terminal's SIGINT, which the host sends itself here) as such.
TEST_F(Orvlog, RunSaysWhatEndedTheProgram)
{
    ASSERT_EQ(0u, Tool(L"enable").code);
    const WideText crashHost = ProgramDirectory() + L"\\orvadlog_crash_host.exe";
    const Result crash = Tool(L"run " + Quoted(crashHost));
    // orvlog ends with the exception's own code, just as the program would have ended without it.
    EXPECT_EQ(0xC0000005u, crash.code) << crash.err;
    EXPECT_TRUE(Contains(crash.err, "crashed: exception 0xC0000005 (access violation) at 0x"))
        << crash.err;

    // The same host first without orvlog. The code an interrupt leaves is not written down here
    // but measured, and orvlog run has to give the same one. The check against 12 makes sure that
    // the interrupt ended the host at all.
    const Result alone = Run(m_host, L"--interrupt I:before");
    const Result interrupted = Tool(L"run " + Quoted(m_host) + L" --interrupt I:before");
    EXPECT_NE(12u, alone.code) << "the host was not interrupted";
    EXPECT_EQ(alone.code, interrupted.code) << interrupted.err;
    EXPECT_TRUE(Contains(interrupted.out, "before")) << interrupted.out;

    // -1073741510 as an unsigned 32-bit number is 0xC000013A, the code Windows gives a program
    // ended by Ctrl+C. The program returns it by itself here, so orvlog has nothing but the code
    // to judge by.
    const Result exited = Tool(L"run " + Quoted(m_host) + L" --exit=-1073741510");
    EXPECT_EQ(0xC000013Au, exited.code);
    EXPECT_TRUE(Contains(exited.err, "ended after Ctrl+C, with exit code 0xC000013A"))
        << exited.err;
    // -1073741819 is 0xC0000005. No exception happened this time, the program just exits with that
    // number, so the message speaks of the code of an exception and not of a crash.
    const Result failed = Tool(L"run " + Quoted(m_host) + L" --exit=-1073741819");
    EXPECT_TRUE(Contains(failed.err, "exit code 0xC0000005 (access violation), the code of an "
                                     "exception"))
        << failed.err;
}

// --version names orvlog's version and the header's; status names the DLL beside a host, with
// its version; --color=always colours a redirected output, and never and NO_COLOR leave it plain.
TEST_F(Orvlog, VersionsAndColour)
{
    // Put together from the header's macros, so the case needs no change with a new version. Both
    // lines of the output must carry it, which fails when orvlog was built with another header.
    const std::string version = std::to_string(ORVADLOG_VERSION_MAJOR) + "." +
                                std::to_string(ORVADLOG_VERSION_MINOR) + "." +
                                std::to_string(ORVADLOG_VERSION_PATCH);
    const Result shown = Tool(L"--version");
    EXPECT_EQ(0u, shown.code);
    EXPECT_EQ("orvlog " + version + "\nbuilt with OrvAdLog.h " + version +
                  ", the version of OrvAdLog.dll it goes with\n",
              shown.out);

    const Result status = Tool(L"status --host " + Quoted(m_host));
    // The version resource of a DLL has four numbers, hence the ".0" behind the three of the
    // header.
    EXPECT_TRUE(Contains(status.out, "Beside the host: " + Narrow(ProgramDirectory()) +
                                         "\\OrvAdLog.dll: " + version + ".0\n"))
        << status.out;

    const WideText log = m_dir + L"\\colour.log";
    qzTest::WriteFileBytes(log, Utf16(L"Error : red\r\n", true));
    // The escape codes enclose the text and end before the line feed, so the colour does not run
    // into the next line.
    EXPECT_EQ("\x1b[1;31mError : red\x1b[0m\n", Tool(L"tail --color=always " + Quoted(log)).out);
    EXPECT_EQ("Error : red\n", Tool(L"tail --color=never " + Quoted(log)).out);
    // Without the option the output is plain, because it goes to a file here and not to a
    // terminal.
    EXPECT_EQ("Error : red\n", Tool(L"tail " + Quoted(log)).out);
}

// status --host judges the DLL the host would load from its headers: none beside a host (nor on
// the search order), or the other bitness's, is a problem with its fix; the host indeed does
// not start.
TEST_F(Orvlog, StatusFindsTheDllTheHostWouldLoadAndItsBitness)
{
    ASSERT_EQ(0u, Tool(L"enable --file " + Quoted(m_dir)).code);
    const WideText host = m_dir + L"\\host.exe";
    // A copy in a directory of its own, without the DLL beside it. TRUE makes the copy fail when a
    // file is already there.
    ASSERT_TRUE(CopyFileW(m_host.c_str(), host.c_str(), TRUE)) << GetLastError();
    const Result missing = Tool(L"status --host " + Quoted(host));
    EXPECT_EQ(1u, missing.code) << missing.out;
    EXPECT_TRUE(Contains(missing.out, "problem: No OrvAdLog.dll lies beside the host " +
                                          Narrow(host) +
                                          " or where the DLL search order looks "
                                          "next ("))
        << missing.out;
    // 0x8664 is the machine number of a 64-bit x86 program in its header. The expected words
    // follow the build under test, so the case holds for either bitness.
    const std::string bitness = qzTest::MachineOf(m_host) == 0x8664 ? "64-bit" : "32-bit";
    EXPECT_TRUE(Contains(missing.out, "fix: Copy the " + bitness +
                                          " OrvAdLog.dll beside the host: " + Narrow(m_dir) +
                                          "\\OrvAdLog.dll."))
        << missing.out;
    // The finding checked against the system's loader: without the DLL the host does not get as
    // far as its own code, so it cannot end with 0.
    EXPECT_NE(0u, Run(host, L"I:started").code);

    const WideText other = qzTest::OtherBuild();
    if (other.empty())
    {
        GTEST_SKIP() << "QZ_OTHER_BUILD names no build of the other bitness";
    }
    // Stands for the wrong DLL first and is overwritten with the right one below, so all three
    // answers of status concern one path.
    const WideText dll = m_dir + L"\\OrvAdLog.dll";
    ASSERT_TRUE(CopyFileW((other + L"\\OrvAdLog.dll").c_str(), dll.c_str(), TRUE))
        << GetLastError();
    const Result wrong = Tool(L"status --host " + Quoted(host));
    EXPECT_EQ(1u, wrong.code) << wrong.out;
    const std::string otherBitness = bitness == "64-bit" ? "32-bit" : "64-bit";
    EXPECT_TRUE(Contains(wrong.out, "problem: " + Narrow(dll) + " is the " + otherBitness +
                                        " OrvAdLog.dll and the host is " + bitness))
        << wrong.out;
    EXPECT_TRUE(Contains(wrong.out, "fix: Put the " + bitness + " OrvAdLog.dll in its place."))
        << wrong.out;
    // The loader does not take a DLL of the other bitness into a process, so the host fails here
    // as it did without any.
    EXPECT_NE(0u, Run(host, L"I:started").code);

    // The right one beside it: the host starts, and status is clean.
    ASSERT_TRUE(CopyFileW((ProgramDirectory() + L"\\OrvAdLog.dll").c_str(), dll.c_str(), FALSE));
    const Result right = Tool(L"status --host " + Quoted(host));
    EXPECT_EQ(0u, right.code) << right.out;
    EXPECT_TRUE(Contains(right.out, "Beside the host: " + Narrow(dll) + ": ")) << right.out;
    EXPECT_EQ(0u, Run(host, L"I:started").code);
}

// tail -f on a file the DLL holds open and goes on writing.
TEST_F(Orvlog, TailFollowsTheLinesTheDllAppends)
{
    // The file is the only output here, so nothing has to listen to the debugger.
    qzTest::ConfigureFileOnly(m_dir, 1);
    const WideText stopName = L"orvlog-tail-stop-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    qzTest::ChildOutput hostOutput;
    const auto host = Start(m_host, L"--every=100 --until=" + stopName + L" I:tick", hostOutput);
    std::vector<WideText> files;
    // The log file appears some time after the host has started; up to 10 seconds are given.
    for (int i = 0; i < 100 && files.empty(); ++i)
    {
        Sleep(100);
        files = qzTest::LogFilesIn(m_dir);
    }
    ASSERT_EQ(1u, files.size());
    const WideText log = m_dir + L"\\" + files[0];

    qzTest::ChildOutput output;
    const auto tail = Start(ProgramDirectory() + L"\\orvlog.exe",
                            L"tail -f -n all --for 25 " + Quoted(log), output);
    // First the lines that were already there, then three more. The second wait is what proves the
    // following, since the first could be met by reading the file once.
    ASSERT_TRUE(WaitForLines(output.out, 1, *tail)) << ReadText(output.err);
    const size_t first = SplitLines(ReadText(output.out)).size();
    EXPECT_TRUE(WaitForLines(output.out, first + 3, *tail)) << ReadText(output.out);
    SetEvent(stop);
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
    CloseHandle(stop);
    // Stopped from outside, so its last look at the file may have come before the host's last
    // lines.
    tail->Terminate(0);

    std::vector<WideText> records;
    ASSERT_TRUE(qzTest::ReadLogRecords(log, records));
    const std::vector<std::string> lines = SplitLines(ReadText(output.out));
    // tail may lack the last records, but each line it gave must be the record at the same index.
    // That rules out a gap, a repetition and a line given before it was complete.
    ASSERT_LE(lines.size(), records.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        EXPECT_EQ(Narrow(records[i]), lines[i]) << "line " << i;
    }
}

// A file that appears after tail -f started, then is replaced by a shorter one.
TEST_F(Orvlog, TailFollowsAFileThatAppearsLaterAndIsReplaced)
{
    const WideText log = m_dir + L"\\later.log";
    qzTest::ChildOutput output;
    const auto tail =
        Start(ProgramDirectory() + L"\\orvlog.exe", L"tail -f --for 25 " + Quoted(log), output);
    // The file must not exist until tail has said that it waits, or the case would test an
    // ordinary start.
    ASSERT_TRUE(WaitForText(output.err, "waiting for it", *tail)) << ReadText(output.err);
    // The last line has no end yet. tail has to hold "half" back until the rest arrives; the list
    // at the end shows it as one line.
    qzTest::WriteFileBytes(log,
                           Utf16(L"2026-12-24-10-00-00-000 : a first, long record\r\nhalf", true));
    ASSERT_TRUE(WaitForText(output.out, "a first, long record", *tail)) << ReadText(output.out);
    AppendBytes(log, Utf16(L" and its end\r\n", false));
    ASSERT_TRUE(WaitForText(output.out, "half and its end", *tail)) << ReadText(output.out);

    // The new file is shorter than the part already read, so tail can tell that its old position
    // no longer counts and begins again at the start.
    ASSERT_TRUE(DeleteFileW(log.c_str()));
    qzTest::WriteFileBytes(log, Utf16(L"new\r\n", true));
    // With a line feed on both sides the text is a line of its own, and not the end of something
    // held back from the old file.
    ASSERT_TRUE(WaitForText(output.out, "\nnew\n", *tail)) << ReadText(output.out);
    EXPECT_TRUE(Contains(ReadText(output.err), "was replaced or cut back")) << ReadText(output.err);
    tail->Terminate(0);
    // The whole output once more: nothing of the first file was given a second time after the
    // replacement.
    EXPECT_EQ((std::vector<std::string>{"2026-12-24-10-00-00-000 : a first, long record",
                                        "half and its end", "new"}),
              SplitLines(ReadText(output.out)));
}

// A directory stands for its log files for tail and export; a second name of a file is left out.
TEST_F(Orvlog, ADirectoryIsItsLogFilesWithoutLinks)
{
    const WideText dir = m_dir + L"\\logs";
    // The directory holds two logs, a text file that is no log, and below a log name that is a
    // second name of a file outside.
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    qzTest::WriteFileBytes(dir + L"\\OrvAddIn-0x0150.log",
                           Concatenated(Utf16(L"", true), Records(0, 2, L"from-a")));
    qzTest::WriteFileBytes(dir + L"\\OrvAddIn-0x0160.log",
                           Concatenated(Utf16(L"", true), Records(5, 2, L"from-b")));
    qzTest::WriteFileBytes(dir + L"\\notes.txt", Utf16(L"not a log\r\n", true));
    const WideText outside = m_dir + L"\\secret.txt";
    qzTest::WriteFileBytes(outside, Concatenated(Utf16(L"", true), Records(9, 1, L"secret")));
    // The hard link looks like a log of this directory, while its content belongs to a file
    // elsewhere. Reading it would carry that text into the output.
    ASSERT_TRUE(
        CreateHardLinkW((dir + L"\\OrvAddIn-0x0170.log").c_str(), outside.c_str(), nullptr));

    // With and without a trailing slash the directory means the same.
    for (const WideText& operand : {dir, dir + L"/"})
    {
        const Result tail = Tool(L"tail " + Quoted(operand));
        EXPECT_EQ(0u, tail.code) << tail.err;
        const std::vector<std::string> lines = SplitLines(tail.out);
        // Two records of each of the two logs, in the order of their times: 0 and 1 of the first,
        // 5 and 6 of the second.
        ASSERT_EQ(4u, lines.size()) << tail.out << tail.err;
        EXPECT_TRUE(Contains(lines[0], "from-a 0"));
        EXPECT_TRUE(Contains(lines[3], "from-b 6"));
        EXPECT_FALSE(Contains(tail.out, "secret")) << tail.out;
        EXPECT_TRUE(Contains(tail.err, "left out ")) << tail.err;
        EXPECT_TRUE(Contains(tail.err, "OrvAddIn-0x0170.log: the file has another name too"))
            << tail.err;
    }
    const Result exported = Tool(L"export " + Quoted(dir));
    EXPECT_EQ(0u, exported.code) << exported.err;
    EXPECT_EQ(4u, SplitLines(exported.out).size()) << exported.out;
    EXPECT_FALSE(Contains(exported.out, "secret")) << exported.out;
}

// A pattern that matches nothing yet is waited for, and --for ends the following with 0.
TEST_F(Orvlog, TailFollowsAPatternThatMatchesNoFileYet)
{
    const WideText pattern = m_dir + L"\\OrvAddIn-*.log";
    qzTest::ChildOutput output;
    // Here the 4 seconds are meant to run out: the case waits for tail's own end and its code,
    // where the other cases stop it.
    const auto tail =
        Start(ProgramDirectory() + L"\\orvlog.exe", L"tail -f --for 4 " + Quoted(pattern), output);
    ASSERT_TRUE(WaitForText(output.err, "yet; waiting for one", *tail)) << ReadText(output.err);
    qzTest::WriteFileBytes(m_dir + L"\\OrvAddIn-0x0150.log",
                           Utf16(L"2026-12-24-10-00-00-000 : Error : the first file\r\n", true));
    ASSERT_TRUE(WaitForText(output.out, "the first file", *tail)) << ReadText(output.out);
    DWORD code = 0;
    ASSERT_TRUE(tail->Wait(code));
    EXPECT_EQ(0u, code) << ReadText(output.err);
    // Compared as a whole, so a record given twice, once at the discovery of the file and once by
    // the following, would show.
    EXPECT_EQ("2026-12-24-10-00-00-000 : Error : the first file\n", ReadText(output.out));

    // Without -f it stays an error.
    const Result once = Tool(L"tail " + Quoted(m_dir + L"\\none-*.log"));
    EXPECT_EQ(1u, once.code);
    EXPECT_TRUE(Contains(once.err, "no file matches")) << once.err;
}

// tail -f starts with the last 10 records, a record of two lines counted once; -n sets how many.
TEST_F(Orvlog, TailFollowStartsWithTheLastTenRecords)
{
    const WideText log = m_dir + L"\\long.log";
    // 24 records of one line and one record of two lines: 25 records on 26 lines, so that counting
    // lines and counting records give different results.
    const std::vector<uint8_t> content =
        Concatenated(Concatenated(Utf16(L"", true), Records(0, 24, L"r")),
                     Utf16(L"2026-12-24-10-00-00-500 : two\r\nlines\r\n", false));
    struct Case
    {
        const wchar_t* options;
        const char* first;
        size_t lines;
    };
    // Without -n the last 10 records are numbers 15 to 23, nine lines, and the one of two lines:
    // 11 lines in all. With -n 1 the two-line record alone gives 2, and "all" gives 26.
    const Case cases[] = {
        {L"-f", "2026-12-24-10-00-00-015 : OrvAddIn : 0x0150 : 0x0154 : Information : r 15", 11},
        {L"-f -n 1", "2026-12-24-10-00-00-500 : two", 2},
        {L"-f -n all", "2026-12-24-10-00-00-000 : OrvAddIn : 0x0150 : 0x0154 : Information : r 0",
         26},
    };
    for (const Case& c : cases)
    {
        // Written anew for each case, because the one before has appended a record.
        qzTest::WriteFileBytes(log, content);
        qzTest::ChildOutput output;
        const auto tail =
            Start(ProgramDirectory() + L"\\orvlog.exe",
                  WideText(L"tail --for 25 ") + c.options + L" " + Quoted(log), output);
        // These are the last words of the file, so the starting part is complete before anything
        // is appended.
        ASSERT_TRUE(WaitForText(output.out, "lines\n", *tail)) << ReadText(output.err);
        AppendBytes(log, Records(30, 1, L"appended"));
        ASSERT_TRUE(WaitForText(output.out, "appended 30", *tail)) << ReadText(output.out);
        tail->Terminate(0);
        const std::vector<std::string> lines = SplitLines(ReadText(output.out));
        // One line more than at the start: the appended record came once and nothing was repeated.
        ASSERT_EQ(c.lines + 1, lines.size()) << ReadText(output.out);
        EXPECT_EQ(c.first, lines[0]);
    }
    // Without -f the limit of ten does not apply: the 26 lines and the one that the last case
    // appended.
    const Result once = Tool(L"tail " + Quoted(log));
    EXPECT_EQ(0u, once.code) << once.err;
    EXPECT_EQ(27u, SplitLines(once.out).size()) << once.out;
}

// The numbers that ToolHost --number put at the ends of the lines, in the order of the lines.
std::vector<unsigned long> LineNumbers(const std::vector<std::string>& lines, const char* after)
{
    std::vector<unsigned long> numbers;
    for (const std::string& line : lines)
    {
        // A line without the marker is passed over. The number is read up to the first character
        // that is no digit, so the quote and the fields that follow it in a JSON line do no harm;
        // a digit has to follow the marker.
        const size_t at = line.find(after);
        if (at != std::string::npos)
        {
            numbers.push_back(std::stoul(line.substr(at + std::strlen(after))));
        }
    }
    return numbers;
}

// The library's MaxFiles deletes a host's older files while tail -f follows them: once said.
TEST_F(Orvlog, TailFollowPassesOverFilesTheLimitsDeleted)
{
    qzTest::ConfigureFileOnly(m_dir, 1);
    // The limit counts in KiB. A line such as "tick 12" with its prefixes takes about 150 bytes in
    // UTF-16, so a file is full after some seven lines, and with three files kept the older ones
    // vanish quickly.
    qzTest::WriteNumber(kOutputKey, L"MaxFileSize", 1);
    qzTest::WriteNumber(kOutputKey, L"MaxFiles", 3);
    const WideText stopName = L"orvlog-rotate-stop-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    qzTest::ChildOutput hostOutput;
    const auto host =
        Start(m_host, L"--every=5 --number --until=" + stopName + L" I:tick", hostOutput);
    qzTest::ChildOutput output;
    const auto tail =
        Start(ProgramDirectory() + L"\\orvlog.exe",
              L"tail -f -n all --for 60 " + Quoted(m_dir + L"\\OrvAddIn-*.log"), output);
    // 300 lines are about forty files of this size, so many deletions happen while tail follows.
    EXPECT_TRUE(WaitForLines(output.out, 300, *tail)) << ReadText(output.err);
    SetEvent(stop);
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
    CloseHandle(stop);
    // Gives tail time to notice the last deletions, which is when it could still complain.
    Sleep(1000);
    tail->Terminate(0);
    const std::string err = ReadText(output.err);
    // Files deleted by the library's own limit are a normal course of things. tail may say so
    // once, not once for each file.
    EXPECT_FALSE(Contains(err, "went away")) << err;
    EXPECT_LE(SplitLines(err).size(), 1u) << err;
    EXPECT_LE(qzTest::LogFilesIn(m_dir, L"OrvAddIn-*.log").size(), 3u);
}

// A host rolls into a next file every few lines while tail -f follows its first file by name and
// export -f a pattern of its files: each gives every line once, in order, across the files.
TEST_F(Orvlog, TailAndExportFollowAProcessAcrossItsNextFiles)
{
    qzTest::ConfigureFileOnly(m_dir, 1);
    qzTest::WriteNumber(kOutputKey, L"MaxFileSize", 1);
    const WideText stopName = L"orvlog-roll-stop-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    qzTest::ChildOutput hostOutput;
    const auto host =
        Start(m_host, L"--every=5 --number --until=" + stopName + L" I:tick", hostOutput);
    // The stem takes the four hexadecimal digits out of the file name the library would choose for
    // this process, so the pattern below matches this host's first file and its later ones but no
    // other process's.
    const WideText stem = m_dir + L"\\OrvAddIn-0x" + qzTest::LogFileName(host->Pid()).substr(11, 4);
    const WideText first = stem + L".log";
    for (int i = 0; i < 100 && GetFileAttributesW(first.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    {
        Sleep(100);
    }
    qzTest::ChildOutput tailOutput;
    // tail is given one name and has to find the next files by itself, while export is given a
    // pattern that matches them all.
    const auto tail = Start(ProgramDirectory() + L"\\orvlog.exe",
                            L"tail -f -n all --for 60 " + Quoted(first), tailOutput);
    qzTest::ChildOutput exportOutput;
    const auto exporting = Start(ProgramDirectory() + L"\\orvlog.exe",
                                 L"export -f --for 60 " + Quoted(stem + L"*.log"), exportOutput);
    ASSERT_TRUE(WaitForLines(tailOutput.out, 1, *tail)) << ReadText(tailOutput.err);
    // Waits for up to 30 files, at most some 10 seconds. The check below asks for 10, so a slow
    // machine still passes.
    for (int i = 0; i < 100 && qzTest::LogFilesIn(m_dir, L"OrvAddIn-*.log").size() < 30; ++i)
    {
        Sleep(100);
    }
    // The host has to end before its files are counted, or the number of records would still grow.
    SetEvent(stop);
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
    CloseHandle(stop);

    const std::vector<WideText> files = qzTest::LogFilesIn(m_dir, L"OrvAddIn-*.log");
    EXPECT_GE(files.size(), 10u) << "the host did not roll often";
    size_t written = 0;
    for (const WideText& file : files)
    {
        std::vector<WideText> records;
        ASSERT_TRUE(qzTest::ReadLogRecords(m_dir + L"\\" + file, records));
        // Only the sum is taken, so the order in which the files are listed does not matter.
        written += records.size();
    }
    std::vector<unsigned long> expected(written);
    for (size_t i = 0; i < written; ++i)
    {
        // --number counts the traces from 0, so the complete output is the row 0, 1, 2 and so on
        // up to written - 1.
        expected[i] = static_cast<unsigned long>(i);
    }
    // Both readers may lag behind the host, so they get time to reach the full count before they
    // are stopped.
    EXPECT_TRUE(WaitForLines(tailOutput.out, written, *tail));
    EXPECT_TRUE(WaitForLines(exportOutput.out, written, *exporting));
    tail->Terminate(0);
    exporting->Terminate(0);
    // The equality of the whole row shows three things at once: no line lost, none given twice and
    // none out of order where one file ends and the next begins.
    EXPECT_EQ(expected, LineNumbers(SplitLines(ReadText(tailOutput.out)), " : tick "))
        << ReadText(tailOutput.err);
    EXPECT_EQ(expected, LineNumbers(SplitLines(ReadText(exportOutput.out)), "\"message\":\"tick "))
        << ReadText(exportOutput.err);
}

// enable bounds the files unless its flags say otherwise; status counts the files of the
// logger's pattern in the directory, every process and sequence, and no other name.
TEST_F(Orvlog, EnableBoundsTheFilesAndStatusCountsThem)
{
    // The three files that count are cut to 100, 50 and 10 bytes, which makes the "3 files, 160
    // bytes" expected below. The third has no process id and differs in case, and still belongs to
    // the logger.
    const std::vector<uint8_t> bytes(100, 'x');
    qzTest::WriteFileBytes(m_dir + L"\\OrvAddIn-0x0010.log", bytes);
    qzTest::WriteFileBytes(m_dir + L"\\OrvAddIn-0x0010.1.log", {bytes.begin(), bytes.begin() + 50});
    qzTest::WriteFileBytes(m_dir + L"\\orvaddin.log", {bytes.begin(), bytes.begin() + 10});
    // Names that only resemble the logger's: more letters before the dot, another ending,
    // something after the ending. Each holds 100 bytes, so counting one of them would change the
    // sum.
    for (const wchar_t* other : {L"OrvAddInX.log", L"OrvAddIn.txt", L"OrvAddIn-0x10.log.1"})
    {
        qzTest::WriteFileBytes(m_dir + L"\\" + other, bytes);
    }
    // A directory with the name of a log must not count as a file.
    ASSERT_TRUE(CreateDirectoryW((m_dir + L"\\OrvAddIn-0x0020.log").c_str(), nullptr));

    const Result enable = Tool(L"enable --file " + Quoted(m_dir));
    EXPECT_EQ(0u, enable.code) << enable.out << enable.err;
    // The limits that enable sets by itself fit together: 20 files of 10240 KiB, which is 10 MiB,
    // make the 200 MiB of the total.
    EXPECT_TRUE(Contains(
        enable.out, "file limits      MaxFileSize 10240 KiB, MaxFiles 20, MaxTotalSize 200 MiB"))
        << enable.out;
    EXPECT_TRUE(Contains(enable.out, "log files        3 files, 160 bytes; ")) << enable.out;
    EXPECT_TRUE(Contains(enable.out, " free on its disk")) << enable.out;
    EXPECT_FALSE(Contains(enable.out, "bounds")) << enable.out;

    // 0 switches a limit off, so status shows the size limit alone and remarks that the number of
    // files is still open.
    const Result flags = Tool(L"enable --file " + Quoted(m_dir) +
                              L" --max-file-size 64 --max-files 0 --max-total-size 0");
    EXPECT_EQ(0u, flags.code) << flags.out << flags.err;
    const Result status = Tool(L"status");
    EXPECT_EQ(0u, status.code) << status.out;
    EXPECT_TRUE(Contains(status.out, "file limits      MaxFileSize 64 KiB\n")) << status.out;
    EXPECT_TRUE(Contains(status.out, "note: MaxFileSize alone bounds one file")) << status.out;
    EXPECT_TRUE(Contains(status.out, "fix: Bound them too: orvlog set MaxFiles 20")) << status.out;

    const Result none = Tool(L"enable --file " + Quoted(m_dir) +
                             L" --max-file-size 0 --max-files 0 --max-total-size 0");
    EXPECT_EQ(0u, none.code) << none.err;
    EXPECT_TRUE(Contains(none.out, "file limits      none")) << none.out;
    EXPECT_TRUE(Contains(none.out, "note: No limit bounds the log files")) << none.out;

    // Stored as text on purpose. status must not take the "5" for a limit of five but name the
    // type.
    qzTest::WriteText(kOutputKey, L"MaxFiles", REG_SZ, L"5");
    const Result typed = Tool(L"status");
    EXPECT_TRUE(Contains(typed.out, "MaxFiles is REG_SZ \"5\"")) << typed.out;
    EXPECT_TRUE(Contains(typed.out, "fix: Store it as a REG_DWORD: orvlog set MaxFiles 5."))
        << typed.out;

    // A value that is no number is a mistake in the command line, hence 2.
    const Result wrong = Tool(L"enable --max-files many");
    EXPECT_EQ(2u, wrong.code) << wrong.out << wrong.err;
    EXPECT_TRUE(Contains(wrong.err, "--max-files")) << wrong.err;
}

// Two hosts trace at the same time, each into its own file; tail, given a pattern for both, gives
// one timeline.
TEST_F(Orvlog, TwoProcessesFilesMergeInTimeOrder)
{
    qzTest::ConfigureFileOnly(m_dir, 1);
    const WideText stopName = L"orvlog-merge-stop-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    qzTest::ChildOutput outA;
    qzTest::ChildOutput outB;
    // Both hosts write into one directory at the same time; the process id in the file name keeps
    // their files apart.
    const auto a = Start(m_host, L"--every=20 --until=" + stopName + L" I:from-a", outA);
    const auto b = Start(m_host, L"--every=20 --until=" + stopName + L" I:from-b", outB);
    Sleep(1500);
    SetEvent(stop);
    DWORD code = 1;
    EXPECT_TRUE(a->Wait(code));
    EXPECT_TRUE(b->Wait(code));
    CloseHandle(stop);

    // The files are read directly too, so that the merged output can be compared with what each
    // host really wrote.
    const WideText fileA = m_dir + L"\\" + qzTest::LogFileName(a->Pid());
    const WideText fileB = m_dir + L"\\" + qzTest::LogFileName(b->Pid());
    std::vector<WideText> recordsA;
    std::vector<WideText> recordsB;
    ASSERT_TRUE(qzTest::ReadLogRecords(fileA, recordsA));
    ASSERT_TRUE(qzTest::ReadLogRecords(fileB, recordsB));
    const Result tail = Tool(L"tail " + Quoted(m_dir + L"\\OrvAddIn-*.log"));
    EXPECT_EQ(0u, tail.code) << tail.err;
    const std::vector<std::string> lines = SplitLines(tail.out);
    // The sum must match before the parts are compared: nothing dropped and nothing doubled.
    ASSERT_EQ(recordsA.size() + recordsB.size(), lines.size());

    std::vector<std::string> fromA;
    std::vector<std::string> fromB;
    size_t switches = 0;
    for (size_t i = 0; i < lines.size(); ++i)
    {
        const bool isA = Contains(lines[i], "from-a");
        (isA ? fromA : fromB).push_back(lines[i]);
        if (i > 0)
        {
            // The first 23 characters are the time in fixed width, year first, so comparing the
            // texts compares the times. Equal times are allowed, since both hosts can write in the
            // same millisecond.
            EXPECT_LE(lines[i - 1].substr(0, 23), lines[i].substr(0, 23)) << "line " << i;
            // Counts how often the output changes from one host to the other. Printing one file
            // after the other would give a single change, so at least two show that the lines were
            // really merged.
            switches += isA != Contains(lines[i - 1], "from-a") ? 1 : 0;
        }
    }
    EXPECT_GE(switches, 2u) << tail.out;
    // Within one host's lines the order and the text must be exactly those of its file, even where
    // several share a millisecond.
    ASSERT_EQ(recordsA.size(), fromA.size());
    for (size_t i = 0; i < fromA.size(); ++i)
    {
        EXPECT_EQ(Narrow(recordsA[i]), fromA[i]);
    }
    ASSERT_EQ(recordsB.size(), fromB.size());
    for (size_t i = 0; i < fromB.size(); ++i)
    {
        EXPECT_EQ(Narrow(recordsB[i]), fromB[i]);
    }
}

// More files than a pass keeps open, each larger than one read: a file closed between its reads
// goes on where it stopped, and every record comes in time order.
TEST_F(Orvlog, ManyFilesMergeWhetherKeptOpenOrNot)
{
    // 300 files of 300 records of about 270 bytes: some 80 KB for each file and 90000 lines in
    // all.
    constexpr int kFiles = 300;
    constexpr int kRecords = 300;
    std::vector<std::string> expected;
    std::vector<WideText> texts(kFiles);
    for (int record = 0; record < kRecords; ++record)
    {
        for (int file = 0; file < kFiles; ++file)
        {
            wchar_t line[160];
            // The time is built from both numbers: the record gives minute and second, the file
            // gives the millisecond. Record 61 of file 7 is 10-01-01-007. No two lines share a
            // time, and the two loops produce them in rising order, so expected is the sorted
            // result without any sorting.
            swprintf(line, 160,
                     L"2026-12-24-10-%02d-%02d-%03d : OrvAddIn : 0x%04X : 0x0154 : Information : "
                     L"record %d of file %d, long enough for the files to need two reads",
                     record / 60, record % 60, file, file + 16, record, file);
            texts[file] += WideText(line) + L"\r\n";
            expected.push_back(Narrow(line));
        }
    }
    const WideText dir = m_dir + L"\\many";
    ASSERT_TRUE(CreateDirectoryW(dir.c_str(), nullptr));
    for (int file = 0; file < kFiles; ++file)
    {
        wchar_t name[32];
        swprintf(name, 32, L"\\OrvAddIn-0x%04X.log", file + 16);
        qzTest::WriteFileBytes(dir + name, Utf16(texts[file], true));
    }
    const Result tail = Tool(L"tail " + Quoted(dir + L"\\OrvAddIn-*.log"));
    EXPECT_EQ(0u, tail.code) << tail.err;
    // Compared inside EXPECT_TRUE, so that a failure prints the number of lines and not 90000
    // lines twice.
    EXPECT_TRUE(SplitLines(tail.out) == expected) << SplitLines(tail.out).size() << " lines";
}

// A host's own file, with a line of another writer appended: every record becomes one line,
// the fields taken from the prefixes, non-ASCII text as UTF-8, the foreign line kept whole; -f
// exports what is appended.
TEST_F(Orvlog, ExportGivesOneStructuredLinePerRecord)
{
    qzTest::ConfigureFileOnly(m_dir, 1);
    qzTest::ChildOutput hostOutput;
    // The host's argument holds a letter outside ASCII and two quotes, which export has to turn
    // into UTF-8 and into escaped quotes.
    const auto host = Start(m_host, L"\"W:caf\u00e9 \\\"hot\\\"\" E:boom", hostOutput);
    DWORD code = 1;
    ASSERT_TRUE(host->Wait(code));
    const WideText log = m_dir + L"\\" + qzTest::LogFileName(host->Pid());
    // Text of another writer without the library's prefixes and with a tab, placed behind the last
    // record.
    AppendBytes(log, Utf16(L"not\tours\r\n", false));
    std::vector<WideText> records;
    ASSERT_TRUE(qzTest::ReadLogRecords(log, records));

    const Result json = Tool(L"export " + Quoted(log));
    EXPECT_EQ(0u, json.code) << json.err;
    const std::vector<std::string> lines = SplitLines(json.out);
    const std::string file = ",\"file\":\"" + Narrow(log) + "\"";
    std::string escapedFile;
    for (const char c : file)
    {
        // The path stands in the JSON text with each backslash doubled, so the expected ending is
        // doubled the same way. The quotes of the field itself stay as they are.
        escapedFile += c == '\\' ? std::string("\\\\") : std::string(1, c);
    }
    // The line without a header appended after the last record is that record's.
    const std::vector<std::string> expected = {
        "\"level\":\"Warning\",\"message\":\"caf\xC3\xA9 \\\"hot\\\"\"" + escapedFile + "}",
        "\"level\":\"Error\",\"message\":\"boom\\r\\nnot\\tours\"" + escapedFile + "}"};
    ASSERT_EQ(expected.size(), lines.size()) << json.out;
    for (size_t i = 0; i < expected.size(); ++i)
    {
        // The date is the same in both forms; JSON then has a T where the log has a dash, so only
        // the first ten characters are taken over.
        EXPECT_EQ(0u, lines[i].find("{\"time\":\"" + Narrow(records[i]).substr(0, 10) + "T"))
            << lines[i];
        EXPECT_TRUE(Contains(lines[i], ",\"pid\":" + std::to_string(host->Pid()) + ",\"tid\":"))
            << lines[i];
        // The last place where the expected text is found must be the one that makes it the end of
        // the line. Time and thread id before it differ from run to run and are left open.
        EXPECT_EQ(lines[i].size() - expected[i].size(), lines[i].rfind(expected[i])) << lines[i];
    }

    const Result csv = Tool(L"export --format csv " + Quoted(log));
    EXPECT_EQ(0u, csv.code) << csv.err;
    const std::vector<std::string> rows = SplitLines(csv.out);
    // The reader above counts the foreign line as a record of its own, three in all. In CSV the
    // second message is quoted and runs over two lines, so with the header row there are four.
    ASSERT_EQ(records.size() + 1, rows.size()) << csv.out;
    EXPECT_EQ("time,module,pid,tid,level,message,file,parsed,continuation", rows[0]);
    EXPECT_TRUE(Contains(rows[2], ",Error,\"boom")) << rows[2];
    // The second half of the quoted message, with its closing quote and the fields behind it: the
    // tab stands as it is in CSV.
    EXPECT_EQ("not\tours\"," + Narrow(log) + ",true,false", rows[3]);

    const Result missing = Tool(L"export " + Quoted(m_dir + L"\\none.log"));
    EXPECT_EQ(1u, missing.code);
    EXPECT_TRUE(Contains(missing.err, "orvlog export: cannot read ")) << missing.err;

    qzTest::ChildOutput output;
    const auto follow =
        Start(ProgramDirectory() + L"\\orvlog.exe", L"export -f --for 25 " + Quoted(log), output);
    ASSERT_TRUE(WaitForLines(output.out, expected.size(), *follow)) << ReadText(output.err);
    // A record with a process id and a level but no time. Its JSON line begins with the pid, so a
    // field that is not known is left out and not filled with a dummy.
    AppendBytes(log, Utf16(L"0x0007 : Error : appended\r\n", false));
    EXPECT_TRUE(
        WaitForText(output.out, "{\"pid\":7,\"level\":\"Error\",\"message\":\"appended\"", *follow))
        << ReadText(output.out);
    follow->Terminate(0);
}

// -o never overwrites an input, however its path is spelled: the same file by another case, a
// detour through . and .., or a second hard link is refused with 2 and left as it was; bundle's
// inputs are the logs of its directory.
TEST_F(Orvlog, AnOutputThatNamesAnInputIsRefusedAndLeftAlone)
{
    const WideText log = m_dir + L"\\input.log";
    // Kept in memory to compare the file byte for byte after each refusal.
    const std::vector<uint8_t> bytes = Concatenated(Utf16(L"", true), Records(0, 3, L"kept"));
    qzTest::WriteFileBytes(log, bytes);
    const WideText link = m_dir + L"\\link.log";
    ASSERT_TRUE(CreateHardLinkW(link.c_str(), log.c_str(), nullptr)) << GetLastError();
    // The directory's own name, needed to leave it with .. and come back into it.
    const WideText dirName = m_dir.substr(m_dir.find_last_of(L'\\') + 1);
    // Five names of one file. Comparing the texts of the paths would catch the first and, with
    // case ignored, the second; the others need the identity of the file itself.
    const WideText spellings[] = {log, m_dir + L"\\INPUT.LOG", m_dir + L"\\.\\input.log",
                                  m_dir + L"\\..\\" + dirName + L"\\input.log", link};
    const WideText commands[] = {L"tail " + Quoted(log), L"export " + Quoted(log),
                                 L"report " + Quoted(log), L"bundle " + Quoted(m_dir)};
    for (const WideText& command : commands)
    {
        for (const WideText& output : spellings)
        {
            SCOPED_TRACE(Narrow(command + L" -o " + output));
            // The refusal has to come before the output is opened for writing, since opening it
            // would already empty the input.
            const Result refused = Tool(command + L" -o " + Quoted(output));
            EXPECT_EQ(2u, refused.code) << refused.err;
            EXPECT_TRUE(Contains(refused.err, "is also an input")) << refused.err;
            EXPECT_EQ(bytes, qzTest::ReadFileBytes(log));
        }
    }
    // Nothing half made may remain beside the input either.
    EXPECT_TRUE(qzTest::LogFilesIn(m_dir, L"*.tmp").empty()) << "a file was left beside the output";
    // The counterpart: a name that is no input is accepted, so the refusals above are not simply a
    // failing -o.
    const Result elsewhere = Tool(L"tail " + Quoted(log) + L" -o " + Quoted(m_dir + L"\\new.txt"));
    EXPECT_EQ(0u, elsewhere.code) << elsewhere.err;
    EXPECT_EQ(3u, SplitLines(ReadText(m_dir + L"\\new.txt")).size());
}

// A pattern never matches the output: neither a file left by an earlier run, nor the one orvlog
// makes, nor, while following, a file that appears later and is the output under another name.
TEST_F(Orvlog, APatternNeverMatchesTheOutput)
{
    const WideText first = m_dir + L"\\a.log";
    qzTest::WriteFileBytes(first, Concatenated(Utf16(L"", true), Records(0, 2, L"from-a")));
    const WideText timeline = m_dir + L"\\timeline.log";
    // This file matches *.log and is the output as well, so orvlog has to leave it out of the
    // inputs before it writes to it.
    qzTest::WriteFileBytes(timeline, Utf16(L"an earlier run\r\n", true));
    const Result once = Tool(L"tail " + Quoted(m_dir + L"\\*.log") + L" -o " + Quoted(timeline));
    EXPECT_EQ(0u, once.code) << once.err;
    const std::vector<std::string> lines = SplitLines(ReadText(timeline));
    // Only the two records of a.log: the earlier text was neither kept nor read as an input.
    ASSERT_EQ(2u, lines.size()) << ReadText(timeline);
    EXPECT_TRUE(Contains(lines[0], "from-a 0"));
    // That output is UTF-8 text of the same records, which the pattern would now read.
    ASSERT_TRUE(DeleteFileW(timeline.c_str()));

    const WideText fresh = m_dir + L"\\fresh.log";
    qzTest::ChildOutput output;
    const auto follow =
        Start(ProgramDirectory() + L"\\orvlog.exe",
              L"tail -f --for 25 " + Quoted(m_dir + L"\\*.log") + L" -o " + Quoted(fresh), output);
    // The output has to hold the first two records before the other files appear, so that b.log
    // and c.log are found by the following and not at the start.
    ASSERT_TRUE(WaitForLines(fresh, 2, *follow)) << ReadText(output.err);
    qzTest::WriteFileBytes(m_dir + L"\\b.log",
                           Concatenated(Utf16(L"", true), Records(5, 2, L"from-b")));
    // c.log is a second name of the output. Taken as an input, it would feed orvlog's own lines
    // back to it, and the file would grow without end.
    ASSERT_TRUE(CreateHardLinkW((m_dir + L"\\c.log").c_str(), fresh.c_str(), nullptr));
    // Written after the link was made, so its arrival in the output shows that tail has looked at
    // the directory and the files again since then.
    AppendBytes(first, Records(9, 1, L"from-a"));
    ASSERT_TRUE(WaitForText(fresh, "from-a 9", *follow)) << ReadText(fresh) << ReadText(output.err);
    // Time for lines that come back through the link to show up, if there are any.
    Sleep(1000);
    follow->Terminate(0);
    const std::vector<std::string> followed = SplitLines(ReadText(fresh));
    // Two records of a.log at the start, two of b.log and the one appended: 2 + 2 + 1.
    EXPECT_EQ(5u, followed.size()) << ReadText(fresh);
    EXPECT_EQ(1, std::count_if(followed.begin(), followed.end(),
                               [](const std::string& line) { return Contains(line, "from-b 6"); }))
        << ReadText(fresh);
}

// Zeros up to past 2 GiB between two groups of records: the 32-bit orvlog reads the file in
// pieces, its memory whatever the file's size, and gives both groups.
TEST_F(Orvlog, AFilePastTwoGibibytesIsRead)
{
    const WideText log = m_dir + L"\\large.log";
    qzTest::WriteFileBytes(log, Concatenated(Utf16(L"", true), Records(0, 3, L"start")));
    // 2147483648 + 4096 bytes, more than a signed 32-bit offset can hold, so the records behind it
    // are reached only with 64-bit positions.
    ExtendTo(log, (uint64_t{2} << 30) + 4096);
    AppendBytes(log, Records(100, 2, L"end"));
    const Result tail = Tool(L"tail " + Quoted(log));
    // Deleted before the checks, so that a failed ASSERT does not leave a file of this size
    // behind.
    DeleteFileW(log.c_str());
    EXPECT_EQ(0u, tail.code) << tail.err;
    const std::vector<std::string> lines = SplitLines(tail.out);
    // Three records before the zeros and two after; the gap gives no line of its own.
    ASSERT_EQ(5u, lines.size()) << tail.out.substr(0, 2000) << tail.err;
    EXPECT_TRUE(Contains(lines[0], ": Information : start 0")) << lines[0];
    EXPECT_TRUE(Contains(lines[4], ": Information : end 101")) << lines[4];
}

// Another program's text of odd length, the library's padding byte, then its records: the text
// is a line of its own, the records come back whole.
TEST_F(Orvlog, TextThatIsNotUtf16KeepsTheRecordsAfterIt)
{
    const WideText log = m_dir + L"\\mixed.log";
    // 19 characters and the line end make 21 bytes. With the one zero byte behind them the records
    // begin at offset 22, an even one, so they can be read as UTF-16 again.
    const std::string foreign = "written by a script\r\n";
    qzTest::WriteFileBytes(log, Concatenated(Concatenated({foreign.begin(), foreign.end()}, {0}),
                                             Records(0, 2, L"record")));
    const Result tail = Tool(L"tail " + Quoted(log));
    EXPECT_EQ(0u, tail.code) << tail.err;
    const std::vector<std::string> lines = SplitLines(tail.out);
    ASSERT_EQ(3u, lines.size()) << tail.out;
    EXPECT_EQ(0u, lines[1].find("2026-12-24-10-00-00-000 : OrvAddIn : ")) << lines[1];
    EXPECT_EQ(0u, lines[2].find("2026-12-24-10-00-00-001 : OrvAddIn : ")) << lines[2];
    // tail says on standard error how much of the file was not in the library's form, so the exit
    // code can stay 0.
    EXPECT_TRUE(Contains(tail.err, "1 line")) << tail.err;

    const Result json = Tool(L"export " + Quoted(log));
    EXPECT_EQ(0u, json.code) << json.err;
    const std::vector<std::string> records = SplitLines(json.out);
    ASSERT_EQ(3u, records.size()) << json.out;
    // The foreign text is exported too, but marked, so a later step can tell it from a record
    // whose fields were read.
    EXPECT_TRUE(Contains(records[0], "\"parsed\":false")) << records[0];
    EXPECT_EQ(0u, records[1].find("{\"time\":\"2026-12-24T10:00:00.000")) << records[1];
}

// A message with a line break inside is one record to every filter, to export and to tail's -o;
// orvlog's own UTF-8 output reads back as the same records, and a file of neither encoding is
// refused.
TEST_F(Orvlog, RecordsStayWholeAndUtf8ReadsBack)
{
    const WideText log = m_dir + L"\\lines.log";
    qzTest::WriteFileBytes(
        log, Utf16(L"loose start\r\n"
                   L"2026-12-24-10-00-00-000 : 0x0150 : 0x0154 : Information : one\r\n"
                   L"2026-12-24-10-00-00-001 : 0x0150 : 0x0154 : Error : failed\r\n"
                   L"  at step two\r\n"
                   L"2026-12-24-10-00-00-002 : 0x0999 : 0x0154 : Warning : other\r\n",
                   true));
    struct Row
    {
        const wchar_t* options;
        std::vector<std::string> lines;
    };
    const std::string failed = "2026-12-24-10-00-00-001 : 0x0150 : 0x0154 : Error : failed";
    // All three options have to choose the record that failed, with both its lines. The second
    // shows the order of the steps: the record of process 0x0999 is filtered out first, and only
    // then the last one is taken. In the third the words stand on the second line alone.
    const Row rows[] = {
        {L"--level error", {failed, "  at step two"}},
        {L"--pid 0x150 -n 1", {failed, "  at step two"}},
        {L"--grep \"step two\"", {failed, "  at step two"}},
    };
    for (const Row& row : rows)
    {
        const Result tail = Tool(L"tail " + WideText(row.options) + L" " + Quoted(log));
        EXPECT_EQ(0u, tail.code) << tail.err;
        EXPECT_EQ(row.lines, SplitLines(tail.out)) << Narrow(row.options);
    }

    const Result json = Tool(L"export " + Quoted(log));
    EXPECT_EQ(0u, json.code) << json.err;
    const std::vector<std::string> records = SplitLines(json.out);
    // Five lines but four records: the loose start, the two records of one line and the one that
    // holds two.
    ASSERT_EQ(4u, records.size()) << json.out;
    EXPECT_TRUE(Contains(records[0], "\"parsed\":false")) << records[0];
    EXPECT_TRUE(Contains(records[2], "\"message\":\"failed\\r\\n  at step two\"")) << records[2];
    EXPECT_TRUE(Contains(json.err, "1 line")) << json.err;

    const WideText utf8 = m_dir + L"\\lines.txt";
    // Turns the UTF-16 log into orvlog's own text form, which the next call reads as an input.
    ASSERT_EQ(0u, Tool(L"tail -o " + Quoted(utf8) + L" " + Quoted(log)).code);
    const Result again = Tool(L"export " + Quoted(utf8));
    EXPECT_EQ(0u, again.code) << again.err;
    const std::vector<std::string> reread = SplitLines(again.out);
    ASSERT_EQ(4u, reread.size()) << again.out;
    // The line break inside the message comes back in the same form as from the UTF-16 log,
    // although the file in between is UTF-8.
    EXPECT_TRUE(Contains(reread[2], "\"message\":\"failed\\r\\n  at step two\"")) << reread[2];

    const WideText latin = m_dir + L"\\latin.log";
    // E9 and E8 are accented letters in Latin-1. In UTF-8 each would have to be followed by
    // continuation bytes, which the blank and the m are not.
    const std::string text = "caf\xE9 cr\xE8me\r\n";
    qzTest::WriteFileBytes(latin, {text.begin(), text.end()});
    const Result refused = Tool(L"tail " + Quoted(latin) + L" " + Quoted(log));
    EXPECT_EQ(1u, refused.code);
    EXPECT_TRUE(Contains(refused.err, "neither UTF-16LE nor UTF-8")) << refused.err;
    // One input that cannot be read does not hide the other: its five lines are given, and the
    // code 1 tells of the refusal.
    EXPECT_EQ(5u, SplitLines(refused.out).size()) << refused.out;
}

// A record of many lines and a line longer than a record holds come back from tail exactly as
// written; export gives them in records of at most that size, each piece after the first marked
// as a continuation. trace-event leaves out a record whose time it cannot hold, and says so.
TEST_F(Orvlog, LongRecordsComeBackAsWritten)
{
    // The first record grows by number of lines, 100001 of them and some 2.6 million characters,
    // while the second below is one single line.
    WideText text = L"2026-12-24-10-00-00-000 : OrvAddIn : 0x0150 : 0x0154 : Information : lines";
    for (int i = 0; i < 100000; ++i)
    {
        text += L"\r\nline " + std::to_wstring(i) + L" of the record";
    }
    text += L"\r\n2026-12-24-10-00-00-001 : OrvAddIn : 0x0150 : 0x0154 : Warning : ";
    for (int i = 0; i < 440000; ++i)
    {
        // Four characters but six bytes in UTF-8, as each accented letter takes two. 440000 of
        // them give a line of about 2.6 million bytes, where a cut in the wrong place would split
        // a letter.
        text += L"\u00E9t\u00E9 ";
    }
    text += L"\r\n9999-12-31-23-59-59-999 : OrvAddIn : 0x0150 : 0x0154 : Error : far off\r\n";
    const WideText log = m_dir + L"\\long.log";
    qzTest::WriteFileBytes(log, Utf16(text, true));
    const std::string lines = Narrow(text);
    std::string expected;
    // tail ends its lines with a line feed alone, so the CR of each CR LF is left out of the
    // expected text; the LF is added in the next round.
    for (size_t at = 0; at < lines.size(); ++at)
    {
        if (lines.compare(at, 2, "\r\n") != 0)
        {
            expected += lines[at];
        }
    }

    const Result tail = Tool(L"tail " + Quoted(log));
    EXPECT_EQ(0u, tail.code) << tail.err;
    // Compared inside EXPECT_TRUE and reported by size, so that a failure does not print
    // megabytes.
    EXPECT_TRUE(tail.out == expected)
        << tail.out.size() << " bytes, " << expected.size() << " written";

    const Result json = Tool(L"export " + Quoted(log));
    EXPECT_EQ(0u, json.code) << json.err;
    const std::vector<std::string> records = SplitLines(json.out);
    // Each of the two long records comes in three pieces and the short last one in one: 3 + 3 + 1
    // = 7.
    ASSERT_EQ(7u, records.size()) << json.err;
    for (size_t i = 0; i < records.size(); ++i)
    {
        // Pieces 0, 3 and 6 begin a record; 1, 2, 4 and 5 go on with one. That is just what the
        // remainder by 3 says for these seven.
        EXPECT_EQ(i % 3 != 0, Contains(records[i], "\"continuation\":true")) << "record " << i;
        EXPECT_GT(size_t{1250000}, records[i].size()) << "record " << i;
    }

    const Result events = Tool(L"export --format trace-event " + Quoted(log));
    EXPECT_EQ(0u, events.code) << events.err;
    size_t continuations = 0;
    for (size_t at = events.out.find("\"continuation\":true"); at != std::string::npos;
         at = events.out.find("\"continuation\":true", at + 1))
    {
        ++continuations;
    }
    // The same pieces as in the JSON lines: two continuations for each of the two long records.
    EXPECT_EQ(4u, continuations);
    EXPECT_FALSE(Contains(events.out, "far off"));
    EXPECT_TRUE(Contains(events.err, "1 record is left out")) << events.err;
}

// A local time as the library writes it, seconds before now.
WideText LogTimeBefore(int seconds)
{
    // Returns local time, since that is what the library writes. A negative argument gives a time
    // to come: the unsigned product wraps round, and the subtraction wraps it back, so -2 adds
    // 20000000 units of 100 ns.
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks = {};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= static_cast<ULONGLONG>(seconds) * 10000000;
    FILETIME then = {ticks.LowPart, ticks.HighPart};
    SYSTEMTIME utc = {};
    SYSTEMTIME local = {};
    FileTimeToSystemTime(&then, &utc);
    // The null stands for the time zone that is set now. Converting from UTC keeps the subtraction
    // above free of changes between summer and winter time.
    SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
    wchar_t text[32];
    swprintf(text, 32, L"%04u-%02u-%02u-%02u-%02u-%02u-%03u", local.wYear, local.wMonth, local.wDay,
             local.wHour, local.wMinute, local.wSecond, local.wMilliseconds);
    return text;
}

// --since and --until, absolute (both ends included) and relative to now; --grep as a regular
// expression with -i and -v; warn; - for standard input; watch ending at --until.
TEST_F(Orvlog, TimeWindowsSearchAndStandardInput)
{
    const WideText log = m_dir + L"\\window.log";
    qzTest::WriteFileBytes(log, Concatenated(Utf16(L"", true), Records(0, 6, L"record")));
    struct Row
    {
        const wchar_t* options;
        std::vector<std::string> numbers; // the records' own numbers, in order
    };
    // Row 1 has both its ends in the result and shows two ways to write a time. In row 2 the bound
    // names only a minute and still takes in the records up to its fifth millisecond, so it stands
    // for the whole minute. The last row is empty because all six records are of the level
    // Information.
    const Row rows[] = {
        {L"--since \"2026-12-24 10:00:00.002\" --until 2026-12-24T10:00:00.003", {"2", "3"}},
        {L"--until \"2026-12-24 10:00\"", {"0", "1", "2", "3", "4", "5"}},
        {L"--since 2026-12-25", {}},
        {L"--grep \"record [24]$\"", {"2", "4"}},
        {L"-i --grep \"RECORD [24]$\" -v", {"0", "1", "3", "5"}},
        {L"--level warn", {}},
    };
    for (const Row& row : rows)
    {
        // The same log once as a named file and once through standard input; both must give the
        // same records.
        for (const bool standardInput : {false, true})
        {
            const WideText arguments =
                L"tail " + WideText(row.options) + L" " + (standardInput ? L"-" : Quoted(log));
            const Result tail = standardInput ? ToolReading(log, arguments) : Tool(arguments);
            EXPECT_EQ(0u, tail.code) << Narrow(arguments) << tail.err;
            std::vector<std::string> numbers;
            for (const std::string& line : SplitLines(tail.out))
            {
                // The last word of each line is the number that Records gave it.
                numbers.push_back(line.substr(line.rfind(' ') + 1));
            }
            EXPECT_EQ(row.numbers, numbers) << Narrow(arguments);
        }
    }

    const WideText recent = m_dir + L"\\recent.log";
    // Written with times counted back from now, ten minutes and one minute, so a bound of five
    // minutes parts them with room on both sides even on a slow machine.
    qzTest::WriteFileBytes(
        recent,
        Utf16(LogTimeBefore(600) + L" : 0x0150 : 0x0154 : Information : ten minutes ago\r\n" +
                  LogTimeBefore(60) + L" : 0x0150 : 0x0154 : Information : a minute ago\r\n",
              true));
    for (const wchar_t* command : {L"tail", L"export"})
    {
        const Result since = Tool(WideText(command) + L" --since 5m " + Quoted(recent));
        EXPECT_EQ(0u, since.code) << since.err;
        const std::vector<std::string> lines = SplitLines(since.out);
        ASSERT_EQ(1u, lines.size()) << since.out;
        EXPECT_TRUE(Contains(lines[0], "a minute ago")) << lines[0];
    }
    // The other side of the same bound: what lies before the last five minutes.
    const Result older = Tool(L"tail --until 5m " + Quoted(recent));
    EXPECT_EQ(1u, SplitLines(older.out).size()) << older.out;
    EXPECT_TRUE(Contains(older.out, "ten minutes ago")) << older.out;

    // In the log's own form, two seconds from now: the capture ends by itself.
    const Result watch = Tool(L"watch --until " + LogTimeBefore(-2));
    EXPECT_TRUE(watch.ended);
    EXPECT_EQ(0u, watch.code) << watch.err;
}

// A day that does not exist is refused as a bound; in a file it leaves a record with its other
// prefixes and no time, counted on standard error and outside every window.
TEST_F(Orvlog, ImpossibleDatesAreRefusedOrKeptWithoutATime)
{
    // A February that is too short, a month 13, and 29 February of 2100, which is no leap year
    // although 2100 can be divided by 4. The file x.log was never made: the code 2, where a
    // missing file gives 1, shows that the bounds are checked before any input is opened.
    for (const wchar_t* bound :
         {L"--since 2026-02-30", L"--until 2026-13-01", L"--since 2100-02-29"})
    {
        const Result refused = Tool(L"tail " + WideText(bound) + L" x.log");
        EXPECT_EQ(2u, refused.code) << Narrow(bound);
        EXPECT_TRUE(Contains(refused.err, "names a day or time that does not exist"))
            << refused.err;
        EXPECT_EQ("", refused.out);
    }
    const Result february = Tool(L"export --since 2026-02-30 x.log");
    EXPECT_TRUE(Contains(february.err, "(2026-02 has 28 days)")) << february.err;

    const WideText log = m_dir + L"\\dates.log";
    qzTest::WriteFileBytes(
        log,
        Utf16(L"2026-12-24-10-00-00-000 : OrvAddIn : 0x0150 : 0x0154 : Information : before\r\n"
              L"2026-13-24-10-00-00-001 : OrvAddIn : 0x0150 : 0x0155 : Error : month 13\r\n"
              L"its second line\r\n"
              L"2026-12-24-10-00-00-002 : OrvAddIn : 0x0150 : 0x0154 : Information : after\r\n",
              true));
    const Result exported = Tool(L"export " + Quoted(log));
    EXPECT_EQ(0u, exported.code) << exported.err;
    const std::vector<std::string> records = SplitLines(exported.out);
    // The record with month 13 still begins a record and takes its second line along, so there are
    // three and not four.
    ASSERT_EQ(3u, records.size()) << exported.out;
    // The line begins with the module where the others have their time. 0x0150 is 336 and 0x0155
    // is 341.
    EXPECT_EQ(0u, records[1].find("{\"module\":\"OrvAddIn\",\"pid\":336,\"tid\":341,"
                                  "\"level\":\"Error\",\"message\":\"month 13\\r\\nits second "
                                  "line\","))
        << records[1];
    EXPECT_TRUE(
        Contains(exported.err, "1 record of " + Narrow(log) + " has a date that does not exist"))
        << exported.err;
    // Every valid time of the file lies inside this window. The record without a time is left out
    // all the same, since it cannot be said to lie within.
    const Result window = Tool(L"tail --since 2026-01-01 " + Quoted(log));
    EXPECT_EQ(0u, window.code) << window.err;
    EXPECT_EQ("2026-12-24-10-00-00-000 : OrvAddIn : 0x0150 : 0x0154 : Information : before\n"
              "2026-12-24-10-00-00-002 : OrvAddIn : 0x0150 : 0x0154 : Information : after\n",
              window.out);
}

// The library's record i of 10:00:00.00i with that message, as UTF-16 text.
WideText ErrorRecord(int i, const WideText& message)
{
    // The number is put behind two zeros as the last digit of the milliseconds, so i has to be a
    // single digit.
    return L"2026-12-24-10-00-00-00" + std::to_wstring(i) +
           L" : OrvAddIn : 0x0150 : 0x0154 : Error : " + message + L"\r\n";
}

// A record of 64 KiB among short ones: every filter and export search it whole.
TEST_F(Orvlog, GrepSearchesARecordOfAnyLength)
{
    const WideText log = m_dir + L"\\long.log";
    // 65536 letters, so the words "connect" and "failed" of this record lie 64 KiB apart and a
    // search through a shorter piece would miss one of them.
    const WideText server(65536, L'a');
    qzTest::WriteFileBytes(log,
                           Utf16(ErrorRecord(0, L"connect to server alpha failed") +
                                     ErrorRecord(1, L"connect to server " + server + L" failed") +
                                     ErrorRecord(2, L"connect to server beta failed"),
                                 true));
    struct Row
    {
        const wchar_t* options;
        size_t lines;
    };
    // In row 3 the first pattern matches nothing and the second all, so one match is enough. Row 5
    // asks for exactly the length of the long name. CSV has its header row, hence 4.
    const Row rows[] = {
        {L"tail --grep \"connect.*failed\"", 3},
        {L"tail -i --grep \"CONNECT.*FAILED\"", 3},
        {L"tail --grep nowhere --grep \"a+ failed$\"", 3},
        {L"tail -v --grep \"connect.*failed\"", 0},
        {L"tail --grep \"server a{65535}a failed\"", 1},
        {L"export --grep \"connect.*failed\"", 3},
        {L"export --format csv --grep \"connect.*failed\"", 4},
    };
    for (const Row& row : rows)
    {
        const Result result = Tool(WideText(row.options) + L" " + Quoted(log));
        EXPECT_EQ(0u, result.code) << Narrow(row.options) << result.err;
        const std::vector<std::string> lines = SplitLines(result.out);
        EXPECT_EQ(row.lines, lines.size()) << Narrow(row.options) << result.err;
        // The long record has to come out whole in every row that gives any record, and must not
        // show up in the row that gives none.
        EXPECT_EQ(row.lines != 0, Contains(result.out, Narrow(server) + " failed"))
            << Narrow(row.options);
    }
    const Result trace =
        Tool(L"export --format trace-event --grep \"connect.*failed\" " + Quoted(log));
    EXPECT_EQ(0u, trace.code) << trace.err;
    size_t events = 0;
    // Each instant event of the trace-event format carries this mark once, so counting it counts
    // the records.
    for (size_t at = trace.out.find("\"ph\":\"i\""); at != std::string::npos;
         at = trace.out.find("\"ph\":\"i\"", at + 1))
    {
        ++events;
    }
    EXPECT_EQ(3u, events) << trace.out.substr(0, 2000) << trace.err;
}

// The process that parent started, found among the system's processes; null when none.
HANDLE ChildProcessOf(DWORD parent)
{
    // The system keeps the parent's id in the entry of a process after the parent has ended, so
    // this finds the program of an orvlog run that is already gone. The handle allows a wait and a
    // look at the exit code; the caller closes it.
    const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    HANDLE child = nullptr;
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot, &entry); more && child == nullptr;
         more = Process32NextW(snapshot, &entry))
    {
        if (entry.th32ParentProcessID == parent)
        {
            child = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                                entry.th32ProcessID);
        }
    }
    CloseHandle(snapshot);
    return child;
}

// A pattern that backtracks exponentially ends the command within its bound, naming the pattern,
// exit 1: tail and export, and run and attach, which leave their program running.
TEST_F(Orvlog, ACostlyPatternEndsTheCommandAndLeavesTheProgramRunning)
{
    // The record is 40 letters a and an exclamation mark, so the $ fails after every way to split
    // the letters into ones and twos. From the first letter alone that is 165580141 ways, the 41st
    // Fibonacci number, far too many to try one by one.
    const WideText costly = L"--grep \"(a|aa)+$\"";
    const WideText record = WideText(40, L'a') + L"!";
    // What each command has to do: end by itself with 1, quote the pattern and speak of the steps
    // it allowed.
    const auto named = [](const Result& result)
    {
        return result.ended && result.code == 1 && Contains(result.err, "'(a|aa)+$'") &&
               Contains(result.err, "steps");
    };
    const WideText log = m_dir + L"\\costly.log";
    qzTest::WriteFileBytes(log, Utf16(ErrorRecord(0, record), true));
    for (const wchar_t* command : {L"tail", L"export"})
    {
        const Result result = Tool(WideText(command) + L" " + costly + L" " + Quoted(log));
        EXPECT_TRUE(named(result)) << Narrow(command) << " " << result.code << result.err;
    }

    ASSERT_EQ(0u, Tool(L"enable").code);
    const WideText stopName = L"orvlog-test-costly-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    ASSERT_NE(nullptr, stop);
    // The interval is the largest DWORD, so the host traces once at its start and then just waits
    // for the event.
    const WideText traceOnce = L"--every=4294967295 --until=" + stopName + L" I:" + record;
    // The host ends by itself once stop is set, with 0.
    const auto endsByItself = [&](HANDLE host)
    {
        // Asks first whether the host is still there, then lets it go and checks that it ends with
        // its own 0. A program killed along with orvlog fails the first question or gives another
        // code.
        const bool running = WaitForSingleObject(host, 0) == WAIT_TIMEOUT;
        SetEvent(stop);
        DWORD code = 1;
        const bool ended = WaitForSingleObject(host, kHangGuardMs) == WAIT_OBJECT_0 &&
                           GetExitCodeProcess(host, &code) && code == 0;
        // The next host waits for the same event, so it must not find it set.
        ResetEvent(stop);
        return running && ended;
    };

    qzTest::ChildOutput hostOutput;
    const auto attached =
        Start(m_host, L"--every=50 --until=" + stopName + L" I:" + record, hostOutput);
    Sleep(500);
    const Result attach = Tool(L"attach " + costly + L" " + std::to_wstring(attached->Pid()));
    EXPECT_TRUE(named(attach)) << attach.code << attach.err;
    EXPECT_TRUE(endsByItself(attached->Process())) << "attach took its process along";

    // run, ended by the pattern and, separately, ended from outside.
    for (const bool patternEnds : {true, false})
    {
        qzTest::ChildOutput output;
        const auto run = Start(ProgramDirectory() + L"\\orvlog.exe",
                               L"run " + (patternEnds ? costly : WideText(L"--grep a")) + L" " +
                                   Quoted(m_host) + L" " + traceOnce,
                               output);
        if (patternEnds)
        {
            Result result;
            result.ended = run->Wait(result.code);
            result.err = ReadText(output.err);
            EXPECT_TRUE(named(result)) << result.code << result.err;
        }
        else
        {
            // The trace in the output shows that the program runs under orvlog; terminating orvlog
            // earlier could hit the time before the program was started.
            ASSERT_TRUE(WaitForText(output.out, "aaa!", *run)) << ReadText(output.err);
            EXPECT_TRUE(run->Terminate(1));
        }
        // orvlog has ended in both branches, and only its process id still leads to the program.
        const HANDLE host = ChildProcessOf(run->Pid());
        ASSERT_NE(nullptr, host) << "no program of orvlog run is left";
        EXPECT_TRUE(endsByItself(host)) << "run took its program along; pattern " << patternEnds;
        CloseHandle(host);
    }
    CloseHandle(stop);
}

// orvlog ... | head -n 1: every mode ends at its first write after the reader has gone, quietly
// with 0; run ends its program, attach leaves its process running. The file for tail and export
// has a great gap of zeros after its first records, which a reader that goes on would take
// minutes to pass.
TEST_F(Orvlog, EveryModeStopsWhenItsReaderHasGone)
{
    const WideText big = m_dir + L"\\big.log";
    // 20000 records are far more than the one line that is read, so tail and export are still
    // writing when the pipe is closed.
    qzTest::WriteFileBytes(big, Concatenated(Utf16(L"", true), Records(0, 20000, L"big")));
    // A gap of 200 GiB. An orvlog that did not notice the closed pipe would go on reading zeros
    // and run into the guard.
    ExtendTo(big, uint64_t{200} << 30);
    AppendBytes(big, Records(30000, 1, L"never reached"));

    qzTest::ConfigureFileOnly(m_dir, 1);
    // The following modes need the file, watch and attach need the debugger output, so both are
    // on.
    qzTest::WriteNumber(kOutputKey, L"OutputToDebugger", 1);
    const WideText stopName = L"orvlog-pipe-stop-" + std::to_wstring(GetCurrentProcessId());
    const HANDLE stop = CreateEventW(nullptr, TRUE, FALSE, stopName.c_str());
    qzTest::ChildOutput hostOutput;
    const auto host = Start(m_host, L"--every=50 --until=" + stopName + L" I:tick", hostOutput);
    const WideText hostLog = m_dir + L"\\" + qzTest::LogFileName(host->Pid());
    // The rows below name this file, so it has to exist before the first of them starts.
    for (int i = 0; i < 100 && GetFileAttributesW(hostLog.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    {
        Sleep(100);
    }
    struct Row
    {
        WideText arguments;
        const char* seen; // a part of the first line
    };
    // Each mode has its own way to its next write: two read a file, two follow one, two wait for
    // debugger strings. The host traces every 50 ms, so the last four soon have something to write
    // after the reader has gone.
    const Row rows[] = {
        /* 0 */ {L"tail " + Quoted(big), "big 0"},
        /* 1 */ {L"export " + Quoted(big), "big 0"},
        /* 2 */ {L"tail -f " + Quoted(hostLog), "tick"},
        /* 3 */ {L"export -f " + Quoted(hostLog), "tick"},
        /* 4 */ {L"watch", "tick"},
        /* 5 */ {L"attach " + std::to_wstring(host->Pid()), "tick"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(Narrow(row.arguments));
        const PipedResult piped = ReadOneLineThenClose(row.arguments);
        EXPECT_TRUE(Contains(piped.line, row.seen)) << piped.line << piped.err;
        EXPECT_TRUE(piped.ended) << "orvlog went on after its reader had gone";
        EXPECT_EQ(0u, piped.code) << piped.err;
        EXPECT_FALSE(Contains(piped.err, "cannot write")) << piped.err;
    }
    // Checked after all rows: attach, the last of them, has ended and its process goes on.
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(host->Process(), 0))
        << "the attached host ended";

    // Filled in by the callback while the program still runs. A handle opened then stays valid
    // after the end of the process, which a later look-up by id would not find.
    HANDLE program = nullptr;
    const PipedResult run = ReadOneLineThenClose(
        L"run " + Quoted(m_host) + L" --every=50 --until=" + stopName + L" I:tick",
        [&program](const std::string& line)
        {
            // The first " 0x" of a captured line is the process id behind the time. With base 16
            // the conversion takes the prefix and stops at the blank.
            const size_t id = line.find(" 0x");
            program = OpenProcess(SYNCHRONIZE, FALSE,
                                  static_cast<DWORD>(std::stoul(line.substr(id + 1), nullptr, 16)));
        });
    EXPECT_TRUE(Contains(run.line, "tick")) << run.line << run.err;
    EXPECT_TRUE(run.ended) << "orvlog run went on after its reader had gone";
    EXPECT_EQ(0u, run.code) << run.err;
    ASSERT_NE(nullptr, program);
    // The opposite of attach: the program belongs to this orvlog, so it has to end with it. Its
    // event is not set yet, so it did not end by itself.
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(program, kHangGuardMs)) << "the program goes on";
    CloseHandle(program);

    SetEvent(stop);
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
    CloseHandle(stop);
    DeleteFileW(big.c_str());
}

// From a Unix shell under Wine, standard output is a Unix descriptor: a pipe whose reader has gone
// (head) ends orvlog quietly with 0, and a file that is an input, appended to or opened for
// reading and writing, is refused with 2 and left as it was, while any other file takes the lines.
TEST_F(Orvlog, UnderAUnixShellAClosedPipeIsQuietAndAnInputIsNeverTheOutput)
{
    const WideText log = m_dir + L"\\big.log";
    const std::vector<uint8_t> bytes = Concatenated(Utf16(L"", true), Records(0, 20000, L"big"));
    qzTest::WriteFileBytes(log, bytes);
    const std::string dir = qzTest::UnixName(m_dir);
    if (dir.empty())
    {
        GTEST_SKIP() << "not under Wine: no Unix shell";
    }
    // The command as a Unix shell has to write it, with the Unix path in single quotes.
    const std::string orvlog =
        "wine '" + qzTest::UnixName(ProgramDirectory() + L"\\orvlog.exe") + "'";
    struct Row
    {
        const char* arguments;
        DWORD code;
        const char* first; // a part of the line head gets; null for none
        const char* err;   // a part of standard error; null for none of orvlog's
    };
    // The redirections of rows 2 and 3 open the file without emptying it, so orvlog starts with
    // its input still whole and can refuse. A plain > would have cut the file in the shell, before
    // orvlog ran.
    const Row rows[] = {
        /* 0 */ {"export big.log", 0, "big 0", nullptr},
        /* 1 */ {"tail big.log", 0, "big 0", nullptr},
        /* 2 */ {"tail big.log >> big.log", 2, nullptr, "is also an input"},
        /* 3 */ {"export big.log 1<> big.log", 2, nullptr, "is also an input"},
        /* 4 */ {"tail -n 5 big.log > other.txt", 0, nullptr, nullptr},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.arguments);
        // Without this a script that got nowhere would leave the code of the row before, and the
        // check could pass on it.
        DeleteFileW((m_dir + L"\\code").c_str());
        // The code is written inside the braces, so it is that of orvlog; the pipeline as a whole
        // would give that of head.
        ASSERT_TRUE(UnixShell("cd '" + dir + "' && { " + orvlog + " " + row.arguments +
                              " 2> err; echo $? > code; } | head -n 1 > first"));
        const std::string err = ReadText(m_dir + L"\\err");
        EXPECT_EQ(std::to_string(row.code) + "\n", ReadText(m_dir + L"\\code")) << err;
        if (row.first != nullptr)
        {
            EXPECT_TRUE(Contains(ReadText(m_dir + L"\\first"), row.first));
        }
        // Where no message is expected, only the word orvlog is looked for: Wine may write lines
        // of its own to the same standard error.
        EXPECT_TRUE(row.err != nullptr ? Contains(err, row.err) : !Contains(err, "orvlog")) << err;
        EXPECT_EQ(bytes, qzTest::ReadFileBytes(log));
    }
    const std::vector<std::string> other = SplitLines(ReadText(m_dir + L"\\other.txt"));
    // The last five of the 20000 records, 19995 to 19999, so the fifth line is the last record of
    // all.
    ASSERT_EQ(5u, other.size());
    EXPECT_TRUE(Contains(other[4], "big 19999")) << other[4];
}

// The names in a zip's central directory, in its order.
std::vector<std::string> ZipNames(const std::vector<uint8_t>& zip)
{
    // Reads a little-endian number byte by byte from its highest byte down, so the bytes 2E 00
    // give 0x002E. at() checks each index, so a broken zip raises an exception instead of reading
    // past the end.
    const auto at = [&zip](size_t offset, int width)
    {
        size_t value = 0;
        for (int i = width - 1; i >= 0; --i)
        {
            value = value << 8 | zip.at(offset + static_cast<size_t>(i));
        }
        return value;
    };
    std::vector<std::string> names;
    // Shorter than the closing record of a zip, so it cannot be one. A file that could not be read
    // and came back empty ends here too, with no names.
    if (zip.size() < 22)
    {
        return names;
    }
    // The closing record has 22 bytes when no comment follows it, so it is looked for at the very
    // end. It tells how many entries there are and where their directory begins.
    const size_t end = zip.size() - 22;
    size_t record = at(end + 16, 4);
    for (size_t i = 0; i < at(end + 10, 2); ++i)
    {
        const size_t length = at(record + 28, 2);
        names.emplace_back(zip.begin() + static_cast<std::ptrdiff_t>(record + 46),
                           zip.begin() + static_cast<std::ptrdiff_t>(record + 46 + length));
        // An entry has 46 fixed bytes and then three parts of their own lengths: name, extra field
        // and comment. All three have to be passed to reach the next one.
        record += 46 + length + at(record + 30, 2) + at(record + 32, 2);
    }
    return names;
}

// Every entry's data inflated, one after another, as each local header says where it lies.
std::vector<uint8_t> Unpacked(const std::vector<uint8_t>& zip)
{
    const auto at = [&zip](size_t offset, int width)
    {
        size_t value = 0;
        for (int i = width - 1; i >= 0; --i)
        {
            value = value << 8 | zip.at(offset + static_cast<size_t>(i));
        }
        return value;
    };
    std::vector<uint8_t> out;
    // Goes from one local header to the next and stops at the first place that does not begin with
    // the mark of one, normally the central directory behind the last entry.
    for (size_t local = 0; zip.size() >= local + 30 && at(local, 4) == 0x04034b50;)
    {
        const size_t data = local + 30 + at(local + 26, 2) + at(local + 28, 2);
        // The packed size is taken from the local header, so the zip has to be written with its
        // sizes there and not behind the data.
        const size_t size = at(local + 18, 4);
        z_stream stream = {};
        // The negative window size tells zlib that the data is bare deflate without zlib's own
        // header, as it lies in a zip.
        EXPECT_EQ(Z_OK, inflateInit2(&stream, -MAX_WBITS));
        // zlib declares its input without const but only reads it.
        stream.next_in = const_cast<Bytef*>(zip.data() + data);
        stream.avail_in = static_cast<uInt>(size);
        std::vector<Bytef> piece(64 * 1024);
        int result = Z_OK;
        // One round for each 64 KiB of output. The loop ends with the stream or with an error,
        // such as data that stops too early; the check behind it tells the two apart.
        while (result == Z_OK)
        {
            stream.next_out = piece.data();
            stream.avail_out = static_cast<uInt>(piece.size());
            result = inflate(&stream, Z_NO_FLUSH);
            // Only the part that this round filled: the size of the buffer less what zlib left
            // over.
            out.insert(out.end(), piece.begin(),
                       piece.begin() +
                           static_cast<std::ptrdiff_t>(piece.size() - stream.avail_out));
        }
        EXPECT_EQ(Z_STREAM_END, result);
        inflateEnd(&stream);
        local = data + size;
    }
    return out;
}

// Finds the bytes at any offset, across the borders of records and entries. An empty part counts
// as found in data that is not empty.
bool HoldsBytes(const std::vector<uint8_t>& bytes, const std::vector<uint8_t>& part)
{
    return std::search(bytes.begin(), bytes.end(), part.begin(), part.end()) != bytes.end();
}

// bundle takes, as the library's cleanup leaves alone, neither a link named like a log (to a file
// anyone who runs it may read) nor a file that has a second name: neither is in the zip nor in its
// report, and standard error names each.
TEST_F(Orvlog, BundleLeavesOutLinksAndSecondNames)
{
    const WideText logs = m_dir + L"\\logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    qzTest::WriteFileBytes(logs + L"\\plain.log",
                           Concatenated(Utf16(L"", true), Records(0, 3, L"plain")));
    qzTest::WriteFileBytes(logs + L"\\twice.log",
                           Concatenated(Utf16(L"", true), Records(10, 3, L"twice")));
    // One file with two names, both of them in the directory, so both are left out and each gets
    // its own message.
    ASSERT_TRUE(
        qzTest::MakeLink(qzSim::LinkKind::Hard, logs + L"\\other.log", logs + L"\\twice.log"));
    const WideText secret = m_dir + L"\\secret.txt";
    qzTest::WriteFileBytes(secret, Concatenated(Utf16(L"", true), Records(20, 3, L"secret")));
    // Not every system lets the test make such a link. The answer is kept, and its message is
    // asked for only where the link exists.
    const bool unixLink = qzTest::MakeLink(qzSim::LinkKind::Unix, logs + L"\\link.log", secret);

    const WideText zipPath = m_dir + L"\\case.zip";
    const Result bundle = Tool(L"bundle " + Quoted(logs) + L" -o " + Quoted(zipPath));
    EXPECT_EQ(0u, bundle.code) << bundle.err;
    const std::vector<uint8_t> zip = qzTest::ReadFileBytes(zipPath);
    // The list is complete: one log, the report and the status. A further name would be one of
    // those that have to stay out.
    EXPECT_EQ((std::vector<std::string>{"logs/plain.log", "report.html", "status.txt"}),
              ZipNames(zip));
    const std::vector<uint8_t> unpacked = Unpacked(zip);
    // Shows first that the search finds a text that is there. Without this the two searches below
    // could come up empty because the unpacking went wrong.
    ASSERT_TRUE(HoldsBytes(unpacked, Utf16(L"plain 1", false)));
    // Looked for in both forms: UTF-16 as in a packed log and UTF-8 as it would stand in the
    // report.
    for (const wchar_t* text : {L"twice 1", L"secret 2"})
    {
        EXPECT_FALSE(HoldsBytes(unpacked, Utf16(text, false))) << Narrow(text);
        const std::string narrow = Narrow(text);
        EXPECT_FALSE(HoldsBytes(unpacked, std::vector<uint8_t>(narrow.begin(), narrow.end())))
            << narrow;
    }
    // Debian's unzip, a reader of its own, checks every entry's CRC and sizes.
    const std::string test =
        qzTest::RunOnHost("unzip -t '" + qzTest::UnixName(zipPath) + "'", m_dir);
    EXPECT_TRUE(Contains(test, "No errors detected")) << test;
    EXPECT_TRUE(Contains(test, "exit 0")) << test;
    for (const char* name :
         {"twice.log: the file has another name", "other.log: the file has another name"})
    {
        EXPECT_TRUE(Contains(bundle.err, name)) << bundle.err;
    }
    if (unixLink)
    {
        EXPECT_TRUE(Contains(bundle.err, "link.log: it is a link")) << bundle.err;
        EXPECT_TRUE(qzTest::RemoveTreeFromHost(logs));
    }
}

// A window that holds no record is an error that names the newest record's time, and no zip is
// left to be sent; a record without a time does not count as the newest.
TEST_F(Orvlog, BundleOfAWindowWithoutRecordsIsAnError)
{
    const WideText logs = m_dir + L"\\logs";
    ASSERT_TRUE(CreateDirectoryW(logs.c_str(), nullptr));
    qzTest::WriteFileBytes(logs + L"\\a.log",
                           Concatenated(Concatenated(Utf16(L"", true), Records(0, 3, L"a")),
                                        Utf16(L"no stamp here\r\n", false)));
    // 61001 and 61002 milliseconds after 10:00:00 are 10:01:01.001 and .002. The newest record is
    // therefore in the second file, and the message has to look at all files to name it.
    qzTest::WriteFileBytes(logs + L"\\b.log",
                           Concatenated(Utf16(L"", true), Records(61001, 2, L"b")));
    const WideText zipPath = m_dir + L"\\late.zip";
    const Result late =
        Tool(L"bundle --since 2099-01-01 " + Quoted(logs) + L" -o " + Quoted(zipPath));
    EXPECT_EQ(1u, late.code) << late.err;
    EXPECT_TRUE(Contains(late.err, "no record lies within --since/--until; the newest is of "
                                   "2026-12-24 10:01:01.002"))
        << late.err;
    // A zip begun before the window was found to be empty would be left here.
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(zipPath.c_str()));

    // The bound is exactly the time of the newest record, which is included. The first log has
    // nothing in the window, so the zip does not hold it at all.
    const Result within = Tool(L"bundle --since \"2026-12-24 10:01:01.002\" " + Quoted(logs) +
                               L" -o " + Quoted(zipPath));
    EXPECT_EQ(0u, within.code) << within.err;
    EXPECT_EQ((std::vector<std::string>{"logs/b.log", "report.html", "status.txt"}),
              ZipNames(qzTest::ReadFileBytes(zipPath)));
}

// A write that fails for another reason than a closed pipe is an error, named, with 1.
TEST_F(Orvlog, AFailedWriteIsAnError)
{
    const WideText log = m_dir + L"\\input.log";
    qzTest::WriteFileBytes(log, Concatenated(Utf16(L"", true), Records(0, 3, L"r")));
    const WideText readOnly = m_dir + L"\\read-only.txt";
    qzTest::WriteFileBytes(readOnly, {});
    SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
    // Opened for reading only and handed over as standard output, so each write fails with error
    // 5, access denied. That is no closed pipe, and orvlog must not end quietly with 0.
    const HANDLE out = CreateFileW(readOnly.c_str(), GENERIC_READ, FILE_SHARE_READ, &inherit,
                                   OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, out);
    const qzTest::ChildOutput output = NewOutput();
    const HANDLE err = CreateFileW(output.err.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    // Started by hand, since the fixture's helpers give a child a file it can write to.
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdOutput = out;
    startup.hStdError = err;
    const WideText program = ProgramDirectory() + L"\\orvlog.exe";
    WideText commandLine = Quoted(program) + L" tail " + Quoted(log);
    PROCESS_INFORMATION process = {};
    ASSERT_TRUE(CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr, TRUE, 0, nullptr,
                               nullptr, &startup, &process));
    // The child holds its own copies of both handles; the test's are no longer needed.
    CloseHandle(out);
    CloseHandle(err);
    EXPECT_EQ(WAIT_OBJECT_0, WaitForSingleObject(process.hProcess, kHangGuardMs));
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hProcess);
    CloseHandle(process.hThread);
    EXPECT_EQ(1u, code);
    EXPECT_TRUE(Contains(ReadText(output.err), "orvlog tail: cannot write the output (error 5"))
        << ReadText(output.err);
}

} // namespace

namespace
{

// ---- Live control ------------------------------------------------------------------------------

// A manual-reset event of this test process, for ToolHost's --start and --until.
class CEvent
{
public:
    explicit CEvent(const WideText& name) : m_name(name)
    {
        // Set once, the event stays set, so one Set releases every host that waits for it, also
        // one that asks later.
        m_event = CreateEventW(nullptr, TRUE, FALSE, name.c_str());
    }
    ~CEvent()
    {
        // Set before it is closed, so a host still waiting when a failed ASSERT leaves the case
        // gets its signal.
        Set();
        CloseHandle(m_event);
    }
    // Not to be copied, because two objects would close the same handle.
    CEvent(const CEvent&) = delete;
    CEvent& operator=(const CEvent&) = delete;
    void Set() { SetEvent(m_event); }
    const WideText& Name() const { return m_name; }

private:
    WideText m_name;
    HANDLE m_event;
};

// The process id keeps parallel test runs apart and the count keeps the events of one run apart,
// so an event of an earlier case cannot release a host of a later one.
WideText EventName(const wchar_t* what)
{
    static int count = 0;
    return L"orvlog-live-" + std::wstring(what) + L"-" + std::to_wstring(GetCurrentProcessId()) +
           L"-" + std::to_wstring(count++);
}

// The log file of that process, once it is there.
WideText LogOf(const WideText& dir, DWORD pid)
{
    wchar_t name[64];
    std::swprintf(name, 64, L"OrvAddIn-0x%04X.log", static_cast<unsigned>(pid));
    const WideText path = dir + L"\\" + name;
    // Up to 10 seconds. The path is returned even when the file has not appeared, so the checks
    // that follow tell of it. Several cases use this wait as the sign that the host has traced and
    // its block exists.
    for (int i = 0; i < 100 && GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES; ++i)
    {
        Sleep(100);
    }
    return path;
}

// Counts the records whose text holds the given part anywhere. A log that cannot be read counts as
// 0, so an expected 0 means something only where the same log is also shown to hold other records.
size_t RecordsWith(const WideText& log, const std::string& text)
{
    std::vector<WideText> records;
    if (!qzTest::ReadLogRecords(log, records))
    {
        return 0;
    }
    size_t count = 0;
    for (const WideText& record : records)
    {
        count += Contains(Narrow(record), text) ? 1 : 0;
    }
    return count;
}

// SampleHost --every traces information, warnings, errors and a record of two lines until its
// --for is over, then ends with 0; an interval of 0 is a usage error.
TEST_F(Orvlog, SampleHostTracesAMixUntilItsTimeIsUp)
{
    qzTest::ConfigureFileOnly(m_dir, 1);
    qzTest::ChildOutput refusedOutput;
    // An interval of 0 has to be refused at the start, with 2, and not taken as tracing without a
    // pause.
    const auto refused =
        Start(ProgramDirectory() + L"\\SampleHost.exe", L"--every 0", refusedOutput);
    DWORD code = 0;
    ASSERT_TRUE(refused->Wait(code));
    EXPECT_EQ(2u, code);

    qzTest::ChildOutput output;
    const auto host = Start(ProgramDirectory() + L"\\SampleHost.exe", L"--every 2 --for 2", output);
    // Half of the 2 seconds: the host must still be at work and not have ended after a first
    // round.
    Sleep(1000);
    EXPECT_EQ(static_cast<DWORD>(WAIT_TIMEOUT), WaitForSingleObject(host->Process(), 0));
    code = 1;
    ASSERT_TRUE(host->Wait(code));
    EXPECT_EQ(0u, code) << ReadText(output.err);
    const WideText log = LogOf(m_dir, host->Pid());
    // Two seconds at 2 ms could give up to 1000 traces. The limits are far below that, so a slow
    // machine passes, and they still show that each kind occurs, the errors as the rarest.
    EXPECT_GE(RecordsWith(log, " : Information : Request "), 40u);
    EXPECT_GE(RecordsWith(log, " : Warning : Request "), 5u);
    EXPECT_GE(RecordsWith(log, " : Error : Request "), 1u);
    EXPECT_GE(RecordsWith(log, "answered:"), 1u);
    // Written once at the end, so the host came to its regular end.
    EXPECT_EQ(1u, RecordsWith(log, "Sample host done"));
}

// The part of ps's output about one process: its head line and the indented lines under it.
std::string PsEntry(const std::string& out, DWORD pid)
{
    // The blank belongs to the head, so that process 12 does not match the line of process 123.
    const std::string head = std::to_string(pid) + " ";
    std::string entry;
    bool inside = false;
    for (const std::string& line : SplitLines(out))
    {
        // A line without the indent begins the entry of some process and decides whether the lines
        // under it are taken. A process that is not listed gives an empty text, so a check that
        // something is absent needs another one beside it that something is there.
        if (line.compare(0, 2, "  ") != 0)
        {
            inside = line.compare(0, head.size(), head) == 0;
        }
        if (inside)
        {
            entry += line + "\n";
        }
    }
    return entry;
}

// Two hosts that trace at their start and then stay idle, so their counters stand still and can be
// compared with their files. The second half looks at who may open a host's block.
TEST_F(Orvlog, PsListsTwoIdleHostsWithCountersThatMatchTheirFiles)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    // No host is running yet, and ps says so with 1, as a search without a result.
    const Result none = Tool(L"ps");
    EXPECT_EQ(1u, none.code) << none.out;
    CEvent stop(EventName(L"stop"));
    qzTest::ChildOutput firstOutput;
    qzTest::ChildOutput secondOutput;
    const WideText idle = L"--every=4294967295 --until=" + stop.Name();
    // Three traces at the level error: two pass, the third is rejected and must not count as
    // accepted.
    const auto first = Start(m_host, idle + L" E:one E:two I:rejected", firstOutput);
    const auto second = Start(m_host, idle + L" E:three W:rejected", secondOutput);
    const WideText firstLog = LogOf(m_dir, first->Pid());
    const WideText secondLog = LogOf(m_dir, second->Pid());
    // The log file appears with the first record; this leaves time for the ones after it.
    Sleep(300);

    const Result ps = Tool(L"ps");
    std::printf("orvlog ps:\n%s", ps.out.c_str());
    EXPECT_EQ(0u, ps.code) << ps.err;
    const std::string firstEntry = PsEntry(ps.out, first->Pid());
    const std::string secondEntry = PsEntry(ps.out, second->Pid());
    char bothForms[32];
    std::snprintf(bothForms, sizeof bothForms, "%lu (0x%04lX) ", first->Pid(), first->Pid());
    EXPECT_EQ(0u, firstEntry.find(bothForms)) << ps.out;
    EXPECT_TRUE(Contains(firstEntry, "orvadlog_tool_host.exe")) << ps.out;
    EXPECT_TRUE(Contains(firstEntry, "threshold: error")) << firstEntry;
    EXPECT_TRUE(Contains(firstEntry, "outputs: file")) << firstEntry;
    EXPECT_TRUE(Contains(firstEntry, "log file: " + Narrow(firstLog))) << firstEntry;
    // The number is counted in the file itself, so the counters in the next check are held against
    // what was really written.
    EXPECT_EQ(2u, RecordsWith(firstLog, " : Error : "));
    EXPECT_TRUE(Contains(firstEntry, "lines: 2 accepted, 0 to the debugger, 2 to the file, 0 lost"))
        << firstEntry;
    EXPECT_EQ(1u, RecordsWith(secondLog, " : Error : "));
    EXPECT_TRUE(
        Contains(secondEntry, "lines: 1 accepted, 0 to the debugger, 1 to the file, 0 lost"))
        << secondEntry;
    EXPECT_TRUE(Contains(secondEntry, "live change: none")) << secondEntry;

    // The block's descriptor admits this user (the hosts'), the administrators and SYSTEM.
    const WideText name = L"Local\\OrvAdLog." + std::to_wstring(first->Pid());
    // Reading the descriptor needs only this right; the content of the block is not opened.
    const HANDLE section = OpenFileMappingW(READ_CONTROL, FALSE, name.c_str());
    ASSERT_NE(nullptr, section);
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              GetSecurityInfo(section, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                              nullptr, &dacl, nullptr, &descriptor));
    ASSERT_NE(nullptr, dacl);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    // Takes the structure and the SID behind it, to which the structure points. The SID used below
    // lies in this buffer, so the buffer has to outlive it.
    BYTE userData[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userData, sizeof(userData), &size));
    CloseHandle(token);
    const PSID user = reinterpret_cast<TOKEN_USER*>(userData)->User.Sid;
    // Exactly three entries, and below each of the three accounts is found once, so there is no
    // room for a fourth that lets someone else in.
    ASSERT_EQ(3u, dacl->AceCount);
    int found[3] = {};
    for (DWORD i = 0; i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        ASSERT_TRUE(GetAce(dacl, i, &ace));
        auto* const allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, allowed->Header.AceType);
        const PSID sid = &allowed->SidStart;
        found[0] += EqualSid(sid, user) ? 1 : 0;
        found[1] += IsWellKnownSid(sid, WinBuiltinAdministratorsSid) ? 1 : 0;
        found[2] += IsWellKnownSid(sid, WinLocalSystemSid) ? 1 : 0;
    }
    EXPECT_EQ(1, found[0]);
    EXPECT_EQ(1, found[1]);
    EXPECT_EQ(1, found[2]);
    // The list read above lies inside this descriptor, so it is freed after the last look at it.
    LocalFree(descriptor);
    CloseHandle(section);

    stop.Set();
    DWORD code = 1;
    EXPECT_TRUE(first->Wait(code));
    EXPECT_TRUE(second->Wait(code));
}

// One of two equal hosts is changed while both run, so each step can be checked on the one that
// was addressed and on the one that was not. The log files are the proof; the output of live must
// agree with them.
TEST_F(Orvlog, LiveChangesOneRunningHostAtOnceAndResetAndLeasesEndIt)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    CEvent stop(EventName(L"stop"));
    qzTest::ChildOutput firstOutput;
    qzTest::ChildOutput secondOutput;
    const WideText every = L"--every=50 --until=" + stop.Name();
    const auto first = Start(m_host, every + L" I:first-info E:first-error", firstOutput);
    const auto second = Start(m_host, every + L" I:second-info E:second-error", secondOutput);
    const WideText firstLog = LogOf(m_dir, first->Pid());
    const WideText secondLog = LogOf(m_dir, second->Pid());
    const std::wstring pid = std::to_wstring(first->Pid());

    const Result everything = Tool(L"live " + pid + L" --level information");
    std::printf("orvlog live %ls --level information:\n%s", pid.c_str(), everything.out.c_str());
    EXPECT_EQ(0u, everything.code) << everything.err;
    EXPECT_TRUE(Contains(everything.out, "threshold: information")) << everything.out;
    EXPECT_TRUE(Contains(everything.out, "live change: in force")) << everything.out;
    // The state must already be the new one when live returns. A change that was only asked for
    // and not yet taken up by the host would be shown as requested.
    EXPECT_FALSE(Contains(everything.out, "requested")) << everything.out;
    // The host traces every 50 ms, so eight rounds fit in this pause.
    Sleep(400);
    EXPECT_LT(0u, RecordsWith(firstLog, "first-info"));
    EXPECT_EQ(0u, RecordsWith(secondLog, "second-info")) << "the other host changed too";

    const Result noFile = Tool(L"live " + pid + L" --file off --debugger on");
    EXPECT_EQ(0u, noFile.code) << noFile.err;
    EXPECT_TRUE(Contains(noFile.out, "outputs: debugger")) << noFile.out;
    // Both kinds of this host's records share the beginning "first-", so this one number covers
    // all it writes. It must stay the same through six further rounds.
    const size_t withFileOff = RecordsWith(firstLog, "first-");
    Sleep(300);
    EXPECT_EQ(withFileOff, RecordsWith(firstLog, "first-")) << "written with the file off";

    const Result reset = Tool(L"live " + pid + L" --reset");
    std::printf("orvlog live %ls --reset:\n%s", pid.c_str(), reset.out.c_str());
    EXPECT_EQ(0u, reset.code) << reset.err;
    EXPECT_TRUE(Contains(reset.out, "threshold: error")) << reset.out;
    EXPECT_TRUE(Contains(reset.out, "live change: none")) << reset.out;
    // Counted separately, because after the reset the two must part: the information lines stop,
    // the errors go on into the file that is open again.
    const size_t infoAfterReset = RecordsWith(firstLog, "first-info");
    const size_t errorsAfterReset = RecordsWith(firstLog, "first-error");
    Sleep(300);
    EXPECT_EQ(infoAfterReset, RecordsWith(firstLog, "first-info"));
    EXPECT_LT(errorsAfterReset, RecordsWith(firstLog, "first-error")) << "the file is back";

    // The same change as at first, but for one second. The end is shown with its UTC date, which
    // UtcDateSoon works out from the clock.
    const Result lease = Tool(L"live " + pid + L" --level information --for 1");
    EXPECT_EQ(0u, lease.code) << lease.err;
    EXPECT_TRUE(Contains(lease.out, "in force, until " + UtcDateSoon())) << lease.out;
    // Longer than the lease, so the change has to be over without any further command.
    Sleep(1500);
    // Without an option live only shows the state and changes nothing.
    const Result after = Tool(L"live " + pid);
    EXPECT_EQ(0u, after.code) << after.err;
    EXPECT_TRUE(Contains(after.out, "live change: none")) << after.out;
    const size_t infoAfterLease = RecordsWith(firstLog, "first-info");
    Sleep(300);
    EXPECT_EQ(infoAfterLease, RecordsWith(firstLog, "first-info"));

    // Three mistakes in the command line: a reset together with a new level, a time without a
    // change that it could limit, and a level that does not exist. A process that is not there,
    // below, is a failure instead and gives 1.
    EXPECT_EQ(2u, Tool(L"live " + pid + L" --reset --level error").code);
    EXPECT_EQ(2u, Tool(L"live " + pid + L" --for 1h").code);
    EXPECT_EQ(2u, Tool(L"live " + pid + L" --level loud").code);
    const Result nobody = Tool(L"live 4000000000 --level error");
    EXPECT_EQ(1u, nobody.code);
    EXPECT_TRUE(Contains(nobody.err, "no process 4000000000")) << nobody.err;
    stop.Set();
    DWORD code = 1;
    EXPECT_TRUE(first->Wait(code));
    EXPECT_TRUE(second->Wait(code));
}

// The block has one layout for both bitnesses: the 64-bit orvlog lists a 32-bit host, changes it
// while it runs, and reads its counters. Turning the level off last stops the counting, so that
// the counters can be held against the file. The 32-bit orvlog cannot read a 64-bit host's
// modules, so it cannot tell that the host made its block: ps marks it unverified and live
// refuses it, each with the fix.
TEST_F(Orvlog, PsAndLiveOfTheOtherBitnessReachThisBuildsHost)
{
    const WideText other = qzTest::OtherBuild();
    if (other.empty())
    {
        GTEST_SKIP() << "QZ_OTHER_BUILD names no build of the other bitness";
    }
    const WideText otherTool = other + L"\\orvlog.exe";
    const unsigned toolMachine = qzTest::MachineOf(otherTool);
    ASSERT_NE(0u, toolMachine) << Narrow(otherTool);
    // The variable could name a build of the same bitness. The case would then pass without
    // testing anything of what it is about.
    ASSERT_NE(qzTest::MachineOf(m_host), toolMachine) << "the same bitness";
    const auto otherRun = [&](const WideText& arguments) { return Run(otherTool, arguments); };

    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    CEvent stop(EventName(L"stop"));
    qzTest::ChildOutput output;
    const auto host = Start(
        m_host, L"--every=50 --until=" + stop.Name() + L" I:cross-info E:cross-error", output);
    const WideText log = LogOf(m_dir, host->Pid());
    const std::wstring pid = std::to_wstring(host->Pid());

    // The answer depends on which side is the 64-bit one, so the expectations part here. This
    // branch ends with its own return.
    if (toolMachine == IMAGE_FILE_MACHINE_I386)
    {
        const Result ps = otherRun(L"ps");
        std::printf("orvlog ps, 32-bit, of a 64-bit host:\n%s", ps.out.c_str());
        const std::string entry = PsEntry(ps.out, host->Pid());
        EXPECT_TRUE(Contains(entry, "unverified")) << ps.out;
        EXPECT_TRUE(Contains(entry, "use the 64-bit orvlog")) << entry;
        EXPECT_FALSE(Contains(entry, "threshold")) << entry;
        // "Cannot be checked from here" must not be reported as "is a forgery"; the two call for
        // different steps.
        EXPECT_FALSE(Contains(entry, "not made by this process")) << entry;
        const Result live = otherRun(L"live " + pid + L" --level information");
        EXPECT_EQ(1u, live.code) << live.out;
        EXPECT_TRUE(Contains(live.err, "use the 64-bit orvlog")) << live.err;
        // Six rounds of the host. A refusal that had still changed the block would show up in the
        // file now.
        Sleep(300);
        EXPECT_EQ(0u, RecordsWith(log, "cross-info")) << "changed all the same";
        stop.Set();
        DWORD code = 1;
        EXPECT_TRUE(host->Wait(code));
        return;
    }
    const Result everything = otherRun(L"live " + pid + L" --level information");
    std::printf("orvlog live %ls --level information, of the other bitness:\n%s", pid.c_str(),
                everything.out.c_str());
    EXPECT_EQ(0u, everything.code) << everything.err;
    EXPECT_TRUE(Contains(everything.out, "threshold: information")) << everything.out;
    EXPECT_TRUE(Contains(everything.out, "live change: in force")) << everything.out;
    EXPECT_FALSE(Contains(everything.out, "requested")) << everything.out;
    Sleep(400);
    // The other build writes the request and this build's host reads it, so both must agree on
    // where each field lies.
    EXPECT_LT(0u, RecordsWith(log, "cross-info")) << "the change did not reach the file";

    // This stops the errors too, so the counters no longer move while ps is called and the file is
    // counted.
    const Result off = otherRun(L"live " + pid + L" --level off");
    EXPECT_EQ(0u, off.code) << off.err;
    EXPECT_TRUE(Contains(off.out, "threshold: off")) << off.out;
    EXPECT_FALSE(Contains(off.out, "requested")) << off.out;
    const size_t infoWhenOff = RecordsWith(log, "cross-info");
    Sleep(300);
    EXPECT_EQ(infoWhenOff, RecordsWith(log, "cross-info")) << "written with the level off";

    const Result ps = otherRun(L"ps");
    std::printf("orvlog ps, of the other bitness:\n%s", ps.out.c_str());
    EXPECT_EQ(0u, ps.code) << ps.err;
    const std::string entry = PsEntry(ps.out, host->Pid());
    EXPECT_TRUE(Contains(entry, "orvadlog_tool_host.exe")) << ps.out;
    EXPECT_TRUE(Contains(entry, "threshold: off")) << entry;
    EXPECT_TRUE(Contains(entry, "outputs: file")) << entry;
    EXPECT_TRUE(Contains(entry, "log file: " + Narrow(log))) << entry;
    // The state in force and the one in the registry are shown side by side, since here they
    // differ.
    EXPECT_TRUE(Contains(entry, "live change: in force; registry: error, file")) << entry;
    // The beginning "cross-" covers both kinds of records. Every accepted one went to the file and
    // none to the debugger, so one number has to appear twice in the line.
    const std::string records = std::to_string(RecordsWith(log, "cross-"));
    EXPECT_TRUE(Contains(entry, "lines: " + records + " accepted, 0 to the debugger, " + records +
                                    " to the file, 0 lost"))
        << entry << "the file holds " << records << " records";
    stop.Set();
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
}

// The name made first by a section without the host's descriptor, or by an object that is not a
// section: each is named for what it is, never "not traced yet", and the host runs on its
// registry configuration.
TEST_F(Orvlog, ANameTakenBeforeTheFirstTraceLeavesTheRegistryConfigurationAndLiveSaysSo)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    struct Case
    {
        const char* what;
        std::function<HANDLE(const WideText&)> squat;
        const char* named;
    };
    // Events, mutexes and sections share one space of names, so each of these objects keeps the
    // host from making a section under its name. A foreign section can be opened and turns out not
    // to be the host's; the other two cannot be opened as a section at all.
    const Case cases[] = {
        {"a section",
         [](const WideText& name)
         {
             return CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 4096,
                                       name.c_str());
         },
         "was not made by this process"},
        {"a mutex", [](const WideText& name) { return CreateMutexW(nullptr, FALSE, name.c_str()); },
         "is squatted"},
        {"an event",
         [](const WideText& name) { return CreateEventW(nullptr, TRUE, FALSE, name.c_str()); },
         "is squatted"},
    };
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        // The host makes its block with its first trace. This event holds that trace back until
        // the name has been taken.
        CEvent go(EventName(L"go"));
        CEvent stop(EventName(L"stop"));
        qzTest::ChildOutput output;
        const auto host = Start(m_host,
                                L"--start=" + go.Name() + L" --every=50 --until=" + stop.Name() +
                                    L" I:squatted-info E:squatted-error",
                                output);
        // The name contains the host's process id, which is known only after the start, so the
        // host has to run before the name can be taken.
        const WideText name = L"Local\\OrvAdLog." + std::to_wstring(host->Pid());
        const HANDLE squatter = entry.squat(name);
        ASSERT_NE(nullptr, squatter);
        go.Set();
        // The appearance of the log shows that the host has traced and so has met the name that
        // was taken.
        const WideText log = LogOf(m_dir, host->Pid());
        const Result live = Tool(L"live " + std::to_wstring(host->Pid()) + L" --level information");
        EXPECT_EQ(1u, live.code);
        EXPECT_TRUE(Contains(live.err, entry.named)) << live.err;
        EXPECT_FALSE(Contains(live.err, "not traced yet")) << live.err;
        const std::string ps = PsEntry(Tool(L"ps").out, host->Pid());
        EXPECT_TRUE(Contains(ps, entry.named)) << ps;
        Sleep(300);
        // The host must go on as the registry says: errors are written, and the level asked for by
        // live has had no effect.
        EXPECT_LT(0u, RecordsWith(log, "squatted-error"));
        EXPECT_EQ(0u, RecordsWith(log, "squatted-info"));
        stop.Set();
        DWORD code = 1;
        EXPECT_TRUE(host->Wait(code));
        // Held until the host has ended, so the name stays taken for the whole run.
        CloseHandle(squatter);
    }
}

// A write that damages the header of a host's own block while every trace of the host is
// rejected, so that none reaches its logger to mend it: ps names the block damaged, live alone
// says so, and a change reaches the host all the same: it lets the next trace through to the
// logger, which mends the block, and ps shows the state again.
TEST_F(Orvlog, ADamagedBlockIsNamedAndMendedByTheHost)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    CEvent stop(EventName(L"stop"));
    qzTest::ChildOutput output;
    const auto host =
        Start(m_host, L"--every=50 --until=" + stop.Name() + L" I:damaged-info", output);
    const std::wstring pid = std::to_wstring(host->Pid());
    const WideText name = L"Local\\OrvAdLog." + pid;
    HANDLE section = nullptr;
    // With every trace rejected there is no log file to wait for, so the block itself is polled.
    for (int i = 0; i < 100 && section == nullptr; ++i)
    {
        Sleep(100);
        section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    }
    ASSERT_NE(nullptr, section);
    // A size of 0 maps the whole section, so the case does not need to know how large the library
    // made it.
    auto* const block = static_cast<qzLive::CBlock*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, block);
    struct Case
    {
        const char* what;
        qzLive::Word* word;
        uint32_t value;
    };
    // Each case spoils one word and leaves the rest as it is: the mark at the start, the count
    // that guards the state, and the proof that the host made the block.
    const Case cases[] = {{"zeroed magic", &block->header.magic, 0},
                          {"odd state sequence", &block->state.sequence, 7},
                          {"another random value", &block->header.proofLow, 1}};
    for (const Case& entry : cases)
    {
        SCOPED_TRACE(entry.what);
        // The block has to be whole again before the next damage, so that each row tests its own
        // and not what the row before left.
        ASSERT_EQ(0u, Tool(L"live " + pid).code);
        entry.word->store(entry.value);
        const std::string damaged = PsEntry(Tool(L"ps").out, host->Pid());
        std::printf("orvlog ps, %s:\n%s", entry.what, damaged.c_str());
        EXPECT_TRUE(Contains(damaged, "damaged")) << damaged;
        // The section is the host's own; only its content is wrong. The words for a foreign
        // section would send the reader the wrong way.
        EXPECT_FALSE(Contains(damaged, "not made by this process")) << damaged;
        const Result show = Tool(L"live " + pid);
        EXPECT_EQ(1u, show.code);
        EXPECT_TRUE(Contains(show.err, "damaged")) << show.err;
        // Showing a damaged block fails, while a change is taken: it gets the host to look at its
        // block and to put it in order, so even a reset to what already holds ends with 0.
        const Result reset = Tool(L"live " + pid + L" --reset");
        EXPECT_EQ(0u, reset.code) << reset.err;
        const std::string mended = PsEntry(Tool(L"ps").out, host->Pid());
        EXPECT_TRUE(Contains(mended, "threshold: error")) << mended;
        EXPECT_FALSE(Contains(mended, "damaged")) << mended;
    }
    UnmapViewOfFile(block);
    CloseHandle(section);
    stop.Set();
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
}

// A forgery of the host's block: a section made under its name before its first trace, with the
// user as owner and either a null DACL or the host's own descriptor, filled with a copy of what a
// block of that process would hold and a log path of the forger's. orvlog shows none of it and
// changes nothing; the host runs on its registry configuration.
TEST_F(Orvlog, AForgedBlockIsRefusedByPsAndLive)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    HANDLE token = nullptr;
    ASSERT_TRUE(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token));
    BYTE userData[256];
    DWORD size = 0;
    ASSERT_TRUE(GetTokenInformation(token, TokenUser, userData, sizeof(userData), &size));
    CloseHandle(token);
    // Points into userData, which therefore has to live as long as the descriptors built from it.
    const PSID user = reinterpret_cast<TOKEN_USER*>(userData)->User.Sid;
    BYTE admins[SECURITY_MAX_SID_SIZE];
    BYTE system[SECURITY_MAX_SID_SIZE];
    DWORD adminsSize = sizeof(admins);
    DWORD systemSize = sizeof(system);
    ASSERT_TRUE(CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, admins, &adminsSize));
    ASSERT_TRUE(CreateWellKnownSid(WinLocalSystemSid, nullptr, system, &systemSize));
    // An ACL has to lie on a DWORD boundary, which an array of bytes does not promise by itself.
    alignas(8) BYTE aclData[512];
    const auto acl = reinterpret_cast<PACL>(aclData);
    ASSERT_TRUE(InitializeAcl(acl, sizeof(aclData), ACL_REVISION));
    // The same three accounts that the descriptor of a real block admits, so in the second round
    // the descriptor gives no hint.
    for (const PSID sid : {user, static_cast<PSID>(admins), static_cast<PSID>(system)})
    {
        ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, SECTION_ALL_ACCESS, sid));
    }
    for (const bool nullDacl : {true, false})
    {
        SCOPED_TRACE(nullDacl ? "a null DACL" : "the host's own descriptor");
        SECURITY_DESCRIPTOR descriptor;
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        // The list is marked as present. With a null list in that place everyone has every access,
        // which is not the same as having no list set at all.
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, nullDacl ? nullptr : acl, FALSE));
        ASSERT_TRUE(SetSecurityDescriptorOwner(&descriptor, user, FALSE));
        SECURITY_ATTRIBUTES attributes = {sizeof(attributes), &descriptor, FALSE};

        // As with a taken name, the host must not trace before the forged section stands under its
        // name.
        CEvent go(EventName(L"go"));
        CEvent stop(EventName(L"stop"));
        qzTest::ChildOutput output;
        const auto host = Start(m_host,
                                L"--start=" + go.Name() + L" --every=50 --until=" + stop.Name() +
                                    L" I:forged-info E:forged-error",
                                output);
        const WideText name = L"Local\\OrvAdLog." + std::to_wstring(host->Pid());
        const HANDLE forger = CreateFileMappingW(INVALID_HANDLE_VALUE, &attributes, PAGE_READWRITE,
                                                 0, 4096, name.c_str());
        ASSERT_NE(nullptr, forger);
        auto* const block = static_cast<qzLive::CBlock*>(
            MapViewOfFile(forger, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
        ASSERT_NE(nullptr, block);
        FILETIME creation;
        FILETIME exit;
        FILETIME kernel;
        FILETIME busy;
        // The header names its process by id and start time. Both are the real ones here, so
        // comparing them with the process finds nothing wrong.
        ASSERT_TRUE(GetProcessTimes(host->Process(), &creation, &exit, &kernel, &busy));
        block->header.version = qzLive::kVersion;
        block->header.size = sizeof(qzLive::CBlock);
        block->header.processId = host->Pid();
        block->header.creationLow = creation.dwLowDateTime;
        block->header.creationHigh = creation.dwHighDateTime;
        // An invented number. Every other field of the header holds what belongs there, so this
        // one and the origin of the section are what is left to tell it from a real block.
        block->header.proofLow = 0x12345678;
        block->gate = 3;
        block->state.threshold = 1;
        block->state.outputs = qzLive::kToFile;
        block->state.registryThreshold = 3;
        block->state.registryOutputs = qzLive::kToFile;
        const wchar_t fake[] = L"C:\\forged.log";
        // Two characters share one 32-bit word, the first in the low half: "C:" becomes
        // 0x003A0043. The text has 13 characters and its terminator, which fill 7 words; for an
        // odd count the high half of the last word would be 0.
        for (size_t i = 0; i < std::size(fake); i += 2)
        {
            block->state.path[i / 2] =
                static_cast<uint32_t>(fake[i]) | (i + 1 < std::size(fake) ? fake[i + 1] : 0) << 16;
        }
        block->state.sequence = 2;
        // Written last, so the block does not look valid before everything else is in it.
        block->header.magic = qzLive::kMagic;
        go.Set();
        const WideText log = LogOf(m_dir, host->Pid());

        const Result ps = Tool(L"ps");
        std::printf("orvlog ps against the forged block:\n%s", ps.out.c_str());
        const std::string entry = PsEntry(ps.out, host->Pid());
        EXPECT_TRUE(Contains(entry, "was not made by this process")) << ps.out;
        // The invented path and the invented threshold must not appear in the output, not even
        // beside the warning.
        EXPECT_FALSE(Contains(entry, "forged.log")) << entry;
        EXPECT_FALSE(Contains(entry, "threshold")) << entry;
        const std::wstring pid = std::to_wstring(host->Pid());
        const Result live = Tool(L"live " + pid + L" --level information");
        std::printf("orvlog live %ls --level information against the forged block: exit %lu\n%s%s",
                    pid.c_str(), live.code, live.out.c_str(), live.err.c_str());
        EXPECT_EQ(1u, live.code);
        EXPECT_TRUE(Contains(live.err, "was not made by this process")) << live.err;
        // The refusal has to come before any write: neither the slot for requests nor the gate has
        // moved.
        EXPECT_EQ(0u, block->request.sequence.load()) << "orvlog wrote a request into it";
        EXPECT_EQ(3u, block->gate.load());
        // Showing alone is refused as well, since what it would show comes from the forger.
        EXPECT_EQ(1u, Tool(L"live " + pid).code);
        Sleep(300);
        EXPECT_LT(0u, RecordsWith(log, "forged-error"));
        EXPECT_EQ(0u, RecordsWith(log, "forged-info"));
        stop.Set();
        DWORD code = 1;
        EXPECT_TRUE(host->Wait(code));
        UnmapViewOfFile(block);
        CloseHandle(forger);
    }
}

// The gate is the one value of the block the host reads unchecked: a write of a closed gate, or
// of 0, leaves every error written; ps shows the state in effect.
TEST_F(Orvlog, AStrayGateWriteDoesNotSilenceTheHost)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    CEvent stop(EventName(L"stop"));
    qzTest::ChildOutput output;
    const auto host =
        Start(m_host, L"--every=50 --until=" + stop.Name() + L" I:gate-info E:gate-error", output);
    const WideText log = LogOf(m_dir, host->Pid());
    const WideText name = L"Local\\OrvAdLog." + std::to_wstring(host->Pid());
    // The wait for the log file above means that the host has traced, so its block is there to be
    // opened.
    const HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    ASSERT_NE(nullptr, section);
    auto* const block = static_cast<qzLive::CBlock*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, block);
    // The smallest value, one just past the 3 that the forged block used, and a very large one.
    for (const uint32_t value : {0u, 4u, 0x7FFFFFFFu})
    {
        block->gate.store(value);
        // Counted after the value is stored, so the growth in the next eight rounds happens under
        // that value.
        const size_t before = RecordsWith(log, "gate-error");
        Sleep(400);
        EXPECT_LT(before, RecordsWith(log, "gate-error")) << "silenced by a gate of " << value;
        const Result ps = Tool(L"ps");
        const std::string entry = PsEntry(ps.out, host->Pid());
        EXPECT_TRUE(Contains(entry, "threshold: error")) << entry;
    }
    // None of the values may open the way for more than the registry allows either.
    EXPECT_EQ(0u, RecordsWith(log, "gate-info"));
    UnmapViewOfFile(block);
    CloseHandle(section);
    stop.Set();
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
}

// Two live calls at once, each naming what the other does not: neither change is lost, and one
// that could not wait long enough says who holds the block instead of reporting success.
TEST_F(Orvlog, TwoRacingLiveCallsLoseNoChange)
{
    ASSERT_EQ(0u, Tool(L"enable --level error --debugger off --file " + Quoted(m_dir)).code);
    CEvent stop(EventName(L"stop"));
    qzTest::ChildOutput output;
    const auto host =
        Start(m_host, L"--every=50 --until=" + stop.Name() + L" I:race-info E:race-error", output);
    // Called for its wait alone: once the log is there, the host has its block and the live calls
    // can reach it.
    LogOf(m_dir, host->Pid());
    const std::wstring pid = std::to_wstring(host->Pid());
    for (int round = 0; round < 3; ++round)
    {
        SCOPED_TRACE("round " + std::to_string(round));
        // Each round begins with the registry's state; otherwise a change of the round before
        // could stand in for one that was lost.
        ASSERT_EQ(0u, Tool(L"live " + pid + L" --reset").code);
        const qzTest::ChildOutput levelOutput = NewOutput();
        const qzTest::ChildOutput debuggerOutput = NewOutput();
        const WideText tool = ProgramDirectory() + L"\\orvlog.exe";
        Result level;
        Result debugger;
        {
            // Both are created suspended and then released one right after the other. The slow
            // part of starting a process lies behind them by then, so their requests really meet.
            CChildProcess first(tool, L"live " + pid + L" --level information", levelOutput,
                                kHangGuardMs, true);
            CChildProcess second(tool, L"live " + pid + L" --debugger on", debuggerOutput,
                                 kHangGuardMs, true);
            first.Resume();
            second.Resume();
            EXPECT_TRUE(first.Wait(level.code));
            EXPECT_TRUE(second.Wait(debugger.code));
        }
        level.err = ReadText(levelOutput.err);
        debugger.err = ReadText(debuggerOutput.err);
        const Result after = Tool(L"live " + pid);
        // Both outcomes are allowed, but not a third: either the call succeeded, or it gives 1 and
        // names the process that held the block.
        for (const Result* call : {&level, &debugger})
        {
            EXPECT_TRUE(call->code == 0 ||
                        (call->code == 1 && Contains(call->err, "a request from process ")))
                << call->code << " " << call->err;
        }
        // A call that reported success must show in the state afterwards. When both did, both
        // changes have to stand together, so neither may have written back an old value of what
        // the other had changed.
        if (level.code == 0)
        {
            EXPECT_TRUE(Contains(after.out, "threshold: information")) << after.out;
        }
        if (debugger.code == 0)
        {
            EXPECT_TRUE(Contains(after.out, "outputs: debugger, file")) << after.out;
        }
    }

    // An orvlog that keeps the slot for itself: live waits, then names it and changes nothing.
    const WideText name = L"Local\\OrvAdLog." + pid;
    const HANDLE section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
    ASSERT_NE(nullptr, section);
    auto* const block = static_cast<qzLive::CBlock*>(
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
    ASSERT_NE(nullptr, block);
    // Brings the host back to its registry level before the slot is taken, so the check at the end
    // can see that nothing was changed.
    ASSERT_EQ(0u, Tool(L"live " + pid + L" --reset").code);
    block->request.owner.store(4242);
    std::atomic<bool> holding{true};
    // Plays an orvlog that does not let go. No ASSERT may stand between here and the join, because
    // leaving the scope with the thread still running would end the test program.
    std::thread holder(
        [&]
        {
            while (holding.load())
            {
                // The claim is renewed every 50 ms with the current tick count, so it stays
                // recent. Setting the lowest bit keeps it from being 0, the value that marks the
                // slot as free when it is stored below.
                block->request.claim.store(GetTickCount() | 1);
                Sleep(50);
            }
        });
    const Result held = Tool(L"live " + pid + L" --level information");
    holding.store(false);
    // The thread writes into the mapped block, so it has to be finished before the block is
    // unmapped, and before the claim is taken back.
    holder.join();
    EXPECT_EQ(1u, held.code) << held.out;
    EXPECT_TRUE(Contains(held.err, "a request from process 4242 is pending")) << held.err;
    EXPECT_TRUE(Contains(Tool(L"live " + pid).out, "threshold: error"));
    // Frees the slot that no real process holds.
    block->request.claim.store(0);
    UnmapViewOfFile(block);
    CloseHandle(section);
    stop.Set();
    DWORD code = 1;
    EXPECT_TRUE(host->Wait(code));
}

} // namespace
