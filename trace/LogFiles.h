// The names of one logger's files and the cleanup that bounds them. A logger named M writes
// M.log, M-0xPPPP.log with its process id, and, past a size limit, the next files M.1.log or
// M-0xPPPP.1.log and on; orvlog counts and follows them by the same pattern.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"

namespace qzLogFiles
{

// True when name is moduleName, optionally "-0x" and hex digits, optionally "." and decimal
// digits, then ".log", letter case ignored as Windows ignores it in names.
bool IsLogFileName(const WCHAR* name, const WCHAR* moduleName);

// Runs when the logger created the file at path (its name begins at nameStart): deletes the
// oldest files of the pattern in its directory, by last write time, until at most maxFiles of
// them are left and they take at most maxBytes together (0: no limit), those of earlier and
// other processes included. The file at path is never deleted, nor anything that qzPlainFile
// refuses; a file that cannot be deleted (a live process holds it) stays and counts, a name
// refused is left alone and does not count, nor does one that another cleanup deleted first.
// Allocation failures end the cleanup early.
void CleanUp(const qzLib::CWideString& path, int nameStart, const WCHAR* moduleName, DWORD maxFiles,
             LONGLONG maxBytes);

} // namespace qzLogFiles
