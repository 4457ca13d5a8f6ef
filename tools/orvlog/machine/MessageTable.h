// The message table resource (RT_MESSAGETABLE) as FormatMessage reads it: a count of blocks,
// each a range of message ids with the offset of its entries, each entry its length, its flags
// and its text. orvlog reads it to tell whether an Event Log message file describes every event
// the library reports. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace orvlog
{

// The ids of every message in the table, in the table's order. False for data that the table's
// own counts and offsets do not fit, ids then holding those read before.
bool ReadMessageIds(const std::vector<uint8_t>& data, std::vector<uint32_t>& ids);

} // namespace orvlog
