// The export formats. JSON keeps non-ASCII text as UTF-8; CSV quotes as RFC 4180 does.
#include "tools/orvlog/writers/Export.h"

#include "tools/orvlog/text/Text.h"

#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

namespace orvlog
{

namespace
{

using Fields = std::vector<std::pair<const char*, std::string>>;

// The fields present in the record, in their export order; values unquoted.
Fields FieldsOf(const LogRecord& record, const std::string& file, int offsetMinutes)
{
    // The order of the calls below is the key order of a JSON line. CSV takes its order from
    // kCsvColumns and looks the fields up by name. For an unparsed record only message and file
    // are added, so the list is not empty in either case.
    Fields fields;
    if (record.parsed)
    {
        if (record.hasTime)
        {
            fields.emplace_back("time", IsoTime(record.time, offsetMinutes));
        }
        if (!record.module.empty())
        {
            fields.emplace_back("module", record.module);
        }
        if (record.hasPid)
        {
            fields.emplace_back("pid", HexId(record.pid));
        }
        if (record.hasTid)
        {
            fields.emplace_back("tid", HexId(record.tid));
        }
        if (record.level != Level::None)
        {
            fields.emplace_back("level", LevelName(record.level));
        }
    }
    fields.emplace_back("message", record.message);
    fields.emplace_back("file", file);
    return fields;
}

// Quotes a value only when a comma, a quote or a line break would otherwise split it. Inner quotes
// are doubled: say "hi" becomes "say ""hi""", while plain text is returned unchanged.
std::string CsvField(const std::string& value)
{
    if (value.find_first_of(",\"\r\n") == std::string::npos)
    {
        return value;
    }
    std::string quoted = "\"";
    for (const char c : value)
    {
        quoted += c;
        if (c == '"')
        {
            quoted += '"';
        }
    }
    return quoted + "\"";
}

// These names must match those in FieldsOf exactly. A name without a match there leaves its column
// empty in every row.
const char* const kCsvColumns[] = {"time", "module", "pid", "tid", "level", "message", "file"};

} // namespace

// On false, format keeps the value the caller gave it. The comparison is exact, so CSV in capitals
// is refused.
bool ParseExportFormat(const std::string& text, ExportFormat& format)
{
    if (text == "jsonl")
    {
        format = ExportFormat::JsonLines;
        return true;
    }
    if (text == "csv")
    {
        format = ExportFormat::Csv;
        return true;
    }
    if (text == "trace-event")
    {
        format = ExportFormat::TraceEvent;
        return true;
    }
    return false;
}

std::string IsoTime(const LogTime& time, int offsetMinutes)
{
    // The sign is printed on its own, so the division works on the absolute value. For -90 that
    // gives -01:30; dividing -90 itself would put a minus into both parts.
    const int offset = std::abs(offsetMinutes);
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02d:%02d", time.year,
                  time.month, time.day, time.hour, time.minute, time.second, time.millisecond,
                  offsetMinutes < 0 ? '-' : '+', offset / 60, offset % 60);
    return text;
}

std::string JsonString(const std::string& text)
{
    std::string json = "\"";
    for (const char c : text)
    {
        // Where char is signed, the bytes of a non-ASCII character are negative and would pass the
        // test for values below 0x20. Unsigned, they fall through to be copied as they are.
        const unsigned char byte = static_cast<unsigned char>(c);
        switch (c)
        {
        case '"':
            json += "\\\"";
            break;
        case '\\':
            json += "\\\\";
            break;
        case '\b':
            json += "\\b";
            break;
        case '\f':
            json += "\\f";
            break;
        case '\n':
            json += "\\n";
            break;
        case '\r':
            json += "\\r";
            break;
        case '\t':
            json += "\\t";
            break;
        default:
            if (byte < 0x20)
            {
                char escape[8];
                std::snprintf(escape, sizeof escape, "\\u%04x", byte);
                json += escape;
            }
            else
            {
                json += c;
            }
        }
    }
    return json + "\"";
}

std::string ExportHeader(ExportFormat format)
{
    if (format != ExportFormat::Csv)
    {
        return "";
    }
    std::string header;
    // Each column brings its own trailing comma, so the two flags can follow directly.
    // ExportRecord builds its rows in the same shape, and both must change together.
    for (const char* column : kCsvColumns)
    {
        header += column;
        header += ',';
    }
    return header + "parsed,continuation";
}

std::string ExportRecord(const LogRecord& record, const std::string& file, int offsetMinutes,
                         ExportFormat format)
{
    const Fields fields = FieldsOf(record, file, offsetMinutes);
    std::string line;
    if (format == ExportFormat::Csv)
    {
        for (const char* column : kCsvColumns)
        {
            for (const auto& field : fields)
            {
                // Converted to std::string so that the text is compared, not the two pointers.
                if (std::string(field.first) == column)
                {
                    line += CsvField(field.second);
                }
            }
            // Written whether or not a field was found, so a missing value still holds its place
            // and the row keeps its column count.
            line += ',';
        }
        return line + (record.parsed ? "true," : "false,") +
               (record.continuation ? "true" : "false");
    }
    for (const auto& field : fields)
    {
        line += line.empty() ? "{" : ",";
        const std::string name = field.first;
        // The ids as numbers, which JSON's readers compare and sort as such.
        const bool id = name == "pid" || name == "tid";
        // A field's value for an id is the text from HexId, so the number is taken from the record
        // instead. A pid of 255 is written as 255, without quotes.
        line += JsonString(field.first) + ":" +
                (id ? std::to_string(name == "pid" ? record.pid : record.tid)
                    : JsonString(field.second));
    }
    if (!record.parsed)
    {
        line += ",\"parsed\":false";
    }
    if (record.continuation)
    {
        line += ",\"continuation\":true";
    }
    return line + "}";
}

} // namespace orvlog
