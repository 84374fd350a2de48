#pragma once
// The service's two configuration blocks, filled from the core's dotted-key
// configuration store (cfg_*), or copied from a block the core handed over.
#include <cstddef>
#include <cstdint>

struct _H323CodecCfg
{
    char name[32];
    int32_t payload_type;
    int32_t channels;
    int32_t sample_rate;
    char para[256];
};

#pragma pack(push, 1)
struct _H323LineCfg
{
    int32_t enable;
    char display_name[128];
    char extension[128];
    int32_t gk_mode; // 0 no gatekeeper, 1 discovery, 2 static
    char gk_server[128];
    char gk_id[128];
    uint16_t gk_port;
    char gk_backup_server[128];
    uint16_t gk_backup_port;
    int32_t tunneling;
    int32_t h460;
    int32_t gk_auth;
    char gk_username[128];
    char gk_password[128];
    int32_t h235_type;
    int32_t h323_port;
    int32_t nack_neg;
    int32_t gk_identifier;
    int32_t ext_video_cap_close_type;
    _H323CodecCfg audio[16];
    _H323CodecCfg video[8];
};
#pragma pack(pop)

struct _H323PhoneCfg
{
    int32_t device_kind;
    char firmware_version[32];
    char hardware_version[32];
    char mac[32];
    char mac_no_colon[32];
    char user_agent[128];
    char site_name[128];
    int32_t version[4];
    int32_t log_level;
    int32_t static_nat_mode;
    int32_t static_nat_effect_type;
    char static_nat_addr[128];
    char static_nat_rtp_addr[128];
    int32_t min_udp_port;
    int32_t max_udp_port;
    int32_t min_tcp_port;
    int32_t max_tcp_port;
    int32_t fecc_enable;
    int32_t h239_enable;
    int32_t user_cap_enable;
    int32_t max_callout_bitrate;
    int32_t max_callin_bitrate;
    int32_t qos_data;
    int32_t reserved[2];
    int32_t secure_call;
    int32_t auth_use_h323id;
    int32_t h225_keepalive_mode;
    int32_t h245_keepalive_mode;
    int32_t h224_keepalive_mode;
    int32_t keepalive_interval;
    int32_t video_sync;
    int32_t video_bitcontrol;
    int32_t video_sdp_report_twice;
    int32_t diagnose_enable;
    int32_t diagnose_port;
    int32_t h239_on_release_type;
    int32_t recv_tcs_optimize;
};

static_assert(sizeof(_H323CodecCfg) == 300);
static_assert(sizeof(_H323LineCfg) == 8140 && offsetof(_H323LineCfg, gk_port) == 520 &&
              offsetof(_H323LineCfg, gk_backup_server) == 522 && offsetof(_H323LineCfg, gk_backup_port) == 650 &&
              offsetof(_H323LineCfg, tunneling) == 652 && offsetof(_H323LineCfg, gk_username) == 664 &&
              offsetof(_H323LineCfg, h235_type) == 920 && offsetof(_H323LineCfg, ext_video_cap_close_type) == 936 &&
              offsetof(_H323LineCfg, audio) == 940 && offsetof(_H323LineCfg, video) == 5740);
static_assert(sizeof(_H323PhoneCfg) == 772 && offsetof(_H323PhoneCfg, version) == 388 &&
              offsetof(_H323PhoneCfg, min_udp_port) == 672 && offsetof(_H323PhoneCfg, secure_call) == 720 &&
              offsetof(_H323PhoneCfg, auth_use_h323id) == 724 && offsetof(_H323PhoneCfg, recv_tcs_optimize) == 768);

enum
{
    H323_CFG_PHONE = 0,
    H323_CFG_LINE = 1,
};

int h323_cfg_config_init();
void h323_set_cfg_config_handle(void* handle);
void h323_cfg_config_exit();
// Mode 1 fills a line block, mode 0 a phone block; -1 for a null block.
int h323_cfg_config_rw(int mode, void* block);
// Kind 1 keeps a copy of a line block, kind 0 of a phone block; later reads of
// that kind copy it until exit.
int h323_cfg_config_load(int kind, const void* data);
int* GetCommonPhoneCfgHander();
// Replaces every placeholder in the text (a field of `size` bytes), in place.
void config_str_replace(char* text, size_t size, const char* placeholder, const char* value);
void cfg_get_codec_special(_H323CodecCfg* list, int kind);
int codec_pri_cmp(int a, int b);
