// The TalkD service: its thread, the managers and the bridge it creates, and
// the settings and network changes it passes to both signalling services.
#include <atomic>

#include "CoreMessages.h"
#include "QxsTalkD.h"
#include "ZIZRegistryListen.h"
#include "h323_service_api.h"
#include "sip_client.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

namespace
{
TalkService* s_pTalkService = nullptr;

template <class F> msgMethod method(F f)
{
    return static_cast<msgMethod>(f);
}
} // namespace

TalkService::TalkService() {}

TalkService::~TalkService()
{
    m_sectionNetwork.CloseSection();
}

bool TalkService::AfterServiceStarted()
{
    zizModuleTrace(6, "I:TalkD", "TalkService started(%d)", hostTaskId());
    chTraceStack trace(9, "virtual bool TalkService::AfterServiceStarted()");
    msgJoinMessageGroup("networkGroup", this, method(&TalkService::OnNetworkChanged));
    QxsAccountManager::getInstance();
    QxsTalkManager::getInstance();
    QxsTalkHandler::getInstance();
    listenAccountConfigChanged();
    return true;
}

void TalkService::BeforeServiceStop()
{
    chTraceStack trace(9, "virtual void TalkService::BeforeServiceStop()");
    LeaveMessageGroup();
    QxsTalkHandler::releaseInstance();
    QxsTalkManager::releaseInstance();
    QxsAccountManager::releaseInstance();
}

void TalkService::listenAccountConfigChanged()
{
    const struct
    {
        const char* lpszDocument;
        const char* lpszSection; // null: the whole file
        bool (TalkService::*handler)(msgObject&);
    } rows[] = {
        {"account.ini", nullptr, &TalkService::onSipAccountChanged},
        {"account_h323.ini", nullptr, &TalkService::onH323AccountChanged},
        {"default.ini", "account_h323", &TalkService::onH323AccountChanged},
        {"sip.ini", nullptr, &TalkService::onSipGlobalChanged},
        {"sip.ini", "bfcp", &TalkService::onSipAccountChanged},
        {"default.ini", "sip", &TalkService::onSipGlobalChanged},
        {"default.ini", "ice", &TalkService::onSipGlobalChanged},
        {"default.ini", "network", &TalkService::onSipGlobalChanged},
        {"default.ini", "security", &TalkService::onSipGlobalChanged},
        {"h323.ini", nullptr, &TalkService::onH323GlobalChanged},
        {"default.ini", "h323", &TalkService::onH323GlobalChanged},
        {"default.ini", "setting", &TalkService::onGlobalChanged},
        {"default.ini", "firmware", &TalkService::onGlobalChanged},
        {"default.ini", "hardware", &TalkService::onGlobalChanged},
        {"default.ini", "voip", &TalkService::onGlobalChanged},
        {"network.ini", "static_nat", &TalkService::onGlobalChanged},
    };
    for (const auto& r : rows)
    {
        if (r.lpszSection == nullptr)
        {
            chRegDocument document(r.lpszDocument);
            registryListenDocument(document, this, method(r.handler));
        }
        else
        {
            chRegSection section(r.lpszDocument, r.lpszSection);
            registryListenSection(section, this, method(r.handler));
        }
    }
    if (m_sectionNetwork.OpenSection("system.ini", "Network"))
        registryListenSection(m_sectionNetwork, this, method(&TalkService::onPortRangeChanged));
}

bool TalkService::OnNetworkChanged(msgObject& msg)
{
    // The network back: the accounts register again now, over new connections.
    if (msg.message == NETWORK_MSG_REACHABILITY && msg.wParam != 0)
    {
        sip_network_change(nullptr, 0x20001, 1, 2);
        return true;
    }
    if (msg.message != NETWORK_MSG_ADDRESS_CHANGED)
        return true;
    setNetInfo();
    h323_network_change(nullptr, 0x20001, 1, 2);
    sip_network_change(nullptr, 0x20001, 1, 2);
    return true;
}

bool TalkService::onSipAccountChanged(msgObject&)
{
    for (int nLine : {0, 1, 16})
        sip_config_change(nullptr, 3, nLine);
    return true;
}

bool TalkService::onH323AccountChanged(msgObject&)
{
    h323_config_change(nullptr, int(h323_config_item::line), 1);
    return true;
}

bool TalkService::onSipGlobalChanged(msgObject&)
{
    sip_config_change(nullptr, 28, 1);
    return true;
}

bool TalkService::onH323GlobalChanged(msgObject&)
{
    h323_config_change(nullptr, int(h323_config_item::global_settings), 1);
    return true;
}

bool TalkService::onGlobalChanged(msgObject&)
{
    sip_config_change(nullptr, 28, 1);
    h323_config_change(nullptr, int(h323_config_item::global_settings), 1);
    return true;
}

bool splitPortRange(int nLow, int nHigh, talkPortSplit& split)
{
    if (nLow <= 0 || nHigh <= nLow || nHigh > 65535)
        return false;
    const int nMid = nLow + (nHigh - nLow) / 2;
    split = {nLow, nMid, nMid + 1, nHigh};
    return true;
}

bool TalkService::onPortRangeChanged(msgObject&)
{
    chRegSection sip("default.ini", "sip");
    chRegSection h323("default.ini", "h323");
    const struct
    {
        const char* lpszLow;
        const char* lpszHigh;
        const char* lpszMin;
        const char* lpszMax;
    } ranges[] = {{"UDPPortLow", "UDPPortHigh", "min_udp_port", "max_udp_port"},
                  {"TCPPortLow", "TCPPortHigh", "min_tcp_port", "max_tcp_port"}};
    for (const auto& r : ranges)
    {
        const int nLow = m_sectionNetwork.GetIntValue(r.lpszLow, 0);
        const int nHigh = m_sectionNetwork.GetIntValue(r.lpszHigh, 0);
        talkPortSplit split{};
        if (!splitPortRange(nLow, nHigh, split))
        {
            // An inverted or incomplete range would give the stacks halves
            // whose minimum is above their maximum: the old split stays.
            zizModuleTrace(4, "W:TalkD", "port range %s %d..%d refused", r.lpszLow, nLow, nHigh);
            continue;
        }
        sip.SetIntValue(r.lpszMin, split.nSipLow);
        sip.SetIntValue(r.lpszMax, split.nSipHigh);
        h323.SetIntValue(r.lpszMin, split.nH323Low);
        h323.SetIntValue(r.lpszMax, split.nH323High);
    }
    sip.FlushSection();
    h323.FlushSection();
    return true;
}

extern "C" Service* startTalkService(int bInHostThread)
{
    if (s_pTalkService != nullptr)
        return s_pTalkService;
    s_pTalkService = new TalkService();
    s_pTalkService->setupService("TalkD", (bInHostThread & 1) != 0);
    return s_pTalkService;
}

extern "C" void stopTalkService(const void*)
{
    if (s_pTalkService == nullptr)
        return;
    s_pTalkService->cleanupService();
    delete s_pTalkService;
    s_pTalkService = nullptr;
}

void tk_startService()
{
    chTraceStack trace(9, "void tk_startService()");
    // Returns with the accounts and the call services open.
    startTalkService(0)->waitServiceStarted();
}

void tk_stopService()
{
    stopTalkService(nullptr);
}
