// Bridged shared line appearances ("dialog;sla"): this phone notifies the
// shared-line server of its own appearances and subscribes back to learn the
// state of every appearance of the shared number.
#include "sipua_bla.h"

#include "eCore_notify.h"
#include "pgxml.h"
#include "sip_log.h"
#include "sipua_call_layer.h"
#include "sipua_sub.h"
#include "sipua_utils.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
using docPtr = std::unique_ptr<pgxml_doc, void (*)(pgxml_doc*)>;

constexpr const char* kEvent = "dialog;sla";
constexpr const char* kAllow = "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, "
                               "REFER, PUBLISH, UPDATE, MESSAGE";
constexpr const char* kAllowEvents = "talk,hold,conference,refer,check-sync";
constexpr size_t kBodyLimit = 4096;
constexpr size_t kPickupDialogLimit = 512;

int currentServer(const sipua_line_t* line)
{
    return line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
}

int uriFamily(const sipua_line_t* line)
{
    return line->family == AF_INET6 ? 30 : 2;
}

bool hasText(const char* text)
{
    return text && *text;
}

// Whether an Event value names the shared-line package.
bool isSlaEvent(const char* value)
{
    return value && strcasestr(value, kEvent);
}

const char* eventOf(const core_message_t* msg)
{
    return msg && msg->sip ? sipua_get_event_header(msg->sip) : nullptr;
}

// Replaces the user part of the message's first Contact.
void setContactUser(core_message_t* msg, const char* user)
{
    osip_contact_t* contact = nullptr;
    if (!msg || !msg->sip || osip_message_get_contact(msg->sip, 0, &contact) < 0 || !contact || !contact->url)
        return;
    osip_free(contact->url->username);
    contact->url->username = osip_strdup(user);
    core_message_force_update(msg);
}

// "user@host" of a URI, or empty.
std::string userAtHost(const osip_uri_t* uri)
{
    if (!uri || !uri->host)
        return "";
    return std::string(uri->username ? uri->username : "") + "@" + uri->host;
}

eCore_dialog_t* callDialog(eCore_t* core, int did)
{
    eCore_call_t* call = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (did < 0 || _eCore_call_dialog_find(core, did, &call, &dialog) != 0)
        return nullptr;
    return dialog;
}

// Whether a local call of the line holds the appearance (offered, placed or
// live: not yet ended).
bool localCallHolds(sipua_t* ua, eCore_t* core, int lid, int index)
{
    const sipua_call_layer_t* layer = ua->call_layer;
    if (!layer || !layer->bla_index || !layer->call_state)
        return false;
    for (eCore_call_t* call = eCore_calls(core); call; call = call->next)
    {
        if (call->linedata.lid != lid || !call->c_reference || layer->bla_index(call->c_reference) != index)
            continue;
        int state = 0;
        int status = 0;
        layer->call_state(call->c_reference, &state, &status);
        if (status >= CALL_STATUS_OFFERED && status < CALL_STATUS_ENDED)
            return true;
    }
    return false;
}

// The subscription back to the server: the line's one kind-53 subscription.
void removeSubscriptionsBack(eCore_t* core, int lid)
{
    for (eCore_subscribe_t* sub = eCore_subscribes(core); sub;)
    {
        eCore_subscribe_t* next = sub->next;
        if (sub->linedata.lid == lid && sub->msgtype == SIPUA_SUB_DRAFT_BLA && sub->s_ss_status != 3 &&
            sub->s_out_tr)
            eCore_subscribe_remove(core, sub->s_id);
        sub = next;
    }
}

// Removes every other "dialog;sla" watcher of the line but `keep`.
void removeOtherWatchers(eCore_t* core, int lid, const eCore_notify_t* keep)
{
    for (eCore_notify_t* n = eCore_notifies(core); n;)
    {
        eCore_notify_t* next = n->next;
        if (n != keep && n->linedata.lid == lid && n->n_inc_tr &&
            isSlaEvent(eventOf(n->n_inc_tr->orig_request)))
            eCore_notify_remove(core, n);
        n = next;
    }
}
} // namespace

// ---------------------------------------------------------------- records

bool sipua_draft_bla_is_enable(const sipua_line_t* line)
{
    return line && line->cfg && line->cfg->bla_num[0] && line->cfg->enable_share_line == 3;
}

int sipua_draft_bla_status_to_enum(const char* text)
{
    if (!hasText(text))
        return SIPUA_BLA_IDLE;
    static const struct
    {
        const char* word;
        int state;
    } table[] = {{"proceeding", SIPUA_BLA_PROCEEDING},
                 {"trying", SIPUA_BLA_TRYING},
                 {"early", SIPUA_BLA_EARLY},
                 {"confirmed", SIPUA_BLA_CONFIRMED},
                 {"terminated", SIPUA_BLA_IDLE}};
    for (const auto& row : table)
        if (strcasecmp(text, row.word) == 0)
            return row.state;
    return SIPUA_BLA_OTHER;
}

bla_appearance_t* sipua_draft_bla_get_appearance_state(bla_list_t* list, int index)
{
    if (!list)
        return nullptr;
    if (index >= 0 && size_t(index) < list->size() && (*list)[size_t(index)]->appearance_index == index)
        return (*list)[size_t(index)].get();
    for (const auto& record : *list)
        if (record->appearance_index == index)
            return record.get();
    auto record = std::make_unique<bla_appearance_t>();
    record->appearance_index = index;
    bla_appearance_t* raw = record.get();
    if (index >= 0 && size_t(index) < list->size())
        list->insert(list->begin() + index, std::move(record));
    else
        list->push_back(std::move(record));
    return raw;
}

int sipua_draft_bla_set_appearance_status(bla_list_t* list, int index, int status)
{
    bla_appearance_t* record = sipua_draft_bla_get_appearance_state(list, index);
    if (!record)
        return -1;
    record->appearance_status = status;
    return 0;
}

void sipua_draft_bla_ui_status_update(sipua_t* ua, eCore_t*, int lid, int index, int state)
{
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Appearance_index=%d Bla State Update to %d\n", lid, index,
            state);
    const int32_t value = state;
    sipua_report(ua, lid, index, SIP_SUB_UPDATE_DRAFT_BLA_STATUS, &value, int(sizeof value));
}

const char* sipua_draft_bla_get_info_for_pickup(sipua_t* ua, eCore_t*, int lid, int index, char* buf,
                                                size_t size)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line || !buf || size == 0)
        return nullptr;
    bla_appearance_t* record = sipua_draft_bla_get_appearance_state(&line->bla_list, index);
    if (!record || !record->pickup_dialog[0] || !record->pickup_remote[0])
        return nullptr;
    // A cut identity would address somebody else: the caller's buffer must hold it whole.
    if (strlen(record->pickup_remote) >= size)
        return nullptr;
    snprintf(buf, size, "%s", record->pickup_remote);
    return record->pickup_dialog;
}

// ---------------------------------------------------------------- documents

bla_appearance_t* sipua_draft_bla_xml_parser(sipua_line_t* line, const char* body, int update)
{
    if (!line)
        return nullptr;
    int state = SIPUA_BLA_IDLE;
    int index = 0;
    bool full = false;
    bool hasState = false;
    std::string identity;
    std::string pickup;
    bool pickupTooLong = false;
    docPtr doc(hasText(body) ? pgxml_load_buffer(body) : nullptr, pgxml_doc_close);
    pgxml_node root = doc ? pgxml_doc_child_by_name(doc.get(), "dialog-info") : nullptr;
    if (root)
    {
        full = strcasecmp(pgxml_node_attribute(root, "state"), "full") == 0;
        if (pgxml_node dialog = pgxml_node_child_by_name(root, "dialog"))
        {
            if (pgxml_node s = pgxml_node_child_by_name(dialog, "state"))
            {
                hasState = true;
                state = sipua_draft_bla_status_to_enum(pgxml_node_text(s));
            }
            if (pgxml_node remote = pgxml_node_child_by_name(dialog, "remote"))
                identity = pgxml_node_text(pgxml_node_child_by_name(remote, "identity"));
            std::string lineId;
            std::string rendering;
            pgxml_node local = pgxml_node_child_by_name(dialog, "local");
            pgxml_node target = local ? pgxml_node_child_by_name(local, "target") : nullptr;
            for (pgxml_node p = target ? pgxml_node_child_by_name(target, "param") : nullptr; p;
                 p = pgxml_node_next_sibling_by_name(p, "param"))
            {
                const char* name = pgxml_node_attribute(p, "pname");
                const char* value = pgxml_node_attribute(p, "pval");
                if (!hasText(value))
                    value = pgxml_node_attribute(p, "pvalue");
                if (hasText(name) && hasText(value))
                {
                    if (strcasecmp(name, "x-line-id") == 0)
                        lineId = value;
                    else if (strcasecmp(name, "+sip.rendering") == 0)
                        rendering = value;
                }
                if (!lineId.empty() && !rendering.empty())
                    break;
            }
            if (!lineId.empty())
                index = atoi(lineId.c_str());
            if (strcasecmp(rendering.c_str(), "no") == 0)
            {
                const std::string callId = pgxml_node_attribute(dialog, "call-id");
                const std::string localTag = pgxml_node_attribute(dialog, "local-tag");
                const std::string remoteTag = pgxml_node_attribute(dialog, "remote-tag");
                if (!callId.empty())
                {
                    if (line->cfg && line->cfg->strict_replaces_header)
                    {
                        if (!localTag.empty() && !remoteTag.empty())
                            pickup = callId + ";to-tag=" + remoteTag + ";from-tag=" + localTag;
                    }
                    else
                    {
                        pickup = callId;
                    }
                }
                if (pickup.size() > kPickupDialogLimit)
                {
                    pickup.clear();
                    pickupTooLong = true;
                }
            }
        }
    }
    bla_appearance_t* record = sipua_draft_bla_get_appearance_state(&line->bla_list, index);
    if (!record || !update)
        return record;
    if (full || hasState)
        record->appearance_state = state;
    record->pickup_dialog[0] = '\0';
    record->pickup_remote[0] = '\0';
    if (record->appearance_state == SIPUA_BLA_CONFIRMED && !identity.empty() && !pickup.empty())
    {
        // A cut Call-ID or tag would replace another call: a value that does not
        // fit its field gives no pickup at all.
        if (pickup.size() < sizeof record->pickup_dialog && identity.size() < sizeof record->pickup_remote)
        {
            record->appearance_state = SIPUA_BLA_HELD;
            snprintf(record->pickup_dialog, sizeof record->pickup_dialog, "%s", pickup.c_str());
            snprintf(record->pickup_remote, sizeof record->pickup_remote, "%s", identity.c_str());
        }
        else
        {
            pickupTooLong = true;
        }
    }
    if (pickupTooLong)
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Bla appearance %d: pickup data too long, refused\n",
                line->lid, index);
    return record;
}

int sipua_bla_draft_send_notify(sipua_t* ua, eCore_t* core, int index, int did, int call_did,
                                sipua_line_t* line, int ss, int reason)
{
    if (!ua || !core || !sipua_draft_bla_is_enable(line))
        return -1;
    const line_cfg* cfg = line->cfg;
    bla_appearance_t* record = sipua_draft_bla_get_appearance_state(&line->bla_list, index);
    if (!record)
        return -1;
    const int status = record->appearance_status;
    core_message_t* notify = nullptr;
    if (eCore_insubscription_build_notify(core, did, ss, reason, &notify) != 0 || !notify)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Bla build notify fail\n", line->lid);
        return -1;
    }
    osip_header_t* state = nullptr;
    if (!cfg->bla_notify_with_expire &&
        osip_message_header_get_byname(notify->sip, "subscription-state", 0, &state) >= 0 && state &&
        state->hvalue && strcasestr(state->hvalue, "active"))
        osip_message_replace_header(notify->sip, "Subscription-State", "active");
    setContactUser(notify, cfg->bla_num);

    const ser_cfg& server = cfg->server[currentServer(line)];
    char entity[512] = {};
    sipua_utils_build_sip_uri(nullptr, cfg->bla_num, server.server, server.port, nullptr, uriFamily(line), 0,
                              entity, sizeof entity);
    std::string target = notify->sip->to && notify->sip->to->url ? userAtHost(notify->sip->to->url) : "";
    if (target.empty())
        target = std::string(cfg->bla_num) + "@" + server.server;

    const bool partial = status >= SIPUA_BLA_STATUS_RINGBACK && status <= SIPUA_BLA_STATUS_RELEASED;
    std::string body =
        std::string("<?xml version=\"1.0\"?>\r\n<dialog-info xmlns=\"urn:ietf:params:xml:ns:dialog-info\" "
                    "version=\"0\" state=\"") +
        (partial ? "partial" : "full") + "\" entity=\"" + entity + "\">\r\n";
    char element[kBodyLimit];
    element[0] = '\0';
    if (status == SIPUA_BLA_STATUS_SEIZE || status == SIPUA_BLA_STATUS_UNSEIZE)
    {
        snprintf(
            element, sizeof element,
            "<dialog id=\"%s\" direction=\"initiator\" >\r\n<state>%s</state>\r\n<local>\r\n<target "
            "uri=\"%s\">\r\n"
            "<param pname=\"x-line-id\" pvalue=\"%d\"></param>\r\n</target>\r\n</local>\r\n</dialog>\r\n",
            "123456", status == SIPUA_BLA_STATUS_SEIZE ? "trying" : "terminated", target.c_str(), index);
    }
    else if (partial && call_did >= 0)
    {
        eCore_dialog_t* dialog = callDialog(core, call_did);
        if (const core_dialog_t* d = dialog ? dialog->d_dialog : nullptr)
        {
            const char* word = status == SIPUA_BLA_STATUS_RELEASED ? "terminated"
                               : d->state == DIALOG_CONFIRMED      ? "confirmed"
                                                                   : "early";
            const std::string remote = d->remote_uri ? sipua_uri_text(d->remote_uri->url) : "";
            snprintf(
                element, sizeof element,
                "<dialog id=\"%d\" call-id=\"%s\" direction=\"%s\" local-tag=\"%s\" remote-tag=\"%s\">\r\n"
                "<state>%s</state>\r\n<local>\r\n<target uri=\"%s\">\r\n"
                "<param pname=\"x-line-id\" pvalue=\"%d\"></param>\r\n"
                "<param pname=\"+sip.rendering\" pvalue=\"%s\"></param>\r\n</target>\r\n</local>\r\n"
                "<remote>\r\n<identity>%s</identity>\r\n</remote>\r\n</dialog>\r\n",
                dialog->d_id, d->call_id ? d->call_id : "", d->type == CALLEE ? "recipient" : "initiator",
                d->local_tag ? d->local_tag : "", d->remote_tag ? d->remote_tag : "", word, target.c_str(),
                index, status == SIPUA_BLA_STATUS_HELD ? "no" : "yes", remote.c_str());
        }
    }
    body += element;
    body += "</dialog-info>\r\n";
    if (body.size() >= kBodyLimit)
    {
        // A cut document cannot be read by the server.
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Bla notify body too long\n", line->lid);
        core_message_free(notify);
        return -1;
    }
    osip_message_set_body(notify->sip, body.c_str(), body.size());
    osip_message_set_content_type(notify->sip, "application/dialog-info+xml");
    osip_message_replace_header(notify->sip, "Event", kEvent);
    osip_message_set_header(notify->sip, "Allow", kAllow);
    osip_message_set_header(notify->sip, "Allow-Events", kAllowEvents);

    // This phone's own appearance takes the state it announces; a phone never
    // picks up its own held call.
    if (bla_appearance_t* own = sipua_draft_bla_xml_parser(line, body.c_str(), 1))
    {
        if (own->appearance_state == SIPUA_BLA_HELD)
        {
            own->pickup_dialog[0] = '\0';
            own->pickup_remote[0] = '\0';
        }
        sipua_draft_bla_ui_status_update(ua, core, line->lid, own->appearance_index, own->appearance_state);
    }
    return eCore_insubscription_send_request(core, did, notify) == 0 ? 0 : -1;
}

int sipua_draft_bla_dialog_send_notify(sipua_t* ua, eCore_t* core, int index, int did, int call_did,
                                       sipua_line_t* line, int ss, int reason)
{
    if (!core || !line)
        return -1;
    if (did > 0)
    {
        sipua_bla_draft_send_notify(ua, core, index, did, call_did, line, ss, reason);
        return 0;
    }
    std::vector<int> dialogs;
    for (eCore_notify_t* n = eCore_notifies(core); n; n = n->next)
    {
        if (n->linedata.lid != line->lid || !n->n_inc_tr || !isSlaEvent(eventOf(n->n_inc_tr->orig_request)))
            continue;
        for (eCore_dialog_t* d = n->n_dialogs; d; d = d->next)
            if (d->d_id > 0)
                dialogs.push_back(d->d_id);
    }
    // Collected first: sending may change the lists.
    for (int d : dialogs)
        sipua_bla_draft_send_notify(ua, core, index, d, call_did, line, ss, reason);
    return 0;
}

// ---------------------------------------------------------------- seizing

int sipua_draft_bla_seize_line_handler(sipua_t* ua, eCore_t* core, int lid, int index, int unseize)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!core || !sipua_draft_bla_is_enable(line))
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Invalid Param!\n", lid);
        return -1;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Recieve Bla Line %s Cmd\n", lid,
            unseize ? "unseize" : "seize");
    if (sipua_draft_bla_set_appearance_status(
            &line->bla_list, index, unseize ? SIPUA_BLA_STATUS_UNSEIZE : SIPUA_BLA_STATUS_SEIZE) != 0)
        return -1;
    return sipua_draft_bla_dialog_send_notify(ua, core, index, 0, -1, line, 2, 1);
}

void sipua_a2s_msg_draft_bla_seize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    if (request)
        sipua_draft_bla_seize_line_handler(ua, core, request->lid, request->cid, 0);
}

void sipua_a2s_msg_draft_bla_unseize_line(sipua_t* ua, eCore_t* core, sipua_api_event_t* request)
{
    if (request)
        sipua_draft_bla_seize_line_handler(ua, core, request->lid, request->cid, 1);
}

void sipua_draft_bla_notify_answered_handler(sipua_t* ua, eCore_t*, eCore_event_t* event)
{
    const int lid = event ? event->linedata.lid : -1;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!event || !event->request)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Invalid Param!\n", lid);
        return;
    }
    if (!sipua_draft_bla_is_enable(line))
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Draft Bla Disable!\n", lid);
        return;
    }
    const int code = event->response ? core_msg_status(event->response) : 0;
    if (code > 0 && code < 200)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] No deal 1xx response!\n", lid);
        return;
    }
    const int32_t success =
        event->type != ECORE_NOTIFICATION_REQUESTFAILURE && code >= 200 && code < 300 ? 1 : 0;
    char* body = sipua_message_body_text(event->request, nullptr);
    bla_appearance_t* record = sipua_draft_bla_xml_parser(line, body, 0);
    free(body);
    if (!record)
        return;
    if (record->appearance_status == SIPUA_BLA_STATUS_UNSEIZE)
    {
        sipua_report(ua, lid, record->appearance_index, SIP_SUB_DRAFT_BLA_UNSEIZE_LINE_RESULT, &success,
                     int(sizeof success));
        record->appearance_status = SIPUA_BLA_STATUS_NONE;
    }
    else if (record->appearance_status == SIPUA_BLA_STATUS_SEIZE)
    {
        sipua_report(ua, lid, record->appearance_index, SIP_SUB_DRAFT_BLA_SEIZE_LINE_RESULT, &success,
                     int(sizeof success));
    }
}

// ---------------------------------------------------------------- the server's subscription

void sipua_draft_bla_new_in_subscribe_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event ? event->linedata.lid : -1;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!event || !event->request || event->tid <= 0 || event->did <= 0 || !sipua_draft_bla_is_enable(line))
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Invalid Param!\n", lid);
        // A line without shared appearances does not take the package: the
        // server gets a clear answer instead of retransmitting into silence.
        if (event && event->tid > 0)
            eCore_insubscription_send_answer(core, event->tid, 489, nullptr);
        return;
    }
    const line_cfg* cfg = line->cfg;
    const char* requested = eventOf(event->request);
    const std::string package = hasText(requested) ? requested : kEvent;
    core_message_t* ok = nullptr;
    if (eCore_insubscription_build_answer(core, event->tid, 200, &ok) != 0 || !ok)
    {
        eCore_insubscription_send_answer(core, event->tid, 400, nullptr);
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Bad Request Recieved!\n", lid);
        return;
    }
    setContactUser(ok, cfg->bla_num);
    osip_message_replace_header(ok->sip, "Event", package.c_str());
    if (eCore_insubscription_send_answer(core, event->tid, 200, ok) != 0)
    {
        eCore_insubscription_send_answer(core, event->tid, 400, nullptr);
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Bad Request Recieved!\n", lid);
        return;
    }
    if (sipua_request_message_is_refresh(event->request->sip))
        return;
    sipua_bla_draft_send_notify(ua, core, 0, event->did, -1, line, 2, 1);

    char target[512] = {};
    if (cfg->bla_subscribe_uri_build)
    {
        const int server = event->linedata.server_idx >= 0 && event->linedata.server_idx < 3
                               ? event->linedata.server_idx
                               : currentServer(line);
        const ser_cfg& s = cfg->server[server];
        sipua_utils_build_sip_uri(nullptr, cfg->bla_num, s.server, s.port, nullptr, uriFamily(line), 0,
                                  target, sizeof target);
    }
    else
    {
        osip_contact_t* contact = nullptr;
        char* text = nullptr;
        if (osip_message_get_contact(event->request->sip, 0, &contact) >= 0 && contact && contact->url &&
            osip_uri_to_str(contact->url, &text) == 0 && text)
        {
            if (strlen(text) < sizeof target)
                snprintf(target, sizeof target, "%s", text);
            osip_free(text);
        }
    }
    if (!target[0])
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] Bad Request Recieved!\n", lid);
        return;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] Recieve New Incoming Bla Subscribe!\n", lid);
    removeSubscriptionsBack(core, lid);
    eCore_notify_t* self = nullptr;
    eCore_dialog_t* selfDialog = nullptr;
    _eCore_notify_dialog_find(core, event->did, &self, &selfDialog);
    if (self)
        removeOtherWatchers(core, lid, self);

    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, lid, target, package.c_str(), 0, nullptr, &request,
                              cfg->bla_subscribe_expires) != 0 ||
        !request)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Build BLA Subscribe Fail!\n", lid);
        return;
    }
    setContactUser(request, cfg->bla_num);
    sipua_subscribe_bind(request, SIPUA_SUB_DRAFT_BLA, sipua_draft_bla_subscribe_response_handle,
                         sipua_draft_bla_subscribe_notify_handle, nullptr);
    eCore_subscribe_t* sub = nullptr;
    if (eCore_subscribe_send_initial_request(core, request, &sub, SIPUA_SUB_DRAFT_BLA) <= 0 || !sub)
    {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Bla send initial request fail\n", lid);
        return;
    }
    sub->callback = sipua_draft_bla_action_before_js_release;
}

void sipua_draft_bla_subscribe_response_handle(sipua_t*, eCore_t*, eCore_event_t* event)
{
    const int code = event && event->response ? core_msg_status(event->response) : 0;
    if (!event || code >= 300 || !event->response)
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLA SUB fail\n", event ? event->linedata.lid : -1);
}

void sipua_draft_bla_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event ? event->linedata.lid : -1;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!event || !event->request || !line || !isSlaEvent(eventOf(event->request)))
        return;
    char* body = sipua_message_body_text(event->request, nullptr);
    if (!body)
        return;
    bla_appearance_t* record = sipua_draft_bla_xml_parser(line, body, 1);
    free(body);
    if (!record)
        return;
    if (record->appearance_state == SIPUA_BLA_IDLE && localCallHolds(ua, core, lid, record->appearance_index))
        return;
    sipua_draft_bla_ui_status_update(ua, core, lid, record->appearance_index, record->appearance_state);
}

void sipua_draft_bla_action_before_js_release(eCore_t* core, eCore_subscribe_t* sub)
{
    sipua_t* ua = core ? static_cast<sipua_t*>(core->ua_ctx) : nullptr;
    if (sipua_line_t* line = sub ? sipua_line_get(ua, sub->linedata.lid) : nullptr)
        line->bla_list.clear();
}
