// orvlog bundle's archive: CRC-32, the deflated entries' headers read back field by field and
// their data inflated by zlib, an entry streamed in pieces, and the 64-bit records where counts,
// sizes and positions outgrow the classic ones.
#include "tools/orvlog/writers/Zip.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

namespace
{

// Reads archives back at fixed byte offsets, independently of the code that wrote them. The tests
// drive CZipWriter into a string held by CStringSink, or call the record builders directly, then
// pick fields out with the little-endian readers and pass the compressed bytes to Inflate. Sizes
// and positions read from one record locate the next, so a wrong field also breaks the checks
// after it. The sink can be read in full only after Finish, which leaves the directory and end
// records behind the entries.
uint64_t At(const std::string& bytes, size_t at, int width)
{
    uint64_t value = 0;
    // Zip numbers are little-endian, so the loop starts at the highest byte: 50 4B 03 04 gives
    // 0x04034b50. The width must not exceed 8.
    for (int i = width - 1; i >= 0; --i)
    {
        // at() throws when a field runs past the end, so a short archive fails the test. The cast
        // keeps bytes from 0x80 up from being sign-extended into the value.
        value = value << 8 | static_cast<unsigned char>(bytes.at(at + static_cast<size_t>(i)));
    }
    return value;
}

uint64_t At16(const std::string& bytes, size_t at)
{
    return At(bytes, at, 2);
}

uint64_t At32(const std::string& bytes, size_t at)
{
    return At(bytes, at, 4);
}

uint64_t At64(const std::string& bytes, size_t at)
{
    return At(bytes, at, 8);
}

// An archive in memory. Appending lengthens it; overwriting patches bytes already there, as when
// an entry's header receives its CRC and sizes after its data.
class CStringSink : public orvlog::CZipSink
{
public:
    void Append(const char* bytes, size_t size) override { zip.append(bytes, size); }
    void Overwrite(uint64_t offset, const std::string& bytes) override
    {
        // string::replace would lengthen the string if the patch ran past its end, hiding a bad
        // offset. A failure here leaves only this method, and the writer goes on.
        ASSERT_LE(offset + bytes.size(), zip.size());
        zip.replace(static_cast<size_t>(offset), bytes.size(), bytes);
    }

    std::string zip;
};

// A 64-bit one, so that multiples such as 4 * kGiB, which is 2^32, do not overflow.
constexpr uint64_t kGiB = uint64_t{1} << 30;

// A raw deflate stream inflated whole; a stream that does not end where its bytes do fails.
std::string Inflate(const std::string& deflated)
{
    // Zeroed allocator fields make zlib use its own allocation functions.
    z_stream stream = {};
    // Negative window bits select raw deflate, without zlib's header and checksum, which is how
    // zip stores entry data.
    EXPECT_EQ(Z_OK, inflateInit2(&stream, -MAX_WBITS));
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(deflated.data()));
    stream.avail_in = static_cast<uInt>(deflated.size());
    std::string out;
    std::vector<Bytef> piece(4096);
    int result = Z_OK;
    // Truncated input cannot loop forever: once inflate can make no progress it returns
    // Z_BUF_ERROR, and the stream-end check below fails.
    while (result == Z_OK)
    {
        stream.next_out = piece.data();
        stream.avail_out = static_cast<uInt>(piece.size());
        result = inflate(&stream, Z_NO_FLUSH);
        out.append(reinterpret_cast<const char*>(piece.data()), piece.size() - stream.avail_out);
    }
    EXPECT_EQ(Z_STREAM_END, result);
    // Bytes left over mean that the compressed size in the header was too large.
    EXPECT_EQ(0u, stream.avail_in);
    inflateEnd(&stream);
    return out;
}

TEST(OrvlogZip, Crc32OfTheCheckValueWholeAndInPieces)
{
    EXPECT_EQ(0xCBF43926u, orvlog::Crc32("123456789"));
    EXPECT_EQ(0u, orvlog::Crc32(""));
    uint32_t crc = 0;
    // The running CRC starts at 0 and each result is passed to the next call. The empty piece must
    // leave it unchanged.
    for (const char* piece : {"1", "2345", "", "6789"})
    {
        crc = orvlog::Crc32(crc, piece, std::char_traits<char>::length(piece));
    }
    EXPECT_EQ(0xCBF43926u, crc);
}

TEST(OrvlogZip, EntriesAndTheirDirectoryReadBack)
{
    CStringSink sink;
    orvlog::CZipWriter writer(sink);
    orvlog::LogTime time;
    time.year = 2026;
    time.month = 12;
    time.day = 24;
    time.hour = 16;
    time.minute = 4;
    time.second = 21;
    // The explicit length keeps the zero byte inside the data; a plain literal would end there.
    writer.Add("logs/caf\xC3\xA9.log", std::string("\xFF\xFE\0a", 4), time);
    writer.Add("status.txt", "ok\n", orvlog::LogTime());
    writer.Finish();
    const std::string& zip = sink.zip;

    // The first local header: signature, version, UTF-8 names, deflated, time, date, CRC, sizes.
    const std::string first("\xFF\xFE\0a", 4);
    EXPECT_EQ(0x04034b50u, At32(zip, 0));
    EXPECT_EQ(20u, At16(zip, 4));
    EXPECT_EQ(1u << 11, At16(zip, 6));
    EXPECT_EQ(8u, At16(zip, 8));
    // Zip keeps seconds in units of two, so 21 is stored as 10.
    EXPECT_EQ(16u << 11 | 4u << 5 | 10u, At16(zip, 10));
    // Years count from 1980, so 2026 is 46.
    EXPECT_EQ(46u << 9 | 12u << 5 | 24u, At16(zip, 12));
    EXPECT_EQ(orvlog::Crc32(first), At32(zip, 14));
    // The compressed size is not known beforehand. It is read from the header and then used to
    // find the second entry.
    const size_t firstData = At32(zip, 18);
    EXPECT_EQ(4u, At32(zip, 22));
    EXPECT_EQ(0u, At16(zip, 28));
    EXPECT_EQ("logs/caf\xC3\xA9.log", zip.substr(30, At16(zip, 26)));
    // The name takes 14 bytes, as its accented letter is two in UTF-8. With no extra field, the
    // data follows it directly.
    EXPECT_EQ(first, Inflate(zip.substr(30 + 14, firstData)));
    // A time before 1980 is 1980-01-01.
    const size_t second = 30 + 14 + firstData;
    EXPECT_EQ(0x04034b50u, At32(zip, second));
    EXPECT_EQ(0u << 9 | 1u << 5 | 1u, At16(zip, second + 12));
    const size_t secondData = At32(zip, second + 18);
    EXPECT_EQ("ok\n", Inflate(zip.substr(second + 30 + 10, secondData)));

    // The end record, classic alone: two entries, the directory's size and where it starts.
    const size_t end = zip.size() - 22;
    EXPECT_EQ(0x06054b50u, At32(zip, end));
    EXPECT_EQ(2u, At16(zip, end + 10));
    const size_t directory = At32(zip, end + 16);
    // The directory starts right after the last entry's data, with nothing between them.
    EXPECT_EQ(second + 30 + 10 + secondData, directory);
    EXPECT_EQ(end - directory, At32(zip, end + 12));
    EXPECT_EQ(0x02014b50u, At32(zip, directory));
    EXPECT_EQ(8u, At16(zip, directory + 10));
    EXPECT_EQ(orvlog::Crc32(first), At32(zip, directory + 16));
    EXPECT_EQ(firstData, At32(zip, directory + 20));
    EXPECT_EQ(4u, At32(zip, directory + 24));
    EXPECT_EQ(0u, At16(zip, directory + 30));
    EXPECT_EQ(0u, At32(zip, directory + 42));
    // A directory record is 46 fixed bytes and the name; these entries have no extra field or
    // comment.
    const size_t next = directory + 46 + 14;
    EXPECT_EQ(0x02014b50u, At32(zip, next));
    EXPECT_EQ(second, At32(zip, next + 42));
    EXPECT_EQ("status.txt", zip.substr(next + 46, 10));
}

// The header written before the data gets the CRC and sizes of what came, in whatever pieces,
// text and bytes that do not compress alike; what goes past the announced size stays out, and an
// entry that came up short says so.
TEST(OrvlogZip, AStreamedEntryGetsItsCrcAndSizesAtItsEnd)
{
    std::string text;
    for (int i = 0; i < 50000; ++i)
    {
        text += "line " + std::to_string(i) + "\r\n";
    }
    std::string noise(200 * 1024, '\0');
    // The fixed seed makes the same noise on each run.
    std::mt19937 random(7);
    for (char& byte : noise)
    {
        byte = static_cast<char>(random());
    }
    CStringSink sink;
    orvlog::CZipWriter writer(sink);
    for (const std::string* data : {&text, &noise})
    {
        writer.Begin("logs/a.log", orvlog::LogTime(), data->size());
        // Neither text nor noise need end on a piece boundary: the noise is 204,800 bytes, or 50
        // pieces of 4093 and a last one of 150.
        for (size_t at = 0; at < data->size(); at += 4093)
        {
            writer.Data(data->data() + at, std::min<size_t>(4093, data->size() - at));
        }
        // The announced size has been reached, so these 14 bytes must change neither the CRC nor
        // the sizes.
        writer.Data("grew meanwhile", 14);
        writer.End();
    }
    // Only 8 of the 100 announced bytes arrive, and both headers must say 8.
    writer.Begin("logs/b.log", orvlog::LogTime(), 100);
    writer.Data("cut back", 8);
    writer.End();
    writer.Finish();
    const std::string& zip = sink.zip;

    // Two positions advance together, one over the local headers and their data, one over the
    // directory. The names are 10 bytes long, hence 30 + 10 and 46 + 10.
    size_t at = 0;
    size_t directory = At32(zip, zip.size() - 22 + 16);
    for (const std::string& data : {text, noise, std::string("cut back")})
    {
        SCOPED_TRACE(at);
        ASSERT_EQ(0x04034b50u, At32(zip, at));
        EXPECT_EQ(orvlog::Crc32(data), At32(zip, at + 14));
        const size_t compressed = At32(zip, at + 18);
        EXPECT_EQ(data.size(), At32(zip, at + 22));
        EXPECT_EQ(data, Inflate(zip.substr(at + 30 + 10, compressed)));
        ASSERT_EQ(0x02014b50u, At32(zip, directory));
        EXPECT_EQ(orvlog::Crc32(data), At32(zip, directory + 16));
        EXPECT_EQ(compressed, At32(zip, directory + 20));
        EXPECT_EQ(data.size(), At32(zip, directory + 24));
        EXPECT_EQ(at, At32(zip, directory + 42));
        at += 30 + 10 + compressed;
        directory += 46 + 10;
    }
    EXPECT_EQ(at, At32(zip, zip.size() - 22 + 16));
    // Shows that the text really was compressed; a stored copy would pass the checks above it.
    EXPECT_LT(At32(zip, 18), text.size() / 4);
}

// An entry begun at a size whose deflated form could reach 4 GiB, though less than 4 GiB itself,
// keeps both sizes in 64-bit fields: its header is written before its data is known.
TEST(OrvlogZip, AnEntryThatCouldDeflateTo4GibibytesIsWide)
{
    struct Row
    {
        uint64_t size;
        bool wide;
    };
    // Deflate can enlarge data that does not compress, so the switch comes below 4 GiB: 2 MiB
    // under stays narrow, 1 MiB under is wide.
    for (const Row row : {Row{4 * kGiB - 2 * 1024 * 1024, false}, Row{4 * kGiB - 1024 * 1024, true},
                          Row{5 * kGiB, true}})
    {
        SCOPED_TRACE(row.size);
        CStringSink sink;
        orvlog::CZipWriter writer(sink);
        writer.Begin("a.log", orvlog::LogTime(), row.size);
        // Five bytes are enough, because the size announced to Begin decides the layout, not what
        // arrives.
        writer.Data("short", 5);
        writer.End();
        writer.Finish();
        const std::string& zip = sink.zip;
        ASSERT_EQ(row.wide ? 20u : 0u, At16(zip, 28));
        // The extra field is a 2-byte id, a 2-byte length, the original size and the compressed
        // size, 8 bytes each: 20 in all, with the compressed size at 12.
        const size_t compressed = row.wide ? At64(zip, 30 + 5 + 12) : At32(zip, 18);
        const size_t data = 30 + 5 + (row.wide ? 20 : 0);
        if (row.wide)
        {
            EXPECT_EQ(0xFFFFFFFFu, At32(zip, 18));
            // The original size is the 5 bytes that came, not the announced gigabytes.
            EXPECT_EQ(5u, At64(zip, 30 + 5 + 4));
        }
        EXPECT_EQ("short", Inflate(zip.substr(data, compressed)));
        const size_t directory = data + compressed;
        ASSERT_EQ(0x02014b50u, At32(zip, directory));
        // The directory keeps the wide form too, although both sizes would now fit in 32 bits. The
        // offset is 0 and adds no field.
        EXPECT_EQ(row.wide ? 20u : 0u, At16(zip, directory + 30));
    }
}

// From 65,535 entries on, the classic count holds all ones and the 64-bit end record, found
// through its locator, holds the count.
TEST(OrvlogZip, ManyEntriesTakeThe64BitEndRecord)
{
    struct Row
    {
        uint64_t entries;
        bool zip64;
    };
    // 65,535 is 0xFFFF, the mark for "see the 64-bit record", so it cannot stand for a count of
    // its own. 65,534 is the last that can.
    for (const Row row : {Row{65534, false}, Row{65535, true}, Row{70000, true}})
    {
        SCOPED_TRACE(row.entries);
        CStringSink sink;
        orvlog::CZipWriter writer(sink);
        for (uint64_t i = 0; i < row.entries; ++i)
        {
            writer.Add("f" + std::to_string(i), "", orvlog::LogTime());
        }
        writer.Finish();
        const std::string& zip = sink.zip;
        const size_t end = zip.size() - 22;
        ASSERT_EQ(0x06054b50u, At32(zip, end));
        EXPECT_EQ(std::min<uint64_t>(row.entries, 0xFFFF), At16(zip, end + 8));
        EXPECT_EQ(std::min<uint64_t>(row.entries, 0xFFFF), At16(zip, end + 10));
        const uint64_t directory = At32(zip, end + 16);
        const uint64_t directorySize = At32(zip, end + 12);
        if (!row.zip64)
        {
            // No 64-bit records lie between the directory and the end record.
            EXPECT_EQ(end, directory + directorySize);
            continue;
        }
        // The locator is 20 bytes long and sits immediately before the end record, which is how a
        // reader finds it.
        const size_t locator = end - 20;
        ASSERT_EQ(0x07064b50u, At32(zip, locator));
        EXPECT_EQ(1u, At32(zip, locator + 16));
        const size_t record = At64(zip, locator + 8);
        EXPECT_EQ(locator - 56, record);
        ASSERT_EQ(0x06064b50u, At32(zip, record));
        // The record's own size leaves out its signature and this field: 56 - 12 = 44.
        EXPECT_EQ(44u, At64(zip, record + 4));
        EXPECT_EQ(45u, At16(zip, record + 14));
        EXPECT_EQ(row.entries, At64(zip, record + 24));
        EXPECT_EQ(row.entries, At64(zip, record + 32));
        EXPECT_EQ(directorySize, At64(zip, record + 40));
        EXPECT_EQ(directory, At64(zip, record + 48));
        EXPECT_EQ(record, directory + directorySize);
    }
}

// An entry of 4 GiB or more, one that starts past 4 GiB, and a directory past it: each value
// that does not fit goes in the 64-bit field made for it, in the order zip reads them.
TEST(OrvlogZip, SizesAndPositionsPastFourGibibytesTakeThe64BitFields)
{
    orvlog::ZipEntry large;
    large.name = "logs/large.log";
    large.size = 5 * kGiB;
    // 2 GiB would fit in 32 bits, but a wide entry moves both sizes together.
    large.compressed = 2 * kGiB;
    large.offset = 6 * kGiB;
    large.wide = true;
    const std::string local = orvlog::LocalHeader(large);
    EXPECT_EQ(45u, At16(local, 4));
    EXPECT_EQ(0xFFFFFFFFu, At32(local, 18));
    EXPECT_EQ(0xFFFFFFFFu, At32(local, 22));
    // A local header has no offset field, so its extra holds two values: 4 + 16 = 20 bytes.
    ASSERT_EQ(20u, At16(local, 28));
    const size_t localExtra = 30 + large.name.size();
    EXPECT_EQ(1u, At16(local, localExtra));
    EXPECT_EQ(16u, At16(local, localExtra + 2));
    EXPECT_EQ(5 * kGiB, At64(local, localExtra + 4));
    EXPECT_EQ(2 * kGiB, At64(local, localExtra + 12));
    EXPECT_EQ(localExtra + 20, local.size());

    const std::string central = orvlog::CentralRecord(large);
    EXPECT_EQ(45u, At16(central, 4));
    EXPECT_EQ(45u, At16(central, 6));
    EXPECT_EQ(0xFFFFFFFFu, At32(central, 20));
    EXPECT_EQ(0xFFFFFFFFu, At32(central, 24));
    EXPECT_EQ(0xFFFFFFFFu, At32(central, 42));
    // The directory record adds the offset as a third value, after the two sizes: 4 + 24 = 28
    // bytes.
    ASSERT_EQ(28u, At16(central, 30));
    const size_t extra = 46 + large.name.size();
    EXPECT_EQ(1u, At16(central, extra));
    EXPECT_EQ(24u, At16(central, extra + 2));
    EXPECT_EQ(5 * kGiB, At64(central, extra + 4));
    EXPECT_EQ(2 * kGiB, At64(central, extra + 12));
    EXPECT_EQ(6 * kGiB, At64(central, extra + 20));

    orvlog::ZipEntry late;
    late.name = "status.txt";
    late.size = 10;
    late.compressed = 12;
    // 2^32 is one more than a 32-bit field can hold. The sizes stay in their classic fields, and
    // the extra carries the offset alone: 4 + 8 = 12 bytes.
    late.offset = 4 * kGiB;
    const std::string lateRecord = orvlog::CentralRecord(late);
    EXPECT_EQ(12u, At32(lateRecord, 20));
    EXPECT_EQ(10u, At32(lateRecord, 24));
    EXPECT_EQ(0xFFFFFFFFu, At32(lateRecord, 42));
    ASSERT_EQ(12u, At16(lateRecord, 30));
    EXPECT_EQ(8u, At16(lateRecord, 46 + 10 + 2));
    EXPECT_EQ(4 * kGiB, At64(lateRecord, 46 + 10 + 4));
    // The local header needs no newer version, since the offset does not appear in it.
    EXPECT_EQ(20u, At16(orvlog::LocalHeader(late), 4));

    // The arguments are the entry count, the directory's size and its position. Only the position
    // is too large, yet the 64-bit record repeats all three.
    const std::string end = orvlog::EndRecords(3, 200, 11 * kGiB);
    ASSERT_EQ(56u + 20 + 22, end.size());
    EXPECT_EQ(0x06064b50u, At32(end, 0));
    EXPECT_EQ(3u, At64(end, 32));
    EXPECT_EQ(200u, At64(end, 40));
    EXPECT_EQ(11 * kGiB, At64(end, 48));
    // The locator points at the 64-bit record, which follows the directory: 11 GiB + 200.
    EXPECT_EQ(11 * kGiB + 200, At64(end, 56 + 8));
    // The classic record starts at 56 + 20 = 76. The count and size that fit keep their real
    // values there.
    EXPECT_EQ(3u, At16(end, 76 + 10));
    EXPECT_EQ(200u, At32(end, 76 + 12));
    EXPECT_EQ(0xFFFFFFFFu, At32(end, 76 + 16));
}

} // namespace
