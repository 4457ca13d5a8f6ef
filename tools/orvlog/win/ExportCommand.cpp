// orvlog export: the records as structured lines.
#include "tools/orvlog/commands/ExportCommand.h"
#include "tools/orvlog/win/LogReading.h"
#include "tools/orvlog/win/Runner.h"

#include <windows.h>

namespace orvlog
{

namespace
{

// East of UTC, in minutes, at that local time by this machine's time-zone rules; 0 when the
// time does not convert.
int UtcOffsetMinutes(const LogTime& time)
{
    SYSTEMTIME local = {};
    local.wYear = static_cast<WORD>(time.year);
    local.wMonth = static_cast<WORD>(time.month);
    local.wDay = static_cast<WORD>(time.day);
    local.wHour = static_cast<WORD>(time.hour);
    local.wMinute = static_cast<WORD>(time.minute);
    local.wSecond = static_cast<WORD>(time.second);
    SYSTEMTIME utc = {};
    FILETIME localFile = {};
    FILETIME utcFile = {};
    if (!TzSpecificLocalTimeToSystemTime(nullptr, &local, &utc) ||
        !SystemTimeToFileTime(&local, &localFile) || !SystemTimeToFileTime(&utc, &utcFile))
    {
        return 0;
    }
    const auto ticks = [](const FILETIME& file)
    {
        return static_cast<int64_t>(static_cast<uint64_t>(file.dwHighDateTime) << 32 |
                                    file.dwLowDateTime);
    };
    constexpr int64_t kTicksPerMinute = 600000000;
    return static_cast<int>((ticks(localFile) - ticks(utcFile)) / kTicksPerMinute);
}

int RunExport(const Invocation& invocation, const ConfigContext& context)
{
    const ReadOptions& options = invocation.Get<ReadOptions>();
    const ExportFormat format = options.format;
    return ReadLogs(options, context, "export", ExportHeader(format),
                    [format](COutput& out, const LogRecord& record, const std::string& path)
                    {
                        const int offset = record.hasTime ? UtcOffsetMinutes(record.time) : 0;
                        out.Write(ExportRecord(record, path, offset, format) + "\n");
                    });
}

} // namespace

const CCommandRunner kRunner(ExportCommand(), RunExport);

} // namespace orvlog
