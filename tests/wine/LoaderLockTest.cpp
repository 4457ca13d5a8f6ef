// The DLL under Wine against the loader lock and process exit, with LoaderHost (see there):
// a first trace racing a DllMain that traces, a first trace from a DllMain alone, and a module
// that traces from its detach after the library was destroyed. Each host run has a time limit;
// its log file must hold exactly the expected records, whole.
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

using qzTest::WideText;

const wchar_t kDebugKey[] = L"Software\\Orvane\\Quazel\\Debug";
const wchar_t kOutputKey[] = L"Software\\Orvane\\Quazel\\Debug\\DebugOutput";

constexpr DWORD kRunLimitMs = 30000;
constexpr int kRaceRuns = 50;

WideText ProgramDirectory()
{
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    WideText dir(path);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

void SetNumber(HKEY key, const wchar_t* name, DWORD value)
{
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key, name, 0, REG_DWORD,
                                            reinterpret_cast<const BYTE*>(&value), sizeof(value)));
}

struct HostResult
{
    bool ended = false;
    DWORD exitCode = 0;
    std::vector<WideText> debugger; // with the monitor: the strings the debugger received
    std::vector<WideText> records;  // the log file's records, each without its CR LF
    bool whole = false;             // the mark, then only records that end in CR LF
};

class LoaderLock : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_dir = qzTest::MakeTestDirectory();
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kDebugKey);
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  RegCreateKeyExW(HKEY_LOCAL_MACHINE, kOutputKey, 0, nullptr, 0,
                                  KEY_SET_VALUE | KEY_WOW64_32KEY, nullptr, &key, nullptr));
        SetNumber(key, L"DebugType", 1);
        SetNumber(key, L"OutputToDebugger", 0);
        SetNumber(key, L"OutputToFile", 1);
        SetNumber(key, L"AppendProcessIdToFile", 1);
        const DWORD bytes = static_cast<DWORD>((m_dir.size() + 1) * sizeof(wchar_t));
        EXPECT_EQ(ERROR_SUCCESS,
                  RegSetValueExW(key, L"Directory", 0, REG_SZ,
                                 reinterpret_cast<const BYTE*>(m_dir.c_str()), bytes));
        RegCloseKey(key);
    }

    void TearDown() override
    {
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Orvane\\Quazel", 0,
                          KEY_ALL_ACCESS | KEY_WOW64_32KEY, &key) == ERROR_SUCCESS)
        {
            RegDeleteTreeW(key, L"Debug");
            RegCloseKey(key);
        }
    }

    // Runs the host, under the debugger-output monitor when monitored, whose output then goes
    // to a file. The log file is then the only one in the directory.
    HostResult Run(const wchar_t* mode, bool monitored = false) const
    {
        HostResult result;
        const WideText host = ProgramDirectory() + L"\\orvadlog_loader_host.exe";
        const WideText monitor = ProgramDirectory() + L"\\DebugMonitor.exe";
        const WideText program = monitored ? monitor : host;
        WideText commandLine = L"\"" + program + L"\" ";
        if (monitored)
        {
            commandLine += L"\"" + host + L"\" ";
        }
        commandLine += mode;
        const WideText capture = m_dir + L"\\debugger.txt";
        SECURITY_ATTRIBUTES inherit = {sizeof(inherit), nullptr, TRUE};
        const HANDLE out = CreateFileW(capture.c_str(), GENERIC_WRITE, FILE_SHARE_READ, &inherit,
                                       CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
        startup.hStdOutput = out;
        startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
        PROCESS_INFORMATION process = {};
        const BOOL started = CreateProcessW(program.c_str(), &commandLine[0], nullptr, nullptr,
                                            TRUE, 0, nullptr, nullptr, &startup, &process);
        CloseHandle(out);
        if (!started)
        {
            ADD_FAILURE() << "cannot start the host, error " << GetLastError();
            return result;
        }
        CloseHandle(process.hThread);
        result.ended = WaitForSingleObject(process.hProcess, kRunLimitMs) == WAIT_OBJECT_0;
        if (!result.ended)
        {
            TerminateProcess(process.hProcess, 1);
            WaitForSingleObject(process.hProcess, kRunLimitMs);
        }
        GetExitCodeProcess(process.hProcess, &result.exitCode);
        CloseHandle(process.hProcess);

        const std::vector<uint8_t> printed = qzTest::ReadFileBytes(capture);
        const std::string lines(printed.begin(), printed.end());
        for (size_t start = 0, end = 0; start < lines.size(); start = end + 1)
        {
            end = std::min(lines.find('\n', start), lines.size());
            result.debugger.emplace_back(lines.begin() + static_cast<long>(start),
                                         lines.begin() + static_cast<long>(end));
        }

        wchar_t name[MAX_PATH];
        swprintf(name, MAX_PATH, L"\\OrvAddIn-0x%04lX.log",
                 static_cast<unsigned long>(process.dwProcessId));
        WIN32_FIND_DATAW found = {};
        const HANDLE search = FindFirstFileW((m_dir + L"\\OrvAddIn-*.log").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE)
        {
            if (monitored)
            {
                swprintf(name, MAX_PATH, L"\\%ls", found.cFileName);
            }
            FindClose(search);
        }
        const std::vector<uint8_t> bytes = qzTest::ReadFileBytes(m_dir + name);
        result.whole =
            bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE && bytes.size() % 2 == 0;
        const WideText text = qzTest::DecodeUtf16(bytes, 2);
        size_t start = 0;
        for (size_t end = text.find(L"\r\n"); end != WideText::npos;
             end = text.find(L"\r\n", start))
        {
            result.records.push_back(text.substr(start, end - start));
            start = end + 2;
        }
        result.whole = result.whole && start == text.size();
        return result;
    }

    static void EnableDebugger()
    {
        HKEY key = nullptr;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kOutputKey, 0,
                                               KEY_SET_VALUE | KEY_WOW64_32KEY, &key));
        SetNumber(key, L"OutputToDebugger", 1);
        RegCloseKey(key);
    }

    WideText m_dir;
};

// The message of a record: what follows the type prefix.
WideText Message(const WideText& record)
{
    const WideText prefix = L" : Information : ";
    const size_t at = record.find(prefix);
    return at == WideText::npos ? record : record.substr(at + prefix.size());
}

bool StartsWith(const WideText& text, const WideText& start)
{
    return text.compare(0, start.size(), start) == 0;
}

TEST_F(LoaderLock, AFirstTraceRacingADllMainThatTracesNeverDeadlocks)
{
    for (int run = 0; run < kRaceRuns; ++run)
    {
        const HostResult result = Run(L"--race");
        ASSERT_TRUE(result.ended) << "run " << run << ": the host hung";
        ASSERT_EQ(0u, result.exitCode) << "run " << run << " (13: the two threads deadlocked)";
        EXPECT_TRUE(result.whole) << "run " << run;
        std::vector<WideText> messages;
        for (const WideText& record : result.records)
        {
            messages.push_back(Message(record).substr(0, 20));
        }
        std::sort(messages.begin(), messages.end());
        ASSERT_EQ((std::vector<WideText>{L"attach tracer: from ", L"loader host: first t"}),
                  messages)
            << "run " << run;
    }
}

TEST_F(LoaderLock, AFirstTraceFromADllMainAloneIsWritten)
{
    const HostResult result = Run(L"--dllmain");
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_TRUE(result.whole);
    ASSERT_EQ(1u, result.records.size());
    EXPECT_TRUE(StartsWith(Message(result.records[0]), L"attach tracer: from DllMain, thread 0x"));
}

// The file is closed by then; the debugger channel shows what a late trace composed.
TEST_F(LoaderLock, TracingFromADetachAfterTheLibraryIsGoneWritesNothing)
{
    EnableDebugger();
    const HostResult result = Run(L"--detach", true);
    ASSERT_TRUE(result.ended);
    EXPECT_EQ(0u, result.exitCode);
    EXPECT_TRUE(result.whole);
    ASSERT_EQ(1u, result.records.size());
    EXPECT_EQ(L"detach tracer: armed", Message(result.records[0]));
    ASSERT_EQ(1u, result.debugger.size());
    EXPECT_EQ(L"detach tracer: armed", Message(result.debugger[0]));
}

} // namespace
