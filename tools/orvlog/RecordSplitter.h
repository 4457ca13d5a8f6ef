// The records of a UTF-16LE log file, decoded to UTF-8 as its bytes arrive.
//
// The library's file is the byte-order mark FF FE followed by records, each ended by CR LF. The
// bytes may come in pieces of any size, as a file that is still being written is read: a code
// unit or a record cut between two pieces is completed by the next. Portable.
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
    // The bytes that follow those fed before. FF FE at the very start of the file is the mark
    // and is dropped; anywhere else it is text.
    void Feed(const uint8_t* data, size_t size);
    // The records completed since the last call, in order, without their CR LF.
    std::vector<std::string> TakeRecords();
    // Whether text follows the last CR LF (a record still being written, or a file whose lines
    // have no line end).
    bool HasPartial() const { return !m_partial.empty(); }
    // That text as one more record, then empty; false when there is none.
    bool TakePartial(std::string& record);
    // For a file read again from its start (replaced or cut back): everything is forgotten.
    void Restart();

private:
    uint64_t m_offset = 0;
    bool m_hasOddByte = false;
    uint8_t m_oddByte = 0;
    std::u16string m_partial;
    std::vector<std::string> m_records;
};

} // namespace orvlog
