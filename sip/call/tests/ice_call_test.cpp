// ICE per call over the real ICE service: two call-layer sides on loopback
// gather, exchange SDP with their candidates, run the checks and learn the
// completion; and the reading of a peer's candidate lines.
#include "ice_call_fixture.h"

namespace
{
TEST_F(IceCalls, TwoCallSidesGatherExchangeCandidatesAndComplete)
{
    sip_stack_external_info_set_video_capacity(1);
    Side a(40100), b(40400);
    const int createdBefore = sip_phone_st_info_get()->call[0].ice_create;
    const int destroyedBefore = sip_phone_st_info_get()->call[0].ice_destroy;
    call_info_t* caller = cu_alloc_call_info(&a.ua, 11, 0, 1);
    call_info_t* callee = cu_alloc_call_info(&b.ua, 12, 0, 1);
    ASSERT_NE(caller, nullptr);
    ASSERT_NE(callee, nullptr);
    caller->role = CALL_ROLE_OUTGOING;
    callee->role = CALL_ROLE_INCOMING;
    ASSERT_EQ(caller->neg.local_port_cnt, 2);

    ASSERT_EQ(ci_create_ice_instances(&a.ua, caller), 0);
    ASSERT_EQ(ci_create_ice_instances(&b.ua, callee), 0);
    EXPECT_EQ(caller->neg.nat->common_data.ctx_type, 2);
    EXPECT_EQ(caller->neg.nat->ice_ctx.ice_cnt, 2);
    EXPECT_EQ(instances(caller), 2) << "audio and video, nothing for content or BFCP";
    EXPECT_EQ(sip_phone_st_info_get()->call[0].ice_create, createdBefore + 4);
    EXPECT_EQ(sice_instance_get_role(caller->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst), SICE_ROLE_CONTROLLING);
    EXPECT_EQ(sice_instance_get_role(callee->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst), SICE_ROLE_CONTROLLED);

    ASSERT_TRUE(WAIT_UNTIL(a.count(SICE_OP_GATHERED) == 2 && b.count(SICE_OP_GATHERED) == 2));
    for (const Posted& p : a.snapshot())
    {
        EXPECT_EQ(p.type, SIPUA_EVT_INTERNAL_ICE_CALLBACK);
        EXPECT_EQ(p.cid, 11);
        EXPECT_EQ(p.lid, 0);
    }
    EXPECT_EQ(ci_ice_is_complete(&caller->neg.nat->ice_ctx), 0);

    // The offer and the answer carry the gathered candidates.
    cu_sdp_t* offer = nullptr;
    cu_sdp_t* answer = nullptr;
    ASSERT_EQ(cs_create_local_sdp(&a.ua, 0, 11, 1, &caller->neg, &offer), 0);
    ASSERT_EQ(cs_create_local_sdp(&b.ua, 0, 12, 1, &callee->neg, &answer), 0);
    cs_modify_sdp_by_ice(offer, caller->neg.nat);
    cs_modify_sdp_by_ice(answer, callee->neg.nat);
    const std::string offerText = printed(offer);
    EXPECT_NE(offerText.find("c=IN IP4 127.0.0.1"), std::string::npos) << offerText;
    const sdp_media_t* audio = offer->media(0);
    const sdp_attribute_t* cand = cu_media_attr(audio, "candidate");
    ASSERT_NE(cand, nullptr) << offerText;
    EXPECT_NE(strstr(cand->a_att_value, " 1 UDP "), nullptr) << cand->a_att_value;
    EXPECT_NE(strstr(cand->a_att_value, "127.0.0.1"), nullptr) << cand->a_att_value;
    EXPECT_NE(strstr(cand->a_att_value, "typ host"), nullptr) << cand->a_att_value;
    EXPECT_NE(cu_media_attr(audio, "ice-ufrag"), nullptr);
    EXPECT_NE(cu_media_attr(audio, "ice-pwd"), nullptr);
    EXPECT_EQ(cu_media_attr(audio, "remote-candidates"), nullptr) << "no check has run yet";

    deliver(offer, &callee->neg);
    deliver(answer, &caller->neg);
    EXPECT_TRUE(callee->neg.flag(neg_bit::remote_ice_known));
    EXPECT_EQ(ci_check_all_ice_nego(&caller->neg.nat->ice_ctx), 0);
    ASSERT_EQ(ci_ice_instances_nego(&caller->neg.nat->ice_ctx), 0);
    ASSERT_EQ(ci_ice_instances_nego(&callee->neg.nat->ice_ctx), 0);
    EXPECT_EQ(ci_check_all_ice_nego(&caller->neg.nat->ice_ctx), 1);
    EXPECT_EQ(ci_ice_instances_nego(&caller->neg.nat->ice_ctx), -1) << "each slot starts once";

    ASSERT_TRUE(WAIT_UNTIL(a.count(SICE_OP_NEGOTIATED) == 2 && b.count(SICE_OP_NEGOTIATED) == 2));
    EXPECT_EQ(ci_ice_is_complete(&caller->neg.nat->ice_ctx), 1);
    EXPECT_EQ(ci_ice_is_complete(&callee->neg.nat->ice_ctx), 1);
    EXPECT_EQ(ci_call_transport_kind(&caller->neg), 1) << "host to host is direct";

    // After completion the SDP names the selected pair: the m-line port, "rtcp"
    // and both remote components.
    cs_modify_sdp_by_ice(offer, caller->neg.nat);
    sice_info_t info{};
    ASSERT_EQ(sice_instance_get_info(caller->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst, &info), 0);
    ASSERT_EQ(info.valid_pair_cnt, 2);
    audio = offer->media(0);
    EXPECT_EQ(atoi(audio->m_port), ntohs(reinterpret_cast<const sockaddr_in&>(info.valid_local[0].addr).sin_port));
    const sdp_attribute_t* rtcp = cu_media_attr(audio, "rtcp");
    ASSERT_NE(rtcp, nullptr);
    EXPECT_EQ(atoi(rtcp->a_att_value),
              ntohs(reinterpret_cast<const sockaddr_in&>(info.valid_local[1].addr).sin_port));
    const sdp_attribute_t* remote = cu_media_attr(audio, "remote-candidates");
    ASSERT_NE(remote, nullptr);
    EXPECT_EQ(std::string(remote->a_att_value).rfind("1 127.0.0.1 ", 0), 0u) << remote->a_att_value;
    EXPECT_NE(strstr(remote->a_att_value, " 2 127.0.0.1 "), nullptr) << remote->a_att_value;

    // The media engine is pointed at the relay on loopback.
    cn_set_local_sdp(&caller->neg, cu_sdp_clone(offer));
    caller->neg.remote_sdp = cu_sdp_parse(printed(answer).c_str());
    sip_channels_t channels{};
    cu_build_internal_channels_t(&caller->neg, &channels);
    EXPECT_EQ(channels.call_flag & 1, 1) << "media ready once every instance completed";
    ASSERT_GE(channels.count, 1);
    short relay = 0, media = 0;
    ASSERT_EQ(sice_get_internal_sockinfo(caller->neg.nat->ice_ctx.ice[LOCAL_AUDIO_PORT]->inst, 1, &relay, &media), 0);
    EXPECT_EQ(ntohs(channels.channels[0].remote.rtp_port), static_cast<uint16_t>(relay));
    EXPECT_EQ(ntohs(channels.channels[0].local.rtp_port), static_cast<uint16_t>(media));
    const uint8_t lo[4] = {127, 0, 0, 1};
    EXPECT_EQ(memcmp(channels.channels[0].remote.rtp_ipv4, lo, 4), 0);

    cu_sdp_free(offer);
    cu_sdp_free(answer);
    cu_free_call_info_t(a.ua.rtp_cfg, caller);
    cu_free_call_info_t(b.ua.rtp_cfg, callee);
    EXPECT_EQ(sip_phone_st_info_get()->call[0].ice_destroy, destroyedBefore + 2);
}

TEST_F(IceCalls, WhichPortsGetAnInstance)
{
    struct Case
    {
        const char* name;
        int video, bfcp, fecc, overIce, role, candidateType;
        int rc, count, bfcpComponents, iceRole;
    };
    const Case cases[] = {
        {"audio only, outgoing", 0, 0, 0, 0, CALL_ROLE_OUTGOING, PJ_ICE_CAND_MODE_HOST, 0, 1, 0, SICE_ROLE_CONTROLLING},
        {"transfer call is controlling", 0, 0, 0, 0, CALL_ROLE_REFERRED, PJ_ICE_CAND_MODE_HOST, 0, 1, 0,
         SICE_ROLE_CONTROLLING},
        {"video, content, camera and BFCP over ICE", 1, 1, 1, 1, CALL_ROLE_INCOMING, PJ_ICE_CAND_MODE_HOST, 0, 4, 1,
         SICE_ROLE_CONTROLLED},
        {"BFCP without ICE", 1, 1, 0, 0, CALL_ROLE_INCOMING, PJ_ICE_CAND_MODE_HOST, 0, 3, 0, SICE_ROLE_CONTROLLED},
        {"candidate type -1", 1, 0, 0, 0, CALL_ROLE_OUTGOING, -1, -1, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        Side s(40700);
        s.line.bfcp_enable = c.bfcp;
        s.line.fecc_enable = c.fecc;
        s.line.ice_candidate_type = c.candidateType;
        call_info_t* call = cu_alloc_call_info(&s.ua, 21, 0, c.video);
        ASSERT_NE(call, nullptr);
        call->role = c.role;
        call->neg.set_flag(neg_bit::bfcp_over_ice, c.overIce != 0);
        EXPECT_EQ(ci_create_ice_instances(&s.ua, call), c.rc);
        EXPECT_EQ(instances(call), c.count);
        const nat_ice_ctx_t& ice = call->neg.nat->ice_ctx;
        EXPECT_EQ(ice.ice[LOCAL_H224_PORT], nullptr) << "the camera port never gets one";
        EXPECT_EQ(ice.bfcp_over_ice, c.overIce);
        if (c.bfcpComponents > 0)
        {
            sice_info_t info{};
            ASSERT_TRUE(WAIT_UNTIL(s.count(SICE_OP_GATHERED) == c.count));
            ASSERT_EQ(sice_instance_get_info(ice.ice[LOCAL_BFCP_PORT]->inst, &info), 0);
            EXPECT_EQ(info.comp_cnt, c.bfcpComponents);
        }
        if (c.count > 0)
        {
            EXPECT_EQ(sice_instance_get_role(ice.ice[LOCAL_AUDIO_PORT]->inst), c.iceRole);
        }
        ci_destroy_ice_instances(&call->neg.nat->ice_ctx);
        EXPECT_EQ(instances(call), 0);
        EXPECT_EQ(call->neg.nat->common_data.ctx_type, 0);
        ci_destroy_ice_instances(&call->neg.nat->ice_ctx); // a second time finds nothing
        cu_free_call_info_t(s.ua.rtp_cfg, call);
    }
}

TEST_F(IceCalls, PeerWithoutCandidatesEndsIceForTheCall)
{
    Side s(41000);
    call_info_t* call = cu_alloc_call_info(&s.ua, 31, 0, 0);
    ASSERT_NE(call, nullptr);
    ASSERT_EQ(ci_create_ice_instances(&s.ua, call), 0);
    ASSERT_TRUE(WAIT_UNTIL(s.count(SICE_OP_GATHERED) == 1));
    cu_sdp_t* offer = nullptr;
    ASSERT_EQ(cs_create_local_sdp(&s.ua, 0, 31, 0, &call->neg, &offer), 0);
    cs_modify_sdp_by_ice(offer, call->neg.nat);
    call->neg.offer_sdp = offer;
    ASSERT_NE(cu_media_attr(offer->media(0), "candidate"), nullptr);

    SdpPtr answer = parseSdp(sdpHead() + "m=audio 5004 RTP/AVP 0\na=rtpmap:0 PCMU/8000\n");
    ASSERT_TRUE(answer);
    EXPECT_EQ(ci_process_ice(&call->neg, mediaAt(answer.get(), 0)), 0);
    EXPECT_EQ(instances(call), 0);
    EXPECT_EQ(call->neg.nat->common_data.ctx_type, 0);
    for (const char* field : {"candidate", "ice-ufrag", "ice-pwd"})
        EXPECT_EQ(cu_media_attr(offer->media(0), field), nullptr) << field;
    cu_free_call_info_t(s.ua.rtp_cfg, call);
}
} // namespace

TEST(IceCandidates, CandidateLinesOfAPeer)
{
    struct Case
    {
        const char* value;
        bool ok;
        int transport, type, comp;
        const char* addr;
        int port;
    };
    const Case cases[] = {
        {"1 1 UDP 2130706431 192.0.2.7 5000 typ host", true, 0, 0, 1, "192.0.2.7", 5000},
        {"2 2 TCP-ACT 1694498815 198.51.100.1 6001 typ srflx raddr 10.0.0.2 rport 6001", true, 1, 1, 2,
         "198.51.100.1", 6001},
        {"3 1 TCP-PASS 16777215 203.0.113.9 7000 typ relay raddr 198.51.100.1 rport 6001", true, 2, 3, 1,
         "203.0.113.9", 7000},
        {"4 1 UDP 1 2001:db8::1 7002 typ prflx", true, 0, 2, 1, "2001:db8::1", 7002},
        {"5 1 SCTP 1 192.0.2.7 5000 typ host", false, 0, 0, 0, "", 0},
        {"6 1 UDP 1 192.0.2.7 5000 typ peer", false, 0, 0, 0, "", 0},
        {"7 1 UDP 1 192.0.2.7 5000 type host", false, 0, 0, 0, "", 0},
        {"8 1 UDP 1 192.0.2.7 5000", false, 0, 0, 0, "", 0},
        {"9 1 UDP 1 192.0.2.7 70000 typ host", false, 0, 0, 0, "", 0},
        {"10 1 UDP 1 not-an-address 5000 typ host", false, 0, 0, 0, "", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        sice_cand_t cand{};
        ASSERT_EQ(ci_parse_candidate(c.value, &cand), c.ok);
        if (!c.ok)
            continue;
        EXPECT_EQ(cand.transport, c.transport);
        EXPECT_EQ(cand.type, c.type);
        EXPECT_EQ(cand.comp_id, c.comp);
        char text[64];
        EXPECT_STREQ(sice_sockaddr_print(&cand.addr, text, sizeof(text)) ? text : "", c.addr);
        EXPECT_EQ(sice_sockaddr_get_port(&cand.addr), c.port);
    }
    const std::string longFoundation(64, 'f');
    sice_cand_t cand{};
    EXPECT_FALSE(ci_parse_candidate((longFoundation + " 1 UDP 1 192.0.2.7 5000 typ host").c_str(), &cand))
        << "a foundation over 63 characters is refused, not cut";
}

TEST(IceCandidates, TransportKindOfTheSelectedLocalCandidate)
{
    struct Case
    {
        int pairs, transport, type, kind;
    };
    const Case cases[] = {
        {0, 0, 3, 1}, // nothing selected yet: direct
        {2, 0, 0, 1}, {2, 0, 1, 2}, {2, 0, 2, 3}, {2, 0, 3, 4},
        {2, 1, 1, 5}, {2, 2, 3, 6}, {1, 1, 3, 6}, {2, 1, 0, 0}, {2, 2, 2, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(::testing::Message() << "transport " << c.transport << " type " << c.type);
        sice_info_t info{};
        info.valid_pair_cnt = c.pairs;
        info.valid_local[0].transport = c.transport;
        info.valid_local[0].type = c.type;
        EXPECT_EQ(ci_transport_kind(&info), c.kind);
    }
    call_neg_t plain{};
    EXPECT_EQ(ci_call_transport_kind(&plain), 1) << "a call without ICE";
}

TEST(IceCandidates, PeerLineKeepsGoodCandidatesAndAtMostSixteen)
{
    cu_ua_t ua;
    phone_cfg phone{};
    phone.ice_enable = 1;
    ua.phone = &phone;
    nat_ctx_t nat{};
    nat.ice_ctx.ua = &ua;
    call_neg_t neg{};
    neg.nat = &nat;
    neg.set_flag(neg_bit::do_ice_connect_check, true);
    std::string body = sdpHead() + "m=audio 5000 RTP/AVP 0\na=ice-ufrag:peerfrag\na=ice-pwd:peersecretpassword\n";
    body += "a=candidate:x 1 SCTP 1 192.0.2.7 4000 typ host\n";
    for (int i = 0; i < 18; ++i)
        body += "a=candidate:" + std::to_string(i) + " 1 UDP 1 192.0.2.7 " + std::to_string(5000 + i) + " typ host\n";
    SdpPtr sdp = parseSdp(body);
    ASSERT_TRUE(sdp);
    EXPECT_EQ(ci_process_ice(&neg, mediaAt(sdp.get(), 0)), 1);
    ci_slot_t* slot = nat.ice_ctx.ice[LOCAL_AUDIO_PORT];
    ASSERT_NE(slot, nullptr);
    EXPECT_EQ(slot->remote.cand_cnt, 16);
    EXPECT_EQ(sice_sockaddr_get_port(&slot->remote.cand[0].addr), 5000) << "the SCTP line is not counted";
    EXPECT_EQ(sice_sockaddr_get_port(&slot->remote.cand[15].addr), 5015);
    EXPECT_STREQ(slot->remote.ufrag, "peerfrag");
    EXPECT_STREQ(slot->remote.pwd, "peersecretpassword");
    EXPECT_TRUE(neg.flag(neg_bit::remote_ice_known));

    // Already known and checks started: nothing is read again.
    neg.set_flag(neg_bit::ice_processed, true);
    slot->remote.cand_cnt = 3;
    EXPECT_EQ(ci_process_ice(&neg, mediaAt(sdp.get(), 0)), 1);
    EXPECT_EQ(slot->remote.cand_cnt, 3);

    // ICE off in the settings, or a STUN call: nothing to do.
    phone.ice_enable = 0;
    EXPECT_EQ(ci_process_ice(&neg, mediaAt(sdp.get(), 0)), 0);
    phone.ice_enable = 1;
    nat.common_data.ctx_type = 1;
    EXPECT_EQ(ci_process_ice(&neg, mediaAt(sdp.get(), 0)), 0);
    nat.common_data.ctx_type = 0;
    ci_destroy_ice_instances(&nat.ice_ctx);
}
