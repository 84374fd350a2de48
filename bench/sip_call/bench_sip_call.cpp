// Negotiating a peer's three-media offer (parse, answer, channel set, print)
// beside oSIP2 alone parsing and printing the same body.
#include <benchmark/benchmark.h>

#include <osipparser2/osip_port.h>

#include "cu_sdp.h"

namespace
{
const char kOffer[] =
    "v=0\r\no=- 7 7 IN IP4 203.0.113.5\r\ns=-\r\nc=IN IP4 203.0.113.5\r\nb=AS:2048\r\nt=0 0\r\n"
    "m=audio 5000 RTP/SAVP 9 0 8 101\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:ZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZZ\r\na=sendrecv\r\n"
    "m=video 6000 RTP/AVP 109 34\r\nb=TIAS:2048000\r\na=rtpmap:109 H264/90000\r\n"
    "a=fmtp:109 profile-level-id=42e01f;packetization-mode=1\r\na=rtpmap:34 H263/90000\r\n"
    "a=rtcp-fb:* ccm fir\r\na=rtcp-fb:* nack pli\r\na=sendrecv\r\n"
    "m=application 7000 RTP/AVP 100\r\na=rtpmap:100 H224/4800\r\na=sendrecv\r\n";

const char kLocal[] =
    "v=0\r\no=- 1 1 IN IP4 192.0.2.10\r\ns=-\r\nc=IN IP4 192.0.2.10\r\nt=0 0\r\n"
    "m=audio 11780 RTP/SAVP 9 0 8 101\r\na=rtpmap:9 G722/8000\r\na=rtpmap:0 PCMU/8000\r\na=rtpmap:8 PCMA/8000\r\n"
    "a=rtpmap:101 telephone-event/8000\r\na=fmtp:101 0-15\r\n"
    "a=crypto:1 AES_CM_128_HMAC_SHA1_80 inline:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA\r\na=sendrecv\r\n"
    "m=video 11782 RTP/AVP 96 34\r\na=rtpmap:96 H264/90000\r\n"
    "a=fmtp:96 profile-level-id=42e01f; packetization-mode=1\r\na=rtpmap:34 H263/90000\r\n"
    "a=rtcp-fb:* ccm fir\r\na=sendrecv\r\n"
    "m=application 11784 RTP/AVP 100\r\na=rtpmap:100 H224/4800\r\na=sendrecv\r\n";

void BM_NegotiateThreeMediaOffer(benchmark::State& state)
{
    cu_sdp_t* localBase = cu_sdp_parse(kLocal);
    phone_cfg phone{};
    for (auto _ : state)
    {
        nat_ctx_t nat{};
        call_neg_t neg{};
        neg.nat = &nat;
        neg.local_port[LOCAL_AUDIO_PORT] = 11780;
        neg.local_port[LOCAL_VIDEO_PORT] = 11782;
        cn_check_sdp_in_incoming_msg(&neg, cu_sdp_parse(kOffer), &phone);
        cn_set_local_sdp(&neg, cu_sdp_clone(localBase));
        if (cn_negotiate_sdp(&neg, &phone) != 0)
            state.SkipWithError("negotiation failed");
        sip_channels_t channels;
        cu_build_internal_channels_t(&neg, &channels, &phone);
        char* text = nullptr;
        sdp_message_to_str(neg.local_sdp->msg, &text);
        benchmark::DoNotOptimize(text);
        osip_free(text);
        cu_sdp_free(neg.local_sdp);
        cu_sdp_free(neg.remote_sdp);
    }
    cu_sdp_free(localBase);
}
BENCHMARK(BM_NegotiateThreeMediaOffer);

void BM_Osip2ParsePrintSameOffer(benchmark::State& state)
{
    for (auto _ : state)
    {
        sdp_message_t* sdp = nullptr;
        sdp_message_init(&sdp);
        sdp_message_parse(sdp, kOffer);
        char* text = nullptr;
        sdp_message_to_str(sdp, &text);
        benchmark::DoNotOptimize(text);
        osip_free(text);
        sdp_message_free(sdp);
    }
}
BENCHMARK(BM_Osip2ParsePrintSameOffer);
} // namespace
