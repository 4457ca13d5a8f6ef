// Host simulation: files. Windows paths map into a sandbox directory on the real disk, and every
// handle is a real file descriptor of its own, so the file position belongs to the handle as on
// Windows. The simulation checks share modes between its own handles.
//
// Divided into: path mapping, the sandbox, the handle table, then the kernel32 calls.
#include "platform/Utf8.h"
#include "platform/sim/SimState.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <unordered_map>

namespace qzSim
{

namespace
{

constexpr DWORD kErrorInvalidName = 123;
constexpr DWORD kErrorNegativeSeek = 131;
constexpr DWORD kErrorDirNotEmpty = 145;
constexpr DWORD kErrorFilenameTooLong = 206;
constexpr DWORD kErrorDirectory = 267;

const WCHAR kDefaultCurrentDirectory[] = QZ_T("C:\\Work");

// ---- Path mapping ----

// A Windows path after resolution: the drive folder ("c", or "unc" for \\server\share), then the
// components, folded to lower case. error is nonzero when Windows would refuse the name.
struct WindowsPath
{
    std::vector<WideText> parts;
    bool trailingSeparator = false;
    DWORD error = ERROR_SUCCESS;
};

bool RefusedInName(WCHAR c)
{
    return c < 0x20 || c == u'<' || c == u'>' || c == u':' || c == u'"' || c == u'|' || c == u'?' ||
           c == u'*';
}

void AppendComponents(WindowsPath& path, const WideText& text, size_t from)
{
    WideText part;
    auto flush = [&]()
    {
        if (part == QZ_T(".."))
        {
            // Never above the drive folder.
            if (path.parts.size() > 1)
            {
                path.parts.pop_back();
            }
        }
        else if (!part.empty() && part != QZ_T("."))
        {
            if (std::any_of(part.begin(), part.end(), RefusedInName))
            {
                path.error = kErrorInvalidName;
            }
            path.parts.push_back(part);
        }
        part.clear();
    };
    for (size_t i = from; i < text.size(); ++i)
    {
        if (text[i] == u'\\')
        {
            flush();
        }
        else
        {
            part += detail::FoldName(text[i]);
        }
    }
    flush();
    path.trailingSeparator = text.size() > from && text.back() == u'\\';
}

bool IsDriveLetter(WCHAR c)
{
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Forward slashes separate as backslashes do. A drive without a backslash ("D:name") is relative
// to the current directory when that is on the same drive, else to the drive's root.
WindowsPath Resolve(const WCHAR* name, const WindowsPath& current)
{
    WideText text = name == nullptr ? WideText() : WideText(name);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    WindowsPath path;
    if (text.empty())
    {
        path.parts = current.parts;
        path.error = ERROR_PATH_NOT_FOUND;
        return path;
    }
    const WideText currentDrive = current.parts.empty() ? WideText() : current.parts.front();
    size_t from = 0;
    if (text.size() >= 2 && text[0] == u'\\' && text[1] == u'\\')
    {
        path.parts.push_back(QZ_T("unc"));
        from = 2;
    }
    else if (text.size() >= 2 && text[1] == u':' && IsDriveLetter(text[0]))
    {
        const WideText drive(1, detail::FoldName(text[0]));
        const bool rooted = text.size() > 2 && text[2] == u'\\';
        if (!rooted && drive == currentDrive)
        {
            path.parts = current.parts;
        }
        else
        {
            path.parts.push_back(drive);
        }
        from = 2;
    }
    else if (text[0] == u'\\')
    {
        path.parts.push_back(currentDrive);
    }
    else
    {
        path.parts = current.parts;
    }
    AppendComponents(path, text, from);
    return path;
}

std::string Join(const std::string& root, const std::vector<WideText>& parts, size_t count)
{
    std::string out = root;
    for (size_t i = 0; i < count; ++i)
    {
        out += '/';
        out += qzUtf8::ToUtf8(parts[i], qzUtf8::Unpaired::Keep);
    }
    return out;
}

// ---- The sandbox and the handle table ----

struct OpenFile
{
    OpenFile(int descriptor, DWORD grantedAccess, DWORD grantedShare, std::string hostPath)
        : fd(descriptor), access(grantedAccess), share(grantedShare), key(std::move(hostPath))
    {
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { close(fd); }

    const int fd;
    const DWORD access;
    const DWORD share;
    const std::string key; // the host path: one name per file, since names are folded
    std::mutex io;         // one call at a time per handle, as for a synchronous Windows handle
};

struct FileArea
{
    std::mutex mutex;
    std::string sandbox; // empty until first use and after ClearFiles()
    bool cleanupRegistered = false;
    WindowsPath current = Resolve(kDefaultCurrentDirectory, WindowsPath());
    std::unordered_map<uintptr_t, std::shared_ptr<OpenFile>> handles;
    // A search lists what its directory held when it began.
    struct Search
    {
        std::vector<WIN32_FIND_DATAW> entries;
        size_t next = 0;
    };
    std::unordered_map<uintptr_t, Search> searches;
    uintptr_t nextHandle = 0x100;
    std::set<std::string> reparsePoints; // host paths of the links made as Windows ones
    // Keys of files marked for deletion, with the host path that goes when the last handle does;
    // as under Wine, the name still opens meanwhile.
    std::unordered_map<std::string, std::string> pendingDeletes;
};

// Never destroyed: the library's process-wide logger closes its file when other globals may be
// gone already.
FileArea& Files()
{
    static FileArea* const area = new FileArea;
    return *area;
}

// The directory holding a file, or nothing for a name that Windows would refuse.
std::vector<WideText> DirectoryOf(const WideText& windowsPath)
{
    WindowsPath path = Resolve(windowsPath.c_str(), Files().current);
    if (path.error != ERROR_SUCCESS || path.parts.size() < 2)
    {
        return {};
    }
    path.parts.pop_back();
    return path.parts;
}

void MakeDirectories(const std::vector<WideText>& parts)
{
    std::error_code ignored;
    if (!parts.empty())
    {
        std::filesystem::create_directories(Join(Files().sandbox, parts, parts.size()), ignored);
    }
}

void RemoveSandboxAtExit()
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    if (!Files().sandbox.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(Files().sandbox, ignored);
    }
}

// The caller holds Files().mutex.
const std::string& Sandbox()
{
    if (Files().sandbox.empty())
    {
        const char* base = std::getenv("TMPDIR");
        std::string pattern = (base != nullptr && *base != 0) ? base : "/tmp";
        pattern += "/qzsim-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
        {
            std::perror("qzSim: cannot make the file sandbox");
            std::abort();
        }
        Files().sandbox = pattern;
        if (!Files().cleanupRegistered)
        {
            Files().cleanupRegistered = std::atexit(RemoveSandboxAtExit) == 0;
        }
        // Directories that exist on any host: the current one and the executable's.
        MakeDirectories(Files().current.parts);
        MakeDirectories(DirectoryOf(detail::ExecutablePath()));
    }
    return Files().sandbox;
}

// Where a resolved path lives on the host; every drive has a root folder. The caller holds
// Files().mutex.
std::string HostOf(const WindowsPath& path)
{
    const std::string& root = Sandbox();
    if (path.parts.empty())
    {
        return root;
    }
    mkdir(Join(root, path.parts, 1).c_str(), 0777);
    return Join(root, path.parts, path.parts.size());
}

std::string ParentOf(const std::string& hostPath)
{
    return hostPath.substr(0, hostPath.rfind('/'));
}

enum class Kind
{
    Missing,
    File,
    Directory,
};

Kind KindOf(const std::string& hostPath)
{
    struct stat info = {};
    if (stat(hostPath.c_str(), &info) != 0)
    {
        return Kind::Missing;
    }
    return S_ISDIR(info.st_mode) ? Kind::Directory : Kind::File;
}

// ERROR_FILE_NOT_FOUND when only the last name is missing, else ERROR_PATH_NOT_FOUND.
DWORD MissingError(const std::string& hostPath)
{
    return KindOf(ParentOf(hostPath)) == Kind::Directory ? ERROR_FILE_NOT_FOUND
                                                         : ERROR_PATH_NOT_FOUND;
}

DWORD ErrorOf(int error)
{
    switch (error)
    {
    case ENOENT:
    case ENOTDIR:
        return ERROR_PATH_NOT_FOUND;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
        return ERROR_DISK_FULL;
    case ENAMETOOLONG:
        return kErrorFilenameTooLong;
    case ENOTEMPTY:
        return kErrorDirNotEmpty;
    case ENOMEM:
        return ERROR_NOT_ENOUGH_MEMORY;
    default:
        return ERROR_ACCESS_DENIED;
    }
}

constexpr DWORD kDataAccess = GENERIC_READ | GENERIC_WRITE | DELETE;

bool Denies(DWORD share, DWORD access)
{
    return ((access & GENERIC_READ) != 0 && (share & FILE_SHARE_READ) == 0) ||
           ((access & GENERIC_WRITE) != 0 && (share & FILE_SHARE_WRITE) == 0) ||
           ((access & DELETE) != 0 && (share & FILE_SHARE_DELETE) == 0);
}

// Windows' rule: a new open must share every access already granted on the file, and every
// handle already open must share the access the new one asks for. An open without read, write or
// delete access (attributes only) takes no part, on either side.
bool SharingConflict(const std::string& key, DWORD access, DWORD share)
{
    if ((access & kDataAccess) == 0)
    {
        return false;
    }
    return std::any_of(Files().handles.begin(), Files().handles.end(),
                       [&](const auto& entry)
                       {
                           const OpenFile& open = *entry.second;
                           return open.key == key && (open.access & kDataAccess) != 0 &&
                                  (Denies(open.share, access) || Denies(share, open.access));
                       });
}

bool HeldWithoutDeleteSharing(const std::string& key)
{
    return std::any_of(Files().handles.begin(), Files().handles.end(),
                       [&](const auto& entry) {
                           return entry.second->key == key &&
                                  (entry.second->share & FILE_SHARE_DELETE) == 0;
                       });
}

std::shared_ptr<OpenFile> Find(HANDLE handle)
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    const auto found = Files().handles.find(reinterpret_cast<uintptr_t>(handle));
    return found == Files().handles.end() ? nullptr : found->second;
}

std::shared_ptr<OpenFile> FindOrFail(HANDLE handle)
{
    std::shared_ptr<OpenFile> file = Find(handle);
    if (file == nullptr)
    {
        SetLastError(ERROR_INVALID_HANDLE);
    }
    return file;
}

// The checks ReadFile and WriteFile share: a known handle, no overlapped I/O, and the access the
// transfer needs. Null, with the last error set, when one fails.
std::shared_ptr<OpenFile> FindForTransfer(HANDLE handle, LPOVERLAPPED overlapped, DWORD access)
{
    std::shared_ptr<OpenFile> file = FindOrFail(handle);
    if (file == nullptr)
    {
        return nullptr;
    }
    if (overlapped != nullptr)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if ((file->access & access) == 0)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return file;
}

// Resolves a name for a call, or sets the error Windows gives for it. The caller holds
// Files().mutex.
bool Locate(LPCWSTR name, WindowsPath& path, std::string& hostPath)
{
    path = Resolve(name, Files().current);
    if (path.error != ERROR_SUCCESS)
    {
        SetLastError(path.error);
        return false;
    }
    hostPath = HostOf(path);
    return true;
}

// The caller holds Files().mutex.
HANDLE Register(int fd, DWORD access, DWORD share, const std::string& host)
{
    const uintptr_t handle = Files().nextHandle;
    Files().nextHandle += 4;
    Files().handles.emplace(handle, std::make_shared<OpenFile>(fd, access, share, host));
    return reinterpret_cast<HANDLE>(handle);
}

// Something is at the name, perhaps a link whose target is missing. The caller holds
// Files().mutex.
bool NameTaken(const std::string& hostPath)
{
    struct stat info = {};
    return lstat(hostPath.c_str(), &info) == 0;
}

// The caller holds Files().mutex.
bool IsReparsePoint(const std::string& hostPath)
{
    struct stat info = {};
    return Files().reparsePoints.count(hostPath) != 0 && lstat(hostPath.c_str(), &info) == 0 &&
           S_ISLNK(info.st_mode);
}

DWORD ExistingError(DWORD disposition)
{
    return disposition == OPEN_ALWAYS || disposition == CREATE_ALWAYS ? ERROR_ALREADY_EXISTS
                                                                      : ERROR_SUCCESS;
}

// Links are followed, as under Wine, except that a Windows link opened with
// FILE_FLAG_OPEN_REPARSE_POINT is opened itself. A directory opens only with
// FILE_FLAG_BACKUP_SEMANTICS, and then takes no part in sharing.
HANDLE OpenOnHost(LPCWSTR name, DWORD access, DWORD share, DWORD disposition, DWORD flags)
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    WindowsPath path;
    std::string host;
    if (!Locate(name, path, host))
    {
        return INVALID_HANDLE_VALUE;
    }
    if (KindOf(ParentOf(host)) != Kind::Directory)
    {
        SetLastError(path.trailingSeparator ? kErrorInvalidName : ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    const Kind kind = path.parts.size() < 2 ? Kind::Directory : KindOf(host);
    const bool directoryWanted = (flags & FILE_FLAG_BACKUP_SEMANTICS) != 0 &&
                                 (disposition == OPEN_EXISTING || disposition == OPEN_ALWAYS);
    if (kind == Kind::Directory && directoryWanted)
    {
        const int fd = open(host.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0)
        {
            SetLastError(ErrorOf(errno));
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(ExistingError(disposition));
        return Register(fd, 0, share, host);
    }
    // A file name cannot end in a separator.
    if (path.trailingSeparator)
    {
        SetLastError(kErrorInvalidName);
        return INVALID_HANDLE_VALUE;
    }
    // Wine finds a directory's name taken before it finds a directory there.
    if (kind == Kind::Directory)
    {
        SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if ((flags & FILE_FLAG_OPEN_REPARSE_POINT) != 0 && IsReparsePoint(host))
    {
        if (disposition == CREATE_NEW)
        {
            SetLastError(ERROR_FILE_EXISTS);
            return INVALID_HANDLE_VALUE;
        }
        const int fd = open(host.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0)
        {
            SetLastError(ErrorOf(errno));
            return INVALID_HANDLE_VALUE;
        }
        SetLastError(ExistingError(disposition));
        return Register(fd, access, share, host);
    }
    const bool existed = kind == Kind::File;
    // A link whose target is missing still takes the name: Wine refuses CREATE_NEW there.
    if (disposition == CREATE_NEW && (existed || NameTaken(host)))
    {
        SetLastError(ERROR_FILE_EXISTS);
        return INVALID_HANDLE_VALUE;
    }
    if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING))
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    if (existed && SharingConflict(host, access, share))
    {
        SetLastError(ERROR_SHARING_VIOLATION);
        return INVALID_HANDLE_VALUE;
    }
    // Truncated by name, so that a handle without write access can still truncate, as under Wine.
    if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) &&
        truncate(host.c_str(), 0) != 0)
    {
        SetLastError(ErrorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    const bool reads = (access & GENERIC_READ) != 0;
    const bool writes = (access & GENERIC_WRITE) != 0;
    const int mode = reads && writes ? O_RDWR : (writes ? O_WRONLY : O_RDONLY);
    const int exclusive = disposition == CREATE_NEW ? O_EXCL : 0;
    const int fd = open(host.c_str(), mode | O_CREAT | exclusive | O_CLOEXEC, 0666);
    if (fd < 0)
    {
        SetLastError(ErrorOf(errno));
        return INVALID_HANDLE_VALUE;
    }
    SetLastError(existed ? ExistingError(disposition) : ERROR_SUCCESS);
    return Register(fd, access, share, host);
}

// The path a handle reaches, as Windows names it: the sandbox's drives by their letter, any other
// host path on Wine's drive Z:.
WideText FinalPathOf(const std::string& hostPath)
{
    const std::string& root = Files().sandbox;
    std::string rest;
    WideText out = QZ_T("\\\\?\\");
    if (!root.empty() && hostPath.compare(0, root.size() + 1, root + "/") == 0)
    {
        rest = hostPath.substr(root.size() + 1);
        const size_t slash = rest.find('/');
        const std::string drive = rest.substr(0, slash);
        rest = slash == std::string::npos ? std::string() : rest.substr(slash + 1);
        if (drive == "unc")
        {
            out += QZ_T("UNC\\");
        }
        else
        {
            out += static_cast<WCHAR>(drive[0] - 'a' + 'A');
            out += QZ_T(":\\");
        }
    }
    else
    {
        out += QZ_T("Z:\\");
        rest = hostPath.substr(1);
    }
    for (WCHAR c : qzUtf8::FromUtf8(rest, qzUtf8::Unpaired::Keep))
    {
        out += c == u'/' ? u'\\' : c;
    }
    return out;
}

FILETIME FileTimeOf(const timespec& time)
{
    constexpr uint64_t kUnixEpoch = 116444736000000000ULL;
    const uint64_t ticks = kUnixEpoch + static_cast<uint64_t>(time.tv_sec) * 10000000ULL +
                           static_cast<uint64_t>(time.tv_nsec) / 100;
    return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

// "*" any run of characters, "?" one; both sides folded already.
bool MatchesWildcard(const WCHAR* name, const WCHAR* pattern)
{
    if (*pattern == 0)
    {
        return *name == 0;
    }
    if (*pattern == u'*')
    {
        for (const WCHAR* rest = name;; ++rest)
        {
            if (MatchesWildcard(rest, pattern + 1))
            {
                return true;
            }
            if (*rest == 0)
            {
                return false;
            }
        }
    }
    return *name != 0 && (*pattern == u'?' || *pattern == *name) &&
           MatchesWildcard(name + 1, pattern + 1);
}

// What a search shows of one name in a directory; false for a Unix link whose target is missing,
// which Wine does not list. The caller holds Files().mutex.
bool FindEntry(const std::string& host, const WideText& name, WIN32_FIND_DATAW& entry)
{
    struct stat info = {};
    if (lstat(host.c_str(), &info) != 0)
    {
        return false;
    }
    DWORD attributes = 0;
    if (S_ISLNK(info.st_mode) && IsReparsePoint(host))
    {
        struct stat target = {};
        const bool toDirectory = stat(host.c_str(), &target) == 0 && S_ISDIR(target.st_mode);
        attributes = FILE_ATTRIBUTE_REPARSE_POINT |
                     (toDirectory ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE);
        info.st_size = 0;
    }
    else
    {
        if (S_ISLNK(info.st_mode) && stat(host.c_str(), &info) != 0)
        {
            return false;
        }
        attributes = S_ISDIR(info.st_mode) ? FILE_ATTRIBUTE_DIRECTORY : FILE_ATTRIBUTE_ARCHIVE;
    }
    entry = {};
    entry.dwFileAttributes = attributes;
    entry.ftCreationTime = FileTimeOf(info.st_ctim);
    entry.ftLastAccessTime = FileTimeOf(info.st_atim);
    entry.ftLastWriteTime = FileTimeOf(info.st_mtim);
    const auto size = S_ISDIR(info.st_mode) ? 0 : static_cast<uint64_t>(info.st_size);
    entry.nFileSizeHigh = static_cast<DWORD>(size >> 32);
    entry.nFileSizeLow = static_cast<DWORD>(size);
    const size_t length = std::min<size_t>(name.size(), MAX_PATH - 1);
    std::copy(name.begin(), name.begin() + static_cast<long>(length), entry.cFileName);
    return true;
}

// HangNextListing's state: armed, then hung from the first listing call on until released.
std::mutex g_listingMutex;
std::condition_variable g_listingReleased;
bool g_listingHangArmed = false;
bool g_listingHung = false;
size_t g_listingsWaiting = 0;

// At the start of every listing call; a FindFirstFileW may be the one that hangs.
void WaitWhileListingsHang(bool first)
{
    std::unique_lock<std::mutex> lock(g_listingMutex);
    if (first && g_listingHangArmed)
    {
        g_listingHangArmed = false;
        g_listingHung = true;
    }
    if (!g_listingHung)
    {
        return;
    }
    ++g_listingsWaiting;
    g_listingReleased.wait(lock, [] { return !g_listingHung; });
    --g_listingsWaiting;
}

} // namespace

void SetCurrentDirectory(const WideText& windowsPath)
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    Files().current = Resolve(windowsPath.c_str(), Files().current);
    if (!Files().sandbox.empty())
    {
        MakeDirectories(Files().current.parts);
    }
}

std::string HostPath(const WideText& windowsPath)
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    const WindowsPath path = Resolve(windowsPath.c_str(), Files().current);
    return Join(Sandbox(), path.parts, path.parts.size());
}

std::vector<uint8_t> FileBytes(const WideText& windowsPath, bool* exists)
{
    const std::string host = HostPath(windowsPath);
    std::ifstream in(host, std::ios::binary);
    const bool found = in.is_open() && KindOf(host) == Kind::File;
    if (exists != nullptr)
    {
        *exists = found;
    }
    if (!found)
    {
        return {};
    }
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>());
}

// Open handles keep their files: a removed file stays readable and writable through them.
void ClearFiles()
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    if (!Files().sandbox.empty())
    {
        std::error_code ignored;
        std::filesystem::remove_all(Files().sandbox, ignored);
        Files().sandbox.clear();
    }
    Files().reparsePoints.clear();
    Files().pendingDeletes.clear();
}

bool MakeLink(LinkKind kind, const WideText& link, const WideText& target)
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    const std::string linkHost = HostOf(Resolve(link.c_str(), Files().current));
    const std::string targetHost = HostOf(Resolve(target.c_str(), Files().current));
    if (kind == LinkKind::Hard)
    {
        return ::link(targetHost.c_str(), linkHost.c_str()) == 0;
    }
    if (symlink(targetHost.c_str(), linkHost.c_str()) != 0)
    {
        return false;
    }
    if (kind == LinkKind::ReparsePoint)
    {
        Files().reparsePoints.insert(linkHost);
    }
    return true;
}

size_t OpenFileHandles()
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    return Files().handles.size() + Files().searches.size();
}

void HangNextListing()
{
    std::lock_guard<std::mutex> guard(g_listingMutex);
    g_listingHangArmed = true;
}

void ReleaseListings()
{
    {
        std::lock_guard<std::mutex> guard(g_listingMutex);
        g_listingHangArmed = false;
        g_listingHung = false;
    }
    g_listingReleased.notify_all();
}

size_t ListingsWaiting()
{
    std::lock_guard<std::mutex> guard(g_listingMutex);
    return g_listingsWaiting;
}

namespace detail
{

void ResetFileArea()
{
    SetCurrentDirectory(kDefaultCurrentDirectory);
    ReleaseListings();
}

void ProvideExecutableDirectory(const WideText& executablePath)
{
    std::lock_guard<std::mutex> guard(Files().mutex);
    if (!Files().sandbox.empty())
    {
        MakeDirectories(DirectoryOf(executablePath));
    }
}

} // namespace detail

} // namespace qzSim

using qzSim::Fault;
namespace detail = qzSim::detail;

HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE)
{
    detail::CountFileOpen();
    if (detail::FaultFires(Fault::Open))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    return qzSim::OpenOnHost(name, access, share, disposition, flags);
}

// Under Wine a full disk takes the part of a buffer that fits the file's last page and reports
// success with that count; the next write fails with ERROR_DISK_FULL. WriteShort is the first
// half, Write the second; WriteOdd is a device that stops within a character.
namespace
{

BOOL WriteFileBody(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    bool fails = detail::FaultFires(Fault::Write);
    const bool writesShort = detail::FaultFires(Fault::WriteShort);
    const bool writesOdd = detail::FaultFires(Fault::WriteOdd);
    if (written != nullptr)
    {
        *written = 0;
    }
    const std::shared_ptr<qzSim::OpenFile> open =
        qzSim::FindForTransfer(file, overlapped, GENERIC_WRITE);
    if (open == nullptr)
    {
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(open->io);
    DWORD wanted = writesOdd && bytes > 0 ? bytes - 1 : bytes;
    if (writesShort)
    {
        constexpr uint64_t kPage = 4096;
        const auto position = static_cast<uint64_t>(lseek(open->fd, 0, SEEK_CUR));
        const uint64_t room = kPage - position % kPage;
        fails = fails || room >= bytes;
        wanted = static_cast<DWORD>(room < wanted ? room : wanted);
    }
    if (fails)
    {
        SetLastError(ERROR_DISK_FULL);
        return FALSE;
    }
    const auto* from = static_cast<const char*>(data);
    DWORD done = 0;
    while (done < wanted)
    {
        const ssize_t step = write(open->fd, from + done, wanted - done);
        if (step < 0 && errno == EINTR)
        {
            continue;
        }
        if (step <= 0)
        {
            SetLastError(step < 0 ? qzSim::ErrorOf(errno) : ERROR_WRITE_FAULT);
            if (written != nullptr)
            {
                *written = done;
            }
            return FALSE;
        }
        done += static_cast<DWORD>(step);
    }
    if (written != nullptr)
    {
        *written = done;
    }
    return TRUE;
}

} // namespace

BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped)
{
    detail::CountFileWrite();
    const BOOL result = WriteFileBody(file, data, bytes, written, overlapped);
    const DWORD error = GetLastError();
    detail::AfterWrite();
    SetLastError(error);
    return result;
}

BOOL ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped)
{
    if (read != nullptr)
    {
        *read = 0;
    }
    const std::shared_ptr<qzSim::OpenFile> open =
        qzSim::FindForTransfer(file, overlapped, GENERIC_READ);
    if (open == nullptr)
    {
        return FALSE;
    }
    auto* to = static_cast<char*>(data);
    DWORD done = 0;
    std::lock_guard<std::mutex> guard(open->io);
    while (done < bytes)
    {
        const ssize_t step = ::read(open->fd, to + done, bytes - done);
        if (step < 0 && errno == EINTR)
        {
            continue;
        }
        if (step < 0)
        {
            SetLastError(qzSim::ErrorOf(errno));
            return FALSE;
        }
        if (step == 0)
        {
            break;
        }
        done += static_cast<DWORD>(step);
    }
    if (read != nullptr)
    {
        *read = done;
    }
    return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method)
{
    const bool fails = detail::FaultFires(Fault::Seek);
    const std::shared_ptr<qzSim::OpenFile> open = qzSim::FindOrFail(file);
    if (open == nullptr)
    {
        return INVALID_SET_FILE_POINTER;
    }
    if (method > FILE_END)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_SET_FILE_POINTER;
    }
    if (fails)
    {
        SetLastError(ERROR_SEEK);
        return INVALID_SET_FILE_POINTER;
    }
    // Without a high part the distance is a signed 32-bit value.
    const int64_t move =
        distanceHigh == nullptr
            ? int64_t{distance}
            : static_cast<int64_t>(
                  (static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                  static_cast<uint32_t>(distance));
    std::lock_guard<std::mutex> guard(open->io);
    int64_t base = 0;
    if (method == FILE_CURRENT)
    {
        base = lseek(open->fd, 0, SEEK_CUR);
    }
    else if (method == FILE_END)
    {
        struct stat info = {};
        fstat(open->fd, &info);
        base = info.st_size;
    }
    // A refused move leaves the position where it was.
    const int64_t target = base + move;
    if (target < 0)
    {
        SetLastError(qzSim::kErrorNegativeSeek);
        return INVALID_SET_FILE_POINTER;
    }
    lseek(open->fd, static_cast<off_t>(target), SEEK_SET);
    if (distanceHigh != nullptr)
    {
        *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
    }
    const auto low = static_cast<DWORD>(target);
    // Callers tell a real position 0xFFFFFFFF from a failure by the last error.
    if (low == INVALID_SET_FILE_POINTER)
    {
        SetLastError(ERROR_SUCCESS);
    }
    return low;
}

// The file ends at the handle's position: cut there, or grown with zeros; the position stays.
// A handle without write access is refused with ERROR_INVALID_PARAMETER, as under Wine.
BOOL SetEndOfFile(HANDLE file)
{
    const bool fails = detail::FaultFires(Fault::Truncate);
    const std::shared_ptr<qzSim::OpenFile> open = qzSim::FindOrFail(file);
    if (open == nullptr)
    {
        return FALSE;
    }
    if ((open->access & GENERIC_WRITE) == 0)
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (fails)
    {
        SetLastError(ERROR_USER_MAPPED_FILE);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(open->io);
    if (ftruncate(open->fd, lseek(open->fd, 0, SEEK_CUR)) != 0)
    {
        SetLastError(qzSim::ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh)
{
    const std::shared_ptr<qzSim::OpenFile> open = qzSim::FindOrFail(file);
    if (open == nullptr)
    {
        return INVALID_FILE_SIZE;
    }
    struct stat info = {};
    fstat(open->fd, &info);
    const auto size = static_cast<uint64_t>(info.st_size);
    if (sizeHigh != nullptr)
    {
        *sizeHigh = static_cast<DWORD>(size >> 32);
    }
    const auto low = static_cast<DWORD>(size);
    if (low == INVALID_FILE_SIZE)
    {
        SetLastError(ERROR_SUCCESS);
    }
    return low;
}

// Attributes as Wine reports them: a file is an archive, a directory a directory; a Windows link
// opened itself is a reparse point. The volume and index come from the host's device and inode.
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info)
{
    if (detail::FaultFires(Fault::FileInfo))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    const std::shared_ptr<qzSim::OpenFile> open = qzSim::FindOrFail(file);
    if (open == nullptr)
    {
        return FALSE;
    }
    struct stat host = {};
    if (fstat(open->fd, &host) != 0)
    {
        SetLastError(qzSim::ErrorOf(errno));
        return FALSE;
    }
    *info = {};
    info->dwFileAttributes = S_ISDIR(host.st_mode) ? FILE_ATTRIBUTE_DIRECTORY
                             : S_ISLNK(host.st_mode)
                                 ? FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_REPARSE_POINT
                                 : FILE_ATTRIBUTE_ARCHIVE;
    info->ftCreationTime = qzSim::FileTimeOf(host.st_ctim);
    info->ftLastAccessTime = qzSim::FileTimeOf(host.st_atim);
    info->ftLastWriteTime = qzSim::FileTimeOf(host.st_mtim);
    info->dwVolumeSerialNumber = static_cast<DWORD>(host.st_dev);
    info->nFileSizeHigh = static_cast<DWORD>(static_cast<uint64_t>(host.st_size) >> 32);
    info->nFileSizeLow = static_cast<DWORD>(host.st_size);
    info->nNumberOfLinks = static_cast<DWORD>(host.st_nlink);
    info->nFileIndexHigh = static_cast<DWORD>(static_cast<uint64_t>(host.st_ino) >> 32);
    info->nFileIndexLow = static_cast<DWORD>(host.st_ino);
    return TRUE;
}

DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags)
{
    if (detail::FaultFires(Fault::FileInfo))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return 0;
    }
    const std::shared_ptr<qzSim::OpenFile> open = qzSim::FindOrFail(file);
    if (open == nullptr)
    {
        return 0;
    }
    if (flags != (FILE_NAME_NORMALIZED | VOLUME_NAME_DOS))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    char target[4096];
    const std::string link = "/proc/self/fd/" + std::to_string(open->fd);
    const ssize_t length = readlink(link.c_str(), target, sizeof(target) - 1);
    if (length <= 0)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return 0;
    }
    qzSim::WideText name;
    {
        std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
        name = qzSim::FinalPathOf(std::string(target, static_cast<size_t>(length)));
    }
    if (capacity <= name.size())
    {
        return static_cast<DWORD>(name.size() + 1);
    }
    std::copy(name.begin(), name.end(), path);
    path[name.size()] = 0;
    return static_cast<DWORD>(name.size());
}

// (HANDLE)-1 is the current-process pseudo handle, which closes successfully, as on Windows.
// Thread handles are closed where they are kept.
BOOL CloseHandle(HANDLE object)
{
    if (object == GetCurrentProcess() || qzSim::detail::CloseThreadHandle(object) ||
        qzSim::detail::CloseSectionHandle(object))
    {
        return TRUE;
    }
    std::shared_ptr<qzSim::OpenFile> closing;
    {
        std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
        const auto found = qzSim::Files().handles.find(reinterpret_cast<uintptr_t>(object));
        if (found == qzSim::Files().handles.end())
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
        closing = std::move(found->second);
        qzSim::Files().handles.erase(found);
        const auto pending = qzSim::Files().pendingDeletes.find(closing->key);
        const bool last =
            std::none_of(qzSim::Files().handles.begin(), qzSim::Files().handles.end(),
                         [&](const auto& entry) { return entry.second->key == closing->key; });
        if (pending != qzSim::Files().pendingDeletes.end() && last)
        {
            unlink(pending->second.c_str());
            qzSim::Files().pendingDeletes.erase(pending);
        }
    }
    return TRUE;
}

BOOL DeleteFileW(LPCWSTR name)
{
    detail::NoteDirectoryCall();
    if (detail::FaultFires(Fault::Delete))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
    qzSim::WindowsPath path;
    std::string host;
    if (!qzSim::Locate(name, path, host))
    {
        return FALSE;
    }
    // Windows deletes a link of its own itself, whether or not its target exists; Wine follows a
    // Unix link and deletes its target.
    if (!qzSim::IsReparsePoint(host))
    {
        const qzSim::Kind kind = qzSim::KindOf(host);
        if (kind != qzSim::Kind::File)
        {
            SetLastError(kind == qzSim::Kind::Directory ? ERROR_ACCESS_DENIED
                                                        : qzSim::MissingError(host));
            return FALSE;
        }
        std::error_code ignored;
        host = std::filesystem::canonical(host, ignored).string();
    }
    if (qzSim::HeldWithoutDeleteSharing(host))
    {
        SetLastError(ERROR_SHARING_VIOLATION);
        return FALSE;
    }
    if (unlink(host.c_str()) != 0)
    {
        SetLastError(qzSim::ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

// The deletion goes where DeleteFileW's would: a Windows link opened itself is deleted itself,
// anything else by the name it was opened with, a Unix link's target under Wine.
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID data,
                                DWORD size)
{
    detail::NoteDirectoryCall();
    const bool fails = detail::FaultFires(Fault::Delete);
    const std::shared_ptr<qzSim::OpenFile> open = qzSim::FindOrFail(file);
    if (open == nullptr)
    {
        return FALSE;
    }
    if (type != FileDispositionInfo || data == nullptr || size < sizeof(FILE_DISPOSITION_INFO))
    {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if ((open->access & DELETE) == 0 || fails)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
    if (static_cast<const FILE_DISPOSITION_INFO*>(data)->DeleteFile == 0)
    {
        qzSim::Files().pendingDeletes.erase(open->key);
        return TRUE;
    }
    std::string target = open->key;
    if (!qzSim::IsReparsePoint(target))
    {
        std::error_code ignored;
        target = std::filesystem::canonical(target, ignored).string();
    }
    qzSim::Files().pendingDeletes[open->key] = target;
    return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data)
{
    detail::NoteDirectoryCall();
    qzSim::WaitWhileListingsHang(true);
    if (detail::FaultFires(Fault::Find))
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return INVALID_HANDLE_VALUE;
    }
    qzSim::WideText text = pattern == nullptr ? qzSim::WideText() : qzSim::WideText(pattern);
    std::replace(text.begin(), text.end(), u'/', u'\\');
    const size_t slash = text.rfind(u'\\');
    qzSim::WideText directory =
        slash == qzSim::WideText::npos ? QZ_T(".") : text.substr(0, slash + 1);
    qzSim::WideText wildcard = slash == qzSim::WideText::npos ? text : text.substr(slash + 1);
    std::transform(wildcard.begin(), wildcard.end(), wildcard.begin(), qzSim::detail::FoldName);
    std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
    qzSim::WindowsPath path;
    std::string host;
    if (!qzSim::Locate(directory.c_str(), path, host))
    {
        return INVALID_HANDLE_VALUE;
    }
    if (qzSim::KindOf(host) != qzSim::Kind::Directory)
    {
        SetLastError(ERROR_PATH_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    qzSim::FileArea::Search search;
    std::error_code error;
    for (const auto& item : std::filesystem::directory_iterator(host, error))
    {
        const qzSim::WideText name =
            qzUtf8::FromUtf8(item.path().filename().string(), qzUtf8::Unpaired::Keep);
        WIN32_FIND_DATAW entry;
        if (!wildcard.empty() && qzSim::MatchesWildcard(name.c_str(), wildcard.c_str()) &&
            qzSim::FindEntry(item.path().string(), name, entry))
        {
            search.entries.push_back(entry);
        }
    }
    std::sort(search.entries.begin(), search.entries.end(),
              [](const WIN32_FIND_DATAW& a, const WIN32_FIND_DATAW& b)
              { return qzSim::WideText(a.cFileName) < qzSim::WideText(b.cFileName); });
    if (search.entries.empty())
    {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return INVALID_HANDLE_VALUE;
    }
    *data = search.entries.front();
    search.next = 1;
    const uintptr_t handle = qzSim::Files().nextHandle;
    qzSim::Files().nextHandle += 4;
    qzSim::Files().searches.emplace(handle, std::move(search));
    return reinterpret_cast<HANDLE>(handle);
}

BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data)
{
    detail::NoteDirectoryCall();
    qzSim::WaitWhileListingsHang(false);
    const bool fails = detail::FaultFires(Fault::Find);
    std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
    const auto found = qzSim::Files().searches.find(reinterpret_cast<uintptr_t>(search));
    if (found == qzSim::Files().searches.end())
    {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (fails)
    {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (found->second.next >= found->second.entries.size())
    {
        SetLastError(ERROR_NO_MORE_FILES);
        return FALSE;
    }
    *data = found->second.entries[found->second.next++];
    return TRUE;
}

BOOL FindClose(HANDLE search)
{
    {
        std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
        if (qzSim::Files().searches.erase(reinterpret_cast<uintptr_t>(search)) == 0)
        {
            SetLastError(ERROR_INVALID_HANDLE);
            return FALSE;
        }
    }
    detail::AfterListing();
    return TRUE;
}

BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES)
{
    std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
    qzSim::WindowsPath path;
    std::string host;
    if (!qzSim::Locate(name, path, host))
    {
        return FALSE;
    }
    if (qzSim::KindOf(host) != qzSim::Kind::Missing)
    {
        SetLastError(ERROR_ALREADY_EXISTS);
        return FALSE;
    }
    if (mkdir(host.c_str(), 0777) != 0)
    {
        SetLastError(qzSim::ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}

BOOL RemoveDirectoryW(LPCWSTR name)
{
    std::lock_guard<std::mutex> guard(qzSim::Files().mutex);
    qzSim::WindowsPath path;
    std::string host;
    if (!qzSim::Locate(name, path, host))
    {
        return FALSE;
    }
    const qzSim::Kind kind = qzSim::KindOf(host);
    if (kind != qzSim::Kind::Directory)
    {
        SetLastError(kind == qzSim::Kind::File ? qzSim::kErrorDirectory
                                               : qzSim::MissingError(host));
        return FALSE;
    }
    if (path.parts.size() < 2)
    {
        SetLastError(ERROR_ACCESS_DENIED); // a drive's root
        return FALSE;
    }
    if (rmdir(host.c_str()) != 0)
    {
        SetLastError(qzSim::ErrorOf(errno));
        return FALSE;
    }
    return TRUE;
}
