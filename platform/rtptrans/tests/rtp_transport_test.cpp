// Two transports on loopback sockets: media, reports and every feedback kind
// reach the other side's callbacks, with and without SRTP; strangers and
// unregistered payloads are not heard.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <vector>

#include "com_message_block.h"
#include "rtpcbc/rtp_payload_cbc.h"
#include "rtp_transport.h"
#include "test_gate.h"
#include "loopback_socket.h"
#include "wait_until.h"
#include "webrtc/webrtc_rtp_header.h"

using namespace RtpTransportModule;
using rtptrans::RtpTransport;

namespace
{
// A port for the code under test to bind later, below the system's ephemeral
// range: a port the system handed out and took back can be handed to another
// test's socket before it is bound again.
uint16_t FreeUdpPort()
{
    return static_cast<uint16_t>(testSupport::freeListenPorts(1));
}

struct Recorder : RtpFeedBack, RtcpFeedBack
{
    std::mutex lock;
    std::vector<webrtc::RTPHeader> media;
    std::vector<std::vector<uint8_t>> payloads;
    std::vector<uint16_t> nacks;
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> apps;
    std::vector<RtpCodecTypes> decoderInits;
    std::atomic<int> keepAlives{0}, intra{0}, senderReports{0}, netStats{0}, alive{0}, dead{0};
    std::atomic<unsigned long> remb{0};

    int32_t OnVideoDataCallBack(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader* header) override
    {
        std::lock_guard<std::mutex> g(lock);
        media.push_back(header->header);
        payloads.emplace_back(packet.GetReadPtr(), packet.GetReadPtr() + packet.GetReadableLength());
        return 0;
    }
    void OnPacketTimeout() override {}
    void OnReceivedKeepAlivePacket() override { ++keepAlives; }
    void OnPeriodicDeadOrAlive(RTPAliveStatus s) override { ++(s == kRtpAlive ? alive : dead); }
    int32_t OnInitializeDecoder(char, RtpCodecTypes codec) override
    {
        std::lock_guard<std::mutex> g(lock);
        decoderInits.push_back(codec);
        return 0;
    }
    void OnIncomingSSRCChanged(unsigned long) override {}
    void OnIncomingCSRCChanged(unsigned long, bool) override {}
    void OnReceivedPacket(RtpPacketType) override {}
    void OnPayloadTypeChanged(uint8_t, uint8_t) override {}

    void OnAppDataReceived(uint8_t, unsigned long name, uint16_t length, const uint8_t* data) override
    {
        std::lock_guard<std::mutex> g(lock);
        apps.emplace_back(static_cast<uint32_t>(name), std::vector<uint8_t>(data, data + length));
    }
    void OnREMBReceived(unsigned long rate) override { remb = rate; }
    void OnNetworkStatisticsRecved(uint8_t, uint16_t, unsigned long) override { ++netStats; }
    void OnNackReceived(const uint16_t* list, int count) override
    {
        std::lock_guard<std::mutex> g(lock);
        nacks.assign(list, list + count);
    }
    void OnRTCPPacketTimeout() override {}
    void OnReceivedIntraFrameRequest() override { ++intra; }
    void OnSendReportReceived(unsigned long) override { ++senderReports; }
    void OnReceiveReportReceived(unsigned long) override {}

    size_t MediaCount()
    {
        std::lock_guard<std::mutex> g(lock);
        return media.size();
    }
};

struct Side
{
    uint16_t rtp = FreeUdpPort(), rtcp = FreeUdpPort();
    std::unique_ptr<RtpTransport> t = std::make_unique<RtpTransport>();
    Recorder rec;
};

std::vector<uint8_t> H264Packet(uint16_t seq, uint8_t pt = 96)
{
    std::vector<uint8_t> p = {0x80, static_cast<uint8_t>(0x80 | pt), uint8_t(seq >> 8), uint8_t(seq), 0, 0, 0, 90, 0, 0, 0, 0,
                              0x65};
    for (int i = 0; i < 50; ++i)
        p.push_back(static_cast<uint8_t>(seq + i));
    return p;
}

// The side takes H.264 on payload type 96 and reports to its recorder.
void HearH264(Side& s)
{
    CPayloadInfo h264;
    h264.payload_type = 96;
    h264.codec = kRtpCodecH264;
    s.t->RegisterRecvPayload(h264);
    s.t->RegisterRtpFeedBack(&s.rec);
    s.t->RegisterRtcpFeedBack(&s.rec);
}

// The media protection of a loopback pair: none, SRTP, or an H.323
// channel's AES-CBC payload keys.
enum class Protection
{
    Plain,
    Srtp,
    H323Cbc
};

class LoopbackPair : public ::testing::TestWithParam<Protection>
{
protected:
    void SetUp() override
    {
        static const char ip[] = "127.0.0.1";
        const bool cbc = GetParam() == Protection::H323Cbc;
        const uint32_t keyLength = cbc ? 16 : 30;
        std::vector<uint8_t> keyAB(keyLength), keyBA(keyLength);
        for (size_t i = 0; i < keyLength; ++i)
        {
            keyAB[i] = static_cast<uint8_t>(i);
            keyBA[i] = static_cast<uint8_t>(200 - i);
        }
        auto init = [&](Side& me, Side& peer, std::vector<uint8_t>& sendKey, std::vector<uint8_t>& recvKey) {
            QxsAddressInfo local{ip, 9, me.rtp, me.rtcp};
            QxsAddressInfo remote{ip, 9, peer.rtp, peer.rtcp};
            QxsStreamEncryptInfo srtp;
            if (GetParam() != Protection::Plain)
            {
                srtp.m_bEnabled = 1;
                srtp.m_enSendSuite = srtp.m_enRecvSuite =
                    cbc ? QXS_H235_AES128_CBC : QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
                srtp.m_pSendKey = sendKey.data();
                srtp.m_ulSendKeyLen = keyLength;
                srtp.m_pRecvKey = recvKey.data();
                srtp.m_ulRecvKeyLen = keyLength;
            }
            RtpRtcpParameters params;
            params.key_request_method = kKeyRequestPliAndFir;
            ASSERT_EQ(me.t->Init(1, local, remote, {}, srtp, params), 0);
            CPayloadInfo h264;
            h264.payload_type = 96;
            std::strcpy(h264.name, "H264");
            h264.codec = kRtpCodecH264;
            me.t->RegisterRecvPayload(h264);
            CPayloadInfo red;
            red.payload_type = 117;
            std::strcpy(red.name, "red");
            red.codec = kRtpCodecRed;
            me.t->RegisterRecvPayload(red);
            me.t->RegisterRtpFeedBack(&me.rec);
            me.t->RegisterRtcpFeedBack(&me.rec);
            ASSERT_EQ(me.t->Start(3), 0);
        };
        init(a, b, keyAB, keyBA);
        init(b, a, keyBA, keyAB);
    }
    void TearDown() override
    {
        a.t->Stop();
        b.t->Stop();
    }
    Side a, b;
};

TEST_P(LoopbackPair, MediaArrivesWithItsHeader)
{
    for (uint16_t s = 10; s < 15; ++s)
    {
        const auto p = H264Packet(s);
        ASSERT_EQ(a.t->SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    }
    const auto other = H264Packet(99, 100); // not registered at b
    ASSERT_EQ(a.t->SendRtpPacket(other.data(), static_cast<uint32_t>(other.size())), 0);
    const auto last = H264Packet(15);
    ASSERT_EQ(a.t->SendRtpPacket(last.data(), static_cast<uint32_t>(last.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() >= 6));
    std::lock_guard<std::mutex> g(b.rec.lock);
    ASSERT_EQ(b.rec.media.size(), 6u) << "unregistered payload type delivered";
    EXPECT_EQ(b.rec.media[0].sequenceNumber, 10);
    EXPECT_EQ(b.rec.media[5].sequenceNumber, 15);
    EXPECT_EQ(b.rec.media[0].payloadType, 96);
    EXPECT_TRUE(b.rec.media[0].markerBit);
    EXPECT_EQ(b.rec.media[0].ssrc, static_cast<uint32_t>(a.t->GetLocalSSRC()));
    auto sent = H264Packet(10);
    EXPECT_EQ(std::vector<uint8_t>(b.rec.payloads[0].begin() + 12, b.rec.payloads[0].end()),
              std::vector<uint8_t>(sent.begin() + 12, sent.end()));
    EXPECT_EQ(b.rec.decoderInits, std::vector<RtpCodecTypes>{kRtpCodecH264});
}

TEST_P(LoopbackPair, FeedbackReachesTheSender)
{
    // b must know a's SSRC for the NACK's media source.
    const auto p = H264Packet(1);
    ASSERT_EQ(a.t->SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == 1));

    const uint16_t lost[] = {3, 4, 9, 40};
    ASSERT_EQ(b.t->SendNack(lost, 4), 0);
    ASSERT_EQ(b.t->RequestKeyFrame(), 0);
    ASSERT_EQ(b.t->SendRemb(750000), 0);
    const uint8_t ping[] = {'h', 'i', '!', '!'};
    ASSERT_EQ(b.t->SendRtcpApp(0, 0x50494E47, ping, 4), 0);
    ASSERT_TRUE(WAIT_UNTIL(a.rec.remb.load() != 0 && a.rec.intra.load() >= 1));
    ASSERT_TRUE(WAIT_UNTIL([&] { std::lock_guard<std::mutex> g(a.rec.lock); return !a.rec.apps.empty(); }()));
    std::lock_guard<std::mutex> g(a.rec.lock);
    EXPECT_EQ(a.rec.nacks, (std::vector<uint16_t>{3, 4, 9, 40}));
    EXPECT_EQ(a.rec.remb.load(), 750000u);
    EXPECT_EQ(a.rec.apps[0].first, 0x50494E47u);
    EXPECT_EQ(a.rec.apps[0].second, std::vector<uint8_t>(ping, ping + 4));
}

TEST_P(LoopbackPair, ReportsGiveStatisticsAndRoundTrip)
{
    for (uint16_t s = 100; s < 110; ++s)
    {
        if (s == 104)
            continue; // one lost
        const auto p = H264Packet(s);
        ASSERT_EQ(a.t->SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    }
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == 9));
    a.t->RunOnce(); // a's SR
    ASSERT_TRUE(WAIT_UNTIL(b.rec.senderReports.load() == 1));
    b.t->RunOnce(); // b's RR answers it
    ASSERT_TRUE(WAIT_UNTIL(a.rec.netStats.load() >= 1));

    uint8_t fraction = 0;
    uint64_t lost = 0, jitter = 0;
    ASSERT_EQ(b.t->GetRecvStatistics(fraction, lost, jitter, nullptr, nullptr), 0);
    EXPECT_EQ(lost, 1u);
    EXPECT_EQ(fraction, 25) << "1 of 10 in 1/256";
    RtpSendStatistics stats;
    ASSERT_EQ(a.t->GetSendStatistics(stats), 0);
    EXPECT_EQ(stats.packets_sent, 9u);
    EXPECT_EQ(stats.packets_lost, 1u);
    uint32_t w[4] = {};
    EXPECT_EQ(b.t->GetSyncInfo(w[0], w[1], w[2], w[3]), 0);
    EXPECT_NE(w[0], 0u) << "NTP seconds of a's report";
}

// FEC packets count on their own from where the media's numbers already
// were: each arrives (under SRTP a repeated packet index would be refused as a
// replay), under the media's SSRC, and the media's loss figures stay clean.
TEST_P(LoopbackPair, FecNumberedApartArrivesAndLeavesLossAlone)
{
    for (uint16_t s = 0; s < 8; ++s)
    {
        const auto media = H264Packet(static_cast<uint16_t>(1000 + s));
        ASSERT_EQ(a.t->SendRtpPacket(media.data(), static_cast<uint32_t>(media.size())), 0);
        const auto fec = H264Packet(static_cast<uint16_t>(1000 + s / 2 + 40 * (s % 2)), 117);
        ASSERT_EQ(a.t->SendRtpPacket(fec.data(), static_cast<uint32_t>(fec.size())), 0);
    }
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == 16));
    uint8_t fraction = 0;
    uint64_t lost = 0, jitter = 0;
    ASSERT_EQ(b.t->GetRecvStatistics(fraction, lost, jitter, nullptr, nullptr), 0);
    EXPECT_EQ(lost, 0u);
    EXPECT_EQ(fraction, 0);
    std::lock_guard<std::mutex> g(b.rec.lock);
    for (const auto& h : b.rec.media)
        EXPECT_EQ(h.ssrc, static_cast<uint32_t>(a.t->GetLocalSSRC())) << "payload " << int(h.payloadType);
}

INSTANTIATE_TEST_SUITE_P(Plain, LoopbackPair, ::testing::Values(Protection::Plain));
INSTANTIATE_TEST_SUITE_P(Srtp, LoopbackPair, ::testing::Values(Protection::Srtp));
INSTANTIATE_TEST_SUITE_P(H323Cbc, LoopbackPair, ::testing::Values(Protection::H323Cbc));

// Under an H.323 channel's keys a raw socket in b's place sees the header
// clear and a payload that is not the one sent, which the shared transform
// restores under a's send key only; RTCP goes clear. At b, a clear packet and
// one under another key are dropped and counted, never delivered.
TEST(RtpTransport, H323CbcPayloadsAreEncryptedOnTheWireAndOthersDropped)
{
    static const char ip[] = "127.0.0.1";
    const std::string keyAB = "0123456789abcdef", keyBA = "fedcba9876543210", other = "0000111122223333";
    const auto info = [](const std::string& send, const std::string& recv) {
        QxsStreamEncryptInfo e;
        e.m_bEnabled = 1;
        e.m_enSendSuite = e.m_enRecvSuite = QXS_H235_AES128_CBC;
        e.m_pSendKey = reinterpret_cast<unsigned char*>(const_cast<char*>(send.data()));
        e.m_pRecvKey = reinterpret_cast<unsigned char*>(const_cast<char*>(recv.data()));
        e.m_ulSendKeyLen = e.m_ulRecvKeyLen = 16;
        return e;
    };
    // The wire: a plain socket where b would be.
    const int wire = socket(AF_INET, SOCK_DGRAM, 0);
    const int wireRtcp = socket(AF_INET, SOCK_DGRAM, 0);
    ASSERT_GE(wire, 0);
    ASSERT_GE(wireRtcp, 0);
    const uint16_t wirePort = FreeUdpPort(), wireRtcpPort = FreeUdpPort();
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(wirePort);
    ASSERT_EQ(bind(wire, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    at.sin_port = htons(wireRtcpPort);
    ASSERT_EQ(bind(wireRtcp, reinterpret_cast<sockaddr*>(&at), sizeof(at)), 0);
    const auto receive = [](int fd) {
        std::vector<uint8_t> got(2048);
        ssize_t n = -1;
        const bool ready = WAIT_UNTIL((n = recv(fd, got.data(), got.size(), MSG_DONTWAIT)) > 0);
        got.resize(ready ? static_cast<size_t>(n) : 0);
        return got;
    };
    {
        Side a;
        ASSERT_EQ(
            a.t->Init(1, {ip, 9, a.rtp, a.rtcp}, {ip, 9, wirePort, wireRtcpPort}, {}, info(keyAB, keyBA), {}),
            0);
        ASSERT_EQ(a.t->Start(1), 0);
        const auto sent = H264Packet(21);
        ASSERT_EQ(a.t->SendRtpPacket(sent.data(), static_cast<uint32_t>(sent.size())), 0);
        const std::vector<uint8_t> seen = receive(wire);
        ASSERT_GT(seen.size(), sent.size()) << "the payload is padded to whole blocks";
        EXPECT_EQ(0, (seen.size() - 12) % 16);
        EXPECT_EQ(std::vector<uint8_t>(seen.begin() + 1, seen.begin() + 8),
                  std::vector<uint8_t>(sent.begin() + 1, sent.begin() + 8))
            << "marker, payload type, sequence number and timestamp stay clear";
        EXPECT_EQ(std::search(seen.begin(), seen.end(), sent.begin() + 12, sent.begin() + 24), seen.end())
            << "the clear payload is on the wire";
        std::string wrong(seen.begin(), seen.end()), right = wrong;
        EXPECT_FALSE(rtpcbc::DecryptRtpPayload(keyBA, wrong, 12) &&
                     wrong.substr(12) == std::string(sent.begin() + 12, sent.end()));
        ASSERT_TRUE(rtpcbc::DecryptRtpPayload(keyAB, right, 12));
        EXPECT_EQ(right.substr(12), std::string(sent.begin() + 12, sent.end()));
        EXPECT_EQ(right[0] & 0x20, 0) << "the padding bit is taken off with the padding";
        a.t->RunOnce();
        const std::vector<uint8_t> report = receive(wireRtcp);
        ASSERT_GE(report.size(), 8u);
        EXPECT_EQ(report[1], 200) << "the sender report goes clear";
        a.t->Stop();
    }

    // b hears a under the right key, and drops what a stranger key or no key gives.
    Side a, b;
    QxsAddressInfo la{ip, 9, a.rtp, a.rtcp}, lb{ip, 9, b.rtp, b.rtcp};
    ASSERT_EQ(b.t->Init(1, lb, la, {}, info(keyBA, keyAB), {}), 0);
    CPayloadInfo h264;
    h264.payload_type = 96;
    h264.codec = kRtpCodecH264;
    b.t->RegisterRecvPayload(h264);
    b.t->RegisterRtpFeedBack(&b.rec);
    ASSERT_EQ(b.t->Start(2), 0);
    const struct
    {
        const char* what;
        std::string sendKey; // empty: clear
    } senders[] = {{"another key", other}, {"clear", ""}};
    uint64_t expectDiscarded = 0;
    for (const auto& s : senders)
    {
        SCOPED_TRACE(s.what);
        RtpTransport t;
        const QxsStreamEncryptInfo e =
            s.sendKey.empty() ? QxsStreamEncryptInfo{} : info(s.sendKey, s.sendKey);
        ASSERT_EQ(t.Init(1, la, lb, {}, e, {}), 0);
        ASSERT_EQ(t.Start(1), 0);
        constexpr int kSent = 16;
        for (uint16_t seq = 0; seq < kSent; ++seq)
        {
            const auto p = H264Packet(static_cast<uint16_t>(300 + seq));
            ASSERT_EQ(t.SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
        }
        expectDiscarded += kSent;
        uint8_t f;
        uint64_t lost, jitter, discarded = 0;
        // A wrong key's garbage may end in a valid padding count (no integrity
        // check): all are accounted for, and nearly all refused.
        ASSERT_TRUE(WAIT_UNTIL(b.t->GetRecvStatistics(f, lost, jitter, nullptr, &discarded) == 0 &&
                               discarded + b.rec.MediaCount() >= expectDiscarded));
        EXPECT_GE(discarded, expectDiscarded - kSent / 2);
        t.Stop();
    }
    EXPECT_LE(b.rec.MediaCount(), 8u);
    const size_t before = b.rec.MediaCount();
    ASSERT_EQ(a.t->Init(1, la, lb, {}, info(keyAB, keyBA), {}), 0);
    ASSERT_EQ(a.t->Start(1), 0);
    const auto p = H264Packet(400);
    ASSERT_EQ(a.t->SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == before + 1));
    std::lock_guard<std::mutex> g(b.rec.lock);
    EXPECT_EQ(b.rec.media.back().sequenceNumber, 400);
    EXPECT_EQ(std::vector<uint8_t>(b.rec.payloads.back().begin() + 12, b.rec.payloads.back().end()),
              std::vector<uint8_t>(p.begin() + 12, p.end()));
    close(wire);
    close(wireRtcp);
}

TEST(RtpTransport, StrangerAndWrongKeyAreNotHeard)
{
    Side a, b;
    static const char ip[] = "127.0.0.1";
    QxsAddressInfo la{ip, 9, a.rtp, a.rtcp}, lb{ip, 9, b.rtp, b.rtcp};
    ASSERT_EQ(b.t->Init(1, lb, la, {}, {}, {}), 0);
    HearH264(b);
    ASSERT_EQ(b.t->Start(2), 0);

    // A stranger sends RTP and an APP packet to b's ports from elsewhere.
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const auto p = H264Packet(1);
    to.sin_port = htons(b.rtp);
    sendto(fd, p.data(), p.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    const uint8_t app[] = {0x80, 204, 0, 2, 0, 0, 0, 1, 'P', 'I', 'N', 'G'};
    to.sin_port = htons(b.rtcp);
    sendto(fd, app, sizeof(app), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    close(fd);

    // Then the real peer, whose packet must be the only one heard.
    ASSERT_EQ(a.t->Init(1, la, lb, {}, {}, {}), 0);
    ASSERT_EQ(a.t->Start(1), 0);
    const auto q = H264Packet(2);
    ASSERT_EQ(a.t->SendRtpPacket(q.data(), static_cast<uint32_t>(q.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() >= 1));
    std::lock_guard<std::mutex> g(b.rec.lock);
    ASSERT_EQ(b.rec.media.size(), 1u);
    EXPECT_EQ(b.rec.media[0].sequenceNumber, 2);
    EXPECT_TRUE(b.rec.apps.empty());
}

// Video from the negotiated peer's address under one SSRC only: another host
// is not heard, nor a second SSRC from the peer's address while the peer's is
// heard (it reset the statistics and the decoder); both are counted among the
// discarded. A new SSRC after the old one has been silent is followed.
TEST(RtpTransport, AnotherHostAndASecondSsrcAreNotHeardAndCounted)
{
    std::atomic<int64_t> now{1000};
    Side b;
    b.t = std::make_unique<RtpTransport>([&] { return now.load(); });
    int peerPort = 0;
    const int peer = testSupport::bindLoopback(SOCK_DGRAM, &peerPort);
    const int otherHost = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in two{};
    two.sin_family = AF_INET;
    two.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_GE(peer, 0);
    ASSERT_EQ(bind(otherHost, reinterpret_cast<sockaddr*>(&two), sizeof two), 0)
        << "127.0.0.2 on the loopback device";
    static const char ip[] = "127.0.0.1";
    QxsAddressInfo lb{ip, 9, b.rtp, b.rtcp}, lp{ip, 9, uint16_t(peerPort), uint16_t(peerPort + 1)};
    ASSERT_EQ(b.t->Init(1, lb, lp, {}, {}, {}), 0);
    HearH264(b);
    ASSERT_EQ(b.t->Start(2), 0);
    const sockaddr_in to = testSupport::loopbackAddress(b.rtp);
    auto send = [&](int fd, uint16_t seq, uint8_t ssrc) {
        auto p = H264Packet(seq);
        p[11] = ssrc;
        sendto(fd, p.data(), p.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to);
    };
    auto discarded = [&] {
        uint8_t fraction = 0;
        uint64_t lost = 0, jitter = 0, dropped = 0;
        b.t->GetRecvStatistics(fraction, lost, jitter, nullptr, &dropped);
        return dropped;
    };
    const struct
    {
        const char* what;
        int fd;
        uint8_t ssrc;
        bool heard;
    } cases[] = {
        {"the peer", peer, 1, true},
        {"another host", otherHost, 1, false},
        {"the peer's address under a second SSRC", peer, 2, false},
    };
    uint16_t seq = 1;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const size_t before = b.rec.MediaCount();
        const uint64_t droppedBefore = discarded();
        send(c.fd, seq++, c.ssrc);
        send(peer, seq++, 1); // the peer marks the case's packet handled
        ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() >= before + 1 + (c.heard ? 1 : 0)));
        EXPECT_EQ(b.rec.MediaCount(), before + 1 + (c.heard ? 1 : 0));
        EXPECT_EQ(discarded() - droppedBefore, c.heard ? 0u : 1u);
    }
    // The peer's sender restarts under a new SSRC: followed once the old one
    // has been silent.
    now += 1000;
    send(peer, seq++, 2);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == 5u));
    std::lock_guard<std::mutex> g(b.rec.lock);
    EXPECT_EQ(b.rec.media.back().ssrc, 2u);
    close(peer);
    close(otherHost);
}

TEST(RtpTransport, KeepAliveWhenIdleAndLivenessOnFakeClock)
{
    std::atomic<int64_t> now{1000}; // the receive threads read it too
    Side a, b;
    a.t = std::make_unique<RtpTransport>([&] { return now.load(); });
    b.t = std::make_unique<RtpTransport>([&] { return now.load(); });
    static const char ip[] = "127.0.0.1";
    QxsAddressInfo la{ip, 9, a.rtp, a.rtcp}, lb{ip, 9, b.rtp, b.rtcp};
    RtpRtcpParameters ka;
    ka.keepalive_on = 1; // keepalive_pt left at 255: the transport uses 127
    ASSERT_EQ(a.t->Init(1, la, lb, {}, {}, ka), 0);
    ASSERT_EQ(b.t->Init(1, lb, la, {}, {}, {}), 0);
    b.t->RegisterRtpFeedBack(&b.rec);
    ASSERT_EQ(a.t->Start(1), 0);
    ASSERT_EQ(b.t->Start(2), 0);

    a.t->RunOnce();
    ASSERT_TRUE(WAIT_UNTIL(b.rec.keepAlives.load() == 1));
    EXPECT_EQ(b.rec.MediaCount(), 0u) << "keep-alive delivered as media";

    b.t->RunOnce(); // nothing counted yet
    EXPECT_EQ(b.rec.dead.load(), 1);
    CPayloadInfo h264;
    h264.payload_type = 96;
    h264.codec = kRtpCodecH264;
    b.t->RegisterRecvPayload(h264);
    const auto p = H264Packet(7);
    ASSERT_EQ(a.t->SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == 1));
    now += 1000;
    b.t->RunOnce();
    EXPECT_EQ(b.rec.alive.load(), 1);

    // Media goes out at 2000: nothing at 2500, a keep-alive at 3500.
    const auto p2 = H264Packet(8);
    ASSERT_EQ(a.t->SendRtpPacket(p2.data(), static_cast<uint32_t>(p2.size())), 0);
    now += 500;
    a.t->RunOnce();
    now += 1000;
    a.t->RunOnce();
    ASSERT_TRUE(WAIT_UNTIL(b.rec.keepAlives.load() >= 2));
    const auto p3 = H264Packet(9);
    ASSERT_EQ(a.t->SendRtpPacket(p3.data(), static_cast<uint32_t>(p3.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(b.rec.MediaCount() == 3));
    EXPECT_EQ(b.rec.keepAlives.load(), 2) << "keep-alive sent while media was flowing";
}

// A callback held open on the receive thread: unregistering must not return
// before it ends, so the channel may be freed right after.
struct BlockingRecorder : Recorder
{
    testGate gate;
    std::atomic<bool> returned{false};
    int32_t OnVideoDataCallBack(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader* header) override
    {
        gate.enter();
        EXPECT_TRUE(gate.wait());
        const int32_t r = Recorder::OnVideoDataCallBack(packet, header);
        returned = true;
        return r;
    }
};

TEST(RtpTransport, UnregisterWaitsForARunningCallback)
{
    Side a, b;
    BlockingRecorder blocking;
    static const char ip[] = "127.0.0.1";
    QxsAddressInfo la{ip, 9, a.rtp, a.rtcp}, lb{ip, 9, b.rtp, b.rtcp};
    ASSERT_EQ(a.t->Init(1, la, lb, {}, {}, {}), 0);
    ASSERT_EQ(b.t->Init(1, lb, la, {}, {}, {}), 0);
    CPayloadInfo h264;
    h264.payload_type = 96;
    h264.codec = kRtpCodecH264;
    b.t->RegisterRecvPayload(h264);
    b.t->RegisterRtpFeedBack(&blocking);
    ASSERT_EQ(a.t->Start(1), 0);
    ASSERT_EQ(b.t->Start(2), 0);
    const auto p = H264Packet(1);
    ASSERT_EQ(a.t->SendRtpPacket(p.data(), static_cast<uint32_t>(p.size())), 0);
    ASSERT_TRUE(blocking.gate.waitEntered());

    std::atomic<bool> unregistered{false};
    std::atomic<bool> callbackEndedFirst{false};
    std::thread t([&] {
        b.t->RegisterRtpFeedBack(nullptr);
        callbackEndedFirst = blocking.returned.load();
        unregistered = true;
    });
    // The unregistering thread stays parked while the callback runs; a
    // transport that did not wait would let it return within this window.
    EXPECT_FALSE(testSupport::waitUntil(
        "unregistered", [&] { return unregistered.load(); }, testSupport::yieldStep, std::chrono::milliseconds(200)));
    blocking.gate.open();
    t.join();
    EXPECT_TRUE(callbackEndedFirst.load()) << "unregistering returned while the callback still ran";
    EXPECT_EQ(blocking.MediaCount(), 1u);

    // The next packet goes to whoever is registered now, not to the old one.
    Recorder after;
    b.t->RegisterRtpFeedBack(&after);
    const auto q = H264Packet(2);
    ASSERT_EQ(a.t->SendRtpPacket(q.data(), static_cast<uint32_t>(q.size())), 0);
    ASSERT_TRUE(WAIT_UNTIL(after.MediaCount() == 1));
    EXPECT_EQ(blocking.MediaCount(), 1u);
}

TEST(RtpTransport, InitRefusesBadInput)
{
    static const char ip[] = "127.0.0.1";
    static const char bad[] = "not-an-ip";
    uint8_t shortKey[10] = {};
    QxsStreamEncryptInfo halfKey;
    halfKey.m_bEnabled = 1;
    halfKey.m_enSendSuite = halfKey.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    halfKey.m_pSendKey = shortKey;
    halfKey.m_ulSendKeyLen = sizeof(shortKey);
    QxsStreamEncryptInfo cbcHalf = halfKey;
    cbcHalf.m_enSendSuite = cbcHalf.m_enRecvSuite = QXS_H235_AES128_CBC;
    uint8_t key16[16] = {1}, key30[30] = {2};
    QxsStreamEncryptInfo cbcAndSrtp;
    cbcAndSrtp.m_bEnabled = 1;
    cbcAndSrtp.m_enSendSuite = QXS_H235_AES128_CBC;
    cbcAndSrtp.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    cbcAndSrtp.m_pSendKey = key16;
    cbcAndSrtp.m_ulSendKeyLen = sizeof(key16);
    cbcAndSrtp.m_pRecvKey = key30;
    cbcAndSrtp.m_ulRecvKeyLen = sizeof(key30);
    const struct
    {
        const char* what;
        QxsAddressInfo remote;
        QxsStreamEncryptInfo srtp;
    } cases[] = {
        {"remote not an address", {bad, sizeof(bad) - 1, 5000, 0}, {}},
        {"remote without text", {nullptr, 0, 5000, 0}, {}},
        {"remote port 0", {ip, 9, 0, 0}, {}},
        {"SRTP with a short key and no receive key", {ip, 9, 5000, 0}, halfKey},
        {"H.323 key with a short key and no receive key", {ip, 9, 5000, 0}, cbcHalf},
        {"H.323 key sent, SRTP received", {ip, 9, 5000, 0}, cbcAndSrtp},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        RtpTransport t;
        EXPECT_NE(t.Init(1, {ip, 9, 0, 0}, c.remote, {}, c.srtp, {}), 0);
        EXPECT_NE(t.Start(3), 0) << "started without a successful Init";
    }
    RtpTransport t;
    uint8_t f;
    uint64_t l, j;
    EXPECT_NE(t.GetRecvStatistics(f, l, j, nullptr, nullptr), 0);
    RtpSendStatistics s;
    EXPECT_NE(t.GetSendStatistics(s), 0);
}
} // namespace
