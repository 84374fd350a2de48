// The TalkD service: port-range split, settings and network notices to both
// signalling services.
#include <gtest/gtest.h>

#include "QxsTalkD.h"
#include "cfgInterface.h"
#include "talk_fixture.h"
#include "test_table.h"

namespace
{
TEST(TalkServicePorts, SplitBetweenTheStacks)
{
    const struct
    {
        int nLow, nHigh;
        bool bOk;
        talkPortSplit expected;
    } cases[] = {
        {50000, 50999, true, {50000, 50499, 50500, 50999}},
        {10000, 10001, true, {10000, 10000, 10001, 10001}},
        {6000, 0, false, {}},     // no high value
        {6000, 5000, false, {}},  // inverted
        {7000, 7000, false, {}},  // one port cannot be shared
        {0, 0, false, {}},
        {60000, 70000, false, {}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        talkPortSplit split{};
        ASSERT_EQ(splitPortRange(c.nLow, c.nHigh, split), c.bOk);
        if (!c.bOk)
            continue;
        EXPECT_EQ(split.nSipLow, c.expected.nSipLow);
        EXPECT_EQ(split.nSipHigh, c.expected.nSipHigh);
        EXPECT_EQ(split.nH323Low, c.expected.nH323Low);
        EXPECT_EQ(split.nH323High, c.expected.nH323High);
    }
}

class TalkServiceNotices : public talkTest
{
protected:
    int intKey(const char* lpszKey)
    {
        int n = -1;
        cfg_get_int(nullptr, lpszKey, &n, -1);
        return n;
    }
    TalkService service;
};

TEST_F(TalkServiceNotices, PortRangeIsWrittenForBothStacks)
{
    set("system.Network.UDPPortLow", "50000", "0");
    set("system.Network.UDPPortHigh", "50999", "0");
    set("system.Network.TCPPortLow", "6000", "0");
    set("system.Network.TCPPortHigh", "0", "0");
    set("default.sip.min_tcp_port", "5060", "5060");
    service.listenAccountConfigChanged();
    msgObject msg(0x9001, 0, 0);
    service.onPortRangeChanged(msg);
    EXPECT_EQ(intKey("default.sip.min_udp_port"), 50000);
    EXPECT_EQ(intKey("default.sip.max_udp_port"), 50499);
    EXPECT_EQ(intKey("default.h323.min_udp_port"), 50500);
    EXPECT_EQ(intKey("default.h323.max_udp_port"), 50999);
    EXPECT_EQ(intKey("default.sip.min_tcp_port"), 5060) << "an incomplete range leaves the old values";
    set("default.sip.min_udp_port", "0", "0");
    set("default.sip.max_udp_port", "0", "0");
    set("default.h323.min_udp_port", "0", "0");
    set("default.h323.max_udp_port", "0", "0");
}

TEST_F(TalkServiceNotices, SettingsNoticesReachTheRightStacks)
{
    msgObject msg(0x9001, 0, 0);
    for (int nLine : {0, 1, 16})
        app->line_info[nLine].cfg_dirty = 0;
    service.onSipAccountChanged(msg);
    // Marked for a reload that checks what changed (2).
    for (int nLine : {0, 1, 16})
        EXPECT_EQ(app->line_info[nLine].cfg_dirty, 2) << nLine;
    EXPECT_TRUE(fakeH323Service::get().calls().empty()) << "an account.ini change is for SIP only";

    service.onH323AccountChanged(msg);
    service.onGlobalChanged(msg);
    const std::vector<fakeH323Call> list = fakeH323Service::get().calls("h323_config_change");
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].listArgs, (std::vector<long>{300, 1}));
    EXPECT_EQ(list[1].listArgs, (std::vector<long>{28, 1}));
}

TEST_F(TalkServiceNotices, OnlyANetworkChangeIsPassedOn)
{
    msgObject other(0xb0003, 0, 0);
    service.OnNetworkChanged(other);
    EXPECT_TRUE(fakeH323Service::get().calls().empty());
    msgObject changed(0xb0002, 0, 0);
    service.OnNetworkChanged(changed);
    EXPECT_EQ(fakeH323Service::get().calls("h323_service_set_option").size(), 1u) << "the network block first";
    const std::vector<fakeH323Call> list = fakeH323Service::get().calls("h323_network_change");
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].listArgs, (std::vector<long>{0x20001, 1, 2}));
}
} // namespace
