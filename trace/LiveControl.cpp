// The logger's side of live control: creating the block with its security descriptor, taking
// requests, ending leases and publishing the state in effect (LiveControl.h, LiveBlock.h).
//
// The section is created new or not at all: a name that exists already belongs to someone who
// made it first, and a block that someone else can write before this process fills it cannot be
// trusted by the tools. Its descriptor admits this process's user, the administrators and
// SYSTEM, and no one else; its owner, which the tools check, is the user (Wine keeps a descriptor
// as given, so an owner left out stays out). Nothing here reports a failure: the logger runs on
// as configured.
#include "trace/DebugOutput.h"

#include <new>

namespace
{

using qzLive::CBlock;

// Found by orvlog through the DLL's section table; never moved or copied.
__attribute__((section(".orvlive"), used)) qzLive::CProof g_liveProof{};

// The tag is not touched here: CreateLiveBlock stores it after this call and CloseLiveBlock clears
// it before, so the other fields change while the tag does not vouch for them. The 64-bit values
// are split into halves, so a view at 0x140000000 becomes low 0x40000000 and high 1.
void StoreProof(uint32_t processId, uint64_t random, uint64_t view)
{
    g_liveProof.processId.store(processId, std::memory_order_relaxed);
    g_liveProof.randomLow.store(static_cast<uint32_t>(random), std::memory_order_relaxed);
    g_liveProof.randomHigh.store(static_cast<uint32_t>(random >> 32), std::memory_order_relaxed);
    g_liveProof.viewLow.store(static_cast<uint32_t>(view), std::memory_order_relaxed);
    g_liveProof.viewHigh.store(static_cast<uint32_t>(view >> 32), std::memory_order_relaxed);
}

// Both callers copy from the logger's own m_live.header into the shared block. The magic is stored
// last and with release ordering, so a reader that sees it with acquire ordering also sees the
// fields stored before it.
void CopyHeader(const qzLive::CHeader& from, qzLive::CHeader& to)
{
    to.version.store(from.version.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.size.store(from.size.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.processId.store(from.processId.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.creationLow.store(from.creationLow.load(std::memory_order_relaxed),
                         std::memory_order_relaxed);
    to.creationHigh.store(from.creationHigh.load(std::memory_order_relaxed),
                          std::memory_order_relaxed);
    to.proofLow.store(from.proofLow.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.proofHigh.store(from.proofHigh.load(std::memory_order_relaxed), std::memory_order_relaxed);
    to.magic.store(from.magic.load(std::memory_order_relaxed), std::memory_order_release);
}

// Walks both headers as arrays of eight words starting at the magic. This holds while CHeader has
// nothing but Word fields with magic first; a field of another type would break the walk.
bool SameHeader(const qzLive::CHeader& a, const qzLive::CHeader& b)
{
    const qzLive::Word* const left = &a.magic;
    const qzLive::Word* const right = &b.magic;
    for (size_t i = 0; i < sizeof(qzLive::CHeader) / sizeof(qzLive::Word); ++i)
    {
        if (left[i].load(std::memory_order_relaxed) != right[i].load(std::memory_order_relaxed))
        {
            return false;
        }
    }
    return true;
}

const WCHAR kNamePrefix[] = QZ_T("Local\\OrvAdLog.");

// "Local\OrvAdLog." and the id in decimal.
void BuildName(WCHAR* name, DWORD processId)
{
    WCHAR* out = name;
    for (const WCHAR* in = kNamePrefix; *in != 0; ++in)
    {
        *out++ = *in;
    }
    // Ten digits hold the largest DWORD, 4294967295. The loop yields them lowest first, so id 4711
    // is stored as 1, 1, 7, 4 and copied out backwards; do-while makes an id of 0 give one digit.
    WCHAR digits[10];
    int count = 0;
    do
    {
        digits[count++] = static_cast<WCHAR>(QZ_T('0') + processId % 10);
        processId /= 10;
    } while (processId != 0);
    while (count > 0)
    {
        *out++ = digits[--count];
    }
    *out = 0;
}

// The prefix's size counts its terminator, so this is 15 characters, 10 digits and the NUL: 26.
constexpr int kNameCapacity = sizeof(kNamePrefix) / sizeof(WCHAR) + 10;

uint64_t Join(uint32_t high, uint32_t low)
{
    // The cast has to come before the shift: shifting a 32-bit value by 32 is undefined.
    return static_cast<uint64_t>(high) << 32 | low;
}

uint64_t UtcNow()
{
    // This is the system clock in units of 100 nanoseconds, the same scale as a lease's end, so
    // setting the clock forward or back brings a lease's end nearer or moves it away.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return Join(now.dwHighDateTime, now.dwLowDateTime);
}

// The descriptor of the section, in storage of its own: no allocation.
class CSectionSecurity
{
public:
    // Fills the buffers in the order they depend on each other: the three SIDs, the access list
    // sized from them, the descriptor that points at the list and at the user's SID, and last the
    // attributes. False at the first call that fails; Attributes() is meant to be used after true.
    // The descriptor holds pointers into this object, so the object must stay where it is until
    // the section is created.
    bool Build()
    {
        HANDLE token = nullptr;
        if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        {
            return false;
        }
        DWORD size = 0;
        // The SID is written into the same buffer behind the TOKEN_USER, and User.Sid points at it
        // there. The token is therefore closed right away, before the result is tested, and no
        // path leaks it.
        const BOOL got =
            GetTokenInformation(token, TokenUser, m_tokenUser, sizeof(m_tokenUser), &size);
        CloseHandle(token);
        DWORD systemSize = sizeof(m_system);
        DWORD adminsSize = sizeof(m_admins);
        if (!got || !CreateWellKnownSid(WinLocalSystemSid, nullptr, m_system, &systemSize) ||
            !CreateWellKnownSid(WinBuiltinAdministratorsSid, nullptr, m_admins, &adminsSize))
        {
            return false;
        }
        const PSID user = reinterpret_cast<TOKEN_USER*>(m_tokenUser)->User.Sid;
        const PSID sids[3] = {user, m_admins, m_system};
        DWORD aclBytes = sizeof(ACL);
        for (const PSID sid : sids)
        {
            // An ACCESS_ALLOWED_ACE already counts the SID's first DWORD as SidStart, so one DWORD
            // is taken off before the SID's full length is added. For SYSTEM, whose SID has 12
            // bytes, that is 12 - 4 + 12 = 20 bytes.
            aclBytes += sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD) + GetLengthSid(sid);
        }
        if (aclBytes > sizeof(m_acl) ||
            !InitializeAcl(reinterpret_cast<PACL>(m_acl), aclBytes, ACL_REVISION))
        {
            return false;
        }
        for (const PSID sid : sids)
        {
            if (!AddAccessAllowedAce(reinterpret_cast<PACL>(m_acl), ACL_REVISION,
                                     SECTION_ALL_ACCESS, sid))
            {
                return false;
            }
        }
        if (!InitializeSecurityDescriptor(&m_descriptor, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_descriptor, TRUE, reinterpret_cast<PACL>(m_acl), FALSE) ||
            !SetSecurityDescriptorOwner(&m_descriptor, user, FALSE))
        {
            return false;
        }
        m_attributes.nLength = sizeof(m_attributes);
        m_attributes.lpSecurityDescriptor = &m_descriptor;
        // A child process does not inherit the section's handle.
        m_attributes.bInheritHandle = FALSE;
        return true;
    }

    LPSECURITY_ATTRIBUTES Attributes() { return &m_attributes; }

private:
    // The byte arrays are used as structures through casts, hence the alignment. Each has room for
    // the largest SID, and m_acl for three entries of that size.
    alignas(8) BYTE m_tokenUser[sizeof(TOKEN_USER) + SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE m_system[SECURITY_MAX_SID_SIZE] = {};
    alignas(8) BYTE m_admins[SECURITY_MAX_SID_SIZE] = {};
    alignas(
        8) BYTE m_acl[sizeof(ACL) + 3 * (sizeof(ACCESS_ALLOWED_ACE) + SECURITY_MAX_SID_SIZE)] = {};
    SECURITY_DESCRIPTOR m_descriptor = {};
    SECURITY_ATTRIBUTES m_attributes = {};
};

} // namespace

const qzLive::CProof& qzLive::OwnProof()
{
    return g_liveProof;
}

// Gathers what can fail first: the descriptor, the process times, the random value, the section
// and its view. Each early return comes before m_live is changed, so the logger goes on with the
// block it had. After the view exists nothing here can fail, and the remaining steps run from
// private to visible: header copy, gate, state, magic, proof.
void CDebugOutput::CreateLiveBlock()
{
    if (m_live.Live())
    {
        return;
    }
    CSectionSecurity security;
    FILETIME creation;
    FILETIME exit;
    FILETIME kernel;
    FILETIME user;
    uint64_t random = 0;
    // SystemFunction036 is the exported name of RtlGenRandom. The creation time goes into the
    // header beside the process id because Windows reuses ids.
    if (!security.Build() ||
        !GetProcessTimes(GetCurrentProcess(), &creation, &exit, &kernel, &user) ||
        !SystemFunction036(&random, sizeof(random)))
    {
        return;
    }
    WCHAR name[kNameCapacity];
    const DWORD processId = GetCurrentProcessId();
    BuildName(name, processId);
    // INVALID_HANDLE_VALUE asks for memory backed by the paging file rather than by a file on
    // disk.
    const HANDLE section = CreateFileMappingW(INVALID_HANDLE_VALUE, security.Attributes(),
                                              PAGE_READWRITE, 0, qzLive::kSectionBytes, name);
    if (section == nullptr)
    {
        return;
    }
    // For a name that exists the call still succeeds and returns a handle to the existing section;
    // the last error alone tells the two cases apart, so it must be read before another call can
    // change it.
    if (GetLastError() == ERROR_ALREADY_EXISTS)
    {
        CloseHandle(section);
        return;
    }
    void* const view =
        MapViewOfFile(section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, qzLive::kSectionBytes);
    if (view == nullptr)
    {
        CloseHandle(section);
        return;
    }
    // A new section is zeroed; every field is a 32-bit atomic, whose zero is a valid value.
    CBlock* const block = new (view) CBlock;
    // The header is composed in the logger's own memory and copied to the block below.
    // FollowLiveControl later compares the block with this copy, and TakeLiveChange restores it
    // from here.
    qzLive::CHeader& header = m_live.header;
    header.version.store(qzLive::kVersion, std::memory_order_relaxed);
    header.size.store(sizeof(CBlock), std::memory_order_relaxed);
    header.processId.store(processId, std::memory_order_relaxed);
    header.creationLow.store(creation.dwLowDateTime, std::memory_order_relaxed);
    header.creationHigh.store(creation.dwHighDateTime, std::memory_order_relaxed);
    header.proofLow.store(static_cast<uint32_t>(random), std::memory_order_relaxed);
    header.proofHigh.store(static_cast<uint32_t>(random >> 32), std::memory_order_relaxed);
    // The gate gets its value before RepublishGate hands out its address. A zeroed gate would pass
    // each trace on to the logger.
    block->gate.store(WantedGate(), std::memory_order_relaxed);
    m_live.section = section;
    m_live.block = block;
    RepublishGate();
    // The state is complete before CopyHeader stores the magic, so a reader that waits for the
    // magic does not find an empty state.
    PublishLiveState();
    header.magic.store(qzLive::kMagic, std::memory_order_relaxed);
    CopyHeader(header, block->header);
    StoreProof(processId, random, reinterpret_cast<uintptr_t>(view));
    // The tag comes last, with release ordering: whoever sees it finds the process id, the random
    // value and the view's address already in place.
    g_liveProof.tag.store(qzLive::kProofTag, std::memory_order_release);
}

// Undoes CreateLiveBlock in reverse. The proof is withdrawn first, then m_live.block goes back to
// the local block and the gate pointers follow it, and then the view is unmapped; unmapping
// earlier would leave those pointers on memory that is gone. Counters added later land in
// m_live.local.
void CDebugOutput::CloseLiveBlock()
{
    if (!m_live.Live())
    {
        return;
    }
    CBlock* const view = m_live.block;
    g_liveProof.tag.store(0, std::memory_order_release);
    StoreProof(0, 0, 0);
    m_live.block = &m_live.local;
    RepublishGate();
    UnmapViewOfFile(view);
    CloseHandle(m_live.section);
    m_live.section = nullptr;
}

// The settings in effect: the registry's unless a live change is in force. A change is packed into
// one atomic word, so its threshold and outputs come from a single load and belong together. Level
// 2 with outputs 2 gives threshold 2, no debugger output, file output on.
qzLive::CRecord CDebugOutput::CurrentRecord() const
{
    const uint32_t record = m_live.record.load(std::memory_order_acquire);
    if ((record & qzLive::kInForce) == 0)
    {
        return {m_nDebugType, m_bOutputToDebugger != 0, m_bOutputToFile != 0};
    }
    const uint32_t outputs = record >> qzLive::kOutputShift;
    return {static_cast<LONG>(record & qzLive::kThresholdMask),
            (outputs & qzLive::kToDebugger) != 0, (outputs & qzLive::kToFile) != 0};
}

uint32_t CDebugOutput::WantedGate() const
{
    const uint32_t record = m_live.record.load(std::memory_order_acquire);
    // The Event Log output's threshold is never wider than the registry's, so only a live change
    // can make it matter.
    if ((record & qzLive::kInForce) == 0)
    {
        return qzLive::GateOf(m_nDebugType);
    }
    // A leased change keeps the registry's threshold in the gate as well, because the lease's end
    // is noticed on a line that reaches the logger: with registry 2 and a leased level 0 the gate
    // stays at 2, where a closed one would let no line through to end the lease. Without a lease,
    // level 0 and an event threshold of 3 give 3, so errors still reach the Event Log.
    const LONG threshold = static_cast<LONG>(record & qzLive::kThresholdMask);
    return qzLive::GateOf(qzLive::Wider(
        (record & qzLive::kLeased) != 0 ? qzLive::Wider(m_nDebugType, threshold) : threshold,
        m_nEventThreshold));
}

// Read without the lock, so a race only makes the lock be taken once for nothing.
void CDebugOutput::FollowLiveControl()
{
    if (!m_live.Live())
    {
        return;
    }
    const CBlock& block = *m_live.block;
    const uint32_t record = m_live.record.load(std::memory_order_acquire);
    // Any of four differences makes a change due: a request number not yet taken, a gate other
    // than the wanted one, a state sequence other than the one last published, or an altered
    // header. TakeLiveChange settles each of them, as it rewrites the gate, the state and, where
    // needed, the header.
    bool due = block.request.sequence.load(std::memory_order_relaxed) !=
                   m_live.taken.load(std::memory_order_relaxed) ||
               block.gate.load(std::memory_order_relaxed) != WantedGate() ||
               block.state.sequence.load(std::memory_order_relaxed) !=
                   m_live.published.load(std::memory_order_relaxed) ||
               !SameHeader(block.header, m_live.header);
    // The clock is read just when a lease runs and nothing else is due, which spares the other
    // lines the call.
    if (!due && (record & qzLive::kLeased) != 0)
    {
        due = UtcNow() >= Join(m_live.leaseHigh.load(std::memory_order_relaxed),
                               m_live.leaseLow.load(std::memory_order_relaxed));
    }
    if (due)
    {
        TakeLiveChange();
    }
}

// A request is read between two readings of its sequence number, every field with acquire
// ordering so that the second reading cannot move before them: one that changed meanwhile, or
// is odd (being written), is taken on a later line. An odd number is remembered all the same, so
// that a writer that never finishes costs no lock per line.
void CDebugOutput::TakeLiveChange()
{
    // Without the lock nothing is marked as taken, so the change is still due on the next line.
    if (!Lock())
    {
        return;
    }
    CBlock& block = *m_live.block;
    if (m_live.Live() && !SameHeader(block.header, m_live.header))
    {
        // The magic is cleared before the other fields are rewritten, and CopyHeader puts it back
        // as its last store.
        block.header.magic.store(0, std::memory_order_relaxed);
        CopyHeader(m_live.header, block.header);
    }
    uint32_t record = m_live.record.load(std::memory_order_relaxed);
    // 0 stands for no acknowledgement, as it is never a request's number. The result starts as
    // refused, so an unknown kind or a value out of range needs no branch of its own.
    uint32_t acknowledged = 0;
    uint32_t result = qzLive::kRefused;
    const qzLive::CRequest& request = block.request;
    const uint32_t sequence = request.sequence.load(std::memory_order_acquire);
    if (sequence != m_live.taken.load(std::memory_order_relaxed))
    {
        const uint32_t kind = request.kind.load(std::memory_order_acquire);
        const uint32_t level = request.level.load(std::memory_order_acquire);
        const uint32_t outputs = request.outputs.load(std::memory_order_acquire);
        const uint32_t leaseLow = request.leaseLow.load(std::memory_order_acquire);
        const uint32_t leaseHigh = request.leaseHigh.load(std::memory_order_acquire);
        // With 6 read first and 7 the second time, a writer has started over: the fields may be
        // mixed, so 6 is neither applied nor remembered. A first reading of 7 is remembered
        // without an acknowledgement, and the finished request, 8, then differs from it and is
        // taken.
        const bool whole = (sequence & 1) == 0 && sequence != 0 &&
                           request.sequence.load(std::memory_order_relaxed) == sequence;
        if (whole || (sequence & 1) != 0)
        {
            m_live.taken.store(sequence, std::memory_order_relaxed);
        }
        if (whole)
        {
            acknowledged = sequence;
            if (kind == qzLive::kRequestReset)
            {
                // A record of 0 has no change in force, which brings the registry's settings back.
                record = 0;
                result = qzLive::kTaken;
            }
            else if (kind == qzLive::kRequestChange && level <= 3 &&
                     outputs <= (qzLive::kToDebugger | qzLive::kToFile))
            {
                const bool leased = (leaseLow | leaseHigh) != 0;
                // The lease's end is stored before the record that refers to it. The record's
                // release store below makes a thread that reads the new record with acquire
                // ordering see this end too.
                m_live.leaseLow.store(leaseLow, std::memory_order_relaxed);
                m_live.leaseHigh.store(leaseHigh, std::memory_order_relaxed);
                // The checks above keep level and outputs within 0 to 3, two bits each. Level 1
                // with both outputs and no lease becomes kInForce | 1 | 3 << kOutputShift.
                record = qzLive::kInForce | (leased ? qzLive::kLeased : 0) | level |
                         outputs << qzLive::kOutputShift;
                result = qzLive::kTaken;
            }
        }
    }
    // This also meets a request taken just now: one whose lease has already ended is acknowledged
    // as taken, yet the registry's settings stay in effect.
    if ((record & qzLive::kLeased) != 0 &&
        UtcNow() >= Join(m_live.leaseHigh.load(std::memory_order_relaxed),
                         m_live.leaseLow.load(std::memory_order_relaxed)))
    {
        record = 0;
    }
    if ((record & qzLive::kInForce) == 0)
    {
        m_live.leaseLow.store(0, std::memory_order_relaxed);
        m_live.leaseHigh.store(0, std::memory_order_relaxed);
    }
    // SettleGate and PublishLiveState both derive their values from the stored record, so the
    // store must come before them.
    m_live.record.store(record, std::memory_order_release);
    SettleGate();
    // The state first: an orvlog that sees the acknowledgement reads what it led to.
    PublishLiveState();
    if (acknowledged != 0)
    {
        // The result is stored before the number, whose release store makes it visible: an orvlog
        // that finds its number here reads the result that belongs to it.
        block.ack.result.store(result, std::memory_order_relaxed);
        block.ack.sequence.store(acknowledged, std::memory_order_release);
    }
    Unlock();
}

// The writer's half of a sequence lock: the number is odd while the fields change and goes up by
// two in all, from 4 to 5 and then 6. A reader keeps what it read if it saw the same even number
// before and after. Two writers at once would spoil the numbering, so calls must not overlap;
// TakeLiveChange makes its call under the lock.
void CDebugOutput::PublishLiveState()
{
    if (!m_live.Live())
    {
        return;
    }
    qzLive::CState& state = m_live.block->state;
    const qzLive::CRecord now = CurrentRecord();
    // Counted here, not in the block: a stray odd number there would leave it odd while steady.
    const uint32_t sequence = m_live.published.load(std::memory_order_relaxed);
    state.sequence.store(sequence + 1, std::memory_order_seq_cst);
    const auto outputsOf = [](bool toDebugger, bool toFile)
    { return (toDebugger ? qzLive::kToDebugger : 0) | (toFile ? qzLive::kToFile : 0); };
    // The fields are stored with release ordering so that the odd number cannot be seen after
    // them: a reader that acquires a new field also sees that writing had begun.
    state.threshold.store(static_cast<uint32_t>(now.threshold), std::memory_order_release);
    state.outputs.store(outputsOf(now.toDebugger, now.toFile), std::memory_order_release);
    state.prefixes.store((m_bPrependDateTime ? qzLive::kPrefixDateTime : 0) |
                             (m_bPrependModuleName ? qzLive::kPrefixModule : 0) |
                             (m_bPrependProcessId ? qzLive::kPrefixProcessId : 0) |
                             (m_bPrependThreadId ? qzLive::kPrefixThreadId : 0) |
                             (m_bPrependType ? qzLive::kPrefixType : 0) |
                             (m_bAppendNewLine ? qzLive::kAppendNewLine : 0) |
                             (m_bAppendProcessIdToFile ? qzLive::kProcessIdInName : 0),
                         std::memory_order_release);
    const uint32_t record = m_live.record.load(std::memory_order_relaxed);
    state.live.store((record & qzLive::kInForce) != 0 ? 1 : 0, std::memory_order_release);
    state.leaseLow.store(m_live.leaseLow.load(std::memory_order_relaxed),
                         std::memory_order_release);
    state.leaseHigh.store(m_live.leaseHigh.load(std::memory_order_relaxed),
                          std::memory_order_release);
    // The registry's own values are published beside those in effect, so both can be shown while a
    // live change is in force.
    state.registryThreshold.store(static_cast<uint32_t>(m_nDebugType), std::memory_order_release);
    state.registryOutputs.store(outputsOf(m_bOutputToDebugger != 0, m_bOutputToFile != 0),
                                std::memory_order_release);
    // A value other than 1 or 2 counts as off, the same rule that SettleEventThreshold applies.
    m_live.block->eventLog.level.store(
        m_nOutputToEventLog == 1 || m_nOutputToEventLog == 2 ? m_nOutputToEventLog : 0,
        std::memory_order_release);
    qzLib::CWideString path;
    int nameStart = 0;
    // An exception that left this method would leave the sequence odd, and the state would look
    // half written from then on; a path that cannot be built is published as empty instead.
    try
    {
        BuildLogPath(path, nameStart, m_nSequence);
    }
    catch (const qzLib::CErrorException&)
    {
        path.Empty();
    }
    // A path that does not fit is left out rather than cut.
    const int length = path.GetLength() < qzLive::kPathChars ? path.GetLength() : 0;
    const WCHAR* const text = path.GetString();
    // Two UTF-16 units go into a word, the first in the low half: "C:" becomes 0x003A0043. The
    // loop runs over the whole array so that the rest of a longer earlier path is zeroed, and
    // since the length is below kPathChars, at least one NUL follows the text.
    for (int word = 0; word < qzLive::kPathWords; ++word)
    {
        const int at = word * 2;
        const uint32_t low = at < length ? static_cast<uint16_t>(text[at]) : 0;
        const uint32_t high = at + 1 < length ? static_cast<uint16_t>(text[at + 1]) : 0;
        state.path[word].store(low | high << 16, std::memory_order_release);
    }
    state.sequence.store(sequence + 2, std::memory_order_release);
    // FollowLiveControl compares the block's number with this one, so a number changed from
    // outside leads to a fresh publication.
    m_live.published.store(sequence + 2, std::memory_order_relaxed);
}

void CDebugOutput::NoteFileError(DWORD error)
{
    qzLive::CCounters& counters = m_live.block->counters;
    const uint64_t now = UtcNow();
    counters.lastFileError.store(error, std::memory_order_relaxed);
    counters.lastErrorLow.store(static_cast<uint32_t>(now), std::memory_order_relaxed);
    counters.lastErrorHigh.store(static_cast<uint32_t>(now >> 32), std::memory_order_relaxed);
}

// Keeps the address, so that later changes of the gate reach it too; the target must stay valid
// until another call replaces it. Null ends the publishing.
void CDebugOutput::PublishGate(CGates* where)
{
    m_pGatePublished = where;
    RepublishGate();
}

// Points the gates at the current block's gate. It has to run after each change of m_live.block.
// The own value is stored before the pointer's release store, so a thread that acquires the new
// pointer does not see an older own value.
void CDebugOutput::RepublishGate()
{
    m_live.gates.shared.store(&m_live.block->gate, std::memory_order_release);
    if (m_pGatePublished != nullptr)
    {
        m_pGatePublished->own.store(m_live.gates.own.load(std::memory_order_relaxed),
                                    std::memory_order_relaxed);
        m_pGatePublished->shared.store(&m_live.block->gate, std::memory_order_release);
    }
}

// Writes the wanted gate to the logger's own copy, the published copy and the block. It must
// follow a change of the settings or of the live record, as WantedGate derives the value from
// them. A trace passes if either gate admits it, so a value that another process writes to the
// shared gate cannot hold back what the own gate lets through.
void CDebugOutput::SettleGate()
{
    const uint32_t wanted = WantedGate();
    m_live.gates.own.store(wanted, std::memory_order_relaxed);
    if (m_pGatePublished != nullptr)
    {
        m_pGatePublished->own.store(wanted, std::memory_order_relaxed);
    }
    m_live.block->gate.store(wanted, std::memory_order_relaxed);
}
