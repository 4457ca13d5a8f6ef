// The records of a UTF-16LE log file, decoded to UTF-8 as its bytes arrive.
//
// The library's file is the byte-order mark FF FE followed by records, each ended by CR LF. The
// bytes may come in pieces of any size, as a file that is still being written is read: a code
// unit or a record cut between two pieces is completed by the next. Portable.
//
// The library appends to an existing file whatever it holds, so a file may also carry text that
// is not UTF-16: another program's lines, or bytes of odd length followed by the one padding byte
// 00 that puts the library's records back at even offsets. That text decodes to characters that
// mean nothing and is kept as lines of its own: where a line does not begin with the library's
// layout but holds a date-time prefix further on, it is cut before that prefix, so that the
// record after the foreign text comes back whole. NUL characters, which the library never writes
// (zeros a crash or a preallocation leaves), are dropped. A line longer than kMaxRecordUnits code
// units is cut into pieces of that length, so that memory stays bounded whatever the file holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

class CRecordSplitter
{
public:
    static constexpr size_t kMaxRecordUnits = 1024 * 1024;

    // The bytes that follow those fed before. FF FE at the very start of the file is the mark
    // and is dropped; anywhere else it is text.
    void Feed(const uint8_t* data, size_t size);
    // The records completed since the last call, in order, without their CR LF.
    std::vector<std::string> TakeRecords();
    // Whether text follows the last CR LF (a record still being written, or a file whose lines
    // have no line end).
    bool HasPartial() const { return !m_partial.empty(); }
    // Completes that text as one more record, for TakeRecords; nothing when there is none.
    void Flush();
    // For a file read again from its start (replaced or cut back): everything is forgotten.
    void Restart();

private:
    void Complete(const std::u16string& units);

    uint64_t m_offset = 0;
    bool m_hasOddByte = false;
    uint8_t m_oddByte = 0;
    std::u16string m_partial;
    std::vector<std::string> m_records;
};

} // namespace orvlog
