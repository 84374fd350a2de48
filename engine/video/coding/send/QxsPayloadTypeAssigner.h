// Which RTP payload type a peer gave to each H.264 profile and packetization
// mode, and the one a sender endpoint stamps on its media packets now.
#pragma once

#include "QxsCodingTrace.h"
#include "QxsVideoCodingDefines.h"

class QxsPayloadTypeAssigner
{
public:
    // The peer's payload sets and the configured payload type (the fallback).
    void Init(const QxsPayloadInfoWrapper& sets, unsigned char configured);

    unsigned char GetPayloadPrivate(QXS_VIDEO_ENCODING_PROFILE profile, QXS_VIDEO_ENC_PACKETIZED_MODE mode) const;
    // Picks the payload type for frames of `profile` and `mode`; the
    // configured one when the peer gave none.
    unsigned char AssignPayloadType(bool iskey, QXS_VIDEO_ENCODING_PROFILE profile, QXS_VIDEO_ENC_PACKETIZED_MODE mode);
    QXS_VIDEO_ENCODING_PROFILE GetSupportedProfileId() const;
    unsigned short GetPtModeByProfileId(QXS_VIDEO_ENCODING_PROFILE profile) const;
    unsigned char GetPayloadTypeByParams(QXS_VIDEO_ENCODING_PROFILE profile, QXS_VIDEO_ENC_PACKETIZED_MODE mode) const;
    unsigned char GetDefaultPayloadByPrivate() const;
    void NotifyProfileChange(QXS_VIDEO_ENCODING_PROFILE) {}

    // Whether the first packet of a frame of `profile` assigns anew.
    bool NeedsAssign(QXS_VIDEO_ENCODING_PROFILE profile) const
    {
        return profile != QXS_PROFILE_UNKNOWN && profile != m_enCurrProfile;
    }
    unsigned char CurrentPayloadType() const { return m_ucCurrPt; }
    QXS_VIDEO_ENCODING_PROFILE CurrentProfile() const { return m_enCurrProfile; }

private:
    unsigned long long SetCount() const;

    QxsPayloadInfoWrapper m_stPayloadInfo;
    QXS_VIDEO_ENCODING_PROFILE m_enCurrProfile = QXS_PROFILE_UNKNOWN;
    unsigned char m_ucCurrPt = 0;
    unsigned char m_ucPayloadType = 0;
    QxsTraceId m_TraceId;
};
