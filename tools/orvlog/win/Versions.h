// The versions orvlog names: of the DLL files it finds, read from their version resources.
// Windows only.
#pragma once

#include <string>

namespace orvlog
{

// The file version of a DLL from its version resource, 1.0.0.0; empty when it has none.
std::string FileVersion(const std::wstring& path);

// "DIR\OrvAdLog.dll: 1.0.0.0" (or "no version resource"); empty when there is no such file.
std::string DllVersionLine(const std::string& directory);

} // namespace orvlog
