// CTest counts a test as skipped when its output holds GoogleTest's skip
// line. A suite whose set-up failed marks its tests skipped too: such a test
// ends the program here, with status 1 and before the skip line is printed,
// so that it reads as the failure it is.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
class setUpFailureIsNoSkip : public ::testing::EmptyTestEventListener
{
    // Appended after the result printer, so called before it when a test ends.
    void OnTestEnd(const ::testing::TestInfo& info) override
    {
        const ::testing::TestSuite* pSuite = ::testing::UnitTest::GetInstance()->current_test_suite();
        if (info.result() == nullptr || !info.result()->Skipped() || pSuite == nullptr ||
            !pSuite->ad_hoc_test_result().Failed())
            return;
        std::printf("[  FAILED  ] %s.%s: the set-up of its suite failed (above)\n", info.test_suite_name(),
                    info.name());
        std::fflush(stdout);
        std::_Exit(1);
    }
};

const bool s_bRegistered = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new setUpFailureIsNoSkip);
    return true;
}();
} // namespace
