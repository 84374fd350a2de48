// The registration's back-off over two turns against a scripted registrar on
// loopback, on the core's fake clock: each refusal in a row lengthens the
// wait before the next attempt, and a registration that works starts the
// next turn from the first step again.
#include "agent_fixture.h"
#include "eCore.h"
#include "udp_peer.h"

#include <atomic>
#include <chrono>

namespace
{
std::atomic<int64_t> g_backoff_now_ms{7000000};
int64_t backoffClock(void*)
{
    return g_backoff_now_ms.load();
}

class RegisterBackOff : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(1));
        eCore_set_clock(agent()->s_eCores[0], backoffClock, nullptr);
        line = testLine("alice", {{"127.0.0.2", registrar.port()}});
        line.reg_failed_retry_min_time = 10;
        line.reg_failed_retry_max_time = 1800;
    }
    // Moves the core's clock five seconds at a time, each step given a
    // moment of real time, until the registrar receives a REGISTER.
    std::string nextRegister()
    {
        for (int step = 0; step < 400; ++step)
        {
            std::string m = registrar.receive(std::chrono::milliseconds(50));
            if (m.compare(0, 9, "REGISTER ") == 0)
                return m;
            g_backoff_now_ms += 5000;
        }
        return {};
    }
    // The failures in a row the line counts for its server, and the wait
    // they give the next attempt.
    int failuresInARow()
    {
        sipua_lock(agent(), nullptr);
        const int n = agent()->sip_lines[0].cfg->server[0].consecutive_failures_times;
        sipua_unlock(agent(), nullptr);
        return n;
    }
    int lineStatus()
    {
        sipua_lock(agent(), nullptr);
        const int status = agent()->sip_lines[0].status;
        sipua_unlock(agent(), nullptr);
        return status;
    }

    udpPeer registrar;
    line_cfg line{};
};

TEST_F(RegisterBackOff, ARegistrationThatWorksStartsTheNextTurnFromTheFirstStep)
{
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    ASSERT_EQ(0, sipua_register_open(ua, 0));
    std::string reg = registrar.receiveRequest("REGISTER");
    eventRecorder& rec = eventRecorder::instance();
    for (int turn = 0; turn < 2; ++turn)
    {
        SCOPED_TRACE(turn);
        // Two refusals in a row: the count grows, and the wait the line
        // announces with it (10 s doubled per refusal: half of it plus up to
        // as much again at random). The service retries after that wait.
        for (int refusal = 1; refusal <= 2; ++refusal)
        {
            SCOPED_TRACE(refusal);
            ASSERT_FALSE(reg.empty()) << rec.describe();
            const size_t before = rec.events().size();
            registrar.reply(udpPeer::answerTo(reg, "500 Server Internal Error"));
            // The wait the line announces as it fails, the last one reported.
            auto announced = [&] {
                const std::vector<recorded_event_t> events = rec.events();
                int wait = -1;
                for (size_t i = before; i < events.size(); ++i)
                    if (events[i].message == SIP_REG_UPDATE_RETRY_TIME)
                        wait = events[i].lparam;
                return wait;
            };
            ASSERT_TRUE(WAIT_UNTIL(announced() >= 0)) << rec.describe();
            const int wait = announced();
            EXPECT_EQ(failuresInARow(), refusal);
            const int step = 10 << refusal;
            EXPECT_GE(wait, step / 2) << rec.describe();
            EXPECT_LT(wait, step) << rec.describe();
            ASSERT_EQ(0, sipua_register_open(ua, 0));
            reg = registrar.receiveRequest("REGISTER");
        }
        // The registrar takes the next attempt: the count starts again.
        ASSERT_FALSE(reg.empty());
        registrar.reply(udpPeer::answerTo(reg, "200 OK", "Expires: 300\r\n"));
        ASSERT_TRUE(WAIT_UNTIL(lineStatus() == 2)) << rec.describe();
        EXPECT_EQ(failuresInARow(), 0);
        // The refresh falls due and is refused: the next turn.
        reg = nextRegister();
    }
}
} // namespace
