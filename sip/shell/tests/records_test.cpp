// Golden layouts of the configuration records: the call core pushes them as
// byte payloads, so sizes and field offsets must not drift.
#include <gtest/gtest.h>

#include <cstddef>

#include "sip_cfg.h"

namespace
{
struct FieldAt
{
    const char* name;
    size_t offset;
    size_t expected;
};

#define FIELD(type, field, at) FieldAt{#type "." #field, offsetof(type, field), at}

TEST(Records, SizesMatchTheCallCore)
{
    EXPECT_EQ(sizeof(phone_cfg), 8912u);
    EXPECT_EQ(sizeof(line_cfg), 12508u);
    EXPECT_EQ(sizeof(ua_cfg), 8u);
    EXPECT_EQ(sizeof(sip_network_t), 192u);
    EXPECT_EQ(sizeof(sip_reason_info), 136u);
}

TEST(Records, FieldOffsets)
{
    // Offsets follow from the field order: ints of 4 bytes, texts of their width.
    const FieldAt table[] = {
        FIELD(phone_cfg, platform, 0),
        FIELD(phone_cfg, firmware_version, 4),
        FIELD(phone_cfg, user_agent, 132),
        FIELD(phone_cfg, site_name, 644),
        FIELD(phone_cfg, version, 772),
        FIELD(phone_cfg, tls_check_common_name, 788),
        FIELD(phone_cfg, emergency_number, 792),
        FIELD(phone_cfg, tmp_directory_path, 1488),
        FIELD(phone_cfg, use_complete_uri_for_retrive, 2172),
        // Twelve bytes of the call core's record lie between these two.
        FIELD(phone_cfg, tls_use_ca_cert, 2188),
        FIELD(phone_cfg, create_authinfo_with_empty_passwd, 8192),
        FIELD(phone_cfg, max_header_fields, 8900),
        FIELD(ua_cfg, sips_port, 2),
        FIELD(ua_cfg, max_line, 6),
        FIELD(line_cfg, enable, 0),
        FIELD(line_cfg, display_name, 8),
        FIELD(line_cfg, password, 520),
        FIELD(line_cfg, ha1, 776),
        FIELD(line_cfg, server, 1032),
        FIELD(line_cfg, outbound, 1032 + 3 * 184),
        FIELD(line_cfg, reg_fail_retry, 1032 + 3 * 184 + 2 * 132),
        FIELD(line_cfg, audio_codecs, 12500 - 24 * 304),
        FIELD(line_cfg, video_codecs, 12500 - 8 * 304),
        FIELD(sip_network_t, has6_vpn, 8),
        FIELD(sip_network_t, ip6, 20),
        FIELD(sip_network_t, dns, 56),
        FIELD(sip_network_t, mac, 96),
        FIELD(sip_reason_info, code, 4),
        FIELD(sip_reason_info, text, 8),
    };
    for (const FieldAt& f : table)
    {
        SCOPED_TRACE(f.name);
        EXPECT_EQ(f.offset, f.expected);
    }
}

TEST(Records, ReloadRegionIsContiguous)
{
    // The user agent compares tls_use_ca_cert .. create_authinfo_with_empty_passwd
    // as one block; mac_in_useragent follows it directly.
    EXPECT_EQ(offsetof(phone_cfg, mac_in_useragent),
              offsetof(phone_cfg, create_authinfo_with_empty_passwd) + sizeof(int32_t));
    EXPECT_LT(offsetof(phone_cfg, tls_use_ca_cert), offsetof(phone_cfg, create_authinfo_with_empty_passwd));
    // The region (with the word before tls_use_ca_cert) is bytes 2,184..8,195.
    EXPECT_EQ(offsetof(phone_cfg, tls_use_ca_cert), offsetof(phone_cfg, use_complete_uri_for_retrive) + 4 + 12);
    EXPECT_EQ(offsetof(phone_cfg, tls_use_ca_cert) - 4, 2184u);
    EXPECT_EQ(offsetof(phone_cfg, create_authinfo_with_empty_passwd) + 4, 8196u);
}
} // namespace
