// Who may speak inside a dialog. Anyone who saw a dialog's Call-ID and tags
// can write a request that matches it; only where the dialog's requests can
// really come from is it served: the next hop of its route set, or its peer
// when no proxy stays on the path, or a configured server. The rest gets no
// answer, like a stranger's request outside a dialog.
#include "eCore_call.h"
#include "ecore_call_internal.h"
#include "ecore_internal.h"
#include "core_osip_internal.h"
#include "sip_log.h"

#include <arpa/inet.h>
#include <strings.h>

#include <cstring>
#include <string>

namespace
{

// A host text without the brackets of an IPv6 reference.
std::string bare_host(const char* host)
{
    std::string h = host ? host : "";
    if (h.size() >= 2 && h.front() == '[' && h.back() == ']')
        h = h.substr(1, h.size() - 2);
    return h;
}

bool same_host(const char* a, const char* b)
{
    const std::string x = bare_host(a), y = bare_host(b);
    if (x.empty() || y.empty())
        return false;
    if (strcasecmp(x.c_str(), y.c_str()) == 0)
        return true;
    // One IPv6 address has many spellings.
    in6_addr p{}, q{};
    return inet_pton(AF_INET6, x.c_str(), &p) == 1 && inet_pton(AF_INET6, y.c_str(), &q) == 1 &&
           memcmp(&p, &q, sizeof p) == 0;
}

const char* remote_target_host(const eCore_dialog_t* d)
{
    const osip_contact_t* c = d->d_dialog ? d->d_dialog->remote_contact_uri : nullptr;
    return c && c->url && c->url->host ? c->url->host : nullptr;
}

// The host of the route set's first entry: the proxy next to this side.
const char* first_hop_host(const eCore_dialog_t* d)
{
    if (!d->d_dialog || osip_list_size(&d->d_dialog->route_set) <= 0)
        return nullptr;
    const auto* route = static_cast<const osip_route_t*>(osip_list_get(&d->d_dialog->route_set, 0));
    return route && route->url && route->url->host ? route->url->host : "";
}

bool configured_server(eCore_t* core, const char* host)
{
    if (!core->cb_get_option)
        return false;
    int trusted = 1; // asked about this host, whatever the filter's mode
    core->cb_get_option(core, ECORE_OPT_TRUSTED_PEER, const_cast<char*>(host), &trusted, nullptr);
    return trusted != 0;
}

} // namespace

void _eCore_dialog_remember_target(eCore_dialog_t* d)
{
    const char* host = d ? remote_target_host(d) : nullptr;
    if (!host || !*host)
        return;
    for (const char* known : d->d_targets)
        if (same_host(known, host))
            return;
    // The oldest gives way; a peer that moved more often than this speaks
    // from one of its recent targets or through a proxy.
    constexpr size_t kept = sizeof d->d_targets / sizeof d->d_targets[0];
    for (size_t i = kept - 1; i > 0; --i)
        memcpy(d->d_targets[i], d->d_targets[i - 1], sizeof d->d_targets[i]);
    core_copy_text(d->d_targets[0], sizeof d->d_targets[0], host);
}

void _eCore_dialog_note_source(eCore_dialog_t* d, const core_message_t* msg)
{
    if (d && msg && msg->src_host[0])
        core_copy_text(d->d_source_host, sizeof d->d_source_host, msg->src_host);
    _eCore_dialog_remember_target(d);
}

bool _eCore_dialog_accepts_source(eCore_t* core, eCore_dialog_t* d, const core_message_t* msg)
{
    if (!d || !msg)
        return false;
    const char* host = msg->src_host;
    // A request that never crossed a transport (built here) has no sender.
    if (!host[0])
        return true;
    bool ok = same_host(d->d_source_host, host);
    if (!ok)
    {
        if (const char* hop = first_hop_host(d))
        {
            ok = same_host(hop, host);
        }
        else
        {
            ok = same_host(remote_target_host(d), host);
            for (const char* known : d->d_targets)
                ok = ok || same_host(known, host);
        }
    }
    ok = ok || configured_server(core, host);
    if (!ok)
    {
        sip_log(
            SIP_LOG_DLG, 5, "[%03d] %s in a dialog from %s:%d, not from where its requests come: discarded\n",
            msg->linedata.lid >= 0 ? msg->linedata.lid : 255, core_msg_cseq_method(msg), host, msg->src_port);
        return false;
    }
    // What the request may refresh, the host it replaces stays heard: the
    // ACK to a re-INVITE that moved the target still comes from the old one.
    _eCore_dialog_remember_target(d);
    return true;
}
