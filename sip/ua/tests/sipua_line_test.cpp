// Lines: loading repairs and completes the configuration; messages find
// their line; the fail-over decisions and retry times.
#include "agent_fixture.h"
#include "eCore_call.h"
#include "eCore_reg.h"
#include "sipua_dsskey.h"
#include "sipua_timer.h"
#include "sipua_call_layer.h"
#include "udp_peer.h"
#include "ecore_call_internal.h"

#include <algorithm>

namespace
{
using Lines = agentTest;

TEST_F(Lines, LoadingChoosesServersAndRepairsSettings)
{
    ASSERT_EQ(0, create(4));
    // User at domain: the domain becomes server 1, the old server the outbound proxy.
    line_cfg a = testLine("bob@example.test", {{"192.0.2.10", 5060}});
    a.keepalive_time = 10;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &a, 0));
    const sipua_line_t& l0 = agent()->sip_lines[0];
    EXPECT_STREQ("bob", l0.cfg->user_name);
    EXPECT_STREQ("example.test", l0.cfg->server[0].server);
    EXPECT_STREQ("192.0.2.10", l0.cfg->outbound[0].server);
    EXPECT_EQ(1, l0.cfg->use_outbound);
    EXPECT_EQ(1, l0.outbound_cnt);
    EXPECT_EQ(15000, l0.cfg->keepalive_time);

    // Fail-over type with servers 2 and 3 only: server 2 is the one in use.
    line_cfg b = testLine("carol", {{"", 0}, {"192.0.2.20", 5060}, {"192.0.2.30", 5060}});
    ASSERT_EQ(0, sipua_line_load(ua, 1, &b, 0));
    const sipua_line_t& l1 = agent()->sip_lines[1];
    EXPECT_EQ(1, l1.server_idx);
    EXPECT_EQ(1, l1.master_idx);
    EXPECT_EQ(1, l1.server_info[1].active);
    EXPECT_EQ(0, l1.server_info[2].active);
    EXPECT_EQ(1, l1.server_active_cnt);
    EXPECT_EQ(2, l1.server_enable_cnt);

    // Loopback servers are never used; the same server twice counts but is not used.
    line_cfg c = testLine("dave", {{"127.0.0.1", 5060}, {"PBX.test", 5060}, {"pbx.TEST", 5060}});
    c.redundancy_type = 0;
    c.keepalive_time = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 2, &c, 0));
    const sipua_line_t& l2 = agent()->sip_lines[2];
    EXPECT_EQ(0, l2.server_info[0].enable);
    EXPECT_EQ(1, l2.server_info[1].enable);
    EXPECT_EQ(0, l2.server_info[2].enable);
    EXPECT_EQ(2, l2.server_enable_cnt);
    EXPECT_EQ(0, l2.cfg->keepalive_time);

    // No user name: no server.
    line_cfg d = testLine("", {{"192.0.2.40", 5060}});
    ASSERT_EQ(0, sipua_line_load(ua, 3, &d, 0));
    EXPECT_EQ(0, agent()->sip_lines[3].server_enable_cnt);

    EXPECT_EQ(-2, sipua_line_load(ua, 4, &a, 0));
    line_cfg back{};
    ASSERT_EQ(0, sipua_line_get_cfg(ua, 0, &back));
    EXPECT_STREQ("bob", back.user_name);
}

core_message_t* parse(const std::string& text)
{
    core_message_t* msg = nullptr;
    EXPECT_EQ(0, core_message_parse(&msg, text.data(), text.size()));
    return msg;
}

TEST_F(Lines, MessagesFindTheirLine)
{
    ASSERT_EQ(0, create(3));
    line_cfg a = testLine("alice", {{"pbx.test", 5060}, {"backup.test", 5060}});
    line_cfg b = testLine("bob", {{"other.test", 5060}});
    ASSERT_EQ(0, sipua_line_load(ua, 0, &a, 0));
    ASSERT_EQ(0, sipua_line_load(ua, 1, &b, 0));
    snprintf(agent()->sip_lines[0].server_info[1].reg_line, 16, "abcdef");
    eCore_t* core = agent()->s_eCores[0];
    struct row_t
    {
        const char* what;
        const char* ruri;
        const char* to;
        int want_line;
        int want_server;
    };
    const row_t rows[] = {
        {"line parameter", "sip:x@10.0.0.9;line=abc", "sip:nobody@nowhere.test", 0, 1},
        {"user and host", "sip:x@10.0.0.9", "sip:bob@other.test", 1, 0},
        {"user and second server", "sip:x@10.0.0.9", "sip:ALICE@backup.test", 0, 1},
        {"user only", "sip:x@10.0.0.9", "sip:bob@elsewhere.test", 1, 1 - 1},
        {"host only", "sip:x@10.0.0.9", "sip:zed@pbx.test", 0, 0},
        {"nothing matches", "sip:x@10.0.0.9", "sip:zed@nowhere.test", -1, -1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        core_message_t* msg = parse(std::string("INVITE ") + r.ruri +
                                    " SIP/2.0\r\nVia: SIP/2.0/UDP 10.0.0.1;branch=z9hG4bK1\r\nFrom: <sip:c@10.0.0.1>;tag=1\r\n"
                                    "To: <" + r.to + ">\r\nCall-ID: 1@x\r\nCSeq: 1 INVITE\r\nContent-Length: 0\r\n\r\n");
        ASSERT_NE(nullptr, msg);
        msg->received = 1;
        int server = -7;
        sipua_line_t* line = sipua_find_line(core, msg, &server);
        EXPECT_EQ(r.want_line, line ? line->lid : -1);
        EXPECT_EQ(r.want_server, server);
        core_message_free(msg);
    }
}

// Option 28: a request's To against the line's further associated URIs.
TEST_F(Lines, RequestsToOtherAccountsOfTheLineAreAcceptedOnlyWhenAssociated)
{
    ASSERT_EQ(0, create(1));
    line_cfg line = testLine("alice", {{"192.0.2.10", 5060}});
    line.enable_reg = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    eCore_t* core = agent()->s_eCores[0];
    struct row_t
    {
        const char* what;
        std::vector<std::string> associated;
        const char* to; // null: no URI
        int want;
    };
    const row_t rows[] = {
        {"no associated URIs: any", {}, "sip:zed@elsewhere.test", 1},
        {"user and host match", {"\"V4B\" <sip:bob@pbx.test>"}, "sip:bob@PBX.test", 1},
        {"other user", {"\"V4B\" <sip:bob@pbx.test>"}, "sip:carl@pbx.test", 0},
        {"other host", {"<sip:bob@pbx.test>"}, "sip:bob@pbx2.test", 0},
        {"tel: user part up to the colon", {"<tel:+4930123>"}, "tel:+4930123", 1},
        {"second entry matches", {"<sip:x@a.test>", "<sip:bob@pbx.test>"}, "sip:bob@pbx.test", 1},
        {"no URI", {"<sip:bob@pbx.test>"}, nullptr, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        osip_uri_t* to = nullptr;
        if (r.to) {
            osip_uri_init(&to);
            ASSERT_EQ(0, osip_uri_parse(to, r.to));
        }
        sipua_lock(agent(), nullptr);
        agent()->sip_lines[0].associated_uris = r.associated;
        eCore_account_check_t question{0, to};
        int answer = -1;
        sipua_get_option(core, ECORE_OPT_ASSOCIATED_URI_MATCH, &question, &answer, nullptr);
        sipua_unlock(agent(), nullptr);
        EXPECT_EQ(r.want, answer);
        osip_uri_free(to);
    }
}

TEST_F(Lines, GrantedExpiryComesFromTheAnswerOrOurContactInIt)
{
    const std::string head = "Via: SIP/2.0/UDP 127.0.0.3:5070;branch=z9hG4bK1\r\nFrom: <sip:a@pbx.test>;tag=1\r\n"
                             "To: <sip:a@pbx.test>\r\nCall-ID: 1@x\r\nCSeq: 1 REGISTER\r\n";
    auto request = [&](const char* contact, const char* expires) {
        std::string t = "REGISTER sip:pbx.test SIP/2.0\r\n" + head + "Contact: " + contact + "\r\n";
        if (expires)
            t += std::string("Expires: ") + expires + "\r\n";
        return parse(t + "Content-Length: 0\r\n\r\n");
    };
    auto answer = [&](const std::string& extra) { return parse("SIP/2.0 200 OK\r\n" + head + extra + "Content-Length: 0\r\n\r\n"); };
    struct row_t
    {
        const char* what;
        const char* contact;
        const char* req_expires;
        std::string extra;
        int want;
    };
    const row_t rows[] = {
        {"unregistration", "<sip:a@127.0.0.3:5070>", "0", "Expires: 3600\r\n", 0},
        {"Expires of the answer", "<sip:a@127.0.0.3:5070>", "300", "Expires: 120\r\n", 120},
        {"our Contact among others", "<sip:a@127.0.0.3:5070>", "300",
         "Contact: <sip:a@10.1.1.1:5060>;expires=999\r\nContact: <sip:a@127.0.0.3:5070>;expires=180\r\n", 180},
        {"same host, other port: still ours", "<sip:a@127.0.0.3:5070>", "300",
         "Contact: <sip:a@127.0.0.3:5999>;expires=240\r\n", 240},
        {"line parameter must match", "<sip:a@127.0.0.3:5070;line=ab>", "300",
         "Contact: <sip:a@127.0.0.3:5070;line=zz>;expires=50\r\nContact: <sip:a@127.0.0.3:5070;line=ab>;expires=70\r\n",
         70},
        {"no Contact of ours: the first", "<sip:a@127.0.0.3:5070>", "300", "Contact: <sip:b@10.1.1.1>;expires=90\r\n",
         90},
        {"nothing in the answer: the request's", "<sip:a@127.0.0.3:5070>", "300", "", 300},
        {"nothing anywhere", "<sip:a@127.0.0.3:5070>", nullptr, "", -1},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        core_message_t* req = request(r.contact, r.req_expires);
        core_message_t* res = answer(r.extra);
        ASSERT_NE(nullptr, req);
        ASSERT_NE(nullptr, res);
        EXPECT_EQ(r.want, register_get_response_expires(req, res));
        core_message_free(req);
        core_message_free(res);
    }
}

TEST_F(Lines, FailOverActionsFollowTheRedundancyType)
{
    sipua_line_t line;
    line.lid = 0;
    line.server_enable_cnt = 3;
    line.server_idx = 1;
    struct row_t
    {
        int active_cnt;
        bool s0_active;
        int ok, failed, want;
    };
    const row_t rows[] = {
        {1, true, 0, -1, 7}, {1, false, 0, -1, 9}, {1, true, -1, 0, 8}, {1, false, -1, 0, 10},
        {3, true, 1, -1, 5}, {3, true, 0, -1, 3},  {3, true, 2, -1, 1}, {3, true, -1, 1, 6},
        {3, true, -1, 0, 4}, {3, true, -1, 2, 2},  {3, true, -1, -1, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(testing::Message() << r.active_cnt << " " << r.ok << " " << r.failed);
        line.server_active_cnt = r.active_cnt;
        line.server_info[0].active = r.s0_active;
        EXPECT_EQ(r.want, sipua_redundancy_server_get_current_action(&line, r.ok, r.failed));
    }
    line.server_enable_cnt = 1;
    EXPECT_EQ(0, sipua_redundancy_server_get_current_action(&line, 0, -1));
}

TEST_F(Lines, NextRegisteredServerIsTheLowestOtherEnabledOne)
{
    struct row_t
    {
        const char* what;
        int status[3];
        bool enabled[3];
        int current, want;
    };
    const row_t rows[] = {
        {"the lowest other", {2, 2, 2}, {true, true, true}, 1, 0},
        {"skips the current", {2, 2, 2}, {true, true, true}, 0, 1},
        {"skips unregistered", {2, 3, 2}, {true, true, true}, 0, 2},
        {"skips disabled", {2, 2, 2}, {true, false, true}, 0, 2},
        {"none left", {2, 1, 5}, {true, true, true}, 0, -1},
        {"out of range: 0 or 1 only", {3, 3, 2}, {true, true, true}, 7, -1},
        {"out of range takes 1", {3, 2, 2}, {true, true, true}, 3, 1},
        {"-1 takes 0", {2, 2, 2}, {true, true, true}, -1, 0},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        sipua_line_t line;
        for (int i = 0; i < 3; ++i) {
            line.server_info[i].status = r.status[i];
            line.server_info[i].enable = r.enabled[i];
        }
        EXPECT_EQ(r.want, sipua_register_get_next_registed_server_id(&line, r.current));
    }
    EXPECT_EQ(-1, sipua_register_get_next_registed_server_id(nullptr, 0));
}

TEST_F(Lines, TimedAttemptsFireAfterTheWantedSecondsForEveryMargin)
{
    // Retries, fail-over probes and fail-back ride on the core's refresh of a
    // registration: the period chosen must make the refresh come exactly
    // `after` seconds later, also when the margin is as large as the wait.
    const int afters[] = {1, 2, 5, 30, 599, 600, 601, 1200, 3600};
    const int margins[] = {0, 1, 5, 30, 600, 601, 5000};
    for (int after : afters)
        for (int margin : margins) {
            SCOPED_TRACE(testing::Message() << "after " << after << " margin " << margin);
            const int period = sipua_register_period_for(after, margin);
            EXPECT_EQ(after, eCore_period_to_refresh_time(period, margin));
        }
}

TEST_F(Lines, RetryTimeBacksOffAndStaysWithinItsBounds)
{
    sipua_line_t line;
    line_cfg cfg{};
    line.cfg = &cfg;
    cfg.server[0].reg_fail_retry = 30;
    EXPECT_EQ(30, sipua_register_retry_time(&line, 0));  // no back-off settings
    cfg.server[0].retry_base_timeout = 10;
    cfg.server[0].retry_max_timeout = 1800;
    struct row_t
    {
        int failures, lo, hi;
    };
    // t = 10 * 2^n (max 1800); the wait is t/2 plus up to t/2 at random.
    const row_t rows[] = {{0, 5, 9}, {1, 10, 19}, {3, 40, 79}, {10, 900, 1799}, {31, 900, 1799}};
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.failures);
        cfg.server[0].consecutive_failures_times = r.failures;
        for (int i = 0; i < 50; ++i) {
            const int t = sipua_register_retry_time(&line, 0);
            EXPECT_GE(t, r.lo);
            EXPECT_LE(t, r.hi);
        }
    }
    line.cfg = nullptr;
}

// A line none of whose servers can start fails through the one status
// update: the retry time first, then the failed status with the reason, and
// each such update counts a failure. A server that cannot start while
// another one of the line starts fails nothing.
TEST_F(Lines, LinesWhoseServersCannotStartFailThroughTheStatusUpdate)
{
    ASSERT_EQ(0, create(1));
    struct row_t
    {
        const char* what;
        std::vector<std::pair<std::string, int>> servers;
        int redundancy;
        const char* limit; // limit_server_name
        const char* reason; // of the failure; null: no failure
        int failures;       // counted
    };
    const row_t rows[] = {
        {"no enabled server", {}, 1, "", "Line config is unavaliable!", 1},
        {"the only server limited", {{"192.0.2.10", 5060}}, 1, "pbx.example", "Not our server", 1},
        {"one of two limited, the other starts", {{"127.0.0.2", 0}, {"192.0.2.11", 5060}}, 0, "127.0.0.2", nullptr,
         0},
    };
    udpPeer silent; // port 0 above: a registrar that takes the REGISTER and never answers
    int run = 0;
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.what);
        eventRecorder& rec = eventRecorder::instance();
        rec.clear();
        setPhone([&](phone_cfg& phone) {
            snprintf(phone.limit_server_name, sizeof phone.limit_server_name, "%s", r.limit);
            snprintf(phone.limit_server_reason, sizeof phone.limit_server_reason, "%s", "Not our server");
        });
        std::vector<std::pair<std::string, int>> servers = r.servers;
        for (auto& server : servers)
            if (server.second == 0)
                server.second = silent.port();
        line_cfg line = testLine("alice", servers);
        line.redundancy_type = r.redundancy;
        sipua_lock(agent(), nullptr);
        const int failedBefore = sip_phone_st_info_get()->reg[0].fail;
        sipua_unlock(agent(), nullptr);
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        ASSERT_EQ(0, sipua_register_open(ua, 0));
        if (r.reason) {
            ASSERT_TRUE(WAIT_UNTIL(rec.find(SIP_REG_UPDATE_REGISTER, 3) >= 0)) << rec.describe();
        } else {
            // The allowed server gets its REGISTER; the request that sent it
            // has run once the agent's lock is free.
            ASSERT_NE(std::string::npos, silent.receive().find("REGISTER sip:")) << rec.describe();
        }
        sipua_lock(agent(), nullptr);
        const sipua_line_t& l = agent()->sip_lines[0];
        EXPECT_EQ(r.reason ? 3 : 1, l.status);
        EXPECT_EQ(r.failures, sip_phone_st_info_get()->reg[0].fail - failedBefore);
        if (!r.reason) {
            EXPECT_EQ(3, l.server_info[1].status) << "the limited server counts as failed";
        }
        sipua_unlock(agent(), nullptr);
        const int failed = rec.find(SIP_REG_UPDATE_REGISTER, 3);
        if (r.reason) {
            const int retry = rec.find(SIP_REG_UPDATE_RETRY_TIME, 30);
            ASSERT_GE(retry, 0) << rec.describe();
            EXPECT_LT(retry, failed) << "the retry time comes first";
            const auto events = rec.events();
            sip_reason_info reason{};
            ASSERT_EQ(sizeof reason, events[size_t(failed)].data.size());
            memcpy(&reason, events[size_t(failed)].data.data(), sizeof reason);
            EXPECT_STREQ(r.reason, reason.text);
            EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_REGISTER, 3, size_t(failed) + 1)) << "reported once";
        } else {
            EXPECT_EQ(-1, failed) << rec.describe();
            EXPECT_EQ(-1, rec.find(SIP_REG_UPDATE_RETRY_TIME, 30));
        }
        ASSERT_EQ(0, sipua_line_unload(ua, 0));
        ++run;
    }
    EXPECT_EQ(3, run);
}

int noTimer(void*, void*, int, int, int, int, int, void*) { return 0; }

// A line registered at two servers at once loses the one in use, which is
// also its first: the bind task stops as everywhere else (the line's
// subscriptions end, its programmable keys lose their state word) before
// the other server takes over.
TEST_F(Lines, CurrentServerOfSeveralFailingStopsTheBindTask)
{
    ASSERT_EQ(0, create(2));
    line_cfg line = testLine("alice", {{"192.0.2.10", 5060}, {"192.0.2.11", 5060}});
    line.redundancy_type = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
    std::unique_ptr<sipua_dsskey_profile_t[]> entries(new sipua_dsskey_profile_t[2]());
    entries[0].item.line = 0;
    entries[0].status.status = 7;
    entries[1].item.line = 1;
    entries[1].status.status = 9;
    sipua_dsskey_context_t keys{};
    keys.max_key_count = 2;
    keys.dsskey_profile_table = entries.get();
    sipua_lock(agent(), nullptr);
    agent()->dsskey_context = &keys;
    sipua_line_t& l = agent()->sip_lines[0];
    ASSERT_EQ(2, l.server_active_cnt);
    l.server_info[0].status = 2;
    l.server_info[1].status = 2;
    l.server_idx = 0;
    l.master_idx = 0;
    l.status = 2;
    l.have_bind_task = 1;
    l.subscribe_check_timer_id =
        sipua_timer_create(&l.timers[0], agent(), l.eXctx, SIPUA_TIMER_ONESHOT, 600000, 0, 0, nullptr, noTimer);
    ASSERT_GT(l.subscribe_check_timer_id, 0);
    eCore_reg_t reg;
    reg.linedata.lid = 0;
    reg.linedata.server_idx = 0;
    sipua_no_response_handle(agent(), l.eXctx, nullptr, &reg, true);
    EXPECT_EQ(0, l.have_bind_task);
    EXPECT_EQ(0, l.subscribe_check_timer_id) << "the line's subscriptions ended";
    EXPECT_EQ(0, entries[0].status.status) << "the line's key cleared";
    EXPECT_EQ(9, entries[1].status.status) << "another line's key kept";
    EXPECT_EQ(1, l.server_idx) << "the other server took over";
    EXPECT_EQ(2, l.status);
    agent()->dsskey_context = nullptr;
    sipua_unlock(agent(), nullptr);
    EXPECT_GE(eventRecorder::instance().find(SIP_REG_UPDATE_SIP_SERVER, 1), 0);
}

// The account's SRTP setting becomes what the call layer offers, unless the
// line was given its own, and the phone's SRTP ban wins over both.
TEST_F(Lines, AccountSrtpSettingIsWhatCallsOffer)
{
    ASSERT_EQ(0, create(2));
    struct row_t
    {
        const char* name;
        int account, line, banned, want;
    } rows[] = {
        {"off", 0, 0, 0, 0},
        {"offered", 1, 0, 0, 1},
        {"required", 2, 0, 0, 2},
        {"the line's own", 0, 2, 0, 2},
        {"banned by the phone", 2, 0, 1, 0},
    };
    for (const row_t& r : rows)
    {
        SCOPED_TRACE(r.name);
        sipua_get_phone_cfg()->disable_strp = r.banned;
        line_cfg line = testLine("alice", {{"pbx.test", 5060}});
        line.srtp_neg_type = r.account;
        line.enable_srtp = r.line;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        EXPECT_EQ(r.want, agent()->sip_lines[0].cfg->enable_srtp);
        ASSERT_EQ(0, sipua_line_unload(ua, 0));
    }
    sipua_get_phone_cfg()->disable_strp = 0;
}

TEST_F(Lines, CloudLineSettingsAreFixedAtLoad)
{
    ASSERT_EQ(0, create(2));
    snprintf(sipua_get_phone_cfg()->mac_no_colon, sizeof sipua_get_phone_cfg()->mac_no_colon, "001565aabbcc");
    line_cfg cloud = testLine("alice", {{"pbx.test", 5060}, {"backup.test", 5060}});
    cloud.server_type = 13;
    cloud.nat_type = 0;
    cloud.use_outbound_in_dialog = 0;
    ASSERT_EQ(0, sipua_line_load(ua, 0, &cloud, 0));
    const sipua_line_t& l = agent()->sip_lines[0];
    EXPECT_EQ(2, l.nat_type);
    EXPECT_EQ(1, l.cfg->refer_to_use_contact);
    EXPECT_EQ(1, l.cfg->request_uri_with_transport);
    EXPECT_EQ(1, l.cfg->use_outbound_in_dialog);
    for (const ser_cfg& server : l.cfg->server)
        EXPECT_EQ(2, server.failback_mode);
    ASSERT_NE(nullptr, l.instance_id);
    EXPECT_EQ(36u, strlen(l.instance_id));  // a UUID
    EXPECT_EQ(0, l.cfg->srtp_neg_type);     // loading never turns SRTP on

    // The same settings on an ordinary line are left alone.
    line_cfg plain = testLine("bob", {{"pbx.test", 5060}});
    ASSERT_EQ(0, sipua_line_load(ua, 1, &plain, 0));
    EXPECT_EQ(0, agent()->sip_lines[1].nat_type);
    EXPECT_EQ(0, agent()->sip_lines[1].cfg->refer_to_use_contact);
    EXPECT_EQ(nullptr, agent()->sip_lines[1].instance_id);
}

TEST_F(Lines, ConfigurationChangeIsReportedWithItsRecord)
{
    ASSERT_EQ(0, create(1));
    char record[1152];
    memset(record, 'k', sizeof record);
    EXPECT_EQ(0, sipua_line_acc_change(agent(), record, 3));
    EXPECT_EQ(-2, sipua_line_acc_change(agent(), record, 17));
    EXPECT_EQ(-2, sipua_line_acc_change(nullptr, record, 0));
    const std::vector<recorded_event_t> events = eventRecorder::instance().events();
    ASSERT_EQ(1u, events.size());
    EXPECT_EQ(3, events[0].line);
    EXPECT_EQ(unsigned(SIP_MSG_SIP_CFG_CHANGE), events[0].message);
    EXPECT_EQ(std::vector<char>(record, record + sizeof record), events[0].data);
}

// A call layer that records hang-up requests and freed calls; a core call's
// reference is its {state, status} pair.
struct layerCall
{
    int state;
    int status;
};
std::mutex g_layer_lock;
std::vector<std::pair<int, int>> g_hangups;  // (line, call id)
std::vector<const void*> g_freed;

const sipua_call_layer_t* recordingLayer()
{
    static const sipua_call_layer_t layer = [] {
        sipua_call_layer_t l = *sipua_get_call_layer();
        l.call_state = [](const void* reference, int* state, int* status) {
            *state = static_cast<const layerCall*>(reference)->state;
            *status = static_cast<const layerCall*>(reference)->status;
        };
        l.free_call = [](sipua_t*, eCore_t*, void* reference) {
            std::lock_guard<std::mutex> guard(g_layer_lock);
            g_freed.push_back(reference);
        };
        l.api[5] = [](sipua_t*, eCore_t*, sipua_api_event_t* e) {
            std::lock_guard<std::mutex> guard(g_layer_lock);
            g_hangups.emplace_back(e->lid, e->cid);
        };
        return l;
    }();
    return &layer;
}

class LineCalls : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        {
            std::lock_guard<std::mutex> guard(g_layer_lock);
            g_hangups.clear();
            g_freed.clear();
        }
        sipua_set_call_layer(recordingLayer());
        ASSERT_EQ(0, create(2));
        for (int lid = 0; lid < 2; ++lid) {
            line_cfg cfg = testLine(lid ? "bob" : "alice", {{"192.0.2.10", 5060}, {"192.0.2.11", 5060}});
            cfg.enable_reg = 0;
            ASSERT_EQ(0, sipua_line_load(ua, lid, &cfg, 0));
        }
    }
    // A core call of (line, server) in the instance.
    void addCall(int cid, int lid, int server, layerCall* reference)
    {
        eCore_t* core = agent()->s_eCores[0];
        eCore_call_t* call = nullptr;
        ASSERT_EQ(0, _eCore_call_init(&call));
        call->c_id = cid;
        call->linedata.lid = lid;
        call->linedata.server_idx = server;
        call->c_reference = reference;
        eCore_lock(core);
        call->next = eCore_calls(core);
        if (call->next)
            call->next->parent = call;
        eCore_calls(core) = call;
        eCore_unlock(core);
    }
    std::vector<int> coreCalls()
    {
        std::vector<int> cids;
        eCore_t* core = agent()->s_eCores[0];
        eCore_lock(core);
        for (eCore_call_t* c = eCore_calls(core); c; c = c->next)
            cids.push_back(c->c_id);
        eCore_unlock(core);
        std::sort(cids.begin(), cids.end());
        return cids;
    }
    std::vector<int> released()
    {
        std::vector<int> cids;
        for (const recorded_event_t& e : eventRecorder::instance().events())
            if (e.message == SIP_CALL_RELEASED)
                cids.push_back(e.lparam);
        return cids;
    }
    layerCall talking{CALL_STATE_ALERTING, CALL_STATUS_ANSWERING};
    layerCall ended{CALL_STATE_ENDED, CALL_STATUS_ENDED};
};

TEST_F(LineCalls, HangUpReachesEveryLiveCallOfTheLineOrOfOneServer)
{
    addCall(40001, 0, 0, &talking);
    addCall(40002, 0, 1, &talking);
    addCall(40003, 0, 0, &ended);
    addCall(40004, 1, 0, &talking);
    eCore_t* core = agent()->s_eCores[0];
    eCore_lock(core);
    sipua_line_call_hangup(agent(), core, 0, 1);
    eCore_unlock(core);
    {
        std::lock_guard<std::mutex> guard(g_layer_lock);
        EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 40002}}), g_hangups);
        g_hangups.clear();
    }
    EXPECT_EQ(std::vector<int>{40002}, released());
    eCore_lock(core);
    sipua_line_call_hangup(agent(), core, 0, -1);
    eCore_unlock(core);
    std::lock_guard<std::mutex> guard(g_layer_lock);
    std::sort(g_hangups.begin(), g_hangups.end());
    EXPECT_EQ((std::vector<std::pair<int, int>>{{0, 40001}, {0, 40002}}), g_hangups);
}

TEST_F(LineCalls, UnregisteringTheIpLineHangsUpItsCalls)
{
    sipua_get_phone_cfg()->ip_line_id = 1;
    addCall(40004, 1, 0, &talking);
    ASSERT_EQ(0, sipua_register_close(ua, 1));
    ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 5) >= 0));
    EXPECT_EQ(std::vector<int>{40004}, released());
    std::lock_guard<std::mutex> guard(g_layer_lock);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{1, 40004}}), g_hangups);
}

TEST_F(LineCalls, UnloadingALineFreesItsCallsAndKeepsTheOthers)
{
    addCall(40001, 0, 0, &talking);
    addCall(40002, 1, 0, &talking);
    addCall(40003, 0, 1, &ended);
    ASSERT_EQ(0, sipua_line_unload(ua, 0));
    EXPECT_EQ(std::vector<int>{40002}, coreCalls());
    {
        std::lock_guard<std::mutex> guard(g_layer_lock);
        std::vector<const void*> want{&ended, &talking};
        std::sort(want.begin(), want.end());
        std::sort(g_freed.begin(), g_freed.end());
        EXPECT_EQ(want, g_freed);
        EXPECT_TRUE(g_hangups.empty());  // removed without any message
    }
    EXPECT_TRUE(released().empty());
}

// A registrar of the cloud service that names itself in its answers.
class CloudAdapter : public agentTest
{
protected:
    void SetUp() override
    {
        agentTest::SetUp();
        ASSERT_EQ(0, create(1));
    }
    udpPeer peer;
};

TEST_F(CloudAdapter, AChallengeFromACloudServerMakesTheLineACloudLine)
{
    struct row
    {
        const char* name;
        int adapter;
        const char* headers;
        int wantType;
        int wantSrtp;
    };
    const row rows[] = {
        {"named in Server-Info", 1, "Server-Info: Selvar_Cloud 2.1\r\n", 13, 1},
        {"named in User-Agent", 1, "User-Agent: Selvar_Cloud 2.1\r\n", 13, 0},
        {"Server-Info of another kind wins over User-Agent", 1,
         "Server-Info: pbx 1.0\r\nUser-Agent: Selvar_Cloud 2.1\r\n", 0, 0},
        {"the line does not adapt", 0, "Server-Info: Selvar_Cloud 2.1\r\n", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.name);
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        line.adapter_server_type = r.adapter;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        ASSERT_EQ(0, sipua_register_open(ua, 0));
        const std::string reg = peer.receiveRequest("REGISTER");
        ASSERT_FALSE(reg.empty());
        peer.reply(udpPeer::answerTo(reg, "401 Unauthorized",
                                     std::string(r.headers) +
                                         "WWW-Authenticate: Digest realm=\"test\", nonce=\"n1\", algorithm=MD5\r\n"));
        // The core answers the challenge; the agent handles the 401 before
        // the success that follows it.
        const std::string again = peer.receiveRequest("REGISTER");
        ASSERT_FALSE(again.empty());
        EXPECT_EQ(1, udpPeer::count(again, "Authorization"));
        eventRecorder::instance().clear();
        peer.reply(udpPeer::answerTo(again, "200 OK",
                                     "Contact: " + udpPeer::header(again, "Contact") + ";expires=300\r\n"));
        ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
        sipua_lock(agent(), nullptr);
        const sipua_line_t& l = agent()->sip_lines[0];
        EXPECT_EQ(r.wantType, l.server_type);
        EXPECT_EQ(r.wantType == 13 ? 2 : 0, l.nat_type);
        EXPECT_EQ(r.wantSrtp, l.cfg->srtp_neg_type);
        EXPECT_EQ(r.wantType == 13 ? 2 : 0, l.cfg->server[0].failback_mode);
        sipua_unlock(agent(), nullptr);
        ASSERT_EQ(0, sipua_line_unload(ua, 0));
    }
}

TEST_F(CloudAdapter, TheFirstSuccessTellsWhatKindOfServerAnswered)
{
    struct row
    {
        const char* headers;
        int wantCustom;
        int wantType;
    };
    const row rows[] = {
        {"Server: innovaphone IP811\r\n", 1, 0},
        {"User-Agent: PHONE2B gateway\r\n", 2, 0},
        {"User-Agent: Selvar_Cloud 2.1\r\n", 0, 13},
        {"Server: pbx 1.0\r\n", 0, 0},
    };
    for (const row& r : rows) {
        SCOPED_TRACE(r.headers);
        eventRecorder::instance().clear();
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        ASSERT_EQ(0, sipua_register_open(ua, 0));
        const std::string reg = peer.receiveRequest("REGISTER");
        ASSERT_FALSE(reg.empty());
        peer.reply(udpPeer::answerTo(reg, "200 OK",
                                     std::string(r.headers) + "Contact: " + udpPeer::header(reg, "Contact") +
                                         ";expires=300\r\n"));
        ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
        sipua_lock(agent(), nullptr);
        EXPECT_EQ(r.wantCustom, agent()->sip_lines[0].custom_server);
        EXPECT_EQ(r.wantType, agent()->sip_lines[0].server_type);
        sipua_unlock(agent(), nullptr);
        ASSERT_EQ(0, sipua_line_unload(ua, 0));
    }
}

// A call in a dialog whose route set holds a proxy, then the line registers.
TEST_F(CloudAdapter, ALineOfServerTypeOneSendsItsCallsANewRouteWhenItRegisters)
{
    const std::string server = "127.0.0.2:" + std::to_string(peer.port());
    for (int serverType : {1, 0}) {
        SCOPED_TRACE(serverType);
        line_cfg line = testLine("alice", {{"127.0.0.2", peer.port()}});
        line.server_type = serverType;
        ASSERT_EQ(0, sipua_line_load(ua, 0, &line, 0));
        eCore_t* core = agent()->s_eCores[0];
        sipua_lock(agent(), nullptr);
        linedata_t ld;
        sipua_line_fill_linedata(&agent()->sip_lines[0], &ld);
        core_message_t* invite = nullptr;
        ASSERT_EQ(0, eCore_call_build_initial_invite(core, &invite, ("<sip:bob@" + server + ">").c_str(),
                                                     ("<sip:alice@" + server + ">").c_str(), nullptr, nullptr, &ld));
        const int cid = eCore_call_send_initial_invite(core, invite, 0);
        sipua_unlock(agent(), nullptr);
        ASSERT_GT(cid, 0);
        const std::string inv = peer.receiveRequest("INVITE");
        ASSERT_FALSE(inv.empty());
        peer.reply(udpPeer::answerTo(inv, "200 OK",
                                     "Record-Route: <sip:127.0.0.9;lr>\r\nContact: <sip:bob@" + server + ">\r\n"));
        ASSERT_TRUE(WAIT_UNTIL(([&] {
            sipua_lock(agent(), nullptr);
            eCore_call_t* call = nullptr;
            const bool dialog = _eCore_call_find(core, cid, &call) == 0 && call && call->c_dialogs &&
                                call->c_dialogs->d_id > 0;
            sipua_unlock(agent(), nullptr);
            return dialog;
        }())));
        eventRecorder::instance().clear();
        ASSERT_EQ(0, sipua_register_open(ua, 0));
        const std::string reg = peer.receiveRequest("REGISTER");
        ASSERT_FALSE(reg.empty());
        peer.reply(udpPeer::answerTo(reg, "200 OK", "Contact: " + udpPeer::header(reg, "Contact") + ";expires=300\r\n"));
        ASSERT_TRUE(WAIT_UNTIL(eventRecorder::instance().find(SIP_REG_UPDATE_REGISTER, 2) >= 0));
        const std::string update = peer.receiveRequest("UPDATE", std::chrono::milliseconds(serverType ? 10000 : 300));
        if (serverType == 1) {
            ASSERT_FALSE(update.empty());
            EXPECT_EQ(0u, update.find("UPDATE sip:bob@" + server + " SIP/2.0\r\n")) << update;
            EXPECT_NE(std::string::npos, udpPeer::header(update, "Supported").find("ms-dialog-route-set-update"));
            EXPECT_EQ(0, udpPeer::count(update, "Route")) << update;
            EXPECT_EQ(udpPeer::header(inv, "Call-ID"), udpPeer::header(update, "Call-ID"));
        } else {
            EXPECT_TRUE(update.empty()) << update;
        }
        ASSERT_EQ(0, sipua_line_unload(ua, 0));
    }
}
} // namespace
