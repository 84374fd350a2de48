// Two of our user agents in a call with content, over the real floor-control
// service, directly and through kamailio as registrar and proxy: the callee
// takes the floor and the caller hears that the peer has it, then the callee
// releases it.
#include "two_agents_fixture.h"

#include "kamailio_peer.h"
#include "sip_phone_ctx.h"

namespace
{
class floorAgents : public twoAgents
{
protected:
    void startVideo(agent_t& a, const char* user)
    {
        start(a, user);
        setCodec(a.line.video_codecs[0], "H264", 96);
        a.line.bfcp_enable = 1;
    }
    // The agent's line registers at the proxy instead.
    void viaProxy(agent_t& a, const char* user, const char* password, int proxyPort)
    {
        a.line = testLine(user, {{kamailioPeer::kHost, proxyPort}}, password);
        setCodec(a.line.audio_codecs[0], "PCMU", 0);
        setCodec(a.line.video_codecs[0], "H264", 96);
        a.line.bfcp_enable = 1;
        ASSERT_EQ(0, sipua_line_load(a.ua, 0, &a.line, 0));
        ASSERT_EQ(0, sipua_register_open(a.ua, 0));
        ASSERT_TRUE(WAIT_UNTIL(count(a, SIP_REG_UPDATE_REGISTER) > 0 &&
                               recorder_t::instance().last(a.ua, SIP_REG_UPDATE_REGISTER).lparam == 2));
    }
    // Alice calls bob with video and content; bob answers, takes the floor
    // and lets it go; alice hears both.
    void takeTheFloor()
    {
        c2s_make_call_info request;
        sipua_init_c2s_make_call_info(&request);
        request.call_mask = 1;
        snprintf(request.callee, sizeof request.callee, "%s", "bob");
        ASSERT_EQ(0, sipua_call_invite(alice.ua, 0, 44, &request));
        const int cid = incoming(bob);
        ASSERT_GT(cid, 0);
        ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
        ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 44) == 1 && count(bob, SIP_CALL_ESTABLISH, cid) == 1));

        ASSERT_EQ(0, sipua_call_extern_video_start(bob.ua, 0, cid));
        ASSERT_TRUE(WAIT_UNTIL(floorState(alice, 44) == 2));
        ASSERT_EQ(0, sipua_call_extern_video_stop(bob.ua, 0, cid));
        ASSERT_TRUE(WAIT_UNTIL(floorState(alice, 44) == 0));

        ASSERT_EQ(0, sipua_call_hangup(bob.ua, 0, cid, nullptr));
        EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_RELEASED, 44) >= 1));
    }
    // The last floor state the agent reported for the call (0 closed,
    // 1 this side, 2 the peer), or -1.
    static int floorState(agent_t& a, int cid)
    {
        std::lock_guard<std::mutex> g(recorder_t::instance().lock);
        for (auto it = recorder_t::instance().events.rbegin(); it != recorder_t::instance().events.rend(); ++it)
            if (it->ua == a.ua && it->message == SIP_MSG_EXT_VIDEO_STATE && it->lparam == cid &&
                it->data.size() == sizeof(int))
            {
                int state = -1;
                memcpy(&state, it->data.data(), sizeof state);
                return state;
            }
        return -1;
    }
};
} // namespace

TEST_F(floorAgents, CalleeTakesTheFloorAndTheCallerSeesItGranted)
{
    sip_stack_external_info_set_video_capacity(1);
    startVideo(alice, "alice");
    startVideo(bob, "bob");
    load(alice, bob);
    load(bob, alice);
    takeTheFloor();
}

TEST_F(floorAgents, ThroughTheProxyTheCallerSeesTheCalleeGetTheFloor)
{
    kamailioPeer proxy;
    proxy.set_proxy(true);
    std::string why;
    ASSERT_TRUE(proxy.start(why)) << why;
    sip_stack_external_info_set_video_capacity(1);
    startVideo(alice, "alice");
    startVideo(bob, "bob");
    viaProxy(alice, "alice", "alicepw", proxy.port());
    viaProxy(bob, "bob", "bobpw", proxy.port());
    takeTheFloor();
}

TEST_F(floorAgents, CallerMovesTheCalleesCameraOverTheCall)
{
    sip_stack_external_info_set_video_capacity(1);
    startVideo(alice, "alice");
    startVideo(bob, "bob");
    alice.line.fecc_enable = 1;
    bob.line.fecc_enable = 1;
    load(alice, bob);
    load(bob, alice);
    c2s_make_call_info request;
    sipua_init_c2s_make_call_info(&request);
    request.call_mask = 1;
    snprintf(request.callee, sizeof request.callee, "%s", "bob");
    ASSERT_EQ(0, sipua_call_invite(alice.ua, 0, 44, &request));
    const int cid = incoming(bob);
    ASSERT_GT(cid, 0);
    ASSERT_EQ(0, sipua_call_answer(bob.ua, 0, cid));
    ASSERT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_ESTABLISH, 44) == 1 && count(bob, SIP_CALL_ESTABLISH, cid) == 1));

    // Zoom in (action 5) on bob's camera, then stop.
    ASSERT_EQ(0, sipua_call_camera_action_start(alice.ua, 44, 5));
    ASSERT_TRUE(WAIT_UNTIL(count(bob, SIP_MSG_FECC_CAMERA_START, cid) == 1));
    seen_t started = recorder_t::instance().last(bob.ua, SIP_MSG_FECC_CAMERA_START);
    int action = -1;
    ASSERT_EQ(started.data.size(), sizeof action);
    memcpy(&action, started.data.data(), sizeof action);
    EXPECT_EQ(action, 5);
    ASSERT_EQ(0, sipua_call_camera_action_stop(alice.ua, 44));
    ASSERT_TRUE(WAIT_UNTIL(count(bob, SIP_MSG_FECC_CAMERA_STOP, cid) >= 1));

    ASSERT_EQ(0, sipua_call_hangup(bob.ua, 0, cid, nullptr));
    EXPECT_TRUE(WAIT_UNTIL(count(alice, SIP_CALL_RELEASED, 44) >= 1));
}
