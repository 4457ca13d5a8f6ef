// The zip layout: local header and data per entry, then the central directory and its end
// records, all numbers little-endian. A classic field that cannot hold its value holds all ones
// and the value goes in a ZIP64 record instead.
#include "tools/orvlog/writers/Zip.h"

#include <zlib.h>

#include <algorithm>
#include <array>
#include <new>
#include <vector>

namespace orvlog
{

namespace
{

constexpr uint16_t kClassic = 20; // 2.0: what a deflated entry needs
constexpr uint16_t kDeflated = 8;
constexpr uint16_t kZip64 = 45; // 4.5: the 64-bit extension
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint64_t kMax32 = 0xFFFFFFFF;
constexpr uint64_t kMax16 = 0xFFFF;
constexpr uint16_t kZip64Extra = 0x0001;

void Put16(std::string& out, uint64_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

void Put32(std::string& out, uint64_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16 & 0xFFFF);
}

void Put64(std::string& out, uint64_t value)
{
    Put32(out, value & kMax32);
    Put32(out, value >> 32);
}

// The classic field's value: itself where it fits, else all ones.
uint64_t Classic(uint64_t value, uint64_t max)
{
    return std::min(value, max);
}

// The 64-bit extra field of a central record: the values whose classic fields hold all ones.
std::string CentralExtra(const ZipEntry& entry)
{
    std::string values;
    if (entry.wide)
    {
        Put64(values, entry.size);
        Put64(values, entry.compressed);
    }
    if (entry.offset >= kMax32)
    {
        Put64(values, entry.offset);
    }
    if (values.empty())
    {
        return values;
    }
    std::string extra;
    Put16(extra, kZip64Extra);
    Put16(extra, values.size());
    return extra + values;
}

// The fields from the time on, which both headers share up to the name's length.
void PutCommon(std::string& out, const ZipEntry& entry, size_t extraSize)
{
    Put16(out, entry.dosTime);
    Put16(out, entry.dosDate);
    Put32(out, entry.crc);
    Put32(out, entry.wide ? kMax32 : entry.compressed);
    Put32(out, entry.wide ? kMax32 : entry.size);
    Put16(out, entry.name.size());
    Put16(out, extraSize);
}

} // namespace

uint32_t Crc32(uint32_t crc, const char* bytes, size_t size)
{
    static const std::array<uint32_t, 256> table = []
    {
        std::array<uint32_t, 256> entries = {};
        for (uint32_t i = 0; i < 256; ++i)
        {
            uint32_t value = i;
            for (int bit = 0; bit < 8; ++bit)
            {
                value = (value & 1) != 0 ? 0xEDB88320 ^ (value >> 1) : value >> 1;
            }
            entries[i] = value;
        }
        return entries;
    }();
    crc = ~crc;
    for (size_t i = 0; i < size; ++i)
    {
        crc = table[(crc ^ static_cast<unsigned char>(bytes[i])) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

uint32_t Crc32(const std::string& bytes)
{
    return Crc32(0, bytes.data(), bytes.size());
}

std::string LocalHeader(const ZipEntry& entry)
{
    std::string header;
    Put32(header, 0x04034b50);
    Put16(header, entry.wide ? kZip64 : kClassic);
    Put16(header, kUtf8Names);
    Put16(header, kDeflated);
    PutCommon(header, entry, entry.wide ? 20 : 0);
    header += entry.name;
    if (entry.wide)
    {
        Put16(header, kZip64Extra);
        Put16(header, 16);
        Put64(header, entry.size);
        Put64(header, entry.compressed);
    }
    return header;
}

std::string CentralRecord(const ZipEntry& entry)
{
    const std::string extra = CentralExtra(entry);
    const uint16_t version = extra.empty() ? kClassic : kZip64;
    std::string record;
    Put32(record, 0x02014b50);
    Put16(record, version); // made by, on MS-DOS's file system (0 in the high byte)
    Put16(record, version);
    Put16(record, kUtf8Names);
    Put16(record, kDeflated);
    PutCommon(record, entry, extra.size());
    Put16(record, 0); // no comment
    Put16(record, 0); // disk 0
    Put16(record, 0); // internal attributes
    Put32(record, 0); // external attributes
    Put32(record, Classic(entry.offset, kMax32));
    return record + entry.name + extra;
}

std::string EndRecords(uint64_t entries, uint64_t size, uint64_t offset)
{
    std::string end;
    if (entries >= kMax16 || size >= kMax32 || offset >= kMax32)
    {
        Put32(end, 0x06064b50);
        Put64(end, 44); // the record's size after this field
        Put16(end, kZip64);
        Put16(end, kZip64);
        Put32(end, 0); // this disk
        Put32(end, 0); // the directory's disk
        Put64(end, entries);
        Put64(end, entries);
        Put64(end, size);
        Put64(end, offset);
        Put32(end, 0x07064b50);
        Put32(end, 0);             // the disk of the 64-bit end record
        Put64(end, offset + size); // where it starts
        Put32(end, 1);             // disks
    }
    Put32(end, 0x06054b50);
    Put16(end, 0); // this disk
    Put16(end, 0); // the directory's disk
    Put16(end, Classic(entries, kMax16));
    Put16(end, Classic(entries, kMax16));
    Put32(end, Classic(size, kMax32));
    Put32(end, Classic(offset, kMax32));
    Put16(end, 0); // no comment
    return end;
}

// A raw deflate stream (zip has no zlib header) and the 64 KiB its output goes through.
struct CZipWriter::Deflater
{
    z_stream stream = {};
    std::vector<Bytef> out = std::vector<Bytef>(64 * 1024);
};

CZipWriter::CZipWriter(CZipSink& sink) : m_sink(sink), m_deflater(new Deflater)
{
    if (deflateInit2(&m_deflater->stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8,
                     Z_DEFAULT_STRATEGY) != Z_OK)
    {
        throw std::bad_alloc();
    }
}

CZipWriter::~CZipWriter()
{
    deflateEnd(&m_deflater->stream);
}

void CZipWriter::Begin(const std::string& name, const LogTime& time, uint64_t size)
{
    const int year = std::max(time.year, 1980);
    m_entry = ZipEntry();
    m_entry.name = name;
    m_entry.dosTime = static_cast<uint32_t>(time.hour << 11 | time.minute << 5 | time.second / 2);
    m_entry.dosDate = static_cast<uint32_t>((year - 1980) << 9 | std::max(time.month, 1) << 5 |
                                            std::max(time.day, 1));
    m_entry.offset = m_position;
    // zlib's deflateBound for these parameters, in 64 bits: its uLong is 32 on Windows.
    const uint64_t bound = size + (size >> 12) + (size >> 14) + (size >> 25) + 7;
    m_entry.wide = bound >= kMax32;
    m_limit = size;
    deflateReset(&m_deflater->stream);
    Put(LocalHeader(m_entry));
}

void CZipWriter::Data(const char* bytes, size_t size)
{
    const size_t taken = static_cast<size_t>(std::min<uint64_t>(size, m_limit - m_entry.size));
    m_entry.crc = Crc32(m_entry.crc, bytes, taken);
    m_entry.size += taken;
    Deflate(bytes, taken, false);
}

void CZipWriter::End()
{
    Deflate(nullptr, 0, true);
    m_sink.Overwrite(m_entry.offset, LocalHeader(m_entry));
    m_directory += CentralRecord(m_entry);
    ++m_entries;
}

void CZipWriter::Add(const std::string& name, const std::string& bytes, const LogTime& time)
{
    Begin(name, time, bytes.size());
    Data(bytes.data(), bytes.size());
    End();
}

void CZipWriter::Finish()
{
    const uint64_t start = m_position;
    Put(m_directory + EndRecords(m_entries, m_directory.size(), start));
    m_directory.clear();
}

void CZipWriter::Put(const std::string& bytes)
{
    m_sink.Append(bytes.data(), bytes.size());
    m_position += bytes.size();
}

// Input in pieces that fit zlib's 32-bit counts; the output appended as each 64 KiB fills.
void CZipWriter::Deflate(const char* bytes, size_t size, bool last)
{
    z_stream& stream = m_deflater->stream;
    std::vector<Bytef>& out = m_deflater->out;
    constexpr size_t kPiece = 1 << 30;
    do
    {
        const size_t piece = std::min(size, kPiece);
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes));
        stream.avail_in = static_cast<uInt>(piece);
        bytes += piece;
        size -= piece;
        const int flush = last && size == 0 ? Z_FINISH : Z_NO_FLUSH;
        int result = Z_OK;
        do
        {
            stream.next_out = out.data();
            stream.avail_out = static_cast<uInt>(out.size());
            result = deflate(&stream, flush);
            const size_t produced = out.size() - stream.avail_out;
            m_sink.Append(reinterpret_cast<const char*>(out.data()), produced);
            m_position += produced;
            m_entry.compressed += produced;
        } while (stream.avail_out == 0 || (flush == Z_FINISH && result != Z_STREAM_END));
    } while (size > 0);
}

} // namespace orvlog
