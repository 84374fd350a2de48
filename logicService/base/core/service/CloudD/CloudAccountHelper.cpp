#include <sys/stat.h>
#include <unistd.h>

#include "CloudAccountWork.h"
#include "CloudRequest.h"
#include "QxsTalkApi.h"
#include "TalkCalls.h"
#include "ZIZEncryption.h"
#include "ZIZRegistryApi.h"
#include "ZIZRegistryHandle.h"
#include "ZIZRegistryListen.h"
#include "_chByteCollecter.h"
#include "_chMisc.h"
#include "_chMsgGroup.h"
#include "_chStringCompare.h"
#include "_chThreadSnap.h"
#include "netUrl.h"
#include "zizReport.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
const char szModule[] = "CloudD/CloudAccountHelper";
const char szInfo[] = "I:CloudAccountHelper";
const char szWarn[] = "W:CloudAccountHelper";
const unsigned int uActiveBit = 0x10000;
const unsigned int uCounterMask = 0xFFFF;

std::atomic<CloudAccountHelperImpl*> s_pInstance{nullptr};
int s_eSta_CloudAccountHelper = 0;
std::mutex s_lockLife;

chReferenceStringT<char> copyOf(const chConstStringT<char>& str)
{
    return chReferenceStringT<char>(str.c_ptr(), str.length());
}

chReferenceStringT<char> elementText(const chXmlElement& e)
{
    if (!e.hasData())
        return chReferenceStringT<char>();
    const chXmlObject child = e.getChild();
    if (!child.hasData() || child.type() != XT_TEXT || child.tagName() == nullptr)
        return chReferenceStringT<char>();
    return copyOf(xmlXMLPhrase2Text(phraseConstStringA(*child.tagName())));
}

bool tagIs(const chXmlElement& e, const char* lpszName)
{
    return e.hasData() && e.tagName() != nullptr && sameString(chConstStringT<char>(*e.tagName()), lpszName);
}

void postToGroup(intptr_t lParam, uintptr_t wParam = 0, const chConstStringT<char>& strExtra = chConstStringT<char>())
{
    if (strExtra.empty())
        msgPostGroupMessage(chConstStringT<char>("cloud_account_msg_group"), CLOUD_ACCOUNT_MSG, wParam, lParam);
    else
        msgPostGroupMessageEx(chConstStringT<char>("cloud_account_msg_group"), CLOUD_ACCOUNT_MSG, wParam, lParam,
                              strExtra.length(), strExtra.c_ptr());
}

int cloudEnable(int nDefault)
{
    return zizGetRegistryInt("/config/system.ini", "Cloud", "enable", nDefault);
}
} // namespace

// ---------------------------------------------------------------- life

void cloudAccountCreate()
{
    std::lock_guard<std::mutex> guard(s_lockLife);
    chASSERT_SAYS(szModule, s_eSta_CloudAccountHelper != -1, "s_eSta_CloudAccountHelper != -1");
    if (s_pInstance.load() != nullptr)
        return;
    if (s_eSta_CloudAccountHelper != 0)
        traceWrite(true, "[E:] re-enter CloudAccountHelper::getInstance()");
    s_eSta_CloudAccountHelper = 1;
    s_pInstance.store(new CloudAccountHelperImpl());
}

void cloudAccountRelease()
{
    std::lock_guard<std::mutex> guard(s_lockLife);
    CloudAccountHelperImpl* p = s_pInstance.load();
    if (p == nullptr)
        return;
    if (s_eSta_CloudAccountHelper != 1)
        traceWrite(true, "[E:] re-enter CloudAccountHelper::releaseInstance()");
    // Released with the cloud service: a later start of the core makes it again.
    s_eSta_CloudAccountHelper = 0;
    s_pInstance.store(nullptr);
    delete p;
}

bool cloudAccountHasInstance()
{
    return s_pInstance.load() != nullptr;
}

CloudAccountHelperImpl* cloudAccountImpl()
{
    CloudAccountHelperImpl* p = s_pInstance.load();
    chASSERT_SAYS(szModule, p != nullptr, "s_eSta_CloudAccountHelper != -1");
    return p;
}

CloudAccountHelper* CloudAccountHelper::getInstance()
{
    return cloudAccountImpl();
}

// The bridge's view forwards to the helper.
bool CloudAccountHelper::asyncLoginByPinCode(const chConstStringT<char>& strPin)
{
    return static_cast<CloudAccountHelperImpl*>(this)->asyncLoginByPinCode(strPin);
}
bool CloudAccountHelper::asyncLoginByNumber(const chConstStringT<char>& strNumber,
                                            const chConstStringT<char>& strPassword, bool bRemember)
{
    return static_cast<CloudAccountHelperImpl*>(this)->asyncLoginByNumber(strNumber, strPassword, bRemember);
}
bool CloudAccountHelper::syncLastAccountState()
{
    return static_cast<CloudAccountHelperImpl*>(this)->syncLastAccountState();
}
void CloudAccountHelper::cancelLogin()
{
    static_cast<CloudAccountHelperImpl*>(this)->cancelLogin();
}
mediaNameList CloudAccountHelper::getNumberList()
{
    return static_cast<CloudAccountHelperImpl*>(this)->getNumberList();
}
bool CloudAccountHelper::deleteAccountByNumber(const chConstStringT<char>& strNumber)
{
    return static_cast<CloudAccountHelperImpl*>(this)->deleteAccountByNumber(strNumber);
}
chReferenceStringT<char> CloudAccountHelper::getCurrentNumber()
{
    return static_cast<CloudAccountHelperImpl*>(this)->getCurrentNumber();
}
int CloudAccountHelper::getCurrentStatus()
{
    return static_cast<CloudAccountHelperImpl*>(this)->getCurrentStatus();
}
chReferenceStringT<char> CloudAccountHelper::getPasswordByNumber(const chConstStringT<char>& strNumber)
{
    return static_cast<CloudAccountHelperImpl*>(this)->getPasswordByNumber(strNumber);
}
chReferenceStringT<char> CloudAccountHelper::getLastErrorMsg()
{
    return static_cast<CloudAccountHelperImpl*>(this)->getLastErrorMsg();
}

chReferenceStringT<char> CloudAccountHelperImpl::accountListPath()
{
    chReferenceStringT<char> str = zizGetAppRootPath();
    str += chConstStringT<char>("/data/account-list.xml");
    return str;
}

CloudAccountHelperImpl::CloudAccountHelperImpl()
{
    m_xmlAccountList.LoadFromFile(chConstStringT<char>(accountListPath()));
    m_nAccountId = zizGetRegistryInt("sip.ini", "cloud", "accountId", 0);
    m_strHostUrl = zizGetRegistryString(chConstStringT<char>("/config/system.ini"), "Cloud", "hostUrl", "");
    if (m_strHostUrl.empty())
        m_strHostUrl = chReferenceStringT<char>("Cloud host url");
    static chRegKey s_keyEnable(phraseConstStringA("/config/system.ini"), phraseConstStringA("Cloud"),
                                phraseConstStringA("enable"));
    registryListenKey(s_keyEnable, this, static_cast<msgMethod>(&CloudAccountHelperImpl::onCloudAccountEnable));
    msgJoinMessageGroup(chConstStringT<char>("networkGroup"), this,
                        static_cast<msgMethod>(&CloudAccountHelperImpl::onNetworkMessage));
}

CloudAccountHelperImpl::~CloudAccountHelperImpl()
{
    cancelLastAction();
    LeaveMessageGroup();
}

chReferenceStringT<char> CloudAccountHelperImpl::sectionName() const
{
    return fmtString<char>("%d", m_nAccountId + 1);
}

void CloudAccountHelperImpl::setState(int nState)
{
    m_accountStateCode.store(nState);
}

// ---------------------------------------------------------------- request words

void CloudAccountHelperImpl::uiRegisterProcess(bool bStart)
{
    unsigned int uWord = m_nUiProcess.load() & ~uActiveBit;
    if (bStart)
    {
        uWord = (((uWord & uCounterMask) + 1) % 65535) | uActiveBit;
        m_nUiProcess.store(uWord);
        setState(CLOUD_STATE_LOGGING_IN);
    }
    else
    {
        m_nUiProcess.store(uWord);
        setState(CLOUD_STATE_LOGOUT);
    }
    postToGroup(CLOUD_ACCOUNT_STATUS);
}

bool CloudAccountHelperImpl::workRegisterProcess(bool bStart)
{
    unsigned int uWord = m_nWorkProcess.load();
    if (bStart)
    {
        uWord = (((uWord & uCounterMask) + 1) % 65535) | uActiveBit;
        m_nWorkProcess.store(uWord);
        return uWord == m_nUiProcess.load();
    }
    if ((uWord & uActiveBit) == 0)
        return false;
    m_nWorkProcess.store(uWord & ~uActiveBit);
    return true;
}

void CloudAccountHelperImpl::postCloudAccountMsg(uintptr_t wParam, intptr_t lParam)
{
    const unsigned int uUi = m_nUiProcess.load();
    const unsigned int uWork = m_nWorkProcess.load();
    if ((uUi & uActiveBit) != 0 && (uUi & uCounterMask) == (uWork & uCounterMask))
        postToGroup(lParam, wParam);
}

// ---------------------------------------------------------------- requests

void CloudAccountHelperImpl::cancelLastAction()
{
    if (m_pRequestAction != nullptr)
    {
        if (m_pRequestAction->cancelRequest())
            ++m_nStaleReplies;
        ActionHelper::getAnonymousGroup().cancelAction(m_frameAction, 0);
        m_pRequestAction = nullptr;
    }
    chASSERT_SAYS(szModule, m_pRequestAction == nullptr, "m_pRequestAction == NULL");
}

bool CloudAccountHelperImpl::startRequest(const chConstStringT<char>& strUrl, msgMethod method, bool bPost)
{
    cancelLastAction();
    m_frameAction.releaseFrame();
    CloudRequestAction& action = m_frameAction.getAction<CloudRequestAction>();
    action.setURL(strUrl, this, method);
    action.setReplyLimit(kCloudSmallReplyLimit);
    if (bPost)
    {
        action.addParam(chConstStringT<char>("username"), chConstStringT<char>(m_strNumber));
        action.addParam(chConstStringT<char>("password"), urlEncode(chConstStringT<char>(Encrypt(chConstStringT<char>(m_strPassword)))));
        action.addParam(chConstStringT<char>("pin"), urlEncode(chConstStringT<char>(m_strPinCode)));
    }
    m_pRequestAction = &action;
    if (!ActionHelper::getAnonymousGroup().startAction(m_frameAction, nullptr, nullptr, true))
    {
        m_pRequestAction = nullptr;
        return false;
    }
    return true;
}

bool CloudAccountHelperImpl::verifyReponseMsg(msgObject& objMessage, chReferenceStringT<char>* pPath)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strErrorMsg.clear();
    if (objMessage.wParam == 1)
    {
        const chReferenceStringT<char> strPath((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize());
        chASSERT_SAYS(szModule, !strPath.empty(), "!strDataFilePath.empty()");
        chXmlFile file{chConstStringT<char>(strPath)};
        const chXmlElement root = file.getChildElement();
        if (tagIs(root, "Result"))
        {
            const chReferenceStringT<char> strCode = elementText(root.FindChildElement(phraseConstStringA("Code")));
            m_strErrorMsg = elementText(root.FindChildElement(phraseConstStringA("Message")));
            zizModuleTrace(6, szInfo, "Data error, code:%s error message:%s", strCode.c_str(), m_strErrorMsg.c_str());
            unlink(strPath.c_str());
            return false;
        }
        *pPath = strPath;
        return true;
    }
    int nError = 0;
    if (objMessage.GetExtraSize() == (int)sizeof(int) && objMessage.GetExtraData() != nullptr)
        memcpy(&nError, objMessage.GetExtraData(), sizeof(int));
    zizModuleTrace(6, szInfo, "Request error, status code:%ld error code:%ld", (long)objMessage.lParam, (long)nError);
    if (nError != 12017)
        m_strErrorMsg = fmtString<char>("%s(%ld,%ld)", "Network Error", (long)objMessage.lParam, (long)nError);
    return false;
}

void CloudAccountHelperImpl::failLogin(const char* lpszError, bool bClearPin)
{
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        if (lpszError != nullptr)
            m_strErrorMsg = chReferenceStringT<char>(lpszError);
        if (bClearPin)
            m_strPinCode.clear();
    }
    setState(CLOUD_STATE_LOGOUT);
    postCloudAccountMsg(0, CLOUD_ACCOUNT_LOGIN_FAIL);
}

bool CloudAccountHelperImpl::loginChecks()
{
    // Missing means on, as everywhere else the switch is read and as the
    // cloud page shows it.
    if (cloudEnable(1) == 0)
    {
        // The switch is off: the login ends here, and the pages learn why.
        zizModuleTrace(6, szInfo, "cloud disable");
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_strErrorMsg = chReferenceStringT<char>("Cloud is switched off. cannot log in.");
        }
        setState(CLOUD_STATE_DISABLED);
        postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
        postCloudAccountMsg(0, CLOUD_ACCOUNT_LOGIN_FAIL);
        return false;
    }
    if (!tk_isSipServiceAvailable())
    {
        zizModuleTrace(6, szInfo, "sip disable");
        failLogin("sip protocol error. cannot log in.", false);
        return false;
    }
    return true;
}

// ---------------------------------------------------------------- PIN login

bool CloudAccountHelperImpl::asyncLoginByPinCode(const chConstStringT<char>& strPin)
{
    zizModuleTrace(6, szInfo, "login by pin code");
    uiRegisterProcess(true);
    chThreadSnap thread(hostTaskId());
    return thread.MsgAsyncCall(this, static_cast<msgMethod>(&CloudAccountHelperImpl::onLoginByPinCode),
                               CLOUD_ACCOUNT_MSG, 0, 0, strPin.length(), strPin.c_ptr(), 0);
}

bool CloudAccountHelperImpl::onLoginByPinCode(msgObject& objMessage)
{
    if (!workRegisterProcess(true) || !loginChecks())
        return false;
    const chReferenceStringT<char> strPin((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize());
    if (strPin.empty())
    {
        failLogin("PIN is empty.", true);
        return false;
    }
    cancelLastAction();
    const chReferenceStringT<char> strText =
        fmtString<char>("Pin=%s&Random=%d", strPin.c_str(), (int)(int32_t)zizGetTickCount());
    chReferenceStringT<char> strUrl = m_strHostUrl;
    strUrl += chConstStringT<char>("pin?pin=");
    strUrl += urlEncode(chConstStringT<char>(Encrypt(chConstStringT<char>(strText))));
    if (!startRequest(chConstStringT<char>(strUrl), static_cast<msgMethod>(&CloudAccountHelperImpl::onPinCodeResponse),
                      false))
        return false;
    {
        std::lock_guard<std::recursive_mutex> guard(m_lock);
        m_strPinCode = strPin;
    }
    setState(CLOUD_STATE_LOGGING_IN);
    postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
    return true;
}

bool CloudAccountHelperImpl::onPinCodeResponse(msgObject& objMessage)
{
    if (cloudDropStaleReply(m_nStaleReplies, objMessage))
        return false;
    m_pRequestAction = nullptr;
    if (getCurrentStatus() == CLOUD_STATE_LOGOUT)
    {
        if (objMessage.wParam == 1)
            unlink(chReferenceStringT<char>((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize()).c_str());
        return false;
    }
    chReferenceStringT<char> strPath;
    if (!verifyReponseMsg(objMessage, &strPath))
    {
        failLogin(nullptr, true);
        return false;
    }
    chXmlFile file{chConstStringT<char>(strPath)};
    unlink(strPath.c_str());
    const chXmlElement account = file.getChildElement();
    if (!tagIs(account, "Account"))
    {
        zizModuleTrace(6, szInfo, "Response data error.");
        failLogin("Response data error.", true);
        return false;
    }
    const chReferenceStringT<char> strNumber = elementText(account.FindChildElement(phraseConstStringA("username")));
    const chReferenceStringT<char> strPassword =
        Decrypt(chConstStringT<char>(elementText(account.FindChildElement(phraseConstStringA("password")))));
    if (strNumber.empty() || strPassword.empty())
    {
        zizModuleTrace(6, szInfo, "Number or password is empty.");
        failLogin(nullptr, true);
        return false;
    }
    const chXmlElement emails = account.FindChildElement(phraseConstStringA("EmailList"));
    const chReferenceStringT<char> strEmail =
        Decrypt(chConstStringT<char>(elementText(emails.FindChildElement(phraseConstStringA("email")))));
    if (strEmail.empty())
    {
        zizModuleTrace(6, szInfo, "EMail is empty.");
        failLogin(nullptr, true);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (sameString(chConstStringT<char>(strNumber), chConstStringT<char>(m_strNumber)) &&
        getCurrentStatus() == CLOUD_STATE_LOGIN)
    {
        postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
        zizModuleTrace(4, szWarn, "number:%s is already log in", strNumber.c_str());
        return true;
    }
    m_strEMail = strEmail;
    m_strNumber = strNumber;
    m_strPassword = strPassword;
    addAccountRecords(chConstStringT<char>(strEmail), chConstStringT<char>(strNumber), chConstStringT<char>(strPassword));
    sipRegist();
    return true;
}

// ---------------------------------------------------------------- number login

bool CloudAccountHelperImpl::asyncLoginByNumber(const chConstStringT<char>& strNumber,
                                                const chConstStringT<char>& strPassword, bool bRemember)
{
    zizModuleTrace(6, szInfo, "login by number:%s remember:%d", copyOf(strNumber).c_str(), bRemember ? 1 : 0);
    if (strPassword.empty() || strNumber.empty())
    {
        // Refused here: an empty password would only fail at the registration.
        {
            std::lock_guard<std::recursive_mutex> guard(m_lock);
            m_strErrorMsg = chReferenceStringT<char>(strPassword.empty() ? "Password is empty." : "Number is empty.");
        }
        setState(CLOUD_STATE_LOGOUT);
        postToGroup(CLOUD_ACCOUNT_LOGIN_FAIL);
        return false;
    }
    uiRegisterProcess(true);
    chByteCollecter args(4 + strNumber.length() + 4 + strPassword.length() + 1);
    args << strNumber << strPassword << bRemember;
    chThreadSnap thread(hostTaskId());
    return thread.MsgAsyncCall(this, static_cast<msgMethod>(&CloudAccountHelperImpl::onLoginByNumber),
                               CLOUD_ACCOUNT_MSG, 0, 0, args.size(), args.data(), 0);
}

bool CloudAccountHelperImpl::onLoginByNumber(msgObject& objMessage)
{
    if (!workRegisterProcess(true) || !loginChecks())
        return false;
    chReferenceStringT<char> strNumber;
    chReferenceStringT<char> strPassword;
    bool bRemember = false;
    chByteBrusher args(objMessage.GetExtraData(), objMessage.GetExtraSize());
    args >> strNumber >> strPassword >> bRemember;
    if (args.isBroken())
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (sameString(chConstStringT<char>(strNumber), chConstStringT<char>(m_strNumber)) &&
        getCurrentStatus() == CLOUD_STATE_LOGIN)
    {
        postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
        zizModuleTrace(6, szInfo, "number:%s is already log in", strNumber.c_str());
        return true;
    }
    m_strNumber = strNumber;
    m_strPassword = strPassword;
    m_bRememberPassword = bRemember;
    m_strPinCode.clear();
    zizModuleTrace(6, szInfo, "login number:%s remember:%d", strNumber.c_str(), bRemember ? 1 : 0);
    cancelLastAction();
    if (!requestEMail(chConstStringT<char>(strNumber)))
        return false;
    setState(CLOUD_STATE_LOGGING_IN);
    postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
    return true;
}

bool CloudAccountHelperImpl::requestEMail(const chConstStringT<char>& strNumber)
{
    cancelLastAction();
    if (getCurrentStatus() != CLOUD_STATE_LOGGING_IN)
    {
        setState(CLOUD_STATE_LOGGING_IN);
        postCloudAccountMsg(1, CLOUD_ACCOUNT_STATUS);
    }
    const chReferenceStringT<char> strText =
        fmtString<char>("Phone=%s&Random=%d", copyOf(strNumber).c_str(), (int)(int32_t)zizGetTickCount());
    chReferenceStringT<char> strUrl = m_strHostUrl;
    strUrl += chConstStringT<char>("user-account/email?phone=");
    strUrl += urlEncode(chConstStringT<char>(Encrypt(chConstStringT<char>(strText))));
    return startRequest(chConstStringT<char>(strUrl), static_cast<msgMethod>(&CloudAccountHelperImpl::onEMailResponse),
                        false);
}

bool CloudAccountHelperImpl::onEMailResponse(msgObject& objMessage)
{
    if (cloudDropStaleReply(m_nStaleReplies, objMessage))
        return false;
    m_pRequestAction = nullptr;
    if (getCurrentStatus() == CLOUD_STATE_LOGOUT)
    {
        if (objMessage.wParam == 1)
            unlink(chReferenceStringT<char>((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize()).c_str());
        return false;
    }
    chReferenceStringT<char> strPath;
    if (!verifyReponseMsg(objMessage, &strPath))
    {
        failLogin(nullptr, false);
        return false;
    }
    chXmlFile file{chConstStringT<char>(strPath)};
    unlink(strPath.c_str());
    const chXmlElement emails = file.getChildElement();
    if (!tagIs(emails, "EmailList"))
    {
        zizModuleTrace(6, szInfo, "Response data error.");
        failLogin("Response data error.", false);
        return false;
    }
    const chReferenceStringT<char> strEmail =
        Decrypt(chConstStringT<char>(elementText(emails.FindChildElement(phraseConstStringA("email")))));
    if (strEmail.empty())
    {
        zizModuleTrace(6, szInfo, "EMail is empty.");
        failLogin(nullptr, false);
        return false;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strEMail = strEmail;
    addAccountRecords(chConstStringT<char>(m_strEMail), chConstStringT<char>(m_strNumber),
                      m_bRememberPassword ? chConstStringT<char>(m_strPassword) : chConstStringT<char>());
    sipRegist();
    return true;
}

// ---------------------------------------------------------------- registration

bool CloudAccountHelperImpl::sipRegist()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    chASSERT_SAYS(szModule, !m_strNumber.empty() && !m_strEMail.empty() && !m_strPassword.empty(),
                  "!m_strNumber.empty() && !m_strEMail.empty() && !m_strPassword.empty()");
    if (!m_bJoinedAccountGroup)
        m_bJoinedAccountGroup = msgJoinMessageGroup(chConstStringT<char>("accountGroup"), this,
                                                    static_cast<msgMethod>(&CloudAccountHelperImpl::onSipStateChanged));
    const int nEnable = cloudEnable(1);
    chRegSection section(phraseConstStringA("/config/account.ini"), phraseConstStringA(sectionName()));
    section.SetIntValue(phraseConstStringA("enable"), nEnable);
    section.SetTextValue(phraseConstStringA("user_name"), phraseConstStringA(m_strNumber));
    section.SetTextValue(phraseConstStringA("auth_name"), phraseConstStringA(m_strEMail));
    section.SetTextValue(phraseConstStringA("password"), phraseConstStringA(m_strPassword));
    section.FlushSection();
    chRegSection user(phraseConstStringA("user.ini"), phraseConstStringA("account"));
    user.SetTextValue(phraseConstStringA("number"), phraseConstStringA(m_strNumber));
    user.SetTextValue(phraseConstStringA("email"), phraseConstStringA(m_strEMail));
    user.FlushSection();
    zizModuleTrace(6, szInfo, "register cloud account enable:%d user_name:%s auth_name:%s", nEnable,
                   m_strNumber.c_str(), m_strEMail.c_str());
    return true;
}

bool CloudAccountHelperImpl::sipUnregist()
{
    chRegSection section(phraseConstStringA("/config/account.ini"), phraseConstStringA(sectionName()));
    section.SetIntValue(phraseConstStringA("enable"), 0);
    section.SetTextValue(phraseConstStringA("user_name"), phraseConstStringA(""));
    section.SetTextValue(phraseConstStringA("auth_name"), phraseConstStringA(""));
    section.SetTextValue(phraseConstStringA("password"), phraseConstStringA(""));
    section.FlushSection();
    zizModuleTrace(6, szInfo, "Clean the cloud account config.");
    return true;
}

bool CloudAccountHelperImpl::onSipStateChanged(msgObject& objMessage)
{
    if (objMessage.message != 0x300001 || (int)objMessage.wParam != m_nAccountId || (objMessage.lParam & 0xFFFF) != 2)
        return true;
    const int nOld = getCurrentStatus();
    if (nOld == CLOUD_STATE_NETWORK_LOST)
    {
        zizModuleTrace(6, szInfo, "ignore cloud account message.");
        return true;
    }
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    switch ((int)(objMessage.lParam >> 16))
    {
    case 1: setState(CLOUD_STATE_LOGGING_IN); break;
    case 2:
        setState(CLOUD_STATE_LOGIN);
        m_bAutoLogin = true;
        if (!m_strPinCode.empty())
        {
            revokePinCode(chConstStringT<char>(m_strNumber), chConstStringT<char>(m_strPassword),
                          chConstStringT<char>(m_strPinCode));
            m_strPinCode.clear();
        }
        zizModuleTrace(6, szInfo, "%s login success.", m_strNumber.c_str());
        break;
    case 3:
    {
        int nReason = 0;
        if (objMessage.GetExtraSize() == (int)sizeof(int) && objMessage.GetExtraData() != nullptr)
            memcpy(&nReason, objMessage.GetExtraData(), sizeof(int));
        zizModuleTrace(6, szInfo, "%s login fail, reason = %d", m_strNumber.c_str(), nReason);
        if (m_bAutoLogin)
            setState(CLOUD_STATE_LOGGING_IN);
        else
        {
            m_strPinCode.clear();
            sipUnregist();
            failLogin("Can not register to sip server.", true);
        }
        break;
    }
    default: break;
    }
    zizModuleTrace(6, szInfo, "onSipStateChanged oldStateCode:%d, m_accountStateCode:%d", nOld, getCurrentStatus());
    if (nOld != getCurrentStatus())
        postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
    return true;
}

void CloudAccountHelperImpl::revokePinCode(const chConstStringT<char>&, const chConstStringT<char>&,
                                           const chConstStringT<char>&)
{
    chTraceStack trace(9, "void CloudAccountHelper::revokePinCode(const chConstStringA &, const chConstStringA &, "
                          "const chConstStringA &)");
    zizModuleTrace(6, szInfo, "Revoke pin code.");
    chReferenceStringT<char> strUrl = m_strHostUrl;
    strUrl += chConstStringT<char>("pin/revoke");
    startRequest(chConstStringT<char>(strUrl), static_cast<msgMethod>(&CloudAccountHelperImpl::onRevokeResponse), true);
}

bool CloudAccountHelperImpl::onRevokeResponse(msgObject& objMessage)
{
    if (cloudDropStaleReply(m_nStaleReplies, objMessage))
        return false;
    m_pRequestAction = nullptr;
    chReferenceStringT<char> strPath;
    if (verifyReponseMsg(objMessage, &strPath))
    {
        zizModuleTrace(6, szInfo, "Revoke pin code success.");
        unlink(strPath.c_str());
        return true;
    }
    zizModuleTrace(6, szInfo, "Revoke pin code failed. error msg:%s", getLastErrorMsg().c_str());
    return false;
}

// ---------------------------------------------------------------- cancel

bool CloudAccountHelperImpl::cancelLogin()
{
    uiRegisterProcess(false);
    chThreadSnap thread(hostTaskId());
    return thread.MsgAsyncCall(this, static_cast<msgMethod>(&CloudAccountHelperImpl::onCancelLogin), CLOUD_ACCOUNT_MSG,
                               0, 0, 0, nullptr, 0);
}

bool CloudAccountHelperImpl::onCancelLogin(msgObject&)
{
    if (!workRegisterProcess(false))
        return false;
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    zizModuleTrace(6, szInfo, "User cancel login,current state:%d", getCurrentStatus());
    m_bAutoLogin = false;
    cancelLastAction();
    if (m_bJoinedAccountGroup)
        msgLeaveMessageGroup(chConstStringT<char>("accountGroup"), this);
    m_bJoinedAccountGroup = false;
    sipUnregist();
    chRegSection user(phraseConstStringA("user.ini"), phraseConstStringA("account"));
    user.SetTextValue(phraseConstStringA("number"), phraseConstStringA(""));
    user.SetTextValue(phraseConstStringA("email"), phraseConstStringA(""));
    user.FlushSection();
    setState(CLOUD_STATE_LOGOUT);
    m_strErrorMsg.clear();
    m_strPinCode.clear();
    m_strPassword.clear();
    postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
    return true;
}

// ---------------------------------------------------------------- restore, switch, network

bool CloudAccountHelperImpl::syncLastAccountState()
{
    zizModuleTrace(6, szInfo, "Sync last account state");
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    m_strNumber = zizGetRegistryString(chConstStringT<char>("user.ini"), "account", "number", "");
    if (m_strNumber.empty())
        return true;
    m_strPassword = getPasswordByNumber(chConstStringT<char>(m_strNumber));
    m_strEMail = zizGetRegistryString(chConstStringT<char>("user.ini"), "account", "email", "");
    m_bAutoLogin = !m_strPassword.empty() && !m_strEMail.empty();
    if (m_bAutoLogin)
    {
        setState(CLOUD_STATE_LOGGING_IN);
        postToGroup(CLOUD_ACCOUNT_STATUS);
        sipRegist();
        m_nUiProcess.store(m_nUiProcess.load() | uActiveBit);
        m_nWorkProcess.store(m_nWorkProcess.load() | uActiveBit);
    }
    return true;
}

bool CloudAccountHelperImpl::onCloudAccountEnable(msgObject&)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    chRegSection section(phraseConstStringA("/config/account.ini"), phraseConstStringA(sectionName()));
    if (cloudEnable(1) != 1)
    {
        zizModuleTrace(6, szInfo, "Disable cloud account.");
        setState(CLOUD_STATE_DISABLED);
        if (m_bJoinedAccountGroup)
            msgLeaveMessageGroup(chConstStringT<char>("accountGroup"), this);
        m_bJoinedAccountGroup = false;
        section.SetIntValue(phraseConstStringA("enable"), 0);
        section.FlushSection();
    }
    else
    {
        zizModuleTrace(6, szInfo, "Enable cloud account.");
        const std::optional<talk::AccountCopy> cloud = talk::accountOf(talk::Account::Cloud);
        const bool bRegistered = cloud && cloud->registered();
        if (bRegistered)
            setState(CLOUD_STATE_LOGIN);
        else if (!section.GetTextValue(phraseConstStringA("auth_name"), phraseConstStringA("")).empty() &&
                 !section.GetTextValue(phraseConstStringA("password"), phraseConstStringA("")).empty())
        {
            setState(CLOUD_STATE_LOGGING_IN);
            if (!m_bJoinedAccountGroup)
                m_bJoinedAccountGroup = msgJoinMessageGroup(
                    chConstStringT<char>("accountGroup"), this,
                    static_cast<msgMethod>(&CloudAccountHelperImpl::onSipStateChanged));
            section.SetIntValue(phraseConstStringA("enable"), 1);
            section.FlushSection();
        }
        else
            setState(CLOUD_STATE_LOGOUT);
    }
    postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
    return true;
}

bool CloudAccountHelperImpl::onNetworkMessage(msgObject& objMessage)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (objMessage.message == 0xb0004 && m_bAutoLogin)
    {
        setState(CLOUD_STATE_NETWORK_LOST);
        postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
    }
    else if (objMessage.message == 0xb0003)
    {
        if (getCurrentStatus() == CLOUD_STATE_NETWORK_LOST)
        {
            const std::optional<talk::AccountCopy> cloud = talk::accountOf(talk::Account::Cloud);
            const bool bRegistered = cloud && cloud->registered();
            if (bRegistered)
                setState(CLOUD_STATE_LOGIN);
            else if (m_bAutoLogin)
                setState(CLOUD_STATE_LOGGING_IN);
            postCloudAccountMsg(0, CLOUD_ACCOUNT_STATUS);
        }
        else if (getCurrentStatus() == CLOUD_STATE_LOGGING_IN && m_pRequestAction != nullptr)
        {
            zizModuleTrace(6, szInfo, "Network connected, retry login.");
            cancelLastAction();
            setState(CLOUD_STATE_LOGOUT);
            if (m_strPinCode.empty())
                asyncLoginByNumber(chConstStringT<char>(m_strNumber), chConstStringT<char>(m_strPassword),
                                   m_bRememberPassword);
            else
                asyncLoginByPinCode(chConstStringT<char>(m_strPinCode));
        }
    }
    return true;
}

// ---------------------------------------------------------------- account list

void CloudAccountHelperImpl::addAccountRecords(const chConstStringT<char>& strEmail,
                                               const chConstStringT<char>& strNumber,
                                               const chConstStringT<char>& strPassword)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    chASSERT_SAYS(szModule, !strEmail.empty() && !strNumber.empty(), "!strNewEmail.empty() && !strNewNumber.empty()");
    chXmlElement root = m_xmlAccountList.FindChildElement(phraseConstStringA("AccountList"));
    if (!root.hasData())
        root = m_xmlAccountList.AddChildElement(phraseConstStringA("AccountList"));
    chXmlElement found;
    for (chXmlElement e = root.getChildElement(); e.hasData(); ++e)
        if (sameString(chConstStringT<char>(e.GetAttributeValue(phraseConstStringA("Number"), chConstStringT<char>())),
                       strNumber))
        {
            found = e;
            break;
        }
    if (found.hasData())
        zizModuleTrace(6, szInfo, "Update cloud account(%s) info.", copyOf(strNumber).c_str());
    else
    {
        found = root.AddChildElement(phraseConstStringA("Account"));
        postCloudAccountMsg(0, CLOUD_ACCOUNT_ADD);
        zizModuleTrace(6, szInfo, "Add cloud account:%s", copyOf(strNumber).c_str());
    }
    found.SetAttributeValue(phraseConstStringA("EMail"), phraseConstStringA(strEmail));
    found.SetAttributeValue(phraseConstStringA("Number"), phraseConstStringA(strNumber));
    found.SetAttributeValue(phraseConstStringA("Password"),
                            phraseConstStringA(strPassword.empty() ? chReferenceStringT<char>() : pswEncrypt(strPassword)));
    chReferenceStringT<char> strFolder = zizGetAppRootPath();
    strFolder += chConstStringT<char>("/data");
    mkdir(strFolder.c_str(), 0700);
    m_xmlAccountList.SaveToFile(chConstStringT<char>(accountListPath()));
}

mediaNameList CloudAccountHelperImpl::getNumberList()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    mediaNameList list;
    const chXmlElement root = m_xmlAccountList.FindChildElement(phraseConstStringA("AccountList"));
    for (chXmlElement e = root.getChildElement(); e.hasData(); ++e)
    {
        const chReferenceStringT<char> strNumber = e.GetAttributeValue(phraseConstStringA("Number"), chConstStringT<char>());
        if (strNumber.empty())
        {
            zizWarningMessage(szModule, __LINE__, "!strNumber.empty()");
            continue;
        }
        list.emplace_back(strNumber.c_str());
    }
    return list;
}

chReferenceStringT<char> CloudAccountHelperImpl::getPasswordByNumber(const chConstStringT<char>& strNumber)
{
    if (strNumber.empty())
        return chReferenceStringT<char>();
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    chReferenceStringT<char> strStored;
    const chXmlElement root = m_xmlAccountList.FindChildElement(phraseConstStringA("AccountList"));
    for (chXmlElement e = root.getChildElement(); e.hasData(); ++e)
        if (sameString(chConstStringT<char>(e.GetAttributeValue(phraseConstStringA("Number"), chConstStringT<char>())),
                       strNumber))
            strStored = e.GetAttributeValue(phraseConstStringA("Password"), chConstStringT<char>());
    return strStored.empty() ? strStored : pswDecrypt(chConstStringT<char>(strStored));
}

bool CloudAccountHelperImpl::deleteAccountByNumber(const chConstStringT<char>& strNumber)
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    if (sameString(strNumber, chConstStringT<char>(m_strNumber)))
    {
        m_strNumber.clear();
        m_strPassword.clear();
        m_bRememberPassword = true;
    }
    chXmlElement root = m_xmlAccountList.FindChildElement(phraseConstStringA("AccountList"));
    for (chXmlElement e = root.getChildElement(); e.hasData(); ++e)
    {
        if (!sameString(chConstStringT<char>(e.GetAttributeValue(phraseConstStringA("Number"), chConstStringT<char>())),
                        strNumber))
            continue;
        root.RemoveChildObject(e);
        zizModuleTrace(6, szInfo, "Delete the account:%s", copyOf(strNumber).c_str());
        postToGroup(CLOUD_ACCOUNT_DELETE, 0, strNumber);
        m_xmlAccountList.SaveToFile(chConstStringT<char>(accountListPath()));
        return true;
    }
    return false;
}

chReferenceStringT<char> CloudAccountHelperImpl::getCurrentNumber()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_strNumber;
}

int CloudAccountHelperImpl::getCurrentStatus()
{
    return m_accountStateCode.load();
}

chReferenceStringT<char> CloudAccountHelperImpl::getLastErrorMsg()
{
    std::lock_guard<std::recursive_mutex> guard(m_lock);
    return m_strErrorMsg;
}

bool CloudAccountHelperImpl::dropStale(msgObject& objMessage)
{
    return cloudDropStaleReply(m_nStaleReplies, objMessage);
}
