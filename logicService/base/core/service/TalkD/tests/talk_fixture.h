#pragma once
// TalkD as the tests run it: the test program's main thread is the TalkD
// thread (the call manager lives there and its queue is pumped by the test),
// the SIP service runs against the recording user agent, the H.323 service
// is the recording stand-in, and a listener on the main thread records what
// reaches "talkGroup" and "accountGroup".
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "_QxsDialling.h"
#include "_QxsTalkManager.h"
#include "fake_h323_service.h"
#include "main_thread_environment.h"
#include "shell_fixture.h"
#include "talk_doubles.h"
#include "wait_until.h"

mainThreadEnvironment* talkEnvironment();

struct seenMessage
{
    unsigned int uMessage;
    uintptr_t wParam;
    intptr_t lParam;
    std::string strExtra;
};

class talkListenerDouble : public chMessageHandler
{
public:
    talkListenerDouble();
    ~talkListenerDouble() override;
    bool onMessage(msgObject& msg);
    std::vector<seenMessage> m_listSeen;
};

class talkTest : public shellTest
{
protected:
    void SetUp() override;
    void TearDown() override;

    // Handles what is queued for TalkD (this thread) until nothing is left.
    void drain();
    // The talk and account messages seen so far (after draining), and those of one id.
    std::vector<seenMessage> seen();
    std::vector<seenMessage> seen(unsigned int uMessage);
    void clearSeen();

    // An account in the talk data, registered and enabled unless said.
    dataQxsAccount* addAccount(unsigned uProtocol, int nIndex, const char* lpszServer = "", bool bUsable = true);
    // A live call that talks on the account, with the streams given.
    dataQxsCall* addTalkingCall(int id, dataQxsAccount* pAccount, bool bVideo = true, bool bShare = true);

    QxsTalkManager* manager = nullptr;
    std::unique_ptr<talkListenerDouble> m_pListener;
};

std::string extraOf(const seenMessage& m);
