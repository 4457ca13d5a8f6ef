// Fuzz target: line composition. The nine option switches, the threshold, the trace type, the
// ids, the clock, the module name and the caller's format come from the input; the format's
// arguments come from fixed lists of safe values, one list per kind of argument.
//
// The target reads the format's directives as the simulated formatter does and passes each one
// an argument of the kind it takes, so no directive reads an argument that was not given. Formats
// with "%n", with more than kMaxArguments arguments or with fields too wide to be quick are
// skipped.
//
// Oracle: a trace that passes the threshold gives exactly one line: the prefixes in order, the
// message as the formatter makes it, up to its first NUL, and CR LF at the end exactly when the
// line end is on. The debugger channel and the log file get that line when their switches say so
// (the file with its byte-order mark, when its path opens at all); a trace that does not pass
// gives nothing anywhere. The caller's last error survives.
//
// Input: nine switch bytes (OutputToDebugger, OutputToFile, AppendProcessIdToFile,
// PrependThreadId, PrependProcessId, PrependDateTime, PrependModuleName, AppendNewLine,
// PrependType), threshold and type (a signed byte each), process id and thread id (4 bytes each),
// year (2), month, day, hour, minute, second (1 each), milliseconds (2), each taken modulo its
// range, the module name (a length byte and its characters), then the format: every byte left.
#include "tests/fuzz/FuzzSupport.h"

#include <climits>
#include <cmath>
#include <optional>
#include <vector>

namespace
{

using qzFuzz::Check;
using qzFuzz::WideText;

constexpr size_t kMaxArguments = 5;
// Widths and precisions above these are skipped: they only make long runs of padding.
constexpr uint32_t kMaxField = 10000;
constexpr uint64_t kMaxFieldsTotal = 100000;

enum class Kind
{
    Int,    // d i o u x X c C without a 64-bit size, and every '*'
    Int64,  // d i o u x X with I64, ll, j (and z, t, I on a 64-bit host)
    Double, // e E f g G a A
    Text,   // s S p: a pointer, read as wide or narrow text
};

// The kth argument of a kind gets the value at k modulo the list's size. Every text is NUL-
// terminated for both readings: as narrow text it ends at the first zero byte.
const int kInts[] = {0, 65, -1, 7, 0x263A, 0xD800, 1000000, INT_MIN};
const long long kInt64s[] = {0x123456789ABLL, -1LL, 0LL, LLONG_MIN};
const double kDoubles[] = {1.5, -0.0, 2.5e-300, 1e300, 0.125, HUGE_VAL, std::nan("")};
const WCHAR* const kTexts[] = {QZ_T("wide"),         QZ_T(""),       QZ_T("x\r\n"),
                               QZ_T("\x6968\x2121"), QZ_T("%s%n%d"), QZ_T("\xD800 lone")};

template <typename T, size_t N> constexpr size_t Count(const T (&)[N])
{
    return N;
}

struct Argument
{
    Kind kind;
    size_t index; // into the list of its kind
};

// Reads the directives of a format as platform/sim/SimFormat.cpp does and lists the arguments
// they take. False when the target skips the format.
class CPlanner
{
public:
    explicit CPlanner(const WideText& format) : m_format(format) {}

    bool Plan(std::vector<Argument>& arguments)
    {
        size_t i = 0;
        while (i < m_format.size())
        {
            if (m_format[i] != u'%')
            {
                ++i;
                continue;
            }
            if (At(i + 1) == u'%')
            {
                i += 2;
                continue;
            }
            size_t p = i + 1;
            bool wide64 = false;
            if (!Directive(p, wide64, arguments))
            {
                return false;
            }
            const WCHAR conversion = At(p);
            switch (conversion)
            {
            case 0:
                return true; // a directive cut short by the end is dropped
            case u'd':
            case u'i':
            case u'o':
            case u'u':
            case u'x':
            case u'X':
                Take(wide64 ? Kind::Int64 : Kind::Int, arguments);
                break;
            case u'c':
            case u'C':
                Take(Kind::Int, arguments);
                break;
            case u's':
            case u'S':
            case u'p':
                Take(Kind::Text, arguments);
                break;
            case u'e':
            case u'E':
            case u'f':
            case u'g':
            case u'G':
            case u'a':
            case u'A':
                Take(Kind::Double, arguments);
                break;
            case u'n':
                return false;
            default:
                i = p; // unknown: dropped, the text resumes at that character
                continue;
            }
            i = p + 1;
        }
        return arguments.size() <= kMaxArguments;
    }

private:
    WCHAR At(size_t i) const { return i < m_format.size() ? m_format[i] : WCHAR{0}; }

    static bool IsDigit(WCHAR c) { return c >= u'0' && c <= u'9'; }

    void Take(Kind kind, std::vector<Argument>& arguments)
    {
        arguments.push_back({kind, m_taken[static_cast<size_t>(kind)]++});
    }

    int NextInt(std::vector<Argument>& arguments)
    {
        Take(Kind::Int, arguments);
        return kInts[arguments.back().index % Count(kInts)];
    }

    bool Within(uint32_t field)
    {
        m_total += field;
        return field <= kMaxField && m_total <= kMaxFieldsTotal;
    }

    // Flags, width, precision and size, as the simulation's ParseSpec reads them; p ends at the
    // conversion character.
    bool Directive(size_t& p, bool& wide64, std::vector<Argument>& arguments)
    {
        while (At(p) == u'-' || At(p) == u'+' || At(p) == u' ' || At(p) == u'#' || At(p) == u'0')
        {
            ++p;
        }
        uint32_t width = 0;
        if (At(p) == u'*')
        {
            const int given = NextInt(arguments);
            width = given < 0 ? 0u - static_cast<uint32_t>(given) : static_cast<uint32_t>(given);
            ++p;
        }
        for (; IsDigit(At(p)); ++p)
        {
            width = width * 10 + static_cast<uint32_t>(At(p) - u'0');
        }
        if (!Within(width > static_cast<uint32_t>(INT_MAX) ? 0 : width))
        {
            return false;
        }
        if (At(p) == u'.')
        {
            ++p;
            uint32_t precision = 0;
            if (At(p) == u'*')
            {
                const int given = NextInt(arguments);
                precision = given < 0 ? 0 : static_cast<uint32_t>(given);
                ++p;
            }
            else
            {
                for (; IsDigit(At(p)); ++p)
                {
                    precision = precision * 10 + static_cast<uint32_t>(At(p) - u'0');
                }
                precision = precision > static_cast<uint32_t>(INT_MAX) ? 0 : precision;
            }
            if (!Within(precision))
            {
                return false;
            }
        }
        constexpr bool kPointer64 = sizeof(void*) == 8;
        for (;;)
        {
            switch (At(p))
            {
            case u'h':
            case u'w':
            case u'L':
            case u'F':
            case u'N':
                ++p;
                break;
            case u'l':
                if (At(p + 1) == u'l')
                {
                    wide64 = true;
                    ++p;
                }
                ++p;
                break;
            case u'j':
                wide64 = true;
                ++p;
                break;
            case u'z':
            case u't':
                wide64 = wide64 || kPointer64;
                ++p;
                break;
            case u'I':
                if (At(p + 1) == u'6' && At(p + 2) == u'4')
                {
                    wide64 = true;
                    p += 3;
                }
                else if (At(p + 1) == u'3' && At(p + 2) == u'2')
                {
                    p += 3;
                }
                else if (At(p + 1) == u'd' || At(p + 1) == u'i' || At(p + 1) == u'o' ||
                         At(p + 1) == u'u' || At(p + 1) == u'x' || At(p + 1) == u'X')
                {
                    wide64 = wide64 || kPointer64;
                    ++p;
                }
                else
                {
                    return true; // a lone 'I' is itself the (unknown) conversion
                }
                break;
            default:
                return true;
            }
        }
    }

    const WideText& m_format;
    size_t m_taken[4] = {};
    uint64_t m_total = 0;
};

// The message as the simulated formatter makes it, NULs included; nothing when it fails.
std::optional<WideText> Formatted(const WCHAR* format, ...)
{
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    const int length = _vscwprintf(format, args);
    std::optional<WideText> text;
    if (length >= 0)
    {
        WideText buffer(static_cast<size_t>(length) + 1, WCHAR{0});
        const int written =
            _vsnwprintf(buffer.data(), static_cast<size_t>(length) + 1, format, again);
        Check(written == length, "the formatter's two passes agree");
        buffer.resize(static_cast<size_t>(length));
        text = buffer;
    }
    va_end(again);
    va_end(args);
    return text;
}

struct Trial
{
    qzTest::CRecordingOutput& log;
    LONG type;
    const WCHAR* format;
    std::optional<WideText> message;

    template <typename... Values> void Run(Values... values)
    {
        message = Formatted(format, values...);
        qzFuzz::Trace(log, type, format, values...);
    }
};

// Calls the trial with one argument of the planned kind per directive.
template <typename... Values>
void Dispatch(Trial& trial, const std::vector<Argument>& plan, size_t next, Values... values)
{
    if (next == plan.size())
    {
        trial.Run(values...);
        return;
    }
    if constexpr (sizeof...(Values) < kMaxArguments)
    {
        const size_t index = plan[next].index;
        switch (plan[next].kind)
        {
        case Kind::Int:
            Dispatch(trial, plan, next + 1, values..., kInts[index % Count(kInts)]);
            break;
        case Kind::Int64:
            Dispatch(trial, plan, next + 1, values..., kInt64s[index % Count(kInt64s)]);
            break;
        case Kind::Double:
            Dispatch(trial, plan, next + 1, values..., kDoubles[index % Count(kDoubles)]);
            break;
        case Kind::Text:
            Dispatch(trial, plan, next + 1, values..., kTexts[index % Count(kTexts)]);
            break;
        }
    }
}

WORD Word(qzFuzz::CInput& input)
{
    const unsigned low = input.Byte();
    return static_cast<WORD>(low | static_cast<unsigned>(input.Byte()) << 8);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    qzFuzz::CInput input(data, size);
    BOOL switches[9];
    for (BOOL& value : switches)
    {
        value = input.Byte();
    }
    const auto [outputToDebugger, outputToFile, appendProcessId, prependThreadId, prependProcessId,
                prependDateTime, prependModuleName, appendNewLine, prependType] = switches;
    const LONG threshold = static_cast<int8_t>(input.Byte());
    const LONG type = static_cast<int8_t>(input.Byte());
    const DWORD processIdWanted = input.U32();
    const DWORD threadIdWanted = input.U32();
    // Fields as GetLocalTime can give them: years 1601 to 30827, each field in its range.
    SYSTEMTIME time = {};
    time.wYear = static_cast<WORD>(1601 + Word(input) % (30827 - 1601 + 1));
    time.wMonth = static_cast<WORD>(1 + input.Byte() % 12);
    time.wDay = static_cast<WORD>(1 + input.Byte() % 28);
    time.wHour = static_cast<WORD>(input.Byte() % 24);
    time.wMinute = static_cast<WORD>(input.Byte() % 60);
    time.wSecond = static_cast<WORD>(input.Byte() % 60);
    time.wMilliseconds = static_cast<WORD>(Word(input) % 1000);
    const WideText moduleText = input.Text();
    const WideText format = input.Rest();

    std::vector<Argument> plan;
    if (!CPlanner(format).Plan(plan))
    {
        return -1; // not added to the corpus
    }

    qzFuzz::StartInput(time);
    qzSim::SetProcessId(processIdWanted);
    qzSim::SetThreadId(threadIdWanted);
    const DWORD processId = GetCurrentProcessId();
    const DWORD threadId = GetCurrentThreadId();
    const WideText module = moduleText.empty() ? WideText(QZ_T("host")) : moduleText;
    const WideText path = qzFuzz::ExpectedLogPath(QZ_T("C:\\Program Files\\Host\\"), module,
                                                  appendProcessId != 0, processId);
    const bool fileOpens = outputToFile != 0 && qzFuzz::PathOpens(path);

    std::vector<WideText> lines;
    std::optional<WideText> message;
    {
        qzTest::CRecordingOutput log(moduleText.c_str());
        log.forward = true;
        log.SetDebugType(threshold);
        log.SetOutputToDebugger(outputToDebugger);
        log.SetOutputToFile(outputToFile);
        log.SetAppendProcessIdToFile(appendProcessId);
        log.SetPrependThreadId(prependThreadId);
        log.SetPrependProcessId(prependProcessId);
        log.SetPrependDateTime(prependDateTime);
        log.SetPrependModuleName(prependModuleName);
        log.SetPrependType(prependType);
        log.SetAppendNewLine(appendNewLine);
        Trial trial{log, type, format.c_str(), std::nullopt};
        Dispatch(trial, plan, 0);
        lines = log.lines;
        message = trial.message;
    }
    qzFuzz::CheckNoHandles("after the logger is destroyed");

    std::map<std::string, std::string> files;
    std::vector<WideText> debugger;
    if (!qzFuzz::Passes(threshold, type) || !message)
    {
        Check(lines.empty(), "a trace that does not pass or cannot be formatted gives no line");
    }
    else
    {
        qzFuzz::LineOptions options;
        options.prependDateTime = prependDateTime;
        options.prependModuleName = prependModuleName;
        options.prependProcessId = prependProcessId;
        options.prependThreadId = prependThreadId;
        options.prependType = prependType;
        options.appendNewLine = appendNewLine;
        const WideText expected =
            qzFuzz::ExpectedLine(options, time, module, processId, threadId, type, *message);
        Check(lines.size() == 1, "one trace gives one line, not " + std::to_string(lines.size()));
        qzFuzz::CheckText(expected, lines[0],
                          "the line of format \"" + qzFuzz::Printable(format) + "\", message \"" +
                              qzFuzz::Printable(*message) + "\"");
        if (outputToDebugger)
        {
            debugger.push_back(qzFuzz::AsDebuggerString(expected));
        }
        if (fileOpens)
        {
            files[qzSim::HostPath(path)] =
                std::string(qzFuzz::kByteOrderMark, 2) + qzFuzz::Utf16Bytes(expected);
        }
    }
    Check(qzSim::DebuggerStrings() == debugger, "the debugger channel got the line, or nothing");
    qzFuzz::CheckSandbox(files);
    return 0;
}
