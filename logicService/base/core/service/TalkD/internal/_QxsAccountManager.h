#pragma once
// The signalling accounts of the core: the user's SIP account, the cloud
// account, the H.323 account and a peer-to-peer account per protocol. Their
// records live in the talk data; each is kept in step with its configuration
// section and announces its registration state to "accountGroup".

#include <memory>
#include <vector>

#include "CoreMessages.h"
#include "ZIZRegistryHandle.h"
#include "_TalkData.h"
#include "_chMsgGroup.h"
#include "_chThreadSnap.h"

chThreadGroupSnap& getAccountThreadGroup();

class dataQxsAccount : public dataAccount
{
public:
    chReferenceStringT<char> toTraceString() const;
    void changeAccountState(_RegState eState);
    void changeStateFromServer();
    bool usable() const { return m_eRegState == 2 && enabled; }
    static int voipGenCallId();

    // Signalling operations on one call, by the account's protocol (SIP uses
    // the account index as its line).
    int voipMakeCall(int idCall, const chConstStringT<char>& strUser, const chConstStringT<char>& strServer,
                     const chConstStringT<char>& strExt, bool bVideo, int nBandwidth);
    bool voipAnswerCall(int idCall);
    int voipSendDtmf(int idCall, char cKey);
    void voipHangupCall(int idCall, int nCode);
    int voipRefuseCall(int idCall, int nReason);
    void voipRingbackCall(int idCall, int nCode);
    void voipStartShareStream(int idCall);
    void voipStopShareStream(int idCall);
    void voipLocalMute(int idCall, bool bMute);
    void voipRequestKeyFrame(int idCall, bool bVideo);
    // H.323 only; the packed request carries the call alone and reaches no
    // service (the service takes the record only directly).
    void voipRequestVideoBitrate(int idCall, bool bVideo, unsigned uBitrate);
    int cameraStartMove(int idCall, int nDirection);
    int cameraStopMove(int idCall);
    int cameraStartZoom(int idCall, bool bFlag);
    int cameraStopZoom(int idCall);
    int cameraRecallPresetKey(int idCall, char cKey);
    _RegState voipQueryAccountState();

    bool enabled = false;
};

class QxsAccountHelper
{
public:
    static dataQxsAccount* alloc(unsigned uProtocol, int nIndex);
    static void clearGhostAccountData();
    static dataQxsAccount* findAccount(unsigned uProtocol, int nIndex);
    static dataQxsAccount* findUsableAccountByProtocol(unsigned uProtocol);
    static dataQxsAccount* findUsableAccountByServerName(const chConstStringT<char>& strName);
};

class QxsAccountHandler : public chMessageHandler
{
public:
    // Each adds the account's record to the talk data: the caller holds the lock.
    bool LoadSIPAccountFromConfig(int nIndex) REQUIRES(talkMutex());
    bool LoadH323AccountFromConfig(int nIndex) REQUIRES(talkMutex());
    bool LoadP2PAccount(unsigned uProtocol) REQUIRES(talkMutex());
    bool OnConfigChanged(msgObject& msg);

    dataQxsAccount* account() const { return m_pAccount; }

private:
    void finishLoad(dataQxsAccount* pAccount);

    chRegSection m_section;
    dataQxsAccount* m_pAccount = nullptr;
};

class QxsAccountManager : public chMessageHandler
{
public:
    static QxsAccountManager* getInstance();
    static void releaseInstance();
    static bool hasInstance();

    bool loadAccountsFromConfig();

private:
    QxsAccountManager();
    ~QxsAccountManager();

    std::vector<std::unique_ptr<QxsAccountHandler>> m_listHandler;
};
