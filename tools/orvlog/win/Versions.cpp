#include "tools/orvlog/win/Versions.h"

#include "tools/orvlog/text/Text.h"

#include <windows.h>

#include <vector>

namespace orvlog
{

std::string FileVersion(const std::wstring& path)
{
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    std::vector<BYTE> block(size);
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    // The size test comes first, so an empty block is never queried. On success fixed points into
    // block, which must outlive its use.
    if (size == 0 || !GetFileVersionInfoW(path.c_str(), 0, size, block.data()) ||
        !VerQueryValueW(block.data(), L"\\", reinterpret_cast<void**>(&fixed), &length) ||
        fixed == nullptr)
    {
        return "";
    }
    // Each DWORD packs two 16-bit parts, high first: 0x00010002 gives "1.2".
    return std::to_string(HIWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionMS)) + "." +
           std::to_string(HIWORD(fixed->dwFileVersionLS)) + "." +
           std::to_string(LOWORD(fixed->dwFileVersionLS));
}

std::string DllVersionLine(const std::string& directory)
{
    const std::string dll = directory + "\\OrvAdLog.dll";
    if (GetFileAttributesW(FromUtf8<wchar_t>(dll).c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        return "";
    }
    const std::string version = FileVersion(FromUtf8<wchar_t>(dll));
    return dll + ": " + (version.empty() ? "no version resource" : version) + "\n";
}

} // namespace orvlog
