// The arrows between the library's layers and between orvlog's rooms run one way: a source file
// includes only its own folder and those its folder may use. The library: dll on top, then
// options, trace, support, platform. orvlog: win and commands on top, then cli and machine, then
// writers, records, and at the bottom time and text. Public headers ("OrvAdLog.h") and the
// standard library are open to all.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#ifdef QZ_SOURCE_DIR
#include <filesystem>
#endif

namespace
{

const std::map<std::string, std::set<std::string>>& Uses()
{
    static const std::set<std::string> kLibrary = {"options", "trace", "support", "platform"};
    static const std::map<std::string, std::set<std::string>> uses = {
        {"platform", {}},
        {"support", {"platform"}},
        {"trace", {"support", "platform"}},
        {"options", {"trace", "support", "platform"}},
        {"dll", kLibrary},
        {"debugger", {}},
        {"tools", {"debugger", "platform"}},
        {"orvlog/text", {"platform"}},
        {"orvlog/time", {"platform"}},
        {"orvlog/records", {"orvlog/time", "orvlog/text", "platform"}},
        {"orvlog/writers", {"orvlog/records", "orvlog/time", "orvlog/text", "platform"}},
        {"orvlog/cli", {"orvlog/records", "orvlog/time", "orvlog/text", "platform"}},
        {"orvlog/machine",
         {"orvlog/time", "orvlog/text", "options", "trace", "support", "platform"}},
        {"orvlog/commands",
         {"orvlog/cli", "orvlog/machine", "orvlog/writers", "orvlog/records", "orvlog/time",
          "orvlog/text", "platform"}},
        {"orvlog/win",
         {"orvlog/commands", "orvlog/cli", "orvlog/machine", "orvlog/writers", "orvlog/records",
          "orvlog/time", "orvlog/text", "debugger", "options", "trace", "support", "platform"}},
    };
    return uses;
}

// The room of a path from the tree's root: its first folder, tools/debugger as "debugger", and
// under tools/orvlog the folder below it; "" for a path in no room (tools/orvlog itself).
std::string RoomOf(const std::string& path)
{
    const std::string orvlog = "tools/orvlog/";
    if (path.compare(0, orvlog.size(), orvlog) == 0)
    {
        const size_t slash = path.find('/', orvlog.size());
        return slash == std::string::npos
                   ? ""
                   : "orvlog/" + path.substr(orvlog.size(), slash - orvlog.size());
    }
    if (path.compare(0, 15, "tools/debugger/") == 0)
    {
        return "debugger";
    }
    const size_t slash = path.find('/');
    return slash == std::string::npos ? "" : path.substr(0, slash);
}

// The problem with one include of a file; "" when the arrow runs the right way. An include
// without a folder names a public header or the file's own neighbour.
std::string CheckInclude(const std::string& file, const std::string& included)
{
    const std::string from = RoomOf(file);
    const auto room = Uses().find(from);
    if (room == Uses().end())
    {
        return file + " lies in no room";
    }
    if (included.find("..") != std::string::npos)
    {
        return file + " includes " + included + " by a relative path; name it from the root";
    }
    if (included.find('/') == std::string::npos)
    {
        return "";
    }
    const std::string to = RoomOf(included);
    if (to == from || room->second.count(to) != 0)
    {
        return "";
    }
    return file + " includes " + included + ": " + from + " may not use " +
           (to.empty() ? included : to);
}

// One row a case: a wrong arrow of each kind is refused, the right ones pass.
TEST(IncludeDirection, TheRuleRefusesEveryArrowUp)
{
    struct Row
    {
        const char* file;
        const char* included;
        bool allowed;
    };
    const Row rows[] = {
        /* 0 */ {"trace/LogFiles.cpp", "support/ProcessHeapAllocator.h", true},
        /* 1 */ {"trace/LogFiles.cpp", "options/ProcessHeapAllocator.h", false},
        /* 2 */ {"support/Registry.cpp", "dll/ProcessObjects.h", false},
        /* 3 */ {"support/Registry.cpp", "OrvAdLog.h", true},
        /* 4 */ {"tools/orvlog/records/Filter.cpp", "tools/orvlog/machine/Live.h", false},
        /* 5 */ {"tools/orvlog/writers/Export.cpp", "tools/orvlog/cli/Command.h", false},
        /* 6 */ {"tools/orvlog/writers/Export.cpp", "tools/orvlog/records/LogRecord.h", true},
        /* 7 */ {"tools/orvlog/time/CivilDate.cpp", "tools/orvlog/records/LogRecord.h", false},
        /* 8 */ {"tools/orvlog/cli/Command.h", "tools/orvlog/commands/TailCommand.h", false},
        /* 9 */ {"tools/orvlog/commands/TailCommand.cpp", "tools/orvlog/win/Runner.h", false},
        /* 10 */ {"tools/orvlog/win/Runner.cpp", "tools/orvlog/commands/TailCommand.h", true},
        /* 11 */ {"tools/orvlog/machine/Live.cpp", "dll/ProcessObjects.h", false},
        /* 12 */ {"tools/orvlog/Loose.cpp", "tools/orvlog/text/Text.h", false},
        /* 13 */ {"tools/orvlog/records/Filter.cpp", "../machine/Live.h", false},
        /* 14 */ {"tools/debugger/DebugSession.cpp", "tools/orvlog/text/Text.h", false},
    };
    for (size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i)
    {
        const std::string problem = CheckInclude(rows[i].file, rows[i].included);
        EXPECT_EQ(rows[i].allowed, problem.empty())
            << "row " << i << ": " << rows[i].file << " -> " << rows[i].included << ": " << problem;
    }
}

#ifdef QZ_SOURCE_DIR
TEST(IncludeDirection, EveryIncludeOfTheTreeRunsDown)
{
    namespace fs = std::filesystem;
    const fs::path root = QZ_SOURCE_DIR;
    std::vector<std::string> problems;
    size_t files = 0;
    for (const char* top : {"dll", "trace", "options", "support", "platform", "tools"})
    {
        for (const auto& entry : fs::recursive_directory_iterator(root / top))
        {
            const std::string extension = entry.path().extension().string();
            if (!entry.is_regular_file() || (extension != ".h" && extension != ".cpp"))
            {
                continue;
            }
            ++files;
            const std::string file = entry.path().lexically_relative(root).generic_string();
            std::ifstream in(entry.path());
            for (std::string line; std::getline(in, line);)
            {
                const std::string directive = "#include \"";
                if (line.compare(0, directive.size(), directive) != 0)
                {
                    continue;
                }
                const size_t end = line.find('"', directive.size());
                const std::string problem =
                    CheckInclude(file, line.substr(directive.size(), end - directive.size()));
                if (!problem.empty())
                {
                    problems.push_back(problem);
                }
            }
        }
    }
    EXPECT_GT(files, 100U);
    std::string all;
    for (const std::string& problem : problems)
    {
        all += problem + "\n";
    }
    EXPECT_TRUE(problems.empty()) << all;
}
#endif

} // namespace
