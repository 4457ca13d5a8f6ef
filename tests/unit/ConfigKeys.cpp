// Registry set-ups for the options tests.
#include "tests/unit/ConfigKeys.h"

#include "tests/support/TestCleanup.h"

#include <atomic>
#include <utility>

namespace qzTest
{

namespace
{

// Builds registry trees for tests below one base key and removes them on destruction. Each write
// or deletion goes through OpenKey, which creates the key where needed, and closes the key again
// before it returns. Failures are reported with EXPECT_EQ, so the test runs on.
WideText Decimal(DWORD number)
{
    WideText digits;
    // The loop body runs at least once, so that 0 gives "0"; digits come last first and are put in
    // front.
    do
    {
        digits.insert(digits.begin(), static_cast<WCHAR>(QZ_T('0') + number % 10));
        number /= 10;
    } while (number != 0);
    return digits;
}

} // namespace

CConfigKeys::CConfigKeys(WideText basePath, REGSAM view) : m_base(std::move(basePath)), m_view(view)
{
}

CConfigKeys::~CConfigKeys()
{
    // Software\OrvAdLogTest\12-1 splits into the parent Software\OrvAdLogTest and the leaf 12-1.
    // Only the leaf's tree is deleted; the parent stays for other bases.
    const size_t split = m_base.rfind(QZ_T('\\'));
    const WideText parentPath = m_base.substr(0, split);
    const WideText leaf = m_base.substr(split + 1);
    HKEY parent = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, parentPath.c_str(), 0, KEY_ALL_ACCESS | m_view,
                      &parent) == ERROR_SUCCESS)
    {
        RegDeleteTreeW(parent, leaf.c_str());
        RegCloseKey(parent);
    }
}

WideText CConfigKeys::UniqueBase()
{
    static std::atomic<DWORD> next{0};
    // The process id keeps programs running at once apart, and the atomic counter keeps bases
    // within one apart, starting at 1.
    return kScratchKey + WideText(QZ_T("\\")) + Decimal(GetCurrentProcessId()) + QZ_T("-") +
           Decimal(++next);
}

HKEY CConfigKeys::OpenKey(const WCHAR* subKey)
{
    WideText path = m_base;
    // A null or empty subKey means the base key itself.
    if (subKey != nullptr && subKey[0] != 0)
    {
        path += QZ_T("\\");
        path += subKey;
    }
    HKEY key = nullptr;
    const LONG result = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                                        KEY_ALL_ACCESS | m_view, nullptr, &key, nullptr);
    EXPECT_EQ(ERROR_SUCCESS, result) << Narrow(path);
    // The caller owns the key and must close it; null means that the failure is already reported.
    return result == ERROR_SUCCESS ? key : nullptr;
}

void CConfigKeys::CreateKey(const WCHAR* subKey)
{
    HKEY key = OpenKey(subKey);
    if (key != nullptr)
    {
        RegCloseKey(key);
    }
}

void CConfigKeys::SetValue(const WCHAR* subKey, const WCHAR* name, DWORD type, const void* data,
                           DWORD size)
{
    HKEY key = OpenKey(subKey);
    if (key == nullptr)
    {
        return;
    }
    EXPECT_EQ(ERROR_SUCCESS,
              RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data), size))
        << Narrow(name == nullptr ? WideText() : WideText(name));
    RegCloseKey(key);
}

void CConfigKeys::SetNumber(const WCHAR* subKey, const WCHAR* name, DWORD value)
{
    SetValue(subKey, name, REG_DWORD, &value, sizeof value);
}

void CConfigKeys::SetText(const WCHAR* subKey, const WCHAR* name, DWORD type, const WideText& text)
{
    SetValue(subKey, name, type, text.c_str(),
             static_cast<DWORD>((text.size() + 1) * sizeof(WCHAR)));
}

void CConfigKeys::DeleteValue(const WCHAR* subKey, const WCHAR* name)
{
    HKEY key = OpenKey(subKey);
    if (key == nullptr)
    {
        return;
    }
    // OpenKey creates a missing key, so deleting a value that was never set fails here, at the
    // value.
    EXPECT_EQ(ERROR_SUCCESS, RegDeleteValueW(key, name));
    RegCloseKey(key);
}

} // namespace qzTest
