// orvlog ps and orvlog live: finding the processes of the session, mapping their control blocks
// and trusting one only when the process made it: its descriptor is the one the host gives it,
// and the record the host keeps in its own memory (qzLive::CProof, read from its modules' section
// tables) holds the random value the block holds (tools/orvlog/machine/Live.h).
#include "tools/orvlog/commands/LiveCommand.h"
#include "tools/orvlog/commands/PsCommand.h"
#include "tools/orvlog/win/Runner.h"

#include "tools/orvlog/machine/Live.h"
#include "tools/orvlog/text/Text.h"

#include <aclapi.h>
#include <psapi.h>
#include <tlhelp32.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace orvlog
{

namespace
{

// Owns one handle and closes it at the end of the scope. Both null and INVALID_HANDLE_VALUE count
// as no handle, because OpenProcess fails with the first and CreateToolhelp32Snapshot with the
// second. Copying is ruled out, as two owners would close the same handle twice.
class CKernelHandle
{
public:
    explicit CKernelHandle(HANDLE handle = nullptr) : m_handle(handle) {}
    ~CKernelHandle()
    {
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

// What Find learns of one process, together with the section and view it opened. The block pointer
// is valid only while its Target lives. Since a Target cannot be copied or moved, RunLive keeps it
// behind a unique_ptr to be able to exchange one for another.
struct Target
{
    BlockKind found = BlockKind::NoBlock;
    HANDLE section = nullptr;
    qzLive::CBlock* block = nullptr;
    LiveState state;
    DWORD error = 0;
    std::string fix;
    // The process's creation time as a FILETIME count, kept so that ReadSteadily can check the
    // block again without opening the process.
    uint64_t created = 0;

    Target() = default;
    Target(const Target&) = delete;
    Target& operator=(const Target&) = delete;
    ~Target()
    {
        // A mapped view keeps the section alive by itself, so closing the handle alone would leak
        // the mapping. Either may be null when Find stopped early.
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

// In FILETIME units of 100 nanoseconds, the same scale as the creation time in Find and the lease
// end in RunLive.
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
    // This first call is meant to fail: it has no buffer and only reports the size needed. A size
    // still 0 means that the query itself was refused.
    GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<BYTE> data(size);
    if (size == 0 || !GetTokenInformation(token, TokenUser, data.data(), size, &size))
    {
        return {};
    }
    const PSID sid = reinterpret_cast<TOKEN_USER*>(data.data())->User.Sid;
    const BYTE* const bytes = static_cast<const BYTE*>(sid);
    // The SID lies inside data, which ends with this function, so its bytes are copied out by
    // their own length.
    return std::vector<BYTE>(bytes, bytes + GetLengthSid(sid));
}

// The section's owner and DACL are the ones the host gives its block.
bool DescriptorTrusted(HANDLE section, HANDLE process)
{
    // The owner and the DACL point into the descriptor that GetSecurityInfo allocates, so it is
    // freed only after the comparison. The section handle must have been opened with READ_CONTROL,
    // as Find does.
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(section, SE_KERNEL_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner, nullptr,
                        &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
    {
        return false;
    }
    const std::vector<BYTE> user = ProcessUser(process);
    // The order matters: the owner is checked for null and validity, and the user for being empty,
    // before their bytes are handed on. A process whose token cannot be read therefore fails the
    // check.
    const bool trusted = owner != nullptr && IsValidSid(owner) && !user.empty() &&
                         DescriptorIsTheHosts(static_cast<const uint8_t*>(owner),
                                              reinterpret_cast<const uint8_t*>(dacl), user.data());
    LocalFree(descriptor);
    return trusted;
}

// Succeeds only when the whole range was read. The range check comes before the cast because a
// 32-bit build would cut a 64-bit address short: for 64 bytes there, any address above 0xFFFFFFBF
// is refused instead of wrapping round.
bool ReadExactly(HANDLE process, uint64_t address, void* into, size_t bytes, DWORD& error)
{
    SIZE_T read = 0;
    if (address > UINTPTR_MAX - bytes ||
        !ReadProcessMemory(process, reinterpret_cast<LPCVOID>(static_cast<uintptr_t>(address)),
                           into, bytes, &read) ||
        read != bytes)
    {
        error = GetLastError();
        return false;
    }
    return true;
}

// Where the process's modules lie. Wine's module snapshot of a 32-bit process from a 64-bit one
// fails (ERROR_NOACCESS), so the list of modules comes first; the snapshot serves where that
// list is refused.
bool ModuleBases(HANDLE process, uint32_t processId, std::vector<uint64_t>& bases, DWORD& error)
{
    std::vector<HMODULE> modules(256);
    // The process may load modules between two calls, so the list grows with some room to spare
    // and is asked for again. In a 64-bit build 300 modules need 2400 bytes against the first
    // 2048; the list grows to 316 entries and the next call has room for 2528 bytes.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        DWORD needed = 0;
        const DWORD capacity = static_cast<DWORD>(modules.size() * sizeof(HMODULE));
        if (!K32EnumProcessModulesEx(process, modules.data(), capacity, &needed, LIST_MODULES_ALL))
        {
            error = GetLastError();
            break;
        }
        if (needed <= capacity)
        {
            for (size_t i = 0; i < needed / sizeof(HMODULE); ++i)
            {
                // A module's handle is its base address in the process it is loaded in, which is
                // what ReadProof adds its offsets to.
                bases.push_back(reinterpret_cast<uintptr_t>(modules[i]));
            }
            return true;
        }
        modules.resize(needed / sizeof(HMODULE) + 16);
    }
    // A snapshot can fail while the process is loading or unloading modules, so a failure is tried
    // again. TH32CS_SNAPMODULE32 adds the 32-bit modules when a 64-bit orvlog asks.
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        const HANDLE snapshot =
            CreateToolhelp32Snapshot(TH32CS_SNAPMODULE | TH32CS_SNAPMODULE32, processId);
        if (snapshot == INVALID_HANDLE_VALUE)
        {
            error = GetLastError();
            continue;
        }
        CKernelHandle closing(snapshot);
        MODULEENTRY32W entry = {};
        // Module32FirstW fails unless the size is set beforehand.
        entry.dwSize = sizeof(entry);
        for (BOOL more = Module32FirstW(snapshot, &entry); more;
             more = Module32NextW(snapshot, &entry))
        {
            bases.push_back(reinterpret_cast<uintptr_t>(entry.modBaseAddr));
        }
        return true;
    }
    return false;
}

// The records of the process's modules (qzLive::CProof), found through each module's section
// table: the one whose random value the block holds proves that the process made it.
ProofRead ReadProof(HANDLE process, uint32_t processId, uint64_t random, uint64_t& view,
                    DWORD& error)
{
    std::vector<uint64_t> bases;
    if (!ModuleBases(process, processId, bases, error))
    {
        return ProofRead::NoAccess;
    }
    ProofRead found = ProofRead::Absent;
    for (const uint64_t base : bases)
    {
        IMAGE_DOS_HEADER dos = {};
        DWORD signature = 0;
        IMAGE_FILE_HEADER file = {};
        if (!ReadExactly(process, base, &dos, sizeof(dos), error))
        {
            // Being denied access ends the search, as the other modules belong to the same
            // process. Another error skips just this module, which may have been unloaded since it
            // was listed.
            if (error == ERROR_ACCESS_DENIED)
            {
                return ProofRead::NoAccess;
            }
            continue;
        }
        const uint64_t headers = base + static_cast<uint32_t>(dos.e_lfanew);
        // Each test guards the next: the headers are read only after the DOS mark matches, and the
        // file header only after the PE signature does. The count comes from the other process's
        // memory, so it is limited before it sizes the vector: 96 headers of 40 bytes are 3840
        // bytes.
        if (dos.e_magic != IMAGE_DOS_SIGNATURE ||
            !ReadExactly(process, headers, &signature, sizeof(signature), error) ||
            signature != IMAGE_NT_SIGNATURE ||
            !ReadExactly(process, headers + 4, &file, sizeof(file), error) ||
            file.NumberOfSections > 96)
        {
            continue;
        }
        // The table follows the 4-byte signature, the 20-byte file header and the optional header,
        // whose size differs between 32-bit and 64-bit modules and is therefore taken from the
        // file header. With headers at 0x100 and an optional header of 0xF0 bytes, the table
        // begins at 0x208.
        std::vector<IMAGE_SECTION_HEADER> sections(file.NumberOfSections);
        if (!ReadExactly(process, headers + 4 + sizeof(file) + file.SizeOfOptionalHeader,
                         sections.data(), sections.size() * sizeof(IMAGE_SECTION_HEADER), error))
        {
            continue;
        }
        for (const IMAGE_SECTION_HEADER& section : sections)
        {
            qzLive::CProof proof{};
            // The name is compared over its full field, since a section name that fills it has no
            // terminating zero. The tag and the process id must match too before the record counts
            // at all.
            if (std::memcmp(section.Name, qzLive::kProofSection, sizeof(section.Name)) != 0 ||
                !ReadExactly(process, base + section.VirtualAddress, &proof, sizeof(proof),
                             error) ||
                proof.tag.load() != qzLive::kProofTag || proof.processId.load() != processId)
            {
                continue;
            }
            // Set before the random value is compared, because SameSection needs the view's
            // address precisely when the values differ. With several records that do not match,
            // the last one's view is kept.
            view = static_cast<uint64_t>(proof.viewHigh.load()) << 32 | proof.viewLow.load();
            if ((static_cast<uint64_t>(proof.randomHigh.load()) << 32 | proof.randomLow.load()) ==
                random)
            {
                return ProofRead::Verified;
            }
            // A mismatch does not end the search: a later record, in this module or another, may
            // still match and return Verified.
            found = ProofRead::Mismatch;
        }
    }
    return found;
}

// The host's view holds what this one does: the same section, whose random value someone
// overwrote. Read a few times, as the host may write between the two readings.
bool SameSection(HANDLE process, uint64_t view, const qzLive::CBlock& block)
{
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        qzLive::CHeader theirs{};
        DWORD error = 0;
        // An unreadable view is a final no, while differing bytes are compared again after a short
        // sleep.
        if (!ReadExactly(process, view, &theirs, sizeof(theirs), error))
        {
            return false;
        }
        if (std::memcmp(&theirs, &block.header, sizeof(theirs)) == 0)
        {
            return true;
        }
        Sleep(5);
    }
    return false;
}

// A 32-bit orvlog on 64-bit Windows cannot read a 64-bit process's modules.
bool OtherBitness(HANDLE process)
{
    BOOL self = FALSE;
    BOOL host = FALSE;
    // Under WOW64 orvlog is 32-bit on 64-bit Windows, and a process that is not under it there is
    // 64-bit. In a 64-bit orvlog, on 32-bit Windows or when a query fails, the answer is false.
    return IsWow64Process(GetCurrentProcess(), &self) && self && IsWow64Process(process, &host) &&
           !host;
}

// Fills a new Target by opening the process, then its section, then the view, and by comparing the
// block with the process's own memory. Once the section has been asked for, every way out goes
// through judge, which turns the facts gathered so far into the kind. With write, the view can
// also be written, which RunLive needs for a change.
void Find(uint32_t processId, bool write, Target& target)
{
    // When reading its memory is refused, the process is opened with the lesser right, which still
    // gives its creation time and token. The block can then be found and its descriptor compared,
    // and canRead records that the proof is out of reach.
    HANDLE opened = OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE, processId);
    const bool canRead = opened != nullptr;
    if (!canRead)
    {
        opened = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    }
    CKernelHandle process(opened);
    if (process.Get() == nullptr)
    {
        // Read before any other call can overwrite it. Denied access shows that the process
        // exists; other errors are taken as no such process.
        target.error = GetLastError();
        target.found =
            target.error == ERROR_ACCESS_DENIED ? BlockKind::NoRights : BlockKind::NoProcess;
        return;
    }
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    if (!GetProcessTimes(process.Get(), &creation, &exit, &kernel, &user))
    {
        target.error = GetLastError();
        target.found = BlockKind::NoRights;
        return;
    }
    const uint64_t created =
        static_cast<uint64_t>(creation.dwHighDateTime) << 32 | creation.dwLowDateTime;
    target.created = created;
    const std::u16string name = LiveBlockName(processId);
    const DWORD access = FILE_MAP_READ | (write ? FILE_MAP_WRITE : 0);
    BlockFacts facts;
    // Each step needs the one before; the facts not reached keep the values that fail.
    const auto judge = [&]
    {
        target.found = JudgeBlock(facts, target.fix);
        // Copied only when opening the section failed, so that an error left by ReadProof is not
        // overwritten with 0.
        if (facts.openError != 0)
        {
            target.error = facts.openError;
        }
    };
    // READ_CONTROL is asked for the handle alone, as DescriptorTrusted reads the owner and DACL
    // through it; the view is mapped with the plain access. The cast holds because wchar_t has 16
    // bits on Windows.
    target.section = OpenFileMappingW(access | READ_CONTROL, FALSE,
                                      reinterpret_cast<const wchar_t*>(name.c_str()));
    if (target.section == nullptr)
    {
        facts.openError = GetLastError();
        judge();
        return;
    }
    facts.descriptorTrusted = DescriptorTrusted(target.section, process.Get());
    // A view of the whole block: a smaller section is refused by the reader.
    MEMORY_BASIC_INFORMATION region = {};
    if (facts.descriptorTrusted)
    {
        // A length of 0 maps the section to its end, whatever its size, so the size must be asked
        // of VirtualQuery. It is compared with sizeof(CBlock) before any field is touched, and
        // later bounds ReadLiveBlock.
        target.block = static_cast<qzLive::CBlock*>(MapViewOfFile(target.section, access, 0, 0, 0));
        facts.wholeView = target.block != nullptr &&
                          VirtualQuery(target.block, &region, sizeof(region)) != 0 &&
                          region.RegionSize >= sizeof(qzLive::CBlock);
    }
    if (!facts.wholeView)
    {
        judge();
        return;
    }
    facts.otherBitness = OtherBitness(process.Get());
    facts.canRead = canRead;
    if (facts.otherBitness || !facts.canRead)
    {
        judge();
        return;
    }
    // The host records its proof right after it fills its block in: one without a proof a moment
    // later is not its own.
    uint64_t view = 0;
    // Only an absent proof is waited for, up to 20 times 10 ms or about 200 ms. A match, a
    // mismatch or a refusal ends the loop at once.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        facts.proof =
            ReadProof(process.Get(), processId, BlockProof(*target.block), view, target.error);
        if (facts.proof != ProofRead::Absent)
        {
            break;
        }
        Sleep(10);
    }
    // The comparison runs only after a mismatch, the one case in which it matters and in which
    // view has been set by a record.
    facts.sameSection =
        facts.proof == ProofRead::Mismatch && SameSection(process.Get(), view, *target.block);
    // A block being filled in or changed reads as NotReady or Unsteady, so these two are tried
    // again; other answers are final. The loop runs whatever the proof was, and judge weighs both.
    for (int attempt = 0; attempt < 20; ++attempt)
    {
        facts.check =
            ReadLiveBlock(*target.block, region.RegionSize, processId, created, target.state);
        if (facts.check != BlockCheck::NotReady && facts.check != BlockCheck::Unsteady)
        {
            break;
        }
        Sleep(10);
    }
    judge();
}

std::string Cause(uint32_t processId, const Target& target)
{
    return DescribeBlockKind(processId, target.found, target.fix, target.error);
}

// Puts two spaces before each line and ends each with a line end, even a last one that had none:
// "a\nb" becomes "  a\n  b\n". Empty text stays empty.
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

// Runs Find, without write access, on each process of one snapshot. The exit code is 0 only when
// at least one block is Live; blocks printed with a cause do not count.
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
    entry.dwSize = sizeof(entry);
    int listed = 0;
    // Taken once, so that all the states listed are described relative to the same moment.
    const uint64_t now = UtcNow();
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
    {
        // Made anew for each process, so that its view and section are released before the next
        // one is looked at.
        Target target;
        Find(entry.th32ProcessID, false, target);
        const std::string head =
            PidText(entry.th32ProcessID) + " " + ToUtf8(std::wstring(entry.szExeFile)) + "\n";
        if (target.found == BlockKind::Live)
        {
            context.out.Write(head + Indented(DescribeLiveState(target.state, now)));
            ++listed;
        }
        else if (target.found == BlockKind::Squatted || target.found == BlockKind::NotMade ||
                 target.found == BlockKind::Damaged || target.found == BlockKind::Unverified)
        {
            context.out.Write(head + "  " + Cause(entry.th32ProcessID, target) + "\n");
        }
    }
    if (listed == 0)
    {
        context.err.Write("orvlog ps: no process of this session has a live logger\n");
        return 1;
    }
    return 0;
}

// Reads the block until it reads whole, for up to the wait.
bool ReadSteadily(uint32_t processId, Target& target)
{
    // Unsigned subtraction keeps the wait right when the tick count wraps: from 0xFFFFFFF0 to 0x10
    // is 32 ms. The block is read at least once, and target must hold a mapped view.
    const DWORD start = GetTickCount();
    do
    {
        if (ReadLiveBlock(*target.block, qzLive::kSectionBytes, processId, target.created,
                          target.state) == BlockCheck::Trusted)
        {
            return true;
        }
        Sleep(20);
    } while (GetTickCount() - start < kRequestWaitMs);
    return false;
}

// Shows the state of one process and, when options ask for it, changes it first: claim the
// request, write it, wait for the acknowledgement, release the claim and read the state again.
// Only a change asks Find for a writable view.
int RunLive(const Invocation& invocation, const ConfigContext& context)
{
    const LiveOptions& options = invocation.Get<LiveOptions>();
    const bool changing = options.reset || options.Changes();
    auto found = std::make_unique<Target>();
    Find(options.processId, changing, *found);
    if (changing && found->found == BlockKind::Damaged)
    {
        // A gate that lets every trace through brings the next one to the logger, which mends
        // its block from its own copy.
        found->block->gate.store(0x80000000U, std::memory_order_relaxed);
        const DWORD start = GetTickCount();
        do
        {
            Sleep(20);
            // Looked at through a second Target, so that the damaged one stays mapped until a Live
            // one replaces it. The replacement also ends the loop; any other result is dropped and
            // the wait goes on.
            auto again = std::make_unique<Target>();
            Find(options.processId, changing, *again);
            if (again->found == BlockKind::Live)
            {
                found = std::move(again);
            }
        } while (found->found == BlockKind::Damaged && GetTickCount() - start < kRequestWaitMs);
    }
    Target& target = *found;
    if (target.found != BlockKind::Live)
    {
        context.err.Write("orvlog live: " + Cause(options.processId, target) + "\n");
        return 1;
    }
    std::string note;
    if (changing)
    {
        qzLive::CBlock& block = *target.block;
        const DWORD waitStart = GetTickCount();
        uint32_t claim = 0;
        // Several orvlog processes may ask at once, so the request is claimed before it is
        // written. The claim value obtained here is what ReleaseRequest takes back. Giving up
        // needs no release, as nothing was claimed.
        while (!TryClaimRequest(block, GetCurrentProcessId(), GetTickCount(), claim))
        {
            if (GetTickCount() - waitStart >= kRequestWaitMs)
            {
                context.err.Write("orvlog live: a request from process " +
                                  std::to_string(RequestOwner(block)) + " is pending (process " +
                                  std::to_string(options.processId) +
                                  " has not taken it yet); try again once it is taken\n");
                return 1;
            }
            Sleep(10);
        }
        // The wait for the acknowledgement is counted from here, so the read of the state below
        // uses up part of it.
        const DWORD claimed = GetTickCount();
        // Read again now that the claim is held, as another request may have changed the state
        // since Find read it.
        ReadSteadily(options.processId, target);
        const LiveRequest start = StartingPoint(block, target.state);
        LiveRequest request;
        request.reset = options.reset;
        // A request carries all the settings, so those not given are filled in from the starting
        // point. With only a level given, the debugger and file outputs keep their present values.
        request.level = options.hasLevel ? options.level : start.level;
        request.toDebugger = options.hasDebugger ? options.debugger : start.toDebugger;
        request.toFile = options.hasFile ? options.file : start.toFile;
        // Seconds become FILETIME units: 60 seconds add 600000000 to the present time. Without a
        // duration the end is 0.
        request.leaseEnd = options.forSeconds != 0 ? UtcNow() + options.forSeconds * 10000000 : 0;
        const uint32_t sequence = WriteLiveRequest(block, request);
        Acknowledgement ack = Acknowledgement::Pending;
        while (ack == Acknowledgement::Pending && GetTickCount() - claimed < kRequestWaitMs)
        {
            Sleep(20);
            ack = ReadAcknowledgement(block, sequence);
        }
        // Comes before the returns below, so that a refused or unanswered request does not leave
        // the claim held.
        ReleaseRequest(block, claim);
        if (ack == Acknowledgement::Refused)
        {
            context.err.Write("orvlog live: process " + std::to_string(options.processId) +
                              " refused the change\n");
            return 1;
        }
        // No answer in time is not a failure: the request stays written in the block, the note
        // says so and the exit code is 0.
        if (ack == Acknowledgement::Pending)
        {
            note = "requested: the process takes it on its next trace\n";
        }
        // Without this the output would show the settings from before the change.
        ReadSteadily(options.processId, target);
    }
    context.out.Write("process " + PidText(options.processId) + "\n" +
                      Indented(DescribeLiveState(target.state, UtcNow())) + note);
    return 0;
}

} // namespace

const CCommandRunner kPsRunner(PsCommand(), RunPs);
const CCommandRunner kLiveRunner(LiveCommand(), RunLive);

} // namespace orvlog
