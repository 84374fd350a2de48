#include "CloudHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>

#include "ChineseToMandarinLatin.h"
#include "CloudRequest.h"
#include "ZIZEncryption.h"
#include "ZIZRegistryApi.h"
#include "ZIZRegistryListen.h"
#include "_chMisc.h"
#include "_chMsgGroup.h"
#include "_chMsgObject.h"
#include "_chStringCompare.h"
#include "netUrl.h"
#include "zizReport.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
const char szModule[] = "CloudD/CloudHelper";
const char szWarn[] = "W:CloudHelper";
const char szDebug[] = "D:CloudHelper";
// The first pause before a failed download is asked again; it doubles with
// each failure up to the check interval.
const int nFirstRetryMs = 1000;

std::atomic<CloudHelper*> s_pInstance{nullptr};
int s_eSta_CloudHelper = 0;
std::mutex s_lockCreate;
std::mutex s_lockRelease;

chReferenceStringT<char> text(const chConstStringT<char>& str)
{
    return chReferenceStringT<char>(str.c_ptr(), str.length());
}

chReferenceStringT<char> elementText(const chXmlElement& parent, const char* lpszName)
{
    const chXmlElement e = parent.FindChildElement(phraseConstStringA(lpszName));
    if (!e.hasData())
        return chReferenceStringT<char>();
    const chXmlObject child = e.getChild();
    if (!child.hasData() || child.type() != XT_TEXT || child.tagName() == nullptr)
        return chReferenceStringT<char>();
    return text(xmlXMLPhrase2Text(phraseConstStringA(*child.tagName())));
}

chRegSection& cloudSection()
{
    static chRegSection s_section(phraseConstStringA("/config/account.ini"), phraseConstStringA("2"));
    return s_section;
}
} // namespace

void cloudPostPhoneBookMessage(unsigned int uMessage, uintptr_t wParam)
{
    msgPostGroupMessage(chConstStringT<char>("PhoneBookGroup"), uMessage, wParam, 0);
}

chReferenceStringT<char> CloudHelper::cacheFilePath()
{
    chReferenceStringT<char> str = zizGetAppRootPath();
    str += chConstStringT<char>("/data/cloud-contact.xml");
    return str;
}

CloudHelper* CloudHelper::getInstance()
{
    chASSERT_SAYS(szModule, s_eSta_CloudHelper != -1, "s_eSta_CloudHelper != -1");
    if (CloudHelper* p = s_pInstance.load(std::memory_order_acquire))
        return p;
    std::lock_guard<std::mutex> guard(s_lockCreate);
    if (CloudHelper* p = s_pInstance.load(std::memory_order_acquire))
        return p;
    if (s_eSta_CloudHelper != 0)
        traceWrite(true, "[E:] re-enter CloudHelper::getInstance()");
    s_eSta_CloudHelper = 1;
    CloudHelper* p = new CloudHelper();
    s_pInstance.store(p, std::memory_order_release);
    static chExitMethodWrap s_wrapRelease(&CloudHelper::releaseInstance, &msgProcessExitList());
    // The first look at the settings runs once the helper can be found.
    msgObject objMessage;
    p->OnCloudSettingChanged(objMessage);
    return p;
}

void CloudHelper::releaseInstance()
{
    std::lock_guard<std::mutex> guard(s_lockRelease);
    CloudHelper* p = s_pInstance.load(std::memory_order_acquire);
    if (p == nullptr)
        return;
    if (s_eSta_CloudHelper != 1)
        traceWrite(true, "[E:] re-enter CloudHelper::releaseInstance()");
    // Released with the cloud service: a later start of the core makes it again.
    s_eSta_CloudHelper = 0;
    s_pInstance.store(nullptr, std::memory_order_release);
    delete p;
}

bool CloudHelper::hasInstance()
{
    return s_pInstance.load(std::memory_order_acquire) != nullptr && s_eSta_CloudHelper == 1;
}

CloudHelper::CloudHelper()
{
    const int nSeconds = zizGetRegistryInt("/config/user.ini", "CloudPhonebook", "UpdateCheckTime", 60);
    m_nCheckInterval = (nSeconds * 1000) | 1;
    m_nRetryDelay = nFirstRetryMs;
    registryListenSection(cloudSection(), this, static_cast<msgMethod>(&CloudHelper::OnCloudSettingChanged));
}

CloudHelper::~CloudHelper()
{
    m_timerCheck.KillTimer();
    m_timerRetry.KillTimer();
    cancelRequest();
    LeaveMessageGroup();
}

void CloudHelper::cancelRequest()
{
    if (m_pActionRequest != nullptr)
    {
        if (m_pActionRequest->cancelRequest())
            ++m_nStaleReplies;
        ActionHelper::getAnonymousGroup().cancelAction(m_frameAction, 0);
        m_pActionRequest = nullptr;
    }
}

bool CloudHelper::isCloudAvaliable()
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_bAvailable;
}

CloudContactList CloudHelper::search(const chConstStringT<char>& strKey, bool bExact)
{
    std::lock_guard<std::mutex> guard(m_lock);
    CloudContactList result;
    if (!m_bAvailable)
        return result;
    if (strKey.empty() && !bExact)
        return m_listContact;
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
    {
        const CloudContactData& c = *it;
        const bool bMatch =
            bExact ? (sameString(chConstStringT<char>(c.m_strName), strKey) ||
                      sameString(chConstStringT<char>(c.m_strNumber), strKey) ||
                      sameString(chConstStringT<char>(c.m_strExtension), strKey))
                   : (containSubKey(chConstStringT<char>(c.m_strName), strKey, true) ||
                      containSubKey(chConstStringT<char>(c.m_strNumber), strKey, true));
        if (bMatch)
            result.push_back(c);
    }
    return result;
}

chReferenceStringT<char> CloudHelper::searchNumberByEctNum(const chConstStringT<char>& strKey)
{
    std::lock_guard<std::mutex> guard(m_lock);
    for (auto it = m_listContact.begin(); it.hasData(); ++it)
        if (sameString(chConstStringT<char>((*it).m_strName), strKey))
            return (*it).m_strNumber;
    return chReferenceStringT<char>();
}

bool CloudHelper::OnCloudSettingChanged(msgObject&)
{
    chTraceStack trace(9, "BOOL CloudHelper::OnCloudSettingChanged(msgObject &)");
    m_timerCheck.KillTimer();
    m_timerRetry.KillTimer();
    chRegSection& section = cloudSection();
    if (section.GetIntValue(phraseConstStringA("enable"), 0) == 0)
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bAvailable = false;
            m_listContact.clear();
        }
        cloudPostPhoneBookMessage(PHONEBOOK_MSG_CLOUD_ENABLE, 0);
        cancelRequest();
        m_bDownloading = false;
        return true;
    }
    m_strHostUrl = zizGetRegistryString(chConstStringT<char>("/config/system.ini"), "cloud", "hostUrl", "");
    m_strAuthName = section.GetTextValue(phraseConstStringA("auth_name"), phraseConstStringA(""));
    m_strUserName = section.GetTextValue(phraseConstStringA("user_name"), phraseConstStringA(""));
    const chReferenceStringT<char> strPassword =
        section.GetTextValue(phraseConstStringA("password"), phraseConstStringA(""));
    if (!strPassword.empty())
        m_strEncryptedPassword = Encrypt(chConstStringT<char>(strPassword));
    if (!m_strHostUrl.empty() && !m_strAuthName.empty() && !strPassword.empty())
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bAvailable = true;
        }
        cloudPostPhoneBookMessage(PHONEBOOK_MSG_CLOUD_ENABLE, 1);
    }
    ImportContactFromLocalXml(chConstStringT<char>(cacheFilePath()));
    m_nRetryDelay = nFirstRetryMs;
    m_timerCheck.SingleShot(1, this, static_cast<msgMethod>(&CloudHelper::OnCheckUpdateTimeout));
    return true;
}

bool CloudHelper::startRequest(const char* lpszPath, bool bDirectory, msgMethod method)
{
    cancelRequest();
    chASSERT_SAYS(szModule, m_pActionRequest == nullptr, "m_pActionRequest == NULL");
    chReferenceStringT<char> strUrl = m_strHostUrl;
    strUrl += chConstStringT<char>(lpszPath);
    zizModuleTrace(7, szDebug, "request %s for %s", strUrl.c_str(), m_strUserName.c_str());
    m_frameAction.releaseFrame();
    CloudRequestAction& action = m_frameAction.getAction<CloudRequestAction>();
    action.setURL(chConstStringT<char>(strUrl), this, method);
    action.setReplyLimit(bDirectory ? kCloudDirectoryReplyLimit : kCloudSmallReplyLimit);
    action.addParam(chConstStringT<char>("username"), urlEncode(chConstStringT<char>(m_strUserName)));
    action.addParam(chConstStringT<char>("password"), urlEncode(chConstStringT<char>(m_strEncryptedPassword)));
    if (bDirectory)
        action.addParam(chConstStringT<char>("start"), chConstStringT<char>("1"));
    m_pActionRequest = &action;
    if (!ActionHelper::getAnonymousGroup().startAction(m_frameAction, nullptr, nullptr, true))
    {
        m_pActionRequest = nullptr;
        return false;
    }
    return true;
}

bool CloudHelper::OnCheckUpdateTimeout(msgObject&)
{
    if (!isCloudAvaliable() || m_bDownloading)
        return false;
    return startRequest("phonebook/md5", false, static_cast<msgMethod>(&CloudHelper::OnGetCurrentChangeFlag));
}

bool CloudHelper::OnGetCurrentChangeFlag(msgObject& objMessage)
{
    if (cloudDropStaleReply(m_nStaleReplies, objMessage))
        return false;
    m_pActionRequest = nullptr;
    if (objMessage.wParam != 1)
    {
        zizModuleTrace(4, szWarn, "get current md5 failed");
        m_timerCheck.SingleShot(m_nCheckInterval, this, static_cast<msgMethod>(&CloudHelper::OnCheckUpdateTimeout));
        return false;
    }
    const chReferenceStringT<char> strPath((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize());
    chXmlFile file{chConstStringT<char>(strPath)};
    const chXmlElement root = file.getChildElement();
    chReferenceStringT<char> strFlag;
    if (root.hasData() && root.tagName() != nullptr && sameString(chConstStringT<char>(*root.tagName()), "Md5"))
    {
        const chXmlObject child = root.getChild();
        if (child.hasData() && child.type() == XT_TEXT && child.tagName() != nullptr)
            strFlag = *child.tagName();
    }
    unlink(strPath.c_str());
    if (sameString(chConstStringT<char>(strFlag), chConstStringT<char>(m_strLastFlag)))
    {
        m_timerCheck.SingleShot(m_nCheckInterval, this, static_cast<msgMethod>(&CloudHelper::OnCheckUpdateTimeout));
        return false;
    }
    RequestContactFromServer();
    m_strLastFlag = strFlag;
    return true;
}

bool CloudHelper::RequestContactFromServer()
{
    if (!isCloudAvaliable())
        return false;
    m_bDownloading = true;
    if (!startRequest("phonebook/xml", true, static_cast<msgMethod>(&CloudHelper::OnGetCloudPhonebook)))
    {
        m_bDownloading = false;
        return false;
    }
    cloudPostPhoneBookMessage(PHONEBOOK_MSG_CLOUD_UPDATE, 0);
    return true;
}

bool CloudHelper::OnGetCloudPhonebook(msgObject& objMessage)
{
    if (cloudDropStaleReply(m_nStaleReplies, objMessage))
        return false;
    m_bDownloading = false;
    m_pActionRequest = nullptr;
    if (objMessage.wParam == 1)
    {
        const chReferenceStringT<char> strPath((const char*)objMessage.GetExtraData(), objMessage.GetExtraSize());
        {
            chXmlFile file{chConstStringT<char>(strPath)};
            ParseCloudDataToLocalContact(&file);
        }
        SaveCloudContactToFile();
        m_nRetryDelay = nFirstRetryMs;
        cloudPostPhoneBookMessage(PHONEBOOK_MSG_CLOUD_UPDATE_OK, 0);
        m_timerCheck.SingleShot(m_nCheckInterval, this, static_cast<msgMethod>(&CloudHelper::OnCheckUpdateTimeout));
        unlink(strPath.c_str());
        return true;
    }
    int nError = 0;
    if (objMessage.GetExtraSize() == (int)sizeof(int) && objMessage.GetExtraData() != nullptr)
        memcpy(&nError, objMessage.GetExtraData(), sizeof(int));
    zizModuleTrace(4, szWarn, "get cloud phonebook failed, http state code: %d,error code: %d",
                   (int)objMessage.lParam, nError);
    // Asked again after a pause that doubles with each failure: a service
    // that keeps failing is not asked in a loop.
    const int nDelay = m_nRetryDelay;
    m_timerRetry.SingleShot(nDelay, this, static_cast<msgMethod>(&CloudHelper::OnRetryDownload));
    m_nRetryDelay = nDelay * 2 < m_nCheckInterval ? nDelay * 2 : m_nCheckInterval.load();
    cloudPostPhoneBookMessage(PHONEBOOK_MSG_CLOUD_UPDATE_FAILED, 0);
    return true;
}

bool CloudHelper::OnRetryDownload(msgObject&)
{
    return RequestContactFromServer();
}

bool CloudHelper::ParseCloudDataToLocalContact(chXmlFile* pFile)
{
    if (pFile == nullptr)
    {
        zizModuleTrace(4, szWarn, "Cloud Data is NULL");
        return false;
    }
    const chXmlElement directory =
        pFile->FindChildElement(phraseConstStringA("Enterprise")).FindChildElement(phraseConstStringA("enterpriseDirectory"));
    if (!directory.getChildElement().hasData())
    {
        zizModuleTrace(4, szWarn, "Cloud has not contact");
        return false;
    }
    CloudContactList list;
    for (chXmlElement entry = directory.getChildElement(); entry.hasData(); ++entry)
    {
        CloudContactData c;
        c.m_strName = elementText(entry, "firstName");
        if (c.m_strName.empty())
        {
            zizModuleTrace(4, szWarn, "contact name is null");
            continue;
        }
        c.m_strExtension = elementText(entry, "extension");
        c.m_strNumber = elementText(entry, "number");
        list.push_back(c);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_listContact = list;
    return true;
}

bool CloudHelper::SaveCloudContactToFile()
{
    CloudContactList list;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        list = m_listContact;
    }
    if (list.empty())
    {
        zizModuleTrace(4, szWarn, "empty cloud contact, do not need to save");
        return false;
    }
    chXmlFile file;
    chXmlElement root = file.AddChildElement(phraseConstStringA("cloudContactList"));
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        chXmlElement e = root.AddChildElement(phraseConstStringA("contact"));
        e.SetAttributeValue(phraseConstStringA("name"), phraseConstStringA((*it).m_strName));
        e.SetAttributeValue(phraseConstStringA("extension"), phraseConstStringA((*it).m_strExtension));
        e.SetAttributeValue(phraseConstStringA("number"), phraseConstStringA((*it).m_strNumber));
    }
    chReferenceStringT<char> strFolder = zizGetAppRootPath();
    strFolder += chConstStringT<char>("/data");
    mkdir(strFolder.c_str(), 0700);
    return file.SaveToFile(chConstStringT<char>(cacheFilePath()));
}

bool CloudHelper::ImportContactFromLocalXml(const chConstStringT<char>& strPath)
{
    chXmlFile file(strPath);
    CloudContactList list;
    const chXmlElement root = file.FindChildElement(phraseConstStringA("cloudContactList"));
    for (chXmlElement e = root.getChildElement(); e.hasData(); ++e)
    {
        CloudContactData c;
        c.m_strName = e.GetAttributeValue(phraseConstStringA("name"), chConstStringT<char>());
        c.m_strExtension = e.GetAttributeValue(phraseConstStringA("extension"), chConstStringT<char>());
        c.m_strNumber = e.GetAttributeValue(phraseConstStringA("number"), chConstStringT<char>());
        list.push_back(c);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_listContact = list;
    return true;
}

bool CloudHelper::dropStale(msgObject& objMessage)
{
    return cloudDropStaleReply(m_nStaleReplies, objMessage);
}
