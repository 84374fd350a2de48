// The converters from the flat API's records to the engine's, as tables, and
// the library's exported names.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <set>
#include <string>

#include "capture_device_access.h"
#include "vie_convert.h"

namespace
{
TEST(VieConverters, EnumerationsMapAsTheEngineExpects)
{
    struct Row
    {
        const char* what;
        uint32_t (*convert)(uint32_t);
        uint32_t in;
        uint32_t out;
    };
    // clang-format off
    const Row rows[] = {
        {"frame rate 0", [](uint32_t v) -> uint32_t { return QxsFramerateConvert(v); }, 0, FR_5},
        {"frame rate 5", [](uint32_t v) -> uint32_t { return QxsFramerateConvert(v); }, 5, FR_5},
        {"frame rate 6", [](uint32_t v) -> uint32_t { return QxsFramerateConvert(v); }, 6, FR_10},
        {"frame rate 30", [](uint32_t v) -> uint32_t { return QxsFramerateConvert(v); }, 30, FR_30},
        {"frame rate 31", [](uint32_t v) -> uint32_t { return QxsFramerateConvert(v); }, 31, FR_60},
        {"frame rate 120", [](uint32_t v) -> uint32_t { return QxsFramerateConvert(v); }, 120, FR_60},
        {"codec VP8", [](uint32_t v) -> uint32_t { return QxsCodecTypeConvert(v); }, VCT_VP8, QXS_VIDEO_CODEC_VP8},
        {"codec 4", [](uint32_t v) -> uint32_t { return QxsCodecTypeConvert(v); }, 4, 8},
        {"engine codec 6", [](uint32_t v) { return VieCodecTypeConvert(static_cast<QXS_VIDEO_CODEC_TYPE>(v)); }, 6, VCT_VP8},
        {"engine codec 8", [](uint32_t v) { return VieCodecTypeConvert(static_cast<QXS_VIDEO_CODEC_TYPE>(v)); }, 8, VCT_UNKNOWN},
        {"engine codec 5", [](uint32_t v) { return VieCodecTypeConvert(static_cast<QXS_VIDEO_CODEC_TYPE>(v)); }, 5, VCT_UNKNOWN},
        {"stream type 2", [](uint32_t v) -> uint32_t { return QxsStreamTypeConvert(static_cast<tagVIDEO_STREAM_TYPE>(v)); }, 2, VSP_CONTENT_VIDEO},
        {"stream type 0", [](uint32_t v) -> uint32_t { return QxsStreamTypeConvert(static_cast<tagVIDEO_STREAM_TYPE>(v)); }, 0, VSP_CAMERA_VIDEO},
        {"orientation 0", [](uint32_t v) -> uint32_t { return QxsOrientTypeConvert(v); }, 0, 3},
        {"orientation 2", [](uint32_t v) -> uint32_t { return QxsOrientTypeConvert(v); }, 2, 2},
        {"policy 7", QxsVideoPolicyConvert, 7, 1},
        {"policy 3", QxsVideoPolicyConvert, 3, 3},
        {"input 2", QxsInputTypeConvert, 2, 0},
        {"input 1", QxsInputTypeConvert, 1, 1},
        {"profile 5", [](uint32_t v) -> uint32_t { return QxsEncodingProfileConvert(v); }, 5, QXS_PROFILE_UNKNOWN},
        {"engine profile 9", VieEncodingProfileConvert, 9, VEP_UNKNOWN},
        {"key request 5", QxsKeyRequestMethodConvert, 5, 0},
        {"key request 4", QxsKeyRequestMethodConvert, 4, 4},
        {"suite 6", QxsEncryptTypeConvert, 6, 0},
        {"suite 5, an H.323 channel's key", QxsEncryptTypeConvert, ENCRYPT_H235_AES128_CBC, QXS_H235_AES128_CBC},
        {"suite 2", QxsEncryptTypeConvert, 2, 2},
        {"image format 3", QxsImageFormatConvert, 3, 0},
        {"image format 2", QxsImageFormatConvert, 2, 2},
        {"raw 4", [](uint32_t v) -> uint32_t { return VideoDataTypeCast::QxsRawTypeCast(v); }, 4, 4},
        {"raw 5", [](uint32_t v) -> uint32_t { return VideoDataTypeCast::QxsRawTypeCast(v); }, 5, 6},
        {"raw 12", [](uint32_t v) -> uint32_t { return VideoDataTypeCast::QxsRawTypeCast(v); }, 12, 13},
        {"raw 13", [](uint32_t v) -> uint32_t { return VideoDataTypeCast::QxsRawTypeCast(v); }, 13, 15},
        {"engine raw 5", [](uint32_t v) { return ICaptureDeviceAccess::ConvertInternalRawTypeToExternal(static_cast<QXS_VIDEOCON_FRAME_TYPE>(v)); }, 5, 99},
        {"engine raw 14", [](uint32_t v) { return ICaptureDeviceAccess::ConvertInternalRawTypeToExternal(static_cast<QXS_VIDEOCON_FRAME_TYPE>(v)); }, 14, 13},
        {"engine raw 6", [](uint32_t v) { return ICaptureDeviceAccess::ConvertInternalRawTypeToExternal(static_cast<QXS_VIDEOCON_FRAME_TYPE>(v)); }, 6, 5},
        {"engine raw 15", [](uint32_t v) { return ICaptureDeviceAccess::ConvertInternalRawTypeToExternal(static_cast<QXS_VIDEOCON_FRAME_TYPE>(v)); }, 15, 99},
    };
    // clang-format on
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.what);
        EXPECT_EQ(r.out, r.convert(r.in));
    }
}

TEST(VieConverters, RecordsCarryTheirFields)
{
    const QXS_VIDEO_SIZE_TYPE hd = QxsSizeConvert(1920u << 16 | 1080u);
    EXPECT_EQ(1920u, hd.m_ulWidth);
    EXPECT_EQ(1080u, hd.m_ulHeight);
    EXPECT_EQ(QXS_VIDEO_SIZE_TYPE(0, 0), QxsSizeConvert(0));

    tagVideoCodecInfo api;
    api.m_ulCodec = VCT_H263P;
    api.m_ucPayloadType = 34;
    api.m_ulBitRate = 384000;
    api.m_ulFrameRate = 12;
    api.m_ulSize = 352u << 16 | 288u;
    api.m_ulGopLength = 60;
    api.m_ulPacketMtu = 1400;
    api.m_ulSingleNal = 0;
    api.m_ulProfile = 2;
    QxsVideoCodecInfo engine;
    engine.m_ucFecPayloadType = 99;
    QxsVideoCodecInfoConvert(api, engine);
    EXPECT_EQ(QXS_VIDEO_CODEC_H263P, engine.m_enCodecType);
    EXPECT_EQ(34, engine.m_ucPayloadType);
    EXPECT_EQ(117, engine.m_ucFecPayloadType);
    EXPECT_EQ(QXS_PACKETIZED_NON_INTERLEAVED, engine.m_enPacketizedMode);
    EXPECT_EQ(FR_15, engine.m_enFrameRate);
    EXPECT_EQ(352u, engine.m_stVideoSize.m_ulWidth);
    EXPECT_EQ(60u, engine.m_ulGopLen);
    EXPECT_EQ(1400u, engine.m_ulPacketMtuSize);
    EXPECT_EQ(384000u, engine.m_ulBitRate);
    api.m_ulSingleNal = 1;
    QxsVideoCodecInfoConvert(api, engine);
    EXPECT_EQ(QXS_PACKETIZED_SINGLE_NAL, engine.m_enPacketizedMode);

    tagTransportParams tp;
    tp.m_pLocalAddr = "10.0.0.1";
    tp.m_ulLocalAddrLen = 8;
    tp.m_usLocalRtpPort = 5000;
    tp.m_usLocalRtcpPort = 5001;
    tp.m_pRemoteAddr = "10.0.0.2";
    tp.m_ulRemoteAddrLen = 8;
    tp.m_usRemoteRtpPort = 6000;
    QxsAddressInfo remote, local;
    QxsAddressConvert(tp, remote, local);
    EXPECT_EQ(tp.m_pRemoteAddr, remote.m_pIpAddr);
    EXPECT_EQ(6000, remote.m_usRtpPort);
    EXPECT_EQ(tp.m_pLocalAddr, local.m_pIpAddr);
    EXPECT_EQ(5001, local.m_usRtcpPort);

    unsigned char k1[30] = {1}, k2[46] = {2};
    tagEncryptParams enc{7, 1, k1, 30, 9, k2, 46};
    QxsStreamEncryptInfo srtp;
    QxsEncryptInfoConvert(enc, srtp);
    EXPECT_EQ(1u, srtp.m_bEnabled);
    EXPECT_EQ(1u, srtp.m_enSendSuite);
    EXPECT_EQ(0u, srtp.m_enRecvSuite);
    EXPECT_EQ(k2, srtp.m_pRecvKey);
    EXPECT_EQ(46u, srtp.m_ulRecvKeyLen);

    tagVideoDisplayParam disp{1, 4, 2, 1, 7, {{10, 20, 30, 40}}};
    QxsVideoDisplayInfo info;
    VieDispInfoCast(disp, VSP_CONTENT_VIDEO, info);
    EXPECT_TRUE(info.m_bPreview);
    EXPECT_TRUE(info.m_bOlc);
    EXPECT_EQ(1, info.m_iDisplayDevice);
    EXPECT_EQ(1u, info.m_uiPreviewSource);
    EXPECT_EQ(4u, info.m_uiWinCount);
    const unsigned int coords[5] = {10, 20, 0, 30, 40};
    EXPECT_EQ(0, std::memcmp(coords, info.m_stCoordinate.m_uiValues, sizeof coords));
}

TEST(VieConverters, TheCapabilityTextReachesTheEngineTerminated)
{
    tagVideoStreamParams p;
    QxsVideoRtcpParamsInfo rtcp;
    QxsRtcpParamsConvert(p, rtcp);
    EXPECT_EQ(1ull, rtcp.m_ulRtcpCapset);
    EXPECT_EQ('\0', rtcp.m_stPrivCaps.m_arVideoCapacityParams[0]);

    std::strcpy(p.m_stPrivCapset.m_szCapset, "zr-capset=15");
    std::strcpy(p.m_stPrivCapset.m_szEncodingName, "da-zor");
    p.m_stPrivCapset.m_ulClockRate = 90000;
    p.m_ulMode = 1;
    p.m_ulKeepAliveEnable = 5;
    p.m_ucKeepAlivePayloadType = 20;
    p.m_ulKeyRequestMethod = 9;
    QxsRtcpParamsConvert(p, rtcp);
    EXPECT_EQ(static_cast<unsigned long long>(-2147483648ll), rtcp.m_ulRtcpCapset);
    EXPECT_STREQ("zr-capset=15", rtcp.m_stPrivCaps.m_arVideoCapacityParams);
    EXPECT_STREQ("da-zor", rtcp.m_stPrivCaps.m_arEncodingrName);
    EXPECT_EQ(1u, rtcp.m_enFlowCtrlMode);
    EXPECT_TRUE(rtcp.m_stKeepAlive.m_bEnabled);
    EXPECT_EQ(20, rtcp.m_stKeepAlive.m_ucPayloadType);
    EXPECT_EQ(0u, rtcp.m_enKeyRequestMethod);

    // Texts that fill their fields without NUL: cut by one byte, terminated.
    std::memset(p.m_stPrivCapset.m_szCapset, 'c', sizeof p.m_stPrivCapset.m_szCapset);
    std::memset(p.m_stPrivCapset.m_szEncodingName, 'n', sizeof p.m_stPrivCapset.m_szEncodingName);
    QxsRtcpParamsConvert(p, rtcp);
    EXPECT_EQ(1023u, strnlen(rtcp.m_stPrivCaps.m_arVideoCapacityParams, 1024));
    EXPECT_EQ(127u, strnlen(rtcp.m_stPrivCaps.m_arEncodingrName, 128));
}

TEST(VieConverters, LocalSourceRecords)
{
    QxsVideoSourceParams params;
    params.m_stSize = QXS_VIDEO_SIZE_TYPE(1, 1);
    EXPECT_EQ(0, VieVideoSourceParamCast(nullptr, params));
    EXPECT_EQ(0u, params.m_uiSourceType);
    EXPECT_EQ(1u, params.m_stSize.m_ulWidth);

    tagVieVideoCaptureInfo camera{0, 640u << 16 | 480u, 0, nullptr};
    EXPECT_EQ(0, VieVideoSourceParamCast(&camera, params));
    EXPECT_EQ(1u, params.m_uiSourceType);
    EXPECT_EQ(480u, params.m_stSize.m_ulHeight);

    tagVieVideoCaptureInfo file{1, 0, 0, "/tmp/picture.png"};
    EXPECT_EQ(0, VieVideoSourceParamCast(&file, params));
    EXPECT_EQ(2u, params.m_uiSourceType);
    EXPECT_EQ(16u, params.m_uiPathLength);
    for (const char* bad : {static_cast<const char*>(nullptr), ""})
    {
        tagVieVideoCaptureInfo noPath{1, 0, 0, bad};
        EXPECT_EQ(-1, VieVideoSourceParamCast(&noPath, params));
    }
    tagVieVideoCaptureInfo other{2, 0, 0, "x"};
    EXPECT_EQ(-1, VieVideoSourceParamCast(&other, params));

    tagVideoDeviceCaptureCapability cap{1280, 720, 30, kVideoNV12, 40, 90, true};
    QxsVideoCaptureCapability engine;
    VideoDataTypeCast::CaptureCapabilityCast(cap, engine);
    EXPECT_EQ(1280u, engine.width);
    EXPECT_EQ(QXS_VIDEOCON_NV12, engine.rawType);
    EXPECT_EQ(90u, engine.orientation);
    EXPECT_EQ(1, engine.interlaced);

    // Larger pictures first; products are compared as unsigned 32-bit values.
    tagVideoDeviceCaptureCapability small{320, 240}, large{1280, 720};
    EXPECT_TRUE(ICaptureDeviceAccess::CapabilityLessCompare(large, small));
    EXPECT_FALSE(ICaptureDeviceAccess::CapabilityLessCompare(small, small));
}

TEST(VieExports, PrivateCapabilityAndItsMissingRecord)
{
    EXPECT_EQ(-1, VieGetPrivateCapset(nullptr));
    tagVideoPrivateCapset caps;
    ASSERT_EQ(0, VieGetPrivateCapset(&caps));
    EXPECT_EQ(117, caps.m_ucPayloadType);
    EXPECT_STREQ("da-zor", caps.m_szEncodingName);
    EXPECT_EQ(90000u, caps.m_ulClockRate);
    EXPECT_STREQ("zr-capset=15;zr-ver=1;zr-ext=19", caps.m_szCapset);
}

TEST(VieExports, TheLibraryExportsTheVieFunctionsAndNothingElse)
{
    FILE* p = popen("nm -D --defined-only '" MEDIAAPI_LIBRARY_FILE "'", "r");
    ASSERT_NE(nullptr, p);
    std::set<std::string> names;
    char line[512];
    while (std::fgets(line, sizeof line, p) != nullptr)
    {
        char address[64], kind[8], name[400];
        if (std::sscanf(line, "%63s %7s %399s", address, kind, name) == 3)
            names.insert(name);
    }
    ASSERT_EQ(0, pclose(p));
    const std::set<std::string> expected = {
        "VieStartUp", "VieShutDown", "VieInitialize", "VieUninitialize", "VieStartVideo", "VieStopVideo",
        "VieUpdateVideoCapSource", "VieUpdateDisplayWindow", "VieSetOutgoingBandwidth", "VieSetIncomingBandwidth",
        "VieCreateStream", "VieStartStream", "VieReconstructStream", "VieStopStream", "VieDestroyStream",
        "VieStreamCommand", "GetNumberOfVideoCaptureDevices", "EnumCaptureDevicesUniqueName",
        "EnumCaptureCapbilityByUniqueName", "DisplayCaptureSettingsDialogBox", "VieCreateCaptureSource",
        "VieDestroyCaptureSource", "VieCapSourceStart", "VieCapSourceStop", "VieCapSourceAddPreview",
        "VieCapSourceUpdatePreviewCoordinate", "VieCapSourceRemovePreview", "VieCapSourceUpdateImageOrientation",
        "VieGetCaptureSourceInfo", "VieCreateOnScreenDisplay", "VieDestroyOnScreenDisplay",
        "VieOnScreenDisplaySetBitmap", "VieCreateMixer", "VieDestroyMixer", "VieUpdateMixerLayout",
        "VieSetOutputSysLogLevel", "VieGetDisplayConfiguration", "VieSetDisplayConfiguration",
        "VieGetCaptureConfiguration", "VieSetLoopBackResolution", "VieStartLoopBackTest", "VieStopLoopBackTest",
        "VieMuteVideo", "VieUnmuteVideo", "VieOsdOperation", "VieLocalVideoDisplay", "VieGetPrivateCapset",
        "VieSnapShotToBuffer", "VieSnapShotToFile", "VieStartRecord", "VieStopRecord", "VieStartPlayback",
        "VieDataToPlayback", "VieStopPlayback"};
    EXPECT_EQ(54u, expected.size());
    EXPECT_EQ(expected, names);
}

TEST(VieExports, FunctionsRefuseBeforeTheirState)
{
    // Nothing started: no initialisation, no handle, no utility that needs one.
    EXPECT_EQ(-1, VieShutDown());
    EXPECT_EQ(-1, VieInitialize(nullptr, nullptr));
    EXPECT_EQ(-1, VieUninitialize());
    VieVideoHandle handle;
    handle._vie_handle = reinterpret_cast<MediaCallManager*>(&handle); // cleared before anything is read
    EXPECT_EQ(-1, VieStartVideo(nullptr, nullptr, &handle));
    EXPECT_EQ(nullptr, handle._vie_handle);
    int w = 5;
    EXPECT_EQ(-1, VieGetDisplayConfiguration(0, &w, nullptr, nullptr));
    EXPECT_EQ(5, w);
    EXPECT_EQ(-1, VieMuteVideo(1, nullptr));
    EXPECT_EQ(-1, VieStartLoopBackTest(nullptr));
    EXPECT_EQ(-1, VieStopLoopBackTest());
    EXPECT_EQ(-1, VieSnapShotToFile(&handle, "/nonexistent"));
    EXPECT_EQ(-1, VieCreateMixer(nullptr));
    EXPECT_EQ(-1, VieUpdateMixerLayout(nullptr, nullptr, 3));
    int mixer = 0;
    EXPECT_EQ(-1, VieUpdateMixerLayout(&mixer, nullptr, 0));
    EXPECT_EQ(-1, VieOnScreenDisplaySetBitmap(nullptr, nullptr, nullptr));
    IOnScreenDisplay* osd = nullptr;
    EXPECT_EQ(-1, VieCreateOnScreenDisplay(&osd, nullptr));
    EXPECT_EQ(-1, VieDestroyOnScreenDisplay(&osd));
    unsigned long count = 7;
    EXPECT_EQ(-1, EnumCaptureDevicesUniqueName(4, nullptr, &count));
    EXPECT_EQ(7u, count);
    tagVideoDeviceCaptureCapability caps[2];
    EXPECT_EQ(-1, EnumCaptureCapbilityByUniqueName(nullptr, 0, 2, caps, &count));
}
} // namespace
