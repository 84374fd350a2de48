// The client functions: argument checks, payloads and the IPC methods.
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "shell_fixture.h"
#include "sip_client.h"

namespace
{
class ClientApi : public shellTest
{
protected:
    void SetUp() override
    {
        shellTest::SetUp();
        startRunning();
        sipuaDouble::get().log.clear();
    }
    void TearDown() override
    {
        sip_service_set_ipc_method(nullptr, 2);
        shellTest::TearDown();
    }
};

TEST_F(ClientApi, InviteMergesMaskAndKeepsTheCallersCallee)
{
    sip_ext_params_t* params = nullptr;
    ASSERT_EQ(sip_ext_params_init(&params), 0);
    const int32_t two = 2;
    sip_ext_params_add(&params, 128, &two, 4);
    sip_ext_params_add(&params, 129, "1001", 4);
    const int32_t bandwidth = 2048;
    sip_ext_params_add(&params, 136, &bandwidth, 4);
    const std::vector<uint8_t> before(reinterpret_cast<uint8_t*>(params),
                                      reinterpret_cast<uint8_t*>(params) + params->size);
    ASSERT_EQ(sip_call_invite(nullptr, 0, 0x8001, 1, "2002", params), 0);
    const c2s_make_call_info& r = sipuaDouble::get().last_invite;
    EXPECT_EQ(r.call_mask, 3);
    EXPECT_STREQ(r.callee, "1001");
    EXPECT_EQ(r.bandwidth, 2048);
    EXPECT_EQ(memcmp(before.data(), params, before.size()), 0); // the caller's block is untouched
    sip_ext_params_free(&params);

    ASSERT_EQ(sip_call_invite(nullptr, 0, 0x8002, 0, "", nullptr), 0);
    EXPECT_EQ(sipuaDouble::get().last_invite.call_mask, 0);
    EXPECT_STREQ(sipuaDouble::get().last_invite.callee, "");
    ASSERT_EQ(sip_call_invite(nullptr, 0, 0x8003, 1, "3003@test", nullptr), 0);
    EXPECT_EQ(sipuaDouble::get().last_invite.call_mask, 1);
    EXPECT_STREQ(sipuaDouble::get().last_invite.callee, "3003@test");
}

TEST_F(ClientApi, CommandsTheCallCoreUses)
{
    EXPECT_EQ(sip_call_response(nullptr, 0, 5, 180), 0);
    EXPECT_EQ(sip_call_accept(nullptr, 0, 5, 200), 0);
    EXPECT_EQ(sip_call_reject(nullptr, 0, 6, 486), 0);
    EXPECT_EQ(sip_call_release(nullptr, 0, 5, "normal"), 0);
    EXPECT_EQ(sip_call_send_dtmf(nullptr, 0, 5, 7), 0);
    EXPECT_EQ(sip_call_send_info_frame_sync(nullptr, 0, 5, 12, "<media_control/>"), 0);
    EXPECT_EQ(sip_call_send_info_frame_sync(nullptr, 0, 5, 12, ""), -1);
    _sip_h264_param limits{40, {}, 245760, 8160};
    sip_ext_params_t* params = nullptr;
    sip_ext_params_init(&params);
    sip_ext_params_add(&params, 137, &limits, sizeof(limits));
    EXPECT_EQ(sip_call_set_call_param(nullptr, 0, 5, params), 0);
    EXPECT_EQ(sip_call_set_call_param(nullptr, 0, 5, nullptr), -1);
    sip_ext_params_free(&params);
    const std::vector<std::string> expected = {
        "sipua_call_response 0 5 180 0",
        "sipua_call_answer 0 5",
        "sipua_call_reject 0 6 486 ",
        "sipua_call_hangup 0 5 normal",
        "sipua_info_send 0 5 kind=1 key=7 id=0 ct= body= hdr=",
        "sipua_info_send 0 5 kind=0 key=0 id=12 ct=application/media_control+xml body=<media_control/> hdr=",
        "sipua_call_set_h264_param 0 5 40 245760 8160",
    };
    EXPECT_EQ(sipuaDouble::get().log, expected);
}

TEST_F(ClientApi, AcceptReturnsTheAgentsAnswer)
{
    sipuaDouble::get().answer_result = -2; // as the agent answers with no line ready
    EXPECT_EQ(sip_call_accept(nullptr, 0, 5, 1), -2);
    sipuaDouble::get().answer_result = 0;
    EXPECT_EQ(sip_call_accept(nullptr, 0, 5, 1), 0);
    EXPECT_EQ(ua("sipua_call_answer"),
              (std::vector<std::string>{"sipua_call_answer 0 5", "sipua_call_answer 0 5"}));
}

TEST_F(ClientApi, ConferenceAndHeaderVariants)
{
    uint8_t block48[48] = {};
    ASSERT_EQ(sip_call_conference(nullptr, 0, 4, 1, 5, block48, "conf text", nullptr), 0);
    ASSERT_EQ(sip_call_conference(nullptr, 0, 4, 0, -1, nullptr, "", nullptr), 0);
    EXPECT_EQ(ua("sipua_call_conference"),
              (std::vector<std::string>{"sipua_call_conference 0 4 mode=1 v131=-1 v256=5 text=conf text",
                                        "sipua_call_conference 0 4 mode=0 v131=-1 v256=0 text="}));
    EXPECT_EQ(sip_call_send_info_cmc(nullptr, 0, 4, 3, "77"), 0);
    EXPECT_EQ(sip_call_send_info_cmc(nullptr, 0, 4, 3, ""), -1);
    EXPECT_EQ(sip_call_send_info_fortinet_record_on(nullptr, 0, 4, 3), 0);
    EXPECT_EQ(sip_hoteling_login(nullptr, 0, "guest", nullptr), -1);
    const auto info = ua("sipua_info_send");
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0], "sipua_info_send 0 4 kind=0 key=0 id=3 ct= body= hdr=X-ClientCode: 77\r\n");
    EXPECT_NE(info[1].find("<call_record>start</call_record>"), std::string::npos);
}

TEST_F(ClientApi, LyncChecksAndContactFile)
{
    EXPECT_EQ(sip_lync_publish_presence_state(nullptr, 0, 0), -1);
    EXPECT_EQ(sip_lync_publish_presence_state(nullptr, 0, 1), 0);
    EXPECT_EQ(sip_lync_publish_presence_state(nullptr, 0, 17), 0);
    EXPECT_EQ(sip_lync_publish_presence_state(nullptr, 0, 18), -1);
    EXPECT_EQ(sip_lync_publish_privacy_mode(nullptr, 0, 3), -1);
    EXPECT_EQ(sip_lync_join_conference(nullptr, 0, 1, "a", ""), -1);
    EXPECT_EQ(sip_get_lync_status(nullptr, 17, nullptr, 0), -1);

    // With a big-data method other than 0 and 1 the list goes to a private file.
    const std::string dir = sip_cfg_runtime_dir();
    auto contactFiles = [&] {
        std::vector<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(dir))
            if (e.path().filename().string().rfind("sip_lync_contacts_", 0) == 0)
                names.push_back(e.path().string());
        return names;
    };
    for (const std::string& f : contactFiles())
        std::filesystem::remove(f);
    g_service_big_data_ipc_method = 0;
    EXPECT_EQ(sip_lync_subscribe_contacts_presence_list_polling(nullptr, 0, 1, "<list/>"), 0);
    EXPECT_TRUE(contactFiles().empty());
    g_service_big_data_ipc_method = 2;
    EXPECT_EQ(sip_lync_subscribe_contacts_presence_list_polling(nullptr, 0, 1, "<list>contacts</list>"), 0);
    g_service_big_data_ipc_method = 0;
    const auto files = contactFiles();
    ASSERT_EQ(files.size(), 1u);
    std::ifstream in(files[0]);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              "<list>contacts</list>");
    EXPECT_EQ(std::filesystem::status(files[0]).permissions() & std::filesystem::perms::group_all,
              std::filesystem::perms::none);
    std::filesystem::remove(files[0]);
    EXPECT_TRUE(sipuaDouble::get().log.empty()); // the service does not act on them
}

TEST_F(ClientApi, ArgumentChecks)
{
    EXPECT_EQ(sip_call_forward(nullptr, 0, 1, -1, "sip:x@test"), -1);
    EXPECT_EQ(sip_call_forward(nullptr, 0, 1, 0, nullptr), -1);
    EXPECT_EQ(sip_call_park(nullptr, 0, 1, 0, nullptr), 0);
    EXPECT_EQ(sip_call_transfer(nullptr, 0, 1, 2, nullptr), -1);
    EXPECT_EQ(sip_network_change(nullptr, SYS_MSG_NOTIFY_TIME_CHANGED, 1, 2), -1);
    EXPECT_EQ(sip_send_sms2(nullptr, 0, 1, "", "hi", nullptr), -1);
    EXPECT_EQ(sip_send_sms2(nullptr, 0, 1, "sip:y@test", nullptr, nullptr), -1);
    EXPECT_EQ(sip_service_set_option(nullptr, -1, "x", 1), -1);
    EXPECT_EQ(sip_device_pairing_signin(nullptr, 17, 0, "x"), -1);
    char version[64] = {};
    EXPECT_EQ(sip_service_get_version(nullptr, version, sizeof(version)), -1);
    EXPECT_EQ(std::string(version).rfind("Interface:1.0.0.2", 0), 0u);
    EXPECT_EQ(ua("sipua_call_forward").size(), 0u);
}

TEST_F(ClientApi, LineRecordTravelsInTwoPieces)
{
    line_cfg line;
    memset(&line, 0, sizeof(line));
    snprintf(line.user_name, sizeof(line.user_name), "pushed");
    line.audio_codecs[15].rtpmap = 99; // in the second piece
    EXPECT_EQ(sip_load_line_config(nullptr, 2, &line, 12507), -1);
    ASSERT_EQ(sip_load_line_config(nullptr, 2, &line, sizeof(line)), 0);
    line_cfg read;
    memset(&read, 0, sizeof(read));
    ASSERT_EQ(cfg_config_rw(2, 2, &read), 0);
    EXPECT_EQ(memcmp(&read, &line, sizeof(line)), 0);
    EXPECT_EQ(sip_load_phone_config(nullptr, &line, 8911), -1);
}

TEST_F(ClientApi, IpcMethods)
{
    sip_service_set_ipc_method(nullptr, 4);
    EXPECT_EQ(sip_call_hold(nullptr, 0, 1), 0);
    EXPECT_EQ(sip_call_new_call_id(nullptr), 0);
    char buffer[8];
    EXPECT_EQ(sip_service_get_version(nullptr, buffer, sizeof(buffer)), -1);
    sip_service_set_ipc_method(nullptr, 3);
    EXPECT_EQ(sip_call_hold(nullptr, 0, 1), -1);
    EXPECT_EQ(sip_call_new_call_id(nullptr), 0);
    const int32_t one = 1;
    EXPECT_EQ(sip_service_set_option(nullptr, 1, &one, 4), 0);
    EXPECT_TRUE(sipuaDouble::get().log.empty()); // the service saw nothing
    sip_service_set_ipc_method(nullptr, 2);
    EXPECT_GT(sip_call_new_call_id(nullptr), 0x8000);
    EXPECT_EQ(sip_service_set_option(nullptr, 3, &one, 4), 0);
    EXPECT_EQ(g_service_big_data_ipc_method, 1);
    g_service_big_data_ipc_method = 0;
}
} // namespace
