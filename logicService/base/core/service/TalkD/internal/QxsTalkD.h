#pragma once
// The bridge between TalkD and the two signalling services (QxsTalkHandler)
// and the TalkD service itself (TalkService).

#include <netinet/in.h>

#include <atomic>
#include <string>

#include "Service.h"
#include "QxsTalkApi.h"
#include "ZIZRegistryHandle.h"
#include "_QxsTalkManager.h"

// One signalling event as TalkD handles it.
struct vexo_message_t
{
    uint32_t message;
    uint64_t wParam;
    uint64_t lParam;
    const void* data;
    uint16_t length;
};

enum CameraEventE
{
    CAMERA_ACTION_START = 0,
    CAMERA_ACTION_STOP = 1,
    CAMERA_PRESET_ACTIVATE = 2,
    CAMERA_PRESET_STORE = 3,
};

_RegState sipAccountState2RegStateT(int nState);
_RegState h323AccountState2RegStateT(int nState);
// The core's camera action of a stack's action 0 to 7; -1 for any other byte.
int sipCameraAction2CameraAction(int nAction);
int h323CameraAction2CameraAction(int nAction);
void onRemoteCameraControl(CameraEventE eEvent, int nValue);

// The device identity handed to the stacks: an application-specific hash of
// the systemd machine id (32 hex characters), never a hardware id.
chReferenceStringT<char> talkDeviceIdentity();
// The identity of a machine id: the first 16 bytes, in hex, of HMAC-SHA256
// keyed with the machine id over the application's id; empty for an empty id.
std::string deviceIdentityOf(const std::string& strMachine);
void setNetInfo();
// Keeps DNS servers learnt on a local address for the next time the system
// gives none on that address. No built-in servers: without any, they stay 0.
void adjustNetInfo(chReferenceStringT<char>& strLocalIp, in_addr& dns1, in_addr& dns2);

class QxsTalkHandler : public chMessageHandler
{
public:
    static QxsTalkHandler* getInstance();
    static void releaseInstance();
    static bool hasInstance();

    static long cbSIPVexoMessage(void* user, unsigned msg, unsigned long wParam, unsigned long lParam,
                                 const void* data, int len);
    static long cbH323VexoMessage(void* user, unsigned msg, unsigned long wParam, unsigned long lParam,
                                  const void* data, int len);
    bool onSIPZizMessage(msgObject& msg);
    bool onH323ZizMessage(msgObject& msg);
    void onSIPMessage(vexo_message_t& ev);
    void onH323Message(vexo_message_t& ev);

    void openVexoService();
    void closeVexoService();
    void onSIPStarted();
    void onSIPFailed();
    void onH323Started();
    void onH323Failed();
    // A stopped service leaves no calls behind.
    void onSIPStoped();
    void onH323Stoped();

    // How long closing waits for the services' stop reports.
    static const int kStopWaitMs = 15000;
    // The SIP service has reported that it runs (its start was told on).
    bool isSipServerRunning() const { return m_bSipServerRunning.load(); }

protected:
    // Tests make a bridge over services they drive themselves.
    explicit QxsTalkHandler(bool bOpenServices);
    ~QxsTalkHandler() override;

    void onSIPIncomingCall(vexo_message_t& ev);
    void onSIPTransferredByRemote(const vexo_message_t& ev);
    void onH323IncomingCall(vexo_message_t& ev);
    // A caller the H.323 stack refused or released before it was offered.
    void onH323CallNotOffered(const vexo_message_t& ev);
    void onCallEnd(dataQxsCall* pCall, bool bSip, bool bFailed, int nFinishCode);
    void onSIPEstablished(dataQxsCall* pCall, const vexo_message_t& ev);
    void onH323Channel(dataQxsCall* pCall, const vexo_message_t& ev);
    void onContentState(dataQxsCall* pCall, int nState, bool bSip);

    QxsTalkManager* m_pTalkManager = nullptr;
    QxsAccountManager* m_pAccountManager = nullptr;
    bool bSipStoppedSucc = false;
    bool bH323StoppedSucc = false;
    std::atomic<bool> m_bSipServerRunning{false};
    // Which services were opened: only those are waited for when closing.
    bool m_bSipOpened = false;
    bool m_bH323Opened = false;
    bool m_bOpenServices = true;
    int m_nStopWaitMs = kStopWaitMs;
};

class TalkService : public Service
{
public:
    TalkService();
    ~TalkService() override;
    bool AfterServiceStarted() override;
    void BeforeServiceStop() override;

    bool OnNetworkChanged(msgObject& msg);
    bool onSipAccountChanged(msgObject& msg);
    bool onH323AccountChanged(msgObject& msg);
    bool onSipGlobalChanged(msgObject& msg);
    bool onH323GlobalChanged(msgObject& msg);
    bool onGlobalChanged(msgObject& msg);
    bool onPortRangeChanged(msgObject& msg);
    void listenAccountConfigChanged();

private:
    chRegSection m_sectionNetwork;
};

// The split of one port range between the two stacks: SIP takes the lower
// half, H.323 the upper. False (nothing to write) for an inverted or
// incomplete range.
struct talkPortSplit
{
    int nSipLow, nSipHigh, nH323Low, nH323High;
};
bool splitPortRange(int nLow, int nHigh, talkPortSplit& split);

extern "C" Service* startTalkService(int bInHostThread);
extern "C" void stopTalkService(const void*);
