// The registry calls of orvlog, made through the platform seam: the real registry on Windows,
// the host simulation's in the native build. A test can put a wrapper in front of them, to refuse
// writing as a system does for a user who is not elevated.
#pragma once

#include "platform/Platform.h"

#include <cstdint>
#include <string>
#include <vector>

namespace orvlog
{

using Wide = std::basic_string<WCHAR>;

// One value as the registry holds it; the name in UTF-8.
struct RawValue
{
    std::string name;
    DWORD type = REG_NONE;
    std::vector<uint8_t> data;
};

// The text of string data, up to its first NUL.
std::string TextOf(const RawValue& value);
// UTF-16LE with its terminator, as REG_SZ data.
std::vector<uint8_t> TextData(const std::string& text);

class CRegistryAccess
{
public:
    virtual ~CRegistryAccess() = default;

    // Every value of the key, in the order the registry enumerates them. ERROR_FILE_NOT_FOUND
    // when the key is missing; any other error as the registry gave it.
    virtual LONG ReadValues(HKEY root, const Wide& path, REGSAM view,
                            std::vector<RawValue>& values);
    // Creates the key and what lies above it when missing.
    virtual LONG SetValue(HKEY root, const Wide& path, REGSAM view, const Wide& name, DWORD type,
                          const std::vector<uint8_t>& data);
    // A value or key already missing counts as removed.
    virtual LONG DeleteValue(HKEY root, const Wide& path, REGSAM view, const Wide& name);
    virtual LONG DeleteTree(HKEY root, const Wide& path, REGSAM view);
};

} // namespace orvlog
