// orvlog's registry calls over the platform's Reg* functions.
#include "tools/orvlog/machine/RegistryAccess.h"

#include "tools/orvlog/text/Text.h"

namespace orvlog
{

namespace
{

// The longest value name the registry allows, and its terminator.
constexpr DWORD kNameCapacity = 16384;

// Closes the key when it goes out of scope.
class CKeyHolder
{
public:
    CKeyHolder() = default;
    ~CKeyHolder()
    {
        if (m_key != nullptr)
        {
            RegCloseKey(m_key);
        }
    }
    CKeyHolder(const CKeyHolder&) = delete;
    CKeyHolder& operator=(const CKeyHolder&) = delete;

    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }

private:
    HKEY m_key = nullptr;
};

LONG ReadValue(HKEY key, const Wide& name, RawValue& value)
{
    // The value can grow between the size query and the read; the read then says so and both
    // are repeated.
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        DWORD type = REG_NONE;
        DWORD size = 0;
        LONG result = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
        if (result != ERROR_SUCCESS)
        {
            return result;
        }
        value.data.assign(size, 0);
        result = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                  value.data.empty() ? nullptr : value.data.data(), &size);
        if (result == ERROR_MORE_DATA)
        {
            continue;
        }
        if (result == ERROR_SUCCESS)
        {
            value.type = type;
            value.data.resize(size);
        }
        return result;
    }
    return ERROR_MORE_DATA;
}

// Splits "A\B\C" into "A\B" and "C".
void SplitLeaf(const Wide& path, Wide& parent, Wide& leaf)
{
    const size_t split = path.rfind(QZ_T('\\'));
    parent = split == Wide::npos ? Wide() : path.substr(0, split);
    leaf = split == Wide::npos ? path : path.substr(split + 1);
}

} // namespace

std::string TextOf(const RawValue& value)
{
    std::u16string units;
    for (size_t i = 0; i + 1 < value.data.size(); i += 2)
    {
        const auto unit = static_cast<char16_t>(value.data[i] | (value.data[i + 1] << 8));
        if (unit == 0)
        {
            break;
        }
        units += unit;
    }
    return Utf8FromUtf16(units);
}

std::vector<uint8_t> TextData(const std::string& text)
{
    std::vector<uint8_t> data;
    for (const char16_t unit : Utf16FromUtf8(text) + u'\0')
    {
        data.push_back(static_cast<uint8_t>(unit));
        data.push_back(static_cast<uint8_t>(unit >> 8));
    }
    return data;
}

LONG CRegistryAccess::ReadValues(HKEY root, const Wide& path, REGSAM view,
                                 std::vector<RawValue>& values)
{
    values.clear();
    CKeyHolder key;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | view, key.Out());
    if (result != ERROR_SUCCESS)
    {
        return result;
    }
    std::vector<WCHAR> name(kNameCapacity);
    for (DWORD index = 0;; ++index)
    {
        DWORD length = kNameCapacity;
        result = RegEnumValueW(key.Get(), index, name.data(), &length, nullptr, nullptr, nullptr,
                               nullptr);
        if (result == ERROR_NO_MORE_ITEMS)
        {
            return ERROR_SUCCESS;
        }
        if (result != ERROR_SUCCESS)
        {
            return result;
        }
        const Wide valueName(name.data(), length);
        RawValue value;
        value.name = ToUtf8(valueName);
        result = ReadValue(key.Get(), valueName, value);
        if (result != ERROR_SUCCESS)
        {
            return result;
        }
        values.push_back(std::move(value));
    }
}

LONG CRegistryAccess::SetValue(HKEY root, const Wide& path, REGSAM view, const Wide& name,
                               DWORD type, const std::vector<uint8_t>& data)
{
    CKeyHolder key;
    const LONG result = RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                        KEY_SET_VALUE | view, nullptr, key.Out(), nullptr);
    if (result != ERROR_SUCCESS)
    {
        return result;
    }
    return RegSetValueExW(key.Get(), name.c_str(), 0, type, data.empty() ? nullptr : data.data(),
                          static_cast<DWORD>(data.size()));
}

LONG CRegistryAccess::DeleteValue(HKEY root, const Wide& path, REGSAM view, const Wide& name)
{
    CKeyHolder key;
    LONG result = RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE | view, key.Out());
    if (result == ERROR_SUCCESS)
    {
        result = RegDeleteValueW(key.Get(), name.c_str());
    }
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

// RegDeleteTreeW has no view of its own: the parent is opened in the view, and the tree below
// it named relative to that.
LONG CRegistryAccess::DeleteTree(HKEY root, const Wide& path, REGSAM view)
{
    Wide parentPath;
    Wide leaf;
    SplitLeaf(path, parentPath, leaf);
    CKeyHolder parent;
    LONG result = RegOpenKeyExW(root, parentPath.c_str(), 0, KEY_ALL_ACCESS | view, parent.Out());
    if (result == ERROR_SUCCESS)
    {
        result = RegDeleteTreeW(parent.Get(), leaf.c_str());
    }
    return result == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : result;
}

} // namespace orvlog
