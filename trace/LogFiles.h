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

// One cleanup deletes at most this many files, so that its work is bounded however many files
// the directory holds; each creation adds one file, so a directory over its limits still comes
// within them, oldest first, over the creations that follow.
constexpr int kMaxDeletions = 8;
// The oldest files of the listing that one cleanup considers; names it cannot delete (held,
// links, second names) take their places among them.
constexpr int kMaxConsidered = 64;

// Runs after the logger created the file at path (its name begins at nameStart), outside the
// logger's lock: deletes the oldest files of the pattern in its directory, by last write time,
// until at most maxFiles of them are left and they take at most maxBytes together (0: no limit),
// those of earlier and other processes included. Neither the file at path nor a later one of
// the same process (its name with a higher number) is deleted, nor anything that qzPlainFile
// refuses; a file that cannot be deleted (a live process holds it) stays and counts, a name
// refused is left alone and does not count, nor does one that another cleanup deleted first.
//
// Cleanups of other processes may run at once, each on a listing of its own: a file is deleted
// only while at least maxFiles files of the listing are newer, and only while it and the newer
// ones take more than maxBytes, so that cleanups that disagree about a file (one could not
// delete it, another did) never leave fewer than maxFiles. Allocation failures end the cleanup
// early.
void CleanUp(const qzLib::CWideString& path, int nameStart, const WCHAR* moduleName, DWORD maxFiles,
             LONGLONG maxBytes);

} // namespace qzLogFiles
