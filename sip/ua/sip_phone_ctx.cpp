#include "sip_phone_ctx.h"

#include "sip_log.h"
#include "sipua.h"
#include "sipua_callerid.h"
#include "sipua_utils.h"

#include <stddef.h>
#include <stdio.h>
#include <string.h>

static_assert(sizeof(sip_phone_ctx_t) == 9120);

namespace
{
sip_phone_ctx_t g_phone_ctx;
sip_phone_st_info_t g_phone_st_info;
sip_stack_external_info_t sip_stack_external_info;

// The settings the running instances were built from: from the word before
// tls_use_ca_cert through create_authinfo_with_empty_passwd.
constexpr size_t kReloadFrom = offsetof(phone_cfg, tls_use_ca_cert) - 4;
constexpr size_t kReloadTo = offsetof(phone_cfg, create_authinfo_with_empty_passwd) + 4;
static_assert(kReloadFrom < kReloadTo && kReloadTo <= sizeof(phone_cfg));

void removeText(char* text, size_t size, const char* what)
{
    sipua_str_replace(text, size, what, "");
}

void appendText(char* text, size_t size, const char* what)
{
    const size_t n = strnlen(text, size);
    if (n < size)
        snprintf(text + n, size - n, "%s", what);
}
}  // namespace

void phone_info_check_and_fix(phone_cfg* phone)
{
    char* ua = phone->user_agent;
    const size_t uaSize = sizeof phone->user_agent;
    ua[uaSize - 1] = '\0';
    if (phone->mac_in_useragent >= 0 && phone->mac_in_useragent <= 2)
    {
        removeText(ua, uaSize, " $MAC_NO_COLON");
        removeText(ua, uaSize, " $MAC");
        if (phone->mac_in_useragent != 0)
            appendText(ua, uaSize, " ");
    }
    if (!phone->mac[0] && g_phone_ctx.network.mac[0])
    {
        snprintf(phone->mac, sizeof phone->mac, "%.*s", int(sizeof g_phone_ctx.network.mac),
                 g_phone_ctx.network.mac);
        snprintf(phone->mac_no_colon, sizeof phone->mac_no_colon, "%.*s",
                 int(sizeof g_phone_ctx.network.mac), g_phone_ctx.network.mac);
    }
    sipua_str_replace(ua, uaSize, "$FW_VER", phone->firmware_version);
    sipua_str_replace(ua, uaSize, "$HW_VER", phone->hardware_version);
    sipua_str_replace(ua, uaSize, "$MAC_NO_COLON", phone->mac_no_colon);
    sipua_str_replace(ua, uaSize, "$MAC", phone->mac);
    if (phone->mac_in_useragent == 2)
        appendText(ua, uaSize, phone->mac_no_colon);
    else if (phone->mac_in_useragent == 1)
        appendText(ua, uaSize, phone->mac);

    if (phone->firmware_version[0])
    {
        int v[4] = {0, 0, 0, 0};
        char fw[sizeof phone->firmware_version + 1] = {};
        memcpy(fw, phone->firmware_version, sizeof phone->firmware_version);
        sscanf(fw, "%d.%d.%d.%d", &v[0], &v[1], &v[2], &v[3]);
        memcpy(phone->version, v, sizeof v);
        if (v[2] >= 1 && v[2] <= 254)
            phone->platform = v[1];
    }
    if (!phone->static_nat_addr[0])
        phone->static_nat = 0;
    if (!phone->stun_server[0])
        phone->enableSTUN = 0;
    sipua_set_ice_log(phone->enable_ice_log ? phone->log_level : 3);
    if (!phone->tmp_directory_path[0])
        snprintf(phone->tmp_directory_path, sizeof phone->tmp_directory_path, "/tmp/");
    if (phone->dns_use_ttl == 0)
        phone->dns_auto_refresh = 0;
    sipua_set_cid_parser_preference(phone->cid_source_order, 5, phone->cid_source_preference);
}

int sip_load_phone_ctx(phone_cfg* phone, const sip_network_t* network)
{
    if (!phone || !network)
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] phone_cfg==NULL || network==NULL");
        return -1;
    }
    memset(&g_phone_ctx, 0, sizeof g_phone_ctx);
    g_phone_ctx.network = *network;
    phone_info_check_and_fix(phone);
    g_phone_ctx.phone = *phone;
    return 0;
}

int sip_load_network_ctx(const sip_network_t* network)
{
    if (!network)
        return -1;
    g_phone_ctx.network = *network;
    return 0;
}

sip_phone_ctx_t* sip_phone_ctx_get(void) { return &g_phone_ctx; }
phone_cfg* sipua_get_phone_cfg(void) { return &g_phone_ctx.phone; }

int is_btoe_service_enable(void) { return g_phone_ctx.phone.btoe_service; }

int is_btoe_line(int lid) { return lid == g_phone_ctx.phone.btoe_lid ? 1 : 0; }

int btoe_get_trans_type(void) { return g_phone_ctx.phone.btoe_trans_type; }

int sip_phone_cfg_copy(phone_cfg* out)
{
    if (!out)
        return -2;
    *out = g_phone_ctx.phone;
    return 0;
}

int sip_phone_cfg_modify(phone_cfg* phone)
{
    if (!phone)
        return -1;
    const auto* now = reinterpret_cast<const unsigned char*>(&g_phone_ctx.phone);
    const auto* next = reinterpret_cast<const unsigned char*>(phone);
    if (memcmp(now + kReloadFrom, next + kReloadFrom, kReloadTo - kReloadFrom) != 0)
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] phone cfg change, need reload ");
        return 1;
    }
    phone_info_check_and_fix(phone);
    if (strncmp(phone->user_agent, g_phone_ctx.phone.user_agent, sizeof phone->user_agent) != 0)
        return 1;
    g_phone_ctx.phone = *phone;
    return 0;
}

sip_network_t* sip_network_get(void) { return &g_phone_ctx.network; }

int sip_network_copy(sip_network_t* out)
{
    if (!out)
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] network==NULL");
        return -1;
    }
    *out = g_phone_ctx.network;
    return 0;
}

int sip_network_modify(const sip_network_t* network)
{
    if (!network)
        return -1;
    const sip_network_t& old = g_phone_ctx.network;
    bool rebuild = false;
    if (g_phone_ctx.eCore_active[0] &&
        (network->has_vpn != old.has_vpn ||
         (network->has_vpn && memcmp(network->vpn, old.vpn, sizeof old.vpn) != 0) ||
         memcmp(network->ip4, old.ip4, sizeof old.ip4) != 0 ||
         memcmp(network->dns, old.dns, sizeof old.dns) != 0))
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] IPV4 address change, need reload UA");
        rebuild = true;
    }
    if (g_phone_ctx.eCore_active[1] &&
        (network->has6_vpn != old.has6_vpn ||
         (network->has6_vpn && memcmp(network->vpn6, old.vpn6, sizeof old.vpn6) != 0) ||
         memcmp(network->ip6, old.ip6, sizeof old.ip6) != 0))
    {
        sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] IPV6 address change, need reload UA ");
        return 1;
    }
    if (rebuild)
        return 1;
    g_phone_ctx.network = *network;
    return 0;
}

sip_phone_st_info_t* sip_phone_st_info_get(void) { return &g_phone_st_info; }
sip_stack_external_info_t* sip_stack_external_info_get(void) { return &sip_stack_external_info; }
void sip_stack_external_info_set_video_capacity(int value) { sip_stack_external_info.video_capacity = value; }
void sip_stack_external_info_set_network(const sip_network_t* network)
{
    if (network)
        sip_stack_external_info.network = *network;
}
void sip_stack_external_info_set_big_data_ipc_method(int value) { sip_stack_external_info.ipc_method = value; }
void sip_stack_external_info_set_cfg_read_method(int value) { sip_stack_external_info.cfg_read_method = value; }
