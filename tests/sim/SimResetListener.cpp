// Every native test starts from a simulation at its defaults, so no case depends on what an
// earlier one left set (a fixed clock, an armed fault, a trimmed kernel32).
#include "platform/sim/SimControl.h"

#include <gtest/gtest.h>

namespace
{

class CSimResetListener : public ::testing::EmptyTestEventListener
{
    void OnTestStart(const ::testing::TestInfo&) override { qzSim::Reset(); }
    void OnTestEnd(const ::testing::TestInfo&) override { qzSim::Reset(); }
};

const bool g_bRegistered = []
{
    ::testing::UnitTest::GetInstance()->listeners().Append(new CSimResetListener);
    return true;
}();

} // namespace
