// What the loader reads of a PE file before it runs any of its code: the file header's machine and
// characteristics, the optional header's kind, the names the file exports and the DLLs it
// imports. Read through a callback, so that a damaged or forged file costs a bounded number of
// small reads. Portable.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace orvlog
{

constexpr uint16_t kMachineI386 = 0x014C;
constexpr uint16_t kMachineAmd64 = 0x8664;
constexpr uint16_t kImageExecutable = 0x0002;
constexpr uint16_t kImageDll = 0x2000;
constexpr uint16_t kOptionalPe32 = 0x010B;
constexpr uint16_t kOptionalPe32Plus = 0x020B;

struct PeImage
{
    uint16_t machine = 0;
    uint16_t characteristics = 0;
    uint16_t optionalMagic = 0;
    std::vector<std::string> exports; // the exported names
    std::vector<std::string> imports; // the DLLs of the import table, as written there
};

enum class PeRead
{
    Image,
    NotImage, // no MZ and PE signatures: not a Windows program or DLL at all
    Damaged,  // the signatures, then headers or tables that the file does not hold
};

// Fills data with size bytes at offset of the file; false when the file holds fewer.
using ByteReader = std::function<bool(uint64_t offset, void* data, size_t size)>;

PeRead ReadPeImage(const ByteReader& read, PeImage& image);

// "32-bit" for i386, "64-bit" for x64, else the machine's number.
std::string MachineName(uint16_t machine);

} // namespace orvlog
