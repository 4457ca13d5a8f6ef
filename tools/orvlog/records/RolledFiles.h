// The order of one process's log files. Past MaxFileSize the library goes on in a next file of a
// higher number, M-0xPPPP.1.log, .2.log and on after M-0xPPPP.log, skipping a number whose name
// an earlier process of the same id took; it renames nothing and never writes an older file
// again. A follower that lists the next files before it opens the older one reads the older one
// to its end in the same pass, and a merge that puts the older file first among equal times
// keeps the process's order across them. Portable.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

// A file name without its directory, split where the next files differ: the stem, and the
// number before .log, 0 where there is none.
struct RolledName
{
    std::string stem;
    uint64_t sequence = 0;
};

// False for a name that does not end in .log (letter case ignored).
bool SplitRolledName(const std::string& name, RolledName& split);

// The order in which to hand files to the merge: the files of one stem in one directory
// together, by their numbers (M.log, M.2.log, M.10.log), everything else by its text.
bool RolledBefore(const std::string& a, const std::string& b);

// The names, of those listed in the directory of path, that continue path: the same stem,
// letter case ignored, and a higher number; in increasing order, as paths in that directory.
std::vector<std::string> NextFiles(const std::string& path, const std::vector<std::string>& names);

// The listing pattern that finds the next files of path: its directory, stem, ".*.log"; empty
// where path is no name of .log.
std::string NextFilesPattern(const std::string& path);

} // namespace orvlog
