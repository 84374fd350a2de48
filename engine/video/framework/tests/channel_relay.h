// A relay between two channels on loopback: each channel's remote is the
// relay, so both see only their negotiated peer. A filter decides about every
// RTP packet of the sender (pass, drop or hold back); everything else passes
// both ways. On request the relay keeps every RTCP datagram it forwards, with
// its ports, for a capture file.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "channel_test_support.h"
#include "udp_pcap.h"

namespace channel_test
{
using Datagram = std::vector<uint8_t>;

inline uint16_t RtpSeq(const Datagram& p) { return static_cast<uint16_t>(p[2] << 8 | p[3]); }
inline uint32_t RtpTs(const Datagram& p)
{
    return static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 | p[7];
}
inline uint8_t RtpPt(const Datagram& p) { return p[1] & 0x7f; }
// RTCP packet types 200 to 207 are not RTP payload types a stream may use.
inline bool IsRtcp(const Datagram& p)
{
    return p.size() >= 2 && p[1] >= 200 && p[1] <= 207;
}

// Decides about the sender's RTP packets, on the relay's thread only.
class MediaFilter
{
public:
    virtual ~MediaFilter() = default;
    // Appends to `out` what passes now; a packet not appended is dropped or held.
    virtual void OnMedia(Datagram packet, std::vector<Datagram>& out) = 0;
    // No packet for a while: release what is held.
    virtual void OnIdle(std::vector<Datagram>&) {}
    // Whether the sender's RTCP crosses the filter too (it then shares the
    // media's path; what the filter passes is told apart by its packet type).
    virtual bool WantsRtcp() const { return false; }
    // How often OnIdle is wanted, ms; below the default of 20 it is also
    // called after every round of datagrams (a filter that paces by time).
    virtual int TickMs() const { return 20; }
};

// Loses the packet of payload type `pt` that arrives `lose`-th (from 0).
class LoseOne : public MediaFilter
{
public:
    LoseOne(uint8_t pt, int lose) : m_pt(pt), m_lose(lose) {}
    void OnMedia(Datagram packet, std::vector<Datagram>& out) override
    {
        if (RtpPt(packet) == m_pt && m_seen++ == m_lose)
        {
            ++dropped;
            return;
        }
        out.push_back(std::move(packet));
    }
    std::atomic<int> dropped{0};

private:
    uint8_t m_pt;
    int m_seen = 0;
    int m_lose;
};

class Relay
{
public:
    Relay() : m_fds{BoundUdp(m_ports[0]), BoundUdp(m_ports[1]), BoundUdp(m_ports[2]), BoundUdp(m_ports[3])} {}
    ~Relay()
    {
        m_run = false;
        if (m_thread.joinable())
            m_thread.join();
        for (int fd : m_fds)
            close(fd);
    }
    // Ports the sender talks to (RTP, RTCP) and the receiver talks to.
    uint16_t SenderSideRtp() const { return m_ports[0]; }
    uint16_t SenderSideRtcp() const { return m_ports[1]; }
    uint16_t ReceiverSideRtp() const { return m_ports[2]; }
    uint16_t ReceiverSideRtcp() const { return m_ports[3]; }

    // `filter` (not owned) sees the sender's RTP; `captureRtcp` keeps the RTCP.
    void Start(uint16_t senderRtp, uint16_t senderRtcp, uint16_t receiverRtp, uint16_t receiverRtcp,
               MediaFilter* filter, bool captureRtcp = false)
    {
        m_dest[0] = To(receiverRtp); // sender's RTP goes to the receiver
        m_dest[1] = To(receiverRtcp);
        m_dest[2] = To(senderRtp);   // receiver's RTP (keep-alive) to the sender
        m_dest[3] = To(senderRtcp);  // receiver's RTCP (NACK) to the sender
        m_from[0] = senderRtp;
        m_from[1] = senderRtcp;
        m_from[2] = receiverRtp;
        m_from[3] = receiverRtcp;
        m_filter = filter;
        m_capture = captureRtcp;
        m_thread = std::thread([this] { Loop(); });
    }

    std::vector<testSupport::UdpDatagram> Captured() const
    {
        std::lock_guard<std::mutex> g(m_captureLock);
        return m_captured;
    }

private:
    static sockaddr_in To(uint16_t port)
    {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        return a;
    }

    void Forward(int side, const Datagram& d)
    {
        const int out = side < 2 ? side + 2 : side - 2; // leave by the other side's socket
        sendto(m_fds[out], d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&m_dest[side]),
               sizeof(sockaddr_in));
        if (m_capture && (side == 1 || side == 3))
        {
            std::lock_guard<std::mutex> g(m_captureLock);
            m_captured.push_back({m_from[side], ntohs(m_dest[side].sin_port), d});
        }
    }

    void Loop()
    {
        std::vector<Datagram> out;
        while (m_run)
        {
            pollfd p[4];
            for (int i = 0; i < 4; ++i)
                p[i] = {m_fds[i], POLLIN, 0};
            const int tick = m_filter != nullptr ? m_filter->TickMs() : 20;
            const int ready = poll(p, 4, tick);
            if (ready > 0 && tick < 20)
            {
                out.clear();
                m_filter->OnIdle(out);
                for (const Datagram& d : out)
                    Forward(IsRtcp(d) ? 1 : 0, d);
            }
            if (ready <= 0)
            {
                out.clear();
                if (m_filter != nullptr)
                    m_filter->OnIdle(out);
                for (const Datagram& d : out)
                    Forward(IsRtcp(d) ? 1 : 0, d);
                continue;
            }
            for (int i = 0; i < 4; ++i)
            {
                if (!(p[i].revents & POLLIN))
                    continue;
                Datagram buf(2048);
                const ssize_t n = recv(m_fds[i], buf.data(), buf.size(), 0);
                if (n <= 0)
                    continue;
                buf.resize(static_cast<size_t>(n));
                if (((i == 0 && n > 12) || (i == 1 && m_filter != nullptr && m_filter->WantsRtcp())) &&
                    m_filter != nullptr)
                {
                    out.clear();
                    m_filter->OnMedia(std::move(buf), out);
                    for (const Datagram& d : out)
                        Forward(IsRtcp(d) ? 1 : 0, d);
                    continue;
                }
                Forward(i, buf);
            }
        }
    }

    uint16_t m_ports[4] = {};
    int m_fds[4];
    sockaddr_in m_dest[4] = {};
    uint16_t m_from[4] = {};
    MediaFilter* m_filter = nullptr;
    bool m_capture = false;
    mutable std::mutex m_captureLock;
    std::vector<testSupport::UdpDatagram> m_captured;
    std::atomic<bool> m_run{true};
    std::thread m_thread;
};
} // namespace channel_test
