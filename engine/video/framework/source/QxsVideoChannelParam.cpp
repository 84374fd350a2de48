// Options and statistics of a running channel.
#include "QxsVideoChannel.h"
#include "QxsVideoChannelTrace.h"

int CQxsVideoChannel::SetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length)
{
    (void)type;
    (void)value;
    (void)length;
    return QXS_VENGINE_BAD_PARAM;
}

int CQxsVideoChannel::GetParam(CHANN_PARAM_TYPE type, void* value, unsigned long length)
{
    (void)type;
    (void)value;
    (void)length;
    return QXS_VENGINE_BAD_PARAM;
}

int32_t CQxsVideoChannel::OnVideoDataCallBack(const ComMessageBlock&, const webrtc::WebRtcRTPHeader*)
{
    return 0;
}
