// Registry set-ups for the options tests: values written with the registry API below one base
// key, and the whole tree removed again when the test ends.
#pragma once

#include "tests/support/TestHost.h"

#include <string>
#include <vector>

namespace qzTest
{

class CConfigKeys
{
public:
    // basePath is a key path below HKLM; view is 0 or one of the KEY_WOW64_* flags. By default
    // the 32-bit view, which the library reads on 64-bit Windows; without views the flag is
    // ignored.
    explicit CConfigKeys(WideText basePath, REGSAM view = KEY_WOW64_32KEY);
    ~CConfigKeys();
    CConfigKeys(const CConfigKeys&) = delete;
    CConfigKeys& operator=(const CConfigKeys&) = delete;

    // A fresh base "Software\OrvAdLogTest\<process>-<n>" (see kScratchKey).
    static WideText UniqueBase();

    const WCHAR* Base() const { return m_base.c_str(); }

    // subKey is relative to the base ("DebugOutput", "DebugOutput\Modules"); keys are created.
    void CreateKey(const WCHAR* subKey);
    void SetNumber(const WCHAR* subKey, const WCHAR* name, DWORD value);
    // Stores the text with its terminator.
    void SetText(const WCHAR* subKey, const WCHAR* name, DWORD type, const WideText& text);
    // Any type, the data as given.
    void SetValue(const WCHAR* subKey, const WCHAR* name, DWORD type, const void* data, DWORD size);
    void DeleteValue(const WCHAR* subKey, const WCHAR* name);

private:
    HKEY OpenKey(const WCHAR* subKey);

    WideText m_base;
    REGSAM m_view;
};

} // namespace qzTest
