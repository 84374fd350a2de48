#include "neighbours_double.h"
#include "sip_ice.h"
#include "sip_phone_ctx.h"

#include <pj/log.h>

#include <gtest/gtest.h>

#include <string.h>

#include <memory>
#include <thread>
#include <vector>

namespace
{
std::unique_ptr<phone_cfg> blankPhone()
{
    auto p = std::make_unique<phone_cfg>();
    memset(p.get(), 0, sizeof *p);
    p->mac_in_useragent = 3;  // leave the user-agent text alone unless a case says so
    p->dns_use_ttl = 1;
    return p;
}

sip_network_t network()
{
    sip_network_t n{};
    n.network_status = 1;
    n.ip4[0] = 192;
    n.ip4[3] = 10;
    snprintf(n.mac, sizeof n.mac, "00:15:65:aa:bb:cc");
    return n;
}
}  // namespace

TEST(PhoneCtx, RepairsTheConfigurationOnLoad)
{
    struct Case
    {
        const char* firmware;
        int platform_before;
        int platform_after;
        int version[4];
    };
    const Case cases[] = {
        {"1.27.3.4", 9, 27, {1, 27, 3, 4}},
        {"1.27.0.4", 9, 9, {1, 27, 0, 4}},
        {"1.27.255", 9, 9, {1, 27, 255, 0}},
        {"beta", 9, 9, {0, 0, 0, 0}},
    };
    const sip_network_t net = network();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.firmware);
        auto p = blankPhone();
        p->platform = c.platform_before;
        snprintf(p->firmware_version, sizeof p->firmware_version, "%s", c.firmware);
        ASSERT_EQ(0, sip_load_phone_ctx(p.get(), &net));
        EXPECT_EQ(c.platform_after, sipua_get_phone_cfg()->platform);
        EXPECT_EQ(0, memcmp(c.version, sipua_get_phone_cfg()->version, sizeof c.version));
    }

    auto p = blankPhone();
    p->mac_in_useragent = 2;
    p->enableSTUN = 1;
    p->static_nat = 1;
    p->dns_use_ttl = 0;
    p->dns_auto_refresh = 1;
    snprintf(p->firmware_version, sizeof p->firmware_version, "2.1.5.0");
    snprintf(p->user_agent, sizeof p->user_agent, "Phone $FW_VER $MAC");
    ASSERT_EQ(0, sip_load_phone_ctx(p.get(), &net));
    const phone_cfg* got = sipua_get_phone_cfg();
    EXPECT_STREQ("Phone 2.1.5.0 00:15:65:aa:bb:cc", got->user_agent)
        << "the trailing MAC replaced by the MAC from the network block";
    EXPECT_STREQ("00:15:65:aa:bb:cc", got->mac);
    EXPECT_EQ(0, got->enableSTUN);
    EXPECT_EQ(0, got->static_nat);
    EXPECT_EQ(0, got->dns_auto_refresh);
    EXPECT_STREQ("/tmp/", got->tmp_directory_path);

    EXPECT_EQ(-1, sip_load_phone_ctx(nullptr, &net));
}

TEST(PhoneCtx, IceLogLevelFollowsItsSwitch)
{
    const std::pair<int, int> rows[] = {{1, 7}, {0, 3}};  // enable_ice_log -> level given to ICE
    for (const auto& [on, want] : rows) {
        SCOPED_TRACE(on);
        auto phone = blankPhone();
        phone->enable_ice_log = on;
        phone->log_level = 7;
        const sip_network_t net = network();
        ASSERT_EQ(0, sip_load_phone_ctx(phone.get(), &net));
        EXPECT_EQ(want, pj_log_get_level());
    }
}

TEST(PhoneCtx, UserAgentTextStaysInsideItsField)
{
    auto p = blankPhone();
    memset(p->firmware_version, '9', sizeof p->firmware_version - 1);
    std::string ua(sizeof p->user_agent - 20, 'u');
    ua += "$FW_VER";
    snprintf(p->user_agent, sizeof p->user_agent, "%s", ua.c_str());
    const sip_network_t net = network();
    ASSERT_EQ(0, sip_load_phone_ctx(p.get(), &net));
    EXPECT_LT(strnlen(sipua_get_phone_cfg()->user_agent, sizeof p->user_agent), sizeof p->user_agent);
}

TEST(PhoneCtx, ExternalAddressPrefersTheVpn)
{
    sip_network_t net = network();
    const uint8_t ip4[4] = {192, 0, 2, 10}, vpn[4] = {10, 8, 0, 2};
    memcpy(net.ip4, ip4, 4);
    memcpy(net.vpn, vpn, 4);
    net.ip6[0] = 0x20;
    net.ip6[1] = 0x01;
    net.ip6[15] = 5;
    net.vpn6[0] = 0xfd;
    net.vpn6[15] = 6;
    struct row_t
    {
        int has_vpn, has6_vpn, family;
        const char* want;
    } rows[] = {
        {0, 0, 2, "192.0.2.10"}, {1, 0, 2, "10.8.0.2"}, {1, 0, 30, "2001::5"}, {0, 1, 30, "fd00::6"},
    };
    for (const row_t& r : rows) {
        SCOPED_TRACE(r.want);
        net.has_vpn = r.has_vpn;
        net.has6_vpn = r.has6_vpn;
        auto p = blankPhone();
        ASSERT_EQ(0, sip_load_phone_ctx(p.get(), &net));
        char out[48];
        memset(out, 'x', sizeof out);
        EXPECT_EQ(0, sipua_get_extern_addr(r.family, out));
        EXPECT_STREQ(r.want, out);
    }
}

// The settings the instances are built from are those from the word before
// tls_use_ca_cert through create_authinfo_with_empty_passwd; the setting just
// before that word, and those after the region, are applied in place.
TEST(PhoneCtx, RebuildRegionEdges)
{
    struct Row
    {
        const char* name;
        int32_t phone_cfg::*field;
        int want;
    } const rows[] = {
        {"use_complete_uri_for_retrive", &phone_cfg::use_complete_uri_for_retrive, 0},
        {"tls_use_ca_cert", &phone_cfg::tls_use_ca_cert, 1},
        {"create_authinfo_with_empty_passwd", &phone_cfg::create_authinfo_with_empty_passwd, 1},
        {"enable_ice_log", &phone_cfg::enable_ice_log, 0},
    };
    const sip_network_t net = network();
    for (const Row& r : rows)
    {
        SCOPED_TRACE(r.name);
        auto p = blankPhone();
        ASSERT_EQ(0, sip_load_phone_ctx(p.get(), &net));
        auto next = std::make_unique<phone_cfg>(*sipua_get_phone_cfg());
        const int32_t before = (*next).*r.field;
        (*next).*r.field = before + 1;
        EXPECT_EQ(r.want, sip_phone_cfg_modify(next.get()));
        EXPECT_EQ(r.want == 0 ? before + 1 : before, (*sipua_get_phone_cfg()).*r.field)
            << (r.want == 0 ? "applied in place" : "nothing stored");
    }
}

TEST(PhoneCtx, ChangesThatNeedARebuild)
{
    const sip_network_t net = network();
    auto p = blankPhone();
    snprintf(p->user_agent, sizeof p->user_agent, "Phone");
    ASSERT_EQ(0, sip_load_phone_ctx(p.get(), &net));

    auto same = std::make_unique<phone_cfg>(*sipua_get_phone_cfg());
    same->log_level = 7;  // outside the settings the instances were built from
    EXPECT_EQ(0, sip_phone_cfg_modify(same.get()));
    EXPECT_EQ(7, sipua_get_phone_cfg()->log_level);

    auto tls = std::make_unique<phone_cfg>(*sipua_get_phone_cfg());
    tls->tls_use_ca_cert = 1;
    EXPECT_EQ(1, sip_phone_cfg_modify(tls.get()));
    EXPECT_EQ(0, sipua_get_phone_cfg()->tls_use_ca_cert) << "nothing stored";

    auto agent = std::make_unique<phone_cfg>(*sipua_get_phone_cfg());
    snprintf(agent->user_agent, sizeof agent->user_agent, "Other");
    EXPECT_EQ(1, sip_phone_cfg_modify(agent.get()));
    EXPECT_STREQ("Phone", sipua_get_phone_cfg()->user_agent);

    // Networks: only what a running instance uses counts.
    sip_phone_ctx_get()->eCore_active[0] = 1;
    sip_network_t v6 = net;
    v6.ip6[15] = 1;
    EXPECT_EQ(0, sip_network_modify(&v6));
    EXPECT_EQ(1, sip_network_get()->ip6[15]);
    sip_network_t dns = v6;
    dns.dns[1][0] = 9;
    EXPECT_EQ(1, sip_network_modify(&dns));
    EXPECT_EQ(0, sip_network_get()->dns[1][0]) << "old block kept";
    sip_phone_ctx_get()->eCore_active[1] = 1;
    sip_network_t v6again = v6;
    v6again.ip6[15] = 2;
    EXPECT_EQ(1, sip_network_modify(&v6again));
    EXPECT_EQ(-1, sip_network_modify(nullptr));
    EXPECT_EQ(-1, sip_network_copy(nullptr));
    EXPECT_EQ(-2, sip_phone_cfg_copy(nullptr));
}

// Agents on their own threads step the same process-wide counters: no step
// may be lost.
TEST(PhoneStatistics, CountersSteppedFromSeveralThreadsLoseNoStep)
{
    sip_phone_st_info_t* st = sip_phone_st_info_get();
    const int before = st->call[3].succ;
    constexpr int kThreads = 4, kSteps = 20000;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([st] {
            for (int i = 0; i < kSteps; ++i)
                ++st->call[3].succ;
        });
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(before + kThreads * kSteps, st->call[3].succ.load());
}
