// Our RFC 2190 RTP against real tools: H.263 pictures made by ffmpeg, cut by
// our packetizer at GOBs (mode A) and inside GOBs at macroblocks (mode B),
// sent at the static payload type 34; ffmpeg must decode exactly the
// pictures of the file and tshark must read every payload header (its
// macroblock address is not compared: the dissector shows only the top 6 of
// MBA's 9 bits, 19 as 2 and 41 as 5).
#include <gtest/gtest.h>

#include "IQxsEncPacketing.h"
#include "QxsRtpPacket.h"
#include "ffmpeg_receiver.h"
#include "peer_tools.h"

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
constexpr int kFrames = 12;
constexpr int kExtraFrames = 3;

std::vector<Bytes> Pictures(const Bytes& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 2 < s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && (s[i + 2] & 0xFC) == 0x80)
            starts.push_back(i);
    std::vector<Bytes> out;
    for (size_t k = 0; k < starts.size(); ++k)
        out.emplace_back(s.begin() + static_cast<long>(starts[k]),
                         k + 1 < starts.size() ? s.begin() + static_cast<long>(starts[k + 1]) : s.end());
    return out;
}

TEST(H263RtpInterop, FfmpegDecodesOurRfc2190Rtp)
{
    if (!peer_tools::HaveTool("ffmpeg") || !peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "ffmpeg and tshark are installed by scripts/setup.sh";
    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    // Large intra pictures of one GOB each need mode B; inter pictures fit
    // in mode A packets.
    ASSERT_EQ(peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc=size=352x288:rate=25", "-frames:v", std::to_string(kFrames + kExtraFrames),
                               "-c:v", "h263", "-q:v", "3", "-g", "6", "-f", "h263", dir / "in.h263"},
                              dir / "enc.out", dir / "enc.err"),
              0)
        << peer_tools::ReadText(dir / "enc.err");
    const auto reference = ffmpeg_receiver::ReferenceHashes(dir, dir / "in.h263", kFrames);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    const auto pictures = Pictures(peer_tools::ReadBytes(dir / "in.h263"));
    ASSERT_EQ(pictures.size(), static_cast<size_t>(kFrames + kExtraFrames));

    const unsigned short port = peer_tools::FreeRtpPort();
    ASSERT_NE(port, 0);
    auto rx = ffmpeg_receiver::Start(dir, port, "", kFrames, 34);
    ASSERT_TRUE(rx);

    IQxsEncPacketing* packer = nullptr;
    ASSERT_EQ(0, IQxsEncPacketing::CreateInstance(packer, QXS_VIDEO_CODEC_H263, 0));
    std::unique_ptr<IQxsEncPacketing, void (*)(IQxsEncPacketing*)> guard(
        packer, [](IQxsEncPacketing* p) { IQxsEncPacketing::DestroyInstance(p); });
    packer->UpdateCfgedPktMtuSize(1000, false);
    peer_tools::UdpSender tx(port);
    peer_tools::PcapWriter pcap(dir / "out.pcap", port);
    std::vector<std::string> expected_rows;
    unsigned short seq = 3000;
    unsigned int ts = 90000;
    int modeB = 0;
    for (const Bytes& picture : pictures)
    {
        QxsEncodingBuffer buf;
        buf._virtual_buffer = const_cast<unsigned char*>(picture.data());
        buf.m_ulDataLen = picture.size();
        QxsEncodedRtpPktsInfo info;
        ASSERT_EQ(packer->Packeting(buf, info), 0);
        ts += 3600;
        for (unsigned long i = 0; i < info.media_count; ++i)
        {
            QxsRtpPacket& p = info.packets[i];
            p.set_payload_type(34);
            p.set_sequence_number(seq++);
            p.set_timestamp(ts);
            p.set_sync_source(0x2190);
            ASSERT_TRUE(tx.Send(p.get_buffer(), static_cast<size_t>(p.get_packet_size())));
            pcap.Add(p.get_buffer(), static_cast<size_t>(p.get_packet_size()));
            const unsigned char* h = p.get_payload_ptr();
            const bool b = (h[0] & 0x80) != 0;
            modeB += b ? 1 : 0;
            std::string row = std::to_string((h[0] >> 3) & 7) + "," + std::to_string(h[0] & 7) + "," +
                              std::to_string(h[1] >> 5) + ",";
            if (b)
                row += std::to_string(h[2] >> 3);
            expected_rows.push_back(row);
        }
    }
    pcap.Close();
    EXPECT_GT(modeB, 0) << "the test must send mode B packets";
    ASSERT_EQ(rx->waitExit(30s), 0) << peer_tools::ReadText(dir / "rx.err");
    EXPECT_EQ(ffmpeg_receiver::PictureHashes(peer_tools::ReadText(dir / "rx.md5")), reference)
        << peer_tools::ReadText(dir / "rx.err");

    ASSERT_EQ(peer_tools::Run({"tshark", "-r", dir / "out.pcap", "-d", "udp.port==" + std::to_string(port) + ",rtp",
                               "-T", "fields", "-E", "separator=,", "-e", "rfc2190.sbit", "-e", "rfc2190.ebit", "-e",
                               "rfc2190.srcformat", "-e", "rfc2190.gobn"},
                              dir / "tshark.out", dir / "tshark.err"),
              0)
        << peer_tools::ReadText(dir / "tshark.err");
    EXPECT_EQ(peer_tools::Lines(peer_tools::ReadText(dir / "tshark.out")), expected_rows);
}
} // namespace
