// Building the transport's parameter record from a stream's records, and the
// comparisons a channel makes to decide whether new records need a new
// transport.
#pragma once

#include "QxsVideoEngineDefines.h"
#include "rtptrans/RtpTransportApi.h"

void QxsInSetRtcpParams(RtpTransportModule::RtpRtcpParameters& params, const QxsVideoRtcpParamsInfo& rtcp,
                        const QxsVideoStreamInfo& stream);
// Same text (ignoring case), RTP port and RTCP port (0 counts as RTP + 1).
bool QxsInSameRtpAddress(const QxsAddressInfo& a, const QxsAddressInfo& b);
bool QxsInSameRtpMultiplexInfo(const QxsAddressMultiplexInfo& a, const QxsAddressMultiplexInfo& b);
bool QxsInSameEncryptParas(const QxsStreamEncryptInfo& a, const QxsStreamEncryptInfo& b);
