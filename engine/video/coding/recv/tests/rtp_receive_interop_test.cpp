// Our receive path end to end against ffmpeg: ffmpeg sends H.264 (RFC 6184,
// FU-A and STAP-A), H.263 (RFC 2190) and H.263+ (RFC 4629) over RTP on
// loopback; the frame buffer and our decoder turn the packets into pictures
// that must equal ffmpeg's own decode of the same stream. Then frames of an
// ffmpeg-encoded stream go through our packetizer with FEC and a loss table.
#include <gtest/gtest.h>

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <memory>

#include "QxsFecUsers.h"
#include "QxsFrameBuff.h"
#include "RtpH263StreamParser.h"
#include "decode_test_support.h"
#include "frame_buffer_harness.h"
#include "peer_process.h"
#include "sent_frames.h"

using namespace recv_test;
using namespace decode_test;

namespace
{
// A UDP socket on a free loopback port.
class UdpReceiver
{
public:
    UdpReceiver()
    {
        m_fd = socket(AF_INET, SOCK_DGRAM, 0);
        int size = 4 * 1024 * 1024;
        setsockopt(m_fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
        socklen_t len = sizeof a;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&a), &len);
        port = ntohs(a.sin_port);
    }
    ~UdpReceiver() { close(m_fd); }
    // One datagram, or an empty one when none came within ms.
    Bytes Receive(int ms)
    {
        pollfd p{m_fd, POLLIN, 0};
        if (poll(&p, 1, ms) <= 0)
            return {};
        Bytes b(2048);
        const ssize_t n = recv(m_fd, b.data(), b.size(), 0);
        b.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return b;
    }
    unsigned short port = 0;

private:
    int m_fd = -1;
};

// The engine's header record of a received packet of any of the codecs.
webrtc::WebRtcRTPHeader Header(const Bytes& pkt, webrtc::RTPVideoCodecTypes codec)
{
    webrtc::WebRtcRTPHeader h = HeaderFor(pkt, codec, kFecPt);
    if (codec == webrtc::kRTPVideoH264)
        return h;
    QxsRtpPacket p(const_cast<unsigned char*>(pkt.data()), static_cast<int>(pkt.size()));
    RTPPayloadParser parser(codec == webrtc::kRTPVideoH263 ? kRtpH263Video : kRtpH2631998Video, p.get_payload_ptr(),
                            static_cast<unsigned short>(p.get_payload_size()));
    RTPPayloadParser::RTPPayload parsed;
    if (parser.Parse(parsed))
    {
        h.type_video.isFirstPacket = parsed.H263.hasPictureStartCode;
        h.frameType = parsed.frameType == 0 ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
        h.type_video.width = parsed.H263.frameWidth;
        h.type_video.height = parsed.H263.frameHeight;
    }
    return h;
}

// Frame buffer and decoder, as the decoding channel joins them.
struct ReceivePath
{
    ReceivePath(QXS_VIDEO_CODEC_TYPE codec, unsigned long rtcpcap = 0) : channel(nullptr)
    {
        IQxsDecoderFactory::Create(decoder, codec);
        decoder->UpdateDecodedCallback(&pictures);
        QxsDecoderParam param;
        param.m_enCodecType = codec;
        init = decoder->Init(param);
        channel = std::make_unique<FakeChannel>(decoder);
        QxsVideoCodecInfo info;
        info.m_enCodecType = codec;
        info.m_ucFecPayloadType = kFecPt;
        init |= buffer.Init(channel.get(), info, rtcpcap, codec == QXS_VIDEO_CODEC_H264);
        wire = QxsVideoFrameBuffer::IntelCodecCast(codec);
    }
    ~ReceivePath()
    {
        buffer.ReturnBufferPtrByExit();
        buffer.DeInit();
        decoder->DeInit();
        IQxsDecoderFactory::Destroy(decoder);
    }
    void Packet(const Bytes& pkt)
    {
        now += 2;
        int w = 0, h = 0, p = 0;
        buffer.InputPacket(ComMessageBlock(pkt.data(), pkt.size()), Header(pkt, wire), w, h, p, now);
        Release();
    }
    void Release()
    {
        for (int i = 0; i < 4; ++i)
            buffer.FrameByDecoding(nullptr, 0, now);
    }

    IQxsDecoder* decoder = nullptr;
    CollectingCallback pictures;
    std::unique_ptr<FakeChannel> channel;
    QxsVideoFrameBuffer buffer;
    webrtc::RTPVideoCodecTypes wire;
    long long now = 1000;
    int init = 0;
};

struct FfmpegSender
{
    const char* name;
    QXS_VIDEO_CODEC_TYPE codec;
    std::vector<std::string> encode; // encoder arguments and raw container
    std::vector<std::string> rtpflags;
    int w, h;
};

// The RTP packets ffmpeg sends of the stream in dir/src, as they arrive.
std::vector<Bytes> FfmpegRtpPackets(const peer_tools::TempDir& dir, const FfmpegSender& s)
{
    UdpReceiver rx;
    std::vector<std::string> args{"ffmpeg", "-nostdin", "-loglevel", "error", "-re", "-f",
                                  s.codec == QXS_VIDEO_CODEC_H264 ? "h264" : "h263", "-i", dir / "src",
                                  "-c", "copy"};
    // -re paces the packets as a camera would; unpaced, they could
    // overflow the socket on a loaded machine.
    args.insert(args.end(), s.rtpflags.begin(), s.rtpflags.end());
    args.insert(args.end(), {"-f", "rtp", "rtp://127.0.0.1:" + std::to_string(rx.port) + "?pkt_size=1200"});
    testSupport::peerProcess tx;
    const bool started = tx.start(args, dir / "tx.out", dir / "tx.err");
    EXPECT_TRUE(started);
    std::vector<Bytes> packets;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (started && std::chrono::steady_clock::now() < deadline)
    {
        // ffmpeg may take a while to start on a loaded machine; after
        // that, a pause this long means it has sent everything.
        Bytes pkt = rx.Receive(packets.empty() ? 20000 : 2000);
        if (pkt.empty())
            break;
        packets.push_back(std::move(pkt));
    }
    EXPECT_EQ(0, tx.waitExit(std::chrono::seconds(10))) << peer_tools::ReadText(dir / "tx.err");
    return packets;
}

// ffmpeg encodes `frames` pictures for the sender and sends the file as
// RTP, as it arrives; `want` gets ffmpeg's own decode of the file (nothing
// when the encoding failed).
std::vector<Bytes> EncodeAndSend(const FfmpegSender& s, int frames, std::vector<std::string>& want)
{
    peer_tools::TempDir dir;
    want.clear();
    if (!Encode(dir, "src", s.w, s.h, frames, s.encode))
        return {};
    want = ReferenceHashes(dir, "src");
    return FfmpegRtpPackets(dir, s);
}

// Our receive path fed with ffmpeg's packets of the file whose pictures
// ffmpeg decodes as `want`. The stream's last frame has no successor to end
// its wait, unless its marker came; every picture that came out matches in
// order, at the stream's full size.
void ExpectFfmpegsPictures(const FfmpegSender& s, const std::vector<Bytes>& packets,
                           const std::vector<std::string>& want)
{
    ReceivePath path(s.codec);
    ASSERT_EQ(0, path.init);
    for (const Bytes& pkt : packets)
        path.Packet(pkt);
    path.now += 1000; // the last frame's wait is over
    path.Release();
    const auto got = path.pictures.Hashes();
    ASSERT_FALSE(want.empty());
    ASSERT_GE(got.size(), want.size() - 1);
    ASSERT_LE(got.size(), want.size());
    EXPECT_EQ(std::vector<std::string>(want.begin(), want.begin() + got.size()), got);
    EXPECT_EQ(s.w, path.pictures.pictures.back().width);
    EXPECT_EQ(s.h, path.pictures.pictures.back().height);
}

const FfmpegSender kH264Sender{"h264 fu-a",
                               QXS_VIDEO_CODEC_H264,
                               {"-c:v", "libx264", "-profile:v", "baseline", "-g", "10", "-threads", "1", "-f", "h264"},
                               {},
                               352,
                               288};
const FfmpegSender kH263Sender{
    "h263 rfc2190", QXS_VIDEO_CODEC_H263, {"-c:v", "h263", "-g", "10", "-f", "h263"}, {"-rtpflags", "rfc2190"},
    352, 288};

TEST(RtpReceiveInterop, FfmpegSentStreamsDecodeToFfmpegsPictures)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const FfmpegSender senders[] = {
        kH264Sender,
        kH263Sender,
        {"h263+ rfc4629", QXS_VIDEO_CODEC_H263P, {"-c:v", "h263p", "-g", "10", "-f", "h263"}, {}, 320, 240},
    };
    constexpr int kFrames = 20;
    for (const auto& s : senders)
    {
        SCOPED_TRACE(s.name);
        std::vector<std::string> want;
        const std::vector<Bytes> packets = EncodeAndSend(s, kFrames, want);
        ASSERT_EQ(static_cast<size_t>(kFrames), want.size());
        EXPECT_GT(packets.size(), static_cast<size_t>(kFrames));
        ExpectFfmpegsPictures(s, packets, want);
    }
}

// Frames cut into several slices, as a mode-0 sender or a multi-threaded
// encoder makes them: every slice is a NAL unit of its own RTP packet (or
// FU-A fragments of one, or a mixture), all under the frame's timestamp with
// the marker on the last. Each picture must be the whole frame, equal to
// ffmpeg's decode of the file, not only its last slice.
TEST(RtpReceiveInterop, FramesOfSeveralSlicesDecodeWhole)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    const FfmpegSender senders[] = {
        {"mode 0, one slice per packet",
         QXS_VIDEO_CODEC_H264,
         {"-c:v", "libx264", "-profile:v", "baseline", "-g", "10", "-threads", "1", "-x264-params",
          "slices=4:slice-max-size=1100", "-f", "h264"},
         {"-rtpflags", "h264_mode0"},
         352,
         288},
        {"mode 1, slices as single units and fragments",
         QXS_VIDEO_CODEC_H264,
         {"-qp", "18", "-c:v", "libx264", "-profile:v", "baseline", "-g", "10", "-threads", "1", "-x264-params",
          "slices=4", "-f", "h264"},
         {},
         352,
         288},
    };
    constexpr int kFrames = 12;
    for (const auto& s : senders)
    {
        SCOPED_TRACE(s.name);
        std::vector<std::string> want;
        const std::vector<Bytes> packets = EncodeAndSend(s, kFrames, want);
        ASSERT_EQ(static_cast<size_t>(kFrames), want.size());
        // The stream really has frames of several slices: count the packets
        // that start a slice (a whole slice NAL unit, or a FU-A start of one)
        // per timestamp.
        size_t mostSlices = 0, slices = 0;
        bool sawFragment = false, sawWhole = false;
        for (size_t i = 0; i < packets.size(); ++i)
        {
            const Bytes& pkt = packets[i];
            ASSERT_GT(pkt.size(), 14u);
            if (i > 0 && QxsReadBe32(pkt.data() + 4) != QxsReadBe32(packets[i - 1].data() + 4))
                slices = 0;
            const unsigned char* nal = pkt.data() + 12;
            const int t = nal[0] & 0x1F;
            if (t == 1 || t == 5)
            {
                ++slices;
                sawWhole = true;
            }
            else if (t == 28 && (nal[1] & 0x80) != 0 && ((nal[1] & 0x1F) == 1 || (nal[1] & 0x1F) == 5))
            {
                ++slices;
                sawFragment = true;
            }
            mostSlices = std::max(mostSlices, slices);
        }
        ASSERT_GE(mostSlices, 4u);
        EXPECT_TRUE(sawWhole);
        if (s.rtpflags.empty())
        {
            EXPECT_TRUE(sawFragment);
        }

        ExpectFfmpegsPictures(s, packets, want);
    }
}

// ffmpeg's own packets, protected frame by frame with our Reed-Solomon FEC
// as our sender would, then lost by a pattern: every picture still equals
// ffmpeg's decode.
TEST(RtpReceiveInterop, FfmpegSentStreamsWithLossAreRepairedByFec)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    // Lost packets by index within each frame (-1: the last); a frame's first
    // packet is kept (see the FEC test below), and frames of one packet lose
    // nothing.
    const struct
    {
        const char* name;
        std::vector<int> lost;
    } patterns[] = {
        {"nothing lost", {}},
        {"second packet of every frame", {1}},
        {"marker packet of every frame", {-1}},
        {"two packets of every frame", {1, -1}},
    };
    constexpr int kFrames = 12;
    for (const FfmpegSender& s : {kH264Sender, kH263Sender})
    {
        SCOPED_TRACE(s.name);
        peer_tools::TempDir dir;
        std::vector<std::string> encode = s.encode;
        // Enough bits that most frames take several packets.
        if (s.codec == QXS_VIDEO_CODEC_H264)
            encode.insert(encode.begin(), {"-qp", "18"});
        else
            encode.insert(encode.begin(), {"-q:v", "2"});
        ASSERT_TRUE(Encode(dir, "src", s.w, s.h, kFrames, encode));
        const auto want = ReferenceHashes(dir, "src");
        const std::vector<Bytes> packets = FfmpegRtpPackets(dir, s);
        ASSERT_GT(packets.size(), static_cast<size_t>(kFrames));

        // The frames: runs of one RTP timestamp.
        std::vector<std::vector<Bytes>> frames;
        for (const Bytes& pkt : packets)
        {
            if (frames.empty() || QxsReadBe32(pkt.data() + 4) != QxsReadBe32(frames.back().back().data() + 4))
                frames.emplace_back();
            frames.back().push_back(pkt);
        }
        for (const auto& pattern : patterns)
        {
            SCOPED_TRACE(pattern.name);
            ReceivePath path(s.codec);
            ASSERT_EQ(0, path.init);
            QxsFecUser fecUser;
            ASSERT_EQ(0, fecUser.Init(QXS_FECPATT_RS, kFecPt));
            int dropped = 0;
            for (const auto& frame : frames)
            {
                const int n = static_cast<int>(frame.size());
                // Our sender protects its packets before it stamps them: numbered
                // from 0, payload type and source 0; the FEC packets then carry
                // the frame's first sequence number as their media offset.
                const unsigned short first = QxsReadBe16(frame[0].data() + 2);
                std::vector<QxsRtpPacket> media;
                media.reserve(n);
                for (const Bytes& pkt : frame)
                {
                    QxsRtpPacket p(const_cast<unsigned char*>(pkt.data()), static_cast<int>(pkt.size())); // a copy
                    p.set_sequence_number(static_cast<unsigned short>(p.get_sequence_number() - first));
                    p.set_payload_type(0);
                    p.set_sync_source(0);
                    media.push_back(p);
                }
                const unsigned long fecCount = pattern.lost.size() + 1;
                std::vector<QxsRtpPacket> fec;
                fec.reserve(fecCount); // a copy of a packet not yet written is refused as not RTP
                for (unsigned long i = 0; i < fecCount; ++i)
                    fec.emplace_back(QxsRtpPacket::kMinStorage);
                ASSERT_EQ(0, fecUser.Encode(media.data(), media.size(), fecCount, fec.data()));
                for (int i = 0; i < n; ++i)
                {
                    bool lost = false;
                    for (int l : pattern.lost)
                        lost = lost || (l < 0 ? n + l : l) == i;
                    if (lost && i > 0)
                        ++dropped;
                    else
                        path.Packet(frame[i]);
                }
                for (QxsRtpPacket& p : fec)
                {
                    p.set_payload_type(kFecPt);
                    p.set_sync_source(QxsReadBe32(frame[0].data() + 8));
                    QxsRsFecPacket::set_rs_media_sequ_offset(p, first);
                    path.Packet(Bytes(p.get_buffer(), p.get_buffer() + p.get_packet_size()));
                }
                path.now += 300; // the wait for missing packets is over
            }
            path.now += 1000;
            path.Release();
            EXPECT_EQ(pattern.lost.empty(), dropped == 0);
            const auto got = path.pictures.Hashes();
            ASSERT_GE(got.size(), static_cast<size_t>(kFrames - 1));
            EXPECT_EQ(std::vector<std::string>(want.begin(), want.begin() + got.size()), got);
        }
    }
}

TEST(RtpReceiveInterop, LostPacketsRepairedByFecDecodeExactly)
{
    if (!peer_tools::HaveTool("ffmpeg"))
        GTEST_SKIP() << "ffmpeg is not installed";
    peer_tools::TempDir dir;
    constexpr int kFrames = 8;
    ASSERT_TRUE(Encode(dir, "src.h264", 640, 360, kFrames,
                       {"-c:v", "libx264", "-g", "4", "-bf", "0", "-threads", "1", "-x264-params", "aud=1",
                        "-f", "h264"}));
    const auto want = ReferenceHashes(dir, "src.h264");
    auto units = SplitAtAud(peer_tools::ReadBytes(dir / "src.h264"));
    ASSERT_EQ(static_cast<size_t>(kFrames), units.size());
    // Loss patterns by media packet index within each frame (-1: the last).
    // The first packets are kept: a frame that lacks its leading parameter
    // set still counts as complete from what arrived, and goes out before
    // its FEC packets come.
    const struct
    {
        const char* name;
        std::vector<int> lost;
        int fecStatus;
    } cases[] = {
        {"nothing lost", {}, 3},
        {"third packet of every frame", {2}, 3},
        {"marker packet of every frame", {-1}, 3},
        {"two packets of every frame", {2, 3}, 5},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ReceivePath path(QXS_VIDEO_CODEC_H264);
        ASSERT_EQ(0, path.init);
        uint16_t seq = 65500; // across the wrap
        int dropped = 0;
        for (size_t f = 0; f < units.size(); ++f)
        {
            Bytes au(units[f].begin() + 6, units[f].end()); // without the delimiter
            const SentFrame sent = SendFrame(au, seq, static_cast<uint32_t>(3000 * (f + 1)), c.fecStatus);
            ASSERT_FALSE(sent.media.empty());
            seq = static_cast<uint16_t>(seq + sent.media.size());
            const int n = static_cast<int>(sent.media.size());
            for (int i = 0; i < n; ++i)
            {
                bool lost = false;
                for (int l : c.lost)
                    lost = lost || (l < 0 ? n + l : l) == i;
                if (!lost || n < 4)
                    path.Packet(sent.media[i]);
                else
                    ++dropped;
            }
            for (const auto& fec : sent.fec)
                path.Packet(fec);
            path.now += 300; // the wait for missing packets is over
        }
        path.now += 1000;
        path.Release();
        EXPECT_EQ(c.lost.empty(), dropped == 0);
        EXPECT_EQ(want, path.pictures.Hashes());
    }
}
} // namespace
