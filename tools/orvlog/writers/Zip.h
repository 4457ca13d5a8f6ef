// A zip archive of stored (uncompressed) entries, for orvlog bundle. Each entry streams through
// in pieces, its CRC computed on the way; its local header is written first and given the CRC
// and size at the entry's end, so the sink must be able to rewrite bytes it already holds. Only
// the central directory's records are kept until the end. The 64-bit extension (ZIP64) is used
// where a count, size or position does not fit the classic fields. Names are UTF-8 (flag bit 11)
// with '/' between folders. Portable.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace orvlog
{

// CRC-32 as zip, PNG and Ethernet use it (reflected polynomial 0xEDB88320).
uint32_t Crc32(const std::string& bytes);
// The CRC of what came before (crc, 0 for nothing) continued over bytes.
uint32_t Crc32(uint32_t crc, const char* bytes, size_t size);

// What the archive's headers say of one entry.
struct ZipEntry
{
    std::string name;
    uint32_t dosTime = 0;
    uint32_t dosDate = 0;
    uint32_t crc = 0;
    uint64_t size = 0;
    uint64_t offset = 0; // of its local header
    // Its sizes go in the 64-bit extra fields of both headers: it was begun as 4 GiB or more.
    bool wide = false;
};

std::string LocalHeader(const ZipEntry& entry);
std::string CentralRecord(const ZipEntry& entry);
// What ends an archive whose central directory of entries records is size bytes long and starts
// at offset: the classic end record, after the 64-bit end record and its locator where the
// classic one cannot hold a value.
std::string EndRecords(uint64_t entries, uint64_t size, uint64_t offset);

class CZipSink
{
public:
    virtual ~CZipSink() = default;
    virtual void Append(const char* bytes, size_t size) = 0;
    // Rewrites bytes already appended, offset counted from the archive's first byte.
    virtual void Overwrite(uint64_t offset, const std::string& bytes) = 0;
};

class CZipWriter
{
public:
    explicit CZipWriter(CZipSink& sink) : m_sink(sink) {}

    // Starts an entry of at most size bytes; time is its modification time (local, as zip keeps
    // it; before 1980 is 1980).
    void Begin(const std::string& name, const LogTime& time, uint64_t size);
    // Bytes beyond the size Begin announced are left out.
    void Data(const char* bytes, size_t size);
    // The entry holds what Data gave.
    void End();
    // A small entry at once.
    void Add(const std::string& name, const std::string& bytes, const LogTime& time);
    // The central directory. Nothing may follow.
    void Finish();

private:
    void Put(const std::string& bytes);

    CZipSink& m_sink;
    ZipEntry m_entry;
    uint64_t m_limit = 0;
    uint64_t m_position = 0;
    uint64_t m_entries = 0;
    std::string m_directory;
};

} // namespace orvlog
