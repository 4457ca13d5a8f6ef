// Host simulation: the registry (the advapi32 subset). A tree of keys below each predefined root,
// the handle table, the two views of HKLM\Software on 64-bit Windows, and the calls.
//
// Where Windows documentation and Wine differ, this follows Wine: values enumerate in name order,
// a string set without its terminator may gain it, a query may add one after the data.
#include "platform/sim/SimState.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{

using qzSim::Fault;
using qzSim::WideText;
namespace detail = qzSim::detail;

WCHAR Fold(WCHAR c)
{
    return c >= u'A' && c <= u'Z' ? static_cast<WCHAR>(c - u'A' + u'a') : c;
}

bool SameName(const WideText& a, const WideText& b)
{
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](WCHAR x, WCHAR y) { return Fold(x) == Fold(y); });
}

// Wine keeps values sorted by their lower-cased names, so "_x" comes before "a" and "Z" after it.
bool NameBefore(const WideText& a, const WideText& b)
{
    return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                        [](WCHAR x, WCHAR y) { return Fold(x) < Fold(y); });
}

bool IsString(DWORD type)
{
    return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ;
}

struct Value
{
    WideText name;
    DWORD type;
    std::vector<BYTE> data;
};

struct Key : std::enable_shared_from_this<Key>
{
    WideText name;
    Key* parent = nullptr; // meaningful only while the key is not deleted
    bool deleted = false;
    std::vector<std::shared_ptr<Key>> children;
    std::vector<Value> values; // sorted by NameBefore
};

std::mutex g_mutex;
// HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE, HKEY_USERS: made on first use.
constexpr size_t kRoots = 4;
std::shared_ptr<Key> g_roots[kRoots];
std::map<ULONG_PTR, std::shared_ptr<Key>> g_handles;
// Never reused, so a handle closed twice is an invalid handle.
ULONG_PTR g_nextHandle = 0x1000;

bool IsPredefined(HKEY key)
{
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(key);
    const ULONG_PTR first = reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT);
    return value >= first && value < first + kRoots;
}

Key* RootOf(HKEY predefined)
{
    std::shared_ptr<Key>& root = g_roots[reinterpret_cast<ULONG_PTR>(predefined) -
                                         reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT)];
    if (!root)
    {
        root = std::make_shared<Key>();
    }
    return root.get();
}

// The key behind a handle, or null with the error code for an unknown or deleted key.
Key* Lookup(HKEY handle, LONG* error)
{
    const ULONG_PTR value = reinterpret_cast<ULONG_PTR>(handle);
    Key* key = nullptr;
    if (IsPredefined(handle))
    {
        key = RootOf(handle);
    }
    else
    {
        const auto found = g_handles.find(value);
        key = found == g_handles.end() ? nullptr : found->second.get();
    }
    if (key == nullptr || key->deleted)
    {
        *error = key == nullptr ? ERROR_INVALID_HANDLE : ERROR_KEY_DELETED;
        return nullptr;
    }
    return key;
}

Key* TopOf(Key* key)
{
    Key* root = key;
    while (root->parent != nullptr)
    {
        root = root->parent;
    }
    return root;
}

// Names of the keys from the root down to key.
std::vector<WideText> PathOf(const Key* key)
{
    std::vector<WideText> path;
    for (; key->parent != nullptr; key = key->parent)
    {
        path.push_back(key->name);
    }
    std::reverse(path.begin(), path.end());
    return path;
}

// Empty components (a doubled or trailing backslash) are skipped; a leading backslash is refused.
bool SplitPath(LPCWSTR subKey, std::vector<WideText>* parts)
{
    if (subKey == nullptr)
    {
        return true;
    }
    if (subKey[0] == u'\\')
    {
        return false;
    }
    WideText part;
    for (const WCHAR* c = subKey; *c != 0; ++c)
    {
        if (*c == u'\\')
        {
            if (!part.empty())
            {
                parts->push_back(part);
            }
            part.clear();
        }
        else
        {
            part.push_back(*c);
        }
    }
    if (!part.empty())
    {
        parts->push_back(part);
    }
    return true;
}

// A WOW64 process sees HKLM\Software\Wow6432Node as HKLM\Software unless it asks for the 64-bit
// view. As in Wine, a relative open without a view flag keeps the parent's view: only a path
// that passes through HKLM itself, or ends at Software, is redirected by default. A 64-bit
// process sees Software as it is; Wine redirects it only for a path from HKLM that asks for the
// 32-bit view, which then wins over the 64-bit flag.
void ApplyView(Key* parent, std::vector<WideText>* full, size_t parentDepth, REGSAM access)
{
    const bool wow64 = detail::Wow64();
    if ((!wow64 && !detail::Process64Bit()) || TopOf(parent) != RootOf(HKEY_LOCAL_MACHINE) ||
        (wow64 && (access & KEY_WOW64_64KEY) != 0))
    {
        return;
    }
    static const WideText kSoftware = u"Software";
    static const WideText kWowNode = u"Wow6432Node";
    if (full->empty() || !SameName((*full)[0], kSoftware) ||
        (full->size() > 1 && SameName((*full)[1], kWowNode)))
    {
        return;
    }
    const bool asked32 = (access & KEY_WOW64_32KEY) != 0;
    if (wow64 ? asked32 || parentDepth == 0 || full->size() == 1 : asked32 && parentDepth == 0)
    {
        full->insert(full->begin() + 1, kWowNode);
    }
}

Key* FindChild(const Key* key, const WideText& name)
{
    for (const std::shared_ptr<Key>& child : key->children)
    {
        if (SameName(child->name, name))
        {
            return child.get();
        }
    }
    return nullptr;
}

// Walks to subKey below parent in the view that access selects. With create, missing keys are
// made and *created tells whether the last one was; without, a missing key fails the walk.
LONG Resolve(Key* parent, LPCWSTR subKey, REGSAM access, bool create, Key** result, bool* created)
{
    std::vector<WideText> parts;
    if (!SplitPath(subKey, &parts))
    {
        return ERROR_BAD_PATHNAME;
    }
    std::vector<WideText> full = PathOf(parent);
    const size_t parentDepth = full.size();
    full.insert(full.end(), parts.begin(), parts.end());
    ApplyView(parent, &full, parentDepth, access);

    Key* key = TopOf(parent);
    bool madeLast = false;
    for (const WideText& name : full)
    {
        Key* child = FindChild(key, name);
        madeLast = child == nullptr;
        if (child == nullptr)
        {
            if (!create)
            {
                return ERROR_FILE_NOT_FOUND;
            }
            auto made = std::make_shared<Key>();
            made->name = name;
            made->parent = key;
            child = made.get();
            key->children.push_back(std::move(made));
        }
        key = child;
    }
    *result = key;
    if (created != nullptr)
    {
        *created = madeLast;
    }
    return ERROR_SUCCESS;
}

HKEY NewHandle(Key* key)
{
    const ULONG_PTR value = g_nextHandle;
    g_nextHandle += 4;
    g_handles.emplace(value, key->shared_from_this());
    return reinterpret_cast<HKEY>(value);
}

// Marks key and everything below it deleted and drops them from the tree; handles keep the keys
// alive and then see ERROR_KEY_DELETED.
void MarkDeleted(Key* key)
{
    for (const std::shared_ptr<Key>& child : key->children)
    {
        MarkDeleted(child.get());
    }
    key->children.clear();
    key->values.clear();
    key->deleted = true;
}

void ClearKey(Key* key)
{
    for (const std::shared_ptr<Key>& child : key->children)
    {
        MarkDeleted(child.get());
    }
    key->children.clear();
    key->values.clear();
}

void DeleteKey(Key* key)
{
    std::vector<std::shared_ptr<Key>>& siblings = key->parent->children;
    MarkDeleted(key);
    siblings.erase(std::find_if(siblings.begin(), siblings.end(),
                                [key](const std::shared_ptr<Key>& k) { return k.get() == key; }));
}

WideText NameOf(LPCWSTR name)
{
    return name == nullptr ? WideText() : WideText(name);
}

std::vector<Value>::iterator FindValue(Key* key, const WideText& name)
{
    auto at =
        std::lower_bound(key->values.begin(), key->values.end(), name,
                         [](const Value& v, const WideText& n) { return NameBefore(v.name, n); });
    return at != key->values.end() && SameName(at->name, name) ? at : key->values.end();
}

// A short buffer gets nothing. A string that does not end in a NUL character gets one after it
// when the buffer has room for two more bytes; the size does not count it.
LONG CopyData(const Value& value, LPBYTE data, LPDWORD size)
{
    const DWORD stored = static_cast<DWORD>(value.data.size());
    if (data == nullptr)
    {
        if (size != nullptr)
        {
            *size = stored;
        }
        return ERROR_SUCCESS;
    }
    const DWORD capacity = *size;
    *size = stored;
    if (capacity < stored)
    {
        return ERROR_MORE_DATA;
    }
    std::copy(value.data.begin(), value.data.end(), data);
    const DWORD lastChar = stored < 2 ? 0 : stored - 2;
    const bool unterminated =
        std::any_of(value.data.begin() + lastChar, value.data.end(), [](BYTE b) { return b != 0; });
    if (IsString(value.type) && unterminated && capacity - stored >= 2)
    {
        data[stored] = 0;
        data[stored + 1] = 0;
    }
    return ERROR_SUCCESS;
}

} // namespace

namespace qzSim::detail
{

void ResetRegistry()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    for (std::shared_ptr<Key>& root : g_roots)
    {
        if (root)
        {
            ClearKey(root.get());
        }
    }
}

size_t RegistryOpenHandles()
{
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_handles.size();
}

} // namespace qzSim::detail

LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD, REGSAM access, PHKEY result)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::OpenKey);
    if (result == nullptr)
    {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* parent = Lookup(root, &error);
    if (parent == nullptr)
    {
        return error;
    }
    // A predefined root opened as itself stays itself; no new handle.
    if (IsPredefined(root) && (subKey == nullptr || subKey[0] == 0))
    {
        *result = root;
        return ERROR_SUCCESS;
    }
    Key* key = nullptr;
    error = Resolve(parent, subKey, access, false, &key, nullptr);
    if (error == ERROR_SUCCESS)
    {
        *result = NewHandle(key);
    }
    return error;
}

LSTATUS RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR, DWORD, REGSAM access,
                        LPSECURITY_ATTRIBUTES, PHKEY result, LPDWORD disposition)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::CreateKey);
    if (reserved != 0 || result == nullptr)
    {
        return ERROR_INVALID_PARAMETER;
    }
    *result = nullptr;
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* parent = Lookup(root, &error);
    if (parent == nullptr)
    {
        return error;
    }
    Key* key = nullptr;
    bool created = false;
    error = Resolve(parent, subKey, access, true, &key, &created);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    *result = NewHandle(key);
    if (disposition != nullptr)
    {
        // Wine reports a new key when the key is opened as itself.
        const bool itself = subKey == nullptr || subKey[0] == 0;
        *disposition = created || itself ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    }
    return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY handle, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::QueryValue);
    if (detail::FaultFires(Fault::RegQuery))
    {
        return ERROR_ACCESS_DENIED;
    }
    if (reserved != nullptr || (data != nullptr && size == nullptr))
    {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* key = Lookup(handle, &error);
    if (key == nullptr)
    {
        return error;
    }
    const auto value = FindValue(key, NameOf(name));
    if (value == key->values.end())
    {
        // Wine clears the size of a size query for a missing value, not that of a read.
        if (data == nullptr && size != nullptr)
        {
            *size = 0;
        }
        return ERROR_FILE_NOT_FOUND;
    }
    if (type != nullptr)
    {
        *type = value->type;
    }
    return CopyData(*value, data, size);
}

LSTATUS RegEnumValueW(HKEY handle, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD size)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::EnumValue);
    if (name == nullptr || nameLength == nullptr || reserved != nullptr ||
        (data != nullptr && size == nullptr))
    {
        return ERROR_INVALID_PARAMETER;
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* key = Lookup(handle, &error);
    if (key == nullptr)
    {
        return error;
    }
    if (index >= key->values.size())
    {
        return ERROR_NO_MORE_ITEMS;
    }
    const Value& value = key->values[index];
    if (type != nullptr)
    {
        *type = value.type;
    }
    // A name that does not fit with its terminator leaves the name and its length untouched;
    // the type and the needed data size are reported all the same.
    if (*nameLength <= value.name.size())
    {
        if (size != nullptr)
        {
            *size = static_cast<DWORD>(value.data.size());
        }
        return ERROR_MORE_DATA;
    }
    std::copy(value.name.begin(), value.name.end(), name);
    name[value.name.size()] = 0;
    *nameLength = static_cast<DWORD>(value.name.size());
    return CopyData(value, data, size);
}

LSTATUS RegSetValueExW(HKEY handle, LPCWSTR name, DWORD, DWORD type, const BYTE* data, DWORD size)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::SetValue);
    if (data == nullptr && size != 0)
    {
        return ERROR_NOACCESS;
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* key = Lookup(handle, &error);
    if (key == nullptr)
    {
        return error;
    }
    std::vector<BYTE> bytes(data, data + size);
    // Wine reads one character past the given size: a string whose size left out its terminator
    // is stored with it when the character after the data is NUL.
    if (IsString(type) && size >= 2)
    {
        const BYTE* last = data + (size / 2 - 1) * 2;
        const BYTE* next = last + 2;
        if ((last[0] != 0 || last[1] != 0) && next[0] == 0 && next[1] == 0)
        {
            bytes.resize(size + 2, 0);
        }
    }
    const WideText valueName = NameOf(name);
    const auto existing = FindValue(key, valueName);
    if (existing != key->values.end())
    {
        existing->type = type;
        existing->data = std::move(bytes);
        return ERROR_SUCCESS;
    }
    const auto at =
        std::lower_bound(key->values.begin(), key->values.end(), valueName,
                         [](const Value& v, const WideText& n) { return NameBefore(v.name, n); });
    key->values.insert(at, Value{valueName, type, std::move(bytes)});
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteValueW(HKEY handle, LPCWSTR name)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::DeleteValue);
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* key = Lookup(handle, &error);
    if (key == nullptr)
    {
        return error;
    }
    const auto value = FindValue(key, NameOf(name));
    if (value == key->values.end())
    {
        return ERROR_FILE_NOT_FOUND;
    }
    key->values.erase(value);
    return ERROR_SUCCESS;
}

LSTATUS RegDeleteTreeW(HKEY handle, LPCWSTR subKey)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::DeleteTree);
    std::lock_guard<std::mutex> hold(g_mutex);
    LONG error = ERROR_SUCCESS;
    Key* key = Lookup(handle, &error);
    if (key == nullptr)
    {
        return error;
    }
    // Without a subkey the key's values and subkeys go; the key itself stays.
    if (subKey == nullptr || subKey[0] == 0)
    {
        ClearKey(key);
        return ERROR_SUCCESS;
    }
    Key* target = nullptr;
    error = Resolve(key, subKey, 0, false, &target, nullptr);
    if (error != ERROR_SUCCESS)
    {
        return error;
    }
    DeleteKey(target);
    return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY handle)
{
    detail::CountRegistryCall();
    detail::BindRegistryEntry(detail::RegistryEntry::CloseKey);
    if (IsPredefined(handle))
    {
        return ERROR_SUCCESS;
    }
    std::lock_guard<std::mutex> hold(g_mutex);
    return g_handles.erase(reinterpret_cast<ULONG_PTR>(handle)) == 1 ? ERROR_SUCCESS
                                                                     : ERROR_INVALID_HANDLE;
}
