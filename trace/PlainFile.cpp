// The checks behind the log file's open; see PlainFile.h.
#include "trace/PlainFile.h"

namespace qzPlainFile
{

namespace
{

const WCHAR kBackslash[] = QZ_T("\\");
constexpr DWORD kFlags = FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT;

// The path of what a handle reaches, links resolved; false when the file system cannot name it.
bool GetFinalPath(HANDLE handle, qzLib::CWideString& path)
{
    int capacity = MAX_PATH;
    for (int attempt = 0; attempt < 2; ++attempt)
    {
        const DWORD length = GetFinalPathNameByHandleW(handle, path.GetBuffer(capacity),
                                                       static_cast<DWORD>(capacity) + 1,
                                                       FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0)
        {
            path.ReleaseBuffer(0);
            return false;
        }
        if (length <= static_cast<DWORD>(capacity))
        {
            path.ReleaseBuffer(static_cast<int>(length));
            return true;
        }
        path.ReleaseBuffer(0);
        capacity = static_cast<int>(length);
    }
    return false;
}

// Under Wine a Unix link shows neither a reparse attribute nor a second name, but the final path
// of the file names the link's target. The directory may be a link itself: the administrator
// chose it. Where the file system cannot name the two, the attribute and link checks stand alone.
bool IsDirectlyIn(HANDLE file, const qzLib::CWideString& path)
{
    // Windows takes a slash for a separator too, also one inside a module name.
    int nameStart = path.GetLength();
    while (nameStart > 0 && path.GetString()[nameStart - 1] != u'\\' &&
           path.GetString()[nameStart - 1] != u'/')
    {
        --nameStart;
    }
    qzLib::CWideString directory;
    directory.Append(path.GetString(), nameStart);
    const HANDLE handle = CreateFileW(directory.GetString(), 0,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
    {
        return false;
    }
    qzLib::CWideString expected;
    qzLib::CWideString reached;
    bool named = false;
    try
    {
        named = GetFinalPath(handle, expected) && GetFinalPath(file, reached);
    }
    catch (const qzLib::CErrorException&)
    {
        CloseHandle(handle);
        throw;
    }
    CloseHandle(handle);
    if (!named)
    {
        return true;
    }
    expected.TrimRight(kBackslash);
    expected.Append(kBackslash);
    expected.Append(path.GetString() + nameStart);
    // Case as the file system folds it, not only ASCII as the C runtime does.
    return CompareStringOrdinal(expected.GetString(), -1, reached.GetString(), -1, TRUE) ==
           CSTR_EQUAL;
}

} // namespace

Holder Classify(HANDLE file, const qzLib::CWideString& path)
{
    BY_HANDLE_FILE_INFORMATION info = {};
    if (!GetFileInformationByHandle(file, &info))
    {
        return Holder::Unknown;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
    {
        return Holder::Directory;
    }
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    {
        return Holder::Link;
    }
    if (!IsDirectlyIn(file, path))
    {
        return Holder::Link;
    }
    return info.nNumberOfLinks == 1 ? Holder::Plain : Holder::SecondName;
}

// FILE_FLAG_OPEN_REPARSE_POINT makes Windows open a link itself, which the attributes then show,
// and only CREATE_NEW creates, which fails where anything holds the name, a dangling link
// included, so nothing is ever created through a link.
HANDLE Open(const qzLib::CWideString& path, bool& created)
{
    created = false;
    HANDLE file = CreateFileW(path.GetString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                              OPEN_EXISTING, kFlags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        if (GetLastError() != ERROR_FILE_NOT_FOUND)
        {
            return INVALID_HANDLE_VALUE;
        }
        file = Create(path);
        created = file != INVALID_HANDLE_VALUE;
        return file;
    }
    Holder holder = Holder::Unknown;
    try
    {
        holder = Classify(file, path);
    }
    catch (const qzLib::CErrorException&)
    {
    }
    if (holder != Holder::Plain)
    {
        CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

HANDLE Create(const qzLib::CWideString& path)
{
    return CreateFileW(path.GetString(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       kFlags, nullptr);
}

// A handle with delete access shares everything, so that only another handle that refuses to
// share deletion keeps the file; the writer's own handles do.
Removal Delete(const qzLib::CWideString& path)
{
    const HANDLE file = CreateFileW(path.GetString(), DELETE | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
    {
        const DWORD error = GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Removal::Gone
                                                                              : Removal::Failed;
    }
    Holder holder = Holder::Unknown;
    try
    {
        holder = Classify(file, path);
    }
    catch (const qzLib::CErrorException&)
    {
        CloseHandle(file);
        throw;
    }
    Removal result = Removal::Refused;
    if (holder == Holder::Plain)
    {
        FILE_DISPOSITION_INFO disposition = {};
        disposition.DeleteFile = TRUE;
        result =
            SetFileInformationByHandle(file, FileDispositionInfo, &disposition, sizeof(disposition))
                ? Removal::Deleted
                : Removal::Failed;
    }
    else if (holder == Holder::Unknown)
    {
        result = Removal::Failed;
    }
    CloseHandle(file);
    return result;
}

} // namespace qzPlainFile
