// The Event Log output's part of `orvlog status`: whether OutputToEventLog is on and valid, the
// source registered, its message file there, loadable as a data file and describing every event
// the library reports; each problem with its fix, as the rest of the diagnosis. Portable.
#pragma once

#include "tools/orvlog/machine/Configuration.h"
#include "tools/orvlog/machine/Diagnosis.h"
#include "tools/orvlog/machine/EventLogSource.h"
#include "tools/orvlog/machine/FileSystem.h"

namespace orvlog
{

// Adds the output's settings line, when the diagnosis has settings, and its findings.
void DiagnoseEventLog(const Snapshot& snapshot, const SourceKey& source, const Wide& sourceKey,
                      CFileSystem& files, CEventLogFiles& eventFiles, Diagnosis& diagnosis);

} // namespace orvlog
