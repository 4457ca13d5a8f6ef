// The records of a log file, decoded to UTF-8 as its bytes arrive.
//
// The library's file is UTF-16LE: the byte-order mark FF FE followed by records, each ended by
// CR LF. orvlog's own -o output, and what other tools make of it, is UTF-8, with or without its
// mark EF BB BF, each line ended by LF or CR LF. The file's first bytes decide which it is: FF FE
// is UTF-16LE, EF BB BF UTF-8; without a mark, a zero byte among the first kSniffBytes makes it
// UTF-16LE (the library's records without their mark, or appended to another program's text),
// and text without one that is valid UTF-8 is UTF-8. Anything else is refused: its bytes are no
// text orvlog can read. A file that begins as UTF-8 and that the library appends to later keeps
// its ASCII text; its other characters read as U+FFFD.
//
// The bytes may come in pieces of any size, as a file that is still being written is read: a code
// unit or a record cut between two pieces is completed by the next. Settle decides on fewer bytes,
// when no more are there for now.
//
// The library appends to an existing file whatever it holds, so a UTF-16 file may also carry text
// that is not UTF-16: another program's lines, or bytes of odd length followed by the one padding
// byte 00 that puts the library's records back at even offsets. That text decodes to characters
// that mean nothing and is kept as lines of its own: where a line does not begin with the
// library's layout but holds a date-time prefix further on, it is cut before that prefix, so that
// the record after the foreign text comes back whole. NUL characters, which the library never
// writes (zeros a crash or a preallocation leaves), are dropped. A line longer than kPieceUnits
// code units (bytes in UTF-8) comes in pieces of that length, each but the last marked as going
// on, so that memory stays bounded whatever the file holds. Portable.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace orvlog
{

enum class TextEncoding
{
    Undecided, // too few bytes yet
    Utf16,
    Utf8,
    Refused,
};

// A line of the file, or a piece of one: goesOn tells that the line goes on in the next, with
// nothing between them.
struct TextLine
{
    TextLine(std::string line = std::string(), bool more = false)
        : text(std::move(line)), goesOn(more)
    {
    }

    std::string text;
    bool goesOn;
};

class CRecordSplitter
{
public:
    static constexpr size_t kPieceUnits = 64 * 1024;
    static constexpr size_t kSniffBytes = 512;

    // The bytes that follow those fed before. A mark at the very start of the file is dropped;
    // anywhere else it is text.
    void Feed(const uint8_t* data, size_t size);
    // Decides the encoding on the bytes fed so far, when they are fewer than kSniffBytes.
    void Settle();
    TextEncoding Encoding() const { return m_encoding; }
    // The lines and pieces completed since the last call, in order, without their line end.
    std::vector<TextLine> TakeLines();
    // Whether text follows the last line end (a record still being written, or a file whose lines
    // have no line end).
    bool HasPartial() const { return !m_partial.empty() || !m_partial8.empty(); }
    // Completes that text as one more line, for TakeLines; nothing when there is none.
    void Flush();
    // For a file read again from its start (replaced or cut back): everything is forgotten.
    void Restart();

private:
    void Decide(bool final);
    void FeedUtf16(const uint8_t* data, size_t size);
    void FeedUtf8(const uint8_t* data, size_t size);
    void Complete(std::string text, bool goesOn);

    TextEncoding m_encoding = TextEncoding::Undecided;
    std::vector<uint8_t> m_head; // the bytes fed while undecided
    uint64_t m_offset = 0;
    bool m_hasOddByte = false;
    uint8_t m_oddByte = 0;
    std::u16string m_partial;
    std::string m_partial8;
    bool m_midLine = false; // the last piece completed goes on
    std::vector<TextLine> m_lines;
};

// The most text a record holds, in bytes of UTF-8: the rest goes on in records of its own, so that
// memory does not grow with a record's lines. Each of those continuations carries the prefixes of
// the record it continues, and its text begins where the one before stops, without a line break
// inserted: a record and its continuations give the file's text exactly. A cut is never made
// inside a character, nor between the CR and the LF of a line break.
constexpr size_t kMaxRecordBytes = 1024 * 1024;
static_assert(CRecordSplitter::kPieceUnits * 3 <= kMaxRecordBytes,
              "a record begins with a whole piece");

// The lines of one file to its records. Where the file's records carry a header (any prefix),
// a line without one belongs to the record before it, which takes it after a CR LF, as the
// message held it; only the lines before the file's first header are records of their own, not
// parsed. A record is complete when the next header comes, or at End, when nothing more can be
// read for now, while no line of it is still going on. A record that reaches kMaxRecordBytes is
// handed out cut, and its text goes on in a continuation. A line that comes after its record was
// handed out (read while it was being written) begins a record of its own with the prefixes of
// that record, marked continued.
class CRecordJoiner
{
public:
    void Add(TextLine line);
    void End();
    std::vector<LogRecord> TakeRecords();
    void Restart() { *this = CRecordJoiner(); }

private:
    void Begin(LogRecord record);
    void Append(const char* separator, const std::string& text);
    void HandOut();

    bool m_headers = false; // a header was seen
    bool m_gathering = false;
    bool m_lineOpen = false; // the last line added goes on
    LogRecord m_record;      // the record being gathered
    LogRecord m_last;        // the prefixes of the last record handed out
    std::vector<LogRecord> m_records;
};

} // namespace orvlog
