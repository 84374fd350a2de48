// The plain RTP header record the engine fills for each received packet. The
// receive-side estimator reads its sequence number and timestamp.
#pragma once

#include <cstdint>

namespace webrtc
{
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
} // namespace webrtc
