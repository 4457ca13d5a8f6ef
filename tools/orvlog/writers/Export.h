// Log records as structured lines for other tools: JSON Lines or CSV, one record per line, with
// the same field names in both. Portable: the UTC offset of a record's local time is the
// caller's, who asks the platform's time-zone rules.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <string>

namespace orvlog
{

enum class ExportFormat
{
    JsonLines,
    Csv,
    TraceEvent, // one document, written by CTraceEventWriter (TraceEvent.h)
};

// jsonl, csv or trace-event; false for anything else.
bool ParseExportFormat(const std::string& text, ExportFormat& format);

// ISO 8601 with milliseconds and the offset: 2026-12-24T16:04:20.105+01:00. offsetMinutes is
// east of UTC.
std::string IsoTime(const LogTime& time, int offsetMinutes);

// A JSON string, quotes included, of UTF-8 text: control characters escaped, the rest kept.
std::string JsonString(const std::string& text);

// The CSV header line, without its line end; empty for the others.
std::string ExportHeader(ExportFormat format);

// One record without its line end. The fields: time, module, pid, tid, level, message, file,
// parsed, false for a text that is not the library's layout (its whole text is the message), and
// continuation, true for a record whose text goes on from the record before it in its file,
// which reached the size limit. pid and tid are numbers in JSON, 0x%04X as the log writes them in
// CSV. A field whose prefix the record lacks is absent from JSON and empty in CSV; parsed appears
// in JSON only when false, continuation only when true.
std::string ExportRecord(const LogRecord& record, const std::string& file, int offsetMinutes,
                         ExportFormat format);

} // namespace orvlog
