// A received datagram read as RTP (header, CSRCs, extension, padding), put
// into a jitter buffer, and as an RTCP compound packet; nothing may be read
// past the input or written past a frame.
#include <pjmedia/jbuf.h>
#include <pjmedia/rtcp.h>

#include <arpa/inet.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::vector<uint8_t> in(data, data + size);
    pjmedia_rtp_session ses;
    pjmedia_rtp_session_init(&ses, 0, 1);
    const pjmedia_rtp_hdr* hdr;
    const void* payload;
    unsigned len;
    if (pjmedia_rtp_decode_rtp(&ses, in.empty() ? nullptr : in.data(), (int)in.size(), &hdr, &payload, &len) ==
        PJ_SUCCESS)
    {
        const auto* p = static_cast<const uint8_t*>(payload);
        if (p < in.data() || p + len > in.data() + in.size())
            abort();
        pjmedia_rtp_status st;
        pjmedia_rtp_session_update2(&ses, hdr, &st, PJ_TRUE);
        static pjmedia_jbuf* jb = [] {
            pjmedia_jbuf* j = nullptr;
            pjmedia_jbuf_create(nullptr, nullptr, 160, 20, 25, &j);
            pjmedia_jbuf_set_adaptive(j, 0, 1, 20);
            return j;
        }();
        pjmedia_jbuf_put_frame(jb, payload, len, (int)(ntohl(hdr->ts) / 160));
        uint8_t frame[160];
        char type;
        pjmedia_jbuf_get_frame(jb, frame, &type);
    }
    pjmedia_rtcp_session rtcp{};
    pjmedia_rtcp_init(&rtcp, "fuzz", 8000, 160, 1);
    pjmedia_rtcp_rx_rtcp(&rtcp, in.empty() ? nullptr : in.data(), in.size());
    return 0;
}
