// The send side of the codec library as the video engine reaches it: one
// encoder manager per engine hands out a sender endpoint per sending channel,
// shares encoder instances between the endpoints of one stream pattern and
// codec, binds frame providers and runs the local recording.
//
// Threads: one caller at a time (the engine's control path); the encoder
// instances do their work on their own threads.
#pragma once

#include "IQxsEncodeInterface.h"
#include "QxsEngineRecords.h"
#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

// Settings of a local recording.
struct QxsVideoRecordInfo
{
    QXS_VIDEO_CODEC_TYPE m_enCodecType = QXS_VIDEO_CODEC_H264;
    QXS_VIDEO_SIZE_TYPE m_stVideoSize{1280, 720};
    unsigned long long m_ulFrameRate = 30; // frames per second
    unsigned long long m_ulBitRate = 0;    // 0: the size's default bandwidth
};

class VCODEC_API IQxsEncoderCreater
{
public:
    virtual ~IQxsEncoderCreater() = default;
    // A sender endpoint for the stream (pattern in the stream record); 0 with
    // `sender` set, else the failing step's code.
    virtual int CreateEncoder(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                              IQxsEncodingCallBack* callback, IQxsCodingSenderInterface*& sender,
                              const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                              const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    // Detaches, finishes and deletes the endpoint (its send state goes into
    // `restore`); -1 when the pattern has no encoders.
    virtual int DestroyEncoder(QXS_VIDEO_STREAM_PATTERN pattern, const QxsVideoCodecInfo& codec,
                               IQxsCodingSenderInterface*& sender, QxsVideoSendStatusRestore& restore) = 0;
    virtual int UpdateEncoderSource(unsigned long source) = 0;
    virtual int StartRecord(IQxsLocalCodingDelivery* delivery, const QxsVideoRecordInfo& info) = 0;
    virtual void StopRecord() = 0;
    virtual void ClearEncoders(QXS_VIDEO_STREAM_PATTERN pattern) = 0;
    virtual int ConnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_STREAM_PATTERN pattern,
                                       QXS_VIDEO_CODEC_TYPE codec) = 0;
    virtual int DisconnectToFrameProvider(IVideoFrameProvider* provider, QXS_VIDEO_STREAM_PATTERN pattern,
                                          QXS_VIDEO_CODEC_TYPE codec) = 0;

    static int CreateInstance(IQxsEncoderCreater*& creater, QxsEngineHoster* hoster);
    static int DestroyInstance(IQxsEncoderCreater*& creater);
};
