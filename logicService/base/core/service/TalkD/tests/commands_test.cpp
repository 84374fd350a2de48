// Stack commands: H.264 limits, the outgoing call's callee, bandwidth and
// parameters on both services, answers, refusals, DTMF and the dispatcher.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <future>

#include "QxsTalkApi.h"
#include "QxsTalkDCommands.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
TEST(StackCommands, H264LimitsFromPictureSize)
{
    const struct
    {
        int nWidth, nHeight, nFps;
        int nLevel, nMaxFs, nMaxMbps;
    } cases[] = {
        {1280, 720, 30, 31, 3840, 108000},
        {1920, 1080, 15, 41, 8192, 123000},
        {176, 144, 15, 10, 256, 1500}, // below every row: the first row
        {4096, 2304, 30, 52, 36864, 1106000},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        const QxsH264Limits limits = set_h264_param(c.nWidth, c.nHeight, c.nFps);
        EXPECT_EQ(limits.level, c.nLevel);
        EXPECT_EQ((int)limits.max_fs, c.nMaxFs);
        EXPECT_EQ((int)limits.max_mbps, c.nMaxMbps);
    }
}

TEST(StackCommands, SipDtmfKeyCodes)
{
    const struct
    {
        char cKey;
        int nCode;
    } cases[] = {{'0', 0}, {'9', 9}, {'*', 10}, {'#', 11}, {'A', -1}, {' ', -1}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(sipDtmfKeyCode(c.cKey), c.nCode);
    }
}

class StackCommandsOnTalkD : public talkTest
{
protected:
    void SetUp() override
    {
        talkTest::SetUp();
        sip = addAccount(PROTOCOL_SIP, 0, "sip.test");
        h323 = addAccount(PROTOCOL_H323, 0, "gk.test");
    }
    dataQxsAccount* sip = nullptr;
    dataQxsAccount* h323 = nullptr;
};

int32_t intOf(const std::string& str)
{
    int32_t n = 0;
    if (str.size() >= 4)
        memcpy(&n, str.data(), 4);
    return n;
}

TEST_F(StackCommandsOnTalkD, OutgoingCallCalleeAndBandwidth)
{
    const struct
    {
        bool bSip;
        const char* lpszServer;
        const char* lpszExt;
        const char* lpszDownlink;
        int nPassed;
        bool bVideo;
        const char* lpszCallee;
        int nBandwidth;
    } cases[] = {
        {true, "pbx.test", "55", "0", 100000, true, "55@1001@pbx.test", 0x140000}, // nothing configured
        {false, "pbx.test", "55", "0", 0, true, "1001@pbx.test##55", 0x140000},
        {true, "", "", "512", 0, false, "1001", 524288},
        {false, "", "", "2048", 0x140000, false, "1001", 0x140000},
        {true, "", "", "2048", 100000, true, "1001", 100000},
    };
    int id = 0x6900000;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        set("user.AdvanceCall.Downlink-Bandwidth", c.lpszDownlink, "0");
        fakeH323Service::get().reset();
        sipuaDouble::get().log.clear();
        TalkAutoLock lock;
        ++id;
        EXPECT_EQ((c.bSip ? sip : h323)->voipMakeCall(id, "1001", c.lpszServer, c.lpszExt, c.bVideo, c.nPassed), id);
        if (c.bSip)
        {
            ASSERT_EQ(sipuaDouble::get().calls("sipua_call_invite").size(), 1u);
            const c2s_make_call_info& invite = sipuaDouble::get().last_invite;
            EXPECT_STREQ(invite.callee, c.lpszCallee);
            EXPECT_EQ(invite.bandwidth, c.nBandwidth);
            EXPECT_EQ(invite.call_mask, c.bVideo ? 1 : 0);
            EXPECT_EQ(invite.main_video.level, c.bVideo ? 31 : 0) << "an audio call sends no H.264 limits";
            EXPECT_EQ(invite.content_video.level, c.bVideo ? 41 : 0);
        }
        else
        {
            const std::vector<fakeH323Call> list = fakeH323Service::get().calls("h323_call_invite2");
            ASSERT_EQ(list.size(), 1u);
            std::map<int, std::string> params = list[0].mapParams;
            EXPECT_EQ(params[129], std::string(c.lpszCallee) + '\0');
            EXPECT_EQ(intOf(params[130]), c.nBandwidth);
            EXPECT_EQ(intOf(params[128]), c.bVideo ? 1 : 0);
            EXPECT_EQ(params.count(131) + params.count(132), c.bVideo ? 2u : 0u);
        }
    }
}

TEST_F(StackCommandsOnTalkD, RefusedInvitationReportsZero)
{
    fakeH323Service::get().nInviteResult = -1;
    TalkAutoLock lock;
    EXPECT_EQ(h323->voipMakeCall(0x6910001, "1001", "", "", true, 0), 0);
}

TEST_F(StackCommandsOnTalkD, AnswerOffersVideoOnBothServices)
{
    addTalkingCall(0x6920001, sip, true, false)->m_eCallStatus = CS_RINGING;
    addTalkingCall(0x6920002, h323, true, false)->m_eCallStatus = CS_RINGING;
    TalkAutoLock lock;
    EXPECT_TRUE(sip->voipAnswerCall(0x6920001));
    const std::vector<std::string> ua = sipuaDouble::get().calls("sipua_call_");
    const std::string strId = std::to_string(0x6920001);
    EXPECT_EQ(ua, (std::vector<std::string>{"sipua_call_set_video_bandwidth 0 " + strId + " 1310720",
                                            "sipua_call_set_h264_param 0 " + strId + " 31 108000 3840",
                                            "sipua_call_set_ext_h264_param 0 " + strId + " 41 123000 8192",
                                            "sipua_call_answer 0 " + strId}));

    EXPECT_TRUE(h323->voipAnswerCall(0x6920002));
    std::vector<fakeH323Call> list = fakeH323Service::get().calls();
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].strName, "h323_call_set_call_param");
    EXPECT_EQ(intOf(list[0].mapParams[128]), 1);
    EXPECT_EQ(intOf(list[0].mapParams[130]), 0x140000);
    EXPECT_EQ(list[0].mapParams[131].size(), 12u);
    EXPECT_EQ(list[1].strName, "h323_call_accept");
    EXPECT_FALSE(sip->voipAnswerCall(0x6920999)) << "no such call";
}

// An answer from another thread (the user interface's) waits for TalkD at
// most its deadline: here TalkD (this thread) runs nothing while it waits.
// The answer reports failure, and nothing of it reaches the agent later.
TEST_F(StackCommandsOnTalkD, AnswerGivesUpWhenTalkDDoesNotReplyInTime)
{
    addTalkingCall(0x6920021, sip, true, false)->m_eCallStatus = CS_RINGING;
    sipuaDouble::get().log.clear();
    talkSetAnswerDeadlineMs(300);
    std::future<bool> answered = std::async(std::launch::async, [] { return tk_AnswerCall(0x6920021); });
    const bool bGaveUp = answered.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Without a deadline the answer waits on: let TalkD run it so the thread ends.
    for (int i = 0; !bGaveUp && i < 2000 &&
                    answered.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        drain();
    talkSetAnswerDeadlineMs(5000);
    ASSERT_TRUE(bGaveUp) << "the answer waited for TalkD past its deadline";
    EXPECT_FALSE(answered.get());
    drain();
    // (The call's H.264 parameters are set on the caller's thread, without TalkD.)
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_set_video_bandwidth").empty())
        << "a command given up ran";
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_call_answer").empty()) << "the answer was sent after all";

    // With TalkD running, the same answer goes through.
    std::future<bool> again = std::async(std::launch::async, [] { return tk_AnswerCall(0x6920021); });
    for (int i = 0; i < 2000 && again.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready;
         ++i)
        drain();
    ASSERT_EQ(again.wait_for(std::chrono::seconds(0)), std::future_status::ready);
    EXPECT_TRUE(again.get());
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_answer").size(), 1u);
}

// A service that does not take the answer leaves the call unanswered, and
// the answer reports it: on SIP the agent's refusal travels back through the
// shell and TalkD's command, on H.323 the service's own result.
TEST_F(StackCommandsOnTalkD, AnswerRefusedByTheServiceIsNotAnswered)
{
    dataQxsCall* sipCall = addTalkingCall(0x6920011, sip, true, false);
    dataQxsCall* h323Call = addTalkingCall(0x6920012, h323, true, false);
    sipCall->m_eCallStatus = h323Call->m_eCallStatus = CS_RINGING;
    TalkAutoLock lock;
    sipuaDouble::get().answer_result = -2; // as the agent answers with no line ready
    EXPECT_FALSE(sip->voipAnswerCall(0x6920011));
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_answer").size(), 1u) << "the answer was asked for";
    EXPECT_FALSE(sipCall->answerCall());
    EXPECT_EQ(sipCall->m_eCallStatus, CS_RINGING);
    sipuaDouble::get().answer_result = 0;
    EXPECT_TRUE(sip->voipAnswerCall(0x6920011));

    fakeH323Service::get().nAcceptResult = -1;
    EXPECT_FALSE(h323->voipAnswerCall(0x6920012));
    EXPECT_EQ(fakeH323Service::get().calls("h323_call_accept").size(), 1u);
    fakeH323Service::get().nAcceptResult = 0;
    EXPECT_TRUE(h323->voipAnswerCall(0x6920012));
}

TEST_F(StackCommandsOnTalkD, RefuseCodesAndDtmf)
{
    TalkAutoLock lock;
    sip->voipRefuseCall(0x6930001, -99);
    sip->voipRefuseCall(0x6930002, -100);
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_reject"),
              (std::vector<std::string>{"sipua_call_reject 0 " + std::to_string(0x6930001) + " 404 ",
                                        "sipua_call_reject 0 " + std::to_string(0x6930002) + " 486 "}));
    h323->voipSendDtmf(0x6930003, 'A');
    h323->voipRingbackCall(0x6930003, 180);
    const std::vector<fakeH323Call> list = fakeH323Service::get().calls();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].strName, "h323_call_send_dtmf");
    EXPECT_EQ(list[0].strText, "A");
    EXPECT_EQ(list[1].strName, "h323_call_ringing");
    EXPECT_EQ(list[2].strName, "h323_call_response");
    EXPECT_EQ(list[2].listArgs[1], 180);
}

TEST_F(StackCommandsOnTalkD, DispatcherRunsOnlyWhatItKnowsAndReadsWhole)
{
    EXPECT_EQ(my_h323_call_flow_ctrl_rate(0, 0x6940001, nullptr), 0);
    {
        TalkAutoLock lock;
        h323->voipRequestVideoBitrate(0x6940001, true, 512000);
    }
    EXPECT_TRUE(fakeH323Service::get().calls().empty()) << "the flow-control command reaches nothing";

    EXPECT_EQ(my_h323_call_camera_preset_activate(0, 0x6940001, 3), 0);
    ASSERT_EQ(fakeH323Service::get().calls("h323_call_camera_preset_activate").size(), 1u);
    EXPECT_EQ(fakeH323Service::get().calls("h323_call_camera_preset_activate")[0].listArgs[1], 3);

    // A command cut short runs nothing.
    const chConstStringT<char> strName("h323_call_hangup");
    chByteCollecter cmd(byteof(strName) + 2);
    cmd << strName;
    cmd.append("\x01\x02", 2);
    EXPECT_EQ(QxsTalkManager::processVexoCommand(const_cast<unsigned char*>(cmd.data()), cmd.size()), 0);
    EXPECT_TRUE(fakeH323Service::get().calls("h323_call_hangup").empty());
    EXPECT_EQ(QxsTalkManager::processVexoCommand(nullptr, 0), 0);
}

TEST_F(StackCommandsOnTalkD, CameraCommands)
{
    TalkAutoLock lock;
    EXPECT_EQ(sip->cameraRecallPresetKey(0x6950001, '3'), 0);
    EXPECT_EQ(sipuaDouble::get().calls("sipua_call_camera_preset_active"),
              std::vector<std::string>{"sipua_call_camera_preset_active " + std::to_string(0x6950001) + " 3"});
    h323->cameraStartMove(0x6950002, 4);
    h323->cameraStartZoom(0x6950002, true);
    const std::vector<fakeH323Call> list = fakeH323Service::get().calls("h323_call_camera_action_start");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].listArgs[1], 0) << "direction 4 is action 0";
    EXPECT_EQ(list[1].listArgs[1], 5);
}
} // namespace

namespace
{
TEST_F(StackCommandsOnTalkD, CommandWithoutTalkDReturnsAtOnce)
{
    QxsTalkManager::releaseInstance(); // TalkD has stopped: no listener
    TalkAutoLock lock;
    EXPECT_NE(sip->voipSendDtmf(0x6960001, '1'), 0) << "no TalkD to run it: refused, not waited for";
    EXPECT_EQ(talkMutex().GetLockedTimes(), 1) << "the caller's lock is back";
    EXPECT_TRUE(sipuaDouble::get().calls("sipua_").empty());
}
} // namespace
