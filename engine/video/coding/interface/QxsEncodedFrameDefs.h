// Records that pass an encoded frame from an encoder to its packetizer and the
// packetizer's output back to the encoder.
#pragma once

// The codec numbers and the encoded-frame record are the encoders' own.
#include "IQxsEncoder.h"
#include "QxsVideoCodingDefines.h"

class QxsRtpPacket;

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
