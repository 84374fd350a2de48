#pragma once
// The value objects the core hands to the user interface: calls, statistics,
// account settings, call features, cameras and phone book entries. Each is a
// plain holder of properties; whoever builds one fills it, hands it out and
// keeps no reference.
//
// Every property is atomic: a getter and a setter on two threads never see a
// half-written value. Text and object properties are shared and never copied:
// nil (null) until set, and a setter keeps the new value alive before it lets
// the old one go, so setting the same object again is safe. Scalars start at
// 0 or false. A property m_xName has the getter m_xName() and the setter
// setM_xName().
#include <stdint.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// A text property's value: null is nil.
typedef std::shared_ptr<const std::string> bridgeText;
inline bridgeText bridgeMakeText(std::string strText)
{
    return std::make_shared<const std::string>(std::move(strText));
}

#define BRIDGE_SCALAR(Type, Name)                                                                            \
public:                                                                                                      \
    Type m_##Name() const { return m_##Name##_.load(); }                                                     \
    void setM_##Name(Type value) { m_##Name##_.store(value); }                                               \
                                                                                                             \
private:                                                                                                     \
    std::atomic<Type> m_##Name##_{};

#define BRIDGE_SHARED(Type, Name)                                                                            \
public:                                                                                                      \
    std::shared_ptr<Type> m_##Name() const { return m_##Name##_.load(); }                                    \
    void setM_##Name(std::shared_ptr<Type> value) { m_##Name##_.store(std::move(value)); }                   \
                                                                                                             \
private:                                                                                                     \
    std::atomic<std::shared_ptr<Type>> m_##Name##_{};

#define BRIDGE_TEXT(Name) BRIDGE_SHARED(const std::string, Name)

// One call.
class TalkData
{
    BRIDGE_SCALAR(int, iCallID)
    BRIDGE_SCALAR(int, iCallState)
    BRIDGE_SCALAR(int, iAccountID)
    BRIDGE_TEXT(strRemoteUserName)
    BRIDGE_TEXT(strRemoteDisplayName)
    BRIDGE_SCALAR(bool, isTalking)
    BRIDGE_SCALAR(bool, isVideoTalking)
    BRIDGE_SCALAR(bool, isAudioTalking)
    BRIDGE_SCALAR(bool, isCallEncrypt)
    BRIDGE_SCALAR(bool, bMute)
    BRIDGE_SCALAR(bool, bHold)
    BRIDGE_SCALAR(bool, bDND)
};

// The statistics of one call, as display texts.
class TalkStatistics
{
    BRIDGE_SCALAR(int, iCallID)
    BRIDGE_TEXT(strName)
    BRIDGE_TEXT(strNumber)
    BRIDGE_TEXT(strProtocol)
    BRIDGE_TEXT(strUserAgent)
    BRIDGE_TEXT(strVideoResolutionSend)
    BRIDGE_TEXT(strVideoCodecSend)
    BRIDGE_TEXT(strVideoBandwidthSend)
    BRIDGE_TEXT(strVideoFrameRateSend)
    BRIDGE_TEXT(strVideoJitterSend)
    BRIDGE_TEXT(strVideoTotalLostSend)
    BRIDGE_TEXT(strVideoLostPercentSend)
    BRIDGE_TEXT(strVideoResolutionRecv)
    BRIDGE_TEXT(strVideoCodecRecv)
    BRIDGE_TEXT(strVideoBandwidthRecv)
    BRIDGE_TEXT(strVideoFrameRateRecv)
    BRIDGE_TEXT(strVideoJitterRecv)
    BRIDGE_TEXT(strVideoTotalLostRecv)
    BRIDGE_TEXT(strVideoLostPercentRecv)
    BRIDGE_TEXT(strShareResolutionRecv)
    BRIDGE_TEXT(strShareCodecRecv)
    BRIDGE_TEXT(strShareBandwidthRecv)
    BRIDGE_TEXT(strShareFrameRateRecv)
    BRIDGE_TEXT(strShareResolutionSend)
    BRIDGE_TEXT(strShareCodecSend)
    BRIDGE_TEXT(strShareBandwidthSend)
    BRIDGE_TEXT(strShareFrameRateSend)
    BRIDGE_TEXT(strAudioCodecSend)
    BRIDGE_TEXT(strAudioBandwidthSend)
    BRIDGE_TEXT(strAudioSampleRateSend)
    BRIDGE_TEXT(strAudioJitterSend)
    BRIDGE_TEXT(strAudioTotalLostSend)
    BRIDGE_TEXT(strAudioLostPercentSend)
    BRIDGE_TEXT(strAudioCodecRecv)
    BRIDGE_TEXT(strAudioBandwidthRecv)
    BRIDGE_TEXT(strAudioSampleRateRecv)
    BRIDGE_TEXT(strAudioJitterRecv)
    BRIDGE_TEXT(strAudioTotalLostRecv)
    BRIDGE_TEXT(strAudioLostPercentRecv)
    BRIDGE_TEXT(strTotalBandwidthSend)
    BRIDGE_TEXT(strTotalBandwidthRecv)
};

// The SIP account page. The password reads as the mask "********".
class SipAccountProfile
{
    BRIDGE_SCALAR(bool, bEnable)
    BRIDGE_SCALAR(int, iState)
    BRIDGE_TEXT(strRegisterName)
    BRIDGE_TEXT(strUserName)
    BRIDGE_TEXT(strDisplayName)
    BRIDGE_TEXT(strAuthName)
    BRIDGE_TEXT(strPassword)
    BRIDGE_TEXT(strServer)
    BRIDGE_SCALAR(int, iPort)
    BRIDGE_SCALAR(bool, bEnableOutbound)
    BRIDGE_TEXT(strOutboundServer)
    BRIDGE_SCALAR(int, iOutboundPort)
    BRIDGE_SCALAR(int, iTransPort)
    BRIDGE_SCALAR(int, iServerExpires)
};

// The H.323 account page. The gatekeeper password reads as "********".
class H323AccountProfile
{
    BRIDGE_SCALAR(bool, bEnable)
    BRIDGE_SCALAR(int, iState)
    BRIDGE_TEXT(strH323Name)
    BRIDGE_TEXT(strExtension)
    BRIDGE_TEXT(strGatekeeperID)
    BRIDGE_SCALAR(bool, bGatekeeperVerify)
    BRIDGE_TEXT(strGatekeeperUsername)
    BRIDGE_TEXT(strGatekeeperPassword)
    BRIDGE_TEXT(GatekeeperServer1)
    BRIDGE_SCALAR(int, GatekeeperServer1Port)
    BRIDGE_TEXT(GatekeeperServer2)
    BRIDGE_SCALAR(int, GatekeeperServer2Port)
    BRIDGE_SCALAR(bool, bH460Active)
    BRIDGE_SCALAR(int, GatekeeperType)
};

class CallFeatures
{
    BRIDGE_TEXT(strSiteName)
    BRIDGE_TEXT(strCallType)
    BRIDGE_SCALAR(int, iUplinkBandwidth)
    BRIDGE_SCALAR(int, iDownlinkBandwidth)
};

class CameraDevice
{
    BRIDGE_TEXT(strName)
    BRIDGE_SCALAR(int, iType)
};

// A phone book search hit. m_nativeData is the address of the phone book's
// record behind it, meaningful only while the phone book keeps that record.
class IPhoneBookData
{
    BRIDGE_SCALAR(int, eType)
    BRIDGE_TEXT(strUserName)
    BRIDGE_TEXT(strUserNumber)
    BRIDGE_SCALAR(int64_t, nativeData)
};

// A typed number of a contact.
class IPhoneNumPair
{
    BRIDGE_SCALAR(int, eType)
    BRIDGE_TEXT(strNum)
};

typedef std::vector<std::shared_ptr<IPhoneNumPair>> IPhoneNumList;

class IDataContact
{
    BRIDGE_TEXT(strDisplayName)
    BRIDGE_TEXT(strJianPin) // nil when it equals the display name
    BRIDGE_SHARED(IPhoneNumList, listNumber)
    BRIDGE_SCALAR(int, mskGroup)
    BRIDGE_SCALAR(int64_t, nativeData)
};

class IDataCallLog
{
    BRIDGE_SCALAR(bool, bCloudCallLog)
    BRIDGE_SCALAR(int, eType)
    BRIDGE_SCALAR(int, iStreamType)
    BRIDGE_SCALAR(int, nDuration)
    BRIDGE_SCALAR(int, uProtocol)
    BRIDGE_SCALAR(int64_t, tickBorn)
    BRIDGE_TEXT(strNumber)
    BRIDGE_TEXT(strName)
    BRIDGE_SHARED(IDataContact, objContact)
    BRIDGE_SCALAR(int64_t, nativeData)
};

#undef BRIDGE_TEXT
#undef BRIDGE_SHARED
#undef BRIDGE_SCALAR
