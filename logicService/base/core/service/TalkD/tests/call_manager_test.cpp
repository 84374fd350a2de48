// The call manager: the content-stream state table, the life of a call with
// its finish reasons, incoming calls, network loss on a fake clock, the
// command channel across threads and SIP account reloads.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>

#include "TalkCalls.h"
#include "_chMisc.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
uint64_t g_nNowMs = 50000000;
chTick fakeNow()
{
    return chTick((int)(g_nNowMs / 1000), (int)(g_nNowMs % 1000) * 1000);
}

class CallManager : public talkTest
{
protected:
    void SetUp() override
    {
        talkTest::SetUp();
        sip = addAccount(PROTOCOL_SIP, 0, "sip.test");
        h323 = addAccount(PROTOCOL_H323, 0, "gk.test");
    }
    void TearDown() override
    {
        chTimer::SetTickSourceForTest(nullptr);
        talkTest::TearDown();
    }
    void useFakeClock() { chTimer::SetTickSourceForTest(fakeNow); }
    void advance(int nMs)
    {
        g_nNowMs += nMs;
        drain();
    }
    int32_t finishCodeOf(const seenMessage& m)
    {
        int32_t n = 0;
        EXPECT_EQ(m.strExtra.size(), 4u);
        if (m.strExtra.size() == 4)
            memcpy(&n, m.strExtra.data(), 4);
        return n;
    }
    std::vector<unsigned> talkIds()
    {
        std::vector<unsigned> list;
        for (const seenMessage& m : seen())
            if ((m.uMessage & 0xFFF000) == 0x301000)
                list.push_back(m.uMessage);
        return list;
    }
    dataQxsAccount* sip = nullptr;
    dataQxsAccount* h323 = nullptr;
};

enum shareOp
{
    REQ_START,
    STARTED_SENDER,
    REQ_STOP,
    STOPPED_SENDER,
    STARTED_RECEIVER,
    STOPPED_RECEIVER,
    SOURCE_UPDATE
};

void runShareOp(dataQxsCall* p, shareOp op)
{
    switch (op)
    {
    case REQ_START:
        return p->requestToStartShareStreamAsSender();
    case STARTED_SENDER:
        return p->notifyShareStreamStartedAsSender();
    case REQ_STOP:
        return p->requestToStopShareStreamAsSender();
    case STOPPED_SENDER:
        return p->notifyShareStreamStopedAsSender();
    case STARTED_RECEIVER:
        return p->notifyShareStreamStartedAsReceiver();
    case STOPPED_RECEIVER:
        return p->notifyShareStreamStopedAsReceiver();
    case SOURCE_UPDATE:
        return p->notifyShareSourceUpdateAsSender();
    }
}

TEST_F(CallManager, ContentStreamStateTable)
{
    const struct
    {
        shareOp op;
        bool bSender;
        MediaStreamStateE eState;
        bool bSenderAfter;
        MediaStreamStateE eStateAfter;
        unsigned uPosted; // 0: nothing
        intptr_t lParam;
        const char* lpszStack; // what reaches the user agent, "" for nothing
    } cases[] = {
        {REQ_START, true, MSS_OPENING, true, MSS_OPENING, 0, 0, ""},
        {REQ_START, false, MSS_OPENED, true, MSS_OPENING, MSG_TALK_DATA_STREAM_STOPPED, 0, "sipua_call_extern_video_start"},
        {REQ_START, false, MSS_CLOSED, true, MSS_OPENING, 0, 0, "sipua_call_extern_video_start"},
        {STARTED_SENDER, false, MSS_OPENING, false, MSS_OPENING, 0, 0, ""},
        {STARTED_SENDER, true, MSS_OPENING, true, MSS_OPENED, MSG_TALK_DATA_STREAM_STARTED, 1, ""},
        {STARTED_SENDER, true, MSS_OPENED, true, MSS_OPENED, MSG_TALK_DATA_STREAM_RESTARTED, 1, ""},
        {STARTED_SENDER, true, MSS_CLOSEING, true, MSS_CLOSEING, 0, 0, ""},
        {REQ_STOP, false, MSS_OPENED, false, MSS_OPENED, 0, 0, ""},
        {REQ_STOP, true, MSS_OPENED, true, MSS_CLOSEING, 0, 0, "sipua_call_extern_video_stop"},
        {REQ_STOP, true, MSS_CLOSED, true, MSS_CLOSED, 0, 0, ""},
        {STOPPED_SENDER, false, MSS_OPENED, false, MSS_OPENED, 0, 0, ""},
        {STOPPED_SENDER, true, MSS_CLOSEING, false, MSS_CLOSED, MSG_TALK_DATA_STREAM_STOPPED, 1, ""},
        {STOPPED_SENDER, true, MSS_CLOSED, true, MSS_CLOSED, 0, 0, ""},
        {STOPPED_SENDER, true, MSS_OPENING, true, MSS_OPENING, 0, 0, ""},
        {STARTED_RECEIVER, true, MSS_OPENING, false, MSS_OPENED, MSG_TALK_DATA_STREAM_DIRECTION_CHANGE, 0, ""},
        {STARTED_RECEIVER, false, MSS_OPENED, false, MSS_OPENED, 0, 0, ""},
        {STARTED_RECEIVER, false, MSS_CLOSED, false, MSS_OPENED, MSG_TALK_DATA_STREAM_STARTED, 0, ""},
        {STOPPED_RECEIVER, true, MSS_OPENED, true, MSS_OPENED, 0, 0, ""},
        {STOPPED_RECEIVER, false, MSS_OPENED, false, MSS_CLOSED, MSG_TALK_DATA_STREAM_STOPPED, 0, ""},
        {STOPPED_RECEIVER, false, MSS_CLOSED, false, MSS_CLOSED, 0, 0, ""},
        {SOURCE_UPDATE, false, MSS_OPENED, false, MSS_OPENED, 0, 0, ""},
        {SOURCE_UPDATE, true, MSS_OPENED, true, MSS_OPENED, MSG_TALK_DATA_SOURCE_UPDATE, 0, ""},
        {SOURCE_UPDATE, true, MSS_OPENING, true, MSS_OPENING, 0, 0, ""},
    };
    dataQxsCall* p = addTalkingCall(0x6000001, sip);
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        clearSeen();
        sipuaDouble::get().log.clear();
        {
            TalkAutoLock lock;
            p->m_bShareStreamAsSend = c.bSender;
            p->m_streamShare.eState = c.eState;
            runShareOp(p, c.op);
            EXPECT_EQ(p->m_bShareStreamAsSend, c.bSenderAfter);
            EXPECT_EQ(p->m_streamShare.eState, c.eStateAfter);
        }
        const std::vector<seenMessage> list = seen();
        if (c.uPosted == 0)
            EXPECT_TRUE(list.empty());
        else
        {
            ASSERT_EQ(list.size(), 1u);
            EXPECT_EQ(list[0].uMessage, c.uPosted);
            EXPECT_EQ(list[0].wParam, 0x6000001u);
            EXPECT_EQ(list[0].lParam, c.lParam);
        }
        const std::vector<std::string> ua = sipuaDouble::get().calls("sipua_call_extern");
        if (*c.lpszStack == 0)
            EXPECT_TRUE(ua.empty());
        else
        {
            ASSERT_EQ(ua.size(), 1u);
            EXPECT_EQ(ua[0], std::string(c.lpszStack) + " 0 100663297");
        }
    }
}

// The requester gives the talk lock up while the stack runs its command: a
// floor granted at once is handled on TalkD's thread before the request
// returns, and the stream it opened stays open (and a close answered at once
// leaves it closed).
TEST_F(CallManager, ContentAnsweredWhileTheRequestWaitsKeepsTheAnswer)
{
    dataQxsCall* p = addTalkingCall(0x6000009, sip);
    clearSeen();
    sipuaDouble::get().on_request = [&](const std::string& line) {
        TalkAutoLock lock;
        if (line.rfind("sipua_call_extern_video_start", 0) == 0)
            manager->onShareStreamOpenedAsSender(p);
        else if (line.rfind("sipua_call_extern_video_stop", 0) == 0)
            manager->onShareStreamClosed(p);
    };
    {
        TalkAutoLock lock;
        ASSERT_TRUE(QxsCallHelper::startShareLocalContent(9));
        EXPECT_EQ(p->m_streamShare.eState, MSS_OPENED);
        EXPECT_TRUE(p->m_bShareStreamAsSend);
    }
    std::vector<seenMessage> list = seen();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uMessage, MSG_TALK_DATA_STREAM_STARTED);
    EXPECT_EQ(list[0].lParam, 1);
    clearSeen();
    {
        TalkAutoLock lock;
        p->requestToStopShareStreamAsSender();
        EXPECT_EQ(p->m_streamShare.eState, MSS_CLOSED);
        EXPECT_FALSE(p->m_bShareStreamAsSend);
    }
    sipuaDouble::get().on_request = nullptr;
    list = seen();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].uMessage, MSG_TALK_DATA_STREAM_STOPPED);
}

TEST_F(CallManager, SendingOnAReceivingH323CallStopsTheStackStreamFirst)
{
    dataQxsCall* p = addTalkingCall(0x6000002, h323);
    TalkAutoLock lock;
    p->m_streamShare.eState = MSS_OPENED;
    p->requestToStartShareStreamAsSender();
    const std::vector<fakeH323Call> list = fakeH323Service::get().calls();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].strName, "h323_call_close_ext_video");
    EXPECT_EQ(list[1].strName, "h323_call_open_ext_video");
}

TEST_F(CallManager, LocalShareNeedsAVideoCallWithContent)
{
    addTalkingCall(0x6000003, sip, true, false);
    {
        TalkAutoLock lock;
        EXPECT_FALSE(QxsCallHelper::startShareLocalContent(77));
        EXPECT_FALSE(QxsCallHelper::isSharing());
    }
    dataQxsCall* p = addTalkingCall(0x6000004, sip, true, true);
    TalkAutoLock lock;
    EXPECT_TRUE(QxsCallHelper::startShareLocalContent(77));
    EXPECT_TRUE(QxsCallHelper::isSharing() && QxsCallHelper::isShareLocalContent());
    EXPECT_EQ(QxsCallHelper::getShareLocalHandle(), 77u);
    EXPECT_EQ(p->m_streamShare.eState, MSS_OPENING);
    QxsCallHelper::stopShareLocalContent();
    EXPECT_FALSE(QxsCallHelper::isSharing());
    EXPECT_EQ(p->m_streamShare.eState, MSS_CLOSED) << "a sending call closes at once";
}

TEST_F(CallManager, ClosingContentOnOneOfTwoSendersKeepsSharing)
{
    dataQxsCall* a = addTalkingCall(0x6000005, sip);
    dataQxsCall* b = addTalkingCall(0x6000006, sip);
    TalkAutoLock lock;
    ASSERT_TRUE(QxsCallHelper::startShareLocalContent(5));
    a->notifyShareStreamStartedAsSender();
    b->notifyShareStreamStartedAsSender();
    manager->onShareStreamClosed(a);
    EXPECT_TRUE(QxsCallHelper::isSharing());
    EXPECT_EQ(a->m_streamShare.eState, MSS_CLOSED);
    manager->onShareStreamClosed(b);
    EXPECT_FALSE(QxsCallHelper::isSharing());
}

TEST_F(CallManager, ReceivedContentIsRelayedAndEndsEverywhereAtOnce)
{
    dataQxsCall* pFrom = addTalkingCall(0x6000007, sip);
    dataQxsCall* pTo = addTalkingCall(0x6000008, sip);
    TalkAutoLock lock;
    manager->onShareStreamOpenedAsReceiver(pFrom);
    EXPECT_EQ(pFrom->m_streamShare.eState, MSS_OPENED);
    EXPECT_FALSE(pFrom->m_bShareStreamAsSend);
    EXPECT_TRUE(pTo->m_bShareStreamAsSend);
    EXPECT_EQ(pTo->m_streamShare.eState, MSS_OPENING);
    EXPECT_TRUE(QxsCallHelper::isSharing());
    EXPECT_FALSE(QxsCallHelper::isShareLocalContent());
    manager->onShareStreamClosed(pFrom);
    EXPECT_EQ(pFrom->m_streamShare.eState, MSS_CLOSED);
    EXPECT_EQ(pTo->m_streamShare.eState, MSS_CLOSED) << "the relay ends without waiting for its stack";
    EXPECT_FALSE(QxsCallHelper::isSharing());
}

TEST_F(CallManager, OutgoingCallLifeCycle)
{
    int id = 0;
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::dialUrl("sip:2001@sip.test", true, 0);
        ASSERT_NE(p, nullptr);
        id = p->m_idCall;
        EXPECT_EQ(p->m_eCallStatus, CS_UNPLACED);
    }
    drain();
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(id);
        ASSERT_NE(p, nullptr);
        ASSERT_EQ(p->m_eCallStatus, CS_CONNECTING);
        EXPECT_EQ(p->ownerAccount(), sip);
        manager->setCallRingback(p);
        manager->setCallEstabished(p);
        manager->setCallEstabished(p); // reported again: only the hold state follows
    }
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_invite").size(), 1u);
    std::thread other([id] {
        TalkAutoLock lock;
        QxsCallHelper::findCall(id)->hangupCall(TALK_CODE_HANGUP);
    });
    ASSERT_TRUE(PUMP_UNTIL(talkEnvironment(), !sipuaDouble::get().calls("sipua_call_hangup").empty()));
    other.join();
    const std::vector<unsigned> expected = {MSG_TALK_CALL_NEW,    MSG_TALK_CONNECTING,          MSG_TALK_RINGBACK,
                                            MSG_TALK_ESTABLISHED, MSG_TALK_REMOTE_HOLD_CHANGED, MSG_TALK_REMOTE_HOLD_CHANGED,
                                            MSG_TALK_FINISHED};
    EXPECT_EQ(talkIds(), expected);
    const std::vector<seenMessage> finished = seen(MSG_TALK_FINISHED);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].wParam, (uintptr_t)id);
    EXPECT_EQ(finished[0].lParam, FINISH_ESTABLISHED);
    EXPECT_EQ(finishCodeOf(finished[0]), -1);
    TalkAutoLock lock;
    EXPECT_EQ(QxsCallHelper::findCall(id), nullptr);
    EXPECT_NE(QxsCallHelper::findPassedCall(id), nullptr) << "a finished call stays readable";
    EXPECT_EQ(QxsCallHelper::getTalkStartTime(), 0u);
}

TEST_F(CallManager, LocalFinishReasons)
{
    const struct
    {
        bool bIncoming;
        bool bEstablished;
        bool bFlagged;
        int nReason;
    } cases[] = {
        {false, true, false, FINISH_ESTABLISHED},
        {true, false, false, FINISH_LOCAL_INCOMING},
        {false, false, false, FINISH_LOCAL_OUTGOING},
        {true, false, true, FINISH_FLAGGED},
    };
    int id = 0x6100000;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        clearSeen();
        {
            TalkAutoLock lock;
            dataQxsCall* p = c.bIncoming ? QxsCallHelper::allocIncomingCall(++id, sip, "peer")
                                         : QxsCallHelper::allocOutgoingCall(++id);
            p->m_pAccount.setPointer(sip);
            p->m_bCallEstablished = c.bEstablished;
            p->m_bFlaggedFinish = c.bFlagged;
            p->hangupCall(TALK_CODE_HANGUP);
        }
        const std::vector<seenMessage> list = seen(MSG_TALK_FINISHED);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].lParam, c.nReason);
        EXPECT_EQ(finishCodeOf(list[0]), -1);
    }
}

TEST_F(CallManager, FinishingTwiceOnlyWarnsAndAFinishAfterTheStackIsIgnored)
{
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::allocOutgoingCall(0x6200001);
        manager->setCallFinished(p, FINISH_FAILED, 404);
        manager->setCallFinished(p, FINISH_FAILED, 404);
        talkAsyncCall(TALK_CMD_FINISH_CALL, 0x6200001, 0, 0, nullptr); // the stack's release came first
    }
    const std::vector<seenMessage> list = seen(MSG_TALK_FINISHED);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].lParam, FINISH_FAILED);
    EXPECT_EQ(finishCodeOf(list[0]), 404);
}

TEST_F(CallManager, FinishedCallIsFreedAfterThirtySeconds)
{
    useFakeClock();
    {
        TalkAutoLock lock;
        manager->setCallFinished(QxsCallHelper::allocOutgoingCall(0x6200002), FINISH_FAILED, 0);
    }
    advance(29999);
    EXPECT_TRUE(seen(MSG_TALK_CALL_DELETED).empty());
    advance(1);
    ASSERT_EQ(seen(MSG_TALK_CALL_DELETED).size(), 1u);
    TalkAutoLock lock;
    EXPECT_EQ(QxsCallHelper::findPassedCall(0x6200002), nullptr);
}

TEST_F(CallManager, GhostCallsAreReportedFinishedAndDeleted)
{
    {
        TalkAutoLock lock;
        addTalkingCall(0x6300001, sip);
        dataQxsCall* p = QxsCallHelper::allocOutgoingCall(0x6300002);
        manager->setCallFinished(p, FINISH_FAILED, 0);
    }
    clearSeen();
    QxsCallHelper::clearGhostCalls();
    const std::vector<seenMessage> finished = seen(MSG_TALK_FINISHED);
    ASSERT_EQ(finished.size(), 1u) << "a call already finished is not reported again";
    EXPECT_EQ(finished[0].wParam, 0x6300001u);
    EXPECT_EQ(finished[0].lParam, FINISH_GHOST);
    EXPECT_TRUE(finished[0].strExtra.empty());
    EXPECT_EQ(seen(MSG_TALK_CALL_DELETED).size(), 2u);
}

TEST_F(CallManager, NetworkLossHangsUpAfterFiveSecondsOnly)
{
    useFakeClock();
    addTalkingCall(0x6400001, sip);
    msgPostGroupMessage("networkGroup", 0xb0004, 0, 0);
    advance(0);
    ASSERT_TRUE(manager->isNetworkTimerRunning());
    advance(4999);
    msgPostGroupMessage("networkGroup", 0xb0003, 0, 0);
    advance(0);
    advance(10000);
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_hangup").empty()) << "back within 4999 ms: nothing";

    msgPostGroupMessage("networkGroup", 0xb0004, 0, 0);
    advance(0);
    advance(3000);
    msgPostGroupMessage("networkGroup", 0xb0004, 0, 0); // a second loss starts the wait again
    advance(0);
    advance(4999);
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_hangup").empty());
    advance(1);
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_hangup"), std::vector<std::string>{"sipua_call_hangup 0 " + std::to_string(0x6400001) + " "});
    ASSERT_EQ(seen(MSG_TALK_FINISHED).size(), 1u);
}

TEST_F(CallManager, IncomingCallRefuseReasons)
{
    const struct
    {
        const char* lpszKey;
        int nValue;
        CallStateE eOther; // another call in that state, CS_UNKNOWN for none
        int nReason;
    } cases[] = {
        {"user.Guide.bShowGuide", 1, CS_UNKNOWN, -96},
        {"user.DND.bEnable", 1, CS_TALKING, -100},
        {"", 0, CS_CONNECTING, -95},
        {"", 0, CS_RINGING, -94},
        {"", 0, CS_TALKING, -93},
        {"user.Guide.bShowGuide", 1, CS_RINGING, -94},
    };
    useFakeClock(); // the calls come a second apart: no burst
    int id = 0x6500000;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        advance(1000);
        if (*c.lpszKey != 0)
            set(c.lpszKey, std::to_string(c.nValue), "0");
        {
            TalkAutoLock lock;
            if (c.eOther != CS_UNKNOWN)
            {
                dataQxsCall* p = addTalkingCall(++id, sip);
                p->m_eCallStatus = c.eOther;
                p->m_bCallEstablished = c.eOther == CS_TALKING;
            }
        }
        clearSeen();
        sipuaDouble::get().log.clear();
        {
            TalkAutoLock lock;
            EXPECT_EQ(manager->openIncomingCall(sip, ++id, "1001", "Alice"), nullptr);
            EXPECT_EQ(QxsCallHelper::findCall(id), nullptr) << "a refused call leaves no record";
        }
        EXPECT_TRUE(seen(MSG_TALK_INCOMING).empty());
        const std::vector<seenMessage> list = seen(MSG_TALK_INCOMING_REFUSED);
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ((int)(intptr_t)list[0].wParam, c.nReason);
        const std::string extra("\x04\0\0\0" "1001" "\x05\0\0\0" "Alice" "\x02\0\0\0", 21);
        EXPECT_EQ(list[0].strExtra, extra);
        EXPECT_EQ(sipuaDouble::get().calls("sipua_call_reject"),
                  std::vector<std::string>{"sipua_call_reject 0 " + std::to_string(id) + " 486 "});
        if (*c.lpszKey != 0)
            set(c.lpszKey, "0", "0");
        QxsCallHelper::clearGhostCalls();
    }
}

// Incoming calls through one account faster than a person could answer them
// (more than four within a second): from the fifth on they are refused busy
// without a word to the user (no refusal reported, so no call-log row), and the
// call of that second that rang ends with them; one that rang before the burst
// began rings on, and so do calls through another account. A second later the
// burst is over. Each row is a call, the time since the previous one, and what
// becomes of it and of the call ringing first.
TEST_F(CallManager, IncomingCallsFasterThanAPersonCouldAnswerAreABurst)
{
    useFakeClock();
    enum class Then
    {
        Rings,
        RefusedAndReported,
        RefusedQuietly
    };
    const struct
    {
        const char* what;
        int nAfterMs;
        bool bH323;
        Then eThen;
        bool bRingingEnds; // the call ringing at the time ends with this one
    } cases[] = {
        {"a call rings", 0, false, Then::Rings, false},
        {"1.5 s later four more: busy", 1500, false, Then::RefusedAndReported, false},
        {"busy, its report waiting to see whether a burst comes", 10, false, Then::RefusedQuietly, false},
        {"", 10, false, Then::RefusedQuietly, false},
        {"", 10, false, Then::RefusedQuietly, false},
        {"the fifth within a second is a burst; the call ringing before it rings on", 10, false,
         Then::RefusedQuietly, false},
        {"the burst goes on", 100, false, Then::RefusedQuietly, false},
        {"an H.323 call meanwhile is no part of it", 10, true, Then::RefusedAndReported, false},
        {"a second later it is over: busy as usual", 1000, false, Then::RefusedAndReported, false},
    };
    const struct
    {
        const char* what;
        int nAfterMs;
        Then eThen;
        bool bRingingEnds;
    } second[] = {
        {"a call rings", 2000, Then::Rings, false},
        {"", 10, Then::RefusedQuietly, false},
        {"", 10, Then::RefusedQuietly, false},
        {"", 10, Then::RefusedQuietly, false},
        {"the fifth within a second ends the call that rang in that second", 10, Then::RefusedQuietly, true},
    };
    int id = 0x6700000;
    int idRinging = 0;
    const auto play = [&](const char* what, int nAfterMs, bool bH323, Then eThen, bool bRingingEnds) {
        SCOPED_TRACE(what);
        advance(nAfterMs);
        clearSeen();
        sipuaDouble::get().log.clear();
        fakeH323Service::get().reset();
        dataQxsCall* p = nullptr;
        {
            TalkAutoLock lock;
            p = manager->openIncomingCall(bH323 ? h323 : sip, ++id, "1001", "Alice");
        }
        EXPECT_EQ(p != nullptr, eThen == Then::Rings);
        if (p != nullptr)
            idRinging = id;
        EXPECT_EQ(seen(MSG_TALK_INCOMING_REFUSED).size(), eThen == Then::RefusedAndReported ? 1u : 0u);
        std::vector<std::string> rejected;
        if (eThen != Then::Rings && !bH323)
            rejected.push_back("sipua_call_reject 0 " + std::to_string(id) + " 486 ");
        if (bRingingEnds)
            rejected.insert(rejected.begin(), "sipua_call_reject 0 " + std::to_string(idRinging) + " 486 ");
        EXPECT_EQ(sipuaDouble::get().calls("sipua_call_reject"), rejected);
        drain();
        const std::optional<talk::CallCopy> ringing = talk::callOf(idRinging);
        const std::optional<talk::CallCopy> passed = talk::passedCallOf(idRinging);
        EXPECT_EQ(ringing.has_value() && ringing->status == CS_RINGING, !bRingingEnds);
        if (bRingingEnds)
        {
            ASSERT_TRUE(passed.has_value());
            EXPECT_TRUE(passed->inBurst) << "left out of the call log";
        }
    };
    for (const auto& c : cases)
        play(c.what, c.nAfterMs, c.bH323, c.eThen, c.bRingingEnds);
    {
        TalkAutoLock lock;
        QxsCallHelper::findCall(idRinging)->refuseCall(-94);
    }
    drain();
    for (const auto& c : second)
        play(c.what, c.nAfterMs, false, c.eThen, c.bRingingEnds);
    // No burst follows a call refused busy 100 ms after another: its report
    // comes a second after it, once, and none of the burst's refusals above
    // ever does.
    play("a call rings", 2000, false, Then::Rings, false);
    play("busy, its report waiting", 100, false, Then::RefusedQuietly, false);
    advance(999);
    EXPECT_TRUE(seen(MSG_TALK_INCOMING_REFUSED).empty()) << "reported only once no burst came";
    advance(1);
    EXPECT_EQ(seen(MSG_TALK_INCOMING_REFUSED).size(), 1u) << "a second after the refusal";
    advance(5000);
    EXPECT_EQ(seen(MSG_TALK_INCOMING_REFUSED).size(), 1u);
}

TEST_F(CallManager, IncomingCallRingsOrIsAnsweredWhereAllowed)
{
    dataQxsAccount* pP2P = addAccount(PROTOCOL_SIP, ACCOUNT_INDEX_P2P, "127.0.0.1");
    const struct
    {
        const char* lpszAutoAnswer;
        const char* lpszDirect;
        bool bP2P;
        unsigned uPosted;
    } cases[] = {
        {"0", "0", false, MSG_TALK_INCOMING},
        {"1", "0", false, MSG_TALK_AUTO_ANSWER},
        {"1", "0", true, MSG_TALK_INCOMING}, // a direct call is not answered by itself...
        {"1", "1", true, MSG_TALK_AUTO_ANSWER}, // ...unless the settings allow it
    };
    int id = 0x6600000;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        set("user.CallControl.bAutoAnswer", c.lpszAutoAnswer, "0");
        set("sip.direct_ip_auto_answer.enable", c.lpszDirect, "0");
        clearSeen();
        sipuaDouble::get().log.clear();
        {
            TalkAutoLock lock;
            dataQxsCall* p = manager->openIncomingCall(c.bP2P ? pP2P : sip, ++id, "1001", "Alice");
            ASSERT_NE(p, nullptr);
            EXPECT_EQ(p->m_eCallStatus, CS_RINGING);
        }
        const std::vector<seenMessage> list = seen(c.uPosted);
        ASSERT_EQ(list.size(), 1u);
        const int nLine = c.bP2P ? 16 : 0;
        EXPECT_EQ(sipuaDouble::get().calls("sipua_call_response"),
                  std::vector<std::string>{"sipua_call_response " + std::to_string(nLine) + " " + std::to_string(id) + " 180 0"});
        EXPECT_EQ(sipuaDouble::get().calls("sipua_call_answer").size(), c.uPosted == MSG_TALK_AUTO_ANSWER ? 1u : 0u);
        QxsCallHelper::clearGhostCalls();
    }
}

TEST_F(CallManager, SynchronousCommandFromAnotherThreadGivesTheLockUpAndGetsItBack)
{
    addTalkingCall(0x6700001, sip);
    std::atomic<bool> bDone{false};
    std::atomic<int> nDepthAfter{0};
    std::thread other([&] {
        TalkAutoLock a;
        TalkAutoLock b;
        TalkAutoLock c;
        sip->voipSendDtmf(0x6700001, '#');
        nDepthAfter = talkMutex().GetLockedTimes();
        bDone = true;
    });
    ASSERT_TRUE(WAIT_UNTIL(talkEnvironment()->thread()->HasMessageQueued()));
    // Another thread of the process may hold the lock for a moment; the
    // waiting one would hold it until its answer, which this thread gives.
    EXPECT_TRUE(WAIT_UNTIL(!talkMutex().IsLocked())) << "the waiting thread holds nothing";
    {
        TalkAutoLock lock; // TalkD can take the lock meanwhile
    }
    ASSERT_TRUE(PUMP_UNTIL(talkEnvironment(), bDone.load()));
    other.join();
    EXPECT_EQ(nDepthAfter.load(), 3);
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_send_dtmf").size() +
                  sipuaDouble::get().calls("sipua_info_send").size(),
              1u);
}

TEST_F(CallManager, SipAccountReloadWaitsForTheLastTalk)
{
    dataQxsCall* p = addTalkingCall(0x6800001, sip);
    app->line_info[1].cfg_dirty = 0;
    {
        TalkAutoLock lock;
        manager->onSipAccountReload(1);
        manager->onSipAccountReload(1);
        EXPECT_EQ(app->line_info[1].cfg_dirty, 0) << "not during a talk";
        manager->setCallFinished(p, FINISH_ESTABLISHED, 0);
    }
    EXPECT_EQ(app->line_info[1].cfg_dirty, 2) << "reloaded after the talk";
    app->line_info[1].cfg_dirty = 0;
    {
        TalkAutoLock lock;
        manager->reloadSipAccountAfterCallFinished();
    }
    EXPECT_EQ(app->line_info[1].cfg_dirty, 0) << "once per request";
}
} // namespace

namespace
{
TEST_F(CallManager, ManagerCanBeMadeAgainAfterARelease)
{
    QxsTalkManager::releaseInstance();
    EXPECT_FALSE(QxsTalkManager::hasInstance());
    manager = QxsTalkManager::getInstance(); // a restarted core makes it again
    ASSERT_TRUE(QxsTalkManager::hasInstance());
    {
        TalkAutoLock lock;
        QxsCallHelper::allocOutgoingCall(0x7100001);
        talkAsyncCall(TALK_CMD_FINISH_CALL, 0x7100001, 0, 0, nullptr);
    }
    ASSERT_EQ(seen(MSG_TALK_FINISHED).size(), 1u) << "the command channel names the new manager";
}
} // namespace
