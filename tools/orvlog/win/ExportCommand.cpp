// orvlog export: the records as structured lines, or as one trace-event document.
#include "tools/orvlog/commands/ExportCommand.h"
#include "tools/orvlog/records/TimeWindow.h"
#include "tools/orvlog/win/LogReading.h"
#include "tools/orvlog/win/Runner.h"
#include "tools/orvlog/writers/TraceEvent.h"

#include <windows.h>

#include <map>
#include <memory>
#include <string>

namespace orvlog
{

namespace
{

// East of UTC, in minutes, at that local time by this machine's time-zone rules; 0 when the
// time does not convert.
int LocalOffsetMinutes(const LogTime& time)
{
    // With no zone given, Windows converts by the machine's current zone. A local 14:00 in a zone
    // two hours ahead comes back as 12:00 UTC, and the difference is the offset, 120.
    const SYSTEMTIME local = SystemTimeFromCivil(time);
    SYSTEMTIME utc = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc))
    {
        return 0;
    }
    return UtcOffsetMinutes(local, utc);
}

// The records as one trace-event document; -f cannot add to it (the parse refuses it).
int ExportTraceEvents(const ReadOptions& options, const ConfigContext& context)
{
    // The writer needs the output and the paths, which exist only once ReadLogs calls begin. It
    // does so before the first record, so the record and end callbacks can use the pointer
    // unchecked.
    std::unique_ptr<CTraceEventWriter> events;
    std::map<std::string, size_t> index;
    Document document;
    document.begin = [&](COutput& out, const std::vector<std::string>& paths)
    {
        events = std::make_unique<CTraceEventWriter>(
            [&out](const std::string& text) { out.Write(text); }, paths);
        for (size_t i = 0; i < paths.size(); ++i)
        {
            // Paths are listed once each, and without -f no file joins after begin, so the at()
            // below finds every record's path.
            index.emplace(paths[i], i);
        }
    };
    document.end = [&](COutput&)
    {
        // ReadLogs calls end after the last record and before it commits the output. If a write
        // failed during the pass, end is not called and no count is reported.
        events->Finish();
        const uint64_t refused = events->Refused();
        if (refused != 0)
        {
            context.err.Write(
                "orvlog export: " + std::to_string(refused) +
                (refused == 1 ? " record is" : " records are") +
                " left out: dated before 1970 or after 2255-06-05 (UTC), which trace-event "
                "times cannot hold.\n");
        }
    };
    return ReadLogs(
        options, context, "export", "",
        [&](COutput&, const LogRecord& record, const std::string& path)
        {
            // A record without a time gets offset 0 rather than a conversion of unset fields.
            const int offset = record.hasTime ? LocalOffsetMinutes(record.time) : 0;
            events->Add(record, index.at(path), offset);
        },
        document);
}

int RunExport(const Invocation& invocation, const ConfigContext& context)
{
    const ReadOptions& options = invocation.Get<ReadOptions>();
    if (options.format == ExportFormat::TraceEvent)
    {
        return ExportTraceEvents(options, context);
    }
    const ExportFormat format = options.format;
    // ReadLogs writes the header with its own line end before any record and skips an empty one.
    // The callback adds the line end of each record.
    return ReadLogs(options, context, "export", ExportHeader(format),
                    [format](COutput& out, const LogRecord& record, const std::string& path)
                    {
                        const int offset = record.hasTime ? LocalOffsetMinutes(record.time) : 0;
                        out.Write(ExportRecord(record, path, offset, format) + "\n");
                    });
}

} // namespace

const CCommandRunner kRunner(ExportCommand(), RunExport);

} // namespace orvlog
