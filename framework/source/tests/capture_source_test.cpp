// Capture sources shared by equal records, their previews, and the camera
// capture a handle's calls share, over the real capture and render stations
// with the synthetic camera (an ffmpeg test pattern).
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "capture_source.h"
#include "engine_double.h"
#include "wait_until.h"
#include "webrtc/video_render.h"

namespace
{
const char kCamera[] = "synthetic:testsrc2";

tagVieCaptureSourceInfo Source(uint32_t type, const char* text, void* handle = nullptr)
{
    tagVieCaptureSourceInfo info;
    info.m_stFormat.m_ulWidth = 320;
    info.m_stFormat.m_ulHeight = 240;
    info.m_stFormat.m_ulMaxFps = 30;
    info.m_ulSourceType = type;
    info.m_pHandle = handle;
    if (text != nullptr)
    {
        info.m_iTextLength = static_cast<int32_t>(std::strlen(text));
        std::memcpy(info.m_szText, text, static_cast<size_t>(info.m_iTextLength));
    }
    return info;
}

class CaptureSourceTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
        ICaptureDeviceAccess::Init(nullptr);
    }
    static void TearDownTestSuite() { ICaptureDeviceAccess::Uninit(); }
    void TearDown() override { EXPECT_TRUE(ICaptureSource::_sources.empty()); }
};

TEST_F(CaptureSourceTest, EqualRecordsShareOneSourceUntilTheLastReference)
{
    const tagVieCaptureSourceInfo info = Source(kCapturedSourceCamera, kCamera);
    ICaptureSource* a = nullptr;
    ICaptureSource* b = nullptr;
    ASSERT_EQ(0, VieCreateCaptureSource(&a, &info));
    ASSERT_EQ(0, VieCreateCaptureSource(&b, &info));
    EXPECT_EQ(a, b);
    EXPECT_EQ(2, a->GetReferCount());
    EXPECT_EQ(1u, ICaptureSource::_sources.size());
    EXPECT_EQ(0, std::memcmp(&info, VieGetCaptureSourceInfo(a), sizeof info));

    webrtc::MemoryRenderSurface surface(320, 240);
    void* window = static_cast<webrtc::VideoRenderSurface*>(&surface);
    tagRenderCoordinate whole;
    EXPECT_EQ(-1, VieCapSourceAddPreview(a, window, &whole, 0, 0)); // not started: no capture
    ASSERT_EQ(0, VieCapSourceStart(a));
    ASSERT_EQ(0, VieCapSourceStart(b)); // started once
    ASSERT_EQ(0, VieCapSourceAddPreview(a, window, &whole, 1, 0));
    EXPECT_EQ(-1, VieCapSourceAddPreview(b, window, &whole, 0, 0)); // one preview per window
    ASSERT_TRUE(WAIT_UNTIL(surface.Presents() >= 2));
    EXPECT_EQ(0, VieCapSourceStop(a)); // frames keep flowing
    EXPECT_EQ(0, VieCapSourceUpdateImageOrientation(a, -90));
    EXPECT_EQ(0, VieCapSourceUpdateImageOrientation(a, 450));
    EXPECT_EQ(-1, VieCapSourceUpdateImageOrientation(a, 45));
    tagRenderCoordinate half;
    half.m_fRight = 0.5f;
    EXPECT_EQ(0, VieCapSourceUpdatePreviewCoordinate(a, window, &half));

    ICaptureSource* stale = a;
    ASSERT_EQ(0, VieDestroyCaptureSource(&a));
    EXPECT_EQ(nullptr, a);
    EXPECT_EQ(-1, VieDestroyCaptureSource(&a));
    EXPECT_EQ(1, b->GetReferCount());
    const int shown = surface.Presents();
    EXPECT_TRUE(WAIT_UNTIL(surface.Presents() > shown + 1));

    ASSERT_EQ(0, VieDestroyCaptureSource(&b));
    EXPECT_TRUE(ICaptureSource::_sources.empty());
    EXPECT_EQ(-1, ICaptureSource::DestroyInstance(stale)); // no longer registered
    const int last = surface.Presents();
    // The source's preview render is gone: a new source must start to draw again.
    ICaptureSource* c = nullptr;
    ASSERT_EQ(0, VieCreateCaptureSource(&c, &info));
    EXPECT_EQ(-1, VieCapSourceRemovePreview(c, window));
    EXPECT_EQ(last, surface.Presents());
    EXPECT_EQ(0, VieDestroyCaptureSource(&c));
}

TEST_F(CaptureSourceTest, ValidityAndEqualityOfRecords)
{
    int window = 0, other = 0;
    tagVieCaptureSourceInfo longWindow = Source(kCapturedSourceWindow, "w", &window);
    longWindow.m_iTextLength = 2049;
    tagVieCaptureSourceInfo negative = Source(kCapturedSourceCamera, "cam");
    negative.m_iTextLength = -1;
    tagVieCaptureSourceInfo beyond = Source(kCapturedSourceImageFile, "/x.png");
    beyond.m_iTextLength = 4096;
    struct Valid
    {
        const char* what;
        tagVieCaptureSourceInfo info;
        bool valid;
    };
    const Valid valid[] = {
        {"camera", Source(kCapturedSourceCamera, "cam"), true},
        {"camera without id", Source(kCapturedSourceCamera, nullptr), false},
        {"camera, negative length", negative, false},
        {"file, length beyond the field", beyond, false},
        {"window", Source(kCapturedSourceWindow, nullptr, &window), true},
        {"window without handle", Source(kCapturedSourceWindow, nullptr), false},
        {"window, text length 2049", longWindow, false},
        {"document", Source(kCapturedSourceDocument, nullptr, &window), true},
        {"document without provider", Source(kCapturedSourceDocument, nullptr), false},
        {"type 4", Source(4, "cam", &window), false},
    };
    for (const Valid& v : valid)
    {
        SCOPED_TRACE(v.what);
        EXPECT_EQ(v.valid, VieCaptureSourceImp::CheckParamValid(v.info));
        ICaptureSource* s = nullptr;
        EXPECT_EQ(v.valid ? 0 : -1, VieCreateCaptureSource(&s, &v.info));
        if (s != nullptr)
            ICaptureSource::DestroyInstance(s);
    }

    struct Same
    {
        const char* what;
        tagVieCaptureSourceInfo a, b;
        bool same;
    };
    const Same same[] = {
        {"same camera", Source(kCapturedSourceCamera, "cam1"), Source(kCapturedSourceCamera, "cam1"), true},
        {"id and a longer id", Source(kCapturedSourceCamera, "cam1"), Source(kCapturedSourceCamera, "cam10"), false},
        {"letter case", Source(kCapturedSourceImageFile, "/a.png"), Source(kCapturedSourceImageFile, "/A.png"), false},
        {"same window", Source(kCapturedSourceWindow, "x", &window), Source(kCapturedSourceWindow, "y", &window), true},
        {"other window", Source(kCapturedSourceWindow, nullptr, &window), Source(kCapturedSourceWindow, nullptr, &other), false},
        {"window and document", Source(kCapturedSourceWindow, nullptr, &window), Source(kCapturedSourceDocument, nullptr, &window), false},
    };
    for (const Same& s : same)
    {
        SCOPED_TRACE(s.what);
        EXPECT_EQ(s.same, VieCaptureSourceImp::SameSource(s.a, s.b));
    }
}

TEST_F(CaptureSourceTest, CamerasAreListedWithTheirCapabilitiesLargestFirst)
{
    tagVideoDeviceInfo devices[8];
    unsigned long count = 9;
    EXPECT_EQ(0, EnumCaptureDevicesUniqueName(0, devices, &count));
    EXPECT_EQ(0u, count);
    ASSERT_EQ(0, EnumCaptureDevicesUniqueName(8, devices, &count));
    ASSERT_GE(count, 1u);
    EXPECT_EQ(count, GetNumberOfVideoCaptureDevices());
    int found = -1;
    for (unsigned long i = 0; i < count; ++i)
        if (std::string(devices[i].m_szUniqueId, devices[i].m_ulUniqueIdLen) == kCamera)
            found = static_cast<int>(i);
    ASSERT_GE(found, 0);
    ASSERT_GT(devices[found].m_ulCapabilityNum, 1u);
    tagVideoDeviceCaptureCapability caps[64];
    unsigned long n = 0;
    ASSERT_EQ(0, EnumCaptureCapbilityByUniqueName(kCamera, sizeof kCamera - 1, 64, caps, &n));
    ASSERT_EQ(devices[found].m_ulCapabilityNum, n);
    for (unsigned long i = 1; i < n; ++i)
        EXPECT_GE(caps[i - 1].m_ulWidth * caps[i - 1].m_ulHeight, caps[i].m_ulWidth * caps[i].m_ulHeight);
    EXPECT_NE(static_cast<uint32_t>(kVideoUnknown), caps[0].m_ulRawType);
    EXPECT_EQ(0, EnumCaptureCapbilityByUniqueName(kCamera, sizeof kCamera - 1, 1, caps, &n));
    EXPECT_EQ(1u, n);
}

// The camera capture of a handle is shared by the calls that send camera
// video: a call that goes leaves it running for the others.
TEST_F(CaptureSourceTest, TheCameraCaptureOutlivesAllButTheLastCallThatSendsIt)
{
    ManagerFixture f;
    MediaCallManager& m = *f.manager;
    MediaCall* one = m.CreateCall(1);
    MediaCall* two = m.CreateCall(2);
    ASSERT_TRUE(one->CreateStream(VST_CAMERA, TestStreamParams()));
    ASSERT_TRUE(two->CreateStream(VST_CAMERA, TestStreamParams()));
    const tagVieCaptureSourceInfo camera = Source(kCapturedSourceCamera, kCamera);
    EXPECT_EQ(10000, m.StartCapture(VST_CAMERA, camera, one)); // created, not started
    EXPECT_EQ(-1, m.SetCameraOrientation(90));
    ASSERT_TRUE(one->StartStream(VST_CAMERA, VSO_BOTH));
    ASSERT_TRUE(two->StartStream(VST_CAMERA, VSO_BOTH));
    f.trace.Take();
    ASSERT_EQ(0, m.StartCapture(VST_CAMERA, camera, one));
    EXPECT_TRUE(m.CaptureExisted(VST_CAMERA));
    EXPECT_EQ(0, m.SetCameraOrientation(270));
    EXPECT_EQ(-1, m.SetCameraOrientation(45));
    EXPECT_EQ((std::vector<std::string>{"ch1.ConnectToFrameProvider"}), f.trace.Take());

    ASSERT_TRUE(one->DestoryStream(VST_CAMERA));
    EXPECT_TRUE(m.CaptureExisted(VST_CAMERA));
    EXPECT_EQ((std::vector<std::string>{"ch1.Stop 3", "DestroyChannel ch1"}), f.trace.Take());
    ASSERT_TRUE(two->DestoryStream(VST_CAMERA));
    EXPECT_FALSE(m.CaptureExisted(VST_CAMERA));
    EXPECT_EQ(-1, m.StopCapture(VST_CAMERA, two, true)); // the entry is gone
    EXPECT_EQ((std::vector<std::string>{"ch2.DisconnectToFrameProvider", "ch2.Stop 3", "DestroyChannel ch2"}),
              f.trace.Take());
}
} // namespace
