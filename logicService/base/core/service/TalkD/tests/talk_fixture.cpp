// The TalkD test fixture.
#include "talk_fixture.h"

#include "_chThread.h"

namespace
{
// The program's private application root, named before any singleton reads it.
struct settingsRoot : testSettings
{
    static bool ready() { return !root().empty(); }
};
} // namespace

mainThreadEnvironment* talkEnvironment()
{
    static const bool s_bRoot = settingsRoot::ready();
    (void)s_bRoot;
    static mainThreadEnvironment* s_pEnvironment = static_cast<mainThreadEnvironment*>(
        ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("talkd_test_main")));
    return s_pEnvironment;
}

namespace
{
// Registered before main, so the main thread is a message thread for every test.
mainThreadEnvironment* const g_pEnvironment = talkEnvironment();
} // namespace

talkListenerDouble::talkListenerDouble()
{
    msgJoinMessageGroup("talkGroup", this, static_cast<msgMethod>(&talkListenerDouble::onMessage));
    msgJoinMessageGroup("accountGroup", this, static_cast<msgMethod>(&talkListenerDouble::onMessage));
}

talkListenerDouble::~talkListenerDouble()
{
    LeaveMessageGroup();
}

bool talkListenerDouble::onMessage(msgObject& msg)
{
    std::string strExtra;
    if (msg.GetExtraData() != nullptr && msg.GetExtraSize() > 0)
        strExtra.assign(static_cast<const char*>(msg.GetExtraData()), msg.GetExtraSize());
    m_listSeen.push_back({msg.message, msg.wParam, msg.lParam, strExtra});
    return true;
}

void talkTest::SetUp()
{
    shellTest::SetUp();
    startRunning();
    sipuaDouble::get().log.clear();
    fakeH323Service::get().reset();
    cloudDirectoryDouble().clear();
    m_pListener = std::make_unique<talkListenerDouble>();
    manager = QxsTalkManager::getInstance();
    drain();
    clearSeen();
}

void talkTest::TearDown()
{
    QxsTalkManager::releaseInstance();
    QxsAccountHelper::clearGhostAccountData();
    {
        TalkAutoLock lock;
        *QxsGlobalData::getInstance() = QxsGlobalData();
    }
    drain();
    m_pListener.reset();
    fakeH323Service::get().reset();
    shellTest::TearDown();
}

void talkTest::drain()
{
    while (g_pEnvironment->thread()->ProcessThreadMessageOnce(0))
    {
    }
}

std::vector<seenMessage> talkTest::seen()
{
    drain();
    return m_pListener->m_listSeen;
}

std::vector<seenMessage> talkTest::seen(unsigned int uMessage)
{
    std::vector<seenMessage> list;
    for (const seenMessage& m : seen())
        if (m.uMessage == uMessage)
            list.push_back(m);
    return list;
}

void talkTest::clearSeen()
{
    drain();
    m_pListener->m_listSeen.clear();
}

dataQxsAccount* talkTest::addAccount(unsigned uProtocol, int nIndex, const char* lpszServer, bool bUsable)
{
    TalkAutoLock lock;
    dataQxsAccount* p = QxsAccountHelper::alloc(uProtocol, nIndex);
    p->m_strServer = chConstStringT<char>(lpszServer);
    p->enabled = bUsable;
    p->m_eRegState = bUsable ? 2 : 0;
    return p;
}

dataQxsCall* talkTest::addTalkingCall(int id, dataQxsAccount* pAccount, bool bVideo, bool bShare)
{
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::allocIncomingCall(id, pAccount, "peer");
    p->m_bCallEstablished = true;
    p->m_eCallStatus = CS_TALKING;
    for (dataStream* s : {(dataStream*)&p->m_streamAudio, (dataStream*)&p->m_streamVideo, (dataStream*)&p->m_streamShare})
    {
        const bool bOn = s == &p->m_streamAudio || (s == &p->m_streamVideo && bVideo) || (s == &p->m_streamShare && bShare);
        s->channelSend.hasData = bOn;
        s->channelReceive.hasData = bOn;
    }
    return p;
}

std::string extraOf(const seenMessage& m)
{
    return m.strExtra;
}
