#pragma once
// The SIP stack's configuration records and the single reader through which
// the service shell obtains them. The records are fixed-size, plain data:
// 32-bit integers and fixed-width NUL-terminated texts, shared by the shell,
// the transaction core, the user agent and the call layer. Their sizes and
// field order are part of the interface with the call core, which pushes
// whole records as byte payloads, so each one is checked below.
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

// Number of lines (accounts) the stack serves, 0 to 16.
#define SIP_MAX_LINE 17

// phone_cfg.check_trust_host: 0 trusts every host, 1 drops every message from
// a host that is not a trusted peer, and this value (the shipped default)
// refuses only requests that open a dialog from such a host, and only while a
// line is registered: peers called directly without an account still reach us.
#define SIP_TRUST_HOST_WHILE_REGISTERED (-1)

// The user agent's creation record.
typedef struct ua_cfg
{
    uint16_t sip_port;
    uint16_t sips_port;
    uint16_t bfcp_port;
    uint16_t max_line;
} ua_cfg;

// One emergency server of the phone record.
typedef struct emergency_server_cfg
{
    int32_t port;
    int32_t transport_type;
    char address[128];
} emergency_server_cfg;

// One parser of the caller-id preference list; the user agent fills the
// table from `cid_source_preference`, readers leave it empty.
typedef void* (*sip_cid_parser_fn)(void* message, void* out);

// The settings of the whole stack.
typedef struct phone_cfg
{
    int32_t platform;
    char firmware_version[32];
    char hardware_version[32];
    char mac[32];
    char mac_no_colon[32];
    char user_agent[512];
    char site_name[128];
    int32_t version[4];
    int32_t tls_check_common_name;
    char emergency_number[256];
    int32_t access_domain;
    int32_t display_in_call_to_info;
    int32_t hangup_after_transfer;
    int32_t usercapenable;
    int32_t sig_passback_enable;
    int32_t enable_local_codelist_report_all;
    int32_t enable_listen_in_peer_localip;
    int32_t extv_add_once;
    int32_t rfc2543_hold;
    int32_t enable_vad;
    int32_t sess_timer_update_fail_hangup;
    int32_t check_trust_host;
    char alert_info0_text[128];
    char alert_info1_text[128];
    int32_t check_sync;
    int32_t indication_blf_pickup;
    int32_t allow_blf_ring;
    int32_t allow_default_line;
    int32_t dns_use_ttl;
    int32_t enable_tel_mode;
    int32_t enable_direct_ip;
    int32_t auto_build_refer_by;
    int32_t conf_send_all_refer;
    int32_t call_out_max_bandwidth;
    int32_t call_in_max_bandwidth;
    int32_t ldap_get_rootca;
    int32_t use_dhcp_option120;
    int32_t use_auto_discover;
    int32_t enable_video_hold;
    int32_t enable_transfer_switch_media;
    int32_t neg_success_type;
    int32_t ack_send_delay;
    char dynamic_nat_addr[48];
    char lang[16];
    char tmp_directory_path[128];
    int32_t redundancy_hangup_call;
    int32_t establish_200OK;
    int32_t btoe_as_audio_dev;
    int32_t btoe_pair_mode;
    int32_t report_diag;
    int32_t btoe_service;
    int32_t lync_moh;
    int32_t srtp_mki;
    char device_pairing_url[512];
    int32_t use_alias;
    int32_t use_pvalue;
    int32_t uri_src_for_code_pickup;
    int32_t use_complete_uri_for_retrive;
    // Room the call core's record keeps where the certificate settings begin;
    // its last word opens the region compared for a reload (tls_use_ca_cert
    // at byte 2,188, the region bytes 2,184 to 8,195).
    char reserved_ctx[12];
    int32_t tls_use_ca_cert;
    int32_t tls_use_dev_cert;
    char client_path[512];
    char server_path[512];
    char uc_cert_path[512];
    int32_t tls_server_use_factory_cert;
    int32_t static_nat;
    int32_t static_nat_effect_type;
    char static_nat_addr[48];
    char static_force_rtp_addr[48];
    int32_t enableSTUN;
    char stun_server[512];
    int32_t stun_port;
    int32_t stun_ka_interval;
    int32_t turn_enable;
    int32_t turn_tcp_enable;
    char turn_server[512];
    char turn_username[128];
    char turn_password[128];
    int32_t turn_port;
    int32_t turn_tcp_port;
    int32_t ice_enable;
    int32_t min_udp_port;
    int32_t max_udp_port;
    int32_t min_tcp_port;
    int32_t max_tcp_port;
    int32_t dns_time_out;
    int32_t dns_tries;
    int32_t dns_transport_type;
    int32_t sdp_early_answer_or_offer;
    int32_t dscp;
    int32_t rtp_dscp;
    int32_t tcp_random_port;
    int32_t tls_random_port;
    int32_t uacsta_supported;
    int32_t escape_pound;
    int32_t enable_unescape_char;
    int32_t terminate_re_sub_interval;
    int32_t call_release_time_out;
    int32_t fortinet_dnd;
    int32_t h239enable;
    int32_t h224enable;
    int32_t loopback_type;
    int32_t loopback_mode;
    int32_t loopback_pkt_mode;
    int32_t loopback_pkt_encp_pl;
    int32_t loopback_pkt_direct_pl;
    int32_t btoe_lid;
    int32_t ip_line_id;
    int32_t btoe_trans_type;
    int32_t call_park_without_blf;
    int32_t subscribe_intercom;
    int32_t listen_adaptive;
    int32_t bsft_features_key_sync;
    int32_t local_addr_mode;
    int32_t default_T1;
    int32_t default_T2;
    int32_t default_T4;
    int32_t tls_check_ca;
    int32_t send_response_by_request;
    int32_t use_outbound_in_dialog;
    char limit_server_name[128];
    char limit_server_reason[128];
    char sip_allow[128];
    char sip_allow_event[128];
    char ssl_cipher_list[128];
    int32_t enable_reliable_protocol_timerAE;
    int32_t send_keepalive_by_socket;
    int32_t switch_server_on_503;
    int32_t sub_refresh_random;
    int32_t lync_check_subject_name;
    char default_username[128];
    int32_t tcp_keepalive_send_by_protocol;
    int32_t tcp_keepalive_idle_interval;
    int32_t tcp_keepalive_no_resp_interval;
    int32_t tcp_keepalive_retry_count;
    int32_t request_uri_with_transport;
    int32_t ack_use_last_via;
    int32_t ip_call_with_username;
    int32_t dns_use_expired_cache;
    int32_t dns_expired_cache_ttl;
    int32_t tls_use_default_port;
    int32_t skip_redundant_failover_addr;
    emergency_server_cfg emergency_server[3];
    int32_t switch_server_on_500;
    int32_t genband_pab_book_enable;
    char genband_soupuser[512];
    char contact_ext_param[512];
    char reg_contact_ext_param[512];
    int32_t enable_lync_automation;
    int32_t sfb_auth_method;
    int32_t call_fail_use_reason;
    int32_t skip_ftpmap_param_check;
    int32_t dtmf_with_3GPP;
    int32_t resubscribe_with_403_response;
    int32_t ssl_version;
    int32_t dns_auto_refresh;
    int32_t display_from_anonymous;
    int32_t naptr_ignore_port;
    int32_t third_part_request_use_outbound;
    int32_t p_com_emergency;
    char default_rtcp_fb[48];
    int32_t reinvite_200OK_send_delay;
    int32_t create_authinfo_with_empty_passwd;
    int32_t mac_in_useragent;
    int32_t log_level;
    int32_t enable_ice_log;
    int32_t disable_strp;
    char request_validation_source_list[128];
    char request_validation_digest_list[128];
    char request_validation_digest_realm[128];
    char request_validation_event[128];
    char cid_source_preference[128];
    // Keeps the parser table on its pointers' alignment, so that the record
    // has no hidden padding.
    char reserved_align[4];
    sip_cid_parser_fn cid_source_order[5];
    // 1: a server may start a remote packet capture and its upload (off by default).
    int32_t remote_pcap_enable;
    // Header fields (and Via values) a received message may carry; a request
    // with more is answered 513 before it is parsed. 0 is the default, 256.
    int32_t max_header_fields;
    // Room the call core's record reserves after the last field.
    char reserved_tail[8];
} phone_cfg;

// One registrar server of a line; an empty `server` text marks an empty entry.
typedef struct ser_cfg
{
    int32_t port;
    int32_t expire;
    int32_t transport;
    char server[128];
    int32_t retry_count;
    int32_t ict_retry_count;
    int32_t failback_mode;
    int32_t failback_time;
    int32_t reregister_on;
    int32_t only_signal_with_registered;
    int32_t failback_subscribe;
    int32_t reg_fail_retry;
    int32_t retry_base_timeout;
    int32_t retry_max_timeout;
    int32_t consecutive_failures_times;
} ser_cfg;

// One outbound proxy of a line.
typedef struct outbound_cfg
{
    int32_t port;
    char server[128];
} outbound_cfg;

// One codec of a line; an empty `payload_type` marks a free slot.
typedef struct line_codec
{
    char payload_type[32];
    int32_t rtpmap;
    int32_t channel;
    int32_t samplerate;
    int32_t maxplaybackrate;
    char para[256];
} line_codec;

#define SIP_LINE_AUDIO_CODECS 16
#define SIP_LINE_VIDEO_CODECS 8

// One SIP account.
typedef struct line_cfg
{
    int32_t enable;
    int32_t enable_reg;
    char display_name[128];
    char user_name[128];
    char auth_name[256];
    char password[256];
    char ha1[256];
    ser_cfg server[3];
    outbound_cfg outbound[2];
    int32_t reg_fail_retry;
    int32_t unreg_timeout;
    int32_t delay_unreg_4_unsub;
    int32_t redundancy_type;
    int32_t redundancy_with_reg_fail;
    int32_t fallback_timeout;
    int32_t use_outbound;
    int32_t use_outbound_in_dialog;
    int32_t register_expire;
    int32_t server_type;
    int32_t server_addr_mode;
    int32_t reboot_unregister;
    int32_t re_register_auth;
    int32_t deactive_retry_register;
    int32_t reg_refresh_before_expire;
    int32_t outbound_fallback_timeout;
    int32_t prefer_local;
    int32_t cache_type;
    int32_t naptr_type;
    int32_t naptr_build;
    int32_t sub_fail_retry_interval;
    int32_t enable_hoteling;
    int32_t hoteling_expires;
    int32_t flexible_seating;
    int32_t enable_gcs;
    int32_t gcs_sub_expires;
    int32_t subscribe_cc_expire;
    int32_t enable_out_dialog_blf;
    int32_t expire;
    int32_t subscribe_register;
    int32_t sub_refresh_before_expire;
    int32_t enable_bsft_callpark;
    int32_t park_ignore_sip_rendering;
    int32_t blf_sub_check;
    int32_t subscribe_MWI;
    int32_t subscribe_MWI_expire;
    int32_t subscribe_MWI_to_VM;
    int32_t MWI_parse_terminated;
    char voice_num[128];
    int32_t ptime;
    int32_t pcma_vad;
    int32_t cid_source;
    int32_t cpid_source;
    int32_t cid_source_ppi;
    int32_t cid_source_privacy;
    int32_t enable_alert;
    int32_t disable_download_alert;
    int32_t enable_picture;
    int32_t enable_earlymedia;
    int32_t enable_100rel;
    int32_t enable_user_equal_phone;
    int32_t callee_id_by_info;
    int32_t allow_caller_refresh_remote_id;
    int32_t update_ack_display;
    int32_t update_sip_call_id;
    int32_t call_neg_prefer_local;
    int32_t enable_srtp;
    int32_t srtp_neg_type;
    int32_t srtp_offer;
    int32_t srtp_auth_tag;
    int32_t answer_multi_codecs;
    int32_t enable_session;
    int32_t sess_update_type;
    int32_t sess_role;
    int32_t session_expire;
    int32_t min_se;
    int32_t anonymouse_call;
    int32_t reject_anonymouse_call;
    int32_t moh_type;
    char music_server[512];
    int32_t conf_type;
    char conf_uri[128];
    int32_t bla_type;
    char bla_num[128];
    int32_t bla_subscribe_expires;
    int32_t bla_notify_with_expire;
    int32_t bla_subscribe_uri_build;
    int32_t refer_event_header;
    int32_t refer_to_brackets;
    int32_t refer_to_use_contact;
    int32_t callid_without_ip_addr;
    int32_t callid_type;
    int32_t enable_call_pickup;
    char call_info_value[64];
    char alert_info_value[64];
    int32_t transferred_end_call;
    int32_t support_callerid;
    int32_t bfcp_enable;
    int32_t fecc_enable;
    int32_t reinvite_offer_video;
    int32_t media_report_every_time;
    int32_t enable_security_classification;
    int32_t enable_share_line;
    int32_t line_seize_expires;
    int32_t subscriber_acd_expire;
    int32_t reg_take_itb;
    int32_t reg_take_mac;
    int32_t reg_take_line;
    int32_t reg_take_auth;
    int32_t enable_rfc4475;
    char proxy_requred[128];
    char user_agent_ext[128];
    char rtcp_fb[48];
    char rtcp_xr_user[128];
    char rtcp_xr_server[128];
    int32_t rtcp_xr_port;
    int32_t use_compact;
    int32_t enable_sip_date;
    int32_t enable_cseq_check;
    int32_t enable_totag_check;
    int32_t enable_xor_encrypt;
    int32_t enable_send_bsid;
    int32_t enable_tls_sips;
    int32_t direct_ip;
    int32_t contact_take_line_param;
    int32_t instanceid;
    int32_t reg_failed_retry_min_time;
    int32_t reg_failed_retry_max_time;
    int32_t ice_candidate_type;
    int32_t adapter_server_type;
    int32_t rejected_retry_register;
    int32_t invite_with_pani_header;
    int32_t enable_device_list_sub;
    int32_t use_real_remote_in_dialog;
    int32_t hold_use_inactive;
    int32_t ims_sms_support;
    int32_t ims_sms_format;
    int32_t strict_replaces_header;
    int32_t gruu_enable;
    char srtp_lifetime[32];
    char proxy_server[128];
    int32_t use_proxy_server;
    int32_t remote_rtcp_equal_rtp;
    int32_t dtmf_type;
    int32_t dtmf_payload;
    int32_t dtmf_payload_16;
    int32_t tone_len;
    int32_t volume;
    int32_t info_type;
    int32_t custom_type;
    char key_map[16];
    int32_t enable_rport;
    int32_t keepalive_type;
    int32_t keepalive_time;
    int32_t nat_type;
    int32_t pair_service;
    int32_t vm_skip_pin;
    int32_t extv_add_once;
    int32_t request_uri_with_transport;
    int32_t auto_resolve_turn_server;
    char blf_list_uri[512];
    int32_t subscribe_period;
    int32_t subscribe_event;
    int32_t subscribe_interval_policy;
    int32_t oem;
    int32_t pad;
    int32_t lightup_on_sub_succ;
    int32_t sms_server_type;
    char sms_server[512];
    line_codec audio_codecs[16];
    line_codec video_codecs[8];
    // Whether a peer may answer, hold, resume or join this account's calls
    // by NOTIFY (off unless set).
    int32_t remote_control;
    // Room the call core's record reserves after the last field.
    char reserved_tail[4];
} line_cfg;

// The network block handed to the stack as option 2 (192 bytes).
typedef struct sip_network_t
{
    int32_t network_status; // 0 or less: no block
    int32_t has_vpn;
    int32_t has6_vpn;
    uint8_t ip4[4]; // network byte order
    uint8_t unused_16[4];
    uint8_t ip6[16];
    uint8_t vpn[4];
    uint8_t vpn6[16];
    uint8_t dns[2][4];
    uint8_t unused_64[32];
    char mac[32];
    uint8_t unused_128[64];
} sip_network_t;

// The reason record that travels with registration, call and request results.
typedef struct sip_reason_info
{
    int32_t kind; // 0 for call failures, releases and rejects
    int32_t code; // SIP status code, or -1 (SIP_REASON_*) for a failure inside the stack
    char text[128];
} sip_reason_info;

// Codes of failures inside the stack that a reason names apart from -1.
enum
{
    SIP_REASON_CERT_UNTRUSTED = -6,     // the server's TLS certificate is not trusted
    SIP_REASON_BAD_SERVER_ADDRESS = -7, // the server setting is not a host name or address (with a port)
    SIP_REASON_NO_ACK = -8,             // our answer to a call was never acknowledged: we ended it
    SIP_REASON_NO_RESPONSE = -9,        // a request (a REGISTER) had no answer in time
    SIP_REASON_DNS_FAILED = -10,        // the server's name could not be resolved
    // An account setting holds a value outside its range: the text is the
    // setting as stored ("sip_server.1.transport_type = 7").
    SIP_REASON_BAD_SETTING = -11,
    // The server's TLS certificate is trusted but names other hosts: the
    // text is the names it carries.
    SIP_REASON_CERT_NAME_MISMATCH = -12,
    // A 488 or 606 to an offer without secured (RTP/SAVP) media that says
    // nothing against the offer's formats: the far end may require SRTP.
    SIP_REASON_PEER_NEEDS_SRTP = -13,
    // The answer kept a secured stream without a key the media run: we ended it.
    SIP_REASON_NO_MEDIA_KEY = -14,
};

// The reason record with the appearance index of a call response.
typedef struct sip_reason_info_ext
{
    sip_reason_info info;
    int32_t extra;
} sip_reason_info_ext;

// Clears the record, stores kind and code and copies at most 127 characters
// of text (when given) with the terminator.
void sip_reason_info_fill(sip_reason_info* record, int kind, int code, const char* text);
// The same over the 140-byte record, with `extra` at its end.
void sip_reason_info_ext_fill(sip_reason_info_ext* record, int kind, int code, const char* text, int extra);


// ---- The configuration reader -------------------------------------------

// What the reader needs of the user agent; the shell installs it before the
// service starts. Missing functions make their operation do nothing.
typedef struct sip_cfg_ua_hooks
{
    // The configuration read method of the stack's external information (0: dotted keys).
    int (*cfg_read_method)(void);
    void (*dns_empty_cache)(void);
    void (*dns_a)(const char* name, const char* address, int ttl);
    void (*dns_srv)(const char* name, const char* target, int port, int priority, int weight, int ttl);
    void (*dns_naptr)(const char* name, const char* replacement, const char* service, int order,
                      int preference, int ttl);
    void (*dns_sort_cache)(void);
    // The user agent's live record of a line / of the phone; 0 or a failure.
    int (*line_get_cfg)(void* ua, int line, line_cfg* out);
    int (*phone_cfg_copy)(phone_cfg* out);
    // Key types whose keys keep their monitored URI.
    int (*blf_is_key_type_enable)(int type);
    int (*gcs_key_type_is_enable)(int type);
    // Removes the subscription of one key {type, line, URI}.
    int (*dsskey_unsub)(void* ua, const void* key, int argument);
} sip_cfg_ua_hooks;

void cfg_config_set_ua_hooks(const sip_cfg_ua_hooks* hooks);
const sip_cfg_ua_hooks* cfg_config_ua_hooks(void);

int cfg_config_init(void);
int cfg_config_exit(void);
int use_cfg_server(void);
int cfg_server_init(void);
void cfg_server_exit(void);

// The single read/write entry point (modes 0 to 11).
int cfg_config_rw(int mode, int index, void* out);

// Records pushed by the client; later reads return them.
int cfg_config_load_phone(const void* data, int length);
int cfg_config_load_ua(const void* data, int length);
int cfg_config_load_line(int line, const void* data, int length, int offset);

// One account override {line, key, value} applied to the cached line record.
typedef struct sip_q9_override
{
    int32_t line;
    char key[128];
    char value[128];
} sip_q9_override;
void cfg_set_q9_config(void* ua, const void* override_record, int size);

// Text dump of a record into buffer (at most size bytes, terminated):
// kind 0 phone, 1 ua (from `ua`), 2 line `line`. Secrets are masked.
void cfg_dump_record(void* ua, const ua_cfg* ua_record, int kind, int line, char* buffer, int size);
// The same over records the caller holds.
void cfg_dump_phone(const phone_cfg* phone, char* buffer, int size);
void cfg_dump_ua(const ua_cfg* ua, char* buffer, int size);
void cfg_dump_line(const line_cfg* line, int line_no, char* buffer, int size);

// ---- The dotted-key source --------------------------------------------------

void cfg_server_read_phone_cfg(phone_cfg* phone);
void cfg_server_read_ua_cfg(ua_cfg* ua);
void cfg_server_read_line_cfg(line_cfg* line, int line_no);
void cfg_server_get_acc_codec(line_cfg* line, int line_no);
// kind 0 audio (16 slots), 1 video (8 slots); `account` is line + 1.
void cfg_server_get_codec(int account, line_codec* list, int kind);
void cfg_server_read_static_dns(int flag);
int cfg_server_read_direct(void* value, int item);
int cfg_server_write_direct(const char* text, int item);
void cfg_server_read_btoe_cfg(phone_cfg* phone);
int cfg_server_get_win32_exp_cnt(void);

// "1.25" -> 1250: a decimal number of seconds as milliseconds, cut to an integer.
int cfg_seconds_text_to_ms(const char* text);

// ---- DSS keys ------------------------------------------------------------------

typedef struct dsskey_item
{
    int32_t type; // -1: the key element lacks its type or line
    int32_t line;
    char* value;  // owned; kept only for monitoring key types
    int32_t flag; // extra value of group-call keys
} dsskey_item;

typedef struct dsskey_config
{
    uint8_t ext_count; // key expansion modules, 0 to 6
    int32_t count;
    dsskey_item* keys;
} dsskey_config;

// A new key set (pushed keys first, else the key files), or null.
dsskey_config* __cfg_read_dsskey_from_config(void);
int cfg_read_dsskey_from_xml_config(const char* path, const char* root, dsskey_item* records, int max);
int cfg_free_dsskey_config(dsskey_config* set);
// Adds the first key of `set` to the pushed keys; `set->count` announces the total.
int cfg_config_load_dsskey_blf(const dsskey_config* set);
int cfg_dsskey_unsub(void* ua, const dsskey_item* key, int argument);
// The folder of the key files.
const char* get_dsskey_config_file_dir_path(void);

// ---- Files of the stack -----------------------------------------------------

// The application's configuration folder ($XDG_CONFIG_HOME/confclient or
// ~/.config/confclient) and its private runtime folder ($XDG_RUNTIME_DIR/confclient,
// created 0700), each without a trailing slash.
const char* sip_cfg_config_dir(void);
const char* sip_cfg_runtime_dir(void);
// Writes the four path fields of the phone record under those folders.
void cfg_set_phone_paths(phone_cfg* phone);

#ifdef __cplusplus
}

static_assert(sizeof(ua_cfg) == 8);
static_assert(sizeof(phone_cfg) == 8912);
// Where the call core's record has them: the certificate settings begin with
// the word at 2,184, and the reload region runs from there through
// create_authinfo_with_empty_passwd (6,012 bytes); the settings after the
// caller-identity table take the room after it.
static_assert(offsetof(phone_cfg, use_complete_uri_for_retrive) == 2172);
static_assert(offsetof(phone_cfg, tls_use_ca_cert) == 2188);
static_assert(offsetof(phone_cfg, create_authinfo_with_empty_passwd) == 8192);
static_assert(offsetof(phone_cfg, create_authinfo_with_empty_passwd) + 4 - (offsetof(phone_cfg, tls_use_ca_cert) - 4) ==
              6012);
static_assert(offsetof(phone_cfg, cid_source_order) == 8856 && offsetof(phone_cfg, remote_pcap_enable) == 8896 &&
              offsetof(phone_cfg, max_header_fields) == 8900 && offsetof(phone_cfg, reserved_tail) == 8904);
static_assert(sizeof(line_cfg) == 12508);
static_assert(sizeof(ser_cfg) == 184);
static_assert(sizeof(outbound_cfg) == 132);
static_assert(sizeof(line_codec) == 304);
static_assert(sizeof(sip_network_t) == 192);
static_assert(offsetof(sip_network_t, ip4) == 12 && offsetof(sip_network_t, ip6) == 20 &&
              offsetof(sip_network_t, vpn) == 36 && offsetof(sip_network_t, vpn6) == 40 &&
              offsetof(sip_network_t, dns) == 56 && offsetof(sip_network_t, mac) == 96);
static_assert(sizeof(sip_reason_info) == 136 && offsetof(sip_reason_info, text) == 8);
static_assert(sizeof(sip_reason_info_ext) == 140);
#endif
