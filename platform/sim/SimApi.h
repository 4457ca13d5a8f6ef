// Host-simulation side of the platform seam: our own declarations of the Win32 and msvcrt subset
// that the library uses, with Windows' names, sizes and documented behaviour. The bodies live in
// platform/sim/*.cpp; tests steer them through platform/sim/SimControl.h.
//
// Wide text is char16_t (UTF-16, as on Windows). DWORD, LONG and BOOL are 32 bits, as on Windows,
// and the "l" length modifier of the simulated formatter means 32 bits, as in msvcrt.
#pragma once

#include <cstdarg>
#include <cstddef>
#include <cstdint>

#define QZ_T(text) u##text

// Calling conventions are those of the host here.
#define __cdecl
#define WINAPI

typedef char16_t WCHAR;
// The public header declares the exported calls with this character type.
#define ORVADLOG_WCHAR WCHAR
typedef WCHAR* LPWSTR;
typedef const WCHAR* LPCWSTR;
typedef char CHAR;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef uint8_t BYTE;
typedef BYTE* LPBYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef DWORD* LPDWORD;
typedef int32_t LONG;
typedef int32_t HRESULT;
typedef LONG* PLONG;
typedef int32_t BOOL;
typedef BOOL* PBOOL;
typedef uint32_t UINT;
typedef uintptr_t ULONG_PTR;
typedef ULONG_PTR DWORD_PTR;
typedef ULONG_PTR SIZE_T;
typedef int64_t LONGLONG;
typedef uint64_t ULONGLONG;
typedef uint8_t BOOLEAN;
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef void* HANDLE;
typedef struct HINSTANCE__* HINSTANCE;
typedef HINSTANCE HMODULE;
typedef struct HKEY__* HKEY;
typedef HKEY* PHKEY;
typedef DWORD REGSAM;
typedef LONG LSTATUS;
typedef DWORD LCID;
typedef DWORD LCTYPE;
typedef intptr_t (*FARPROC)();

#define TRUE 1
#define E_OUTOFMEMORY (static_cast<HRESULT>(0x8007000EUL))
#define E_INVALIDARG (static_cast<HRESULT>(0x80070057UL))
#define FALSE 0
#define MAX_PATH 260

#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// Error codes.
#define ERROR_SUCCESS 0L
#define ERROR_FILE_NOT_FOUND 2L
#define ERROR_PATH_NOT_FOUND 3L
#define ERROR_ACCESS_DENIED 5L
#define ERROR_INVALID_HANDLE 6L
#define ERROR_NOT_ENOUGH_MEMORY 8L
#define ERROR_INVALID_DATA 13L
#define ERROR_NO_MORE_FILES 18L
#define ERROR_OUTOFMEMORY 14L
#define ERROR_SEEK 25L
#define ERROR_WRITE_FAULT 29L
#define ERROR_SHARING_VIOLATION 32L
#define ERROR_FILE_EXISTS 80L
#define ERROR_INVALID_PARAMETER 87L
#define ERROR_DISK_FULL 112L
#define ERROR_INSUFFICIENT_BUFFER 122L
#define ERROR_MOD_NOT_FOUND 126L
#define ERROR_PROC_NOT_FOUND 127L
#define ERROR_BAD_PATHNAME 161L
#define ERROR_ALREADY_EXISTS 183L
#define ERROR_MORE_DATA 234L
#define ERROR_NO_MORE_ITEMS 259L
#define ERROR_NOACCESS 998L
#define ERROR_KEY_DELETED 1018L
#define ERROR_USER_MAPPED_FILE 1224L
#define ERROR_INVALID_ADDRESS 487L
#define ERROR_ALLOTTED_SPACE_EXCEEDED 1344L
#define ERROR_CALL_NOT_IMPLEMENTED 120L
#define RPC_S_SERVER_UNAVAILABLE 1722L

// Files.
#define DELETE 0x00010000UL
#define FILE_READ_ATTRIBUTES 0x00000080UL
#define GENERIC_READ 0x80000000UL
#define GENERIC_WRITE 0x40000000UL
#define FILE_SHARE_READ 0x00000001UL
#define FILE_SHARE_WRITE 0x00000002UL
#define FILE_SHARE_DELETE 0x00000004UL
#define CREATE_NEW 1UL
#define CREATE_ALWAYS 2UL
#define OPEN_EXISTING 3UL
#define OPEN_ALWAYS 4UL
#define TRUNCATE_EXISTING 5UL
#define FILE_ATTRIBUTE_DIRECTORY 0x00000010UL
#define FILE_ATTRIBUTE_ARCHIVE 0x00000020UL
#define FILE_ATTRIBUTE_NORMAL 0x00000080UL
#define FILE_ATTRIBUTE_REPARSE_POINT 0x00000400UL
#define FILE_FLAG_BACKUP_SEMANTICS 0x02000000UL
#define FILE_FLAG_OPEN_REPARSE_POINT 0x00200000UL
#define FILE_NAME_NORMALIZED 0x0UL
#define VOLUME_NAME_DOS 0x0UL
#define FILE_BEGIN 0UL
#define FILE_CURRENT 1UL
#define FILE_END 2UL
#define INVALID_SET_FILE_POINTER (static_cast<DWORD>(-1))
#define INVALID_FILE_SIZE (static_cast<DWORD>(-1))

// Registry.
#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000000UL)))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000001UL)))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000002UL)))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(0x80000003UL)))
#define KEY_QUERY_VALUE 0x0001UL
#define KEY_SET_VALUE 0x0002UL
#define KEY_CREATE_SUB_KEY 0x0004UL
#define KEY_ENUMERATE_SUB_KEYS 0x0008UL
#define KEY_NOTIFY 0x0010UL
#define KEY_WOW64_64KEY 0x0100UL
#define KEY_WOW64_32KEY 0x0200UL
#define KEY_READ 0x20019UL
#define KEY_WRITE 0x20006UL
#define KEY_ALL_ACCESS 0xF003FUL
#define REG_OPTION_NON_VOLATILE 0UL
#define REG_CREATED_NEW_KEY 1UL
#define REG_OPENED_EXISTING_KEY 2UL
#define REG_NONE 0UL
#define REG_SZ 1UL
#define REG_EXPAND_SZ 2UL
#define REG_BINARY 3UL
#define REG_DWORD 4UL
#define REG_MULTI_SZ 7UL
#define REG_QWORD 11UL

// Modules, versions, locales.
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008UL
#define VER_PLATFORM_WIN32_WINDOWS 1UL
#define VER_PLATFORM_WIN32_NT 2UL
#define CP_ACP 0U
#define CP_THREAD_ACP 3U
#define LOCALE_IDEFAULTANSICODEPAGE 0x00001004UL

struct SECURITY_ATTRIBUTES
{
    DWORD nLength;
    LPVOID lpSecurityDescriptor;
    BOOL bInheritHandle;
};
typedef SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;
struct OVERLAPPED;
typedef OVERLAPPED* LPOVERLAPPED;

struct SYSTEMTIME
{
    WORD wYear;
    WORD wMonth;
    WORD wDayOfWeek;
    WORD wDay;
    WORD wHour;
    WORD wMinute;
    WORD wSecond;
    WORD wMilliseconds;
};
typedef SYSTEMTIME* LPSYSTEMTIME;

// 100-nanosecond intervals since 1601-01-01 00:00 UTC, split in two halves as on Windows.
struct FILETIME
{
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};
typedef FILETIME* LPFILETIME;

struct BY_HANDLE_FILE_INFORMATION
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD dwVolumeSerialNumber;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD nNumberOfLinks;
    DWORD nFileIndexHigh;
    DWORD nFileIndexLow;
};
typedef BY_HANDLE_FILE_INFORMATION* LPBY_HANDLE_FILE_INFORMATION;

struct WIN32_FIND_DATAW
{
    DWORD dwFileAttributes;
    FILETIME ftCreationTime;
    FILETIME ftLastAccessTime;
    FILETIME ftLastWriteTime;
    DWORD nFileSizeHigh;
    DWORD nFileSizeLow;
    DWORD dwReserved0;
    DWORD dwReserved1;
    WCHAR cFileName[MAX_PATH];
    WCHAR cAlternateFileName[14];
};
typedef WIN32_FIND_DATAW* LPWIN32_FIND_DATAW;

// Only the class the library sets; the value is Windows'.
enum FILE_INFO_BY_HANDLE_CLASS
{
    FileDispositionInfo = 4,
};

struct FILE_DISPOSITION_INFO
{
    BOOLEAN DeleteFile;
};

struct OSVERSIONINFOW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
};
typedef OSVERSIONINFOW* LPOSVERSIONINFOW;

struct OSVERSIONINFOEXW
{
    DWORD dwOSVersionInfoSize;
    DWORD dwMajorVersion;
    DWORD dwMinorVersion;
    DWORD dwBuildNumber;
    DWORD dwPlatformId;
    WCHAR szCSDVersion[128];
    WORD wServicePackMajor;
    WORD wServicePackMinor;
    WORD wSuiteMask;
    BYTE wProductType;
    BYTE wReserved;
};
static_assert(sizeof(OSVERSIONINFOW) == 276, "OSVERSIONINFOW is 276 bytes on Windows");
static_assert(sizeof(OSVERSIONINFOEXW) == 284, "OSVERSIONINFOEXW is 284 bytes on Windows");

struct SYSTEM_INFO
{
    WORD wProcessorArchitecture;
    WORD wReserved;
    DWORD dwPageSize;
    LPVOID lpMinimumApplicationAddress;
    LPVOID lpMaximumApplicationAddress;
    DWORD_PTR dwActiveProcessorMask;
    DWORD dwNumberOfProcessors;
    DWORD dwProcessorType;
    DWORD dwAllocationGranularity;
    WORD wProcessorLevel;
    WORD wProcessorRevision;
};
typedef SYSTEM_INFO* LPSYSTEM_INFO;

// kernel32: threads. Simulated threads are the host's: a thread exists from its first
// GetCurrentThreadId until it ends. Thread handles come from OpenThread; WaitForSingleObject
// takes nothing else. GetThreadTimes reports the creation time only (the other three are 0), and
// measures it as the thread's age back from the current system time.
#define SYNCHRONIZE 0x00100000UL
#define THREAD_QUERY_LIMITED_INFORMATION 0x0800UL
#define INFINITE 0xFFFFFFFFUL
#define WAIT_OBJECT_0 0UL
#define WAIT_TIMEOUT 258UL
#define WAIT_FAILED 0xFFFFFFFFUL
HANDLE OpenThread(DWORD access, BOOL inherit, DWORD threadId);
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
BOOL GetThreadTimes(HANDLE thread, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                    LPFILETIME user);
BOOL SwitchToThread();
void Sleep(DWORD milliseconds);
// A macro on Windows: the processor's pause hint.
void YieldProcessor();
// Milliseconds since an arbitrary start, wrapping as on Windows; never stands still, whatever
// the simulated clock does.
DWORD GetTickCount();

// kernel32: thread-local storage.
#define TLS_OUT_OF_INDEXES 0xFFFFFFFFUL
DWORD TlsAlloc();
BOOL TlsFree(DWORD index);
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);

// kernel32: errors, heap.
DWORD GetLastError();
void SetLastError(DWORD code);
HANDLE GetProcessHeap();
LPVOID HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
LPVOID HeapReAlloc(HANDLE heap, DWORD flags, LPVOID memory, SIZE_T bytes);
BOOL HeapFree(HANDLE heap, DWORD flags, LPVOID memory);

// kernel32: debugger, files.
void OutputDebugStringW(LPCWSTR text);
HANDLE CreateFileW(LPCWSTR name, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES security,
                   DWORD disposition, DWORD flags, HANDLE templateFile);
BOOL WriteFile(HANDLE file, LPCVOID data, DWORD bytes, LPDWORD written, LPOVERLAPPED overlapped);
BOOL ReadFile(HANDLE file, LPVOID data, DWORD bytes, LPDWORD read, LPOVERLAPPED overlapped);
DWORD SetFilePointer(HANDLE file, LONG distance, PLONG distanceHigh, DWORD method);
BOOL SetEndOfFile(HANDLE file);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileInformationByHandle(HANDLE file, LPBY_HANDLE_FILE_INFORMATION info);
// The path of the file a handle reaches, links resolved, as "\\?\C:\dir\name". Returns the
// characters stored without the NUL, or when the buffer is too small the size it needs with the
// NUL; 0 on failure.
DWORD GetFinalPathNameByHandleW(HANDLE file, LPWSTR path, DWORD capacity, DWORD flags);
BOOL CloseHandle(HANDLE object);
BOOL DeleteFileW(LPCWSTR name);
// The search lists the names in the directory of pattern that match its last component ("*" any
// run of characters, "?" one), "." and ".." never. A link is listed with what it reaches, as Wine
// lists a Unix link, except that a Windows link shows its own FILE_ATTRIBUTE_REPARSE_POINT; a
// Unix link whose target is missing is not listed, as under Wine.
HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data);
BOOL FindNextFileW(HANDLE search, LPWIN32_FIND_DATAW data);
BOOL FindClose(HANDLE search);
// FileDispositionInfo only: marks the file of a handle with DELETE access for deletion when its
// last handle closes, those opened meanwhile included (Wine's way: Windows refuses such opens).
BOOL SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS type, LPVOID data,
                                DWORD size);
BOOL CreateDirectoryW(LPCWSTR name, LPSECURITY_ATTRIBUTES security);
BOOL RemoveDirectoryW(LPCWSTR name);
int lstrlenW(LPCWSTR text);

// kernel32: process, thread, time.
void GetLocalTime(LPSYSTEMTIME time);
// The current UTC time; never fails. GetLocalTime gives the same moment less the time zone's
// bias, which Windows keeps in whole minutes.
void GetSystemTimeAsFileTime(LPFILETIME time);
DWORD GetCurrentProcessId();
DWORD GetCurrentThreadId();
HANDLE GetCurrentProcess();
DWORD GetModuleFileNameW(HMODULE module, LPWSTR name, DWORD capacity);

// kernel32: modules, system information.
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
HMODULE GetModuleHandleW(LPCWSTR name);
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
UINT GetSystemDirectoryW(LPWSTR buffer, UINT capacity);
BOOL GetVersionExW(LPOSVERSIONINFOW info);
void GetSystemInfo(LPSYSTEM_INFO info);
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

// kernel32: text conversion, locales.
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR text, int bytes, LPWSTR wide,
                        int capacity);
LCID GetThreadLocale();
int GetLocaleInfoA(LCID locale, LCTYPE type, LPSTR data, int capacity);
UINT GetACP();

// advapi32: registry.
LSTATUS RegOpenKeyExW(HKEY root, LPCWSTR subKey, DWORD options, REGSAM access, PHKEY result);
LSTATUS RegCreateKeyExW(HKEY root, LPCWSTR subKey, DWORD reserved, LPWSTR keyClass, DWORD options,
                        REGSAM access, LPSECURITY_ATTRIBUTES security, PHKEY result,
                        LPDWORD disposition);
LSTATUS RegQueryValueExW(HKEY key, LPCWSTR name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD size);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameLength, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR name, DWORD reserved, DWORD type, const BYTE* data,
                       DWORD size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR name);
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR subKey);
LSTATUS RegCloseKey(HKEY key);

// kernel32: named sections backed by the paging file. A name in "Local\" is the session's; names
// compare without case. A second create of a name that exists opens it, with last error 183
// (ERROR_ALREADY_EXISTS), whatever the descriptor given. A section lives while a handle or a view
// holds it; its memory is zeroed when created. Views are of the whole section.
#define PAGE_READWRITE 0x04UL
#define FILE_MAP_WRITE 0x0002UL
#define FILE_MAP_READ 0x0004UL
#define SECTION_ALL_ACCESS 0x000F001FUL
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect,
                          DWORD sizeHigh, DWORD sizeLow, LPCWSTR name);
HANDLE OpenFileMappingW(DWORD access, BOOL inherit, LPCWSTR name);
LPVOID MapViewOfFile(HANDLE section, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
BOOL UnmapViewOfFile(LPCVOID view);
// The creation time only (the others are 0): a fixed instant of the simulated process.
BOOL GetProcessTimes(HANDLE process, LPFILETIME creation, LPFILETIME exit, LPFILETIME kernel,
                     LPFILETIME user);

// advapi32: security identifiers, access control lists and descriptors, in Windows' binary
// layouts. The process's token has one user, S-1-5-21-1004-2008-3012-1000.
typedef void* PSID;
struct ACL
{
    BYTE AclRevision;
    BYTE Sbz1;
    WORD AclSize;
    WORD AceCount;
    WORD Sbz2;
};
typedef ACL* PACL;
struct ACE_HEADER
{
    BYTE AceType;
    BYTE AceFlags;
    WORD AceSize;
};
struct ACCESS_ALLOWED_ACE
{
    ACE_HEADER Header;
    DWORD Mask;
    DWORD SidStart;
};
#define ACCESS_ALLOWED_ACE_TYPE 0
#define ACL_REVISION 2
#define SECURITY_DESCRIPTOR_REVISION 1
#define SECURITY_MAX_SID_SIZE 68
// The absolute form.
struct SECURITY_DESCRIPTOR
{
    BYTE Revision;
    BYTE Sbz1;
    WORD Control;
    PSID Owner;
    PSID Group;
    PACL Sacl;
    PACL Dacl;
};
typedef void* PSECURITY_DESCRIPTOR;
#define SE_DACL_PRESENT 0x0004
struct SID_AND_ATTRIBUTES
{
    PSID Sid;
    DWORD Attributes;
};
struct TOKEN_USER
{
    SID_AND_ATTRIBUTES User;
};
enum TOKEN_INFORMATION_CLASS
{
    TokenUser = 1,
};
enum WELL_KNOWN_SID_TYPE
{
    WinLocalSystemSid = 22,
    WinBuiltinAdministratorsSid = 26,
};
#define TOKEN_QUERY 0x0008UL
BOOL OpenProcessToken(HANDLE process, DWORD access, HANDLE* token);
// advapi32's random bytes (RtlGenRandom).
BOOLEAN SystemFunction036(LPVOID buffer, DWORD bytes);

// advapi32: the Event Log. ReportEventW takes at most 31,839 characters in one string.
#define EVENTLOG_ERROR_TYPE 0x0001
#define EVENTLOG_WARNING_TYPE 0x0002
#define EVENTLOG_INFORMATION_TYPE 0x0004
HANDLE RegisterEventSourceW(LPCWSTR server, LPCWSTR source);
BOOL ReportEventW(HANDLE source, WORD type, WORD category, DWORD eventId, PSID user,
                  WORD stringCount, DWORD dataSize, LPCWSTR* strings, LPVOID data);
BOOL DeregisterEventSource(HANDLE source);
BOOL GetTokenInformation(HANDLE token, TOKEN_INFORMATION_CLASS type, LPVOID data, DWORD size,
                         LPDWORD needed);
BOOL CreateWellKnownSid(WELL_KNOWN_SID_TYPE type, PSID domain, PSID sid, LPDWORD size);
DWORD GetLengthSid(PSID sid);
BOOL InitializeAcl(PACL acl, DWORD size, DWORD revision);
BOOL AddAccessAllowedAce(PACL acl, DWORD revision, DWORD mask, PSID sid);
BOOL InitializeSecurityDescriptor(PSECURITY_DESCRIPTOR descriptor, DWORD revision);
BOOL SetSecurityDescriptorDacl(PSECURITY_DESCRIPTOR descriptor, BOOL present, PACL acl,
                               BOOL defaulted);
BOOL SetSecurityDescriptorOwner(PSECURITY_DESCRIPTOR descriptor, PSID owner, BOOL defaulted);

// msvcrt: wide formatting with the platform's conventions ("%s" wide, "%hs" and "%S" narrow,
// "l" 32 bits). _vsnwprintf returns -1 and leaves no terminator when the text does not fit.
int _vscwprintf(const WCHAR* format, va_list args);
int _vsnwprintf(WCHAR* buffer, size_t count, const WCHAR* format, va_list args);

// kernel32: ordinal comparison; ignoring case folds as Windows' file names do. Returns
// CSTR_LESS_THAN, CSTR_EQUAL or CSTR_GREATER_THAN, or 0 on failure. A length of -1 means up to the
// NUL.
#define CSTR_LESS_THAN 1
#define CSTR_EQUAL 2
#define CSTR_GREATER_THAN 3
int CompareStringOrdinal(LPCWSTR a, int aLength, LPCWSTR b, int bLength, BOOL ignoreCase);

// msvcrt: wide strings and paths.
int wcscmp(const WCHAR* a, const WCHAR* b);
int _wcsicmp(const WCHAR* a, const WCHAR* b);
size_t wcslen(const WCHAR* text);
void _wsplitpath(const WCHAR* path, WCHAR* drive, WCHAR* dir, WCHAR* name, WCHAR* ext);
