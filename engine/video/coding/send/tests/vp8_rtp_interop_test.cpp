// Our VP8 RTP against real tools: frames made by libvpx, cut by their
// partition table (first partition, then the token partition) into packets
// with a one-byte descriptor; ffmpeg must decode exactly the pictures of the
// file and tshark must read every descriptor.
#include <gtest/gtest.h>

#include "EcodedFrameExtraInfo.h"
#include "QxsEncVP8Packer.h"
#include "ffmpeg_receiver.h"
#include "peer_tools.h"

namespace
{
using namespace std::chrono_literals;
using Bytes = std::vector<unsigned char>;
constexpr int kFrames = 20;
constexpr int kExtraFrames = 4;

class FixedClockVP8Packer : public QxsEncVP8Packer
{
public:
    long long now = 2000000;

protected:
    long long NowMillis() const override { return now; }
};

// The frames of an IVF file.
std::vector<Bytes> IvfFrames(const Bytes& file)
{
    std::vector<Bytes> frames;
    size_t at = 32;
    while (at + 12 <= file.size())
    {
        const size_t len = file[at] | (file[at + 1] << 8) | (file[at + 2] << 16) | (static_cast<size_t>(file[at + 3]) << 24);
        at += 12;
        if (at + len > file.size())
            break;
        frames.emplace_back(file.begin() + static_cast<long>(at), file.begin() + static_cast<long>(at + len));
        at += len;
    }
    return frames;
}

// The partition table of a VP8 frame with one token partition: the frame
// header and first partition, then the rest.
void PartitionTable(const Bytes& frame, EcodedFrameExtraInfo& extra)
{
    const unsigned int tag = frame[0] | (frame[1] << 8) | (frame[2] << 16);
    const bool key = (tag & 1) == 0;
    const unsigned int first = (key ? 10 : 3) + ((tag >> 5) & 0x7FFFF);
    const bool two = first < frame.size();
    extra.fragmentation.VerifyAndAllocateFragmentationHeader(two ? 2 : 1);
    extra.fragmentation.fragmentationOffset[0] = 0;
    extra.fragmentation.fragmentationLength[0] = two ? first : static_cast<uint32_t>(frame.size());
    if (two)
    {
        extra.fragmentation.fragmentationOffset[1] = first;
        extra.fragmentation.fragmentationLength[1] = static_cast<uint32_t>(frame.size() - first);
    }
    extra.vp8.non_reference = 0;
}

TEST(VP8RtpInterop, FfmpegDecodesOurVP8Rtp)
{
    if (!peer_tools::HaveTool("ffmpeg") || !peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "ffmpeg and tshark are installed by scripts/setup.sh";
    peer_tools::TempDir dir;
    ASSERT_TRUE(dir.ok());
    ASSERT_EQ(peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                               "testsrc=size=320x240:rate=25", "-frames:v", std::to_string(kFrames + kExtraFrames),
                               "-c:v", "libvpx", "-b:v", "600k", "-g", "10", "-deadline", "realtime", "-f", "ivf",
                               dir / "in.ivf"},
                              dir / "enc.out", dir / "enc.err"),
              0)
        << peer_tools::ReadText(dir / "enc.err");
    const auto reference = ffmpeg_receiver::ReferenceHashes(dir, dir / "in.ivf", kFrames);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    const auto frames = IvfFrames(peer_tools::ReadBytes(dir / "in.ivf"));
    ASSERT_EQ(frames.size(), static_cast<size_t>(kFrames + kExtraFrames));

    const unsigned short port = peer_tools::FreeRtpPort();
    ASSERT_NE(port, 0);
    auto rx = ffmpeg_receiver::Start(dir, port, "a=rtpmap:96 VP8/90000\r\n", kFrames);
    ASSERT_TRUE(rx);

    FixedClockVP8Packer packer;
    packer.UpdateCfgedPktMtuSize(1000, false);
    peer_tools::UdpSender tx(port);
    peer_tools::PcapWriter pcap(dir / "out.pcap", port);
    std::vector<std::string> expected_rows;
    unsigned short seq = 7000;
    for (const Bytes& frame : frames)
    {
        EcodedFrameExtraInfo extra;
        PartitionTable(frame, extra);
        packer.now += 40;
        QxsEncodingBuffer buf;
        buf._virtual_buffer = const_cast<unsigned char*>(frame.data());
        buf.m_ulDataLen = frame.size();
        buf.m_pExtraInfo = &extra;
        QxsEncodedRtpPktsInfo info;
        ASSERT_EQ(packer.Packeting(buf, info), 0);
        for (unsigned long i = 0; i < info.total_count; ++i)
        {
            QxsRtpPacket& p = info.packets[i];
            p.set_payload_type(96);
            p.set_sequence_number(seq++);
            p.set_sync_source(0x5678);
            ASSERT_TRUE(tx.Send(p.get_buffer(), static_cast<size_t>(p.get_packet_size())));
            pcap.Add(p.get_buffer(), static_cast<size_t>(p.get_packet_size()));
            const unsigned char d = p.get_payload_ptr()[0];
            expected_rows.push_back(std::to_string((d >> 4) & 1) + "," + std::to_string(d & 0x0f));
        }
    }
    pcap.Close();
    ASSERT_EQ(rx->waitExit(30s), 0) << peer_tools::ReadText(dir / "rx.err");
    EXPECT_EQ(ffmpeg_receiver::PictureHashes(peer_tools::ReadText(dir / "rx.md5")), reference)
        << peer_tools::ReadText(dir / "rx.err");

    ASSERT_EQ(peer_tools::Run({"tshark", "-r", dir / "out.pcap", "-d", "udp.port==" + std::to_string(port) + ",rtp",
                               "-d", "rtp.pt==96,vp8", "-T", "fields", "-E", "separator=,", "-e",
                               "vp8.pld.s", "-e", "vp8.pld.partid"},
                              dir / "tshark.out", dir / "tshark.err"),
              0)
        << peer_tools::ReadText(dir / "tshark.err");
    EXPECT_EQ(peer_tools::Lines(peer_tools::ReadText(dir / "tshark.out")), expected_rows);
}
} // namespace
