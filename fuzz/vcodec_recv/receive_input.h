// What the receive-side fuzz targets share: the codecs their first byte picks
// from, and the receive header the transport hands over with an RTP packet.
#pragma once

#include <cstdint>
#include <vector>

#include "QxsRtpPacket.h"
#include "QxsVideoCodingDefines.h"
#include "webrtc_rtp_header.h"

inline constexpr QXS_VIDEO_CODEC_TYPE kFuzzCodecs[] = {QXS_VIDEO_CODEC_H264, QXS_VIDEO_CODEC_H263,
                                                     QXS_VIDEO_CODEC_H263P, QXS_VIDEO_CODEC_VP8};

// Marker, payload type, numbers, the stream's codec, and for H.264 the NAL
// unit type (of the fragment for FU-A). False for bytes that are not RTP,
// which the transport drops before the receive side.
inline bool RtpHeaderOf(const std::vector<uint8_t>& pkt, webrtc::RTPVideoCodecTypes codec,
                        webrtc::WebRtcRTPHeader& h)
{
    if (pkt.size() < 12)
        return false;
    QxsRtpPacket p(const_cast<uint8_t*>(pkt.data()), static_cast<int>(pkt.size()));
    if (p.get_buffer() == nullptr)
        return false;
    h = webrtc::WebRtcRTPHeader{};
    h.header.markerBit = p.get_marker_flag();
    h.header.payloadType = p.get_payload_type();
    h.header.sequenceNumber = p.get_sequence_number();
    h.header.timestamp = p.get_timestamp();
    h.type_video.codec = codec;
    const unsigned char* pl = p.get_payload_ptr();
    if (pl != nullptr && p.get_payload_size() > 0)
    {
        h.type_video.h264NalType = pl[0] & 0x1f;
        if (h.type_video.h264NalType == 28 && p.get_payload_size() > 1)
            h.type_video.h264NalType = pl[1] & 0x1f;
        h.type_video.isFirstPacket = (pl[0] & 0x10) != 0;
        h.frameType = (pl[0] & 0x40) ? webrtc::kVideoFrameKey : webrtc::kVideoFrameDelta;
    }
    return true;
}
