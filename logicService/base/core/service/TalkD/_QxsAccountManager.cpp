// Account records, their loaders from the settings and their state changes.
#include "_QxsAccountManager.h"

#include <atomic>

#include "ZIZRegistryApi.h"
#include "ZIZRegistryListen.h"
#include "_chMisc.h"
#include "zizTrace.h"

namespace
{
const char* const kModule = "TalkD/_QxsAccountManager";
const char* const kTag = "I:QxsAccountManager";

const char* protocolWord(unsigned uProtocol)
{
    return uProtocol == PROTOCOL_SIP ? "SIP" : "H323";
}

// The account.ini section of the SIP account of that index.
chReferenceStringT<char> sipSectionName(int nIndex)
{
    chReferenceStringT<char> str;
    str.Format("%d", nIndex + 1);
    return str;
}

chReferenceStringT<char> gatekeeperAddress()
{
    return zizGetRegistryString("account_h323.ini", "gk_server", "1.address", "");
}
} // namespace

chThreadGroupSnap& getAccountThreadGroup()
{
    static chThreadGroupSnap s_group;
    if (!s_group.IsThreadGroupAlive())
        s_group.OpenThreadGroup(chConstStringT<char>("accountGroup"));
    return s_group;
}

// ---------------------------------------------------------------- account

chReferenceStringT<char> dataQxsAccount::toTraceString() const
{
    chReferenceStringT<char> str;
    str.Format("%s %d (%s)", protocolWord(m_eProtocol), m_idAccount, accountState2String(m_eRegState));
    return str;
}

void dataQxsAccount::changeAccountState(_RegState eState)
{
    if (m_eProtocol == PROTOCOL_H323 && m_idAccount == 0 && m_strServer.empty())
        eState = 5;
    else if (eState == 3 && m_eProtocol == PROTOCOL_SIP && m_idAccount == 0 && m_strServer.empty())
        eState = 5;
    if (eState == m_eRegState)
        return;
    const _RegState eOld = m_eRegState;
    m_eRegState = eState;
    zizModuleTrace(6, kTag, "%s state of account %d (%s) => (%s)", protocolWord(m_eProtocol), m_idAccount,
                   accountState2String(eOld), accountState2String(eState));
    const uint32_t uParam = ((uint32_t)eState << 16) | (m_eProtocol & 0xFFFF);
    chThreadGroupSnap& group = getAccountThreadGroup();
    group.PostGroupMessage(MSG_ACCOUNT_STATE_CHANGED, m_idAccount, (intptr_t)uParam);
    if (eOld == 2 && eState != 2)
        group.PostGroupMessage(MSG_ACCOUNT_UNREGISTERED, m_idAccount, m_eProtocol);
    else if (eOld != 2 && eState == 2)
        group.PostGroupMessage(MSG_ACCOUNT_REGISTERED, m_idAccount, m_eProtocol);
}

void dataQxsAccount::changeStateFromServer()
{
    changeAccountState(voipQueryAccountState());
}

_RegState dataQxsAccount::voipQueryAccountState()
{
    // Neither service can be asked for a state: it arrives with their reports.
    return 0;
}

int dataQxsAccount::voipGenCallId()
{
    // Two calls dialled within one millisecond still get different ids: the
    // last id handed out is remembered and the next one moves past it.
    static std::atomic<int> s_nLast{0};
    int nId = 0x6000000 + (int)(zizGetTickCount() % 0x1000000);
    int nLast = s_nLast.load();
    for (;;)
    {
        int nNext = nId;
        if (nLast != 0 && (unsigned)(nId - nLast - 1) >= 0x800000u)
            nNext = nLast + 1 > 0x6FFFFFF ? 0x6000000 : nLast + 1;
        if (s_nLast.compare_exchange_weak(nLast, nNext))
            return nNext;
    }
}

// ---------------------------------------------------------------- helper

dataQxsAccount* QxsAccountHelper::alloc(unsigned uProtocol, int nIndex)
{
    assertTalkLockHeld();
    dataQxsAccount* pAccount = uCTalkDataHelper::dataNew<dataQxsAccount>();
    pAccount->m_idAccount = nIndex;
    pAccount->m_eProtocol = uProtocol;
    share_data<dataQxsAccount>* pRef = uCTalkDataHelper::getInstance()->manager()->m_listAccount.alloc_push_back();
    pRef->setPointer(pAccount);
    return pAccount;
}

void QxsAccountHelper::clearGhostAccountData()
{
    TalkAutoLock lock;
    auto& list = uCTalkDataHelper::getInstance()->manager()->m_listAccount;
    while (!list.empty())
    {
        dataQxsAccount* pAccount = list.front().data();
        list.pop_front();
        zizModuleTrace(7, "D:QxsAccountManager", "remove %s", pAccount->toTraceString().c_str());
        uCTalkDataHelper::dataDelete(pAccount);
    }
}

namespace
{
template <class Pred> dataQxsAccount* findFirst(Pred pred)
{
    assertTalkLockHeld();
    const auto& list = uCTalkDataHelper::getInstance()->manager()->m_listAccount;
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        dataQxsAccount* p = (*it).data();
        if (pred(*p))
            return p;
    }
    return nullptr;
}
} // namespace

dataQxsAccount* QxsAccountHelper::findAccount(unsigned uProtocol, int nIndex)
{
    return findFirst([&](const dataQxsAccount& a) { return a.m_eProtocol == uProtocol && a.m_idAccount == nIndex; });
}

dataQxsAccount* QxsAccountHelper::findUsableAccountByProtocol(unsigned uProtocol)
{
    return findFirst([&](const dataQxsAccount& a) { return a.m_eProtocol == uProtocol && a.usable(); });
}

dataQxsAccount* QxsAccountHelper::findUsableAccountByServerName(const chConstStringT<char>& strName)
{
    return findFirst([&](const dataQxsAccount& a) {
        return a.usable() && uCTextHelper<char, true>::equ(chConstStringT<char>(a.m_strServer), strName);
    });
}

// ---------------------------------------------------------------- handler

void QxsAccountHandler::finishLoad(dataQxsAccount* pAccount)
{
    pAccount->m_eRegState = pAccount->enabled ? pAccount->voipQueryAccountState() : 0;
    zizModuleTrace(6, kTag, pAccount->toTraceString());
    m_pAccount = pAccount;
}

bool QxsAccountHandler::LoadSIPAccountFromConfig(int nIndex)
{
    if (!m_section.OpenSection("account.ini", sipSectionName(nIndex)))
        return false;
    registryListenSection(m_section, this, static_cast<msgMethod>(&QxsAccountHandler::OnConfigChanged));
    dataQxsAccount* pAccount = QxsAccountHelper::alloc(PROTOCOL_SIP, nIndex);
    pAccount->m_strServer = m_section.GetTextValue("sip_server.1.address", "");
    pAccount->m_strUser = m_section.GetTextValue("user_name", "");
    pAccount->enabled = m_section.GetIntValue("enable", 0) != 0;
    finishLoad(pAccount);
    return true;
}

bool QxsAccountHandler::LoadH323AccountFromConfig(int nIndex)
{
    chRegSection gatekeeper;
    if (!m_section.OpenSection("default.ini", "account_h323") || !gatekeeper.OpenSection("account_h323.ini", "gk_server"))
        return false;
    registryListenSection(m_section, this, static_cast<msgMethod>(&QxsAccountHandler::OnConfigChanged));
    registryListenSection(gatekeeper, this, static_cast<msgMethod>(&QxsAccountHandler::OnConfigChanged));
    dataQxsAccount* pAccount = QxsAccountHelper::alloc(PROTOCOL_H323, nIndex);
    pAccount->m_strServer = gatekeeper.GetTextValue("1.address", "");
    pAccount->m_strUser = m_section.GetTextValue("name", "");
    pAccount->enabled = m_section.GetIntValue("enable", 0) != 0;
    finishLoad(pAccount);
    return true;
}

bool QxsAccountHandler::LoadP2PAccount(unsigned uProtocol)
{
    chASSERT_SAYS(kModule, uProtocol == PROTOCOL_SIP || uProtocol == PROTOCOL_H323,
                  "uProtocol == PROTOCOL_SIP || uProtocol == PROTOCOL_H323");
    const bool bOpened = uProtocol == PROTOCOL_SIP ? m_section.OpenSection("account.ini", "17")
                                                   : m_section.OpenSection("default.ini", "account_h323");
    if (!bOpened)
        return false;
    registryListenSection(m_section, this, static_cast<msgMethod>(&QxsAccountHandler::OnConfigChanged));
    dataQxsAccount* pAccount = QxsAccountHelper::alloc(uProtocol, ACCOUNT_INDEX_P2P);
    pAccount->m_strServer = chConstStringT<char>("127.0.0.1");
    pAccount->enabled = m_section.GetIntValue("enable", 0) != 0;
    pAccount->m_eRegState = 0;
    zizModuleTrace(6, kTag, pAccount->toTraceString());
    m_pAccount = pAccount;
    return true;
}

bool QxsAccountHandler::OnConfigChanged(msgObject&)
{
    TalkAutoLock lock;
    if (m_pAccount == nullptr)
        return true;
    const bool bEnabled = m_section.GetIntValue("enable", 0) != 0;
    m_pAccount->enabled = bEnabled;
    if (!bEnabled)
        m_pAccount->changeAccountState(0);
    else if (m_pAccount->m_eRegState == 0)
    {
        if (m_pAccount->m_idAccount == ACCOUNT_INDEX_P2P)
            m_pAccount->changeAccountState(2);
        else
            m_pAccount->changeStateFromServer();
    }
    if (m_pAccount->m_eProtocol == PROTOCOL_SIP)
        m_pAccount->m_strServer = m_section.GetTextValue("sip_server.1.address", "");
    else
        m_pAccount->m_strServer = gatekeeperAddress();
    m_pAccount->m_strUser = m_section.GetTextValue(m_pAccount->m_eProtocol == PROTOCOL_SIP ? "user_name" : "name", "");
    return true;
}

// ---------------------------------------------------------------- manager

namespace
{
std::atomic<QxsAccountManager*> s_pAccountManager{nullptr};
int s_eSta_QxsAccountManager = 0;
chCriticalSection s_lockAccountCreate;
chCriticalSection s_lockAccountRelease;
} // namespace

QxsAccountManager::QxsAccountManager()
{
    QxsAccountHelper::clearGhostAccountData();
    loadAccountsFromConfig();
}

QxsAccountManager::~QxsAccountManager()
{
    QxsAccountHelper::clearGhostAccountData();
    m_listHandler.clear();
}

bool QxsAccountManager::loadAccountsFromConfig()
{
    TalkAutoLock lock;
    auto add = [this] {
        m_listHandler.push_back(std::make_unique<QxsAccountHandler>());
        return m_listHandler.back().get();
    };
    add()->LoadH323AccountFromConfig(0);
    add()->LoadSIPAccountFromConfig(0);
    add()->LoadSIPAccountFromConfig(1);
    add()->LoadP2PAccount(PROTOCOL_H323);
    add()->LoadP2PAccount(PROTOCOL_SIP);
    return true;
}

QxsAccountManager* QxsAccountManager::getInstance()
{
    // A manager released at shutdown may be made again by a restarted core.
    if (s_pAccountManager != nullptr)
        return s_pAccountManager;
    s_lockAccountCreate.Lock();
    if (s_pAccountManager == nullptr)
    {
        s_eSta_QxsAccountManager = 1;
        s_pAccountManager = new QxsAccountManager();
    }
    s_lockAccountCreate.Unlock();
    return s_pAccountManager;
}

void QxsAccountManager::releaseInstance()
{
    if (s_pAccountManager == nullptr)
        return;
    s_lockAccountRelease.Lock();
    if (s_eSta_QxsAccountManager != 1)
        traceWrite(true, "[E:] re-enter QxsAccountManager::releaseInstance()");
    s_eSta_QxsAccountManager = -1;
    delete s_pAccountManager;
    s_pAccountManager = nullptr;
    s_lockAccountRelease.Unlock();
}

bool QxsAccountManager::hasInstance()
{
    return s_pAccountManager != nullptr && s_eSta_QxsAccountManager == 1;
}
