// What the encoder's work thread hands with each packet of a frame to every
// sender endpoint.
#pragma once

#include "QxsVideoCodingDefines.h"

struct QxsPacketedDataFrameInfo
{
    bool m_bFec = false;                  // index at or above the media count
    bool m_bKey = false;                  // the frame is a key frame
    unsigned short m_usIndex = 0;         // index within the frame, 0 = first packet
    unsigned long long m_ulMediaPkts = 0; // media packets of the frame
    unsigned long long m_ulTotalPkts = 0; // media and FEC packets of the frame
    unsigned long long m_ulTimeStamp = 0; // RTP timestamp
    long long m_llSendMs = 0;             // when the packet's group was handed over
    QXS_VIDEO_ENCODING_PROFILE m_enProfile = QXS_PROFILE_UNKNOWN;
    QXS_VIDEO_ENC_PACKETIZED_MODE m_enPacketMode = QXS_PACKETIZED_SINGLE_NAL;
};
