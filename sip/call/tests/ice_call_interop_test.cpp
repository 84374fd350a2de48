// A call whose caller reaches the callee only through its relay on a real
// coturn: relayed candidates in the offer, checks through the relay, and
// media carried by the call's ICE relay between the two media engines.
#include "ice_call_fixture.h"

#include "coturn.h"
#include "media_engine_socket.h"
#include <pjnath/turn_session.h>

namespace
{
struct IceThroughTurn : IceCalls
{
    CoturnServer turn;
    void SetUp() override
    {
        ASSERT_TRUE(turn.start());
        turnPort = static_cast<int>(turn.port());
        turnUser = CoturnServer::kUser;
        turnPassword = CoturnServer::kPassword;
        IceCalls::SetUp();
    }
};

TEST_F(IceThroughTurn, RelayedCallerAndHostCalleeCompleteAndCarryMedia)
{
    Side a(42100), b(42400);
    a.line.ice_candidate_type = PJ_ICE_CAND_MODE_RELAY_UDP;
    call_info_t* caller = cu_alloc_call_info(&a.ua, 51, 0, 0);
    call_info_t* callee = cu_alloc_call_info(&b.ua, 52, 0, 0);
    ASSERT_NE(caller, nullptr);
    ASSERT_NE(callee, nullptr);
    caller->role = CALL_ROLE_OUTGOING;
    callee->role = CALL_ROLE_INCOMING;
    ASSERT_EQ(ci_create_ice_instances(&a.ua, caller), 0);
    ASSERT_EQ(ci_create_ice_instances(&b.ua, callee), 0);
    ASSERT_TRUE(WAIT_UNTIL(a.count(SICE_OP_GATHERED) == 1 && b.count(SICE_OP_GATHERED) == 1));

    cu_sdp_t* offer = nullptr;
    cu_sdp_t* answer = nullptr;
    ASSERT_EQ(cs_create_local_sdp(&a.ua, 0, 51, 0, &caller->neg, &offer), 0);
    ASSERT_EQ(cs_create_local_sdp(&b.ua, 0, 52, 0, &callee->neg, &answer), 0);
    cs_modify_sdp_by_ice(offer, caller->neg.nat);
    cs_modify_sdp_by_ice(answer, callee->neg.nat);
    const std::string candidates = attrs(offer->media(0), "candidate");
    EXPECT_NE(candidates.find("typ relay raddr"), std::string::npos) << candidates;
    EXPECT_EQ(candidates.find("typ host"), std::string::npos) << "the caller offers its relay only";

    deliver(offer, &callee->neg);
    deliver(answer, &caller->neg);
    ASSERT_EQ(ci_ice_instances_nego(&caller->neg.nat->ice_ctx), 0);
    ASSERT_EQ(ci_ice_instances_nego(&callee->neg.nat->ice_ctx), 0);
    ASSERT_TRUE(WAIT_UNTIL(a.count(SICE_OP_NEGOTIATED) == 1 && b.count(SICE_OP_NEGOTIATED) == 1));
    EXPECT_EQ(ci_ice_is_complete(&caller->neg.nat->ice_ctx), 1);
    EXPECT_EQ(ci_ice_is_complete(&callee->neg.nat->ice_ctx), 1);
    EXPECT_EQ(ci_call_transport_kind(&caller->neg), 4) << "relayed over UDP";
    EXPECT_EQ(ci_call_transport_kind(&callee->neg), 1);

    // The answer now names the callee's selected pair: the remote side is the caller's relay.
    cs_modify_sdp_by_ice(answer, callee->neg.nat);
    const std::string remote = attrs(answer->media(0), "remote-candidates");
    EXPECT_EQ(remote.rfind("1 127.0.0.1 ", 0), 0u) << remote;

    // RTP from the caller's media engine reaches the callee's through coturn.
    short relayA = 0, mediaA = 0, relayB = 0, mediaB = 0;
    ASSERT_EQ(sice_get_internal_sockinfo(caller->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst, 1, &relayA, &mediaA), 0);
    ASSERT_EQ(sice_get_internal_sockinfo(callee->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst, 1, &relayB, &mediaB), 0);
    MediaEngineSocket engineA(0), engineB(static_cast<uint16_t>(mediaB));
    ASSERT_TRUE(engineB.bound);
    const std::string rtp("\x80\x00payload-through-turn", 22);
    engineA.sendTo(static_cast<uint16_t>(relayA), rtp);
    EXPECT_EQ(engineB.receive(), rtp);

    cu_sdp_free(offer);
    cu_sdp_free(answer);
    cu_free_call_info_t(a.ua.rtp_cfg, caller);
    cu_free_call_info_t(b.ua.rtp_cfg, callee);
    // The relay is given back to coturn (a refresh with lifetime 0) after the
    // instance is gone; stopping the service at once still lets that exchange
    // end and free the TURN session.
    sice_exit();
    EXPECT_EQ(pj_turn_session_alive_count(), 0);
}
} // namespace
