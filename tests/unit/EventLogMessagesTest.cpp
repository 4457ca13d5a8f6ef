// The event IDs that the library reports and orvlog checks (trace/EventLogMessages.h) against
// the message table the DLL carries: windmc's header of dll/OrvAdLogMessages.mc gives each
// message's identifier as the table holds it.
#include "trace/EventLogMessages.h"
#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#if defined(QZ_HAVE_MESSAGES_HEADER)
#include "OrvAdLogMessages.h"

TEST(EventLogMessages, TheIdsAreTheMessageTablesWithTheirSeverities)
{
    EXPECT_EQ(ORVADLOG_MSG_ERROR_LINE, qzEventLog::kErrorLine);
    EXPECT_EQ(ORVADLOG_MSG_WARNING_LINE, qzEventLog::kWarningLine);
    EXPECT_EQ(ORVADLOG_MSG_LINES_LEFT_OUT, qzEventLog::kLinesLeftOut);
    const std::vector<uint32_t> table = {ORVADLOG_MSG_ERROR_LINE, ORVADLOG_MSG_WARNING_LINE,
                                         ORVADLOG_MSG_LINES_LEFT_OUT};
    EXPECT_EQ(table, std::vector<uint32_t>(std::begin(qzEventLog::kAllIds),
                                           std::end(qzEventLog::kAllIds)));
    EXPECT_EQ(1u, qzEventLog::ShownId(qzEventLog::kErrorLine));
    EXPECT_EQ(3u, qzEventLog::ShownId(qzEventLog::kLinesLeftOut));
}
#endif

#if defined(QZ_SOURCE_DIR)
// A message the source defines and the header leaves out would be one that no check of a message
// file looks for.
TEST(EventLogMessages, TheSourceDefinesNoMessageBeyondTheIds)
{
    std::ifstream source(QZ_SOURCE_DIR "/dll/OrvAdLogMessages.mc");
    ASSERT_TRUE(source.good());
    size_t messages = 0;
    for (std::string line; std::getline(source, line);)
    {
        messages += line.rfind("MessageId=", 0) == 0 ? 1 : 0;
    }
    EXPECT_EQ(std::size(qzEventLog::kAllIds), messages);
}
#endif
