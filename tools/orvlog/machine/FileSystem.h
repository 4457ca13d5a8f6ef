// What the diagnosis and the writing commands ask of the file system, behind an interface: the
// Windows program answers with the real calls, the unit tests with a table.
#pragma once

#include "tools/orvlog/machine/PeImage.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

enum class PathState
{
    Missing,
    File,
    Directory,
};

// What holds a name of a log file where the library refuses to write.
enum class NameHolder
{
    Link,
    SecondName,
    Directory,
};

struct HeldName
{
    std::string path;
    NameHolder holder;
};

// One file of a logger's name pattern.
struct LogFileInfo
{
    std::string path;
    uint64_t bytes;
};

class CFileSystem
{
public:
    virtual ~CFileSystem() = default;

    // Paths in UTF-8, Windows style.
    virtual PathState State(const std::string& path) = 0;
    // 0 when a new file can be made in the directory (the probe is removed again), else the
    // error that refused it.
    virtual uint32_t WriteError(const std::string& directory) = 0;
    // True when some process holds the file open for writing, as the library holds its log file.
    virtual bool HeldByWriter(const std::string& file) = 0;
    // The names of the logger's files in the directory (qzLogFiles::IsLogFileName) that a link, a
    // second name of a file or a directory holds.
    virtual std::vector<HeldName> HeldLogNames(const std::string& directory,
                                               const std::string& moduleName) = 0;
    // The files of that pattern in the directory that the library's cleanup weighs: those the
    // listing shows as neither a directory nor a link.
    virtual std::vector<LogFileInfo> LogFiles(const std::string& directory,
                                              const std::string& moduleName) = 0;
    // The bytes this user may still write on the directory's disk; false when unknown.
    virtual bool FreeBytes(const std::string& directory, uint64_t& bytes) = 0;
    // The environment references of text expanded for this user; text itself when it has none.
    virtual std::string Expand(const std::string& text) = 0;
    // The PE headers and tables of the file, read without loading it; NotImage also when it
    // cannot be read.
    virtual PeRead ReadImage(const std::string& path, PeImage& image) = 0;
    // Where the loader looks for a DLL that a host of that bitness links, after the host's own
    // directory and leaving out the host's current directory: the system directory of that
    // bitness, the 16-bit one, the Windows directory, then those of PATH.
    virtual std::vector<std::string> DllSearchDirectories(bool host64) = 0;
    // The file version of its version resource, 1.0.0.0; empty when it has none.
    virtual std::string FileVersion(const std::string& path) = 0;
};

} // namespace orvlog
