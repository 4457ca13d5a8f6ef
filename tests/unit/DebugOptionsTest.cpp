// The debug options record: its registry load against keys written for each case below a test
// base key (the real configuration key is never touched), the messages of a load, and Apply
// with the module filter.
#include "options/DebugOptions.h"
#include "tests/support/AllocationSweep.h"
#include "tests/support/LoggerFixtures.h"
#include "tests/support/TraceCapture.h"
#include "tests/unit/ConfigKeys.h"

#include "support/OSInfo.h"

#include <algorithm>
#include <utility>
#include <vector>

namespace
{

using qzOrv::CDebugOptions;
using qzTest::CConfigKeys;
using qzTest::WideText;

using qzTest::TraceRecords;
using Entries = std::vector<std::pair<WideText, DWORD>>;

// Named objects because the rows of OutputToEventLogIsANumberAndOnlyANumber hold a pointer to
// their data, and a literal has no address.
const DWORD kOne = 1;
const DWORD kTwo = 2;
const DWORD kSeven = 7;

// The start of the record for a key that cannot be opened. The tests append the key's path and ",
// 0x00000002\n", which is ERROR_FILE_NOT_FOUND, and compare whole records, so this text has to
// match the library's character for character, the number in parentheses included.
const WCHAR kMissingKey[] = QZ_T("qzLib::CRegistry::Open(101) : RegOpenKeyEx() != ERROR_SUCCESS, ");

// Copies the module map in its own iteration order, so comparing the result with an expected list
// checks the order as well as the contents.
Entries EntriesOf(const CDebugOptions& options)
{
    Entries entries;
    for (const auto& entry : options.DebugOutput.Modules)
    {
        entries.emplace_back(entry.first.GetString(), entry.second);
    }
    return entries;
}

// debugType is a parameter so that a test which writes DebugType and nothing else can use the same
// check for the remaining fields.
void ExpectDebugOutputDefaults(const CDebugOptions::CDebugOutputOptions& d, LONG debugType)
{
    EXPECT_EQ(debugType, d.DebugType);
    EXPECT_EQ(WideText(), WideText(d.Directory.GetString()));
    EXPECT_EQ(1, d.OutputToDebugger);
    EXPECT_EQ(0, d.OutputToFile);
    EXPECT_EQ(0u, d.OutputToEventLog);
    EXPECT_EQ(1, d.AppendProcessIdToFile);
    EXPECT_EQ(1, d.PrependThreadId);
    EXPECT_EQ(1, d.PrependProcessId);
    EXPECT_EQ(1, d.PrependDateTime);
    EXPECT_EQ(1, d.PrependModuleName);
    EXPECT_EQ(1, d.AppendNewLine);
    EXPECT_EQ(1, d.PrependType);
    EXPECT_EQ(0, d.ExclusiveModules);
    EXPECT_TRUE(d.Modules.empty());
}

// Compares the flags as two parallel arrays; a failure names the index, to be counted off in
// flags.
void ExpectCrashHandlerDefaults(const CDebugOptions::CCrashHandlerOptions& c)
{
    const BOOL flags[] = {c.DumpOnNew,
                          c.TerminateOnNew,
                          c.ThrowOnNew,
                          c.DumpOnException,
                          c.TerminateOnException,
                          c.DumpOnPurecall,
                          c.TerminateOnPurecall,
                          c.DumpOnSecurity,
                          c.TerminateOnSecurity,
                          c.DumpOnInvalidParameter,
                          c.TerminateOnInvalidParameter,
                          c.AppendDateTimeToFile,
                          c.AppendVersionToFile};
    // Same order as flags: the ones at 2, 11 and 12 belong to ThrowOnNew, AppendDateTimeToFile and
    // AppendVersionToFile. A flag added above needs its default at the same position here, since
    // the loop runs over the length of flags.
    const BOOL expected[] = {0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1};
    for (size_t i = 0; i < sizeof(flags) / sizeof(flags[0]); ++i)
    {
        EXPECT_EQ(expected[i], flags[i]) << "flag " << i;
    }
    EXPECT_EQ(WideText(), WideText(c.Directory.GetString()));
    EXPECT_EQ(0x22u, c.DumpType);
}

// Every field away from its default, so a load that fails to start from the defaults shows.
void Scribble(CDebugOptions& options)
{
    options.DebugOutput.DebugType = 77;
    options.DebugOutput.Directory.SetString(QZ_T("X:\\old"));
    options.DebugOutput.OutputToDebugger = 0;
    options.DebugOutput.OutputToFile = 5;
    options.DebugOutput.OutputToEventLog = 2;
    options.DebugOutput.PrependType = 0;
    options.DebugOutput.ExclusiveModules = 9;
    // A load that only added to the map would leave this entry behind, and the check for an empty
    // map in ExpectDebugOutputDefaults would fail.
    options.DebugOutput.Modules.emplace(qzLib::CWideString(QZ_T("old")), 1u);
    options.CrashHandler.ThrowOnNew = 0;
    options.CrashHandler.DumpType = 5;
    options.CrashHandler.Directory.SetString(QZ_T("X:\\dumps"));
}

// GoogleTest builds a new fixture object for each test, so each starts with a base key of its own
// and an untouched options record, and the destructor of m_keys clears the registry even after a
// failed assertion.
class OptionsLoad : public ::testing::Test
{
protected:
    // Loads into the same record each time, so a test that calls it twice also sees what the
    // second load does with the values of the first.
    bool Load() { return m_options.Load(m_keys.Base()); }

    // Plain concatenation: the base has no trailing backslash, so name must bring its own, as in
    // "\CrashHandler".
    WideText SubPath(const WCHAR* name) const { return WideText(m_keys.Base()) + name; }

    // Written in the default 32-bit view, the one the load reads where Windows has two.
    CConfigKeys m_keys{CConfigKeys::UniqueBase()};
    CDebugOptions m_options;
};

// Nothing is written before the load. Missing keys are no failure: Load returns true and the
// scribbled values give way to the defaults.
TEST_F(OptionsLoad, NoKeyBelowTheBaseGivesEveryDefault)
{
    Scribble(m_options);
    EXPECT_TRUE(Load());
    ExpectDebugOutputDefaults(m_options.DebugOutput, 0);
    ExpectCrashHandlerDefaults(m_options.CrashHandler);
}

// The DebugOutput key exists here but holds one value, so the defaults must also come through for
// values missing from a key that opens; CrashHandler is missing as a whole.
TEST_F(OptionsLoad, DebugTypeAloneLeavesEveryOtherFieldAtItsDefault)
{
    m_keys.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    Scribble(m_options);
    EXPECT_TRUE(Load());
    ExpectDebugOutputDefaults(m_options.DebugOutput, 1);
    ExpectCrashHandlerDefaults(m_options.CrashHandler);
}

// Distinct values show a value read into the wrong field; values other than 0 and 1 show that
// booleans are kept as read.
TEST_F(OptionsLoad, EveryValueReachesItsOwnField)
{
    // The index ties three things together: the name here, the number 100 + i written under it,
    // and the field at the same place in crash below. DumpType, for example, stands at 11, is
    // written as 111 and is expected as 111. A new name must go into both arrays at the same
    // position.
    const WCHAR* const crashNames[] = {QZ_T("DumpOnNew"),
                                       QZ_T("TerminateOnNew"),
                                       QZ_T("ThrowOnNew"),
                                       QZ_T("DumpOnException"),
                                       QZ_T("TerminateOnException"),
                                       QZ_T("DumpOnPurecall"),
                                       QZ_T("TerminateOnPurecall"),
                                       QZ_T("DumpOnSecurity"),
                                       QZ_T("TerminateOnSecurity"),
                                       QZ_T("DumpOnInvalidParameter"),
                                       QZ_T("TerminateOnInvalidParameter"),
                                       QZ_T("DumpType"),
                                       QZ_T("AppendDateTimeToFile"),
                                       QZ_T("AppendVersionToFile")};
    for (DWORD i = 0; i < sizeof(crashNames) / sizeof(crashNames[0]); ++i)
    {
        m_keys.SetNumber(QZ_T("CrashHandler"), crashNames[i], 100 + i);
    }
    m_keys.SetText(QZ_T("CrashHandler"), QZ_T("Directory"), REG_SZ, QZ_T("D:\\Dumps"));
    // DebugType comes first and is checked apart from the others, so the fields in output below
    // are shifted by one against these names.
    const WCHAR* const outputNames[] = {QZ_T("DebugType"),       QZ_T("OutputToDebugger"),
                                        QZ_T("OutputToFile"),    QZ_T("AppendProcessIdToFile"),
                                        QZ_T("PrependThreadId"), QZ_T("PrependProcessId"),
                                        QZ_T("PrependDateTime"), QZ_T("PrependModuleName"),
                                        QZ_T("AppendNewLine"),   QZ_T("PrependType"),
                                        QZ_T("ExclusiveModules")};
    for (DWORD i = 0; i < sizeof(outputNames) / sizeof(outputNames[0]); ++i)
    {
        m_keys.SetNumber(QZ_T("DebugOutput"), outputNames[i], 200 + i);
    }
    // Replaces the 200 that the loop has just written; the same 32 bits come back as -1 from the
    // signed field.
    m_keys.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 0xFFFFFFFFu); // negative: signed
    m_keys.SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_SZ, QZ_T("D:\\Logs"));
    ASSERT_TRUE(Load());

    const CDebugOptions::CCrashHandlerOptions& c = m_options.CrashHandler;
    // In the order of crashNames. The casts bring the BOOL flags to the unsigned type of DumpType,
    // so one array and one comparison serve both.
    const DWORD crash[] = {static_cast<DWORD>(c.DumpOnNew),
                           static_cast<DWORD>(c.TerminateOnNew),
                           static_cast<DWORD>(c.ThrowOnNew),
                           static_cast<DWORD>(c.DumpOnException),
                           static_cast<DWORD>(c.TerminateOnException),
                           static_cast<DWORD>(c.DumpOnPurecall),
                           static_cast<DWORD>(c.TerminateOnPurecall),
                           static_cast<DWORD>(c.DumpOnSecurity),
                           static_cast<DWORD>(c.TerminateOnSecurity),
                           static_cast<DWORD>(c.DumpOnInvalidParameter),
                           static_cast<DWORD>(c.TerminateOnInvalidParameter),
                           c.DumpType,
                           static_cast<DWORD>(c.AppendDateTimeToFile),
                           static_cast<DWORD>(c.AppendVersionToFile)};
    for (DWORD i = 0; i < sizeof(crash) / sizeof(crash[0]); ++i)
    {
        EXPECT_EQ(100 + i, crash[i]) << qzTest::Narrow(crashNames[i]);
    }
    EXPECT_EQ(WideText(QZ_T("D:\\Dumps")), WideText(c.Directory.GetString()));

    const CDebugOptions::CDebugOutputOptions& d = m_options.DebugOutput;
    EXPECT_EQ(-1, d.DebugType);
    // Starts at OutputToDebugger, hence 201 + i and outputNames[i + 1] in the loop. For i = 2 that
    // is AppendProcessIdToFile, name 3, written as 203.
    const BOOL output[] = {d.OutputToDebugger,  d.OutputToFile,     d.AppendProcessIdToFile,
                           d.PrependThreadId,   d.PrependProcessId, d.PrependDateTime,
                           d.PrependModuleName, d.AppendNewLine,    d.PrependType,
                           d.ExclusiveModules};
    for (DWORD i = 0; i < sizeof(output) / sizeof(output[0]); ++i)
    {
        EXPECT_EQ(static_cast<BOOL>(201 + i), output[i]) << qzTest::Narrow(outputNames[i + 1]);
    }
    EXPECT_EQ(WideText(QZ_T("D:\\Logs")), WideText(d.Directory.GetString()));
}

// Three values of an unexpected type and one expandable string, and the load still succeeds: a
// wrong type is an error only among the module entries.
TEST_F(OptionsLoad, StringsAreTakenAsStoredAndOtherTypesKeepTheDefaults)
{
    // REG_EXPAND_SZ is accepted like REG_SZ, but the variable is not expanded: the directory must
    // come back with %TEMP% in it.
    m_keys.SetText(QZ_T("DebugOutput"), QZ_T("Directory"), REG_EXPAND_SZ, QZ_T("%TEMP%\\OrvLogs"));
    // "1" with its terminator is four bytes: the direct read keeps them, the copying one not.
    m_keys.SetText(QZ_T("DebugOutput"), QZ_T("DebugType"), REG_SZ, QZ_T("1"));
    // The same four bytes as for DebugType, but this field is read with a check of the type and
    // stays 0.
    m_keys.SetText(QZ_T("DebugOutput"), QZ_T("OutputToFile"), REG_SZ, QZ_T("1"));
    // The opposite mismatch, a number where text is expected: the directory stays empty.
    m_keys.SetNumber(QZ_T("CrashHandler"), QZ_T("Directory"), 7);
    ASSERT_TRUE(Load());
    EXPECT_EQ(WideText(QZ_T("%TEMP%\\OrvLogs")),
              WideText(m_options.DebugOutput.Directory.GetString()));
    // The character "1" and its terminator are the bytes 31 00 00 00, which read as a
    // little-endian DWORD give 0x31.
    EXPECT_EQ(0x31, m_options.DebugOutput.DebugType);
    EXPECT_EQ(0, m_options.DebugOutput.OutputToFile);
    EXPECT_EQ(WideText(), WideText(m_options.CrashHandler.Directory.GetString()));
}

// An existing but empty Modules key is loaded first: it gives an empty map and no failure.
TEST_F(OptionsLoad, ModuleMapIsOrderedByCodeUnitsAndKeepsTheUnnamedValue)
{
    m_keys.CreateKey(QZ_T("DebugOutput\\Modules"));
    ASSERT_TRUE(Load());
    EXPECT_TRUE(m_options.DebugOutput.Modules.empty());

    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("Zeta"), 1);
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("alpha"), 0);
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("Beta"), 7);
    // A null name writes the key's unnamed value, which the load must keep under the empty name
    // rather than skip.
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), nullptr, 3);
    ASSERT_TRUE(Load());
    // Code units put "B" (0x42) before "Z" (0x5A) and both before "a" (0x61). An order that
    // ignored case would place "alpha" ahead of "Beta". The empty name sorts before all others.
    const Entries expected = {
        {QZ_T(""), 3}, {QZ_T("Beta"), 7}, {QZ_T("Zeta"), 1}, {QZ_T("alpha"), 0}};
    EXPECT_EQ(expected, EntriesOf(m_options));
}

// A name of 259 characters takes 260 units with its terminator; one character more makes the
// enumeration fail, and the load with it.
TEST_F(OptionsLoad, ModuleNamesUpTo259CharactersFit)
{
    const WideText longest(259, QZ_T('m'));
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), longest.c_str(), 1);
    ASSERT_TRUE(Load());
    EXPECT_EQ(Entries({{longest, 1}}), EntriesOf(m_options));

    // Created after the first load, so that the records below come from the failing one alone.
    qzTest::CTraceCapture capture;
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), WideText(260, QZ_T('n')).c_str(), 1);
    EXPECT_FALSE(Load());
    // CrashHandler is read before DebugOutput, so the harmless report of its missing key at level
    // 1 precedes the error at level 3.
    EXPECT_EQ(TraceRecords({{1, kMissingKey + SubPath(QZ_T("\\CrashHandler, 0x00000002\n"))},
                            {3, QZ_T("CDebugOptions::Load() : mapReg.EnumValue() != "
                                     "ERROR_SUCCESS\n")}}),
              capture.Records());
}

// A failed load is not rolled back: DebugType and the entries stored before the bad one remain in
// the record. The expected list relies on the enumeration giving "First" before "Second".
TEST_F(OptionsLoad, AModuleValueThatIsNoNumberFailsTheLoadAfterTheEntriesBefore)
{
    m_keys.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("First"), 1);
    m_keys.SetText(QZ_T("DebugOutput\\Modules"), QZ_T("Second"), REG_SZ, QZ_T("1"));
    EXPECT_FALSE(Load());
    EXPECT_EQ(1, m_options.DebugOutput.DebugType);
    EXPECT_EQ(Entries({{QZ_T("First"), 1}}), EntriesOf(m_options));
}

// Any REG_DWORD is kept as read, for the logger to decide (what is not 1 or 2 sends nothing); a
// value of another type leaves the output off.
TEST_F(OptionsLoad, OutputToEventLogIsANumberAndOnlyANumber)
{
    // Low half first, so these eight bytes are the 64-bit number 2. Only the type tells row 5 from
    // a valid setting.
    const DWORD qword[2] = {2, 0};
    // Rows 3 and 4 have the size of a DWORD, and row 4 even has the bytes of row 1, so a reader
    // that checked the size alone would accept them.
    const struct
    {
        DWORD type;
        const void* data;
        DWORD size;
        DWORD expected;
    } rows[] = {
        /* 0 */ {REG_DWORD, &kOne, sizeof(DWORD), 1},
        /* 1 */ {REG_DWORD, &kTwo, sizeof(DWORD), 2},
        /* 2 */ {REG_DWORD, &kSeven, sizeof(DWORD), 7},
        /* 3 */ {REG_SZ, QZ_T("2"), 2 * sizeof(WCHAR), 0},
        /* 4 */ {REG_BINARY, &kTwo, sizeof(DWORD), 0},
        /* 5 */ {REG_QWORD, qword, sizeof(qword), 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        // Each row overwrites the same value and loads into the same record. Row 3 therefore also
        // shows that the 7 of row 2 does not survive a load that finds a wrong type.
        m_keys.SetValue(QZ_T("DebugOutput"), QZ_T("OutputToEventLog"), rows[i].type, rows[i].data,
                        rows[i].size);
        ASSERT_TRUE(Load()) << "row " << i;
        EXPECT_EQ(rows[i].expected, m_options.DebugOutput.OutputToEventLog) << "row " << i;
        // The neighbouring outputs keep their defaults whatever the event log value holds.
        EXPECT_EQ(1, m_options.DebugOutput.OutputToDebugger) << "row " << i;
        EXPECT_EQ(0, m_options.DebugOutput.OutputToFile) << "row " << i;
    }
}

// The values are deleted but their keys stay, so the second load opens everything and must still
// return to the defaults for what is gone.
TEST_F(OptionsLoad, ASecondLoadReflectsOnlyWhatIsThereNow)
{
    m_keys.SetNumber(QZ_T("DebugOutput"), QZ_T("OutputToFile"), 1);
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("Gone"), 1);
    ASSERT_TRUE(Load());
    // Makes sure that the first load took the value; otherwise the 0 expected after the second
    // would prove nothing.
    ASSERT_EQ(1, m_options.DebugOutput.OutputToFile);

    m_keys.DeleteValue(QZ_T("DebugOutput"), QZ_T("OutputToFile"));
    m_keys.DeleteValue(QZ_T("DebugOutput\\Modules"), QZ_T("Gone"));
    ASSERT_TRUE(Load());
    EXPECT_EQ(0, m_options.DebugOutput.OutputToFile);
    EXPECT_TRUE(m_options.DebugOutput.Modules.empty());
}

// On 64-bit Windows the load reads the 32-bit view, in a 32-bit (WOW64) process and in a 64-bit
// one alike: configuration written only into the 64-bit view is not seen, and "Modules" comes
// from the same view as its parent.
class OptionsLoad32BitView : public ::testing::Test
{
protected:
    // The body shared by the three tests below, which differ in how the process comes to have two
    // views. An ASSERT that fails here leaves this function only, so a step added after the call
    // in a test would still run.
    void ReadsThe32BitView()
    {
        EXPECT_EQ(static_cast<REGSAM>(KEY_READ | KEY_WOW64_32KEY), CDebugOptions::View());
        const WideText base = CConfigKeys::UniqueBase();
        // Both objects use one base path and differ in the view alone. Every value has a different
        // number or name in each, so a result shows which view it was read from: DebugType 3 and
        // DumpType 32 from the 32-bit one, 1 and 64 from the other.
        CConfigKeys view32(base, KEY_WOW64_32KEY);
        CConfigKeys view64(base, KEY_WOW64_64KEY);
        view64.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 1);
        view64.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("In64"), 1);
        view64.SetNumber(QZ_T("CrashHandler"), QZ_T("DumpType"), 64);
        view32.SetNumber(QZ_T("DebugOutput"), QZ_T("DebugType"), 3);
        view32.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("In32"), 1);
        view32.SetNumber(QZ_T("CrashHandler"), QZ_T("DumpType"), 32);

        CDebugOptions options;
        ASSERT_TRUE(options.Load(base.c_str()));
        EXPECT_EQ(3, options.DebugOutput.DebugType);
        EXPECT_EQ(32u, options.CrashHandler.DumpType);
        EXPECT_EQ(Entries({{QZ_T("In32"), 1}}), EntriesOf(options));
    }
};

TEST_F(OptionsLoad32BitView, ReadsThe32BitViewOfA64BitSystem)
{
    // Either answer means that there are two views. With neither, the view flags are ignored, both
    // sets of keys would fall on the same place and the later writes would replace the earlier
    // ones.
    if (!qzLib::COSInfo::IsWin64() && !qzPlatform::Is64BitProcess())
    {
        GTEST_SKIP() << "not on 64-bit Windows";
    }
    ReadsThe32BitView();
}

QZ_SIM_TEST_F(OptionsLoad32BitView, ReadsThe32BitViewWhenSimulatedAsWow64)
{
    // Set before the helper runs, because it asks for View() first and then writes into both
    // views.
    qzSim::SetWow64(true);
    ReadsThe32BitView();
}

QZ_SIM_TEST_F(OptionsLoad32BitView, ReadsThe32BitViewWhenSimulatedAs64Bit)
{
    // Here the process itself is 64-bit, so the 32-bit view has to be asked for although it is not
    // the process's own.
    qzSim::SetProcess64Bit(true);
    ReadsThe32BitView();
}

// The view follows from both questions: a 64-bit process is never WOW64 and still reads the
// 32-bit view, also when the WOW64 question fails; the question is asked all the same.
QZ_SIM_TEST(OptionsView, The32BitViewWhereverThereAreTwoViews)
{
    struct Row
    {
        bool wow64;
        bool is64Bit;
        bool queryFails;
        REGSAM view;
    };
    // Rows 2 and 4 differ in the process alone: when the query fails, a 32-bit process falls back
    // to plain KEY_READ, while a 64-bit one still asks for the 32-bit view.
    const Row rows[] = {
        /* 0 */ {false, false, false, KEY_READ},
        /* 1 */ {true, false, false, KEY_READ | KEY_WOW64_32KEY},
        /* 2 */ {true, false, true, KEY_READ},
        /* 3 */ {false, true, false, KEY_READ | KEY_WOW64_32KEY},
        /* 4 */ {false, true, true, KEY_READ | KEY_WOW64_32KEY},
        /* 5 */ {true, true, false, KEY_READ | KEY_WOW64_32KEY},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        // Both switches are set for every row and old faults are cleared, so no row depends on the
        // one before it.
        qzSim::SetWow64(rows[i].wow64);
        qzSim::SetProcess64Bit(rows[i].is64Bit);
        qzSim::ClearFaults();
        if (rows[i].queryFails)
        {
            qzSim::FailNth(qzSim::Fault::IsWow64, 1);
        }
        EXPECT_EQ(rows[i].view, CDebugOptions::View()) << "row " << i;
        // A fault counts as hit only when the query is made, so in row 4 this shows that it is
        // made even though its answer changes nothing.
        if (rows[i].queryFails)
        {
            EXPECT_EQ(1u, qzSim::FaultsHit(qzSim::Fault::IsWow64)) << "row " << i;
        }
    }
}

// The messages of a load, in order, with their levels.
class OptionsMessages : public OptionsLoad
{
protected:
    // A member of the derived class, so it is constructed after the keys and the options of
    // OptionsLoad and destroyed before them.
    qzTest::CTraceCapture m_capture;
};

// The first load finds neither key and gives two records. It does not mention Modules, which is
// looked for only once DebugOutput has been opened. The second load finds DebugOutput and reports
// CrashHandler and Modules instead.
TEST_F(OptionsMessages, MissingKeysAreReportedAsInformation)
{
    EXPECT_TRUE(Load());
    m_keys.CreateKey(QZ_T("DebugOutput"));
    EXPECT_TRUE(Load());
    const WideText crash = SubPath(QZ_T("\\CrashHandler"));
    const WideText output = SubPath(QZ_T("\\DebugOutput"));
    // The last record names "Modules" without a path, unlike the keys directly below the base.
    EXPECT_EQ(TraceRecords({{1, kMissingKey + crash + QZ_T(", 0x00000002\n")},
                            {1, kMissingKey + output + QZ_T(", 0x00000002\n")},
                            {1, kMissingKey + crash + QZ_T(", 0x00000002\n")},
                            {1, kMissingKey + WideText(QZ_T("Modules, 0x00000002\n"))}}),
              m_capture.Records());
}

// DumpType is written before Directory but reported after it: the order is that of the load, not
// of the writes. Values that are simply absent from CrashHandler and DebugOutput leave no record.
// The module entry is the one that fails the load, which adds the last message.
TEST_F(OptionsMessages, WrongTypesAreReportedInReadingOrder)
{
    m_keys.CreateKey(QZ_T("CrashHandler"));
    m_keys.SetText(QZ_T("CrashHandler"), QZ_T("DumpType"), REG_SZ, QZ_T("1"));
    m_keys.SetNumber(QZ_T("CrashHandler"), QZ_T("Directory"), 1);
    m_keys.SetText(QZ_T("DebugOutput"), QZ_T("ExclusiveModules"), REG_SZ, QZ_T("1"));
    m_keys.SetText(QZ_T("DebugOutput\\Modules"), QZ_T("OrvAddIn"), REG_SZ, QZ_T("1"));
    EXPECT_FALSE(Load());
    const WCHAR* const notNumber = QZ_T("qzLib::CRegistry::GetNumber(366) : dwType != REG_DWORD\n");
    EXPECT_EQ(TraceRecords({{3, QZ_T("qzLib::CRegistry::GetString(268) : dwType != REG_SZ\n")},
                            {3, notNumber},
                            {3, notNumber},
                            {3, notNumber},
                            {3, QZ_T("CDebugOptions::Load() : mapReg.GetNumber() == FALSE\n")}}),
              m_capture.Records());
}

// The first allocation of the load is the one for the key path. The error passes through three
// levels, each adding its record from the inside out; 0x8007000E is E_OUTOFMEMORY.
QZ_SIM_TEST_F(OptionsMessages, AKeyPathThatCannotBeFormattedFailsBeforeAnyRegistryCall)
{
    // Sets the counters back after the fixture's set-up, so that the count below belongs to this
    // load.
    qzSim::ResetCounters();
    qzSim::FailNth(qzSim::Fault::Alloc, 1);
    EXPECT_FALSE(Load());
    EXPECT_EQ(0u, qzSim::GetCounters().registryCalls);
    EXPECT_EQ(TraceRecords(
                  {{3, QZ_T("qzLib::CStringConvert::FormatV(202) : QZCATCH : CAtlException, "
                            "0x8007000E\n")},
                   {3, QZ_T("CDebugOptions::BuildRegPath() : CStringConvert::Format() == false\n")},
                   {3, QZ_T("CDebugOptions::Load() : BuildRegPath() == FALSE\n")}}),
              m_capture.Records());
}

// Every allocation of a load fails in turn. A load that stopped while storing a module entry
// failed, kept the entries before in enumeration order and left no key open; with a single
// failure it also reported what it caught, and both exception kinds show up along the way.
QZ_SIM_TEST_F(OptionsMessages, AllocationFailureWhileStoringAnEntry)
{
    // Written before the sweep begins, so that the failures hit the load and not the preparation.
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("A"), 1);
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("B"), 2);
    m_keys.SetNumber(QZ_T("DebugOutput\\Modules"), QZ_T("C"), 3);
    const Entries all = {{QZ_T("A"), 1}, {QZ_T("B"), 2}, {QZ_T("C"), 3}};
    const WideText caught = QZ_T("qzOrv::CDebugOptions::Load(191) : QZCATCH : ");
    bool sawErrorException = false;
    bool sawBadAlloc = false;
    // The three callbacks clear the records before a run, make the load, and judge the run by its
    // result and the number of the allocation that failed.
    qzTest::SweepAllocationFailures(
        [&] { m_capture.Clear(); }, [&] { return Load(); },
        [&](const qzTest::SweepRun& run, bool loaded)
        {
            // Checked for every run, whether the load succeeded or not: no path out of Load may
            // leave a key open.
            EXPECT_EQ(0u, qzSim::OpenKeyHandles()) << "allocation " << run.nth;
            const Entries stored = EntriesOf(m_options);
            // Some entries but not all, for example A alone when the failure came while B was
            // being stored.
            const bool partial = !stored.empty() && stored.size() < all.size();
            bool reported = false;
            for (const qzTest::TraceRecord& record : m_capture.Records())
            {
                // Records of other origin are passed over; only what Load itself caught counts as
                // reported.
                if (record.text.compare(0, caught.size(), caught) != 0)
                {
                    continue;
                }
                reported = true;
                // What follows the prefix tells the kind of the exception: CAtlException with
                // E_OUTOFMEMORY, or std::bad_alloc. Anything else fails the test.
                const WideText what = record.text.substr(caught.size());
                if (what == QZ_T("CAtlException, 0x8007000E\n"))
                {
                    sawErrorException = true;
                }
                else
                {
                    EXPECT_EQ(WideText(QZ_T("std::bad_alloc, std::bad_alloc\n")), what);
                    sawBadAlloc = true;
                }
            }
            // reported covers what partial cannot: a failure while storing the first entry leaves
            // the map empty. Runs where neither holds are judged by their open keys alone.
            if (partial || reported)
            {
                EXPECT_FALSE(loaded) << "allocation " << run.nth;
                EXPECT_LT(stored.size(), all.size()) << "allocation " << run.nth;
                // The entries must be a prefix of the full list: a load that went on after
                // skipping one would leave A and C, which fails here.
                EXPECT_TRUE(std::equal(stored.begin(), stored.end(), all.begin()))
                    << "allocation " << run.nth;
            }
        });
    // The state after the last run of the sweep: the load is complete again, so the earlier
    // failures did no lasting harm to the record.
    EXPECT_EQ(all, EntriesOf(m_options));
    // Without these two the sweep could pass without having reached one of the handlers.
    EXPECT_TRUE(sawErrorException);
    EXPECT_TRUE(sawBadAlloc);
}

// A logger whose settings can be inspected after Apply.
class CInspectableOutput : public CDebugOutput
{
public:
    explicit CInspectableOutput(const WCHAR* moduleName) : CDebugOutput(moduleName) {}

    LONG DebugType() const { return m_nDebugType; }
    DWORD OutputToEventLog() const { return m_nOutputToEventLog; }
    WideText Directory() const { return m_strDirectory.GetString(); }
    // Tests use the positions: OutputToFile is 1, and PrependType stands before AppendNewLine. A
    // new switch changes the vector expected in PassesEveryValueAsLoaded.
    std::vector<BOOL> Switches() const
    {
        return {m_bOutputToDebugger,  m_bOutputToFile,     m_bAppendProcessIdToFile,
                m_bPrependThreadId,   m_bPrependProcessId, m_bPrependDateTime,
                m_bPrependModuleName, m_bPrependType,      m_bAppendNewLine};
    }
};

// Different numbers show a setting passed to the wrong member, and numbers beyond 0 and 1 show
// that none is reduced to a truth value on the way. With no module entries the filter leaves
// DebugType alone, so even -5 arrives.
TEST(OptionsApply, PassesEveryValueAsLoaded)
{
    CDebugOptions options;
    CDebugOptions::CDebugOutputOptions& d = options.DebugOutput;
    d.DebugType = -5;
    d.OutputToDebugger = 11;
    d.OutputToFile = 0;
    d.AppendProcessIdToFile = 13;
    d.PrependThreadId = 14;
    d.PrependProcessId = 15;
    d.PrependDateTime = 16;
    d.PrependModuleName = 17;
    d.PrependType = 18;
    d.AppendNewLine = 19;
    d.OutputToEventLog = 2;
    d.Directory.SetString(QZ_T("D:\\Configured"));
    CInspectableOutput log(QZ_T("OrvAddIn"));
    EXPECT_TRUE(options.Apply(&log));
    EXPECT_EQ(-5, log.DebugType());
    EXPECT_EQ(std::vector<BOOL>({11, 0, 13, 14, 15, 16, 17, 18, 19}), log.Switches());
    EXPECT_EQ(2u, log.OutputToEventLog());
    EXPECT_EQ(WideText(QZ_T("D:\\Configured")), log.Directory());

    // An empty directory leaves the logger's own.
    d.Directory.Empty();
    EXPECT_TRUE(options.Apply(&log));
    EXPECT_EQ(WideText(QZ_T("D:\\Configured")), log.Directory());

    // A null logger is refused with false.
    EXPECT_FALSE(options.Apply(nullptr));
}

// The filter either leaves the configured type or sets it to 0. Without ExclusiveModules a module
// is silenced only by its own entry of 0 (row 3). With it, a module also needs an entry that is
// not 0 (rows 5 and 7), unless the map is empty, when nothing is filtered (row 4). Row 6 shows
// that any value but 0 counts as set, for the switch and the entry, and that case is ignored.
TEST(OptionsApply, ModuleFilterDecidesTheThreshold)
{
    // The configured type, different from 0 so that a silenced module can be told from one left as
    // it was.
    constexpr LONG R = 2;
    const struct
    {
        BOOL exclusive;
        Entries modules;
        LONG threshold;
    } rows[] = {
        /* 0 */ {0, {}, R},
        /* 1 */ {0, {{QZ_T("Other"), 0}}, R},
        /* 2 */ {0, {{QZ_T("Other"), 0}, {QZ_T("OrvAddIn"), 1}}, R},
        /* 3 */ {0, {{QZ_T("Other"), 1}, {QZ_T("OrvAddIn"), 0}}, 0},
        /* 4 */ {1, {}, R},
        /* 5 */ {1, {{QZ_T("Other"), 1}}, 0},
        /* 6 */ {7, {{QZ_T("orvaddin"), 5}}, R},
        /* 7 */ {1, {{QZ_T("ORVADDIN"), 0}, {QZ_T("Other"), 1}}, 0},
        // Names equal but for case: the first in map order (upper case first) decides.
        /* 8 */ {0, {{QZ_T("ORVADDIN"), 0}, {QZ_T("OrvAddIn"), 1}}, 0},
        /* 9 */ {1, {{QZ_T("ORVADDIN"), 1}, {QZ_T("OrvAddIn"), 0}}, R},
        // Only the empty name matches the empty name, and it matches no other.
        /* 10 */ {1, {{QZ_T(""), 1}}, 0},
    };
    for (size_t i = 0; i < sizeof(rows) / sizeof(rows[0]); ++i)
    {
        // A new record and a new logger for each row, so a threshold of 0 cannot carry over. The
        // map sorts the entries itself, which is what rows 8 and 9 depend on.
        CDebugOptions options;
        options.DebugOutput.DebugType = R;
        options.DebugOutput.ExclusiveModules = rows[i].exclusive;
        for (const auto& entry : rows[i].modules)
        {
            options.DebugOutput.Modules.emplace(qzLib::CWideString(entry.first.c_str()),
                                                entry.second);
        }
        CInspectableOutput log(QZ_T("OrvAddIn"));
        EXPECT_TRUE(options.Apply(&log)) << "row " << i;
        EXPECT_EQ(rows[i].threshold, log.DebugType()) << "row " << i;
    }
}

QZ_SIM_TEST(OptionsApply, DirectoryThatCannotBeSetFailsAfterEverythingElse)
{
    CInspectableOutput log(QZ_T("OrvAddIn"));
    // Gives the logger its own directory before any allocation fails; the last check expects to
    // find it unchanged.
    log.Initialize();
    CDebugOptions options;
    options.DebugOutput.DebugType = 1;
    options.DebugOutput.OutputToFile = 1;
    // As in row 5 of the table above: exclusive, with only another module listed, so the filter
    // must bring the threshold from 1 to 0.
    options.DebugOutput.ExclusiveModules = 1;
    options.DebugOutput.Modules.emplace(qzLib::CWideString(QZ_T("Other")), 1u);
    const WideText configured = QZ_T("D:\\") + WideText(300, QZ_T('d')); // needs new storage
    options.DebugOutput.Directory.SetString(configured.c_str());
    qzSim::FailNth(qzSim::Fault::Alloc, 1, true);
    EXPECT_FALSE(options.Apply(&log));
    // The checks below build strings of their own, so the fault has to end first.
    qzSim::ClearFaults();
    EXPECT_EQ(0, log.DebugType()); // the filter still ran
    // Position 1 is OutputToFile: the switches were passed on although Apply returned false.
    EXPECT_EQ(1, log.Switches()[1]);
    // The directory that could not be stored leaves the old one whole, neither emptied nor cut
    // short.
    EXPECT_EQ(WideText(QZ_T("C:\\Program Files\\Host\\")), log.Directory());
}

} // namespace
