// What two channels say to each other over RTCP, read by tshark from a
// capture of a call: reports, generic NACK, key-frame requests (PLI and FIR),
// REMB and the private APP messages all decode, and nothing is malformed.
#include <gtest/gtest.h>

#include <chrono>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "channel_pair.h"
#include "peer_tools.h"
#include "rtp_transport.h"
#include "udp_pcap.h"
#include "wait_until.h"

namespace
{
using channel_test::Datagram;
using channel_test::kMediaPt;

// Loses one packet of the first key frame once (NACK brings it back) and,
// later, one packet for good with all its resends (the receiver must ask for
// a key frame).
class LoseOnceThenForGood : public channel_test::MediaFilter
{
public:
    void OnMedia(Datagram packet, std::vector<Datagram>& out) override
    {
        if (channel_test::RtpPt(packet) == kMediaPt)
        {
            const uint16_t seq = channel_test::RtpSeq(packet);
            const auto now = std::chrono::steady_clock::now();
            if (!m_started)
            {
                m_started = true;
                m_first = seq;
                m_start = now;
            }
            // The packet lost for good is the first one sent three seconds in,
            // after the key frames a sender makes as it starts: one of those
            // already on its way would make the receiver's request needless.
            if (!m_forGoodChosen && now - m_start >= std::chrono::seconds(3))
            {
                m_forGoodChosen = true;
                m_forGood = seq;
            }
            const uint16_t n = static_cast<uint16_t>(seq - m_first);
            if ((n == 2 && !m_onceDone) || (m_forGoodChosen && seq == m_forGood))
            {
                m_onceDone = m_onceDone || n == 2;
                ++dropped;
                return;
            }
        }
        out.push_back(std::move(packet));
    }
    std::atomic<int> dropped{0};

private:
    bool m_started = false;
    bool m_onceDone = false;
    uint16_t m_first = 0;
    std::chrono::steady_clock::time_point m_start;
    bool m_forGoodChosen = false;
    uint16_t m_forGood = 0;
};

std::vector<std::string> Lines(const std::string& text)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        if (!line.empty())
            lines.push_back(line);
    return lines;
}

std::vector<std::string> Split(const std::string& line, char separator)
{
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(line);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    if (!line.empty() && line.back() == separator)
        parts.push_back("");
    return parts;
}

// Our own quick look at a capture, only to know when to stop: the kinds in
// tshark's words ("pt 201", "rtpfb 1", "psfb 15", "app myap").
std::set<std::string> QuickKinds(const std::vector<testSupport::UdpDatagram>& captured)
{
    std::set<std::string> kinds;
    for (const auto& d : captured)
    {
        const auto& b = d.bytes;
        for (size_t at = 0; at + 4 <= b.size(); at += 4 * (1 + (b[at + 2] << 8 | b[at + 3])))
        {
            const int pt = b[at + 1], count = b[at] & 0x1f;
            kinds.insert("pt " + std::to_string(pt));
            if (pt == 205 || pt == 206)
                kinds.insert((pt == 205 ? "rtpfb " : "psfb ") + std::to_string(count));
            if (pt == 204 && at + 12 <= b.size())
                kinds.insert("app " + std::string(b.begin() + static_cast<long>(at) + 8, b.begin() + static_cast<long>(at) + 12));
        }
    }
    return kinds;
}

bool HasAll(const std::set<std::string>& kinds, const std::vector<std::string>& wanted)
{
    for (const auto& w : wanted)
        if (kinds.count(w) == 0)
            return false;
    return true;
}

// tshark's reading of the capture: every datagram decodes as RTCP with
// nothing malformed; returns how often each kind went by.
std::map<std::string, int> TsharkKinds(const std::vector<testSupport::UdpDatagram>& captured)
{
    std::map<std::string, int> kinds;
    peer_tools::TempDir dir;
    EXPECT_TRUE(dir.ok());
    const std::string pcap = dir / "call.pcap";
    EXPECT_TRUE(testSupport::writeUdpPcap(pcap, captured));
    std::set<uint16_t> ports;
    for (const auto& d : captured)
        ports.insert(d.toPort);
    std::vector<std::string> args = {"tshark", "-r", pcap};
    for (uint16_t p : ports)
        args.insert(args.end(), {"-d", "udp.port==" + std::to_string(p) + ",rtcp"});
    args.insert(args.end(), {"-T", "fields", "-E", "separator=@", "-e", "rtcp.pt", "-e", "rtcp.rtpfb.fmt", "-e",
                             "rtcp.psfb.fmt", "-e", "rtcp.app.name", "-e", "_ws.malformed", "-e",
                             "_ws.expert.severity"});
    const std::string out = dir / "fields.txt";
    EXPECT_EQ(peer_tools::Run(args, out, dir / "tshark.err"), 0) << peer_tools::ReadText(dir / "tshark.err");
    const std::vector<std::string> lines = Lines(peer_tools::ReadText(out));
    EXPECT_EQ(lines.size(), captured.size());
    for (const std::string& line : lines)
    {
        SCOPED_TRACE(line);
        const std::vector<std::string> f = Split(line, '@');
        EXPECT_EQ(f.size(), 6u);
        if (f.size() != 6)
            continue;
        EXPECT_EQ(f[4], "") << "malformed";
        EXPECT_EQ(f[5].find("error"), std::string::npos);
        for (const std::string& pt : Split(f[0], ','))
            ++kinds["pt " + pt];
        for (const std::string& fmt : Split(f[1], ','))
            ++kinds["rtpfb " + fmt];
        for (const std::string& fmt : Split(f[2], ','))
            ++kinds["psfb " + fmt];
        for (const std::string& name : Split(f[3], ','))
            ++kinds["app " + name];
    }
    return kinds;
}

std::string Text(const std::map<std::string, int>& kinds)
{
    std::ostringstream all;
    for (const auto& [k, n] : kinds)
        all << k << ": " << n << "; ";
    return all.str();
}

// A call between two channels, its RTCP captured until `wanted` all went by.
std::vector<testSupport::UdpDatagram> CaptureCall(const channel_test::PairOptions& options,
                                                  const std::vector<std::string>& wanted, bool sendRemb)
{
    LoseOnceThenForGood filter; // these outlive the relay and the channels
    channel_test::Screen screen;
    channel_test::Camera camera;
    channel_test::ChannelPair pair(options);
    EXPECT_EQ(pair.Init(&filter, true), 0);
    EXPECT_EQ(pair.Start(&camera, &screen), 0);
    camera.Start();
    if (sendRemb)
    {
        // The receive side's rate ceiling, as the flat API's flow control sends it.
        EXPECT_TRUE(WAIT_UNTIL(screen.pictures.load() >= 1));
        EXPECT_EQ(static_cast<rtptrans::RtpTransport*>(pair.Receiver()->Transport())->SendRemb(640000), 0);
    }
    EXPECT_TRUE(WAIT_UNTIL(HasAll(QuickKinds(pair.relay().Captured()), wanted)));
    camera.Stop();
    pair.Stop();
    return pair.relay().Captured();
}
} // namespace

// Reports with CNAME, a generic NACK for the packet lost once, PLI and FIR
// for the one lost for good, and REMB.
TEST(ChannelPairRtcp, TsharkDecodesReportsAndFeedback)
{
    if (!peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> wanted = {"pt 200", "pt 201", "pt 202", "rtpfb 1", "psfb 1", "psfb 4", "psfb 15"};
    const auto kinds = TsharkKinds(CaptureCall({.srtp = false}, wanted, true));
    SCOPED_TRACE(Text(kinds));
    for (const std::string& kind : wanted)
        EXPECT_GT(kinds.count(kind), 0u) << kind;
}

// With our private capability the peers exchange statistics ("myap"),
// network feedback ("mnfb") and pings ("mnfc") as APP packets.
TEST(ChannelPairRtcp, TsharkDecodesThePrivateAppMessages)
{
    if (!peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "tshark is not installed";
    const std::vector<std::string> wanted = {"pt 204", "app myap", "app mnfb", "app mnfc"};
    const auto kinds = TsharkKinds(CaptureCall({.srtp = false, .privateCaps = true}, wanted, false));
    SCOPED_TRACE(Text(kinds));
    for (const std::string& kind : wanted)
        EXPECT_GT(kinds.count(kind), 0u) << kind;
}
