// orvlog ps and orvlog live: finding the processes of the session, mapping their control blocks
// and trusting one only when its owner is the process's user or an administrator and its header
// names that process (tools/orvlog/Live.h).
#include "tools/orvlog/commands/LiveCommand.h"
#include "tools/orvlog/commands/PsCommand.h"
#include "tools/orvlog/win/Runner.h"

#include "tools/orvlog/Live.h"
#include "tools/orvlog/Text.h"

#include <aclapi.h>
#include <tlhelp32.h>

#include <string>
#include <vector>

namespace orvlog
{

namespace
{

// Finds the shared block of a process's logger, to list the processes that have one or to show and
// change the state of one. Find opens the process, checks and maps its named section, reads the
// block and leaves the outcome in a Target, which owns section and view until it goes. RunPs calls
// it read-only for each process of a snapshot. RunLive calls it for one process and, for a change,
// writes a request into the mapped block, polls for the answer and reads the state again. Cause
// words the outcomes other than Live.
class CKernelHandle
{
public:
    explicit CKernelHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CKernelHandle()
    {
        // Both values mean no handle: OpenProcess fails with null, CreateToolhelp32Snapshot with
        // INVALID_HANDLE_VALUE.
        if (m_handle != nullptr && m_handle != INVALID_HANDLE_VALUE)
        {
            CloseHandle(m_handle);
        }
    }
    CKernelHandle(const CKernelHandle&) = delete;
    CKernelHandle& operator=(const CKernelHandle&) = delete;
    HANDLE Get() const { return m_handle; }

private:
    HANDLE m_handle;
};

enum class Found
{
    Live,
    NoProcess,
    NoBlock,  // the process has not traced yet
    Taken,    // the name holds something else: squatted before the process's first trace
    NoRights, // the process or its block is closed to this user
};

// What Find learnt, with the section and the view it opened. A copy would unmap and close them
// twice, and Find needs a fresh Target, as it overwrites both without releasing them.
struct Target
{
    Found found = Found::NoBlock;
    HANDLE section = nullptr;
    qzLive::CBlock* block = nullptr;
    LiveState state;
    DWORD error = 0;

    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target()
    {
        if (block != nullptr)
        {
            UnmapViewOfFile(block);
        }
        if (section != nullptr)
        {
            CloseHandle(section);
        }
    }
};

uint64_t UtcNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return static_cast<uint64_t>(now.dwHighDateTime) << 32 | now.dwLowDateTime;
}

// The user of the process's token, copied; empty when it cannot be read.
std::vector<BYTE> ProcessUser(HANDLE process)
{
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_QUERY, &token))
    {
        return {};
    }
    CKernelHandle closing(token);
    DWORD size = 0;
    // This call is meant to fail: it only tells the size, which varies with the length of the SID.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, data.data(), size, &size))
    {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid;
    const BYTE* const bytes = static_cast<const BYTE*>(sid);
    // User.Sid points into data, which goes at the return, so the SID's own bytes are copied out.
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The section's owner is the process's user or the administrators.
bool OwnerTrusted(HANDLE section, HANDLE process)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(section, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    {
        return false;
    }
    std::vector<BYTE> user = ProcessUser(process);
    // owner points into descriptor, so it is compared before LocalFree. The administrators count
    // because Windows can make that group the owner of what an elevated process creates; when the
    // user cannot be read, only they pass.
    const bool trusted = owner != nullptr && IsValidSid(owner) &&
                         ((!user.empty() && EqualSid(owner, user.data())) ||
                          IsWellKnownSid(owner, WinBuiltinAdministratorsSid));
    LocalFree(descriptor);
    return trusted;
}

// With write, the view is one that requests can be written to. The process handle stays open to
// the end, which keeps Windows from giving the id to another process while the block is checked.
void Find(uint32_t processId, bool write, Target& target)
{
    CKernelHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId));
    if (process.Get() == nullptr)
    {
        target.error = GetLastError();
        target.found = target.error == ERROR_ACCESS_DENIED ? Found::NoRights : Found::NoProcess;
        return;
    }
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process.Get(), &creation, &exit, &kernel, &user))
    {
        target.error = GetLastError();
        target.found = Found::NoRights;
        return;
    }
    // Windows reuses process ids, so the creation time goes to ReadLiveBlock along with the id to
    // tell this process from an earlier one.
    const uint64_t created =
        static_cast<uint64_t>(creation.dwHighDateTime) << 32 | creation.dwLowDateTime;
    const std::u16string name = LiveBlockName(processId);
    const DWORD access = FILE_MAP_READ | (write ? FILE_MAP_WRITE : 0);
    // READ_CONTROL is what lets OwnerTrusted ask for the owner.
    target.section = OpenFileMappingW(access | READ_CONTROL, FALSE,
                                      reinterpret_cast<const wchar_t*>(name.c_str()));
    if (target.section == nullptr)
    {
        target.error = GetLastError();
        target.found = target.error == ERROR_ACCESS_DENIED ? Found::NoRights : Found::NoBlock;
        return;
    }
    // Comes before the mapping, so that nothing is read from a section whose owner does not pass.
    if (!OwnerTrusted(target.section, process.Get()))
    {
        target.found = Found::Taken;
        return;
    }
    // A view of the whole block: a smaller section is refused by the reader.
    MEMORY_BASIC_INFORMATION region = {};
    target.block = static_cast<qzLive::CBlock*>(MapViewOfFile(target.section, access, 0, 0, 0));
    if (target.block == nullptr || VirtualQuery(target.block, &region, sizeof(region)) == 0)
    {
        target.error = GetLastError();
        target.found = Found::NoRights;
        return;
    }
    // The host fills a new block in at once; one still empty a moment later is not its own.
    BlockCheck check = BlockCheck::NotReady;
    // NotReady and Unsteady may pass, so they are tried again, 20 times 10 ms apart or about 200
    // ms in all; any other answer is final. If they last, the block counts as Taken.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        check = ReadLiveBlock(*target.block, region.RegionSize, processId, created, target.state);
        if (check != BlockCheck::NotReady && check != BlockCheck::Unsteady)
        {
            break;
        }
        Sleep(10);
    }
    target.found = check == BlockCheck::Trusted ? Found::Live : Found::Taken;
}

std::string Cause(uint32_t processId, const Target& target)
{
    const std::string pid = std::to_string(processId);
    switch (target.found)
    {
    case Found::NoProcess:
        return "no process " + pid + " is running";
    case Found::NoBlock:
        return "process " + pid +
               " has no live block: its logger has not traced yet (the block is made on the first "
               "trace), or it does not use OrvAdLog.dll";
    case Found::Taken:
        return "Local\\OrvAdLog." + pid + " is not process " + pid +
               "'s block: someone else made that name before the "
               "process first traced, so it runs on its registry configuration without live "
               "control";
    case Found::NoRights:
        return "no rights to process " + pid + " or its block (error " +
               std::to_string(target.error) + "): run as its user or elevated";
    case Found::Live:
        break;
    }
    return "";
}

// Puts two spaces before each line and a line end after it: "a\nb" and "a\nb\n" both give "  a\n
// b\n", and empty text stays empty.
std::string Indented(const std::string& text)
{
    std::string out;
    size_t start = 0;
    while (start < text.size())
    {
        const size_t end = text.find('\n', start);
        out += "  " + text.substr(start, end - start) + "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

int RunPs(const Invocation&, const ConfigContext& context)
{
    CKernelHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (snapshot.Get() == INVALID_HANDLE_VALUE)
    {
        context.err.Write("orvlog ps: cannot list the processes (error " +
                          std::to_string(GetLastError()) + ")\n");
        return 1;
    }
    PROCESSENTRY32W entry = {};
    // Process32FirstW fails unless dwSize is set.
    entry.dwSize = sizeof(entry);
    int listed = 0;
    // Taken once, so that all processes are described as of the same moment.
    const uint64_t now = UtcNow();
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
    {
        Target target;
        Find(entry.th32ProcessID, false, target);
        const std::string head = std::to_string(entry.th32ProcessID) + " " +
                                 ToUtf8(std::wstring(entry.szExeFile)) + "\n";
        if (target.found == Found::Live)
        {
            context.out.Write(head + Indented(DescribeLiveState(target.state, now)));
            ++listed;
        }
        else if (target.found == Found::Taken)
        {
            // Shown but not counted: when no process is Live the command still ends with 1. The
            // remaining outcomes are passed over in silence.
            context.out.Write(head + "  not live: " + Cause(entry.th32ProcessID, target) + "\n");
        }
    }
    if (listed == 0)
    {
        context.err.Write("orvlog ps: no process of this session has a live logger\n");
        return 1;
    }
    return 0;
}

int RunLive(const Invocation& invocation, const ConfigContext& context)
{
    const LiveOptions& options = invocation.Get<LiveOptions>();
    // Only a change needs a writable view; showing the state gets by with read access.
    const bool changing = options.reset || options.Changes();
    Target target;
    Find(options.processId, changing, target);
    if (target.found != Found::Live)
    {
        context.err.Write("orvlog live: " + Cause(options.processId, target) + "\n");
        return 1;
    }
    std::string note;
    if (changing)
    {
        LiveRequest request;
        request.reset = options.reset;
        const LiveState& now = target.state;
        // A threshold outside 0 to 3 is replaced by 0: 2 stays 2, but -1 and 7 become 0.
        const int32_t current = now.threshold >= 0 && now.threshold <= 3 ? now.threshold : 0;
        // The request carries all three settings, so those not given on the command line repeat
        // what the block holds now.
        request.level = options.hasLevel ? options.level : current;
        request.toDebugger = options.hasDebugger ? options.debugger : now.toDebugger;
        request.toFile = options.hasFile ? options.file : now.toFile;
        // A second is 10,000,000 ticks, so 60 seconds end the lease 600,000,000 ticks from now;
        // without a duration leaseEnd is 0.
        request.leaseEnd = options.forSeconds != 0 ? UtcNow() + options.forSeconds * 10000000 : 0;
        const uint32_t sequence = WriteLiveRequest(*target.block, request);
        Acknowledgement ack = Acknowledgement::Pending;
        // Up to 100 waits of 20 ms, about 2 s, ended by the first answer; sequence ties that
        // answer to this request.
        for (int attempt = 0; attempt < 100 && ack == Acknowledgement::Pending; ++attempt)
        {
            Sleep(20);
            ack = ReadAcknowledgement(*target.block, sequence);
        }
        if (ack == Acknowledgement::Refused)
        {
            context.err.Write("orvlog live: process " + std::to_string(options.processId) +
                              " refused the change\n");
            return 1;
        }
        // No answer yet is not a failure: the request stays in the block and the command ends with
        // 0.
        if (ack == Acknowledgement::Pending)
        {
            note = "requested: the process takes it on its next trace\n";
        }
        FILETIME creation;
        FILETIME exit;
        FILETIME kernel;
        FILETIME user;
        // Find does not keep the creation time, so it is asked for again to read the block after
        // the change. When the process can no longer be opened, the state from before the request
        // is shown.
        CKernelHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, options.processId));
        if (process.Get() != nullptr &&
            GetProcessTimes(process.Get(), &creation, &exit, &kernel, &user))
        {
            ReadLiveBlock(*target.block, qzLive::kSectionBytes, options.processId,
                          static_cast<uint64_t>(creation.dwHighDateTime) << 32 |
                              creation.dwLowDateTime,
                          target.state);
        }
    }
    context.out.Write("process " + std::to_string(options.processId) + "\n" +
                      Indented(DescribeLiveState(target.state, UtcNow())) + note);
    return 0;
}

} // namespace

const CCommandRunner kPsRunner(PsCommand(), RunPs);
const CCommandRunner kLiveRunner(LiveCommand(), RunLive);

} // namespace orvlog
