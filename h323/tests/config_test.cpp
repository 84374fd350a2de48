// The configuration blocks through the core's real configuration store.
#include <gtest/gtest.h>

#include <cstring>

#include "../../sip/shell/tests/settings_fixture.h"
#include "h323_config.h"

namespace
{
class ConfigTest : public testSettings
{
protected:
    void SetUp() override
    {
        testSettings::SetUp();
        h323_cfg_config_init();
    }
    void TearDown() override
    {
        h323_cfg_config_exit();
        testSettings::TearDown();
    }
    void codec(const char* media, int n, const char* name, int priority, const char* para = "")
    {
        const std::string p = std::string("account_h323.") + media + "." + std::to_string(n);
        set(p + ".enable", "1", "0");
        set(p + ".priority", std::to_string(priority), "0");
        set(p + ".payload_type", name, "");
        set(p + ".rtpmap", "9", "0");
        set(p + ".para", para, "");
    }
};

TEST_F(ConfigTest, LineDefaultsAndTheSiteNameFallback)
{
    set("setting.site_name", "Room 4", "");
    auto line = std::make_unique<_H323LineCfg>();
    ASSERT_EQ(h323_cfg_config_rw(H323_CFG_LINE, line.get()), 0);
    EXPECT_STREQ(line->display_name, "Room 4");
    EXPECT_EQ(line->gk_port, 1719);
    EXPECT_EQ(line->gk_backup_port, 1719);
    EXPECT_EQ(line->h323_port, 1720);
    EXPECT_EQ(line->nack_neg, 1);
    EXPECT_EQ(line->gk_mode, 0);
    set("account_h323.name", "Alice", "");
    set("account_h323.gk_server.1.port", "1819", "");
    h323_cfg_config_rw(H323_CFG_LINE, line.get());
    EXPECT_STREQ(line->display_name, "Alice");
    EXPECT_EQ(line->gk_port, 1819);
    EXPECT_EQ(h323_cfg_config_rw(H323_CFG_LINE, nullptr), -1);
}

TEST_F(ConfigTest, CodecListsFollowPriorityAndTheCapsetTakesAFreeVideoEntry)
{
    codec("Audio", 0, "PCMU", 2);
    codec("Audio", 3, "G722", 1);
    codec("Audio", 5, "G729", 3);
    codec("Video", 0, "H264", 1, "profile=8");
    codec("Video", 1, "H263", 2);
    set("account_h323.media.capset", "fpr=1;v=2", "");
    auto line = std::make_unique<_H323LineCfg>();
    h323_cfg_config_rw(H323_CFG_LINE, line.get());
    EXPECT_STREQ(line->audio[0].name, "G722");
    EXPECT_STREQ(line->audio[1].name, "PCMU");
    EXPECT_STREQ(line->audio[2].name, "G729");
    EXPECT_EQ(line->audio[0].payload_type, 9);
    EXPECT_EQ(line->audio[0].sample_rate, 8000);
    for (int i = 3; i < 16; ++i)
        EXPECT_EQ(line->audio[i].name[0], 0) << i;
    EXPECT_STREQ(line->video[0].name, "H264");
    EXPECT_STREQ(line->video[2].name, "DA-ZOR");
    EXPECT_EQ(line->video[2].payload_type, 117);
    EXPECT_EQ(line->video[2].sample_rate, 90000);
    EXPECT_STREQ(line->video[2].para, "fpr=1;v=2");
}

TEST_F(ConfigTest, PhoneDefaultsVersionNumbersAndUserAgent)
{
    set("firmware.version", "1.25.2.3", "");
    set("h323.user_agent_prefix", "Phone $FW_VER/$MAC", "");
    _H323PhoneCfg phone;
    ASSERT_EQ(h323_cfg_config_rw(H323_CFG_PHONE, &phone), 0);
    EXPECT_STREQ(phone.user_agent, "Phone 1.25.2.3/");
    EXPECT_EQ(phone.device_kind, 2);
    EXPECT_EQ(phone.version[1], 25);
    EXPECT_EQ(phone.min_udp_port, 50250);
    EXPECT_EQ(phone.max_udp_port, 50499);
    EXPECT_EQ(phone.max_callout_bitrate, 2048000);
    EXPECT_EQ(phone.max_callin_bitrate, 4096000);
    EXPECT_EQ(phone.keepalive_interval, 19);
    EXPECT_EQ(phone.diagnose_port, 1800);
    EXPECT_EQ(phone.qos_data, 63);
    EXPECT_EQ(*GetCommonPhoneCfgHander(), 1);
    set("firmware.version", "9.8.255.1", "");
    h323_cfg_config_rw(H323_CFG_PHONE, &phone);
    EXPECT_EQ(phone.version[2], 255);
    EXPECT_EQ(phone.device_kind, 0);
}

TEST_F(ConfigTest, AHandedOverBlockWinsUntilExit)
{
    _H323PhoneCfg given{};
    snprintf(given.user_agent, sizeof(given.user_agent), "%s", "Kept $FW_VER");
    given.auth_use_h323id = 0;
    h323_cfg_config_load(H323_CFG_PHONE, &given);
    _H323PhoneCfg phone;
    h323_cfg_config_rw(H323_CFG_PHONE, &phone);
    EXPECT_STREQ(phone.user_agent, "Kept $FW_VER");
    EXPECT_EQ(*GetCommonPhoneCfgHander(), 0);
    h323_cfg_config_exit();
    h323_cfg_config_rw(H323_CFG_PHONE, &phone);
    EXPECT_EQ(phone.min_udp_port, 50250);
}

TEST(ConfigText, PlaceholdersAreReplacedWithinTheField)
{
    char text[16] = "a$Xb$X";
    config_str_replace(text, sizeof(text), "$X", "123");
    EXPECT_STREQ(text, "a123b123");
    config_str_replace(text, sizeof(text), "$X", "zz");
    EXPECT_STREQ(text, "a123b123");
    config_str_replace(text, 10, "123", "4567");
    EXPECT_STREQ(text, "a4567b456");
}
} // namespace
