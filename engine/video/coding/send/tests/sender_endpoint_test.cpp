// The sender endpoint alone: its option table, its packet path (numbering,
// key-frame wait, loss filter), its send state across re-creation and its
// reaction to the estimator.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>

#include "IQxsEncPacketing.h"
#include "IQxsEncoder.h"
#include "QxsAppMsg.h"
#include "QxsRtpPacket.h"
#include "QxsSenderEndpointBase.h"
#include "engine_doubles.h"
#include "engine_fakes.h"
#include "encoder_test_support.h"
#include "sender_test_support.h"

namespace
{

// An encoder that counts the key frames asked of it.
class KeyCountingEncoder : public TestEncoder
{
public:
    void OnRequestKeyFrame() override { ++m_iKeys; }
    std::atomic<int> m_iKeys{0};
};

class SenderEndpointTest : public ::testing::Test
{
protected:
    SenderEndpointTest() : encoder(new KeyCountingEncoder) {}

    std::unique_ptr<QxsSenderEndpointBase> Make(bool qos, unsigned long long rate = 600000,
                                                const QxsVideoSendStatusRestore& restore = {})
    {
        auto ep = std::make_unique<QxsSenderEndpointBase>(&transport, &hoster);
        QxsVideoCodecInfo codec;
        codec.m_ucPayloadType = 96;
        codec.m_ulBitRate = rate;
        codec.m_stVideoSize = {640, 360};
        QxsVideoStreamInfo stream;
        stream.m_ulFeatures = qos ? 15 : 14;
        QxsEncodePtrProvider encoders;
        encoders.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, CRefCountAutoPtr<IQxsEncodeInterface>(encoder.GetPtr()));
        QxsPayloadInfoWrapper payloads;
        payloads.m_ulSetNums = 1;
        payloads.m_stPayloadSets[0].m_usPtModeMask = 1;
        payloads.m_stPayloadSets[0].m_ucMultiSlicePt = 96;
        result = ep->Init(codec, stream, encoders, QXS_VIDEO_ENCODER_LAYER_0, QxsVideoPrivParamsInfo(), payloads,
                          restore, QxsVideoRtcpParamsInfo());
        return ep;
    }

    // Hands the endpoint one frame of `count` media packets.
    void Frame(QxsSenderEndpointBase& ep, bool key, unsigned int ts, int count, long long now)
    {
        QxsPacketedDataFrameInfo info;
        info.m_bKey = key;
        info.m_ulMediaPkts = info.m_ulTotalPkts = static_cast<unsigned long long>(count);
        info.m_ulTimeStamp = ts;
        info.m_llSendMs = now;
        for (int i = 0; i < count; ++i)
        {
            auto packet = sendtest::MakePacket(static_cast<unsigned short>(900 + i), 200, ts, 33);
            info.m_usIndex = static_cast<unsigned short>(i);
            ep.DeliveryEncodedPackets(*packet, info, encoder.GetPtr());
        }
    }

    std::vector<unsigned short> SentSeqs()
    {
        std::vector<unsigned short> out;
        for (const auto& p : transport.Packets())
        {
            EXPECT_EQ(p[1] & 0x7f, 96) << "the endpoint's payload type";
            out.push_back(static_cast<unsigned short>(p[2] << 8 | p[3]));
        }
        return out;
    }

    enginefake::Hoster hoster;
    CapturingSendCallback transport;
    CRefCountAutoPtr<KeyCountingEncoder> encoder;
    int result = -2;
};

TEST_F(SenderEndpointTest, OptionTableChecksEveryRecordLength)
{
    auto ep = Make(false);
    ASSERT_EQ(result, 0);
    struct Row
    {
        unsigned long opt;
        unsigned long len;
        unsigned long long first_word; // written at the start of the payload
        int expected;
    } rows[] = {
        {QXS_SENDER_OPT_NET_STATIS, sizeof(QxsNetStatInfo), 0, 0},
        {QXS_SENDER_OPT_NET_STATIS, sizeof(QxsNetStatInfo) - 1, 0, -1},
        {QXS_SENDER_OPT_NET_STATIS, 48, 0, -1}, // the record before the report block's sequence numbers
        {QXS_SENDER_OPT_SSRC, 8, 0x1234, 0},
        {QXS_SENDER_OPT_SSRC, 4, 0, -1},
        {QXS_SENDER_OPT_BITRATE, 24, 500000, 0},
        {QXS_SENDER_OPT_BITRATE, 8, 500000, -1},
        {QXS_SENDER_OPT_FRAMERATE, 8, FR_60, 0},
        {QXS_SENDER_OPT_FRAMERATE, 8, 7, -1},
        {QXS_SENDER_OPT_FRAMERATE, 4, FR_15, -1},
        {QXS_SENDER_OPT_FACTOR, 8, 3, 0},
        {QXS_SENDER_OPT_VIDEO_SIZE, 16, 0, -1},
        {QXS_SENDER_OPT_VIDEO_SIZE, 8, 640, -1},
        {QXS_SENDER_OPT_CODEC_PARAS, 48, 640, 0},
        {QXS_SENDER_OPT_CODEC_PARAS, 40, 640, -1},
        {QXS_SENDER_OPT_PROBE_RESPONSE, 24, 0, 0},
        {QXS_SENDER_OPT_PROBE_RESPONSE, 20, 0, -1},
        {QXS_SENDER_OPT_REMOTE_RATE, 8, 1000, 0},
        {QXS_SENDER_OPT_NET_FEEDBACK, 88, 0, 0},
        {QXS_SENDER_OPT_NET_FEEDBACK, 87, 0, -1},
        {QXS_SENDER_OPT_LOSS_EVENT, 12, 0, 0},
        {QXS_SENDER_OPT_LOSS_EVENT, 16, 0, -1},
        {QXS_SENDER_OPT_NACK_LIST, 140, 0, 0},
        {QXS_SENDER_OPT_NACK_LIST, 139, 0, -1},
        {QXS_SENDER_OPT_NACK_ARRAY, 3, 0, 0},
        {QXS_SENDER_OPT_VOICE_REPORT, sizeof(QxsVoiceReportInfo), 0, 0},
        {QXS_SENDER_OPT_VOICE_REPORT, sizeof(QxsVoiceReportInfo) - 1, 0, -1},
        {QXS_SENDER_OPT_PICTURE_LOSS, 8, 0, 0},
        {QXS_SENDER_OPT_PICTURE_LOSS, 4, 0, -1},
        {0, 8, 0, 10005},
        {5, 8, 0, 10005},
        {17, 8, 0, 10005},
    };
    for (const Row& r : rows)
    {
        SCOPED_TRACE(testing::Message() << "option " << r.opt << ", length " << r.len);
        alignas(8) unsigned char data[256] = {};
        std::memcpy(data, &r.first_word, sizeof(r.first_word));
        if (r.opt == QXS_SENDER_OPT_VIDEO_SIZE && r.len == 16)
            std::memcpy(data + 8, &r.first_word, sizeof(r.first_word)); // width 0, height 0
        EXPECT_EQ(ep->UpdateInfo(r.opt, data, r.len), r.expected);
    }
    unsigned long long value = 1;
    EXPECT_EQ(ep->UpdateInfo(QXS_SENDER_OPT_SSRC, nullptr, 8), -1);
    EXPECT_EQ(ep->UpdateInfo(QXS_SENDER_OPT_SSRC, &value, 0), -1);
}

TEST_F(SenderEndpointTest, QueuedOptionsRunOnTheHeartbeatAndNotAfterDeInit)
{
    auto ep = Make(false);
    unsigned long long type = FR_60;
    ASSERT_EQ(ep->UpdateInfo(QXS_SENDER_OPT_FRAMERATE, &type, sizeof(type)), 0);
    EXPECT_EQ(ep->GetConfiguredFrameRate(), FR_30) << "nothing runs before the heartbeat";
    ep->WorkOnHeartBeat(0, encoder.GetPtr());
    EXPECT_EQ(ep->GetConfiguredFrameRate(), FR_60);

    ep->DeInit();
    type = FR_15;
    EXPECT_EQ(ep->UpdateInfo(QXS_SENDER_OPT_FRAMERATE, &type, sizeof(type)), 0);
    ep->WorkOnHeartBeat(40, encoder.GetPtr());
    EXPECT_EQ(ep->GetConfiguredFrameRate(), FR_60);
}

TEST_F(SenderEndpointTest, MediaWaitsForAKeyFrameAndIsNumberedWithoutGaps)
{
    auto ep = Make(false);
    Frame(*ep, false, 3000, 3, 0); // before any key frame: dropped, unnumbered
    EXPECT_TRUE(transport.Packets().empty());
    Frame(*ep, true, 6000, 2, 33);
    Frame(*ep, false, 9000, 2, 66);
    EXPECT_EQ(SentSeqs(), (std::vector<unsigned short>{0, 1, 2, 3}));
}

TEST_F(SenderEndpointTest, TheLossFilterDropsBeforeNumbering)
{
    auto ep = Make(false);
    Frame(*ep, true, 3000, 2, 0);
    // The peer lost a frame and cannot decode incomplete ones: what is not a
    // key frame is filtered until the key frame it asked for comes.
    QxsAppLossEventInfo loss;
    QxsAppLossEventInfo::SetRequestKeyFrameFlag(loss._flags);
    ep->UpdateLossEventInfo(loss);
    EXPECT_EQ(encoder->m_iKeys.load(), 1);
    Frame(*ep, false, 6000, 3, 33);
    Frame(*ep, true, 9000, 2, 66);
    // No numbers were spent on the filtered packets, so the peer sees no gap
    // to ask resends for.
    EXPECT_EQ(SentSeqs(), (std::vector<unsigned short>{0, 1, 2, 3}));
}

TEST_F(SenderEndpointTest, ARecreatedEndpointContinuesTheSequence)
{
    QxsVideoSendStatusRestore restore;
    restore.m_usNextSequ = 65530;
    restore.m_bValid = true;
    auto ep = Make(false, 600000, restore);
    Frame(*ep, true, 3000, 10, 0);
    QxsVideoSendStatusRestore out;
    ep->RestoreStatus(out);
    EXPECT_TRUE(out.m_bValid);
    EXPECT_EQ(out.m_usNextSequ, 4);
    EXPECT_EQ(SentSeqs().front(), 65530);

    auto fresh = Make(false);
    QxsVideoSendStatusRestore none;
    fresh->RestoreStatus(none);
    EXPECT_EQ(none.m_usNextSequ, 0);
}

TEST_F(SenderEndpointTest, TheEstimatorIsMadeOnlyWithEstimationOnAndItsFailureFailsInit)
{
    auto off = Make(false);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(hoster.m_Group.m_iCreated, 0);
    hoster.m_Group.m_bFail = true;
    auto failed = Make(true);
    EXPECT_EQ(result, -1);
    hoster.m_Group.m_bFail = false;
    auto on = Make(true);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(hoster.m_Group.m_iCreated, 1);
    on.reset();
    EXPECT_EQ(hoster.m_Group.m_iDestroyed, 1);
}

TEST_F(SenderEndpointTest, BandwidthIsCappedByAConfiguredRateButNeverByAnUnsetOne)
{
    auto capped = Make(true, 600000);
    capped->OnBandwidthChanged(800000);
    EXPECT_EQ(capped->GetCurrentBandWidth(), 600000u);
    capped->OnBandwidthChanged(400000);
    EXPECT_EQ(capped->GetCurrentBandWidth(), 400000u);

    auto unset = Make(true, 0);
    unset->OnBandwidthChanged(800000);
    EXPECT_EQ(unset->GetCurrentBandWidth(), 800000u);
}

long long ClockAtZero()
{
    return 0;
}

TEST(SenderEndpointFecTest, EachEndpointNumbersMediaAndPointsItsFecAtItsOwnNumbers)
{
    // One real key frame, packetized once with FEC for loss class 2.
    IQxsEncoder* x264 = nullptr;
    ASSERT_EQ(IQxsUnifiedEncoderFactory::Create(x264, QXS_VIDEO_CODEC_H264), 0);
    QxsEncodingParam p;
    p.m_stVideoSize = {320, 240};
    p.m_uiBitRate = 600000;
    ASSERT_EQ(x264->Init(p), 0);
    QxsEncodingBuffer frame;
    for (int i = 0; i < 30 && frame.m_ulDataLen == 0; ++i)
    {
        x264->Encoding(enctest::SyntheticFrame(320, 240, i));
        x264->GetEncodedDataBuffer(frame);
    }
    ASSERT_GT(frame.m_ulDataLen, 0u);
    IQxsEncPacketing* packer = nullptr;
    ASSERT_EQ(IQxsEncPacketing::CreateInstance(packer, QXS_VIDEO_CODEC_H264, 117), 0);
    packer->UpdateCfgedPktMtuSize(300, true);
    packer->SetFecStatus(2, 0);
    QxsEncodedRtpPktsInfo info;
    ASSERT_EQ(packer->Packeting(frame, info), 0);
    x264->ReturnEncodedDataBuffer(frame);
    ASSERT_TRUE(info.key);
    ASSERT_GT(info.total_count, info.media_count) << "the frame carries FEC packets";

    enginefake::Hoster hoster;
    CRefCountAutoPtr<KeyCountingEncoder> encoder(new KeyCountingEncoder);
    QxsEncodePtrProvider encoders;
    encoders.AddEncAutoPtr(QXS_VIDEO_ENCODER_LAYER_0, CRefCountAutoPtr<IQxsEncodeInterface>(encoder.GetPtr()));
    QxsPayloadInfoWrapper payloads;
    payloads.m_ulSetNums = 1;
    payloads.m_stPayloadSets[0].m_usPtModeMask = 1;
    payloads.m_stPayloadSets[0].m_ucMultiSlicePt = 96;
    CapturingSendCallback transports[2];
    std::unique_ptr<QxsSenderEndpointBase> endpoints[2];
    const unsigned short first[2] = {100, 5000};
    for (int e = 0; e < 2; ++e)
    {
        endpoints[e] = std::make_unique<QxsSenderEndpointBase>(&transports[e], &hoster, ClockAtZero);
        QxsVideoCodecInfo codec;
        codec.m_ucPayloadType = 96;
        codec.m_ucFecPayloadType = 117;
        QxsVideoStreamInfo stream;
        stream.m_ulFeatures = 14;
        QxsVideoSendStatusRestore restore;
        restore.m_usNextSequ = first[e];
        restore.m_bValid = true;
        ASSERT_EQ(endpoints[e]->Init(codec, stream, encoders, QXS_VIDEO_ENCODER_LAYER_0, QxsVideoPrivParamsInfo(),
                                     payloads, restore, QxsVideoRtcpParamsInfo()),
                  0);
        endpoints[e]->UpdateLossToFecInfo(5, 3000); // 5 % loss: class 2
        ASSERT_EQ(endpoints[e]->GetFecStatus(), 2);
    }
    // The encoder's delivery: the same packet objects, endpoint after endpoint.
    QxsPacketedDataFrameInfo fi;
    fi.m_bKey = true;
    fi.m_ulMediaPkts = info.media_count;
    fi.m_ulTotalPkts = info.total_count;
    fi.m_ulTimeStamp = info.timestamp;
    fi.m_llSendMs = 3000;
    for (auto& ep : endpoints)
        for (unsigned long i = 0; i < info.total_count; ++i)
        {
            fi.m_bFec = i >= info.media_count;
            fi.m_usIndex = static_cast<unsigned short>(i);
            ep->DeliveryEncodedPackets(info.packets[i], fi, encoder.GetPtr());
        }

    for (int e = 0; e < 2; ++e)
    {
        SCOPED_TRACE(e);
        const auto sent = transports[e].Packets();
        ASSERT_EQ(sent.size(), info.total_count);
        for (unsigned long i = 0; i < sent.size(); ++i)
        {
            std::vector<unsigned char> bytes = sent[i];
            QxsRtpPacket packet(bytes.data(), static_cast<int>(bytes.size()));
            if (i < info.media_count)
            {
                EXPECT_EQ(packet.get_payload_type(), 96);
                EXPECT_EQ(packet.get_sequence_number(), static_cast<unsigned short>(first[e] + i));
            }
            else
            {
                EXPECT_EQ(packet.get_payload_type(), 117);
                EXPECT_EQ(QxsRsFecPacket::get_rs_media_sequ_offset(packet), first[e]) << "fec " << i;
            }
        }
    }
    IQxsEncPacketing::DestroyInstance(packer);
    x264->DeInit();
    IQxsUnifiedEncoderFactory::Destroy(x264);
}

} // namespace
