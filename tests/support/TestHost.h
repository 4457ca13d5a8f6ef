// What a test needs to run in both builds: simulation-only cases and the wide-text helpers of
// base/TestText.h.
//
// QZ_SIM_TEST / QZ_SIM_TEST_F declare a case that needs the host simulation (fault injection,
// fixed ids, a fixed clock). Natively it is an ordinary case. On Windows it is reported as
// skipped, and its body still compiles (so it cannot rot) as an inline member that nothing calls.
#pragma once

#include "platform/Platform.h"
#include "tests/support/base/TestText.h"

#include <gtest/gtest.h>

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
