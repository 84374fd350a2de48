// Binding an outside mix source to a stream type: the image queues of the
// calls' renders and of the local renders, the first call's channel fed by
// it, unbinding, the stop with the last stream, and bindings that fail.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine_double.h"
#include "webrtc/video_render.h"

namespace
{
using Lines = std::vector<std::string>;

class FakeMixSource final : public IVideoMixSource
{
public:
    explicit FakeMixSource(EngineTrace& trace) : trace_(trace) {}
    long ConnectToDelivery(IVideoFrameDeliverySink*) override { return 0; }
    long DisconnectToDelivery(IVideoFrameDeliverySink*) override { return 0; }
    long RequestByDelivery(IVideoFrameDelivery*, REQUEST_PATTERN, const void*, unsigned long) override { return 0; }
    int Reserved() override { return trace_.Add("Reserved"); }
    int AddImageQueue(IImageQueueByMixer*, int id) override { return trace_.Add("AddImageQueue " + std::to_string(id)); }
    int RemoveImageQueue(IImageQueueByMixer*) override { return trace_.Add("RemoveImageQueue"); }
    int StartMixing() override { return trace_.Add("StartMixing"); }
    int StopMixing() override { return trace_.Add("StopMixing"); }

private:
    EngineTrace& trace_;
};

class MixBindingTest : public ::testing::Test, public ManagerFixture
{
protected:
    MediaCall* StartedCall(int id, bool render)
    {
        MediaCall* call = manager->CreateCall(id);
        EXPECT_TRUE(call->CreateStream(VST_CAMERA, TestStreamParams()));
        EXPECT_TRUE(call->StartStream(VST_CAMERA, VSO_BOTH));
        if (render)
        {
            EXPECT_EQ(0, call->StartRender(VST_CAMERA, Target()));
        }
        return call;
    }
    tagRenderWindowWithCoordinate Target()
    {
        tagRenderWindowWithCoordinate t;
        t.m_pWindow = static_cast<webrtc::VideoRenderSurface*>(&surface);
        return t;
    }

    // The manager's renders draw into the surface: it goes first.
    void TearDown() override
    {
        delete manager;
        manager = nullptr;
    }

    webrtc::MemoryRenderSurface surface{160, 120};
    FakeMixSource mixer{trace};
};

TEST_F(MixBindingTest, BindingsThatCannotWorkRecordNothing)
{
    EXPECT_EQ(-1, manager->BindMixSource(VST_CAMERA, &mixer)); // no call
    manager->CreateCall(1);                                    // first call: no stream
    StartedCall(2, true);
    EXPECT_EQ(-1, manager->BindMixSource(VST_CAMERA, nullptr));
    EXPECT_EQ(-1, manager->BindMixSource(VST_CAMERA, &mixer));
    EXPECT_FALSE(manager->HasMixer());
    manager->RemoveCall(1);
    trace.Take();
    EXPECT_EQ(0, manager->UnBindMixSource(VST_CAMERA)); // nothing bound
    EXPECT_TRUE(trace.Take().empty());
}

TEST_F(MixBindingTest, ABindingWithoutAnyRenderLeavesTheStreamTypeFree)
{
    MediaCall* call = StartedCall(1, false);
    trace.Take();
    EXPECT_EQ(-1, manager->BindMixSource(VST_CAMERA, &mixer));
    EXPECT_FALSE(manager->HasMixer());
    EXPECT_TRUE(trace.Take().empty());
    // Nothing blocks the stream type: the capture command is not refused for
    // a mix source, and a binding with a render now works.
    tagVieCaptureSourceInfo none;
    none.m_ulSourceType = 9;
    EXPECT_EQ(-1, manager->StartCapture(VST_CAMERA, none, call));
    ASSERT_EQ(0, call->StartRender(VST_CAMERA, Target()));
    EXPECT_EQ(0, manager->BindMixSource(VST_CAMERA, &mixer));
    EXPECT_TRUE(manager->HasMixer());
}

TEST_F(MixBindingTest, TheMixSourceTakesEveryQueueAndFeedsTheFirstCall)
{
    MediaCall* one = StartedCall(1, true);
    MediaCall* two = StartedCall(2, true);
    IVideoRender* local = ICaptureDeviceAccess::CreateRenderDevice();
    ASSERT_NE(nullptr, local);
    manager->AddLocalRender(local);
    manager->AddLocalRender(local);
    EXPECT_TRUE(manager->LocalRenderExisted(local));
    trace.Take();

    VieVideoHandle handle;
    handle._vie_handle = manager;
    IVideoMixSource* source = &mixer;
    ASSERT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_BIND_MIX_SOURCE, &source, 8));
    EXPECT_EQ((Lines{"AddImageQueue 1", "AddImageQueue 2", "AddImageQueue 0", "StartMixing",
                     "ch1.ConnectToFrameProvider"}),
              trace.Take());
    EXPECT_EQ(-1, manager->BindMixSource(VST_CAMERA, &mixer)); // bound already
    tagVieCaptureSourceInfo camera;
    EXPECT_EQ(10000, manager->StartCapture(VST_CAMERA, camera, one));

    // A render stopped and started again leaves and rejoins the mix.
    EXPECT_EQ(0, VieStreamCommand(&handle, 2, VST_CAMERA, VSC_STOP_RENDER, nullptr, 0));
    tagRenderWindowWithCoordinate target = Target();
    EXPECT_EQ(0, VieStreamCommand(&handle, 2, VST_CAMERA, VSC_START_RENDER, &target, sizeof target));
    EXPECT_EQ((Lines{"RemoveImageQueue", "ch2.DisconnectToDelivery", "ch2.ConnectToDelivery", "AddImageQueue 2"}),
              trace.Take());

    EXPECT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_UNBIND_MIX_SOURCE, nullptr, 0));
    EXPECT_EQ((Lines{"StopMixing", "RemoveImageQueue", "RemoveImageQueue", "RemoveImageQueue",
                     "ch1.DisconnectToFrameProvider"}),
              trace.Take());
    EXPECT_FALSE(manager->HasMixer());
    (void)two;
    manager->RemoveLocalRender(local);
    EXPECT_FALSE(manager->LocalRenderExisted(local));
    local->StopRender();
    ICaptureDeviceAccess::ReleaseRenderDevice(local);
}

TEST_F(MixBindingTest, AFailedConnectionUndoesTheWholeBinding)
{
    StartedCall(1, true);
    trace.Take();
    trace.results["ch1.ConnectToFrameProvider"] = 10005;
    EXPECT_EQ(10005, manager->BindMixSource(VST_CAMERA, &mixer));
    EXPECT_FALSE(manager->HasMixer());
    EXPECT_EQ((Lines{"AddImageQueue 1", "StartMixing", "ch1.ConnectToFrameProvider", "StopMixing",
                     "RemoveImageQueue"}),
              trace.Take());
}

TEST_F(MixBindingTest, TheLastStreamOfTheTypeStopsTheMixSource)
{
    MediaCall* call = StartedCall(1, true);
    ASSERT_EQ(0, manager->BindMixSource(VST_CAMERA, &mixer));
    trace.Take();
    ASSERT_TRUE(call->DestoryStream(VST_CAMERA));
    EXPECT_FALSE(manager->HasMixer());
    EXPECT_EQ((Lines{"StopMixing", "ch1.DisconnectToFrameProvider", "ch1.DisconnectToDelivery", "ch1.Stop 3",
                     "DestroyChannel ch1"}),
              trace.Take());
}
} // namespace

namespace
{
// An on-screen display over a window: a bitmap the display refuses is the
// caller's failure, a good one is drawn, none clears it.
TEST(VieOnScreenDisplay, TheDisplaysRefusalIsReported)
{
    webrtc::MemoryRenderSurface surface(64, 48);
    IOnScreenDisplay* osd = nullptr;
    ASSERT_EQ(0, VieCreateOnScreenDisplay(&osd, static_cast<webrtc::VideoRenderSurface*>(&surface)));
    ASSERT_NE(nullptr, osd);
    tagRenderCoordinate corner;
    corner.m_fRight = 0.25f;
    corner.m_fBottom = 0.25f;
    uint32_t pixels[4] = {0xff0000ffu, 0xff0000ffu, 0xff0000ffu, 0xff0000ffu};
    OSDBitmapData good;
    good.word[0] = reinterpret_cast<uintptr_t>(pixels);
    good.word[1] = 2;
    good.word[2] = 2;
    good.word[3] = 8;
    good.value = 255;
    OSDBitmapData narrowRows = good;
    narrowRows.word[3] = 4; // rows shorter than their pixels
    EXPECT_EQ(-1, VieOnScreenDisplaySetBitmap(osd, &narrowRows, &corner));
    EXPECT_EQ(0, VieOnScreenDisplaySetBitmap(osd, &good, &corner));
    EXPECT_EQ(0, VieOnScreenDisplaySetBitmap(osd, nullptr, &corner));
    EXPECT_EQ(-1, VieOnScreenDisplaySetBitmap(osd, &good, nullptr));
    ASSERT_EQ(0, VieDestroyOnScreenDisplay(&osd));
    EXPECT_EQ(nullptr, osd);
    EXPECT_EQ(-1, VieDestroyOnScreenDisplay(&osd));
}
} // namespace
