// Fuzz target: the log file's name. A logger writes to the file only; its directory, module name,
// process-id switch and the process id come from the input, and so may a second step that
// renames the file (a new directory, a new process-id switch) before a second line.
//
// Oracle: the sandbox ends up holding exactly the files the naming rule gives for each name the
// logger opened (the first line opens one, a rename of an open file reopens at once), each with
// the byte-order mark once and its lines, where the simulated host lets such a path open at all
// (tried before the logger runs), and nothing anywhere else; SetDirectory's result follows from
// the same facts; no handle stays open once the logger is gone.
//
// Input: flags, process-id switch, second switch, process id (4 bytes), then three texts (a
// length byte each): module name, directory, second directory. Flags: bit 0 sets the directory
// (else the executable's stays), bits 1-2 the executable, bits 3-4 the current directory, bits
// 5-6 the second step (none, directory, process-id switch, both).
#include "tests/fuzz/FuzzSupport.h"

#include <map>

namespace
{

using qzFuzz::Check;
using qzFuzz::CheckText;
using qzFuzz::Printable;
using qzFuzz::WideText;

struct Host
{
    const WCHAR* executable;
    const WCHAR* module;    // its file name without the extension
    const WCHAR* directory; // its drive and directory, with the closing backslash
};

const Host kHosts[] = {
    {QZ_T("C:\\Program Files\\Host\\host.exe"), QZ_T("host"), QZ_T("C:\\Program Files\\Host\\")},
    {QZ_T("D:\\App\\x.y.exe"), QZ_T("x.y"), QZ_T("D:\\App\\")},
    {QZ_T("\\\\server\\share\\h.exe"), QZ_T("h"), QZ_T("\\\\server\\share\\")},
    {QZ_T("C:\\host"), QZ_T("host"), QZ_T("C:\\")},
};

const WCHAR* const kCurrentDirectories[] = {QZ_T("C:\\Work"), QZ_T("D:\\"), QZ_T("C:\\Logs"),
                                            QZ_T("\\\\server\\share")};

// Directories that exist besides the current one and the executable's, in creation order.
const WCHAR* const kDirectories[] = {
    QZ_T("C:\\Logs"),      QZ_T("C:\\Logs\\Sub"), QZ_T("D:\\Data"),          QZ_T("C:\\Work"),
    QZ_T("C:\\Work\\rel"), QZ_T("\\\\server"),    QZ_T("\\\\server\\share"),
};

// What one written line adds to the file it lands in.
// The first line a file gets follows the mark of its creation; two names can be one file.
void Expect(std::map<std::string, std::string>& files, const WideText& path, const WideText& line)
{
    const auto [at, created] = files.try_emplace(qzSim::HostPath(path));
    if (created)
    {
        at->second.assign(qzFuzz::kByteOrderMark, 2);
    }
    at->second += qzFuzz::Utf16Bytes(line);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzFuzz::CInput input(data, size);
    const uint8_t flags = input.Byte();
    const BOOL appendFirst = input.Byte();
    const BOOL appendSecond = input.Byte();
    const DWORD processIdWanted = input.U32();
    const WideText moduleText = input.Text();
    const WideText directoryText = input.Text();
    const WideText secondDirectory = input.Text();

    const bool setsDirectory = (flags & 1) != 0;
    const Host& host = kHosts[(flags >> 1) & 3];
    const unsigned secondStep = (flags >> 5) & 3;
    const bool renamesDirectory = (secondStep & 1) != 0;
    const bool switchesProcessId = (secondStep & 2) != 0;

    qzFuzz::StartInput(qzFuzz::FixedTime());
    qzSim::SetExecutablePath(host.executable);
    qzSim::SetCurrentDirectory(kCurrentDirectories[(flags >> 3) & 3]);
    qzSim::SetProcessId(processIdWanted);
    const DWORD processId = GetCurrentProcessId();
    for (const WCHAR* directory : kDirectories)
    {
        CreateDirectoryW(directory, nullptr);
    }

    const WideText module = moduleText.empty() ? WideText(host.module) : moduleText;
    const WideText firstDirectory = setsDirectory ? directoryText : WideText(host.directory);
    const WideText firstPath =
        qzFuzz::ExpectedLogPath(firstDirectory, module, appendFirst != 0, processId);
    const WideText finalDirectory = renamesDirectory ? secondDirectory : firstDirectory;
    const BOOL finalAppend = switchesProcessId ? appendSecond : appendFirst;
    const WideText secondPath =
        qzFuzz::ExpectedLogPath(finalDirectory, module, finalAppend != 0, processId);
    // Switching the process id reopens an open file at once, under the first directory.
    const WideText switchedPath =
        qzFuzz::ExpectedLogPath(firstDirectory, module, finalAppend != 0, processId);
    const bool firstOpens = qzFuzz::PathOpens(firstPath);
    const bool switchedOpens = switchesProcessId && qzFuzz::PathOpens(switchedPath);
    const bool secondOpens = secondStep != 0 && qzFuzz::PathOpens(secondPath);

    const WideText firstLine = QZ_T("first line\r\n");
    const WideText secondLine = QZ_T("second line\r\n");
    std::map<std::string, std::string> files;
    {
        qzTest::CRecordingOutput log(moduleText.c_str());
        log.forward = true;
        log.SetDebugType(1);
        log.SetOutputToDebugger(0);
        log.SetOutputToFile(1);
        log.SetAppendProcessIdToFile(appendFirst);
        log.SetAppendNewLine(1);
        CheckText(module, log.ModuleName(), "module name after initialisation");
        if (setsDirectory)
        {
            Check(log.SetDirectory(directoryText.c_str()) == TRUE,
                  "SetDirectory succeeds while no file is open");
        }
        CheckText(firstDirectory, log.Directory(), "directory before the first line");

        qzFuzz::Trace(log, 1, QZ_T("first %s\n"), QZ_T("line"));
        Check(log.FileOpen() == firstOpens,
              "the file " + Printable(firstPath) + (firstOpens ? " is open" : " is not open"));
        if (firstOpens)
        {
            Expect(files, firstPath, firstLine);
        }

        if (secondStep != 0)
        {
            bool open = firstOpens;
            if (switchesProcessId)
            {
                log.SetAppendProcessIdToFile(appendSecond);
                if (open && appendSecond != appendFirst)
                {
                    open = switchedOpens;
                    if (open)
                    {
                        Expect(files, switchedPath, WideText());
                    }
                }
            }
            if (renamesDirectory)
            {
                // A changed text reopens an open file, and the result is that reopen's.
                const bool reopens = secondDirectory != firstDirectory && open;
                const BOOL expected = !reopens || secondOpens ? TRUE : FALSE;
                Check(log.SetDirectory(secondDirectory.c_str()) == expected,
                      "SetDirectory(" + Printable(secondDirectory) + ") returns " +
                          (expected ? "TRUE" : "FALSE"));
                if (reopens && secondOpens)
                {
                    Expect(files, secondPath, WideText());
                }
            }
            qzFuzz::Trace(log, 1, QZ_T("second line"));
            Check(log.FileOpen() == secondOpens, "the file " + Printable(secondPath) +
                                                     (secondOpens ? " is open" : " is not open"));
            if (secondOpens)
            {
                Expect(files, secondPath, secondLine);
            }
        }
        Check(qzSim::DebuggerStrings().empty(), "nothing reaches the debugger channel");
    }
    qzFuzz::CheckNoHandles("after the logger is destroyed");
    qzFuzz::CheckSandbox(files);
    return 0;
}
