// The x264 encoder, checked by an independent decoder (ffprobe/ffmpeg).
#include <gtest/gtest.h>

#include <memory>

#include "QxsSoftEncoder.h"
#include "encoder_test_support.h"

using enctest::FakeClock;

namespace
{
QxsEncodingParam Params(int w, int h, unsigned fps, unsigned bitrate)
{
    QxsEncodingParam p;
    p.m_stVideoSize = QXS_VIDEO_SIZE_TYPE(static_cast<unsigned long long>(w), static_cast<unsigned long long>(h));
    p.m_uiFrameRate = fps;
    p.m_uiBitRate = bitrate;
    return p;
}

std::unique_ptr<QxsSoftEncoder> MakeEncoder()
{
    auto enc = std::make_unique<QxsSoftEncoder>();
    enc->SetClock(&FakeClock::Now);
    return enc;
}

// Feeds `frames` synthetic frames at `fps` on the fake clock and drains the
// output into `stream`; returns how many frames came out.
int Feed(QxsSoftEncoder& enc, int w, int h, int frames, double fps, std::vector<unsigned char>& stream,
         int first_index = 0, std::vector<size_t>* sizes = nullptr)
{
    int out = 0;
    const int64_t start = FakeClock::Now();
    for (int i = 0; i < frames; ++i)
    {
        FakeClock::Set(start + static_cast<int64_t>((i + 1) * 1000.0 / fps));
        webrtc::I420VideoFrame f = enctest::SyntheticFrame(w, h, first_index + i);
        f.set_render_time_ms(FakeClock::Now());
        enc.Encoding(f);
        out += enctest::Drain(enc, stream, sizes);
    }
    return out;
}
} // namespace

TEST(H264EncoderTest, StreamsDecodeWithTheirProfileSizeAndFrames)
{
    struct Case
    {
        const char* name;
        QXS_VIDEO_ENCODING_PROFILE profile;
        int w, h;
        const char* probed_profile;
        int threads;
    };
    const Case cases[] = {
        {"baseline", QXS_PROFILE_BASELINE, 320, 240, "Constrained Baseline", 1},
        // Without CABAC and B-frames a main-profile stream is baseline-compatible
        // and x264 labels it so.
        {"main", QXS_PROFILE_MAIN, 352, 288, "Constrained Baseline", 1},
        {"profile 2 opens as baseline", QXS_PROFILE_EXTENDED, 320, 240, "Constrained Baseline", 1},
        {"high", QXS_PROFILE_HIGH, 1024, 576, "High", 1},
        {"720p runs one thread", QXS_PROFILE_BASELINE, 1280, 720, "Constrained Baseline", 1},
        {"above 720p runs two threads", QXS_PROFILE_BASELINE, 1920, 1080, "Constrained Baseline", 2},
    };
    enctest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto enc = MakeEncoder();
        QxsEncodingParam p = Params(c.w, c.h, 30, 800000);
        p.m_enProfile = c.profile;
        ASSERT_EQ(0, enc->Init(p));
        x264_param_t x;
        ASSERT_TRUE(enc->GetX264Params(x));
        EXPECT_EQ(c.threads, x.i_threads);
        EXPECT_EQ(5400, x.i_keyint_max) << "three minutes of frames";

        std::vector<unsigned char> stream;
        const int frames = 12;
        const int out = Feed(*enc, c.w, c.h, frames, 30, stream);
        // Two frame threads hold one frame back.
        EXPECT_GE(out, frames - (c.threads - 1));
        const std::string file = dir.File(std::string("p") + std::to_string(c.profile) + std::to_string(c.w) + ".264");
        enctest::WriteFile(file, stream);
        const enctest::ProbeResult r = enctest::Probe(file, "h264");
        EXPECT_EQ("", r.errors);
        EXPECT_EQ("h264", r.codec_name);
        EXPECT_EQ(c.probed_profile, r.profile);
        EXPECT_EQ(c.w, r.width);
        EXPECT_EQ(c.h, r.height);
        EXPECT_EQ(out, r.frames);
        EXPECT_EQ(std::vector<int>{0}, r.key_frames) << "first frame IDR, no periodic key frames";
        enc->DeInit();
    }
}

TEST(H264EncoderTest, KeyFrameRequestsGiveIdrPicturesWithParameterSetsBeforeEach)
{
    auto enc = MakeEncoder();
    ASSERT_EQ(0, enc->Init(Params(320, 240, 30, 1000000)));
    std::vector<unsigned char> stream;
    std::vector<int> unit_frame; // the input frame each access unit came from
    std::vector<size_t> sizes;
    for (int i = 0; i < 20; ++i)
    {
        if (i == 10)
        {
            ASSERT_EQ(0, enc->RequestKeyFrame());
        }
        FakeClock::Advance(33);
        enc->Encoding(enctest::SyntheticFrame(320, 240, i));
        const int n = enctest::Drain(*enc, stream, &sizes);
        unit_frame.insert(unit_frame.end(), static_cast<size_t>(n), i);
    }
    ASSERT_GE(sizes.size(), 15u);

    // An IDR slice only after SPS and PPS in the same unit. A request waits
    // for the next frame that is encoded (the drop filter may skip some).
    size_t off = 0;
    std::vector<int> idr_frames;
    int first_after_request = -1;
    for (size_t u = 0; u < sizes.size(); ++u)
    {
        if (first_after_request < 0 && unit_frame[u] >= 10)
            first_after_request = unit_frame[u];
        bool sps = false, pps = false, idr = false;
        for (const enctest::Nal& n : enctest::SplitAnnexB(stream.data() + off, sizes[u]))
        {
            sps |= n.type == 7;
            pps |= n.type == 8;
            if (n.type == 5)
            {
                EXPECT_TRUE(sps && pps) << "unit " << u;
                idr = true;
            }
        }
        if (idr)
            idr_frames.push_back(unit_frame[u]);
        off += sizes[u];
    }
    EXPECT_EQ((std::vector<int>{0, first_after_request}), idr_frames);

    enctest::TempDir dir;
    enctest::WriteFile(dir.File("key.264"), stream);
    const enctest::ProbeResult r = enctest::Probe(dir.File("key.264"), "h264");
    EXPECT_EQ("", r.errors);
    EXPECT_EQ(static_cast<int>(sizes.size()), r.frames);
    EXPECT_EQ(2u, r.key_frames.size());
}

TEST(H264EncoderTest, PacketizationModeDecidesTheSlicing)
{
    struct Case
    {
        const char* name;
        QXS_VIDEO_ENC_PACKETIZED_MODE mode;
        unsigned mtu;
        bool switched; // opened in the other mode, switched before the first frame
    };
    const Case cases[] = {
        {"mode 0: slices fit the MTU", QXS_PACKETIZED_SINGLE_NAL, 500, false},
        {"mode 1: one slice per picture", QXS_PACKETIZED_NON_INTERLEAVED, 500, false},
        {"switched to mode 0 on the running encoder", QXS_PACKETIZED_SINGLE_NAL, 500, true},
        {"switched to mode 1 on the running encoder", QXS_PACKETIZED_NON_INTERLEAVED, 500, true},
    };
    enctest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto enc = MakeEncoder();
        QxsEncodingParam p = Params(640, 480, 30, 1500000);
        const QXS_VIDEO_ENC_PACKETIZED_MODE other =
            c.mode == QXS_PACKETIZED_SINGLE_NAL ? QXS_PACKETIZED_NON_INTERLEAVED : QXS_PACKETIZED_SINGLE_NAL;
        p.m_enPacketizedMode = c.switched ? other : c.mode;
        p.m_uiMaxSliceLen = c.switched ? 1200 : c.mtu;
        ASSERT_EQ(0, enc->Init(p));
        if (c.switched)
        {
            ASSERT_EQ(0, enc->UpdateSliceModeAndMaxSliceLen(c.mode, c.mtu));
            EXPECT_EQ(c.mode == QXS_PACKETIZED_SINGLE_NAL, enc->IsMultiSliceMode());
        }
        std::vector<unsigned char> stream;
        std::vector<size_t> sizes;
        Feed(*enc, 640, 480, 8, 30, stream, 0, &sizes);
        ASSERT_FALSE(sizes.empty());
        size_t off = 0;
        for (size_t u = 0; u < sizes.size(); ++u)
        {
            int slices = 0;
            for (const enctest::Nal& n : enctest::SplitAnnexB(stream.data() + off, sizes[u]))
            {
                if (n.type == 1 || n.type == 5)
                {
                    ++slices;
                    if (c.mode == QXS_PACKETIZED_SINGLE_NAL)
                    {
                        EXPECT_LE(n.size, c.mtu) << "unit " << u;
                    }
                }
            }
            if (c.mode == QXS_PACKETIZED_NON_INTERLEAVED)
            {
                EXPECT_EQ(1, slices) << "unit " << u;
            }
            else
            {
                EXPECT_GT(slices, 1) << "unit " << u;
            }
            off += sizes[u];
        }
        const std::string file = dir.File(std::string("slices") + std::to_string(&c - cases) + ".264");
        enctest::WriteFile(file, stream);
        const enctest::ProbeResult r = enctest::Probe(file, "h264");
        EXPECT_EQ("", r.errors);
        EXPECT_EQ(static_cast<int>(sizes.size()), r.frames);
    }
}

TEST(H264EncoderTest, OutputFollowsTheTargetBitRateOverTenSeconds)
{
    // Rate control spends the bit rate over the nominal frame rate, so the
    // nominal rate must follow what the source really delivers: after a rise
    // (configured, or a camera speeding up) the output must still hold the
    // target, and without the drop filter throwing frames away.
    struct Case
    {
        const char* name;
        unsigned init_fps;
        unsigned update_fps; // 0: no update
        unsigned before_fps; // the source's rate for 4 s first (0: none)
        unsigned run_fps;
        unsigned bitrate;
        unsigned start_rate = 0; // opened at this rate, raised to `bitrate` after a frame (0: none)
    };
    const Case cases[] = {
        {"steady 30 fps", 30, 0, 0, 30, 600000},
        {"frame rate raised from 15 to 30", 15, 30, 0, 30, 600000},
        {"source slower than configured", 30, 0, 0, 15, 400000},
        // Too close to the nominal rate for it to follow (a busy machine's
        // camera): each frame takes more than its share.
        {"source a little slower than configured", 30, 0, 0, 26, 600000},
        {"source speeds up from 15 to 30", 30, 0, 15, 30, 600000},
        // The frame rate's change reopens the encoder at the starting rate,
        // and a picture is made before the rate rises.
        {"rate raised after a frame at a new frame rate", 10, 30, 0, 30, 600000, 131072},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto enc = MakeEncoder();
        ASSERT_EQ(0, enc->Init(Params(640, 360, c.init_fps, c.start_rate != 0 ? c.start_rate : c.bitrate)));
        if (c.update_fps != 0)
        {
            ASSERT_EQ(0, enc->UpdateFrameRate(c.update_fps));
        }
        std::vector<unsigned char> stream;
        int index = 0;
        if (c.start_rate != 0)
        {
            Feed(*enc, 640, 360, 1, c.run_fps, stream);
            ASSERT_EQ(0, enc->UpdateBitRate(c.bitrate));
            index = 1;
        }
        if (c.before_fps != 0)
        {
            Feed(*enc, 640, 360, static_cast<int>(c.before_fps * 4), c.before_fps, stream);
            x264_param_t x;
            ASSERT_TRUE(enc->GetX264Params(x));
            // The measured rate may read one frame high.
            EXPECT_NEAR(c.before_fps, x.i_fps_num, 1) << "nominal rate of the slow source";
            index = 500;
        }
        // Two seconds to settle, then ten measured.
        Feed(*enc, 640, 360, static_cast<int>(c.run_fps * 2), c.run_fps, stream, index);
        stream.clear();
        const int frames = static_cast<int>(c.run_fps * 10);
        const int out = Feed(*enc, 640, 360, frames, c.run_fps, stream, 1000);
        const double rate = static_cast<double>(stream.size()) * 8 / 10.0;
        EXPECT_NEAR(c.bitrate, rate, c.bitrate * 0.12);
        EXPECT_GE(out, frames * 95 / 100) << "frames dropped to hold the rate";
    }
}

TEST(H264EncoderTest, CallPictureAt720pKeepsItsFrameRateAtTheConfiguredAndALoweredBitRate)
{
    // The synthetic camera's picture at a call's 720p and 30 fps. After a loss
    // report the bandwidth estimator lowers the rate by a quarter, and the size
    // policy keeps 720p down to 0.92 Mbit/s: rate control must meet such a rate
    // itself. A quantiser ceiling below what that rate needs left the excess to
    // the drop filter, which then threw away a quarter of the frames.
    struct Case
    {
        const char* name;
        unsigned rate; // 0: the configured rate
    };
    const Case cases[] = {{"configured 1.25 Mbit/s", 0}, {"lowered to 0.93 Mbit/s", 933825}};
    constexpr unsigned kConfigured = 1245184;
    constexpr int kSettle = 60, kMeasured = 180; // frames at 30 fps
    enctest::TempDir dir;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        auto enc = MakeEncoder();
        ASSERT_EQ(0, enc->Init(Params(1280, 720, 30, kConfigured)));
        if (c.rate != 0)
        {
            ASSERT_EQ(0, enc->UpdateBitRate(c.rate));
        }
        const unsigned target = c.rate != 0 ? c.rate : kConfigured;
        enctest::PatternSource source(1280, 720, 30, kSettle + kMeasured);
        std::vector<unsigned char> stream;
        size_t settled = 0;
        int out = 0, measured = 0;
        const int64_t start = FakeClock::Now();
        webrtc::I420VideoFrame f;
        for (int i = 0; i < kSettle + kMeasured; ++i)
        {
            ASSERT_TRUE(source.Next(f)) << "ffmpeg gave " << i << " frames";
            FakeClock::Set(start + (i + 1) * 1000 / 30);
            f.set_render_time_ms(FakeClock::Now());
            enc->Encoding(f);
            const int got = enctest::Drain(*enc, stream);
            out += got;
            if (i < kSettle)
                settled = stream.size();
            else
                measured += got;
        }
        const double rate = static_cast<double>(stream.size() - settled) * 8 / (kMeasured / 30.0);
        EXPECT_NEAR(target, rate, target * 0.15);
        EXPECT_GE(measured, kMeasured * 95 / 100) << "frames dropped to hold the rate";
        const std::string file = dir.File(std::to_string(target) + ".264");
        enctest::WriteFile(file, stream);
        const enctest::ProbeResult r = enctest::Probe(file, "h264");
        EXPECT_EQ("", r.errors);
        EXPECT_EQ(1280, r.width);
        EXPECT_EQ(720, r.height);
        EXPECT_EQ(out, r.frames);
        enc->DeInit();
    }
}

TEST(H264EncoderTest, FrameOfAnotherSizeIsRefusedBeforeTheCodec)
{
    // The encoder must not let x264 read past a frame of another size.
    enctest::PassThrough<QxsSoftEncoder> enc;
    enc.SetClock(&FakeClock::Now);
    ASSERT_EQ(0, enc.Init(Params(320, 240, 30, 500000)));
    struct Case
    {
        const char* name;
        int w, h;
    };
    const Case cases[] = {{"smaller", 160, 120}, {"narrower", 318, 240}, {"shorter", 320, 200}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        FakeClock::Advance(33);
        EXPECT_EQ(-1, enc.Encoding(enctest::SyntheticFrame(c.w, c.h, 0)));
        EXPECT_EQ(0u, enc.QueuedFrames());
    }
    FakeClock::Advance(33);
    EXPECT_EQ(0, enc.Encoding(enctest::SyntheticFrame(320, 240, 0)));
    EXPECT_EQ(1u, enc.QueuedFrames());
    enc.DeInit();
}

TEST(H264EncoderTest, PlanesAreReadThroughTheirStrides)
{
    enctest::TempDir dir;
    auto enc = MakeEncoder();
    ASSERT_EQ(0, enc->Init(Params(320, 240, 30, 800000)));
    FakeClock::Advance(33);
    ASSERT_EQ(0, enc->Encoding(enctest::FlatFrame(320, 240, 60, 48, 255)));
    std::vector<unsigned char> stream;
    ASSERT_EQ(1, enctest::Drain(*enc, stream));
    enctest::WriteFile(dir.File("stride.264"), stream);
    EXPECT_NEAR(60.0, enctest::DecodedLumaMean(dir.File("stride.264"), "h264", 320, 240), 3.0);
}

TEST(H264EncoderTest, ReportsFailuresAndUnchangedValues)
{
    auto enc = MakeEncoder();
    EXPECT_EQ(-1, enc->Encoding(enctest::SyntheticFrame(320, 240, 0))) << "not initialised";
    EXPECT_EQ(-1, enc->UpdateBitRate(100000)) << "no open encoder";
    EXPECT_EQ(-1, enc->UpdateProfile(QXS_PROFILE_HIGH)) << "no open encoder";
    EXPECT_EQ(-1, enc->UpdateSliceModeAndMaxSliceLen(QXS_PACKETIZED_NON_INTERLEAVED, 1200)) << "no open encoder";
    EXPECT_EQ(-1, enc->Init(Params(321, 241, 30, 500000))) << "x264 refuses odd sizes";
    EXPECT_FALSE(enc->IsEncodeStarted());
    EXPECT_EQ(-1, enc->Init(Params(0, 240, 30, 500000)));
    EXPECT_FALSE(enc->IsEncodeStarted());

    ASSERT_EQ(0, enc->Init(Params(320, 240, 30, 2000000)));
    EXPECT_EQ(-1, enc->Init(Params(320, 240, 30, 2000000))) << "second Init";
    x264_param_t x;
    ASSERT_TRUE(enc->GetX264Params(x));
    EXPECT_EQ(2000, x.rc.i_bitrate);
    EXPECT_EQ(2000, x.rc.i_vbv_max_bitrate);
    EXPECT_EQ(400, x.rc.i_vbv_buffer_size);
    EXPECT_EQ(-2, enc->UpdateBitRate(2000000));
    EXPECT_EQ(0, enc->UpdateBitRate(1000000));
    ASSERT_TRUE(enc->GetX264Params(x));
    EXPECT_EQ(1000, x.rc.i_bitrate);
    EXPECT_EQ(1000, x.rc.i_vbv_max_bitrate);
    EXPECT_EQ(-2, enc->UpdateFrameRate(30));
    EXPECT_EQ(-2, enc->UpdateResolution(QXS_VIDEO_SIZE_TYPE(320, 240)));
    EXPECT_EQ(-1, enc->UpdateGopLen(30));
    EXPECT_EQ(-2, enc->UpdateProfile(QXS_PROFILE_BASELINE));
    EXPECT_EQ(-2, enc->UpdateSliceModeAndMaxSliceLen(QXS_PACKETIZED_SINGLE_NAL, 1200));
    EXPECT_EQ(-1, enc->ResetEncoder());
    enc->DeInit();
    EXPECT_FALSE(enc->IsEncodeStarted());
    EXPECT_EQ(-1, enc->Encoding(enctest::SyntheticFrame(320, 240, 0)));
}

TEST(H264EncoderTest, ProfileChangeReopensWithNewParameterSetsAndAKeyFrame)
{
    // x264 cannot change its profile in place: the encoder reopens, keeps
    // its size and rate, and starts again with an IDR picture carrying the
    // new parameter sets.
    enctest::TempDir dir;
    auto enc = MakeEncoder();
    QxsEncodingParam p = Params(640, 360, 30, 800000);
    p.m_enProfile = QXS_PROFILE_HIGH;
    ASSERT_EQ(0, enc->Init(p));
    std::vector<unsigned char> high, baseline;
    Feed(*enc, 640, 360, 6, 30, high);
    ASSERT_EQ(0, enc->UpdateProfile(QXS_PROFILE_BASELINE));
    EXPECT_EQ(-2, enc->UpdateProfile(QXS_PROFILE_BASELINE)) << "unchanged: no second reopen";
    const int out = Feed(*enc, 640, 360, 6, 30, baseline, 6);
    x264_param_t x;
    ASSERT_TRUE(enc->GetX264Params(x));
    EXPECT_EQ(800, x.rc.i_bitrate);
    struct Part
    {
        const char* name;
        const std::vector<unsigned char>& stream;
        const char* profile;
    } parts[] = {{"before", high, "High"}, {"after", baseline, "Constrained Baseline"}};
    for (const Part& part : parts)
    {
        SCOPED_TRACE(part.name);
        const std::string file = dir.File(std::string(part.name) + ".264");
        enctest::WriteFile(file, part.stream);
        const enctest::ProbeResult r = enctest::Probe(file, "h264");
        EXPECT_EQ("", r.errors);
        EXPECT_EQ(part.profile, r.profile);
        EXPECT_EQ(640, r.width);
        EXPECT_EQ(360, r.height);
        EXPECT_EQ(std::vector<int>{0}, r.key_frames);
    }
    EXPECT_EQ(6, out);
    enc->DeInit();
}

TEST(H264EncoderTest, ResolutionChangeReopensAtTheNewSizeWithAKeyFrame)
{
    enctest::TempDir dir;
    auto enc = MakeEncoder();
    ASSERT_EQ(0, enc->Init(Params(640, 360, 30, 800000)));
    std::vector<unsigned char> first;
    Feed(*enc, 640, 360, 5, 30, first);
    ASSERT_EQ(0, enc->UpdateResolution(QXS_VIDEO_SIZE_TYPE(320, 180)));
    std::vector<unsigned char> second;
    // The camera still delivers 640x360: the module scales it down.
    const int out = Feed(*enc, 640, 360, 5, 30, second, 5);
    EXPECT_EQ(5, out);
    enctest::WriteFile(dir.File("small.264"), second);
    const enctest::ProbeResult r = enctest::Probe(dir.File("small.264"), "h264");
    EXPECT_EQ("", r.errors);
    EXPECT_EQ(320, r.width);
    EXPECT_EQ(180, r.height);
    EXPECT_EQ(std::vector<int>{0}, r.key_frames);
}
