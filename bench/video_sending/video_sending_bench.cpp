// The per-packet send path of 1 to 4 sender endpoints (pacer, NACK history
// copy, UDP send on loopback) beside a bare sendto loop sending the same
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

// What the endpoint does when the pacer lets a packet go: the transport send
// and, for media, the NACK history copy.
class BenchEndpoint : public QxsSenderEndpointBase
{
public:
    explicit BenchEndpoint(const Loopback& net) : m_Net(net) { m_Pacer.EnableNack(); }
    bool FecEnabled() const override { return false; }
    void UpdateFrameRateByWorkThread(unsigned long) override {}
    int OnPacketToSend(const QxsRtpPacket& p, QxsRtpPacket* copy, long long now, bool fec) override
    {
        m_Net.Send(p.get_buffer(), p.get_packet_size());
        if (!fec)
            m_Pacer.SaveByNack(p, copy, now);
        return p.get_packet_size();
    }
    int OnResendPacket(const QxsRtpPacket& p, long long) override { return m_Net.Send(p.get_buffer(), p.get_packet_size()); }
    void OnPrivatePayloadToSend(const QxsRtpPacket&) override {}
    void UpdateProbeRespInfo(const QxsAppProbeResponseInfo&, long long) override {}
    void SendEncodedData(const unsigned char*, unsigned long long) override {}
    void UpdateNackSequs(const std::vector<unsigned short>&) override {}

    QxsNextSendController m_Pacer;

private:
    const Loopback& m_Net;
};

std::vector<unsigned char> PacketBytes(unsigned short seq)
{
    std::vector<unsigned char> b(kPacketLen, 0x5a);
    b[0] = 0x80;
    b[1] = 96;
    b[2] = static_cast<unsigned char>(seq >> 8);
    b[3] = static_cast<unsigned char>(seq);
    return b;
}

// One media packet to every endpoint per iteration, in batch mode, the
// packet's time advancing by 1 ms (8 Mbit/s of 1,200-byte packets is about
// one packet per millisecond).
void BM_OurSendPath(benchmark::State& state)
{
    Loopback net;
    const int endpoints = static_cast<int>(state.range(0));
    std::vector<std::unique_ptr<BenchEndpoint>> eps;
    for (int i = 0; i < endpoints; ++i)
        eps.push_back(std::make_unique<BenchEndpoint>(net));
    std::vector<unsigned char> bytes = PacketBytes(0);
    QxsRtpPacket packet(bytes.data(), kPacketLen);
    QxsPacketedDataFrameInfo info;
    long long now = 0;
    unsigned short seq = 0;
    for (auto _ : state)
    {
        info.m_llSendMs = ++now;
        info.m_usIndex = static_cast<unsigned short>(seq % 8);
        packet.set_sequence_number(seq++);
        for (auto& ep : eps)
        {
            bool need = false;
            benchmark::DoNotOptimize(ep->m_Pacer.SendPacket(packet, info, 8000000, ep.get(), false, need));
        }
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
