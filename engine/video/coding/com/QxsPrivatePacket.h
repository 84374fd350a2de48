// The RTP packet that carries a private message (probe, ping) in-band:
// version 2, payload type 125, SSRC 0, timestamp = send time x 90.
#pragma once

#include <memory>

#include "QxsAppMsg.h"
#include "QxsRtpPacket.h"

// A packet with room for `payload_len` bytes of payload after the header;
// the caller writes them and sets the payload size.
inline std::unique_ptr<QxsRtpPacket> QxsMakePrivatePacket(long long now, int payload_len)
{
    auto packet = std::make_unique<QxsRtpPacket>(QxsRtpPacket::kFixedHeaderLen + payload_len);
    packet->set_version(2);
    packet->set_payload_type(QXS_VIDEO_PRIVATE_PAYLOAD_TYPE);
    packet->set_sync_source(0);
    packet->set_timestamp(static_cast<unsigned int>(now * 90));
    return packet;
}
