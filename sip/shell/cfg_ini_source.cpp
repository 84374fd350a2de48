// The INI source: fills the stack's records from the account files and the
// settings files under the application's configuration folder. The client
// selects it only with a non-zero configuration read method.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>
#include <algorithm>

#include "cfg_keys.h"
#include "ini_helper.h"
#include "sip_cfg_private.h"

namespace
{
struct RowField
{
    int row;
    size_t offset;
    size_t width;
    bool text;
    int int_default;
    const char* text_default;
};

struct KeyField
{
    const char* section;
    const char* key;
    size_t offset;
    size_t width;
    bool text;
    int int_default;
    const char* text_default;
};

template <bool IsArray, bool WantText> constexpr bool fieldKind()
{
    static_assert(IsArray == WantText, "key kind does not match the field's type");
    return WantText;
}

#define ROW_INT(row, def, field)                                                                             \
    RowField{row, offsetof(phone_cfg, field), sizeof(phone_cfg::field),                                      \
             fieldKind<std::is_array_v<decltype(phone_cfg::field)>, false>(), def, nullptr}
#define ROW_TEXT(row, def, field)                                                                            \
    RowField{row, offsetof(phone_cfg, field), sizeof(phone_cfg::field),                                      \
             fieldKind<std::is_array_v<decltype(phone_cfg::field)>, true>(), 0, def}
#define KEY_INT(section, key, def, field)                                                                    \
    KeyField{section, key, offsetof(line_cfg, field), sizeof(line_cfg::field),                               \
             fieldKind<std::is_array_v<decltype(line_cfg::field)>, false>(), def, nullptr}
#define KEY_TEXT(section, key, def, field)                                                                   \
    KeyField{section, key, offsetof(line_cfg, field), sizeof(line_cfg::field),                               \
             fieldKind<std::is_array_v<decltype(line_cfg::field)>, true>(), 0, def}

// Rows of the settings files that fill the phone record. Certificate checks
// default on, the trusted-peer filter to its while-registered form and the
// cipher list to the TLS library's default.
const RowField kPhoneRows[] = {
    ROW_TEXT(0, "", firmware_version),
    ROW_TEXT(1, "", hardware_version),
    ROW_INT(3, 0, indication_blf_pickup),
    ROW_INT(4, 0, allow_blf_ring),
    ROW_INT(5, 0, bsft_features_key_sync),
    ROW_TEXT(6, "", emergency_number),
    ROW_INT(7, 10, access_domain),
    ROW_TEXT(8, "", alert_info0_text),
    ROW_TEXT(9, "", alert_info1_text),
    ROW_INT(10, 0, enable_tel_mode),
    ROW_TEXT(11, "", site_name),
    ROW_INT(12, 0, log_level),
    ROW_INT(17, 12780, max_tcp_port),
    ROW_INT(18, 11880, min_tcp_port),
    ROW_INT(19, 0, h224enable),
    ROW_INT(20, 0, h239enable),
    ROW_INT(21, 1, sig_passback_enable),
    ROW_INT(22, 0, enable_local_codelist_report_all),
    ROW_INT(23, 0, enable_listen_in_peer_localip),
    ROW_INT(24, 0, extv_add_once),
    ROW_INT(26, 0, enableSTUN),
    ROW_TEXT(27, "", stun_server),
    ROW_INT(28, 3478, stun_port),
    ROW_INT(29, 180, stun_ka_interval),
    ROW_INT(30, 0, static_nat),
    ROW_TEXT(31, "", static_nat_addr),
    ROW_INT(32, 0, static_nat_effect_type),
    ROW_TEXT(33, "", static_force_rtp_addr),
    ROW_INT(39, 5, dns_time_out),
    ROW_INT(40, 2, dns_tries),
    ROW_INT(41, 1, dns_use_ttl),
    ROW_INT(43, 0, btoe_service),
    ROW_INT(44, 0, btoe_pair_mode),
    ROW_INT(45, 0, btoe_lid),
    ROW_INT(46, 0, btoe_as_audio_dev),
    ROW_INT(48, 1, btoe_trans_type),
    ROW_INT(49, 0, call_park_without_blf),
    ROW_INT(50, 1, subscribe_intercom),
    ROW_INT(51, 0, listen_adaptive),
    ROW_INT(52, 0, check_sync),
    ROW_INT(53, 0, local_addr_mode),
    ROW_INT(56, 1, tls_check_common_name),
    ROW_INT(57, 1, tls_check_ca),
    ROW_INT(58, 1, tls_use_ca_cert),
    ROW_INT(59, 1, tls_use_dev_cert),
    ROW_INT(60, 0, sess_timer_update_fail_hangup),
    ROW_INT(61, SIP_TRUST_HOST_WHILE_REGISTERED, check_trust_host),
    ROW_TEXT(65, "", limit_server_name),
    ROW_TEXT(66, "", limit_server_reason),
    ROW_INT(67, 1, escape_pound),
    ROW_INT(68, 0, enable_vad),
    ROW_INT(69, 10, display_in_call_to_info),
    ROW_INT(70, 0, rfc2543_hold),
    ROW_INT(71, 0, tls_random_port),
    ROW_INT(72, 0, tcp_random_port),
    ROW_INT(73, 26, dscp),
    ROW_INT(74, 46, rtp_dscp),
    ROW_INT(75, 1, send_response_by_request),
    ROW_INT(76, 0, use_outbound_in_dialog),
    ROW_TEXT(77,
             "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, PUBLISH, "
             "UPDATE, MESSAGE",
             sip_allow),
    ROW_TEXT(78, "talk,hold,conference,refer,check-sync", sip_allow_event),
    ROW_INT(79, 1, allow_default_line),
    ROW_INT(80, 0, uacsta_supported),
    ROW_INT(81, 1, enable_direct_ip),
    ROW_INT(82, 0, auto_build_refer_by),
    ROW_INT(83, 0, disable_strp),
    ROW_INT(84, 1, enable_unescape_char),
    ROW_TEXT(85, "English", lang),
    ROW_INT(86, 0, terminate_re_sub_interval),
    ROW_INT(87, 0, conf_send_all_refer),
    ROW_INT(88, 2048000, call_out_max_bandwidth),
    ROW_INT(89, 4096000, call_in_max_bandwidth),
    // An unanswered call, incoming or placed, is given up after 3 minutes: one
    // INVITE that is never cancelled must not hold the line for an hour.
    ROW_INT(90, 180, call_release_time_out),
    ROW_INT(91, 0, ldap_get_rootca),
    ROW_INT(92, 0, use_dhcp_option120),
    ROW_INT(93, 1, use_auto_discover),
    ROW_INT(94, 0, enable_lync_automation),
    ROW_INT(95, 0, enable_ice_log),
    ROW_INT(96, 1, enable_video_hold),
    ROW_TEXT(97, "", dynamic_nat_addr),
    ROW_INT(98, 0, fortinet_dnd),
    ROW_INT(99, 1, enable_transfer_switch_media),
    ROW_INT(100, 0, neg_success_type),
    ROW_TEXT(101, "DEFAULT", ssl_cipher_list),
    ROW_INT(102, 3, loopback_type),
    ROW_INT(103, 1, loopback_mode),
    ROW_INT(104, 3, loopback_pkt_mode),
    ROW_INT(105, 112, loopback_pkt_encp_pl),
    ROW_INT(106, 113, loopback_pkt_direct_pl),
    ROW_INT(107, 0, enable_reliable_protocol_timerAE),
    ROW_INT(108, 1, hangup_after_transfer),
    ROW_INT(109, 0, ack_send_delay),
    ROW_INT(110, 0, send_keepalive_by_socket),
    ROW_INT(111, 1, redundancy_hangup_call),
    ROW_INT(112, 0, establish_200OK),
    ROW_INT(113, 1, switch_server_on_503),
    ROW_INT(114, 0, sub_refresh_random),
    ROW_INT(115, 0, lync_check_subject_name),
    ROW_TEXT(116, "", default_username),
    ROW_INT(117, 0, tcp_keepalive_send_by_protocol),
    ROW_INT(118, 30, tcp_keepalive_idle_interval),
    ROW_INT(119, 5, tcp_keepalive_no_resp_interval),
    ROW_INT(120, 3, tcp_keepalive_retry_count),
    ROW_INT(121, 0, request_uri_with_transport),
    ROW_INT(122, 0, ack_use_last_via),
    ROW_INT(123, 0, ip_call_with_username),
    ROW_INT(125, 0, sdp_early_answer_or_offer),
    ROW_INT(126, 0, dns_use_expired_cache),
    ROW_INT(127, 3600, dns_expired_cache_ttl),
    ROW_INT(128, 1, tls_use_default_port),
    ROW_INT(129, 0, report_diag),
    ROW_INT(130, 1, skip_redundant_failover_addr),
    ROW_INT(131, 0, switch_server_on_500),
    ROW_INT(132, 0, genband_pab_book_enable),
    ROW_TEXT(133, "", genband_soupuser),
    ROW_TEXT(134, "", contact_ext_param),
    ROW_INT(135, 1, call_fail_use_reason),
    ROW_INT(136, 0, skip_ftpmap_param_check),
    ROW_INT(137, 0, dtmf_with_3GPP),
    ROW_INT(138, 1, resubscribe_with_403_response),
    ROW_INT(139, 0, ssl_version),
    ROW_INT(140, 0, dns_auto_refresh),
    ROW_INT(141, 1, display_from_anonymous),
    ROW_TEXT(142, "", reg_contact_ext_param),
    ROW_INT(143, 0, naptr_ignore_port),
    ROW_INT(144, 1, third_part_request_use_outbound),
    ROW_INT(145, 0, sfb_auth_method),
    ROW_TEXT(146, "", device_pairing_url),
    ROW_INT(147, 0, lync_moh),
    ROW_INT(148, 0, p_com_emergency),
    ROW_TEXT(149, "auto-ext", default_rtcp_fb),
    ROW_INT(150, 0, reinvite_200OK_send_delay),
    ROW_INT(151, 0, create_authinfo_with_empty_passwd),
    ROW_INT(152, 0, tls_server_use_factory_cert),
    ROW_INT(153, 1, srtp_mki),
    ROW_INT(154, 0, dns_transport_type),
    ROW_INT(155, 0, use_alias),
    ROW_INT(156, 0, use_pvalue),
    ROW_INT(157, 0, uri_src_for_code_pickup),
    ROW_INT(158, 1, use_complete_uri_for_retrive),
    ROW_TEXT(159, "", request_validation_source_list),
    ROW_TEXT(160, "", request_validation_digest_list),
    ROW_TEXT(161, "TarnvikSPIP", request_validation_digest_realm),
    ROW_TEXT(162, "", request_validation_event),
    ROW_TEXT(163, "P-Preferred-Identity, P-Asserted-Identity, Remote-Party-ID, From", cid_source_preference),
    ROW_INT(164, 0, ice_enable),
    ROW_INT(165, 0, turn_enable),
    ROW_INT(166, 0, turn_tcp_enable),
    ROW_TEXT(167, "", turn_server),
    ROW_TEXT(168, "", turn_username),
    ROW_TEXT(169, "", turn_password),
    ROW_INT(170, 3478, turn_port),
    ROW_INT(171, 443, turn_tcp_port),
    ROW_INT(172, 10, mac_in_useragent),
};

// Keys of an account file that fill the line record.
const KeyField kLineKeys[] = {
    KEY_INT("account", "Enable", 0, enable),
    KEY_INT("account", "directip", 0, direct_ip),
    KEY_INT("account", "EnableReg", 1, enable_reg),
    KEY_TEXT("account", "DisplayName", "", display_name),
    KEY_TEXT("account", "UserName", "", user_name),
    KEY_TEXT("account", "AuthName", "", auth_name),
    KEY_TEXT("account", "password", "", password),
    KEY_TEXT("account", "Ha1", "", ha1),
    KEY_INT("account", "RedundancyType", 0, redundancy_type),
    KEY_INT("account", "RedundancyWithRegFail", 0, redundancy_with_reg_fail),
    KEY_INT("account", "FallbackTimeout", 120, fallback_timeout),
    KEY_INT("account", "UseOutboundProxy", 0, use_outbound),
    KEY_INT("account", "UseOutBoundInDialog", -1, use_outbound_in_dialog),
    KEY_INT("account", "UseProxyServer", 0, use_proxy_server),
    KEY_TEXT("account", "ProxyServer", "", proxy_server),
    KEY_INT("account", "RegFailRetryInterval", 30, reg_fail_retry),
    KEY_INT("account", "RetryBaseTimeOut", 0, reg_failed_retry_min_time),
    KEY_INT("account", "RetryMaxTimeOut", 0, reg_failed_retry_max_time),
    KEY_INT("account", "UnRegTimeOut", 4, unreg_timeout),
    KEY_INT("account", "delay_unreg_4_unsub", 1, delay_unreg_4_unsub),
    KEY_INT("account", "RegExpiresOverlap", -1, reg_refresh_before_expire),
    KEY_INT("account", "SubExpiresOverlap", -1, sub_refresh_before_expire),
    KEY_INT("account", "SipServerType", 0, server_type),
    KEY_INT("account", "srtp_encryption", 0, srtp_neg_type),
    KEY_INT("account", "srtp_offer", 0, srtp_offer),
    KEY_INT("account", "SrtpAuthTag", 0, srtp_auth_tag),
    KEY_INT("account", "FullSDPAnswer", 0, answer_multi_codecs),
    KEY_INT("account", "EnableSessionTimer", 0, enable_session),
    KEY_INT("account", "SessionUpdateType", 0, sess_update_type),
    KEY_INT("account", "SessionExpires", 0, session_expire),
    KEY_INT("account", "SessionRefresher", 0, sess_role),
    KEY_INT("account", "SessionMinSE", 90, min_se),
    KEY_INT("account", "MusicOnHoldType", 0, moh_type),
    KEY_TEXT("account", "MusicServerUri", "", music_server),
    KEY_INT("account", "conf-type", 0, conf_type),
    KEY_TEXT("account", "conf-uri", "", conf_uri),
    KEY_INT("account", "ReferEventHeader", 1, refer_event_header),
    KEY_INT("account", "ReferToBrackets", 1, refer_to_brackets),
    KEY_INT("account", "ReferToUseContact", 0, refer_to_use_contact),
    KEY_INT("account", "AnonymousCall", 0, anonymouse_call),
    KEY_INT("account", "RejectAnonymousCall", 0, reject_anonymouse_call),
    KEY_INT("account", "ptime", 0, ptime),
    KEY_INT("account", "bPCMANEGVAD", 0, pcma_vad),
    KEY_INT("account", "CIDSource", 5, cid_source),
    KEY_INT("account", "CPSource", 0, cpid_source),
    KEY_INT("account", "CIDSourcePPI", 0, cid_source_ppi),
    KEY_INT("account", "CIDSourcePRIVACY", -1, cid_source_privacy),
    KEY_INT("account", "SubscribeMWIToVM", 0, subscribe_MWI_to_VM),
    KEY_INT("account", "SubscribeMWIExpire", 3600, subscribe_MWI_expire),
    KEY_INT("account", "MWIParseTerminated", 0, MWI_parse_terminated),
    KEY_INT("account", "SubscribeMWI", 0, subscribe_MWI),
    KEY_INT("account", "ShareLine", 0, enable_share_line),
    KEY_INT("account", "LineSeizeExpires", 15, line_seize_expires),
    KEY_INT("account", "SubscribeACDExpire", 1800, subscriber_acd_expire),
    KEY_INT("account", "EnableBroadworksCallpark", 0, enable_bsft_callpark),
    KEY_INT("account", "ParkIgnoreSipRendering", 0, park_ignore_sip_rendering),
    KEY_INT("account", "expires", 3600, expire),
    KEY_TEXT("account", "CollectorName", "", rtcp_xr_user),
    KEY_TEXT("account", "CollectorServer", "", rtcp_xr_server),
    KEY_INT("account", "CollectorPort", 0, rtcp_xr_port),
    KEY_INT("account", "IceCandidateType", 0, ice_candidate_type),
    KEY_INT("account", "EnableAdapterServerType", 1, adapter_server_type),
    KEY_INT("blf", "SubscribeEvent", 0, subscribe_event),
    KEY_INT("blf", "SubscribePeriod", 1800, subscribe_period),
    KEY_INT("blf", "SubscribeIntervalPolicy", 0, subscribe_interval_policy),
    KEY_INT("blf", "BLFOEMType", 0, oem),
    KEY_TEXT("blf", "BLFList_URI", "", blf_list_uri),
    KEY_INT("blf", "LightUpOnSubSucc", 1, lightup_on_sub_succ),
    KEY_TEXT("account", "VoiceMail", "", voice_num),
    KEY_INT("account", "DnsSrvType", 0, naptr_type),
    KEY_INT("account", "DnsCacheType", 1, cache_type),
    KEY_INT("account", "StaticCachePri", 0, prefer_local),
    KEY_INT("account", "NaptrBuild", 0, naptr_build),
    KEY_INT("account", "EnableItbReg", 0, reg_take_itb),
    KEY_INT("account", "RegisterMAC", 0, reg_take_mac),
    KEY_INT("account", "RegisterLine", 0, reg_take_line),
    KEY_INT("account", "InitRegisterAuth", 0, reg_take_auth),
    KEY_INT("account", "UnRegisterOnReboot", 0, reboot_unregister),
    KEY_INT("account", "ReRegAuth", 1, re_register_auth),
    KEY_INT("account", "SubscribeRegister", 0, subscribe_register),
    KEY_INT("account", "DeactiveRetryRegister", 1, deactive_retry_register),
    KEY_INT("account", "RejectedRetryRegister", 0, rejected_retry_register),
    KEY_INT("account", "EnableRFC4475", 0, enable_rfc4475),
    KEY_INT("account", "EnableHoteling", 0, enable_hoteling),
    KEY_INT("account", "HotelingExpires", 3600, hoteling_expires),
    KEY_INT("Hoteling", "FlexibleSeatingEnable", 0, flexible_seating),
    KEY_INT("account", "SubscribeGCS", 0, enable_gcs),
    KEY_INT("account", "SubscribeGCSExpire", 3600, gcs_sub_expires),
    KEY_INT("account", "SubscribeCCExpire", 60, subscribe_cc_expire),
    KEY_INT("account", "EnableOutDialogBLF", 0, enable_out_dialog_blf),
    KEY_INT("account", "EnableCompactHeader", 0, use_compact),
    KEY_INT("account", "ServerAddressMode", 0, server_addr_mode),
    KEY_INT("account", "SubFailRetryInterval", 30, sub_fail_retry_interval),
    KEY_INT("account", "UseLocalCodecPriority", 0, call_neg_prefer_local),
    KEY_TEXT("account", "proxy-require", "", proxy_requred),
    KEY_INT("account", "CallIDNoIPAddr", 0, callid_without_ip_addr),
    KEY_INT("account", "CallIDType", 0, callid_type),
    KEY_INT("account", "dialoginfo_callpickup", 0, enable_call_pickup),
    KEY_INT("account", "DisableAlertInfoURL", 0, disable_download_alert),
    KEY_INT("account", "EnablePictureInfo", 0, enable_picture),
    KEY_INT("account", "earlymedia", 0, enable_earlymedia),
    KEY_INT("account", "Enable 100Rel", 0, enable_100rel),
    KEY_INT("account", "EnableUserEqualPhone", 0, enable_user_equal_phone),
    KEY_INT("account", "bCalleeIDbyINFO", 0, callee_id_by_info),
    KEY_INT("account", "AllowCallerRefreshRemoteID", 1, allow_caller_refresh_remote_id),
    KEY_INT("account", "UpdateAckDisplay", 0, update_ack_display),
    KEY_INT("account", "UpdateSIPCallID", 0, update_sip_call_id),
    KEY_INT("account", "MediaReportEveryTime", 0, media_report_every_time),
    KEY_TEXT("account", "CallInfoValue", "", call_info_value),
    KEY_TEXT("account", "AlertInfoValue", "", alert_info_value),
    KEY_TEXT("account", "rtcp_fb", kDefaultRtcpFeedback, rtcp_fb),
    KEY_INT("account", "SIPDate", 0, enable_sip_date),
    KEY_INT("account", "CheckCseq", 1, enable_cseq_check),
    KEY_INT("account", "CheckToTag", 1, enable_totag_check),
    KEY_INT("account", "EnableXorEncrypt", 0, enable_xor_encrypt),
    KEY_INT("account", "SendBsid", 0, enable_send_bsid),
    KEY_INT("account", "SipUriType", 0, enable_tls_sips),
    KEY_INT("account", "OutboundFallbackInterval", 120, outbound_fallback_timeout),
    KEY_INT("account", "TransferredEndCall", 0, transferred_end_call),
    KEY_INT("account", "Callerid", 0, support_callerid),
    KEY_INT("account", "ContactTakeLineParam", 0, contact_take_line_param),
    KEY_INT("account", "Instanceid", 0, instanceid),
    KEY_INT("account", "BFCPEnable", -1, bfcp_enable),
    KEY_INT("account", "FECCEnable", -1, fecc_enable),
    KEY_INT("account", "ReinviteOfferVideo", 1, reinvite_offer_video),
    KEY_INT("account", "BlfSubCheck", 1, blf_sub_check),
    KEY_INT("account", "HoldUseInactive", 0, hold_use_inactive),
    KEY_INT("account", "GruuEnable", 0, gruu_enable),
    KEY_INT("account", "UseRealRemoteInDialog", 0, use_real_remote_in_dialog),
    KEY_INT("account", "EnableSecurityClassification", 0, enable_security_classification),
    KEY_INT("account", "ImsSmsSupport", 0, ims_sms_support),
    KEY_INT("account", "ImsSmsFormat", 0, ims_sms_format),
    KEY_TEXT("General", "UserAgentExtValue", "", user_agent_ext),
    KEY_INT("ADVANCED", "vm_skip_pin", 0, vm_skip_pin),
    KEY_INT("ADVANCED", "extv_add_once", -1, extv_add_once),
    KEY_INT("ADVANCED", "request_uri_with_transport", -1, request_uri_with_transport),
    KEY_INT("NAT", "NATTraversal", 0, nat_type),
    KEY_INT("NAT", "rport", 0, enable_rport),
    KEY_INT("NAT", "EnableUDPUpdate", 1, keepalive_type),
    KEY_INT("NAT", "UDPUpdateTime", 30, keepalive_time),
    KEY_INT("NAT", "AutoResolveTurnServer", 1, auto_resolve_turn_server),
    KEY_INT("DTMF", "DTMFInbandTransfer", 1, dtmf_type),
    KEY_INT("DTMF", "DTMFPayload", 101, dtmf_payload),
    KEY_INT("DTMF", "DTMFPayload16K", -1, dtmf_payload_16),
    KEY_INT("DTMF", "DTMFToneLen", 300, tone_len),
    KEY_INT("DTMF", "InbandDtmfVolume", 0, volume),
    KEY_INT("DTMF", "InfoType", 0, info_type),
    KEY_INT("DTMF", "InfoTypeOEM", 0, custom_type),
    KEY_INT("SMS", "ServerType", 0, sms_server_type),
    KEY_TEXT("SMS", "SMSServer", "", sms_server),
    KEY_TEXT("account", "BLANumber", "", bla_num),
    KEY_INT("account", "BLASubscribePeriod", 300, bla_subscribe_expires),
    KEY_INT("account", "BLANotifyWithExpires", 1, bla_notify_with_expire),
    KEY_INT("account", "BLASubscribeUriBuild", 0, bla_subscribe_uri_build),
    KEY_INT("account", "InviteWithPANIHeader", 0, invite_with_pani_header),
    KEY_INT("account", "EnableDeviceListSub", 0, enable_device_list_sub),
    KEY_INT("account", "RemoteRtcpEqualRtp", 0, remote_rtcp_equal_rtp),
    KEY_INT("account", "StrictReplacesHeader", 1, strict_replaces_header),
    KEY_TEXT("account", "lifetime", "", srtp_lifetime),
};

constexpr int kRowUserAgent = 124;
constexpr int kRowAccountUserAgent = 2;
constexpr int kRowLogLevel = 12;
constexpr int kRowMaxRtpPort = 13;
constexpr int kRowMinRtpPort = 14;
constexpr int kRowMaxUdpPort = 15;
constexpr int kRowMinUdpPort = 16;
constexpr int kRowTimerT1 = 62;
constexpr int kRowTimerT2 = 63;
constexpr int kRowTimerT4 = 64;
constexpr int kRowSipPort = 34;
constexpr int kRowSipsPort = 35;
constexpr int kRowBfcpPort = 36;

std::string resolved(const char* anchored)
{
    char path[512];
    return ini_resolve_path(anchored, path, sizeof(path)) == 0 ? path : "";
}

FILE* openAccount(int line)
{
    char anchored[64];
    snprintf(anchored, sizeof(anchored), "/config/user/voip/sipAccount%d.cfg", line);
    const std::string path = resolved(anchored);
    return path.empty() ? nullptr : ini_file_open(path.c_str());
}

void readInt(FILE* file, const char* section, const char* key, int def, int32_t* field)
{
    int value = def;
    ini_helper_file_get_int2(file, section, key, &value, def);
    *field = value;
}

void readText(FILE* file, const char* section, const char* key, const char* def, char* field, size_t width)
{
    ini_helper_file_get_string2(file, section, key, field, static_cast<int>(width), def);
}

void rowInt(int row, int def, int32_t* field)
{
    int value = def;
    ini_helper_get_int(row, nullptr, &value, def);
    *field = value;
}

int rowTimer(int row, const char* def)
{
    char text[10];
    ini_helper_get_string(row, nullptr, text, sizeof(text), def);
    return cfg_seconds_text_to_ms(text);
}

void readCodecs(FILE* file, line_codec* list, int kind)
{
    const int slots = kind == 0 ? SIP_LINE_AUDIO_CODECS : SIP_LINE_VIDEO_CODECS;
    std::vector<cfg_codec_work> work;
    char section[24];
    for (int i = 0; i < slots; ++i)
    {
        snprintf(section, sizeof(section), "%s%d", kind == 0 ? "Audio" : "Video", i);
        int32_t enable = 0;
        readInt(file, section, "enable", 0, &enable);
        if (enable == 0)
            continue;
        cfg_codec_work w{};
        int32_t priority = 0;
        readInt(file, section, "priority", 0, &priority);
        w.priority = priority;
        readInt(file, section, "rtpmap", 0, &w.codec.rtpmap);
        readInt(file, section, "channel", 1, &w.codec.channel);
        readInt(file, section, "mxplaybackrate", 0, &w.codec.maxplaybackrate);
        readText(file, section, "para", "", w.codec.para, sizeof(w.codec.para));
        readText(file, section, "PayloadType", "", w.codec.payload_type, sizeof(w.codec.payload_type));
        readInt(file, section, "samplerate", strstr(w.codec.payload_type, "AMR-WB") != nullptr ? 16000 : 8000,
                &w.codec.samplerate);
        work.push_back(w);
    }
    cfg_codec_list_store(list, work);
    if (kind != 1)
        return;
    char capset[64];
    readText(file, "Media", "capset", "", capset, sizeof(capset));
    cfg_codec_add_private(list, slots, capset);
}
} // namespace

extern "C" {

int normal_read_phone_cfg(phone_cfg* phone)
{
    if (phone == nullptr)
        return -1;
    auto* base = reinterpret_cast<uint8_t*>(phone);
    for (const RowField& r : kPhoneRows)
    {
        if (r.text)
            ini_helper_get_string(r.row, nullptr, reinterpret_cast<char*>(base + r.offset), static_cast<int>(r.width),
                                  r.text_default);
        else
        {
            int32_t value;
            rowInt(r.row, r.int_default, &value);
            memcpy(base + r.offset, &value, sizeof(value));
        }
    }
    ini_helper_get_string(kRowUserAgent, nullptr, phone->user_agent, sizeof(phone->user_agent), "");
    if (phone->user_agent[0] == 0)
        ini_helper_get_string(kRowAccountUserAgent, nullptr, phone->user_agent, sizeof(phone->user_agent), "");

    rowInt(kRowMinUdpPort, 0, &phone->min_udp_port);
    rowInt(kRowMaxUdpPort, 0, &phone->max_udp_port);
    if (phone->min_udp_port == 0 || phone->max_udp_port == 0)
    {
        rowInt(kRowMinRtpPort, 11880, &phone->min_udp_port);
        rowInt(kRowMaxRtpPort, 12780, &phone->max_udp_port);
    }
    phone->default_T1 = rowTimer(kRowTimerT1, "0.5");
    phone->default_T2 = rowTimer(kRowTimerT2, "4");
    phone->default_T4 = rowTimer(kRowTimerT4, "5");

    const std::string userIni = resolved("/config/user/user.ini");
    if (FILE* user = userIni.empty() ? nullptr : ini_file_open(userIni.c_str()))
    {
        char key[40];
        for (int n = 1; n <= 3; ++n)
        {
            emergency_server_cfg& s = phone->emergency_server[n - 1];
            snprintf(key, sizeof(key), "server_addr%d", n);
            readText(user, "Emergency", key, "", s.address, sizeof(s.address));
            snprintf(key, sizeof(key), "server_port%d", n);
            readInt(user, "Emergency", key, 5060, &s.port);
            snprintf(key, sizeof(key), "server_transport_type%d", n);
            readInt(user, "Emergency", key, 0, &s.transport_type);
        }
        ini_file_close(user);
    }

    phone->ip_line_id = -1;
    for (int n = 0; n < SIP_MAX_LINE; ++n)
    {
        FILE* account = openAccount(n);
        if (account == nullptr)
            continue;
        int32_t enable = 0, direct = 0;
        readInt(account, "account", "Enable", 0, &enable);
        readInt(account, "account", "directip", 0, &direct);
        ini_file_close(account);
        if (enable != 0 && direct != 0)
        {
            phone->ip_line_id = n;
            break;
        }
    }
    return 0;
}

int normal_read_ua_cfg(ua_cfg* ua)
{
    if (ua == nullptr)
        return -1;
    int32_t sip = 0, sips = 0, bfcp = 0;
    rowInt(kRowSipPort, 5060, &sip);
    rowInt(kRowSipsPort, 5061, &sips);
    rowInt(kRowBfcpPort, 30323, &bfcp);
    ua->sip_port = static_cast<uint16_t>(sip);
    ua->sips_port = static_cast<uint16_t>(sips);
    ua->bfcp_port = static_cast<uint16_t>(bfcp);
    ua->max_line = SIP_MAX_LINE;
    return 0;
}

int normal_read_line_cfg(line_cfg* line, int line_no)
{
    if (line == nullptr || line_no < 0 || line_no >= SIP_MAX_LINE)
        return -1;
    FILE* file = openAccount(line_no);
    if (file == nullptr)
        return 0;
    auto* base = reinterpret_cast<uint8_t*>(line);
    for (const KeyField& k : kLineKeys)
    {
        if (k.text)
            readText(file, k.section, k.key, k.text_default, reinterpret_cast<char*>(base + k.offset), k.width);
        else
        {
            int32_t value;
            readInt(file, k.section, k.key, k.int_default, &value);
            memcpy(base + k.offset, &value, sizeof(value));
        }
    }
    char section[24];
    for (int m = 1; m <= 3; ++m)
    {
        ser_cfg& s = line->server[m - 1];
        snprintf(section, sizeof(section), "sipserver%d", m);
        readText(file, section, "server", "", s.server, sizeof(s.server));
        readInt(file, section, "port", 0, &s.port);
        readInt(file, section, "expires", 3600, &s.expire);
        readInt(file, section, "transport", 0, &s.transport);
        readInt(file, section, "RetryCounts", 3, &s.retry_count);
        readInt(file, section, "InvRetryCounts", 0, &s.ict_retry_count);
        readInt(file, section, "FailbackMode", 0, &s.failback_mode);
        readInt(file, section, "FailBackTimeOut", 3600, &s.failback_time);
        readInt(file, section, "ReRegisterOn", 0, &s.reregister_on);
        readInt(file, section, "FailBackSubscribe", 0, &s.failback_subscribe);
        readInt(file, section, "OnlySignalWithRegistered", 0, &s.only_signal_with_registered);
    }
    for (int m = 1; m <= 2; ++m)
    {
        outbound_cfg& o = line->outbound[m - 1];
        snprintf(section, sizeof(section), "outbound%d", m);
        readText(file, section, "server", "", o.server, sizeof(o.server));
        readInt(file, section, "port", 0, &o.port);
    }
    readInt(file, "account", "CIDSourcePRIVACY", -1, &line->cid_source_privacy);
    if (line->cid_source_privacy == -1)
        readInt(file, "account", "CIDSourcePRIACY", 1, &line->cid_source_privacy);
    ini_file_close(file);
    return normal_get_acc_codec(line, line_no);
}

int normal_get_acc_codec(line_cfg* line, int line_no)
{
    if (line == nullptr || line_no < 0 || line_no >= SIP_MAX_LINE)
        return -1;
    FILE* file = openAccount(line_no);
    if (file == nullptr)
        return 0;
    readCodecs(file, line->audio_codecs, 0);
    readCodecs(file, line->video_codecs, 1);
    return ini_file_close(file);
}

int normal_read_static_dns(int flag)
{
    const std::string path = resolved("/config/system/system.ini");
    FILE* file = path.empty() ? nullptr : ini_file_open(path.c_str());
    if (file == nullptr)
        return 0;
    const sip_cfg_ua_hooks* hooks = cfg_config_ua_hooks();
    if (flag != 0 && hooks->dns_empty_cache != nullptr)
        hooks->dns_empty_cache();
    char section[32];
    for (int i = 0; i < 12; ++i)
    {
        char name[64], ip[48];
        int32_t ttl;
        snprintf(section, sizeof(section), "DNSCacheA%d", i);
        readText(file, section, "name", "", name, sizeof(name));
        readText(file, section, "ip", "", ip, sizeof(ip));
        readInt(file, section, "ttl", 300, &ttl);
        if (name[0] != 0 && ip[0] != 0 && hooks->dns_a != nullptr)
            hooks->dns_a(name, ip, ttl);
    }
    for (int i = 0; i < 12; ++i)
    {
        char name[64], target[64];
        int32_t port, priority, weight, ttl;
        snprintf(section, sizeof(section), "DNSCacheSRV%d", i);
        readText(file, section, "name", "", name, sizeof(name));
        readText(file, section, "target", "", target, sizeof(target));
        readInt(file, section, "port", 0, &port);
        readInt(file, section, "priority", 0, &priority);
        readInt(file, section, "weight", 0, &weight);
        readInt(file, section, "ttl", 300, &ttl);
        if (name[0] != 0 && target[0] != 0 && hooks->dns_srv != nullptr)
            hooks->dns_srv(name, target, port, priority, weight, ttl);
    }
    for (int i = 0; i < 12; ++i)
    {
        char name[64], replacement[64], service[16];
        int32_t order, preference, ttl;
        snprintf(section, sizeof(section), "DNSCacheNAPTR%d", i);
        readText(file, section, "name", "", name, sizeof(name));
        readText(file, section, "replacement", "", replacement, sizeof(replacement));
        readText(file, section, "service", "", service, sizeof(service));
        readInt(file, section, "order", 0, &order);
        readInt(file, section, "preference", 0, &preference);
        readInt(file, section, "ttl", 300, &ttl);
        if (name[0] != 0 && replacement[0] != 0 && hooks->dns_naptr != nullptr)
            hooks->dns_naptr(name, replacement, service, order, preference, ttl);
    }
    if (hooks->dns_sort_cache != nullptr)
        hooks->dns_sort_cache();
    ini_file_close(file);
    return 0;
}

int normal_read_direct(void* value, int item)
{
    if (value == nullptr)
        return -1;
    if (item == 0)
        rowInt(kRowLogLevel, 3, static_cast<int32_t*>(value));
    else if (item == 1)
    {
        const std::string path = resolved("/tmp/uc_prov_info");
        char url[512] = {};
        if (!path.empty() && read_ini_file(path.c_str(), "phone", "web_server_url", url, sizeof(url)) == 0 &&
            url[0] != 0)
            memcpy(value, url, sizeof(url));
    }
    return 0;
}

// The INI layer stores nothing; the writers answer as if they had.
int normal_write_direct(const char* text, int)
{
    return text == nullptr ? -1 : 0;
}

int normal_write_token(const void* token, int)
{
    return token == nullptr ? -1 : 0;
}

int normal_write_auth_type(const int32_t* value, int)
{
    return value == nullptr ? -1 : 0;
}

int normal_read_auth_type(int32_t* value, int line)
{
    if (value == nullptr)
        return 0;
    if (FILE* file = openAccount(line))
    {
        readInt(file, "lync", "CurrentAuthType", 0, value);
        ini_file_close(file);
    }
    return 0;
}

int normal_get_exchange_url(char* text, int account)
{
    if (text == nullptr)
        return 0;
    const std::string path = resolved("/config/certs/uc/token.cache");
    char section[24], url[128] = {};
    snprintf(section, sizeof(section), "ACCOUNT%d", account);
    if (!path.empty() && read_ini_file(path.c_str(), section, "exchange_url", url, sizeof(url)) == 0 && url[0] != 0)
    {
        const std::string full = std::string(url) + "EWS/Exchange.asmx";
        snprintf(text, 128, "%s", full.c_str());
    }
    return 0;
}

} // extern "C"
