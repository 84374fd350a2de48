// The stream switcher: forwarding with the SSRC rewritten, on its own thread
// and in order; its refusals; key-frame requests back to the source.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "QxsSwitcher.h"
#include "engine_doubles.h"
#include "sender_test_support.h"
#include "wait_until.h"

namespace
{

using Bytes = std::vector<unsigned char>;
using sendtest::RecordingEndpoint;

class CountingNotify : public IQxsSwitchNotificationInterface
{
public:
    void OnEventNotify(int event) override
    {
        m_iLast = event;
        ++m_iCalls;
    }
    void OnDataFeedBack(const unsigned char*, unsigned long, QXS_SWITCH_DATA_TYPE) override {}
    std::atomic<int> m_iCalls{0};
    int m_iLast = -1;
};

// The operations a switcher leaves open, and a way to attach endpoints.
class TestSwitcher : public QxsSwitcher
{
public:
    void Attach(QxsSenderEndpointBase* ep)
    {
        PattAutoLock<CMyMutex> lock(m_EndptMutex);
        AddEndptWithoutMutex(ep);
    }
    void SetSource(unsigned long long id) { m_ulSourceId = id; }

    using QxsSwitcher::Init;
    int Init(QXS_VIDEO_STREAM_PATTERN, QXS_VIDEO_CODEC_TYPE) override { return 0; }
    QxsVideoCodecInfo GetConfiguredCodecInfo() const override { return QxsVideoCodecInfo(); }
    unsigned long GetBandwidthExcludeFec(unsigned long b, int) override { return b; }
    QXS_VIDEO_SIZE_TYPE GetCurrentVideoSize() const override { return QXS_VIDEO_SIZE_TYPE(); }
    int UpdateLocalCodingDataDelivery(IQxsLocalCodingDelivery*) override { return 0; }
    IQxsLocalCodingDelivery* GetCodingDeliveryPtr() const override { return nullptr; }
    int UpdateEncoderSource(unsigned long) override { return 0; }
    void UpdateEstimatedBandWidth() override {}
    void OnRequestKeyFrame() override {}
    void UpdateCodecParas(bool&) override {}
    void OnFecStatusChanged() override {}
    int OnDeliveryFrame(const webrtc::I420VideoFrame&) override { return 0; }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return 0; }
    int GetDeliveryPriority() override { return 0; }
    int ConnectToFrameProvider(IVideoFrameProvider*) override { return 0; }
    int DisconnectToFrameProvider(IVideoFrameProvider*) override { return 0; }
};

Bytes Packet(size_t len, unsigned char fill)
{
    Bytes b(len, fill);
    for (size_t i = 0; i < b.size(); ++i)
        b[i] = static_cast<unsigned char>(fill + i);
    return b;
}

TEST(SwitcherTest, ForwardsToEveryEndpointWithItsSourceAsSsrc)
{
    CountingNotify notify;
    auto* sw = new TestSwitcher;
    sw->AddReferCount();
    EXPECT_EQ(sw->GetEncoderType(), QXS_ENCODER_IMPL_SWITCHER);
    const Bytes p13 = Packet(13, 1);
    EXPECT_EQ(sw->Switch(p13.data(), p13.size(), QXS_SWITCH_DATA_VIDEO_RTP), -1); // not initialised
    EXPECT_EQ(sw->InitSwitcher(nullptr), -1);
    ASSERT_EQ(sw->Init(VSP_CAMERA_VIDEO), 0);
    ASSERT_EQ(sw->InitSwitcher(&notify), 0);
    EXPECT_EQ(sw->InitSwitcher(&notify), -1);

    auto* a = new RecordingEndpoint;
    auto* b = new RecordingEndpoint;
    sw->Attach(a);
    sw->Attach(b);

    const Bytes p12 = Packet(12, 2);
    const Bytes p1599 = Packet(1599, 3);
    const Bytes p1600 = Packet(1600, 4);
    // Source 0 after Init.
    EXPECT_EQ(sw->Switch(p13.data(), p13.size(), QXS_SWITCH_DATA_VIDEO_RTP), 0);
    EXPECT_EQ(sw->Switch(p12.data(), p12.size(), QXS_SWITCH_DATA_VIDEO_RTP), 0); // taken, never sent
    ASSERT_TRUE(WAIT_UNTIL(a->Raw().size() >= 1 && b->Raw().size() >= 1));
    sw->SetSource(0x0A0B0C0D);
    EXPECT_EQ(sw->Switch(p1599.data(), p1599.size(), QXS_SWITCH_DATA_VIDEO_RTP), 0);
    EXPECT_EQ(sw->Switch(p1600.data(), p1600.size(), QXS_SWITCH_DATA_VIDEO_RTP), -1);
    ASSERT_TRUE(WAIT_UNTIL(a->Raw().size() >= 2 && b->Raw().size() >= 2));

    Bytes want13 = p13;
    std::fill(want13.begin() + 8, want13.begin() + 12, 0);
    Bytes want1599 = p1599;
    want1599[8] = 0x0A, want1599[9] = 0x0B, want1599[10] = 0x0C, want1599[11] = 0x0D;
    for (RecordingEndpoint* ep : {a, b})
    {
        EXPECT_EQ(ep->Raw(), (std::vector<Bytes>{want13, want1599}));
    }

    EXPECT_EQ(sw->RequestKeyFrame(), 0);
    EXPECT_EQ(notify.m_iCalls, 1);
    EXPECT_EQ(notify.m_iLast, 0);

    sw->DeInit(); // joins the thread, deletes the endpoints
    EXPECT_EQ(sw->RequestKeyFrame(), -1);
    EXPECT_EQ(sw->Switch(p13.data(), p13.size(), QXS_SWITCH_DATA_VIDEO_RTP), -1);
    // Initialised again after DeInit.
    EXPECT_EQ(sw->InitSwitcher(&notify), 0);
    sw->ReleaseReferCount();
}

TEST(SwitcherTest, MakesNoEndpointsOfItsOwn)
{
    TestSwitcher sw;
    CapturingSendCallback callback;
    QxsVideoStreamInfo stream;
    QxsVideoCodecInfo codec;
    QxsEncodePtrProvider encoders;
    QxsVideoPrivParamsInfo priv;
    QxsPayloadInfoWrapper payloads;
    payloads.m_ulSetNums = 1;
    QxsVideoSendStatusRestore restore;
    QxsVideoRtcpParamsInfo rtcp;
    IQxsCodingSenderInterface* out = nullptr;
    EXPECT_EQ(sw.AddCodingSender(&callback, stream, codec, out, encoders, QXS_VIDEO_ENCODER_LAYER_0, priv, payloads,
                                 restore, rtcp),
              -1);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(sw.EndptCount(), 0u);
}

} // namespace
