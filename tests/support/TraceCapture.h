// What the library reported through its exported trace calls, read back from the process-wide
// logger's own log file, in both builds.
//
// Arming a CTraceCapture points g_DebugOutput at a fresh directory and makes it write every trace
// type to the file only, with the type name as the sole prefix and no line end of its own. The
// records written since then come back split at the type prefixes, so a message keeps its exact
// text, trailing line feed included. Destroying the capture silences the logger again and closes
// its log file.
#pragma once

#include "tests/support/TestHost.h"

#include <ostream>
#include <vector>

namespace qzTest
{

struct TraceRecord
{
    LONG level; // 1 Information, 2 Warning, 3 Error; 0 for text before any type prefix
    WideText text;
};

bool operator==(const TraceRecord& a, const TraceRecord& b);
void PrintTo(const TraceRecord& record, std::ostream* out);

using TraceRecords = std::vector<TraceRecord>;

class CTraceCapture
{
public:
    CTraceCapture();
    ~CTraceCapture();
    CTraceCapture(const CTraceCapture&) = delete;
    CTraceCapture& operator=(const CTraceCapture&) = delete;

    // Every record written since the capture was armed or last cleared, in order.
    TraceRecords Records() const;
    // Later calls of Records see only what is written from now on.
    void Clear();

    const WideText& Directory() const { return m_directory; }

private:
    WideText m_directory;
    WideText m_file;
    size_t m_offset = 0;
};

} // namespace qzTest
