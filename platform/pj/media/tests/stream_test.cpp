// Two streams of ours on loopback over UDP (and SRTP): audio arrives and
// decodes, telephone events arrive as digits, RTCP statistics count, and the
// receive side follows a peer that changes codec without growing memory.
#include <arpa/inet.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <loopback_socket.h>
#include <test_table.h>
#include <wait_until.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pjmedia/transport_cbc.h>
#include <rtpcbc/rtp_payload_cbc.h>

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

    // port 0: one the system picks.
    void openTransport(Leg& l, bool srtp, int port = 0)
    {
        pjmedia_transport* udp;
        const pj_str_t lo = pj_str("127.0.0.1");
        ASSERT_EQ(PJ_SUCCESS,
                  pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "udp", &lo, port, 0, &udp));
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

    void openCbcTransport(Leg& l, const std::string& txKey, const std::string& rxKey, int port = 0)
    {
        openTransport(l, false, port);
        pjmedia_transport* udp = l.tp;
        l.tp = nullptr;
        pj_str_t tx{const_cast<char*>(txKey.data()), (pj_ssize_t)txKey.size()};
        pj_str_t rx{const_cast<char*>(rxKey.data()), (pj_ssize_t)rxKey.size()};
        const pj_status_t st = pjmedia_transport_cbc_create(m_endpt, udp, &tx, &rx, PJ_TRUE, &l.tp);
        if (st != PJ_SUCCESS)
            pjmedia_transport_close(udp);
        ASSERT_EQ(PJ_SUCCESS, st);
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
        si.ssrc = 0x5151;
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

    // Frames of a 1 kHz tone (8 kHz, 20 ms) into the leg's stream.
    static void sendTone(Leg& l, int frames)
    {
        std::vector<pj_int16_t> tone = sine(8000, 1000, 160, 8000);
        for (int i = 0; i < frames; ++i)
        {
            pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), 320, {}, 0};
            pjmedia_port_put_frame(l.port, &f);
        }
    }

    // Packets the stream took in (decoded or discarded).
    static unsigned received(Leg& l)
    {
        pjmedia_rtcp_stat st;
        pjmedia_stream_get_stat(l.stream, &st);
        return st.rx.pkt + st.rx.discard;
    }

    // B's stream, negotiated with a peer at 127.0.0.1:peerPort; the wire
    // sends to it.
    template <class W> void hearOnly(pj_uint16_t peerPort, W& wire)
    {
        openTransport(m_b, false);
        createStream(m_b, info("PCMU", 0, 8000, peerPort));
        wire.rtpPort = m_b.rtpPort;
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
    sendTone(m_a, 10);
    // A switches to B's new key; its next packet is the first B accepts (all
    // of A's packets travel one socket in order, so the refused ones came first).
    startSrtp(m_a, std::string(30, 'c'), k2, "AES_CM_128_HMAC_SHA1_32");
    sendTone(m_a, 1);
    ASSERT_TRUE(WAIT_UNTIL(received(m_b) >= before.rx.pkt + before.rx.discard + 1));
    pjmedia_rtcp_stat after;
    pjmedia_stream_get_stat(m_b.stream, &after);
    EXPECT_EQ(before.rx.pkt + 1, after.rx.pkt) << "only the packet under the right key arrived";
}

TEST_F(StreamTest, CbcPayloadTransportCarriesTheToneAndAWrongKeyDecodesNothing)
{
    const std::string k1 = "0123456789abcdef", k2 = "fedcba9876543210";
    openCbcTransport(m_a, k1, k2);
    openCbcTransport(m_b, k2, k1);
    createStream(m_a, info("PCMU", 0, 8000, m_b.rtpPort));
    createStream(m_b, info("PCMU", 0, 8000, m_a.rtpPort));
    const auto ab = pump(m_a, m_b, 1000, 40);
    ASSERT_GT(ab.size(), 4000u);
    EXPECT_GT(toneAmplitude(std::vector<pj_int16_t>(ab.end() - 2000, ab.end()), 8000, 1000), 4000);
    const auto ba = pump(m_b, m_a, 700, 40);
    ASSERT_GT(ba.size(), 4000u);
    EXPECT_GT(toneAmplitude(std::vector<pj_int16_t>(ba.end() - 2000, ba.end()), 8000, 700), 4000);
    EXPECT_EQ(0u, pjmedia_transport_cbc_rx_failures(m_b.tp));

    // A third leg in A's place (B hears only A's address) sends to B under a
    // key B does not hold: its packets are dropped before B's stream sees them. The cipher carries no
    // integrity check, so a packet whose garbage happens to end in a valid padding count (about one in
    // sixteen) reaches the stream as noise: the test asks that all are accounted for and nearly all refused.
    pjmedia_stream_destroy(m_a.stream);
    pjmedia_transport_close(m_a.tp);
    m_a.stream = nullptr;
    m_a.tp = nullptr;
    Leg c;
    openCbcTransport(c, std::string(16, 'x'), k2, m_a.rtpPort);
    createStream(c, info("PCMU", 0, 8000, m_b.rtpPort));
    pjmedia_rtcp_stat before;
    pjmedia_stream_get_stat(m_b.stream, &before);
    const unsigned failuresBefore = pjmedia_transport_cbc_rx_failures(m_b.tp);
    constexpr unsigned kSent = 20;
    sendTone(c, kSent);
    auto accepted = [&] {
        pjmedia_rtcp_stat now;
        pjmedia_stream_get_stat(m_b.stream, &now);
        return unsigned((now.rx.pkt + now.rx.discard) - (before.rx.pkt + before.rx.discard));
    };
    auto refused = [&] { return unsigned(pjmedia_transport_cbc_rx_failures(m_b.tp) - failuresBefore); };
    EXPECT_TRUE(WAIT_UNTIL(refused() + accepted() >= kSent));
    EXPECT_GE(refused(), kSent / 2) << "accepted " << accepted();
    pjmedia_stream_destroy(c.stream);
    pjmedia_transport_close(c.tp);
    pj_pool_release(c.pool);
}

namespace {
struct Received
{
    std::atomic<unsigned> count{0};
    std::mutex mutex;
    std::string last;
};

void onReceived(void* user, void* pkt, pj_ssize_t size)
{
    auto* r = static_cast<Received*>(user);
    if (size <= 0)
        return;
    std::lock_guard<std::mutex> lock(r->mutex);
    r->last.assign(static_cast<const char*>(pkt), (std::size_t)size);
    ++r->count;
}

void onIgnored(void*, void*, pj_ssize_t) {}
} // namespace

TEST_F(StreamTest, CbcPayloadTransportPutsNoPlaintextOnTheWire)
{
    const std::string txKey = "0123456789abcdef", rxKey = "fedcba9876543210";
    openCbcTransport(m_a, txKey, rxKey);

    // The far end is a plain UDP socket on loopback: it sees the wire.
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(peer, 0);
    sockaddr_in peerAddr{};
    peerAddr.sin_family = AF_INET;
    peerAddr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(peer, reinterpret_cast<sockaddr*>(&peerAddr), sizeof(peerAddr)));
    socklen_t len = sizeof(peerAddr);
    ASSERT_EQ(0, getsockname(peer, reinterpret_cast<sockaddr*>(&peerAddr), &len));
    const pj_str_t lo = pj_str("127.0.0.1");
    pj_sockaddr rem, remRtcp;
    pj_sockaddr_init(pj_AF_INET(), &rem, &lo, ntohs(peerAddr.sin_port));
    pj_sockaddr_init(pj_AF_INET(), &remRtcp, &lo, (pj_uint16_t)(ntohs(peerAddr.sin_port) + 1));
    Received got;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_attach(m_a.tp, &got, &rem, &remRtcp, sizeof(pj_sockaddr_in),
                                                   &onReceived, &onIgnored));

    // A packet with a recognisable 160-byte payload goes out.
    std::string packet("\x80\x00\x12\x34\x00\x00\x56\x78\x00\x00\x51\x51", 12);
    std::string payload;
    while (payload.size() < 160)
        payload += "plain speech ";
    payload.resize(160);
    ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_send_rtp(m_a.tp, (packet + payload).data(), 12 + payload.size()));
    std::string wire(2048, '\0');
    ssize_t n = -1;
    ASSERT_TRUE(WAIT_UNTIL((n = recv(peer, wire.data(), wire.size(), MSG_DONTWAIT)) > 0));
    wire.resize((std::size_t)n);
    ASSERT_EQ(12u + 176u, wire.size()) << "a whole block of padding after a payload of whole blocks";
    EXPECT_EQ(0x20, wire[0] & 0x20) << "the padding bit";
    EXPECT_EQ(packet.substr(1), wire.substr(1, 11)) << "the rest of the header is clear";
    EXPECT_EQ(std::string::npos, wire.find("plain speech")) << "no plaintext on the wire";
    std::string decoded = wire;
    ASSERT_TRUE(rtpcbc::DecryptRtpPayload(txKey, decoded, 12));
    EXPECT_EQ(packet + payload, decoded) << "the far end with the key reads the packet sent";

    // The far end answers under our receive key: we get its plain packet. A
    // clear packet from it never reaches our user.
    std::string answer = std::string("\x80\x00\x00\x07\x00\x00\x00\x10\x00\x00\x62\x62", 12) + "answer";
    std::string sealed = answer;
    ASSERT_TRUE(rtpcbc::EncryptRtpPayload(rxKey, sealed, 12));
    pjmedia_transport_info ti;
    pjmedia_transport_get_info(m_a.tp, &ti);
    sockaddr_in ours{};
    ours.sin_family = AF_INET;
    ours.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ours.sin_port = htons(pj_sockaddr_get_port(&ti.sock_info.rtp_addr_name));
    const auto sendToUs = [&](const std::string& p) {
        return sendto(peer, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&ours), sizeof(ours)) ==
               (ssize_t)p.size();
    };
    ASSERT_TRUE(sendToUs(answer));
    ASSERT_TRUE(WAIT_UNTIL(pjmedia_transport_cbc_rx_failures(m_a.tp) >= 1u));
    EXPECT_EQ(0u, got.count.load()) << "the clear packet was dropped";
    ASSERT_TRUE(sendToUs(sealed));
    ASSERT_TRUE(WAIT_UNTIL(got.count.load() >= 1u));
    {
        std::lock_guard<std::mutex> lock(got.mutex);
        EXPECT_EQ(answer, got.last);
    }
    pjmedia_transport_detach(m_a.tp, &got);
    close(peer);
}

TEST_F(StreamTest, CbcPayloadTransportRefusesKeysThatAreNot128Bits)
{
    pjmedia_transport* udp = nullptr;
    const pj_str_t lo = pj_str("127.0.0.1");
    ASSERT_EQ(PJ_SUCCESS, pjmedia_transport_udp_create3(m_endpt, pj_AF_INET(), "udp", &lo, 0, 0, &udp));
    const std::string good(16, 'k'), shortKey(15, 'k'), srtpKey(30, 'k');
    for (const std::string* k : {&shortKey, &srtpKey})
    {
        SCOPED_TRACE(k->size());
        pj_str_t tx{const_cast<char*>(k->data()), (pj_ssize_t)k->size()};
        pj_str_t rx{const_cast<char*>(good.data()), (pj_ssize_t)good.size()};
        pjmedia_transport* tp = nullptr;
        EXPECT_EQ(PJMEDIA_SRTP_EINKEYLEN, pjmedia_transport_cbc_create(m_endpt, udp, &tx, &rx, PJ_TRUE, &tp));
        EXPECT_EQ(PJMEDIA_SRTP_EINKEYLEN, pjmedia_transport_cbc_create(m_endpt, udp, &rx, &tx, PJ_TRUE, &tp));
        EXPECT_EQ(nullptr, tp);
    }
    pjmedia_transport_close(udp);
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

// The peer switches to a codec of larger frames (G.722, Speex at 32 kHz)
// while the caller's buffer is still sized for PCMU: the stream never writes
// past it (a guard zone around it stays as it was) and keeps the audio for a
// caller that asks with room enough.
TEST_F(StreamTest, FrameNeverPassesTheCallersBuffer)
{
    const struct
    {
        const char* name;
        pj_uint8_t pt;
        unsigned rate;
        pj_uint16_t type;
        unsigned samples; // one received frame
    } rows[] = {{"G722", 9, 16000, 2, 320}, {"speex", 104, 32000, 5, 640}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.name);
        openTransport(m_a, false);
        openTransport(m_b, false);
        pjmedia_stream_info sb = info("PCMU", 0, 8000, m_a.rtpPort);
        sb.rx_pt = 1;
        sb.codec_list_cnt = 2;
        sb.codec_list[0] = pjmedia_stream_codec_entry{"new", r.type, r.pt, 64000, (pj_uint16_t)r.rate};
        sb.codec_list[1] = pjmedia_stream_codec_entry{"PCMU", 0, 0, 64000, 8000};
        createStream(m_b, sb);
        createStream(m_a, info(r.name, r.pt, r.rate, m_b.rtpPort));
        pump(m_a, m_b, 1000, 20);
        pjmedia_codec_change_info cci;
        pjmedia_stream_get_codec_change_info(m_b.stream, &cci);
        ASSERT_EQ(1, cci.changed);
        ASSERT_EQ(r.samples, PJMEDIA_PIA_SPF(&cci.dec_port_info));

        // Send more, then read with PCMU's 320 bytes between two guard zones.
        const unsigned base = received(m_b);
        for (unsigned i = 0; i < 5; ++i)
        {
            auto tone = sine(r.rate, 1000, r.samples, 8000, i * r.samples);
            pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), r.samples * 2, {}, 0};
            ASSERT_EQ(PJ_SUCCESS, pjmedia_port_put_frame(m_a.port, &f));
            ASSERT_TRUE(WAIT_UNTIL(received(m_b) >= base + i + 1));
        }
        constexpr std::size_t kGuard = 2048, kRoom = 320;
        std::vector<pj_uint8_t> zone(kGuard + kRoom + kGuard, 0xA5);
        pjmedia_frame g{};
        g.buf = zone.data() + kGuard;
        g.size = kRoom;
        EXPECT_EQ(PJ_ETOOSMALL, pjmedia_port_get_frame(m_b.port, &g));
        EXPECT_EQ(PJMEDIA_FRAME_TYPE_NONE, g.type);
        EXPECT_EQ(0u, g.size);
        EXPECT_EQ(std::vector<pj_uint8_t>(zone.size(), 0xA5), zone) << "nothing written, inside or around";

        // With the new size the frame is there.
        std::vector<pj_int16_t> pcm(r.samples);
        g = pjmedia_frame{};
        g.buf = pcm.data();
        g.size = r.samples * 2;
        EXPECT_EQ(PJ_SUCCESS, pjmedia_port_get_frame(m_b.port, &g));
        EXPECT_EQ(PJMEDIA_FRAME_TYPE_AUDIO, g.type);
        EXPECT_EQ(r.samples * 2, g.size);
        TearDown();
        m_a = Leg{};
        m_b = Leg{};
        SetUp();
    }
}

// Receive statistics from a scripted peer: loss, duplicates, reorder and
// interarrival jitter; the peer's receiver report gives the send side's loss
// and jitter.
TEST_F(StreamTest, RtcpStatisticsFollowAScriptedPeer)
{
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(peer, (sockaddr*)&pa, sizeof(pa)));
    socklen_t len = sizeof(pa);
    getsockname(peer, (sockaddr*)&pa, &len);
    openTransport(m_b, false);
    createStream(m_b, info("PCMU", 0, 8000, ntohs(pa.sin_port)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_b.rtpPort);
    auto send = [&](pj_uint16_t seq, pj_uint32_t ts) {
        pj_uint8_t p[12 + 160];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x80;
        p[1] = 0;
        const pj_uint16_t s = htons(seq);
        const pj_uint32_t t = htonl(ts), ssrc = htonl(0xABCD);
        std::memcpy(p + 2, &s, 2);
        std::memcpy(p + 4, &t, 4);
        std::memcpy(p + 8, &ssrc, 4);
        sendto(peer, p, sizeof(p), 0, (sockaddr*)&to, sizeof(to));
    };
    // 30 packets: 10, 11 and 20 lost; 15 twice; 25 before 24.
    unsigned sent = 0;
    for (pj_uint16_t seq = 1000; seq < 1030; ++seq)
    {
        if (seq == 1010 || seq == 1011 || seq == 1020 || seq == 1024)
            continue;
        send(seq, seq * 160u);
        ++sent;
        if (seq == 1015)
        {
            send(seq, seq * 160u);
            ++sent;
        }
        if (seq == 1025)
        {
            send(1024, 1024 * 160u);
            ++sent;
        }
    }
    pjmedia_rtcp_stat st;
    ASSERT_TRUE(WAIT_UNTIL((pjmedia_stream_get_stat(m_b.stream, &st), st.rx.pkt + st.rx.dup >= sent)));
    EXPECT_EQ(3u, st.rx.loss);
    EXPECT_EQ(1u, st.rx.dup);
    EXPECT_EQ(1u, st.rx.reorder);
    EXPECT_EQ(sent - 1, st.rx.pkt);
    EXPECT_EQ((sent - 1) * 160, st.rx.bytes);

    // The peer reports on our stream: 7 of ours lost, jitter 80 units (10 ms).
    std::vector<pj_int16_t> silence(160, 0);
    pjmedia_frame f{PJMEDIA_FRAME_TYPE_AUDIO, silence.data(), 320, {}, 0};
    pjmedia_port_put_frame(m_b.port, &f);
    pj_uint8_t rr[32] = {0x81, 201, 0, 7};
    const pj_uint32_t peerSsrc = htonl(0xABCD), ourSsrc = htonl(0x5151);
    std::memcpy(rr + 4, &peerSsrc, 4);
    std::memcpy(rr + 8, &ourSsrc, 4);
    rr[13] = 0;
    rr[14] = 0;
    rr[15] = 7;
    const pj_uint32_t jitter = htonl(80);
    std::memcpy(rr + 20, &jitter, 4);
    to.sin_port = htons((pj_uint16_t)(m_b.rtpPort + 1));
    sendto(peer, rr, sizeof(rr), 0, (sockaddr*)&to, sizeof(to));
    ASSERT_TRUE(WAIT_UNTIL((pjmedia_stream_get_stat(m_b.stream, &st), st.tx.update_cnt >= 1)));
    EXPECT_EQ(7u, st.tx.loss);
    EXPECT_EQ(10000, st.tx.jitter.last) << "80 units at 8 kHz in microseconds";
    close(peer);
}

// Each report block of the peer's about our stream is passed on as it
// arrives, with what the call's rate control reads of the uplink: the
// fraction and count lost, the highest sequence number, the jitter, and the
// round trip from its LSR and DLSR (none before a sender report of ours
// came back). The peer's RTCP port was not negotiated (port 0, as a call
// record without one gives): its reports come from its RTP port's
// neighbour, and are taken.
TEST_F(StreamTest, EachReportBlockAboutOurStreamIsPassedOnAsItArrives)
{
    // The peer's RTP port and its neighbour for RTCP.
    int rtp = -1, peer = -1;
    sockaddr_in pa{};
    for (int attempt = 0; attempt < 50 && peer < 0; ++attempt)
    {
        rtp = socket(AF_INET, SOCK_DGRAM, 0);
        pa = sockaddr_in{};
        pa.sin_family = AF_INET;
        pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(rtp, (sockaddr*)&pa, sizeof(pa)));
        socklen_t len = sizeof(pa);
        getsockname(rtp, (sockaddr*)&pa, &len);
        sockaddr_in next = pa;
        next.sin_port = htons((pj_uint16_t)(ntohs(pa.sin_port) + 1));
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        if (ntohs(pa.sin_port) != 65535 && bind(peer, (sockaddr*)&next, sizeof(next)) == 0)
            break;
        close(peer);
        close(rtp);
        peer = -1;
    }
    ASSERT_GE(peer, 0) << "no pair of free ports";
    openTransport(m_b, false);
    pjmedia_stream_info si = info("PCMU", 0, 8000, ntohs(pa.sin_port));
    pj_sockaddr_set_port(&si.rem_rtcp, 0);
    createStream(m_b, si);
    struct Seen
    {
        std::mutex lock;
        std::vector<pjmedia_rtcp_rr_facts> facts;
    } seen;
    ASSERT_EQ(PJ_SUCCESS, pjmedia_stream_set_rr_callback(
                              m_b.stream,
                              [](void* user, const pjmedia_rtcp_rr_facts* f) {
                                  auto* s = static_cast<Seen*>(user);
                                  std::lock_guard<std::mutex> g(s->lock);
                                  s->facts.push_back(*f);
                              },
                              &seen));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons((pj_uint16_t)(m_b.rtpPort + 1));
    // A receiver report about us (0x5151) and about another source.
    auto report = [&](pj_uint32_t ssrc, pj_uint8_t fraction, pj_uint32_t lost, pj_uint32_t highest,
                      pj_uint32_t lsr, pj_uint32_t dlsr) {
        pj_uint8_t rr[32] = {0x81, 201, 0, 7};
        const pj_uint32_t peerSsrc = htonl(0xABCD), about = htonl(ssrc), seq = htonl(highest),
                          jitter = htonl(160), l = htonl(lsr), d = htonl(dlsr);
        std::memcpy(rr + 4, &peerSsrc, 4);
        std::memcpy(rr + 8, &about, 4);
        rr[12] = fraction;
        rr[13] = (pj_uint8_t)(lost >> 16);
        rr[14] = (pj_uint8_t)(lost >> 8);
        rr[15] = (pj_uint8_t)lost;
        std::memcpy(rr + 16, &seq, 4);
        std::memcpy(rr + 20, &jitter, 4);
        std::memcpy(rr + 24, &l, 4);
        std::memcpy(rr + 28, &d, 4);
        sendto(peer, rr, sizeof(rr), 0, (sockaddr*)&to, sizeof(to));
    };
    auto count = [&] {
        std::lock_guard<std::mutex> g(seen.lock);
        return seen.facts.size();
    };
    report(0x7777, 10, 1, 50, 0, 0);
    report(0x5151, 64, 300, 0x10000 + 1234, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL(count() >= 1));
    // The peer's sound, every other packet 20 ms late: 20 ms from each to
    // the next, which our own jitter of it reads as it goes (15.5 ms after
    // 24 packets, at its gain of 1/16).
    const sockaddr_in toRtp = testSupport::loopbackAddress(m_b.rtpPort);
    pjmedia_rtcp_stat rx{};
    for (pj_uint16_t i = 0; i < 24; ++i)
    {
        pj_uint8_t p[12 + 160];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x80;
        p[1] = 0;
        const pj_uint16_t seq = htons((pj_uint16_t)(700 + i));
        const pj_uint32_t ts = htonl(i * 160u), ssrc = htonl(0xABCD);
        std::memcpy(p + 2, &seq, 2);
        std::memcpy(p + 4, &ts, 4);
        std::memcpy(p + 8, &ssrc, 4);
        sendto(rtp, p, sizeof(p), 0, (const sockaddr*)&toRtp, sizeof(toRtp));
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 2 == 0 ? 40 : 0));
    }
    ASSERT_TRUE(WAIT_UNTIL((pjmedia_stream_get_stat(m_b.stream, &rx), rx.rx.pkt >= 24u)));
    // Our sender report went out 300 ms ago and the peer held it 100 ms:
    // 200 ms of round trip (the middle 32 bits of the NTP time).
    timeval tv;
    gettimeofday(&tv, nullptr);
    const pj_uint64_t ntp = ((pj_uint64_t)(tv.tv_sec + 2208988800u) << 32) +
                            (((pj_uint64_t)tv.tv_usec << 32) / 1000000) - (300ull << 32) / 1000;
    report(0x5151, 0, 310, 0x10000 + 1484, (pj_uint32_t)(ntp >> 16), 100 * 65536 / 1000);
    ASSERT_TRUE(WAIT_UNTIL(count() >= 2));
    std::lock_guard<std::mutex> g(seen.lock);
    ASSERT_EQ(2u, seen.facts.size()) << "the block about another source was passed on";
    EXPECT_EQ(64u, seen.facts[0].fract_lost);
    EXPECT_EQ(300u, seen.facts[0].cum_lost);
    EXPECT_EQ(0x10000u + 1234, seen.facts[0].highest_seq);
    EXPECT_EQ(20u, seen.facts[0].jitter_ms) << "160 units at 8 kHz";
    EXPECT_EQ(0u, seen.facts[0].rtt_ms) << "no sender report of ours came back yet";
    EXPECT_EQ(0u, seen.facts[0].rx_jitter_ms) << "none of the peer's sound had come";
    EXPECT_GE(seen.facts[1].rx_jitter_ms, 8u) << "our jitter of the peer's sound";
    EXPECT_LE(seen.facts[1].rx_jitter_ms, 30u);
    EXPECT_EQ(310u, seen.facts[1].cum_lost);
    EXPECT_EQ(0x10000u + 1484, seen.facts[1].highest_seq);
    EXPECT_NEAR(200, (int)seen.facts[1].rtt_ms, 30);
    EXPECT_GE(seen.facts[1].arrival_usec, seen.facts[0].arrival_usec);
    close(peer);
    close(rtp);
}

// Lost packets are concealed: with every fifth packet of a steady tone
// missing, the decoded audio has no silent frame and keeps the tone's pitch.
TEST_F(StreamTest, LostPacketsAreConcealedNotSilenced)
{
    int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in pa{};
    pa.sin_family = AF_INET;
    pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(0, bind(peer, (sockaddr*)&pa, sizeof(pa)));
    socklen_t len = sizeof(pa);
    getsockname(peer, (sockaddr*)&pa, &len);
    openTransport(m_b, false);
    createStream(m_b, info("PCMU", 0, 8000, ntohs(pa.sin_port)));
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(m_b.rtpPort);
    std::vector<pj_int16_t> out, buf(160);
    unsigned silentFrames = 0, sent = 0;
    for (pj_uint16_t i = 0; i < 60; ++i)
    {
        if (i % 5 != 3)
        {
            const auto tone = sine(8000, 400, 160, 8000, i * 160u);
            pj_uint8_t p[12 + 160] = {0x80, 0};
            const pj_uint16_t s = htons(i);
            const pj_uint32_t t = htonl(i * 160u), ssrc = htonl(0xABCD);
            std::memcpy(p + 2, &s, 2);
            std::memcpy(p + 4, &t, 4);
            std::memcpy(p + 8, &ssrc, 4);
            for (int k = 0; k < 160; ++k)
                p[12 + k] = pjmedia_linear2ulaw(tone[k]);
            sendto(peer, p, sizeof(p), 0, (sockaddr*)&to, sizeof(to));
            ++sent;
            ASSERT_TRUE(WAIT_UNTIL(received(m_b) >= sent));
        }
        pjmedia_frame g{};
        g.buf = buf.data();
        g.size = 320;
        pjmedia_port_get_frame(m_b.port, &g);
        if (g.type != PJMEDIA_FRAME_TYPE_AUDIO)
            continue;
        if (i > 10)
        {
            int peak = 0;
            for (auto v : buf)
                peak = std::max(peak, std::abs((int)v));
            silentFrames += peak < 1000;
            out.insert(out.end(), buf.begin(), buf.end());
        }
    }
    close(peer);
    pjmedia_jb_state js;
    pjmedia_stream_get_stat_jbuf(m_b.stream, &js);
    EXPECT_GE(js.lost + js.empty, 10u) << "the gaps reached the decoder as losses";
    EXPECT_EQ(0u, silentFrames);
    EXPECT_GT(toneAmplitude(out, 8000, 400), 5000);
}

// G.722's RTP clock is 8000 Hz; a peer that advances its timestamps at the
// sampling rate instead is detected, and its frames play in order.
TEST_F(StreamTest, G722TimestampSpanIsDetected)
{
    struct Row
    {
        unsigned tsStep;
        const char* what;
    };
    const Row rows[] = {{160, "standard 8000 Hz clock"}, {320, "16000 Hz timestamps"}};
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.what);
        int peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in pa{};
        pa.sin_family = AF_INET;
        pa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(0, bind(peer, (sockaddr*)&pa, sizeof(pa)));
        socklen_t len = sizeof(pa);
        getsockname(peer, (sockaddr*)&pa, &len);
        openTransport(m_b, false);
        createStream(m_b, info("G722", 9, 16000, ntohs(pa.sin_port)));
        pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(m_endpt);
        pjmedia_codec_info ci{PJMEDIA_TYPE_AUDIO, 9, pj_str("G722"), 16000, 1};
        pjmedia_codec_param p;
        pjmedia_codec* enc;
        ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_get_default_param(mgr, &ci, &p));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_mgr_alloc_codec(mgr, &ci, &enc));
        ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_open(enc, &p));
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to.sin_port = htons(m_b.rtpPort);
        std::vector<pj_int16_t> out, buf(320);
        for (pj_uint16_t i = 0; i < 40; ++i)
        {
            auto tone = sine(16000, 800, 320, 8000, i * 320u);
            pj_uint8_t pkt[12 + 160] = {0x80, 9};
            pjmedia_frame in{PJMEDIA_FRAME_TYPE_AUDIO, tone.data(), 640, {}, 0}, coded{};
            coded.buf = pkt + 12;
            ASSERT_EQ(PJ_SUCCESS, pjmedia_codec_encode(enc, &in, 160, &coded));
            const pj_uint16_t s = htons(i);
            const pj_uint32_t t = htonl(5000 + i * r.tsStep), ssrc = htonl(0xABCD);
            std::memcpy(pkt + 2, &s, 2);
            std::memcpy(pkt + 4, &t, 4);
            std::memcpy(pkt + 8, &ssrc, 4);
            sendto(peer, pkt, sizeof(pkt), 0, (sockaddr*)&to, sizeof(to));
            ASSERT_TRUE(WAIT_UNTIL(received(m_b) >= i + 1u));
            pjmedia_frame g{};
            g.buf = buf.data();
            g.size = 640;
            pjmedia_port_get_frame(m_b.port, &g);
            if (g.type == PJMEDIA_FRAME_TYPE_AUDIO && i > 10)
                out.insert(out.end(), buf.begin(), buf.end());
        }
        pjmedia_jb_state js;
        pjmedia_stream_get_stat_jbuf(m_b.stream, &js);
        EXPECT_LE(js.lost, 1u) << "frames are one span apart, not two";
        EXPECT_LE(js.discard, 1u);
        EXPECT_GT(toneAmplitude(out, 16000, 800), 6000);
        pjmedia_codec_close(enc);
        pjmedia_codec_mgr_dealloc_codec(mgr, enc);
        close(peer);
        TearDown();
        m_a = Leg{};
        m_b = Leg{};
        SetUp();
    }
}

namespace
{
// A UDP socket bound to `host` and a free port (0 when it cannot be bound).
int boundUdp(const char* host, pj_uint16_t* port)
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, host, &a.sin_addr);
    socklen_t len = sizeof(a);
    if (fd < 0 || bind(fd, (sockaddr*)&a, sizeof(a)) != 0 || getsockname(fd, (sockaddr*)&a, &len) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// UDP sockets bound to the hosts given, each on a free port.
struct Senders
{
    explicit Senders(std::initializer_list<const char*> hosts)
    {
        for (const char* h : hosts)
        {
            port.push_back(0);
            fd.push_back(boundUdp(h, &port.back()));
        }
    }
    ~Senders()
    {
        for (int f : fd)
            if (f >= 0)
                close(f);
    }
    bool bound() const { return std::find(fd.begin(), fd.end(), -1) == fd.end(); }
    std::vector<int> fd;
    std::vector<pj_uint16_t> port;
};

// Senders of scripted RTP (PCMU silence) and RTCP to one stream.
struct Wire
{
    pj_uint16_t rtpPort = 0;
    pj_uint16_t seq[4] = {100, 5000, 9000, 20000}; // per sender

    void rtp(int fd, int sender, pj_uint32_t ssrc)
    {
        pj_uint8_t p[12 + 160];
        std::memset(p, 0xFF, sizeof(p));
        p[0] = 0x80;
        p[1] = 0;
        const pj_uint16_t s = htons(seq[sender]++);
        const pj_uint32_t t = htonl(s * 160u), n = htonl(ssrc);
        std::memcpy(p + 2, &s, 2);
        std::memcpy(p + 4, &t, 4);
        std::memcpy(p + 8, &n, 4);
        sendTo(fd, p, sizeof(p), rtpPort);
    }
    void rtp(int fd, int sender, pj_uint32_t ssrc, int count)
    {
        for (int i = 0; i < count; ++i)
            rtp(fd, sender, ssrc);
    }
    void rtcp(int fd, pj_uint32_t ssrc) const
    {
        // An empty receiver report.
        pj_uint8_t p[8] = {0x80, 201, 0, 1};
        const pj_uint32_t n = htonl(ssrc);
        std::memcpy(p + 4, &n, 4);
        sendTo(fd, p, sizeof(p), (pj_uint16_t)(rtpPort + 1));
    }
    static void sendTo(int fd, const void* p, std::size_t n, pj_uint16_t port)
    {
        const sockaddr_in to = testSupport::loopbackAddress(port);
        sendto(fd, p, n, 0, (const sockaddr*)&to, sizeof(to));
    }
};

pjmedia_rtcp_stat statOf(pjmedia_stream* s)
{
    pjmedia_rtcp_stat st;
    pjmedia_stream_get_stat(s, &st);
    return st;
}

// Packets the stream or its transport took or dropped.
unsigned handledBy(const pjmedia_rtcp_stat& st)
{
    return st.rx.pkt + st.rx_foreign_src + st.rx_foreign_ssrc;
}
unsigned handledBy(pjmedia_stream* s)
{
    return handledBy(statOf(s));
}
} // namespace

// Only the negotiated peer's packets under its SSRC reach the stream: RTP or
// RTCP from another port of the peer's host or from another host, and RTP
// under a second SSRC beside the peer's, are dropped before the RTP session
// and counted. (A stranger's packets were taken in and mixed into the call.)
TEST_F(StreamTest, OnlyThePeersSourceAndSsrcReachTheStream)
{
    const Senders from({"127.0.0.1", "127.0.0.1", "127.0.0.2"});
    ASSERT_TRUE(from.bound()) << "127.0.0.2 on the loopback device";
    const int peer = from.fd[0], otherPortFd = from.fd[1], otherHost = from.fd[2];
    Wire wire;
    hearOnly(from.port[0], wire);
    constexpr pj_uint32_t kPeer = 0xA1A1, kOther = 0xB2B2;
    wire.rtp(peer, 0, kPeer, 5);
    ASSERT_TRUE(WAIT_UNTIL(statOf(m_b.stream).rx.pkt >= 5u));

    enum class Outcome
    {
        Passed,
        DroppedBySource,
        DroppedBySsrc
    };
    const struct
    {
        const char* what;
        int fd;
        int sender;
        pj_uint32_t ssrc;
        bool rtcp;
        Outcome outcome;
    } cases[] = {
        {"the peer", peer, 0, kPeer, false, Outcome::Passed},
        {"the peer's host, another port, the peer's SSRC", otherPortFd, 1, kPeer, false,
         Outcome::DroppedBySource},
        {"the peer's host, another port, another SSRC", otherPortFd, 1, kOther, false,
         Outcome::DroppedBySource},
        {"another host", otherHost, 2, kOther, false, Outcome::DroppedBySource},
        {"the peer's address under a second SSRC", peer, 3, kOther, false, Outcome::DroppedBySsrc},
        {"RTCP from the peer's host, another port", otherPortFd, 1, kOther, true, Outcome::DroppedBySource},
        {"RTCP from another host", otherHost, 2, kOther, true, Outcome::DroppedBySource},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SCOPED_TRACE(c.what);
        const pjmedia_rtcp_stat before = statOf(m_b.stream);
        // The peer speaks on both sides of the case's packet; the second
        // marks that the case's packet has been handled.
        wire.rtp(peer, 0, kPeer);
        if (c.rtcp)
            wire.rtcp(c.fd, c.ssrc);
        else
            wire.rtp(c.fd, c.sender, c.ssrc);
        wire.rtp(peer, 0, kPeer);
        const unsigned passed = c.outcome == Outcome::Passed ? 3u : 2u;
        // (RTCP arrives on its own socket, which may be read after the RTP's.)
        ASSERT_TRUE(WAIT_UNTIL(handledBy(m_b.stream) >= handledBy(before) + 3u));
        const pjmedia_rtcp_stat after = statOf(m_b.stream);
        EXPECT_EQ(after.rx.pkt, before.rx.pkt + passed);
        EXPECT_EQ(after.rx_foreign_src - before.rx_foreign_src,
                  c.outcome == Outcome::DroppedBySource ? 1u : 0u);
        EXPECT_EQ(after.rx_foreign_ssrc - before.rx_foreign_ssrc,
                  c.outcome == Outcome::DroppedBySsrc ? 1u : 0u);
    }
}

// A new SSRC from the peer's address (a peer that restarts its stream) is
// followed once the old one has been silent a moment; from then on the old
// one is the stranger.
TEST_F(StreamTest, ANewSsrcFromThePeerIsFollowedOnceTheOldOneIsSilent)
{
    const Senders from({"127.0.0.1"});
    ASSERT_TRUE(from.bound());
    const int peer = from.fd[0];
    Wire wire;
    hearOnly(from.port[0], wire);
    constexpr pj_uint32_t kOld = 0x0101, kNew = 0x0202;
    wire.rtp(peer, 0, kOld, 5);
    ASSERT_TRUE(WAIT_UNTIL(statOf(m_b.stream).rx.pkt >= 5u));
    // The new stream at its pace, one packet every 20 ms, until it is heard.
    bool followed = false;
    for (int i = 0; i < 100 && !followed; ++i)
    {
        wire.rtp(peer, 1, kNew);
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(20);
        ASSERT_TRUE(WAIT_UNTIL(std::chrono::steady_clock::now() >= until));
        followed = statOf(m_b.stream).rx.pkt > 5u;
    }
    ASSERT_TRUE(followed) << "the new SSRC was never taken";
    EXPECT_GE(statOf(m_b.stream).rx_foreign_ssrc, 1u) << "its first packet came while the old one was fresh";
    const unsigned heard = statOf(m_b.stream).rx.pkt;
    wire.rtp(peer, 0, kOld);
    wire.rtp(peer, 1, kNew);
    ASSERT_TRUE(WAIT_UNTIL(statOf(m_b.stream).rx.pkt >= heard + 1));
    const auto dropped = statOf(m_b.stream).rx_foreign_ssrc;
    EXPECT_EQ(statOf(m_b.stream).rx.pkt, heard + 1);
    EXPECT_EQ(dropped, statOf(m_b.stream).rx_foreign_ssrc);
}

// A peer whose negotiated address never speaks (behind a NAT) is heard from
// the one source that sends it a run of packets under one SSRC; no second
// source is taken after it, and the negotiated address, once it speaks,
// takes its place.
TEST_F(StreamTest, ASilentNegotiatedAddressGivesWayToOneSteadySource)
{
    const Senders from({"127.0.0.1", "127.0.0.1", "127.0.0.2"});
    ASSERT_TRUE(from.bound()) << "127.0.0.2 on the loopback device";
    Wire wire;
    hearOnly(from.port[0], wire);
    const int negotiated = from.fd[0], nat = from.fd[1], stranger = from.fd[2];
    auto handled = [&] { return handledBy(m_b.stream); };
    // Two sources take turns at first: neither is a steady one.
    for (int i = 0; i < 12; ++i)
        wire.rtp(i % 2 ? stranger : nat, i % 2 ? 2 : 1, i % 2 ? 0x2222 : 0x1111);
    ASSERT_TRUE(WAIT_UNTIL(handled() >= 12u));
    EXPECT_EQ(statOf(m_b.stream).rx.pkt, 0u);
    // Then one of them sends alone: after its run, it is heard.
    wire.rtp(nat, 1, 0x1111, 12);
    ASSERT_TRUE(WAIT_UNTIL(handled() >= 24u));
    EXPECT_EQ(statOf(m_b.stream).rx.pkt, 3u) << "the run's tenth packet and those after it";
    // The other is still a stranger.
    wire.rtp(stranger, 2, 0x2222);
    wire.rtp(nat, 1, 0x1111);
    ASSERT_TRUE(WAIT_UNTIL(handled() >= 26u));
    EXPECT_EQ(statOf(m_b.stream).rx.pkt, 4u);
    // The peer's stream comes from the negotiated address: that address is
    // the peer's from now on.
    wire.rtp(negotiated, 0, 0x1111, 3);
    wire.rtp(nat, 1, 0x1111);
    ASSERT_TRUE(WAIT_UNTIL(handled() >= 30u));
    EXPECT_EQ(statOf(m_b.stream).rx.pkt, 7u);
}
