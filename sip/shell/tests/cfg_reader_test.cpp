// The configuration reader: pushed records, modes, account overrides, paths
// and the record dumps.
#include <cstring>
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "sip_cfg.h"

namespace
{
class Reader : public testSettings
{
protected:
    void SetUp() override
    {
        testSettings::SetUp();
        testing::internal::CaptureStdout();
        ASSERT_EQ(cfg_config_init(), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "CFG <6+info  > Use Config Server Interface!\n");
    }
    void TearDown() override
    {
        cfg_config_set_ua_hooks(nullptr);
        cfg_config_exit();
        testSettings::TearDown();
    }
};

TEST_F(Reader, PushedPhoneRecordWithPrivatePaths)
{
    phone_cfg pushed;
    memset(&pushed, 0, sizeof(pushed));
    pushed.dscp = 40;
    snprintf(pushed.client_path, sizeof(pushed.client_path), "/config/certs/");
    snprintf(pushed.tmp_directory_path, sizeof(pushed.tmp_directory_path), "/tmp/");
    ASSERT_EQ(cfg_config_load_phone(&pushed, sizeof(pushed) + 100), 0); // longer: cut to the record
    phone_cfg phone;
    for (int round = 0; round < 2; ++round)
    {
        memset(&phone, 0x5a, sizeof(phone));
        ASSERT_EQ(cfg_config_rw(0, 0, &phone), 0);
        EXPECT_EQ(phone.dscp, 40);
        EXPECT_EQ(phone.stun_port, 0); // the source was not consulted
    }
    const std::string config = root() + "/xdg-config/confclient";
    EXPECT_EQ(std::string(phone.client_path), config + "/certs/");
    EXPECT_EQ(std::string(phone.server_path), config + "/certs/server/WebServer.pem");
    EXPECT_EQ(std::string(phone.uc_cert_path), config + "/certs/uc");
    EXPECT_EQ(std::string(phone.tmp_directory_path), root() + "/xdg-run/confclient/");
    struct stat st{};
    ASSERT_EQ(stat((root() + "/xdg-run/confclient").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Reader, UaRecordPushedShortLeavesTheRestZeroAndMaxLineFromSource)
{
    ua_cfg ua{};
    ASSERT_EQ(cfg_config_rw(1, 0, &ua), 0);
    EXPECT_EQ(ua.max_line, 17);
    const uint16_t port = 6060;
    ASSERT_EQ(cfg_config_load_ua(&port, sizeof(port)), 0);
    ua_cfg cached{1, 2, 3, 4};
    ASSERT_EQ(cfg_config_rw(1, 0, &cached), 0);
    EXPECT_EQ(cached.sip_port, 6060);
    EXPECT_EQ(cached.sips_port, 0);
    EXPECT_EQ(cached.max_line, 0);
}

TEST_F(Reader, LinePushedInTwoPiecesAndBoundsChecked)
{
    line_cfg pushed;
    for (size_t i = 0; i < sizeof(pushed); ++i)
        reinterpret_cast<uint8_t*>(&pushed)[i] = static_cast<uint8_t>(i * 7);
    const auto* bytes = reinterpret_cast<const uint8_t*>(&pushed);
    ASSERT_EQ(cfg_config_load_line(4, bytes, 8192, 0), 0);
    ASSERT_EQ(cfg_config_load_line(4, bytes + 8192, sizeof(pushed) - 8192, 8192), 0);
    line_cfg line;
    memset(&line, 0, sizeof(line));
    ASSERT_EQ(cfg_config_rw(2, 4, &line), 0);
    EXPECT_EQ(memcmp(&line, &pushed, sizeof(line)), 0);

    // Pieces outside the record, other lines and negative sizes are refused.
    EXPECT_EQ(cfg_config_load_line(4, bytes, 8192, 8192), -1);
    EXPECT_EQ(cfg_config_load_line(4, bytes, 1, static_cast<int>(sizeof(pushed))), -1);
    EXPECT_EQ(cfg_config_load_line(4, bytes, -1, 0), -1);
    EXPECT_EQ(cfg_config_load_line(17, bytes, 4, 0), -1);
    EXPECT_EQ(cfg_config_load_line(-1, bytes, 4, 0), -1);

    // A line never pushed comes from the source.
    set("account.6.display_name", "Desk", "");
    memset(&line, 0, sizeof(line));
    ASSERT_EQ(cfg_config_rw(2, 5, &line), 0);
    EXPECT_STREQ(line.display_name, "Desk");
}

TEST_F(Reader, ModesRefuseMissingOutputAndUnknownModes)
{
    line_cfg line;
    const struct
    {
        int mode;
        int index;
        void* out;
        int result;
    } cases[] = {{0, 0, nullptr, -1}, {1, 0, nullptr, -1}, {2, 0, nullptr, -1}, {2, 17, &line, -1},
                 {2, -1, &line, -1},  {3, 0, nullptr, -1}, {5, 0, nullptr, -1}, {6, 3, nullptr, -1},
                 {7, 0, nullptr, -1}, {8, 0, nullptr, -1}, {9, 0, nullptr, -1}, {10, 0, nullptr, 0},
                 {11, 0, nullptr, 0}, {12, 0, &line, -1},  {-1, 0, &line, -1}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " index " << c.index);
        EXPECT_EQ(cfg_config_rw(c.mode, c.index, c.out), c.result);
    }
    int level = 0;
    EXPECT_EQ(cfg_config_rw(5, 0, &level), 0);
    EXPECT_EQ(level, 3);
}

line_cfg g_liveLine0;

int liveLine(void*, int line, line_cfg* out)
{
    if (line != 0)
        return -1;
    *out = g_liveLine0;
    return 0;
}

TEST_F(Reader, AccountOverridesSeedFromLiveLineZero)
{
    memset(&g_liveLine0, 0, sizeof(g_liveLine0));
    snprintf(g_liveLine0.user_name, sizeof(g_liveLine0.user_name), "bob");
    g_liveLine0.enable = 1;
    sip_cfg_ua_hooks hooks{};
    hooks.line_get_cfg = liveLine;
    cfg_config_set_ua_hooks(&hooks);

    sip_q9_override o{};
    o.line = 2;
    snprintf(o.key, sizeof(o.key), "account.%%d.password");
    snprintf(o.value, sizeof(o.value), "new-pass");
    cfg_set_q9_config(nullptr, &o, sizeof(o));
    snprintf(o.key, sizeof(o.key), "account.%%d.sip_server.%%d.port");
    snprintf(o.value, sizeof(o.value), "5080x");
    cfg_set_q9_config(nullptr, &o, sizeof(o));
    snprintf(o.key, sizeof(o.key), "account.1.password"); // templates are compared as written
    snprintf(o.value, sizeof(o.value), "ignored");
    cfg_set_q9_config(nullptr, &o, sizeof(o));

    line_cfg line;
    memset(&line, 0, sizeof(line));
    ASSERT_EQ(cfg_config_rw(2, 2, &line), 0);
    EXPECT_STREQ(line.user_name, "bob");
    EXPECT_STREQ(line.password, "new-pass");
    EXPECT_EQ(line.server[0].port, 5080);

    // Once seeded, a line without a cached record takes no override.
    o.line = 3;
    snprintf(o.key, sizeof(o.key), "account.%%d.user_name");
    snprintf(o.value, sizeof(o.value), "carol");
    cfg_set_q9_config(nullptr, &o, sizeof(o));
    memset(&line, 0, sizeof(line));
    ASSERT_EQ(cfg_config_rw(2, 3, &line), 0);
    EXPECT_STRNE(line.user_name, "carol");
    // A short record is refused.
    cfg_set_q9_config(nullptr, &o, 10);
}

// Every dump: values are present, secrets never are.
TEST(Dumps, SecretsAreMaskedInEveryDump)
{
    const char* secrets[] = {"TopSecretPw", "TurnSecretPw", "Ha1SecretValue"};
    phone_cfg phone;
    memset(&phone, 0, sizeof(phone));
    snprintf(phone.turn_password, sizeof(phone.turn_password), "%s", secrets[1]);
    snprintf(phone.turn_username, sizeof(phone.turn_username), "turnuser");
    phone.version[0] = 8;
    line_cfg line;
    memset(&line, 0, sizeof(line));
    snprintf(line.password, sizeof(line.password), "%s", secrets[0]);
    snprintf(line.ha1, sizeof(line.ha1), "%s", secrets[2]);
    snprintf(line.user_name, sizeof(line.user_name), "alice");
    snprintf(line.server[1].server, sizeof(line.server[1].server), "reg.test");
    ua_cfg ua{5060, 5061, 30323, 17};

    std::vector<char> buffer(65536);
    cfg_dump_phone(&phone, buffer.data(), static_cast<int>(buffer.size()));
    std::string phoneText(buffer.data());
    std::fill(buffer.begin(), buffer.end(), 0);
    cfg_dump_line(&line, 2, buffer.data(), static_cast<int>(buffer.size()));
    std::string lineText(buffer.data());
    std::fill(buffer.begin(), buffer.end(), 0);
    cfg_dump_ua(&ua, buffer.data(), static_cast<int>(buffer.size()));
    std::string uaText(buffer.data());

    for (const std::string* text : {&phoneText, &lineText, &uaText})
        for (const char* secret : secrets)
            EXPECT_EQ(text->find(secret), std::string::npos) << secret;
    EXPECT_NE(phoneText.find("    nat->turn_password                 =********\n"), std::string::npos);
    EXPECT_NE(phoneText.find("    nat->turn_username                 =turnuser\n"), std::string::npos);
    EXPECT_NE(phoneText.find(" verson:8.0.0.0\n"), std::string::npos);
    EXPECT_EQ(phoneText.rfind(" \nDump Phone CFG:\n  sys_info:\n", 0), 0u) << phoneText.substr(0, 40);
    EXPECT_NE(lineText.find("  acc->password       =********\n"), std::string::npos);
    EXPECT_NE(lineText.find("  acc->user_name      =alice\n"), std::string::npos);
    EXPECT_NE(lineText.find("\nserver[1]\n"), std::string::npos);
    EXPECT_EQ(lineText.find("\nserver[0]\n"), std::string::npos);
    EXPECT_NE(lineText.find("\nBLF:\n  blf->blf_list_uri"), std::string::npos);
    EXPECT_NE(uaText.find("    ua_cfg->max_line                   =17\n"), std::string::npos);
}

TEST(Dumps, SmallBufferEndsInsideIt)
{
    line_cfg line;
    memset(&line, 0, sizeof(line));
    char buffer[64 + 8];
    memset(buffer, 0, 64);
    memset(buffer + 64, 'G', 8);
    cfg_dump_line(&line, 0, buffer, 64);
    EXPECT_EQ(strlen(buffer), 63u);
    EXPECT_EQ(std::string(buffer + 64, 8), std::string(8, 'G'));
}
} // namespace
