// Flat local operations, device functions and system functions that the flat
// media API and the video engine's start-up and shut-down call. This library
// accepts them and answers with fixed values; display layouts are traced.
#pragma once

#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

// The source of the local preview: 0 none, 1 camera, 2 image file.
struct QxsVideoSourceParams
{
    unsigned int m_uiSourceType = 1;
    QXS_VIDEO_SIZE_TYPE m_stSize;
    unsigned int m_uiInput = 0;
    const char* m_pPath = nullptr;
    unsigned int m_uiPathLength = 0;
};

// A still image (mute picture, on-screen-display image).
struct QxsVideoImageData
{
    void* m_pData = nullptr;
    unsigned long long m_ulValues[3] = {0, 0, 0};
    unsigned int m_uiFormat = 0;
};

enum QXS_VIDEO_DISPLAY_DEVICE_TYPE
{
    QXS_DISPLAY_DEVICE_DEFAULT = 0,
};

struct QxsVideoDisplayCoordinate
{
    unsigned int m_uiValues[5] = {0, 0, 0, 0, 0};
};

struct QxsVideoDisplayInfo
{
    QxsVideoDisplayCoordinate m_stCoordinate;
    int m_iDisplayDevice = 0;
    unsigned int m_uiWinIndex = 0;
    unsigned int m_uiWinCount = 0;
    bool m_bOlc = false;
    bool m_bPreview = false;
    unsigned int m_uiPreviewSource = 0;
};

struct QxsVideoOsdImageContent
{
    unsigned int m_uiFormat = 2;
    unsigned long long m_ulCount = 0;
    QxsVideoImageData* m_pImages = nullptr;
};

struct QxsVideoOsdDisplayInfo
{
    bool m_bShow = false;
    unsigned long long m_ulValue1 = 0;
    unsigned long long m_ulValue2 = 0;
    bool m_bFlag = false;
    unsigned long long m_ulValue3 = 0;
    QxsVideoDisplayCoordinate m_stCoordinate;
    unsigned long long m_ulValue4 = 1;
    QxsVideoOsdImageContent m_stImages;
};

struct QxsVideoDeviceCaptureResolution
{
    unsigned long long m_ulWidth = 0;
    unsigned long long m_ulHeight = 0;
};

struct QxsVideoDisplayDeviceParams
{
    unsigned long long m_ulWidth = 0;
    unsigned long long m_ulHeight = 0;
    unsigned long long m_ulFrameRate = 0;
};

class VCODEC_API IQxsVideoLocalOperating
{
public:
    static int SetDisplayLayout(QXS_VIDEO_INPUT_CHANNEL_TYPE input_port, const QxsVideoDisplayInfo& info);
    static int SetLoopBackResolution(QXS_VIDEO_INPUT_CHANNEL_TYPE input_port, QXS_VIDEO_SIZE_TYPE size);
    static int SetNativeWindow(void* window);
    static int StartLocalPreview(const QxsVideoSourceParams& params);
    static int StopLocalPreview();
    static int UpdateLocalCaptureSource(const QxsVideoSourceParams& params);
    static int UpdateDisplayWindow(void* window);
};

struct QxsVideoLoopBackParam;
class IQxsVideoDeviceLoopBack;

class VCODEC_API IQxsVideoDeviceFun
{
public:
    // A loop-back test object for the request's pattern (0 raw, 1 encode and
    // decode); 0 with `out` set, 10001 for another pattern.
    static int CreateVideoDeviceLoopBack(const QxsVideoLoopBackParam& param, IQxsVideoDeviceLoopBack*& out);
    // 0, or 10005 for a null pointer.
    static int DestroyVideoDeviceLoopBack(IQxsVideoDeviceLoopBack*& obj);
    // 1920x1080 for every channel.
    static int GetCaptureDeviceResolution(QXS_VIDEO_INPUT_CHANNEL_TYPE channel, QxsVideoDeviceCaptureResolution& out);
    // 1920x1080 at 30 for every device.
    static int GetDisplayDeviceParames(QXS_VIDEO_DISPLAY_DEVICE_TYPE device, QxsVideoDisplayDeviceParams& out);
    static int SetDisplayDeviceParams(QXS_VIDEO_DISPLAY_DEVICE_TYPE device, const QxsVideoDisplayDeviceParams& params);
    // Not applied: the media libraries keep their own trace level.
    static void SetSubsysLogLevel(int level);
};

class VCODEC_API IQxsVideoMuteOpt
{
public:
    static int MuteVideo(unsigned long long id, const QxsVideoImageData& image);
    static int UnMuteVideo(unsigned long long id);
};

class VCODEC_API IQxsVideoOSDFun
{
public:
    static int OSDOperation(const QxsVideoOsdDisplayInfo& info);
};

class VCODEC_API QxsSystemComFun
{
public:
    static int SystemInit();
    static int SystemUninit();
    static int AvSubSystemInit();
    static int AvSubSystemUninit();
};

// Receives display layouts and traces them; nothing is stored.
class VCODEC_API QxsDisplayLayout
{
public:
    static QxsDisplayLayout* GetInstance();
    int SetLayout(const QxsVideoDisplayInfo& info, unsigned int channel_id);

private:
    QxsDisplayLayout() = default;
    unsigned long long m_ulIndex = 0;
};

// Notified around mix mode and encoder life; keeps no state.
class VCODEC_API QxsMcuSettingManger
{
public:
    static QxsMcuSettingManger* GetInstance();
    int EnableMixMode() { return 0; }
    int DisableMixMode() { return 0; }
    void NotifyEncoderCreate() {}
    int BeginDestroyEncoder(bool /*camera*/) { return 0; }
    int EndDestroyEncoder(bool /*camera*/, int /*result*/) { return 0; }

private:
    QxsMcuSettingManger() = default;
};
