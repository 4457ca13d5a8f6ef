#include "tools/orvlog/win/ReportPage.h"

#include "tools/orvlog/win/LogReading.h"
#include "tools/orvlog/writers/Report.h"

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>

namespace orvlog
{

namespace
{

// A local time of this machine as the log writes it.
std::string NowText()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", now.wYear, now.wMonth,
                  now.wDay, now.wHour, now.wMinute, now.wSecond);
    return text;
}

} // namespace

int WriteReport(const ReportOptions& options, const ConfigContext& context, const char* command,
                ReportTally& tally)
{
    ReportOptions reading = options;
    if (reading.outputFile.empty())
    {
        reading.outputFile = "report.html";
    }
    std::unique_ptr<CReportWriter> page;
    std::map<std::string, size_t> index;
    Document document;
    document.begin = [&](COutput& out, const std::vector<std::string>& paths)
    {
        tally.paths = paths;
        tally.kept.assign(paths.size(), 0);
        const std::string what = std::to_string(paths.size()) +
                                 (paths.size() == 1 ? " file" : " files") +
                                 (options.window.Open() ? "" : ", the records of --since/--until");
        page =
            std::make_unique<CReportWriter>([&out](const std::string& text) { out.Write(text); },
                                            paths, what + "; written " + NowText() + " by orvlog");
        for (size_t i = 0; i < paths.size(); ++i)
        {
            index.emplace(paths[i], i);
        }
    };
    document.end = [&](COutput&) { page->Finish(); };
    return ReadLogs(
        reading, context, command, "",
        [&](COutput&, const LogRecord& record, const std::string& path)
        {
            const size_t file = index.at(path);
            ++tally.kept[file];
            page->Add(record, file);
        },
        document);
}

} // namespace orvlog
