// Definitions of the process-wide objects, in one translation unit so that their order of
// construction at load (and reverse destruction at unload) is the order written here. Nothing
// here touches the registry or the file system: constructors run under the loader lock.
#include "trace/ProcessObjects.h"

CDebugOutput g_DebugOutput(QZ_T("OrvAddIn"));
