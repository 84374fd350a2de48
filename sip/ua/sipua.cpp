// The user agent object: creation, destruction, the core instances and the
// hooks and option answers every instance asks for.
#include "sipua.h"
#include "sipua_device_cert.h"

#include "sipua_dsskey.h"

#include "eCore_auth.h"
#include "eCore_event.h"
#include "eCore_reg.h"
#include "eCore_tls.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sip_stun_client.h"
#include "sipua_dns.h"
#include "sipua_call_layer.h"
#include "sipua_neighbours.h"
#include "sipua_utils.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <unordered_set>
#include <vector>

namespace
{
// Live agents and the calls from other threads that use them.
std::mutex g_live_lock;
std::condition_variable g_live_cv;
std::unordered_set<const void*> g_live;

const char* kEcoreFailLog[2] = {"[SIP] init af_inet failed\n", "[SIP] init af_inet6 failed\n"};

int slotOf(int family)
{
    if (family == AF_INET)
        return SIPUA_ECORE_IPV4;
    if (family == AF_INET6)
        return SIPUA_ECORE_IPV6;
    return -1;
}

sipua_t* uaOf(eCore_t* core)
{
    return core ? static_cast<sipua_t*>(core->ua_ctx) : nullptr;
}

sipua_line_t* lineOf(eCore_t* core, int lid)
{
    sipua_t* ua = uaOf(core);
    return ua ? sipua_line_get(ua, lid) : nullptr;
}

int lidArg(const void* a)
{
    return a ? *static_cast<const int*>(a) : -1;
}

void putInt(void* out, int value)
{
    if (out)
        *static_cast<int*>(out) = value;
}

// Text answers go to `out` with the buffer size at `size` (a size_t).
void putText(void* out, void* size, const char* text)
{
    if (!out || !size)
        return;
    const size_t n = *static_cast<size_t*>(size);
    if (n == 0)
        return;
    snprintf(static_cast<char*>(out), n, "%s", text ? text : "");
}

std::string ip4Text(const uint8_t* bytes) { return sipua_addr_text(AF_INET, bytes); }
std::string ip6Text(const uint8_t* bytes) { return sipua_addr_text(AF_INET6, bytes); }

// The local address for a family from the network block; empty for the
// wildcard, broadcast and loopback addresses (listen on every address then).
// Whether a socket of `type` can bind addr:port as the transports bind it
// (address reuse on); an empty addr is any address.
bool portBindable(int family, const std::string& addr, int port, int type)
{
    sockaddr_storage ss{};
    socklen_t len = 0;
    if (family == AF_INET6)
    {
        auto* a = reinterpret_cast<sockaddr_in6*>(&ss);
        a->sin6_family = AF_INET6;
        a->sin6_port = htons(uint16_t(port));
        if (addr.empty())
            a->sin6_addr = in6addr_any;
        else if (inet_pton(AF_INET6, addr.c_str(), &a->sin6_addr) != 1)
            return false;
        len = sizeof *a;
    }
    else
    {
        auto* a = reinterpret_cast<sockaddr_in*>(&ss);
        a->sin_family = AF_INET;
        a->sin_port = htons(uint16_t(port));
        if (addr.empty())
            a->sin_addr.s_addr = htonl(INADDR_ANY);
        else if (inet_pton(AF_INET, addr.c_str(), &a->sin_addr) != 1)
            return false;
        len = sizeof *a;
    }
    const int sock = socket(family, type | SOCK_CLOEXEC, 0);
    if (sock < 0)
        return false;
    int one = 1;
    if (family == AF_INET6)
        setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    bool ok = bind(sock, reinterpret_cast<sockaddr*>(&ss), len) == 0;
    // A stream port is taken by a listener only once it listens.
    if (ok && type == SOCK_STREAM)
        ok = listen(sock, 1) == 0;
    close(sock);
    return ok;
}

bool sipPortsFree(int family, const std::string& addr, int port, int tlsPort)
{
    return portBindable(family, addr, port, SOCK_DGRAM) && portBindable(family, addr, port, SOCK_STREAM) &&
           portBindable(family, addr, tlsPort, SOCK_STREAM);
}

std::string localAddress(int family)
{
    const sip_network_t* net = sip_network_get();
    std::string text;
    if (family == AF_INET6) {
        text = ip6Text(net->has6_vpn ? net->vpn6 : net->ip6);
        if (text == "::")
            text.clear();
    } else {
        text = ip4Text(net->has_vpn ? net->vpn : net->ip4);
        if (text == "0.0.0.0" || text == "255.255.255.255" || text == "127.0.0.1")
            text.clear();
    }
    return text;
}

bool sameHost(const char* a, const char* b)
{
    if (!a || !b || !*a || !*b)
        return false;
    if (strcasecmp(a, b) == 0)
        return true;
    return strchr(a, ':') && strchr(b, ':') && spc_ipv6_addr_cmp(a, b) == 0;
}

// The port a configured server or outbound proxy sends from when it has
// one socket: the one it is reached at, 5060 when none is set.
int configuredPort(int port)
{
    return port > 0 ? port : 5060;
}

// Is `host` a configured server (given as an address) of any line, the DNS
// answer for one, or where the last REGISTER of a registration went? With a
// datagram `source` the port must fit too: a UDP sender's address is free
// to forge, and a registrar sends its requests from the port it takes
// REGISTERs on (the port of the server's entry, or the one the REGISTER
// really went to after DNS). Over TCP and TLS the host is the connection's
// and a server may open a new one from any port.
bool isTrustedHost(sipua_t* ua, eCore_t* core, const char* host, const eCore_peer_source_t* source = nullptr)
{
    const bool anyPort = !source || !source->datagram;
    const auto portFits = [&](int port) { return anyPort || source->port == port; };
    std::vector<int> serverPorts;
    for (int i = 0; i < ua->max_line_cnt; ++i) {
        const sipua_line_t& line = ua->sip_lines[i];
        if (line.lid < 0 || !line.cfg)
            continue;
        if (line.cfg->use_outbound)
            for (const outbound_cfg& o : line.cfg->outbound)
            {
                if (!o.server[0])
                    continue;
                serverPorts.push_back(configuredPort(o.port));
                if (spc_is_ip_address(o.server) && sameHost(o.server, host) &&
                    portFits(configuredPort(o.port)))
                    return true;
            }
        for (const ser_cfg& s : line.cfg->server)
        {
            if (!s.server[0])
                continue;
            serverPorts.push_back(configuredPort(s.port));
            if (spc_is_ip_address(s.server) && sameHost(s.server, host) && portFits(configuredPort(s.port)))
                return true;
        }
    }
    for (eCore_reg_t* reg = core->j_reg; reg; reg = reg->next)
        if (reg->r_last_tr && sameHost(reg->r_last_tr->dest_host, host) &&
            portFits(reg->r_last_tr->dest_port))
            return true;
    if (sipua_dns_find_host_from_cache(host))
    {
        // A server named by DNS: the port its entry names, or where a
        // registration went.
        if (anyPort || std::find(serverPorts.begin(), serverPorts.end(), source->port) != serverPorts.end())
            return true;
        for (eCore_reg_t* reg = core->j_reg; reg; reg = reg->next)
            if (reg->r_last_tr && reg->r_last_tr->dest_port == source->port)
                return true;
    }
    return false;
}

// The filter fully on: every message from an untrusted host is dropped.
bool trustEveryMessageChecked(const phone_cfg* phone)
{
    return phone->check_trust_host != 0 && phone->check_trust_host != SIP_TRUST_HOST_WHILE_REGISTERED;
}

bool anyLineRegistered(sipua_t* ua)
{
    for (int i = 0; i < ua->max_line_cnt; ++i)
        if (ua->sip_lines[i].lid >= 0 && ua->sip_lines[i].status == SIPUA_LINE_STATUS_REGISTERED)
            return true;
    return false;
}

bool hasToTag(osip_message_t* sip)
{
    osip_generic_param_t* tag = nullptr;
    return sip->to && osip_to_get_tag(sip->to, &tag) == 0 && tag && tag->gvalue && *tag->gvalue;
}

bool listContains(const char* list, const char* word)
{
    if (!list || !*list || !word || !*word)
        return false;
    const size_t n = strlen(word);
    for (const char* p = list; (p = strcasestr(p, word)) != nullptr; p += n) {
        const bool startOk = p == list || p[-1] == ',' || p[-1] == ' ' || p[-1] == ';';
        const char end = p[n];
        if (startOk && (end == '\0' || end == ',' || end == ' ' || end == ';'))
            return true;
    }
    return false;
}

// "tel" URIs match on the user part up to ':'; others on user and host.
bool associatedUriMatches(const osip_uri_t* from, const char* text)
{
    osip_uri_t* uri = nullptr;
    if (osip_uri_init(&uri) != 0)
        return false;
    std::string value = text;
    if (const char* lt = strchr(text, '<')) {
        const char* gt = strchr(lt, '>');
        value.assign(lt + 1, gt ? size_t(gt - lt - 1) : strlen(lt + 1));
    }
    bool match = false;
    if (osip_uri_parse(uri, value.c_str()) == 0) {
        auto isTel = [](const osip_uri_t* u) { return u->scheme && strcasecmp(u->scheme, "tel") == 0; };
        if (isTel(from) && isTel(uri)) {
            auto telUser = [](const osip_uri_t* u) {
                std::string s = u->string ? u->string : (u->username ? u->username : "");
                return s.substr(0, s.find(':'));
            };
            match = telUser(from) == telUser(uri);
        } else if (from->username && uri->username && from->host && uri->host) {
            match = strcmp(from->username, uri->username) == 0 && strcasecmp(from->host, uri->host) == 0;
        }
    }
    osip_uri_free(uri);
    return match;
}

void fillTlsContext(eCore_t* core, const phone_cfg* phone)
{
    eCore_tls_ctx_t ctx{};
    const char* base = phone->client_path;
    if (phone->tls_use_ca_cert == 0)
        snprintf(ctx.root_ca, sizeof ctx.root_ca, "%s/phoneca", base);
    else if (phone->tls_use_ca_cert == 2)
        snprintf(ctx.root_ca, sizeof ctx.root_ca, "%s/ca", base);
    else
        snprintf(ctx.root_ca, sizeof ctx.root_ca, "%s", base);
    // The device certificate (certificate and unencrypted key in one PEM file)
    // comes from the configuration folder only; without it TLS runs without a
    // certificate of ours. There is no shared factory certificate and no
    // built-in key password.
    char device[1024];
    snprintf(device, sizeof device, phone->tls_use_dev_cert == 1 ? "%s/server/WebServer.pem" : "%s/phonedev/WebServer.pem",
             base);
    // A damaged one is named to the user and left out: SIP runs without it.
    if (sipua_device_certificate_usable(device))
    {
        snprintf(ctx.server_cert, sizeof ctx.server_cert, "%s", device);
        snprintf(ctx.client_cert, sizeof ctx.client_cert, "%s", device);
    }
    if (eCore_set_tls_ctx(core, &ctx) != 0)
        sip_log(SIP_LOG_SIP, SIP_LOG_WARNING, "[SIP] tls settings refused\n");
}

void buildPortPool(sipua_port_pool_t* pool, int32_t* minPort, int32_t* maxPort, bool udp)
{
    if (*maxPort - *minPort < 0 || *maxPort - *minPort <= 9) {
        *minPort = 11780;
        *maxPort = 11880;
    }
    pool->min_port = uint16_t(*minPort);
    pool->max_port = uint16_t(*maxPort);
    const unsigned width = unsigned(pool->max_port - pool->min_port);
    if (udp) {
        pool->next_port = uint16_t(pool->min_port + ((spc_build_random_number() % width) & ~1u));
        pool->tab_size = uint16_t((width / 2 + 7) / 8);
        pool->bit_mask_tab.assign(pool->tab_size, 0);
    } else {
        pool->next_port = uint16_t(pool->min_port + spc_build_random_number() % width);
    }
}

void countCreation(bool ok)
{
    sip_phone_st_info_t* st = sip_phone_st_info_get();
    if (ok)
        ++st->sipua_create.succ;
    else
        ++st->sipua_create.fail;
}

int failCreate(sipua_t* ua, int result)
{
    countCreation(false);
    sipua_destroy(ua);
    return result;
}
} // namespace

// ---------------------------------------------------------------- the call layer

namespace
{
std::atomic<const sipua_call_layer_t*> g_call_layer{nullptr};
} // namespace

void sipua_set_call_layer(const sipua_call_layer_t* layer) { g_call_layer = layer; }
const sipua_call_layer_t* sipua_get_call_layer() { return g_call_layer.load(); }

// ---------------------------------------------------------------- registry

sipua_ref::sipua_ref(const void* handle)
{
    std::lock_guard<std::mutex> guard(g_live_lock);
    if (handle && g_live.count(handle)) {
        m_ua = static_cast<sipua_t*>(const_cast<void*>(handle));
        ++m_ua->inflight;
    }
}

sipua_ref::~sipua_ref()
{
    if (!m_ua)
        return;
    std::lock_guard<std::mutex> guard(g_live_lock);
    if (--m_ua->inflight == 0)
        g_live_cv.notify_all();
}

// ---------------------------------------------------------------- options set by the service

int sipua_set_opt(int option, const void* value, int size)
{
    if (!value)
        return -1;
    switch (option) {
    case 1:
        if (size >= int(sizeof(int)))
            sip_stack_external_info_set_video_capacity(*static_cast<const int*>(value));
        break;
    case 2:
        if (size >= int(sizeof(sip_network_t)))
            sip_stack_external_info_set_network(static_cast<const sip_network_t*>(value));
        break;
    case 3:
        if (size >= int(sizeof(int)))
            sip_stack_external_info_set_big_data_ipc_method(*static_cast<const int*>(value));
        break;
    case 4:
        if (size >= int(sizeof(int)))
            sip_stack_external_info_set_cfg_read_method(*static_cast<const int*>(value));
        break;
    default: break;
    }
    return 0;
}

void sipua_set_ice_log(int level) { sice_set_log(level); }

void sip_eCore_msg_print(int on) { eCore_print_sip_msg(on); }

int dummy_cb(void*, sipua_handle, int, int, unsigned, const void*, int) { return 0; }

// ---------------------------------------------------------------- creation

int sipua_create(void* app, sipua_handle* out, const ua_cfg* cfg, int /*state*/)
{
    if (!out || !cfg)
        return -2;
    sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] sipua_create\n");
    auto* ua = new (std::nothrow) sipua_t;
    if (!ua) {
        countCreation(false);
        return -4;
    }
    ua->msg_private = app;
    ua->magic_num = SIPUA_MAGIC;
    ua->cfg = *cfg;
    ua->msg_callbacks = dummy_cb;
    {
        // Live from here: the services' callbacks during creation find it.
        std::lock_guard<std::mutex> guard(g_live_lock);
        g_live.insert(ua);
    }
    if (sipua_api_queue_init(&ua->api) != 0)
        return failCreate(ua, -4);
    // A creation that gives no object is reported as a failure, never as 0.
    if (cfg->max_line == 0)
        return failCreate(ua, -2);
    ua->sip_lines.reset(new (std::nothrow) sipua_line_t[cfg->max_line]);
    ua->line_ready.reset(new (std::nothrow) std::atomic<bool>[cfg->max_line]());
    if (!ua->sip_lines || !ua->line_ready)
        return failCreate(ua, -4);
    ua->call_layer = sipua_get_call_layer();
    if (ua->call_layer && ua->call_layer->attach) {
        ua->calls = ua->call_layer->attach(ua);
        if (!ua->calls)
            return failCreate(ua, -4);
    }
    ua->max_line_cnt = cfg->max_line;
    ua->default_registered_lid = -1;

    phone_cfg* phone = sipua_get_phone_cfg();
    core_set_reliable_protocol_timerAE_enable(phone->enable_reliable_protocol_timerAE);
    core_set_default_t1(phone->default_T1);
    core_set_default_t2(phone->default_T2);
    core_set_default_t4(phone->default_T4);
    core_set_escape_pound(phone->escape_pound);
    core_set_unescape_char(phone->enable_unescape_char);
    core_set_ssl_cipher_list(phone->ssl_cipher_list);
    core_set_ssl_version(core_cfg_ssl_version_to_ssl_version(phone->ssl_version));
    // Message printing is left as the settings have it (sip_eCore_msg_print).

    const sip_network_t* net = sip_network_get();
    std::string dns[2] = {ip4Text(net->dns[0]), ip4Text(net->dns[1])};

    bfcp_cfg_t bfcp{};
    for (int i = 0; i < 2; ++i)
        snprintf(bfcp.dns[i], sizeof bfcp.dns[i], "%s", dns[i].c_str());
    snprintf(bfcp.stun_server, sizeof bfcp.stun_server, "%s", phone->stun_server);
    bfcp.stun_port = uint16_t(phone->stun_port);
    bfcp.stun_ka_interval = uint16_t(phone->stun_ka_interval);
    bfcp_init(&bfcp, bfcp_cb, ua);
    ua->fecc_mgr = FECC_init(fecc_cb, ua);

    // The ICE service copies every text and credential while it loads.
    sice_cfg_t ice{};
    ice.max_host_cands = -1;
    ice.af = SICE_AF_INET;
    for (int i = 0; i < 2; ++i)
        ice.dns_server[i] = dns[i].empty() || dns[i] == "0.0.0.0" ? nullptr : dns[i].c_str();
    ice.ka_interval = phone->stun_ka_interval;
    ice.dscp = uint8_t(phone->rtp_dscp);
    if (phone->enableSTUN) {
        ice.stun_server = phone->stun_server;
        ice.stun_port = uint16_t(phone->stun_port);
    }
    if (phone->turn_enable) {
        ice.turn_server = phone->turn_server;
        ice.turn_port = uint16_t(phone->turn_port);
        ice.turn_user.ptr = const_cast<char*>(phone->turn_username);
        ice.turn_user.slen = pj_ssize_t(strnlen(phone->turn_username, sizeof phone->turn_username));
        ice.turn_pwd.ptr = const_cast<char*>(phone->turn_password);
        ice.turn_pwd.slen = pj_ssize_t(strnlen(phone->turn_password, sizeof phone->turn_password));
        ice.turn_tcp_port = uint16_t(phone->turn_tcp_port);
        ice.turn_tcp_enable = phone->turn_tcp_enable;
    }
    if (sice_init() != 0)
        return failCreate(ua, -1);
    ua->holds_ice_service = true;
    sice_load_cfg(&ice);
    if (phone->enable_ice_log && phone->log_level >= 6)
        sice_set_log(phone->log_level);

    const char* servers[2] = {dns[0].c_str(), dns[1].c_str()};
    ua->holds_dns_service = sipua_dns_init(phone->dns_time_out, phone->dns_tries,
                                           phone->dns_transport_type != 0, servers, 2) == 0;
    sipua_dns_set_phone_options({phone->dns_auto_refresh, phone->naptr_ignore_port});
    ua->holds_stun_client = sip_stun_client_init(phone->stun_ka_interval) == 0;

    sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] local addr mode = %d\n", phone->local_addr_mode);
    const int mode = phone->local_addr_mode;
    const int families[2] = {AF_INET, AF_INET6};
    for (int i = 0; i < 2; ++i) {
        const bool wanted = i == 0 ? (mode == 0 || mode == 2) : (mode == 1 || mode == 2);
        if (wanted && sipua_ecore_init(ua, families[i], cfg, phone) != 0)
            sip_log(SIP_LOG_SIP, SIP_LOG_WARNING, "%s", kEcoreFailLog[i]);
    }
    if (!ua->s_eCores[0] && !ua->s_eCores[1]) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] address init fail ip_address_mode=%d\n", mode);
        return failCreate(ua, -1);
    }

    sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] sipua build udp port...\n");
    buildPortPool(&ua->rtp_cfg, &phone->min_udp_port, &phone->max_udp_port, true);
    sip_log(SIP_LOG_SIP, SIP_LOG_NOTICE, "[SIP] sipua build tcp port...\n");
    buildPortPool(&ua->tcp_cfg, &phone->min_tcp_port, &phone->max_tcp_port, false);
    sip_log(SIP_LOG_SIP, SIP_LOG_INFO, "[SIP] sipua create use udp port base:%d, tcp port base:%d\n",
            ua->rtp_cfg.next_port, ua->tcp_cfg.next_port);

    sipua_timer_container_init(&ua->ua_timers);
    // Every configured server is a trusted peer, whatever it resolves to.
    sipua_dns_clear_trusted_servers();
    if (pthread_create(&ua->s_thread, nullptr, sipua_thread_execute, ua) != 0) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] pthread_create error\n");
        return failCreate(ua, -1);
    }
    ua->thread_started = true;
    *out = ua;
    countCreation(true);
    return 0;
}

int sipua_ecore_init(sipua_t* ua, int family, const ua_cfg* cfg, phone_cfg* phone)
{
    const int slot = slotOf(family);
    if (!ua || slot < 0)
        return -2;
    if (ua->s_eCores[slot])
        return 0;
    eCore_t* core = eCore_malloc();
    if (!core) {
        sip_log(SIP_LOG_SIP, SIP_LOG_ERROR, "[SIP] malloc error\n");
        return -4;
    }
    auto fail = [&](const char* why) {
        sip_log(SIP_LOG_SIP, SIP_LOG_WARNING, "%s", why);
        eCore_quit(core);
        delete core;
        ua->s_eCores[slot] = nullptr;
        return -1;
    };
    if (eCore_init(core) != 0)
        return fail("[SIP] init error\n");
    fillTlsContext(core, phone);
    eCore_set_option(core, 16, &phone->tcp_random_port);
    eCore_set_option(core, 17, &phone->tls_random_port);
    eCore_set_option(core, 15, &phone->dscp);
    eCore_set_option(core, 18, &phone->send_response_by_request);
    eCore_set_option(core, 19, &phone->tls_check_ca);
    eCore_set_option(core, 20, &phone->listen_adaptive);
    eCore_set_option(core, 21, &phone->call_release_time_out);
    eCore_set_option(core, 22, &phone->max_header_fields);
    eCore_set_user_agent(core, phone->user_agent);

    core->cb_alloc_cid = ua->call_layer ? ua->call_layer->alloc_cid : nullptr;
    eCore_set_cbsipua_option(core, sipua_get_option, sipua_set_option, ua);
    core->cb_sip_message = sipua_msg_cb;
    core->cb_bind_range_port = sipua_sock_bind_range_port;
    core->cb_transaction_wakeup = sipua_transaction_wakeup;
    core->cb_cancel_dns = sipua_transaction_cancel_dns;
    core->cb_data_recvfrom = [](void* stun, const char* data, int len, const char* host, int port) {
        return sip_stun_on_data_recvfrom(stun, data, len, host, port);
    };
    core->cb_start_stun_query = sipua_start_stun_query;
    core->proto_family = family;
    ua->s_eCores[slot] = core;
    phone->enable_listen_in_peer_localip = 1;

    const std::string local = localAddress(family);
    const char* addr = local.empty() ? nullptr : local.c_str();
    // The ports the other family listens on already, when it did.
    int port = ua->cfg.sip_port ? ua->cfg.sip_port : (cfg->sip_port ? cfg->sip_port : 5060);
    int tlsPort = ua->cfg.sips_port ? ua->cfg.sips_port : (cfg->sips_port ? cfg->sips_port : 5061);
    if (!sipPortsFree(family, local, port, tlsPort))
    {
        // Another program holds them (often another SIP client on this
        // machine): the next free pair above, so that the accounts still
        // register, with their contact on the ports taken.
        constexpr int kTries = 50;
        for (int step = 1; step <= kTries; ++step)
        {
            const int p = port + 2 * step, t = tlsPort + 2 * step;
            if (p > 65535 || t > 65535)
                break;
            if (sipPortsFree(family, local, p, t))
            {
                sip_log(SIP_LOG_SIP, SIP_LOG_WARNING,
                        "[SIP] port %d or %d is taken by another program: listening on %d and %d\n", port,
                        tlsPort, p, t);
                port = p;
                tlsPort = t;
                break;
            }
        }
    }
    if (eCore_listen_addr(core, IPPROTO_UDP, addr, port, family, 0) != 0 ||
        eCore_listen_addr(core, IPPROTO_TCP, addr, port, family, 0) != 0 ||
        eCore_listen_addr(core, IPPROTO_TCP, addr, tlsPort, family, 1) != 0)
        return fail("[SIP] listen_addr error\n");
    ua->cfg.sip_port = uint16_t(port);
    ua->cfg.sips_port = uint16_t(tlsPort);
    ++ua->eCore_active_cnt;
    sip_phone_ctx_get()->eCore_active[slot] = 1;
    return 0;
}

// ---------------------------------------------------------------- destruction

int sipua_destroy_checked(sipua_handle handle)
{
    {
        std::unique_lock<std::mutex> guard(g_live_lock);
        if (!handle || !g_live.erase(handle))
            return -2;
        // Calls from other threads that already hold the agent finish first.
        auto* ua = static_cast<sipua_t*>(handle);
        g_live_cv.wait(guard, [ua] { return ua->inflight == 0; });
    }
    auto* ua = static_cast<sipua_t*>(handle);
    ua->stop_ua = 1;
    // The agent's thread may be asleep with nothing timed: wake it to stop.
    sipua_wakeup_api_event(&ua->api);
    if (ua->thread_started) {
        pthread_join(ua->s_thread, nullptr);
        ua->thread_started = false;
    }
    // The DNS service is shared: this agent's lookups leave it first, and it
    // stops with its last user.
    sipua_transaction_cancel_lookups(ua);
    if (ua->holds_dns_service)
        sipua_dns_destroy();
    ua->holds_dns_service = false;
    sipua_dns_clear_trusted_servers();
    sipua_dsskey_destroy(ua);
    sipua_timer_container_exit(&ua->ua_timers);
    sipua_api_queue_exit(&ua->api);
    // Every call ends with its resources while the instances still run.
    if (ua->calls && ua->call_layer && ua->call_layer->release_calls) {
        sipua_lock(ua, nullptr);
        ua->call_layer->release_calls(ua, ua->calls);
        sipua_unlock(ua, nullptr);
    }
    ua->calls = nullptr;
    for (int slot = 0; slot < 2; ++slot) {
        eCore_t* core = ua->s_eCores[slot];
        if (!core)
            continue;
        // The instance's thread reads its first query handle without the
        // lock for every datagram it receives (udp_tl_read_message), and
        // publishes the handles when it starts its queries: they are taken
        // and freed once that thread has ended and before the instance is
        // cleared, so without the lock (the STUN service's thread may be
        // inside a callback that waits for its own lock).
        eCore_stop_thread(core);
        for (void*& handle_ : core->stun_query) {
            sip_stun_handle_free(handle_);
            handle_ = nullptr;
        }
        eCore_quit(core);
        delete core;
        ua->s_eCores[slot] = nullptr;
        sip_phone_ctx_get()->eCore_active[slot] = 0;
    }
    sipua_transaction_drop_lookups(ua);
    bfcp_exit();
    if (ua->fecc_mgr)
        FECC_exit(ua->fecc_mgr);
    ua->fecc_mgr = nullptr;
    if (ua->sip_lines)
        for (int i = 0; i < ua->max_line_cnt; ++i) {
            if (ua->line_ready)
                ua->line_ready[i].store(false);
            sipua_free_line(&ua->sip_lines[i]);
        }
    ua->sip_lines.reset();
    free(ua->ref);
    ua->ref = nullptr;
    ua->magic_num = 0;
    const bool iceService = ua->holds_ice_service, stunClient = ua->holds_stun_client;
    delete ua;
    // Shared with the process's other agents: stopped with the last of them.
    if (iceService)
        sice_exit();
    if (stunClient)
        sip_stun_client_exit();
    return 0;
}

int sipua_destroy(sipua_handle ua) { return sipua_destroy_checked(ua); }

int sipua_set_callbacks(sipua_handle handle, sipua_evt_cb callback)
{
    sipua_ref ua(handle);
    if (!ua)
        return -2;
    ua->msg_callbacks = callback ? callback : dummy_cb;
    return 0;
}

int sipua_set_alloc_cid_cb(sipua_handle handle, sipua_alloc_cid_cb allocator)
{
    sipua_ref ua(handle);
    if (!ua)
        return -2;
    // The core's allocator hook stays the call layer's; the call layer asks
    // the service's allocator through the agent.
    ua->alloc_cid = allocator;
    return 0;
}

int sipua_lock(sipua_t* ua, eCore_t* instance)
{
    if (instance)
        return eCore_lock(instance);
    if (!ua || ua->magic_num != SIPUA_MAGIC)
        return -2;
    int rc = 0;
    for (eCore_t* core : ua->s_eCores)
        if (core)
            rc += eCore_lock(core);
    return rc;
}

int sipua_unlock(sipua_t* ua, eCore_t* instance)
{
    if (instance)
        return eCore_unlock(instance);
    if (!ua || ua->magic_num != SIPUA_MAGIC)
        return -2;
    int rc = 0;
    for (int slot = 1; slot >= 0; --slot)
        if (ua->s_eCores[slot])
            rc += eCore_unlock(ua->s_eCores[slot]);
    return rc;
}

// ---------------------------------------------------------------- events upward

int sipua_report(sipua_t* ua, int lid, int lparam, unsigned message, const void* data, int size)
{
    if (!ua)
        return -2;
    sipua_evt_cb cb = ua->msg_callbacks.load();
    return cb ? cb(ua->msg_private, ua, lid, lparam, message, data, size) : 0;
}

int sipua_report_api_event(sipua_t* ua, sipua_api_event_t* event)
{
    if (!ua || ua->magic_num != SIPUA_MAGIC) {
        sipua_api_event_free(event);
        return -2;
    }
    return sipua_api_event_add(&ua->api, event) == 0 ? 0 : -1;
}

namespace
{
bool callExists(sipua_t* ua, int cid)
{
    if (cid == 0)
        return false;
    CheckedLock guard(ua->calls_lock);
    return ua->calls && ua->call_layer && ua->call_layer->has_call && ua->call_layer->has_call(ua->calls, cid);
}
} // namespace

void bfcp_cb(int cid, int floor_state, void* user)
{
    // Runs on the BFCP worker: takes no instance lock (see the lock order).
    sipua_ref ref(user);
    sipua_t* ua = ref.get();
    if (!ua || !callExists(ua, cid))
        return;
    int state = -1;
    switch (floor_state) {
    case 0: state = 1; break;
    case 2: state = 2; break;
    case 1:
    case 3: state = 0; break;
    default: break;
    }
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO,
            "[%03d] SIP->UI cid:%d bfcp state:%d [0:close 1:local 2:remote] ====>>SIP_MSG_EXT_VIDEO_STATE\n", 0, cid,
            state);
    sipua_report(ua, 0, cid, SIP_MSG_EXT_VIDEO_STATE, &state, sizeof state);
}

void fecc_cb(int event, int cid, void* user, int* action)
{
    // Runs on the camera-control worker: takes no instance lock; the call is
    // looked up under the call table's lock, as for floor events.
    sipua_ref ref(user);
    sipua_t* ua = ref.get();
    if (!ua || !callExists(ua, cid))
        return;
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] SIP->UI cid:%d fecc ev:%d action:%d ====>>SIP_MSG_FECC_CAMERA\n", 0, cid,
            event, action ? *action : 0);
    sipua_report(ua, 0, cid, unsigned(SIP_MSG_FECC_CAMERA_START) + unsigned(event), action, action ? int(sizeof *action) : 0);
}

// ---------------------------------------------------------------- the core's questions

void sipua_msg_cb(eCore_t*, core_message_t* msg, int received, const char*, int, int)
{
    if (msg && received)
        msg->received = 1;
}

int sipua_set_option(eCore_t* instance, int id, void* a, void* b, void* c)
{
    if (id != ECORE_OPT_SET_LEARNED_ADDRESS)
        return 0;
    sipua_line_t* line = lineOf(instance, lidArg(a));
    if (!line || !line->cfg || (line->cfg->enable_rport != 2 && line->cfg->enable_rport != 3))
        return 0;
    snprintf(line->learned_port, sizeof line->learned_port, "%.9s", b ? static_cast<const char*>(b) : "");
    snprintf(line->learned_addr, sizeof line->learned_addr, "%.63s", c ? static_cast<const char*>(c) : "");
    return 0;
}

// Answers go to `b`; text answers to the buffer `b` whose size (a size_t) is
// at `c`. `a` carries the question's argument (mostly a pointer to the line id).
int sipua_get_option(eCore_t* instance, int id, void* a, void* b, void* c)
{
    sipua_t* ua = uaOf(instance);
    if (!ua || id < 1 || id > 60)
        return 0;
    const phone_cfg* phone = sipua_get_phone_cfg();
    auto cfgOf = [&](int lid) -> const line_cfg* {
        sipua_line_t* line = sipua_line_get(ua, lid);
        return line ? line->cfg : nullptr;
    };
    switch (id) {
    case ECORE_OPT_MESSAGE_LINE: {
        auto* ld = static_cast<linedata_t*>(b);
        if (!ld)
            return 0;
        int server = -1;
        sipua_line_t* line = sipua_find_line(instance, static_cast<const core_message_t*>(a), &server);
        if (line && line->cfg) {
            sipua_line_fill_linedata(line, ld);
            if (server >= 0) {
                ld->server_idx = server;
                ld->transport = line->server_info[server].transport;
            }
        } else {
            ld->lid = -1;
        }
        return 0;
    }
    case ECORE_OPT_SERVER_TYPE:
        if (sipua_line_t* line = sipua_line_get(ua, lidArg(a)))
            putInt(b, line->server_type);
        return 0;
    case ECORE_OPT_AUTH_USER_NAME: {
        const int lid = lidArg(a);
        if (const line_cfg* cfg = cfgOf(lid); cfg && lid != phone->ip_line_id)
            putText(b, c, cfg->user_name);
        return 0;
    }
    case ECORE_OPT_REREGISTER_AUTH:
        if (const line_cfg* cfg = a ? cfgOf(static_cast<const linedata_t*>(a)->lid) : nullptr)
            putInt(b, cfg->re_register_auth);
        return 0;
    case ECORE_OPT_RPORT:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->enable_rport);
        return 0;
    case ECORE_OPT_LINE_REGISTERED:
        if (sipua_line_t* line = a ? sipua_line_get(ua, static_cast<const linedata_t*>(a)->lid) : nullptr)
            putInt(b, line->status == SIPUA_LINE_STATUS_REGISTERED ? 1 : 0);
        return 0;
    case ECORE_OPT_SUB_REFRESH_MARGIN:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->sub_refresh_before_expire);
        return 0;
    case ECORE_OPT_PROXY_REQUIRE:
        putText(b, c, "");
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putText(b, c, cfg->proxy_requred);
        return 0;
    case ECORE_OPT_USER_AGENT: {
        putText(b, c, "");
        const line_cfg* cfg = cfgOf(lidArg(a));
        if (cfg && cfg->user_agent_ext[0]) {
            const std::string text =
                std::string(instance->user_agent ? instance->user_agent : "") + " " + cfg->user_agent_ext;
            putText(b, c, text.c_str());
        }
        return 0;
    }
    case ECORE_OPT_TRUSTED_PEER: {
        int* trusted = static_cast<int*>(b);
        if (!trusted)
            return 0;
        if (!trustEveryMessageChecked(phone) && *trusted == 0)
        {
            *trusted = 1;
            return 0;
        }
        *trusted = isTrustedHost(ua, instance, static_cast<const char*>(a),
                                 static_cast<const eCore_peer_source_t*>(c))
                       ? 1
                       : 0;
        return 0;
    }
    case ECORE_OPT_CALLID_WITHOUT_IP:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->callid_without_ip_addr);
        return 0;
    case ECORE_OPT_CALLID_TYPE:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->callid_type);
        return 0;
    case ECORE_OPT_CALLID_MAC: putText(b, c, lidArg(a) != 0 ? phone->mac : phone->mac_no_colon); return 0;
    case ECORE_OPT_LOCAL_ADDRESS: putText(b, c, localAddress(lidArg(a) == AF_INET6 ? AF_INET6 : AF_INET).c_str()); return 0;
    case ECORE_OPT_NAT_TYPE:
        if (sipua_line_t* line = sipua_line_get(ua, lidArg(a)))
            putInt(b, line->nat_type);
        return 0;
    case ECORE_OPT_IP_LINE: putInt(b, phone->ip_line_id); return 0;
    case ECORE_OPT_CSEQ_CHECK:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->enable_cseq_check);
        return 0;
    case ECORE_OPT_TOTAG_CHECK:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->enable_totag_check);
        return 0;
    case ECORE_OPT_XOR_ENCRYPT:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->enable_xor_encrypt);
        return 0;
    case ECORE_OPT_TLS_SIPS:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->enable_tls_sips);
        return 0;
    case ECORE_OPT_AUTO_REINVITE: {
        // The core's retry of a re-INVITE answered 491: the call layer sends
        // it again with the call's hold state.
        const int cid = b ? *static_cast<const int*>(b) : -1;
        int hold = -1;
        if (ua->call_layer && ua->call_layer->call_hold && ua->calls) {
            CheckedLock guard(ua->calls_lock);
            hold = ua->call_layer->call_hold(ua->calls, cid);
        }
        if (hold >= 0) {
            sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "auto reinvite call, hold:%d\n", hold);
            sipua_report_api_msg(ua, lidArg(a), cid, 6, &hold, int(sizeof hold), 0);
        }
        return 0;
    }
    case ECORE_OPT_LEARNED_ADDRESS:
        if (sipua_line_t* line = sipua_line_get(ua, lidArg(a)); line && line->learned_addr[0] && line->learned_port[0]) {
            if (b)
                snprintf(static_cast<char*>(b), sizeof line->learned_addr, "%s", line->learned_addr);
            if (c)
                snprintf(static_cast<char*>(c), sizeof line->learned_port, "%s", line->learned_port);
        }
        return 0;
    case ECORE_OPT_CONTACT_LINE_PARAM:
        if (sipua_line_t* line = sipua_line_get(ua, lidArg(a)); line && line->cfg) {
            putInt(b, line->cfg->contact_take_line_param);
            if (c && line->server_idx >= 0)
                snprintf(static_cast<char*>(c), sizeof line->server_info[0].reg_line, "%s",
                         line->server_info[line->server_idx].reg_line);
        }
        return 0;
    case ECORE_OPT_ASSOCIATED_URI_MATCH: {
        const auto* acc = static_cast<const eCore_account_check_t*>(a);
        sipua_line_t* line = acc ? sipua_line_get(ua, acc->lid) : nullptr;
        if (!line || line->associated_uris.empty()) {
            putInt(b, 1);
            return 0;
        }
        const osip_uri_t* from = acc->url;
        if (!from || !from->scheme) {
            putInt(b, 0);
            return 0;
        }
        int match = 0;
        for (const std::string& uri : line->associated_uris)
            if (associatedUriMatches(from, uri.c_str())) {
                match = 1;
                break;
            }
        if (!match)
            sip_log(SIP_LOG_DLG, SIP_LOG_WARNING, "No match V4B tag uri\n");
        putInt(b, match);
        return 0;
    }
    case ECORE_OPT_STATIC_NAT_TYPE: putInt(b, phone->static_nat_effect_type); return 0;
    case ECORE_OPT_SERVER_FAILBACK: {
        const int* args = static_cast<const int*>(a);
        sipua_line_t* line = args ? sipua_line_get(ua, args[0]) : nullptr;
        int on = 0;
        if (line && line->cfg && args[1] >= 0 && args[1] < 3)
            on = line->cfg->server[args[1]].reregister_on && line->cfg->server[args[1]].failback_mode ? 1 : 0;
        putInt(b, on);
        return 0;
    }
    case ECORE_OPT_SUB_REFRESH_RANDOM: putInt(b, phone->sub_refresh_random); return 0;
    case ECORE_OPT_TCP_KEEPALIVE:
        if (int* out = static_cast<int*>(b)) {
            out[0] = phone->tcp_keepalive_send_by_protocol;
            out[1] = phone->tcp_keepalive_idle_interval;
            out[2] = phone->tcp_keepalive_no_resp_interval;
            out[3] = phone->tcp_keepalive_retry_count;
        }
        return 0;
    case ECORE_OPT_RURI_TRANSPORT: {
        int value = phone->request_uri_with_transport;
        if (const line_cfg* cfg = cfgOf(lidArg(a)); cfg && cfg->request_uri_with_transport >= 0)
            value = cfg->request_uri_with_transport;
        putInt(b, value);
        return 0;
    }
    case ECORE_OPT_TLS_DEFAULT_PORT: putInt(b, phone->tls_use_default_port); return 0;
    case ECORE_OPT_CONTACT_EXT:
        if (b)
            *static_cast<const char**>(b) = phone->contact_ext_param;
        return 0;
    case ECORE_OPT_SESSION_ROLE:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->sess_role);
        return 0;
    case ECORE_OPT_SESSION_EXPIRES:
        if (const line_cfg* cfg = cfgOf(lidArg(a)))
            putInt(b, cfg->session_expire);
        return 0;
    case ECORE_OPT_REG_CONTACT_EXT:
        if (b)
            *static_cast<const char**>(b) = phone->reg_contact_ext_param;
        return 0;
    case ECORE_OPT_EMPTY_PASSWORD_AUTH: putInt(b, phone->create_authinfo_with_empty_passwd); return 0;
    case ECORE_OPT_VIA_ALIAS: putInt(b, phone->use_alias); return 0;
    case ECORE_OPT_STATIC_NAT_ADDR: putText(b, c, phone->static_nat_addr); return 0;
    case ECORE_OPT_DEST_ALLOWED: {
        struct dest_t
        {
            const char* host;
            int port;
            int lid;
            int server_idx;
        };
        const auto* d = static_cast<const dest_t*>(a);
        int allowed = 1;
        sipua_line_t* line = d ? sipua_line_get(ua, d->lid) : nullptr;
        if (line && line->cfg && d->server_idx >= 0 && d->server_idx < 3) {
            const ser_cfg& s = line->cfg->server[d->server_idx];
            const sipua_force_addr_t& f = line->server_info[d->server_idx].force_addr;
            if (s.failback_mode && s.reregister_on && s.only_signal_with_registered && f.addr[0] &&
                (!d->host || strcasecmp(d->host, f.addr) != 0 || d->port != f.port))
                allowed = 0;
        }
        putInt(b, allowed);
        return 0;
    }
    case ECORE_OPT_REQUEST_FILTER: {
        const auto* msg = static_cast<const core_message_t*>(a);
        if (!msg || !msg->sip || !msg->sip->sip_method)
            return 0;
        const char* method = msg->sip->sip_method;
        int digest = listContains(phone->request_validation_digest_list, method) ? 1 : 0;
        int source = listContains(phone->request_validation_source_list, method) ? 1 : 0;
        // Fully on, every message's host was checked as it came in; a
        // request that opens a dialog is checked again here, with its port.
        if (trustEveryMessageChecked(phone))
            source = hasToTag(msg->sip) ? 0 : 1;
        if (core_msg_is_method(msg, "SUBSCRIBE") || core_msg_is_method(msg, "NOTIFY")) {
            osip_header_t* event = nullptr;
            osip_message_header_get_byname(msg->sip, "event", 0, &event);
            if (event && event->hvalue && phone->request_validation_event[0] &&
                !strcasestr(phone->request_validation_event, event->hvalue))
                digest = source = 0;
        }
        // While an account is registered, a host other than its servers opens
        // no dialog with us; requests inside our dialogs carry a To tag.
        if (phone->check_trust_host == SIP_TRUST_HOST_WHILE_REGISTERED && !hasToTag(msg->sip) &&
            anyLineRegistered(ua))
            source = 1;
        putInt(b, digest);
        putInt(c, source);
        return 0;
    }
    case ECORE_OPT_FILTER_REALM: putText(b, c, phone->request_validation_digest_realm); return 0;
    case ECORE_OPT_SIP_INSTANCE:
        if (sipua_line_t* line = sipua_line_get(ua, lidArg(a)); line && line->instance_id && b) {
            char text[96];
            snprintf(text, sizeof text, "\"<urn:uuid:%s>\"", line->instance_id);
            *static_cast<char**>(b) = osip_strdup(text);
        }
        return 0;
    case ECORE_OPT_PUBLIC_GRUU:
        if (sipua_line_t* line = sipua_line_get(ua, lidArg(a)); line && b)
            *static_cast<const char**>(b) = line->gruu;
        return 0;
    default: return 0;
    }
}
