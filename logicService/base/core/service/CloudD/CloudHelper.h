#pragma once
// The cloud directory: a local copy of the enterprise directory the cloud
// service publishes for the cloud account. While the cloud phone book is on
// (account.ini section "2": "enable", with the host URL, "auth_name" and
// "password" present) it loads the cached copy, then checks the directory's
// change flag at an interval and downloads the directory when the flag
// changed, replacing the list, writing the cache and telling
// "PhoneBookGroup" (0xa0030 availability, 0xa0031 download started, 0xa0032
// finished, 0xa0033 failed). A failed download is asked again after a pause
// that doubles with each failure (the check interval at most).
//
// Requests are form POSTs to the host URL (https only) + "phonebook/md5" and
// "phonebook/xml", with the fields "username", "password" (the enciphered
// account password, percent-encoded) and, for the directory, "start": the
// password never travels in a URL.
//
// Lives on "CloudD"; search, searchNumberByEctNum and isCloudAvaliable may be
// called from any thread (the helper's own lock; never the store lock).
#include <atomic>
#include <mutex>

#include "Action.h"
#include "CoreMessages.h"
#include "ZIZRegistryHandle.h"
#include "ZIZXmlFile.h"
#include "_chList.h"
#include "_chThread.h"
#include "_chThreadTimer.h"

class CloudRequestAction;

struct CloudContactData
{
    chReferenceStringT<char> m_strName;
    chReferenceStringT<char> m_strExtension;
    chReferenceStringT<char> m_strNumber;
};

typedef chObjList_reference<CloudContactData, 16, true> CloudContactList;

class CloudHelper : public chMessageHandler
{
public:
    static CloudHelper* getInstance();
    static void releaseInstance();
    static bool hasInstance();

    bool isCloudAvaliable();
    CloudContactList search(const chConstStringT<char>& strKey, bool bExact);
    chReferenceStringT<char> searchNumberByEctNum(const chConstStringT<char>& strKey);

    bool OnCloudSettingChanged(msgObject& objMessage);
    bool OnCheckUpdateTimeout(msgObject& objMessage);
    bool OnGetCurrentChangeFlag(msgObject& objMessage);
    bool RequestContactFromServer();
    bool OnGetCloudPhonebook(msgObject& objMessage);
    bool OnRetryDownload(msgObject& objMessage);
    bool ParseCloudDataToLocalContact(chXmlFile* pFile);
    bool SaveCloudContactToFile();
    bool ImportContactFromLocalXml(const chConstStringT<char>& strPath);

    // The check interval in milliseconds and the pause before the next
    // attempt of a download that failed.
    // Read from other threads: each is set before the notice that tells of
    // the attempt that set it is posted.
    int checkInterval() const { return m_nCheckInterval; }
    int retryDelay() const { return m_nRetryDelay.load(); }

    static chReferenceStringT<char> cacheFilePath();

private:
    CloudHelper();
    ~CloudHelper() override;
    void cancelRequest();
    bool startRequest(const char* lpszPath, bool bDirectory, msgMethod method);

    std::mutex m_lock;
    bool m_bAvailable = false;
    bool m_bDownloading = false;
    CloudContactList m_listContact;
    chReferenceStringT<char> m_strHostUrl;
    chReferenceStringT<char> m_strAuthName;
    chReferenceStringT<char> m_strUserName;
    chReferenceStringT<char> m_strEncryptedPassword;
    chReferenceStringT<char> m_strLastFlag;
    chThreadTimer m_timerCheck;
    chThreadTimer m_timerRetry;
    ActionFrame m_frameAction;
    // Replies of cancelled requests still on their way (dropped on arrival).
    int m_nStaleReplies = 0;
    // True (and the reply's file deleted) for a reply of a cancelled request.
    bool dropStale(msgObject& objMessage);
    CloudRequestAction* m_pActionRequest = nullptr;
    std::atomic<int> m_nCheckInterval{0};
    std::atomic<int> m_nRetryDelay{0};
};

// "PhoneBookGroup" messages of the cloud directory.
void cloudPostPhoneBookMessage(unsigned int uMessage, uintptr_t wParam);

class Service;
// bInHostThread: added to the calling thread instead of a thread of its own.
Service* startCloudService(bool bInHostThread);
void stopCloudService();
void cloud_startService();
void cloud_stopService();
