// The order of a process's next files: how their names split, the order the merge gets them in,
// and which listed names continue a followed file.
#include "tools/orvlog/records/RolledFiles.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{

TEST(OrvlogRolledFiles, NamesSplitIntoStemAndNumber)
{
    struct Row
    {
        const char* name;
        bool log;
        const char* stem;
        uint64_t sequence;
    };
    const Row rows[] = {
        {"OrvAddIn-0x0124.log", true, "OrvAddIn-0x0124", 0},
        {"OrvAddIn-0x0124.12.LOG", true, "OrvAddIn-0x0124", 12},
        {"OrvAddIn.1.log", true, "OrvAddIn", 1},
        {"OrvAddIn.4294967295.log", true, "OrvAddIn", 4294967295u},
        {"a.b.log", true, "a.b", 0},
        {".5.log", true, ".5", 0},
        {"M.x5.log", true, "M.x5", 0},
        {"M.12345678901234567890.log", true, "M.12345678901234567890", 0},
        {"OrvAddIn.log.bak", false, "", 0},
        {"log", false, "", 0},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        orvlog::RolledName split;
        ASSERT_EQ(row.log, orvlog::SplitRolledName(row.name, split));
        if (row.log)
        {
            EXPECT_EQ(row.stem, split.stem);
            EXPECT_EQ(row.sequence, split.sequence);
        }
    }
}

// By their text .1.log would go before .log and .10.log before .2.log, so that among records of
// equal time a next file's would come out before its predecessor's.
TEST(OrvlogRolledFiles, AProcesssFilesGoToTheMergeByNumber)
{
    std::vector<std::string> paths = {
        "C:\\L\\M.10.log", "C:\\L\\notes.txt", "C:\\L\\M.log", "C:\\L\\M-0x1.log",
        "C:\\L\\M.2.log",  "C:\\L\\M.1.log",   "D:\\M.log",    "C:\\L\\M-0x1.3.log",
    };
    std::sort(paths.begin(), paths.end(), orvlog::RolledBefore);
    EXPECT_EQ((std::vector<std::string>{"C:\\L\\M.log", "C:\\L\\M.1.log", "C:\\L\\M.2.log",
                                        "C:\\L\\M.10.log", "C:\\L\\M-0x1.log", "C:\\L\\M-0x1.3.log",
                                        "C:\\L\\notes.txt", "D:\\M.log"}),
              paths);
}

// Only a higher number of the same stem continues a file, gaps and letter case allowed.
TEST(OrvlogRolledFiles, NextFilesAreTheHigherNumbersOfTheSameStem)
{
    const std::vector<std::string> listed = {
        "M-0x12.log",   "M-0x12.1.log", "m-0X12.4.LOG", "M-0x12.3.log",  "M-0x120.5.log",
        "M-0x12.2.txt", "M-0x12.x.log", "M.2.log",      "M-0x12.10.log",
    };
    EXPECT_EQ((std::vector<std::string>{"C:\\L\\M-0x12.3.log", "C:\\L\\m-0X12.4.LOG",
                                        "C:\\L\\M-0x12.10.log"}),
              orvlog::NextFiles("C:\\L\\M-0x12.1.log", listed));
    EXPECT_EQ((std::vector<std::string>{"C:/L/M-0x12.1.log", "C:/L/M-0x12.3.log",
                                        "C:/L/m-0X12.4.LOG", "C:/L/M-0x12.10.log"}),
              orvlog::NextFiles("C:/L/M-0x12.log", listed));
    EXPECT_TRUE(orvlog::NextFiles("C:\\L\\M-0x12.10.log", listed).empty());
    EXPECT_TRUE(orvlog::NextFiles("C:\\L\\M-0x12.txt", listed).empty());

    EXPECT_EQ("C:\\L\\M-0x12.*.log", orvlog::NextFilesPattern("C:\\L\\M-0x12.3.log"));
    EXPECT_EQ("M.*.log", orvlog::NextFilesPattern("M.log"));
    EXPECT_EQ("", orvlog::NextFilesPattern("C:\\L\\M.txt"));
}

} // namespace
