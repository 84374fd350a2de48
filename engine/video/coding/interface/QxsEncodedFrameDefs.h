// Records that pass an encoded frame from an encoder to its packetizer and the
// packetizer's output back to the encoder.
#pragma once

class QxsRtpPacket;
struct EcodedFrameExtraInfo;

enum QXS_VIDEO_CODEC_TYPE : int
{
    QXS_VIDEO_CODEC_H264 = 0,
    QXS_VIDEO_CODEC_H263 = 1,
    QXS_VIDEO_CODEC_H263P = 2,
    QXS_VIDEO_CODEC_MJPEG = 5,
    QXS_VIDEO_CODEC_VP8 = 6,
};

// One encoded frame as the encoder hands it over.
struct QxsEncodingBuffer
{
    const unsigned char* data = nullptr;
    unsigned long length = 0;
    EcodedFrameExtraInfo* extra = nullptr;
};

// The packets of one frame, media packets first, then FEC packets.
struct QxsEncodedRtpPktsInfo
{
    QxsRtpPacket* packets = nullptr;
    unsigned long long timestamp = 0;
    unsigned long media_count = 0;
    unsigned long total_count = 0;
    bool key = false;
    unsigned long media_bytes = 0;
    unsigned long total_bytes = 0;
};
