// One RTP video stream of a call as the application and the engine's other
// parts see it.
#pragma once

#include "QxsEngineRecords.h"
#include "QxsVideoEngineDefines.h"

// Raw frames reach the encoder straight from the connected provider
// (ConnectToFrameProvider), decoded frames go straight from the decoder to
// the connected sinks (ConnectToDelivery): the channel copies no frame.
class IQxsVideoChannel : public IVideoFrameDelivery, public IVideoFrameProvider
{
public:
    ~IQxsVideoChannel() override = default;
    // Copies what it needs of the records; the caller may free them after.
    virtual int Init(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                     const QxsAddressMultiplexInfo& mux, const QxsCodecParamsWrapper& codecs,
                     const QxsStreamEncryptInfo& srtp, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    virtual int SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) = 0;
    virtual int GetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length) = 0;
    virtual int Start(QXS_VIDEO_ORIENT_TYPE orient) = 0;
    virtual int Stop(QXS_VIDEO_ORIENT_TYPE orient) = 0;
    // New records mid-call: stops, keeps the transport unless something it
    // depends on changed, initialises again and starts in `orient`.
    virtual int Reconstruct(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local, const QxsAddressInfo& remote,
                            const QxsAddressMultiplexInfo& mux, const QxsCodecParamsWrapper& codecs,
                            const QxsStreamEncryptInfo& srtp, const QxsVideoRtcpParamsInfo& rtcp,
                            QXS_VIDEO_ORIENT_TYPE orient) = 0;
    virtual QXS_VIDEO_STREAM_PATTERN GetSessType() = 0;
};
