// What the send pacer lets out, against real tools: libx264 access units (made
// by ffmpeg) are packetized, numbered as the packet path numbers them and sent
// through the pacer in its paced mode to an ffmpeg receiver on loopback. The
// receiver must decode exactly the pictures of the elementary stream, tshark
// must read running sequence numbers, one marker per frame and our payload
// type, and no 100 ms of sending may exceed the pace.
#include <gtest/gtest.h>

#include <deque>
#include <memory>

#include "QxsEncH264Packer.h"
#include "QxsNextSendController.h"
#include "ffmpeg_receiver.h"
#include "peer_tools.h"
#include "sender_test_support.h"

namespace
{
using peer_tools::Lines;
using peer_tools::ReadText;
using peer_tools::TempDir;
using Bytes = std::vector<unsigned char>;
using namespace std::chrono_literals;

constexpr unsigned char kMediaPt = 96;
constexpr int kFrames = 30;
constexpr int kExtraFrames = 4;
constexpr unsigned long long kRate = 1500000;

std::vector<Bytes> SplitAtDelimiters(const Bytes& es)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 4 < es.size(); ++i)
        if (es[i] == 0 && es[i + 1] == 0 && es[i + 2] == 0 && es[i + 3] == 1 && (es[i + 4] & 0x1f) == 9)
            starts.push_back(i);
    std::vector<Bytes> aus;
    for (size_t n = 0; n < starts.size(); ++n)
    {
        const size_t end = n + 1 < starts.size() ? starts[n + 1] : es.size();
        aus.emplace_back(es.begin() + static_cast<long>(starts[n]), es.begin() + static_cast<long>(end));
    }
    return aus;
}

class FixedClockPacker : public QxsEncH264Packer
{
public:
    long long now = 0;

protected:
    long long NowMillis() const override { return now; }
};

// The transport: UDP to the receiver, a pcap of the same bytes, and when
// each packet left.
class UdpEndpoint : public sendtest::RecordingEndpoint
{
public:
    UdpEndpoint(unsigned short port, const std::string& pcap) : m_Tx(port), m_Pcap(pcap, port) {}
    int OnPacketToSend(const QxsRtpPacket& p, QxsRtpPacket* copy, long long now, bool fec) override
    {
        const int len = p.get_packet_size();
        if (!m_Tx.Send(p.get_buffer(), static_cast<size_t>(len)))
            return -1;
        m_Pcap.Add(p.get_buffer(), static_cast<size_t>(len));
        m_Sends.push_back({now, len});
        return sendtest::RecordingEndpoint::OnPacketToSend(p, copy, now, fec);
    }
    void Close() { m_Pcap.Close(); }
    struct Send
    {
        long long ms;
        int len;
    };
    std::vector<Send> m_Sends;

private:
    peer_tools::UdpSender m_Tx;
    peer_tools::PcapWriter m_Pcap;
};

TEST(PacedRtpInterop, FfmpegDecodesWhatThePacerLetsOut)
{
    if (!peer_tools::HaveTool("ffmpeg") || !peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "ffmpeg and tshark are installed by scripts/setup.sh";
    TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc=size=640x360:rate=25", "-frames:v", std::to_string(kFrames + kExtraFrames),
                               "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v",
                               "baseline", "-pix_fmt", "yuv420p", "-g", "15", "-bf", "0", "-b:v", "1200k",
                               "-x264-params", "aud=1", "-f", "h264", dir / "in.h264"},
                              dir / "enc.out", dir / "enc.err"),
              0)
        << ReadText(dir / "enc.err");
    const auto reference = ffmpeg_receiver::ReferenceHashes(dir, dir / "in.h264", kFrames);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    const auto aus = SplitAtDelimiters(peer_tools::ReadBytes(dir / "in.h264"));
    ASSERT_EQ(aus.size(), static_cast<size_t>(kFrames + kExtraFrames));

    const unsigned short port = peer_tools::FreeRtpPort();
    ASSERT_NE(port, 0);
    auto rx = ffmpeg_receiver::Start(dir, port, "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n",
                                     kFrames);
    ASSERT_TRUE(rx);

    FixedClockPacker packer;
    packer.Init(0);
    packer.UpdateCfgedPktMtuSize(1200, false);
    UdpEndpoint ep(port, dir / "out.pcap");
    QxsNextSendController pacer;
    pacer.EnableNack();
    unsigned short seq = 65500; // across the wrap
    std::vector<std::string> expected_rows;
    long long now = 1000;
    for (size_t f = 0; f < aus.size(); ++f)
    {
        SCOPED_TRACE("frame " + std::to_string(f));
        packer.now = now;
        QxsEncodingBuffer buf;
        buf._virtual_buffer = const_cast<unsigned char*>(aus[f].data());
        buf.m_ulDataLen = aus[f].size();
        QxsEncodedRtpPktsInfo info;
        ASSERT_EQ(packer.Packeting(buf, info), 0);
        for (size_t i = 0; i < info.media_count; ++i)
        {
            QxsRtpPacket& p = info.packets[i];
            p.set_payload_type(kMediaPt);
            p.set_sequence_number(seq);
            expected_rows.push_back("96," + std::to_string(seq) + "," + (i + 1 == info.media_count ? "1" : "0"));
            ++seq;
            QxsPacketedDataFrameInfo fi;
            fi.m_bKey = info.key;
            fi.m_usIndex = static_cast<unsigned short>(i);
            fi.m_ulMediaPkts = info.media_count;
            fi.m_ulTotalPkts = info.total_count;
            fi.m_ulTimeStamp = info.timestamp;
            fi.m_llSendMs = now;
            bool need = false;
            pacer.SendPacket(p, fi, kRate, &ep, true, need);
            ASSERT_FALSE(need);
        }
        // The heartbeat between frames.
        for (int t = 0; t < 40; t += 5)
            pacer.DoSendImpl(&ep, now + t);
        now += 40;
    }
    for (int t = 0; t < 2000 && pacer.QueuedPackets() != 0; t += 5)
        pacer.DoSendImpl(&ep, now + t);
    ASSERT_EQ(pacer.QueuedPackets(), 0u);
    ep.Close();

    ASSERT_EQ(rx->waitExit(30s), 0) << ReadText(dir / "rx.err");
    EXPECT_EQ(ffmpeg_receiver::PictureHashes(ReadText(dir / "rx.md5")), reference) << ReadText(dir / "rx.err");

    ASSERT_EQ(peer_tools::Run({"tshark", "-r", dir / "out.pcap", "-d", "udp.port==" + std::to_string(port) + ",rtp",
                               "-T", "fields", "-E", "separator=,", "-e", "rtp.p_type", "-e", "rtp.seq", "-e",
                               "rtp.marker"},
                              dir / "tshark.out", dir / "tshark.err"),
              0)
        << ReadText(dir / "tshark.err");
    auto rows = Lines(ReadText(dir / "tshark.out"));
    for (auto& r : rows) // tshark prints the marker as True/False or 1/0 by version
    {
        if (r.size() > 5 && r.compare(r.size() - 5, 5, ",True") == 0)
            r.replace(r.size() - 4, 4, "1");
        if (r.size() > 6 && r.compare(r.size() - 6, 6, ",False") == 0)
            r.replace(r.size() - 5, 5, "0");
    }
    EXPECT_EQ(rows, expected_rows);

    // The pace: in any 100 ms no more than the rate allows, plus the 50 ms of
    // credit and one packet (the queue never grows long enough here for the
    // pacer to raise its rate). Sent unpaced, the key frames of this stream
    // exceed it.
    const long long window = 100;
    const double allowed = (kRate * (window + 50) / 1000.0) / 8 + 1300;
    std::deque<UdpEndpoint::Send> in_window;
    double bytes = 0, peak = 0;
    for (const auto& s : ep.m_Sends)
    {
        in_window.push_back(s);
        bytes += s.len;
        while (in_window.front().ms <= s.ms - window)
        {
            bytes -= in_window.front().len;
            in_window.pop_front();
        }
        peak = std::max(peak, bytes);
    }
    EXPECT_LE(peak, allowed);
    EXPECT_GT(peak, allowed / 3); // it did send at a real pace
}

} // namespace
