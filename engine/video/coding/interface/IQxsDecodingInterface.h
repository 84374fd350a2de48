// The receive side of one video stream as the engine's channel holds it:
// packets in, decoded pictures out to the connected sink, feedback to the
// sending peer through the engine's QxsDecodedCallback.
#pragma once

#include "QxsEngineRecords.h"
#include "QxsVideoCodingDefines.h"
#include "vcodec_export.h"

class ComMessageBlock;
struct QxsVideoDisplayInfo;

namespace webrtc
{
struct WebRtcRTPHeader;
}

class VCODEC_API IQxsDecodingInterface : public IVideoFrameProvider
{
public:
    // A new decoding channel holding a reference on `hoster`; null when none
    // could be made. Released with Destroy.
    static IQxsDecodingInterface* CreateInstace(QxsEngineHoster* hoster);

    virtual void Destroy() = 0;
    // 0; -1 (no callback, no decoder, frame buffer or thread failed), 10004
    // (an estimator is still held), 10008 (no estimator).
    virtual int Init(QxsDecodedCallback* cb, const QxsVideoStreamInfo& stream, const QxsVideoCodecInfo& codec,
                     const QxsVideoPrivParamsInfo& priv, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    // Stops and joins the decode thread first; always 0.
    virtual long DeInit() = 0;
    // 0, or -1 while suspended.
    virtual int IncomingPacket(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader& header,
                               long long arrival_ms) = 0;
    // A packet of the private payload type (whole RTP packet).
    virtual void IncomingPrivatePayloadPacket(const ComMessageBlock& packet) = 0;
    virtual long SetNetworkInfo(unsigned long rtt_ms) = 0;
    virtual long SetMinimumPlayoutDelay(unsigned long ms) = 0;
    virtual long Delay() = 0;
    virtual int SetDisplayWindow(const QxsVideoDisplayInfo& info) = 0;
    virtual void GetDecStreamStatis(QxsStreamStatisInfo& info) = 0;
    virtual void ResetDecodingStatus() = 0;
    // Init again on the decoder kept by Suspend; -1 when not suspended.
    virtual int Resume(QxsDecodedCallback* cb, const QxsVideoStreamInfo& stream, const QxsVideoCodecInfo& codec,
                       const QxsVideoPrivParamsInfo& priv, const QxsVideoRtcpParamsInfo& rtcp) = 0;
    // DeInit keeping the decoder; packets are refused until Resume.
    virtual long Suspend() = 0;
    virtual void SetMaxRecvRate(unsigned long rate) = 0;
    virtual void UpdatePingRequestInfo(unsigned int value) = 0;
    virtual long UpdateCodec(QXS_VIDEO_CODEC_TYPE codec) = 0;
    // The rate of the narrowest link the far end's frames crossed on their
    // way to us, kbit/s, as the spacing of a frame's packets shows it
    // (recv/frame_packet_spacing.h); 0 while not known.
    virtual unsigned long ArrivalLinkKbps() const = 0;
};
