// A zip archive of stored (uncompressed) entries, for orvlog bundle: each entry's bytes are given
// whole, written at once, and only the central directory's records are kept until the end.
// Names are UTF-8 (flag bit 11) with '/' between folders. Portable.
#pragma once

#include "tools/orvlog/LogRecord.h"

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvlog
{

// CRC-32 as zip, PNG and Ethernet use it (reflected polynomial 0xEDB88320).
uint32_t Crc32(const std::string& bytes);

class CZipWriter
{
public:
    using Sink = std::function<void(const std::string& bytes)>;

    explicit CZipWriter(Sink sink) : m_sink(std::move(sink)) {}

    // One file; time is its modification time (local, as zip keeps it; before 1980 is 1980).
    void Add(const std::string& name, const std::string& bytes, const LogTime& time);
    // The central directory. Add must not follow.
    void Finish();
    // Whether the archive would exceed what a zip without its 64-bit extension holds.
    bool TooLarge() const { return m_tooLarge; }

private:
    Sink m_sink;
    std::string m_directory;
    uint64_t m_offset = 0;
    uint32_t m_entries = 0;
    bool m_tooLarge = false;
};

} // namespace orvlog
