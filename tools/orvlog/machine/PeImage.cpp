// The headers as the PE format lays them out: the DOS header's offset of the PE signature, the
// file header after it, the optional header with its data directories (0 exports, 1 imports),
// and the section table that maps their addresses to the file.
#include "tools/orvlog/machine/PeImage.h"

#include <algorithm>
#include <cstdio>

namespace orvlog
{

namespace
{

// The header buffer in Run holds the 4-byte signature and these 20 bytes, so the optional header
// starts 24 bytes after the signature's offset.
constexpr size_t kFileHeaderSize = 20;
constexpr size_t kSectionSize = 40;
constexpr uint16_t kMaxSections = 96; // the loader's own limit
// Bounds on what a forged table can make orvlog read.
constexpr uint32_t kMaxNames = 65536;
constexpr uint32_t kMaxImports = 4096;
// Counts the terminating NUL, so the longest name accepted has 511 characters.
constexpr size_t kMaxName = 512;

// Run fills this by position, so the order of the fields must match its initializer.
struct Section
{
    uint32_t address;
    uint32_t virtualSize;
    uint32_t rawSize;
    uint32_t rawOffset;
};

// Little-endian, put together byte by byte, so the buffers need no alignment: 4C 01 gives 0x014C.
uint16_t Word(const uint8_t* bytes)
{
    return static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
}

uint32_t Dword(const uint8_t* bytes)
{
    // Each byte is widened before its shift; as an int, a top byte of 0x80 or more would be
    // shifted into the sign bit.
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Serves one Run per object: m_sections and the image's lists are only appended to. What was read
// before a failure stays in the image.
class CPeReader
{
public:
    CPeReader(const ByteReader& read, PeImage& image) : m_read(read), m_image(image) {}

    PeRead Run()
    {
        uint8_t dos[64];
        if (!m_read(0, dos, sizeof dos) || dos[0] != 'M' || dos[1] != 'Z')
        {
            return PeRead::NotImage;
        }
        const uint32_t pe = Dword(dos + 0x3C);
        uint8_t header[4 + kFileHeaderSize];
        if (!m_read(pe, header, sizeof header) || Dword(header) != 0x00004550)
        {
            return PeRead::NotImage;
        }
        // Offsets into header count the signature's 4 bytes, so the file header's first field is
        // at 4.
        m_image.machine = Word(header + 4);
        const uint16_t sections = Word(header + 6);
        const uint16_t optionalSize = Word(header + 20);
        m_image.characteristics = Word(header + 22);
        // Summed in 64 bits, so that an offset near 4 GiB does not wrap round to the start of the
        // file.
        const uint64_t optional = uint64_t{pe} + sizeof header;
        uint8_t magic[2];
        if (sections > kMaxSections || !m_read(optional, magic, sizeof magic))
        {
            return PeRead::Damaged;
        }
        m_image.optionalMagic = Word(magic);
        // Where the count of data directories stands, and the directories after it.
        size_t countAt = 0;
        if (m_image.optionalMagic == kOptionalPe32)
        {
            countAt = 92;
        }
        else if (m_image.optionalMagic == kOptionalPe32Plus)
        {
            // 16 more than for PE32: the 64-bit stack and heap sizes before the count take 8 bytes
            // each instead of 4.
            countAt = 108;
        }
        else
        {
            return PeRead::Damaged;
        }
        // The count, then address and size of the first two directories. Zeroed because a short
        // optional header fills only part of it.
        uint8_t directories[4 + 2 * 8] = {};
        // The first test also keeps the subtractions here and below from going under zero.
        if (optionalSize < countAt + 4 ||
            !m_read(optional + countAt, directories,
                    std::min<size_t>(sizeof directories, optionalSize - countAt)))
        {
            return PeRead::Damaged;
        }
        const uint32_t count = Dword(directories);
        // The directories must fit in the optional header: a PE32 one of 224 bytes has room for
        // (224 - 92 - 4) / 8 = 16.
        if (count > (optionalSize - countAt - 4) / 8)
        {
            return PeRead::Damaged;
        }
        for (uint16_t i = 0; i < sections; ++i)
        {
            uint8_t section[kSectionSize];
            if (!m_read(optional + optionalSize + uint64_t{i} * kSectionSize, section,
                        sizeof section))
            {
                return PeRead::Damaged;
            }
            const Section read = {Dword(section + 12), Dword(section + 8), Dword(section + 16),
                                  Dword(section + 20)};
            // The loader maps each section's raw data whole: a file cut inside it is refused.
            uint8_t last = 0;
            // One byte is enough to probe: raw data of 0x200 bytes at 0x400 needs offset 0x5FF to
            // exist. A size of zero has no last byte.
            if (read.rawSize != 0 &&
                !m_read(uint64_t{read.rawOffset} + read.rawSize - 1, &last, sizeof last))
            {
                return PeRead::Damaged;
            }
            m_sections.push_back(read);
        }
        // Needs the whole section table read, since Offset searches it. A directory that is
        // missing or has address 0 counts as good, with no names. Imports are read even when the
        // exports fail.
        const bool exports =
            count < 1 || Dword(directories + 4) == 0 || Exports(Dword(directories + 4));
        const bool imports =
            count < 2 || Dword(directories + 12) == 0 || Imports(Dword(directories + 12));
        return exports && imports ? PeRead::Image : PeRead::Damaged;
    }

private:
    // The file offset of an address of the loaded image, and the bytes of its section's raw data
    // from there on; false when no section's raw data holds it.
    bool Offset(uint32_t address, uint64_t& offset, uint64_t& left) const
    {
        for (const Section& section : m_sections)
        {
            // Wraps to a huge value when the address lies below the section, which is why the
            // condition compares the addresses as well. Address 0x2010 in a section at 0x2000,
            // with 0x200 raw bytes at 0x600, gives offset 0x610 and 0x1F0 left.
            const uint64_t into = uint64_t{address} - section.address;
            if (address >= section.address && into < section.rawSize)
            {
                offset = section.rawOffset + into;
                left = section.rawSize - into;
                return true;
            }
        }
        return false;
    }

    bool Read(uint32_t address, void* data, size_t size) const
    {
        uint64_t offset = 0;
        uint64_t left = 0;
        // The size is held against the section's remaining raw data, so a structure cannot run on
        // into whatever follows in the file.
        return Offset(address, offset, left) && size <= left && m_read(offset, data, size);
    }

    // A NUL-terminated name within its section, read in one piece.
    bool Name(uint32_t address, std::string& name) const
    {
        uint64_t offset = 0;
        uint64_t left = 0;
        if (!Offset(address, offset, left))
        {
            return false;
        }
        char text[kMaxName];
        // Cut to the section's end, so a short name in its last bytes can still be read.
        const size_t size = static_cast<size_t>(std::min<uint64_t>(sizeof text, left));
        if (!m_read(offset, text, size))
        {
            return false;
        }
        const char* const end = std::find(text, text + size, '\0');
        name.assign(text, static_cast<size_t>(end - text));
        // Without a NUL in the piece read, the name is cut short and refused.
        return end != text + size;
    }

    // Goes through the table of name addresses, so functions exported by ordinal alone do not
    // appear.
    bool Exports(uint32_t address)
    {
        uint8_t directory[40];
        if (!Read(address, directory, sizeof directory))
        {
            return false;
        }
        const uint32_t names = Dword(directory + 24);
        const uint32_t table = Dword(directory + 32);
        if (names > kMaxNames)
        {
            return false;
        }
        for (uint32_t i = 0; i < names; ++i)
        {
            uint8_t entry[4];
            std::string name;
            if (!Read(table + i * 4, entry, sizeof entry) || !Name(Dword(entry), name))
            {
                return false;
            }
            m_image.exports.push_back(name);
        }
        return true;
    }

    // The table has no count: it ends at the descriptor whose name address is 0.
    bool Imports(uint32_t address)
    {
        for (uint32_t i = 0; i < kMaxImports; ++i)
        {
            uint8_t descriptor[20];
            if (!Read(address + i * 20, descriptor, sizeof descriptor))
            {
                return false;
            }
            const uint32_t name = Dword(descriptor + 12);
            if (name == 0)
            {
                return true;
            }
            std::string dll;
            if (!Name(name, dll))
            {
                return false;
            }
            m_image.imports.push_back(dll);
        }
        // No end within kMaxImports descriptors: the table is taken as damaged.
        return false;
    }

    // Both are references to ReadPeImage's arguments, which must outlive the reader.
    const ByteReader& m_read;
    PeImage& m_image;
    std::vector<Section> m_sections;
};

} // namespace

PeRead ReadPeImage(const ByteReader& read, PeImage& image)
{
    // Clears what an earlier call left, as the reader only appends to the lists.
    image = PeImage();
    return CPeReader(read, image).Run();
}

std::string MachineName(uint16_t machine)
{
    if (machine == kMachineI386)
    {
        return "32-bit";
    }
    if (machine == kMachineAmd64)
    {
        return "64-bit";
    }
    char text[32];
    // For example, 0xAA64 gives "machine 0xAA64", which fits the buffer with room to spare.
    std::snprintf(text, sizeof text, "machine 0x%04X", machine);
    return text;
}

} // namespace orvlog
