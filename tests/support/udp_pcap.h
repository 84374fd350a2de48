#pragma once
// A pcap file of UDP datagrams on loopback (raw IPv4 link type), for handing
// what a test saw on its sockets to an independent decoder such as tshark.
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace testSupport
{
struct UdpDatagram
{
    uint16_t fromPort;
    uint16_t toPort;
    std::vector<uint8_t> bytes;
};

// `microsecondsApart`: the time between two datagrams' records (a player such
// as sipp's keeps it); `ethernet`: Ethernet frames instead of raw IP.
inline bool writeUdpPcap(const std::string& path, const std::vector<UdpDatagram>& datagrams,
                         uint32_t microsecondsApart = 1000000, bool ethernet = false)
{
    std::ofstream f(path, std::ios::binary);
    auto put32 = [&](uint32_t v) { f.write(reinterpret_cast<const char*>(&v), 4); };
    auto put16 = [&](uint16_t v) { f.write(reinterpret_cast<const char*>(&v), 2); };
    put32(0xa1b2c3d4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(65535);
    put32(ethernet ? 1 : 101); // Ethernet or raw IP
    uint64_t at = 1000000;     // from one second on (one datagram a second keeps the order readable)
    for (const auto& d : datagrams)
    {
        std::vector<uint8_t> ip = {0x45, 0, 0, 0, 0, 0, 0, 0, 64, 17, 0, 0, 127, 0, 0, 1, 127, 0, 0, 1};
        const uint16_t total = static_cast<uint16_t>(20 + 8 + d.bytes.size());
        ip[2] = static_cast<uint8_t>(total >> 8);
        ip[3] = static_cast<uint8_t>(total);
        const uint16_t udpLen = static_cast<uint16_t>(8 + d.bytes.size());
        const uint8_t udp[8] = {uint8_t(d.fromPort >> 8), uint8_t(d.fromPort), uint8_t(d.toPort >> 8),
                                uint8_t(d.toPort),        uint8_t(udpLen >> 8), uint8_t(udpLen), 0, 0};
        ip.insert(ip.end(), udp, udp + 8);
        ip.insert(ip.end(), d.bytes.begin(), d.bytes.end());
        if (ethernet)
        {
            const uint8_t header[14] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x08, 0x00};
            ip.insert(ip.begin(), header, header + 14);
        }
        put32(static_cast<uint32_t>(at / 1000000));
        put32(static_cast<uint32_t>(at % 1000000));
        at += microsecondsApart;
        put32(static_cast<uint32_t>(ip.size()));
        put32(static_cast<uint32_t>(ip.size()));
        f.write(reinterpret_cast<const char*>(ip.data()), static_cast<std::streamsize>(ip.size()));
    }
    return static_cast<bool>(f);
}
} // namespace testSupport
