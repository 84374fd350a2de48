// Building requests and responses.
#include "eCore_build.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

int lid_or(const linedata_t* ld) { return ld && ld->lid >= 0 ? ld->lid : 255; }

// The transport named by text (any case), else the line's; -8 when unusable.
int pick_transport(eCore_t* core, const char* text, const linedata_t* ld)
{
    int id = eCore_transport_str2id(text);
    if (id < 0)
        id = ld ? ld->transport : 0;
    if (id < 0 || id > 3 || !core->eXtl_opened[id])
        return ECORE_ERR_NO_TRANSPORT;
    return id;
}

std::string local_host(eCore_t* core)
{
    char buf[128];
    return _eCore_guess_ip_for_via(core, core->proto_family, buf, sizeof buf) == 0 ? buf : "";
}

// The phone's Contact extension text (ECORE_OPT_CONTACT_EXT or ECORE_OPT_REG_CONTACT_EXT): the user agent
// hands a pointer to its own setting (never a copy into our buffer).
std::string contact_extension(eCore_t* core, eCore_option_t id, int lid)
{
    const char* text = nullptr;
    if (core->cb_get_option)
        core->cb_get_option(core, id, &lid, &text, nullptr);
    return text ? std::string(text, strnlen(text, 512)) : std::string();
}

// Puts port text and address (either may be empty) into the port and host
// of one URI or Via.
bool update_host_port(char*& p, char*& h, const char* port, const char* addr)
{
    bool changed = false;
    if (port[0] && (p ? strcmp(p, port) != 0 : strcmp(port, "5060") != 0)) {
        if (char* copy = osip_strdup(port)) {
            osip_free(p);
            p = copy;
            changed = true;
        }
    }
    if (addr[0] && (!h || strcmp(h, addr) != 0)) {
        if (char* copy = osip_strdup(addr)) {
            osip_free(h);
            h = copy;
            changed = true;
        }
    }
    return changed;
}

// Moves the header part of a URI ("?subject=hi&route=...") into the request.
void move_uri_headers(osip_message_t* req, osip_uri_t* uri)
{
    while (osip_list_size(&uri->url_headers) > 0) {
        auto* h = static_cast<osip_uri_header_t*>(osip_list_get(&uri->url_headers, 0));
        osip_list_remove(&uri->url_headers, 0);
        const char* name = h->gname ? h->gname : "";
        const char* value = h->gvalue ? h->gvalue : "";
        char* decoded = osip_strdup(value);
        __osip_uri_unescape(decoded);
        static const char* const dropped[] = {"from", "to", "call-id", "cseq", "via", "contact"};
        bool drop = false;
        for (const char* d : dropped)
            drop = drop || strcasecmp(name, d) == 0;
        if (!drop) {
            if (strcasecmp(name, "route") == 0)
                osip_message_set_route(req, decoded);
            else if (strcasecmp(name, "content-type") == 0)
                osip_message_set_content_type(req, decoded);
            else
                osip_message_set_header(req, name, decoded);
        }
        osip_free(decoded);
        osip_uri_header_free(h);
    }
}

void remove_method_param(osip_uri_t* uri)
{
    if (!uri)
        return;
    for (int i = 0; i < osip_list_size(&uri->url_params); ++i) {
        auto* p = static_cast<osip_uri_param_t*>(osip_list_get(&uri->url_params, i));
        if (p->gname && strcasecmp(p->gname, "method") == 0 && p->gvalue) {
            osip_list_remove(&uri->url_params, i);
            osip_uri_param_free(p);
            return;
        }
    }
}

void add_common_tail(eCore_t* core, core_message_t* msg, int lid)
{
    std::string proxy_require = eCore_get_option_text(core, ECORE_OPT_PROXY_REQUIRE, &lid, 64);
    if (!proxy_require.empty())
        osip_message_set_header(msg->sip, "Proxy-Require", proxy_require.c_str());
    std::string ua = eCore_get_option_text(core, ECORE_OPT_USER_AGENT, &lid, 512);
    if (!ua.empty())
        osip_message_set_user_agent(msg->sip, ua.c_str());
    else if (core->user_agent)
        osip_message_set_user_agent(msg->sip, core->user_agent);
}

const char* reason_of(int status, const core_message_t* req)
{
    if (status == 481 && core_msg_is_method(req, CORE_METHOD_NOTIFY))
        return "Subscription Does Not Exist";
    if (status == 202 && core_msg_is_method(req, CORE_METHOD_SUBSCRIBE))
        return "Accepted subscription";
    const char* r = osip_message_get_reason(status);
    if (r)
        return r;
    if (status == 303)
        return "See other";
    if (status == 101)
        return "Dialog Establishement";
    return "Unknown code";
}

// A request with its method, version and line data; -10 without a local address.
int start_request(eCore_t* core, const char* method, const linedata_t* ld, core_message_t** out)
{
    *out = nullptr;
    if (local_host(core).empty()) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  no default interface defined", lid_or(ld));
        return -10;
    }
    core_message_t* msg = core_message_new();
    if (!msg)
        return OSIP_NOMEM;
    if (ld)
        msg->linedata = *ld;
    osip_message_set_method(msg->sip, osip_strdup(method));
    osip_message_set_version(msg->sip, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(msg->sip, 0);
    *out = msg;
    return 0;
}

} // namespace

char* _eCore_malloc_new_random() { return _eCore_strdup_printf("%u", spc_build_random_number()); }

char* _eCore_malloc_new_random2(int flag, int value)
{
    if (flag)
        return _eCore_strdup_printf("%d_%u", value, spc_build_random_number());
    return _eCore_strdup_printf("%u", spc_build_random_number());
}

int eCore_generate_random(char* buf, int size)
{
    if (buf && size > 0)
        snprintf(buf, size_t(size), "%u", spc_build_random_number());
    return 0;
}

char* _eCore_build_callid(eCore_t* core, int lid)
{
    int form = eCore_get_option_int(core, ECORE_OPT_CALLID_TYPE, &lid, 0);
    char number[160];
    if (form == 2) {
        int zero = 0;
        std::string mac = eCore_get_option_text(core, ECORE_OPT_CALLID_MAC, &zero, 20);
        snprintf(number, 128, "%d_%u%s", lid, spc_build_random_number(), mac.c_str());
    } else if (form == 1) {
        // Ten characters: the line id, then letters and digits chosen by the
        // digits of one random number, then a last digit; never only zeros.
        for (;;) {
            std::string part = std::to_string(lid);
            unsigned r = spc_build_random_number();
            while (part.size() < 9) {
                unsigned cls = (r % 10) % 3;
                r /= 10;
                unsigned x = spc_build_random_number();
                part += cls == 0 ? char('0' + x % 10) : cls == 1 ? char('a' + x % 26) : char('A' + x % 26);
            }
            part.resize(9);
            part += char('0' + spc_build_random_number() % 10);
            bool only_zero_digits = true;
            for (char c : part)
                if (c >= '1' && c <= '9')
                    only_zero_digits = false;
            if (!only_zero_digits) {
                snprintf(number, sizeof number, "%s", part.c_str());
                break;
            }
        }
    } else {
        snprintf(number, sizeof number, "%d_%u", lid, spc_build_random_number());
    }
    std::string value = number;
    if (eCore_get_option_int(core, ECORE_OPT_CALLID_WITHOUT_IP, &lid, 0) == 0) {
        std::string host = local_host(core);
        if (!host.empty())
            value += "@" + host;
    }
    return osip_strdup(value.c_str());
}

int _eCore_guess_ip_for_via(eCore_t* core, int family, char* buf, size_t size)
{
    if (!buf || size == 0)
        return -1;
    const std::string local = eCore_get_option_text(core, ECORE_OPT_LOCAL_ADDRESS, &family, size);
    snprintf(buf, size, "%s", local.c_str());
    return buf[0] ? 0 : -1;
}

int eCore_guess_localip(eCore_t* core, int family, char* buf, int size)
{
    return core && size > 0 ? _eCore_guess_ip_for_via(core, family, buf, size_t(size)) : -1;
}

int _eCore_message_update_local_port(eCore_t* core, core_message_t* msg, int port)
{
    if (!msg || !msg->sip)
        return -1;
    osip_message_t* sip = msg->sip;
    if (!core_msg_is_request(msg) && sip->status_code >= 300 && sip->status_code < 400)
        return 0;
    char port_text[16] = "";
    if (port > 0)
        snprintf(port_text, sizeof port_text, "%d", port);
    char learned_addr[64] = "";
    char learned_port[10] = "";
    if (core->cb_get_option) {
        int lid = msg->linedata.lid;
        core->cb_get_option(core, ECORE_OPT_LEARNED_ADDRESS, &lid, learned_addr, learned_port);
        learned_addr[sizeof learned_addr - 1] = learned_port[sizeof learned_port - 1] = '\0';
    }
    if (learned_port[0])
        snprintf(port_text, sizeof port_text, "%s", learned_port);
    osip_via_t* top = nullptr;
    if (osip_message_get_via(sip, 0, &top) < 0 || !top || !top->host)
        return -1;
    if (!port_text[0] && !learned_addr[0])
        return 0;
    bool changed = false;
    osip_contact_t* c = nullptr;
    for (int i = 0; osip_message_get_contact(sip, i, &c) >= 0 && c; ++i) {
        if (!c->url || !c->url->host)
            continue;
        if (msg->linedata.server_type == 13) {
            osip_uri_param_t* gr = nullptr;
            if (osip_uri_uparam_get_byname(c->url, const_cast<char*>("gr"), &gr) == 0 && gr && gr->gvalue &&
                gr->gvalue[0])
                continue; // a GRUU names us already
        }
        changed |= update_host_port(c->url->port, c->url->host, port_text, learned_addr);
    }
    if (core_msg_is_request(msg)) {
        osip_via_t* v = nullptr;
        for (int i = 0; osip_message_get_via(sip, i, &v) >= 0 && v; ++i)
            changed |= update_host_port(v->port, v->host, port_text, learned_addr);
    }
    if (changed)
        osip_message_force_update(sip);
    return 0;
}

int _eCore_request_add_via(eCore_t* core, core_message_t* request, const char* transport, const char* host)
{
    if (!request)
        return OSIP_BADPARAMETER;
    int id = pick_transport(core, transport, &request->linedata);
    if (id < 0)
        return ECORE_ERR_NO_TRANSPORT;
    if (!request->sip->call_id)
        return OSIP_SYNTAXERROR;
    const char* def_host = host ? host : request->sip->call_id->host;
    if (!def_host)
        return OSIP_SYNTAXERROR;
    char addr[64], port[16];
    eCore_get_masquerade_contact(core, request, id, request->linedata.lid, addr, sizeof addr, port, sizeof port);
    if (!port[0])
        snprintf(port, sizeof port, "5060");
    const char* h = addr[0] && port[0] ? addr : def_host;
    const bool v6 = core->proto_family == AF_INET6;
    char value[201];
    snprintf(value, sizeof value, "SIP/2.0/%s %s%s%s:%s;branch=z9hG4bK%u", eCore_transport_id2str(id), v6 ? "[" : "", h,
             v6 ? "]" : "", port, spc_build_random_number());
    std::string via = value;
    int lid = request->linedata.lid;
    if (eCore_get_option_int(core, ECORE_OPT_RPORT, &lid, 0))
        via += ";rport";
    if (id == 1 || id == 2) {
        int alias = 0;
        if (core->cb_get_option)
            core->cb_get_option(core, ECORE_OPT_VIA_ALIAS, &alias, &alias, nullptr);
        if (alias)
            via += ";alias";
    }
    osip_via_t* v = nullptr;
    if (osip_via_init(&v) != 0)
        return OSIP_NOMEM;
    if (osip_via_parse(v, via.c_str()) != 0) {
        osip_via_free(v);
        return OSIP_SYNTAXERROR;
    }
    osip_list_add(&request->sip->vias, v, 0);
    osip_message_force_update(request->sip);
    return 0;
}

int _eCore_update_top_via(core_message_t* request)
{
    osip_via_t* via = nullptr;
    if (!request || osip_message_get_via(request->sip, 0, &via) < 0 || !via) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing via in SIP message", request ? lid_or(&request->linedata) : 255);
        return OSIP_SYNTAXERROR;
    }
    osip_generic_param_t* br = nullptr;
    osip_via_param_get_byname(via, const_cast<char*>("branch"), &br);
    if (!br || !br->gvalue) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing branch parameter via in SIP message", lid_or(&request->linedata));
        return OSIP_SYNTAXERROR;
    }
    osip_free(br->gvalue);
    br->gvalue = _eCore_strdup_printf("z9hG4bK%u", spc_build_random_number());
    osip_message_force_update(request->sip);
    return 0;
}

int _eCore_generating_request_out_of_dialog_ex(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                               const char* transport, const char* from, const char* route,
                                               const linedata_t* ld, const char* callid)
{
    *out = nullptr;
    if (!method || !*method)
        return OSIP_BADPARAMETER;
    int id = pick_transport(core, transport, ld);
    if (id < 0)
        return ECORE_ERR_NO_TRANSPORT;
    const int lid = ld ? ld->lid : -1;
    core_message_t* msg = nullptr;
    int rc = start_request(core, method, ld, &msg);
    if (rc != 0)
        return rc;
    osip_message_t* sip = msg->sip;
    auto fail = [&](int code) {
        core_message_free(msg);
        return code;
    };
    const bool is_register = strcmp(method, "REGISTER") == 0;
    if (!is_register) {
        if (!to || osip_message_set_to(sip, to) != 0 || !sip->to || !sip->to->url) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] ERROR: callee address does not seems to be a sipurl: %s", lid_or(ld),
                    to ? to : "");
            return fail(OSIP_SYNTAXERROR);
        }
        move_uri_headers(sip, sip->to->url);
        osip_uri_t* ruri = nullptr;
        if (route && *route) {
            osip_route_t* r = nullptr;
            if (osip_route_init(&r) != 0)
                return fail(OSIP_NOMEM);
            if ((rc = osip_route_parse(r, route)) != 0) {
                osip_route_free(r);
                return fail(rc < 0 ? rc : OSIP_SYNTAXERROR);
            }
            osip_uri_param_t* lr = nullptr;
            if (r->url)
                osip_uri_uparam_get_byname(r->url, const_cast<char*>("lr"), &lr);
            if (lr) {
                osip_uri_clone(sip->to->url, &ruri);
                osip_list_add(&sip->routes, r, 0);
            } else {
                osip_uri_clone(r->url, &ruri);
                osip_route_free(r);
                osip_message_set_route(sip, to);
            }
        } else {
            osip_uri_clone(sip->to->url, &ruri);
        }
        if (!ruri)
            return fail(OSIP_NOMEM);
        osip_message_set_uri(sip, ruri);
    } else {
        osip_uri_t* ruri = nullptr;
        if (!route || osip_uri_init(&ruri) != 0)
            return fail(OSIP_SYNTAXERROR);
        if ((rc = osip_uri_parse(ruri, route)) != 0) {
            osip_uri_free(ruri);
            return fail(rc < 0 ? rc : OSIP_SYNTAXERROR);
        }
        osip_message_set_uri(sip, ruri);
        if (!from || (rc = osip_message_set_to(sip, from)) != 0 || !sip->to || !sip->to->url)
            return fail(rc < 0 ? rc : OSIP_SYNTAXERROR);
        move_uri_headers(sip, sip->to->url);
    }
    if (!from || (rc = osip_message_set_from(sip, from)) != 0 || !sip->from || !sip->from->url)
        return fail(rc < 0 ? rc : OSIP_SYNTAXERROR);
    if (is_register)
        osip_list_special_free(&sip->from->url->url_headers, (void (*)(void*))osip_uri_param_free);
    remove_method_param(sip->to->url);
    remove_method_param(sip->from->url);
    remove_method_param(sip->req_uri);
    char* tag = _eCore_malloc_new_random();
    osip_from_set_tag(sip->from, tag);
    osip_cseq_init(&sip->cseq);
    osip_cseq_set_number(sip->cseq, osip_strdup("1"));
    osip_cseq_set_method(sip->cseq, osip_strdup(method));
    char* cid = callid ? osip_strdup(callid) : _eCore_build_callid(core, lid);
    if (!cid)
        return fail(OSIP_NOMEM);
    rc = osip_message_set_call_id(sip, cid);
    osip_free(cid);
    if (rc != 0)
        return fail(OSIP_NOMEM);
    if ((rc = _eCore_request_add_via(core, msg, eCore_transport_id2str(id), local_host(core).c_str())) != 0)
        return fail(rc);
    osip_message_set_max_forwards(sip, "70");
    if (strcmp(method, "OPTIONS") == 0)
        osip_message_set_accept(sip, "application/sdp");
    add_common_tail(core, msg, lid);
    *out = msg;
    return 0;
}

int _eCore_generating_request_out_of_dialog(eCore_t* core, core_message_t** out, const char* method, const char* to,
                                            const char* transport, const char* from, const char* route,
                                            const linedata_t* ld)
{
    return _eCore_generating_request_out_of_dialog_ex(core, out, method, to, transport, from, route, ld, nullptr);
}

int _eCore_generating_publish(eCore_t* core, core_message_t** out, const char* to, const char* from, const char* route,
                              const linedata_t* ld)
{
    *out = nullptr;
    if (!to || !*to)
        return OSIP_BADPARAMETER;
    return _eCore_generating_request_out_of_dialog(core, out, "PUBLISH", to, nullptr, from,
                                                   route && *route ? route : nullptr, ld);
}

int _eCore_generating_register(eCore_t* core, eCore_reg_t* reg, core_message_t** out, const char* aor,
                               const char* registrar, const char* contact, int expires, const linedata_t* ld)
{
    *out = nullptr;
    const int tid = ld ? ld->transport : 0;
    if (tid < 0 || tid > 3 || !core->eXtl_opened[tid])
        return ECORE_ERR_NO_TRANSPORT;
    int rc = _eCore_generating_request_out_of_dialog(core, out, "REGISTER", nullptr, nullptr, aor, registrar, ld);
    if (rc != 0)
        return rc;
    core_message_t* msg = *out;
    int lid = ld ? ld->lid : -1;
    char addr[64], port[16];
    eCore_get_masquerade_contact(core, msg, tid, lid, addr, sizeof addr, port, sizeof port);
    std::string local = local_host(core);
    if (local.empty()) {
        sip_log(SIP_LOG_DLG, 3, "[%03d]  no default interface defined", lid_or(ld));
        core_message_free(msg);
        *out = nullptr;
        return -10;
    }
    if (contact) {
        osip_message_set_contact(msg->sip, contact);
    } else {
        const osip_uri_t* from = msg->sip->from->url;
        const bool v6 = core->proto_family == AF_INET6;
        std::string host = addr[0] && msg->sip->req_uri->host ? addr : local;
        std::string c = "<";
        c += from->scheme ? from->scheme : "sip";
        c += ":";
        if (from->username) {
            char* esc = __osip_uri_escape_userinfo(from->username);
            c += esc ? esc : from->username;
            osip_free(esc);
            c += "@";
        }
        c += v6 ? "[" + host + "]" : host;
        if (port[0])
            c += std::string(":") + port;
        if (tid != 0)
            c += std::string(";transport=") + eCore_transport_id2str(tid);
        int take_line = 0;
        if (core->cb_get_option)
            core->cb_get_option(core, ECORE_OPT_CONTACT_LINE_PARAM, &lid, &take_line, nullptr);
        if (take_line && reg && reg->r_line[0])
            c += std::string(";line=") + reg->r_line;
        c += ">";
        if (core->cb_get_option) {
            char* instance = nullptr;
            core->cb_get_option(core, ECORE_OPT_SIP_INSTANCE, &lid, &instance, nullptr);
            if (instance) {
                c += std::string(";+sip.instance=") + instance;
                osip_free(instance);
            }
        }
        if (reg && reg->r_qvalue[0])
            c += std::string(";q=") + reg->r_qvalue;
        for (eCore_option_t opt : {ECORE_OPT_CONTACT_EXT, ECORE_OPT_REG_CONTACT_EXT}) {
            std::string ext = contact_extension(core, opt, lid);
            if (!ext.empty())
                c += ext[0] == ';' ? ext : ";" + ext;
        }
        osip_message_set_contact(msg->sip, c.c_str());
    }
    if (!ld || ld->server_type != 1) {
        char e[16];
        snprintf(e, sizeof e, "%i", expires);
        osip_message_set_expires(msg->sip, e);
    }
    osip_message_set_content_length(msg->sip, "0");
    return 0;
}

int _eCore_generating_cancel(eCore_t* core, core_message_t** out, const core_message_t* invite)
{
    *out = nullptr;
    if (!invite || !invite->sip)
        return OSIP_BADPARAMETER;
    core_message_t* msg = core_message_new();
    if (!msg)
        return OSIP_NOMEM;
    msg->linedata = invite->linedata;
    msg->msgtype = invite->msgtype;
    osip_message_t* c = msg->sip;
    const osip_message_t* i = invite->sip;
    osip_message_set_method(c, osip_strdup("CANCEL"));
    osip_message_set_version(c, osip_strdup("SIP/2.0"));
    osip_via_t* via = nullptr;
    osip_via_t* via_copy = nullptr;
    int rc = osip_message_get_via(i, 0, &via) >= 0 && via ? osip_via_clone(via, &via_copy) : OSIP_SYNTAXERROR;
    osip_uri_t* uri = nullptr;
    if (rc == 0)
        rc = osip_uri_clone(i->req_uri, &uri);
    if (rc == 0) {
        osip_message_set_uri(c, uri);
        osip_list_add(&c->vias, via_copy, -1);
        rc = osip_to_clone(i->to, &c->to);
    }
    if (rc == 0)
        rc = osip_from_clone(i->from, &c->from);
    if (rc == 0)
        rc = osip_call_id_clone(i->call_id, &c->call_id);
    if (rc == 0) {
        osip_cseq_init(&c->cseq);
        osip_cseq_set_number(c->cseq, osip_strdup(i->cseq->number));
        osip_cseq_set_method(c->cseq, osip_strdup("CANCEL"));
        rc = osip_list_clone(&i->routes, &c->routes, (int (*)(void*, void**))osip_route_clone);
    }
    if (rc != 0) {
        if (!uri && via_copy)
            osip_via_free(via_copy);
        core_message_free(msg);
        return rc < 0 ? rc : OSIP_NOMEM;
    }
    osip_message_set_max_forwards(c, "70");
    add_common_tail(core, msg, msg->linedata.lid);
    *out = msg;
    return 0;
}

int _eCore_build_response_default(eCore_t* core, core_message_t** out, void* dialog_state, int status,
                                  const core_message_t* request)
{
    *out = nullptr;
    if (!request || !request->sip)
        return OSIP_BADPARAMETER;
    core_message_t* msg = core_message_new();
    if (!msg)
        return OSIP_NOMEM;
    osip_message_t* r = msg->sip;
    const osip_message_t* q = request->sip;
    osip_message_set_version(r, osip_strdup("SIP/2.0"));
    osip_message_set_status_code(r, status);
    osip_message_set_reason_phrase(r, osip_strdup(reason_of(status, request)));
    int rc = osip_to_clone(q->to, &r->to);
    if (rc == 0) {
        osip_generic_param_t* tag = nullptr;
        osip_to_get_tag(r->to, &tag);
        auto* dialog = static_cast<core_dialog_t*>(dialog_state);
        if (!tag && dialog && dialog->local_tag)
            osip_to_set_tag(r->to, osip_strdup(dialog->local_tag));
        else if (!tag && status != 100)
            osip_to_set_tag(r->to, _eCore_malloc_new_random());
        rc = osip_from_clone(q->from, &r->from);
    }
    if (rc == 0)
        rc = osip_list_clone(&q->vias, &r->vias, (int (*)(void*, void**))osip_via_clone);
    if (rc == 0)
        rc = osip_call_id_clone(q->call_id, &r->call_id);
    if (rc == 0)
        rc = osip_cseq_clone(q->cseq, &r->cseq);
    if (rc != 0) {
        core_message_free(msg);
        return rc < 0 ? rc : OSIP_NOMEM;
    }
    if (core_msg_is_method(request, CORE_METHOD_SUBSCRIBE)) {
        osip_header_t* ev = nullptr;
        osip_message_header_get_byname(q, "event", 0, &ev);
        osip_message_set_header(r, "Event", ev && ev->hvalue ? ev->hvalue : "presence");
    }
    if (request->linedata.lid >= 0)
        msg->linedata = request->linedata;
    add_common_tail(core, msg, request->linedata.lid);
    *out = msg;
    return 0;
}

namespace {

// Inserts text before the closing '>' of a name-addr, within `limit` characters.
void insert_before_gt(std::string& c, const std::string& text, size_t limit)
{
    size_t gt = c.rfind('>');
    if (gt == std::string::npos || c.size() + text.size() > limit)
        return;
    c.insert(gt, text);
}

std::string escaped_user(const char* user)
{
    char* esc = __osip_uri_escape_userinfo(user);
    std::string u = esc ? esc : user;
    osip_free(esc);
    return u;
}

std::string line_param(eCore_t* core, int lid)
{
    if (!core->cb_get_option)
        return "";
    int take = 0;
    char value[128] = {};
    core->cb_get_option(core, ECORE_OPT_CONTACT_LINE_PARAM, &lid, &take, value);
    return take && value[0] ? value : "";
}

// The line's public GRUU when its kind of server uses one.
std::string gruu_of(eCore_t* core, const linedata_t& ld, bool answer)
{
    int lid = ld.lid;
    bool wanted = ld.server_type == 1 || ld.server_type == 13 || (answer && eCore_get_option_int(core, ECORE_OPT_GRUU, &lid, 0));
    if (!wanted || !core->cb_get_option)
        return "";
    char* gruu = nullptr;
    core->cb_get_option(core, ECORE_OPT_PUBLIC_GRUU, &lid, &gruu, nullptr);
    std::string g = gruu ? gruu : "";
    osip_free(gruu);
    return g;
}

} // namespace

int _eCore_dialog_add_contact(eCore_t* core, core_message_t* request, void*, core_dialog_t* dialog)
{
    if (!request)
        return OSIP_BADPARAMETER;
    const int tid = request->linedata.transport;
    const int lid = request->linedata.lid;
    if (tid < 0 || tid > 3)
        return ECORE_ERR_NO_TRANSPORT;
    if (!core->eXtl_opened[tid])
        return -10;
    osip_via_t* via = nullptr;
    if (osip_message_get_via(request->sip, 0, &via) < 0 || !via) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] missing via header", lid_or(&request->linedata));
        return OSIP_SYNTAXERROR;
    }
    if (!request->sip->from || !request->sip->from->url)
        return OSIP_SYNTAXERROR;
    char addr[64], port[16];
    eCore_get_masquerade_contact(core, request, tid, lid, addr, sizeof addr, port, sizeof port);
    std::string host = addr[0] ? addr : local_host(core);
    if (host.empty()) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] no default interface defined", lid_or(&request->linedata));
        return -10;
    }
    const char* user = request->sip->from->url->username;
    if (dialog && dialog->local_uri && dialog->local_uri->url && dialog->local_uri->url->username)
        user = dialog->local_uri->url->username;
    const bool v6 = core->proto_family == AF_INET6;
    std::string c = "<sip:";
    if (user && *user)
        c += escaped_user(user) + "@";
    c += v6 ? "[" + host + "]" : host;
    c += std::string(":") + port + ">";
    std::string line = line_param(core, lid);
    if (!line.empty())
        insert_before_gt(c, ";line=" + line, 511);
    if (tid != 0)
        insert_before_gt(c, std::string(";transport=") + eCore_transport_id2str(tid), 511);
    if (core->cb_get_option) {
        char* instance = nullptr;
        int l = lid;
        core->cb_get_option(core, ECORE_OPT_SIP_INSTANCE, &l, &instance, nullptr);
        if (instance) {
            c += std::string(";+sip.instance=") + instance;
            osip_free(instance);
        }
    }
    if (core_msg_is_method(request, CORE_METHOD_INVITE)) {
        c += contact_extension(core, ECORE_OPT_CONTACT_EXT, lid);
    }
    std::string gruu = gruu_of(core, request->linedata, false);
    if (!gruu.empty())
        c = "<" + gruu + ">";
    osip_list_special_free(&request->sip->contacts, (void (*)(void*))osip_contact_free);
    return osip_message_set_contact(request->sip, c.c_str()) == 0 ? 0 : OSIP_SYNTAXERROR;
}

int _eCore_build_request_within_dialog(eCore_t* core, core_message_t** out, const char* method, core_dialog_t* dialog,
                                       const char* transport, const linedata_t* ld)
{
    *out = nullptr;
    if (!dialog || !method || !*method)
        return OSIP_BADPARAMETER;
    int id = pick_transport(core, transport, ld);
    if (id < 0)
        return ECORE_ERR_NO_TRANSPORT;
    if (!dialog->remote_contact_uri || !dialog->remote_contact_uri->url)
        return OSIP_SYNTAXERROR;
    core_message_t* msg = nullptr;
    if (int rc = start_request(core, method, ld, &msg); rc != 0)
        return rc;
    const std::string local = local_host(core);
    msg->linedata.transport = id;
    auto fail = [&](int code) {
        core_message_free(msg);
        return code;
    };
    osip_message_t* sip = msg->sip;
    // RFC 3261 12.2.1.1: loose or strict routing by the first route of the set.
    osip_uri_t* ruri = nullptr;
    const osip_uri_t* target = dialog->remote_contact_uri->url;
    int rc = 0;
    if (osip_list_size(&dialog->route_set) == 0) {
        rc = osip_uri_clone(target, &ruri);
    } else {
        auto* first = static_cast<osip_route_t*>(osip_list_get(&dialog->route_set, 0));
        osip_uri_param_t* lr = nullptr;
        if (first->url)
            osip_uri_uparam_get_byname(first->url, const_cast<char*>("lr"), &lr);
        const int from = lr ? 0 : 1;
        rc = lr ? osip_uri_clone(target, &ruri) : osip_uri_clone(first->url, &ruri);
        for (int i = from; rc == 0 && i < osip_list_size(&dialog->route_set); ++i) {
            osip_route_t* copy = nullptr;
            rc = osip_route_clone(static_cast<osip_route_t*>(osip_list_get(&dialog->route_set, i)), &copy);
            if (rc == 0)
                osip_list_add(&sip->routes, copy, -1);
        }
        if (rc == 0 && !lr) {
            osip_route_t* last = nullptr;
            rc = osip_route_init(&last);
            osip_uri_t* t = nullptr;
            if (rc == 0 && (rc = osip_uri_clone(target, &t)) == 0) {
                osip_route_set_url(last, t);
                osip_list_add(&sip->routes, last, -1);
            } else if (last) {
                osip_route_free(last);
            }
        }
    }
    if (rc != 0 || !ruri) {
        osip_uri_free(ruri);
        return fail(rc < 0 ? rc : OSIP_NOMEM);
    }
    osip_message_set_uri(sip, ruri);
    rc = osip_to_clone(dialog->remote_uri, &sip->to);
    if (rc == 0)
        rc = osip_from_clone(dialog->local_uri, &sip->from);
    if (rc == 0)
        rc = osip_message_set_call_id(sip, dialog->call_id);
    if (rc != 0)
        return fail(rc < 0 ? rc : OSIP_NOMEM);
    if (strcmp(method, "ACK") != 0)
        dialog->local_cseq++;
    char number[16];
    snprintf(number, sizeof number, "%i", dialog->local_cseq);
    osip_cseq_init(&sip->cseq);
    osip_cseq_set_number(sip->cseq, osip_strdup(number));
    osip_cseq_set_method(sip->cseq, osip_strdup(method));
    osip_message_set_max_forwards(sip, "70");
    if ((rc = _eCore_request_add_via(core, msg, eCore_transport_id2str(id), local.c_str())) != 0)
        return fail(rc);
    if ((rc = _eCore_dialog_add_contact(core, msg, nullptr, dialog)) != 0)
        return fail(rc);
    if (strcmp(method, "OPTIONS") == 0)
        osip_message_set_accept(sip, "application/sdp");
    msg->in_dialog = 1;
    add_common_tail(core, msg, msg->linedata.lid);
    *out = msg;
    return 0;
}

int _eCore_generating_bye(eCore_t* core, core_message_t** out, core_dialog_t* dialog, const linedata_t* ld,
                          const char* transport)
{
    return _eCore_build_request_within_dialog(core, out, "BYE", dialog, transport, ld);
}

int _eCore_complete_answer_that_establish_a_dialog(eCore_t* core, core_message_t* response,
                                                   const core_message_t* request)
{
    if (!response || !request)
        return OSIP_BADPARAMETER;
    const linedata_t* ld = request->linedata.lid >= 0 ? &request->linedata
                           : response->linedata.lid >= 0 ? &response->linedata
                                                         : nullptr;
    const int lid = ld ? ld->lid : 0;
    int tid = ld ? ld->transport : 0;
    osip_via_t* rvia = nullptr;
    if (osip_message_get_via(request->sip, 0, &rvia) >= 0 && rvia && rvia->protocol)
        tid = eCore_transport_str2id(rvia->protocol);
    if (tid < 0 || tid > 3 || !core->eXtl_opened[tid])
        return ECORE_ERR_NO_TRANSPORT;
    char addr[64], port[16];
    eCore_get_masquerade_contact(core, response, tid, lid, addr, sizeof addr, port, sizeof port);
    std::string host = addr[0] ? addr : local_host(core);
    for (int i = 0; i < osip_list_size(&request->sip->record_routes); ++i) {
        osip_record_route_t* copy = nullptr;
        int rc = osip_record_route_clone(
            static_cast<osip_record_route_t*>(osip_list_get(&request->sip->record_routes, i)), &copy);
        if (rc != 0)
            return rc < 0 ? rc : OSIP_NOMEM;
        osip_list_add(&response->sip->record_routes, copy, -1);
    }
    const bool v6 = core->proto_family == AF_INET6;
    const std::string h = v6 ? "[" + host + "]" : host;
    std::string c;
    const osip_uri_t* to = request->sip->to ? request->sip->to->url : nullptr;
    if (to && to->username) {
        int l = lid;
        std::string account = eCore_get_option_text(core, ECORE_OPT_AUTH_USER_NAME, &l, 128);
        c = "<sip:" + (account.empty() ? escaped_user(to->username) : account) + "@" + h + ":" + port + ">";
    } else {
        c = "<sip:" + h + ":" + port + ">";
    }
    std::string line = line_param(core, lid);
    if (!line.empty())
        insert_before_gt(c, ";line=" + line, 1023);
    osip_via_t* via = nullptr;
    if (osip_message_get_via(response->sip, 0, &via) < 0 || !via)
        return OSIP_SYNTAXERROR;
    if (via->protocol && strcasecmp(via->protocol, "UDP") != 0)
        insert_before_gt(c, std::string(";transport=") + via->protocol, 1023);
    linedata_t line_data = ld ? *ld : linedata_t{};
    std::string gruu = gruu_of(core, line_data, true);
    if (!gruu.empty())
        c = "<" + gruu + ">";
    osip_list_special_free(&response->sip->contacts, (void (*)(void*))osip_contact_free);
    return osip_message_set_contact(response->sip, c.c_str()) == 0 ? 0 : OSIP_SYNTAXERROR;
}
