// A whole video call through the Vie* functions alone, over loopback: the
// synthetic camera as a capture source previewed into a memory surface, one
// call sending it and another receiving it into a second surface, the
// statistics, a snapshot file and a recording that ffprobe reads, and the
// loop-back test function.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>
#include <string>

#include "loopback_socket.h"
#include "mediaapi/VieApi.h"
#include "test_folder.h"
#include "wait_until.h"
#include "webrtc/video_render.h"

namespace
{
std::string Run(const std::string& cmd)
{
    std::string out;
    FILE* p = popen((cmd + " 2>/dev/null").c_str(), "r");
    if (p == nullptr)
        return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof(buf), p)) > 0)
        out.append(buf, n);
    pclose(p);
    return out;
}

void OnEvent(int, int, int, int, const void*) {}

// What the recording callback receives (its user pointer is the handle's).
struct Recording
{
    std::mutex lock;
    std::string bytes;
    int frames = 0;
    int key_frames = 0;
    int first_key = -1;
    bool Has(int key_frames_wanted, int frames_wanted)
    {
        std::lock_guard<std::mutex> l(lock);
        return key_frames >= key_frames_wanted && frames >= frames_wanted;
    }
    std::string Describe()
    {
        std::lock_guard<std::mutex> l(lock);
        return std::to_string(frames) + " frames recorded, " + std::to_string(key_frames) + " key frames, the first at " +
               std::to_string(first_key);
    }
    // Before a recording starts: nothing of an earlier run of the test.
    void Clear()
    {
        std::lock_guard<std::mutex> l(lock);
        bytes.clear();
        frames = 0;
        key_frames = 0;
        first_key = -1;
    }
};
Recording g_recording;

void OnRecord(const unsigned char* data, unsigned long length, int key_frame, void*)
{
    std::lock_guard<std::mutex> l(g_recording.lock);
    g_recording.bytes.append(reinterpret_cast<const char*>(data), length);
    if (key_frame != 0 && g_recording.first_key < 0)
        g_recording.first_key = g_recording.frames;
    g_recording.key_frames += key_frame != 0 ? 1 : 0;
    ++g_recording.frames;
}

tagVideoCodecInfo H264At320x240()
{
    tagVideoCodecInfo c;
    c.m_ulCodec = VCT_H264;
    c.m_ucPayloadType = 96;
    c.m_ulBitRate = 512000;
    c.m_ulFrameRate = 30;
    c.m_ulSize = 320u << 16 | 240u;
    c.m_ulGopLength = 15;
    c.m_ulPacketMtu = 1200;
    c.m_ulSingleNal = 0;
    c.m_ulProfile = VEP_BASELINE;
    return c;
}

// One end of the loopback call: its own ports, the peer's as remote.
tagVideoStreamParams StreamParams(uint16_t local, uint16_t remote)
{
    tagVideoStreamParams p;
    p.m_ulQualityPolicy = VQP_ADAPTIVE;
    p.m_stSendDefault = H264At320x240();
    p.m_stRecvDefault = H264At320x240();
    p.m_arSendCodecs[0] = H264At320x240();
    p.m_arRecvCodecs[0] = H264At320x240();
    p.m_ulSendCodecNum = 1;
    p.m_ulRecvCodecNum = 1;
    static const char kLoopback[] = "127.0.0.1";
    p.m_stTransport.m_pLocalAddr = kLoopback;
    p.m_stTransport.m_ulLocalAddrLen = sizeof kLoopback - 1;
    p.m_stTransport.m_usLocalRtpPort = local;
    p.m_stTransport.m_pRemoteAddr = kLoopback;
    p.m_stTransport.m_ulRemoteAddrLen = sizeof kLoopback - 1;
    p.m_stTransport.m_usRemoteRtpPort = remote;
    p.m_ulKeyRequestMethod = KFR_METHOD_3;
    return p;
}

std::string ProbeEntries(const std::string& format, const std::string& path, const std::string& entries)
{
    return Run("ffprobe -v error -f " + format + " -show_entries " + entries + " -of csv=p=0 '" + path + "'");
}

class VieLoopbackCall : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        setenv("CONFCLIENT_SYNTHETIC_CAMERA", "1", 1);
        ASSERT_EQ(0, VieStartUp());
        tagVieInitParams init;
        init.m_ulSnapshotEnable = 1;
        init.m_ulSnapshotSize = 320u << 16 | 240u;
        ASSERT_EQ(0, VieInitialize(OnEvent, &init));
    }
    static void TearDownTestSuite()
    {
        EXPECT_EQ(0, VieUninitialize());
        EXPECT_EQ(0, VieShutDown());
    }

    // The unique id of the synthetic camera among the listed cameras.
    static std::string SyntheticCamera()
    {
        static tagVideoDeviceInfo devices[16];
        unsigned long count = 0;
        if (EnumCaptureDevicesUniqueName(16, devices, &count) != 0)
            return {};
        for (unsigned long i = 0; i < count; ++i)
        {
            const std::string id(devices[i].m_szUniqueId, devices[i].m_ulUniqueIdLen);
            if (id == "synthetic:testsrc2")
                return id;
        }
        return {};
    }

    static tagVieCaptureSourceInfo CameraSource(const std::string& id)
    {
        tagVieCaptureSourceInfo info;
        info.m_stFormat.m_ulWidth = 320;
        info.m_stFormat.m_ulHeight = 240;
        info.m_stFormat.m_ulMaxFps = 30;
        info.m_stFormat.m_ulRawType = kVideoI420;
        info.m_ulSourceType = kCapturedSourceCamera;
        std::memcpy(info.m_szText, id.data(), id.size());
        info.m_iTextLength = static_cast<int32_t>(id.size());
        return info;
    }
};

TEST_F(VieLoopbackCall, CameraVideoCrossesTheCallAndIsPreviewedSnapshotAndRecorded)
{
    testFolder dir;
    ASSERT_FALSE(dir.path().empty());
    const std::string camera = SyntheticCamera();
    ASSERT_EQ("synthetic:testsrc2", camera);
    tagVideoDeviceCaptureCapability caps[32];
    unsigned long ncaps = 0;
    ASSERT_EQ(0, EnumCaptureCapbilityByUniqueName(camera.data(), static_cast<unsigned>(camera.size()), 32, caps, &ncaps));
    ASSERT_GT(ncaps, 0u);

    VieVideoHandle handle;
    ASSERT_EQ(0, VieStartVideo(nullptr, nullptr, &handle));
    ASSERT_NE(nullptr, handle._vie_handle);
    ASSERT_EQ(0, VieSetOutgoingBandwidth(&handle, 2000000));

    // The local preview: a capture source of the camera into a memory surface.
    const tagVieCaptureSourceInfo source = CameraSource(camera);
    ICaptureSource* preview = nullptr;
    ASSERT_EQ(0, VieCreateCaptureSource(&preview, &source));
    ASSERT_EQ(0, VieCapSourceStart(preview));
    webrtc::MemoryRenderSurface previewSurface(320, 240);
    void* previewWindow = static_cast<webrtc::VideoRenderSurface*>(&previewSurface);
    tagRenderCoordinate whole;
    ASSERT_EQ(0, VieCapSourceAddPreview(preview, previewWindow, &whole, 0, 0));
    ASSERT_TRUE(WAIT_UNTIL(previewSurface.Presents() >= 3));

    // Two calls of the handle on loopback: 1 sends the camera to 2, each on
    // an RTP and RTCP pair of its own, from below the ephemeral range (a
    // port from it can go to another test's connection before the call binds
    // it).
    const int pairs = testSupport::freeListenPorts(4);
    ASSERT_GT(pairs, 0);
    const uint16_t portA = static_cast<uint16_t>(pairs);
    const uint16_t portB = static_cast<uint16_t>(pairs + 2);
    const tagVideoStreamParams paramsA = StreamParams(portA, portB);
    const tagVideoStreamParams paramsB = StreamParams(portB, portA);
    ASSERT_EQ(0, VieCreateStream(&handle, 1, VST_CAMERA, &paramsA));
    ASSERT_EQ(0, VieCreateStream(&handle, 2, VST_CAMERA, &paramsB));
    ASSERT_EQ(0, VieStartStream(&handle, 2, VST_CAMERA, VSO_BOTH));
    ASSERT_EQ(0, VieStartStream(&handle, 1, VST_CAMERA, VSO_BOTH));

    webrtc::MemoryRenderSurface remoteSurface(320, 240);
    tagRenderWindowWithCoordinate target;
    target.m_pWindow = static_cast<webrtc::VideoRenderSurface*>(&remoteSurface);
    ASSERT_EQ(0, VieStreamCommand(&handle, 2, VST_CAMERA, VSC_START_RENDER, &target, sizeof target));
    tagVieCaptureSourceInfo capture = CameraSource(camera);
    ASSERT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_START_CAPTURE, &capture, sizeof capture));
    ASSERT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_REQUEST_KEY_FRAME, nullptr, 0));

    ASSERT_TRUE(WAIT_UNTIL(remoteSurface.Presents() >= 5));
    // testsrc2 is colourful: the middle of the received picture is not black.
    EXPECT_NE(0u, remoteSurface.Pixel(160, 120) & 0x00ffffffu);

    tagVideoStreamStats recv;
    ASSERT_EQ(0, VieStreamCommand(&handle, 2, VST_CAMERA, VSC_GET_RECV_STATIS, &recv, sizeof recv));
    EXPECT_EQ(static_cast<uint32_t>(VCT_H264), recv.m_ulCodec);

    // The snapshot: a picture of the camera at the size VieInitialize asked for.
    const std::string snapshot = dir / "snapshot.jpg";
    ASSERT_TRUE(WAIT_UNTIL(VieSnapShotToFile(&handle, snapshot.c_str()) == 0));
    EXPECT_EQ("320,240\n", ProbeEntries("image2", snapshot, "stream=width,height"));

    // The recording of the encoded camera video, from its first key frame.
    tagVideoRecordParam record;
    record.m_ulCodec = VCT_H264;
    record.m_ulSize = 320u << 16 | 240u;
    record.m_ulFrameRate = 30;
    g_recording.Clear();
    ASSERT_EQ(0, VieStartRecord(&handle, OnRecord, &record));
    EXPECT_EQ(-1, VieStartRecord(&handle, OnRecord, &record));
    // It starts at a key frame. The encoder makes the next one only when asked
    // (a far end's request): asked here, once the recording runs, so that the
    // recording holds two whatever the start-up's own requests did.
    ASSERT_TRUE(WAIT_UNTIL(g_recording.Has(1, 1))) << g_recording.Describe();
    ASSERT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_REQUEST_KEY_FRAME, nullptr, 0));
    ASSERT_TRUE(WAIT_UNTIL(g_recording.Has(2, 40))) << g_recording.Describe();
    EXPECT_EQ(0, VieStopRecord(&handle));
    std::string recorded;
    {
        std::lock_guard<std::mutex> l(g_recording.lock);
        EXPECT_EQ(0, g_recording.first_key);
        recorded = g_recording.bytes;
    }
    const std::string h264 = dir / "record.h264";
    testFolder::writeAll(h264, recorded);
    EXPECT_EQ("h264,320,240\n", ProbeEntries("h264", h264, "stream=codec_name,width,height"));
    std::istringstream frames(ProbeEntries("h264", h264, "frame=key_frame"));
    int decoded = 0, keys = 0;
    for (std::string line; std::getline(frames, line);)
    {
        ++decoded;
        keys += line.rfind("1", 0) == 0 ? 1 : 0;
    }
    EXPECT_GE(decoded, 30);
    EXPECT_GE(keys, 2);

    // Hold and release of the sending stream, then the end of the call.
    EXPECT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_ACTIVE_HOLD, nullptr, 0));
    EXPECT_EQ(0, VieStreamCommand(&handle, 1, VST_CAMERA, VSC_UNHOLD, nullptr, 0));
    EXPECT_EQ(0, VieStreamCommand(&handle, 2, VST_CAMERA, VSC_STOP_RENDER, nullptr, 0));
    const int shown = remoteSurface.Presents();
    EXPECT_EQ(0, VieStopStream(&handle, 1, VST_CAMERA));
    EXPECT_EQ(0, VieDestroyStream(&handle, 1, VST_CAMERA));
    EXPECT_EQ(0, VieDestroyStream(&handle, 2, VST_CAMERA));
    EXPECT_EQ(-1, VieStartStream(&handle, 2, VST_CAMERA, VSO_BOTH));
    EXPECT_EQ(shown, remoteSurface.Presents());

    // The preview outlives the call's capture of the same camera.
    const int previewed = previewSurface.Presents();
    EXPECT_TRUE(WAIT_UNTIL(previewSurface.Presents() > previewed + 2));
    EXPECT_EQ(0, VieCapSourceRemovePreview(preview, previewWindow));
    EXPECT_EQ(0, VieDestroyCaptureSource(&preview));
    EXPECT_EQ(nullptr, preview);
    EXPECT_EQ(0, VieStopVideo(&handle));
    EXPECT_EQ(-1, VieStopVideo(&handle));
}

TEST_F(VieLoopbackCall, TheLoopBackTestRunsOnceAtATime)
{
    tagVideoLoopBackParam lb;
    lb.m_ulPattern = 1;
    lb.m_ulSize = 320u << 16 | 240u;
    lb.m_ulFrameRate = 15;
    ASSERT_EQ(0, VieStartLoopBackTest(&lb));
    EXPECT_EQ(-1, VieStartLoopBackTest(&lb));
    EXPECT_EQ(0, VieStopLoopBackTest());
    EXPECT_EQ(-1, VieStopLoopBackTest());
    lb.m_ulPattern = 0;
    EXPECT_EQ(0, VieStartLoopBackTest(&lb));
    EXPECT_EQ(0, VieStopLoopBackTest());
}

TEST_F(VieLoopbackCall, LocalUtilitiesAnswerAfterInitialisation)
{
    int w = 0, h = 0, fr = 0;
    EXPECT_EQ(0, VieGetDisplayConfiguration(0, &w, &h, &fr));
    EXPECT_EQ(1920, w);
    EXPECT_EQ(1080, h);
    EXPECT_EQ(30, fr);
    EXPECT_EQ(0, VieGetCaptureConfiguration(1, &w, &h));
    EXPECT_EQ(0, VieSetLoopBackResolution(0, 65536 + 640, 480));
    tagVideoDisplayParam layout;
    layout.m_ulMode = 1;
    EXPECT_EQ(0, VieLocalVideoDisplay(0, &layout));
    layout.m_ulMode = 0;
    EXPECT_EQ(-1, VieLocalVideoDisplay(0, &layout));
    tagVideoOsdParam osd;
    osd.m_ulShow = 1;
    EXPECT_EQ(0, VieOsdOperation(&osd));
    tagVideoImageData image;
    EXPECT_EQ(0, VieMuteVideo(3, &image));
    EXPECT_EQ(0, VieUnmuteVideo(3));
    EXPECT_EQ(0, VieSetOutputSysLogLevel(2));

    VieVideoHandle handle;
    ASSERT_EQ(0, VieStartVideo(nullptr, nullptr, &handle));
    EXPECT_EQ(0, VieStartPlayback(&handle));
    EXPECT_EQ(-1, VieStartPlayback(&handle));
    EXPECT_EQ(-1, VieLocalVideoDisplay(0, &layout)); // the playback binds no display
    EXPECT_EQ(0, VieStopPlayback(&handle));
    EXPECT_EQ(-1, VieDataToPlayback(&handle, nullptr, 0, 0));
    EXPECT_EQ(-1, VieStopRecord(nullptr));
    EXPECT_EQ(0, VieStopRecord(&handle)); // no recording: not the caller's failure
    EXPECT_EQ(0, VieStopVideo(&handle));
}
} // namespace
