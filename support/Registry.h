// One open registry key, with the last error of its registry calls and fixed failure messages.
//
// advapi32 is bound on first use, not when the library loads.
#pragma once

#include "platform/Platform.h"
#include "support/WideString.h"

namespace qzLib
{

class CRegistry
{
public:
    CRegistry() = default;
    virtual ~CRegistry();
    CRegistry(const CRegistry&) = delete;
    CRegistry& operator=(const CRegistry&) = delete;

    // Closes a key held before, then opens subKey below root (creating it when create is true).
    bool Open(HKEY root, const WCHAR* subKey, REGSAM access, bool create);
    void Close();
    HKEY GetKey() const { return m_hKey; }
    LONG GetError() const { return m_lError; }

    // Direct form: queries straight into *target with a capacity of four bytes.
    bool GetNumber(const WCHAR* name, DWORD* target);
    // Copying form: value changes only when a REG_DWORD was read.
    bool GetNumber(const WCHAR* name, DWORD& value);
    bool GetString(const WCHAR* name, CWideString& value);
    LONG EnumValue(DWORD index, WCHAR* name, DWORD* nameLength, DWORD* reserved, DWORD* type,
                   BYTE* data, DWORD* dataSize);

private:
    HKEY m_hKey = nullptr;
    LONG m_lError = 0;
};

} // namespace qzLib
