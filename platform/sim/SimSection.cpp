// Named sections and the security calls that make their descriptors: sections are shared memory
// of this one simulated process, named as the session's objects are; identifiers, lists and
// descriptors are Windows' binary layouts, written into the caller's storage.
#include "platform/sim/SimState.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>

namespace qzSim
{

namespace
{

// One block of shared memory. Handles and views each hold a shared_ptr to it, so it lives until
// the last of either is gone; the name table holds only a weak_ptr and never keeps it alive.
struct Section
{
    WideText name; // folded
    // Allocated in eight-byte units, which keeps the start of each view aligned for 64-bit fields.
    std::unique_ptr<uint64_t[]> memory;
    // The size asked for, not the rounded size of the allocation; MapViewOfFile checks against it.
    size_t bytes = 0;
    // A copy of the list taken at creation; empty when the creator gave none.
    std::vector<uint8_t> dacl;
};

// The mutex guards every other member. Helpers that touch them without locking, such as AddHandle,
// rely on the caller to hold it.
struct SectionArea
{
    std::mutex mutex;
    // Only ever grows, in steps of 4, so a closed handle stays unknown instead of naming a later
    // section.
    uintptr_t nextHandle = 0x50000000;
    std::map<uintptr_t, std::shared_ptr<Section>> handles;
    // Keyed by address. Views of one section share an address, so mapping it twice makes two
    // entries under one key.
    std::multimap<const void*, std::shared_ptr<Section>> views;
    // Only the live ones: a section whose last handle and view are gone is gone.
    std::map<WideText, std::weak_ptr<Section>> names;
    // Opens of kToken not yet closed. The handle value is the same each time, so a count is all
    // that tells them apart.
    size_t tokens = 0;
};

// Never destroyed: the process-wide logger closes its section after static destruction began.
SectionArea& Sections()
{
    static SectionArea* const area = new SectionArea;
    return *area;
}

// The token's handle: one value, counted while open.
HANDLE const kToken = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(0x5FFFFFF0));

// S-1-5-21-1004-2008-3012-1000, S-1-5-18, S-1-5-32-544.
const uint8_t kUserSid[] = {1, 5, 0,    0,    0, 0, 0,    5,    21, 0, 0,    0,    0xEC, 0x03,
                            0, 0, 0xD8, 0x07, 0, 0, 0xC4, 0x0B, 0,  0, 0xE8, 0x03, 0,    0};
const uint8_t kSystemSid[] = {1, 1, 0, 0, 0, 0, 0, 5, 18, 0, 0, 0};
const uint8_t kAdminsSid[] = {1, 2, 0, 0, 0, 0, 0, 5, 32, 0, 0, 0, 0x20, 0x02, 0, 0};

// Makes the key of the name table, so names that differ only in letter case find the same section.
// The name must not be null.
WideText Folded(LPCWSTR name)
{
    WideText folded;
    for (; *name != 0; ++name)
    {
        folded += detail::FoldName(*name);
    }
    return folded;
}

// A fixed part of 8 bytes, then 4 for each subauthority, whose count is byte 1. The user's
// identifier has 5, giving 8 + 4 * 5 = 28 bytes; the administrators' has 2, giving 16.
DWORD SidLength(const void* sid)
{
    return 8 + 4 * static_cast<DWORD>(static_cast<const uint8_t*>(sid)[1]);
}

// Copies the list out, so the caller may free its descriptor once the section is made. No
// attributes, no descriptor, no list and a null list all give the same empty result.
std::vector<uint8_t> DaclOf(LPSECURITY_ATTRIBUTES security)
{
    if (security == nullptr || security->lpSecurityDescriptor == nullptr)
    {
        return {};
    }
    const auto* descriptor =
        static_cast<const SECURITY_DESCRIPTOR*>(security->lpSecurityDescriptor);
    if ((descriptor->Control & SE_DACL_PRESENT) == 0 || descriptor->Dacl == nullptr)
    {
        return {};
    }
    const auto* bytes = reinterpret_cast<const uint8_t*>(descriptor->Dacl);
    // AclSize is the capacity set by InitializeAcl, so the copy includes any unused space after
    // the last entry.
    return std::vector<uint8_t>(bytes, bytes + descriptor->Dacl->AclSize);
}

// The caller must already hold the area's mutex, which is not recursive. The new entry shares
// ownership of the section.
HANDLE AddHandle(const std::shared_ptr<Section>& section)
{
    SectionArea& area = Sections();
    const uintptr_t handle = area.nextHandle;
    area.nextHandle += 4;
    area.handles.emplace(handle, section);
    return reinterpret_cast<HANDLE>(handle);
}

} // namespace

// Empty for an unknown name, for a section already gone and for one made without a list; the
// result does not tell these apart.
std::vector<uint8_t> SectionDacl(const WideText& name)
{
    std::lock_guard<std::mutex> guard(Sections().mutex);
    const auto found = Sections().names.find(Folded(name.c_str()));
    if (found == Sections().names.end())
    {
        return {};
    }
    const std::shared_ptr<Section> section = found->second.lock();
    return section != nullptr ? section->dacl : std::vector<uint8_t>();
}

size_t OpenSectionHandles()
{
    return detail::SectionHandles();
}

std::vector<uint8_t> TokenUserSid()
{
    return std::vector<uint8_t>(std::begin(kUserSid), std::end(kUserSid));
}

namespace detail
{

// Returns false when the object is neither an open token nor a section handle. Closing a section's
// last handle leaves its mapped views usable, since they own the memory too.
bool CloseSectionHandle(HANDLE object)
{
    std::lock_guard<std::mutex> guard(Sections().mutex);
    if (object == kToken && Sections().tokens > 0)
    {
        --Sections().tokens;
        return true;
    }
    return Sections().handles.erase(reinterpret_cast<uintptr_t>(object)) != 0;
}

size_t SectionHandles()
{
    std::lock_guard<std::mutex> guard(Sections().mutex);
    // Views count as well, so a view left mapped shows up here even after its handle was closed.
    return Sections().handles.size() + Sections().views.size() + Sections().tokens;
}

// Drops only names whose section is gone. Open handles, views and tokens stay, and so do the names
// of sections still in use.
void ResetSectionArea()
{
    std::lock_guard<std::mutex> guard(Sections().mutex);
    for (auto it = Sections().names.begin(); it != Sections().names.end();)
    {
        // erase returns the following element; the erased iterator must not be advanced.
        it = it->second.expired() ? Sections().names.erase(it) : std::next(it);
    }
}

} // namespace detail

} // namespace qzSim

namespace detail = qzSim::detail;
using qzSim::Section;

HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name)
{
    if (detail::FaultFires(qzSim::Fault::Section))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    // Only memory without a file behind it, readable and writable, with a nonzero size that fits
    // in 32 bits.
    if (file != INVALID_HANDLE_VALUE || protect != PAGE_READWRITE || sizeHigh != 0 || sizeLow == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Held from the lookup to the insertion, so two threads creating the same name end up with one
    // section.
    std::lock_guard<std::mutex> guard(qzSim::Sections().mutex);
    qzSim::SectionArea& area = qzSim::Sections();
    if (name != nullptr)
    {
        const auto found = area.names.find(qzSim::Folded(name));
        if (found != area.names.end())
        {
            // An existing section keeps its own size and list; those passed in this call are
            // ignored. An expired entry falls through and is replaced below.
            if (const std::shared_ptr<Section> existing = found->second.lock())
            {
                const HANDLE handle = qzSim::AddHandle(existing);
                // The handle is valid in both cases, so the last error is the caller's only sign
                // that the section was there before.
                SetLastError(ERROR_ALREADY_EXISTS);
                return handle;
            }
        }
    }
    auto section = std::make_shared<Section>();
    section->bytes = sizeLow;
    // Rounds up to whole units: 10 bytes give (10 + 7) / 8 = 2 units, or 16 bytes. The trailing
    // parentheses zero the memory.
    section->memory.reset(new uint64_t[(sizeLow + 7) / 8]());
    section->dacl = qzSim::DaclOf(security);
    if (name != nullptr)
    {
        section->name = qzSim::Folded(name);
        area.names[section->name] = section;
    }
    const HANDLE handle = qzSim::AddHandle(section);
    // Overwrites an older ERROR_ALREADY_EXISTS, which would make a new section look like an
    // existing one.
    SetLastError(ERROR_SUCCESS);
    return handle;
}

HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name)
{
    static_cast<void>(access);
    static_cast<void>(inherit);
    std::lock_guard<std::mutex> guard(qzSim::Sections().mutex);
    const auto found = qzSim::Sections().names.find(qzSim::Folded(name));
    // The name can outlast its section until the next reset, so a found entry may still yield
    // null.
    const std::shared_ptr<Section> section =
        found != qzSim::Sections().names.end() ? found->second.lock() : nullptr;
    if (section == nullptr)
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    return qzSim::AddHandle(section);
}

LPVOID MapViewOfFile(HANDLE section, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes)
{
    static_cast<void>(access);
    if (detail::FaultFires(qzSim::Fault::MapView))
    {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    std::lock_guard<std::mutex> guard(qzSim::Sections().mutex);
    const auto found = qzSim::Sections().handles.find(reinterpret_cast<uintptr_t>(section));
    if (found == qzSim::Sections().handles.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // Views start at offset 0. A size of 0 passes, and whatever the size, the view gives the whole
    // block.
    if (offsetHigh != 0 || offsetLow != 0 || bytes > found->second->bytes)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Every view of a section is its one memory, as two views in two processes would be.
    void* const view = found->second->memory.get();
    // The entry shares ownership, which keeps the memory valid after the section handle is closed.
    qzSim::Sections().views.emplace(view, found->second);
    return view;
}

// Takes the exact address MapViewOfFile returned; one inside the view is not found.
BOOL UnmapViewOfFile(LPCVOID view)
{
    std::lock_guard<std::mutex> guard(qzSim::Sections().mutex);
    const auto found = qzSim::Sections().views.find(view);
    if (found == qzSim::Sections().views.end())
    {
        SetLastError(ERROR_INVALID_ADDRESS);
        return FALSE;
    }
    // Erasing by iterator ends one view. Erasing by key would end all views of the section at
    // once.
    qzSim::Sections().views.erase(found);
    return TRUE;
}

BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                     LPFILETIME user)
{
    if (process != GetCurrentProcess())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    // 2024-01-01 00:00 UTC.
    constexpr uint64_t kCreated = 133485408000000000ULL;
    *creation = {static_cast<DWORD>(kCreated), static_cast<DWORD>(kCreated >> 32)};
    *exit = {0, 0};
    *kernel = {0, 0};
    *user = {0, 0};
    return TRUE;
}

BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token)
{
    // Done before the section mutex is taken, so a first-call binding, which runs under the loader
    // lock, never happens while that mutex is held.
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    if (detail::FaultFires(qzSim::Fault::Token))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (process != GetCurrentProcess() || (access & TOKEN_QUERY) == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(qzSim::Sections().mutex);
    // Each success must be matched by one close, or the token stays in the SectionHandles count.
    ++qzSim::Sections().tokens;
    *token = qzSim::kToken;
    return TRUE;
}

BOOLEAN SystemFunction036(LPVOID buffer, DWORD bytes)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    static std::mt19937_64 random(std::random_device{}());
    // The generator changes state with each draw and is shared by all threads. It has its own
    // lock, so filling a buffer does not wait for section calls.
    static std::mutex mutex;
    std::lock_guard<std::mutex> guard(mutex);
    for (DWORD i = 0; i < bytes; ++i)
    {
        static_cast<uint8_t*>(buffer)[i] = static_cast<uint8_t>(random());
    }
    return TRUE;
}

BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID data, DWORD size,
                         LPDWORD needed)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    if (token != qzSim::kToken || type != TokenUser)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const DWORD bytes = static_cast<DWORD>(sizeof(TOKEN_USER) + sizeof(qzSim::kUserSid));
    *needed = bytes;
    // The needed size is already stored, so a caller can ask with a null buffer first, then
    // allocate and call again.
    if (size < bytes || data == nullptr)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    auto* user = static_cast<TOKEN_USER*>(data);
    // The identifier sits right behind the structure in the caller's buffer, and User.Sid points
    // at it. A byte copy of the buffer would still point into the first one.
    uint8_t* const sid = static_cast<uint8_t*>(data) + sizeof(TOKEN_USER);
    std::memcpy(sid, qzSim::kUserSid, sizeof(qzSim::kUserSid));
    user->User.Sid = sid;
    user->User.Attributes = 0;
    return TRUE;
}

BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, LPDWORD size)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    static_cast<void>(domain);
    const uint8_t* source = nullptr;
    DWORD length = 0;
    switch (type)
    {
    case WinLocalSystemSid:
        source = qzSim::kSystemSid;
        length = sizeof(qzSim::kSystemSid);
        break;
    case WinBuiltinAdministratorsSid:
        source = qzSim::kAdminsSid;
        length = sizeof(qzSim::kAdminsSid);
        break;
    default:
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Read before the needed length overwrites it; size carries the capacity in and the length
    // out.
    const DWORD capacity = *size;
    *size = length;
    if (capacity < length || sid == nullptr)
    {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::memcpy(sid, source, length);
    return TRUE;
}

DWORD GetLengthSid(PSID sid)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    return qzSim::SidLength(sid);
}

BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    // AclSize is a 16-bit field, hence the upper bound. The stored size is rounded down to a
    // multiple of 4, so 30 becomes 28.
    if (size < sizeof(ACL) || size > 0xFFFF || revision != ACL_REVISION)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *acl = ACL{static_cast<BYTE>(revision), 0, static_cast<WORD>(size & ~3U), 0, 0};
    return TRUE;
}

// Appends one entry: header, mask, then the identifier itself, copied in place. The end of the
// list is not stored, so it is found by adding up the sizes of the entries already there.
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    if (revision != ACL_REVISION || acl->AclRevision != ACL_REVISION)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint8_t* const base = reinterpret_cast<uint8_t*>(acl);
    size_t used = sizeof(ACL);
    for (WORD i = 0; i < acl->AceCount; ++i)
    {
        ACE_HEADER header;
        std::memcpy(&header, base + used, sizeof(header));
        used += header.AceSize;
    }
    const DWORD sidLength = qzSim::SidLength(sid);
    // For the 28-byte user identifier this is 4 + 4 + 28 = 36, so a list holding just that entry
    // needs 44 bytes with its 8-byte header.
    const size_t aceSize = sizeof(ACE_HEADER) + sizeof(DWORD) + sidLength;
    // Checked before anything is written, so a full list is left as it was.
    if (used + aceSize > acl->AclSize)
    {
        SetLastError(ERROR_ALLOTTED_SPACE_EXCEEDED);
        return FALSE;
    }
    const ACE_HEADER header = {ACCESS_ALLOWED_ACE_TYPE, 0, static_cast<WORD>(aceSize)};
    std::memcpy(base + used, &header, sizeof(header));
    std::memcpy(base + used + sizeof(header), &mask, sizeof(mask));
    std::memcpy(base + used + sizeof(header) + sizeof(mask), sid, sidLength);
    ++acl->AceCount;
    return TRUE;
}

BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    if (revision != SECURITY_DESCRIPTOR_REVISION)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *static_cast<SECURITY_DESCRIPTOR*>(descriptor) =
        SECURITY_DESCRIPTOR{static_cast<BYTE>(revision), 0, 0, nullptr, nullptr, nullptr, nullptr};
    return TRUE;
}

// Stores the pointer, not a copy: the list must stay alive until CreateFileMappingW has read it
// through DaclOf. Clearing present drops both the flag and the pointer.
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl,
                               BOOL defaulted)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    static_cast<void>(defaulted);
    auto* const target = static_cast<SECURITY_DESCRIPTOR*>(descriptor);
    target->Control = static_cast<WORD>(present ? target->Control | SE_DACL_PRESENT
                                                : target->Control & ~SE_DACL_PRESENT);
    target->Dacl = present ? acl : nullptr;
    return TRUE;
}

BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted)
{
    detail::BindRegistryEntry(detail::RegistryEntry::Security);
    static_cast<void>(defaulted);
    // Only the pointer is kept, so the identifier must outlive the descriptor's use.
    static_cast<SECURITY_DESCRIPTOR*>(descriptor)->Owner = owner;
    return TRUE;
}
