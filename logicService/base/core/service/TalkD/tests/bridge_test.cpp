// The stack bridge: service events turned into call and account changes,
// fail-over to the next account, far-end camera requests, service states
// and closing the services.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstring>
#include <functional>

#include "QxsTalkApi.h"
#include "QxsTalkD.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
// A bridge over services the test drives itself: nothing is opened.
class bridgeUnderTest : public QxsTalkHandler
{
public:
    bridgeUnderTest() : QxsTalkHandler(false) {}
    ~bridgeUnderTest() override {}
    using QxsTalkHandler::m_bH323Opened;
    using QxsTalkHandler::m_bSipOpened;
    using QxsTalkHandler::m_nStopWaitMs;
    using QxsTalkHandler::bH323StoppedSucc;
};

class Bridge : public talkTest
{
protected:
    void SetUp() override
    {
        talkTest::SetUp();
        bridge = std::make_unique<bridgeUnderTest>();
        // The bridge made the account manager, which loaded the (empty)
        // settings; the tests add the accounts they need themselves.
        QxsAccountManager::releaseInstance();
        clearSeen();
    }
    void TearDown() override
    {
        bridge.reset();
        talkTest::TearDown();
    }
    void sipEvent(uint32_t uMessage, uint64_t wParam, uint64_t lParam, const void* pData = nullptr, int nLen = 0)
    {
        vexo_message_t ev{uMessage, wParam, lParam, pData, (uint16_t)nLen};
        bridge->onSIPMessage(ev);
    }
    void h323Event(uint32_t uMessage, uint64_t wParam, uint64_t lParam, const void* pData = nullptr, int nLen = 0)
    {
        vexo_message_t ev{uMessage, wParam, lParam, pData, (uint16_t)nLen};
        bridge->onH323Message(ev);
    }
    int dial(const char* lpszUrl)
    {
        int id = 0;
        {
            TalkAutoLock lock;
            id = QxsCallHelper::dialUrl(lpszUrl, true, 0)->m_idCall;
        }
        drain();
        return id;
    }
    int stackIdOf(int id)
    {
        TalkAutoLock lock;
        return QxsCallHelper::toStackCallId(id);
    }
    std::vector<seenMessage> finishedOf(int id)
    {
        std::vector<seenMessage> list;
        for (const seenMessage& m : seen(MSG_TALK_FINISHED))
            if (m.wParam == (uintptr_t)id)
                list.push_back(m);
        return list;
    }
    static std::string reasonRecord(int nCode, const char* text = "")
    {
        sip_reason_info reason{};
        reason.code = nCode;
        snprintf(reason.text, sizeof reason.text, "%s", text);
        return std::string(reinterpret_cast<const char*>(&reason), sizeof(reason));
    }
    std::unique_ptr<bridgeUnderTest> bridge;
};

TEST_F(Bridge, SipFailureMovesToTheNextAccountThenEndsWithTheStackCode)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    const int id = dial("2001"); // the gatekeeper account first
    ASSERT_EQ(fakeH323Service::get().calls("h323_call_invite2").size(), 1u);
    h323Event(H323_MSG_CALL_RELEASED, 0, stackIdOf(id), "\x01\0\0\0", 4);
    ASSERT_EQ(sipuaDouble::get().calls("sipua_call_invite").size(), 1u) << "the SIP account is tried next";
    EXPECT_TRUE(finishedOf(id).empty()) << "no finish for the first attempt";

    const int idStack = stackIdOf(id);
    const std::string reason = reasonRecord(503);
    sipEvent(SIP_CALL_FAIL, 0, idStack, reason.data(), (int)reason.size());
    const std::vector<seenMessage> finished = finishedOf(id);
    ASSERT_EQ(finished.size(), 1u) << "nothing left: the call ends under the id the UI holds";
    EXPECT_EQ(finished[0].lParam, FINISH_FAILED);
    int32_t nCode = 0;
    memcpy(&nCode, finished[0].strExtra.data(), 4);
    EXPECT_EQ(nCode, 503);
}

TEST_F(Bridge, SipFailureWithNoCandidateLeftEndsTheCall)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    addAccount(PROTOCOL_SIP, 16, "127.0.0.1");
    set("user.AdvanceCall.CallType", "SIP", "Auto");
    const int id = dial("2001");
    ASSERT_EQ(sipuaDouble::get().calls("sipua_call_invite").size(), 1u);
    sipEvent(SIP_CALL_FAIL, 0, stackIdOf(id));
    // getUsableAccount gave the user's account; the peer-to-peer one is not a
    // candidate then, so the call ends with reason 1 instead of staying unplaced.
    TalkAutoLock lock;
    EXPECT_EQ(QxsCallHelper::findCall(id), nullptr);
    EXPECT_EQ(finishedOf(id).size(), 1u);
}

TEST_F(Bridge, H323RingbackCommitsTheAccountAndARefusalEndsTheCall)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    const int id = dial("2001");
    h323Event(H323_MSG_CALL_RINGBACK, 0, stackIdOf(id), "Room 4", 7);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(id);
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_eCallStatus, CS_RINGBACK);
        EXPECT_STREQ(p->m_strSiteName.c_str(), "Room 4");
        EXPECT_STREQ(p->m_strDisplayName.c_str(), "Room 4");
    }
    h323Event(H323_MSG_CALL_REFUSED, 0, stackIdOf(id));
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_invite").empty()) << "no other account after a ringback";
    const std::vector<seenMessage> finished = finishedOf(id);
    ASSERT_EQ(finished.size(), 1u) << "a refusal does not leave the call connecting";
    EXPECT_EQ(finished[0].lParam, FINISH_FAILED);
}

TEST_F(Bridge, RefusalWhileConnectingTriesTheNextAccount)
{
    addAccount(PROTOCOL_H323, 0, "gk.test");
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    const int id = dial("2001");
    h323Event(H323_MSG_CALL_REFUSED, 0, stackIdOf(id));
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_invite").size(), 1u);
    EXPECT_TRUE(finishedOf(id).empty());
}

TEST_F(Bridge, LocalEndOfAnIncomingCallThenTheStackRelease)
{
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test");
    {
        TalkAutoLock lock;
        manager->openIncomingCall(pSip, 0x6a00001, "1001", "Alice")->hangupCall(TALK_CODE_HANGUP);
    }
    // The stack's release arrives before TalkD ran its own finish.
    sipEvent(SIP_CALL_RELEASED, 0, 0x6a00001);
    const std::vector<seenMessage> finished = finishedOf(0x6a00001);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].lParam, FINISH_LOCAL_INCOMING);
}

// A call hung up because its media could not start: the stack's release
// carries the reason its BYE gives (RFC 3326); a user's hang-up none.
TEST_F(Bridge, AHangUpForMediaThatCouldNotStartSaysWhy)
{
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test");
    const struct
    {
        const char* lpszName;
        std::function<void(int)> end;
        const char* lpszReason;
    } cases[] = {
        {"encryption", [](int id) { tk_hangupCallMediaFailed(id, true); },
         "SIP;cause=488;text=\"The call's media encryption could not be started\""},
        {"media", [](int id) { tk_hangupCallMediaFailed(id, false); },
         "SIP;cause=488;text=\"The call's media could not be started\""},
        {"the user", [](int id) { tk_hangupCall(id, false); }, ""},
    };
    int id = 0x6b00001;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        addTalkingCall(++id, pSip);
        sipuaDouble::get().log.clear();
        c.end(id);
        drain();
        EXPECT_EQ(sipuaDouble::get().calls("sipua_call_hangup"),
                  std::vector<std::string>{"sipua_call_hangup 0 " + std::to_string(stackIdOf(id)) + " " +
                                           c.lpszReason});
    }
}

TEST_F(Bridge, H323ChannelsEstablishThenUpdate)
{
    const struct
    {
        int nFirst, nSecond;
        intptr_t lEstablished, lUpdate;
        bool bVideoOnlyAfter;
    } cases[] = {{1, 2, 0, 2, true}, {2, 1, 2, 1, false}};
    dataQxsAccount* pH323 = addAccount(PROTOCOL_H323, 0, "gk.test");
    int id = 0x6b00000;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        {
            TalkAutoLock lock;
            QxsCallHelper::allocIncomingCall(++id, pH323, "peer");
        }
        clearSeen();
        std::vector<uint8_t> channel(788, 0);
        memcpy(channel.data() + 460 + 8, "PCMA", 4); // the negotiated audio codec
        channel[0] = (uint8_t)c.nFirst;
        h323Event(H323_MSG_CHANNEL_OPENED, 0, id, channel.data(), 788);
        channel[0] = (uint8_t)c.nSecond;
        h323Event(H323_MSG_CHANNEL_OPENED, 0, id, channel.data(), 788);
        const std::vector<seenMessage> established = seen(MSG_TALK_ESTABLISHED);
        ASSERT_EQ(established.size(), 1u);
        EXPECT_EQ(established[0].lParam, c.lEstablished);
        const std::vector<seenMessage> updates = seen(MSG_TALK_CALL_STREAM_UPDATE);
        ASSERT_EQ(updates.size(), 1u);
        EXPECT_EQ(updates[0].lParam, c.lUpdate);
        EXPECT_EQ(seen(MSG_TALK_CODEC_LIST_UPDATE).size(), 1u) << "posted for the audio channel, not waited for";
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(id);
        EXPECT_EQ(p->m_bVideoOnlyUpdate, c.bVideoOnlyAfter);
        ASSERT_EQ(p->m_streamAudio.listRemoteCodec.size(), 1);
        EXPECT_EQ(p->m_streamAudio.listRemoteCodec.front().codecType, VOIP_AC_PCMA);
    }
}

TEST_F(Bridge, SipRenegotiationAndIdentityUpdate)
{
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test");
    {
        TalkAutoLock lock;
        QxsCallHelper::allocIncomingCall(0x6c00001, pSip, "");
    }
    sipEvent(SIP_CALL_ESTABLISH, 0, 0x6c00001);
    sipEvent(SIP_CALL_ESTABLISH, 0, 0x6c00001);
    EXPECT_EQ(seen(MSG_TALK_ESTABLISHED).size(), 1u);
    EXPECT_EQ(seen(MSG_TALK_CALL_STREAM_UPDATE).size(), 1u);
    EXPECT_EQ(seen(MSG_TALK_REMOTE_HOLD_CHANGED).size(), 2u);

    std::vector<char> info(384, 0);
    strcpy(info.data() + 128, "1002");
    sipEvent(SIP_CALL_UPDATE_INFO, 0, 0x6c00001, info.data(), (int)info.size());
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(0x6c00001);
    EXPECT_STREQ(p->m_strUserName.c_str(), "1002");
    EXPECT_STREQ(p->m_strDisplayName.c_str(), "1002") << "an empty display name takes the user";
}

TEST_F(Bridge, FarEndCameraRequests)
{
    const struct
    {
        uint32_t uEvent;
        int nByte; // -1: no data
        std::vector<std::pair<unsigned, uintptr_t>> posted;
    } cases[] = {
        {SIP_MSG_FECC_CAMERA_START, 4, {{MSG_TALK_CAMERA_ZOOM_START, 0}}},  // stack 4 is core 6
        {SIP_MSG_FECC_CAMERA_START, 5, {{MSG_TALK_CAMERA_ZOOM_START, 1}}},  // stack 5 is core 5
        {SIP_MSG_FECC_CAMERA_START, 0, {{MSG_TALK_CAMERA_MOVE_START, 3}}},
        {SIP_MSG_FECC_CAMERA_START, 9, {}},                                  // outside the map: nothing
        {SIP_MSG_FECC_CAMERA_START, -1, {}},
        {SIP_MSG_FECC_CAMERA_STOP, -1, {{MSG_TALK_CAMERA_MOVE_STOP, 0}, {MSG_TALK_CAMERA_ZOOM_STOP, 0}}},
        {SIP_MSG_FECC_ACTIVATE_PRESET, 2, {{MSG_TALK_CAMERA_PRESET_ACTIVATE, 2}}},
        {SIP_MSG_FECC_STORE_AS_PRESET, 7, {{MSG_TALK_CAMERA_PRESET_STORE, 7}}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        clearSeen();
        const uint8_t byte = (uint8_t)c.nByte;
        sipEvent(c.uEvent, 0, 0, c.nByte >= 0 ? &byte : nullptr, c.nByte >= 0 ? 1 : 0);
        std::vector<std::pair<unsigned, uintptr_t>> got;
        for (const seenMessage& m : seen())
            got.push_back({m.uMessage, m.wParam});
        EXPECT_EQ(got, c.posted);
    }
    // The same map on the H.323 side.
    clearSeen();
    const uint8_t action = 2;
    h323Event(H323_MSG_CAMERA_ACTION_START, 0, 0, &action, 1);
    ASSERT_EQ(seen().size(), 1u);
    EXPECT_EQ(seen()[0].wParam, 2u);
}

TEST_F(Bridge, RegistrationStateMaps)
{
    const struct
    {
        int nStack;
        int nSip;
        int nH323;
    } cases[] = {{-1, -1, -1}, {0, 0, -1}, {2, 2, 2}, {5, 5, 5}, {6, 6, -1}, {7, -1, -1}, {-2, -1, -1}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(sipAccountState2RegStateT(c.nStack), c.nSip);
        EXPECT_EQ(h323AccountState2RegStateT(c.nStack), c.nH323);
    }
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test", false);
    sipEvent(SIP_REG_UPDATE_REGISTER, 0, 2);
    sipEvent(SIP_REG_UPDATE_REGISTER, 9, 2); // no such account: dropped
    TalkAutoLock lock;
    EXPECT_EQ(pSip->m_eRegState, 2);
}

TEST_F(Bridge, ServiceStates)
{
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test");
    dataQxsAccount* pP2P = addAccount(PROTOCOL_SIP, 16, "127.0.0.1", false);
    dataQxsAccount* pCloud = addAccount(PROTOCOL_SIP, 1, "cloud.test");
    sipEvent(SIP_MSG_UPDATE_SERVICE_STATUS, 2, 0);
    sipEvent(SIP_MSG_UPDATE_SERVICE_STATUS, 2, 0); // once running, a second report changes nothing
    {
        TalkAutoLock lock;
        EXPECT_TRUE(QxsCallHelper::isSipServiceAvailable());
        EXPECT_EQ(pP2P->m_eRegState, 2);
    }
    std::vector<seenMessage> list = seen(MSG_ACCOUNT_SIP_SERVICE);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].wParam, 1u);
    clearSeen();
    sipEvent(SIP_MSG_UPDATE_SERVICE_STATUS, 5, 0);
    {
        TalkAutoLock lock;
        EXPECT_FALSE(QxsCallHelper::isSipServiceAvailable());
        EXPECT_EQ(pP2P->m_eRegState, 0);
        EXPECT_EQ(pSip->m_eRegState, 0);
        EXPECT_EQ(pCloud->m_eRegState, 2) << "the cloud account is not touched";
    }
    list = seen(MSG_ACCOUNT_SIP_SERVICE);
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].wParam, 0u);

    h323Event(H323_MSG_SERVICE_STATUS, 0, 0); // initialised: start it
    EXPECT_EQ(fakeH323Service::get().calls("h323_service_start").size(), 1u);
}

// A caller's identity as the SIP service packs it for SIP_CALL_INCOMING.
static std::vector<uint64_t> callIdentity(const char* display, const char* user, const char* server)
{
    const sip_map_layout* pLayout = sip_map_info_layout(SIP_MAP_CALL_IDENTIFY);
    std::vector<uint64_t> record((pLayout->capacity + 7) / 8);
    auto* pMap = reinterpret_cast<sip_map_info*>(record.data());
    sip_map_info_init(pMap, SIP_MAP_CALL_IDENTIFY);
    sip_map_info_fill(pMap, SIP_MAP_CALL_IDENTIFY, 0x1001, user, unsigned(strlen(user) + 1));
    sip_map_info_fill(pMap, SIP_MAP_CALL_IDENTIFY, 0x1000, display, unsigned(strlen(display) + 1));
    sip_map_info_fill(pMap, SIP_MAP_CALL_IDENTIFY, 0x1002, server, unsigned(strlen(server) + 1));
    return record;
}

TEST_F(Bridge, IncomingCalls)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    // An unknown account: rejected with 404, nothing made.
    sipEvent(SIP_CALL_INCOMING, 5, 0x6d00001);
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_reject"),
              std::vector<std::string>{"sipua_call_reject 5 " + std::to_string(0x6d00001) + " 404 "});

    // The identity as the SIP service packs it.
    std::vector<uint64_t> record = callIdentity("Alice", "1001", "pbx.test");
    auto* pMap = reinterpret_cast<sip_map_info*>(record.data());
    sipEvent(SIP_CALL_INCOMING, 0, 0x6d00002, pMap, pMap->size);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(0x6d00002);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_strUserName.c_str(), "1001");
        EXPECT_STREQ(p->m_strDisplayName.c_str(), "Alice");
        EXPECT_STREQ(p->m_strSiteName.c_str(), "1001");
        EXPECT_STREQ(p->m_strServerName.c_str(), "pbx.test");
    }
    EXPECT_EQ(seen(MSG_TALK_INCOMING).size(), 1u);

    // H.323: no usable account of that index, the first usable one takes it.
    addAccount(PROTOCOL_H323, 0, "gk.test");
    std::vector<char> info(512, 0);
    strcpy(info.data(), "Bob");
    strcpy(info.data() + 128, "2002");
    QxsCallHelper::clearGhostCalls();
    h323Event(H323_MSG_CALL_INCOMING, 7, 0x6d00003, info.data(), 512);
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(0x6d00003);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->m_strDisplayName.c_str(), "Bob");
    EXPECT_EQ(p->getProtocol(), PROTOCOL_H323);
}

// A right-to-left override in a caller's name would show "Bank Security"
// for what was sent as "ytiruceS knaB"; the call records hold neither it nor
// the other characters that steer drawing, from either service.
TEST_F(Bridge, IncomingNamesLoseWhatSteersTheirDrawing)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    std::vector<uint64_t> record = callIdentity("\xE2\x80\xAEytiruceS knaB",
                                                "10\x1B"
                                                "01",
                                                "pbx.test");
    auto* pMap = reinterpret_cast<sip_map_info*>(record.data());
    sipEvent(SIP_CALL_INCOMING, 0, 0x6d00012, pMap, pMap->size);
    {
        TalkAutoLock lock;
        dataQxsCall* p = QxsCallHelper::findCall(0x6d00012);
        ASSERT_NE(p, nullptr);
        EXPECT_STREQ(p->m_strDisplayName.c_str(), "ytiruceS knaB");
        EXPECT_STREQ(p->m_strVoipName.c_str(), "ytiruceS knaB");
        EXPECT_STREQ(p->m_strUserName.c_str(), "1001");
    }

    addAccount(PROTOCOL_H323, 0, "gk.test");
    std::vector<char> info(512, 0);
    strcpy(info.data(), "\xE2\x81\xA7"
                        "Bob\xE2\x80\x8F");
    strcpy(info.data() + 128, "2002");
    QxsCallHelper::clearGhostCalls();
    h323Event(H323_MSG_CALL_INCOMING, 7, 0x6d00013, info.data(), 512);
    TalkAutoLock lock;
    dataQxsCall* p = QxsCallHelper::findCall(0x6d00013);
    ASSERT_NE(p, nullptr);
    EXPECT_STREQ(p->m_strDisplayName.c_str(), "Bob");
}

TEST_F(Bridge, ClosingWaitsOnlyForOpenedServicesAndNeverEndsTheProcess)
{
    // Nothing was opened: closing returns at once.
    bridge->closeVexoService();
    EXPECT_TRUE(fakeH323Service::get().calls("h323_service_stop").empty());

    // An opened H.323 service reports its stop through its callback.
    fakeH323Service::get().callback = QxsTalkHandler::cbH323VexoMessage;
    fakeH323Service::get().user = bridge.get();
    bridge->m_bH323Opened = true;
    bridge->closeVexoService();
    EXPECT_TRUE(bridge->bH323StoppedSucc);
    EXPECT_EQ(fakeH323Service::get().calls("h323_service_exit").size(), 1u);

    // A service that never answers is given up after the wait; the process goes on.
    fakeH323Service::get().callback = nullptr;
    bridge->bH323StoppedSucc = false;
    bridge->m_nStopWaitMs = 50;
    bridge->closeVexoService();
    EXPECT_FALSE(bridge->bH323StoppedSucc);
    bridge->m_bH323Opened = false;
}

TEST_F(Bridge, DnsServersAreRememberedPerAddressAndNeverInvented)
{
    chReferenceStringT<char> strLocal("192.0.2.10");
    in_addr dns1{}, dns2{};
    inet_pton(AF_INET, "192.0.2.53", &dns1);
    adjustNetInfo(strLocal, dns1, dns2);

    in_addr again1{}, again2{};
    adjustNetInfo(strLocal, again1, again2);
    EXPECT_EQ(again1.s_addr, dns1.s_addr) << "the server learnt on this address";
    EXPECT_EQ(again2.s_addr, 0u);

    chReferenceStringT<char> strOther("192.0.2.11");
    in_addr other1{}, other2{};
    adjustNetInfo(strOther, other1, other2);
    EXPECT_EQ(other1.s_addr, 0u) << "no built-in public server";
    EXPECT_EQ(other2.s_addr, 0u);
}

TEST_F(Bridge, DeviceIdentityIsAnOpaqueHash)
{
    const chReferenceStringT<char> strId = talkDeviceIdentity();
    std::string strMachine;
    FILE* f = fopen("/etc/machine-id", "r");
    if (f != nullptr)
    {
        char sz[64] = {};
        if (fgets(sz, sizeof(sz), f) != nullptr)
            strMachine = sz;
        fclose(f);
    }
    if (strMachine.empty())
        GTEST_SKIP() << "no machine id on this host";
    ASSERT_EQ(strId.length(), 32);
    EXPECT_EQ(strMachine.find(strId.c_str()), std::string::npos) << "the machine id itself is not handed out";
    EXPECT_STREQ(talkDeviceIdentity().c_str(), strId.c_str()) << "stable";
}

// The identity stays what OpenSSL's HMAC-SHA256 makes of the machine id: a
// wrong inner or outer pad, or a long key not hashed first, would give every
// installation a new identity.
TEST(DeviceIdentity, IsTheHmacSha256OfTheMachineId)
{
    const std::string kLong(150, 'k');
    for (const std::string& strMachine : {std::string("0123456789abcdef0123456789abcdef"), std::string("x"),
                                          std::string(64, 'a'), std::string(65, 'a'), kLong})
    {
        static const char kAppId[] = "confclient.device-identity.v1";
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int nDigest = 0;
        ASSERT_NE(HMAC(EVP_sha256(), strMachine.data(), (int)strMachine.size(), (const unsigned char*)kAppId,
                       sizeof(kAppId) - 1, digest, &nDigest),
                  nullptr);
        char szHex[33] = {};
        for (int i = 0; i < 16; ++i)
            snprintf(szHex + 2 * i, 3, "%02x", digest[i]);
        EXPECT_EQ(deviceIdentityOf(strMachine), szHex) << strMachine.size() << " bytes of machine id";
    }
    EXPECT_EQ(deviceIdentityOf(""), "");
}
} // namespace

namespace
{
// Every event with payloads cut short, empty, or filled with noise: nothing
// is read outside the payload (the sanitizers watch) and the talk data stay
// consistent.
TEST_F(Bridge, EventsWithShortOrNoisyPayloads)
{
    addAccount(PROTOCOL_SIP, 0, "sip.test");
    addAccount(PROTOCOL_H323, 0, "gk.test");
    const uint32_t sipEvents[] = {SIP_REG_UPDATE_REGISTER, SIP_CALL_INCOMING,      SIP_CALL_PROCEEDING,
                                  SIP_CALL_RINGBACK,       SIP_CALL_ESTABLISH,     SIP_CALL_FAIL,
                                  SIP_CALL_RELEASED,       SIP_CALL_UPDATE_INFO,   SIP_CALL_RECV_FRAME_SYNC,
                                  SIP_CALL_CODEC_LIST,     SIP_MSG_EXT_VIDEO_STATE, SIP_MSG_FECC_CAMERA_START,
                                  SIP_MSG_FECC_STORE_AS_PRESET, SIP_MSG_FECC_ACTIVATE_PRESET,
                                  SIP_CALL_TRANSFERED_BY_REMOTE, 0x4FFFF};
    const uint32_t h323Events[] = {H323_MSG_ACCOUNT_STATE,       H323_MSG_CALL_INCOMING,
                                   H323_MSG_CALL_RINGBACK,       H323_MSG_CALL_RELEASED,
                                   H323_MSG_FAR_MUTE_ON,         H323_MSG_CHANNEL_OPENED,
                                   H323_MSG_CONTENT_STATE,       H323_MSG_FAST_UPDATE,
                                   H323_MSG_CAMERA_ACTION_START, H323_MSG_PRESET_STORE,
                                   H323_MSG_CODEC_REPORT,        H323_MSG_USER_AGENT,
                                   H323_MSG_FLOW_CTRL_RATE,      H323_MSG_CALL_REFUSED,
                                   H323_MSG_CALL_NOT_OFFERED,    0x8FFFF};
    std::vector<uint8_t> noise(3000);
    uint32_t seed = 12345;
    for (uint8_t& b : noise)
    {
        seed = seed * 1103515245u + 12345u;
        b = (uint8_t)(seed >> 16);
    }
    const int lengths[] = {0, 1, 3, 7, 100, 359, 787, 2691, 3000};
    int id = 0x7200000;
    for (int nLength : lengths)
    {
        SCOPED_TRACE(nLength);
        for (uint32_t uEvent : sipEvents)
        {
            {
                TalkAutoLock lock;
                QxsCallHelper::allocIncomingCall(++id, QxsAccountHelper::findAccount(PROTOCOL_SIP, 0), "peer");
            }
            std::vector<uint8_t> payload(noise.begin(), noise.begin() + nLength); // exactly nLength bytes
            sipEvent(uEvent, 0, id, nLength > 0 ? payload.data() : nullptr, nLength);
        }
        for (uint32_t uEvent : h323Events)
        {
            {
                TalkAutoLock lock;
                QxsCallHelper::allocIncomingCall(++id, QxsAccountHelper::findAccount(PROTOCOL_H323, 0), "peer");
            }
            std::vector<uint8_t> payload(noise.begin(), noise.begin() + nLength);
            h323Event(uEvent, 0, id, nLength > 0 ? payload.data() : nullptr, nLength);
        }
        drain();
        QxsCallHelper::clearGhostCalls();
    }
    TalkAutoLock lock;
    EXPECT_TRUE(QxsCallHelper::getCallIdList().empty());
}
} // namespace

namespace
{
TEST_F(Bridge, MediaRequestsOfTheFarEnd)
{
    addTalkingCall(0x7300001, addAccount(PROTOCOL_H323, 0, "gk.test"));
    addTalkingCall(0x7300002, addAccount(PROTOCOL_SIP, 0, "sip.test"));
    const int32_t video = 2, other = 1;
    const int32_t rate2[2] = {2, 384000}, rate4[2] = {4, 128000}, rate3[2] = {3, 1};
    const struct
    {
        bool bSip;
        uint32_t uEvent;
        int idCall;
        const void* pData;
        int nLen;
        unsigned uPosted; // 0: nothing
        intptr_t lParam;
    } cases[] = {
        {false, H323_MSG_FAST_UPDATE, 0x7300001, &video, 4, MSG_TALK_MEDIA_KEY_FRAME_SEND, 1},
        {false, H323_MSG_FAST_UPDATE, 0x7300001, &other, 4, MSG_TALK_MEDIA_KEY_FRAME_SEND, 0},
        {false, H323_MSG_FLOW_CTRL_RATE, 0x7300001, rate2, 8, MSG_TALK_MEDIA_BITRATE_CONTROL, 1},
        {false, H323_MSG_FLOW_CTRL_RATE, 0x7300001, rate4, 8, MSG_TALK_MEDIA_BITRATE_CONTROL, 0},
        {false, H323_MSG_FLOW_CTRL_RATE, 0x7300001, rate3, 8, 0, 0},
        {false, H323_MSG_FAR_MUTE_ON, 0x7300001, nullptr, 0, MSG_TALK_FAR_MUTE_CHANGED, 1},
        {false, H323_MSG_FAR_MUTE_OFF, 0x7300001, nullptr, 0, MSG_TALK_FAR_MUTE_CHANGED, 0},
        {false, H323_MSG_FAST_UPDATE, 0x7399999, &video, 4, 0, 0},
        {true, SIP_CALL_RECV_FRAME_SYNC, 0x7300002, nullptr, 0, MSG_TALK_MEDIA_KEY_FRAME_SEND, 0},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        clearSeen();
        if (c.bSip)
            sipEvent(c.uEvent, 0, c.idCall, c.pData, c.nLen);
        else
            h323Event(c.uEvent, 0, c.idCall, c.pData, c.nLen);
        const std::vector<seenMessage> list = seen();
        if (c.uPosted == 0)
        {
            EXPECT_TRUE(list.empty());
            continue;
        }
        ASSERT_EQ(list.size(), 1u);
        EXPECT_EQ(list[0].uMessage, c.uPosted);
        EXPECT_EQ(list[0].wParam, (uintptr_t)c.idCall);
        EXPECT_EQ(list[0].lParam, c.lParam);
        if (c.uPosted == MSG_TALK_MEDIA_BITRATE_CONTROL)
        {
            EXPECT_EQ(list[0].strExtra, std::string(reinterpret_cast<const char*>(c.pData) + 4, 4));
        }
    }
}

TEST_F(Bridge, MicrophoneMuteReachesH323CallsWithAnAudioCodec)
{
    dataQxsCall* pH323 = addTalkingCall(0x7400001, addAccount(PROTOCOL_H323, 0, "gk.test"));
    dataQxsCall* pSip = addTalkingCall(0x7400002, addAccount(PROTOCOL_SIP, 0, "sip.test"));
    {
        TalkAutoLock lock;
        addTalkingCall(0x7400003, QxsAccountHelper::findAccount(PROTOCOL_H323, 0)); // no codec yet
        pH323->m_streamAudio.listLocalCodec.alloc_push_back()->codecType = VOIP_AC_PCMU;
        pSip->m_streamAudio.listLocalCodec.alloc_push_back()->codecType = VOIP_AC_PCMU;
    }
    msgPostGroupMessage("volumeGroup", 0xd0101, 1, 0);
    drain();
    msgPostGroupMessage("volumeGroup", 0xd0101, 0, 0);
    drain();
    const std::vector<fakeH323Call> list = fakeH323Service::get().calls();
    ASSERT_EQ(list.size(), 2u) << "SIP has no mute command; a call without a codec is left alone";
    EXPECT_EQ(list[0].strName, "h323_call_local_mute");
    EXPECT_EQ(list[0].listArgs[0], 0x7400001);
    EXPECT_EQ(list[1].strName, "h323_call_local_un_mute");
}
} // namespace

// The far end of a call asks us to call someone else: the stack reports the
// new call's id and the target on the transferred call and waits for the user.
namespace
{
class Transfer : public Bridge
{
protected:
    static constexpr int kTransferred = 0x7500001, kNew = 0x7500002;
    void SetUp() override
    {
        Bridge::SetUp();
        sip = addAccount(PROTOCOL_SIP, 0, "sip.test");
        addTalkingCall(kTransferred, sip);
        clearSeen();
        sipuaDouble::get().log.clear();
    }
    static std::vector<char> record(int idNew)
    {
        std::vector<char> data(388, 0);
        memcpy(data.data(), &idNew, 4);
        strcpy(data.data() + 4, "Carol");
        strcpy(data.data() + 132, "1003");
        strcpy(data.data() + 260, "pbx.test");
        return data;
    }
    void transfer(int nLine = 0, int idTransferred = kTransferred, int nLength = 388)
    {
        const std::vector<char> data = record(kNew);
        sipEvent(SIP_CALL_TRANSFERED_BY_REMOTE, nLine, idTransferred, data.data(), nLength);
    }
    bool live(int id)
    {
        TalkAutoLock lock;
        return QxsCallHelper::findCall(id) != nullptr;
    }
    static std::string command(const char* lpszName, int nLine, const char* lpszTail)
    {
        return std::string(lpszName) + " " + std::to_string(nLine) + " " + std::to_string(kNew) + lpszTail;
    }
    dataQxsAccount* sip = nullptr;
};

TEST_F(Transfer, TheNewCallIsPlacedAtOnceInPlaceOfTheTransferredOne)
{
    transfer();
    EXPECT_TRUE(seen(MSG_TALK_INCOMING).empty()) << "nothing to ask: the user stays in a call";
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_answer"),
              std::vector<std::string>{command("sipua_call_answer", 0, "")});
    const std::vector<seenMessage> connecting = seen(MSG_TALK_CONNECTING);
    ASSERT_EQ(connecting.size(), 1u);
    EXPECT_EQ(connecting[0].wParam, (uintptr_t)kNew);
    EXPECT_EQ(connecting[0].lParam, (intptr_t)kTransferred) << "names the call it replaces";
    {
        TalkAutoLock lock;
        const dataQxsCall* p = QxsCallHelper::findCall(kNew);
        ASSERT_NE(p, nullptr);
        EXPECT_FALSE(p->m_bIncomingCall);
        EXPECT_EQ(p->m_eCallStatus, CS_CONNECTING);
        EXPECT_STREQ(p->m_strUserName.c_str(), "1003");
        EXPECT_STREQ(p->m_strDisplayName.c_str(), "Carol");
        EXPECT_STREQ(p->m_strServerName.c_str(), "pbx.test");
    }
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_response").empty()) << "no ringing for a call we place";
    sipEvent(SIP_CALL_PROCEEDING, 0, kNew);
    sipEvent(SIP_CALL_RINGBACK, 0, kNew);
    EXPECT_EQ(seen(MSG_TALK_RINGBACK).size(), 1u);
    sipEvent(SIP_CALL_ESTABLISH, 0, kNew);
    EXPECT_EQ(seen(MSG_TALK_ESTABLISHED).size(), 1u);
    sipEvent(SIP_CALL_RELEASED, 0, kTransferred); // the transferor leaves
    EXPECT_TRUE(live(kNew));
    sipEvent(SIP_CALL_RELEASED, 0, kNew);
    const std::vector<seenMessage> finished = finishedOf(kNew);
    ASSERT_EQ(finished.size(), 1u);
    EXPECT_EQ(finished[0].lParam, FINISH_ESTABLISHED);
    EXPECT_FALSE(live(kNew));
}

TEST_F(Transfer, EndedBeforeItIsAnswered)
{
    const struct
    {
        const char* lpszName;
        std::function<void()> end;
        const char* lpszCommand; // what reaches the stack, "" for nothing
        intptr_t lReason;
    } cases[] = {
        {"hung up", [] { tk_hangupCall(kNew, false); }, "sipua_call_hangup", FINISH_LOCAL_OUTGOING},
        {"released", [this] { sipEvent(SIP_CALL_RELEASED, 0, kNew); }, "", FINISH_FAILED},
        {"failed", [this] { sipEvent(SIP_CALL_FAIL, 0, kNew); }, "", FINISH_FAILED},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        transfer();
        ASSERT_TRUE(live(kNew));
        sipuaDouble::get().log.clear();
        c.end();
        drain();
        std::vector<std::string> sent; // the decisions the stack heard for the new call
        for (const char* lpszDecision : {"sipua_call_answer", "sipua_call_reject", "sipua_call_hangup"})
            for (const std::string& line : sipuaDouble::get().calls(lpszDecision))
                if (line.find(" " + std::to_string(kNew)) != std::string::npos)
                    sent.push_back(lpszDecision);
        EXPECT_EQ(sent, *c.lpszCommand ? std::vector<std::string>{c.lpszCommand} : std::vector<std::string>{});
        const std::vector<seenMessage> finished = finishedOf(kNew);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].lParam, c.lReason);
        EXPECT_FALSE(live(kNew));
        EXPECT_TRUE(live(kTransferred));
        clearSeen();
    }
}

TEST_F(Transfer, BadOrUnwelcomeRequestsAreDeclined)
{
    const struct
    {
        const char* lpszName;
        std::function<void()> prepare;
        int nLine, idTransferred, nLength;
        const char* lpszDeclined; // the stack command, "" when there is no id to decline
    } cases[] = {
        {"short record", [] {}, 0, kTransferred, 100, "sipua_call_reject 0 %d 603 "},
        {"no new call id", [] {}, 0, kTransferred, 3, ""},
        {"unknown call", [] {}, 0, 0x7500099, 388, "sipua_call_reject 0 %d 603 "},
        {"unknown account", [] {}, 5, kTransferred, 388, "sipua_call_reject 5 %d 603 "},
        {"another account's call", [this] { addAccount(PROTOCOL_SIP, 2, "other.test"); }, 2, kTransferred,
         388, "sipua_call_reject 2 %d 603 "},
        {"new id in use", [this] { addTalkingCall(kNew, sip); }, 0, kTransferred, 388,
         "sipua_call_reject 0 %d 603 "},
        {"another call rings",
         [this] {
             TalkAutoLock lock;
             QxsCallHelper::allocIncomingCall(0x7500050, sip, "x");
         },
         0, kTransferred, 388, "sipua_call_reject 0 %d 486 "},
        {"another call talks", [this] { addTalkingCall(0x7500051, sip); }, 0, kTransferred, 388,
         "sipua_call_reject 0 %d 486 "},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        c.prepare();
        clearSeen();
        sipuaDouble::get().log.clear();
        const bool bInUse = live(kNew);
        transfer(c.nLine, c.idTransferred, c.nLength);
        char szExpected[64] = {};
        snprintf(szExpected, sizeof szExpected, c.lpszDeclined, kNew);
        EXPECT_EQ(sipuaDouble::get().calls("sipua_call_"),
                  *c.lpszDeclined ? std::vector<std::string>{szExpected} : std::vector<std::string>{});
        EXPECT_TRUE(seen(MSG_TALK_INCOMING).empty());
        EXPECT_EQ(live(kNew), bInUse) << "no record of its own";
        TalkAutoLock lock;
        QxsCallHelper::clearGhostCalls();
        addTalkingCall(kTransferred, sip);
    }
}
} // namespace

// A failed registration keeps why it failed, as the stacks report it, for the
// account pages; any other state clears it. A call the SIP stack gave up for
// want of an acknowledgement ends with TalkD's own finish code for that.
TEST_F(Bridge, RegistrationFailuresKeepTheirCauseAndAnUnacknowledgedCallSaysSo)
{
    dataQxsAccount* pSip = addAccount(PROTOCOL_SIP, 0, "sip.test");
    dataQxsAccount* pH323 = addAccount(PROTOCOL_H323, 0, "gk.test");
    const struct
    {
        int code; // of the SIP stack's reason record
        int failReason;
        const char* text = "auth failed"; // of the reason record
        const char* detail = "";          // kept for the page
    } sipCases[] = {
        {SIP_REASON_BAD_SETTING, ACCOUNT_FAIL_BAD_SETTING, "srtp_encryption = 9", "srtp_encryption = 9"},
        {SIP_REASON_CERT_NAME_MISMATCH, ACCOUNT_FAIL_CERT_NAME, "other.test, 10.0.0.9",
         "other.test, 10.0.0.9"},
        {401, ACCOUNT_FAIL_AUTH},
        {403, ACCOUNT_FAIL_AUTH},
        {200, ACCOUNT_FAIL_AUTH}, // a 2xx that says "Auth Failed"
        {408, ACCOUNT_FAIL_NO_RESPONSE},
        {SIP_REASON_NO_RESPONSE, ACCOUNT_FAIL_NO_RESPONSE},
        {SIP_REASON_DNS_FAILED, ACCOUNT_FAIL_DNS},
        {SIP_REASON_CERT_UNTRUSTED, ACCOUNT_FAIL_CERT_UNTRUSTED},
        {503, ACCOUNT_FAIL_SERVER},
        {603, ACCOUNT_FAIL_SERVER},
        {404, ACCOUNT_FAIL_REFUSED},
        {-1, ACCOUNT_FAIL_NONE},
    };
    for (const auto& c : sipCases)
    {
        TABLE_ROW_TRACE(sipCases, c);
        const std::string reason = reasonRecord(c.code, c.text);
        sipEvent(SIP_REG_UPDATE_REGISTER, 0, 3, reason.data(), (int)reason.size());
        TalkAutoLock lock;
        EXPECT_EQ(pSip->m_eRegState, 3);
        EXPECT_EQ(pSip->m_nFailReason, c.failReason);
        EXPECT_STREQ(pSip->m_strFailDetail.c_str(), c.detail);
    }
    const std::string refused = reasonRecord(401);
    sipEvent(SIP_REG_UPDATE_REGISTER, 0, 2, refused.data(), (int)refused.size());
    {
        TalkAutoLock lock;
        EXPECT_EQ(pSip->m_nFailReason, ACCOUNT_FAIL_NONE) << "registered: no cause";
    }
    const struct
    {
        int32_t failure; // the H.323 service's
        int failReason;
    } h323Cases[] = {{H323_REG_FAIL_NO_RESPONSE, ACCOUNT_FAIL_NO_RESPONSE},
                     {H323_REG_FAIL_REFUSED, ACCOUNT_FAIL_REFUSED},
                     {H323_REG_FAIL_AUTH, ACCOUNT_FAIL_AUTH},
                     {H323_REG_FAIL_DNS, ACCOUNT_FAIL_DNS},
                     {H323_REG_FAIL_NONE, ACCOUNT_FAIL_NONE}};
    for (const auto& c : h323Cases)
    {
        TABLE_ROW_TRACE(h323Cases, c);
        h323Event(H323_MSG_ACCOUNT_STATE, 0, 3, &c.failure, (int)sizeof c.failure);
        TalkAutoLock lock;
        EXPECT_EQ(pH323->m_eRegState, 3);
        EXPECT_EQ(pH323->m_nFailReason, c.failReason);
    }

    // The stack's own reasons for ending a call reach the finish code.
    const struct
    {
        int event;
        int reason;
        int finishCode;
    } stackEnds[] = {{SIP_CALL_RELEASED, SIP_REASON_NO_ACK, TALK_FINISH_NO_ACK},
                     {SIP_CALL_FAIL, SIP_REASON_NO_MEDIA_KEY, TALK_FINISH_NO_ENCRYPTION},
                     // a placed call refused after an offer without secured media
                     {SIP_CALL_FAIL, SIP_REASON_PEER_NEEDS_SRTP, TALK_FINISH_PEER_NEEDS_SRTP}};
    int idCall = 0x6a00002;
    for (const auto& c : stackEnds)
    {
        TABLE_ROW_TRACE(stackEnds, c);
        {
            TalkAutoLock lock;
            manager->openIncomingCall(pSip, ++idCall, "1002", "1002");
        }
        const std::string reason = reasonRecord(c.reason);
        sipEvent(c.event, 0, idCall, reason.data(), (int)reason.size());
        const std::vector<seenMessage> finished = finishedOf(idCall);
        ASSERT_EQ(finished.size(), 1u);
        EXPECT_EQ(finished[0].lParam, FINISH_FAILED);
        int32_t nCode = 0;
        ASSERT_GE(finished[0].strExtra.size(), 4u);
        memcpy(&nCode, finished[0].strExtra.data(), 4);
        EXPECT_EQ(nCode, c.finishCode);
    }
}
