// What the encoder base, the send pacer and the NACK events ask of a sender
// endpoint. The sender endpoint itself implements these.
#pragma once

#include <vector>

#include "IQxsEncodeInterface.h"

class QxsRtpPacket;
struct QxsAppProbeResponseInfo;

class QxsSenderEndpointBase : public IQxsCodingSenderInterface
{
public:
    virtual int Init(const QxsVideoCodecInfo& codec, const QxsVideoStreamInfo& stream,
                     const QxsEncodePtrProvider& encoders, QXS_VIDEO_ENCODER_LAYER_TYPE layer,
                     const QxsVideoPrivParamsInfo& priv, const QxsPayloadInfoWrapper& payloads,
                     const QxsVideoSendStatusRestore& restore, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    virtual int DeInit() = 0;
    virtual bool FecEnabled() const = 0;
    virtual void UpdateFrameRateByWorkThread(unsigned long frame_rate) = 0;

    // Sends one packet through the channel's transport (metering it, feeding
    // the local estimator and, for media, the NACK history, which shares the
    // bytes of `copy` when given); the bytes sent, or -1.
    virtual int OnPacketToSend(const QxsRtpPacket& packet, QxsRtpPacket* copy, long long now, bool fec) = 0;
    // Sends a packet again from the NACK history, straight to the transport
    // (not stored, metered or estimated again); the transport's result.
    virtual int OnResendPacket(const QxsRtpPacket& packet, long long now) = 0;
    // Sends a ready private packet (payload type 125) at once, outside the
    // pacer and every statistic.
    virtual void OnPrivatePayloadToSend(const QxsRtpPacket& packet) = 0;
    // Sends raw bytes at once (the stream switcher's forwarded packets).
    virtual void SendEncodedData(const unsigned char* data, unsigned long long length) = 0;
    // A probe answer that arrived at `now`: feeds the probe and the FEC
    // status's round-trip time.
    virtual void UpdateProbeRespInfo(const QxsAppProbeResponseInfo& info, long long now) = 0;
    // Resends the requested RTP sequence numbers from the NACK history.
    virtual void UpdateNackSequs(const std::vector<unsigned short>& sequs) = 0;
};
