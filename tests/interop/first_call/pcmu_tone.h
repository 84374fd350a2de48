#pragma once
// G.711 mu-law both ways, and a capture file of a PCMU tone for sipp to play
// as a call's RTP (play_pcap_audio): what a plain far end sends, and what a
// test reads back out of a packet's payload to tell plain sound from
// ciphertext.
#include <QByteArray>
#include <QString>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "udp_pcap.h"

namespace pcmuTone
{
// G.711 mu-law of one linear sample.
inline uint8_t muLaw(int16_t sample)
{
    int v = sample;
    const int sign = v < 0 ? 0x80 : 0;
    if (v < 0)
        v = -v;
    v = std::min(v, 32635) + 0x84;
    int exponent = 7;
    for (int mask = 0x4000; (v & mask) == 0 && exponent > 0; mask >>= 1)
        --exponent;
    const int mantissa = (v >> (exponent + 3)) & 0x0f;
    return uint8_t(~(sign | (exponent << 4) | mantissa));
}

// The linear samples of mu-law bytes.
inline std::vector<int16_t> linear(const QByteArray& bytes)
{
    std::vector<int16_t> out;
    out.reserve(size_t(bytes.size()));
    for (const char c : bytes)
    {
        const uint8_t u = uint8_t(~uint8_t(c));
        const int magnitude = ((((u & 0x0f) << 3) + 0x84) << ((u >> 4) & 7)) - 0x84;
        out.push_back(int16_t((u & 0x80) != 0 ? -magnitude : magnitude));
    }
    return out;
}

// A pcap (Ethernet) of an RTP stream of PCMU from `port`, 20 ms a packet, for
// sipp to play at its own pace (it sends each packet to the call's media
// address, whatever the capture names).
inline bool writePcap(const QString& path, double freq, int seconds, int port)
{
    std::vector<testSupport::UdpDatagram> packets;
    for (int n = 0; n < seconds * 50; ++n)
    {
        const uint32_t ts = uint32_t(n) * 160;
        std::vector<uint8_t> rtp = {0x80,
                                    uint8_t(n == 0 ? 0x80 : 0x00),
                                    uint8_t(n >> 8),
                                    uint8_t(n),
                                    uint8_t(ts >> 24),
                                    uint8_t(ts >> 16),
                                    uint8_t(ts >> 8),
                                    uint8_t(ts),
                                    0x12,
                                    0x34,
                                    0x56,
                                    0x78};
        for (int i = 0; i < 160; ++i)
            rtp.push_back(muLaw(int16_t(8000 * std::sin(2 * M_PI * freq * (n * 160 + i) / 8000.0))));
        packets.push_back({uint16_t(port), 30000, std::move(rtp)});
    }
    return testSupport::writeUdpPcap(path.toStdString(), packets, 20000, true);
}
} // namespace pcmuTone
