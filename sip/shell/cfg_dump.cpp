// Text dumps of the configuration records for diagnostics. Secrets (the
// account and TURN passwords) are always masked.
#include <cstdarg>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "sip_cfg.h"
#include "text_out.h"

namespace
{
enum class Kind
{
    INT,
    TEXT
};

enum class PhoneGroup
{
    sys_info,
    static_,
    ctx_info,
    nat,
    other,
    tail
};

struct PhoneField
{
    PhoneGroup group;
    const char* label;
    size_t offset;
    size_t width;
    Kind kind;
};

struct LineField
{
    const char* group;
    const char* label;
    size_t offset;
    size_t width;
    Kind kind;
};

const PhoneField kPhone[] = {
    {PhoneGroup::sys_info, "sip_sys_info->platform", offsetof(phone_cfg, platform), sizeof(phone_cfg::platform), Kind::INT},
    {PhoneGroup::sys_info, "sip_sys_info->firmware_version", offsetof(phone_cfg, firmware_version), sizeof(phone_cfg::firmware_version), Kind::TEXT},
    {PhoneGroup::sys_info, "sip_sys_info->hardware_version", offsetof(phone_cfg, hardware_version), sizeof(phone_cfg::hardware_version), Kind::TEXT},
    {PhoneGroup::sys_info, "sip_sys_info->mac", offsetof(phone_cfg, mac), sizeof(phone_cfg::mac), Kind::TEXT},
    {PhoneGroup::sys_info, "sip_sys_info->mac_no_colon", offsetof(phone_cfg, mac_no_colon), sizeof(phone_cfg::mac_no_colon), Kind::TEXT},
    {PhoneGroup::sys_info, "sip_sys_info->user_agent", offsetof(phone_cfg, user_agent), sizeof(phone_cfg::user_agent), Kind::TEXT},
    {PhoneGroup::sys_info, "sip_sys_info->site_name", offsetof(phone_cfg, site_name), sizeof(phone_cfg::site_name), Kind::TEXT},
    {PhoneGroup::static_, "phone->tls_check_common_name", offsetof(phone_cfg, tls_check_common_name), sizeof(phone_cfg::tls_check_common_name), Kind::INT},
    {PhoneGroup::static_, "phone->emergency_number", offsetof(phone_cfg, emergency_number), sizeof(phone_cfg::emergency_number), Kind::TEXT},
    {PhoneGroup::static_, "phone->access_domain", offsetof(phone_cfg, access_domain), sizeof(phone_cfg::access_domain), Kind::INT},
    {PhoneGroup::static_, "phone->display_in_call_to_info", offsetof(phone_cfg, display_in_call_to_info), sizeof(phone_cfg::display_in_call_to_info), Kind::INT},
    {PhoneGroup::static_, "phone->hangup_after_transfer", offsetof(phone_cfg, hangup_after_transfer), sizeof(phone_cfg::hangup_after_transfer), Kind::INT},
    {PhoneGroup::static_, "phone->usercapenable", offsetof(phone_cfg, usercapenable), sizeof(phone_cfg::usercapenable), Kind::INT},
    {PhoneGroup::static_, "phone->sig_passback_enable", offsetof(phone_cfg, sig_passback_enable), sizeof(phone_cfg::sig_passback_enable), Kind::INT},
    {PhoneGroup::static_, "phone->enable_local_codelist_report_all", offsetof(phone_cfg, enable_local_codelist_report_all), sizeof(phone_cfg::enable_local_codelist_report_all), Kind::INT},
    {PhoneGroup::static_, "phone->enable_listen_in_peer_localip", offsetof(phone_cfg, enable_listen_in_peer_localip), sizeof(phone_cfg::enable_listen_in_peer_localip), Kind::INT},
    {PhoneGroup::static_, "phone->extv_add_once", offsetof(phone_cfg, extv_add_once), sizeof(phone_cfg::extv_add_once), Kind::INT},
    {PhoneGroup::static_, "phone->rfc2543_hold", offsetof(phone_cfg, rfc2543_hold), sizeof(phone_cfg::rfc2543_hold), Kind::INT},
    {PhoneGroup::static_, "phone->enable_vad", offsetof(phone_cfg, enable_vad), sizeof(phone_cfg::enable_vad), Kind::INT},
    {PhoneGroup::static_, "phone->check_trust_host", offsetof(phone_cfg, check_trust_host), sizeof(phone_cfg::check_trust_host), Kind::INT},
    {PhoneGroup::static_, "phone->alert_info0_text", offsetof(phone_cfg, alert_info0_text), sizeof(phone_cfg::alert_info0_text), Kind::TEXT},
    {PhoneGroup::static_, "phone->alert_info1_text", offsetof(phone_cfg, alert_info1_text), sizeof(phone_cfg::alert_info1_text), Kind::TEXT},
    {PhoneGroup::static_, "phone->check_sync", offsetof(phone_cfg, check_sync), sizeof(phone_cfg::check_sync), Kind::INT},
    {PhoneGroup::static_, "phone->indication_blf_pickup", offsetof(phone_cfg, indication_blf_pickup), sizeof(phone_cfg::indication_blf_pickup), Kind::INT},
    {PhoneGroup::static_, "phone->allow_default_line", offsetof(phone_cfg, allow_default_line), sizeof(phone_cfg::allow_default_line), Kind::INT},
    {PhoneGroup::static_, "phone->dns_use_ttl", offsetof(phone_cfg, dns_use_ttl), sizeof(phone_cfg::dns_use_ttl), Kind::INT},
    {PhoneGroup::static_, "phone->enable_tel_mode", offsetof(phone_cfg, enable_tel_mode), sizeof(phone_cfg::enable_tel_mode), Kind::INT},
    {PhoneGroup::static_, "phone->enable_direct_ip", offsetof(phone_cfg, enable_direct_ip), sizeof(phone_cfg::enable_direct_ip), Kind::INT},
    {PhoneGroup::static_, "phone->auto_build_refer_by", offsetof(phone_cfg, auto_build_refer_by), sizeof(phone_cfg::auto_build_refer_by), Kind::INT},
    {PhoneGroup::static_, "phone->conf_send_all_refer", offsetof(phone_cfg, conf_send_all_refer), sizeof(phone_cfg::conf_send_all_refer), Kind::INT},
    {PhoneGroup::static_, "phone->call_out_max_bandwidth", offsetof(phone_cfg, call_out_max_bandwidth), sizeof(phone_cfg::call_out_max_bandwidth), Kind::INT},
    {PhoneGroup::static_, "phone->call_in_max_bandwidth", offsetof(phone_cfg, call_in_max_bandwidth), sizeof(phone_cfg::call_in_max_bandwidth), Kind::INT},
    {PhoneGroup::static_, "phone->ldap_get_rootca", offsetof(phone_cfg, ldap_get_rootca), sizeof(phone_cfg::ldap_get_rootca), Kind::INT},
    {PhoneGroup::static_, "phone->use_dhcp_option120", offsetof(phone_cfg, use_dhcp_option120), sizeof(phone_cfg::use_dhcp_option120), Kind::INT},
    {PhoneGroup::static_, "phone->use_auto_discover", offsetof(phone_cfg, use_auto_discover), sizeof(phone_cfg::use_auto_discover), Kind::INT},
    {PhoneGroup::static_, "phone->enable_video_hold", offsetof(phone_cfg, enable_video_hold), sizeof(phone_cfg::enable_video_hold), Kind::INT},
    {PhoneGroup::static_, "phone->enable_transfer_switch_media", offsetof(phone_cfg, enable_transfer_switch_media), sizeof(phone_cfg::enable_transfer_switch_media), Kind::INT},
    {PhoneGroup::static_, "phone->neg_success_type", offsetof(phone_cfg, neg_success_type), sizeof(phone_cfg::neg_success_type), Kind::INT},
    {PhoneGroup::static_, "phone->ack_send_delay", offsetof(phone_cfg, ack_send_delay), sizeof(phone_cfg::ack_send_delay), Kind::INT},
    {PhoneGroup::static_, "phone->dynamic_nat_addr", offsetof(phone_cfg, dynamic_nat_addr), sizeof(phone_cfg::dynamic_nat_addr), Kind::TEXT},
    {PhoneGroup::static_, "phone->lang", offsetof(phone_cfg, lang), sizeof(phone_cfg::lang), Kind::TEXT},
    {PhoneGroup::static_, "phone->tmp_directory_path", offsetof(phone_cfg, tmp_directory_path), sizeof(phone_cfg::tmp_directory_path), Kind::TEXT},
    {PhoneGroup::static_, "phone->redundancy_hangup_call", offsetof(phone_cfg, redundancy_hangup_call), sizeof(phone_cfg::redundancy_hangup_call), Kind::INT},
    {PhoneGroup::static_, "phone->establish_200OK", offsetof(phone_cfg, establish_200OK), sizeof(phone_cfg::establish_200OK), Kind::INT},
    {PhoneGroup::static_, "phone->btoe_as_audio_dev", offsetof(phone_cfg, btoe_as_audio_dev), sizeof(phone_cfg::btoe_as_audio_dev), Kind::INT},
    {PhoneGroup::other, "phone->btoe_pair_mode", offsetof(phone_cfg, btoe_pair_mode), sizeof(phone_cfg::btoe_pair_mode), Kind::INT},
    {PhoneGroup::other, "phone->btoe_service", offsetof(phone_cfg, btoe_service), sizeof(phone_cfg::btoe_service), Kind::INT},
    {PhoneGroup::other, "phone->use_alias", offsetof(phone_cfg, use_alias), sizeof(phone_cfg::use_alias), Kind::INT},
    {PhoneGroup::other, "phone->use_pvalue", offsetof(phone_cfg, use_pvalue), sizeof(phone_cfg::use_pvalue), Kind::INT},
    {PhoneGroup::other, "phone->uri_src_for_code_pickup", offsetof(phone_cfg, uri_src_for_code_pickup), sizeof(phone_cfg::uri_src_for_code_pickup), Kind::INT},
    {PhoneGroup::other, "phone->use_complete_uri_for_retrive", offsetof(phone_cfg, use_complete_uri_for_retrive), sizeof(phone_cfg::use_complete_uri_for_retrive), Kind::INT},
    {PhoneGroup::ctx_info, "ctx_sys_info->tls_use_ca_cert", offsetof(phone_cfg, tls_use_ca_cert), sizeof(phone_cfg::tls_use_ca_cert), Kind::INT},
    {PhoneGroup::ctx_info, "ctx_sys_info->tls_use_dev_cert", offsetof(phone_cfg, tls_use_dev_cert), sizeof(phone_cfg::tls_use_dev_cert), Kind::INT},
    {PhoneGroup::ctx_info, "ctx_sys_info->client_path", offsetof(phone_cfg, client_path), sizeof(phone_cfg::client_path), Kind::TEXT},
    {PhoneGroup::ctx_info, "ctx_sys_info->server_path", offsetof(phone_cfg, server_path), sizeof(phone_cfg::server_path), Kind::TEXT},
    {PhoneGroup::ctx_info, "ctx_sys_info->uc_cert_path", offsetof(phone_cfg, uc_cert_path), sizeof(phone_cfg::uc_cert_path), Kind::TEXT},
    {PhoneGroup::ctx_info, "ctx_sys_info->tls_server_use_factory_cert", offsetof(phone_cfg, tls_server_use_factory_cert), sizeof(phone_cfg::tls_server_use_factory_cert), Kind::INT},
    {PhoneGroup::nat, "nat->static_nat", offsetof(phone_cfg, static_nat), sizeof(phone_cfg::static_nat), Kind::INT},
    {PhoneGroup::nat, "nat->static_nat_effect_type", offsetof(phone_cfg, static_nat_effect_type), sizeof(phone_cfg::static_nat_effect_type), Kind::INT},
    {PhoneGroup::nat, "nat->static_nat_addr", offsetof(phone_cfg, static_nat_addr), sizeof(phone_cfg::static_nat_addr), Kind::TEXT},
    {PhoneGroup::nat, "nat->static_force_rtp_addr", offsetof(phone_cfg, static_force_rtp_addr), sizeof(phone_cfg::static_force_rtp_addr), Kind::TEXT},
    {PhoneGroup::nat, "nat->enableSTUN", offsetof(phone_cfg, enableSTUN), sizeof(phone_cfg::enableSTUN), Kind::INT},
    {PhoneGroup::nat, "nat->stun_server", offsetof(phone_cfg, stun_server), sizeof(phone_cfg::stun_server), Kind::TEXT},
    {PhoneGroup::nat, "nat->stun_port", offsetof(phone_cfg, stun_port), sizeof(phone_cfg::stun_port), Kind::INT},
    {PhoneGroup::nat, "nat->stun_ka_interval", offsetof(phone_cfg, stun_ka_interval), sizeof(phone_cfg::stun_ka_interval), Kind::INT},
    {PhoneGroup::nat, "nat->turn_enable", offsetof(phone_cfg, turn_enable), sizeof(phone_cfg::turn_enable), Kind::INT},
    {PhoneGroup::nat, "nat->turn_tcp_enable", offsetof(phone_cfg, turn_tcp_enable), sizeof(phone_cfg::turn_tcp_enable), Kind::INT},
    {PhoneGroup::nat, "nat->turn_server", offsetof(phone_cfg, turn_server), sizeof(phone_cfg::turn_server), Kind::TEXT},
    {PhoneGroup::nat, "nat->turn_username", offsetof(phone_cfg, turn_username), sizeof(phone_cfg::turn_username), Kind::TEXT},
    {PhoneGroup::nat, "nat->turn_password", offsetof(phone_cfg, turn_password), sizeof(phone_cfg::turn_password), Kind::TEXT},
    {PhoneGroup::nat, "nat->turn_port", offsetof(phone_cfg, turn_port), sizeof(phone_cfg::turn_port), Kind::INT},
    {PhoneGroup::nat, "nat->turn_tcp_port", offsetof(phone_cfg, turn_tcp_port), sizeof(phone_cfg::turn_tcp_port), Kind::INT},
    {PhoneGroup::nat, "phone->ice_enable", offsetof(phone_cfg, ice_enable), sizeof(phone_cfg::ice_enable), Kind::INT},
    {PhoneGroup::other, "phone->min_udp_port", offsetof(phone_cfg, min_udp_port), sizeof(phone_cfg::min_udp_port), Kind::INT},
    {PhoneGroup::other, "phone->max_udp_port", offsetof(phone_cfg, max_udp_port), sizeof(phone_cfg::max_udp_port), Kind::INT},
    {PhoneGroup::other, "phone->min_tcp_port", offsetof(phone_cfg, min_tcp_port), sizeof(phone_cfg::min_tcp_port), Kind::INT},
    {PhoneGroup::other, "phone->max_tcp_port", offsetof(phone_cfg, max_tcp_port), sizeof(phone_cfg::max_tcp_port), Kind::INT},
    {PhoneGroup::other, "phone->dns_time_out", offsetof(phone_cfg, dns_time_out), sizeof(phone_cfg::dns_time_out), Kind::INT},
    {PhoneGroup::other, "phone->dns_tries", offsetof(phone_cfg, dns_tries), sizeof(phone_cfg::dns_tries), Kind::INT},
    {PhoneGroup::other, "phone->sdp_early_answer_or_offer", offsetof(phone_cfg, sdp_early_answer_or_offer), sizeof(phone_cfg::sdp_early_answer_or_offer), Kind::INT},
    {PhoneGroup::other, "phone->dscp", offsetof(phone_cfg, dscp), sizeof(phone_cfg::dscp), Kind::INT},
    {PhoneGroup::other, "phone->rtp_dscp", offsetof(phone_cfg, rtp_dscp), sizeof(phone_cfg::rtp_dscp), Kind::INT},
    {PhoneGroup::other, "phone->tcp_random_port", offsetof(phone_cfg, tcp_random_port), sizeof(phone_cfg::tcp_random_port), Kind::INT},
    {PhoneGroup::other, "phone->tls_random_port", offsetof(phone_cfg, tls_random_port), sizeof(phone_cfg::tls_random_port), Kind::INT},
    {PhoneGroup::other, "phone->uacsta_supported", offsetof(phone_cfg, uacsta_supported), sizeof(phone_cfg::uacsta_supported), Kind::INT},
    {PhoneGroup::other, "phone->escape_pound", offsetof(phone_cfg, escape_pound), sizeof(phone_cfg::escape_pound), Kind::INT},
    {PhoneGroup::other, "phone->enable_unescape_char", offsetof(phone_cfg, enable_unescape_char), sizeof(phone_cfg::enable_unescape_char), Kind::INT},
    {PhoneGroup::other, "phone->terminate_re_sub_interval", offsetof(phone_cfg, terminate_re_sub_interval), sizeof(phone_cfg::terminate_re_sub_interval), Kind::INT},
    {PhoneGroup::other, "phone->call_release_time_out", offsetof(phone_cfg, call_release_time_out), sizeof(phone_cfg::call_release_time_out), Kind::INT},
    {PhoneGroup::other, "phone->fortinet_dnd", offsetof(phone_cfg, fortinet_dnd), sizeof(phone_cfg::fortinet_dnd), Kind::INT},
    {PhoneGroup::static_, "phone->h239enable", offsetof(phone_cfg, h239enable), sizeof(phone_cfg::h239enable), Kind::INT},
    {PhoneGroup::static_, "phone->h224enable", offsetof(phone_cfg, h224enable), sizeof(phone_cfg::h224enable), Kind::INT},
    {PhoneGroup::other, "phone->loopback_type", offsetof(phone_cfg, loopback_type), sizeof(phone_cfg::loopback_type), Kind::INT},
    {PhoneGroup::other, "phone->loopback_mode", offsetof(phone_cfg, loopback_mode), sizeof(phone_cfg::loopback_mode), Kind::INT},
    {PhoneGroup::other, "phone->loopback_pkt_mode", offsetof(phone_cfg, loopback_pkt_mode), sizeof(phone_cfg::loopback_pkt_mode), Kind::INT},
    {PhoneGroup::other, "phone->loopback_pkt_encp_pl", offsetof(phone_cfg, loopback_pkt_encp_pl), sizeof(phone_cfg::loopback_pkt_encp_pl), Kind::INT},
    {PhoneGroup::other, "phone->loopback_pkt_direct_pl", offsetof(phone_cfg, loopback_pkt_direct_pl), sizeof(phone_cfg::loopback_pkt_direct_pl), Kind::INT},
    {PhoneGroup::other, "phone->btoe_lid", offsetof(phone_cfg, btoe_lid), sizeof(phone_cfg::btoe_lid), Kind::INT},
    {PhoneGroup::other, "phone->ip_line_id", offsetof(phone_cfg, ip_line_id), sizeof(phone_cfg::ip_line_id), Kind::INT},
    {PhoneGroup::other, "phone->btoe_trans_type", offsetof(phone_cfg, btoe_trans_type), sizeof(phone_cfg::btoe_trans_type), Kind::INT},
    {PhoneGroup::other, "phone->call_park_without_blf", offsetof(phone_cfg, call_park_without_blf), sizeof(phone_cfg::call_park_without_blf), Kind::INT},
    {PhoneGroup::other, "phone->subscribe_intercom", offsetof(phone_cfg, subscribe_intercom), sizeof(phone_cfg::subscribe_intercom), Kind::INT},
    {PhoneGroup::other, "phone->listen_adaptive", offsetof(phone_cfg, listen_adaptive), sizeof(phone_cfg::listen_adaptive), Kind::INT},
    {PhoneGroup::other, "phone->bsft_features_key_sync", offsetof(phone_cfg, bsft_features_key_sync), sizeof(phone_cfg::bsft_features_key_sync), Kind::INT},
    {PhoneGroup::other, "phone->local_addr_mode", offsetof(phone_cfg, local_addr_mode), sizeof(phone_cfg::local_addr_mode), Kind::INT},
    {PhoneGroup::other, "phone->default_T1", offsetof(phone_cfg, default_T1), sizeof(phone_cfg::default_T1), Kind::INT},
    {PhoneGroup::other, "phone->default_T2", offsetof(phone_cfg, default_T2), sizeof(phone_cfg::default_T2), Kind::INT},
    {PhoneGroup::other, "phone->default_T4", offsetof(phone_cfg, default_T4), sizeof(phone_cfg::default_T4), Kind::INT},
    {PhoneGroup::static_, "phone->tls_check_ca", offsetof(phone_cfg, tls_check_ca), sizeof(phone_cfg::tls_check_ca), Kind::INT},
    {PhoneGroup::other, "phone->tls_check_ca", offsetof(phone_cfg, tls_check_ca), sizeof(phone_cfg::tls_check_ca), Kind::INT},
    {PhoneGroup::static_, "phone->send_response_by_request", offsetof(phone_cfg, send_response_by_request), sizeof(phone_cfg::send_response_by_request), Kind::INT},
    {PhoneGroup::other, "phone->send_response_by_request", offsetof(phone_cfg, send_response_by_request), sizeof(phone_cfg::send_response_by_request), Kind::INT},
    {PhoneGroup::other, "phone->use_outbound_in_dialog", offsetof(phone_cfg, use_outbound_in_dialog), sizeof(phone_cfg::use_outbound_in_dialog), Kind::INT},
    {PhoneGroup::other, "phone->limit_server_name", offsetof(phone_cfg, limit_server_name), sizeof(phone_cfg::limit_server_name), Kind::TEXT},
    {PhoneGroup::other, "phone->limit_server_reason", offsetof(phone_cfg, limit_server_reason), sizeof(phone_cfg::limit_server_reason), Kind::TEXT},
    {PhoneGroup::other, "phone->sip_allow", offsetof(phone_cfg, sip_allow), sizeof(phone_cfg::sip_allow), Kind::TEXT},
    {PhoneGroup::other, "phone->sip_allow_event", offsetof(phone_cfg, sip_allow_event), sizeof(phone_cfg::sip_allow_event), Kind::TEXT},
    {PhoneGroup::other, "phone->ssl_cipher_list", offsetof(phone_cfg, ssl_cipher_list), sizeof(phone_cfg::ssl_cipher_list), Kind::TEXT},
    {PhoneGroup::other, "phone->enable_reliable_protocol_timerAE", offsetof(phone_cfg, enable_reliable_protocol_timerAE), sizeof(phone_cfg::enable_reliable_protocol_timerAE), Kind::INT},
    {PhoneGroup::other, "phone->send_keepalive_by_socket", offsetof(phone_cfg, send_keepalive_by_socket), sizeof(phone_cfg::send_keepalive_by_socket), Kind::INT},
    {PhoneGroup::other, "phone->sub_refresh_random", offsetof(phone_cfg, sub_refresh_random), sizeof(phone_cfg::sub_refresh_random), Kind::INT},
    {PhoneGroup::other, "phone->lync_check_subject_name", offsetof(phone_cfg, lync_check_subject_name), sizeof(phone_cfg::lync_check_subject_name), Kind::INT},
    {PhoneGroup::other, "phone->request_uri_with_transport", offsetof(phone_cfg, request_uri_with_transport), sizeof(phone_cfg::request_uri_with_transport), Kind::INT},
    {PhoneGroup::static_, "phone->dns_use_expired_cache", offsetof(phone_cfg, dns_use_expired_cache), sizeof(phone_cfg::dns_use_expired_cache), Kind::INT},
    {PhoneGroup::static_, "phone->dns_expired_cache_ttl", offsetof(phone_cfg, dns_expired_cache_ttl), sizeof(phone_cfg::dns_expired_cache_ttl), Kind::INT},
    {PhoneGroup::other, "phone->skip_redundant_failover_addr", offsetof(phone_cfg, skip_redundant_failover_addr), sizeof(phone_cfg::skip_redundant_failover_addr), Kind::INT},
    {PhoneGroup::other, "phone->genband_pab_book_enable", offsetof(phone_cfg, genband_pab_book_enable), sizeof(phone_cfg::genband_pab_book_enable), Kind::INT},
    {PhoneGroup::other, "phone->genband_soupuser", offsetof(phone_cfg, genband_soupuser), sizeof(phone_cfg::genband_soupuser), Kind::TEXT},
    {PhoneGroup::other, "phone->contact_ext_param", offsetof(phone_cfg, contact_ext_param), sizeof(phone_cfg::contact_ext_param), Kind::TEXT},
    {PhoneGroup::other, "phone->reg_contact_ext_param", offsetof(phone_cfg, reg_contact_ext_param), sizeof(phone_cfg::reg_contact_ext_param), Kind::TEXT},
    {PhoneGroup::static_, "phone->enable_lync_automation", offsetof(phone_cfg, enable_lync_automation), sizeof(phone_cfg::enable_lync_automation), Kind::INT},
    {PhoneGroup::other, "phone->call_fail_use_reason", offsetof(phone_cfg, call_fail_use_reason), sizeof(phone_cfg::call_fail_use_reason), Kind::INT},
    {PhoneGroup::other, "phone->skip_ftpmap_param_check", offsetof(phone_cfg, skip_ftpmap_param_check), sizeof(phone_cfg::skip_ftpmap_param_check), Kind::INT},
    {PhoneGroup::other, "phone->dtmf_with_3GPP", offsetof(phone_cfg, dtmf_with_3GPP), sizeof(phone_cfg::dtmf_with_3GPP), Kind::INT},
    {PhoneGroup::other, "phone->resubscribe_with_403_response", offsetof(phone_cfg, resubscribe_with_403_response), sizeof(phone_cfg::resubscribe_with_403_response), Kind::INT},
    {PhoneGroup::other, "phone->ssl_version", offsetof(phone_cfg, ssl_version), sizeof(phone_cfg::ssl_version), Kind::INT},
    {PhoneGroup::other, "phone->dns_auto_refresh", offsetof(phone_cfg, dns_auto_refresh), sizeof(phone_cfg::dns_auto_refresh), Kind::INT},
    {PhoneGroup::other, "phone->display_from_anonymous", offsetof(phone_cfg, display_from_anonymous), sizeof(phone_cfg::display_from_anonymous), Kind::INT},
    {PhoneGroup::other, "phone->naptr_ignore_port", offsetof(phone_cfg, naptr_ignore_port), sizeof(phone_cfg::naptr_ignore_port), Kind::INT},
    {PhoneGroup::other, "phone->third_part_request_use_outbound", offsetof(phone_cfg, third_part_request_use_outbound), sizeof(phone_cfg::third_part_request_use_outbound), Kind::INT},
    {PhoneGroup::static_, "phone->reinvite_200OK_send_delay", offsetof(phone_cfg, reinvite_200OK_send_delay), sizeof(phone_cfg::reinvite_200OK_send_delay), Kind::INT},
    {PhoneGroup::other, "phone->mac_in_useragent", offsetof(phone_cfg, mac_in_useragent), sizeof(phone_cfg::mac_in_useragent), Kind::INT},
    {PhoneGroup::tail, "phone->log_level", offsetof(phone_cfg, log_level), sizeof(phone_cfg::log_level), Kind::INT},
    {PhoneGroup::tail, "phone->enable_ice_log", offsetof(phone_cfg, enable_ice_log), sizeof(phone_cfg::enable_ice_log), Kind::INT},
    {PhoneGroup::static_, "phone->disable_strp", offsetof(phone_cfg, disable_strp), sizeof(phone_cfg::disable_strp), Kind::INT},};

const LineField kLine[] = {
    {"Account", "acc->enable", offsetof(line_cfg, enable), sizeof(line_cfg::enable), Kind::INT},
    {"Account", "acc->enable_reg", offsetof(line_cfg, enable_reg), sizeof(line_cfg::enable_reg), Kind::INT},
    {"Account", "acc->display_name", offsetof(line_cfg, display_name), sizeof(line_cfg::display_name), Kind::TEXT},
    {"Account", "acc->user_name", offsetof(line_cfg, user_name), sizeof(line_cfg::user_name), Kind::TEXT},
    {"Account", "acc->auth_name", offsetof(line_cfg, auth_name), sizeof(line_cfg::auth_name), Kind::TEXT},
    {"Account", "acc->password", offsetof(line_cfg, password), sizeof(line_cfg::password), Kind::TEXT},
    {"Basic", "acc->reg_fail_retry", offsetof(line_cfg, reg_fail_retry), sizeof(line_cfg::reg_fail_retry), Kind::INT},
    {"Basic", "acc->unreg_timeout", offsetof(line_cfg, unreg_timeout), sizeof(line_cfg::unreg_timeout), Kind::INT},
    {"Basic", "acc->delay_unreg_4_unsub", offsetof(line_cfg, delay_unreg_4_unsub), sizeof(line_cfg::delay_unreg_4_unsub), Kind::INT},
    {"Basic", "acc->redundancy_type", offsetof(line_cfg, redundancy_type), sizeof(line_cfg::redundancy_type), Kind::INT},
    {"Basic", "acc->redundancy_with_reg_fail", offsetof(line_cfg, redundancy_with_reg_fail), sizeof(line_cfg::redundancy_with_reg_fail), Kind::INT},
    {"Basic", "acc->fallback_timeout", offsetof(line_cfg, fallback_timeout), sizeof(line_cfg::fallback_timeout), Kind::INT},
    {"Basic", "acc->use_outbound", offsetof(line_cfg, use_outbound), sizeof(line_cfg::use_outbound), Kind::INT},
    {"Basic", "acc->use_outbound_in_dialog", offsetof(line_cfg, use_outbound_in_dialog), sizeof(line_cfg::use_outbound_in_dialog), Kind::INT},
    {"Basic", "acc->register_expire", offsetof(line_cfg, register_expire), sizeof(line_cfg::register_expire), Kind::INT},
    {"Basic", "acc->server_type", offsetof(line_cfg, server_type), sizeof(line_cfg::server_type), Kind::INT},
    {"Basic", "acc->server_addr_mode", offsetof(line_cfg, server_addr_mode), sizeof(line_cfg::server_addr_mode), Kind::INT},
    {"Basic", "acc->reboot_unregister", offsetof(line_cfg, reboot_unregister), sizeof(line_cfg::reboot_unregister), Kind::INT},
    {"Basic", "acc->re_register_auth", offsetof(line_cfg, re_register_auth), sizeof(line_cfg::re_register_auth), Kind::INT},
    {"Basic", "acc->deactive_retry_register", offsetof(line_cfg, deactive_retry_register), sizeof(line_cfg::deactive_retry_register), Kind::INT},
    {"Basic", "acc->reg_refresh_before_expire", offsetof(line_cfg, reg_refresh_before_expire), sizeof(line_cfg::reg_refresh_before_expire), Kind::INT},
    {"Basic", "acc->outbound_fallback_timeout", offsetof(line_cfg, outbound_fallback_timeout), sizeof(line_cfg::outbound_fallback_timeout), Kind::INT},
    {"Basic", "acc->prefer_local", offsetof(line_cfg, prefer_local), sizeof(line_cfg::prefer_local), Kind::INT},
    {"Basic", "acc->cache_type", offsetof(line_cfg, cache_type), sizeof(line_cfg::cache_type), Kind::INT},
    {"Basic", "acc->naptr_type", offsetof(line_cfg, naptr_type), sizeof(line_cfg::naptr_type), Kind::INT},
    {"Basic", "acc->naptr_build", offsetof(line_cfg, naptr_build), sizeof(line_cfg::naptr_build), Kind::INT},
    {"Subscribe", "acc->sub_fail_retry_interval", offsetof(line_cfg, sub_fail_retry_interval), sizeof(line_cfg::sub_fail_retry_interval), Kind::INT},
    {"Subscribe", "acc->enable_hoteling", offsetof(line_cfg, enable_hoteling), sizeof(line_cfg::enable_hoteling), Kind::INT},
    {"Subscribe", "acc->hoteling_expires", offsetof(line_cfg, hoteling_expires), sizeof(line_cfg::hoteling_expires), Kind::INT},
    {"Subscribe", "acc->enable_gcs", offsetof(line_cfg, enable_gcs), sizeof(line_cfg::enable_gcs), Kind::INT},
    {"Subscribe", "acc->gcs_sub_expires", offsetof(line_cfg, gcs_sub_expires), sizeof(line_cfg::gcs_sub_expires), Kind::INT},
    {"Subscribe", "acc->subscribe_cc_expire", offsetof(line_cfg, subscribe_cc_expire), sizeof(line_cfg::subscribe_cc_expire), Kind::INT},
    {"Subscribe", "acc->enable_out_dialog_blf", offsetof(line_cfg, enable_out_dialog_blf), sizeof(line_cfg::enable_out_dialog_blf), Kind::INT},
    {"Subscribe", "acc->expire", offsetof(line_cfg, expire), sizeof(line_cfg::expire), Kind::INT},
    {"Subscribe", "acc->subscribe_register", offsetof(line_cfg, subscribe_register), sizeof(line_cfg::subscribe_register), Kind::INT},
    {"Subscribe", "acc->sub_refresh_before_expire", offsetof(line_cfg, sub_refresh_before_expire), sizeof(line_cfg::sub_refresh_before_expire), Kind::INT},
    {"Subscribe", "acc->enable_bsft_callpark", offsetof(line_cfg, enable_bsft_callpark), sizeof(line_cfg::enable_bsft_callpark), Kind::INT},
    {"MWI", "acc->subscribe_MWI", offsetof(line_cfg, subscribe_MWI), sizeof(line_cfg::subscribe_MWI), Kind::INT},
    {"MWI", "acc->subscribe_MWI_expire", offsetof(line_cfg, subscribe_MWI_expire), sizeof(line_cfg::subscribe_MWI_expire), Kind::INT},
    {"MWI", "acc->subscribe_MWI_to_VM", offsetof(line_cfg, subscribe_MWI_to_VM), sizeof(line_cfg::subscribe_MWI_to_VM), Kind::INT},
    {"MWI", "acc->MWI_parse_terminated", offsetof(line_cfg, MWI_parse_terminated), sizeof(line_cfg::MWI_parse_terminated), Kind::INT},
    {"MWI", "acc->voice_num", offsetof(line_cfg, voice_num), sizeof(line_cfg::voice_num), Kind::TEXT},
    {"Call", "acc->ptime", offsetof(line_cfg, ptime), sizeof(line_cfg::ptime), Kind::INT},
    {"Call", "acc->pcma_vad", offsetof(line_cfg, pcma_vad), sizeof(line_cfg::pcma_vad), Kind::INT},
    {"Call", "acc->cid_source", offsetof(line_cfg, cid_source), sizeof(line_cfg::cid_source), Kind::INT},
    {"Call", "acc->cpid_source", offsetof(line_cfg, cpid_source), sizeof(line_cfg::cpid_source), Kind::INT},
    {"Call", "acc->cid_source_ppi", offsetof(line_cfg, cid_source_ppi), sizeof(line_cfg::cid_source_ppi), Kind::INT},
    {"Call", "acc->cid_source_privacy", offsetof(line_cfg, cid_source_privacy), sizeof(line_cfg::cid_source_privacy), Kind::INT},
    {"Call", "acc->enable_alert", offsetof(line_cfg, enable_alert), sizeof(line_cfg::enable_alert), Kind::INT},
    {"Call", "acc->disable_download_alert", offsetof(line_cfg, disable_download_alert), sizeof(line_cfg::disable_download_alert), Kind::INT},
    {"Call", "acc->enable_picture", offsetof(line_cfg, enable_picture), sizeof(line_cfg::enable_picture), Kind::INT},
    {"Call", "acc->enable_earlymedia", offsetof(line_cfg, enable_earlymedia), sizeof(line_cfg::enable_earlymedia), Kind::INT},
    {"Call", "acc->enable_100rel", offsetof(line_cfg, enable_100rel), sizeof(line_cfg::enable_100rel), Kind::INT},
    {"Call", "acc->enable_user_equal_phone", offsetof(line_cfg, enable_user_equal_phone), sizeof(line_cfg::enable_user_equal_phone), Kind::INT},
    {"Call", "acc->callee_id_by_info", offsetof(line_cfg, callee_id_by_info), sizeof(line_cfg::callee_id_by_info), Kind::INT},
    {"Call", "acc->allow_caller_refresh_remote_id", offsetof(line_cfg, allow_caller_refresh_remote_id), sizeof(line_cfg::allow_caller_refresh_remote_id), Kind::INT},
    {"Call", "acc->update_ack_display", offsetof(line_cfg, update_ack_display), sizeof(line_cfg::update_ack_display), Kind::INT},
    {"Call", "acc->update_sip_call_id", offsetof(line_cfg, update_sip_call_id), sizeof(line_cfg::update_sip_call_id), Kind::INT},
    {"Call", "acc->call_neg_prefer_local", offsetof(line_cfg, call_neg_prefer_local), sizeof(line_cfg::call_neg_prefer_local), Kind::INT},
    {"Call", "acc->enable_srtp", offsetof(line_cfg, enable_srtp), sizeof(line_cfg::enable_srtp), Kind::INT},
    {"Call", "acc->srtp_neg_type", offsetof(line_cfg, srtp_neg_type), sizeof(line_cfg::srtp_neg_type), Kind::INT},
    {"Call", "acc->srtp_offer", offsetof(line_cfg, srtp_offer), sizeof(line_cfg::srtp_offer), Kind::INT},
    {"Call", "acc->srtp_auth_tag", offsetof(line_cfg, srtp_auth_tag), sizeof(line_cfg::srtp_auth_tag), Kind::INT},
    {"Call", "acc->answer_multi_codecs", offsetof(line_cfg, answer_multi_codecs), sizeof(line_cfg::answer_multi_codecs), Kind::INT},
    {"Call", "acc->enable_session", offsetof(line_cfg, enable_session), sizeof(line_cfg::enable_session), Kind::INT},
    {"Call", "acc->sess_update_type", offsetof(line_cfg, sess_update_type), sizeof(line_cfg::sess_update_type), Kind::INT},
    {"Call", "acc->sess_role", offsetof(line_cfg, sess_role), sizeof(line_cfg::sess_role), Kind::INT},
    {"Call", "acc->session_expire", offsetof(line_cfg, session_expire), sizeof(line_cfg::session_expire), Kind::INT},
    {"Call", "acc->min_se", offsetof(line_cfg, min_se), sizeof(line_cfg::min_se), Kind::INT},
    {"Call", "acc->anonymouse_call", offsetof(line_cfg, anonymouse_call), sizeof(line_cfg::anonymouse_call), Kind::INT},
    {"Call", "acc->reject_anonymouse_call", offsetof(line_cfg, reject_anonymouse_call), sizeof(line_cfg::reject_anonymouse_call), Kind::INT},
    {"Call", "acc->moh_type", offsetof(line_cfg, moh_type), sizeof(line_cfg::moh_type), Kind::INT},
    {"Call", "acc->music_server", offsetof(line_cfg, music_server), sizeof(line_cfg::music_server), Kind::TEXT},
    {"Call", "acc->conf_type", offsetof(line_cfg, conf_type), sizeof(line_cfg::conf_type), Kind::INT},
    {"Call", "acc->conf_uri", offsetof(line_cfg, conf_uri), sizeof(line_cfg::conf_uri), Kind::TEXT},
    {"Call", "acc->bla_type", offsetof(line_cfg, bla_type), sizeof(line_cfg::bla_type), Kind::INT},
    {"Call", "acc->bla_num", offsetof(line_cfg, bla_num), sizeof(line_cfg::bla_num), Kind::TEXT},
    {"Call", "acc->refer_event_header", offsetof(line_cfg, refer_event_header), sizeof(line_cfg::refer_event_header), Kind::INT},
    {"Call", "acc->refer_to_brackets", offsetof(line_cfg, refer_to_brackets), sizeof(line_cfg::refer_to_brackets), Kind::INT},
    {"Call", "acc->refer_to_use_contact", offsetof(line_cfg, refer_to_use_contact), sizeof(line_cfg::refer_to_use_contact), Kind::INT},
    {"Call", "acc->callid_without_ip_addr", offsetof(line_cfg, callid_without_ip_addr), sizeof(line_cfg::callid_without_ip_addr), Kind::INT},
    {"Call", "acc->callid_type", offsetof(line_cfg, callid_type), sizeof(line_cfg::callid_type), Kind::INT},
    {"Call", "acc->enable_call_pickup", offsetof(line_cfg, enable_call_pickup), sizeof(line_cfg::enable_call_pickup), Kind::INT},
    {"Call", "acc->call_info_value", offsetof(line_cfg, call_info_value), sizeof(line_cfg::call_info_value), Kind::TEXT},
    {"Call", "acc->alert_info_value", offsetof(line_cfg, alert_info_value), sizeof(line_cfg::alert_info_value), Kind::TEXT},
    {"Call", "acc->transferred_end_call", offsetof(line_cfg, transferred_end_call), sizeof(line_cfg::transferred_end_call), Kind::INT},
    {"Call", "acc->support_callerid", offsetof(line_cfg, support_callerid), sizeof(line_cfg::support_callerid), Kind::INT},
    {"Call", "acc->bfcp_enable", offsetof(line_cfg, bfcp_enable), sizeof(line_cfg::bfcp_enable), Kind::INT},
    {"Call", "acc->fecc_enable", offsetof(line_cfg, fecc_enable), sizeof(line_cfg::fecc_enable), Kind::INT},
    {"Call", "acc->media_report_every_time", offsetof(line_cfg, media_report_every_time), sizeof(line_cfg::media_report_every_time), Kind::INT},
    {"Custom", "acc->enable_security_classification", offsetof(line_cfg, enable_security_classification), sizeof(line_cfg::enable_security_classification), Kind::INT},
    {"SCA/BLF", "acc->enable_share_line", offsetof(line_cfg, enable_share_line), sizeof(line_cfg::enable_share_line), Kind::INT},
    {"ACD", "acc->subscriber_acd_expire", offsetof(line_cfg, subscriber_acd_expire), sizeof(line_cfg::subscriber_acd_expire), Kind::INT},
    {"Custom", "acc->reg_take_itb", offsetof(line_cfg, reg_take_itb), sizeof(line_cfg::reg_take_itb), Kind::INT},
    {"Custom", "acc->reg_take_mac", offsetof(line_cfg, reg_take_mac), sizeof(line_cfg::reg_take_mac), Kind::INT},
    {"Custom", "acc->reg_take_line", offsetof(line_cfg, reg_take_line), sizeof(line_cfg::reg_take_line), Kind::INT},
    {"Custom", "acc->reg_take_auth", offsetof(line_cfg, reg_take_auth), sizeof(line_cfg::reg_take_auth), Kind::INT},
    {"Custom", "acc->enable_rfc4475", offsetof(line_cfg, enable_rfc4475), sizeof(line_cfg::enable_rfc4475), Kind::INT},
    {"Custom", "acc->proxy_requred", offsetof(line_cfg, proxy_requred), sizeof(line_cfg::proxy_requred), Kind::TEXT},
    {"Custom", "acc->user_agent_ext", offsetof(line_cfg, user_agent_ext), sizeof(line_cfg::user_agent_ext), Kind::TEXT},
    {"Call", "acc->rtcp_xr_user", offsetof(line_cfg, rtcp_xr_user), sizeof(line_cfg::rtcp_xr_user), Kind::TEXT},
    {"Call", "acc->rtcp_xr_server", offsetof(line_cfg, rtcp_xr_server), sizeof(line_cfg::rtcp_xr_server), Kind::TEXT},
    {"Call", "acc->rtcp_xr_port", offsetof(line_cfg, rtcp_xr_port), sizeof(line_cfg::rtcp_xr_port), Kind::INT},
    {"Other", "acc->use_compact", offsetof(line_cfg, use_compact), sizeof(line_cfg::use_compact), Kind::INT},
    {"Custom", "acc->enable_sip_date", offsetof(line_cfg, enable_sip_date), sizeof(line_cfg::enable_sip_date), Kind::INT},
    {"Custom", "acc->enable_cseq_check", offsetof(line_cfg, enable_cseq_check), sizeof(line_cfg::enable_cseq_check), Kind::INT},
    {"Custom", "acc->enable_totag_check", offsetof(line_cfg, enable_totag_check), sizeof(line_cfg::enable_totag_check), Kind::INT},
    {"Custom", "acc->enable_xor_encrypt", offsetof(line_cfg, enable_xor_encrypt), sizeof(line_cfg::enable_xor_encrypt), Kind::INT},
    {"Custom", "acc->enable_send_bsid", offsetof(line_cfg, enable_send_bsid), sizeof(line_cfg::enable_send_bsid), Kind::INT},
    {"Custom", "acc->enable_tls_sips", offsetof(line_cfg, enable_tls_sips), sizeof(line_cfg::enable_tls_sips), Kind::INT},
    {"Custom", "acc->contact_take_line_param", offsetof(line_cfg, contact_take_line_param), sizeof(line_cfg::contact_take_line_param), Kind::INT},
    {"Custom", "acc->instanceid", offsetof(line_cfg, instanceid), sizeof(line_cfg::instanceid), Kind::INT},
    {"Call", "acc->ice_candidate_type", offsetof(line_cfg, ice_candidate_type), sizeof(line_cfg::ice_candidate_type), Kind::INT},
    {"Basic", "acc->rejected_retry_register", offsetof(line_cfg, rejected_retry_register), sizeof(line_cfg::rejected_retry_register), Kind::INT},
    {"Basic", "acc->invite_with_pani_header", offsetof(line_cfg, invite_with_pani_header), sizeof(line_cfg::invite_with_pani_header), Kind::INT},
    {"Basic", "acc->enable_device_list_sub", offsetof(line_cfg, enable_device_list_sub), sizeof(line_cfg::enable_device_list_sub), Kind::INT},
    {"Custom", "acc->use_real_remote_in_dialog", offsetof(line_cfg, use_real_remote_in_dialog), sizeof(line_cfg::use_real_remote_in_dialog), Kind::INT},
    {"Custom", "acc->hold_use_inactive", offsetof(line_cfg, hold_use_inactive), sizeof(line_cfg::hold_use_inactive), Kind::INT},
    {"Custom", "acc->ims_sms_support", offsetof(line_cfg, ims_sms_support), sizeof(line_cfg::ims_sms_support), Kind::INT},
    {"Custom", "acc->ims_sms_format", offsetof(line_cfg, ims_sms_format), sizeof(line_cfg::ims_sms_format), Kind::INT},
    {"Custom", "acc->strict_replaces_header", offsetof(line_cfg, strict_replaces_header), sizeof(line_cfg::strict_replaces_header), Kind::INT},
    {"Call", "acc->srtp_lifetime", offsetof(line_cfg, srtp_lifetime), sizeof(line_cfg::srtp_lifetime), Kind::TEXT},
    {"DTMF", "dtmf->dtmf_type", offsetof(line_cfg, dtmf_type), sizeof(line_cfg::dtmf_type), Kind::INT},
    {"DTMF", "dtmf->dtmf_payload", offsetof(line_cfg, dtmf_payload), sizeof(line_cfg::dtmf_payload), Kind::INT},
    {"DTMF", "dtmf->dtmf_payload_16", offsetof(line_cfg, dtmf_payload_16), sizeof(line_cfg::dtmf_payload_16), Kind::INT},
    {"DTMF", "dtmf->tone_len", offsetof(line_cfg, tone_len), sizeof(line_cfg::tone_len), Kind::INT},
    {"DTMF", "dtmf->volume", offsetof(line_cfg, volume), sizeof(line_cfg::volume), Kind::INT},
    {"DTMF", "dtmf->info_type", offsetof(line_cfg, info_type), sizeof(line_cfg::info_type), Kind::INT},
    {"DTMF", "dtmf->custom_type", offsetof(line_cfg, custom_type), sizeof(line_cfg::custom_type), Kind::INT},
    {"DTMF", "dtmf->key_map", offsetof(line_cfg, key_map), sizeof(line_cfg::key_map), Kind::TEXT},
    {"Advance", "adv->enable_rport", offsetof(line_cfg, enable_rport), sizeof(line_cfg::enable_rport), Kind::INT},
    {"Advance", "adv->keepalive_type", offsetof(line_cfg, keepalive_type), sizeof(line_cfg::keepalive_type), Kind::INT},
    {"Advance", "adv->keepalive_time", offsetof(line_cfg, keepalive_time), sizeof(line_cfg::keepalive_time), Kind::INT},
    {"Advance", "adv->nat_type", offsetof(line_cfg, nat_type), sizeof(line_cfg::nat_type), Kind::INT},
    {"Advance", "adv->pair_service", offsetof(line_cfg, pair_service), sizeof(line_cfg::pair_service), Kind::INT},
    {"Advance", "adv->vm_skip_pin", offsetof(line_cfg, vm_skip_pin), sizeof(line_cfg::vm_skip_pin), Kind::INT},
    {"Advance", "adv->extv_add_once", offsetof(line_cfg, extv_add_once), sizeof(line_cfg::extv_add_once), Kind::INT},
    {"BLF", "blf->blf_list_uri", offsetof(line_cfg, blf_list_uri), sizeof(line_cfg::blf_list_uri), Kind::TEXT},
    {"BLF", "blf->subscribe_period", offsetof(line_cfg, subscribe_period), sizeof(line_cfg::subscribe_period), Kind::INT},
    {"BLF", "blf->subscribe_event", offsetof(line_cfg, subscribe_event), sizeof(line_cfg::subscribe_event), Kind::INT},
    {"BLF", "blf->subscribe_interval_policy", offsetof(line_cfg, subscribe_interval_policy), sizeof(line_cfg::subscribe_interval_policy), Kind::INT},
    {"BLF", "blf->oem", offsetof(line_cfg, oem), sizeof(line_cfg::oem), Kind::INT},
    {"BLF", "blf->pad", offsetof(line_cfg, pad), sizeof(line_cfg::pad), Kind::INT},
    {"BLF", "blf->lightup_on_sub_succ", offsetof(line_cfg, lightup_on_sub_succ), sizeof(line_cfg::lightup_on_sub_succ), Kind::INT},};

const char kMask[] = "********";

bool isSecret(const char* label)
{
    const std::string_view name(label);
    return name.ends_with(">password") || name.ends_with(">turn_password") || name.ends_with(">ha1");
}

// Appends pieces while the text is shorter than the buffer; a piece that
// does not fit is cut and the text always ends inside the buffer.

void valueLine(textOut& out, const char* indent, int column, const char* label, const void* record, size_t offset,
               size_t width, Kind kind)
{
    const auto* base = static_cast<const char*>(record) + offset;
    if (isSecret(label))
        out.add("%s%-*s=%s\n", indent, column, label, kMask);
    else if (kind == Kind::INT)
    {
        int32_t v;
        memcpy(&v, base, sizeof(v));
        out.add("%s%-*s=%d\n", indent, column, label, v);
    }
    else
        out.add("%s%-*s=%.*s\n", indent, column, label, static_cast<int>(strnlen(base, width)), base);
}

void phoneGroup(textOut& out, const phone_cfg* phone, PhoneGroup group)
{
    for (const PhoneField& f : kPhone)
        if (f.group == group)
            valueLine(out, "    ", 35, f.label, phone, f.offset, f.width, f.kind);
}

bool between(size_t offset, size_t first, size_t last)
{
    return offset >= first && offset <= last;
}

int lineColumn(const LineField& f)
{
    const std::string_view g(f.group);
    if (g == "Account")
        return 20;
    if (g == "Basic")
        return f.offset == offsetof(line_cfg, reg_refresh_before_expire) ? 32 : 30;
    if (g == "Subscribe")
        return f.offset == offsetof(line_cfg, sub_refresh_before_expire) ? 32 : 30;
    if (g == "MWI")
        return 27;
    if (g == "Call")
    {
        if (between(f.offset, offsetof(line_cfg, ptime), offsetof(line_cfg, cid_source_privacy)) ||
            between(f.offset, offsetof(line_cfg, rtcp_xr_user), offsetof(line_cfg, rtcp_xr_port)) ||
            f.offset == offsetof(line_cfg, srtp_lifetime))
            return 25;
        if (between(f.offset, offsetof(line_cfg, moh_type), offsetof(line_cfg, bla_num)))
            return 20;
        return 30;
    }
    if (g == "ACD")
        return 30;
    if (g == "SCA/BLF")
        return 25;
    if (g == "BLF")
        return 23;
    return 20; // Custom, Other, DTMF, Advance
}
} // namespace

extern "C" {

void cfg_dump_phone(const phone_cfg* phone, char* buffer, int size)
{
    if (phone == nullptr || buffer == nullptr || size <= 0)
        return;
    textOut out(buffer, size);
    out.add("%-1s%s\n", "", "\nDump Phone CFG:");
    out.add("%-2s%s\n", "", "sys_info:");
    phoneGroup(out, phone, PhoneGroup::sys_info);
    out.add("%-4sverson:%d.%d.%d.%d\n", " ", phone->version[0], phone->version[1], phone->version[2],
            phone->version[3]);
    out.add("%-2s\n", "");
    out.add("%-2s%s\n", "", "static_cfg_change_start:");
    phoneGroup(out, phone, PhoneGroup::static_);
    out.add("%-2s%s\n", "", "static_cfg_change_end");
    out.add("%-2s\n", "");
    out.add("%-2s%s\n", "", "dynamic_cfg_change_start:");
    out.add("%-4s%s\n", "", "ctx_info:");
    phoneGroup(out, phone, PhoneGroup::ctx_info);
    out.add("%-4s%s\n", "", "nat:");
    phoneGroup(out, phone, PhoneGroup::nat);
    out.add("%-4s%s\n", "", "other:");
    phoneGroup(out, phone, PhoneGroup::other);
    out.add("%-2s%s\n", "", "dynamic_cfg_change_end");
    out.add("%-2s\n", "");
    phoneGroup(out, phone, PhoneGroup::tail);
}

void cfg_dump_ua(const ua_cfg* ua, char* buffer, int size)
{
    if (ua == nullptr || buffer == nullptr || size <= 0)
        return;
    textOut out(buffer, size);
    out.add("%-1s%s\n", "", "\nDump sipua CFG:");
    out.add("%-4s%-35s=%d\n", "", "ua_cfg->sip_port", ua->sip_port);
    out.add("%-4s%-35s=%d\n", "", "ua_cfg->sips_port", ua->sips_port);
    out.add("%-4s%-35s=%d\n", "", "ua_cfg->bfcp_port", ua->bfcp_port);
    out.add("%-4s%-35s=%d\n", "", "ua_cfg->max_line", ua->max_line);
}

void cfg_dump_line(const line_cfg* line, int line_no, char* buffer, int size)
{
    if (line == nullptr || buffer == nullptr || size <= 0)
        return;
    textOut out(buffer, size);
    out.add("%-1s\nDump line[%d] CFG:\n", " ", line_no);
    const char* groups[] = {"Account", "Basic", "Subscribe", "MWI", "Call", "ACD", "SCA/BLF",
                            "Custom",  "Other", "DTMF",      "Advance", "BLF"};
    for (const char* group : groups)
    {
        out.add("%-1s%s\n", "", (std::string("\n") + group + (std::string_view(group) == "Account" ? "" : ":")).c_str());
        for (const LineField& f : kLine)
            if (std::string_view(f.group) == group)
                valueLine(out, "  ", lineColumn(f), f.label, line, f.offset, f.width, f.kind);
        if (std::string_view(group) != "Account")
            continue;
        // Servers and outbound proxies follow the account group.
        for (int i = 0; i < 3; ++i)
        {
            const ser_cfg& s = line->server[i];
            if (s.server[0] == 0)
                continue;
            out.add("%-1s\nserver[%d]\n", "", i);
            out.add("  %-20s=%d\n", "ser_cfg->port", s.port);
            out.add("  %-20s=%d\n", "ser_cfg->expire", s.expire);
            out.add("  %-20s=%d\n", "ser_cfg->transport", s.transport);
            out.add("  %-20s=%.*s\n", "ser_cfg->server", static_cast<int>(strnlen(s.server, sizeof(s.server))),
                    s.server);
            const struct
            {
                const char* label;
                int32_t value;
            } rest[] = {{"ser_cfg->retry_count", s.retry_count},
                        {"ser_cfg->ict_retry_count", s.ict_retry_count},
                        {"ser_cfg->failback_mode", s.failback_mode},
                        {"ser_cfg->failback_time", s.failback_time},
                        {"ser_cfg->reregister_on", s.reregister_on},
                        {"ser_cfg->failback_subscribe", s.failback_subscribe},
                        {"ser_cfg->reg_fail_retry", s.reg_fail_retry},
                        {"ser_cfg->retry_base_timeout", s.retry_base_timeout},
                        {"ser_cfg->retry_max_timeout", s.retry_max_timeout},
                        {"ser_cfg->consecutive_failures_times", s.consecutive_failures_times}};
            for (const auto& r : rest)
                out.add("  %-25s=%d\n", r.label, r.value);
        }
        for (int i = 0; i < 2; ++i)
        {
            const outbound_cfg& o = line->outbound[i];
            if (o.server[0] == 0)
                continue;
            out.add("%-1s\noutbound[%d]\n", "", i);
            out.add("  %-25s=%.*s\n", "outbound_cfg->server", static_cast<int>(strnlen(o.server, sizeof(o.server))),
                    o.server);
            out.add("  %-25s=%d\n", "outbound_cfg->port", o.port);
        }
    }
}

void cfg_dump_record(void* ua, const ua_cfg* ua_record, int kind, int line, char* buffer, int size)
{
    const sip_cfg_ua_hooks* hooks = cfg_config_ua_hooks();
    if (kind == 0 && hooks->phone_cfg_copy != nullptr)
    {
        phone_cfg phone;
        if (hooks->phone_cfg_copy(&phone) == 0)
            cfg_dump_phone(&phone, buffer, size);
    }
    else if (kind == 1)
        cfg_dump_ua(ua_record, buffer, size);
    else if (kind == 2 && hooks->line_get_cfg != nullptr)
    {
        line_cfg record;
        if (hooks->line_get_cfg(ua, line, &record) == 0)
            cfg_dump_line(&record, line, buffer, size);
    }
}

} // extern "C"
