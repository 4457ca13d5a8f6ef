// orvlog bundle's archive: CRC-32 and the stored entries' headers, read back field by field.
#include "tools/orvlog/Zip.h"

#include <gtest/gtest.h>

#include <string>

namespace
{

// Reads four bytes, least significant first, by starting at the highest. The cast matters: a plain
// char of 0x80 or more may be negative, and its sign bits would spoil the value. The caller keeps
// the offset within the string.
uint32_t At32(const std::string& bytes, size_t at)
{
    uint32_t value = 0;
    for (int i = 3; i >= 0; --i)
    {
        value = value << 8 | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    }
    return value;
}

// The shift binds tighter than the or, so the second byte lands in bits 8 to 15.
uint32_t At16(const std::string& bytes, size_t at)
{
    return static_cast<unsigned char>(bytes[at]) | static_cast<unsigned char>(bytes[at + 1]) << 8;
}

TEST(OrvlogZip, Crc32OfTheCheckValue)
{
    // The digits 1 to 9 are the customary check input for CRC-32, and this is its published
    // result.
    EXPECT_EQ(0xCBF43926u, orvlog::Crc32("123456789"));
    EXPECT_EQ(0u, orvlog::Crc32(""));
}

TEST(OrvlogZip, EntriesAndTheirDirectoryReadBack)
{
    std::string zip;
    // The writer hands its bytes to the sink in order, so an offset in the string is an offset in
    // the archive.
    orvlog::CZipWriter writer([&zip](const std::string& bytes) { zip += bytes; });
    orvlog::LogTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 24;
    time.hour = 16;
    time.minute = 4;
    time.second = 21;
    // The length is explicit because the data holds a zero byte, at which a plain literal would
    // end after two bytes.
    writer.Add("logs/caf\xC3\xA9.log", std::string("\xFF\xFE\0a", 4), time);
    writer.Add("status.txt", "ok\n", orvlog::LogTime());
    writer.Finish();
    ASSERT_FALSE(writer.TooLarge());

    // The first local header: signature, version, UTF-8 names, stored, time, date, CRC, sizes.
    EXPECT_EQ(0x04034b50u, At32(zip, 0));
    EXPECT_EQ(1u << 11, At16(zip, 6));
    EXPECT_EQ(0u, At16(zip, 8));
    // The format stores seconds in steps of two, so 21 becomes 10. The year below is counted from
    // 1980, so 2026 becomes 46.
    EXPECT_EQ(16u << 11 | 4u << 5 | 10u, At16(zip, 10));
    EXPECT_EQ(46u << 9 | 12u << 5 | 24u, At16(zip, 12));
    EXPECT_EQ(orvlog::Crc32(std::string("\xFF\xFE\0a", 4)), At32(zip, 14));
    EXPECT_EQ(4u, At32(zip, 18));
    EXPECT_EQ(4u, At32(zip, 22));
    // The fixed part of a local header is 30 bytes, and the name, 14 bytes here, follows it. With
    // no extra field the data starts at 44.
    EXPECT_EQ("logs/caf\xC3\xA9.log", zip.substr(30, At16(zip, 26)));
    EXPECT_EQ(std::string("\xFF\xFE\0a", 4), zip.substr(30 + 14, 4));
    // A time before 1980 is 1980-01-01.
    const size_t second = 30 + 14 + 4;
    EXPECT_EQ(0x04034b50u, At32(zip, second));
    EXPECT_EQ(0u << 9 | 1u << 5 | 1u, At16(zip, second + 12));

    // The end record: two entries, the directory's size and where it starts.
    const size_t end = zip.size() - 22;
    EXPECT_EQ(0x06054b50u, At32(zip, end));
    EXPECT_EQ(2u, At16(zip, end + 10));
    const size_t directory = At32(zip, end + 16);
    // The second entry takes 30 header bytes, 10 of name and 3 of data, and the directory follows
    // at once.
    EXPECT_EQ(second + 30 + 10 + 3, directory);
    EXPECT_EQ(end - directory, At32(zip, end + 12));
    EXPECT_EQ(0x02014b50u, At32(zip, directory));
    // Offset 42 of a directory entry points back at the entry's local header, 0 for the first.
    EXPECT_EQ(0u, At32(zip, directory + 42));
    // A directory entry has 46 fixed bytes before its name.
    const size_t next = directory + 46 + 14;
    EXPECT_EQ(0x02014b50u, At32(zip, next));
    EXPECT_EQ(second, At32(zip, next + 42));
    EXPECT_EQ("status.txt", zip.substr(next + 46, 10));
}

} // namespace
