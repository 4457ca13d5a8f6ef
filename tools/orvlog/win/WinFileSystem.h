// The file system as the diagnosis asks about it, answered with the real calls. Windows only.
#pragma once

#include "tools/orvlog/machine/FileSystem.h"

namespace orvlog
{

// Answers CFileSystem's questions from the machine it runs on. The class declares no fields of its
// own, so it keeps no earlier answer here, and two calls for the same path can differ when the
// disk changes between them.
class CWinFileSystem : public CFileSystem
{
public:
    PathState State(const std::string& path) override;
    uint32_t WriteError(const std::string& directory) override;
    bool HeldByWriter(const std::string& file) override;
    std::vector<HeldName> HeldLogNames(const std::string& directory,
                                       const std::string& moduleName) override;
    std::vector<LogFileInfo> LogFiles(const std::string& directory,
                                      const std::string& moduleName) override;
    // The count comes back through bytes, apart from the result, so zero bytes free is distinct
    // from false.
    bool FreeBytes(const std::string& directory, uint64_t& bytes) override;
    std::string Expand(const std::string& text) override;
    PeRead ReadImage(const std::string& path, PeImage& image) override;
    std::vector<std::string> DllSearchDirectories(bool host64) override;
    std::string FileVersion(const std::string& path) override;
};

} // namespace orvlog
