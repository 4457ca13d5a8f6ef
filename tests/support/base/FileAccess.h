// Files for tests of both builds, made and read through the same Win32 calls the library uses:
// under Wine in the real temporary directory, natively in the simulation's sandbox. Nothing here
// asserts; TestFiles.h adds the helpers that do.
#pragma once

#include "platform/sim/SimControl.h"
#include "tests/support/base/TestText.h"

#include <cstdint>
#include <string>
#include <vector>

namespace qzTest
{

// The directory of this run in the temporary directory, "orvadlog-test-<process id>", without a
// trailing backslash. It holds every directory that MakeTestDirectory makes.
WideText RunDirectory();

// A new, empty directory in RunDirectory(), unique within the run, without a trailing backslash.
WideText MakeTestDirectory();

// Every byte of the file, read while others may hold it open for writing; exists false (and an
// empty result) when it cannot be opened.
std::vector<uint8_t> ReadFileBytes(const WideText& path, bool* exists = nullptr);

// A link at link to target, which must exist while the link is made. Natively the simulation
// makes every kind. Under Wine a Unix link is made with ln, a hard link with CreateHardLinkW, and
// a Windows reparse point cannot be made: false, for the test to skip.
bool MakeLink(qzSim::LinkKind kind, const WideText& link, const WideText& target);

#if defined(_WIN32)
// The Unix name of a path under Wine, from Wine's own kernel32 export; empty elsewhere.
std::string UnixName(const WideText& path);
#endif

#if defined(_WIN32)
// Under Wine, a shell command run on the host, its standard output and error together, then
// "exit N"; scratch is a directory for its output. Empty when it could not run or did not end in
// 10 s.
std::string RunOnHost(const std::string& command, const WideText& scratch);
#endif

// Under Wine, removes a directory and everything in it from the Unix side, where a Unix link is
// removed itself: DeleteFileW deletes its target instead, and a search does not list a dangling
// one. False natively, or when the directory stays.
bool RemoveTreeFromHost(const WideText& dir);

} // namespace qzTest
