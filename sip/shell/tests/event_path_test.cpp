// The event path: what the user agent reports and what the client receives.
#include <cstring>
#include <string>
#include <vector>

#include "shell_fixture.h"

namespace
{
class EventPath : public shellTest
{
protected:
    void SetUp() override
    {
        shellTest::SetUp();
        startRunning();
    }
    int report(int line, int lparam, unsigned message, const void* data = nullptr, int size = 0)
    {
        return app_evt_cb(app, nullptr, line, lparam, message, data, size);
    }
};

TEST_F(EventPath, RegistrationReportUpdatesTheLineAndReachesTheClient)
{
    app->line_info[0].enable = 1;
    app->line_info[0].failed_tick = 7;
    app->line_info[0].unreg_tick = 9;
    sip_reason_info reason;
    sip_reason_info_fill(&reason, 0, 200, "OK");
    report(0, 2, SIP_REG_UPDATE_REGISTER, &reason, sizeof(reason));
    EXPECT_EQ(app->line_info[0].reg_state, 2);
    EXPECT_EQ(app->line_info[0].failed_tick, 0u);
    EXPECT_EQ(app->line_info[0].unreg_tick, 0u);
    const auto got = events(SIP_REG_UPDATE_REGISTER);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].lparam, 2u);
    EXPECT_EQ(got[0].data.size(), sizeof(reason));

    // A line outside 0..16 touches no record but is still broadcast.
    report(40, 2, SIP_REG_UPDATE_REGISTER);
    EXPECT_EQ(events(SIP_REG_UPDATE_REGISTER).size(), 2u);
}

TEST_F(EventPath, DroppedForwardedAndInternalEvents)
{
    const unsigned dropped[] = {SIP_CALL_START, SIP_CALL_PROCEEDING, SIP_CALL_REFUSE, SIP_CALL_UPDATE,
                                SIP_CALL_CONFERENCE_NOTIFY, SIP_MSG_GET_SYSLOG_INFO, SIP_REQUIRE_GET_EXP,
                                DIAG_EVENT_AUTH_ERROR, 0x40000, SIP_REG_UPDATE_RETRY_TIME};
    for (unsigned m : dropped)
        report(0, 1, m);
    EXPECT_TRUE(allEvents().size() == 1) << "only the start-up status"; // SIP_MSG_UPDATE_SERVICE_STATUS
    const unsigned forwarded[] = {SIP_CALL_RELEASED, SIP_SUB_UPDATE_BLF_STATUS, SIP_MSG_UPDATE_MWI_INFO,
                                  SIP_CMD_RELOAD_ACCOUNT, SIP_REG_UPDATE_ERROR_CODE,
                                  // the cloud conference's results and roster
                                  SIP_CALL_SELVAR_CONF_CREATE_RESULT, SIP_CALL_SELVAR_CONF_CALL_REPLACED,
                                  SIP_MSG_SELVAR_CONF_USER_UPDATE};
    for (unsigned m : forwarded)
    {
        SCOPED_TRACE(app_dump_post_msg(m));
        report(1, 5, m, "abc", 4);
        const auto got = events(m);
        ASSERT_EQ(got.size(), 1u);
        EXPECT_EQ(got[0].wparam, 1u);
        EXPECT_EQ(got[0].lparam, 5u);
        EXPECT_EQ(got[0].data.size(), 4u);
    }
    // An internal request to register goes back to the dispatcher.
    sipuaDouble::get().log.clear();
    report(3, 0, SIP_S2S_INTERNAL_DO_REG);
    EXPECT_EQ(ua(), std::vector<std::string>{"sipua_register_open 3"});
    const int32_t seconds = 601;
    report(3, 0, SIP_S2S_INTERNAL_NAT_TRAVERSAL_INFO_VALID_TIME, &seconds, 4);
    EXPECT_EQ(app->line_info[3].nat_info_timeout, 300u);
}

// The user agent's identity record of an incoming call.
std::vector<uint8_t> identity()
{
    std::vector<uint8_t> id(3728, 0);
    id[0] = 0;
    id[7] = 1;  // video
    id[8] = 0xA;
    id[9] = 0xB;
    id[10] = 3; // appearance
    const int32_t after = -1;
    memcpy(id.data() + 12, &after, 4);
    memcpy(id.data() + 144, "alice", 6);
    memcpy(id.data() + 272, "pbx.test", 9);
    memcpy(id.data() + 3600, "123#", 5);
    return id;
}

TEST_F(EventPath, IncomingCallIsPackedAndRecoveredByKey)
{
    auto id = identity();
    report(0, 0x8001, SIP_CALL_INCOMING, id.data(), static_cast<int>(id.size()));
    const auto got = events(SIP_CALL_INCOMING);
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint8_t> packed = got[0].data;
    std::vector<uint8_t> record(360);
    ASSERT_EQ(sip_map_info_recover(record.data(), reinterpret_cast<const sip_map_info*>(packed.data()),
                                   SIP_MAP_CALL_IDENTIFY, static_cast<unsigned>(packed.size())),
              0);
    sip_map_entry* table = sip_map_info_entries(record.data(), SIP_MAP_CALL_IDENTIFY);
    EXPECT_EQ(table[0].length, 0); // no display name
    EXPECT_STREQ(static_cast<const char*>(table[1].data), "alice");
    EXPECT_STREQ(static_cast<const char*>(table[2].data), "pbx.test");
    EXPECT_STREQ(static_cast<const char*>(table[0x11].data), "123#");
    EXPECT_EQ(record[17], 1);   // incoming_is_video
    EXPECT_EQ(record[15], 0xB); // source byte 9 first
    EXPECT_EQ(record[16], 0xA);
    EXPECT_EQ(record[18], 3);

    // A record shorter than the identity record is not read.
    report(0, 0x8002, SIP_CALL_INCOMING, id.data(), 100);
    const auto second = events(SIP_CALL_INCOMING);
    ASSERT_EQ(second.size(), 2u);
    EXPECT_EQ(second[1].data.size(), 360u);
}

TEST_F(EventPath, DirectCallsAreNotAutoAnsweredUnlessAllowed)
{
    auto id = identity();
    id[1] = 1; // the caller asks for auto answer
    id[3] = 1;
    const int32_t after = 0;
    memcpy(id.data() + 12, &after, 4);
    struct Case
    {
        const char* name;
        int line;
        int reg_state;
        const char* allow;
        bool autoAnswer;
    } cases[] = {{"registered account", 0, 2, "0", true},
                 {"unregistered account", 0, 0, "0", false},
                 {"peer-to-peer line", 16, 0, "0", false},
                 {"direct call allowed by the user", 16, 0, "1", true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        set("sip.direct_ip_auto_answer.enable", c.allow, "0");
        app->line_info[c.line].reg_state = c.reg_state;
        const size_t before = events(SIP_CALL_INCOMING).size();
        report(c.line, 0x8100, SIP_CALL_INCOMING, id.data(), static_cast<int>(id.size()));
        const auto got = events(SIP_CALL_INCOMING);
        ASSERT_EQ(got.size(), before + 1);
        const std::vector<uint8_t>& packed = got.back().data;
        int32_t answerAfter;
        memcpy(&answerAfter, packed.data() + 4, 4);
        EXPECT_EQ(packed[9] != 0, c.autoAnswer);  // force_auto_answer
        EXPECT_EQ(packed[12] != 0, c.autoAnswer); // p_auto_answer
        EXPECT_EQ(answerAfter, c.autoAnswer ? 0 : -1);
    }
}

TEST_F(EventPath, ChannelSetInSdpOrderComesBackByKey)
{
    // hold, flag, count, then channels: video (2), content (3), audio (1).
    std::vector<uint8_t> set(12 + 6 * 788, 0);
    const int32_t head[3] = {0, 1, 3};
    memcpy(set.data(), head, sizeof(head));
    const uint8_t types[3] = {2, 3, 1};
    for (int i = 0; i < 3; ++i)
    {
        uint8_t* channel = set.data() + 12 + i * 788;
        channel[0] = types[i];
        memset(channel + 1, 0x10 * types[i], 787);
    }
    report(0, 0x8001, SIP_CALL_ESTABLISH, set.data(), static_cast<int>(set.size()));
    const auto got = events(SIP_CALL_ESTABLISH);
    ASSERT_EQ(got.size(), 1u);
    std::vector<uint8_t> record(112);
    ASSERT_EQ(sip_map_info_recover(record.data(), reinterpret_cast<const sip_map_info*>(got[0].data.data()),
                                   SIP_MAP_CHANNELS, static_cast<unsigned>(got[0].data.size())),
              0);
    sip_map_entry* table = sip_map_info_entries(record.data(), SIP_MAP_CHANNELS);
    for (int key = 0; key < 3; ++key)
    {
        SCOPED_TRACE(key);
        ASSERT_EQ(table[key].length, 788);
        const auto* channel = static_cast<const uint8_t*>(table[key].data);
        EXPECT_EQ(channel[0], key + 1);
        EXPECT_EQ(channel[500], 0x10 * (key + 1));
    }
    // A count larger than the payload carries: only the channels present are read.
    const int32_t many = 6;
    memcpy(set.data() + 8, &many, 4);
    report(0, 0x8001, SIP_CALL_CHANNEL_CHANGE, set.data(), 12 + 2 * 788);
    const auto change = events(SIP_CALL_CHANNEL_CHANGE);
    ASSERT_EQ(change.size(), 1u);
    EXPECT_EQ(change[0].data.size(), 112u + 2 * 788);
    // Without data: an empty record of size 0.
    report(0, 0x8001, SIP_CALL_ESTABLISH);
    EXPECT_TRUE(events(SIP_CALL_ESTABLISH).back().data.empty());
}

TEST_F(EventPath, CodecListCountMustFitThePayload)
{
    std::vector<uint8_t> list(4 + 2 * 2692, 0);
    struct Case
    {
        int32_t count;
        int size;
        bool forwarded;
    } cases[] = {{2, static_cast<int>(list.size()), true},
                 {1, static_cast<int>(list.size()), true},
                 {3, static_cast<int>(list.size()), false},
                 {100000, static_cast<int>(list.size()), false},
                 {-1, static_cast<int>(list.size()), false},
                 {5, 4 + 5 * 2692, false}};
    size_t expected = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.count);
        std::vector<uint8_t> data(static_cast<size_t>(c.size), 0);
        memcpy(data.data(), &c.count, 4);
        report(0, 1, SIP_CALL_CODEC_LIST, data.data(), c.size);
        expected += c.forwarded;
        const auto got = events(SIP_CALL_CODEC_LIST);
        ASSERT_EQ(got.size(), expected);
        if (c.forwarded)
        {
            EXPECT_EQ(got.back().data.size(), static_cast<size_t>(c.count * 2692 + 4));
        }
    }
}

TEST_F(EventPath, TextEventsAreRepackedAndAnswered)
{
    std::vector<uint8_t> csta(8 + 6000, 'x');
    const int32_t ints[2] = {11, 22};
    memcpy(csta.data(), ints, 8);
    m_answer = 7;
    EXPECT_EQ(report(0, 3, SIP_MSG_UACSTA_INFO, csta.data(), static_cast<int>(csta.size())), 7);
    const auto got = events(SIP_MSG_UACSTA_INFO);
    ASSERT_EQ(got.size(), 1u);
    int32_t length;
    memcpy(&length, got[0].data.data() + 8, 4);
    EXPECT_EQ(length, 4096);
    EXPECT_EQ(got[0].data.size(), 4096u + 12);
    EXPECT_EQ(got[0].data.back(), 0);

    const char body[] = "\0\0\0\0\x05\0\0\0notify body";
    EXPECT_EQ(report(0, 3, SIP_MSG_UC_REQ_NOTIFY, body, sizeof(body)), 7);
    const auto uc = events(SIP_MSG_UC_REQ_NOTIFY);
    ASSERT_EQ(uc.size(), 1u);
    memcpy(&length, uc[0].data.data() + 4, 4);
    EXPECT_EQ(length, 11); // no terminator counted
}

TEST_F(EventPath, CallOutCommandBecomesAParameterBlock)
{
    std::vector<uint8_t> out(264, 0);
    const int32_t kind = 2, flag = 1;
    memcpy(out.data(), &kind, 4);
    memcpy(out.data() + 4, "sip:bob@test", 12);
    memcpy(out.data() + 132, &flag, 4);
    memcpy(out.data() + 136, "extra", 5);
    report(0, 9, SIP_CMD_CALL_OUT, out.data(), static_cast<int>(out.size()));
    const auto got = events(SIP_CMD_CALL_OUT);
    ASSERT_EQ(got.size(), 1u);
    const auto* block = reinterpret_cast<const sip_ext_params_t*>(got[0].data.data());
    EXPECT_EQ(static_cast<size_t>(block->size), got[0].data.size());
    int length = 0;
    EXPECT_EQ(*static_cast<const int32_t*>(sip_ext_params_get(block, 141, &length)), 2);
    EXPECT_STREQ(static_cast<const char*>(sip_ext_params_get(block, 129, &length)), "sip:bob@test");
    EXPECT_EQ(length, 12);
    EXPECT_EQ(*static_cast<const int32_t*>(sip_ext_params_get(block, 139, nullptr)), 1);
    EXPECT_STREQ(static_cast<const char*>(sip_ext_params_get(block, 140, nullptr)), "extra");
}
} // namespace
