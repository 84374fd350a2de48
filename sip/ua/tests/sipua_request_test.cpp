// The request surface: each request is checked on the caller's thread and
// queued with its type, call id, payload copy and extra integer.
#include "agent_fixture.h"

#include <atomic>
#include <functional>
#include <thread>

namespace
{
class Requests : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(2));
        line_cfg line = testLine("alice", {{"192.0.2.1", 5060}});
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        // Park the agent's thread so that the queue can be read here.
        agent()->stop_ua = 1;
        // It may be asleep with nothing timed: wake it to see the stop.
        sipua_wakeup_api_event(&agent()->api);
        pthread_join(agent()->s_thread, nullptr);
        agent()->thread_started = false;
    }
    sipua_api_event_t* next() { return sipua_api_event_wait(&agent()->api, 0, 0); }
};

TEST_F(Requests, EachRequestIsQueuedWithItsTypeCallAndPayload)
{
    c2s_make_call_info call;
    ASSERT_EQ(0, sipua_init_c2s_make_call_info(&call));
    EXPECT_EQ(-1, call.pickup_index);
    snprintf(call.callee, sizeof call.callee, "sip:bob@192.0.2.1");
    c2s_message_info sms{};
    char forward[516] = "sip:carol@192.0.2.1";
    struct row_t
    {
        const char* what;
        std::function<int()> request;
        int type, cid, size;
        int64_t extra;
    };
    const row_t rows[] = {
        {"invite", [&] { return sipua_call_invite(ua, 0, 7, &call); }, 1, 7, 2408, 0},
        {"response", [&] { return sipua_call_response(ua, 0, 7, 180, 3); }, 2, 7, 4, 3},
        {"reject, no reason", [&] { return sipua_call_reject(ua, 0, 7, 486, ""); }, 3, 7, 0, 486},
        {"hangup with reason", [&] { return sipua_call_hangup(ua, 0, 7, "bye"); }, 5, 7, 4, 0},
        {"hangup without", [&] { return sipua_call_hangup(ua, 0, 7, nullptr); }, 5, 7, 0, 0},
        {"forward call 0", [&] { return sipua_call_forward(ua, 0, 0, forward); }, 7, 0, 516, 0},
        {"register on", [&] { return sipua_register_open(ua, 0); }, 9, -1, 0, 0},
        {"register off", [&] { return sipua_register_close(ua, 0); }, 10, -1, 0, 0},
        {"sms", [&] { return sipua_sms_send(ua, 0, &sms); }, 19, 0, 5252, 0},
        {"video start", [&] { return sipua_call_extern_video_start(ua, 0, 7); }, 38, 7, 4, 0},
        {"no auth", [&] { return sipua_register_with_no_auth(ua, 0); }, 45, -1, 0, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        ASSERT_EQ(0, r.request());
        sipua_api_event_t* e = next();
        ASSERT_NE(nullptr, e);
        EXPECT_EQ(r.type, e->type);
        EXPECT_EQ(0, e->lid);
        EXPECT_EQ(r.cid, e->cid);
        EXPECT_EQ(r.extra, e->ext_val);
        EXPECT_EQ(r.size != 0, e->data != nullptr);
        if (r.type == 1) {
            EXPECT_STREQ("sip:bob@192.0.2.1", static_cast<c2s_make_call_info*>(e->data)->callee);
        }
        if (r.type == 5 && r.size) {
            EXPECT_STREQ("bye", static_cast<char*>(e->data));
        }
        sipua_api_event_free(e);
    }
    EXPECT_EQ(nullptr, next());
}

TEST_F(Requests, RefusedRequestsQueueNothing)
{
    const std::pair<const char*, std::function<int()>> rows[] = {
        {"line not loaded", [&] { return sipua_register_open(ua, 1); }},
        {"line = max_line", [&] { return sipua_register_open(ua, 2); }},
        {"negative line", [&] { return sipua_call_answer(ua, -1, 7); }},
        {"transfer of call 0", [&] { return sipua_call_transfer(ua, 0, 0, "x"); }},
        {"invite of call 0", [&] { return sipua_call_invite(ua, 0, 0, nullptr); }},
        {"add a negative call", [&] { return sipua_call_conf_add_user(ua, 0, 7, -1); }},
        {"not an agent", [&] { return sipua_register_open(&agent()->cfg, 0); }},
    };
    for (const auto& [what, request] : rows) {
        SCOPED_TRACE(what);
        EXPECT_EQ(-2, request());
    }
    EXPECT_EQ(nullptr, next());
}

// The network came back: every registered line checks its registration, whatever its server type
// (0 here); a line that is not registered has nothing to check.
TEST_F(Requests, ConnectivityCheckForEveryRegisteredLine)
{
    line_cfg other = testLine("bob", {{"192.0.2.2", 5060}});
    other.server_type = 13;
    ASSERT_EQ(0, sipua_line_load(ua, 1, &other, 0));
    agent()->sip_lines[0].status = SIPUA_LINE_STATUS_REGISTERED; // server type 0
    agent()->sip_lines[1].status = 1;                            // registering
    EXPECT_EQ(0, sipua_check_register_connect_active(ua));
    sipua_api_event_t* e = next();
    ASSERT_NE(nullptr, e);
    EXPECT_EQ(0, e->lid);
    EXPECT_EQ(46, e->type);
    sipua_api_event_free(e);
    EXPECT_EQ(nullptr, next());
}
TEST_F(Requests, ALineUnloadedAndLoadedWhileAnotherThreadSendsRequests)
{
    // The shell reloads line 1 while TalkD's thread sends it requests: each request is queued for a
    // loaded line or refused, and the line ends loaded and accepting.
    line_cfg bob = testLine("bob", {{"192.0.2.2", 5060}});
    ASSERT_EQ(0, sipua_line_load(ua, 1, &bob, 0));
    std::atomic<bool> stop{false};
    std::atomic<int> queued{0}, refused{0};
    std::thread sender([&] {
        while (!stop.load()) {
            const int rc = sipua_register_open(ua, 1);
            (rc == 0 ? queued : refused).fetch_add(1);
            if (rc != 0 && rc != -2)
                ADD_FAILURE() << "unexpected result " << rc;
        }
    });
    if (!WAIT_UNTIL(queued.load() > 0)) {
        stop.store(true);
        sender.join();
        FAIL() << "the sending thread queued nothing";
    }
    for (int i = 0; i < 100; ++i) {
        EXPECT_EQ(0, sipua_line_unload(ua, 1));
        EXPECT_EQ(0, sipua_line_load(ua, 1, &bob, 0));
    }
    stop.store(true);
    sender.join();
    EXPECT_EQ(0, sipua_register_open(ua, 1));
    EXPECT_EQ(0, sipua_line_unload(ua, 1));
    EXPECT_EQ(-2, sipua_register_open(ua, 1));
    while (sipua_api_event_t* e = next()) {
        EXPECT_EQ(1, e->lid);
        EXPECT_EQ(9, e->type);
        sipua_api_event_free(e);
    }
}
} // namespace
