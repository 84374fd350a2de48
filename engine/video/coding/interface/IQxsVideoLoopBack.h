// Video loop-back tests and the playback of encoded frames.
#pragma once

#include "QxsLocalOperations.h"
#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

class ComMessageBlock;

struct QxsVideoLoopBackParam
{
    unsigned int m_uiPattern = 0; // 0 raw, 1 encode and decode
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1920, 1080};
    unsigned int m_uiSourceType = 0; // non-zero: a content source
    unsigned int m_uiSecondFlag = 0;
    QXS_VIDEO_FRAMERATE_TYPE m_enFrameRate = FR_30;
};

class VCODEC_API IQxsVideoDeviceLoopBack
{
public:
    virtual ~IQxsVideoDeviceLoopBack() = default;
    virtual int Start() = 0;
    virtual int Stop() = 0;
};

// Decodes encoded H.264 frames handed to it, on the caller's thread.
class VCODEC_API IQxsVideoPlayBack
{
public:
    virtual ~IQxsVideoPlayBack() = default;
    virtual int StartPlayBack() = 0;
    virtual void StopPlayBack() = 0;
    // Binds no display: always -1.
    virtual int SetDisplayLayout(QXS_VIDEO_INPUT_CHANNEL_TYPE channel, const QxsVideoDisplayInfo& info) = 0;
    virtual int DeliveryData(const ComMessageBlock& frame, unsigned long timestamp) = 0;

    static IQxsVideoPlayBack* Create();
    static void Detroy(IQxsVideoPlayBack*& obj);
};
