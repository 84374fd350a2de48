// Our H.264 RTP against real tools: access units made by libx264 go through
// the packetizer and Reed-Solomon FEC, lose packets by a pattern table, are
// rebuilt, and an ffmpeg receiver must decode them into exactly the pictures
// of the elementary stream; tshark must dissect every packet.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>

#include "QxsEncH264Packer.h"
#include "QxsFecUsers.h"
#include "ffmpeg_receiver.h"
#include "peer_tools.h"

namespace
{
using peer_tools::Lines;
using peer_tools::ReadText;

using peer_tools::TempDir;
using Bytes = std::vector<unsigned char>;
using ffmpeg_receiver::PictureHashes;
using namespace std::chrono_literals;

constexpr unsigned char kMediaPt = 96;
constexpr unsigned char kFecPt = 127;
constexpr int kFrames = 24;
constexpr int kExtraFrames = 4; // sent after the checked ones, so the last checked one is flushed

// Access units of an Annex B stream with access unit delimiters.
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
    long long now = 1000000;

protected:
    long long NowMillis() const override { return now; }
};

// Which packets of a frame are lost: media positions and FEC positions,
// counted from the end when negative.
struct LossPattern
{
    const char* name;
    std::vector<int> media;
    std::vector<int> fec;
};

const LossPattern kPatterns[] = {
    {"none", {}, {}},
    {"first media", {0}, {}},
    {"last media", {-1}, {}},
    {"first and last media", {0, -1}, {}},
    {"a media and a fec", {1}, {0}},
    {"only fec", {}, {0, -1}},
};

int Resolve(int pos, size_t count)
{
    return pos < 0 ? static_cast<int>(count) + pos : pos;
}

struct StreamCase
{
    const char* name;
    const char* x264_params;
};

class H264RtpInterop : public ::testing::TestWithParam<StreamCase>
{
};

TEST_P(H264RtpInterop, FfmpegDecodesOurRtpAfterFecRecovery)
{
    if (!peer_tools::HaveTool("ffmpeg") || !peer_tools::HaveTool("tshark"))
        GTEST_SKIP() << "ffmpeg and tshark are installed by scripts/setup.sh";
    TempDir dir;
    ASSERT_TRUE(dir.ok());

    // The elementary stream and the pictures it decodes to.
    ASSERT_EQ(peer_tools::Run({"ffmpeg", "-nostdin", "-y", "-loglevel", "error", "-f", "lavfi", "-i",
                   "testsrc=size=320x240:rate=25", "-frames:v", std::to_string(kFrames + kExtraFrames), "-c:v",
                   "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-profile:v", "baseline", "-pix_fmt",
                   "yuv420p", "-g", "10", "-bf", "0", "-x264-params", GetParam().x264_params, "-f", "h264",
                   dir / "in.h264"},
                  dir / "enc.out", dir / "enc.err"),
              0)
        << ReadText(dir / "enc.err");
    const auto reference = ffmpeg_receiver::ReferenceHashes(dir, dir / "in.h264", kFrames);
    ASSERT_EQ(reference.size(), static_cast<size_t>(kFrames));
    const auto aus = SplitAtDelimiters(peer_tools::ReadBytes(dir / "in.h264"));
    ASSERT_EQ(aus.size(), static_cast<size_t>(kFrames + kExtraFrames));

    // The receiver listens before anything is sent.
    const unsigned short port = peer_tools::FreeRtpPort();
    ASSERT_NE(port, 0);
    auto rx = ffmpeg_receiver::Start(dir, port, "a=rtpmap:96 H264/90000\r\na=fmtp:96 packetization-mode=1\r\n",
                                     kFrames);
    ASSERT_TRUE(rx);

    FixedClockPacker packer;
    packer.Init(kFecPt);
    packer.UpdateCfgedPktMtuSize(1200, false);
    packer.SetFecStatus(QxsFecStatusGetter::GetFecStatus(12), 1);
    QxsFecUser receiver_fec;
    ASSERT_EQ(receiver_fec.Init(QXS_FECPATT_RS, kFecPt), 0);
    peer_tools::UdpSender tx(port);
    peer_tools::PcapWriter pcap(dir / "out.pcap", port);
    unsigned short seq = 1000;
    std::vector<std::string> expected_rows; // as tshark prints them

    for (size_t f = 0; f < aus.size(); ++f)
    {
        SCOPED_TRACE("frame " + std::to_string(f));
        const LossPattern& loss = kPatterns[f % std::size(kPatterns)];
        SCOPED_TRACE(loss.name);
        packer.now += 40;
        QxsEncodingBuffer buf;
        buf._virtual_buffer = const_cast<unsigned char*>(aus[f].data());
        buf.m_ulDataLen = aus[f].size();
        QxsEncodedRtpPktsInfo info;
        ASSERT_EQ(packer.Packeting(buf, info), 0);
        const size_t media = info.media_count;
        const size_t fecs = info.total_count - media;
        ASSERT_GE(fecs, 2u);
        std::vector<Bytes> originals;
        for (size_t i = 0; i < media; ++i)
            originals.emplace_back(info.packets[i].get_buffer(),
                                   info.packets[i].get_buffer() + info.packets[i].get_packet_size());

        // The receive side: the packets that arrived, FEC rebuilds the rest.
        std::set<int> lost_media, lost_fec;
        for (int p : loss.media)
            lost_media.insert(Resolve(p, media));
        for (int p : loss.fec)
            lost_fec.insert(Resolve(p, fecs));
        std::vector<std::unique_ptr<QxsRtpPacket>> arrived_media, arrived_fec;
        std::vector<QxsRtpPacket*> media_ptrs, fec_ptrs;
        for (size_t i = 0; i < media; ++i)
            if (!lost_media.count(static_cast<int>(i)))
            {
                arrived_media.emplace_back(new QxsRtpPacket(originals[i].data(), static_cast<int>(originals[i].size())));
                media_ptrs.push_back(arrived_media.back().get());
            }
        for (size_t i = 0; i < fecs; ++i)
            if (!lost_fec.count(static_cast<int>(i)))
            {
                QxsRtpPacket& fp = info.packets[media + i];
                arrived_fec.emplace_back(new QxsRtpPacket(fp.get_buffer(), fp.get_packet_size()));
                fec_ptrs.push_back(arrived_fec.back().get());
            }
        std::vector<QxsRtpPacket*> rebuilt(media, nullptr);
        unsigned long rebuilt_count = 0;
        ASSERT_EQ(receiver_fec.Decode(media_ptrs.data(), media_ptrs.size(), fec_ptrs.data(), fec_ptrs.size(),
                                      rebuilt.data(), rebuilt.size(), rebuilt_count),
                  0);
        ASSERT_EQ(rebuilt_count, lost_media.size());
        std::vector<Bytes> frame(media);
        size_t next_rebuilt = 0;
        for (size_t i = 0; i < media; ++i)
        {
            if (!lost_media.count(static_cast<int>(i)))
            {
                frame[i] = originals[i];
                continue;
            }
            std::unique_ptr<QxsRtpPacket> p(rebuilt[next_rebuilt++]);
            ASSERT_TRUE(p);
            frame[i].assign(p->get_buffer(), p->get_buffer() + p->get_packet_size());
            EXPECT_EQ(frame[i], originals[i]) << "media packet " << i;
        }

        // As the sender stamps them: the stream's payload types and running
        // sequence numbers.
        for (auto& b : frame)
        {
            QxsRtpPacket p(b.data(), static_cast<int>(b.size()));
            p.set_payload_type(kMediaPt);
            p.set_sequence_number(seq++);
            p.set_sync_source(0x1234ABCD);
            ASSERT_TRUE(tx.Send(p.get_buffer(), static_cast<size_t>(p.get_packet_size())));
            pcap.Add(p.get_buffer(), static_cast<size_t>(p.get_packet_size()));
            const unsigned char* pl = p.get_payload_ptr();
            const int type = pl[0] & 0x1f;
            expected_rows.push_back(type == 28 ? "96,28," + std::to_string(pl[1] >> 7) + "," +
                                                     std::to_string((pl[1] >> 6) & 1) + "," +
                                                     std::to_string(pl[1] & 0x1f) + ","
                                               : "96," + std::to_string(type) + ",,,,");
        }
        for (size_t i = 0; i < fecs; ++i)
        {
            QxsRtpPacket& fp = info.packets[media + i];
            pcap.Add(fp.get_buffer(), static_cast<size_t>(fp.get_packet_size()));
            expected_rows.push_back("127,,,,,");
        }
    }
    pcap.Close();

    ASSERT_EQ(rx->waitExit(30s), 0) << ReadText(dir / "rx.err");
    EXPECT_EQ(PictureHashes(ReadText(dir / "rx.md5")), reference) << ReadText(dir / "rx.err");

    // tshark reads every media packet as H.264 (single NAL unit or FU-A with
    // its start and end bits) and the FEC packets as RTP; nothing is malformed.
    ASSERT_EQ(peer_tools::Run({"tshark", "-r", dir / "out.pcap", "-d", "udp.port==" + std::to_string(port) + ",rtp",
                               "-d", "rtp.pt==96,h264", "-T", "fields", "-E", "separator=,", "-e", "rtp.p_type", "-e",
                               "h264.nal_unit_hdr", "-e", "h264.start.bit", "-e", "h264.end.bit", "-e",
                               "h264.nal_unit_type", "-e", "_ws.malformed"},
                              dir / "tshark.out", dir / "tshark.err"),
              0)
        << ReadText(dir / "tshark.err");
    EXPECT_EQ(Lines(ReadText(dir / "tshark.out")), expected_rows);
}
INSTANTIATE_TEST_SUITE_P(Streams, H264RtpInterop,
                         ::testing::Values(StreamCase{"single_slice", "aud=1"},
                                           StreamCase{"four_slices", "aud=1:slices=4"}),
                         [](const auto& info) { return std::string(info.param.name); });
} // namespace
