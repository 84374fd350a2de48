// The command dispatcher against the recording user agent.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "sip_log.h"

namespace
{
class Dispatcher : public shellTest
{
protected:
    long dispatch(unsigned message, unsigned long w, unsigned long l, const void* data = nullptr, int size = 0)
    {
        return sip_call_ipc_event(nullptr, message, w, l, const_cast<void*>(data), size);
    }
    void SetUp() override
    {
        shellTest::SetUp();
        startRunning();
        sipuaDouble::get().log.clear();
    }
};

std::vector<uint8_t> intPayload(int32_t v)
{
    std::vector<uint8_t> b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

std::vector<uint8_t> reasonPayload(int code, const char* text)
{
    std::vector<uint8_t> b(sizeof(sip_reason_info));
    sip_reason_info_fill(reinterpret_cast<sip_reason_info*>(b.data()), 0, code, text);
    return b;
}

TEST_F(Dispatcher, NamedCommandsReachTheUserAgent)
{
    _sip_h264_param limits{31, {}, 108000, 3600};
    std::vector<uint8_t> h264(sizeof(limits));
    memcpy(h264.data(), &limits, sizeof(limits));
    std::vector<uint8_t> forward(516, 0);
    memcpy(forward.data() + 4, "sip:fwd@test", 13);
    const struct
    {
        unsigned message;
        unsigned long w, l;
        std::vector<uint8_t> payload;
        const char* expected; // null: nothing reaches the user agent
        long result = 0;      // the dispatcher's answer
    } cases[] = {
        {SIP_C2S_CALL_HOLD, 0, 0x8001, reasonPayload(0, nullptr), "sipua_call_reinvite 0 32769 1"},
        {SIP_C2S_CALL_RESUME, 1, 0x8002, {}, "sipua_call_reinvite 1 32770 0"},
        {SIP_C2S_CALL_RELEASE, 0, 5, reasonPayload(0, "bye now"), "sipua_call_hangup 0 5 bye now"},
        {SIP_C2S_CALL_RELEASE, 0, 5, {}, "sipua_call_hangup 0 5 (null)"},
        {SIP_C2S_CALL_REJECT, 0, 6, reasonPayload(486, "busy"), "sipua_call_reject 0 6 486 busy"},
        {SIP_C2S_CALL_REJECT, 0, 6, reasonPayload(0, "no code"), nullptr},
        {SIP_C2S_CALL_RESPONSE, 0, 7, reasonPayload(180, nullptr), "sipua_call_response 0 7 180 0"},
        {SIP_C2S_CALL_RESPONSE, 0, 7, reasonPayload(0, nullptr), nullptr},
        {SIP_C2S_CALL_ACCEPT, 0, 8, reasonPayload(200, nullptr), "sipua_call_answer 0 8"},
        {SIP_C2S_CALL_ACCEPT, 0, 8, {}, nullptr, -1}, // without its record nothing is answered
        {SIP_C2S_CALL_SET_VIEDO_BANDWIDTH, 0, 9, intPayload(1024), "sipua_call_set_video_bandwidth 0 9 1024"},
        {SIP_C2S_CALL_SET_VIEDO_BANDWIDTH, 0, 9, intPayload(0), nullptr},
        {SIP_C2S_CALL_SET_VIDEO_MEDIA, 0, 9, intPayload(1), "sipua_call_set_video_media 0 9 1"},
        {SIP_C2S_CALL_SET_VIDEO_MEDIA, 0, 9, {1, 0}, nullptr}, // shorter than its int
        {SIP_C2S_CALL_SET_H264_PARAM, 0, 9, h264, "sipua_call_set_h264_param 0 9 31 108000 3600"},
        {SIP_C2S_CALL_CAMERA_ACTION_START, 0, 9, intPayload(3), "sipua_call_camera_action_start 9 3"},
        {SIP_C2S_CALL_CAMERA_ACTION_STOP, 0, 9, {}, "sipua_call_camera_action_stop 9"},
        {SIP_C2S_CALL_CAMERA_PRESET_ACTIVE, 0, 9, intPayload(2), "sipua_call_camera_preset_active 9 2"},
        {SIP_C2S_CALL_EXT_VIDEO_START, 2, 9, {}, "sipua_call_extern_video_start 2 9"},
        {SIP_C2S_CALL_EXT_VIDEO_STOP, 2, 9, {}, "sipua_call_extern_video_stop 2 9"},
        {SIP_C2S_CALL_FORWARD, 0, 9, forward, "sipua_call_forward 0 9"},
        {SIP_C2S_CALL_FORWARD, 0, 9, std::vector<uint8_t>(516, 0), nullptr},
        {SIP_C2S_CALL_SRTP_LIFETIME_REINVITE, 0, 9, {}, "sipua_srtp_lifetime_reinvite 0 9"},
        {SIP_C2S_DBG_PRINTF, 1, 0, {}, "msg_print 1"},
        // Ids the service does not act on, and ids nobody named.
        {SIP_C2S_SERVICE_INIT, 0, 0, {}, nullptr},
        {SIP_C2S_CALL_LYNC_CONF_LOCK, 0, 9, intPayload(1), nullptr},
        {0x4FFFF, 0, 0, {}, nullptr},
        {VEXO_MSG_QUIT, 0, 0, {}, nullptr},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(app_dump_rcv_msg(c.message));
        sipuaDouble::get().log.clear();
        EXPECT_EQ(dispatch(c.message, c.w, c.l, c.payload.empty() ? nullptr : c.payload.data(),
                           static_cast<int>(c.payload.size())),
                  c.result);
        if (c.expected == nullptr)
        {
            EXPECT_TRUE(sipuaDouble::get().log.empty()) << sipuaDouble::get().log.front();
        }
        else
        {
            EXPECT_EQ(sipuaDouble::get().log, std::vector<std::string>{c.expected});
        }
    }
    EXPECT_STREQ(app_dump_rcv_msg(0x4FFFF), "Unknown rcv msg!");
}

// An accept answers what the agent answered: a call it could not take (no
// agent, no ready line, no such call) is never reported as answered.
TEST_F(Dispatcher, AcceptAnswersWithTheAgentsResult)
{
    for (const int agent : {0, -2, -4})
    {
        SCOPED_TRACE(agent);
        sipuaDouble::get().log.clear();
        sipuaDouble::get().answer_result = agent;
        const std::vector<uint8_t> payload = reasonPayload(1, nullptr);
        EXPECT_EQ(dispatch(SIP_C2S_CALL_ACCEPT, 0, 8, payload.data(), static_cast<int>(payload.size())),
                  agent);
        EXPECT_EQ(sipuaDouble::get().log, std::vector<std::string>{"sipua_call_answer 0 8"});
    }
}

TEST_F(Dispatcher, OutgoingCallRequestFromParameters)
{
    sip_ext_params_t* block = nullptr;
    ASSERT_EQ(sip_ext_params_init(&block), 0);
    const int32_t mask = 1;
    sip_ext_params_add(&block, 128, &mask, 4);
    sip_ext_params_add(&block, 129, "1001", 4);
    ASSERT_EQ(dispatch(SIP_C2S_CALL_NEW_OUTGOING, 0, 0x8005, block, block->size), 0);
    const c2s_make_call_info& r = sipuaDouble::get().last_invite;
    EXPECT_EQ(r.call_mask, 1);
    EXPECT_STREQ(r.callee, "1001");
    EXPECT_EQ(r.bandwidth, 0);
    EXPECT_EQ(r.pickup_index, -1);
    EXPECT_EQ(r.sca_index, -1);
    EXPECT_EQ(r.bla_index, -1);
    EXPECT_EQ(r.hold, 0);
    EXPECT_EQ(ua("sipua_call_invite"), std::vector<std::string>{"sipua_call_invite 0 32773"});

    // Long texts are cut to their fields; the heap text is carried whole.
    const std::string callee(600, 'c'), text146(700, 'h');
    sip_ext_params_add(&block, 129, callee.c_str(), 600); // the first 129 still wins
    sip_ext_params_del(block, 129);
    sip_ext_params_add(&block, 129, callee.c_str(), 600);
    sip_ext_params_add(&block, 146, text146.c_str(), static_cast<int>(text146.size()));
    sip_ext_params_add(&block, 134, "0123456789abcdefXYZ", 19);
    ASSERT_EQ(dispatch(SIP_C2S_CALL_NEW_OUTGOING, 0, 0x8006, block, block->size), 0);
    EXPECT_EQ(std::string(sipuaDouble::get().last_invite.callee), callee.substr(0, 511));
    EXPECT_EQ(std::string(sipuaDouble::get().last_invite.text134), "0123456789abcde");
    EXPECT_EQ(sipuaDouble::get().last_invite_text146, text146);

    // A block whose header claims more than the payload holds is not read.
    ASSERT_EQ(dispatch(SIP_C2S_CALL_NEW_OUTGOING, 0, 0x8007, block, 20), 0);
    EXPECT_STREQ(sipuaDouble::get().last_invite.callee, "");
    EXPECT_EQ(sipuaDouble::get().last_invite.pickup_index, -1);
    // Without data: an all-zero request still places the call.
    ASSERT_EQ(dispatch(SIP_C2S_CALL_NEW_OUTGOING, 0, 0x8008), 0);
    EXPECT_EQ(sipuaDouble::get().last_invite.pickup_index, 0);
    EXPECT_EQ(ua("sipua_call_invite").size(), 4u);
    sip_ext_params_free(&block);
}

TEST_F(Dispatcher, AnswersAreBoundedByTheScratchAndTheCallersSize)
{
    // The caller's buffer is larger than the 128-byte scratch: only the scratch is copied.
    std::vector<char> buffer(400, 'Z');
    ASSERT_EQ(dispatch(SIP_C2S_CALL_GET_REMOTE_USER_AGENT, 0, 3, buffer.data(), 400), 0);
    EXPECT_EQ(strnlen(buffer.data(), 400), 127u);
    EXPECT_EQ(buffer[128], 'Z');
    // A smaller buffer receives only its own size.
    std::vector<char> small(16 + 4, 'Q');
    ASSERT_EQ(dispatch(SIP_C2S_GET_VERSION, 0, 0, small.data(), 16), 0);
    EXPECT_EQ(std::string(small.data(), 16), std::string("Interface:1.0.0.2\r\nsipServer:8.8.0.1\r\n").substr(0, 16));
    EXPECT_EQ(std::string(small.data() + 16, 4), "QQQQ");
    // A length beyond 16 bits is refused, not cut.
    EXPECT_EQ(dispatch(SIP_C2S_GET_VERSION, 0, 0, small.data(), 0x10010), 0);
    EXPECT_EQ(std::string(small.data() + 16, 4), "QQQQ");
}

TEST_F(Dispatcher, ResponseWithAppearanceIndexAndRegistrationCommands)
{
    sip_reason_info_ext ext;
    sip_reason_info_ext_fill(&ext, 0, 183, nullptr, 4);
    dispatch(SIP_C2S_CALL_RESPONSE, 1, 11, &ext, sizeof(ext));
    EXPECT_EQ(ua("sipua_call_response"), std::vector<std::string>{"sipua_call_response 1 11 183 4"});

    app->line_info[3].reg_state = 2;
    EXPECT_EQ(dispatch(SIP_C2S_REG_GET_STATUS, 3, 0), 2);
    EXPECT_EQ(dispatch(SIP_C2S_REG_GET_STATUS, 40, 0), 0);
    app->line_info[3].cfg_dirty = 0;
    dispatch(SIP_C2S_REG_DO_REGISTER, 3, 0);
    EXPECT_EQ(app->line_info[3].cfg_dirty, 0); // already registered
    app->line_info[3].reg_state = 3;
    dispatch(SIP_C2S_REG_DO_REGISTER, 3, 0);
    EXPECT_EQ(app->line_info[3].cfg_dirty, 1);
    dispatch(SIP_C2S_REG_DO_UNREGISTER, 3, 0, "x", 2);
    EXPECT_EQ(app->line_info[3].unreg_req, 1);
    dispatch(SIP_C2S_REG_DO_UNREGISTER, 17, 0); // outside the lines: nothing
    EXPECT_NE(dispatch(SIP_C2S_CALL_ALLOC_CID, 0, 0), 0);
}

TEST_F(Dispatcher, ConfigurationGroupsMarkTheirTargets)
{
    for (auto& info : app->line_info)
        info.cfg_dirty = 0;
    dispatch(CONFIG_MSG_BCAST_CHANGED, 3, 1);
    EXPECT_EQ(app->line_info[1].cfg_dirty, 2); // reloaded when its account changed
    EXPECT_EQ(app->line_info[0].cfg_dirty, 0);
    dispatch(CONFIG_MSG_BCAST_CHANGED, 28, 0);
    EXPECT_EQ(ua("phone_cfg_modify").size(), 1u);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_RUNNING);
    dispatch(CONFIG_MSG_BCAST_CHANGED, 101, 1);
    EXPECT_EQ(sipuaDouble::get().phone.uacsta_supported, 1);
    dispatch(CONFIG_MSG_BCAST_CHANGED, 44, 0);
    EXPECT_EQ(ua("dns_empty").size(), 1u);
    sipuaDouble::get().phone_modify_result = 1;
    dispatch(CONFIG_MSG_BCAST_CHANGED, 2, 0);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_RELOADING);
    // Not running: a line change is refused.
    app->line_info[5].cfg_dirty = 0;
    dispatch(CONFIG_MSG_BCAST_CHANGED, 3, 5);
    EXPECT_EQ(app->line_info[5].cfg_dirty, 0);
}

TEST_F(Dispatcher, NetworkStatusChecksOrReloads)
{
    dispatch(SYS_MSG_NOTIFY_NETWORK_STATUS, 1, 2);
    EXPECT_EQ(ua("check_register_connect_active").size(), 1u);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_RUNNING);
    sipuaDouble::get().network_changed = 1;
    dispatch(SYS_MSG_NOTIFY_NETWORK_STATUS, 1, 2);
    EXPECT_EQ(ua("check_register_connect_active").size(), 1u);
    EXPECT_EQ(app->ua_state.load(), SIP_UA_RELOADING);
}

TEST_F(Dispatcher, RegistrationCopyAppliesOnlyToTheSameIncarnation)
{
    app->line_info[2].enable = 1;
    app->line_info[2].magic = 41;
    sip_line_info_t copy = app->line_info[2];
    copy.reg_state = 2;
    dispatch(SIP_S2S_M2M_REG_STATUS_CHANGE, 2, 0, &copy, sizeof(copy));
    EXPECT_EQ(app->line_info[2].reg_state, 2);
    copy.magic = 40; // reloaded in between
    copy.reg_state = 3;
    dispatch(SIP_S2S_M2M_REG_STATUS_CHANGE, 2, 0, &copy, sizeof(copy));
    EXPECT_EQ(app->line_info[2].reg_state, 2);
    copy.magic = 41;
    dispatch(SIP_S2S_M2M_REG_STATUS_CHANGE, 2, 0, &copy, sizeof(copy) - 4); // short record
    EXPECT_EQ(app->line_info[2].reg_state, 2);
}

TEST_F(Dispatcher, KeyUnsubscribeAndPushedKeysReadTheirFieldsInBounds)
{
    std::vector<uint8_t> record(148, 0);
    memcpy(record.data() + 8, "sip:blf@test", 12);
    const int32_t line = 2, argument = 9;
    memcpy(record.data() + 136, &line, 4);
    memcpy(record.data() + 144, &argument, 4);
    dispatch(SIP_C2S_BLF_DSSKEY_UNSUBSCRIBE, 0, 0, record.data(), 148);
    dispatch(SIP_C2S_BLF_DSSKEY_UNSUBSCRIBE, 0, 0, record.data(), 140); // too short: nothing
    EXPECT_EQ(ua("dsskey_unsub"), std::vector<std::string>{"dsskey_unsub 16 2 sip:blf@test 9"});
}
} // namespace

namespace
{
// The stack's log written to a private file for the test to read.
class LoggedDispatcher : public Dispatcher
{
protected:
    void SetUp() override
    {
        Dispatcher::SetUp();
        path = root() + "/sip-" + std::to_string(getpid()) + ".log";
        sip_log_init("sua ", SIP_LOG_METHOD_FILE, 0, path.c_str());
        sip_log_set(0, 7);
    }
    void TearDown() override
    {
        sip_log_exit();
        std::remove(path.c_str());
        Dispatcher::TearDown();
    }
    std::string logText() const
    {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    }
    std::string path;
};

TEST_F(LoggedDispatcher, ConfigurationDumpsInTheLogMaskSecrets)
{
    line_cfg line;
    memset(&line, 0, sizeof(line));
    line.enable = 1;
    snprintf(line.user_name, sizeof(line.user_name), "alice");
    snprintf(line.password, sizeof(line.password), "Pw-Never-Logged");
    snprintf(line.ha1, sizeof(line.ha1), "Ha1-Never-Logged");
    sipua_line_load(app->ua_h, 1, &line, 0);
    snprintf(sipuaDouble::get().phone.turn_password, sizeof(phone_cfg::turn_password), "Turn-Never-Logged");
    for (unsigned long kind : {0ul, 1ul, 2ul})
        dispatch(SIP_C2S_DBG_DUMP_CFG, kind, 1);
    dispatch(SIP_C2S_DBG_DUMP_INFO, 20, 0);
    const std::string text = logText();
    EXPECT_NE(text.find("acc->user_name      =alice"), std::string::npos);
    EXPECT_NE(text.find("acc->password       =********"), std::string::npos);
    EXPECT_NE(text.find("nat->turn_password"), std::string::npos);
    EXPECT_NE(text.find("ua_cfg->max_line"), std::string::npos);
    EXPECT_NE(text.find("Dump App Info:"), std::string::npos);
    for (const char* secret : {"Pw-Never-Logged", "Ha1-Never-Logged", "Turn-Never-Logged"})
        EXPECT_EQ(text.find(secret), std::string::npos) << secret;
}

TEST_F(LoggedDispatcher, ARefusedOutgoingCallIsReportedFailedAtOnce)
{
    sipuaDouble::get().invite_result = -1;  // no agent yet, or the request refused
    ASSERT_EQ(dispatch(SIP_C2S_CALL_NEW_OUTGOING, 0, 0x8009), 0);
    const auto failed = events(SIP_CALL_FAIL);
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].lparam, 0x8009u);
    ASSERT_EQ(failed[0].data.size(), sizeof(sip_reason_info));
    sip_reason_info reason;
    memcpy(&reason, failed[0].data.data(), sizeof reason);
    EXPECT_EQ(reason.code, -1);
    EXPECT_STREQ(reason.text, "SIP service not ready");
    // A placed call is not reported failed.
    sipuaDouble::get().invite_result = 0;
    ASSERT_EQ(dispatch(SIP_C2S_CALL_NEW_OUTGOING, 0, 0x800a), 0);
    EXPECT_EQ(events(SIP_CALL_FAIL).size(), 1u);
}

TEST_F(LoggedDispatcher, FailingClientCallbacksAreLoggedNotRetried)
{
    m_answer = -1;
    app_evt_cb(app, nullptr, 0, 1, SIP_CALL_RELEASED, nullptr, 0);
    m_answer = 1;
    app_evt_cb(app, nullptr, 0, 2, SIP_REG_UPDATE_SIP_SERVER, nullptr, 0);
    app_evt_cb(app, nullptr, 0, 3, SIP_CALL_RELEASED, nullptr, 0);
    const std::string text = logText();
    EXPECT_NE(text.find("[SIP] ipc_post failed,-1"), std::string::npos);
    EXPECT_NE(text.find("[SIP] ipc_broad fail(1)"), std::string::npos);
    EXPECT_EQ(text.find("ipc_post failed,1"), std::string::npos); // a positive answer to a post is no failure
    EXPECT_NE(text.find("<IPC_ntfp>:msg=0x00040107, wparam=0, lparam=1, size=0, id=SIP_CALL_RELEASED"),
              std::string::npos);
    EXPECT_EQ(events(SIP_CALL_RELEASED).size(), 2u);
}
} // namespace
