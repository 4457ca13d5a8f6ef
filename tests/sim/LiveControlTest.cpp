// Live control in the simulation: the block that the process-wide logger's class creates on its
// first trace, its descriptor, changes and leases requested through it as orvlog requests them,
// a name someone made first, a block filled with garbage, and the counters against the file.
#include "dll/ProcessObjects.h"
#include "options/RegDebugOutput.h"
#include "support/OSInfo.h"
#include "tests/support/SimResources.h"
#include "tests/support/base/TestText.h"
#include "tests/unit/ConfigKeys.h"
#include "tools/orvlog/machine/Live.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <thread>

namespace
{

using qzTest::WideText;

const WCHAR kConfigKey[] = QZ_T("Software\\Orvane\\Quazel\\Debug");
// The logger puts the process id in hex into the file name when AppendProcessIdToFile is not set,
// and SetUp leaves it unset. The path therefore has to keep in step with kProcessId and with the
// Directory value that SetUp writes; otherwise FileMessages finds no file and returns an empty
// list.
const WCHAR kLogPath[] = QZ_T("C:\\Logs\\OrvAddIn-0x2A2A.log");
constexpr DWORD kProcessId = 0x2A2A;
// What the simulation's GetProcessTimes reports.
constexpr uint64_t kCreated = 133485408000000000ULL;
// The simulated clock counts in units of 100 ns, so ten million of them make a second.
constexpr uint64_t kSecond = 10000000;
constexpr uint64_t kNow = 133500000000000000ULL;

// A mapping of the block as orvlog makes one.
struct CMapped
{
    // Both members stay null when no section has the name, which is how a test tells that the host
    // has made no block yet.
    HANDLE section = nullptr;
    qzLive::CBlock* block = nullptr;

    // Opens an existing section and never creates one: a section made here would take the name
    // before the logger's first trace could. Tests that need the block assert that it is not null
    // before they use it.
    explicit CMapped(const WideText& name)
    {
        section = OpenFileMappingW(FILE_MAP_READ | FILE_MAP_WRITE, FALSE, name.c_str());
        if (section != nullptr)
        {
            block = static_cast<qzLive::CBlock*>(MapViewOfFile(
                section, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, qzLive::kSectionBytes));
        }
    }
    // A test's own mappings end with its body, before TearDown compares the simulation's
    // resources, so the view and the handle do not show up there as a difference.
    ~CMapped()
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
    // A copy would unmap the same view and close the same handle a second time.
    CMapped(const CMapped&) = delete;
    CMapped& operator=(const CMapped&) = delete;
};

WideText BlockName()
{
    return orvlog::LiveBlockName(kProcessId);
}

// The tests play both sides in one process: m_logger is the host, and CMapped with the orvlog
// functions is the tool. A request has no effect when it is written; the logger takes it during a
// later trace, so a test writes a request, traces, and only then reads the acknowledgement, the
// state and the two outputs.
class LiveControl : public ::testing::Test
{
protected:
    void SetUp() override
    {
        qzSim::Reset();
        qzSim::ClearFiles();
        // The library's own messages go to the process-wide logger, which would take the name
        // first if this were its first use.
        qzSim::SetProcessId(kProcessId + 1);
        g_DebugOutput.GetModuleName();
        // Freed here before the resources are counted and again in TearDown before they are
        // compared, so that both counts are taken in the same condition.
        qzLib::COSInfo::m_Kernel.Free();
        // From here on the block's name and the log file's name carry kProcessId, while the
        // process-wide logger has done its first work under the other id.
        qzSim::SetProcessId(kProcessId);
        qzSim::SetUtcClock(kNow);
        // What is made after this line, the registry keys and the logger with its block and file,
        // has to be gone again when TearDown compares.
        m_before = qzTest::SimResources::Now();
        m_keys = std::make_unique<qzTest::CConfigKeys>(kConfigKey);
        // The registry threshold is errors only. The tests lean on this: an information or warning
        // line that appears in an output proves that a live change was in force.
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 3);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("OutputToDebugger"), 1);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("OutputToFile"), 1);
        m_keys->SetNumber(QZ_T("DebugOutput"), QZ_T("PrependDateTime"), 0);
        m_keys->SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, QZ_T("C:\\Logs"));
        CreateDirectoryW(QZ_T("C:\\Logs"), nullptr);
        // Constructing the logger makes no block. That waits for the first trace, which lets a
        // test take the name before it.
        m_logger = std::make_unique<CRegDebugOutput>(QZ_T("OrvAddIn"));
    }

    // The logger goes first, since it holds the block and the file, then the keys. The comparison
    // must follow both and come before Reset, or it would not measure what the test left behind.
    void TearDown() override
    {
        m_logger.reset();
        m_keys.reset();
        qzLib::COSInfo::m_Kernel.Free();
        EXPECT_EQ("", qzTest::DescribeChange(m_before, qzTest::SimResources::Now()));
        qzSim::Reset();
        qzSim::ClearFiles();
    }

    // Type 1 is information, 2 a warning, and any other value an error. The text is widened one
    // char at a time, so it has to be plain ASCII.
    void Trace(LONG type, const char* text)
    {
        const WideText message = qzTest::WideText(text, text + std::strlen(text));
        switch (type)
        {
        case 1:
            TraceOne(&CRegDebugOutput::TraceI, message);
            break;
        case 2:
            TraceOne(&CRegDebugOutput::TraceW, message);
            break;
        default:
            TraceOne(&CRegDebugOutput::TraceE, message);
            break;
        }
    }

    // The messages in the log file, in order, and those the debugger got.
    std::vector<std::string> FileMessages() const { return MessagesOf(LogText()); }
    // The strings are joined before they are split, so that line ends separate the messages and
    // not the calls in which the debugger received them.
    std::vector<std::string> DebuggerMessages() const
    {
        WideText all;
        for (const WideText& line : qzSim::DebuggerStrings())
        {
            all += line;
        }
        return MessagesOf(all);
    }

    // Fails the test unless the block passes the check for this process id and creation time, so
    // it suits only a block in good order. Tests that damage the header call ReadLiveBlock
    // themselves with the result they expect.
    orvlog::LiveState State(const CMapped& mapped) const
    {
        orvlog::LiveState state;
        EXPECT_EQ(orvlog::BlockCheck::Trusted,
                  orvlog::ReadLiveBlock(*mapped.block, qzLive::kSectionBytes, kProcessId, kCreated,
                                        state));
        return state;
    }

    std::unique_ptr<CRegDebugOutput> m_logger;
    std::unique_ptr<qzTest::CConfigKeys> m_keys;

private:
    // The message travels as the argument of a "%s" format, so a percent sign in it is not read as
    // a format of its own.
    void TraceOne(void (CRegDebugOutput::*member)(const WCHAR*, va_list), const WideText& message)
    {
        CallWith(member, QZ_T("%s"), message.c_str());
    }
    // The logger's trace members take a va_list, which only a variadic function can build; this
    // one exists to make it.
    void CallWith(void (CRegDebugOutput::*member)(const WCHAR*, va_list), const WCHAR* format, ...)
    {
        va_list args;
        va_start(args, format);
        (m_logger.get()->*member)(format, args);
        va_end(args);
    }

    static WideText LogText()
    {
        bool exists = false;
        const std::vector<uint8_t> bytes = qzSim::FileBytes(kLogPath, &exists);
        // A missing file, or one shorter than the two bytes skipped at its start, counts as an
        // empty log.
        return exists && bytes.size() >= 2 ? qzTest::DecodeUtf16(bytes, 2) : WideText();
    }

    // The text after the last " : " of each line.
    static std::vector<std::string> MessagesOf(const WideText& text)
    {
        std::vector<std::string> messages;
        size_t start = 0;
        while (start < text.size())
        {
            size_t end = text.find(QZ_T("\r\n"), start);
            // A last line without a line end is taken up to the end of the text; start then moves
            // past the size and the loop stops.
            end = end == WideText::npos ? text.size() : end;
            const WideText line = text.substr(start, end - start);
            const size_t cut = line.rfind(QZ_T(" : "));
            // For a line "prefix : one" the cut is found at the last " : " and the three
            // characters after it are skipped, which leaves "one". A line without the separator is
            // kept whole. A test message must not contain " : " itself, or its front would be
            // lost.
            messages.push_back(qzTest::Narrow(cut == WideText::npos ? line : line.substr(cut + 3)));
            start = end + 2;
        }
        return messages;
    }

    qzTest::SimResources m_before{};
};

using Messages = std::vector<std::string>;

// With the threshold at 3 the information line is rejected before it is counted, so three traces
// give two accepted lines, two in the file and two to the debugger. The counters in the block must
// match what the file really holds.
TEST_F(LiveControl, BlockIsMadeOnTheFirstTraceWithTheConfigurationAndCountsAgreeWithTheFile)
{
    EXPECT_EQ(nullptr, CMapped(BlockName()).section) << "nothing is created at construction";
    Trace(3, "one");
    Trace(1, "rejected");
    Trace(3, "two");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    const orvlog::LiveState state = State(mapped);
    EXPECT_EQ(3, state.threshold);
    EXPECT_TRUE(state.toDebugger);
    EXPECT_TRUE(state.toFile);
    EXPECT_FALSE(state.live);
    EXPECT_EQ(qzTest::Narrow(kLogPath), state.path);
    EXPECT_EQ((Messages{"one", "two"}), FileMessages());
    EXPECT_EQ(2U, state.accepted);
    EXPECT_EQ(2U, state.toFileLines);
    EXPECT_EQ(2U, state.toDebuggerLines);
    EXPECT_EQ(0U, state.lost);
    // The same block read for another process id, and below for another creation time, is foreign.
    // The creation time matters because Windows reuses process ids: a block is matched to one
    // process and not merely to its number.
    EXPECT_EQ(orvlog::BlockCheck::Foreign,
              orvlog::ReadLiveBlock(*mapped.block, qzLive::kSectionBytes, kProcessId + 1, kCreated,
                                    *std::make_unique<orvlog::LiveState>()));
    EXPECT_EQ(orvlog::BlockCheck::Foreign,
              orvlog::ReadLiveBlock(*mapped.block, qzLive::kSectionBytes, kProcessId, kCreated + 1,
                                    *std::make_unique<orvlog::LiveState>()));
}

// ACL header, then each ACE: type, flags, size, mask, SID.
TEST_F(LiveControl, DescriptorAdmitsTheUserAdministratorsAndSystemOnly)
{
    Trace(3, "one");
    const std::vector<uint8_t> dacl = qzSim::SectionDacl(BlockName());
    ASSERT_GE(dacl.size(), 8U);
    // The numbers in an ACL are little-endian, so the second byte is the high one: bytes 3 and 0
    // give three entries.
    const size_t count = dacl[4] | dacl[5] << 8;
    std::vector<std::vector<uint8_t>> sids;
    size_t at = 8;
    // The bound on the size keeps the reads of an entry's type, size and mask inside the buffer
    // even if the count claims more entries than there are bytes.
    for (size_t i = 0; i < count && at + 8 <= dacl.size(); ++i)
    {
        const size_t size = dacl[at + 2] | dacl[at + 3] << 8;
        EXPECT_EQ(ACCESS_ALLOWED_ACE_TYPE, dacl[at]);
        uint32_t mask = 0;
        std::memcpy(&mask, &dacl[at + 4], 4);
        EXPECT_EQ(SECTION_ALL_ACCESS, mask);
        // The SID starts after the entry's eight bytes of type, flags, size and mask and runs to
        // the entry's end: an entry of 20 bytes holds a SID of 12.
        sids.emplace_back(dacl.begin() + static_cast<long>(at) + 8,
                          dacl.begin() + static_cast<long>(at + size));
        at += size;
    }
    const std::vector<uint8_t> admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
    const std::vector<uint8_t> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    // The lists are compared in order and in full, so a further entry, a missing one or another
    // order fails as well as a wrong SID.
    EXPECT_EQ((std::vector<std::vector<uint8_t>>{qzSim::TokenUserSid(), admins, system}), sids);
}

// Walks one change through its life: pending when written, taken by the next trace, in force for
// that same trace, and undone by a reset that is taken in the same way. The registry's own
// threshold stays readable in the state meanwhile.
TEST_F(LiveControl, ChangeHoldsFromTheNextTraceAndResetReturnsToTheRegistry)
{
    Trace(3, "before");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    orvlog::LiveRequest everythingToFile;
    everythingToFile.level = 1;
    everythingToFile.toFile = true;
    const uint32_t sequence = orvlog::WriteLiveRequest(*mapped.block, everythingToFile);
    EXPECT_EQ(orvlog::Acknowledgement::Pending,
              orvlog::ReadAcknowledgement(*mapped.block, sequence));
    // This trace takes the request and is already judged by it: the registry's threshold of 3
    // would have dropped an information line, yet it reaches the file.
    Trace(1, "information");
    Trace(2, "warning");
    EXPECT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(*mapped.block, sequence));
    orvlog::LiveState state = State(mapped);
    EXPECT_TRUE(state.live);
    EXPECT_EQ(1, state.threshold);
    EXPECT_FALSE(state.toDebugger);
    EXPECT_EQ(3, state.registryThreshold);

    orvlog::LiveRequest reset;
    reset.reset = true;
    orvlog::WriteLiveRequest(*mapped.block, reset);
    // The reset works the same way round: this trace takes it and is then rejected by the
    // registry's threshold, so it appears in neither output.
    Trace(1, "dropped");
    Trace(3, "after");
    EXPECT_EQ((Messages{"before", "information", "warning", "after"}), FileMessages());
    EXPECT_EQ((Messages{"before", "after"}), DebuggerMessages());
    state = State(mapped);
    EXPECT_FALSE(state.live);
    EXPECT_EQ(3, state.threshold);
    // Four lines went to the file, and two of them, "before" and "after", also to the debugger;
    // the live change had turned the debugger output off for the two between. The counters run on
    // through the change and the reset.
    EXPECT_EQ(4U, state.toFileLines);
    EXPECT_EQ(2U, state.toDebuggerLines);
    EXPECT_EQ(4U, state.accepted);
}

// A line's threshold and its outputs come from one record: a change that another thread takes
// while the line is composed holds from the next line on, and this one goes where the record
// that accepted it sends it.
TEST_F(LiveControl, ALineKeepsTheRecordThatAcceptedItThroughItsOutputs)
{
    Trace(3, "before");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    orvlog::LiveRequest everythingToFile;
    everythingToFile.level = 1;
    everythingToFile.toFile = true;
    // The composition of the next line asks for the process id of its prefix.
    qzSim::BeforeNextProcessId(
        [&]
        {
            orvlog::WriteLiveRequest(*mapped.block, everythingToFile);
            std::thread taker([this] { Trace(3, "taker"); });
            // Joining here makes sure that the change has been taken before the composition of
            // "across" goes on. It also means that composing a line must hold nothing the other
            // thread's trace waits for, or the test would hang.
            taker.join();
        });
    Trace(3, "across");
    Trace(1, "after");
    // The file shows "taker" before "across" because it was written whole while "across" was still
    // being composed.
    EXPECT_EQ((Messages{"before", "taker", "across", "after"}), FileMessages());
    // Only "before" and "across" were accepted by the registry's record, which sends lines to the
    // debugger. "taker" and "after" fall under the change, which names the file alone.
    EXPECT_EQ((Messages{"before", "across"}), DebuggerMessages());
    const orvlog::LiveState state = State(mapped);
    EXPECT_TRUE(state.live);
    EXPECT_EQ(4U, state.accepted);
    EXPECT_EQ(2U, state.toDebuggerLines);
    EXPECT_EQ(4U, state.toFileLines);
}

// A lease that accepts more ends on its first trace past the end; one that accepts less on the
// first trace past the end that the registry accepts.
TEST_F(LiveControl, LeaseEndsWithoutOrvlog)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    orvlog::LiveRequest wider;
    wider.level = 1;
    wider.toFile = true;
    wider.leaseEnd = kNow + 10 * kSecond;
    orvlog::WriteLiveRequest(*mapped.block, wider);
    Trace(1, "leased");
    EXPECT_EQ(wider.leaseEnd, State(mapped).leaseEnd);
    // The clock stands exactly on the lease's end, and the next line is already dropped: the end
    // itself no longer belongs to the lease.
    qzSim::SetUtcClock(kNow + 10 * kSecond);
    Trace(1, "past its end");
    EXPECT_FALSE(State(mapped).live);

    orvlog::LiveRequest quieter;
    // Level 0 accepts nothing, not even errors, so the line that takes this request is itself not
    // written.
    quieter.level = 0;
    quieter.leaseEnd = kNow + 20 * kSecond;
    orvlog::WriteLiveRequest(*mapped.block, quieter);
    Trace(3, "silenced");
    EXPECT_TRUE(State(mapped).live);
    qzSim::SetUtcClock(kNow + 21 * kSecond);
    // One second past the end an error ends the lease and is written itself, so no line that the
    // registry accepts is lost to a lease that is over.
    Trace(3, "back");
    EXPECT_FALSE(State(mapped).live);
    EXPECT_EQ((Messages{"start", "leased", "back"}), FileMessages());

    // The clock is at kNow plus 21 seconds here, so this lease ended before it was written. The
    // request would have let information lines into the file; the line is dropped and the logger
    // does not go live.
    orvlog::LiveRequest expired = wider;
    expired.leaseEnd = kNow;
    orvlog::WriteLiveRequest(*mapped.block, expired);
    Trace(1, "already over");
    EXPECT_FALSE(State(mapped).live);
    EXPECT_EQ((Messages{"start", "leased", "back"}), FileMessages());
}

// The section exists before the logger's first trace and already holds a request. The logger must
// neither take that request nor write to the section, and must go on logging by the registry
// alone.
TEST_F(LiveControl, NameMadeFirstLeavesTheRegistryConfigurationAlone)
{
    const HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               qzLive::kSectionBytes, BlockName().c_str());
    ASSERT_NE(nullptr, squatter);
    auto* const block = static_cast<qzLive::CBlock*>(
        MapViewOfFile(squatter, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, qzLive::kSectionBytes));
    ASSERT_NE(nullptr, block);
    orvlog::LiveRequest everything;
    everything.level = 1;
    everything.toFile = true;
    everything.toDebugger = true;
    orvlog::WriteLiveRequest(*block, everything);
    Trace(3, "error");
    Trace(1, "information");
    // Had the request been taken, the information line would be in the file as well.
    EXPECT_EQ((Messages{"error"}), FileMessages());
    // The magic and the acknowledgement are still zero, so the logger wrote neither its header nor
    // an answer into a section it did not make. The reader reports such a block as not ready.
    EXPECT_EQ(0U, block->header.magic.load());
    EXPECT_EQ(0U, block->ack.sequence.load());
    orvlog::LiveState state;
    EXPECT_EQ(orvlog::BlockCheck::NotReady,
              orvlog::ReadLiveBlock(*block, qzLive::kSectionBytes, kProcessId, kCreated, state));
    UnmapViewOfFile(block);
    CloseHandle(squatter);
}

// Whatever the block holds, the log goes only to the configured file, every line the logger
// writes is whole, and a request out of range changes nothing.
TEST_F(LiveControl, GarbageAndExtremesChangeNothingUnsafe)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    orvlog::LiveRequest extreme;
    extreme.level = 0x7FFFFFFF;
    const uint32_t sequence = orvlog::WriteLiveRequest(*mapped.block, extreme);
    // This trace makes the logger look at the request. It refuses it, and the line is still
    // written by the registry's threshold, while the information line after it is still dropped.
    Trace(3, "still errors only");
    Trace(1, "not this");
    EXPECT_EQ(orvlog::Acknowledgement::Refused,
              orvlog::ReadAcknowledgement(*mapped.block, sequence));
    EXPECT_FALSE(State(mapped).live);

    // The section is overwritten as plain words from start to end, so the header, the gate, the
    // requests and the counters are hit alike.
    auto* const words = reinterpret_cast<qzLive::Word*>(mapped.block);
    const size_t count = qzLive::kSectionBytes / sizeof(qzLive::Word);
    // A fixed seed makes the garbage the same in each run, so a failure can be repeated.
    std::mt19937 random(18);
    const uint32_t patterns[] = {0, 0xFFFFFFFF, 0x80000000, 0x7FFFFFFF, 1, 2};
    for (int round = 0; round < 200; ++round)
    {
        for (size_t i = 0; i < count; ++i)
        {
            // Rounds 0 to 5 fill the section with one pattern each, and the other 194 rounds use
            // random words.
            const uint32_t value = round < 6 ? patterns[round] : static_cast<uint32_t>(random());
            words[i].store(value);
        }
        // The type goes round 1, 2, 3, so both lines the registry accepts and lines it rejects
        // meet the garbage.
        Trace(1 + round % 3, "garbage");
    }
    // The logger repaired its gate and still writes to the one configured file.
    words[0].store(0);
    Trace(3, "end");
    EXPECT_EQ("end", FileMessages().back());
    bool other = false;
    qzSim::FileBytes(QZ_T("C:\\Logs\\OrvAddIn.log"), &other);
    // A file without the process id in its name would mean that the block's content had reached
    // the logger's choice of file.
    EXPECT_FALSE(other);
    // Garbage may happen to form a valid request, so how many "garbage" lines were written is left
    // open. What counts is that each line is one of the texts traced: a torn or mixed line would
    // match none.
    for (const std::string& message : FileMessages())
    {
        EXPECT_TRUE(message == "start" || message == "still errors only" || message == "garbage" ||
                    message == "end")
            << message;
    }
}

// The gate is the one word the host uses unchecked: a stray write can let more traces reach the
// logger, which then decides by its own record and mends the word, but none silences the host,
// and ps shows a gate that is not the host's as such.
TEST_F(LiveControl, AStrayGateWriteNeverSilencesTheHost)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    const uint32_t values[] = {0, 4, 0x7FFFFFFF, 0xFFFFFFFF, 0x80000000};
    Messages expected = {"start"};
    for (const uint32_t value : values)
    {
        const std::string text = std::to_string(value);
        mapped.block->gate.store(value);
        // The threshold shown comes from the logger's record and not from the gate, so it still
        // says error while the gate line reports the stray value.
        const std::string shown = orvlog::DescribeLiveState(State(mapped), kNow);
        EXPECT_NE(std::string::npos, shown.find("gate: ")) << value << "\n" << shown;
        EXPECT_NE(std::string::npos, shown.find("threshold: error")) << shown;
        // Whatever the gate lets through, the information line must not reach the file and the
        // error line must. Only the error is added to the expected messages.
        Trace(1, ("information " + text).c_str());
        Trace(3, ("error " + text).c_str());
        expected.push_back("error " + text);
        // After the two traces the gate is back at the value for threshold 3, and the description
        // no longer mentions it.
        EXPECT_EQ(qzLive::GateOf(3), mapped.block->gate.load()) << value;
        EXPECT_EQ(std::string::npos, orvlog::DescribeLiveState(State(mapped), kNow).find("gate: "))
            << value;
    }
    EXPECT_EQ(expected, FileMessages());
}

// Each request that live control could not have written is refused and changes nothing: a level
// or an output it does not offer.
TEST_F(LiveControl, ARequestBeyondWhatLiveOffersIsRefused)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    struct Case
    {
        uint32_t kind;
        uint32_t level;
        uint32_t outputs;
    };
    // Levels end at 3, so 4 is the first beyond the range. 0x80000003 sets the two lowest bits and
    // the highest, so a check that looked only at the low bits would let it pass. The last row
    // keeps a good level and output and changes only the kind.
    const Case cases[] = {{qzLive::kRequestChange, 4, qzLive::kToFile},
                          {qzLive::kRequestChange, 0xFFFFFFFF, qzLive::kToFile},
                          {qzLive::kRequestChange, 1, 4},
                          {qzLive::kRequestChange, 1, 0x80000003},
                          {3, 1, qzLive::kToFile}};
    for (const Case& entry : cases)
    {
        orvlog::LiveRequest request;
        request.level = 1;
        request.toFile = true;
        // A proper request is written first so that the sequence number is valid; the fields are
        // then replaced before the host's next trace. The refusal is thus for the content and not
        // for a broken sequence.
        const uint32_t sequence = orvlog::WriteLiveRequest(*mapped.block, request);
        mapped.block->request.kind.store(entry.kind);
        mapped.block->request.level.store(entry.level);
        mapped.block->request.outputs.store(entry.outputs);
        Trace(3, "error");
        EXPECT_EQ(orvlog::Acknowledgement::Refused,
                  orvlog::ReadAcknowledgement(*mapped.block, sequence))
            << entry.kind << " " << entry.level << " " << entry.outputs;
        EXPECT_FALSE(State(mapped).live);
        // Would be written if any part of the refused request, such as its level 1, had come into
        // force.
        Trace(1, "information");
    }
    for (const std::string& message : FileMessages())
    {
        EXPECT_NE("information", message);
    }
}

// A sequence number left at the top of its range, or odd by a writer that was killed, is passed
// over to one the host has not answered yet: no old acknowledgement is read as the answer.
TEST_F(LiveControl, SequenceNumbersWrapWithoutAFalseAnswer)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    // A block that has answered nothing yet.
    mapped.block->request.sequence.store(0xFFFFFFFF);
    orvlog::LiveRequest reset;
    reset.reset = true;
    // Counting on from 0xFFFFFFFF wraps to 0, which must not be used as a request's number: in a
    // block that has answered nothing, the acknowledgement still holds 0 and would look like the
    // answer.
    const uint32_t fresh = orvlog::WriteLiveRequest(*mapped.block, reset);
    EXPECT_EQ(orvlog::Acknowledgement::Pending, orvlog::ReadAcknowledgement(*mapped.block, fresh));
    Trace(3, "fresh");
    EXPECT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(*mapped.block, fresh));
    orvlog::LiveRequest first;
    first.level = 2;
    first.toFile = true;
    const uint32_t answered = orvlog::WriteLiveRequest(*mapped.block, first);
    Trace(3, "taken");
    ASSERT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(*mapped.block, answered));
    // The first three values lie at the top of the range, where the next number wraps. The last
    // two lie at a number the host has answered before, where the next one could be mistaken for
    // it.
    const uint32_t lefts[] = {0xFFFFFFFF, 0xFFFFFFFE, 0xFFFFFFFD, answered - 1, answered};
    for (const uint32_t left : lefts)
    {
        mapped.block->request.sequence.store(left);
        const uint32_t sequence = orvlog::WriteLiveRequest(*mapped.block, reset);
        EXPECT_NE(0U, sequence);
        // Pending before the trace is the point of the test: an acknowledgement left from an
        // earlier request must not match the new number.
        EXPECT_EQ(orvlog::Acknowledgement::Pending,
                  orvlog::ReadAcknowledgement(*mapped.block, sequence))
            << left;
        Trace(3, "reset");
        EXPECT_EQ(orvlog::Acknowledgement::Taken,
                  orvlog::ReadAcknowledgement(*mapped.block, sequence))
            << left;
        // Puts a change back in force, so that the next value's reset again has something to undo.
        const uint32_t again = orvlog::WriteLiveRequest(*mapped.block, first);
        Trace(3, "again");
        EXPECT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(*mapped.block, again))
            << left;
        EXPECT_TRUE(State(mapped).live) << left;
    }
}

// One orvlog at a time holds the request slot: a second one finds it held and who holds it, takes
// it when it is given back or when its holder has held it past the wait (killed), and starts from
// a request still waiting for the host, so that no change is lost.
TEST_F(LiveControl, ChangesAreTakenOneAtATimeAndNoneIsLost)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    qzLive::CBlock& block = *mapped.block;
    constexpr uint32_t kOne = 100;
    constexpr uint32_t kTwo = 200;
    // The tick counter passes through 0 after another 4,096 ms, so the age of a claim has to be a
    // difference in unsigned arithmetic and not a comparison of two times.
    const uint32_t t0 = 0xFFFFF000; // GetTickCount wraps during the case
    uint32_t firstClaim = 0;
    uint32_t secondClaim = 0;
    ASSERT_TRUE(orvlog::TryClaimRequest(block, kOne, t0, firstClaim));
    orvlog::LiveRequest everything = orvlog::StartingPoint(block, State(mapped));
    EXPECT_EQ(3, everything.level);
    everything.level = 1;
    orvlog::WriteLiveRequest(block, everything);
    // The claim carries t0 + 1, one tick later than the time asked here. The plain unsigned
    // difference would be 0xFFFFFFFF, which must not be taken for a claim that is long past the
    // wait.
    EXPECT_FALSE(orvlog::TryClaimRequest(block, kTwo, t0, secondClaim)) << "made at t0 + 1";
    EXPECT_FALSE(orvlog::TryClaimRequest(block, kTwo, t0 + 10, secondClaim));
    // The claim is one tick younger than t0 suggests, so it is still inside the wait and keeps the
    // slot.
    EXPECT_FALSE(orvlog::TryClaimRequest(block, kTwo, t0 + orvlog::kRequestWaitMs, secondClaim));
    EXPECT_EQ(kOne, orvlog::RequestOwner(block));
    // The first gives up waiting; its request still waits for the host.
    orvlog::ReleaseRequest(block, firstClaim);
    ASSERT_TRUE(orvlog::TryClaimRequest(block, kTwo, t0 + 2100, secondClaim));
    orvlog::LiveRequest debuggerOff = orvlog::StartingPoint(block, State(mapped));
    // No trace has been made since the first request, so the state still says 3. The 1 can only
    // come from the request that is waiting; starting from the state would drop the first change.
    EXPECT_EQ(1, debuggerOff.level) << "the first change is the start";
    debuggerOff.toDebugger = false;
    // Replaces the first request before the host has seen it. The host takes one request that
    // carries both changes: level 1 from the first and the debugger off from the second.
    const uint32_t sequence = orvlog::WriteLiveRequest(block, debuggerOff);
    // A release names the claim it gives back. The first claim is no longer the one in the slot,
    // so this call must leave the second holder alone.
    orvlog::ReleaseRequest(block, firstClaim);
    EXPECT_EQ(kTwo, orvlog::RequestOwner(block)) << "a stale release frees nothing";
    Trace(1, "information");
    EXPECT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(block, sequence));
    const orvlog::LiveState state = State(mapped);
    EXPECT_EQ(1, state.threshold);
    EXPECT_FALSE(state.toDebugger);
    EXPECT_TRUE(state.toFile);

    // A holder killed while it held the slot: taken over past the wait, not before.
    uint32_t third = 0;
    const uint32_t held = t0 + 2101; // the claim is odd
    // An age of exactly the wait still belongs to the holder; one tick more and the slot may be
    // taken over.
    EXPECT_FALSE(orvlog::TryClaimRequest(block, kOne, held + orvlog::kRequestWaitMs, third));
    EXPECT_TRUE(orvlog::TryClaimRequest(block, kOne, held + orvlog::kRequestWaitMs + 1, third));
    EXPECT_EQ(kOne, orvlog::RequestOwner(block));
    orvlog::ReleaseRequest(block, third);
    // A claim of 0 is the free slot, and so a claim in use can never be 0; being odd ensures that.
    EXPECT_EQ(0U, block.request.claim.load());
}

// What a writer can damage in the header and the state's sequence number is mended from the
// host's own copy on its next line; the block reads as trusted again and takes requests.
TEST_F(LiveControl, ADamagedHeaderIsMendedByTheHost)
{
    Trace(3, "start");
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    qzLive::CBlock& block = *mapped.block;
    // Kept from the undamaged block, since the host must restore this same value and not make a
    // new one.
    const uint64_t proof = orvlog::BlockProof(block);
    struct Case
    {
        const char* what;
        qzLive::Word* word;
        uint32_t value;
        orvlog::BlockCheck reads;
    };
    // The values are worked out when the table is built, before the first row runs, so the one
    // based on the state's sequence number is older than the number in the block by the time it is
    // stored. The proof row still passes ReadLiveBlock, which does not compare the proof;
    // BlockProof below shows whether it was restored.
    const Case cases[] = {
        {"zeroed magic", &block.header.magic, 0, orvlog::BlockCheck::NotReady},
        {"odd state sequence", &block.state.sequence, 7, orvlog::BlockCheck::Unsteady},
        {"odd state sequence + 1", &block.state.sequence, block.state.sequence.load() + 1,
         orvlog::BlockCheck::Unsteady},
        {"process id", &block.header.processId, kProcessId + 4, orvlog::BlockCheck::Foreign},
        {"version", &block.header.version, 0xFFFFFFFF, orvlog::BlockCheck::Foreign},
        {"proof", &block.header.proofLow, 0, orvlog::BlockCheck::Trusted},
    };
    for (const Case& entry : cases)
    {
        entry.word->store(entry.value);
        orvlog::LiveState state;
        EXPECT_EQ(entry.reads,
                  orvlog::ReadLiveBlock(block, qzLive::kSectionBytes, kProcessId, kCreated, state))
            << entry.what;
        orvlog::LiveRequest everything;
        everything.level = 1;
        everything.toFile = true;
        const uint32_t sequence = orvlog::WriteLiveRequest(block, everything);
        // An information line reaches the logger only through the request just written, so this
        // one trace must both mend the block and take the change.
        Trace(1, entry.what);
        EXPECT_EQ(orvlog::Acknowledgement::Taken, orvlog::ReadAcknowledgement(block, sequence))
            << entry.what;
        EXPECT_TRUE(State(mapped).live) << entry.what;
        EXPECT_EQ(proof, orvlog::BlockProof(block)) << entry.what;
        orvlog::LiveRequest reset;
        reset.reset = true;
        orvlog::WriteLiveRequest(block, reset);
        // Takes the reset, so that the next row starts again from the registry's configuration.
        Trace(3, "reset");
    }
}

// The host records its proof only for a section its create made: the block's random value and
// where its own view lies. A host that found the name taken records nothing for that process.
TEST_F(LiveControl, TheProofIsRecordedOnlyForASectionTheHostMade)
{
    Trace(3, "start");
    {
        const CMapped mapped(BlockName());
        ASSERT_NE(nullptr, mapped.block);
        const qzLive::CProof& proof = qzLive::OwnProof();
        EXPECT_EQ(qzLive::kProofTag, proof.tag.load());
        EXPECT_EQ(kProcessId, proof.processId.load());
        // The high half is widened before the shift, because shifting a 32-bit value by 32 is
        // undefined.
        const uint64_t random =
            static_cast<uint64_t>(proof.randomHigh.load()) << 32 | proof.randomLow.load();
        EXPECT_EQ(orvlog::BlockProof(*mapped.block), random);
        EXPECT_NE(0U, random);
        const uint64_t view =
            static_cast<uint64_t>(proof.viewHigh.load()) << 32 | proof.viewLow.load();
        // The host and the test run in one process here, and the simulation gives both the same
        // address for the section, so the host's recorded view can be compared with the test's own
        // mapping.
        EXPECT_EQ(reinterpret_cast<uintptr_t>(mapped.block), view);
    }
    // The test's mapping is closed already, so destroying the logger ends the block. The tag must
    // go with it, or the record would vouch for a section that no longer exists.
    m_logger.reset();
    EXPECT_NE(qzLive::kProofTag, qzLive::OwnProof().tag.load()) << "closed with its block";

    const HANDLE squatter = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                               qzLive::kSectionBytes, BlockName().c_str());
    ASSERT_NE(nullptr, squatter);
    m_logger = std::make_unique<CRegDebugOutput>(QZ_T("OrvAddIn"));
    Trace(3, "lost the race");
    // Either a missing tag or another process id will do: the record must not name this process
    // while someone else's section holds its name.
    EXPECT_FALSE(qzLive::OwnProof().tag.load() == qzLive::kProofTag &&
                 qzLive::OwnProof().processId.load() == kProcessId);
    CloseHandle(squatter);
}

// What orvlog makes of what it found under a block's name, including what Wine cannot produce on
// demand (a process closed to this user, a list of modules refused): a block is the process's
// only with its descriptor and its proof; one that cannot be checked is unverified with its fix,
// never called someone else's; a failing one is never shown as a state.
TEST(LiveJudgement, ABlockIsTheProcesssOnlyWhenItCanBeToldSo)
{
    using orvlog::BlockCheck;
    using orvlog::BlockKind;
    using orvlog::ProofRead;
    orvlog::BlockFacts live;
    live.descriptorTrusted = true;
    live.wholeView = true;
    live.canRead = true;
    live.proof = ProofRead::Verified;
    live.check = BlockCheck::Trusted;
    // Each row starts from a copy of the facts of a good block and alters only what it is about,
    // so the verdict can be traced to that change.
    const auto with = [&live](const std::function<void(orvlog::BlockFacts&)>& change)
    {
        orvlog::BlockFacts facts = live;
        change(facts);
        return facts;
    };
    struct Case
    {
        const char* what;
        orvlog::BlockFacts facts;
        BlockKind kind;
        // The empty text is found in any line, so the first row checks the kind alone.
        const char* named; // in the line that names it
    };
    const Case cases[] = {
        {"the host's", live, BlockKind::Live, ""},
        {"no name", with([](orvlog::BlockFacts& f) { f.openError = ERROR_FILE_NOT_FOUND; }),
         BlockKind::NoBlock, "has not traced yet"},
        {"a mutex on the name", with([](orvlog::BlockFacts& f) { f.openError = 6; }),
         BlockKind::Squatted, "is squatted"},
        {"closed to this user", with([](orvlog::BlockFacts& f) { f.openError = 5; }),
         BlockKind::NoRights, "run as its user or elevated"},
        {"another descriptor", with([](orvlog::BlockFacts& f) { f.descriptorTrusted = false; }),
         BlockKind::NotMade, "was not made by this process"},
        {"a smaller section", with([](orvlog::BlockFacts& f) { f.wholeView = false; }),
         BlockKind::NotMade, "was not made by this process"},
        {"no proof", with([](orvlog::BlockFacts& f) { f.proof = ProofRead::Absent; }),
         BlockKind::NotMade, "was not made by this process"},
        {"another proof, another section",
         with([](orvlog::BlockFacts& f) { f.proof = ProofRead::Mismatch; }), BlockKind::NotMade,
         "was not made by this process"},
        {"another proof, the host's section",
         with(
             [](orvlog::BlockFacts& f)
             {
                 // A mismatch by itself means someone else's section. Only together with the
                 // knowledge that it is the host's own section does it become damage, which the
                 // host can mend.
                 f.proof = ProofRead::Mismatch;
                 f.sameSection = true;
             }),
         BlockKind::Damaged, "damaged"},
        {"a zeroed magic", with([](orvlog::BlockFacts& f) { f.check = BlockCheck::NotReady; }),
         BlockKind::Damaged, "mends it"},
        {"an odd sequence", with([](orvlog::BlockFacts& f) { f.check = BlockCheck::Unsteady; }),
         BlockKind::Damaged, "mends it"},
        {"a 32-bit orvlog, a 64-bit host",
         with(
             [](orvlog::BlockFacts& f)
             {
                 // A proof that is absent would normally mean that the process did not make the
                 // block. Here orvlog could not look in the first place, so the verdict must be
                 // unverified instead; the same holds for the row with unreadable memory.
                 f.otherBitness = true;
                 f.proof = ProofRead::Absent;
             }),
         BlockKind::Unverified, "use the 64-bit orvlog"},
        {"memory closed to this user",
         with(
             [](orvlog::BlockFacts& f)
             {
                 f.canRead = false;
                 f.proof = ProofRead::Absent;
             }),
         BlockKind::Unverified, "run as the host's user or elevated"},
        {"modules refused", with([](orvlog::BlockFacts& f) { f.proof = ProofRead::NoAccess; }),
         BlockKind::Unverified, "run as the host's user or elevated"},
    };
    for (const Case& entry : cases)
    {
        // JudgeBlock fills this with the advice for the user, and DescribeBlockKind puts it into
        // the line that is searched below.
        std::string fix;
        const BlockKind kind = orvlog::JudgeBlock(entry.facts, fix);
        EXPECT_EQ(static_cast<int>(entry.kind), static_cast<int>(kind)) << entry.what;
        const std::string line = orvlog::DescribeBlockKind(kProcessId, kind, fix, 6);
        EXPECT_NE(std::string::npos, line.find(entry.named)) << entry.what << ": " << line;
        if (kind == BlockKind::Unverified)
        {
            EXPECT_EQ(std::string::npos, line.find("not made")) << line;
        }
    }
}

// Judges descriptors built by hand, so that cases the host never makes are covered too. The rule
// under test is who could write to the section or gain the right to: reading by others does no
// harm to the verdict, and neither does an entry that grants nothing.
TEST(LiveDescriptor, OnlyTheHostsUserAdministratorsAndSystemMayWrite)
{
    const std::vector<uint8_t> user = qzSim::TokenUserSid();
    const std::vector<uint8_t> admins = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};
    const std::vector<uint8_t> system = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
    const std::vector<uint8_t> everyone = {1, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0};
    struct Ace
    {
        uint8_t type;
        uint8_t flags;
        uint32_t mask;
        std::vector<uint8_t> sid;
    };
    const auto acl = [](const std::vector<Ace>& aces)
    {
        std::vector<uint8_t> bytes(8, 0);
        for (const Ace& ace : aces)
        {
            // An entry is eight bytes and its SID, so one with a 12-byte SID takes 20. The size
            // goes into a single byte, so the helper is good for entries of up to 255 bytes.
            const size_t size = 8 + ace.sid.size();
            const uint8_t head[] = {ace.type, ace.flags, static_cast<uint8_t>(size), 0};
            bytes.insert(bytes.end(), head, head + 4);
            const auto* mask = reinterpret_cast<const uint8_t*>(&ace.mask);
            bytes.insert(bytes.end(), mask, mask + 4);
            bytes.insert(bytes.end(), ace.sid.begin(), ace.sid.end());
        }
        // The header was reserved as eight zero bytes and is filled last, since the total size is
        // known only after the entries have been added.
        bytes[0] = ACL_REVISION;
        bytes[2] = static_cast<uint8_t>(bytes.size());
        bytes[3] = static_cast<uint8_t>(bytes.size() >> 8);
        bytes[4] = static_cast<uint8_t>(aces.size());
        return bytes;
    };
    const std::vector<Ace> hosts = {{0, 0, SECTION_ALL_ACCESS, user},
                                    {0, 0, SECTION_ALL_ACCESS, admins},
                                    {0, 0, SECTION_ALL_ACCESS, system}};
    struct Case
    {
        const char* what;
        const std::vector<uint8_t>* owner;
        std::vector<Ace> aces;
        // Kept apart from an empty list of entries, because Windows treats the two as opposites:
        // without a DACL everyone has full access, while an empty DACL grants nobody any.
        bool nullDacl;
        bool trusted;
    };
    std::vector<Ace> withEveryone = hosts;
    withEveryone.push_back({0, 0, 0x2, everyone});
    std::vector<Ace> everyoneReads = hosts;
    everyoneReads.push_back({0, 0, 0x4 | 0x20000, everyone});
    std::vector<Ace> everyoneDenied = hosts;
    everyoneDenied.push_back({1, 0, SECTION_ALL_ACCESS, everyone});
    std::vector<Ace> inheritOnly = hosts;
    // An inherit-only entry applies to children and not to the object itself, so it grants nothing
    // here even with the full mask.
    inheritOnly.push_back({0, 0x08, SECTION_ALL_ACCESS, everyone});
    std::vector<Ace> genericWrite = hosts;
    genericWrite.push_back({0, 0, 0x40000000, everyone});
    std::vector<Ace> writeDac = hosts;
    // The right to change the DACL counts as writing, since its holder could grant themselves the
    // rest.
    writeDac.push_back({0, 0, 0x40000, everyone});
    const Case cases[] = {
        {"the host's", &user, hosts, false, true},
        {"owned by the administrators", &admins, hosts, false, true},
        {"owned by everyone", &everyone, hosts, false, false},
        {"a null DACL", &user, {}, true, false},
        {"everyone may map it for writing", &user, withEveryone, false, false},
        {"everyone may read", &user, everyoneReads, false, true},
        {"everyone denied", &user, everyoneDenied, false, true},
        {"inherit-only", &user, inheritOnly, false, true},
        {"generic write", &user, genericWrite, false, false},
        {"everyone may change the DACL", &user, writeDac, false, false},
        {"an empty DACL", &user, {}, false, true},
    };
    for (const Case& entry : cases)
    {
        const std::vector<uint8_t> dacl = acl(entry.aces);
        EXPECT_EQ(entry.trusted,
                  orvlog::DescriptorIsTheHosts(entry.owner->data(),
                                               entry.nullDacl ? nullptr : dacl.data(), user.data()))
            << entry.what;
    }
    std::vector<uint8_t> cut = acl(hosts);
    // The list now claims 20 bytes, which leaves 12 after its header, too few for even its first
    // entry. Such a descriptor must be turned down and not read past its stated end.
    cut[2] = 20;
    EXPECT_FALSE(orvlog::DescriptorIsTheHosts(user.data(), cut.data(), user.data()));
}

// A line that the threshold accepts but the file cannot take is counted as accepted and as lost,
// not as written: two accepted here are one in the file and one lost.
TEST_F(LiveControl, LostLinesAndTheFileErrorAreCounted)
{
    Trace(3, "written");
    // With the last argument the failure lasts from the first write until ClearFaults, so a second
    // attempt at the same line would fail too.
    qzSim::FailNth(qzSim::Fault::Write, 1, true);
    Trace(3, "lost");
    qzSim::ClearFaults();
    const CMapped mapped(BlockName());
    ASSERT_NE(nullptr, mapped.block);
    const orvlog::LiveState state = State(mapped);
    EXPECT_EQ(2U, state.accepted);
    EXPECT_EQ(1U, state.toFileLines);
    EXPECT_EQ(1U, state.lost);
    EXPECT_EQ(static_cast<uint32_t>(ERROR_DISK_FULL), state.lastFileError);
    // The clock has not moved since SetUp, so the time of the error is exactly kNow.
    EXPECT_EQ(kNow, state.lastErrorTime);
}

} // namespace
