// A peer SDP of arbitrary bytes negotiated both as an offer and as an answer,
// with its ICE candidates, BFCP and loopback lines read as a call would.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cu_ice.h"
#include "cu_loopback.h"
#include "cu_sdp.h"

namespace
{
const char kLocal[] =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nb=AS:1024\r\nt=0 0\r\n"
    "m=audio 11780 RTP/SAVP 9 0 8 97 101\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\n"
    "a=rtpmap:8 PCMA/8000\r\na=rtpmap:97 AMR/8000\r\na=fmtp:97 mode-set=0,2,4,7\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\na=ptime:20\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\n"
    "a=crypto:2 AES_CM_128_HMAC_SHA1_32 inline:BBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB\r\na=sendrecv\r\n"
    "m=video 11782 RTP/AVP 96 34 98\r\nb=TIAS:1024000\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1\r\na=rtpmap:34 H263/90000\r\n"
    "a=rtpmap:98 iLBC/8000\r\na=rtcp-fb:* ccm fir\r\na=sendrecv\r\n"
    "m=video 11786 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\na=content:slides\r\n"
    "m=application 11784 RTP/AVP 100\r\na=rtpmap:100 H224/4800\r\na=sendrecv\r\n"
    "m=application 11788 UDP/BFCP *\r\n";

// Our own SDP must parse, or no input ever reaches the negotiation (the
// session's b= line goes before t=, as the SDP grammar orders them).
cu_sdp_t* parseLocal()
{
    cu_sdp_t* local = cu_sdp_parse(kLocal);
    if (local == nullptr)
    {
        fprintf(stderr, "sdp_negotiation_fuzz: the local SDP does not parse\n");
        abort();
    }
    return local;
}

void run(const std::string& peer, bool asAnswer)
{
    phone_cfg phone{};
    phone.dtmf_with_3GPP = asAnswer ? 1 : 0;
    phone.ice_enable = 1;
    phone.loopback_type = 3;
    phone.loopback_mode = 1;
    phone.loopback_pkt_mode = 3;
    phone.loopback_pkt_encp_pl = 112;
    phone.loopback_pkt_direct_pl = 113;
    cu_ua_t ua;
    ua.phone = &phone;
    nat_ctx_t nat{};
    nat.ice_ctx.ua = &ua;
    call_neg_t neg{};
    neg.nat = &nat;
    neg.set_flag(neg_bit::do_ice_connect_check, true);
    neg.local_port[LOCAL_AUDIO_PORT] = 11780;
    neg.local_port[LOCAL_VIDEO_PORT] = 11782;
    neg.local_port[LOCAL_CONTENT_PORT] = 11786;
    cu_sdp_t* remote = cu_sdp_parse(peer.c_str());
    if (remote == nullptr)
        return;
    if (asAnswer)
    {
        cn_set_local_sdp(&neg, parseLocal());
        cl_loopback_set_local_sdp(&neg, 1, &phone);
        neg.offer_sdp = cu_sdp_clone(neg.local_sdp);
        cn_check_sdp_in_incoming_msg(&neg, remote, &phone);
    }
    else
    {
        cn_check_sdp_in_incoming_msg(&neg, remote, &phone);
        cn_set_local_sdp(&neg, parseLocal());
        cl_loopback_set_local_sdp(&neg, 0, &phone);
        cn_negotiate_sdp(&neg, &phone);
    }
    sip_channels_t channels;
    cu_build_internal_channels_t(&neg, &channels, &phone);
    sip_media_codec_array_t codecs;
    cu_build_media_codec_array_t(&neg, &codecs);
    ci_destroy_ice_instances(&nat.ice_ctx);
    cu_sdp_free(neg.local_sdp);
    cu_sdp_free(neg.remote_sdp);
    cu_sdp_free(neg.offer_sdp);
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size > 16384)
        return 0;
    const std::string peer(reinterpret_cast<const char*>(data), size);
    run(peer, false);
    run(peer, true);
    return 0;
}
