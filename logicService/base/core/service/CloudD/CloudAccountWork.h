#pragma once
// The cloud account helper's work (see CloudAccountHelper.h). Its login
// state, account and error text are shared between the user interface's
// thread and "CloudD" under m_lock; the request words are atomic.
#include <atomic>
#include <mutex>

#include "Action.h"
#include "CloudAccountHelper.h"
#include "CoreMessages.h"
#include "ZIZXmlFile.h"
#include "_chThread.h"

class CloudRequestAction;

enum
{
    CLOUD_STATE_LOGOUT = 0,
    CLOUD_STATE_LOGGING_IN = 1,
    CLOUD_STATE_LOGIN = 2,
    CLOUD_STATE_DISABLED = 3,
    CLOUD_STATE_NETWORK_LOST = 4,
};

class CloudAccountHelperImpl : public CloudAccountHelper, public chMessageHandler
{
public:
    CloudAccountHelperImpl();
    ~CloudAccountHelperImpl() override;

    bool asyncLoginByPinCode(const chConstStringT<char>& strPin);
    bool asyncLoginByNumber(const chConstStringT<char>& strNumber, const chConstStringT<char>& strPassword,
                            bool bRemember);
    bool syncLastAccountState();
    bool cancelLogin();
    mediaNameList getNumberList();
    bool deleteAccountByNumber(const chConstStringT<char>& strNumber);
    chReferenceStringT<char> getCurrentNumber();
    int getCurrentStatus();
    chReferenceStringT<char> getPasswordByNumber(const chConstStringT<char>& strNumber);
    chReferenceStringT<char> getLastErrorMsg();

    bool onCloudAccountEnable(msgObject& objMessage);
    bool onNetworkMessage(msgObject& objMessage);
    bool onLoginByPinCode(msgObject& objMessage);
    bool onLoginByNumber(msgObject& objMessage);
    bool onPinCodeResponse(msgObject& objMessage);
    bool onEMailResponse(msgObject& objMessage);
    bool onRevokeResponse(msgObject& objMessage);
    bool onSipStateChanged(msgObject& objMessage);
    bool onCancelLogin(msgObject& objMessage);

    static chReferenceStringT<char> accountListPath();

private:
    bool verifyReponseMsg(msgObject& objMessage, chReferenceStringT<char>* pPath);
    bool requestEMail(const chConstStringT<char>& strNumber);
    void revokePinCode(const chConstStringT<char>& strNumber, const chConstStringT<char>& strPassword,
                       const chConstStringT<char>& strPin);
    bool sipRegist();
    bool sipUnregist();
    void addAccountRecords(const chConstStringT<char>& strEmail, const chConstStringT<char>& strNumber,
                           const chConstStringT<char>& strPassword);
    void cancelLastAction();
    void postCloudAccountMsg(uintptr_t wParam, intptr_t lParam);
    void uiRegisterProcess(bool bStart);
    bool workRegisterProcess(bool bStart);
    bool startRequest(const chConstStringT<char>& strUrl, msgMethod method, bool bPost);
    bool loginChecks();
    void failLogin(const char* lpszError, bool bClearPin);
    void setState(int nState);
    chReferenceStringT<char> sectionName() const;

    std::recursive_mutex m_lock;
    chReferenceStringT<char> m_strEMail;
    chReferenceStringT<char> m_strNumber;
    chReferenceStringT<char> m_strPassword;
    bool m_bRememberPassword = false;
    chReferenceStringT<char> m_strPinCode;
    chReferenceStringT<char> m_strErrorMsg;
    CloudRequestAction* m_pRequestAction = nullptr;
    ActionFrame m_frameAction;
    // Replies of cancelled requests still on their way (dropped on arrival).
    int m_nStaleReplies = 0;
    // True (and the reply's file deleted) for a reply of a cancelled request.
    bool dropStale(msgObject& objMessage);
    std::atomic<int> m_accountStateCode{CLOUD_STATE_LOGOUT};
    int m_nAccountId;
    chXmlFile m_xmlAccountList;
    chReferenceStringT<char> m_strHostUrl;
    bool m_bAutoLogin = false;
    std::atomic<unsigned int> m_nUiProcess{0};
    std::atomic<unsigned int> m_nWorkProcess{0};
    // Form fields of the PIN revoke, kept until it is sent.
    bool m_bJoinedAccountGroup = false;
};

CloudAccountHelperImpl* cloudAccountImpl();
