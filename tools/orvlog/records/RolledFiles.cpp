// Names split from their end, so that a stem may hold dots and a process id.
#include "tools/orvlog/records/RolledFiles.h"

#include "tools/orvlog/text/Text.h"

#include <algorithm>
#include <tuple>

namespace orvlog
{

namespace
{

// Splits log file names into a stem and a number, and from these orders files and finds the ones
// that continue a given file. NameStart cuts the directory off first, so that dots and digits in
// it play no part, and the directory is put back in front of the results. SplitRolledName holds
// the naming rule for the other functions. NextFilesPattern gives a wide listing pattern, and
// NextFiles narrows bare names to those that really follow.
size_t NameStart(const std::string& path)
{
    const size_t split = path.find_last_of("\\/");
    return split == std::string::npos ? 0 : split + 1;
}

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

// (directory and stem, number) for a name of .log; (path, 0) for anything else.
std::tuple<std::string, uint64_t> Key(const std::string& path)
{
    const size_t start = NameStart(path);
    RolledName split;
    if (!SplitRolledName(path.substr(start), split))
    {
        return {path, 0};
    }
    return {path.substr(0, start) + split.stem, split.sequence};
}

} // namespace

bool SplitRolledName(const std::string& name, RolledName& split)
{
    const size_t extension = 4;
    if (name.size() < extension ||
        !EqualsIgnoringCase(name.substr(name.size() - extension), ".log"))
    {
        return false;
    }
    split.stem = name.substr(0, name.size() - extension);
    split.sequence = 0;
    size_t digits = split.stem.size();
    while (digits > 0 && IsDigit(split.stem[digits - 1]))
    {
        --digits;
    }
    // At most 19 digits fit; the library writes at most 10.
    const size_t count = split.stem.size() - digits;
    // The digits count as a number only after a dot with text before it: M.2.log gives stem M and
    // 2, while 5.log and .5.log keep their whole stem and 0. The test digits < 2 must come before
    // the index digits - 1, which would wrap at 0. With 19 digits at most, stoull cannot overflow.
    if (count == 0 || count > 19 || digits < 2 || split.stem[digits - 1] != '.')
    {
        return true;
    }
    split.sequence = std::stoull(split.stem.substr(digits));
    split.stem.resize(digits - 1);
    return true;
}

bool RolledBefore(const std::string& a, const std::string& b)
{
    const auto keyA = Key(a);
    const auto keyB = Key(b);
    // Different paths can share a key, as M.2.log and M.02.log do; comparing their text then keeps
    // the order strict, as a sort needs.
    return keyA != keyB ? keyA < keyB : a < b;
}

std::vector<std::string> NextFiles(const std::string& path, const std::vector<std::string>& names)
{
    const size_t start = NameStart(path);
    RolledName followed;
    std::vector<std::pair<uint64_t, std::string>> next;
    if (!SplitRolledName(path.substr(start), followed))
    {
        return {};
    }
    for (const std::string& name : names)
    {
        RolledName split;
        // The number must be strictly higher, so the followed file itself never comes back.
        if (SplitRolledName(name, split) && split.sequence > followed.sequence &&
            EqualsIgnoringCase(split.stem, followed.stem))
        {
            next.emplace_back(split.sequence, path.substr(0, start) + name);
        }
    }
    std::sort(next.begin(), next.end());
    std::vector<std::string> paths;
    for (auto& entry : next)
    {
        paths.push_back(std::move(entry.second));
    }
    return paths;
}

std::string NextFilesPattern(const std::string& path)
{
    const size_t start = NameStart(path);
    RolledName split;
    if (!SplitRolledName(path.substr(start), split))
    {
        return std::string();
    }
    // The pattern also finds names such as M.old.log; NextFiles drops them, since their stem is
    // not M.
    return path.substr(0, start) + split.stem + ".*.log";
}

} // namespace orvlog
