#include "QxsVideoChannelParams.h"

#include <strings.h>

#include <cstring>

void QxsInSetRtcpParams(RtpTransportModule::RtpRtcpParameters& params, const QxsVideoRtcpParamsInfo& rtcp,
                        const QxsVideoStreamInfo& stream)
{
    params.rtcp_on = 1;
    params.keepalive_on = rtcp.m_stKeepAlive.m_bEnabled ? 1 : 0;
    params.keepalive_pt = rtcp.m_stKeepAlive.m_ucPayloadType;
    params.keepalive_interval = static_cast<uint16_t>(rtcp.m_stKeepAlive.m_ulInterval & 0xffff);
    params.option_a = 1;
    params.option_b = 1;
    params.rtcp_mode = 2;
    params.key_request_method =
        (rtcp.m_enKeyRequestMethod == 1 || rtcp.m_enKeyRequestMethod == 2) ? rtcp.m_enKeyRequestMethod : 3;
    params.feature_flag = (stream.m_ulFeatures & QXS_FEATURE_TRANSPORT_FLAG) ? 1 : 0;
    params.context_value = stream.m_ulContextValue;
}

bool QxsInSameRtpAddress(const QxsAddressInfo& a, const QxsAddressInfo& b)
{
    if (&a == &b)
        return true;
    if (a.m_ulIpAddrLen != b.m_ulIpAddrLen || !a.m_pIpAddr || !b.m_pIpAddr ||
        strncasecmp(a.m_pIpAddr, b.m_pIpAddr, a.m_ulIpAddrLen) != 0 || a.m_usRtpPort != b.m_usRtpPort)
        return false;
    const uint16_t ra = a.m_usRtcpPort ? a.m_usRtcpPort : static_cast<uint16_t>(a.m_usRtpPort + 1);
    const uint16_t rb = b.m_usRtcpPort ? b.m_usRtcpPort : static_cast<uint16_t>(b.m_usRtpPort + 1);
    return ra == rb;
}

bool QxsInSameRtpMultiplexInfo(const QxsAddressMultiplexInfo& a, const QxsAddressMultiplexInfo& b)
{
    if (&a == &b)
        return true;
    return a.m_bMux1 == b.m_bMux1 && a.m_bMux2 == b.m_bMux2 && (!a.m_bMux1 || a.m_ulMuxId1 == b.m_ulMuxId1) &&
           (!a.m_bMux2 || a.m_ulMuxId2 == b.m_ulMuxId2);
}

namespace
{
bool SameKey(uint32_t suite, const unsigned char* ka, uint32_t la, const unsigned char* kb, uint32_t lb)
{
    if (suite == 0)
        return true;
    if (la != lb)
        return false;
    if (la == 0)
        return true;
    return ka && kb && std::memcmp(ka, kb, la) == 0;
}
} // namespace

bool QxsInSameEncryptParas(const QxsStreamEncryptInfo& a, const QxsStreamEncryptInfo& b)
{
    if (&a == &b)
        return true;
    return a.m_bEnabled == b.m_bEnabled && a.m_enSendSuite == b.m_enSendSuite &&
           SameKey(a.m_enSendSuite, a.m_pSendKey, a.m_ulSendKeyLen, b.m_pSendKey, b.m_ulSendKeyLen) &&
           a.m_enRecvSuite == b.m_enRecvSuite &&
           SameKey(a.m_enRecvSuite, a.m_pRecvKey, a.m_ulRecvKeyLen, b.m_pRecvKey, b.m_ulRecvKeyLen);
}
