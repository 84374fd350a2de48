// Two streams of ours on loopback over UDP (and SRTP): audio arrives and
// decodes, telephone events arrive as digits, RTCP statistics count, and the
// receive side follows a peer that changes codec without growing memory.
#include <arpa/inet.h>
#include <wait_until.h>

#include <atomic>
#include <mutex>
#include <string>

#include "media_test_support.h"

using namespace mediaTest;

namespace {
struct Leg
{
    pjmedia_transport* tp = nullptr;
    pjmedia_stream* stream = nullptr;
    pjmedia_port* port = nullptr;
    pj_pool_t* pool = nullptr;
    pj_uint16_t rtpPort = 0;
};

struct Digits
{
    std::mutex mutex;
    std::string got;
};

void onDigit(pjmedia_stream*, void* user, int digit)
{
    auto* d = static_cast<Digits*>(user);
    std::lock_guard<std::mutex> lock(d->mutex);
    d->got.push_back((char)digit);
}
} // namespace

class StreamTest : public MediaFixture
{
protected:
    void TearDown() override
    {
        for (Leg* l : {&m_a, &m_b})
        {
            if (l->stream)
                pjmedia_stream_destroy(l->stream);
            if (l->tp)
                pjmedia_transport_close(l->tp);
            if (l->pool)
                pj_pool_release(l->pool);
        }
        MediaFixture::TearDown();
    }

    void openTransport(Leg& l, bool srtp)
    {
        pjmedia_transport* udp;
        const pj_str_t lo = pj_str("127.0.0.1");
        ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "udp", &lo, 0, 0, &udp));
        pjmedia_transport_info info;
        pjmedia_transport_get_info(udp, &info);
        l.rtpPort = pj_sockaddr_get_port(&info.sock_info.rtp_addr_name);
        if (!srtp)
        {
            l.tp = udp;
            return;
        }
        ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_srtp_create(m_endpt, udp, nullptr, &l.tp));
    }

    void startSrtp(Leg& l, const std::string& txKey, const std::string& rxKey, const char* suite)
    {
        pjmedia_srtp_crypto tx{}, rx{};
        tx.key = pj_str(txKey.c_str());
        tx.key.slen = (pj_ssize_t)txKey.size();
        tx.name = pj_str(suite);
        rx.key = pj_str(rxKey.c_str());
        rx.key.slen = (pj_ssize_t)rxKey.size();
        rx.name = pj_str(suite);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_srtp_start(l.tp, &tx, &rx));
    }

    pjmedia_stream_info info(const char* name, unsigned pt, unsigned rate, pj_uint16_t remotePort)
    {
        pjmedia_stream_info si{};
        si.type = PJMEDIA_TYPE_AUDIO;
        si.proto = PJMEDIA_TP_PROTO_RTP_AVP;
        si.dir = PJMEDIA_DIR_ENCODING_DECODING;
        const pj_str_t lo = pj_str("127.0.0.1");
        pj_sockaddr_init(pj_AF_INET(), &si.rem_addr, &lo, remotePort);
        pj_sockaddr_init(pj_AF_INET(), &si.rem_rtcp, &lo, (pj_uint16_t)(remotePort + 1));
        si.fmt = pjmedia_codec_info{PJMEDIA_TYPE_AUDIO, pt, pj_str(name), rate, 1};
        si.tx_pt = pt;
        si.rx_pt = pt;
        si.tx_event_pt = 101;
        si.rx_event_pt = 101;
        si.ssrc = (pj_uint32_t)pj_rand();
        si.jb_init = si.jb_min_pre = si.jb_max_pre = si.jb_max = -1;
        return si;
    }

    void createStream(Leg& l, const pjmedia_stream_info& si)
    {
        l.pool = pj_pool_create(&m_cp.factory, "strm", 4096, 4096, nullptr);
        ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_create(m_endpt, l.pool, &si, l.tp, nullptr, &l.stream));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_start(l.stream));
        pjmedia_stream_get_port(l.stream, &l.port);
    }

    // Sends tone frames from a and collects what b decodes, until the tone
    // shows or the deadline passes; returns b's output.
    std::vector<pj_int16_t> pump(Leg& from, Leg& to, double freq, unsigned frames)
    {
        const unsigned rate = PJMEDIA_PIA_SRATE(&from.port->info), spf = PJMEDIA_PIA_SPF(&from.port->info);
        std::vector<pj_int16_t> out;
        std::vector<pj_int16_t> buf(2048);
        const unsigned base = received(to);
        for (unsigned i = 0; i < frames; ++i)
        {
            auto tone = sine(rate, freq, spf, 8000, i * spf);
            pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), spf * 2, {}, 0};
            EXPECT_EQ(PJ_SUCCESS, pjmedia_port_put_frame(from.port, &f));
            // Give the worker a moment to take the packet in (bounded).
            EXPECT_TRUE(WAIT_UNTIL(received(to) >= base + i + 1));
            pjmedia_frame g{};
            g.buf = buf.data();
            g.size = buf.size() * 2;
            pjmedia_port_get_frame(to.port, &g);
            if (g.type == PJMEDIA_FRAME_TYPE_AUDIO)
                out.insert(out.end(), buf.begin(), buf.begin() + g.size / 2);
        }
        return out;
    }

    // Packets the stream took in (decoded or discarded).
    static unsigned received(Leg& l)
    {
        pjmedia_rtcp_stat st;
        pjmedia_stream_get_stat(l.stream, &st);
        return st.rx.pkt + st.rx.discard;
    }

    Leg m_a, m_b;
};

TEST_F(StreamTest, AudioCrossesInBothDirectionsWithEachCodec)
{
    struct Row
    {
        const char* name;
        unsigned pt;
        unsigned rate;
    };
    const Row rows[] = {{"PCMU", 0, 8000}, {"PCMA", 8, 8000}, {"G722", 9, 16000}, {"speex", 103, 16000}, {"GSM", 3, 8000}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        openTransport(m_a, false);
        openTransport(m_b, false);
        createStream(m_a, info(r.name, r.pt, r.rate, m_b.rtpPort));
        createStream(m_b, info(r.name, r.pt, r.rate, m_a.rtpPort));
        const auto ab = pump(m_a, m_b, 1000, 50);
        const auto ba = pump(m_b, m_a, 500, 50);
        ASSERT_GT(ab.size(), r.rate / 2);
        const std::vector<pj_int16_t> tailAb(ab.end() - r.rate / 4, ab.end()), tailBa(ba.end() - r.rate / 4, ba.end());
        EXPECT_GT(toneAmplitude(tailAb, r.rate, 1000), 4000);
        EXPECT_LT(toneAmplitude(tailAb, r.rate, 500), 800);
        EXPECT_GT(toneAmplitude(tailBa, r.rate, 500), 4000);
        pjmedia_rtcp_stat st;
        pjmedia_stream_get_stat(m_b.stream, &st);
        EXPECT_EQ(50u, st.rx.pkt);
        EXPECT_EQ(0u, st.rx.loss);
        EXPECT_EQ(50u, st.tx.pkt);
        TearDown();
        m_a = Leg{};
        m_b = Leg{};
        SetUp();
    }
}

TEST_F(StreamTest, SrtpProtectsAndAWrongKeyDecodesNothing)
{
    const std::string k1(30, 'a'), k2(30, 'b');
    openTransport(m_a, true);
    openTransport(m_b, true);
    startSrtp(m_a, k1, k2, "AES_CM_128_HMAC_SHA1_80");
    startSrtp(m_b, k2, k1, "AES_CM_128_HMAC_SHA1_80");
    createStream(m_a, info("PCMU", 0, 8000, m_b.rtpPort));
    createStream(m_b, info("PCMU", 0, 8000, m_a.rtpPort));
    const auto ab = pump(m_a, m_b, 1000, 40);
    ASSERT_GT(ab.size(), 4000u);
    EXPECT_GT(toneAmplitude(std::vector<pj_int16_t>(ab.end() - 2000, ab.end()), 8000, 1000), 4000);

    // B now expects another key: A's packets are refused by authentication.
    startSrtp(m_b, k2, std::string(30, 'c'), "AES_CM_128_HMAC_SHA1_32");
    pjmedia_rtcp_stat before;
    pjmedia_stream_get_stat(m_b.stream, &before);
    std::vector<pj_int16_t> tone = sine(8000, 1000, 160, 8000);
    for (int i = 0; i < 10; ++i)
    {
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), 320, {}, 0};
        pjmedia_port_put_frame(m_a.port, &f);
    }
    // A switches to B's new key; its next packet is the first B accepts (all
    // of A's packets travel one socket in order, so the refused ones came first).
    startSrtp(m_a, std::string(30, 'c'), k2, "AES_CM_128_HMAC_SHA1_32");
    pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), 320, {}, 0};
    pjmedia_port_put_frame(m_a.port, &f);
    ASSERT_TRUE(WAIT_UNTIL(received(m_b) >= before.rx.pkt + before.rx.discard + 1));
    pjmedia_rtcp_stat after;
    pjmedia_stream_get_stat(m_b.stream, &after);
    EXPECT_EQ(before.rx.pkt + 1, after.rx.pkt) << "only the packet under the right key arrived";
}

TEST_F(StreamTest, UnauthenticatedSuitesAreRefused)
{
    openTransport(m_a, true);
    const std::string key16(16, 'k'), key30(30, 'k');
    struct Row
    {
        const char* suite;
        const std::string* key;
        unsigned flags;
        pj_status_t expected;
    };
    const Row rows[] = {{"AES_CM_128", &key16, PJMEDIA_SRTP_NO_AUTHENTICATION, PJMEDIA_SRTP_ENOTSUPCRYPTO},
                        {"AES_CBC_128", &key16, PJMEDIA_SRTP_NO_AUTHENTICATION, PJMEDIA_SRTP_ENOTSUPCRYPTO},
                        {"AES_CM_128", &key16, 0, PJMEDIA_SRTP_ENOTSUPCRYPTO},
                        {"AES_CM_128_HMAC_SHA1_80", &key30, PJMEDIA_SRTP_NO_AUTHENTICATION, PJMEDIA_SRTP_ENOTSUPCRYPTO},
                        {"AES_CM_128_HMAC_SHA1_80", &key16, 0, PJMEDIA_SRTP_EINKEYLEN},
                        {"AES_CM_128_HMAC_SHA1_80", &key30, 0, PJ_SUCCESS}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.suite);
        pjmedia_srtp_crypto c{};
        c.key.ptr = const_cast<char*>(r.key->data());
        c.key.slen = (pj_ssize_t)r.key->size();
        c.name = pj_str(r.suite);
        c.flags = r.flags;
        EXPECT_EQ(r.expected, pjmedia_transport_srtp_start(m_a.tp, &c, &c));
    }
    // What a caller may offer by default: authenticated suites only.
    pjmedia_srtp_crypto offered[8];
    const unsigned n = pjmedia_srtp_enum_crypto(offered, 8);
    ASSERT_EQ(2u, n);
    for (unsigned i = 0; i < n; ++i)
    {
        EXPECT_EQ(0u, offered[i].flags);
        EXPECT_FALSE(offered[i].rtcp_in_clear);
        EXPECT_NE(nullptr, std::strstr(offered[i].name.ptr, "HMAC_SHA1"));
    }
    // Before a start nothing leaves the transport, not even in the clear.
    pjmedia_transport* fresh;
    openTransport(m_b, true);
    fresh = m_b.tp;
    const char pkt[12] = {(char)0x80};
    EXPECT_EQ(PJMEDIA_SRTP_ESTART, pjmedia_transport_send_rtp(fresh, pkt, sizeof(pkt)));
}

TEST_F(StreamTest, TelephoneEventsArriveAsDigits)
{
    openTransport(m_a, false);
    openTransport(m_b, false);
    createStream(m_a, info("PCMU", 0, 8000, m_b.rtpPort));
    createStream(m_b, info("PCMU", 0, 8000, m_a.rtpPort));
    Digits digits;
    pjmedia_stream_set_dtmf_callback(m_b.stream, &onDigit, &digits);
    const pj_str_t dial = pj_str("1#9");
    ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_dial_dtmf(m_a.stream, &dial));
    const pj_str_t bad = pj_str("1x");
    EXPECT_EQ(PJ_EINVAL, pjmedia_stream_dial_dtmf(m_a.stream, &bad));
    std::vector<pj_int16_t> silence(160, 0);
    for (int i = 0; i < 60 && pjmedia_stream_check_dtmf(m_a.stream); ++i)
    {
        pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, silence.data(), 320, {}, 0};
        pjmedia_port_put_frame(m_a.port, &f);
    }
    EXPECT_FALSE(pjmedia_stream_check_dtmf(m_a.stream)) << "3 digits of 200 ms take 30 frames plus end packets";
    ASSERT_TRUE(WAIT_UNTIL([&] {
        std::lock_guard<std::mutex> lock(digits.mutex);
        return digits.got.size() >= 3;
    }()));
    std::lock_guard<std::mutex> lock(digits.mutex);
    EXPECT_EQ("1#9", digits.got) << "each event once, despite its repeated end packets";
}

// The receive side follows the peer's payload type through the negotiated
// list; memory does not grow while a peer flips codecs.
TEST_F(StreamTest, ReceiveSideSwitchesCodecWithThePeer)
{
    openTransport(m_a, false);
    openTransport(m_b, false);
    // B sends PCMU and was told the peer may send G.722 (9) or PCMU (0); its
    // receive payload type is one above the send one, as the engine sets it.
    pjmedia_stream_info sb = info("PCMU", 0, 8000, m_a.rtpPort);
    sb.rx_pt = 1;
    sb.codec_list_cnt = 3;
    sb.codec_list[0] = pjmedia_stream_codec_entry{"G722", 2, 9, 64000, 16000};
    sb.codec_list[1] = pjmedia_stream_codec_entry{"PCMU", 0, 0, 64000, 8000};
    sb.codec_list[2] = pjmedia_stream_codec_entry{"off", 1, 8, 64000, 0};
    createStream(m_b, sb);
    pjmedia_codec_change_info cci;
    pjmedia_stream_get_codec_change_info(m_b.stream, &cci);
    EXPECT_EQ(0, cci.changed);
    EXPECT_EQ(-1, cci.codec);

    createStream(m_a, info("G722", 9, 16000, m_b.rtpPort));
    auto out = pump(m_a, m_b, 1000, 30);
    pjmedia_stream_get_codec_change_info(m_b.stream, &cci);
    EXPECT_EQ(1, cci.changed);
    EXPECT_EQ(2, cci.codec);
    EXPECT_EQ(16000u, cci.dec_param.info.clock_rate);
    EXPECT_EQ(320u, PJMEDIA_PIA_SPF(&cci.dec_port_info));
    EXPECT_STREQ("decode_new_port_info", cci.dec_port_info.name.ptr);
    ASSERT_GT(out.size(), 4000u);
    EXPECT_GT(toneAmplitude(std::vector<pj_int16_t>(out.end() - 3200, out.end()), 16000, 1000), 4000)
        << "decoded as G.722 at 16 kHz";

    // A peer flipping between G.722 and PCMU: each flip reopens the decoder,
    // and the stream's pool does not grow with the flips.
    pjmedia_stream_destroy(m_a.stream);
    m_a.stream = nullptr;
    pj_pool_release(m_a.pool);
    m_a.pool = nullptr;
    const pj_size_t used = pj_pool_get_used_size(m_b.pool);
    for (int flip = 0; flip < 20; ++flip)
    {
        createStream(m_a, flip % 2 ? info("G722", 9, 16000, m_b.rtpPort) : info("PCMU", 0, 8000, m_b.rtpPort));
        pump(m_a, m_b, 1000, 3);
        pjmedia_stream_get_codec_change_info(m_b.stream, &cci);
        EXPECT_EQ(flip % 2 ? 2 : 0, cci.codec) << flip;
        pjmedia_stream_destroy(m_a.stream);
        m_a.stream = nullptr;
        pj_pool_release(m_a.pool);
        m_a.pool = nullptr;
    }
    EXPECT_EQ(used, pj_pool_get_used_size(m_b.pool));

    // A payload type outside the list is dropped, packet by packet.
    createStream(m_a, info("GSM", 3, 8000, m_b.rtpPort));
    pjmedia_rtcp_stat before;
    pjmedia_stream_get_stat(m_b.stream, &before);
    pump(m_a, m_b, 1000, 5);
    pjmedia_rtcp_stat after;
    pjmedia_stream_get_stat(m_b.stream, &after);
    EXPECT_EQ(before.rx.discard + 5, after.rx.discard);
    EXPECT_EQ(before.rx.pkt, after.rx.pkt);
}
