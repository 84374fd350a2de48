// The dotted-key source against the core's settings store.
#include <cstring>
#include <string>
#include <vector>

#include "settings_fixture.h"
#include "sip_cfg.h"

namespace
{
class DottedKeys : public testSettings
{
protected:
    void SetUp() override
    {
        testSettings::SetUp();
        // The source flag the readers pass as handle; 1 while dotted keys are in use.
        ASSERT_EQ(cfg_server_init(), 0);
    }
    void TearDown() override
    {
        cfg_server_exit();
        testSettings::TearDown();
    }
};

TEST_F(DottedKeys, PhoneAndUaDefaults)
{
    phone_cfg phone;
    memset(&phone, 0, sizeof(phone));
    cfg_server_read_phone_cfg(&phone);
    EXPECT_EQ(phone.min_udp_port, 11880);
    EXPECT_EQ(phone.max_udp_port, 12780);
    EXPECT_EQ(phone.default_T1, 500);
    EXPECT_EQ(phone.default_T2, 4000);
    EXPECT_EQ(phone.default_T4, 5000);
    for (const emergency_server_cfg& s : phone.emergency_server)
        EXPECT_EQ(s.port, 5060);
    EXPECT_EQ(phone.ip_line_id, 16);
    EXPECT_EQ(phone.access_domain, 10);
    EXPECT_EQ(phone.call_in_max_bandwidth, 4096000);
    EXPECT_EQ(phone.stun_port, 3478);
    EXPECT_EQ(phone.turn_tcp_port, 443);
    EXPECT_EQ(phone.dscp, 26);
    EXPECT_EQ(phone.log_level, 0);
    EXPECT_STREQ(phone.lang, "English");
    EXPECT_STREQ(phone.sip_allow_event, "talk,hold,conference,refer,check-sync");
    EXPECT_STREQ(phone.cid_source_preference, "P-Preferred-Identity, P-Asserted-Identity, Remote-Party-ID, From");
    // Certificate checks on and the TLS library's own cipher list unless set.
    EXPECT_EQ(phone.tls_check_ca, 1);
    EXPECT_EQ(phone.tls_check_common_name, 1);
    EXPECT_STREQ(phone.ssl_cipher_list, "DEFAULT");
    // Hosts other than an account's servers open no dialog while it is registered.
    EXPECT_EQ(phone.check_trust_host, SIP_TRUST_HOST_WHILE_REGISTERED);
    EXPECT_EQ(phone.max_header_fields, 256);

    ua_cfg ua{};
    cfg_server_read_ua_cfg(&ua);
    EXPECT_EQ(ua.sip_port, 5060);
    EXPECT_EQ(ua.sips_port, 5061);
    EXPECT_EQ(ua.bfcp_port, 30323);
    EXPECT_EQ(ua.max_line, 17);
}

TEST_F(DottedKeys, StoredSecuritySettingsAreKept)
{
    set("security.trust_certificates", "0", "1");
    set("sip.tls_cipher_list", "ALL", "DEFAULT");
    set("sip.trust_ctrl", "0", "-1");
    phone_cfg phone;
    memset(&phone, 0, sizeof(phone));
    cfg_server_read_phone_cfg(&phone);
    EXPECT_EQ(phone.tls_check_ca, 0);
    EXPECT_EQ(phone.check_trust_host, 0);
    EXPECT_STREQ(phone.ssl_cipher_list, "ALL");
}

TEST(SecondsText, Milliseconds)
{
    const struct
    {
        const char* text;
        int ms;
    } cases[] = {{"1.25", 1250}, {"0.5", 500}, {"0.3", 300}, {"4", 4000}, {" 2.0019", 2001},
                 {"abc", 0},     {"", 0},      {"-1", -1000}, {"99999999999", INT32_MAX}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(cfg_seconds_text_to_ms(c.text), c.ms);
    }
}

TEST_F(DottedKeys, TimersPortsAndDirectIpLine)
{
    set("sip.timer_t1", "1.25", "0.5");
    set("sip.min_udp_port", "5000", "0");
    set("network.port.min_rtpport", "20000", "11880");
    set("account.2.enable", "1", "0");
    set("account.2.direct_ip.enable", "1", "0");
    set("account.5.enable", "1", "0");
    set("account.5.direct_ip.enable", "1", "0");
    set("account.1.direct_ip.enable", "1", "0"); // not enabled: skipped
    set("sip.max_header_fields", "64", "256");
    phone_cfg phone;
    memset(&phone, 0, sizeof(phone));
    cfg_server_read_phone_cfg(&phone);
    EXPECT_EQ(phone.default_T1, 1250);
    // Only one end of the SIP range given: both come from the RTP range.
    EXPECT_EQ(phone.min_udp_port, 20000);
    EXPECT_EQ(phone.max_udp_port, 12780);
    EXPECT_EQ(phone.ip_line_id, 1);
    EXPECT_EQ(phone.max_header_fields, 64);
}

TEST_F(DottedKeys, LineKeysServersAndDefaults)
{
    set("account.4.user_name", "alice", "");
    set("account.4.password", "s3cret", "");
    set("account.4.sip_server.2.address", "registrar.test", "");
    set("account.4.sip_server.2.port", "5070", "0");
    set("account.4.outbound_proxy.1.address", "proxy.test", "");
    set("voice_mail.number.4", "*97", "");
    line_cfg line;
    memset(&line, 0, sizeof(line));
    cfg_server_read_line_cfg(&line, 3);
    EXPECT_STREQ(line.user_name, "alice");
    EXPECT_STREQ(line.password, "s3cret");
    EXPECT_STREQ(line.server[1].server, "registrar.test");
    EXPECT_EQ(line.server[1].port, 5070);
    EXPECT_EQ(line.server[0].expire, 3600);
    EXPECT_EQ(line.server[2].retry_count, 3);
    EXPECT_STREQ(line.outbound[0].server, "proxy.test");
    EXPECT_STREQ(line.voice_num, "*97");
    EXPECT_EQ(line.enable_reg, 1);
    EXPECT_EQ(line.cid_source, 5);
    EXPECT_EQ(line.bfcp_enable, -1);
    EXPECT_EQ(line.dtmf_payload, 101);
    EXPECT_EQ(line.dtmf_payload_16, -1);
    EXPECT_EQ(line.subscribe_period, 1800);
    EXPECT_EQ(line.min_se, 90);
}

TEST_F(DottedKeys, CodecsSortByPriorityAndPrivateVideoEntry)
{
    set("account.6.codec.3.enable", "1", "0");
    set("account.6.codec.3.priority", "20", "0");
    set("account.6.codec.3.payload_type", "PCMU", "");
    set("account.6.codec.7.enable", "1", "0");
    set("account.6.codec.7.priority", "10", "0");
    set("account.6.codec.7.payload_type", "G722", "");
    set("account.6.codec.7.rtpmap", "9", "0");
    set("account.6.video.1.enable", "1", "0");
    set("account.6.video.1.payload_type", "H264", "");
    set("account.6.video.2.enable", "1", "0");
    set("account.6.video.2.payload_type", "VP8", "");
    set("account.6.media.capset", "cap=1", "");
    line_cfg line;
    memset(&line, 0, sizeof(line));
    cfg_server_get_acc_codec(&line, 5);
    EXPECT_STREQ(line.audio_codecs[0].payload_type, "G722");
    EXPECT_EQ(line.audio_codecs[0].rtpmap, 9);
    EXPECT_EQ(line.audio_codecs[0].samplerate, 8000);
    EXPECT_EQ(line.audio_codecs[0].channel, 1);
    EXPECT_STREQ(line.audio_codecs[1].payload_type, "PCMU");
    EXPECT_STREQ(line.audio_codecs[2].payload_type, "");
    EXPECT_STREQ(line.video_codecs[2].payload_type, "DA-ZOR");
    EXPECT_EQ(line.video_codecs[2].rtpmap, 117);
    EXPECT_EQ(line.video_codecs[2].samplerate, 90000);
    EXPECT_STREQ(line.video_codecs[2].para, "cap=1");

    // With all eight video slots taken there is no room for the private entry.
    for (int i = 1; i <= 8; ++i)
    {
        set("account.7.video." + std::to_string(i) + ".enable", "1", "0");
        set("account.7.video." + std::to_string(i) + ".payload_type", "V" + std::to_string(i), "");
    }
    set("account.7.media.capset", "cap=2", "");
    memset(&line, 0, sizeof(line));
    cfg_server_get_acc_codec(&line, 6);
    for (const line_codec& c : line.video_codecs)
        EXPECT_STRNE(c.payload_type, "DA-ZOR");
}

struct DnsRecorder
{
    static std::vector<std::string>& log()
    {
        static std::vector<std::string> l;
        return l;
    }
    static sip_cfg_ua_hooks hooks()
    {
        sip_cfg_ua_hooks h{};
        h.dns_empty_cache = [] { log().push_back("empty"); };
        h.dns_a = [](const char* n, const char* a, int ttl) {
            log().push_back(std::string("A ") + n + " " + a + " " + std::to_string(ttl));
        };
        h.dns_srv = [](const char* n, const char* t, int port, int pri, int w, int ttl) {
            log().push_back(std::string("SRV ") + n + " " + t + " " + std::to_string(port) + " " +
                            std::to_string(pri) + " " + std::to_string(w) + " " + std::to_string(ttl));
        };
        h.dns_naptr = [](const char* n, const char* r, const char* s, int o, int p, int ttl) {
            log().push_back(std::string("NAPTR ") + n + " " + r + " " + s + " " + std::to_string(o) + " " +
                            std::to_string(p) + " " + std::to_string(ttl));
        };
        h.dns_sort_cache = [] { log().push_back("sort"); };
        return h;
    }
};

TEST_F(DottedKeys, StaticDnsEntries)
{
    set("dns_cache_a.0.name", "pbx.test", "");
    set("dns_cache_a.0.ip", "192.0.2.7", "");
    set("dns_cache_a.1.name", "noaddr.test", ""); // no address: skipped
    set("dns_cache_srv.3.name", "_sip._udp.test", "");
    set("dns_cache_srv.4.name", "_sip._tcp.test", "");
    set("dns_cache_srv.4.target", "pbx.test", "");
    set("dns_cache_srv.4.port", "5060", "0");
    set("dns_cache_naptr.11.name", "test", "");
    set("dns_cache_naptr.11.replace", "_sip._tcp.test", "");
    set("dns_cache_naptr.11.service", "SIP+D2T", "");
    const sip_cfg_ua_hooks hooks = DnsRecorder::hooks();
    cfg_config_set_ua_hooks(&hooks);
    DnsRecorder::log().clear();
    cfg_server_read_static_dns(1);
    cfg_config_set_ua_hooks(nullptr);
    const std::vector<std::string> expected = {"empty", "A pbx.test 192.0.2.7 300",
                                               "SRV _sip._tcp.test pbx.test 5060 0 0 300",
                                               "NAPTR test _sip._tcp.test SIP+D2T 0 0 300", "sort"};
    EXPECT_EQ(DnsRecorder::log(), expected);
}

TEST_F(DottedKeys, DirectValues)
{
    int level = -5;
    EXPECT_EQ(cfg_server_read_direct(&level, 0), 0);
    EXPECT_EQ(level, 3);
    char url[512] = "unchanged";
    EXPECT_EQ(cfg_server_read_direct(url, 1), 0);
    EXPECT_STREQ(url, "unchanged");
    EXPECT_EQ(cfg_server_read_direct(nullptr, 0), -1);
    set("tmp.web_server.url", "", "");
    EXPECT_EQ(cfg_server_write_direct("https://prov.test/", 3), 0);
    EXPECT_EQ(cfg_server_read_direct(url, 1), 0);
    EXPECT_STREQ(url, "https://prov.test/");
    EXPECT_EQ(cfg_server_write_direct(nullptr, 3), -1);
}
} // namespace
