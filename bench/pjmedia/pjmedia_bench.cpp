// Media layer hot paths beside existing libraries doing the same job.
#include <benchmark/benchmark.h>

#include <pj/os.h>
#include <pj/pool.h>
#include <pjmedia.h>

#include <arpa/inet.h>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <memory>
#include <spandsp.h>
#include <speex/speex_resampler.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {
struct Env
{
    pj_caching_pool cp{};
    pjmedia_endpt* endpt = nullptr;
    pj_pool_t* pool = nullptr;
    explicit Env(unsigned workers = 0)
    {
        pj_init();
        pj_caching_pool_init(&cp, nullptr, 0);
        pjmedia_endpt_create(&cp.factory, nullptr, workers, &endpt);
        pjmedia_codec_register_audio_codecs(endpt, nullptr);
        pool = pj_pool_create(&cp.factory, "bench", 4096, 4096, nullptr);
    }
    ~Env()
    {
        pj_pool_release(pool);
        pjmedia_endpt_destroy(endpt);
        pj_caching_pool_destroy(&cp);
        pj_shutdown();
    }
};

std::vector<pj_int16_t> sineOf(unsigned rate, double f, unsigned n)
{
    std::vector<pj_int16_t> v(n);
    for (unsigned i = 0; i < n; ++i)
        v[i] = (pj_int16_t)(6000 * std::sin(2 * M_PI * f * i / rate));
    return v;
}

// A source port at its own rate and frame length, cycling a prepared signal.
struct Source
{
    pjmedia_port base{};
    std::vector<pj_int16_t> sig;
    unsigned spf;
    std::size_t pos = 0;
    Source(unsigned rate, unsigned spf_) : sig(sineOf(rate, 440, rate)), spf(spf_)
    {
        const pj_str_t n = pj_str("src");
        pjmedia_port_info_init(&base.info, &n, PJMEDIA_SIG_PORT_MEM, rate, 1, 16, spf);
        base.port_data.pdata = this;
        base.get_frame = [](pjmedia_port* p, pjmedia_frame* f) {
            auto* s = static_cast<Source*>(p->port_data.pdata);
            if (s->pos + s->spf > s->sig.size())
                s->pos = 0;
            std::memcpy(f->buf, &s->sig[s->pos], s->spf * 2);
            s->pos += s->spf;
            f->size = s->spf * 2;
            f->type = PJMEDIA_FRAME_TYPE_AUDIO;
            return PJ_SUCCESS;
        };
        base.put_frame = [](pjmedia_port*, pjmedia_frame*) { return PJ_SUCCESS; };
    }
};

// 7 ports beside slot 0: three 8 kHz/20 ms, two 16 kHz/10 ms, two 32 kHz/20 ms,
// each connected to slot 0 and to the next port.
const unsigned kRates[7] = {8000, 8000, 8000, 16000, 16000, 32000, 32000};
const unsigned kSpf[7] = {160, 160, 160, 160, 160, 640, 640};

void BM_BridgeCycle8Ports(benchmark::State& state)
{
    Env env;
    pjmedia_conf* conf;
    pjmedia_conf_create(env.pool, 8, 16000, 1, 160, 16, PJMEDIA_CONF_NO_DEVICE | PJMEDIA_CONF_SMALL_FILTER, &conf);
    std::vector<std::unique_ptr<Source>> srcs;
    unsigned slots[7];
    for (int i = 0; i < 7; ++i)
    {
        srcs.push_back(std::make_unique<Source>(kRates[i], kSpf[i]));
        pjmedia_conf_add_port(conf, env.pool, &srcs.back()->base, nullptr, &slots[i]);
    }
    for (int i = 0; i < 7; ++i)
    {
        pjmedia_conf_connect_port(conf, slots[i], 0, 0);
        pjmedia_conf_connect_port(conf, slots[i], slots[(i + 1) % 7], 0);
    }
    std::vector<pj_int16_t> out(160);
    for (auto _ : state)
    {
        pjmedia_frame f{};
        f.buf = out.data();
        f.size = 320;
        pjmedia_port_get_frame(pjmedia_conf_get_master_port(conf), &f);
        benchmark::DoNotOptimize(out.data());
    }
    pjmedia_conf_destroy(conf);
}
BENCHMARK(BM_BridgeCycle8Ports);

// The same work by hand: speexdsp resamplers in and out of each non-16 kHz
// port (quality 3) and a plain 32-bit mixing loop with clipping.
void BM_SpeexResamplerAndPlainMix(benchmark::State& state)
{
    struct P
    {
        SpeexResamplerState* in = nullptr;
        SpeexResamplerState* out = nullptr;
        std::vector<pj_int16_t> sig, frame16, outFrame;
        std::size_t pos = 0;
        unsigned rate;
    };
    std::vector<P> ps(7);
    for (int i = 0; i < 7; ++i)
    {
        ps[i].rate = kRates[i];
        ps[i].sig = sineOf(kRates[i], 440, kRates[i]);
        ps[i].frame16.assign(160, 0);
        ps[i].outFrame.assign(kRates[i] / 100, 0);
        if (kRates[i] != 16000)
        {
            int err;
            ps[i].in = speex_resampler_init(1, kRates[i], 16000, 3, &err);
            ps[i].out = speex_resampler_init(1, 16000, kRates[i], 3, &err);
        }
    }
    std::vector<pj_int32_t> mix(160 * 8);
    std::vector<pj_int16_t> out(160);
    for (auto _ : state)
    {
        std::fill(mix.begin(), mix.end(), 0);
        for (int i = 0; i < 7; ++i)
        {
            P& p = ps[i];
            const unsigned in = p.rate / 100;
            if (p.pos + in > p.sig.size())
                p.pos = 0;
            if (p.in)
            {
                spx_uint32_t il = in, ol = 160;
                speex_resampler_process_int(p.in, 0, &p.sig[p.pos], &il, p.frame16.data(), &ol);
            }
            else
                std::memcpy(p.frame16.data(), &p.sig[p.pos], 320);
            p.pos += in;
            for (unsigned k = 0; k < 160; ++k)
            {
                mix[k] += p.frame16[k];
                mix[160 * (1 + (i + 1) % 7) + k] += p.frame16[k];
            }
        }
        for (int i = 0; i < 8; ++i)
        {
            pj_int16_t* dst = i == 0 ? out.data() : ps[i - 1].frame16.data();
            for (unsigned k = 0; k < 160; ++k)
                dst[k] = (pj_int16_t)std::clamp(mix[160 * i + k], -32768, 32767);
            if (i > 0 && ps[i - 1].out)
            {
                spx_uint32_t il = 160, ol = (spx_uint32_t)ps[i - 1].outFrame.size();
                speex_resampler_process_int(ps[i - 1].out, 0, dst, &il, ps[i - 1].outFrame.data(), &ol);
            }
        }
        benchmark::DoNotOptimize(out.data());
    }
    for (auto& p : ps)
    {
        if (p.in)
            speex_resampler_destroy(p.in);
        if (p.out)
            speex_resampler_destroy(p.out);
    }
}
BENCHMARK(BM_SpeexResamplerAndPlainMix);

void BM_G722ThroughFactory(benchmark::State& state)
{
    Env env;
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(env.endpt);
    pjmedia_codec_info ci{PJMEDIA_TYPE_AUDIO, 9, pj_str("G722"), 16000, 1};
    pjmedia_codec_param p;
    pjmedia_codec_mgr_get_default_param(mgr, &ci, &p);
    pjmedia_codec* c;
    pjmedia_codec_mgr_alloc_codec(mgr, &ci, &c);
    pjmedia_codec_open(c, &p);
    auto pcm = sineOf(16000, 440, 320);
    std::vector<pj_uint8_t> bits(160);
    std::vector<pj_int16_t> out(320);
    for (auto _ : state)
    {
        pjmedia_frame in{PJMEDIA_FRAME_TYPE_AUDIO, pcm.data(), 640, {}, 0}, enc{}, dec{};
        enc.buf = bits.data();
        pjmedia_codec_encode(c, &in, 160, &enc);
        dec.buf = out.data();
        pjmedia_codec_decode(c, &enc, 640, &dec);
        benchmark::DoNotOptimize(out.data());
    }
    pjmedia_codec_close(c);
    pjmedia_codec_mgr_dealloc_codec(mgr, c);
}
BENCHMARK(BM_G722ThroughFactory);

void BM_G722SpandspDirect(benchmark::State& state)
{
    g722_encode_state_t* e = g722_encode_init(nullptr, 64000, 0);
    g722_decode_state_t* d = g722_decode_init(nullptr, 64000, 0);
    auto pcm = sineOf(16000, 440, 320);
    std::vector<pj_uint8_t> bits(160);
    std::vector<pj_int16_t> out(320);
    for (auto _ : state)
    {
        g722_encode(e, bits.data(), pcm.data(), 320);
        g722_decode(d, out.data(), bits.data(), 160);
        benchmark::DoNotOptimize(out.data());
    }
    g722_encode_free(e);
    g722_decode_free(d);
}
BENCHMARK(BM_G722SpandspDirect);

const char kKey[31] = "0123456789abcdefghijklmnopqrst";

// Packets protected once, replayed with fresh sequence numbers per round.
struct Protected
{
    std::vector<std::vector<pj_uint8_t>> pkts;
    explicit Protected(unsigned count)
    {
        srtp_init();
        srtp_policy_t pol{};
        srtp_crypto_policy_set_rtp_default(&pol.rtp);
        srtp_crypto_policy_set_rtcp_default(&pol.rtcp);
        pol.key = (unsigned char*)kKey;
        pol.ssrc.type = ssrc_any_outbound;
        pol.window_size = 128;
        srtp_t s;
        srtp_create(&s, &pol);
        for (unsigned i = 0; i < count; ++i)
        {
            std::vector<pj_uint8_t> p(12 + 160 + SRTP_MAX_TRAILER_LEN, 0xFF);
            p[0] = 0x80;
            p[1] = 0;
            p[2] = (pj_uint8_t)(i >> 8);
            p[3] = (pj_uint8_t)i;
            const pj_uint32_t ts = htonl(i * 160), ssrc = htonl(0x1234);
            std::memcpy(&p[4], &ts, 4);
            std::memcpy(&p[8], &ssrc, 4);
            int len = 12 + 160;
            srtp_protect(s, p.data(), &len);
            p.resize((std::size_t)len);
            pkts.push_back(p);
        }
        srtp_dealloc(s);
    }
};

// Our receive path: a sender socket writes SRTP packets to the stream's
// transport; the endpoint's worker receives, unprotects, checks and puts into
// the jitter buffer, which the benchmark drains.
void BM_StreamReceiveSrtp(benchmark::State& state)
{
    Env env(1);
    Protected prot(50000);
    const pj_str_t lo = pj_str("127.0.0.1");
    pjmedia_transport *udp, *srtp;
    pjmedia_transport_udp_create3(env.endpt, pj_AF_INET(), "b", &lo, 0, 0, &udp);
    pjmedia_transport_srtp_create(env.endpt, udp, nullptr, &srtp);
    pjmedia_srtp_crypto c{{const_cast<char*>(kKey), 30}, pj_str("AES_CM_128_HMAC_SHA1_80"), 0, 0};
    pjmedia_transport_srtp_start(srtp, &c, &c);
    pjmedia_transport_info ti;
    pjmedia_transport_get_info(srtp, &ti);
    pjmedia_stream_info si{};
    si.type = PJMEDIA_TYPE_AUDIO;
    si.dir = PJMEDIA_DIR_DECODING;
    pj_sockaddr_init(pj_AF_INET(), &si.rem_addr, &lo, 9);
    si.rem_rtcp = si.rem_addr;
    si.fmt = pjmedia_codec_info{PJMEDIA_TYPE_AUDIO, 0, pj_str("PCMU"), 8000, 1};
    si.jb_init = si.jb_min_pre = si.jb_max_pre = si.jb_max = -1;
    pj_pool_t* sp = pj_pool_create(&env.cp.factory, "s", 4096, 4096, nullptr);
    pjmedia_stream* strm;
    pjmedia_stream_create(env.endpt, sp, &si, srtp, nullptr, &strm);
    pjmedia_stream_start(strm);
    int tx = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr* to = &ti.sock_info.rtp_addr_name.addr;
    std::size_t i = 0;
    pjmedia_rtcp_stat st;
    for (auto _ : state)
    {
        const auto& p = prot.pkts[i++ % prot.pkts.size()];
        sendto(tx, p.data(), p.size(), 0, to, sizeof(sockaddr_in));
        // Wait for the worker to take it in (the per-packet latency is the
        // cost); a datagram lost on the way ends the wait after a second.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        do
            pjmedia_stream_get_stat(strm, &st);
        while (st.rx.pkt + st.rx.discard < i && std::chrono::steady_clock::now() < deadline);
    }
    close(tx);
    pjmedia_stream_destroy(strm);
    pjmedia_transport_close(srtp);
    pj_pool_release(sp);
}
BENCHMARK(BM_StreamReceiveSrtp)->Iterations(40000);

// The bare minimum: recvfrom and srtp_unprotect on the same packets, with the
// same sender and a blocking receive on this thread.
void BM_BareRecvfromUnprotect(benchmark::State& state)
{
    Protected prot(50000);
    srtp_policy_t pol{};
    srtp_crypto_policy_set_rtp_default(&pol.rtp);
    srtp_crypto_policy_set_rtcp_default(&pol.rtcp);
    pol.key = (unsigned char*)kKey;
    pol.ssrc.type = ssrc_any_inbound;
    pol.window_size = 128;
    srtp_t s;
    srtp_create(&s, &pol);
    int rx = socket(AF_INET, SOCK_DGRAM, 0), tx = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rx, (sockaddr*)&a, sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(rx, (sockaddr*)&a, &len);
    std::size_t i = 0;
    pj_uint8_t buf[2048];
    for (auto _ : state)
    {
        const auto& p = prot.pkts[i++ % prot.pkts.size()];
        sendto(tx, p.data(), p.size(), 0, (sockaddr*)&a, sizeof(a));
        int n = (int)recvfrom(rx, buf, sizeof(buf), 0, nullptr, nullptr);
        srtp_unprotect(s, buf, &n);
        benchmark::DoNotOptimize(n);
    }
    close(rx);
    close(tx);
    srtp_dealloc(s);
}
BENCHMARK(BM_BareRecvfromUnprotect)->Iterations(40000);
} // namespace
