// What a test needs to run in both builds: simulation-only cases and wide-text helpers.
//
// QZ_SIM_TEST / QZ_SIM_TEST_F declare a case that needs the host simulation (fault injection,
// fixed ids, a fixed clock). Natively it is an ordinary case. On Windows it is reported as
// skipped, and its body still compiles (so it cannot rot) as an inline member that nothing calls.
#pragma once

#include "platform/Platform.h"

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#define QZ_SIM_TEST_F(fixture, name)                                                               \
    TEST_F(fixture, name)                                                                          \
    {                                                                                              \
        GTEST_SKIP() << "needs the host simulation";                                               \
    }                                                                                              \
    struct fixture##_##name##_SimOnly : fixture                                                    \
    {                                                                                              \
        void SimBody();                                                                            \
    };                                                                                             \
    inline void fixture##_##name##_SimOnly::SimBody()
#define QZ_SIM_TEST(suite, name)                                                                   \
    TEST(suite, name)                                                                              \
    {                                                                                              \
        GTEST_SKIP() << "needs the host simulation";                                               \
    }                                                                                              \
    [[maybe_unused]] inline void suite##_##name##_SimBody()
#else
#define QZ_SIM_TEST_F(fixture, name) TEST_F(fixture, name)
#define QZ_SIM_TEST(suite, name) TEST(suite, name)
#endif

namespace qzTest
{

#if defined(_WIN32)
constexpr bool kSimulatedHost = false;
#else
constexpr bool kSimulatedHost = true;
#endif

using WideText = std::basic_string<WCHAR>;

// UTF-16 to UTF-8, for readable failure messages.
std::string Narrow(const WideText& text);

// ASCII (or Latin-1) text as wide text.
WideText Widen(const char* text);

// Upper-case hexadecimal as the library writes it: "%04X" of an id, "0x%08X" of an error code.
WideText Hex4(DWORD value);
WideText Hex8(DWORD value);

} // namespace qzTest
