// The talk API: the protocol of a dial text, every refusal of a new call,
// conference dialling, sharing entry points, the display name, and the
// copies of calls and accounts the rest of the core reads.
#include <gtest/gtest.h>

#include "NetworkData.h"
#include "QxsTalkApi.h"
#include "TalkCalls.h"
#include "_QxsTalkRecordsApi.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
class TalkApi : public talkTest
{
protected:
    void SetUp() override
    {
        talkTest::SetUp();
        m_nOldWan = networkData::getNetworkData()->eWanIPv4Sta;
        setWan(2);
    }
    void TearDown() override
    {
        setWan(m_nOldWan);
        talkTest::TearDown();
    }
    static void setWan(int n) { networkData::getNetworkData()->eWanIPv4Sta = static_cast<WAN_PORT_STA>(n); }
    static void setServices(bool bSip, bool bH323)
    {
        TalkAutoLock lock;
        QxsCallHelper::setSipServiceAvailable(bSip);
        QxsCallHelper::setH323ServiceAvailable(bH323);
    }
    int m_nOldWan = 0;
};

TEST_F(TalkApi, ProtocolOfADialText)
{
    set("user.AdvanceCall.CallType", "Auto", "Auto");
    const struct
    {
        const char* lpszDial;
        int nDialType;
        int nMask;
    } cases[] = {
        {"sip:1001@pbx.test", 2, 2}, {"H.323:room", 0, 1}, {"10.0.0.1:5060", 1, 3}, {"2001", 1, 4},
        {"2001", 0, 7},              {"2001", 2, 3},       {"cloud:2001", 0, 4},    {"ALL:2001", 2, 7},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(getProtocolByConfigAndUrl(c.lpszDial, c.nDialType), c.nMask);
    }
}

TEST_F(TalkApi, EveryRefusalOfANewCall)
{
    const struct
    {
        const char* lpszDial;
        int nDialType;
        int nWan;
        CallStateE eFirstCall; // CS_UNKNOWN: no call yet
        bool bSip, bH323, bAccount;
        int nResult;
    } cases[] = {
        {"", 0, 0, CS_UNKNOWN, true, true, true, ME_EMPTY_DIAL}, // before the network check
        {"2001", 0, 1, CS_UNKNOWN, true, true, true, ME_NETWORK_ERROR},
        {"2001", 0, 2, CS_CONNECTING, true, true, true, ME_CALL_PLACING},
        {"2001", 0, 2, CS_UNPLACED, true, true, true, ME_CALL_PLACING},
        {"2001", 0, 2, CS_RINGING, true, true, true, ME_CALL_IN_PROGRESS},
        {"H.323:room", 0, 2, CS_UNKNOWN, true, false, true, ME_H323_UNAVAILABLE},
        {"2001", 1, 2, CS_UNKNOWN, false, true, true, ME_SIP_UNAVAILABLE},
        {"sip:2001", 0, 2, CS_UNKNOWN, false, true, true, ME_SIP_UNAVAILABLE},
        {"2001", 0, 2, CS_UNKNOWN, false, false, true, ME_NO_SERVICE},
        {"2001", 0, 2, CS_UNKNOWN, true, true, false, ME_NO_USABLE_ACCOUNT},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        setWan(c.nWan);
        setServices(c.bSip, c.bH323);
        dataQxsAccount* pAccount = addAccount(PROTOCOL_SIP, 0, "sip.test", c.bAccount);
        if (c.eFirstCall != CS_UNKNOWN)
        {
            TalkAutoLock lock;
            QxsCallHelper::allocIncomingCall(0x6e00001, pAccount, "peer")->m_eCallStatus = c.eFirstCall;
        }
        EXPECT_EQ(tk_makeCall(c.lpszDial, true, 0, c.nDialType), c.nResult);
        {
            TalkAutoLock lock;
            EXPECT_EQ(QxsCallHelper::getCallIdList().size(), c.eFirstCall != CS_UNKNOWN ? 1u : 0u)
                << "a refused call makes no record";
        }
        QxsCallHelper::clearGhostCalls();
        QxsAccountHelper::clearGhostAccountData();
    }
}

TEST_F(TalkApi, CloudDialTypePrefixesTheDialText)
{
    setServices(true, false);
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    addAccount(PROTOCOL_SIP, 1, "cloud.test");
    cloudDirectoryDouble()["2001"] = "88002001";
    const int id = tk_makeCall("2001", true, 0, 1);
    ASSERT_GT(id, 0);
    drain();
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_invite"),
              std::vector<std::string>{"sipua_call_invite 1 " + std::to_string(id)});
    EXPECT_STREQ(sipuaDouble::get().last_invite.callee, "88002001");
}

TEST_F(TalkApi, ConferenceDialsEveryNumberAndAnnouncesThem)
{
    tkDialList list;
    for (const char* lpsz : {"2001", "2002", "2003"})
        list.push_back(chReferenceStringT<char>(lpsz));
    EXPECT_EQ(tk_makeConferenceCall(list, true, 0), 0);
    {
        // Before TalkD places them (no account here: they would then finish).
        TalkAutoLock lock;
        for (int id : QxsCallHelper::getCallIdList())
            EXPECT_TRUE(QxsCallHelper::findCall(id)->m_bCallFromConference);
        EXPECT_EQ(QxsCallHelper::getCallIdList().size(), 3u);
    }
    const std::vector<seenMessage> multi = seen(MSG_TALK_MULTI_CALL);
    ASSERT_EQ(multi.size(), 1u);
    EXPECT_EQ(multi[0].wParam, 3u);
    EXPECT_EQ(multi[0].strExtra, std::string("\x03\0\0\0\x04\0\0\0" "2001\x04\0\0\0" "2002\x04\0\0\0" "2003", 28));
    QxsCallHelper::clearGhostCalls();

    tkDialList tooMany;
    for (int i = 0; i <= TALK_MAX_CONFERENCE_CALLS; ++i)
        tooMany.push_back(chReferenceStringT<char>("2001"));
    EXPECT_EQ(tk_makeConferenceCall(tooMany, true, 0), ME_EMPTY_DIAL) << "a list beyond the bound is refused whole";
    TalkAutoLock lock;
    EXPECT_TRUE(QxsCallHelper::getCallIdList().empty());
}

TEST_F(TalkApi, SharingTheSameWindowTwiceDoesNotRestart)
{
    addTalkingCall(0x6e00002, addAccount(PROTOCOL_SIP, 0, "sip.test"));
    EXPECT_TRUE(tk_startDataShare(42));
    sipuaDouble::get().log.clear();
    EXPECT_FALSE(tk_startDataShare(42));
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_extern_video").empty());
    EXPECT_TRUE(tk_isShareStreamAsSender());
    EXPECT_EQ(tk_getShareHandle(), 42u);
    tk_stopDataShare();
    EXPECT_FALSE(tk_hasShareStream());
}

TEST_F(TalkApi, DisplayNameChangeIsAnnouncedOnce)
{
    dataQxsCall* p = addTalkingCall(0x6e00003, addAccount(PROTOCOL_SIP, 0, "sip.test"));
    {
        TalkAutoLock lock;
        EXPECT_TRUE(tk_updateDisplayName(p, "Board room"));
        EXPECT_FALSE(tk_updateDisplayName(p, "Board room"));
        EXPECT_FALSE(tk_updateDisplayName(nullptr, "x"));
    }
    EXPECT_EQ(seen(MSG_TALK_DISPLAY_NAME_CHANGED).size(), 1u);
}

TEST_F(TalkApi, CallFeaturesRoundTrip)
{
    tkCallFeatures features;
    features.m_strSiteName = "Room 4";
    features.m_strCallType = "SIP";
    features.m_iUplinkBandwidth = 512;
    features.m_iDownlinkBandwidth = 2048;
    ASSERT_TRUE(tk_setCallFeatures(features));
    tkCallFeatures back;
    ASSERT_TRUE(tk_getCallFeatures(back));
    EXPECT_STREQ(back.m_strSiteName.c_str(), "Room 4");
    EXPECT_STREQ(back.m_strCallType.c_str(), "SIP");
    EXPECT_EQ(back.m_iUplinkBandwidth, 512);
    EXPECT_EQ(back.m_iDownlinkBandwidth, 2048);
    set("default.setting.site_name", "", "");
    set("user.AdvanceCall.CallType", "Auto", "Auto");
    set("user.AdvanceCall.Uplink-Bandwidth", "0", "0");
    set("user.AdvanceCall.Downlink-Bandwidth", "0", "0");
}
// What the rest of the core reads of a call is the record as it was when the
// copy was taken: every field it reads, the stream lists whole, and nothing
// for a call that is gone.
TEST_F(TalkApi, ACallsCopyHoldsWhatItsReadersReadAndOutlivesTheRecord)
{
    dataQxsAccount* pAccount = addAccount(PROTOCOL_SIP, ACCOUNT_INDEX_CLOUD, "pbx.test");
    dataQxsCall* p = addTalkingCall(0x6e00011, pAccount, true, false);
    {
        TalkAutoLock lock;
        p->m_strDisplayName = chConstStringT<char>("Bob");
        p->m_strUserAgent = chConstStringT<char>("phone/1.0");
        p->m_strServerName = chConstStringT<char>("other.test");
        p->m_strExtNumber = chConstStringT<char>("42");
        p->m_bRemoteHold = true;
        p->m_bFarMute = true;
        p->m_idTransferredCall = 7;
        p->m_streamAudio.channelSend.dtmfPayload = 101;
        p->m_streamAudio.channelReceive.ipAddr = chConstStringT<char>("10.0.0.9");
        p->m_streamAudio.channelReceive.rtpPort = 4000;
        p->m_streamVideo.channelReceive.rtcp_fb = chConstStringT<char>("* nack pli");
        p->m_streamVideo.privateCapset = chConstStringT<char>("cap");
        p->m_streamVideo.eState = MSS_OPENED;
        QxsVideoCodec codec;
        codec.codecType = VOIP_VC_H264;
        codec.payload = 97;
        p->m_streamVideo.localCodec = codec;
        *p->m_streamVideo.listLocalCodec.alloc_push_back() = codec;
        codec.payload = 98;
        *p->m_streamVideo.listLocalCodec.alloc_push_back() = codec;
    }
    const std::optional<talk::CallCopy> call = talk::callOf(0x6e00011);
    ASSERT_TRUE(call.has_value());
    EXPECT_EQ(call->idCall, 0x6e00011);
    EXPECT_EQ(call->status, CS_TALKING);
    EXPECT_EQ(call->protocol, PROTOCOL_SIP);
    EXPECT_TRUE(call->incoming);
    EXPECT_EQ(call->userName, "peer");
    EXPECT_EQ(call->displayName, "Bob");
    EXPECT_EQ(call->userAgent, "phone/1.0");
    EXPECT_EQ(call->serverName, "other.test");
    EXPECT_EQ(call->extNumber, "42");
    EXPECT_TRUE(call->remoteHold);
    EXPECT_TRUE(call->farMute);
    EXPECT_EQ(call->idTransferredCall, 7);
    ASSERT_TRUE(call->account.has_value());
    EXPECT_EQ(call->accountId(), ACCOUNT_INDEX_CLOUD);
    EXPECT_EQ(call->account->server, "pbx.test");
    EXPECT_TRUE(call->account->usable);
    EXPECT_TRUE(call->isVideoTalking());
    EXPECT_FALSE(call->isAudioTalking());
    EXPECT_FALSE(call->supportsShare());
    EXPECT_EQ(call->audio.send.dtmfPayload, 101);
    EXPECT_EQ(call->audio.receive.ipAddr, "10.0.0.9");
    EXPECT_EQ(call->audio.receive.rtpPort, 4000);
    EXPECT_EQ(call->video.receive.rtcpFb, "* nack pli");
    EXPECT_EQ(call->video.privateCapset, "cap");
    EXPECT_EQ(call->video.state, MSS_OPENED);
    EXPECT_EQ(call->video.localCodec.payload, 97);
    ASSERT_EQ(call->video.localCodecs.size(), 2u);
    EXPECT_EQ(call->video.localCodecs[1].payload, 98);

    // A change made through TalkD shows in the next copy, not in this one.
    talk::setStreamState(0x6e00011, talk::Stream::Audio, MSS_OPENED);
    EXPECT_EQ(call->audio.state, MSS_CLOSED);
    EXPECT_EQ(talk::callOf(0x6e00011)->audio.state, MSS_OPENED);
    EXPECT_EQ(talk::firstCallId(), 0x6e00011);

    {
        TalkAutoLock lock;
        QxsCallHelper::setCallPassed(0x6e00011);
    }
    EXPECT_FALSE(talk::callOf(0x6e00011).has_value());
    ASSERT_TRUE(talk::passedCallOf(0x6e00011).has_value());
    EXPECT_EQ(talk::passedCallOf(0x6e00011)->displayName, "Bob");
    EXPECT_EQ(call->displayName, "Bob") << "the copy outlives the record";
    EXPECT_FALSE(talk::callOf(0x6e00099).has_value());
    EXPECT_FALSE(talk::sendSignalledDtmf(0x6e00099, '1'));
    talk::setStreamState(0x6e00099, talk::Stream::Video, MSS_OPENED); // a call that is gone: nothing
}

TEST_F(TalkApi, AnAccountsCopyHoldsItsStateAndFailReason)
{
    EXPECT_FALSE(talk::accountOf(talk::Account::H323).has_value());
    dataQxsAccount* pAccount = addAccount(PROTOCOL_SIP, ACCOUNT_INDEX_USER, "pbx.test", false);
    {
        TalkAutoLock lock;
        pAccount->m_eRegState = 3;
        pAccount->m_nFailReason = ACCOUNT_FAIL_CERT_UNTRUSTED;
    }
    const std::optional<talk::AccountCopy> sip = talk::accountOf(talk::Account::Sip);
    ASSERT_TRUE(sip.has_value());
    EXPECT_EQ(sip->regState, 3);
    EXPECT_EQ(sip->failReason, ACCOUNT_FAIL_CERT_UNTRUSTED);
    EXPECT_FALSE(sip->registered());
    {
        TalkAutoLock lock;
        pAccount->m_eRegState = 2;
    }
    EXPECT_TRUE(talk::accountOf(talk::Account::Sip)->registered());
}
} // namespace
