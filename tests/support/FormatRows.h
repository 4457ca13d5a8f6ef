// Rows of formatter cases: each row runs the counting and the writing pass on the same
// arguments and checks both against the expected text, reporting the row's line on failure.
#pragma once

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <cstdarg>
#include <string>

namespace qzTest
{

struct FormatPasses
{
    int counted;
    int written;
    std::basic_string<WCHAR> text;
};

inline FormatPasses BothPasses(const WCHAR* format, ...)
{
    WCHAR buffer[2048];
    va_list args;
    va_start(args, format);
    va_list again;
    va_copy(again, args);
    FormatPasses passes{};
    passes.counted = _vscwprintf(format, args);
    passes.written = _vsnwprintf(buffer, 2048, format, again);
    va_end(again);
    va_end(args);
    if (passes.written >= 0)
    {
        passes.text.assign(buffer, static_cast<size_t>(passes.written));
    }
    return passes;
}

template <typename... Args>
void ExpectFormat(int line, const std::basic_string<WCHAR>& expected, const WCHAR* format,
                  Args... args)
{
    const FormatPasses passes = BothPasses(format, args...);
    const int length = static_cast<int>(expected.size());
    EXPECT_EQ(expected, passes.text) << "row at line " << line;
    EXPECT_EQ(length, passes.counted) << "row at line " << line;
    EXPECT_EQ(length, passes.written) << "row at line " << line;
}

} // namespace qzTest

#define ROW(expected, ...) qzTest::ExpectFormat(__LINE__, expected, __VA_ARGS__)
