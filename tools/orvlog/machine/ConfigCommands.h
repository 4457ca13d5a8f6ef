// The commands that read and write the configuration: status, enable, disable, set, unset. They
// run over a registry access, a file system and two outputs, so that the unit tests can run them
// against the simulation's registry as well as the real one. Portable.
#pragma once

#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/machine/Diagnosis.h"
#include "tools/orvlog/machine/EventLogSource.h"
#include "tools/orvlog/machine/FileSystem.h"
#include "tools/orvlog/text/Output.h"

#include <string>

namespace orvlog
{

struct ConfigContext
{
    CRegistryAccess& registry;
    CFileSystem& files;
    COutput& out;
    COutput& err;
    Wide basePath; // DefaultBasePath(), or a test's own
    const EventLogSetup& eventLog;
};

// Each returns the command's exit code (see its --help).
int RunStatus(const ConfigContext& context, const std::string& host);
int RunEnable(const ConfigContext& context, const EnableSettings& settings);
int RunDisable(const ConfigContext& context);
// Writes or, for a setting marked remove, removes one value.
int RunSet(const ConfigContext& context, const Setting& setting);

// The diagnosis of the configuration as it stands, for the capture commands' notes.
Diagnosis CurrentDiagnosis(const ConfigContext& context, const std::string& host = "");

} // namespace orvlog
