// orvlog tail: the records as they are.
#include "tools/orvlog/commands/TailCommand.h"
#include "tools/orvlog/win/Capture.h"
#include "tools/orvlog/win/LogReading.h"
#include "tools/orvlog/win/Runner.h"

namespace orvlog
{

namespace
{

// The line breaks inside a record end its lines as the output's do.
std::string OutputLines(const std::string& text)
{
    std::string lines;
    lines.reserve(text.size());
    for (size_t at = 0; at < text.size(); ++at)
    {
        if (text[at] != '\r' || at + 1 == text.size() || text[at + 1] != '\n')
        {
            lines += text[at];
        }
    }
    return lines;
}

int RunTail(const Invocation& invocation, const ConfigContext& context)
{
    // A cut record's last line goes on in its continuation: its line end waits for what comes
    // next, which is the continuation unless a filter dropped it.
    bool open = false;
    std::string openPath;
    Document document;
    document.end = [&open](COutput& out)
    {
        if (open)
        {
            out.Write("\n");
        }
    };
    document.separator = [&open](COutput& out)
    {
        out.Write(open ? "\n--\n" : "--\n");
        open = false;
    };
    return ReadLogs(
        invocation.Get<ReadOptions>(), context, "tail", "",
        [&open, &openPath](COutput& out, const LogRecord& record, const std::string& path)
        {
            if (open && !(record.continuation && path == openPath))
            {
                out.Write("\n");
            }
            out.Write(OutputLines(record.text), StyleOf(record));
            open = record.cut;
            if (open)
            {
                openPath = path;
            }
            else
            {
                out.Write("\n");
            }
        },
        document);
}

} // namespace

const CCommandRunner kRunner(TailCommand(), RunTail);

} // namespace orvlog
