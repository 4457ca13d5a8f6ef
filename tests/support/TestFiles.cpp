// The test files' helpers that assert.
#include "tests/support/TestFiles.h"

namespace qzTest
{

// ASSERT_NE returns only from this function, so after a failed open the caller still runs on, with
// the test marked as failed.
void WriteFileBytes(const WideText& path, const std::vector<uint8_t>& bytes)
{
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(INVALID_HANDLE_VALUE, file);
    DWORD written = 0;
    // CREATE_ALWAYS has already truncated the file, so empty input leaves it at zero length.
    if (!bytes.empty())
    {
        WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    }
    CloseHandle(file);
}

} // namespace qzTest
