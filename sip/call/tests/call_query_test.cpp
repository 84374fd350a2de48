// The call queries the service shell makes from its own threads while a
// reload may destroy the agent: a query holds the agent until it is done, and
// a query after the destruction finds no agent instead of reading freed memory.
#include "agent_fixture.h"
#include "cu_call_ctl.h"

#include <atomic>
#include <thread>

namespace
{
class CallQueries : public agentTest
{
};
} // namespace

TEST_F(CallQueries, QueriesFromAnotherThreadSurviveTheAgentsDestruction)
{
    ASSERT_EQ(0, create());
    const sipua_handle handle = ua;
    std::atomic<bool> destroyed{false};
    std::atomic<bool> stop{false};
    std::atomic<int> before{0};
    std::atomic<int> after{0};
    std::atomic<int> afterNotRefused{0};
    std::thread querier([&] {
        char buffer[1408];
        int out[2];
        while (!stop) {
            const bool gone = destroyed;
            // No call 7 exists: a live agent answers -1 (or -2 once it is
            // going), a destroyed one -2 from every query.
            const int results[] = {
                sipua_call_get_proto_info(handle, 0, 7, buffer, int(sizeof buffer)),
                sipua_call_get_transport_info(handle, 0, 7, buffer, 2),
                sipua_call_get_remote_user_agent(handle, 0, 7, buffer, int(sizeof buffer)),
                sipua_get_call_information(handle, 0, 7, out),
            };
            if (gone) {
                for (int r : results)
                    if (r != -2)
                        ++afterNotRefused;
                ++after;
            } else
                ++before;
        }
    });
    ASSERT_TRUE(WAIT_UNTIL(before.load() >= 20));
    EXPECT_EQ(0, sipua_destroy(ua));
    ua = nullptr;
    destroyed = true;
    const bool queriedAfter = WAIT_UNTIL(after.load() >= 20);
    stop = true;
    querier.join();
    ASSERT_TRUE(queriedAfter);
    EXPECT_EQ(0, afterNotRefused.load());
}
