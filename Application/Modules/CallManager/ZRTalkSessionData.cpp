#include "ZRTalkSessionData.h"

#include "TalkDataDef.h"

namespace
{
QString text(const bridgeText& value)
{
    return value ? QString::fromStdString(*value) : QString();
}
} // namespace

ZRTalkSessionData::ZRTalkSessionData(const std::shared_ptr<TalkData>& data)
{
    if (!data)
        return;
    iCallID = data->m_iCallID();
    callState = data->m_iCallState();
    accountID = data->m_iAccountID();
    remoteDisplayName = text(data->m_strRemoteDisplayName());
    remoteUserName = text(data->m_strRemoteUserName());
    isVideoTalking = data->m_isVideoTalking();
    isAudioTalking = data->m_isAudioTalking();
    isEncrypt = data->m_isCallEncrypt();
    isMute = data->m_bMute();
    isHold = data->m_bHold();
}
