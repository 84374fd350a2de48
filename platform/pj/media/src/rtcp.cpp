// RTCP statistics and reports (RFC 3550 sections 6.4 and A.8).
#include <pjmedia/rtcp.h>

#include <pj/os.h>

#include <algorithm>
#include <arpa/inet.h>
#include <cmath>
#include <cstdio>
#include <sys/time.h>

namespace {
constexpr pj_uint32_t kNtpOffset = 2208988800u; // 1900 to 1970

pj_uint64_t nowUsec(const pjmedia_rtcp_session* s)
{
    if (s->now_usec)
        return s->now_usec(s->now_user);
    pj_time_val t;
    pj_gettickcount(&t);
    return (pj_uint64_t)t.sec * 1000000 + (pj_uint64_t)t.msec * 1000;
}

pj_time_val toTimeVal(pj_uint64_t usec) { return pj_time_val{(long)(usec / 1000000), (long)(usec / 1000 % 1000)}; }

void ntpNow(pj_uint32_t* sec, pj_uint32_t* frac)
{
    timeval tv;
    gettimeofday(&tv, nullptr);
    *sec = (pj_uint32_t)tv.tv_sec + kNtpOffset;
    *frac = (pj_uint32_t)(((pj_uint64_t)tv.tv_usec << 32) / 1000000);
}

void putHeader(pj_uint8_t* p, int count, int pt, int words)
{
    p[0] = (pj_uint8_t)(0x80 | (count & 0x1F));
    p[1] = (pj_uint8_t)pt;
    p[2] = (pj_uint8_t)(words >> 8);
    p[3] = (pj_uint8_t)words;
}
} // namespace

void pj_math_stat_init(pj_math_stat* st)
{
    std::memset(st, 0, sizeof(*st));
}

void pj_math_stat_update(pj_math_stat* st, int val)
{
    if (st->n == 0)
    {
        st->min = st->max = val;
        st->fmean_ = val;
    }
    else
    {
        if (val < st->min)
            st->min = val;
        if (val > st->max)
            st->max = val;
        st->fmean_ += (val - st->fmean_) / (st->n + 1);
    }
    st->n++;
    st->last = val;
    st->mean = (int)std::lround(st->fmean_);
}

void pjmedia_rtcp_session_setting_default(pjmedia_rtcp_session_setting* s)
{
    std::memset(s, 0, sizeof(*s));
}

void pjmedia_rtcp_init(pjmedia_rtcp_session* sess, const char* name, unsigned clock_rate, unsigned samples_per_frame,
                       pj_uint32_t ssrc)
{
    pjmedia_rtcp_session_setting s;
    pjmedia_rtcp_session_setting_default(&s);
    s.name = name;
    s.clock_rate = clock_rate;
    s.samples_per_frame = samples_per_frame;
    s.ssrc = ssrc;
    pjmedia_rtcp_init2(sess, &s);
}

void pjmedia_rtcp_init2(pjmedia_rtcp_session* sess, const pjmedia_rtcp_session_setting* settings)
{
    auto* hookFn = sess->now_usec;
    void* hookUser = sess->now_user;
    auto* rrFn = sess->on_rr;
    void* rrUser = sess->rr_user;
    std::memset(sess, 0, sizeof(*sess));
    sess->now_usec = hookFn;
    sess->now_user = hookUser;
    sess->on_rr = rrFn;
    sess->rr_user = rrUser;
    std::snprintf(sess->name, sizeof(sess->name), "%s", settings->name ? settings->name : "rtcp");
    sess->clock_rate = settings->clock_rate ? settings->clock_rate : 8000;
    sess->local_ssrc = settings->ssrc;
    sess->seq_ctrl.probation = 0;
    pj_math_stat_init(&sess->stat.rx.jitter);
    pj_math_stat_init(&sess->stat.tx.jitter);
    pj_math_stat_init(&sess->stat.rtt);
    pj_math_stat_init(&sess->stat.rx.loss_period);
    pj_math_stat_init(&sess->stat.tx.loss_period);
    sess->stat.start = toTimeVal(nowUsec(sess));
    // A CNAME that names no one: random hex.
    pj_uint8_t r[8];
    pj_random_bytes(r, sizeof(r));
    sess->cname_len = (unsigned)std::snprintf(sess->cname, sizeof(sess->cname), "%02x%02x%02x%02x%02x%02x%02x%02x",
                                              r[0], r[1], r[2], r[3], r[4], r[5], r[6], r[7]);
}

void pjmedia_rtcp_rx_rtp2(pjmedia_rtcp_session* sess, unsigned seq, unsigned ts, unsigned payload,
                          pj_bool_t discarded)
{
    const pj_uint64_t now = nowUsec(sess);
    sess->stat.rx.update = toTimeVal(now);
    sess->stat.rx.update_cnt++;
    if (sess->received == 0)
    {
        pjmedia_rtp_seq_init(&sess->seq_ctrl, (pj_uint16_t)seq);
        sess->seq_ctrl.max_seq = (pj_uint16_t)(seq - 1);
        sess->seq_ctrl.base_seq = seq;
    }
    pjmedia_rtp_status st;
    pjmedia_rtp_seq_update(&sess->seq_ctrl, (pj_uint16_t)seq, &st);
    if (st.status.flag.dup)
    {
        sess->stat.rx.dup++;
        return;
    }
    if (st.status.flag.outorder && !st.status.flag.bad)
        sess->stat.rx.reorder++;
    if (st.status.flag.restart)
    {
        // The peer restarted its sequence: count afresh.
        sess->received = 0;
        sess->exp_prior = sess->rx_prior = 0;
        pjmedia_rtp_seq_init(&sess->seq_ctrl, (pj_uint16_t)seq);
        sess->seq_ctrl.base_seq = seq;
    }
    sess->received++;
    if (discarded)
        sess->stat.rx.discard++;
    else
    {
        sess->stat.rx.pkt++;
        sess->stat.rx.bytes += payload;
    }
    // Loss so far.
    const pj_uint32_t ext_max = sess->seq_ctrl.cycles + sess->seq_ctrl.max_seq;
    const pj_int64_t expected = (pj_int64_t)ext_max - sess->seq_ctrl.base_seq + 1;
    const pj_int64_t lost = expected - (pj_int64_t)sess->received;
    sess->stat.rx.loss = lost > 0 ? (unsigned)lost : 0;
    // Interarrival jitter, only for packets in order.
    if (st.diff == 1 || sess->received == 1)
    {
        const pj_uint32_t arrival = (pj_uint32_t)(now * sess->clock_rate / 1000000);
        const pj_int32_t transit = (pj_int32_t)(arrival - ts);
        if (sess->received > 1 && sess->transit != 0)
        {
            pj_int32_t d = transit - sess->transit;
            if (d < 0)
                d = -d;
            sess->jitter += d - ((sess->jitter + 8) >> 4);
            const pj_uint64_t jusec = (pj_uint64_t)(sess->jitter >> 4) * 1000000 / sess->clock_rate;
            pj_math_stat_update(&sess->stat.rx.jitter, (int)jusec);
        }
        sess->transit = transit;
    }
}

void pjmedia_rtcp_tx_rtp(pjmedia_rtcp_session* sess, unsigned ptsize)
{
    sess->stat.tx.pkt++;
    sess->stat.tx.bytes += ptsize;
    sess->stat.tx.update = toTimeVal(nowUsec(sess));
}

void pjmedia_rtcp_rx_rtcp(pjmedia_rtcp_session* sess, const void* pkt, pj_size_t size)
{
    auto* p = static_cast<const pj_uint8_t*>(pkt);
    pj_size_t off = 0;
    while (off + 8 <= size)
    {
        const pj_uint8_t* h = p + off;
        if ((h[0] >> 6) != 2)
            return;
        const int count = h[0] & 0x1F;
        const int pt = h[1];
        const pj_size_t len = ((pj_size_t)((h[2] << 8) | h[3]) + 1) * 4;
        if (off + len > size)
            return;
        const pj_uint8_t* rr = nullptr;
        int rrCount = 0;
        if (pt == 200 && len >= 28)
        {
            pjmedia_rtcp_sr sr;
            std::memcpy(&sr, h + 8, sizeof(sr));
            sess->rx_lsr = ((ntohl(sr.ntp_sec) & 0xFFFF) << 16) | (ntohl(sr.ntp_frac) >> 16);
            sess->rx_lsr_time = toTimeVal(nowUsec(sess));
            rr = h + 28;
            rrCount = count;
        }
        else if (pt == 201)
        {
            rr = h + 8;
            rrCount = count;
        }
        for (int i = 0; rr && i < rrCount && rr + (i + 1) * 24 <= h + len; ++i)
        {
            pjmedia_rtcp_rr b;
            std::memcpy(&b, rr + i * 24, sizeof(b));
            if (ntohl(b.ssrc) != sess->local_ssrc)
                continue;
            const pj_uint32_t cumLost = ((pj_uint32_t)b.total_lost_2 << 16) | ((pj_uint32_t)b.total_lost_1 << 8) |
                                        b.total_lost_0;
            // A negative 24-bit count (duplicates) is taken as no loss.
            sess->stat.tx.loss = (cumLost & 0x800000) ? 0 : cumLost;
            const pj_uint64_t jusec = (pj_uint64_t)ntohl(b.jitter) * 1000000 / sess->clock_rate;
            pj_math_stat_update(&sess->stat.tx.jitter, (int)jusec);
            sess->stat.tx.update_cnt++;
            sess->got_rr = true;
            const pj_uint32_t lsr = ntohl(b.lsr), dlsr = ntohl(b.dlsr);
            pjmedia_rtcp_rr_facts facts{};
            facts.fract_lost = b.fract_lost;
            facts.cum_lost = sess->stat.tx.loss;
            facts.highest_seq = ntohl(b.last_seq);
            facts.jitter_ms = (unsigned)(jusec / 1000);
            facts.rx_jitter_ms = (unsigned)((pj_uint64_t)(sess->jitter >> 4) * 1000 / sess->clock_rate);
            facts.arrival_usec = nowUsec(sess);
            facts.tx_pkt = sess->stat.tx.pkt;
            facts.tx_bytes = sess->stat.tx.bytes;
            if (lsr)
            {
                pj_uint32_t sec, frac;
                ntpNow(&sec, &frac);
                const pj_uint32_t now = ((sec & 0xFFFF) << 16) | (frac >> 16);
                const pj_uint32_t rtt = now - lsr - dlsr;
                if ((pj_int32_t)rtt > 0)
                {
                    pj_math_stat_update(&sess->stat.rtt, (int)((pj_uint64_t)rtt * 1000000 / 65536));
                    // At least 1 ms: 0 says there is none.
                    facts.rtt_ms = (unsigned)std::max<pj_uint64_t>((pj_uint64_t)rtt * 1000 / 65536, 1);
                }
            }
            if (sess->on_rr)
                sess->on_rr(sess->rr_user, &facts);
        }
        off += len;
    }
}

void pjmedia_rtcp_build_rtcp(pjmedia_rtcp_session* sess, void** rtcp_pkt, int* len)
{
    pj_uint8_t* p = sess->pkt;
    const bool sender = sess->stat.tx.pkt > 0;
    const bool haveRx = sess->received > 0;
    int words = 1 + (sender ? 5 : 0) + (haveRx ? 6 : 0);
    putHeader(p, haveRx ? 1 : 0, sender ? 200 : 201, words);
    const pj_uint32_t ssrc = htonl(sess->local_ssrc);
    std::memcpy(p + 4, &ssrc, 4);
    pj_size_t off = 8;
    if (sender)
    {
        pjmedia_rtcp_sr sr;
        pj_uint32_t sec, frac;
        ntpNow(&sec, &frac);
        sr.ntp_sec = htonl(sec);
        sr.ntp_frac = htonl(frac);
        sr.rtp_ts = htonl(sess->stat.rtp_tx_last_ts);
        sr.sender_pcount = htonl(sess->stat.tx.pkt);
        sr.sender_bcount = htonl(sess->stat.tx.bytes);
        std::memcpy(p + off, &sr, sizeof(sr));
        off += sizeof(sr);
    }
    if (haveRx)
    {
        pjmedia_rtcp_rr rr{};
        rr.ssrc = htonl(sess->peer_ssrc);
        const pj_uint32_t ext_max = sess->seq_ctrl.cycles + sess->seq_ctrl.max_seq;
        const pj_int64_t expected = (pj_int64_t)ext_max - sess->seq_ctrl.base_seq + 1;
        pj_int64_t lost = expected - (pj_int64_t)sess->received;
        if (lost < 0)
            lost = 0;
        if (lost > 0x7FFFFF)
            lost = 0x7FFFFF;
        rr.total_lost_2 = (pj_uint8_t)(lost >> 16);
        rr.total_lost_1 = (pj_uint8_t)(lost >> 8);
        rr.total_lost_0 = (pj_uint8_t)lost;
        const pj_int64_t expInterval = expected - sess->exp_prior;
        const pj_int64_t rxInterval = (pj_int64_t)sess->received - sess->rx_prior;
        sess->exp_prior = (pj_uint32_t)expected;
        sess->rx_prior = sess->received;
        const pj_int64_t lostInterval = expInterval - rxInterval;
        rr.fract_lost = (expInterval == 0 || lostInterval <= 0) ? 0 : (pj_uint8_t)((lostInterval << 8) / expInterval);
        rr.last_seq = htonl(ext_max);
        rr.jitter = htonl(sess->jitter >> 4);
        rr.lsr = htonl(sess->rx_lsr);
        if (sess->rx_lsr)
        {
            const pj_uint64_t now = nowUsec(sess);
            const pj_uint64_t then = (pj_uint64_t)sess->rx_lsr_time.sec * 1000000 + sess->rx_lsr_time.msec * 1000;
            rr.dlsr = htonl((pj_uint32_t)((now - then) * 65536 / 1000000));
        }
        std::memcpy(p + off, &rr, sizeof(rr));
        off += sizeof(rr);
    }
    *rtcp_pkt = p;
    *len = (int)off;
}

pj_status_t pjmedia_rtcp_build_rtcp_sdes(pjmedia_rtcp_session* sess, void* buf, pj_size_t* length,
                                         const pj_str_t* cname)
{
    const char* name = cname && cname->slen ? cname->ptr : sess->cname;
    const unsigned nlen = (unsigned)(cname && cname->slen ? cname->slen : sess->cname_len);
    if (nlen > 255)
        return PJ_ETOOBIG;
    // header + ssrc + item(2 + n) + end, padded to 4.
    pj_size_t body = 4 + 2 + nlen + 1;
    body = (body + 3) & ~(pj_size_t)3;
    const pj_size_t total = 4 + body;
    if (*length < total)
        return PJ_ETOOSMALL;
    auto* p = static_cast<pj_uint8_t*>(buf);
    std::memset(p, 0, total);
    putHeader(p, 1, 202, (int)(total / 4 - 1));
    const pj_uint32_t ssrc = htonl(sess->local_ssrc);
    std::memcpy(p + 4, &ssrc, 4);
    p[8] = 1;
    p[9] = (pj_uint8_t)nlen;
    std::memcpy(p + 10, name, nlen);
    *length = total;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_rtcp_build_rtcp_bye(pjmedia_rtcp_session* sess, void* buf, pj_size_t* length)
{
    if (*length < 8)
        return PJ_ETOOSMALL;
    auto* p = static_cast<pj_uint8_t*>(buf);
    putHeader(p, 1, 203, 1);
    const pj_uint32_t ssrc = htonl(sess->local_ssrc);
    std::memcpy(p + 4, &ssrc, 4);
    *length = 8;
    return PJ_SUCCESS;
}

void pjmedia_rtcp_fini(pjmedia_rtcp_session*) {}
