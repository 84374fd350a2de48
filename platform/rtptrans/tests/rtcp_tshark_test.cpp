// What the transport sends as RTCP, read by tshark as an independent decoder:
// every packet type and feedback format is recognised and nothing is
// malformed.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "rtp_transport.h"
#include "test_folder.h"
#include "udp_pcap.h"

using namespace RtpTransportModule;

namespace
{
std::string RunCommand(const std::string& command)
{
    std::string out;
    FILE* p = popen(command.c_str(), "r");
    if (!p)
        return out;
    char buf[512];
    while (fgets(buf, sizeof(buf), p))
        out += buf;
    pclose(p);
    return out;
}
} // namespace

TEST(RtcpOnTheWire, TsharkDecodesEveryKind)
{
    // The peer is a bare socket; the transport's RTCP goes to it.
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    socklen_t len = sizeof(a);
    getsockname(peer, reinterpret_cast<sockaddr*>(&a), &len);
    const uint16_t peerPort = ntohs(a.sin_port);

    rtptrans::RtpTransport t;
    static const char ip[] = "127.0.0.1";
    ASSERT_EQ(t.Init(1, {ip, 9, 0, 0}, {ip, 9, peerPort, peerPort}, {}, {}, {}), 0);
    ASSERT_EQ(t.Start(3), 0);
    const uint8_t rtp[16] = {0x80, 96, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0, 0x65, 1, 2, 3};
    ASSERT_EQ(t.SendRtpPacket(rtp, sizeof(rtp)), 0);
    ASSERT_EQ(t.RunOnce(), 0); // SR + SDES
    const uint16_t lost[] = {100, 101, 103};
    ASSERT_EQ(t.SendNack(lost, 3), 0);
    ASSERT_EQ(t.RequestKeyFrame(), 0); // PLI and FIR
    ASSERT_EQ(t.SendRemb(1000000), 0);
    const uint8_t data[] = {1, 2, 3, 4};
    ASSERT_EQ(t.SendRtcpApp(2, 0x50494E47 /* "PING" */, data, 4), 0);

    std::vector<std::vector<uint8_t>> got;
    while (got.size() < 6) // the RTP packet and five RTCP compounds
    {
        pollfd p{peer, POLLIN, 0};
        ASSERT_GT(poll(&p, 1, 10000), 0) << "only " << got.size() << " datagrams";
        std::vector<uint8_t> buf(2048);
        const ssize_t n = recv(peer, buf.data(), buf.size(), 0);
        ASSERT_GT(n, 0);
        buf.resize(static_cast<size_t>(n));
        if (buf[1] >= 192 && buf[1] <= 223)
            got.push_back(buf);
        else
            got.push_back({}); // RTP: counted, not written
    }
    close(peer);
    std::vector<std::vector<uint8_t>> rtcp;
    for (auto& g : got)
        if (!g.empty())
            rtcp.push_back(g);
    ASSERT_EQ(rtcp.size(), 5u);

    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string pcap = dir.path() + "/rtcp.pcap";
    std::vector<testSupport::UdpDatagram> datagrams;
    for (auto& r : rtcp)
        datagrams.push_back({5004, 5005, r});
    ASSERT_TRUE(testSupport::writeUdpPcap(pcap, datagrams));
    const std::string fields = RunCommand("tshark -r " + pcap +
                                   " -d udp.port==5005,rtcp -T fields -E separator=@ -e rtcp.pt -e rtcp.rtpfb.fmt"
                                   " -e rtcp.psfb.fmt -e rtcp.app.name -e rtcp.rtpfb.nack_pid"
                                   " -e rtcp.psfb.remb.fci.br_exp -e rtcp.psfb.remb.fci.br_mantissa -e _ws.malformed 2>/dev/null");
    // Columns: types, RTPFB fmt, PSFB fmt, APP name, NACKed numbers, REMB
    // exponent and mantissa, malformed marker.
    const std::vector<std::string> expected = {
        "200,202@@@@@@@",                    // SR and our CNAME
        "200,202,205@1@@@100,101,103@@@",    // NACK: 101 and 103 from the mask
        "200,202,206,206@@1,4@@@@@",         // PLI and FIR
        "200,202,206@@15@@@2@250000@",       // REMB 1 000 000 = 250 000 << 2
        "200,202,204@@@PING@@@@",            // APP
    };
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < fields.size())
    {
        const size_t end = fields.find('\n', start);
        lines.push_back(fields.substr(start, end - start));
        start = end == std::string::npos ? fields.size() : end + 1;
    }
    EXPECT_EQ(lines, expected) << fields;
}
