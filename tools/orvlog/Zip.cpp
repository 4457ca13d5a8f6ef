// The zip layout: local header and data per entry, then the central directory and its end record,
// all numbers little-endian.
#include "tools/orvlog/Zip.h"

#include <algorithm>

namespace orvlog
{

namespace
{

constexpr uint16_t kVersion = 20; // 2.0: what a stored entry needs
constexpr uint16_t kUtf8Names = 1 << 11;
constexpr uint64_t kLimit = 0xFFFFFFFF; // beyond it zip needs its 64-bit extension

void Put16(std::string& out, uint32_t value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>(value >> 8 & 0xFF);
}

void Put32(std::string& out, uint32_t value)
{
    Put16(out, value & 0xFFFF);
    Put16(out, value >> 16);
}

} // namespace

uint32_t Crc32(const std::string& bytes)
{
    static const std::vector<uint32_t> table = []
    {
        std::vector<uint32_t> entries(256);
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
    uint32_t crc = 0xFFFFFFFF;
    for (const char c : bytes)
    {
        crc = table[(crc ^ static_cast<unsigned char>(c)) & 0xFF] ^ (crc >> 8);
    }
    return ~crc;
}

void CZipWriter::Add(const std::string& name, const std::string& bytes, const LogTime& time)
{
    if (bytes.size() > kLimit || m_offset + bytes.size() + 30 + name.size() > kLimit)
    {
        m_tooLarge = true;
        return;
    }
    const int year = std::max(time.year, 1980);
    const uint32_t dosTime =
        static_cast<uint32_t>(time.hour << 11 | time.minute << 5 | time.second / 2);
    const uint32_t dosDate = static_cast<uint32_t>(
        (year - 1980) << 9 | std::max(time.month, 1) << 5 | std::max(time.day, 1));
    const uint32_t crc = Crc32(bytes);
    const auto size = static_cast<uint32_t>(bytes.size());
    // The fields the local header and the central directory's record share.
    std::string common;
    Put16(common, kUtf8Names);
    Put16(common, 0); // stored
    Put16(common, dosTime);
    Put16(common, dosDate);
    Put32(common, crc);
    Put32(common, size);
    Put32(common, size);
    Put16(common, static_cast<uint32_t>(name.size()));
    Put16(common, 0); // no extra field

    std::string local;
    Put32(local, 0x04034b50);
    Put16(local, kVersion);
    m_sink(local + common + name);
    m_sink(bytes);

    Put32(m_directory, 0x02014b50);
    Put16(m_directory, kVersion);
    Put16(m_directory, kVersion);
    m_directory += common;
    Put16(m_directory, 0); // no comment
    Put16(m_directory, 0); // disk 0
    Put16(m_directory, 0); // internal attributes
    Put32(m_directory, 0); // external attributes
    Put32(m_directory, static_cast<uint32_t>(m_offset));
    m_directory += name;
    m_offset += 30 + name.size() + bytes.size();
    ++m_entries;
}

void CZipWriter::Finish()
{
    std::string end;
    Put32(end, 0x06054b50);
    Put16(end, 0); // this disk
    Put16(end, 0); // the directory's disk
    Put16(end, m_entries);
    Put16(end, m_entries);
    Put32(end, static_cast<uint32_t>(m_directory.size()));
    Put32(end, static_cast<uint32_t>(m_offset));
    Put16(end, 0); // no comment
    m_sink(m_directory + end);
}

} // namespace orvlog
