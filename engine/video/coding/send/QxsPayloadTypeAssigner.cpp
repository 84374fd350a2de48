#include "QxsPayloadTypeAssigner.h"

#include <algorithm>
#include <iterator>

void QxsPayloadTypeAssigner::Init(const QxsPayloadInfoWrapper& sets, unsigned char configured)
{
    m_stPayloadInfo = sets;
    m_ucPayloadType = configured;
    m_ucCurrPt = configured;
    m_enCurrProfile = QXS_PROFILE_UNKNOWN;
}

unsigned long long QxsPayloadTypeAssigner::SetCount() const
{
    // The count comes from the engine's negotiation: never past the array.
    return std::min<unsigned long long>(m_stPayloadInfo.m_ulSetNums, std::size(m_stPayloadInfo.m_stPayloadSets));
}

unsigned char QxsPayloadTypeAssigner::GetPayloadPrivate(QXS_VIDEO_ENCODING_PROFILE profile,
                                                        QXS_VIDEO_ENC_PACKETIZED_MODE mode) const
{
    for (unsigned long long i = 0; i < SetCount(); ++i)
    {
        const QxsPayloadBySliceModeProfileId& e = m_stPayloadInfo.m_stPayloadSets[i];
        if (e.m_enProfileId == profile)
            return mode == QXS_PACKETIZED_SINGLE_NAL ? e.m_ucMultiSlicePt : e.m_ucSingleSlicePt;
    }
    return 0;
}

unsigned char QxsPayloadTypeAssigner::AssignPayloadType(bool iskey, QXS_VIDEO_ENCODING_PROFILE profile,
                                                        QXS_VIDEO_ENC_PACKETIZED_MODE mode)
{
    unsigned char pt = GetPayloadPrivate(profile, mode);
    if (pt == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:AssignPayloadType, pt=0");
        pt = m_ucPayloadType;
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:AssignPayloadType, pt="
                                        << static_cast<unsigned int>(pt) << ", curpro=" << static_cast<int>(profile)
                                        << ", mcurpro=" << static_cast<int>(m_enCurrProfile)
                                        << ", slicemod=" << static_cast<int>(mode) << ", iskey=" << (iskey ? 1 : 0));
    m_ucCurrPt = pt;
    m_enCurrProfile = profile;
    return pt;
}

QXS_VIDEO_ENCODING_PROFILE QxsPayloadTypeAssigner::GetSupportedProfileId() const
{
    int best = 0;
    for (unsigned long long i = 0; i < SetCount(); ++i)
    {
        const QxsPayloadBySliceModeProfileId& e = m_stPayloadInfo.m_stPayloadSets[i];
        if (e.m_usPtModeMask != 0)
            best = std::max(best, static_cast<int>(e.m_enProfileId));
    }
    return static_cast<QXS_VIDEO_ENCODING_PROFILE>(best);
}

unsigned short QxsPayloadTypeAssigner::GetPtModeByProfileId(QXS_VIDEO_ENCODING_PROFILE profile) const
{
    for (unsigned long long i = 0; i < SetCount(); ++i)
    {
        if (m_stPayloadInfo.m_stPayloadSets[i].m_enProfileId == profile)
            return m_stPayloadInfo.m_stPayloadSets[i].m_usPtModeMask;
    }
    return 0;
}

unsigned char QxsPayloadTypeAssigner::GetPayloadTypeByParams(QXS_VIDEO_ENCODING_PROFILE profile,
                                                             QXS_VIDEO_ENC_PACKETIZED_MODE mode) const
{
    for (unsigned long long i = 0; i < SetCount(); ++i)
    {
        const QxsPayloadBySliceModeProfileId& e = m_stPayloadInfo.m_stPayloadSets[i];
        if (e.m_enProfileId != profile)
            continue;
        if (e.m_usPtModeMask == 0)
            return 0;
        if (mode == QXS_PACKETIZED_SINGLE_NAL)
            return e.m_ucMultiSlicePt;
        if (mode == QXS_PACKETIZED_NON_INTERLEAVED)
            return e.m_ucSingleSlicePt;
    }
    return 0;
}

unsigned char QxsPayloadTypeAssigner::GetDefaultPayloadByPrivate() const
{
    for (int p = QXS_PROFILE_BASELINE; p <= QXS_PROFILE_HIGH; ++p)
    {
        const auto profile = static_cast<QXS_VIDEO_ENCODING_PROFILE>(p);
        for (QXS_VIDEO_ENC_PACKETIZED_MODE mode : {QXS_PACKETIZED_SINGLE_NAL, QXS_PACKETIZED_NON_INTERLEAVED})
        {
            const unsigned char pt = GetPayloadPrivate(profile, mode);
            if (pt != 0)
                return pt;
        }
    }
    QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SENDEPT]:GetDefaultPayloadByPrivate, pt=0");
    return 0;
}
