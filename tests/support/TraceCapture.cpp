// Reading the process-wide logger's output back as records.
#include "tests/support/TraceCapture.h"

#include "dll/ProcessObjects.h"
#include "tests/support/TestFiles.h"

namespace qzTest
{

namespace
{

struct TypePrefix
{
    LONG level;
    const WCHAR* text;
};

const TypePrefix kTypePrefixes[] = {
    {1, QZ_T("Information : ")},
    {2, QZ_T("Warning : ")},
    {3, QZ_T("Error : ")},
};

// Near the end of text, compare takes only the units that are left, so a cut-off prefix does not
// match and at may equal the size.
const TypePrefix* PrefixAt(const WideText& text, size_t at)
{
    for (const TypePrefix& prefix : kTypePrefixes)
    {
        if (text.compare(at, WideText(prefix.text).size(), prefix.text) == 0)
        {
            return &prefix;
        }
    }
    return nullptr;
}

// The logger keeps its file open until it is destroyed; a capture that ends closes it, so it
// leaves no handle behind for later cases that count them.
struct CLogFileAccess : CDebugOutput
{
    // Naming m_hFile through the derived class gets past its access control, yet the pointer has
    // the base's type and so applies to g_DebugOutput itself.
    static constexpr HANDLE CDebugOutput::*kFile = &CLogFileAccess::m_hFile;
};

} // namespace

bool operator==(const TraceRecord& a, const TraceRecord& b)
{
    return a.level == b.level && a.text == b.text;
}

void PrintTo(const TraceRecord& record, std::ostream* out)
{
    WideText shown;
    for (const WCHAR c : record.text)
    {
        // Line feeds are shown as a visible \n, which keeps a failure message on one line.
        if (c == QZ_T('\n'))
        {
            shown += QZ_T("\\n");
        }
        else
        {
            shown += c;
        }
    }
    *out << "{" << record.level << ", \"" << Narrow(shown) << "\"}";
}

CTraceCapture::CTraceCapture() : m_directory(MakeTestDirectory())
{
    g_DebugOutput.SetDebugType(1);
    g_DebugOutput.SetOutputToDebugger(FALSE);
    g_DebugOutput.SetAppendProcessIdToFile(FALSE);
    g_DebugOutput.SetPrependDateTime(FALSE);
    g_DebugOutput.SetPrependModuleName(FALSE);
    g_DebugOutput.SetPrependProcessId(FALSE);
    g_DebugOutput.SetPrependThreadId(FALSE);
    g_DebugOutput.SetPrependType(TRUE);
    g_DebugOutput.SetAppendNewLine(FALSE);
    g_DebugOutput.SetDirectory(m_directory.c_str());
    g_DebugOutput.SetOutputToFile(TRUE);
    m_file = m_directory + QZ_T("\\") + g_DebugOutput.GetModuleName() + QZ_T(".log");
    // Starts at the file's present end, so that text already in it is not taken for this
    // capture's.
    Clear();
}

CTraceCapture::~CTraceCapture()
{
    g_DebugOutput.SetDebugType(0);
    g_DebugOutput.SetOutputToFile(FALSE);
    // A reference, so that the reset below reaches the logger's own member and it does not keep a
    // closed handle.
    HANDLE& file = g_DebugOutput.*CLogFileAccess::kFile;
    if (file != INVALID_HANDLE_VALUE)
    {
        CloseHandle(file);
        file = INVALID_HANDLE_VALUE;
    }
}

void CTraceCapture::Clear()
{
    m_offset = ReadFileBytes(m_file).size();
}

TraceRecords CTraceCapture::Records() const
{
    const std::vector<uint8_t> bytes = ReadFileBytes(m_file);
    // A file the logger created starts with its byte-order mark.
    size_t offset = m_offset;
    // Only a read from the very start can meet the mark; after a Clear on a file with content, the
    // offset is already past it.
    if (offset == 0 && bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE)
    {
        offset = 2;
    }
    const WideText text = DecodeUtf16(bytes, offset);
    TraceRecords records;
    // Splits at prefixes, not at line ends: "Warning : a\nError : b\n" gives {2, "a\n"} and {3,
    // "b\n"}. A message that itself contains a prefix's text is therefore split there too. Each
    // turn moves forward, by a prefix or by at least one unit of unprefixed text, so the loop
    // ends.
    for (size_t at = 0; at < text.size();)
    {
        const TypePrefix* prefix = PrefixAt(text, at);
        const size_t start = prefix != nullptr ? at + WideText(prefix->text).size() : at;
        size_t end = start;
        while (end < text.size() && PrefixAt(text, end) == nullptr)
        {
            ++end;
        }
        records.push_back({prefix != nullptr ? prefix->level : 0, text.substr(start, end - start)});
        at = end;
    }
    return records;
}

} // namespace qzTest
