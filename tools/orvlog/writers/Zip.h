// A zip archive of deflated entries, for orvlog bundle. Each entry streams through zlib in
// pieces, its CRC computed on the way; its local header is written first and given the CRC and
// sizes at the entry's end, so the sink must be able to rewrite bytes it already holds. Only the
// central directory's records and one entry's deflate state are kept. The 64-bit extension (ZIP64)
// is used where a count, size or position does not fit the classic fields. Names are UTF-8 (flag
// bit 11) with '/' between folders. Portable.
#pragma once

#include "tools/orvlog/records/LogRecord.h"

#include <cstddef>
#include <cstdint>
#include <memory>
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
    uint64_t size = 0;       // uncompressed
    uint64_t compressed = 0; // its data as the archive holds it
    uint64_t offset = 0;     // of its local header
    // Its sizes go in the 64-bit extra fields of both headers: at its start, its announced size
    // or deflate's bound of it could reach 4 GiB.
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
    explicit CZipWriter(CZipSink& sink);
    ~CZipWriter();
    CZipWriter(const CZipWriter&) = delete;
    CZipWriter& operator=(const CZipWriter&) = delete;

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
    struct Deflater;

    void Put(const std::string& bytes);
    void Deflate(const char* bytes, size_t size, bool last);

    CZipSink& m_sink;
    std::unique_ptr<Deflater> m_deflater;
    ZipEntry m_entry;
    uint64_t m_limit = 0;
    uint64_t m_position = 0;
    uint64_t m_entries = 0;
    std::string m_directory;
};

} // namespace orvlog
