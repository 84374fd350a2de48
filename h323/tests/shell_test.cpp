// The service shell: the supervision tick on a clock of the test's own
// (registration, backup gatekeeper, the 31 s retry, restarts), the command
// dispatcher and the translation of stack events.
#include <gtest/gtest.h>

#include <cstring>

#include "../../sip/shell/tests/settings_fixture.h"
#include "facade_double.h"
#include "h323_app.h"
#include "h323_service.h"
#include "wait_until.h"

namespace
{
class ShellTest : public testSettings
{
protected:
    void SetUp() override
    {
        testSettings::SetUp();
        h323_set_facade(&stack);
        app().reset_for_test();
        app().set_callback_for_test(&EventRecorder::callback, &client);
        set("account_h323.enable", "1", "0");
        set("account_h323.gk_mode", "2", "0");
        set("account_h323.extension", "1001", "");
        set("account_h323.gk_server.1.address", "192.0.2.1", "");
        set("account_h323.gk_server.2.address", "192.0.2.2", "");
    }
    void TearDown() override
    {
        app().set_callback_for_test(nullptr, nullptr);
        h323_set_facade(nullptr);
        testSettings::TearDown();
    }
    static h323_app& app() { return h323_app::instance(); }
    void start()
    {
        ASSERT_EQ(h323_service_start(nullptr), 0);
        ASSERT_EQ(app().state(), H323_APP_RUNNING);
        stack.calls.clear();
        client.take();
    }
    static void respond(int code, int failure = H323_REG_FAIL_NONE)
    {
        const H323RegisterReport report{code, failure};
        h323_event_handler(18, 0, &report);
    }
    std::vector<unsigned long> accountStates()
    {
        std::vector<unsigned long> out;
        for (const ClientEvent& e : client.take())
            if (e.message == H323_MSG_ACCOUNT_STATE)
                out.push_back(e.lParam);
        return out;
    }

    FacadeDouble stack;
    EventRecorder client;
};

TEST_F(ShellTest, EachNotificationFunctionHandsItsValuesToTheClientAndGivesItsResult)
{
    using Notify = long (h323_app::*)(unsigned, unsigned long, unsigned long, const void*, int);
    const Notify functions[] = {&h323_app::func_post,        &h323_app::func_send,
                                &h323_app::func_call,        &h323_app::func_broadcast,
                                &h323_app::func_notify_post, &h323_app::func_notify_send};
    struct Seen
    {
        unsigned message = 0;
        unsigned long wParam = 0, lParam = 0;
        std::string data;
    };
    const h323_service_callback answer = [](void* user, unsigned message, unsigned long wParam,
                                            unsigned long lParam, const void* data, int length) -> long {
        auto* seen = static_cast<Seen*>(user);
        *seen = Seen{message, wParam, lParam, std::string(static_cast<const char*>(data), length)};
        return static_cast<long>(lParam) * 2;
    };
    for (Notify notify : functions)
    {
        Seen seen;
        app().set_callback_for_test(answer, &seen);
        EXPECT_EQ((app().*notify)(0x80105, 7, 21, "abc", 4), 42);
        EXPECT_EQ(seen.message, 0x80105u);
        EXPECT_EQ(seen.wParam, 7u);
        EXPECT_EQ(seen.lParam, 21u);
        EXPECT_EQ(seen.data, std::string("abc", 4));
        app().set_callback_for_test(nullptr, nullptr);
        EXPECT_EQ((app().*notify)(0x80105, 7, 21, "abc", 4), 0);
    }
}

TEST_F(ShellTest, StartAppliesBothBlocksAndReportsByNetwork)
{
    ASSERT_EQ(h323_service_start(nullptr), 0);
    EXPECT_EQ(app().state(), H323_APP_RUNNING);
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"LoadNetWork", "CodecsRegister", "LineCfgChange",
                                                       "PhoneCfgChange", "Create"}));
    // The first application has no old block: everything is applied.
    EXPECT_EQ(stack.last("PhoneCfgChange")->value, 0);
    auto events = client.take();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].lParam, (unsigned long)H323_SERVICE_STARTED);

    // A second start only logs.
    stack.calls.clear();
    h323_service_start(nullptr);
    EXPECT_TRUE(stack.calls.empty());

    struct Case
    {
        int create, net, state;
        unsigned long report;
    } cases[] = {{-1, 1, H323_APP_NOT_STARTED, H323_SERVICE_START_ERROR},
                 {0, 0, H323_APP_NET_NOT_READY, H323_SERVICE_NET_NOT_READY}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.state);
        app().reset_for_test();
        stack.createResult = c.create;
        stack.netDone = c.net;
        h323_service_start(nullptr);
        EXPECT_EQ(app().state(), c.state);
        auto e = client.take();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].lParam, c.report);
    }
}

TEST_F(ShellTest, AFailedPrimaryFallsBackToTheBackupThenRetriesEvery31Seconds)
{
    start();
    const uint32_t t0 = 1000000;
    app().auto_action(t0);
    ASSERT_EQ(stack.count("RegisterGK"), 1);
    EXPECT_EQ(stack.last("RegisterGK")->value, 0);
    EXPECT_EQ(app().reg_state(), H323_REG_REGISTERING);
    respond(0x8005); // RRJ
    EXPECT_EQ(app().reg_state(), H323_REG_FAILED);

    app().auto_action(t0 + 1); // the failure is noticed: move to the backup
    EXPECT_EQ(app().server_id(), 1);
    EXPECT_EQ(app().reg_state(), H323_REG_NONE);
    EXPECT_EQ(app().fail_time(), t0 + 1);
    EXPECT_EQ(app().next_round(), (h323_round_due{true, 0}));
    app().auto_action(t0 + 1); // the next tick registers with the backup
    ASSERT_EQ(stack.count("RegisterGK"), 2);
    EXPECT_EQ(stack.last("RegisterGK")->value, 1);
    EXPECT_EQ(app().next_round(), h323_round_due{}) << "the answer comes as an event";
    respond(0x8001); // no answer
    for (uint32_t t = t0 + 2; t < t0 + 32; ++t)
        app().auto_action(t);
    EXPECT_EQ(stack.count("RegisterGK"), 2) << "no retry before 31 s";
    EXPECT_EQ(app().next_round(), (h323_round_due{false, t0 + 32}));
    app().auto_action(t0 + 32);
    ASSERT_EQ(stack.count("RegisterGK"), 3);
    EXPECT_EQ(stack.last("RegisterGK")->value, 1) << "the retry stays on the backup";
    EXPECT_EQ(app().fail_time(), t0 + 32);
    respond(0x8004);
    EXPECT_EQ(app().reg_state(), H323_REG_REGISTERED);
    EXPECT_EQ(app().fail_time(), 0u);
    EXPECT_EQ(accountStates(), (std::vector<unsigned long>{1, 3, 1, 3, 1, 2}));
}

TEST_F(ShellTest, WithoutBackupOrNetworkNothingIsRetriedUntilTheNetworkReturns)
{
    set("account_h323.gk_server.2.address", "", "");
    start();
    app().auto_action(5000);
    respond(0x8003);
    app().set_net_ready_for_test(0);
    for (uint32_t t = 5001; t < 5100; ++t)
        app().auto_action(t);
    EXPECT_EQ(stack.count("RegisterGK"), 1);
    EXPECT_EQ(app().server_id(), 0);
    EXPECT_EQ(app().next_round(), h323_round_due{}) << "the network's return is an event";
    app().set_net_ready_for_test(1);
    app().auto_action(5100);
    EXPECT_EQ(stack.count("RegisterGK"), 2);
}

TEST_F(ShellTest, ARestartWaitsForTheRegistrationUnregistersAndRecreatesTheStack)
{
    start();
    app().auto_action(100);
    ASSERT_EQ(app().reg_state(), H323_REG_REGISTERING);
    h323_config_change(nullptr, int(h323_config_item::global_settings), 0);
    EXPECT_EQ(app().state(), H323_APP_RESTART);
    stack.calls.clear();
    app().auto_action(101);
    EXPECT_TRUE(stack.calls.empty()) << "waits while registering";
    respond(0x8004);
    app().auto_action(102);
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"RemoveGk"}));
    EXPECT_EQ(app().reg_state(), H323_REG_UNREGISTERING);
    app().auto_action(103);
    EXPECT_EQ(stack.count("Destory"), 0) << "waits while unregistering";
    respond(1);
    stack.calls.clear();
    app().auto_action(104);
    // The same phone block again: the non-codec capabilities come back all
    // the same, since the line change may have dropped them.
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"Destory", "Exit", "LoadNetWork", "CodecsRegister",
                                                       "LineCfgChange", "PhoneCfgChange", "CapsUpdate", "Create"}));
    EXPECT_EQ(stack.last("PhoneCfgChange")->value, 1) << "the old block is handed over";
    EXPECT_EQ(app().state(), H323_APP_RUNNING);
    EXPECT_EQ(app().next_round(), (h323_round_due{true, 0})) << "registers on the next tick";
}

TEST_F(ShellTest, AnAccountChangeUnregistersThenRegistersWithThePrimary)
{
    start();
    app().auto_action(10);
    respond(0x8005);
    app().auto_action(11); // to the backup
    ASSERT_EQ(app().server_id(), 1);
    app().auto_action(12);
    respond(0x8004);
    h323_config_change(nullptr, int(h323_config_item::line), 0);
    stack.calls.clear();
    app().auto_action(13);
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"RemoveGk"}));
    respond(1);
    stack.calls.clear();
    app().auto_action(14);
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"LineCfgChange", "CapsUpdate", "RegisterGK"}));
    EXPECT_EQ(stack.last("RegisterGK")->value, 0);
    EXPECT_FALSE(app().cfg_changed());
}

TEST_F(ShellTest, StoppedReportsOnEveryTickAndAChangeOutsideRunningIsDropped)
{
    start();
    app().auto_action(1);
    respond(0x8004);
    h323_service_stop(nullptr);
    EXPECT_EQ(app().state(), H323_APP_STOPPED);
    h323_config_change(nullptr, int(h323_config_item::global_settings), 0);
    EXPECT_EQ(app().state(), H323_APP_STOPPED);
    client.take();
    app().auto_action(2);
    EXPECT_EQ(stack.last("RemoveGk") != nullptr, true);
    respond(1);
    client.take();
    app().auto_action(3);
    app().auto_action(4);
    auto events = client.take();
    ASSERT_EQ(events.size(), 2u);
    for (const ClientEvent& e : events)
        EXPECT_EQ(e.lParam, (unsigned long)H323_SERVICE_STOPPED);
}

// The service on its own thread: the tick comes when it is due without any
// event (the step to the backup, the retry), and a command or a stack event
// from another thread wakes it where it sleeps with nothing due.
TEST_F(ShellTest, TheServiceThreadTicksWhenDueAndWhenWoken)
{
    app().set_retry_seconds_for_test(2);
    testing::internal::CaptureStdout();
    ASSERT_EQ(h323_service_init2(nullptr, 0, nullptr, &EventRecorder::callback, &client), 0);
    // However the test ends, the thread is gone before the stack's double.
    struct Exit
    {
        ~Exit()
        {
            h323_service_exit(nullptr);
            testing::internal::GetCapturedStdout();
        }
    } exit;
    const auto reported = [this](unsigned long status) {
        for (const ClientEvent& e : client.snapshot())
            if (e.message == H323_MSG_SERVICE_STATUS && e.lParam == status)
                return true;
        return false;
    };
    ASSERT_TRUE(WAIT_UNTIL(reported(H323_SERVICE_INITIALISED)));
    h323_service_start(nullptr);
    ASSERT_TRUE(WAIT_UNTIL(stack.count("RegisterGK") == 1));
    const auto failed = std::chrono::steady_clock::now();
    respond(0x8005); // the primary refuses: the backup is tried on a later tick
    ASSERT_TRUE(WAIT_UNTIL(stack.count("RegisterGK") == 2));
    respond(0x8001); // the backup does not answer: tried again 2 s after the first failure
    ASSERT_TRUE(WAIT_UNTIL(stack.count("RegisterGK") == 3));
    // Not before its time (the seconds are whole: more than one has passed).
    EXPECT_GT(std::chrono::steady_clock::now() - failed, std::chrono::seconds(1));
    EXPECT_EQ(stack.values("RegisterGK"), (std::vector<int>{0, 1, 1}));
    respond(0x8004);
    ASSERT_TRUE(WAIT_UNTIL(app().reg_state() == H323_REG_REGISTERED && app().resting_for_test()));
    // At rest; the account changes: unregistered, then registered with the primary.
    h323_config_change(nullptr, int(h323_config_item::line), 0);
    ASSERT_TRUE(WAIT_UNTIL(stack.count("RemoveGk") == 1));
    respond(1);
    ASSERT_TRUE(WAIT_UNTIL(stack.count("RegisterGK") == 4));
    respond(0x8004);
    h323_service_stop(nullptr);
    ASSERT_TRUE(WAIT_UNTIL(stack.count("RemoveGk") == 2));
    respond(1);
    ASSERT_TRUE(WAIT_UNTIL(reported(H323_SERVICE_STOPPED)));
    EXPECT_EQ(stack.values("RegisterGK"), (std::vector<int>{0, 1, 1, 0}));
}

TEST_F(ShellTest, NetworkReportsAndTheWouldChangeNoticeNeverBlock)
{
    start();
    app().auto_action(1);
    respond(0x8004);
    stack.addressValid = 0;
    h323_network_change(nullptr, 0, 7, 9); // 0x20001, 1, 2
    EXPECT_EQ(app().reg_state(), H323_REG_FAILED);
    EXPECT_EQ(app().net_ready(), 0);
    stack.addressValid = 1;
    h323_network_change(nullptr, 0, 0, 0);
    EXPECT_EQ(app().net_ready(), 1);
    EXPECT_EQ(stack.count("CheckNetWorkIsChange"), 1);

    respond(0x8004);
    stack.calls.clear();
    // The notice queues the unregistration and returns at once.
    h323_network_change(nullptr, H323_SYS_MSG_NET_WOULD_CHANGED, 0, 0);
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"RemoveGk"}));
    EXPECT_EQ(app().net_ready(), 0);

    h323_network_change(nullptr, H323_SYS_MSG_NOTIFY_IP_ADDRESS_CHANGED, 1, 8);
    EXPECT_EQ(app().state(), H323_APP_RESTART);
}

TEST_F(ShellTest, RegistrationResponsesSetTheState)
{
    // failure: why the endpoint says a registration failed; reason: what the
    // state tells the client (the last cause named while the state is failed).
    const struct
    {
        int code;
        int state;
        int failure = H323_REG_FAIL_NONE;
        int reason = H323_REG_FAIL_NONE;
    } cases[] = {{0, H323_REG_REGISTERING},
                 {1, H323_REG_UNREGISTERED},
                 {2, H323_REG_FAILED},
                 {9, H323_REG_FAILED, H323_REG_FAIL_AUTH, H323_REG_FAIL_AUTH},
                 {0x8003, H323_REG_FAILED, H323_REG_FAIL_NONE, H323_REG_FAIL_AUTH},
                 {0x8002, H323_REG_REGISTERING},
                 {0x8004, H323_REG_REGISTERED},
                 {0x8005, H323_REG_FAILED, H323_REG_FAIL_NO_RESPONSE, H323_REG_FAIL_NO_RESPONSE},
                 {0x9999, H323_REG_REGISTERING}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.code);
        if (c.code != 0x8003)
            app().set_state_for_test(H323_APP_RUNNING, H323_REG_REGISTERING);
        client.take();
        respond(c.code, c.failure);
        EXPECT_EQ(app().reg_state(), c.state);
        auto e = client.take();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].message, (unsigned)H323_MSG_ACCOUNT_STATE);
        EXPECT_EQ(e[0].lParam, (unsigned long)c.state);
        int32_t reason = -1;
        ASSERT_EQ(e[0].data.size(), sizeof reason);
        memcpy(&reason, e[0].data.data(), sizeof reason);
        EXPECT_EQ(reason, c.reason);
    }
    EXPECT_STREQ(h323_register_response_text(0x9999), "Unknown respone");
}

TEST_F(ShellTest, StackEventsBecomeClientEvents)
{
    struct Case
    {
        int event;
        int value;
        unsigned message;
        int dataInt; // -1: no data
    } cases[] = {
        {5, 3, H323_MSG_CALL_RELEASED_EARLY, 3}, {5, 4, H323_MSG_CALL_RELEASED, 4},
        {22, 0, H323_MSG_FAR_MUTE_OFF, -1},      {22, 1, H323_MSG_FAR_MUTE_ON, -1},
        {10, 0, H323_MSG_CONTENT_STATE, 1},      {11, 0, H323_MSG_CONTENT_STATE, 2},
        {12, 0, H323_MSG_CONTENT_STATE, 0},      {13, 5, H323_MSG_CAMERA_ACTION_START, 5},
        {6, 0, H323_MSG_CALL_HELD, -1},          {7, 0, H323_MSG_CALL_RESUMED, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.event);
        client.take();
        h323_event_handler(c.event, 0x8000042, &c.value);
        auto e = client.take();
        ASSERT_EQ(e.size(), 1u);
        EXPECT_EQ(e[0].message, c.message);
        EXPECT_EQ(e[0].lParam, 0x8000042ul) << "the event carries the call id";
        if (c.dataInt < 0)
            EXPECT_TRUE(e[0].data.empty());
        else
        {
            ASSERT_EQ(e[0].data.size(), 4u);
            int v;
            memcpy(&v, e[0].data.data(), 4);
            EXPECT_EQ(v, c.dataInt);
        }
    }
    client.take();
    h323_event_handler(8, 1, nullptr);
    h323_event_handler(99, 1, nullptr); // no such event
    EXPECT_TRUE(client.take().empty());
    h323_event_handler(2, 7, "Alice");
    auto e = client.take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(std::string(e[0].data.begin(), e[0].data.end()), std::string("Alice", 6));
    h323_event_handler(29, 0, nullptr);
    e = client.take();
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].message, (unsigned)H323_MSG_SERVICE_STATUS);
    EXPECT_EQ(e[0].lParam, 5ul);
}

TEST(CallIds, RunFromTheBaseAndWrapAfterTheLastOne)
{
    h323_set_cid_counter_for_test(0x8000000);
    EXPECT_EQ(alloc_cid(), 0x8000001);
    h323_set_cid_counter_for_test(0x8FFFFFD);
    EXPECT_EQ(alloc_cid(), 0x8FFFFFE);
    EXPECT_EQ(alloc_cid(), 0x8000000);
    EXPECT_EQ(h323_call_new_cid(nullptr), 0x8000001);
}
} // namespace
