// Dialling: the dial text, the protocol mask, the bandwidth, the request's
// bytes, the choice and order of accounts and the retry on the next one.
#include <gtest/gtest.h>

#include <cstring>

#include "talk_fixture.h"
#include "test_table.h"

namespace
{
std::string str(const chReferenceStringT<char>& s)
{
    return std::string(s.c_str(), s.length());
}

TEST(DialText, SplitUrl)
{
    const struct
    {
        const char* lpszUrl;
        const char* lpszProtocol;
        const char* lpszUser;
        const char* lpszServer;
        const char* lpszExt;
    } cases[] = {
        {"sip:1001@pbx.test:5061##88", "sip", "1001", "pbx.test", "88"},
        {"10.0.0.1:5060", "10.0.0.1", "5060", "", ""},
        {"h323:room@gk.test", "h323", "room", "gk.test", ""},
        {"2001", "", "2001", "", ""},
        {"a:b:c@s", "a", "b:c", "s", ""}, // later colons stay with the user
        {"##9", "", "", "", "9"},
        {"", "", "", "", ""},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        chReferenceStringT<char> strProtocol, strUser, strServer, strExt;
        splitUrl(c.lpszUrl, strProtocol, strUser, strServer, strExt);
        EXPECT_EQ(str(strProtocol), c.lpszProtocol);
        EXPECT_EQ(str(strUser), c.lpszUser);
        EXPECT_EQ(str(strServer), c.lpszServer);
        EXPECT_EQ(str(strExt), c.lpszExt);
    }
}

TEST(DialText, ServerPortOfUrl)
{
    const struct
    {
        const char* lpszUrl;
        const char* lpszPort;
    } cases[] = {
        {"sip:1001@pbx.test:5061##88", "5061"}, {"1001@10.0.0.1:5080", "5080"}, {"1001@pbx.test", ""},
        {"10.0.0.1:5060", ""}, // no server part: the colon separates a protocol
        {"1001@pbx.test:", ""},  {"1001@pbx.test:0", ""}, {"1001@pbx.test:65536", ""},
        {"1001@pbx.test:50a", ""}, {"1001@pbx.test:65535", "65535"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(serverPortOfUrl(c.lpszUrl), c.lpszPort);
    }
}

TEST(DialText, IsValidDomainName)
{
    const std::string strLabel63(63, 'a'), strLabel64(64, 'a');
    const struct
    {
        std::string strText;
        bool bValid;
    } cases[] = {
        {"example.test", true},      {"-example.test", false},    {"example.test-", false},
        {"example", false},          {"a..b", true},              {strLabel63 + ".test", true},
        {strLabel64 + ".test", false}, {"under_score.test", false}, {"", false},
        {strLabel63 + "." + strLabel63 + "." + strLabel63 + "." + strLabel63, true}, // 255 characters
        {strLabel63 + "." + strLabel63 + "." + strLabel63 + "." + strLabel63 + "a", false}, // 256
        {"10.0.0.1", true},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(IsValidDomainName(chConstStringT<char>(c.strText.c_str())), c.bValid);
    }
}

TEST(DialText, MakeCallRequestBytes)
{
    QxsMakeCallData data;
    data.m_bVideoCall = true;
    data.m_nBandwidth = 1310720;
    data.m_strUrl = chConstStringT<char>("a@b.c");
    ASSERT_EQ(byteof(data), 14);
    chByteCollecter cmd(byteof(data));
    cmd << data;
    const unsigned char expected[14] = {1, 0x00, 0x00, 0x14, 0x00, 5, 0, 0, 0, 'a', '@', 'b', '.', 'c'};
    ASSERT_EQ(cmd.size(), 14);
    EXPECT_EQ(memcmp(cmd.data(), expected, 14), 0);
    QxsMakeCallData back;
    chByteBrusher reader(cmd.data(), cmd.size());
    reader >> back;
    EXPECT_TRUE(back.m_bVideoCall);
    EXPECT_EQ(back.m_nBandwidth, 1310720);
    EXPECT_EQ(str(back.m_strUrl), "a@b.c");
}

class Dialling : public talkTest
{
protected:
    // Places the dial text on TalkD and returns the call's id.
    int dial(const char* lpszUrl, bool bVideo = true)
    {
        int id = 0;
        {
            TalkAutoLock lock;
            dataQxsCall* p = QxsCallHelper::dialUrl(lpszUrl, bVideo, 0);
            EXPECT_NE(p, nullptr);
            id = p != nullptr ? p->m_idCall : 0;
        }
        drain();
        return id;
    }
    QxsDilerHandler* dialler(int id)
    {
        TalkAutoLock lock;
        return dynamic_cast<QxsDilerHandler*>(manager->handlers().findCallHandlerById(id));
    }
    std::vector<seenMessage> finishedOf(int id)
    {
        std::vector<seenMessage> list;
        for (const seenMessage& m : seen(MSG_TALK_FINISHED))
            if (m.wParam == (uintptr_t)id)
                list.push_back(m);
        return list;
    }
};

TEST_F(Dialling, ProtocolMaskFromSettings)
{
    const struct
    {
        const char* lpszType;
        int nMask;
    } cases[] = {{"sip", 2}, {"SIP", 2}, {"H.323", 1}, {"h.323", 1}, {"auto", 3}, {"", 3}, {"H323", 0}, {"SIPX", 0}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        set("user.AdvanceCall.CallType", c.lpszType, "Auto");
        EXPECT_EQ(getProtocolMaskFromConfig(), c.nMask);
    }
}

TEST_F(Dialling, BandwidthOfANewCall)
{
    const struct
    {
        const char* lpszUp;
        const char* lpszDown;
        int nArgument;
        int nExpected;
    } cases[] = {
        {"512", "2048", 0, 524288}, {"0", "768", 0, 786432}, {"0", "0", 0, 0x140000},
        {"0", "0", 2000000, 0x140000}, {"512", "2048", -5, 524288}, {"0", "0", 100000, 100000},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        set("user.AdvanceCall.Uplink-Bandwidth", c.lpszUp, "0");
        set("user.AdvanceCall.Downlink-Bandwidth", c.lpszDown, "0");
        EXPECT_EQ(dialBandwidth(c.nArgument), c.nExpected);
    }
}

TEST_F(Dialling, GatekeeperFirstThenTheSipAccountUnderTheSameId)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    const int id = dial("2001");
    std::vector<fakeH323Call> invites = fakeH323Service::get().calls("h323_call_invite2");
    ASSERT_EQ(invites.size(), 1u) << "a usable gatekeeper account goes first";
    EXPECT_EQ(invites[0].listArgs[0], id);
    EXPECT_EQ(invites[0].mapParams[129], std::string("2001", 5));
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_invite").empty());

    int idStack = 0;
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_eCallStatus, CS_CONNECTING);
        // The H.323 service reports the attempt failed: the next account is tried.
        ASSERT_TRUE(dialler(id)->retryNextAccount());
        EXPECT_EQ(p->m_idCall, id) << "the user interface keeps its id";
        idStack = p->stackCallId();
        EXPECT_NE(idStack, id);
        EXPECT_EQ(QxsCallHelper::findCallByStackId(idStack), p);
        EXPECT_EQ(p->m_eCallStatus, CS_CONNECTING);
    }
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_invite"),
              std::vector<std::string>{"sipua_call_invite 0 " + std::to_string(idStack)});
    clearSeen();
    {
        TalkAutoLock lock;
        QxsCallHelper::findCall(id)->hangupCall(TALK_CODE_HANGUP); // hang-up by the id the UI holds
    }
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_hangup"),
              std::vector<std::string>{"sipua_call_hangup 0 " + std::to_string(idStack) + " "});
    const std::vector<seenMessage> finished = finishedOf(id);
    ASSERT_EQ(finished.size(), 1u) << "the finished notice comes under the UI's id";
    EXPECT_EQ(finished[0].lParam, FINISH_LOCAL_OUTGOING);
}

TEST_F(Dialling, ARetryWithNothingLeftEndsTheCall)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    const int id = dial("2001");
    {
        TalkAutoLock lock;
        ASSERT_NE(QxsCallHelper::findCall(id), nullptr);
        EXPECT_FALSE(dialler(id)->retryNextAccount());
        EXPECT_EQ(QxsCallHelper::findCall(id), nullptr) << "not left unplaced";
    }
    const std::vector<seenMessage> finished = finishedOf(id);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].lParam, FINISH_FAILED);
}

TEST_F(Dialling, RefusedAttemptMovesOnInTheSameRun)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    fakeH323Service::get().nInviteResult = -1;
    const int id = dial("2001");
    EXPECT_EQ(fakeH323Service::get().calls("h323_call_invite2").size(), 1u);
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_invite").size(), 1u);
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(id);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->getProtocol(), PROTOCOL_SIP);
}

TEST_F(Dialling, FinishReasonsOfDialling)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test", false);
    const struct
    {
        const char* lpszUrl;
        int nReason;
    } cases[] = {
        {"10.0.0.1:5060", FINISH_NO_PROTOCOL}, // the address reads as a protocol
        {"fax:1001", FINISH_NO_PROTOCOL},
        {"sip:1001", FINISH_NO_ACCOUNT},       // no usable account
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const int id = dial(c.lpszUrl);
        const std::vector<seenMessage> finished = finishedOf(id);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].lParam, c.nReason);
    }
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_invite").empty());
}

TEST_F(Dialling, CandidatesByDialText)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    addAccount(PROTOCOL_SIP, 1, "cloud.test");
    addAccount(PROTOCOL_H323, 16, "127.0.0.1");
    addAccount(PROTOCOL_SIP, 16, "127.0.0.1");
    cloudDirectoryDouble()["2001"] = "88002001";
    const struct
    {
        const char* lpszUrl;
        const char* lpszCallType;
        const char* lpszFirst; // "h323" or the SIP line and callee of the first attempt
    } cases[] = {
        {"ALL:2001", "Auto", "sip 1 88002001"},          // the cloud account first, with its number
        {"s:1001", "Auto", "sip 0 1001"},                 // s means sip
        {"h3:1001", "Auto", "h323 1001"},                 // h3 means h323
        {"sip:10.1.2.3", "Auto", "sip 16 10.1.2.3"},      // an address goes direct
        {"room.example.test", "SIP", "sip 16 room.example.test"},
        {"1001@cloud.test", "Auto", "sip 1 1001@cloud.test"}, // the account of that server
        {"1001@other.test", "SIP", "sip 0 1001@other.test"},
        {"sip:1001@pbx.test##55", "Auto", "sip 0 55@1001@pbx.test"},
        {"1001@cloud.test:5070", "Auto", "sip 1 1001@cloud.test:5070"}, // the port goes with the callee
        {"sip:1001@10.1.2.3:5080", "Auto", "sip 0 1001@10.1.2.3:5080"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        set("user.AdvanceCall.CallType", c.lpszCallType, "Auto");
        sipuaDouble::get().log.clear();
        fakeH323Service::get().reset();
        dial(c.lpszUrl);
        std::string strFirst;
        if (!fakeH323Service::get().calls("h323_call_invite2").empty())
        {
            const std::string strCallee = fakeH323Service::get().calls("h323_call_invite2")[0].mapParams[129];
            strFirst = "h323 " + strCallee.substr(0, strCallee.size() - 1);
        }
        else if (!sipuaDouble::get().calls("sipua_call_invite").empty())
        {
            int nLine = -1, nCall = 0;
            sscanf(sipuaDouble::get().calls("sipua_call_invite")[0].c_str(), "sipua_call_invite %d %d", &nLine, &nCall);
            strFirst = "sip " + std::to_string(nLine) + " " + sipuaDouble::get().last_invite.callee;
        }
        EXPECT_EQ(strFirst, c.lpszFirst);
        QxsCallHelper::clearGhostCalls();
    }
}
} // namespace

namespace
{
TEST_F(Dialling, RemovedCallTakesItsDiallingHandlerAlong)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    const int id = dial("2001");
    ASSERT_NE(dialler(id), nullptr);
    QxsCallHelper::clearGhostCalls();
    EXPECT_EQ(dialler(id), nullptr) << "no handler is left pointing at a freed record";
}
} // namespace
