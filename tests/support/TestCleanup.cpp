// Removal of what a Windows test run leaves behind; nothing to do in a native run.
#include "tests/support/TestCleanup.h"

#if defined(_WIN32)

#include "tests/support/TestFiles.h"

namespace qzTest
{

void RemoveTree(const WideText& dir)
{
    WIN32_FIND_DATAW found = {};
    const HANDLE search = FindFirstFileW((dir + L"\\*").c_str(), &found);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
        {
            const WideText name = found.cFileName;
            if (name == L"." || name == L"..")
            {
                continue;
            }
            const WideText path = dir + L"\\" + name;
            if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            {
                RemoveTree(path);
            }
            else
            {
                DeleteFileW(path.c_str());
            }
        } while (FindNextFileW(search, &found));
        FindClose(search);
    }
    RemoveDirectoryW(dir.c_str());
}

namespace
{

// g_DebugOutput may still hold its log file in one of the run's directories; that file and its
// directories stay. RegDeleteKey refuses a key with subkeys, which keeps a key that a test
// leaked where it shows.
class CCleanupEnvironment : public ::testing::Environment
{
    void TearDown() override
    {
        RemoveTree(RunDirectory());
        RemoveTreeFromHost(RunDirectory());
        RegDeleteKeyW(HKEY_CURRENT_USER, kScratchKey);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratchKey, KEY_WOW64_32KEY, 0);
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, kScratchKey, KEY_WOW64_64KEY, 0);
    }
};

const ::testing::Environment* const g_pCleanup =
    ::testing::AddGlobalTestEnvironment(new CCleanupEnvironment);

} // namespace

} // namespace qzTest

#endif
