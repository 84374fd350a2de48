// A whole encoder instance: a camera on its own thread, the x264 encoder, the
// packetizer and two sender endpoints, each sending through its own transport
// callback. What each peer receives is depacketized and decoded by libavcodec.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "QxsEncoderImpl.h"
#include "QxsRtpPacket.h"
#include "engine_doubles.h"
#include "encoder_test_support.h"
#include "engine_fakes.h"
#include "thread_count.h"
#include "wait_until.h"

namespace
{

struct Received
{
    int decode_errors = 0;
    std::vector<unsigned short> seqs;
    std::vector<unsigned char> pts;
    int pictures = 0;
    int width = 0;
    int height = 0;
    bool first_is_key = false;
};

// RFC 6184 to Annex-B (single NAL units, STAP-A, FU-A), one access unit per
// timestamp; each whole unit (its marker packet seen) is decoded by libavcodec,
// which reports concealed errors for any damaged one.
Received DepacketizeAndDecode(const std::vector<std::vector<unsigned char>>& packets)
{
    Received r;
    enctest::AvDecoder decoder(AV_CODEC_ID_H264);
    EXPECT_TRUE(decoder.ok());
    std::vector<unsigned char> unit;
    unsigned int unit_ts = 0;
    bool complete = false; // the unit's marker packet arrived
    auto flush_unit = [&] {
        if (unit.empty() || !complete)
        {
            unit.clear();
            return;
        }
        decoder.Decode(unit.data(), unit.size());
        unit.clear();
    };
    static const unsigned char kStart[] = {0, 0, 0, 1};
    for (const auto& p : packets)
    {
        if (p.size() < 13 || p[1] == (0x80 | 125))
            continue;
        r.seqs.push_back(static_cast<unsigned short>(p[2] << 8 | p[3]));
        r.pts.push_back(p[1] & 0x7f);
        const unsigned int ts = static_cast<unsigned int>(p[4] << 24 | p[5] << 16 | p[6] << 8 | p[7]);
        if (ts != unit_ts)
        {
            flush_unit();
            complete = false;
        }
        unit_ts = ts;
        complete = complete || (p[1] & 0x80) != 0;
        const unsigned char* pl = p.data() + 12;
        const size_t n = p.size() - 12;
        const int type = pl[0] & 0x1f;
        if (type >= 1 && type <= 23)
        {
            unit.insert(unit.end(), kStart, kStart + 4);
            unit.insert(unit.end(), pl, pl + n);
        }
        else if (type == 24)
        {
            for (size_t i = 1; i + 2 <= n;)
            {
                const size_t len = static_cast<size_t>(pl[i] << 8 | pl[i + 1]);
                i += 2;
                if (i + len > n)
                    break;
                unit.insert(unit.end(), kStart, kStart + 4);
                unit.insert(unit.end(), pl + i, pl + i + len);
                i += len;
            }
        }
        else if (type == 28 && n > 2)
        {
            if (pl[1] & 0x80)
            {
                unit.insert(unit.end(), kStart, kStart + 4);
                unit.push_back(static_cast<unsigned char>((pl[0] & 0xe0) | (pl[1] & 0x1f)));
            }
            unit.insert(unit.end(), pl + 2, pl + n);
        }
    }
    flush_unit();
    decoder.Flush();
    r.decode_errors = decoder.errors();
    r.pictures = decoder.pictures;
    r.width = decoder.width;
    r.height = decoder.height;
    r.first_is_key = decoder.first_is_key;
    return r;
}

struct Peer
{
    CapturingSendCallback transport;
    IQxsCodingSenderInterface* sender = nullptr;
};

class EncoderInstanceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        codec.m_enCodecType = QXS_VIDEO_CODEC_H264;
        codec.m_ucPayloadType = 96;
        codec.m_ulBitRate = 600000;
        codec.m_stVideoSize = {640, 360};
        codec.m_enFrameRate = FR_30;
        codec.m_ulPacketMtuSize = 1200;
        payloads.m_ulSetNums = 1;
        payloads.m_stPayloadSets[0].m_enProfileId = QXS_PROFILE_BASELINE;
        payloads.m_stPayloadSets[0].m_usPtModeMask = 3;
        payloads.m_stPayloadSets[0].m_ucMultiSlicePt = 96;
        payloads.m_stPayloadSets[0].m_ucSingleSlicePt = 97;
    }

    int Add(IQxsEncodeInterface* enc, Peer& peer, bool qos, unsigned short first_seq, bool restore_valid,
            bool nack = false)
    {
        QxsVideoStreamInfo stream;
        stream.m_ulStreamId = 7;
        stream.m_ulFeatures = qos ? 15 : 14;
        QxsEncodePtrProvider encoders;
        encoders.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, CRefCountAutoPtr<IQxsEncodeInterface>(enc));
        QxsVideoSendStatusRestore restore;
        restore.m_usNextSequ = first_seq;
        restore.m_bValid = restore_valid;
        QxsVideoRtcpParamsInfo rtcp;
        if (nack)
            rtcp.m_ulRtcpCapset |= QXS_RTCP_CAP_NACK_GENERIC;
        return enc->AddCodingSender(&peer.transport, stream, codec, peer.sender, encoders, QXS_VIDEO_ENCODER_LAYER_0,
                                    QxsVideoPrivParamsInfo(), payloads, restore, rtcp);
    }

    // An H.264 camera instance bound to `camera`; null when it cannot start.
    CRefCountAutoPtr<IQxsEncodeInterface> CameraInstance(IVideoFrameProvider& camera)
    {
        CRefCountAutoPtr<IQxsEncodeInterface> enc(
            IQxsEncodeInterface::CreateInstace(QXS_ENCODER_IMPL_DEFAULT, QXS_VIDEO_ENCODER_LAYER_0, &hoster));
        if (enc.GetPtr() == nullptr || enc->Init(VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264) != 0 ||
            enc->ConnectToFrameProvider(&camera) != 0)
            return nullptr;
        return enc;
    }

    // Detached senders are the caller's to finish, as the factory does.
    static void Remove(IQxsEncodeInterface* enc, Peer& peer)
    {
        IQxsCodingSenderInterface* sender = peer.sender;
        ASSERT_EQ(enc->RemoveCodingSender(peer.sender), 0);
        sender->DeInit();
        delete sender;
    }

    enginefake::Hoster hoster;
    QxsVideoCodecInfo codec;
    QxsPayloadInfoWrapper payloads;
};

TEST_F(EncoderInstanceTest, EachPeerDecodesTheStreamUnderItsOwnNumbers)
{
    enginefake::CameraProvider camera(640, 360);
    {
        CRefCountAutoPtr<IQxsEncodeInterface> enc = CameraInstance(camera);
        ASSERT_NE(enc.GetPtr(), nullptr);
        EXPECT_EQ(camera.Sinks(), 0u) << "an idle encoder is bound but not registered";

        Peer a;
        Peer b;
        ASSERT_EQ(Add(enc.GetPtr(), a, true, 0, false), 0);
        ASSERT_TRUE(WAIT_UNTIL(camera.Sinks() == 1u));
        unsigned long w = 0, h = 0, fps = 0;
        enc->GetDesiredVideoFormat(w, h, fps);
        EXPECT_EQ(std::vector<unsigned long>({w, h, fps}), std::vector<unsigned long>({640, 360, 30}));
        camera.Start();
        ASSERT_TRUE(WAIT_UNTIL(a.transport.Packets().size() > 20));
        ASSERT_EQ(Add(enc.GetPtr(), b, false, 5000, true), 0);
        ASSERT_TRUE(WAIT_UNTIL(b.transport.Packets().size() > 100 && camera.m_iFrames > 60));
        camera.Stop();

        // The send-side estimator sees what left, and only the peer with
        // estimation on has one.
        ASSERT_NE(hoster.m_Group.Last(), nullptr);
        EXPECT_GT(hoster.m_Group.Last()->m_iSent.load(), 0);
        EXPECT_EQ(hoster.m_Group.m_iCreated, 1);

        for (Peer* p : {&a, &b})
            ASSERT_NO_FATAL_FAILURE(Remove(enc.GetPtr(), *p));
        enc->DeInit();
        EXPECT_EQ(camera.Sinks(), 0u);

        for (Peer* p : {&a, &b})
        {
            SCOPED_TRACE(p == &a ? "peer a" : "peer b");
            const Received r = DepacketizeAndDecode(p->transport.Packets());
            ASSERT_FALSE(r.seqs.empty());
            EXPECT_EQ(r.seqs.front(), p == &a ? 0 : 5000);
            for (size_t i = 1; i < r.seqs.size(); ++i)
                ASSERT_EQ(static_cast<unsigned short>(r.seqs[i - 1] + 1), r.seqs[i]) << "at " << i;
            for (unsigned char pt : r.pts)
                ASSERT_TRUE(pt == 96 || pt == 97) << int(pt);
            EXPECT_TRUE(r.first_is_key);
            EXPECT_EQ(r.decode_errors, 0);
            EXPECT_GT(r.pictures, 5);
            EXPECT_EQ(r.width, 640);
            EXPECT_EQ(r.height, 360);
        }
    }
    EXPECT_EQ(hoster.m_Group.m_iDestroyed, hoster.m_Group.m_iCreated);
    EXPECT_EQ(hoster.GetReferCount(), 0);
}

TEST_F(EncoderInstanceTest, EngineCallsWhileTheCameraAndTheWorkThreadRun)
{
    // Three threads at once, as in a call: the camera's (encoding inside
    // OnDeliveryFrame), the instance's work thread (heartbeats, events,
    // packets) and this one as the engine (options, resend requests, key
    // frames, statistics, a peer joining and leaving). Meant for
    // ThreadSanitizer as much as for the streams it checks.
    enginefake::CameraProvider camera(320, 180);
    codec.m_stVideoSize = {320, 180};
    codec.m_ulBitRate = 400000;
    {
        CRefCountAutoPtr<IQxsEncodeInterface> enc = CameraInstance(camera);
        ASSERT_NE(enc.GetPtr(), nullptr);
        Peer a;
        Peer b;
        ASSERT_EQ(Add(enc.GetPtr(), a, true, 0, false), 0);
        ASSERT_EQ(Add(enc.GetPtr(), b, false, 0, false, true), 0);
        camera.Start();
        int resend_asks = 0;
        for (int round = 0; round < 60; ++round)
        {
            SCOPED_TRACE(round);
            const size_t seen = b.transport.Packets().size();
            ASSERT_TRUE(WAIT_UNTIL(b.transport.Packets().size() > seen)); // paced by the traffic, not by sleeps
            QxsUpdateBitRateInfo rate;
            rate.m_ulBitRate = round % 2 != 0 ? 300000 : 400000;
            rate.m_stVideoSize = {320, 180};
            EXPECT_EQ(a.sender->UpdateInfo(QXS_SENDER_OPT_BITRATE, &rate, sizeof rate), 0);
            unsigned long long fr = round % 3 != 0 ? FR_30 : FR_15;
            EXPECT_EQ(a.sender->UpdateInfo(QXS_SENDER_OPT_FRAMERATE, &fr, sizeof fr), 0);
            // Peer b asks again for its last few packets.
            const auto sent = b.transport.Packets();
            std::vector<unsigned short> nack;
            for (size_t i = sent.size() > 3 ? sent.size() - 3 : 0; i < sent.size(); ++i)
                nack.push_back(static_cast<unsigned short>(sent[i][2] << 8 | sent[i][3]));
            EXPECT_EQ(b.sender->UpdateInfo(QXS_SENDER_OPT_NACK_ARRAY, nack.data(), nack.size()), 0);
            resend_asks += static_cast<int>(nack.size());
            if (round % 10 == 0)
            {
                EXPECT_EQ(a.sender->RequestKeyFrame(), 0);
            }
            QxsStreamStatisInfo statis;
            a.sender->GetStreamStatis(statis);
            b.sender->GetStreamStatis(statis);
            enc->GetStreamStatis(statis);
            (void)enc->GetConfiguredCodecInfo();
            (void)enc->GetCurrentVideoSize();
            (void)a.sender->GetBitRate();
            if (round % 20 == 5)
            {
                Peer c;
                ASSERT_EQ(Add(enc.GetPtr(), c, false, 0, false), 0);
                ASSERT_NO_FATAL_FAILURE(Remove(enc.GetPtr(), c));
            }
        }
        camera.Stop();
        for (Peer* p : {&a, &b})
            ASSERT_NO_FATAL_FAILURE(Remove(enc.GetPtr(), *p));
        enc->DeInit();

        const Received ra = DepacketizeAndDecode(a.transport.Packets());
        EXPECT_EQ(ra.decode_errors, 0);
        EXPECT_GT(ra.pictures, 5);
        for (size_t i = 1; i < ra.seqs.size(); ++i)
            ASSERT_EQ(static_cast<unsigned short>(ra.seqs[i - 1] + 1), ra.seqs[i]) << "at " << i;
        // Peer b got its resends: numbers it had already seen, and no number
        // that was never sent.
        std::vector<unsigned short> seqs;
        for (const auto& p : b.transport.Packets())
            seqs.push_back(static_cast<unsigned short>(p[2] << 8 | p[3]));
        unsigned short top = 0;
        int repeats = 0;
        for (size_t i = 0; i < seqs.size(); ++i)
        {
            if (i != 0 && seqs[i] <= top)
            {
                ++repeats;
                continue;
            }
            ASSERT_EQ(seqs[i], i == 0 ? 0 : static_cast<unsigned short>(top + 1)) << "at " << i;
            top = seqs[i];
        }
        EXPECT_GT(repeats, 0);
        EXPECT_LE(repeats, resend_asks);
    }
    EXPECT_EQ(hoster.GetReferCount(), 0);
}

TEST_F(EncoderInstanceTest, DeInitWithLiveEndpointsStopsTheThreadAndFreesEverything)
{
    const size_t before = testSupport::threadCount();
    enginefake::CameraProvider camera(320, 180);
    codec.m_stVideoSize = {320, 180};
    {
        CRefCountAutoPtr<IQxsEncodeInterface> enc = CameraInstance(camera);
        ASSERT_NE(enc.GetPtr(), nullptr);
        Peer a;
        Peer b;
        ASSERT_EQ(Add(enc.GetPtr(), a, true, 0, false), 0);
        ASSERT_EQ(Add(enc.GetPtr(), b, true, 0, false), 0);
        camera.Start();
        ASSERT_TRUE(WAIT_UNTIL(b.transport.Packets().size() > 10));
        // The endpoints hold the instance through their encoder table: only
        // DeInit breaks that cycle, and it must leave nothing behind.
        enc->DeInit();
        camera.Stop();
        EXPECT_EQ(camera.Sinks(), 0u);
        EXPECT_EQ(hoster.m_Group.m_iDestroyed, 2);
    }
    EXPECT_EQ(hoster.GetReferCount(), 0) << "the instance was not freed";
    EXPECT_EQ(testSupport::threadCount(), before);
}

TEST_F(EncoderInstanceTest, AnEndpointHandedOverGetsAKeyFrameFromItsFirstPicture)
{
    // At a layer switch the encoder the endpoint leaves hands it to the
    // encoder of its new layer (UpdateSendEndpt). No rate change makes that
    // switch in this build: every size maps to layer 0, whose encoder an
    // endpoint already uses. So the endpoint comes here as the switch leaves
    // it: its layer's encoder is this one and it waits for a key frame,
    // dropping every picture before one. An encoder that another peer runs
    // must ask for that key frame at the hand-over: the endpoint asks on its
    // own only after 19 dropped pictures, and the far end's picture stands
    // still until then. The camera stands still across the hand-over, so
    // only pictures encoded before it can reach the endpoint meanwhile.
    struct Row
    {
        const char* name;
        bool running; // another peer started the encoder
    } rows[] = {{"to an encoder another peer runs", true}, {"to an idle encoder", false}};
    codec.m_stVideoSize = {320, 180};
    codec.m_ulBitRate = 400000;
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        enginefake::CameraProvider camera(320, 180);
        CRefCountAutoPtr<IQxsEncodeInterface> enc = CameraInstance(camera);
        ASSERT_NE(enc.GetPtr(), nullptr);
        auto* impl = static_cast<QxsEncoderImpl*>(enc.GetPtr());
        Peer a;
        if (r.running)
        {
            ASSERT_EQ(Add(enc.GetPtr(), a, false, 0, false), 0);
            camera.Start();
            ASSERT_TRUE(WAIT_UNTIL(a.transport.Packets().size() > 20));
            camera.Stop();
        }

        Peer b;
        QxsSenderEndpointBase* handed = impl->CreateSenderEndpoint(&b.transport);
        ASSERT_NE(handed, nullptr);
        b.sender = handed;
        QxsVideoStreamInfo stream;
        stream.m_ulStreamId = 7;
        stream.m_ulFeatures = 14;
        QxsEncodePtrProvider encoders;
        encoders.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0,
                               CRefCountAutoPtr<IQxsEncodeInterface>(enc.GetPtr()));
        ASSERT_EQ(handed->Init(codec, stream, encoders, QXS_VIDEO_ENCODER_LAYER_0, QxsVideoPrivParamsInfo(),
                               payloads, QxsVideoSendStatusRestore(), QxsVideoRtcpParamsInfo()),
                  0);
        const int asked = camera.m_iKeyRequests;
        ASSERT_EQ(enc->UpdateSendEndpt(handed), 0);
        // Read under the endpoint lock, which the work thread holds through
        // the whole hand-over.
        ASSERT_TRUE(WAIT_UNTIL(impl->EndpointsForTest() == (r.running ? 2u : 1u)));
        EXPECT_EQ(camera.Sinks(), 1u) << "the encoder runs on the camera";
        if (r.running)
        {
            EXPECT_GT(camera.m_iKeyRequests.load(), asked) << "no key frame asked for at the hand-over";
        }

        camera.Start();
        ASSERT_TRUE(WAIT_UNTIL(b.transport.Packets().size() > 20));
        camera.Stop();
        for (Peer* p : {&a, &b})
            if (p->sender != nullptr)
                ASSERT_NO_FATAL_FAILURE(Remove(enc.GetPtr(), *p));
        enc->DeInit();

        const Received got = DepacketizeAndDecode(b.transport.Packets());
        EXPECT_TRUE(got.first_is_key);
        EXPECT_EQ(got.decode_errors, 0);
        EXPECT_GT(got.pictures, 0);
        EXPECT_EQ(got.width, 320);
    }
    EXPECT_EQ(hoster.GetReferCount(), 0);
}

TEST_F(EncoderInstanceTest, CreationAndInitRefusals)
{
    EXPECT_EQ(IQxsEncodeInterface::CreateInstace(QXS_ENCODER_IMPL_SWITCHER, QXS_VIDEO_ENCODER_LAYER_0, &hoster),
              nullptr);
    const size_t before = testSupport::threadCount();
    CRefCountAutoPtr<IQxsEncodeInterface> enc(
        IQxsEncodeInterface::CreateInstace(QXS_ENCODER_IMPL_DEFAULT, QXS_VIDEO_ENCODER_LAYER_0, &hoster));
    EXPECT_EQ(enc->Init(static_cast<QXS_VIDEO_STREAM_PATTERN>(2), QXS_VIDEO_CODEC_H264), -1);
    EXPECT_EQ(testSupport::threadCount(), before);
    EXPECT_EQ(enc->ConnectToFrameProvider(nullptr), -1);
}

// What one peer offers and asks for.
struct PeerOffer
{
    unsigned short baseline_modes; // payload mode mask offered at baseline
    unsigned short high_modes;     // at high (0: not offered)
    QXS_VIDEO_ENCODING_PROFILE profile;
    QXS_VIDEO_ENC_PACKETIZED_MODE mode;
    unsigned long long gop;
    unsigned long long mtu;
    unsigned char fec_pt;
};

void ApplyOffer(const PeerOffer& o, QxsPayloadInfoWrapper& payloads, QxsVideoCodecInfo& codec)
{
    payloads = QxsPayloadInfoWrapper();
    payloads.m_ulSetNums = 2;
    payloads.m_stPayloadSets[0].m_enProfileId = QXS_PROFILE_BASELINE;
    payloads.m_stPayloadSets[0].m_usPtModeMask = o.baseline_modes;
    payloads.m_stPayloadSets[0].m_ucMultiSlicePt = 96;
    payloads.m_stPayloadSets[0].m_ucSingleSlicePt = 97;
    payloads.m_stPayloadSets[1].m_enProfileId = QXS_PROFILE_HIGH;
    payloads.m_stPayloadSets[1].m_usPtModeMask = o.high_modes;
    payloads.m_stPayloadSets[1].m_ucMultiSlicePt = 98;
    payloads.m_stPayloadSets[1].m_ucSingleSlicePt = 99;
    codec.m_enProfile = o.profile;
    codec.m_enPacketizedMode = o.mode;
    codec.m_ulGopLen = o.gop;
    codec.m_ulPacketMtuSize = o.mtu;
    codec.m_ucFecPayloadType = o.fec_pt;
}

// The profile_idc of every sequence parameter set sent, in order (single NAL
// units and STAP-A aggregates).
std::vector<int> SentProfiles(const std::vector<std::vector<unsigned char>>& packets)
{
    std::vector<int> out;
    for (const auto& p : packets)
    {
        if (p.size() < 14)
            continue;
        const unsigned char* pl = p.data() + 12;
        const size_t n = p.size() - 12;
        if ((pl[0] & 0x1f) == 7)
            out.push_back(pl[1]);
        else if ((pl[0] & 0x1f) == 24)
            for (size_t i = 1; i + 2 < n;)
            {
                const size_t len = static_cast<size_t>(pl[i] << 8 | pl[i + 1]);
                i += 2;
                if (len >= 2 && i + len <= n && (pl[i] & 0x1f) == 7)
                    out.push_back(pl[i + 1]);
                i += len;
            }
    }
    return out;
}

TEST_F(EncoderInstanceTest, APeerJoiningWithLessMovesTheRunningEncoderDown)
{
    // Peer a alone gets high profile in mode 1. A peer that joins with less
    // must get what it offered, from its first picture on, and so must a.
    const QXS_VIDEO_ENC_PACKETIZED_MODE m0 = QXS_PACKETIZED_SINGLE_NAL;
    const QXS_VIDEO_ENC_PACKETIZED_MODE m1 = QXS_PACKETIZED_NON_INTERLEAVED;
    struct Row
    {
        const char* name;
        PeerOffer b;
        unsigned char pt; // peer b's type for what it gets
        bool single_nal;  // no fragments, every slice within the MTU
    } rows[] = {
        {"baseline only", PeerOffer{2, 0, QXS_PROFILE_BASELINE, m1, 0, 600, 0}, 97, false},
        {"mode 0 only", PeerOffer{1, 0, QXS_PROFILE_BASELINE, m0, 0, 600, 0}, 96, true},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        enginefake::CameraProvider camera(320, 180);
        CRefCountAutoPtr<IQxsEncodeInterface> enc = CameraInstance(camera);
        ASSERT_NE(enc.GetPtr(), nullptr);
        Peer a;
        Peer b;
        ApplyOffer(PeerOffer{2, 2, QXS_PROFILE_HIGH, m1, 0, 600, 0}, payloads, codec);
        codec.m_stVideoSize = {320, 180};
        ASSERT_EQ(Add(enc.GetPtr(), a, false, 0, false), 0);
        camera.Start();
        ASSERT_TRUE(WAIT_UNTIL(!SentProfiles(a.transport.Packets()).empty()));
        EXPECT_EQ(SentProfiles(a.transport.Packets()).front(), 100) << "high while only peer a is there";

        ApplyOffer(r.b, payloads, codec);
        codec.m_stVideoSize = {320, 180};
        ASSERT_EQ(Add(enc.GetPtr(), b, false, 0, false), 0);
        ASSERT_TRUE(WAIT_UNTIL(!SentProfiles(b.transport.Packets()).empty() && b.transport.Packets().size() > 30));
        camera.Stop();
        for (Peer* p : {&a, &b})
            ASSERT_NO_FATAL_FAILURE(Remove(enc.GetPtr(), *p));
        enc->DeInit();

        EXPECT_EQ(SentProfiles(a.transport.Packets()).back(), 66);
        for (int profile : SentProfiles(b.transport.Packets()))
            EXPECT_EQ(profile, 66);
        for (const auto& p : b.transport.Packets())
        {
            ASSERT_EQ(p[1] & 0x7f, r.pt);
            if (r.single_nal)
            {
                ASSERT_NE(p[12] & 0x1f, 28) << "no fragments in mode 0";
                const int type = p[12] & 0x1f;
                if (type == 1 || type == 5)
                {
                    ASSERT_LE(p.size(), 600u + 12u) << "a slice within the MTU";
                }
            }
        }
    }
    EXPECT_EQ(hoster.GetReferCount(), 0);
}

TEST_F(EncoderInstanceTest, CodingParametersComeFromAllPeers)
{
    using P = PeerOffer;
    const QXS_VIDEO_ENC_PACKETIZED_MODE m0 = QXS_PACKETIZED_SINGLE_NAL;
    const QXS_VIDEO_ENC_PACKETIZED_MODE m1 = QXS_PACKETIZED_NON_INTERLEAVED;
    struct Row
    {
        const char* name;
        std::vector<PeerOffer> peers;
        QXS_VIDEO_ENCODING_PROFILE profile;
        QXS_VIDEO_ENC_PACKETIZED_MODE mode;
        unsigned long long gop;
        unsigned long long mtu;
        unsigned char fec_pt;
    } rows[] = {
        {"one peer keeps its own mode", {P{3, 0, QXS_PROFILE_BASELINE, m1, 0, 1200, 0}}, QXS_PROFILE_BASELINE, m1, 0,
         1200, 0},
        {"high only where every peer has it",
         {P{3, 2, QXS_PROFILE_HIGH, m1, 90, 1200, 0}, P{1, 0, QXS_PROFILE_BASELINE, m0, 60, 1000, 117}},
         QXS_PROFILE_BASELINE, m0, 60, 1000, 117},
        {"both high in mode 1", {P{0, 2, QXS_PROFILE_HIGH, m1, 0, 1400, 0}, P{0, 2, QXS_PROFILE_HIGH, m1, 0, 1500, 0}},
         QXS_PROFILE_HIGH, m1, 0, 1350, 0},
        {"no common mode falls back to mode 0",
         {P{1, 0, QXS_PROFILE_BASELINE, m1, 0, 200, 0}, P{2, 0, QXS_PROFILE_BASELINE, m0, 0, 1200, 0}},
         QXS_PROFILE_BASELINE, m0, 0, 300, 0},
        {"identically configured peers keep their mode",
         {P{1, 0, QXS_PROFILE_BASELINE, m1, 0, 1200, 0}, P{2, 0, QXS_PROFILE_BASELINE, m1, 0, 1200, 0}},
         QXS_PROFILE_BASELINE, m1, 0, 1200, 0},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        CRefCountAutoPtr<IQxsEncodeInterface> enc(
            IQxsEncodeInterface::CreateInstace(QXS_ENCODER_IMPL_DEFAULT, QXS_VIDEO_ENCODER_LAYER_0, &hoster));
        ASSERT_EQ(enc->Init(VSP_CAMERA_VIDEO, QXS_VIDEO_CODEC_H264), 0);
        std::vector<std::unique_ptr<Peer>> peers;
        for (const PeerOffer& o : r.peers)
        {
            ApplyOffer(o, payloads, codec);
            peers.push_back(std::make_unique<Peer>());
            ASSERT_EQ(Add(enc.GetPtr(), *peers.back(), false, 0, false), 0);
        }
        // The count is read under the endpoint lock, which the work thread
        // holds until the pass that listed the peer has settled the parameters.
        auto* impl = static_cast<QxsEncoderImpl*>(enc.GetPtr());
        ASSERT_TRUE(WAIT_UNTIL(impl->EndpointsForTest() == r.peers.size()));
        const QxsVideoCodecInfo c = enc->GetConfiguredCodecInfo();
        EXPECT_EQ(c.m_enProfile, r.profile);
        EXPECT_EQ(c.m_enPacketizedMode, r.mode);
        EXPECT_EQ(c.m_ulGopLen, r.gop);
        EXPECT_EQ(c.m_ulPacketMtuSize, r.mtu);
        EXPECT_EQ(c.m_ucFecPayloadType, r.fec_pt);
        enc->DeInit();
    }
}

TEST(EncoderInstanceTiming, PacketsAreSpreadOverTheShareInGroups)
{
    using G = std::vector<std::pair<unsigned long, unsigned long>>; // {count, wait}
    struct Row
    {
        unsigned long packets;
        unsigned long share;
        G groups;
    } rows[] = {
        {7, 26, {{3, 8}, {2, 8}, {2, 10}}},                  // 30 fps: the remainder goes first
        {2, 26, {{1, 13}, {1, 13}}},                         // fewer packets than groups
        {1, 26, {{1, 26}}},
        {30, 26, {{10, 8}, {10, 8}, {10, 10}}},
        {10, 52, {{2, 10}, {2, 10}, {2, 10}, {2, 10}, {2, 12}}}, // 15 fps
        {9, 12, {{9, 12}}},                                  // 60 fps: one group
        {5, 80, {{1, 16}, {1, 16}, {1, 16}, {1, 16}, {1, 16}}},
        {0, 26, {}},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << r.packets << " packets in " << r.share << " ms");
        G got;
        for (const auto& g : QxsEncoderImpl::PlanSendGroups(r.packets, r.share))
            got.emplace_back(g.count, g.wait);
        EXPECT_EQ(got, r.groups);
    }
}

TEST(EncoderInstanceTiming, RetrieveIntervalAndSleepTable)
{
    struct Row
    {
        unsigned long long fps;
        unsigned long interval;
    } rows[] = {{5, 80}, {9, 80}, {15, 52}, {30, 26}, {60, 12}};
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.fps);
        EXPECT_EQ(QxsEncoderImpl::GetRetreveIntervalFor(r.fps), r.interval);
    }
    EXPECT_EQ(QxsEncoderImpl::GetSleepMillsFor(30, false, 0, 1000), 10u); // nothing encoded yet
    EXPECT_EQ(QxsEncoderImpl::GetSleepMillsFor(30, true, 1000, 1030), 5u);  // the slot is nearly over
    EXPECT_EQ(QxsEncoderImpl::GetSleepMillsFor(30, true, 1000, 1001), 20u); // at most 20
    EXPECT_EQ(QxsEncoderImpl::GetSleepMillsFor(30, true, 1000, 1040), 10u); // slot passed
    EXPECT_EQ(QxsEncoderImpl::GetSleepMillsFor(0, true, 1000, 1020), 13u);  // 0 counts as 30
}

} // namespace
