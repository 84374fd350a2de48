// Subscriptions of a cloud service line: control actions, the conference
// factory URI and the NAT traversal servers that feed the ICE service.
#include "sipua_selvar.h"

#include "pgxml.h"
#include "sip_ice.h"
#include "sip_log.h"
#include "sipua_dns.h"
#include "sipua_message.h"
#include "sipua_sub.h"
#include "sipua_utils.h"

#include <openssl/evp.h>
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace
{
using docPtr = std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)>;

constexpr const char* kControlType = "application/selvar-control+xml";
constexpr const char* kControlBody = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<controlGroupList>\r\n"
                                     "<controlGroup name=\"deviceControl\"/>\r\n<controlGroup name=\"configControl\"/>\r\n"
                                     "<controlGroup name=\"noticeControl\"/>\r\n</controlGroupList>\r\n";
constexpr const char* kProvisioningType = "application/selvar-provisioning+xml";
constexpr const char* kProvisioningBody = "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?> \r\n<provisionGroupList>\r\n"
                                          "<provisionGroup name=\"serverConfiguration\"/>\r\n</provisionGroupList>\r\n";
constexpr int kGuardMs = 30000;
constexpr int kFactoryRefreshMs = 3600000;
constexpr int kFactoryExpires = 3600;
constexpr int kNatExpires = 1200;
constexpr size_t kNoticeLimit = 4096;

pgxml_node node(void* p) { return static_cast<pgxml_node>(p); }

bool sameName(const char* a, const char* b) { return a && b && strcasecmp(a, b) == 0; }

const char* childText(pgxml_node parent, const char* name)
{
    pgxml_node child = parent ? pgxml_node_child_by_name(parent, name) : nullptr;
    return child ? pgxml_node_text(child) : "";
}

// Base64 text decoded, or empty when it is not Base64.
std::string base64Decode(const char* text)
{
    const size_t n = text ? strlen(text) : 0;
    if (n == 0 || n % 4 != 0)
        return "";
    std::string out(n / 4 * 3, '\0');
    const int written = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                        reinterpret_cast<const unsigned char*>(text), int(n));
    if (written < 0)
        return "";
    size_t pad = 0;
    while (pad < 2 && text[n - 1 - pad] == '=')
        ++pad;
    out.resize(size_t(written) - pad);
    return out;
}

bool registered(const sipua_line_t* line)
{
    return line && line->cfg && line->status == SIPUA_LINE_STATUS_REGISTERED;
}

std::string defaultTo(const sipua_line_t* line)
{
    char to[512] = {};
    sipua_build_default_to_string(line, line->cfg->user_name, to, sizeof to);
    return to;
}

void removeOfKind(eCore_t* core, int lid, int kind)
{
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub;) {
        eCore_subscribe_t* next = sub->next;
        if (sub->linedata.lid == lid && sub->msgtype == kind)
            eCore_subscribe_remove(core, sub->s_id);
        sub = next;
    }
}

// Replaces the timer of a slot on the line's timer list 0.
void rearm(sipua_t* ua, eCore_t* core, sipua_line_t* line, int* slot, int ms, sipua_timer_cb handler)
{
    if (*slot > 0)
        sipua_timer_destory(&line->timers[0], *slot);
    *slot = sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, ms, line->lid, -1, nullptr, handler);
}

// The control and NAT NOTIFYs act on the NOTIFY request itself, never on an
// answer event.
bool isNotifyEvent(const eCore_event_t* event)
{
    return event && event->type == ECORE_SUBSCRIPTION_NOTIFY && event->request &&
           core_msg_is_method(event->request, "NOTIFY");
}

void postAction(sipua_t* ua, int lid, void* action, unsigned message, const char* what)
{
    sipua_selvar_action_record_t record{};
    record.kind = 4;
    int low = 0;
    int high = 0;
    if (sscanf(childText(node(action), "randomTime"), "%d-%d", &low, &high) == 2) {
        record.random_min = low;
        record.random_max = high;
    }
    record.force = sameName(childText(node(action), "force"), "true") ? 1 : 0;
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] %s randomtime=%d-%d, force=%d\n", lid, what, record.random_min,
            record.random_max, record.force);
    sipua_report(ua, lid, 0, message, &record, int(sizeof record));
}

const selvar_action_row_t kDeviceControl[] = {{"reRegister", selvar_control_action_re_register_handler},
                                              {"reboot", selvar_control_action_reboot_handler}};
const selvar_action_row_t kConfigControl[] = {{"turnRefresh", selvar_control_action_turn_refresh_handler}};
const selvar_action_row_t kNoticeControl[] = {{"notice", selvar_control_action_notice_handler}};

// ---- lookups of NAT servers, found again by id so a line freed meanwhile is
// never touched. Callbacks come on the agent thread.
struct natLookup
{
    sipua_line_t* line;
    sipua_selvar_nat_info_t info;
    std::string turnAddr;
    std::string stunAddr;
    int pending = 0;
};
std::mutex g_lookupsLock;
std::map<uintptr_t, std::unique_ptr<natLookup>> g_lookups;  // by id
uintptr_t g_nextLookup = 0;

void loadIce(natLookup& l)
{
    sipua_line_t* line = l.line;
    // The template of a cloud line's NAT configuration.
    sice_cfg_t cfg{};
    cfg.reserved0 = 2;
    cfg.max_host_cands = 16;
    cfg.regular_nomination = 1;
    cfg.turn_tcp_enable = 0;
    cfg.af = SICE_AF_INET;
    cfg.ka_interval = 30;
    cfg.dns_port[0] = 53;
    cfg.dns_port[1] = 53;
    cfg.stun_port = 3478;
    cfg.turn_port = 3478;
    cfg.turn_tcp_port = 443;
    cfg.dscp = uint8_t(sipua_get_phone_cfg()->rtp_dscp);
    if (l.info.has_stun) {
        cfg.stun_server = l.stunAddr.c_str();
        cfg.stun_port = uint16_t(l.info.stun.port);
    }
    if (l.info.has_turn) {
        cfg.turn_server = l.turnAddr.c_str();
        cfg.turn_port = uint16_t(l.info.turn.port);
        cfg.turn_user.ptr = l.info.turn_user.data();
        cfg.turn_user.slen = pj_ssize_t(l.info.turn_user.size());
        cfg.turn_pwd.ptr = l.info.turn_password.data();
        cfg.turn_pwd.slen = pj_ssize_t(l.info.turn_password.size());
    }
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] nat info: turn %s:%d, stun %s\n", line->lid, l.turnAddr.c_str(),
            l.info.turn.port, l.stunAddr.c_str());
    sice_load_cfg(&cfg);
    explicit_bzero(l.info.turn_password.data(), l.info.turn_password.size());
    explicit_bzero(l.info.turn_user.data(), l.info.turn_user.size());
}

// Takes the lookup out of the table when its last name is answered.
std::unique_ptr<natLookup> finishedLookup(uintptr_t id)
{
    std::lock_guard<std::mutex> guard(g_lookupsLock);
    auto it = g_lookups.find(id);
    if (it == g_lookups.end() || --it->second->pending > 0)
        return nullptr;
    std::unique_ptr<natLookup> done = std::move(it->second);
    g_lookups.erase(it);
    return done;
}

void natLookupAnswered(int status, void* user, std::vector<dnsutils_ip_t> ips)
{
    const uintptr_t token = reinterpret_cast<uintptr_t>(user);
    const uintptr_t id = token >> 1;
    {
        std::lock_guard<std::mutex> guard(g_lookupsLock);
        auto it = g_lookups.find(id);
        if (it == g_lookups.end())
            return;
        if (status == 0 && !ips.empty())
            ((token & 1) ? it->second->turnAddr : it->second->stunAddr) = ips.front().addr;
    }
    if (std::unique_ptr<natLookup> done = finishedLookup(id))
        loadIce(*done);
}

// A NAT traversal timer fired: its slot is free, the subscription starts again.
int restartNat(void* ua, void* core, int reason, int lid, const char* why)
{
    auto* agent = static_cast<sipua_t*>(ua);
    sipua_line_t* line = sipua_line_get(agent, lid);
    if (reason != SIPUA_TIMER_REASON_FIRED || !line)
        return 0;
    line->nat_info_timer_id = 0;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, why, line->lid);
    sipua_subscirbe_nat_traversal_info(agent, static_cast<eCore_t*>(core), line);
    return 0;
}
} // namespace

// ---------------------------------------------------------------- control

int sipua_selvar_control_start_subscribe(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!ua || !core || !registered(line))
        return -1;
    const std::string to = defaultTo(line);
    if (sipua_subscribe_find_by_remote_uri(ua, core, line->lid, SIPUA_SUB_SELVAR_CONTROL, line->cfg->user_name)) {
        sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] Selvar Control: subscribe exist!!\n", line->lid);
        return -1;
    }
    if (expires < 0)
        expires = line->cfg->subscribe_period > 0 ? line->cfg->subscribe_period : 1800;
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, line->lid, to.c_str(), "selvar-control", 0, kControlBody, &request, expires) != 0) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] Selvar Control: build subscribe failed\n", line->lid);
        return -1;
    }
    osip_message_set_content_type(request->sip, kControlType);
    osip_message_set_accept(request->sip, kControlType);
    sipua_subscribe_bind(request, SIPUA_SUB_SELVAR_CONTROL, selvar_control_on_recv_response,
                         selvar_control_on_recv_notify, selvar_control_re_subscribe_timer_handle);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_SELVAR_CONTROL);
}

void selvar_control_on_recv_response(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_subscribe_retry_failed(ua, core, event, "Selvar Control", selvar_control_re_subscribe_timer_handle);
}

int selvar_control_re_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    auto* agent = static_cast<sipua_t*>(ua);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        if (sipua_line_t* line = sipua_line_get(agent, wparam))
            sipua_selvar_control_start_subscribe(agent, static_cast<eCore_t*>(core), line, -1);
    return 0;
}

void selvar_control_group_handler(sipua_t* ua, eCore_t* core, int lid, void* group, const selvar_action_row_t* table,
                                  size_t count)
{
    const char* groupName = pgxml_node_attribute(node(group), "name");
    for (pgxml_node action = pgxml_node_child_by_name(node(group), "action"); action;
         action = pgxml_node_next_sibling_by_name(action, "action")) {
        const char* name = pgxml_node_attribute(action, "name");
        const selvar_action_row_t* row = nullptr;
        for (size_t i = 0; i < count && !row; ++i)
            if (sameName(table[i].name, name))
                row = &table[i];
        if (row)
            row->handler(ua, core, lid, action);
        else
            sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] control group '%s' unsupport action: %s\n", lid, groupName,
                    name);
    }
}

int sipua_selvar_control_run(sipua_t* ua, eCore_t* core, int lid, const char* body)
{
    docPtr doc(body && *body ? pgxml_load_buffer(body) : nullptr, pgxml_doc_close);
    pgxml_node request = doc ? pgxml_doc_child_by_name(doc.get(), "request") : nullptr;
    pgxml_node content = request ? pgxml_node_child_by_name(request, "body") : nullptr;
    pgxml_node list = content ? pgxml_node_child_by_name(content, "controlGroupList") : nullptr;
    int groups = 0;
    for (pgxml_node group = list ? pgxml_node_child_by_name(list, "controlGroup") : nullptr; group;
         group = pgxml_node_next_sibling(group)) {
        const char* name = pgxml_node_attribute(group, "name");
        if (sameName(name, "deviceControl"))
            selvar_control_group_handler(ua, core, lid, group, kDeviceControl, std::size(kDeviceControl));
        else if (sameName(name, "configControl"))
            selvar_control_group_handler(ua, core, lid, group, kConfigControl, std::size(kConfigControl));
        else if (sameName(name, "noticeControl"))
            selvar_control_group_handler(ua, core, lid, group, kNoticeControl, std::size(kNoticeControl));
        else {
            sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] unsupport control group: %s\n", lid, name);
            continue;
        }
        ++groups;
    }
    return groups;
}

void selvar_control_on_recv_notify(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!isNotifyEvent(event))
        return;
    char* body = sipua_message_body_text(event->request, nullptr);
    if (body)
        sipua_selvar_control_run(ua, core, event->linedata.lid, body);
    free(body);
}

void selvar_control_action_re_register_handler(sipua_t* ua, eCore_t*, int lid, void* action)
{
    postAction(ua, lid, action, SIP_CMD_RELOAD_ACCOUNT, "reload account");
}

void selvar_control_action_reboot_handler(sipua_t* ua, eCore_t*, int lid, void* action)
{
    postAction(ua, lid, action, SIP_CMD_REBOOT_PHONE, "reboot phone");
}

void selvar_control_action_turn_refresh_handler(sipua_t* ua, eCore_t*, int lid, void* action)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    sipua_selvar_nat_info_t info;
    sipua_selvar_read_servers(pgxml_node_child_by_name(node(action), "configGroup"), "configGroup", &info);
    sipua_selvar_load_nat_info(line, std::move(info));
}

void selvar_control_action_notice_handler(sipua_t* ua, eCore_t*, int lid, void* action)
{
    // One byte more than a notice may take tells a notice that does not fit:
    // a cut document is refused rather than passed on.
    std::vector<char> text(kNoticeLimit + 1, '\0');
    pgxml_node_to_buf(node(action), text.data(), int(text.size()));
    const size_t n = strnlen(text.data(), text.size());
    if (n >= kNoticeLimit) {
        sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] system notice too long, dropped\n", lid);
        return;
    }
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] system notice:[%s]\n", lid, text.data());
    sipua_report(ua, lid, 0, SIP_CMD_SYSTEM_NOTICE, text.data(), int(n + 1));
}

// ---------------------------------------------------------------- NAT servers

void sipua_selvar_read_servers(void* first, const char* groupName, sipua_selvar_nat_info_t* out)
{
    for (pgxml_node group = node(first); group; group = pgxml_node_next_sibling_by_name(group, groupName)) {
        const char* name = pgxml_node_attribute(group, "name");
        if (sameName(name, "TURN")) {
            out->has_turn = true;
            out->turn.host = childText(group, "Server");
            out->turn.port = atoi(childText(group, "UDPPort"));
            out->turn_user = base64Decode(childText(group, "Username"));
            out->turn_password = base64Decode(childText(group, "Password"));
            out->expires = atoi(childText(group, "Expires"));
        } else if (sameName(name, "STUN")) {
            out->has_stun = true;
            out->stun.host = childText(group, "Server");
            out->stun.port = atoi(childText(group, "UDPPort"));
        }
    }
}

int sipua_selvar_nat_refresh_ms(int expires)
{
    // Three quarters of the credentials' lifetime, held within a timer.
    if (expires <= 0 || expires > INT32_MAX / 45000)
        return 1350000;
    return expires * 45000;
}

void sipua_selvar_load_nat_info(sipua_line_t* line, sipua_selvar_nat_info_t info)
{
    if (!line)
        return;
    auto lookup = std::make_unique<natLookup>();
    lookup->line = line;
    lookup->info = std::move(info);
    struct name_t
    {
        const std::string* host;
        std::string* addr;
        int port;
        uintptr_t turn;
    } names[] = {{&lookup->info.turn.host, &lookup->turnAddr, lookup->info.turn.port, 1},
                 {&lookup->info.stun.host, &lookup->stunAddr, lookup->info.stun.port, 0}};
    std::vector<name_t> queries;
    for (const name_t& n : names) {
        if (n.host->empty())
            continue;
        if (spc_is_ip_address(n.host->c_str()))
            *n.addr = *n.host;
        else
            queries.push_back(n);
    }
    if (queries.empty()) {
        loadIce(*lookup);
        return;
    }
    uintptr_t id;
    {
        std::lock_guard<std::mutex> guard(g_lookupsLock);
        // A newer document of the line replaces one whose names are still out.
        for (auto it = g_lookups.begin(); it != g_lookups.end();)
            it = it->second->line == line ? g_lookups.erase(it) : std::next(it);
        id = ++g_nextLookup;
        // One more than the names: an answer that comes at once cannot finish
        // the lookup before every name has been asked.
        lookup->pending = int(queries.size()) + 1;
        g_lookups.emplace(id, std::move(lookup));
    }
    dnsutils_query_opt_t options;
    options.static_first = 1;
    options.family = 2;
    for (const name_t& q : queries)
        sipua_dns_query(q.host->c_str(), q.port > 0 ? q.port : 3478, 0, reinterpret_cast<void*>((id << 1) | q.turn),
                        natLookupAnswered, &options);
    if (std::unique_ptr<natLookup> done = finishedLookup(id))
        loadIce(*done);
}

void sipua_selvar_line_release(const sipua_line_t* line)
{
    std::lock_guard<std::mutex> guard(g_lookupsLock);
    for (auto it = g_lookups.begin(); it != g_lookups.end();)
        it = it->second->line == line ? g_lookups.erase(it) : std::next(it);
}

int sipua_subscirbe_nat_traversal_info(sipua_t* ua, eCore_t* core, sipua_line_t* line)
{
    if (!ua || !core || !line || !line->cfg)
        return -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Selvar : nat info sub start.\n", line->lid);
    removeOfKind(core, line->lid, SIPUA_SUB_NAT_INFO);
    rearm(ua, core, line, &line->nat_info_timer_id, kGuardMs, sipua_sub_nat_info_cb);
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, line->lid, defaultTo(line).c_str(), "X-FS-NAT-TRAVERSAL-INFO", 0, nullptr, &request,
                              kNatExpires) != 0)
        return -1;
    osip_message_set_accept(request->sip, "application/x-fs-turn-provisioning+xml");
    sipua_subscribe_bind(request, SIPUA_SUB_NAT_INFO, nat_traversal_info_on_recv_response,
                         nat_traversal_info_on_recv_notify, nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_NAT_INFO);
}

void nat_traversal_info_on_recv_response(sipua_t*, eCore_t*, eCore_event_t*) {}

void nat_traversal_info_on_recv_notify(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = event ? sipua_line_get(ua, event->linedata.lid) : nullptr;
    if (!line || !isNotifyEvent(event))
        return;
    char* body = sipua_message_body_text(event->request, nullptr);
    if (!body)
        return;
    sipua_selvar_nat_info_t info;
    {
        docPtr doc(pgxml_load_buffer(body), pgxml_doc_close);
        pgxml_node list = doc ? pgxml_doc_child_by_name(doc.get(), "provisionGroupList") : nullptr;
        sipua_selvar_read_servers(list ? pgxml_node_child_by_name(list, "provisionGroup") : nullptr, "provisionGroup",
                                  &info);
    }
    free(body);
    const int expires = info.expires;
    sipua_selvar_load_nat_info(line, std::move(info));
    rearm(ua, core, line, &line->nat_info_timer_id, sipua_selvar_nat_refresh_ms(expires),
          nat_traversal_subscribe_timer_handle);
}

int sipua_sub_nat_info_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartNat(ua, core, reason, wparam, "[%03d] Selvar : retry to get nat info.\n");
}

int nat_traversal_subscribe_timer_handle(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    return restartNat(ua, core, reason, wparam, "[%03d] Selvar : time to get new nat info.\n");
}

// ---------------------------------------------------------------- provisioning

int sipua_selvar_provisioning_sub(sipua_t* ua, eCore_t* core, sipua_line_t* line, int expires)
{
    if (!ua || !core || !registered(line))
        return -1;
    removeOfKind(core, line->lid, SIPUA_SUB_SELVAR_PROVISIONING);
    rearm(ua, core, line, &line->factory_uri_timer_id, kGuardMs, sipua_sub_factory_url_cb);
    sip_log(SIP_LOG_SUA, SIP_LOG_INFO, "[%03d] Selvar Conference factory uri: start subscribe\n", line->lid);
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, line->lid, defaultTo(line).c_str(), "selvar-provisioning", 0, kProvisioningBody,
                              &request, expires) != 0) {
        sip_log(SIP_LOG_SUA, SIP_LOG_ERROR, "[%03d] Selvar Conference factory uri: build subscribe failed\n",
                line->lid);
        return -1;
    }
    osip_message_set_accept(request->sip, kProvisioningType);
    osip_message_set_content_type(request->sip, kProvisioningType);
    sipua_subscribe_bind(request, SIPUA_SUB_SELVAR_PROVISIONING, selvar_sub_on_recv_response, selvar_sub_on_recv_notify,
                         nullptr);
    return eCore_subscribe_send_initial_request(core, request, nullptr, SIPUA_SUB_SELVAR_PROVISIONING);
}

void selvar_sub_on_recv_response(sipua_t*, eCore_t*, eCore_event_t* event)
{
    if (event && !event->response)
        sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] Selvar Conference factory uri: subscribe no response...\n",
                event->linedata.lid);
}

void selvar_sub_on_recv_notify(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_line_t* line = event ? sipua_line_get(ua, event->linedata.lid) : nullptr;
    if (!line)
        return;
    if (isNotifyEvent(event)) {
        char* body = sipua_message_body_text(event->request, nullptr);
        docPtr doc(body ? pgxml_load_buffer(body) : nullptr, pgxml_doc_close);
        free(body);
        pgxml_node list = doc ? pgxml_doc_child_by_name(doc.get(), "provisionGroupList") : nullptr;
        for (pgxml_node group = list ? pgxml_node_child_by_name(list, "provisionGroup") : nullptr; group;
             group = pgxml_node_next_sibling_by_name(group, "provisionGroup")) {
            if (!sameName(pgxml_node_attribute(group, "name"), "serverConfiguration"))
                continue;
            if (pgxml_node uri = pgxml_node_child_by_name(group, "conference-factory-uri")) {
                // A URI that does not fit its field is refused, never cut.
                const char* text = pgxml_node_text(uri);
                if (strlen(text) < sizeof line->conference_factory_uri)
                    snprintf(line->conference_factory_uri, sizeof line->conference_factory_uri, "%s", text);
                else
                    sip_log(SIP_LOG_SUA, SIP_LOG_WARNING, "[%03d] conference factory uri too long, kept the last\n",
                            line->lid);
            }
            break;
        }
        rearm(ua, core, line, &line->factory_uri_timer_id, kFactoryRefreshMs, factory_subscribe_timer_handle);
    }
    sipua_report(ua, line->lid, 0, SIP_MSG_SELVAR_FACTORY_URI, line->conference_factory_uri,
                 int(sizeof line->conference_factory_uri));
}

int sipua_sub_factory_url_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    auto* agent = static_cast<sipua_t*>(ua);
    sipua_line_t* line = sipua_line_get(agent, wparam);
    if (reason != SIPUA_TIMER_REASON_FIRED || !line)
        return 0;
    line->factory_uri_timer_id = 0;
    sipua_selvar_provisioning_sub(agent, static_cast<eCore_t*>(core), line, kFactoryExpires);
    return 0;
}

int factory_subscribe_timer_handle(void* ua, void* core, int timer_id, int reason, int timer_type, int wparam,
                                   int lparam, void* arg)
{
    return sipua_sub_factory_url_cb(ua, core, timer_id, reason, timer_type, wparam, lparam, arg);
}
