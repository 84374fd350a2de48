// The video engine: the root object of the library. It hands out one channel
// per RTP video stream and shares its bandwidth managers, process thread and
// the codec library's services among them.
#pragma once

#include "IQxsEncoderCreater.h"
#include "IQxsVideoChannel.h"
#include "vengine_export.h"

class VENGINE_API IQxsVideoEngine
{
public:
    // Makes an engine holding one reference for the caller; 0 or 10001.
    static int CreateEngine(IQxsVideoEngine*& engine, unsigned long id);
    // Gives up the caller's reference and clears `engine`; 0 or 10005.
    static int DestroyEngine(IQxsVideoEngine*& engine);

    virtual int GetVersion() = 0;
    // 0; 10008 while the process thread is not running; 10001 when no
    // channel could be made. `channel` stays null on failure.
    virtual int CreateChannel(IQxsVideoChannel*& channel, QXS_VIDEO_STREAM_PATTERN pattern) = 0;
    // 0, or 10005 for a null channel.
    virtual int DestroyChannel(IQxsVideoChannel*& channel) = 0;
    virtual long SetGlobalOutgoingBandWidth(unsigned long bit_rate) = 0;
    virtual long SetGlobalIncomingBandWidth(unsigned long bit_rate) = 0;
    // Local recording of the camera stream into `delivery`; 0 or the
    // encoder manager's failure. The engine stays alive until StopRecord.
    virtual int StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) = 0;
    virtual void StopRecord() = 0;
    virtual void Destroy() = 0;

protected:
    virtual ~IQxsVideoEngine() = default;
};

extern VENGINE_API const char* QXS_VIDEO_ENGINE_VER;
