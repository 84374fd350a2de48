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
#include <mutex>
#include <string>
#include <vector>

// A text property's value: null is nil.
typedef std::shared_ptr<const std::string> bridgeText;
inline bridgeText bridgeMakeText(std::string strText)
{
    return std::make_shared<const std::string>(std::move(strText));
}

// One shared property: the value is swapped under a lock of its own, and the
// old value is let go after the lock is released.
template <class T> class bridgeShared
{
public:
    std::shared_ptr<T> load() const
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_value;
    }
    void store(std::shared_ptr<T> value)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_value.swap(value);
        }
    }

private:
    mutable std::mutex m_lock;
    std::shared_ptr<T> m_value;
};

#define BRIDGE_SCALAR(Type, Getter, Setter)                                                                  \
public:                                                                                                      \
    Type Getter() const { return Getter##_.load(); }                                                         \
    void Setter(Type value) { Getter##_.store(value); }                                                      \
                                                                                                             \
private:                                                                                                     \
    std::atomic<Type> Getter##_{};

#define BRIDGE_SHARED(Type, Getter, Setter)                                                                  \
public:                                                                                                      \
    std::shared_ptr<Type> Getter() const { return Getter##_.load(); }                                        \
    void Setter(std::shared_ptr<Type> value) { Getter##_.store(std::move(value)); }                          \
                                                                                                             \
private:                                                                                                     \
    bridgeShared<Type> Getter##_;

#define BRIDGE_TEXT(Getter, Setter) BRIDGE_SHARED(const std::string, Getter, Setter)

// The "FinishCode" of a call the core hung up because nothing came from the
// far end for too long (protocol codes are never negative; -1 is a finish
// the core decided for another cause).
constexpr int kTalkFinishNoMedia = -2;
// The "FinishCode" of a call the core hung up because its media encryption
// (SRTP) could not be started.
constexpr int kTalkFinishNoEncryption = -3;
// ... because our answer to the call was never acknowledged by the far end.
constexpr int kTalkFinishNoAck = -4;
// ... because the far end refused (488, 606) our offer without secured media
// and may require SRTP.
constexpr int kTalkFinishPeerNeedsSrtp = -5;

// One call.
class TalkData
{
    BRIDGE_SCALAR(int, m_iCallID, setM_iCallID)
    BRIDGE_SCALAR(int, m_iCallState, setM_iCallState)
    BRIDGE_SCALAR(int, m_iAccountID, setM_iAccountID)
    BRIDGE_TEXT(m_strRemoteUserName, setM_strRemoteUserName)
    BRIDGE_TEXT(m_strRemoteDisplayName, setM_strRemoteDisplayName)
    BRIDGE_SCALAR(bool, m_isTalking, setM_isTalking)
    BRIDGE_SCALAR(bool, m_isVideoTalking, setM_isVideoTalking)
    BRIDGE_SCALAR(bool, m_isAudioTalking, setM_isAudioTalking)
    BRIDGE_SCALAR(bool, m_isCallEncrypt, setM_isCallEncrypt)
    BRIDGE_SCALAR(bool, m_bMute, setM_bMute)
    BRIDGE_SCALAR(bool, m_bHold, setM_bHold)
    BRIDGE_SCALAR(bool, m_bDND, setM_bDND)
};

// The statistics of one call, as display texts.
class TalkStatistics
{
    BRIDGE_SCALAR(int, m_iCallID, setM_iCallID)
    BRIDGE_TEXT(m_strName, setM_strName)
    BRIDGE_TEXT(m_strNumber, setM_strNumber)
    BRIDGE_TEXT(m_strProtocol, setM_strProtocol)
    BRIDGE_TEXT(m_strUserAgent, setM_strUserAgent)
    BRIDGE_TEXT(m_strVideoResolutionSend, setM_strVideoResolutionSend)
    BRIDGE_TEXT(m_strVideoCodecSend, setM_strVideoCodecSend)
    BRIDGE_TEXT(m_strVideoBandwidthSend, setM_strVideoBandwidthSend)
    BRIDGE_TEXT(m_strVideoFrameRateSend, setM_strVideoFrameRateSend)
    BRIDGE_TEXT(m_strVideoJitterSend, setM_strVideoJitterSend)
    BRIDGE_TEXT(m_strVideoTotalLostSend, setM_strVideoTotalLostSend)
    BRIDGE_TEXT(m_strVideoLostPercentSend, setM_strVideoLostPercentSend)
    BRIDGE_TEXT(m_strVideoResolutionRecv, setM_strVideoResolutionRecv)
    BRIDGE_TEXT(m_strVideoCodecRecv, setM_strVideoCodecRecv)
    BRIDGE_TEXT(m_strVideoBandwidthRecv, setM_strVideoBandwidthRecv)
    BRIDGE_TEXT(m_strVideoFrameRateRecv, setM_strVideoFrameRateRecv)
    BRIDGE_TEXT(m_strVideoJitterRecv, setM_strVideoJitterRecv)
    BRIDGE_TEXT(m_strVideoTotalLostRecv, setM_strVideoTotalLostRecv)
    BRIDGE_TEXT(m_strVideoLostPercentRecv, setM_strVideoLostPercentRecv)
    BRIDGE_TEXT(m_strShareResolutionRecv, setM_strShareResolutionRecv)
    BRIDGE_TEXT(m_strShareCodecRecv, setM_strShareCodecRecv)
    BRIDGE_TEXT(m_strShareBandwidthRecv, setM_strShareBandwidthRecv)
    BRIDGE_TEXT(m_strShareFrameRateRecv, setM_strShareFrameRateRecv)
    BRIDGE_TEXT(m_strShareResolutionSend, setM_strShareResolutionSend)
    BRIDGE_TEXT(m_strShareCodecSend, setM_strShareCodecSend)
    BRIDGE_TEXT(m_strShareBandwidthSend, setM_strShareBandwidthSend)
    BRIDGE_TEXT(m_strShareFrameRateSend, setM_strShareFrameRateSend)
    BRIDGE_TEXT(m_strAudioCodecSend, setM_strAudioCodecSend)
    BRIDGE_TEXT(m_strAudioBandwidthSend, setM_strAudioBandwidthSend)
    BRIDGE_TEXT(m_strAudioSampleRateSend, setM_strAudioSampleRateSend)
    BRIDGE_TEXT(m_strAudioJitterSend, setM_strAudioJitterSend)
    BRIDGE_TEXT(m_strAudioTotalLostSend, setM_strAudioTotalLostSend)
    BRIDGE_TEXT(m_strAudioLostPercentSend, setM_strAudioLostPercentSend)
    BRIDGE_TEXT(m_strAudioCodecRecv, setM_strAudioCodecRecv)
    BRIDGE_TEXT(m_strAudioBandwidthRecv, setM_strAudioBandwidthRecv)
    BRIDGE_TEXT(m_strAudioSampleRateRecv, setM_strAudioSampleRateRecv)
    BRIDGE_TEXT(m_strAudioJitterRecv, setM_strAudioJitterRecv)
    BRIDGE_TEXT(m_strAudioTotalLostRecv, setM_strAudioTotalLostRecv)
    BRIDGE_TEXT(m_strAudioLostPercentRecv, setM_strAudioLostPercentRecv)
    BRIDGE_TEXT(m_strTotalBandwidthSend, setM_strTotalBandwidthSend)
    BRIDGE_TEXT(m_strTotalBandwidthRecv, setM_strTotalBandwidthRecv)
};

// The SIP account page. The password reads as the mask "********".
class SipAccountProfile
{
    BRIDGE_SCALAR(bool, m_bEnable, setM_bEnable)
    BRIDGE_SCALAR(int, m_iState, setM_iState)
    BRIDGE_TEXT(m_strRegisterName, setM_strRegisterName)
    BRIDGE_TEXT(m_strUserName, setM_strUserName)
    BRIDGE_TEXT(m_strDisplayName, setM_strDisplayName)
    BRIDGE_TEXT(m_strAuthName, setM_strAuthName)
    BRIDGE_TEXT(m_strPassword, setM_strPassword)
    BRIDGE_TEXT(m_strServer, setM_strServer)
    BRIDGE_SCALAR(int, m_iPort, setM_iPort)
    BRIDGE_SCALAR(bool, m_bEnableOutbound, setM_bEnableOutbound)
    BRIDGE_TEXT(m_strOutboundServer, setM_strOutboundServer)
    BRIDGE_SCALAR(int, m_iOutboundPort, setM_iOutboundPort)
    BRIDGE_SCALAR(int, m_iTransPort, setM_iTransPort)
    BRIDGE_SCALAR(int, m_iServerExpires, setM_iServerExpires)
};

// The H.323 account page. The gatekeeper password reads as "********".
class H323AccountProfile
{
    BRIDGE_SCALAR(bool, m_bEnable, setM_bEnable)
    BRIDGE_SCALAR(int, m_iState, setM_iState)
    BRIDGE_TEXT(m_strH323Name, setM_strH323Name)
    BRIDGE_TEXT(m_strExtension, setM_strExtension)
    BRIDGE_TEXT(m_strGatekeeperID, setM_strGatekeeperID)
    BRIDGE_SCALAR(bool, m_bGatekeeperVerify, setM_bGatekeeperVerify)
    BRIDGE_TEXT(m_strGatekeeperUsername, setM_strGatekeeperUsername)
    BRIDGE_TEXT(m_strGatekeeperPassword, setM_strGatekeeperPassword)
    BRIDGE_TEXT(m_GatekeeperServer1, setM_GatekeeperServer1)
    BRIDGE_SCALAR(int, m_GatekeeperServer1Port, setM_GatekeeperServer1Port)
    BRIDGE_TEXT(m_GatekeeperServer2, setM_GatekeeperServer2)
    BRIDGE_SCALAR(int, m_GatekeeperServer2Port, setM_GatekeeperServer2Port)
    BRIDGE_SCALAR(bool, m_bH460Active, setM_bH460Active)
    BRIDGE_SCALAR(int, m_GatekeeperType, setM_GatekeeperType)
};

class CallFeatures
{
    BRIDGE_TEXT(m_strSiteName, setM_strSiteName)
    BRIDGE_TEXT(m_strCallType, setM_strCallType)
    BRIDGE_SCALAR(int, m_iUplinkBandwidth, setM_iUplinkBandwidth)
    BRIDGE_SCALAR(int, m_iDownlinkBandwidth, setM_iDownlinkBandwidth)
};

class CameraDevice
{
    BRIDGE_TEXT(m_strName, setM_strName)
    BRIDGE_SCALAR(int, m_iType, setM_iType)
};

// A phone book search hit. m_nativeData is the address of the phone book's
// record behind it, meaningful only while the phone book keeps that record.
class IPhoneBookData
{
    BRIDGE_SCALAR(int, m_eType, setM_eType)
    BRIDGE_TEXT(m_strUserName, setM_strUserName)
    BRIDGE_TEXT(m_strUserNumber, setM_strUserNumber)
    BRIDGE_SCALAR(int64_t, m_nativeData, setM_nativeData)
};

// A typed number of a contact.
class IPhoneNumPair
{
    BRIDGE_SCALAR(int, m_eType, setM_eType)
    BRIDGE_TEXT(m_strNum, setM_strNum)
};

typedef std::vector<std::shared_ptr<IPhoneNumPair>> IPhoneNumList;

class IDataContact
{
    BRIDGE_TEXT(m_strDisplayName, setM_strDisplayName)
    BRIDGE_TEXT(m_strJianPin, setM_strJianPin) // nil when it equals the display name
    BRIDGE_SHARED(IPhoneNumList, m_listNumber, setM_listNumber)
    BRIDGE_SCALAR(int, m_mskGroup, setM_mskGroup)
    BRIDGE_SCALAR(int64_t, m_nativeData, setM_nativeData)
};

class IDataCallLog
{
    BRIDGE_SCALAR(bool, m_bCloudCallLog, setM_bCloudCallLog)
    BRIDGE_SCALAR(int, m_eType, setM_eType)
    BRIDGE_SCALAR(int, m_iStreamType, setM_iStreamType)
    BRIDGE_SCALAR(int, m_nDuration, setM_nDuration)
    BRIDGE_SCALAR(int, m_uProtocol, setM_uProtocol)
    BRIDGE_SCALAR(int64_t, m_tickBorn, setM_tickBorn)
    BRIDGE_TEXT(m_strNumber, setM_strNumber)
    BRIDGE_TEXT(m_strName, setM_strName)
    BRIDGE_SHARED(IDataContact, m_objContact, setM_objContact)
    BRIDGE_SCALAR(int64_t, m_nativeData, setM_nativeData)
};

#undef BRIDGE_TEXT
#undef BRIDGE_SHARED
#undef BRIDGE_SCALAR
