// The shell's housekeeping rounds on fake ticks, its states and reports,
// and the service on its own thread.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "shell_fixture.h"
#include "sip_client.h"
#include "sip_log.h"
#include "wait_until.h"

namespace
{
class ShellLoop : public shellTest
{
protected:
    void enableLine(int line, const char* user)
    {
        const std::string n = std::to_string(line + 1);
        set("account." + n + ".enable", "1", "0");
        set("account." + n + ".user_name", user, "");
    }
    // The settings changed and 100 rounds run from `tick`: the line
    // registers (refusal 0), or it is never loaded and its failure is told
    // once with that code (and text, when given).
    void reloadAndExpect(uint32_t& tick, int refusal, const char* text)
    {
        app_cfg_change(app, 2, 0);
        sipuaDouble::get().log.clear();
        const size_t reports = events(SIP_REG_UPDATE_REGISTER).size();
        for (const uint32_t until = tick + 100; tick <= until; ++tick)
            app_auto_action(app, tick);
        if (refusal == 0)
        {
            EXPECT_EQ(ua("sipua_register_open"), std::vector<std::string>{"sipua_register_open 0"});
            return;
        }
        EXPECT_TRUE(ua("line_load").empty());
        EXPECT_TRUE(ua("sipua_register_open").empty());
        ASSERT_EQ(events(SIP_REG_UPDATE_REGISTER).size(), reports + 1) << "told once";
        const clientEvent told = events(SIP_REG_UPDATE_REGISTER).back();
        EXPECT_EQ(told.lparam, 3u);
        sip_reason_info reason{};
        ASSERT_EQ(told.data.size(), sizeof reason);
        memcpy(&reason, told.data.data(), sizeof reason);
        EXPECT_EQ(reason.code, refusal);
        if (text != nullptr)
            EXPECT_EQ(std::string(reason.text), text);
    }
    // A start whose user agent cannot be made (ticks 1 and 2).
    void startFailing()
    {
        sipuaDouble::get().create_fails = true;
        app_start_service(app);
        app_auto_action(app, 1);
        app_auto_action(app, 2);
    }
    std::vector<int> statuses()
    {
        std::vector<int> out;
        for (const clientEvent& e : events(SIP_MSG_UPDATE_SERVICE_STATUS))
            out.push_back(static_cast<int>(e.wparam));
        return out;
    }
};

TEST_F(ShellLoop, FirstRunningRoundLoadsAndRegistersEnabledLines)
{
    enableLine(0, "alice");
    enableLine(4, "erin");
    set("sip.listen_port", "5070", "5060");
    set("sip.tls_listen_port", "5070", "5061");
    startRunning();
    EXPECT_EQ(statuses(), std::vector<int>{SIP_SERVICE_RUNNING});
    // Equal ports: the TLS port moves up by one.
    EXPECT_EQ(ua("create"), std::vector<std::string>{"create 5070 5071 30323 17 state=0"});
    // The agent is made with its call layer, so it can place and take calls.
    EXPECT_EQ(sipuaDouble::get().created_with_call_layer, 1);
    EXPECT_EQ(ua("load_phone_ctx"), std::vector<std::string>{"load_phone_ctx log_level=3"});
    ASSERT_EQ(app_auto_action(app, 1), 0);
    EXPECT_EQ(ua("line_load"),
              (std::vector<std::string>{"line_load 0 enable=1 user=alice", "line_load 4 enable=1 user=erin"}));
    EXPECT_EQ(ua("sipua_register_open"),
              (std::vector<std::string>{"sipua_register_open 0", "sipua_register_open 4"}));
    EXPECT_EQ(app->line_info[0].reg_state, 1);
    EXPECT_EQ(app->line_info[0].retry_expire, 60u);
    EXPECT_EQ(app->line_info[0].unreg_timeout, 8u);
    EXPECT_EQ(app->line_info[1].loaded, 0);
    EXPECT_EQ(app->line_info[1].cfg_dirty, 0);
    EXPECT_NE(app->line_info[0].magic, app->line_info[4].magic);
}

TEST_F(ShellLoop, FailedRegistrationRetriesAfterRetryExpire)
{
    enableLine(0, "alice");
    startRunning();
    app_auto_action(app, 1);
    // The user agent reports a failure and a retry time of 30 s: 60 ticks.
    app_evt_cb(app, nullptr, 0, 3, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    app_evt_cb(app, nullptr, 0, 30, SIP_REG_UPDATE_RETRY_TIME, nullptr, 0);
    ASSERT_EQ(app->line_info[0].reg_state, 3);
    EXPECT_EQ(app->line_info[0].retry_expire, 60u);
    EXPECT_TRUE(events(SIP_REG_UPDATE_RETRY_TIME).empty());
    sipuaDouble::get().log.clear();
    app_auto_action(app, 100); // first round that sees the failure
    // The loop sleeps until the retry is due.
    EXPECT_EQ(app->next_round.load(), 161u);
    for (uint32_t tick = 101; tick <= 160; ++tick)
        app_auto_action(app, tick);
    EXPECT_TRUE(ua("sipua_register_open").empty());
    EXPECT_EQ(app->next_round.load(), 161u);
    app_auto_action(app, 161);
    EXPECT_EQ(ua("sipua_register_open"), std::vector<std::string>{"sipua_register_open 0"});
    EXPECT_EQ(app->line_info[0].failed_tick, 0u);
    // Registering: the agent's report is what comes next.
    EXPECT_EQ(app->next_round.load(), SIP_ROUND_IDLE);
}

// At rest nothing is due: the loop sleeps until an event. A line the
// registrar refused, or one asked to unregister, waits for the client too.
TEST_F(ShellLoop, NoRoundIsDueAtRest)
{
    enableLine(0, "alice");
    enableLine(1, "bob");
    enableLine(2, "carol");
    startRunning();
    app_auto_action(app, 1); // loads the lines: the next tick sees how that went
    EXPECT_EQ(app->next_round.load(), 2u);
    app_auto_action(app, 2);
    EXPECT_EQ(app->next_round.load(), SIP_ROUND_IDLE) << "registering";
    sip_reason_info refused;
    sip_reason_info_fill(&refused, 0, 403, "refused");
    app_evt_cb(app, nullptr, 0, 2, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    app_evt_cb(app, nullptr, 1, 3, SIP_REG_UPDATE_REGISTER, &refused, sizeof(refused));
    app_evt_cb(app, nullptr, 2, 5, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    sip_call_ipc_event(nullptr, SIP_C2S_REG_DO_UNREGISTER, 2, 0, nullptr, 0);
    sipuaDouble::get().log.clear();
    app_auto_action(app, 3);
    EXPECT_EQ(app->next_round.load(), SIP_ROUND_IDLE);
    EXPECT_TRUE(ua().empty());
    // A stopped service too.
    app_stop_service(app);
    app_auto_action(app, 4); // registered line 0 unregisters
    app_evt_cb(app, nullptr, 0, 5, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    app_auto_action(app, 5);
    ASSERT_EQ(app->ua_state.load(), SIP_UA_STOPPED);
    app_auto_action(app, 6);
    EXPECT_EQ(app->next_round.load(), SIP_ROUND_IDLE);
}

// A login the registrar refused is not tried again on the timer (that is how
// accounts get locked); a changed account is loaded and registered at once.
TEST_F(ShellLoop, RefusedLoginWaitsForChangedSettings)
{
    const struct
    {
        int code;
        bool retried;
    } rows[] = {{401, false}, {403, false}, {407, false}, {500, true}, {408, true}};
    enableLine(0, "alice");
    startRunning();
    uint32_t tick = 1;
    app_auto_action(app, tick);
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.code);
        sip_reason_info reason;
        sip_reason_info_fill(&reason, 0, r.code, "refused");
        app_evt_cb(app, nullptr, 0, 3, SIP_REG_UPDATE_REGISTER, &reason, sizeof(reason));
        ASSERT_EQ(app->line_info[0].reg_state, 3);
        sipuaDouble::get().log.clear();
        const uint32_t failed = ++tick;
        for (; tick <= failed + 200; ++tick) // well past the 60 ticks of the retry time
            app_auto_action(app, tick);
        EXPECT_EQ(ua("sipua_register_open").size(), r.retried ? 1u : 0u);
    }

    // The store tells of one save more than once: a reload with the same
    // settings keeps the refusal (and says so again) instead of logging in.
    sip_reason_info reason;
    sip_reason_info_fill(&reason, 0, 401, "refused");
    app_evt_cb(app, nullptr, 0, 3, SIP_REG_UPDATE_REGISTER, &reason, sizeof(reason));
    app_auto_action(app, ++tick);
    const size_t reports = events(SIP_REG_UPDATE_REGISTER).size();
    app_cfg_change(app, 2, 0);
    sipuaDouble::get().log.clear();
    for (const uint32_t until = tick + 5; tick <= until; ++tick)
        app_auto_action(app, tick);
    EXPECT_EQ(ua("line_load"), std::vector<std::string>{"line_load 0 enable=1 user=alice"});
    EXPECT_TRUE(ua("sipua_register_open").empty());
    ASSERT_EQ(events(SIP_REG_UPDATE_REGISTER).size(), reports + 1);
    EXPECT_EQ(events(SIP_REG_UPDATE_REGISTER).back().lparam, 3u);
    EXPECT_EQ(app->line_info[0].reg_state, 3);

    // The password changed on the settings page: the line is loaded again and registers.
    set("account.1.password", "n3w", "");
    app_cfg_change(app, 2, 0);
    sipuaDouble::get().log.clear();
    for (const uint32_t until = tick + 5; tick <= until; ++tick)
        app_auto_action(app, tick);
    EXPECT_EQ(ua("line_load"), std::vector<std::string>{"line_load 0 enable=1 user=alice"});
    EXPECT_EQ(ua("sipua_register_open"), std::vector<std::string>{"sipua_register_open 0"});
    EXPECT_EQ(app->line_info[0].auth_refused, 0);
}

// A server setting that is not a host (a URI parameter typed after it) is
// refused with its own reason and never tried; a corrected one registers.
TEST_F(ShellLoop, ServerWithUriParametersIsRefusedUntilCorrected)
{
    enableLine(0, "alice");
    const struct
    {
        const char* server;
        bool usable;
    } cases[] = {
        {"10.0.0.1;transport=tls", false},
        {"sip.example.org;transport=tcp", false},
        {"a b", false},
        {"<sip:x>", false},
        {"alice@example.org", false},
        {"sip.example.org", true},
        {"10.0.0.1:5071", true},
        {"[2001:db8::1]:5061", true},
    };
    set("account.1.sip_server.1.address", cases[0].server, "");
    startRunning();
    uint32_t tick = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.server);
        set("account.1.sip_server.1.address", c.server, "");
        reloadAndExpect(tick, c.usable ? 0 : SIP_REASON_BAD_SERVER_ADDRESS, nullptr);
    }
}

// An account setting a person writes by hand is read with its range: a value
// outside it fails the account with the setting named, and the account is
// never loaded with a guess; an empty value keeps the default and registers.
TEST_F(ShellLoop, AccountValueOutsideItsRangeIsRefusedByName)
{
    enableLine(0, "alice");
    set("account.1.sip_server.1.address", "sip.example.org", "");
    const struct
    {
        const char* key; // within the account's section
        const char* value;
        bool usable;
    } cases[] = {
        {"sip_server.1.transport_type", "7", false},
        {"sip_server.1.transport_type", "-1", false},
        {"sip_server.1.transport_type", "abc", false},
        {"sip_server.1.transport_type", "1x", false},
        {"sip_server.1.transport_type", "99999999999999999999", false},
        {"sip_server.1.transport_type", " 2 ", true},
        {"sip_server.1.transport_type", "", true},
        {"sip_server.1.port", "0", false},
        {"sip_server.1.port", "70000", false},
        {"sip_server.1.port", "5060.5", false},
        {"sip_server.1.port", "65535", true},
        {"srtp_encryption", "9", false},
        {"srtp_encryption", "- 1", false},
        {"srtp_encryption", "2", true},
    };
    startRunning();
    uint32_t tick = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(std::string(c.key) + " = \"" + c.value + "\"");
        set(std::string("account.1.") + c.key, c.value, "");
        reloadAndExpect(tick, c.usable ? 0 : SIP_REASON_BAD_SETTING,
                        (std::string(c.key) + " = " + c.value).c_str());
        set(std::string("account.1.") + c.key, "", "");
    }
}

TEST_F(ShellLoop, ChangedRegisteredLineUnregistersFirst)
{
    enableLine(0, "alice");
    startRunning();
    app_auto_action(app, 1);
    app_evt_cb(app, nullptr, 0, 2, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    set("account.1.user_name", "alice2", "");
    app_cfg_change(app, 2, 0);
    sipuaDouble::get().log.clear();
    app_auto_action(app, 10);
    EXPECT_EQ(ua(), std::vector<std::string>{"sipua_register_close 0"});
    EXPECT_EQ(app->next_round.load(), 19u) << "the unregistration's time-out, 8 ticks";
    app_auto_action(app, 11); // still unregistering: waits
    EXPECT_TRUE(ua("line_load").empty());
    app_evt_cb(app, nullptr, 0, 5, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    app_auto_action(app, 12);
    EXPECT_EQ(ua("line_unload"), std::vector<std::string>{"line_unload 0"});
    EXPECT_EQ(ua("line_load"), std::vector<std::string>{"line_load 0 enable=1 user=alice2"});
}

// A registered line whose account file was written again stays registered
// when only its media formats (or nothing) changed: a call placed meanwhile
// is never refused. Anything it registers with reloads it.
struct RewrittenSetting
{
    const char* what;
    const char* key; // the setting written, or none
    const char* value;
    bool reloaded;
    const char* inPlace; // the first codec the agent is given in place; "" any; none: not given
};

class RewrittenSettings : public ShellLoop, public ::testing::WithParamInterface<RewrittenSetting>
{
};

TEST_P(RewrittenSettings, ReloadARegisteredLineOnlyWhenItsAccountChanged)
{
    const RewrittenSetting& r = GetParam();
    enableLine(0, "alice");
    set("account.1.codec.1.enable", "1", "0");
    set("account.1.codec.1.priority", "1", "0");
    set("account.1.codec.1.payload_type", "PCMA", "");
    set("account.1.codec.1.rtpmap", "8", "0");
    startRunning();
    app_auto_action(app, 1);
    app_evt_cb(app, nullptr, 0, 2, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    ASSERT_EQ(app->line_info[0].reg_state, 2);
    if (r.key != nullptr)
        set(r.key, r.value, "");
    app_cfg_change(app, 2, 0);
    sipuaDouble::get().log.clear();
    app_auto_action(app, 10);
    if (r.reloaded)
    {
        EXPECT_EQ(ua("sipua_register_close"), std::vector<std::string>{"sipua_register_close 0"});
        EXPECT_TRUE(ua("modify_line_cfg").empty());
        return;
    }
    EXPECT_TRUE(ua("sipua_register_close").empty());
    EXPECT_TRUE(ua("line_unload").empty());
    EXPECT_EQ(app->line_info[0].reg_state, 2);
    EXPECT_EQ(app->line_info[0].cfg_dirty, 0);
    if (r.inPlace == nullptr)
        EXPECT_TRUE(ua("modify_line_cfg").empty());
    else if (*r.inPlace != 0)
        EXPECT_EQ(ua("modify_line_cfg"),
                  std::vector<std::string>{std::string("modify_line_cfg 0 1 codec0=") + r.inPlace});
    else
        EXPECT_EQ(ua("modify_line_cfg").size(), 1u);
    // A later change of the account itself still reloads the line.
    set("account.1.password", "other", "");
    app_cfg_change(app, 2, 0);
    sipuaDouble::get().log.clear();
    app_auto_action(app, 11);
    EXPECT_EQ(ua("sipua_register_close"), std::vector<std::string>{"sipua_register_close 0"});
}

INSTANTIATE_TEST_SUITE_P(
    Settings, RewrittenSettings,
    ::testing::Values(RewrittenSetting{"nothing", nullptr, nullptr, false, nullptr},
                      RewrittenSetting{"capability", "account.1.media.capset", "fpr=30;v=2", false, ""},
                      RewrittenSetting{"audio_format", "account.1.codec.1.payload_type", "PCMU", false,
                                       "PCMU"},
                      RewrittenSetting{"password", "account.1.password", "n3w", true, nullptr},
                      RewrittenSetting{"user_name", "account.1.user_name", "alice2", true, nullptr},
                      RewrittenSetting{"switched_off", "account.1.enable", "0", true, nullptr}),
    [](const ::testing::TestParamInfo<RewrittenSetting>& info) { return std::string(info.param.what); });

TEST_F(ShellLoop, ARegistrationReportOlderThanAReloadRequestDoesNotUndoIt)
{
    enableLine(0, "alice");
    startRunning();
    app_auto_action(app, 1);
    // The agent's thread copies the line for its report; TalkD asks for a registration before the
    // report is applied.
    sip_line_info_t report = app->line_info[0];
    report.reg_state = 2;
    sip_call_ipc_event(nullptr, SIP_C2S_REG_DO_REGISTER, 0, 0, nullptr, 0);
    sip_call_ipc_event(nullptr, SIP_S2S_M2M_REG_STATUS_CHANGE, 0, 0, &report, sizeof(report));
    EXPECT_EQ(app->line_info[0].reg_state, 2);
    EXPECT_EQ(app->line_info[0].cfg_dirty, 1);
    sipuaDouble::get().log.clear();
    app_auto_action(app, 2);
    EXPECT_EQ(ua("sipua_register_close"), std::vector<std::string>{"sipua_register_close 0"});
}

TEST_F(ShellLoop, LinesEditedByTheAgentAndTalkDWhileTheShellRuns)
{
    enableLine(0, "alice");
    enableLine(1, "bob");
    startRunning();
    app_auto_action(app, 1);
    std::atomic<bool> stop{false};
    std::thread agent([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            app_evt_cb(app, nullptr, i % 2, i % 3 == 0 ? 3 : 2, SIP_REG_UPDATE_REGISTER, nullptr, 0);
            app_evt_cb(app, nullptr, i % 2, 30, SIP_REG_UPDATE_RETRY_TIME, nullptr, 0);
        }
    });
    std::thread talkd([&] {
        for (int i = 0; !stop.load(); ++i)
        {
            sip_call_ipc_event(nullptr, SIP_C2S_REG_GET_STATUS, i % 2, 0, nullptr, 0);
            sip_call_ipc_event(nullptr, i % 2 ? SIP_C2S_REG_DO_REGISTER : SIP_C2S_REG_DO_UNREGISTER, i % 2, 0,
                               nullptr, 0);
            app_cfg_change(app, 2, i % 2);
        }
    });
    for (uint32_t tick = 2; tick < 300; ++tick)
        app_auto_action(app, tick);
    stop.store(true);
    agent.join();
    talkd.join();
    // Settled: an unregistered line asked to register is reloaded on the next round (line 0 may be
    // reloaded too, as the last request left it).
    app_evt_cb(app, nullptr, 1, 5, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    app_cfg_change(app, 2, 1);
    sipuaDouble::get().log.clear();
    app_auto_action(app, 400);
    EXPECT_THAT(ua("line_load"), ::testing::Contains("line_load 1 enable=1 user=bob"));
    EXPECT_EQ(app->line_info[1].reg_state, 1);
}

TEST_F(ShellLoop, StopWaitsForStuckLinesThenReportsStopped)
{
    enableLine(0, "alice");
    startRunning();
    app_auto_action(app, 1); // line 0 registering (state 1), unreg_timeout 8 ticks
    ASSERT_EQ(app_stop_service(app), 0);
    ASSERT_EQ(app->ua_state.load(), SIP_UA_STOPPING);
    for (uint32_t tick = 20; tick <= 28; ++tick)
        app_auto_action(app, tick);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_STOPPING);
    EXPECT_EQ(app->next_round.load(), 29u);
    app_auto_action(app, 29);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_STOPPED);
    EXPECT_EQ(ua("destroy").size(), 1u);
    EXPECT_EQ(statuses(), (std::vector<int>{SIP_SERVICE_RUNNING, SIP_SERVICE_STOPPED}));

    // A second stop reports the stopped state again; a start rebuilds the user agent.
    app_stop_service(app);
    EXPECT_EQ(statuses().back(), SIP_SERVICE_STOPPED);
    app_start_service(app);
    app_auto_action(app, 30); // 0 -> 3
    app_auto_action(app, 31); // wind-down done, created again
    EXPECT_EQ(app->ua_state.load(), SIP_UA_RUNNING);
    EXPECT_EQ(ua("create").size(), 2u);
    EXPECT_EQ(statuses().back(), SIP_SERVICE_RUNNING);
}

TEST_F(ShellLoop, FailedCreationReportsStartFailure)
{
    startFailing();
    EXPECT_EQ(app->ua_state.load(), SIP_UA_FAILED);
    EXPECT_EQ(statuses(), std::vector<int>{SIP_SERVICE_START_FAILED});
    // Only a network change brings it back to a reload.
    EXPECT_EQ(app_cfg_change(app, 2, 0), -1);
    sipuaDouble::get().network_changed = 1;
    EXPECT_EQ(app_cfg_change(app, 5, 0), 1);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_RELOADING);
}

// The ordered stop of a program whose SIP service never came up: the client
// waits for the stopped report, which a failed service gives once it has
// wound down what it made, and a stopped one gives at once.
TEST_F(ShellLoop, StopOfAFailedServiceReportsStopped)
{
    startFailing();
    ASSERT_EQ(app->ua_state.load(), SIP_UA_FAILED);
    ASSERT_EQ(app_stop_service(app), 0);
    app_auto_action(app, 3);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_STOPPED);
    EXPECT_EQ(statuses(), (std::vector<int>{SIP_SERVICE_START_FAILED, SIP_SERVICE_STOPPED}));
    app_stop_service(app);
    EXPECT_EQ(statuses().back(), SIP_SERVICE_STOPPED);
}

TEST(CallIds, RunFrom8001AndWrap)
{
    int first = 0;
    app_alloc_cid(&first);
    int id = first;
    while (id != 0xFFFF)
        app_alloc_cid(&id);
    app_alloc_cid(&id);
    EXPECT_EQ(id, 0x8001);
}

// The whole service on its own thread, as the call core starts it.
class ServiceThread : public testSettings
{
protected:
    static long onEvent(void* user, unsigned message, unsigned long wparam, unsigned long, const void*, int)
    {
        auto* self = static_cast<ServiceThread*>(user);
        if (message == SIP_MSG_UPDATE_SERVICE_STATUS)
        {
            std::lock_guard<std::mutex> guard(self->lock);
            self->statuses.push_back(static_cast<int>(wparam));
        }
        return 0;
    }
    int lastStatus()
    {
        std::lock_guard<std::mutex> guard(lock);
        return statuses.empty() ? -1 : statuses.back();
    }
    std::mutex lock;
    std::vector<int> statuses;
};

TEST_F(ServiceThread, StartsRunsAndExits)
{
    sipuaDouble::get().reset();
    testing::internal::CaptureStdout();
    {
        // The caller's arguments are gone before the service thread reads them.
        std::vector<std::string> text = {"sip", "-l", "any=6", "-m", "stdout"};
        std::vector<char*> argv;
        for (std::string& s : text)
            argv.push_back(s.data());
        argv.push_back(nullptr);
        ASSERT_EQ(sip_service_init2(nullptr, 5, argv.data(), onEvent, this), 0);
        for (std::string& s : text)
            s.assign(s.size(), 'x');
    }
    ASSERT_EQ(sip_service_start(nullptr), 0);
    ASSERT_TRUE(WAIT_UNTIL(lastStatus() == SIP_SERVICE_RUNNING));
    EXPECT_EQ(sip_log_get(SIP_LOG_APP), 6);
    ASSERT_EQ(sip_service_stop(nullptr), 0);
    ASSERT_TRUE(WAIT_UNTIL(lastStatus() == SIP_SERVICE_STOPPED));
    EXPECT_EQ(sip_service_exit(nullptr), 0); // joins the service thread
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(statuses.back(), SIP_SERVICE_EXITED);
    // Ctrl+C stays with the application: the service installed no handler.
    struct sigaction current{};
    ASSERT_EQ(sigaction(SIGINT, nullptr, &current), 0);
    EXPECT_EQ(current.sa_handler, SIG_DFL);
    sip_log_exit();
}

// TalkD stops the service from its own thread while the service thread is
// making the agent of a start: the stop holds. The new agent is wound down and
// the stop reported, where the start's end used to undo it (the service then
// ran on, unreported, and nobody joined its thread).
TEST_F(ServiceThread, AStopThatLandsWhileTheAgentIsMadeHolds)
{
    sipuaDouble::get().reset();
    std::atomic<int> nCreated{0};
    std::atomic<int> nStopResult{-1};
    sipuaDouble::get().on_request = [&nCreated, &nStopResult](const std::string& line) {
        // The first agent is made as the service comes up, the second by the start.
        if (line.rfind("create", 0) == 0 && ++nCreated == 2)
            std::thread([&nStopResult] { nStopResult = sip_service_stop(nullptr); }).join();
    };
    testing::internal::CaptureStdout();
    ASSERT_EQ(sip_service_init2(nullptr, 0, nullptr, onEvent, this), 0);
    ASSERT_EQ(sip_service_start(nullptr), 0);
    const bool bStopped = WAIT_UNTIL(lastStatus() == SIP_SERVICE_STOPPED);
    EXPECT_EQ(sip_service_exit(nullptr), 0); // joins the service thread: the hook is not called after
    testing::internal::GetCapturedStdout();
    sipuaDouble::get().on_request = nullptr;
    ASSERT_TRUE(bStopped) << "the stop was lost";
    EXPECT_EQ(nStopResult.load(), 0);
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(std::count(statuses.begin(), statuses.end(), SIP_SERVICE_RUNNING), 0);
    EXPECT_EQ(sipuaDouble::get().calls("destroy").size(), 2u) << "both agents destroyed";
    sip_log_exit();
}

// The service on its thread with line 1 enabled, started and registering.
class SleepingLoop : public ServiceThread
{
protected:
    void SetUp() override
    {
        ServiceThread::SetUp();
        sipuaDouble::get().reset();
        set("account.1.enable", "1", "0");
        set("account.1.user_name", "alice", "");
        testing::internal::CaptureStdout();
        ASSERT_EQ(sip_service_init2(nullptr, 0, nullptr, onEvent, this), 0);
        ASSERT_EQ(sip_service_start(nullptr), 0);
        ASSERT_TRUE(WAIT_UNTIL(registrations() == 1));
    }
    void TearDown() override
    {
        EXPECT_EQ(sip_service_exit(nullptr), 0);
        testing::internal::GetCapturedStdout();
        sip_log_exit();
        sipuaDouble::get().reset();
        ServiceThread::TearDown();
    }
    static size_t registrations() { return sipuaDouble::get().calls("sipua_register_open 0").size(); }
    // The agent's report of line 1, as its thread gives it.
    static void report(int state)
    {
        app_evt_cb(app_get_context(), nullptr, 0, state, SIP_REG_UPDATE_REGISTER, nullptr, 0);
    }
    // Once the line is in `state` and the loop sleeps with nothing due or asked: only an event wakes it.
    static bool restsIn(int state)
    {
        if (sip_call_ipc_event(nullptr, SIP_C2S_REG_GET_STATUS, 0, 0, nullptr, 0) != state)
            return false;
        sip_app_t* app = app_get_context();
        std::lock_guard<std::mutex> guard(app->wake_lock);
        return app->resting && !app->round_asked;
    }
};

// A failed registration's retry is due at its time: the loop sleeps until
// then, not until an event that never comes.
TEST_F(SleepingLoop, RetriesAFailedRegistrationAtItsTime)
{
    app_evt_cb(app_get_context(), nullptr, 0, 1, SIP_REG_UPDATE_RETRY_TIME, nullptr, 0); // 1 s: 2 ticks
    const auto failed = std::chrono::steady_clock::now();
    report(3);
    ASSERT_TRUE(WAIT_UNTIL(registrations() == 2));
    // Not before its time: more than two ticks after the failure.
    EXPECT_GE(std::chrono::steady_clock::now() - failed, std::chrono::seconds(1));
}

// The network came back (TalkD hears it from the interface watcher): a failed
// line does not wait out its retry time.
TEST_F(SleepingLoop, TheNetworkBackRetriesAFailedRegistrationAtOnce)
{
    app_evt_cb(app_get_context(), nullptr, 0, 3600, SIP_REG_UPDATE_RETRY_TIME, nullptr, 0); // an hour
    report(3);
    ASSERT_TRUE(WAIT_UNTIL(sip_call_ipc_event(nullptr, SIP_C2S_REG_GET_STATUS, 0, 0, nullptr, 0) == 3));
    EXPECT_EQ(registrations(), 1u);
    sip_call_ipc_event(nullptr, SYS_MSG_NOTIFY_NETWORK_STATUS, 1, 2, nullptr, 0);
    ASSERT_TRUE(WAIT_UNTIL(registrations() == 2));
}

// Work given from another thread wakes the loop where it sleeps with nothing due.
TEST_F(SleepingLoop, WakesForWorkGivenByAnotherThread)
{
    report(2);
    ASSERT_TRUE(WAIT_UNTIL(restsIn(2)));
    // TalkD asks for the line to unregister; the agent reports it done.
    sip_call_ipc_event(nullptr, SIP_C2S_REG_DO_UNREGISTER, 0, 0, nullptr, 0);
    ASSERT_TRUE(WAIT_UNTIL(sipuaDouble::get().calls("sipua_register_close 0").size() == 1));
    report(5);
    ASSERT_TRUE(WAIT_UNTIL(restsIn(5)));
    // The account is edited: the line is loaded again and registers.
    set("account.1.user_name", "alice2", "");
    app_cfg_change(app_get_context(), 2, 0);
    ASSERT_TRUE(WAIT_UNTIL(registrations() == 2));
    EXPECT_THAT(sipuaDouble::get().calls("line_load"),
                ::testing::Contains("line_load 0 enable=1 user=alice2"));
    // A stop winds the line down at once and reports.
    report(2);
    ASSERT_TRUE(WAIT_UNTIL(restsIn(2)));
    ASSERT_EQ(sip_service_stop(nullptr), 0);
    ASSERT_TRUE(WAIT_UNTIL(sipuaDouble::get().calls("sipua_register_close 0").size() == 2));
    report(5);
    ASSERT_TRUE(WAIT_UNTIL(lastStatus() == SIP_SERVICE_STOPPED));
}

TEST_F(ServiceThread, RefusesTheUiAgentArguments)
{
    static char a0[] = "sip", a1[] = "-s", a2[] = "x", a3[] = "-p", a4[] = "y";
    static char* argv[] = {a0, a1, a2, a3, a4, nullptr};
    testing::internal::CaptureStdout();
    EXPECT_EQ(sip_service_init3(nullptr, 5, argv, onEvent, this), -1);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("App ui agent no support!"), std::string::npos);
    EXPECT_TRUE(statuses.empty());
}
} // namespace
