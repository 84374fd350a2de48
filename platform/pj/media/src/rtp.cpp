// RTP header coding and the receive sequence check (RFC 3550 appendix A.1).
#include <pjmedia/rtp.h>

#include <pj/os.h>

#include <arpa/inet.h>

namespace {
constexpr unsigned kSeqMod = 1u << 16;
}

pj_status_t pjmedia_rtp_session_init(pjmedia_rtp_session* ses, int default_pt, pj_uint32_t sender_ssrc)
{
    pjmedia_rtp_session_setting s{};
    s.flags = 3;
    s.default_pt = default_pt;
    s.sender_ssrc = sender_ssrc;
    return pjmedia_rtp_session_init2(ses, s);
}

pj_status_t pjmedia_rtp_session_init2(pjmedia_rtp_session* ses, pjmedia_rtp_session_setting settings)
{
    if (!ses)
        return PJ_EINVAL;
    std::memset(ses, 0, sizeof(*ses));
    if (settings.default_pt < 0 || settings.default_pt > 127)
        return PJMEDIA_EINVALIDPT;
    ses->out_pt = (pj_uint16_t)settings.default_pt;
    ses->out_hdr.v = 2;
    ses->out_hdr.pt = settings.default_pt & 0x7F;
    ses->out_hdr.ssrc = htonl(settings.sender_ssrc);
    const pj_uint16_t seq = (settings.flags & 4) ? settings.seq : (pj_uint16_t)(pj_rand() & 0x7FFF);
    const pj_uint32_t ts = (settings.flags & 8) ? settings.ts : (pj_uint32_t)pj_rand();
    ses->out_hdr.seq = htons(seq);
    ses->out_hdr.ts = htonl(ts);
    ses->out_extseq = seq;
    ses->seq_ctrl.probation = PJMEDIA_RTP_MIN_SEQUENTIAL;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtp_encode_rtp(pjmedia_rtp_session* ses, int pt, int m, int payload_len, int ts_len,
                                   const void** rtphdr, int* hdrlen)
{
    (void)payload_len;
    ses->out_hdr.ts = htonl(ntohl(ses->out_hdr.ts) + (pj_uint32_t)ts_len);
    if (payload_len == 0 && ts_len)
    {
        // Only the timestamp moves (a frame not sent).
        return PJ_SUCCESS;
    }
    ses->out_extseq++;
    ses->out_hdr.pt = (pt < 0 ? ses->out_pt : (unsigned)pt) & 0x7F;
    ses->out_hdr.m = m ? 1 : 0;
    ses->out_hdr.seq = htons((pj_uint16_t)ses->out_extseq);
    *rtphdr = &ses->out_hdr;
    *hdrlen = (int)sizeof(pjmedia_rtp_hdr);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtp_decode_rtp(pjmedia_rtp_session*, const void* pkt, int pkt_len, const pjmedia_rtp_hdr** hdr,
                                   const void** payload, unsigned* payloadlen)
{
    if (!pkt || pkt_len < (int)sizeof(pjmedia_rtp_hdr))
        return PJMEDIA_RTP_EINLEN;
    auto* h = static_cast<const pjmedia_rtp_hdr*>(pkt);
    if (h->v != 2)
        return PJMEDIA_RTP_EINVER;
    int offset = (int)sizeof(pjmedia_rtp_hdr) + h->cc * 4;
    if (offset > pkt_len)
        return PJMEDIA_RTP_EINLEN;
    if (h->x)
    {
        if (offset + 4 > pkt_len)
            return PJMEDIA_RTP_EINLEN;
        auto* ext = reinterpret_cast<const pjmedia_rtp_ext_hdr*>(static_cast<const pj_uint8_t*>(pkt) + offset);
        offset += 4 + ntohs(ext->length) * 4;
        if (offset > pkt_len)
            return PJMEDIA_RTP_EINLEN;
    }
    int len = pkt_len - offset;
    if (h->p && len > 0)
    {
        const int pad = static_cast<const pj_uint8_t*>(pkt)[pkt_len - 1];
        if (pad == 0 || pad > len)
            return PJMEDIA_RTP_EINLEN;
        len -= pad;
    }
    *hdr = h;
    *payload = static_cast<const pj_uint8_t*>(pkt) + offset;
    *payloadlen = (unsigned)len;
    return PJ_SUCCESS;
}

void pjmedia_rtp_seq_init(pjmedia_rtp_seq_session* s, pj_uint16_t seq)
{
    s->base_seq = seq;
    s->max_seq = seq;
    s->bad_seq = kSeqMod + 1;
    s->cycles = 0;
}

void pjmedia_rtp_seq_update(pjmedia_rtp_seq_session* s, pj_uint16_t seq, pjmedia_rtp_status* st)
{
    pjmedia_rtp_status local;
    if (!st)
        st = &local;
    st->status.value = 0;
    st->diff = 0;
    const pj_uint16_t udelta = (pj_uint16_t)(seq - s->max_seq);
    if (s->probation)
    {
        st->status.flag.probation = 1;
        if (seq == (pj_uint16_t)(s->max_seq + 1))
        {
            s->probation--;
            s->max_seq = seq;
            if (s->probation == 0)
            {
                st->status.flag.probation = 0;
                pjmedia_rtp_seq_init(s, seq);
            }
            st->diff = 1;
        }
        else
        {
            s->probation = PJMEDIA_RTP_MIN_SEQUENTIAL - 1;
            s->max_seq = seq;
            st->status.flag.bad = 1;
        }
        return;
    }
    if (udelta == 0)
    {
        st->status.flag.dup = 1;
        st->status.flag.bad = 1;
    }
    else if (udelta < PJMEDIA_RTP_MAX_DROPOUT)
    {
        if (seq < s->max_seq)
            s->cycles += kSeqMod;
        s->max_seq = seq;
        st->diff = udelta;
    }
    else if (udelta <= kSeqMod - PJMEDIA_RTP_MAX_MISORDER)
    {
        if (seq == s->bad_seq)
        {
            // Two sequential packets after a jump: the peer restarted.
            pjmedia_rtp_seq_init(s, seq);
            st->status.flag.restart = 1;
            st->diff = 1;
        }
        else
        {
            s->bad_seq = (seq + 1u) & (kSeqMod - 1);
            st->status.flag.bad = 1;
            st->status.flag.outorder = 1;
        }
    }
    else
    {
        // A late or duplicated packet from before max_seq.
        st->status.flag.outorder = 1;
        st->diff = -(int)(pj_uint16_t)(s->max_seq - seq);
    }
}

void pjmedia_rtp_session_update2(pjmedia_rtp_session* ses, const pjmedia_rtp_hdr* hdr, pjmedia_rtp_status* p_st,
                                 pj_bool_t check_pt)
{
    pjmedia_rtp_status st;
    st.status.value = 0;
    st.diff = 0;
    if (ses->peer_ssrc == 0)
        ses->peer_ssrc = ntohl(hdr->ssrc);
    if (ses->peer_ssrc != ntohl(hdr->ssrc))
    {
        st.status.flag.badssrc = 1;
        ses->peer_ssrc = ntohl(hdr->ssrc);
    }
    if (check_pt && hdr->pt != ses->out_pt)
    {
        // The peer changed payload type: expect the new one from now on and
        // report it once; the sequence state is left for this packet.
        st.status.flag.badpt = 1;
        ses->out_pt = hdr->pt;
        if (p_st)
            *p_st = st;
        return;
    }
    if (ses->received == 0)
    {
        // The first packet starts the probation as the first in sequence.
        pjmedia_rtp_seq_init(&ses->seq_ctrl, ntohs(hdr->seq));
        ses->seq_ctrl.max_seq = (pj_uint16_t)(ntohs(hdr->seq) - 1);
    }
    pjmedia_rtp_status seq;
    pjmedia_rtp_seq_update(&ses->seq_ctrl, ntohs(hdr->seq), &seq);
    ses->received++;
    seq.status.flag.badssrc = st.status.flag.badssrc;
    if (p_st)
        *p_st = seq;
}
