// orvlog report: the page of the log files.
#include "tools/orvlog/commands/ReportCommand.h"
#include "tools/orvlog/win/ReportPage.h"
#include "tools/orvlog/win/Runner.h"

namespace orvlog
{

namespace
{

int RunReport(const Invocation& invocation, const ConfigContext& context)
{
    ReportTally tally;
    return WriteReport(invocation.Get<ReportOptions>(), context, "report", tally);
}

} // namespace

const CCommandRunner kRunner(ReportCommand(), RunReport);

} // namespace orvlog
