// The parsed header of one received RTP packet, as the transport fills it and
// the receive side (frame buffer, decoder, receive-side bandwidth estimator)
// reads it. One declaration for every library of the process.
#pragma once

#include <cstdint>

namespace webrtc
{
enum RTPVideoCodecTypes
{
    kRTPVideoGeneric = 0,
    kRTPVideoH263 = 1,
    kRTPVideoH2631998 = 2,
    kRTPVideoVP8 = 8,
    kRTPVideoH264 = 13,
};

enum FrameType
{
    kFrameEmpty = 0,
    kAudioFrameSpeech = 1,
    kAudioFrameCN = 2,
    kVideoFrameKey = 3,
    kVideoFrameDelta = 4,
};

struct RTPHeader
{
    bool markerBit = false;
    uint8_t payloadType = 0;
    uint16_t sequenceNumber = 0;
    uint32_t timestamp = 0;
    uint32_t ssrc = 0;
    uint8_t numCSRCs = 0;
    uint8_t paddingLength = 0;
    uint16_t headerLength = 0;
};

struct RTPVideoHeader
{
    uint16_t width = 0;
    uint16_t height = 0;
    bool isFirstPacket = false;
    RTPVideoCodecTypes codec = kRTPVideoGeneric;
    uint8_t h264NalType = 0; // the NAL unit type carried; 24 for a STAP-A
};

struct WebRtcRTPHeader
{
    RTPHeader header;
    FrameType frameType = kFrameEmpty;
    RTPVideoHeader type_video;
};
} // namespace webrtc
