// The per-packet send path of 1 to 4 sender endpoints (delivery, pacer, NACK
// history copy, UDP send on loopback) beside a bare sendto loop sending the same
// packets; and the NACK history's store and look-up at 8 Mbit/s beside a
// ring buffer indexed by sequence number that copies the same bytes.
#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <list>
#include <memory>
#include <vector>

#include "QxsCorrectSenderByNack.h"
#include "QxsNextSendController.h"
#include "QxsRtpPacket.h"
#include "QxsSenderEndpointBase.h"

namespace
{

constexpr int kPacketLen = 1200;

// A UDP socket bound to loopback and a receiver socket that drains nothing
// (the kernel drops what does not fit its buffer, as a slow peer would).
struct Loopback
{
    Loopback()
    {
        rx = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(rx, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof to;
        getsockname(rx, reinterpret_cast<sockaddr*>(&to), &len);
        tx = socket(AF_INET, SOCK_DGRAM, 0);
    }
    ~Loopback()
    {
        close(tx);
        close(rx);
    }
    int Send(const unsigned char* b, int len) const
    {
        return static_cast<int>(sendto(tx, b, static_cast<size_t>(len), MSG_DONTWAIT,
                                       reinterpret_cast<const sockaddr*>(&to), sizeof to));
    }
    int rx = -1;
    int tx = -1;
    sockaddr_in to{};
};

// The channel's transport callback: each packet goes out on the socket.
class UdpTransport : public IQxsEncodingCallBack
{
public:
    explicit UdpTransport(const Loopback& net) : m_Net(net) {}
    int SendData(const unsigned char* data, unsigned long long length, long long) override
    {
        return m_Net.Send(data, static_cast<int>(length)) > 0 ? 0 : -1;
    }

private:
    const Loopback& m_Net;
};

// A real sender endpoint with the NACK history on and estimation off.
std::unique_ptr<QxsSenderEndpointBase> MakeEndpoint(UdpTransport& transport)
{
    auto ep = std::make_unique<QxsSenderEndpointBase>(&transport, nullptr);
    QxsVideoCodecInfo codec;
    codec.m_ucPayloadType = 96;
    QxsVideoStreamInfo stream;
    stream.m_ulFeatures = 14;
    QxsPayloadInfoWrapper payloads;
    payloads.m_ulSetNums = 1;
    payloads.m_stPayloadSets[0].m_usPtModeMask = 1;
    payloads.m_stPayloadSets[0].m_ucMultiSlicePt = 96;
    QxsVideoRtcpParamsInfo rtcp;
    rtcp.m_ulRtcpCapset = QXS_RTCP_CAP_NACK_GENERIC;
    ep->Init(codec, stream, QxsEncodePtrProvider(), QXS_VIDEO_ENCODER_LAYER_0, QxsVideoPrivParamsInfo(), payloads,
             QxsVideoSendStatusRestore(), rtcp);
    return ep;
}

std::vector<unsigned char> PacketBytes(unsigned short seq)
{
    std::vector<unsigned char> b(kPacketLen, 0x5a);
    b[0] = 0x80;
    b[1] = 96;
    b[2] = static_cast<unsigned char>(seq >> 8);
    b[3] = static_cast<unsigned char>(seq);
    return b;
}

// One media packet to every endpoint per iteration through the endpoint's
// whole path (delivery, numbering, pacer in batch mode, transport, NACK copy),
// the packet's time advancing by 1 ms (8 Mbit/s of 1,200-byte packets is
// about one packet per millisecond); frames of 8 packets, all key frames.
void BM_OurSendPath(benchmark::State& state)
{
    Loopback net;
    UdpTransport transport(net);
    const int endpoints = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<QxsSenderEndpointBase>> eps;
    for (int i = 0; i < endpoints; ++i)
        eps.push_back(MakeEndpoint(transport));
    std::vector<unsigned char> bytes = PacketBytes(0);
    QxsRtpPacket packet(bytes.data(), kPacketLen);
    QxsPacketedDataFrameInfo info;
    info.m_bKey = true;
    info.m_ulMediaPkts = info.m_ulTotalPkts = 8;
    long long now = 0;
    unsigned long long n = 0;
    for (auto _ : state)
    {
        info.m_llSendMs = ++now;
        info.m_usIndex = static_cast<unsigned short>(n % 8);
        info.m_ulTimeStamp = (n / 8) * 3000;
        ++n;
        for (auto& ep : eps)
            benchmark::DoNotOptimize(ep->DeliveryEncodedPackets(packet, info, nullptr));
    }
    state.SetItemsProcessed(state.iterations() * endpoints);
}
BENCHMARK(BM_OurSendPath)->DenseRange(1, 4);

void BM_BareSendto(benchmark::State& state)
{
    Loopback net;
    const int endpoints = static_cast<int>(state.range(0));
    std::vector<unsigned char> bytes = PacketBytes(0);
    unsigned short seq = 0;
    for (auto _ : state)
    {
        bytes[2] = static_cast<unsigned char>(seq >> 8);
        bytes[3] = static_cast<unsigned char>(seq++);
        for (int i = 0; i < endpoints; ++i)
            benchmark::DoNotOptimize(net.Send(bytes.data(), kPacketLen));
    }
    state.SetItemsProcessed(state.iterations() * endpoints);
}
BENCHMARK(BM_BareSendto)->DenseRange(1, 4);

// A ring of copies indexed by the low bits of the sequence number.
class SeqRing
{
public:
    static constexpr unsigned kSlots = 4096;
    SeqRing() : m_Bytes(static_cast<size_t>(kSlots) * kPacketLen) {}
    void Store(const unsigned char* b, int len, unsigned short seq, long long now)
    {
        Slot& s = m_Slots[seq % kSlots];
        std::memcpy(&m_Bytes[static_cast<size_t>(seq % kSlots) * kPacketLen], b, static_cast<size_t>(len));
        s = {seq, len, now, true};
    }
    const unsigned char* Find(unsigned short seq, long long now) const
    {
        const Slot& s = m_Slots[seq % kSlots];
        if (!s.used || s.seq != seq || now - s.ms > 2000)
            return nullptr;
        return &m_Bytes[static_cast<size_t>(seq % kSlots) * kPacketLen];
    }

private:
    struct Slot
    {
        unsigned short seq = 0;
        int len = 0;
        long long ms = 0;
        bool used = false;
    };
    std::array<Slot, kSlots> m_Slots{};
    std::vector<unsigned char> m_Bytes;
};

// Store one packet per millisecond (steady state: 2,000 held), and every
// 20th packet answer a NACK for 8 numbers spread over the last 100.
void BM_NackHistory(benchmark::State& state)
{
    QxsCorrectSenderByNack history;
    std::vector<unsigned char> bytes = PacketBytes(0);
    QxsRtpPacket packet(bytes.data(), kPacketLen);
    long long now = 0;
    unsigned short seq = 0;
    for (int i = 0; i < 2100; ++i)
    {
        packet.set_sequence_number(seq++);
        history.SavePacket(packet, nullptr, ++now);
    }
    std::list<QxsRtpPacket*> out;
    for (auto _ : state)
    {
        packet.set_sequence_number(seq);
        history.SavePacket(packet, nullptr, ++now);
        if (seq % 20 == 0)
        {
            std::list<unsigned short> req;
            for (unsigned short k = 1; k <= 8; ++k)
                req.push_back(static_cast<unsigned short>(seq - k * 12));
            benchmark::DoNotOptimize(history.GetPacketsToSend(req, out));
        }
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NackHistory);

void BM_SeqRingBuffer(benchmark::State& state)
{
    auto ring = std::make_unique<SeqRing>();
    std::vector<unsigned char> bytes = PacketBytes(0);
    long long now = 0;
    unsigned short seq = 0;
    for (int i = 0; i < 2100; ++i)
    {
        ring->Store(bytes.data(), kPacketLen, seq++, ++now);
    }
    for (auto _ : state)
    {
        bytes[3] = static_cast<unsigned char>(seq);
        ring->Store(bytes.data(), kPacketLen, seq, ++now);
        if (seq % 20 == 0)
        {
            int found = 0;
            for (unsigned short k = 1; k <= 8; ++k)
                found += ring->Find(static_cast<unsigned short>(seq - k * 12), now) != nullptr;
            benchmark::DoNotOptimize(found);
        }
        ++seq;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SeqRingBuffer);

} // namespace
