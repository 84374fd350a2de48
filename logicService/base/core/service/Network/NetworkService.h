#pragma once
// The network state service: hosted in the thread that starts it, it fills
// the network record, polls the local IPv4 address every 5 seconds and
// announces changes on "networkGroup". Beside it: the group posts, the
// asynchronous host lookups as actions and the setting of the local time.
#include "Action.h"
#include "CoreMessages.h"
#include "NetworkData.h"
#include "Service.h"

enum
{
    NETWORK_POLL_MS = 5000,
};

// The local IPv4 address of the configured adapter (0xFFFFFFFF when none).
in_addr networkReadLocalIPv4();

class networkService : public Service
{
public:
    networkService();
    ~networkService() override;
    bool AfterServiceStarted() override;
    void BeforeServiceStop() override;
    bool onSyncNetworkData(msgObject& objMessage);

    networkData* m_pNetworkData;
    chThreadTimer m_timerSync;
    // Where each poll reads the local address (the adapter's; a test may
    // give its own source).
    in_addr (*m_pReadAddress)() = networkReadLocalIPv4;
};

void startNetwork();
void stopNetwork();
Service* startnetworkService(int inOwnThread);
void stopnetworkService(void* pUnused);

void PostNetworkGroupMessage(unsigned int uMessage, unsigned long wParam, long lParam);
// What the program's interface watcher (route netlink) reports: announced on
// "networkGroup" at once, without waiting for the next poll.
void networkReachabilityChanged(bool bReachable);
void PostTimeGroupMessage(unsigned int uMessage, unsigned long wParam, long lParam);

// One lookup: the host text and the IPv4 result (0xFFFFFFFF until found).
struct DNSData
{
    chReferenceStringT<char> strHost;
    uint32_t uAddress = 0xFFFFFFFFu;
    // Blocking forward lookup of strHost (IPv4), for an action thread.
    static void getHostByName(void* pData);
};

class DNSAction : public Action
{
public:
    void AfterActionLoaded() override;
    DNSData m_objData;
    bool m_bReverse = false;
};

// The action group of host lookups, apart from the anonymous group so that
// requests in flight there cannot hold lookups back.
ActionGroup& netGetDNSActionGroup();

// Starts a lookup whose result (4 address bytes, or the name text for a
// reverse lookup) reaches the method as message 0x8000 on the handler's
// thread; the frame keeps the action so that it can be cancelled.
void netStartDNSActionEx(const char* lpszHost, chMessageHandler* pHandler, msgMethod method, bool bReverse,
                         ActionFrame* pFrame);
void netStartDNSAction(const char* lpszHost, chMessageHandler* pHandler, msgMethod method);
void netCancelDNSAction(ActionFrame* pFrame);
