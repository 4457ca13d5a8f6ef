// The Event Log's message file as the system loads it, and its installation. Windows only.
#pragma once

#include "tools/orvlog/machine/EventLogSource.h"

namespace orvlog
{

class CWinEventLogFiles : public CEventLogFiles
{
public:
    std::string PackageLibrary() override;
    MessageFile ReadMessageFile(const std::string& path) override;
    uint32_t Install(const std::string& from, const std::string& to) override;
    uint32_t Uninstall(const std::string& path) override;
};

} // namespace orvlog
