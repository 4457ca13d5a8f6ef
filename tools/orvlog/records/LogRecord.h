// One record of a log file or one string of the debugger output, split into the pieces of the
// library's line layout:
//
//   YYYY-MM-DD-hh-mm-ss-mmm : Module : 0xPPPP : 0xTTTT : Type : message
//
// Each prefix is optional, as the configuration turns it on or off, but they keep this order and
// each ends with " : ". A text that begins with none of the date, an id or a type name did not
// come from the library's layout: it is kept whole, marked as not parsed. Portable.
#pragma once

#include "tools/orvlog/time/CivilDate.h"

#include <cstdint>
#include <string>

namespace orvlog
{

enum class Level
{
    None = 0, // no type prefix
    Information = 1,
    Warning = 2,
    Error = 3,
};

// "Information", "Warning", "Error"; "" for None.
const char* LevelName(Level level);
// information (info), warning (warn) or error (err), in any letter case; false for anything
// else, off included.
bool ParseLevel(const std::string& text, Level& level);

// The local time of the date-and-time prefix.
using LogTime = CivilTime;

struct LogRecord
{
    std::string text;    // the whole record as UTF-8, without its line end
    bool parsed = false; // false: not the library's layout, and only text is meaningful
    bool hasTime = false;
    // A date-time prefix of a day or time the calendar does not have (month 13, February 30):
    // the record is the layout's, without a time.
    bool impossibleTime = false;
    LogTime time;
    std::string module; // empty when the record has no module prefix
    bool hasPid = false;
    uint32_t pid = 0;
    bool hasTid = false;
    uint32_t tid = 0;
    Level level = Level::None;
    std::string message; // the text after the prefixes; the whole text when not parsed
    // A later line of a record handed out before it came: the prefixes are that record's.
    bool continued = false;
    // The text goes on in the file's next record, which begins where this one stops: the record
    // reached its size limit.
    bool cut = false;
    // The text goes on from the file's record before, which was cut; the prefixes are that
    // record's.
    bool continuation = false;
};

// Splits a record. With a single id prefix the id is taken as the process id, the layout's
// first. A module prefix is recognised only as one word, without blanks.
LogRecord ParseRecord(std::string text);

// Where the first date-time prefix (YYYY-MM-DD-hh-mm-ss-mmm and " : ") at or after from begins
// in text; npos when there is none.
size_t FindTimePrefix(const std::string& text, size_t from);

} // namespace orvlog
