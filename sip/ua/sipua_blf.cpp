// Busy-lamp-field keys: one dialog (or presence) subscription per watched
// party and line, shared by the keys that watch it, opened one at a time from
// the line's task list; the parties' dialogs cached per subscription and
// turned into a status and flags for every key, reported upward.
#include "sipua_blf.h"

#include "sip_log.h"
#include "sipua_utils.h"
#include "sipua_blf_body.h"
#include "sipua_callerid_text.h"
#include "sipua_features.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
constexpr int kCacheMax = 5;
constexpr int kKeyIndexMax = 512;
constexpr const char* kAllow = "INVITE, INFO, PRACK, ACK, BYE, CANCEL, OPTIONS, NOTIFY, REGISTER, SUBSCRIBE, REFER, "
                               "PUBLISH, UPDATE, MESSAGE";
constexpr const char* kAcceptPresence = "application/pidf+xml,application/xpidf+xml,text/xml+msrtc.pidf";
constexpr const char* kAcceptDialog = "application/dialog-info+xml";

sipua_dsskey_context_t* keys(sipua_t* ua)
{
    return ua ? sipua_dsskey_context(ua->dsskey_context) : nullptr;
}

sipua_dsskey_profile_t* entryOf(sipua_t* ua, int key)
{
    sipua_dsskey_context_t* c = keys(ua);
    if (!c || key < 0 || key >= c->max_key_count || !c->dsskey_profile_table)
        return nullptr;
    return &c->dsskey_profile_table[key];
}

int keyCount(sipua_t* ua)
{
    sipua_dsskey_context_t* c = keys(ua);
    return c ? c->max_key_count : 0;
}

int kindOfType(int type)
{
    return type == 76 ? SIPUA_SUB_BLF_GROUP : SIPUA_SUB_BLF;
}

bool registered(const sipua_line_t* line)
{
    return line && line->cfg && line->status == SIPUA_LINE_STATUS_REGISTERED;
}

int intervalPolicy(const sipua_line_t* line)
{
    return line && line->cfg ? line->cfg->subscribe_interval_policy : 0;
}

char* dupText(const std::string& text)
{
    return strdup(text.c_str());
}

void setText(char** field, const std::string& text)
{
    free(*field);
    *field = dupText(text);
}

void freeEntry(void* p)
{
    auto* e = static_cast<sipua_blf_cache_t*>(p);
    if (!e)
        return;
    free(e->dialog_id);
    free(e->call_id);
    free(e->local_name);
    free(e->local_target_uri);
    free(e->remote_name);
    free(e->remote_target_uri);
    free(e);
}

std::vector<int> keysOf(const eCore_subscribe_t* sub)
{
    std::vector<int> out;
    core_list_t* list = const_cast<core_list_t*>(&sub->dsskey_list);
    for (int i = 0; i < osip_list_size(list); ++i)
        out.push_back(*static_cast<int*>(osip_list_get(list, i)));
    return out;
}

// The user part of an identity text, or of the target when there is none,
// read as a URI.
std::string nameFrom(const sipua_blf_party_t& p)
{
    if (!p.display.empty())
        return p.display;
    const std::string& text = p.identity.empty() ? p.target : p.identity;
    osip_uri_t* uri = nullptr;
    std::string out;
    if (!text.empty() && osip_uri_init(&uri) == 0) {
        if (osip_uri_parse(uri, text.c_str()) == 0 && uri->username)
            out = uri->username;
        osip_uri_free(uri);
    }
    return out;
}

void report(sipua_t* ua, int wparam, int logLine, const std::vector<blf_key_status_t>& records)
{
    if (records.empty())
        return;
    sipua_report(ua, wparam, int(records.size()), SIP_SUB_UPDATE_BLF_STATUS, records.data(),
                 int(records.size() * sizeof(blf_key_status_t)));
    for (const blf_key_status_t& r : records)
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] |BLF->UI| index: %d, status: %d, flag: 0x%x\n", logLine, r.index,
                r.status, unsigned(r.flag));
}

// Stores and reports `status` for every key of the subscription (flag as given).
void reportAll(sipua_t* ua, int lid, const eCore_subscribe_t* sub, int status, int flag = 0)
{
    blf_key_status_t record{};
    record.status = status;
    record.flag = flag;
    std::vector<int> list = keysOf(sub);
    sipua_blf_update_status_to_ui(ua, lid, list.data(), int(list.size()), &record);
}

// Subscribes again, after a delay, every key of the line that watches `uri`.
int retryAfterTimer(void* ua, void* core, int, int reason, int, int wparam, int, void* arg)
{
    auto* uri = static_cast<osip_uri_t*>(arg);
    if (reason == SIPUA_TIMER_REASON_FIRED)
        sipua_blf_subscribe_retry_after_cb(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(core), wparam, uri);
    else
        osip_uri_free(uri);
    return 0;
}
} // namespace

extern "C" int sipua_blf_is_key_type_enable(int type)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    switch (type) {
    case 10:
        return phone->call_park_without_blf ? 0 : 1;
    case 14:
        return phone->subscribe_intercom ? 1 : 0;
    case 16:
    case 48:
    case 76:
        return 1;
    default:
        return 0;
    }
}

// ---------------------------------------------------------------- the cache

void sipua_blf_cache_free(eCore_subscribe_t* sub)
{
    if (sub)
        osip_list_special_free(&sub->blf_status_cache_list, freeEntry);
}

void sipua_blf_action_before_js_release(eCore_t*, eCore_subscribe_t* sub)
{
    sipua_blf_cache_free(sub);
}

void sipua_blf_update_cache(const sipua_line_t* line, eCore_subscribe_t* sub, const sipua_blf_dialog_t& d)
{
    const int lid = line ? line->lid : -1;
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] BLF update cache: dialog[%s], status[%d]\n", lid, d.dialog_id.c_str(),
            d.state);
    if (!sub || d.dialog_id.empty())
        return;
    core_list_t* list = &sub->blf_status_cache_list;
    sipua_blf_cache_t* entry = nullptr;
    int at = -1;
    for (int i = 0; i < osip_list_size(list); ++i) {
        auto* e = static_cast<sipua_blf_cache_t*>(osip_list_get(list, i));
        if (e->dialog_id && d.dialog_id == e->dialog_id) {
            entry = e;
            at = i;
            break;
        }
    }
    if (d.state <= 1) {
        if (entry) {
            osip_list_remove(list, at);
            freeEntry(entry);
        }
        return;
    }
    if (!entry) {
        sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] BLF add cache\n", lid);
        if (osip_list_size(list) >= kCacheMax) {
            freeEntry(osip_list_get(list, 0));
            osip_list_remove(list, 0);
        }
        entry = static_cast<sipua_blf_cache_t*>(calloc(1, sizeof(sipua_blf_cache_t)));
        if (!entry) {
            sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] Cache is NULL\n", lid);
            return;
        }
        osip_list_add(list, entry, -1);
    }
    const line_cfg* cfg = line && line->cfg ? line->cfg : nullptr;
    const phone_cfg* phone = sipua_get_phone_cfg();
    entry->state = d.state;
    entry->mode = d.mode;
    if (strcasecmp(d.direction.c_str(), "initiator") == 0)
        entry->initiator = 1;
    if (!entry->dialog_id)
        entry->dialog_id = dupText(d.dialog_id);
    if (!d.call_id.empty()) {
        std::string callId = d.call_id;
        if (cfg && cfg->strict_replaces_header && !d.remote_tag.empty() && !d.local_tag.empty())
            callId += ";to-tag=" + d.remote_tag + ";from-tag=" + d.local_tag;
        // A Replaces value that was cut would name another dialog: too long, none.
        if (callId.size() <= 255)
            setText(&entry->call_id, callId);
    }
    if (!d.local.target.empty())
        setText(&entry->local_target_uri, phone->uri_src_for_code_pickup == 2 ? d.local.identity : d.local.target);
    if (!d.remote.target.empty())
        setText(&entry->remote_target_uri, d.remote.target);
    if (!entry->local_name)
        entry->local_name = dupText(nameFrom(d.local));
    if (!entry->remote_name)
        entry->remote_name = dupText(nameFrom(d.remote));
    const std::string& rendering = !d.remote.rendering.empty() ? d.remote.rendering : d.local.rendering;
    entry->not_rending = strncasecmp(rendering.c_str(), "no", 2) == 0 ? 1 : 0;
}

const sipua_blf_cache_t* sipua_blf_read_key_status_from_cache(const eCore_subscribe_t* sub, int* status, int* flag)
{
    *status = 0;
    *flag = 0;
    const sipua_blf_cache_t* chosen = nullptr;
    core_list_t* list = const_cast<core_list_t*>(&sub->blf_status_cache_list);
    for (int i = 0; i < osip_list_size(list); ++i) {
        auto* e = static_cast<const sipua_blf_cache_t*>(osip_list_get(list, i));
        if (e->state > 4) {
            chosen = e;
        } else if (e->state > *status) {
            *status = e->state;
            *flag = e->flag;
            chosen = e;
        }
    }
    return chosen;
}

void sipua_blf_key_status_fix(const sipua_line_t* line, int type, blf_key_status_t* out, const sipua_blf_cache_t* e)
{
    if (!e)
        return;
    out->status = e->state;
    out->flag = e->flag;
    const bool ringing = e->state == 3;
    const bool talking = e->state == 2;
    if (type == 10) {
        if (ringing && e->initiator)
            out->status = 2;
        const bool parkIgnoresRendering = line && line->cfg && line->cfg->park_ignore_sip_rendering;
        if (e->call_id && e->remote_target_uri && (ringing || (talking && (e->not_rending || parkIgnoresRendering))))
            out->flag |= 1;
        if (e->mode == '1')
            out->flag |= 4;
        else if (e->mode == '0')
            out->flag |= 2;
    } else if (type == 14 || type == 16 || type == 48) {
        if (ringing && e->initiator)
            out->status = 4;
        else if (ringing && e->remote_target_uri && *e->remote_target_uri)
            out->flag |= 1;
        if (e->mode == '1')
            out->flag |= 4;
        else if (e->mode == '0')
            out->flag |= 2;
        else if (!e->mode && talking && e->not_rending)
            out->status = 5;
    }
}

// ---------------------------------------------------------------- reports

void sipua_blf_update_status_to_ui(sipua_t* ua, int lid, const int* keys_, int count, const blf_key_status_t* record)
{
    std::vector<blf_key_status_t> out;
    for (int i = 0; i < count; ++i) {
        sipua_dsskey_profile_t* entry = entryOf(ua, keys_[i]);
        if (!entry)
            continue;
        entry->status.index = keys_[i];
        entry->status.status = record->status;
        entry->status.flag = record->flag;
        out.push_back(entry->status);
    }
    report(ua, lid, lid, out);
}

void sipua_blf_update_one_key_status(sipua_t* ua, int lid, int key, int status)
{
    sipua_dsskey_profile_t* entry = entryOf(ua, key);
    if (!entry)
        return;
    entry->status.index = key;
    entry->status.status = status;
    report(ua, lid, lid, {entry->status});
}

void sipua_blf_update_detail_info_to_ui(sipua_t* ua, int lid, const int* keys_, int count, const eCore_subscribe_t* sub)
{
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (!phone->indication_blf_pickup && !phone->allow_blf_ring)
        return;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    core_list_t* list = const_cast<core_list_t*>(&sub->blf_status_cache_list);
    for (int k = 0; k < count; ++k) {
        const int key = keys_[k];
        sipua_dsskey_profile_t* entry = key <= kKeyIndexMax ? entryOf(ua, key) : nullptr;
        if (!entry)
            continue;
        std::vector<blf_dialog_detail_t> details;
        for (int i = 0; i < osip_list_size(list); ++i) {
            auto* e = static_cast<const sipua_blf_cache_t*>(osip_list_get(list, i));
            blf_dialog_detail_t d{};
            blf_key_status_t fitted{};
            sipua_blf_key_status_fix(line, entry->item.type, &fitted, e);
            d.index = key;
            d.status = fitted.status;
            d.flag = fitted.flag;
            sipua_text_copy(d.local_name, sizeof d.local_name, e->local_name);
            const char* localTarget = phone->uri_src_for_code_pickup ? e->local_target_uri : entry->item.value;
            sipua_text_copy_whole(d.local_target, sizeof d.local_target, localTarget ? localTarget : "");
            sipua_text_copy(d.remote_name, sizeof d.remote_name, e->remote_name);
            sipua_text_copy_whole(d.remote_target, sizeof d.remote_target,
                                  e->remote_target_uri ? e->remote_target_uri : "");
            details.push_back(d);
        }
        sipua_report(ua, lid, int(details.size()), SIP_SUB_UPDATE_BLF_STATUS_EXT,
                     details.empty() ? nullptr : details.data(), int(details.size() * sizeof(blf_dialog_detail_t)));
    }
}

void sipua_blf_action_on_line_unregister(sipua_t* ua, int lid)
{
    sipua_dsskey_context_t* c = keys(ua);
    if (!c || !c->dsskey_profile_table)
        return;
    std::vector<blf_key_status_t> out;
    for (int i = 0; i < c->max_key_count; ++i) {
        sipua_dsskey_profile_t& e = c->dsskey_profile_table[i];
        if (e.item.line != lid)
            continue;
        e.status.index = i;
        e.status.status = 0;
        e.status.flag = 0;
        out.push_back(e.status);
    }
    report(ua, -1, lid, out);
}

extern "C" int sipua_blf_get_key_status(sipua_handle handle, int lid, int key)
{
    sipua_ref ua(handle);
    if (!ua)
        return -2;
    sipua_lock(ua.get(), nullptr);
    std::vector<blf_key_status_t> out;
    sipua_dsskey_context_t* c = keys(ua.get());
    const int count = c && c->dsskey_profile_table ? c->max_key_count : 0;
    for (int i = key >= 0 ? key : 0; i < count && (key < 0 || i == key); ++i) {
        sipua_dsskey_profile_t& e = c->dsskey_profile_table[i];
        if (!sipua_blf_is_key_type_enable(e.item.type))
            continue;
        e.status.index = i;
        out.push_back(e.status);
    }
    report(ua.get(), lid, lid, out);
    sipua_unlock(ua.get(), nullptr);
    return out.empty() ? -1 : 0;
}

// ---------------------------------------------------------------- tasks

void sipua_blf_task_add(sipua_t* ua, int lid, int key)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (registered(line))
        line->blf_task_list.push_back(key);
}

void sipua_blf_task_del(sipua_t* ua, int lid, int key)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    auto it = std::find(line->blf_task_list.begin(), line->blf_task_list.end(), key);
    if (it != line->blf_task_list.end())
        line->blf_task_list.erase(it);
}

void sipua_blf_task_del_all(sipua_t* ua, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    if (line->blf_task_last_timer_id > 0)
        sipua_timer_destory(&line->timers[0], line->blf_task_last_timer_id);
    line->blf_task_last_timer_id = 0;
    line->blf_task_list.clear();
}

void sipua_blf_task_schedule(sipua_t* ua, eCore_t* core, int lid)
{
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!line)
        return;
    if (line->blf_task_last_timer_id > 0)
        sipua_timer_destory(&line->timers[0], line->blf_task_last_timer_id);
    line->blf_task_last_timer_id = 0;
    bool sent = false;
    while (!sent && !line->blf_task_list.empty()) {
        const int key = line->blf_task_list.front();
        line->blf_task_list.erase(line->blf_task_list.begin());
        sipua_dsskey_profile_t* entry = entryOf(ua, key);
        if (entry)
            sent = sipua_blf_add_subscribe(ua, core, entry, key) == 1;
    }
    if (sent && !line->blf_task_list.empty()) {
        const int policy = intervalPolicy(line);
        const int id = sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT,
                                          policy >= 101 ? policy : 1000, lid, 0, nullptr, sipua_blf_task_cb);
        line->blf_task_last_timer_id = id > 0 ? id : 0;
    }
}

int sipua_blf_task_cb(void* ua, void* core, int, int reason, int, int wparam, int, void*)
{
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;
    auto* agent = static_cast<sipua_t*>(ua);
    if (sipua_line_t* line = sipua_line_get(agent, wparam))
        line->blf_task_last_timer_id = 0;
    sipua_blf_task_schedule(agent, static_cast<eCore_t*>(core), wparam);
    return 0;
}

// ---------------------------------------------------------------- subscribing

int sipua_blf_send_subscribe(sipua_t* ua, eCore_t* core, int lid, const char* uri, int expires,
                             eCore_subscribe_t** out, int msgtype)
{
    if (out)
        *out = nullptr;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!uri || !*uri || !registered(line))
        return -1;
    const line_cfg* cfg = line->cfg;
    const bool group = msgtype == SIPUA_SUB_BLF_GROUP;
    char to[512] = {};
    sipua_build_default_to_string(line, uri, to, sizeof to);
    char event[160];
    if (group) {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] Genband BLF group send subscribe: uri[%s]\n", lid, uri);
        char user[128] = {};
        sipua_utils_get_username_from_string(uri, user, sizeof user);
        snprintf(event, sizeof event, "dialog;svc=cpu;id=%s", user);
    } else {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] BLF send subscribe: uri[%s]\n", lid, uri);
        snprintf(event, sizeof event, "%s", cfg->subscribe_event == 1 ? "presence" : "dialog");
    }
    if (expires == -1)
        expires = cfg->subscribe_period > 0 ? cfg->subscribe_period : 1800;
    core_message_t* request = nullptr;
    if (sipua_build_subscribe(core, lid, to, event, 0, nullptr, &request, expires) != 0) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING,
                group ? "[%03d] Genband BLF group build subscribe fail\n" : "[%03d] BLF build subscribe fail\n", lid);
        return -1;
    }
    if (!group)
        osip_message_set_accept(request->sip, cfg->subscribe_event == 1 ? kAcceptPresence : kAcceptDialog);
    osip_message_set_allow(request->sip, kAllow);
    sipua_subscribe_bind(request, msgtype, sipua_blf_subscribe_response_handle, sipua_blf_subscribe_notify_handle,
                         sipua_blf_sub_retry_handle);
    eCore_subscribe_t* sub = nullptr;
    if (eCore_subscribe_send_initial_request(core, request, &sub, msgtype) <= 0 || !sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING,
                group ? "[%03d] Genband BLF group initial request fail\n"
                      : "[%03d] BLF send subscribe initial request fail\n",
                lid);
        return -1;
    }
    sub->callback = sipua_blf_action_before_js_release;
    if (out)
        *out = sub;
    return 0;
}

int sipua_blf_add_subscribe(sipua_t* ua, eCore_t* core, sipua_dsskey_profile_t* entry, int key)
{
    if (!entry || !entry->item.value || !entry->item.value[0])
        return -1;
    const int lid = entry->item.line;
    sipua_line_t* line = sipua_line_get(ua, lid);
    if (!registered(line) || (line->cfg->redundancy_type == 0 && line->server_idx != line->master_idx) ||
        !sipua_blf_is_key_type_enable(entry->item.type))
        return -1;
    const int kind = kindOfType(entry->item.type);
    if (eCore_subscribe_t* sub = sipua_subscribe_find_by_remote_uri(ua, core, lid, kind, entry->item.value)) {
        blf_key_status_t fitted{};
        int flag = 0;
        const sipua_blf_cache_t* chosen = sipua_blf_read_key_status_from_cache(sub, &fitted.status, &flag);
        sipua_blf_key_status_fix(line, entry->item.type, &fitted, chosen);
        if (fitted.status == 0 && (line->cfg->lightup_on_sub_succ || sub->userdata == 1))
            fitted.status = 1;
        entry->status.index = key;
        entry->status.status = fitted.status;
        report(ua, lid, lid, {entry->status});
        sipua_subscribe_add_dsskey_id(sub, key);
        return 0;
    }
    entry->status = blf_key_status_t{};
    entry->status.index = key;
    eCore_subscribe_t* sub = nullptr;
    if (sipua_blf_send_subscribe(ua, core, lid, entry->item.value, -1, &sub, kind) != 0)
        return -1;
    sipua_subscribe_add_dsskey_id(sub, key);
    return 1;
}

int sipua_blf_send_unsubscribe(sipua_t* ua, eCore_t* core, int lid, const char* uri, int key, int msgtype)
{
    if (!uri || !*uri || !registered(sipua_line_get(ua, lid)))
        return -1;
    eCore_subscribe_t* sub = sipua_subscribe_find_by_remote_uri(ua, core, lid, msgtype, uri);
    if (!sub)
        return 0;
    sipua_subscribe_remove_dsskey_id(sub, key);
    if (osip_list_size(&sub->dsskey_list) > 0)
        return 0;
    const bool group = msgtype == SIPUA_SUB_BLF_GROUP;
    const int did = sub->s_dialogs ? sub->s_dialogs->d_id : 0;
    core_transaction_t* last = did > 0 ? _eCore_find_last_out_subscribe(sub, sub->s_dialogs) : nullptr;
    const char* event = last && last->orig_request ? sipua_get_event_header(last->orig_request->sip) : nullptr;
    core_message_t* request = nullptr;
    if (event && sipua_build_subscribe(core, lid, nullptr, event, did, nullptr, &request, 0) == 0) {
        if (!group) {
            const sipua_line_t* line = sipua_line_get(ua, lid);
            osip_message_set_accept(request->sip, line->cfg->subscribe_event == 1 ? kAcceptPresence : kAcceptDialog);
        }
        osip_message_set_allow(request->sip, kAllow);
        eCore_subscribe_send_refresh_request(core, did, request);
        return 0;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_WARNING,
            group ? "[%03d] Genband BLF group build unsub fail\n" : "[%03d] BLF build unsub fail\n", lid);
    eCore_subscribe_remove(core, sub->s_id);
    return 0;
}

int sipua_blf_del_subscribe(sipua_t* ua, eCore_t* core, const dsskey_item* item, int key)
{
    if (!item || !item->value || !item->value[0] || !registered(sipua_line_get(ua, item->line)))
        return -1;
    sipua_blf_send_unsubscribe(ua, core, item->line, item->value, key, kindOfType(item->type));
    sipua_blf_update_one_key_status(ua, item->line, key, 0);
    return 0;
}

extern "C" int sipua_dsskey_unsub(sipua_handle handle, const dsskey_item* item, int key)
{
    sipua_ref ua(handle);
    if (!ua || !ua->s_eCores[SIPUA_ECORE_IPV4])
        return -1;
    sipua_lock(ua.get(), nullptr);
    const int rc = sipua_blf_del_subscribe(ua.get(), ua->s_eCores[SIPUA_ECORE_IPV4], item, key);
    sipua_unlock(ua.get(), nullptr);
    return rc;
}

// ---------------------------------------------------------------- answers

void sipua_blf_subscribe_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!sub || !line) {
        sip_log(SIP_LOG_SUB, SIP_LOG_ERROR, "[%03d] BLF Can't find js by sid(%d)\n", lid, event->sid);
        return;
    }
    if (sipua_subscribe_request_is_unsub(event->request)) {
        reportAll(ua, lid, sub, 0);
        return;
    }
    sipua_user_info_t party{};
    if (sub->to_uri) {
        sipua_text_copy(party.user_name, sizeof party.user_name, sub->to_uri->username);
        sipua_text_copy(party.server_name, sizeof party.server_name, sub->to_uri->host);
    }
    const bool reschedule = intervalPolicy(line) <= 100;
    if (!event->response) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF Subscribe response is NULL\n", lid);
        reportAll(ua, lid, sub, 0);
        sipua_cc_update_subscription_send_result(ua, core, lid, &party, sub, 0);
        if (reschedule)
            sipua_blf_task_schedule(ua, core, lid);
        return;
    }
    const int code = core_msg_status(event->response);
    sip_log(SIP_LOG_SUB, SIP_LOG_INFO, "[%03d] BLF response->status_code: %d\n", lid, code);
    const bool refresh = sipua_request_message_is_refresh(event->request->sip) != 0;
    if (code == 200 || code == 202) {
        std::vector<int> list = keysOf(sub);
        sipua_dsskey_profile_t* first = list.empty() || list[0] > 511 ? nullptr : entryOf(ua, list[0]);
        if (!refresh && first && first->status.status == 0 && line->cfg->lightup_on_sub_succ)
            reportAll(ua, lid, sub, 1);
        sipua_cc_update_subscription_send_result(ua, core, lid, &party, sub, 1);
    } else if (code < 200) {
        return;
    } else {
        reportAll(ua, lid, sub, 0);
        sipua_cc_update_subscription_send_result(ua, core, lid, &party, sub, 0);
        const std::vector<int> list = keysOf(sub);
        for (int key : list)
            if (sipua_dsskey_profile_t* e = key <= 511 ? entryOf(ua, key) : nullptr) {
                e->status.status = 0;
                e->status.flag = 0;
            }
        if (code == 400 || code == 481) {
            if (refresh && event->request->sip->to && event->request->sip->to->url) {
                char* target = nullptr;
                osip_uri_to_str(event->request->sip->to->url, &target);
                eCore_subscribe_t* fresh = nullptr;
                if (target && sipua_blf_send_subscribe(ua, core, lid, target, -1, &fresh, sub->msgtype) == 0 && fresh)
                    for (int key : list)
                        sipua_subscribe_add_dsskey_id(fresh, key);
                osip_free(target);
            }
        } else if (!list.empty()) {
            int* arg = static_cast<int*>(malloc(sizeof(int)));
            if (arg) {
                *arg = list[0];
                if (sipua_subscribe_retry_handle(ua, core, event, arg) != 0)
                    free(arg);
            }
        }
        eCore_subscribe_remove(core, sub->s_id);
    }
    if (reschedule)
        sipua_blf_task_schedule(ua, core, lid);
}

int sipua_blf_sub_retry_handle(void* ua, void* core, int, int reason, int, int wparam, int, void* arg)
{
    int* key = static_cast<int*>(arg);
    if (reason != SIPUA_TIMER_REASON_FIRED) {
        free(key);
        return 0;
    }
    auto* agent = static_cast<sipua_t*>(ua);
    sipua_dsskey_profile_t* entry = key ? entryOf(agent, *key) : nullptr;
    if (entry && entry->item.line == wparam && entry->status.status == 0 &&
        sipua_blf_is_key_type_enable(entry->item.type)) {
        sipua_blf_task_add(agent, wparam, *key);
        sipua_blf_task_schedule(agent, static_cast<eCore_t*>(core), wparam);
    }
    free(key);
    return 0;
}

void sipua_blf_subscribe_retry_after_cb(sipua_t* ua, eCore_t* core, int lid, const osip_uri_t* uri)
{
    sipua_dsskey_context_t* c = keys(ua);
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (!c || !c->dsskey_profile_table || !line || !uri)
        return;
    for (int i = 0; i < c->max_key_count; ++i) {
        sipua_dsskey_profile_t& e = c->dsskey_profile_table[i];
        if (e.item.line == lid && e.item.value && sipua_is_same_subscribe(line, uri, e.item.value))
            sipua_blf_add_subscribe(ua, core, &e, i);
    }
}

// ---------------------------------------------------------------- NOTIFY

void sipua_blf_subscribe_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    sipua_line_t* line = sipua_line_get(ua, lid);
    const core_message_t* notify = event->request;
    if (!line || !line->cfg || !notify)
        return;
    eCore_subscribe_t* sub = sipua_subscribe_of_event(core, event);
    if (!sub && line->cfg->enable_out_dialog_blf) {
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] BLF try find js by out dialog\n", lid);
        const osip_uri_t* from = notify->sip->from ? notify->sip->from->url : nullptr;
        const osip_uri_t* to = notify->sip->to ? notify->sip->to->url : nullptr;
        if (from && from->username)
            sub = sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_BLF, from->username);
        if (!sub && from && from->username && strcasecmp(from->username, line->cfg->user_name) == 0 && to &&
            to->username)
            sub = sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_BLF, to->username);
    }
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF js no exist\n", lid);
        return;
    }
    if (event->ss_status == 3 || sipua_notify_is_terminated(notify)) {
        reportAll(ua, lid, sub, 0);
        int retry = 0;
        int retryAfter = 0;
        sipua_notify_terminate_handler(ua, event, &retry, &retryAfter);
        sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] retry: %d, retry_after: %d\n", lid, retry, retryAfter);
        if (!retry)
            return;
        if (retryAfter < 1) {
            for (int key : keysOf(sub))
                if (sipua_dsskey_profile_t* e = entryOf(ua, key))
                    sipua_blf_add_subscribe(ua, core, e, key);
            return;
        }
        osip_uri_t* copy = nullptr;
        if (sub->to_uri && osip_uri_clone(sub->to_uri, &copy) == 0 &&
            sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, sipua_sub_seconds_to_ms(retryAfter),
                               lid, 0, copy, retryAfterTimer) < 0)
            osip_uri_free(copy);
        return;
    }
    const osip_content_type_t* type = notify->sip->content_type;
    if (!type) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] content_type is NULL\n", lid);
        return;
    }
    if (!type->subtype) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] content_type->subtype is NULL\n", lid);
        return;
    }
    sip_log(SIP_LOG_SUB, SIP_LOG_NOTICE, "[%03d] BLF content type: %s\n", lid, type->subtype);
    char* body = sipua_message_body_text(notify, nullptr);
    if (!body) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] BLF get body fail\n", lid);
        return;
    }
    std::vector<sipua_blf_dialog_t> dialogs;
    int full = 0;
    const int rc = *type->subtype ? sipua_blf_parse_body(type->subtype, body, sub->msgtype == SIPUA_SUB_BLF_GROUP,
                                                         sipua_get_phone_cfg()->use_complete_uri_for_retrive, lid,
                                                         &dialogs, &full)
                                  : -1;
    free(body);
    if (rc != 0)
        return;
    if (full)
        sipua_blf_cache_free(sub);
    for (const sipua_blf_dialog_t& d : dialogs)
        sipua_blf_update_cache(line, sub, d);
    sub->userdata = 1;
    const std::vector<int> list = keysOf(sub);
    if (list.empty())
        return;
    int status = 0;
    int flag = 0;
    const sipua_blf_cache_t* chosen = sipua_blf_read_key_status_from_cache(sub, &status, &flag);
    std::vector<blf_key_status_t> out;
    for (int key : list) {
        sipua_dsskey_profile_t* entry = key <= kKeyIndexMax ? entryOf(ua, key) : nullptr;
        if (!entry)
            continue;
        blf_key_status_t fitted{};
        fitted.status = status ? status : 1;
        fitted.flag = flag;
        sipua_blf_key_status_fix(line, entry->item.type, &fitted, chosen);
        if (fitted.status == 0)
            fitted.status = 1;
        entry->status.index = key;
        entry->status.status = fitted.status;
        entry->status.flag = fitted.flag;
        out.push_back(entry->status);
    }
    if (!out.empty()) {
        report(ua, lid, lid, out);
        sipua_blf_update_detail_info_to_ui(ua, lid, list.data(), int(list.size()), sub);
    }
    sipua_cc_update_status(ua, core, lid, sub);
}

int sipua_blf_out_dialog_notify_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_blf_subscribe_notify_handle(ua, core, event);
    return 0;
}

// ---------------------------------------------------------------- pickup

const char* sipua_blf_get_call_id_for_pickup(sipua_t* ua, eCore_t* core, int lid, int key, const char* name,
                                             char* target, size_t size)
{
    if (!ua || !core || !target || size == 0)
        return nullptr;
    target[0] = '\0';
    if (key < 0 || key >= keyCount(ua)) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] key index(%d) larger than max key count(%d)\n", lid, key,
                keyCount(ua));
        return nullptr;
    }
    sipua_dsskey_profile_t* entry = entryOf(ua, key);
    eCore_subscribe_t* sub = entry && entry->item.value
                                 ? sipua_subscribe_find_by_remote_uri(ua, core, lid, SIPUA_SUB_BLF, entry->item.value)
                                 : nullptr;
    if (!sub) {
        sip_log(SIP_LOG_SUB, SIP_LOG_WARNING, "[%03d] js no exist\n", lid);
        return nullptr;
    }
    const sipua_line_t* line = sipua_line_get(ua, lid);
    for (int i = 0; i < osip_list_size(&sub->blf_status_cache_list); ++i) {
        auto* e = static_cast<const sipua_blf_cache_t*>(osip_list_get(&sub->blf_status_cache_list, i));
        blf_key_status_t fitted{};
        sipua_blf_key_status_fix(line, entry->item.type, &fitted, e);
        if (!(fitted.flag & 1))
            continue;
        if (name && *name && (!e->remote_name || strcasecmp(e->remote_name, name) != 0))
            continue;
        // A cut target would name another party.
        if (!sipua_text_copy_whole(target, size, e->remote_target_uri ? e->remote_target_uri : ""))
            return nullptr;
        return e->call_id;
    }
    return nullptr;
}
