// Per-packet cost of a protected RTP packet from send call to the receiver's
// hands: through our transport (SendRtpPacket, receive thread, SRTP, parse,
// callback) and, as the reference, bare libsrtp2 srtp_protect + sendto on
// two loopback sockets, with recv + srtp_unprotect on a receive thread of its
// own, as ours receives (so both cross a thread per packet).
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <srtp2/srtp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "com_message_block.h"
#include "IQxsVideoEngine.h"
#include "QxsVideoChannel.h"
#include "rtp_transport.h"

using namespace RtpTransportModule;

namespace
{
std::vector<uint8_t> Key()
{
    std::vector<uint8_t> k(30);
    for (size_t i = 0; i < k.size(); ++i)
        k[i] = static_cast<uint8_t>(i * 3 + 1);
    return k;
}

std::vector<uint8_t> Packet()
{
    std::vector<uint8_t> p(1200, 0x5a);
    const uint8_t header[12] = {0x80, 96, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4};
    std::memcpy(p.data(), header, sizeof(header));
    return p;
}

uint16_t Bound(int fd)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    socklen_t len = sizeof(a);
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return ntohs(a.sin_port);
}

uint16_t FreePort()
{
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    const uint16_t p = Bound(fd);
    close(fd);
    return p;
}

struct Counter : RtpFeedBack
{
    std::atomic<uint64_t> got{0};
    int32_t OnVideoDataCallBack(const ComMessageBlock&, const webrtc::WebRtcRTPHeader*) override
    {
        got.fetch_add(1, std::memory_order_release);
        return 0;
    }
    void OnPacketTimeout() override {}
    void OnReceivedKeepAlivePacket() override {}
    void OnPeriodicDeadOrAlive(RTPAliveStatus) override {}
    int32_t OnInitializeDecoder(char, RtpCodecTypes) override { return 0; }
    void OnIncomingSSRCChanged(unsigned long) override {}
    void OnIncomingCSRCChanged(unsigned long, bool) override {}
    void OnReceivedPacket(RtpPacketType) override {}
    void OnPayloadTypeChanged(uint8_t, uint8_t) override {}
};

void BM_TransportSrtpPacket(benchmark::State& state)
{
    static const char ip[] = "127.0.0.1";
    auto sendKey = Key(), recvKey = Key();
    const uint16_t ar = FreePort(), ac = FreePort(), br = FreePort(), bc = FreePort();
    QxsStreamEncryptInfo srtp;
    srtp.m_bEnabled = 1;
    srtp.m_enSendSuite = srtp.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    srtp.m_pSendKey = sendKey.data();
    srtp.m_pRecvKey = recvKey.data();
    srtp.m_ulSendKeyLen = srtp.m_ulRecvKeyLen = 30;
    rtptrans::RtpTransport a, b;
    Counter counter;
    if (a.Init(1, {ip, 9, ar, ac}, {ip, 9, br, bc}, {}, srtp, {}) != 0 ||
        b.Init(1, {ip, 9, br, bc}, {ip, 9, ar, ac}, {}, srtp, {}) != 0)
    {
        state.SkipWithError("init failed");
        return;
    }
    CPayloadInfo pt;
    pt.payload_type = 96;
    pt.codec = kRtpCodecH264;
    b.RegisterRecvPayload(pt);
    b.RegisterRtpFeedBack(&counter);
    a.Start(1);
    b.Start(2);
    auto p = Packet();
    uint16_t seq = 0;
    for (auto _ : state)
    {
        ++seq;
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        const uint64_t want = counter.got.load() + 1;
        a.SendRtpPacket(p.data(), static_cast<uint32_t>(p.size()));
        while (counter.got.load(std::memory_order_acquire) < want)
        {
        }
    }
    a.Stop();
    b.Stop();
}
BENCHMARK(BM_TransportSrtpPacket)->UseRealTime();

// The same packet handed to a sending channel of a real engine, as the
// encoder's sender endpoint hands it over (SendData), to a peer transport.
void BM_ChannelSendDataSrtpPacket(benchmark::State& state)
{
    static const char ip[] = "127.0.0.1";
    auto sendKey = Key(), recvKey = Key();
    const uint16_t ar = FreePort(), ac = FreePort(), br = FreePort(), bc = FreePort();
    QxsStreamEncryptInfo srtp;
    srtp.m_bEnabled = 1;
    srtp.m_enSendSuite = srtp.m_enRecvSuite = QXS_SRTP_AES_CM_128_HMAC_SHA1_80;
    srtp.m_pSendKey = sendKey.data();
    srtp.m_pRecvKey = recvKey.data();
    srtp.m_ulSendKeyLen = srtp.m_ulRecvKeyLen = 30;
    IQxsVideoEngine* engine = nullptr;
    IQxsVideoChannel* channel = nullptr;
    IQxsVideoEngine::CreateEngine(engine, 0);
    engine->CreateChannel(channel, VSP_CAMERA_VIDEO);
    QxsCodecParamsWrapper codecs;
    codecs.m_stSendDefault.m_ucPayloadType = 96;
    codecs.m_stRecvDefault.m_ucPayloadType = 96;
    rtptrans::RtpTransport b;
    Counter counter;
    if (channel->Init({}, {ip, 9, ar, ac}, {ip, 9, br, bc}, {}, codecs, srtp, {}) != 0 ||
        b.Init(1, {ip, 9, br, bc}, {ip, 9, ar, ac}, {}, srtp, {}) != 0 || channel->Start(QXS_VIDEO_ORIENT_SEND) != 0)
    {
        state.SkipWithError("init failed");
        return;
    }
    auto* sender = static_cast<CQxsVideoChannel*>(channel);
    CPayloadInfo pt;
    pt.payload_type = 96;
    pt.codec = kRtpCodecH264;
    b.RegisterRecvPayload(pt);
    b.RegisterRtpFeedBack(&counter);
    b.Start(2);
    auto p = Packet();
    uint16_t seq = 0;
    for (auto _ : state)
    {
        ++seq;
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        const uint64_t want = counter.got.load() + 1;
        sender->SendData(p.data(), p.size(), 0);
        while (counter.got.load(std::memory_order_acquire) < want)
        {
        }
    }
    b.Stop();
    channel->Stop(QXS_VIDEO_ORIENT_BOTH);
    engine->DestroyChannel(channel);
    IQxsVideoEngine::DestroyEngine(engine);
}
BENCHMARK(BM_ChannelSendDataSrtpPacket)->UseRealTime();

void BM_BareLibsrtpPacket(benchmark::State& state)
{
    srtp_init();
    auto key = Key();
    srtp_policy_t pol;
    std::memset(&pol, 0, sizeof(pol));
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtp);
    srtp_crypto_policy_set_aes_cm_128_hmac_sha1_80(&pol.rtcp);
    pol.key = key.data();
    pol.window_size = 1024;
    pol.ssrc.type = ssrc_any_outbound;
    srtp_t out = nullptr, in = nullptr;
    srtp_create(&out, &pol);
    pol.ssrc.type = ssrc_any_inbound;
    srtp_create(&in, &pol);
    const int tx = socket(AF_INET, SOCK_DGRAM, 0), rx = socket(AF_INET, SOCK_DGRAM, 0);
    Bound(tx);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(Bound(rx));
    // As in our transport, a receive thread of its own takes the packet off
    // the socket and unprotects it, and the sender waits for it to say so.
    std::atomic<uint64_t> got{0};
    std::atomic<bool> stop{false};
    std::thread receiver([&] {
        std::vector<uint8_t> rbuf(2048);
        while (!stop.load(std::memory_order_relaxed))
        {
            int n = static_cast<int>(recv(rx, rbuf.data(), rbuf.size(), 0));
            if (n <= 0)
                continue;
            if (srtp_unprotect(in, rbuf.data(), &n) == srtp_err_status_ok)
                got.fetch_add(1, std::memory_order_release);
        }
    });
    auto p = Packet();
    std::vector<uint8_t> buf(2048);
    uint16_t seq = 0;
    for (auto _ : state)
    {
        ++seq;
        p[2] = static_cast<uint8_t>(seq >> 8);
        p[3] = static_cast<uint8_t>(seq);
        std::memcpy(buf.data(), p.data(), p.size());
        int len = static_cast<int>(p.size());
        const uint64_t want = got.load() + 1;
        srtp_protect(out, buf.data(), &len);
        sendto(tx, buf.data(), static_cast<size_t>(len), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
        while (got.load(std::memory_order_acquire) < want)
        {
        }
    }
    // A last packet of nothing wakes the receiver so that it sees the stop.
    stop = true;
    sendto(tx, "", 0, 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
    receiver.join();
    close(tx);
    close(rx);
    srtp_dealloc(out);
    srtp_dealloc(in);
}
BENCHMARK(BM_BareLibsrtpPacket)->UseRealTime();
} // namespace
