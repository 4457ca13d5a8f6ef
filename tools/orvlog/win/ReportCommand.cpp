// orvlog report: the page of the log files.
#include "tools/orvlog/commands/ReportCommand.h"
#include "tools/orvlog/time/CivilDate.h"
#include "tools/orvlog/win/ReportPage.h"
#include "tools/orvlog/win/Runner.h"

#include <cstdio>

namespace orvlog
{

namespace
{

std::string TimeText(int64_t ms)
{
    const CivilTime time = CivilFromWallClockMs(ms);
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d.%03d", time.year, time.month,
                  time.day, time.hour, time.minute, time.second, time.millisecond);
    return text;
}

int RunReport(const Invocation& invocation, const ConfigContext& context)
{
    ReportTally tally;
    const int code = WriteReport(invocation.Get<ReportOptions>(), context, "report", tally);
    if (code == 0)
    {
        context.out.Write(
            "Wrote " + tally.outputFile + ": " + std::to_string(tally.records) +
            (tally.records == 1 ? " record" : " records") + " of " +
            std::to_string(tally.paths.size()) + (tally.paths.size() == 1 ? " file" : " files") +
            (tally.hasTime ? ", " + TimeText(tally.first) + " to " + TimeText(tally.last)
                           : std::string(tally.records == 0 ? "" : ", none dated")) +
            ".\n");
    }
    return code;
}

} // namespace

const CCommandRunner kRunner(ReportCommand(), RunReport);

} // namespace orvlog
