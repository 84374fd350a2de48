// The talk API.
#include "QxsTalkApi.h"
#include "_QxsTalkRecordsApi.h"

#include <strings.h>

#include "NetworkData.h"
#include "ZIZRegistryHandle.h"
#include "zizTrace.h"

namespace
{
TalkDataManager* talkData()
{
    return uCTalkDataHelper::getInstance()->manager();
}
} // namespace

dataQxsAccount* tk_getSipAccount()
{
    TalkAutoLock lock;
    return QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_USER);
}

dataQxsAccount* tk_getH323Account()
{
    TalkAutoLock lock;
    return QxsAccountHelper::findAccount(PROTOCOL_H323, ACCOUNT_INDEX_USER);
}

dataQxsAccount* tk_getCloudAccount()
{
    TalkAutoLock lock;
    return QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_CLOUD);
}

chObjList_reference<dataQxsCall*, 16, true> tk_snapCalls()
{
    TalkAutoLock lock;
    chObjList_reference<dataQxsCall*, 16, true> list;
    forEachLiveCall([&](dataQxsCall* p) { list.push_back(p); });
    return list;
}

dataQxsCall* tk_getCallData(int idCall)
{
    TalkAutoLock lock;
    return QxsCallHelper::findCall(idCall);
}

int tk_getVideoStreamCount()
{
    TalkAutoLock lock;
    return QxsCallHelper::countVideoTalkingCalls();
}

int tk_getTalkingStreamCount()
{
    TalkAutoLock lock;
    return QxsCallHelper::countTalkingCalls();
}

long tk_getTalkingStartTime()
{
    TalkAutoLock lock;
    return (long)QxsCallHelper::getTalkStartTime();
}

bool tk_isCallEncrypt(int idCall)
{
    TalkAutoLock lock;
    const dataQxsCall* p = QxsCallHelper::findCall(idCall);
    return p != nullptr && p->isCallEncrypt();
}

bool tk_isTalkDnd()
{
    TalkAutoLock lock;
    return QxsCallHelper::isTalkingDnd();
}

void tk_setTalkDnd(bool b)
{
    TalkAutoLock lock;
    QxsCallHelper::setTalkingDnd(b);
}

bool tk_AnswerCall(int idCall)
{
    const int nDeadlineMs = talkAnswerDeadlineMs();
    const TalkSyncDeadline deadline(nDeadlineMs);
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(idCall);
    const bool bAnswered = p != nullptr && p->m_pAccount.hasData() && p->answerCall();
    if (deadline.cutShort())
    {
        zizModuleTrace(4, "W:TalkD", "Callid[%d] not answered: TalkD did not reply within %d ms.", idCall,
                       nDeadlineMs);
        return false;
    }
    return bAnswered;
}

void tk_hangupCall(int idCall, bool bFlag)
{
    TalkAutoLock lock;
    if (dataQxsCall* p = QxsCallHelper::findCall(idCall))
    {
        p->m_bFlaggedFinish = bFlag;
        p->hangupCall(TALK_CODE_HANGUP);
    }
}

void tk_hangupCallMediaFailed(int idCall, bool bEncryption)
{
    TalkAutoLock lock;
    if (dataQxsCall* p = QxsCallHelper::findCall(idCall))
    {
        p->m_bFlaggedFinish = false;
        p->hangupCall(bEncryption ? TALK_CODE_MEDIA_NO_ENCRYPTION : TALK_CODE_MEDIA_FAILED);
    }
}

void tk_refuseCall(int idCall, bool bFlag)
{
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(idCall);
    if (p != nullptr && p->m_pAccount.hasData())
    {
        p->m_bFlaggedFinish = bFlag;
        p->refuseCall(TALK_CODE_REFUSE);
    }
}

void tk_hangupAllCalls()
{
    TalkAutoLock lock;
    QxsCallHelper::hangupAllCalls();
}

bool tk_hasCall()
{
    TalkAutoLock lock;
    return QxsCallHelper::isHasCall();
}

bool tk_isSipServiceAvailable()
{
    TalkAutoLock lock;
    return QxsCallHelper::isSipServiceAvailable();
}

bool tk_isH323ServiceAvailable()
{
    TalkAutoLock lock;
    return QxsCallHelper::isH323ServiceAvailable();
}

bool tk_hasShareStream()
{
    TalkAutoLock lock;
    return QxsCallHelper::isSharing();
}

unsigned long tk_getShareHandle()
{
    TalkAutoLock lock;
    return QxsCallHelper::getShareLocalHandle();
}

bool tk_isShareStreamAsSender()
{
    TalkAutoLock lock;
    return QxsCallHelper::isShareLocalContent();
}

bool tk_supportDataShare()
{
    TalkAutoLock lock;
    return QxsCallHelper::supportShareStream();
}

void tk_requestKeyFrame(int idCall, bool bVideo)
{
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(idCall);
    if (p != nullptr && p->m_pAccount.hasData())
        p->ownerAccount()->voipRequestKeyFrame(idCall, bVideo);
}

void tk_requestVideoBitrate(int idCall, bool bVideo, unsigned uBitrate)
{
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(idCall);
    if (p != nullptr && p->m_pAccount.hasData())
        p->ownerAccount()->voipRequestVideoBitrate(idCall, bVideo, uBitrate);
}

// ---------------------------------------------------------------- dialling

int getProtocolByConfigAndUrl(const chConstStringT<char>& strDial, int nDialType)
{
    const std::string dial(strDial.c_ptr(), strDial.length());
    std::string strWord;
    const size_t iColon = dial.find(':');
    if (iColon != std::string::npos)
        strWord = dial.substr(0, iColon);
    else if (nDialType == 0)
        strWord = "All";
    else if (nDialType == 1)
        strWord = "Cloud";
    else
    {
        static chRegKey s_key("user.ini", "AdvanceCall", "CallType");
        const chReferenceStringT<char> strType = s_key.GetTextValue("Auto");
        strWord.assign(strType.c_str(), strType.length());
    }
    if (strcasecmp(strWord.c_str(), "SIP") == 0)
        return 2;
    if (strcasecmp(strWord.c_str(), "H.323") == 0)
        return 1;
    if (strcasecmp(strWord.c_str(), "Cloud") == 0)
        return 4;
    if (strcasecmp(strWord.c_str(), "All") == 0)
        return 7;
    return 3;
}

int tk_makeCall(const chConstStringT<char>& strDial, bool bVideo, int nBandwidth, int nDialType)
{
    if (strDial.empty() || strDial.length() > TALK_MAX_URL_LENGTH)
        return ME_EMPTY_DIAL;
    if (netGetWanSta_ipv4() != 2)
    {
        zizModuleTrace(3, "E:TalkD", "ME_NETWORK_ERROR at makcall.");
        return ME_NETWORK_ERROR;
    }
    {
        TalkAutoLock lock;
        const auto& list = talkData()->m_listCall;
        if (!list.empty())
        {
            const CallStateE e = list.front().data()->m_eCallStatus;
            return e == CS_UNPLACED || e == CS_CONNECTING ? ME_CALL_PLACING : ME_CALL_IN_PROGRESS;
        }
    }
    const int nMask = getProtocolByConfigAndUrl(strDial, nDialType);
    chReferenceStringT<char> strText(strDial);
    bool bSip = false, bH323 = false;
    {
        TalkAutoLock lock;
        bSip = QxsCallHelper::isSipServiceAvailable();
        bH323 = QxsCallHelper::isH323ServiceAvailable();
    }
    zizModuleTrace(6, "I:TalkD", "Sip Service Available:%d, H323 Service Available:%d", bSip ? 1 : 0, bH323 ? 1 : 0);
    TalkAutoLock lock;
    switch (nMask)
    {
    case 1:
        if (!bH323)
            return ME_H323_UNAVAILABLE;
        break;
    case 2:
    case 4:
        if (!bSip)
            return ME_SIP_UNAVAILABLE;
        if (nMask == 4)
            strText.Format("Cloud:%s", chReferenceStringT<char>(strDial).c_str());
        break;
    case 3:
    case 7:
        if (!bSip && !bH323)
            return ME_NO_SERVICE;
        if (nMask == 7)
            strText.Format("All:%s", chReferenceStringT<char>(strDial).c_str());
        break;
    default:
        break;
    }
    if (QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_H323) == nullptr &&
        QxsAccountHelper::findUsableAccountByProtocol(PROTOCOL_SIP) == nullptr)
    {
        zizModuleTrace(3, "E:TalkD", "ME_NO_USABLE_ACCOUNT");
        return ME_NO_USABLE_ACCOUNT;
    }
    dataQxsCall* pCall = QxsCallHelper::dialUrl(strText, bVideo, nBandwidth);
    return pCall != nullptr ? pCall->m_idCall : ME_EMPTY_DIAL;
}

int tk_makeConferenceCall(const tkDialList& listDial, bool bVideo, int nBandwidth)
{
    if (listDial.empty())
        return ME_EMPTY_DIAL;
    // A conference dials a bounded number of calls: a longer list is refused
    // whole, before anything is placed.
    if (listDial.size() > TALK_MAX_CONFERENCE_CALLS)
        return ME_EMPTY_DIAL;
    if (netGetWanSta_ipv4() != 2)
        return ME_NETWORK_ERROR;
    TalkAutoLock lock;
    int nDialled = 0;
    tkDialList listPlaced;
    for (auto it = listDial.begin(); it.hasData(); ++it)
    {
        dataQxsCall* p = QxsCallHelper::dialUrl(*it, bVideo, nBandwidth);
        if (p == nullptr)
            break; // the talk data has no room for more calls
        p->m_bCallFromConference = true;
        listPlaced.push_back(*it);
        ++nDialled;
    }
    chByteCollecter cmd(byteof(listPlaced));
    cmd << listPlaced;
    getTalkThreadGroup().PostGroupMessageEx(MSG_TALK_MULTI_CALL, (uintptr_t)nDialled, 0, cmd.size(), cmd.data());
    return 0;
}

// ---------------------------------------------------------------- sharing

bool tk_startDataShare(unsigned long hHandle)
{
    TalkAutoLock lock;
    if (QxsCallHelper::isShareLocalContent())
    {
        if (QxsCallHelper::getShareLocalHandle() == hHandle)
            return false;
        QxsCallHelper::stopShareLocalContent();
    }
    if (QxsCallHelper::supportShareStream())
        return QxsCallHelper::startShareLocalContent(hHandle);
    return QxsCallHelper::startShareAsSource(hHandle);
}

bool tk_updateDataShare(unsigned long hHandle)
{
    TalkAutoLock lock;
    if (!QxsCallHelper::supportShareStream())
        return QxsCallHelper::startShareAsSource(hHandle);
    if (!QxsCallHelper::isShareLocalContent())
        return false; // nothing local is shared: nothing to update
    if (QxsCallHelper::getShareLocalHandle() == hHandle)
        return false;
    return QxsCallHelper::updateShareLocalContent(hHandle);
}

void tk_stopDataShare()
{
    TalkAutoLock lock;
    if (QxsCallHelper::supportShareStream())
        QxsCallHelper::stopShareLocalContent();
    else
        QxsCallHelper::stopShareAsSource();
}

void tk_DataShareDirectionChange(unsigned long hHandle)
{
    TalkAutoLock lock;
    if (QxsCallHelper::isShareLocalContent())
        QxsCallHelper::stopShareLocalContent();
    else if (QxsCallHelper::isSharing())
        QxsCallHelper::startShareFromRecv2Send(hHandle);
}

bool tk_updateDisplayName(dataQxsCall* pCall, const chConstStringT<char>& strName)
{
    if (pCall == nullptr)
        return false;
    if (uCTextHelper<char, true>::equ(chConstStringT<char>(pCall->m_strDisplayName), strName))
        return false;
    pCall->m_strDisplayName = strName;
    getTalkThreadGroup().PostGroupMessage(MSG_TALK_DISPLAY_NAME_CHANGED, pCall->m_idCall, 0);
    return true;
}

// ---------------------------------------------------------------- call features

bool tk_getCallFeatures(tkCallFeatures& features)
{
    TalkAutoLock lock;
    chRegSection setting, advance;
    if (!setting.OpenSection("default.ini", "setting") || !advance.OpenSection("user.ini", "AdvanceCall"))
        return false;
    features.m_strSiteName = setting.GetTextValue("site_name", "");
    features.m_strCallType = advance.GetTextValue("CallType", "");
    features.m_iUplinkBandwidth = advance.GetIntValue("Uplink-Bandwidth", 0);
    features.m_iDownlinkBandwidth = advance.GetIntValue("Downlink-Bandwidth", 0);
    return true;
}

bool tk_setCallFeatures(const tkCallFeatures& features)
{
    TalkAutoLock lock;
    chRegSection setting, advance;
    if (!setting.OpenSection("default.ini", "setting") || !advance.OpenSection("user.ini", "AdvanceCall"))
        return false;
    setting.SetTextValue("site_name", features.m_strSiteName);
    setting.FlushSection();
    advance.SetTextValue("CallType", features.m_strCallType);
    advance.SetIntValue("Uplink-Bandwidth", features.m_iUplinkBandwidth);
    advance.SetIntValue("Downlink-Bandwidth", features.m_iDownlinkBandwidth);
    advance.FlushSection();
    return true;
}
