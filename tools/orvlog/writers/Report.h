// The self-contained HTML report: one page, without any outside request, that shows the records
// of one or more log files as lanes per process and thread, a histogram per time bucket, the
// errors and warnings with their neighbours and grouped by message pattern, and a summary.
// Portable.
//
// The page is written as the records arrive: each batch of records goes out as a data block
// once it is full (batchSize records, or 4 MiB of messages), and only the aggregates (counts,
// lanes, files, the time span) are kept until the end. Log text never reaches the page as markup:
// it travels in JSON data blocks with every '<', '>' and '&' escaped and its bidirectional controls
// made visible, the page's script puts it in as text, and the page's content security policy
// allows only the page's own script and style, by hash.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace orvlog
{

// The page's template: the HTML, style and script, built into the program.
extern const char kReportTemplate[];

// Errors and warnings are grouped by level and MessagePattern up to this many groups; the records
// of further patterns are counted, as ungrouped, so that a log of ever new messages keeps the
// summary and the writer's memory bounded.
constexpr size_t kReportGroups = 1000;

// The level column of the page: a record that did not parse is a level of its own.
constexpr int kReportUnparsed = 4;

// UTF-8 text as a JSON string that may stand inside an HTML script element: besides JSON's own
// escapes, '<', '>' and '&' become \u003c, \u003e and \u0026. A bidirectional control (U+061C,
// U+200E, U+200F, U+202A to U+202E, U+2066 to U+2069) becomes the visible text <U+202E>, so that
// a message cannot reorder what the page shows around it.
std::string HtmlSafeJsonString(const std::string& text);

// 'sha256-...' of the text, as a content security policy names an inline script or style.
std::string CspHash(const std::string& text);

class CReportWriter
{
public:
    using Sink = std::function<void(const std::string& text)>;

    // files: the names shown for the files, in the order their indices refer to. generated: a
    // line for the page's header (what was read, and when).
    CReportWriter(Sink sink, std::vector<std::string> files, std::string generated,
                  size_t batchSize = 8192);

    // One record of files[file], in the order the timeline shows them. A record without a time
    // takes the time of the one before it in its file, and a line that did not parse also its
    // lane (process and thread): it continues that record.
    void Add(const LogRecord& record, size_t file);
    // The rest of the page. Add must not follow.
    void Finish();

    // What the page holds: its records and, when one has a time, the first and last time (as
    // WallClockMs counts).
    uint64_t Records() const { return m_records; }
    bool HasTime() const { return m_hasTime; }
    int64_t First() const { return m_first; }
    int64_t Last() const { return m_last; }

private:
    struct Batch
    {
        // groups: the group of each error and warning of the batch, in order; -1 for none.
        std::string times, lanes, levels, files, modules, messages, groups;
        size_t count = 0;
    };

    struct Group
    {
        int level;
        std::string pattern;
        uint64_t count;
    };

    void Start();
    void Flush();
    uint32_t LaneOf(const LogRecord& record);
    uint32_t ModuleOf(const std::string& module);
    int64_t GroupOf(int level, const std::string& message);

    Sink m_sink;
    std::vector<std::string> m_files;
    std::string m_generated;
    size_t m_batchSize;
    bool m_started = false;
    Batch m_batch;
    int64_t m_lastWritten = 0; // the times go out as differences to the one before
    std::vector<int64_t> m_fileTime;
    std::vector<bool> m_fileHasTime;
    std::vector<int64_t> m_fileLane; // the lane of the file's last parsed record; -1 before one
    std::vector<uint64_t> m_fileRecords;
    std::map<std::pair<int64_t, int64_t>, uint32_t> m_laneIndex;
    std::vector<std::pair<int64_t, int64_t>> m_lanes;
    std::map<std::string, uint32_t> m_moduleIndex;
    std::vector<std::string> m_modules;
    std::map<std::pair<int, std::string>, uint32_t> m_groupIndex;
    std::vector<Group> m_groups;
    uint64_t m_ungrouped = 0;
    uint64_t m_records = 0;
    uint64_t m_levels[5] = {};
    bool m_hasTime = false;
    int64_t m_first = 0;
    int64_t m_last = 0;
};

} // namespace orvlog
