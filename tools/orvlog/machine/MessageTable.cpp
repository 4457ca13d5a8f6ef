// MESSAGE_RESOURCE_DATA: NumberOfBlocks, then blocks of LowId, HighId and OffsetToEntries (from the
// start of the data); at that offset one entry per id from LowId to HighId, back to back, each a
// 16-bit Length (of the whole entry), 16-bit Flags and the text.
#include "tools/orvlog/machine/MessageTable.h"

namespace orvlog
{

namespace
{

constexpr size_t kBlockSize = 12;
constexpr size_t kEntryHeader = 4;

uint32_t Dword(const std::vector<uint8_t>& data, size_t at)
{
    return static_cast<uint32_t>(data[at]) | static_cast<uint32_t>(data[at + 1]) << 8 |
           static_cast<uint32_t>(data[at + 2]) << 16 | static_cast<uint32_t>(data[at + 3]) << 24;
}

} // namespace

bool ReadMessageIds(const std::vector<uint8_t>& data, std::vector<uint32_t>& ids)
{
    ids.clear();
    if (data.size() < 4)
    {
        return false;
    }
    const uint32_t blocks = Dword(data, 0);
    if (blocks > (data.size() - 4) / kBlockSize)
    {
        return false;
    }
    for (uint32_t block = 0; block < blocks; ++block)
    {
        const size_t at = 4 + size_t{block} * kBlockSize;
        const uint32_t low = Dword(data, at);
        const uint32_t high = Dword(data, at + 4);
        size_t entry = Dword(data, at + 8);
        if (high < low)
        {
            return false;
        }
        // Each entry takes at least its header, so the data bounds the walk, however wide the
        // range a forged block claims.
        for (uint64_t id = low; id <= high; ++id)
        {
            if (entry > data.size() || data.size() - entry < kEntryHeader)
            {
                return false;
            }
            const size_t length = static_cast<size_t>(data[entry] | data[entry + 1] << 8);
            if (length < kEntryHeader || length > data.size() - entry)
            {
                return false;
            }
            ids.push_back(static_cast<uint32_t>(id));
            entry += length;
        }
    }
    return true;
}

} // namespace orvlog
