// Incoming subscriptions: a new SUBSCRIBE goes to the busy-lamp notifier, the
// shared-line appearances or KPML by its package; the busy-lamp notifier
// answers "dialog" watchers with full dialog-info documents of the line's
// calls.
#include "sipua_insub.h"

#include "eCore_notify.h"
#include "sip_log.h"
#include "sipua_bla.h"
#include "sipua_call_layer.h"
#include "sipua_info.h"
#include "sipua_sub.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr size_t kBodyLimit = 4096;

const char* packageOf(const core_message_t* msg)
{
    return msg && msg->sip ? sipua_get_event_header(msg->sip) : nullptr;
}

bool isDialogPackage(const core_message_t* msg)
{
    const char* package = packageOf(msg);
    return package && strcasecmp(package, "dialog") == 0;
}

int callStatus(const sipua_t* ua, const eCore_call_t* call)
{
    int state = 0;
    int status = 0;
    if (ua && ua->call_layer && ua->call_layer->call_state && call->c_reference)
        ua->call_layer->call_state(call->c_reference, &state, &status);
    return status;
}

// One <dialog> element of a call's dialog.
std::string dialogElement(const eCore_dialog_t* d, bool held, bool usePvalue)
{
    const core_dialog_t* s = d->d_dialog;
    if (s && (s->state == DIALOG_EARLY || s->state == DIALOG_CONFIRMED))
    {
        const std::string local = s->local_uri ? sipua_uri_text(s->local_uri->url) : "";
        const std::string remote = s->remote_uri ? sipua_uri_text(s->remote_uri->url) : "";
        if (local.empty() || remote.empty())
            return "";
        std::string target = s->remote_contact_uri ? sipua_uri_text(s->remote_contact_uri->url) : "";
        if (target.empty())
            target = remote;
        const bool confirmed = s->state == DIALOG_CONFIRMED;
        std::string param;
        if (confirmed)
            param = std::string("<param pname=\"+sip.rendering\" ") + (usePvalue ? "pvalue" : "pval") +
                    "=\"" + (held ? "no" : "yes") + "\"/>\r\n";
        return "<dialog id=\"" + std::to_string(d->d_id) + "\" call-id=\"" + (s->call_id ? s->call_id : "") +
               "\" local-tag=\"" + (s->local_tag ? s->local_tag : "") + "\" remote-tag=\"" +
               (s->remote_tag ? s->remote_tag : "") + "\" direction=\"" +
               (s->type == CALLEE ? "recipient" : "initiator") + "\">\r\n<state>" +
               (confirmed ? "confirmed" : "early") + "</state>\r\n<local>\r\n<identity>" + local +
               "</identity>\r\n<target uri=\"" + local + "\">\r\n" + param +
               "</target>\r\n</local>\r\n<remote>\r\n" + "<identity>" + remote +
               "</identity>\r\n<target uri=\"" + target + "\"/>\r\n</remote>\r\n</dialog>\r\n";
    }
    return "<dialog id=\"" + std::to_string(d->d_id) + "\">\r\n<state>terminated</state>\r\n</dialog>\r\n";
}

int versionOf(const eCore_dialog_t* d)
{
    return d && d->d_dialog ? d->d_dialog->local_cseq - 1 : -1;
}
} // namespace

void sipua_in_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!core || !event || !event->request)
        return;
    const char* package = packageOf(event->request);
    if (!package || !*package)
        eCore_insubscription_send_answer(core, event->tid, 400, nullptr);
    else if (strcasecmp(package, "dialog") == 0)
        sipua_in_blf_subscribe_handle(ua, core, event);
    else if (strcasestr(package, "dialog;sla"))
        sipua_draft_bla_new_in_subscribe_handle(ua, core, event);
    else if (strncasecmp(package, "kpml", 4) == 0 && (package[4] == '\0' || package[4] == ';'))
        sipua_insub_kpml_outcall_handle(ua, core, event);
    else
        eCore_insubscription_send_answer(core, event->tid, 489, nullptr);
}

void sipua_in_subscribe_release_handle(sipua_t*, eCore_t*, eCore_event_t*) {}

int sipua_in_blf_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (!core || !event || event->did <= 0 || event->nid <= 0 || !event->request)
        return -2;
    const int lid = event->linedata.lid;
    eCore_notify_t* n = nullptr;
    eCore_dialog_t* d = nullptr;
    if (_eCore_notify_dialog_find(core, event->did, &n, &d) != 0)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] in blf no incoming subscription here?\n", lid);
        return -6;
    }
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || line->status != SIPUA_LINE_STATUS_REGISTERED)
    {
        eCore_insubscription_send_answer(core, event->tid, 404, nullptr);
        return 0;
    }
    core_message_t* ok = nullptr;
    if (eCore_insubscription_build_answer(core, event->tid, 200, &ok) != 0 ||
        eCore_insubscription_send_answer(core, event->tid, 200, ok) != 0)
    {
        eCore_insubscription_send_answer(core, event->tid, 400, nullptr);
        return 0;
    }
    osip_header_t* expires = nullptr;
    const bool ending = osip_message_get_expires(event->request->sip, 0, &expires) >= 0 && expires &&
                        expires->hvalue && strcmp(expires->hvalue, "0") == 0;
    if (ending)
        sipua_in_blf_send_notify(core, 1, line, versionOf(d), event->did);
    else if (!sipua_request_message_is_refresh(event->request->sip))
        sipua_in_blf_send_notify(core, 0, line, versionOf(d), event->did);
    return 0;
}

void sipua_in_blf_send_notify(eCore_t* core, int terminated, const sipua_line_t* line, int version, int did)
{
    if (!core || !line)
        return;
    core_message_t* notify = nullptr;
    if (eCore_insubscription_build_notify(core, did, terminated ? 3 : 2, terminated ? 3 : 0, &notify) != 0 ||
        !notify)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] in blf failed to build notify\n", line->lid);
        return;
    }
    if (terminated)
    {
        osip_message_replace_header(notify->sip, "Event", "dialog");
        eCore_insubscription_send_request(core, did, notify);
        return;
    }
    const std::string entity =
        notify->sip->from && notify->sip->from->url ? sipua_uri_text(notify->sip->from->url) : "";
    if (entity.empty())
    {
        core_message_free(notify);
        return;
    }
    const auto* ua = static_cast<const sipua_t*>(core->ua_ctx);
    const bool usePvalue = sipua_get_phone_cfg()->use_pvalue != 0;
    std::string elements;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next)
    {
        if (call->linedata.lid != line->lid)
            continue;
        const bool held = callStatus(ua, call) == CALL_STATUS_LOCAL_HOLD;
        for (eCore_dialog_t* d = call->c_dialogs; d; d = d->next)
            if (d->d_id >= 0)
                elements += dialogElement(d, held, usePvalue);
    }
    if (elements.empty())
        elements = "<dialog>\r\n<state>terminated</state></dialog>\r\n";
    std::string body =
        "<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" version=\"" +
        std::to_string(version) + "\" state=\"full\" entity=\"" + entity + "\">\r\n" + elements +
        "</dialog-info>\r\n";
    if (body.size() > kBodyLimit - 1)
        body.resize(kBodyLimit - 1);
    osip_message_set_content_type(notify->sip, "application/dialog-info+xml");
    osip_message_replace_header(notify->sip, "Event", "dialog");
    osip_message_set_body(notify->sip, body.c_str(), body.size());
    eCore_insubscription_send_request(core, did, notify);
}

int sipua_in_blf_call_status_update(eCore_t* core, const sipua_line_t* line, int old_status, int new_status)
{
    if (old_status == new_status)
        return -1;
    if (!core || !line || (old_status != CALL_STATUS_LOCAL_HOLD && new_status != CALL_STATUS_LOCAL_HOLD))
        return 0;
    std::vector<std::pair<int, int>> targets; // dialog, version
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next)
    {
        if (n->linedata.lid != line->lid || n->n_ss_status == 3 || !n->n_inc_tr ||
            !isDialogPackage(n->n_inc_tr->orig_request))
            continue;
        for (eCore_dialog_t* d = n->n_dialogs; d; d = d->next)
            if (d->d_id > 0 && d->d_dialog)
                targets.emplace_back(d->d_id, versionOf(d));
    }
    for (const auto& [did, version] : targets)
        sipua_in_blf_send_notify(core, 0, line, version, did);
    return 0;
}

int sipua_in_blf_notify_all_deactivate(sipua_t*, eCore_t* core, int lid)
{
    if (!core)
        return 0;
    std::vector<int> dialogs;
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next)
    {
        const core_transaction_t* tr = n->n_inc_tr;
        if (n->linedata.lid != lid || !n->n_dialogs || !tr || !isDialogPackage(tr->orig_request) ||
            (tr->state != NIST_COMPLETED && tr->state != NIST_TERMINATED))
            continue;
        for (eCore_dialog_t* d = n->n_dialogs; d; d = d->next)
            if (d->d_id > 0)
                dialogs.push_back(d->d_id);
    }
    for (int did : dialogs)
        _eCore_insubscription_auto_send_notify(core, lid, did, 3, 0, nullptr);
    return 0;
}
