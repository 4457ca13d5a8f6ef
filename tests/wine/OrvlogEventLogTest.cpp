// orvlog's Event Log source under Wine, elevated as every case here runs: enable --event-log
// installs orvlog's OrvAdLog.dll as the message file and registers the source in the one key both
// views share, status reads that file as the Event Log does and names each problem of the
// registration with its fix, disable removes it all. With QZ_OTHER_BUILD naming the other
// bitness's build, its orvlog finds the same registration and replaces the message file with its
// own DLL.
//
// Each case starts and ends with no configuration, no source and no message file.
#include "tests/support/TestCleanup.h"
#include "tests/support/TestFiles.h"
#include "tests/support/WineHost.h"

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>

#include <functional>
#include <string>
#include <vector>

namespace
{

using qzTest::CChildProcess;
using qzTest::Narrow;
using qzTest::ProgramDirectory;
using qzTest::ReadText;
using qzTest::WideText;

constexpr DWORD kHangGuardMs = 30000;
constexpr WCHAR kApplicationKey[] = L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application";
constexpr WCHAR kSourceKey[] =
    L"SYSTEM\\CurrentControlSet\\Services\\EventLog\\Application\\OrvAdLog";

struct Result
{
    DWORD code = 0;
    std::string out;
    std::string err;
};

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

WideText Expand(const WideText& text)
{
    wchar_t expanded[MAX_PATH] = {};
    ExpandEnvironmentStringsW(text.c_str(), expanded, MAX_PATH);
    return expanded;
}

std::vector<uint8_t> Bytes(const WideText& path)
{
    const std::string text = ReadText(path);
    return std::vector<uint8_t>(text.begin(), text.end());
}

// The source key's values as reg query shows them, from one view.
std::string SourceValues(REGSAM view)
{
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSourceKey, 0, KEY_READ | view, &key) != ERROR_SUCCESS)
    {
        return "";
    }
    wchar_t file[MAX_PATH] = {};
    DWORD size = sizeof file;
    DWORD type = REG_NONE;
    RegQueryValueExW(key, L"EventMessageFile", nullptr, &type, reinterpret_cast<BYTE*>(file),
                     &size);
    DWORD types = 0;
    DWORD typesSize = sizeof types;
    RegQueryValueExW(key, L"TypesSupported", nullptr, nullptr, reinterpret_cast<BYTE*>(&types),
                     &typesSize);
    RegCloseKey(key);
    return Narrow(file) + " type " + std::to_string(type) + ", TypesSupported " +
           std::to_string(types);
}

// What a file's or directory's descriptor grants: whether the administrators own it, whether its
// DACL is protected from inheritance, and the rights it allows everyone.
struct Grants
{
    bool read = false;
    bool administratorsOwn = false;
    bool protectedDacl = false;
    DWORD everyone = 0;
};

// The rights that change a directory or what it holds.
constexpr DWORD kChanging = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_WRITE_EA | FILE_DELETE_CHILD |
                            FILE_WRITE_ATTRIBUTES | DELETE | WRITE_DAC | WRITE_OWNER;

Grants GrantsOf(const WideText& path)
{
    Grants grants;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    PSID owner = nullptr;
    PACL dacl = nullptr;
    if (GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                              OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                              nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    {
        return grants;
    }
    grants.read = true;
    BYTE administrators[SECURITY_MAX_SID_SIZE];
    BYTE everyone[SECURITY_MAX_SID_SIZE];
    DWORD size = sizeof administrators;
    CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, administrators, &size);
    size = sizeof everyone;
    CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size);
    grants.administratorsOwn = owner != nullptr && EqualSid(owner, administrators);
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    GetSecurityDescriptorControl(descriptor, &control, &revision);
    grants.protectedDacl = (control & SE_DACL_PROTECTED) != 0;
    for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i)
    {
        void* ace = nullptr;
        if (GetAce(dacl, i, &ace) &&
            static_cast<ACE_HEADER*>(ace)->AceType == ACCESS_ALLOWED_ACE_TYPE)
        {
            auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
            if (EqualSid(&allowed->SidStart, everyone))
            {
                grants.everyone |= allowed->Mask;
            }
        }
    }
    LocalFree(descriptor);
    return grants;
}

// What enable leaves on the message file's directory: others may read, not change it. Wine 8
// keeps only Unix permissions, so the owner is always the user and no DACL is protected there;
// the mark fails once Wine keeps a descriptor.
void ExpectOnlyAdministratorsChange(const WideText& path)
{
    const Grants grants = GrantsOf(path);
    ASSERT_TRUE(grants.read) << Narrow(path);
    EXPECT_EQ(0u, grants.everyone & kChanging) << Narrow(path) << " " << grants.everyone;
    EXPECT_NE(0u, grants.everyone & FILE_READ_DATA) << Narrow(path) << " " << grants.everyone;
    const bool wine = GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
    EXPECT_EQ(!wine, grants.administratorsOwn) << Narrow(path);
    EXPECT_EQ(!wine, grants.protectedDacl) << Narrow(path);
}

// The rows of a table change the machine through the fixture, so its members are public.
class OrvlogEventLog : public ::testing::Test
{
public:
    void SetUp() override
    {
        Clear();
        m_dir = qzTest::MakeTestDirectory();
        m_messageFile = Expand(L"%ProgramData%\\OrvAdLog\\OrvAdLog.dll");
    }

    void TearDown() override { Clear(); }

    static void Clear()
    {
        for (const REGSAM view : {KEY_WOW64_32KEY, KEY_WOW64_64KEY})
        {
            qzTest::DeleteConfiguration(view);
            HKEY application = nullptr;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApplicationKey, 0, KEY_ALL_ACCESS | view,
                              &application) == ERROR_SUCCESS)
            {
                RegDeleteTreeW(application, L"OrvAdLog");
                RegCloseKey(application);
            }
        }
        DeleteFileW(Expand(L"%ProgramData%\\OrvAdLog\\OrvAdLog.dll").c_str());
        RemoveDirectoryW(Expand(L"%ProgramData%\\OrvAdLog").c_str());
    }

    Result Run(const WideText& program, const WideText& arguments)
    {
        const WideText stem = m_dir + L"\\child-" + std::to_wstring(m_children++);
        const qzTest::ChildOutput output = {stem + L".out", stem + L".err"};
        Result result;
        {
            CChildProcess child(program, arguments, output, kHangGuardMs);
            EXPECT_TRUE(child.Started()) << Narrow(program) << " error " << child.StartError();
            EXPECT_TRUE(child.Wait(result.code)) << Narrow(program + L" " + arguments);
        }
        result.out = ReadText(output.out);
        result.err = ReadText(output.err);
        return result;
    }

    Result Tool(const WideText& arguments)
    {
        return Run(ProgramDirectory() + L"\\orvlog.exe", arguments);
    }

    WideText m_dir;
    WideText m_messageFile;
    int m_children = 0;
};

TEST_F(OrvlogEventLog, EnableStatusAndDisableOfOneRegistrationForBothBitnesses)
{
    const std::string line =
        "  event log        errors, source OrvAdLog, message file " + Narrow(m_messageFile) + "\n";
    Result enable = Tool(L"enable --event-log errors");
    EXPECT_EQ(0u, enable.code) << enable.out << enable.err;
    EXPECT_TRUE(Contains(enable.out, "Installed " + Narrow(ProgramDirectory()) +
                                         "\\OrvAdLog.dll as the Event Log's message file " +
                                         Narrow(m_messageFile) + ".\n"))
        << enable.out;
    EXPECT_TRUE(Contains(enable.out, "Registered the Event Log source OrvAdLog at HKLM\\SYSTEM\\"))
        << enable.out;
    EXPECT_TRUE(Contains(enable.out, line)) << enable.out;
    EXPECT_EQ(Bytes(ProgramDirectory() + L"\\OrvAdLog.dll"), Bytes(m_messageFile));
    ExpectOnlyAdministratorsChange(Expand(L"%ProgramData%\\OrvAdLog"));
    // One key in both views, naming the file by a path that is the same for both bitnesses.
    const std::string values = SourceValues(KEY_WOW64_64KEY);
    EXPECT_EQ("%ProgramData%\\OrvAdLog\\OrvAdLog.dll type 2, TypesSupported 3", values);
    EXPECT_EQ(values, SourceValues(KEY_WOW64_32KEY));

    Result status = Tool(L"status");
    EXPECT_EQ(0u, status.code) << status.out;
    EXPECT_TRUE(Contains(status.out, line)) << status.out;
    EXPECT_TRUE(Contains(status.out, "Result: traces that pass the threshold reach the debugger "
                                     "output and the Event Log.\n"))
        << status.out;

    const WideText other = qzTest::OtherBuild();
    if (!other.empty())
    {
        // The other bitness's orvlog reads this one's DLL as a data file, then installs its own.
        status = Run(other + L"\\orvlog.exe", L"status");
        EXPECT_EQ(0u, status.code) << status.out;
        EXPECT_TRUE(Contains(status.out, line)) << status.out;
        enable = Run(other + L"\\orvlog.exe", L"enable --merge --event-log errors");
        EXPECT_EQ(0u, enable.code) << enable.out << enable.err;
        EXPECT_EQ(Bytes(other + L"\\OrvAdLog.dll"), Bytes(m_messageFile));
        EXPECT_EQ(values, SourceValues(KEY_WOW64_64KEY));
        status = Tool(L"status");
        EXPECT_EQ(0u, status.code) << status.out;
    }

    const Result disable = Tool(L"disable");
    EXPECT_EQ(0u, disable.code) << disable.out << disable.err;
    EXPECT_TRUE(Contains(disable.out, "Removed the Event Log source OrvAdLog")) << disable.out;
    EXPECT_TRUE(Contains(disable.out, "Removed the message file " + Narrow(m_messageFile)))
        << disable.out;
    EXPECT_EQ("", SourceValues(KEY_WOW64_64KEY));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(m_messageFile.c_str()));
    EXPECT_FALSE(qzTest::KeyExists(qzTest::kDebugKey, qzTest::kConfigView));
}

// A directory that someone made first, open to everyone, is taken over: the administrators own
// it, and its DACL lets only them and SYSTEM change it, and no entry of %ProgramData% in.
TEST_F(OrvlogEventLog, AMessageFileDirectoryMadeFirstIsTakenOver)
{
    const WideText directory = Expand(L"%ProgramData%\\OrvAdLog");
    ASSERT_TRUE(CreateDirectoryW(directory.c_str(), nullptr)) << GetLastError();
    PSECURITY_DESCRIPTOR open = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
        L"D:(A;OICI;FA;;;WD)", SDDL_REVISION_1, &open, nullptr));
    PACL dacl = nullptr;
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    GetSecurityDescriptorDacl(open, &present, &dacl, &defaulted);
    WideText name = directory;
    ASSERT_EQ(static_cast<DWORD>(ERROR_SUCCESS),
              SetNamedSecurityInfoW(&name[0], SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr,
                                    nullptr, dacl, nullptr));
    LocalFree(open);
    qzTest::WriteFileBytes(m_messageFile, {'o', 'l', 'd'});
    ASSERT_NE(0u, GrantsOf(directory).everyone & FILE_ADD_FILE);

    const Result enable = Tool(L"enable --event-log errors");
    EXPECT_EQ(0u, enable.code) << enable.out << enable.err;
    ExpectOnlyAdministratorsChange(directory);
    EXPECT_EQ(Bytes(ProgramDirectory() + L"\\OrvAdLog.dll"), Bytes(m_messageFile));
    EXPECT_EQ(0u, GrantsOf(m_messageFile).everyone & kChanging);
}

// Each problem of a registration, made by hand after a clean enable, is named with its fix; the
// output turned off is a note.
TEST_F(OrvlogEventLog, StatusNamesEachProblemOfTheSourceWithItsFix)
{
    struct Row
    {
        const char* what;
        std::function<void(OrvlogEventLog&)> setUp;
        DWORD code;
        const char* finding;
        const char* fix;
    };
    const Row rows[] = {
        /* 0 */ {"no source",
                 [](OrvlogEventLog&)
                 {
                     Clear();
                     qzTest::WriteNumber(qzTest::kOutputKey, L"DebugType", 1);
                     qzTest::WriteNumber(qzTest::kOutputKey, L"OutputToEventLog", 1);
                 },
                 1, "problem: The Event Log source OrvAdLog is not registered",
                 "  fix: Register it: orvlog enable --merge --event-log errors."},
        /* 1 */
        {"the message file missing",
         [](OrvlogEventLog& t) { DeleteFileW(t.m_messageFile.c_str()); }, 1,
         " does not exist, so the Event Viewer shows the library's events without their "
         "text.",
         "  fix: Install it again: orvlog enable --merge --event-log errors."},
        /* 2 */
        {"a message file without event 3",
         [](OrvlogEventLog& t)
         {
             EXPECT_TRUE(
                 CopyFileW((ProgramDirectory() + L"\\orvadlog_partial_messages.dll").c_str(),
                           t.m_messageFile.c_str(), FALSE));
         },
         1, " has no message for event 3 (the count of lines left out): the Event Viewer",
         "  fix: Install this version's OrvAdLog.dll as the message file"},
        /* 3 */
        {"a message file that is no module",
         [](OrvlogEventLog& t) {
             qzTest::WriteFileBytes(t.m_messageFile, {'n', 'o', 't', ' ', 'a', ' ', 'D'});
         },
         1, " cannot be loaded as a data file (error ", "  fix: Install it again"},
        /* 4 */
        {"the output off",
         [](OrvlogEventLog&) { qzTest::WriteNumber(qzTest::kOutputKey, L"OutputToEventLog", 0); },
         0, "note: The Event Log source OrvAdLog is registered, but OutputToEventLog is off",
         "  fix: Turn it on: orvlog set OutputToEventLog errors"},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(std::string("row ") + std::to_string(i) + ": " + row.what);
        const Result enable = Tool(L"enable --event-log errors");
        ASSERT_EQ(0u, enable.code) << enable.out << enable.err;
        row.setUp(*this);
        const Result status = Tool(L"status");
        EXPECT_EQ(row.code, status.code) << status.out;
        EXPECT_TRUE(Contains(status.out, row.finding)) << status.out;
        EXPECT_TRUE(Contains(status.out, row.fix)) << status.out;
        Clear();
    }
}

} // namespace
