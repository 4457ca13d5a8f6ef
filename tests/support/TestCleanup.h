// What the tests leave behind on a real Windows host, and its removal when a run ends. Linking
// TestCleanup.cpp into a Windows test program registers a GoogleTest environment that, after the
// last case, removes the run's directory (see RunDirectory) and the scratch registry keys below
// once they are empty. A native run needs none of it: the simulation's registry lives in memory
// and its files in a sandbox that the process removes at exit.
#pragma once

#include "tests/support/TestHost.h"

namespace qzTest
{

// The parent, below HKCU and below HKLM (both views), of the keys that registry tests make for
// themselves and remove again; the parent goes at the end of a run if no test left a key in it.
inline constexpr WCHAR kScratchKey[] = QZ_T("Software\\OrvAdLogTest");

#if defined(_WIN32)
// Removes dir and everything below it. What cannot be removed, a file still held open and the
// directories above it, stays without complaint.
void RemoveTree(const WideText& dir);
#endif

} // namespace qzTest
