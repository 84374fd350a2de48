// The function API: parameter lists, the records each command builds and
// what reaches the endpoint facade.
#include <gtest/gtest.h>

#include <cstring>

#include "facade_double.h"
#include "h323_app.h"
#include "h323_facade.h"
#include "h323_service.h"

namespace
{
TEST(ExtParams, GrowInStepsOf128AndKeepEarlierEntries)
{
    h323_ext_params_t* list = nullptr;
    ASSERT_EQ(h323_ext_params_init(&list), 0);
    EXPECT_EQ(list->size, 128);
    EXPECT_EQ(list->used, 0);
    const int four = 0x01020304;
    ASSERT_EQ(h323_ext_params_add(&list, 130, &four, 4), 0);
    EXPECT_EQ(list->used, 20);
    const char one = 'x';
    ASSERT_EQ(h323_ext_params_add(&list, 140, &one, 1), 0);
    EXPECT_EQ(list->used, 40);
    const char five[5] = {1, 2, 3, 4, 5};
    ASSERT_EQ(h323_ext_params_add(&list, 141, five, 5), 0);
    EXPECT_EQ(list->used, 64);
    std::vector<char> big(300, 'b');
    ASSERT_EQ(h323_ext_params_add(&list, 150, big.data(), 300), 0);
    EXPECT_EQ(list->size % 128, 0);
    EXPECT_GE(list->size - 16 - list->used, 0);
    int n = 0;
    const void* v = h323_ext_params_get(list, 130, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(n, 4);
    EXPECT_EQ(memcmp(v, &four, 4), 0);
    ASSERT_NE(h323_ext_params_get(list, 150, &n), nullptr);
    EXPECT_EQ(n, 300);

    h323_ext_params_del(list, 130);
    EXPECT_EQ(h323_ext_params_get(list, 130, nullptr), nullptr);
    const int other = 7;
    h323_ext_params_add(&list, 130, &other, 4);
    v = h323_ext_params_get(list, 130, &n);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(*static_cast<const int*>(v), 7);

    h323_ext_params_t* copy = nullptr;
    ASSERT_EQ(h323_ext_params_clone(&copy, list), 0);
    EXPECT_EQ(memcmp(copy, list, list->size), 0);
    EXPECT_EQ(h323_ext_params_free(&copy), 0);
    EXPECT_EQ(copy, nullptr);

    EXPECT_EQ(h323_ext_params_add(&list, 0, &one, 1), -1);
    EXPECT_EQ(h323_ext_params_add(&list, 1, &one, 0), -1);
    EXPECT_EQ(h323_ext_params_add(&list, 1, nullptr, 1), -1);
    EXPECT_EQ(h323_ext_params_add(nullptr, 1, &one, 1), -1);
    EXPECT_EQ(h323_ext_params_init(nullptr), -1);
    h323_ext_params_free(&list);
}

class ApiTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        h323_set_facade(&stack);
        h323_app::instance().set_state_for_test(H323_APP_RUNNING, H323_REG_NONE);
    }
    void TearDown() override
    {
        h323_app::instance().reset_for_test();
        h323_set_facade(nullptr);
    }
    FacadeDouble stack;
};

TEST_F(ApiTest, InviteWithAListBuildsTheRequestFromItsEntries)
{
    h323_ext_params_t* list = nullptr;
    h323_ext_params_init(&list);
    h323_ext_params_add(&list, H323_EXT_PARAM_CALLEE, "1002@gk", 8);
    ASSERT_EQ(h323_call_invite2(nullptr, 77, list), 0);
    ASSERT_EQ(stack.count("MakeCall"), 1);
    EXPECT_STREQ(stack.lastRequest.callee, "1002@gk");
    EXPECT_EQ(stack.lastRequest.call_type, 0);
    EXPECT_EQ(stack.lastRequest.bandwidth, 0);
    EXPECT_EQ(stack.lastRequest.main_h264.level, 0);

    const int video = 1, bw = 1310720, noH239 = 1;
    const h323_h264_param_t main{31, {}, 108000, 3600}, ext{40, {}, 245760, 8192};
    h323_ext_params_add(&list, H323_EXT_PARAM_VIDEO, &video, 4);
    h323_ext_params_add(&list, H323_EXT_PARAM_BANDWIDTH, &bw, 4);
    h323_ext_params_add(&list, H323_EXT_PARAM_MAIN_H264, &main, sizeof(main));
    h323_ext_params_add(&list, H323_EXT_PARAM_EXT_H264, &ext, sizeof(ext));
    h323_ext_params_add(&list, H323_EXT_PARAM_DISABLE_H239, &noH239, 4);
    h323_call_invite2(nullptr, 78, list);
    EXPECT_EQ(stack.lastRequest.call_type, 1);
    EXPECT_EQ(stack.lastRequest.bandwidth, bw);
    EXPECT_EQ(stack.lastRequest.disable_h239, 1);
    EXPECT_EQ(stack.lastRequest.main_h264.max_mbps, 108000);
    EXPECT_EQ(stack.lastRequest.ext_h264.level, 40);
    EXPECT_EQ(h323_call_invite2(nullptr, 1, nullptr), -1);

    // Settings without entries 131 to 133: zero parameters, H.239 on.
    h323_ext_params_t* settings = nullptr;
    h323_ext_params_init(&settings);
    stack.calls.clear();
    h323_call_set_call_param(nullptr, 78, settings);
    EXPECT_EQ(stack.names(), (std::vector<std::string>{"SetCallH264Param", "SetCallH239Param"}));
    EXPECT_EQ(stack.last("SetCallH239Param")->value, 0);
    EXPECT_EQ(stack.lastH264.level, 0);
    h323_ext_params_free(&settings);
    h323_ext_params_free(&list);
}

TEST_F(ApiTest, TheCalleeIsBoundedAndTerminated)
{
    const std::string longCallee(600, '5');
    h323_call_invite(nullptr, 9, 1, 512000, longCallee.c_str(), nullptr);
    ASSERT_EQ(stack.count("MakeCall"), 1);
    EXPECT_EQ(strlen(stack.lastRequest.callee), 511u);
    EXPECT_EQ(stack.lastRequest.call_type, 1);
    EXPECT_EQ(stack.lastRequest.bandwidth, 512000);
}

TEST_F(ApiTest, CommandsCarryTheirValues)
{
    const struct
    {
        std::function<void()> send;
        const char* name;
        int call, value;
    } cases[] = {
        {[] { h323_call_hangup(nullptr, 3); }, "EndCall", 3, 0},
        {[] { h323_call_hangup2(nullptr, 3, 5); }, "EndCall", 3, 5},
        {[] { h323_call_accept(nullptr, 4); }, "ResponseCall", 4, 0},
        {[] { h323_call_reject(nullptr, 4); }, "ResponseCall", 4, 1},
        {[] { h323_call_ringing(nullptr, 4); }, "ResponseCall", 4, 2},
        {[] { h323_call_local_mute(nullptr, 6); }, "LocalMute", 6, 1},
        {[] { h323_call_local_un_mute(nullptr, 6); }, "LocalMute", 6, 0},
        {[] { h323_call_video_frame_sync(nullptr, 6, 1); }, "VideoFastUpdate", 6, 1},
        {[] { h323_call_camera_action_start(nullptr, 6, 5); }, "CameraActionStart", 6, 5},
        {[] { h323_call_camere_preset_store(nullptr, 6, 3); }, "CameraPresetStore", 6, 3},
        {[] { h323_call_camera_preset_activate(nullptr, 6, 2); }, "CameraPresetActivate", 6, 2},
        {[] { h323_call_set_bandwidth(nullptr, 6, 768000); }, "SetCallBandwidth", 6, 768000},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        stack.calls.clear();
        c.send();
        ASSERT_EQ(stack.calls.size(), 1u);
        EXPECT_EQ(stack.calls[0].name, c.name);
        EXPECT_EQ(stack.calls[0].call, c.call);
        EXPECT_EQ(stack.calls[0].value, c.value);
    }
}

// A camera command the stack could not send is a failure to the caller.
TEST_F(ApiTest, CameraCommandsReportTheStacksResult)
{
    const std::function<int()> commands[] = {
        [] { return h323_call_camera_action_start(nullptr, 6, 5); },
        [] { return h323_call_camera_action_stop(nullptr, 6); },
        [] { return h323_call_camere_preset_store(nullptr, 6, 3); },
        [] { return h323_call_camera_preset_activate(nullptr, 6, 2); },
    };
    for (const int result : {0, -1, -2})
    {
        SCOPED_TRACE(result);
        stack.cameraResult = result;
        for (const auto& command : commands)
            EXPECT_EQ(command(), result);
    }
    stack.cameraResult = 0;
}

// An answer is reported as taken only when the running service queued it.
TEST_F(ApiTest, AcceptReportsWhetherTheServiceTookIt)
{
    EXPECT_EQ(h323_call_accept(nullptr, 4), 0);
    stack.responseResult = -1;
    EXPECT_EQ(h323_call_accept(nullptr, 4), -1);
    EXPECT_EQ(stack.count("ResponseCall"), 2);
    stack.responseResult = 0;
    for (const int state : {H323_APP_NOT_STARTED, H323_APP_STOPPED, H323_APP_RESTART})
    {
        SCOPED_TRACE(state);
        h323_app::instance().set_state_for_test(state, H323_REG_NONE);
        EXPECT_EQ(h323_call_accept(nullptr, 4), -1);
    }
    EXPECT_EQ(stack.count("ResponseCall"), 2) << "a service that is not running is not asked";
}

TEST_F(ApiTest, BodiesAreCutAtTheirLengthAndTheAgentFitsTheBuffer)
{
    const char body[] = {'<', 'a', '/', '>', 'X', 'Y'}; // no terminator
    h323_call_send_user_custom_info(nullptr, 5, body, 4);
    ASSERT_EQ(stack.count("SendUserCustomInfo"), 1);
    EXPECT_EQ(stack.last("SendUserCustomInfo")->text, "<a/>");

    char agent[6];
    memset(agent, 'z', sizeof(agent));
    EXPECT_EQ(h323_call_get_remote_useragent(nullptr, 5, agent, sizeof(agent)), 0);
    EXPECT_STREQ(agent, "Peer\t");
    EXPECT_EQ(h323_call_get_remote_useragent(nullptr, 5, nullptr, 4), -1);

    char version[4];
    EXPECT_EQ(h323_service_get_version(nullptr, 0, version, sizeof(version)), 0);
    EXPECT_STREQ(version, "1.0");
    EXPECT_EQ(h323_service_set_option(nullptr, -1, version, 4), -1);
    EXPECT_EQ(h323_service_set_option(nullptr, 2, nullptr, 4), -1);

    // With the interface method 4 nothing reaches the service.
    h323_service_set_ipc_method(nullptr, 4);
    stack.calls.clear();
    h323_call_hangup(nullptr, 1);
    EXPECT_TRUE(stack.calls.empty());
    h323_service_set_ipc_method(nullptr, 2);
}

TEST(ParamText, ValuesAreBoundedUnquotedAndTrimmed)
{
    const struct
    {
        const char* text;
        const char* name;
        size_t size;
        const char* expect;
    } cases[] = {
        {"a=1;level = 42 ;b=2", "level", 16, "42"},
        {"TYPE=XML;BODY=\"x;y\";", "BODY", 16, "x;y"},
        {"bitrate=32000", "bitrate", 4, "320"},
        {"level", "level", 16, ""},
        {"a=1", "zzz", 16, ""},
        {"name=   ;", "name", 16, ""},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        char out[32] = {};
        H323GetParamFromStr(c.text, c.name, out, c.size);
        EXPECT_STREQ(out, c.expect);
    }
}

TEST(Network, UsableAddressesFollowTheirFlags)
{
    h323_network_t block{};
    block.status = 1;
    block.ip4[0] = 127, block.ip4[3] = 1;
    EXPECT_EQ(h323_network_usable(block, false), 0);
    block.is4vpn = 1;
    block.vpn4[0] = 10, block.vpn4[1] = 1, block.vpn4[2] = 2, block.vpn4[3] = 3;
    EXPECT_EQ(h323_network_usable(block, false), 1);
    h323_network_t lan{};
    lan.ip4[0] = 192, lan.ip4[1] = 0, lan.ip4[2] = 2, lan.ip4[3] = 9;
    EXPECT_EQ(H323checkAddressValid(&lan), 1);
}
} // namespace
