// What the diagnosis and the writing commands ask of the file system, behind an interface: the
// Windows program answers with the real calls, the unit tests with a table.
#pragma once

#include <cstdint>
#include <string>

namespace orvlog
{

enum class PathState
{
    Missing,
    File,
    Directory,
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
    // The environment references of text expanded for this user; text itself when it has none.
    virtual std::string Expand(const std::string& text) = 0;
};

} // namespace orvlog
