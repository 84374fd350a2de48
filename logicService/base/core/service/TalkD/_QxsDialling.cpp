// Dialling: the dial request, the split of a dial text, the choice of
// accounts and the attempts.
#include "_QxsDialling.h"

#include <string_view>

#include "ZIZRegistryApi.h"
#include "ZIZRegistryHandle.h"
#include "_chAdapter.h"
#include "_chSocketAddr.h"
#include "zizTrace.h"

namespace
{
const char* const kModule = "TalkD/_QxsDialling";

std::string_view view(const chConstStringT<char>& str)
{
    return std::string_view(str.c_ptr(), str.length());
}

chConstStringT<char> fromView(std::string_view v)
{
    return chConstStringT<char>(v.data(), (int)v.size());
}

bool equalsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (tolower((unsigned char)a[i]) != tolower((unsigned char)b[i]))
            return false;
    return true;
}

// The protocol is a leading part of the word (its own length, case ignored).
bool leadingPartOf(std::string_view strProtocol, std::string_view strWord)
{
    return strProtocol.size() <= strWord.size() && equalsNoCase(strProtocol, strWord.substr(0, strProtocol.size()));
}
} // namespace

// ---------------------------------------------------------------- packing

int byteof(const QxsMakeCallData& data)
{
    return byteof(data.m_bVideoCall) + byteof((int)data.m_nBandwidth) + byteof(data.m_strUrl);
}

unsigned char* Object2Byte(unsigned char* pOut, const QxsMakeCallData& data)
{
    pOut = Object2Byte(pOut, data.m_bVideoCall);
    pOut = Object2Byte(pOut, (int)data.m_nBandwidth);
    return Object2Byte(pOut, data.m_strUrl);
}

const unsigned char* Byte2Object(const unsigned char* pIn, QxsMakeCallData& data)
{
    int nBandwidth = 0;
    pIn = Byte2Object(pIn, data.m_bVideoCall);
    pIn = Byte2Object(pIn, nBandwidth);
    data.m_nBandwidth = nBandwidth;
    return Byte2Object(pIn, data.m_strUrl);
}

// ---------------------------------------------------------------- dial text

void splitUrl(const chConstStringT<char>& strUrl, chReferenceStringT<char>& strProtocol, chReferenceStringT<char>& strUser,
              chReferenceStringT<char>& strServer, chReferenceStringT<char>& strExt)
{
    std::string_view rest = view(strUrl);
    const size_t iExt = rest.find("##");
    if (iExt != std::string_view::npos)
    {
        strExt = fromView(rest.substr(iExt + 2));
        rest = rest.substr(0, iExt);
    }
    const size_t iAt = rest.find('@');
    if (iAt != std::string_view::npos)
    {
        std::string_view server = rest.substr(iAt + 1);
        strServer = fromView(server.substr(0, server.find(':')));
        rest = rest.substr(0, iAt);
    }
    const size_t iColon = rest.find(':');
    if (iColon != std::string_view::npos)
    {
        strProtocol = fromView(rest.substr(0, iColon));
        strUser = fromView(rest.substr(iColon + 1));
    }
    else
        strUser = fromView(rest);
}

std::string serverPortOfUrl(const chConstStringT<char>& strUrl)
{
    std::string_view rest = view(strUrl);
    rest = rest.substr(0, rest.find("##"));
    const size_t iAt = rest.find('@');
    if (iAt == std::string_view::npos)
        return {};
    const std::string_view server = rest.substr(iAt + 1);
    const size_t iColon = server.find(':');
    if (iColon == std::string_view::npos)
        return {};
    const std::string_view port = server.substr(iColon + 1);
    if (port.empty() || port.size() > 5)
        return {};
    unsigned nPort = 0;
    for (char c : port)
    {
        if (c < '0' || c > '9')
            return {};
        nPort = nPort * 10 + unsigned(c - '0');
    }
    return nPort >= 1 && nPort <= 65535 ? std::string(port) : std::string();
}

bool IsValidDomainName(const chConstStringT<char>& strText)
{
    const std::string_view text = view(strText);
    if (text.empty() || text.size() >= 256 || text.front() == '-' || text.back() == '-')
        return false;
    int nParts = 0;
    size_t iStart = 0;
    for (;;)
    {
        const size_t iDot = text.find('.', iStart);
        const size_t nLength = (iDot == std::string_view::npos ? text.size() : iDot) - iStart;
        if (nLength >= 64)
            return false;
        ++nParts;
        if (iDot == std::string_view::npos)
            break;
        iStart = iDot + 1;
    }
    if (nParts < 2)
        return false;
    for (char c : text)
        if (!isascii((unsigned char)c) || !(isalnum((unsigned char)c) || c == '-' || c == '.'))
            return false;
    return true;
}

int getProtocolMaskFromConfig()
{
    static chRegKey s_key("user.ini", "AdvanceCall", "CallType");
    const chReferenceStringT<char> strType = s_key.GetTextValue("Auto");
    const std::string_view type(strType.c_str(), strType.length());
    if (equalsNoCase(type, "SIP"))
        return 2;
    if (equalsNoCase(type, "H.323"))
        return 1;
    // A value saved empty (a features record with no call type) means the
    // default; reading it as an unknown type would make every call fail.
    if (equalsNoCase(type, "Auto") || type.empty())
        return 3;
    zizModuleTrace(4, "W:TalkManager", "Unknow protocol type(%s).", strType.c_str());
    return 0;
}

int dialBandwidth(int nBandwidth)
{
    if (nBandwidth < 0)
        nBandwidth = 0;
    if (nBandwidth == 0)
    {
        const bool bMobile = sockIsMobileTraffic();
        const uint32_t uUp = (uint32_t)zizGetRegistryInt("/config/user.ini", "AdvanceCall",
                                                         bMobile ? "3G-Uplink-Bandwidth" : "Uplink-Bandwidth", 0) * 1024u;
        const uint32_t uDown = (uint32_t)zizGetRegistryInt(
                                   "/config/user.ini", "AdvanceCall", bMobile ? "3G-Downlink-Bandwidth" : "Downlink-Bandwidth", 0) * 1024u;
        nBandwidth = (int)((uUp != 0 && uDown != 0) ? std::min(uUp, uDown) : std::max(uUp, uDown));
    }
    if (nBandwidth <= 0 || nBandwidth > TALK_MAX_BANDWIDTH)
        nBandwidth = TALK_MAX_BANDWIDTH;
    return nBandwidth;
}

dataQxsCall* QxsCallHelper::dialUrl(const chConstStringT<char>& strUrl, bool bVideo, int nBandwidth)
{
    // A dial text the pool or the command could not carry is refused before
    // anything is made.
    if (strUrl.length() > TALK_MAX_URL_LENGTH || !uCTalkDataHelper::hasRoomFor((int)sizeof(dataQxsCall) + 4096))
        return nullptr;
    dataQxsCall* pCall = allocOutgoingCall(dataQxsAccount::voipGenCallId());
    QxsMakeCallData data;
    data.m_strUrl = strUrl;
    data.m_bVideoCall = bVideo;
    data.m_nBandwidth = dialBandwidth(nBandwidth);
    chByteCollecter cmd(byteof(data));
    cmd << data;
    talkAsyncCall(TALK_CMD_PLACE_CALL, pCall->m_idCall, 0, cmd.size(), cmd.data());
    return pCall;
}

// ---------------------------------------------------------------- placing

bool QxsDilerHandler::unpackMakeCallData(const void* pData, int nSize)
{
    // The request is our own packing; one that does not read whole is refused.
    if (pData == nullptr || nSize <= 0)
        return false;
    chByteBrusher reader(pData, nSize);
    reader >> *static_cast<QxsMakeCallData*>(this);
    return !reader.isBroken() && reader.remain() == 0;
}

bool QxsDilerHandler::retryNextAccount()
{
    if (beEnableMakeCall())
    {
        resetBeforeSndCall();
        if (makeCallByAvalibleAccount())
            return true;
    }
    QxsTalkManager::getInstance()->setCallFinished(m_pCall, FINISH_FAILED, -1);
    return false;
}

dataQxsAccount* QxsDilerHandler::getUsableAccount(unsigned uProtocol)
{
    dataQxsAccount* pUser = QxsAccountHelper::findAccount(uProtocol, ACCOUNT_INDEX_USER);
    if (pUser != nullptr && pUser->usable())
        return pUser;
    return QxsAccountHelper::findAccount(uProtocol, ACCOUNT_INDEX_P2P);
}

int QxsDilerHandler::PlaceCall()
{
    chASSERT_AT(kModule, m_pH323Account == NULL && m_pSIPAccount == NULL && m_pCloudAccount == NULL);
    chReferenceStringT<char> strProtocol;
    splitUrl(m_strUrl, strProtocol, m_strUserName, m_strServerName, m_strExtNumber);
    m_strServerPort = serverPortOfUrl(m_strUrl);
    zizModuleTrace(6, "I:TalkManager",
                   "m_strUrl(%s), strProtocalName(%s), m_strUserName(%s),  m_strServerName(%s),  m_strExtNumber(%s)",
                   m_strUrl.c_str(), strProtocol.c_str(), m_strUserName.c_str(), m_strServerName.c_str(),
                   m_strExtNumber.c_str());
    std::string_view protocol(strProtocol.c_str(), strProtocol.length());
    bool bAll = false;
    if (!protocol.empty() && leadingPartOf(protocol, "all"))
    {
        protocol = {};
        bAll = true;
    }
    dataQxsAccount* pByServer = QxsAccountHelper::findUsableAccountByServerName(m_strServerName);
    const bool bIPv4 = sockIsValidIPv4(m_strUserName);
    auto fillP2P = [this](int nMask) {
        if (nMask & 2)
            m_pSIPAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P);
        if (nMask & 1)
            m_pH323Account = QxsAccountHelper::findAccount(PROTOCOL_H323, ACCOUNT_INDEX_P2P);
    };
    if (protocol.empty())
    {
        if (bIPv4)
            fillP2P(getProtocolMaskFromConfig());
        else if (m_strServerName.empty() || pByServer == nullptr)
        {
            const int nMask = getProtocolMaskFromConfig();
            if (IsValidDomainName(m_strUrl))
                fillP2P(nMask);
            else
            {
                if (bAll)
                    m_pCloudAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_CLOUD);
                if (nMask & 2)
                    m_pSIPAccount = getUsableAccount(PROTOCOL_SIP);
                if (nMask & 1)
                    m_pH323Account = getUsableAccount(PROTOCOL_H323);
            }
        }
        else if (pByServer->m_eProtocol == PROTOCOL_SIP)
            (pByServer->m_idAccount == ACCOUNT_INDEX_CLOUD ? m_pCloudAccount : m_pSIPAccount) = pByServer;
        else
            m_pH323Account = pByServer;
    }
    else if (leadingPartOf(protocol, "sip"))
        m_pSIPAccount = bIPv4 ? QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P) : getUsableAccount(PROTOCOL_SIP);
    else if (leadingPartOf(protocol, "h323"))
        m_pH323Account =
            bIPv4 ? QxsAccountHelper::findAccount(PROTOCOL_H323, ACCOUNT_INDEX_P2P) : getUsableAccount(PROTOCOL_H323);
    else if (leadingPartOf(protocol, "cloud"))
    {
        if (bIPv4)
            m_pSIPAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P);
        else
            m_pCloudAccount = QxsAccountHelper::findAccount(PROTOCOL_SIP, ACCOUNT_INDEX_CLOUD);
    }
    else
    {
        QxsTalkManager::getInstance()->setCallFinished(m_pCall, FINISH_NO_PROTOCOL, -1);
        return ME_UNKNOWN_PROTOCOL;
    }
    m_pCall->m_strUserName = m_strUserName;
    m_pCall->m_strServerName = m_strServerName;
    m_pCall->m_strVoipName = m_strUserName;
    m_pCall->m_strDisplayName = m_strUserName;
    m_pCall->m_strExtNumber = m_strExtNumber;
    if (makeCallByAvalibleAccount())
        return m_pCall->m_idCall;
    zizModuleTrace(6, "I:TalkManager", "Fail make call with ME_NO_USABLE_ACCOUNT");
    QxsTalkManager::getInstance()->setCallFinished(m_pCall, FINISH_NO_ACCOUNT, -1);
    return ME_NO_USABLE_ACCOUNT;
}

namespace
{
// Takes the account out of its slot; null when it was empty or not usable.
dataQxsAccount* takeUsable(dataQxsAccount*& pSlot)
{
    dataQxsAccount* p = pSlot;
    pSlot = nullptr;
    return p != nullptr && p->usable() ? p : nullptr;
}

bool usableUserAccount(const dataQxsAccount* p)
{
    return p != nullptr && p->usable() && p->m_idAccount == ACCOUNT_INDEX_USER;
}
} // namespace

bool QxsDilerHandler::makeCallByAvalibleAccount()
{
    if (dataQxsAccount* p = takeUsable(m_pCloudAccount))
        if (makeCallByCloud(p))
            return true;
    if (usableUserAccount(m_pSIPAccount) && !usableUserAccount(m_pH323Account))
        if (makeCallByAccount(takeUsable(m_pSIPAccount)))
            return true;
    if (dataQxsAccount* p = takeUsable(m_pH323Account))
        if (makeCallByAccount(p))
            return true;
    if (dataQxsAccount* p = takeUsable(m_pSIPAccount))
        if (makeCallByAccount(p))
            return true;
    return false;
}

bool QxsDilerHandler::makeCallByCloud(dataQxsAccount* pAccount)
{
    const chReferenceStringT<char> strCloud = pb_getCloudNumberByExtNum(m_strUserName);
    if (strCloud.empty())
        return makeCallByAccount(pAccount);
    const chReferenceStringT<char> strOld = m_strUserName;
    m_strUserName = strCloud;
    const bool bResult = makeCallByAccount(pAccount);
    m_strUserName = strOld;
    return bResult;
}

bool QxsDilerHandler::makeCallByAccount(dataQxsAccount* pAccount)
{
    chASSERT_AT(kModule, pAccount != NULL);
    m_pCall->m_pAccount.setPointer(pAccount);
    const int idStack = m_pCall->stackCallId();
    // A direct call to another port keeps that port.
    chReferenceStringT<char> strServer = m_strServerName;
    if (!m_strServerName.empty() && !m_strServerPort.empty())
        strServer = chConstStringT<char>((std::string(m_strServerName.c_str()) + ":" + m_strServerPort).c_str());
    const int nResult = pAccount->voipMakeCall(idStack, m_strUserName, strServer, m_strExtNumber, m_bVideoCall,
                                               m_nBandwidth);
    if (nResult == idStack)
    {
        if (m_pCall->m_eCallStatus == CS_UNPLACED)
            QxsTalkManager::getInstance()->setCallConnecting(m_pCall);
        return true;
    }
    zizModuleTrace(6, "I:TalkManager", "try call out failed! callid:%d", m_pCall->m_idCall);
    m_pCall->m_pAccount.setPointer(nullptr);
    return false;
}

bool QxsDilerHandler::beEnableMakeCall()
{
    auto usable = [](const dataQxsAccount* p) { return p != nullptr && p->usable(); };
    if (usable(m_pCloudAccount) || usable(m_pH323Account))
        return true;
    return usable(m_pSIPAccount);
}

void QxsDilerHandler::resetBeforeSndCall()
{
    // The next attempt is a new call for the stack, but the user interface
    // keeps the id it holds: only the stack's id changes.
    m_pCall->m_eCallStatus = CS_UNPLACED;
    m_pCall->m_idStackCall = dataQxsAccount::voipGenCallId();
}
