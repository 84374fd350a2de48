// Call transfer: the REFER we send and its outcome, the REFER we receive and
// the call it places with its progress NOTIFYs, and the INVITE with Replaces
// that takes over one of our calls.
#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <iterator>
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "cu_sdp.h"
#include "cu_transfer.h"
#include "sip_log.h"
#include "sip_msg_ids.h"
#include "sip_phone_ctx.h"
#include "sipua_im.h"
#include "sipua_timer.h"
#include "sipua_utils.h"

namespace
{
// A Replaces value, and a URI our core reports upward, must fit these.
constexpr size_t kReplacesMax = 511;
constexpr size_t kCallOutUriMax = 259;

osip_dialog_t* firstSipDialog(eCore_t* core, int cid, int* did = nullptr)
{
    const int first = cu_first_did(core, cid);
    eCore_call_t* call = nullptr;
    eCore_dialog_t* d = nullptr;
    if (first <= 0 || _eCore_call_dialog_find(core, first, &call, &d) != 0 || !d)
        return nullptr;
    if (did)
        *did = first;
    return d->d_dialog;
}

bool coreKnowsCall(eCore_t* core, int cid)
{
    eCore_call_t* call = nullptr;
    return cid > 0 && _eCore_call_find(core, cid, &call) == 0 && call;
}

bool hasLetter(const char* s)
{
    for (; s && *s; ++s)
        if (isalpha(static_cast<unsigned char>(*s)))
            return true;
    return false;
}

// The value of the header `name`, or of its compact form.
const char* headerValue(osip_message_t* m, const char* name, const char* compact)
{
    const char* v = ca_find_header(m, name, nullptr);
    return v ? v : ca_find_header(m, compact, nullptr);
}

struct fromDeleter
{
    void operator()(osip_from_t* f) const { osip_from_free(f); }
};
using fromPtr = std::unique_ptr<osip_from_t, fromDeleter>;

// A name-address parsed, or null.
fromPtr parseNameAddress(const char* text)
{
    osip_from_t* f = nullptr;
    if (!text || osip_from_init(&f) != 0)
        return nullptr;
    if (osip_from_parse(f, text) != 0 || !f->url) {
        osip_from_free(f);
        return nullptr;
    }
    return fromPtr(f);
}

std::string uriText(const osip_uri_t* uri)
{
    char* text = nullptr;
    if (!uri || osip_uri_to_str(uri, &text) != 0 || !text)
        return {};
    std::string out = text;
    osip_free(text);
    return out;
}

std::string nameAddressText(const osip_from_t* f)
{
    char* text = nullptr;
    if (!f || osip_from_to_str(f, &text) != 0 || !text)
        return {};
    std::string out = text;
    osip_free(text);
    return out;
}

const char* uriHeader(const osip_uri_t* uri, const char* name)
{
    for (int i = 0; uri && i < osip_list_size(&uri->url_headers); ++i) {
        auto* h = static_cast<osip_uri_header_t*>(osip_list_get(&uri->url_headers, i));
        if (h && h->gname && strcasecmp(h->gname, name) == 0)
            return h->gvalue;
    }
    return nullptr;
}

const char* uriParam(const osip_uri_t* uri, const char* name)
{
    osip_uri_param_t* p = nullptr;
    if (!uri || osip_uri_param_get_byname(const_cast<osip_list_t*>(&uri->url_params), const_cast<char*>(name), &p) != 0 ||
        !p)
        return nullptr;
    return p->gvalue ? p->gvalue : "";
}

// The URI header's value unescaped (oSIP2 keeps it as it came).
std::string unescaped(const char* value)
{
    if (!value)
        return {};
    char* copy = osip_strdup(value);
    __osip_uri_unescape(copy);
    std::string out = copy;
    osip_free(copy);
    return out;
}

void dropUriHeaders(osip_uri_t* uri)
{
    if (uri)
        osip_uri_header_freelist(&uri->url_headers);
}

// A Replaces value is "call-id;to-tag=...;from-tag=..." and nothing that
// could break out of the header it is put in.
bool wellFormedReplaces(const std::string& v)
{
    if (v.empty() || v.size() > kReplacesMax || v.find("to-tag=") == std::string::npos ||
        v.find("from-tag=") == std::string::npos)
        return false;
    for (unsigned char c : v)
        if (c < 0x21 || c > 0x7e)
            return false;
    return true;
}

bool sameParty(const osip_uri_t* a, const osip_uri_t* b)
{
    if (!a || !b || !a->host || !b->host || strcasecmp(a->host, b->host) != 0)
        return false;
    const char* ua = a->username ? a->username : "";
    const char* ub = b->username ? b->username : "";
    return strcmp(ua, ub) == 0;
}

int answerOutside(eCore_t* core, int tid, int code)
{
    core_message_t* out = nullptr;
    if (eCore_message_build_answer(core, tid, code, &out) != 0 || !out) {
        core_message_free(out);
        return -1;
    }
    return eCore_message_send_answer(core, tid, code, out);
}

void reportReleased(sipua_t* ua, int lid, int cid) { sipua_report(ua, lid, cid, SIP_CALL_RELEASED, nullptr, 0); }

// Ends our call `cid` when it is not established beyond (state 4 or less).
void endPartner(sipua_t* ua, eCore_t* core, int cid)
{
    call_info_t* partner = cu_call_of(ua, cid);
    if (!partner || partner->call_state > CALL_STATE_ESTABLISHED)
        return;
    const int lid = partner->lid;
    sipua_call_terminate(ua, core, lid, cid, nullptr);
    reportReleased(ua, lid, cid);
}

// Checks the Refer-To of a REFER we are asked to follow: a name-address with
// a sip, sips or tel URI; a Replaces in it must be well formed. The target
// URI (without headers) goes to *target.
bool usableReferTo(osip_message_t* refer, std::string* target)
{
    const fromPtr referTo = parseNameAddress(headerValue(refer, "Refer-To", "r"));
    if (!referTo || !referTo->url->scheme)
        return false;
    const char* scheme = referTo->url->scheme;
    if (strcasecmp(scheme, "sip") != 0 && strcasecmp(scheme, "sips") != 0 && strcasecmp(scheme, "tel") != 0)
        return false;
    if (const char* replaces = uriHeader(referTo->url, "Replaces"))
        if (!wellFormedReplaces(unescaped(replaces)))
            return false;
    dropUriHeaders(referTo->url);
    *target = uriText(referTo->url);
    return !target->empty();
}

// A NOTIFY to the transferor in dialog `did` (kind 2 active, 3 terminated)
// whose sipfrag carries this status and the diagnostics header line, if
// any; null when it cannot be built.
core_message_t* transferNotify(eCore_t* core, int did, int kind, int code, const std::string& phrase,
                               const std::string& diagnostics)
{
    core_message_t* n = nullptr;
    if (did <= 0 || eCore_call_build_notify(core, did, kind, &n) != 0 || !n) {
        core_message_free(n);
        return nullptr;
    }
    char status[128];
    snprintf(status, sizeof status, "SIP/2.0 %d %s\r\n", code, phrase.c_str());
    std::string body = status;
    if (!diagnostics.empty())
        body += diagnostics + "\r\n\r\n";
    osip_message_set_header(n->sip, "Event", "refer");
    osip_message_set_content_type(n->sip, "message/sipfrag");
    osip_message_set_body(n->sip, body.c_str(), body.size());
    return n;
}

// Whether a call placed because of a REFER in dialog `did` still waits for
// the user's decision.
bool awaitingDecision(sipua_t* ua, int did)
{
    cu_ua_t* table = cu_ua_of(ua);
    if (!table || did <= 0)
        return false;
    for (const call_info_t& c : table->call_info_array)
        if (c.cid > 0 && c.role == CALL_ROLE_REFERRED && c.refer_decision_pending && c.transferor_did == did)
            return true;
    return false;
}

// A referred call that never left: the transferor gets the final NOTIFY
// with this status, and the record goes.
void endUnplaced(sipua_t* ua, eCore_t* core, call_info_t* call, int code, const char* phrase)
{
    const int did = call->transferor_did;
    call->transferor_did = 0;
    call->transfer_notify_state = 3;
    if (core_message_t* notify = transferNotify(core, did, 3, code, phrase, {}))
        eCore_call_send_request(core, did, notify);
    cu_free_call(ua, call);
}

int referDecisionExpired(void* agent, void* instance, int timer, int reason, int, int, int cid, void*)
{
    auto* ua = static_cast<sipua_t*>(agent);
    call_info_t* call = cu_call_of(ua, cid);
    if (!call || call->role != CALL_ROLE_REFERRED || !call->refer_decision_pending ||
        call->refer_decision_tmr_id != timer)
        return 0;
    call->refer_decision_tmr_id = 0;
    if (reason != SIPUA_TIMER_REASON_FIRED)
        return 0;  // the line went; the call goes with the agent's records
    const int lid = call->lid;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Refer: no decision on call %d\n", lid, cid);
    call->refer_decision_pending = 0;
    endUnplaced(ua, static_cast<eCore_t*>(instance), call, 480, "Temporarily not available");
    sipua_report(ua, lid, cid, SIP_CALL_RELEASED, nullptr, 0);
    return 0;
}
} // namespace

// ---------------------------------------------------------------- the transferor

int ct_build_refer_to_header(eCore_t* core, const sipua_line_t* line, int target_cid, const char* target, char* out,
                             size_t out_len, int conf_type, int add)
{
    if (!line || !line->cfg || !out || out_len == 0)
        return -2;
    const line_cfg* cfg = line->cfg;
    out[0] = 0;
    osip_dialog_t* dialog = nullptr;
    if (target_cid > 0) {
        dialog = firstSipDialog(core, target_cid);
        if (!dialog)
            return -2;
    }
    bool useContact = dialog && cfg->refer_to_use_contact;
    // An attended transfer without a target text refers to the other call's peer.
    const bool usePeer = dialog && !useContact && conf_type == 0 && (!target || !*target);
    std::string text = target ? target : "";
    if (!useContact && conf_type != 0 && dialog) {
        const char* user =
            dialog->remote_uri && dialog->remote_uri->url ? dialog->remote_uri->url->username : nullptr;
        if (user && *user)
            text = user;
        else
            useContact = true;
    }
    fromPtr address;
    if (useContact) {
        sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Refer to: use remote contact\n", line->lid);
        osip_from_t* copy = nullptr;
        if (!dialog->remote_contact_uri || osip_from_clone(dialog->remote_contact_uri, &copy) != 0 || !copy)
            return -2;
        address.reset(copy);
        if (!address->url)
            return -2;
    } else if (usePeer) {
        osip_from_t* copy = nullptr;
        if (!dialog->remote_uri || osip_from_clone(dialog->remote_uri, &copy) != 0 || !copy)
            return -2;
        address.reset(copy);
        osip_generic_param_freelist(&copy->gen_params);
        if (!address->url)
            return -2;
    } else {
        char to[1024];
        if (sipua_build_default_to_string(line, text.c_str(), to, sizeof to) != 0)
            return -2;
        osip_from_t* parsed = nullptr;
        if (osip_from_init(&parsed) != 0)
            return -4;
        address.reset(parsed);
        if (osip_from_parse(parsed, to) != 0 || !parsed->url)
            return -2;
    }
    osip_uri_t* uri = address->url;
    if (cfg->enable_user_equal_phone && uri->username && !hasLetter(uri->username))
        osip_uri_uparam_add(uri, osip_strdup("user"), osip_strdup("phone"));
    if (dialog) {
        bool withReplaces = true;
        if (conf_type != 0) {
            osip_uri_uparam_add(uri, osip_strdup("method"), osip_strdup(add ? "INVITE" : "BYE"));
            withReplaces = add != 0;
        }
        if (withReplaces) {
            const std::string replaces = std::string(dialog->call_id ? dialog->call_id : "") +
                                         ";to-tag=" + (dialog->remote_tag ? dialog->remote_tag : "") +
                                         ";from-tag=" + (dialog->local_tag ? dialog->local_tag : "");
            if (replaces.size() > kReplacesMax) {
                // A cut Replaces would name another dialog, or none.
                sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Replaces of %zu characters refused\n", line->lid,
                        replaces.size());
                return -2;
            }
            const bool telTarget = target && strstr(target, "tel:");
            const bool telConf = conf_type != 0 && conf_type != 3 && uri->scheme && strcasecmp(uri->scheme, "tel") == 0;
            if (telTarget || telConf) {
                char* escaped = __osip_uri_escape_uri_param(const_cast<char*>(replaces.c_str()));
                osip_uri_uparam_add(uri, osip_strdup("Replaces"), escaped ? escaped : osip_strdup(replaces.c_str()));
            } else {
                // The URI printer escapes header values behind "?".
                osip_uri_uheader_add(uri, osip_strdup("Replaces"), osip_strdup(replaces.c_str()));
            }
        }
    }
    const std::string printed = cfg->refer_to_brackets ? nameAddressText(address.get()) : uriText(uri);
    if (printed.empty())
        return -2;
    if (printed.size() >= out_len) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Refer-To of %zu characters refused\n", line->lid, printed.size());
        return -2;
    }
    memcpy(out, printed.c_str(), printed.size() + 1);
    return 0;
}

namespace
{

int cseqNumber(const osip_message_t* m)
{
    if (!m || !m->cseq || !m->cseq->number)
        return 0;
    char* end = nullptr;
    const long n = strtol(m->cseq->number, &end, 10);
    return end != m->cseq->number && *end == 0 && n > 0 && n <= INT32_MAX ? int(n) : 0;
}

// The "id" parameter of a NOTIFY's Event header; 0 without one, -1 when it
// is not a REFER's CSeq number.
int eventId(osip_message_t* notify)
{
    const char* value = headerValue(notify, "event", "o");
    const char* id = value ? strcasestr(value, ";id=") : nullptr;
    if (!id)
        return 0;
    id += 4;
    while (*id == ' ' || *id == '"')
        ++id;
    char* end = nullptr;
    const long n = strtol(id, &end, 10);
    return end != id && n > 0 && n <= INT32_MAX ? int(n) : -1;
}

bool terminates(osip_message_t* notify)
{
    const char* state = ca_find_header(notify, "subscription-state", nullptr);
    while (state && (*state == ' ' || *state == '\t'))
        ++state;
    return state && strncasecmp(state, "terminated", 10) == 0;
}

} // namespace

void ct_refer_subscription_open(call_info_t* call, const osip_message_t* refer)
{
    const int cseq = cseqNumber(refer);
    if (!call || cseq == 0)
        return;
    int* place = nullptr;
    for (int& sub : call->refer_subs)
    {
        if (sub == cseq)
            return;
        if (sub == 0 && !place)
            place = &sub;
    }
    // All taken: the oldest gives way to the newest.
    if (!place)
    {
        std::move(std::begin(call->refer_subs) + 1, std::end(call->refer_subs), std::begin(call->refer_subs));
        place = std::end(call->refer_subs) - 1;
    }
    *place = cseq;
}

void ct_refer_subscription_close(call_info_t* call, int cseq)
{
    if (!call)
        return;
    for (int& sub : call->refer_subs)
        if (cseq == 0 || sub == cseq)
            sub = 0;
}

int ct_refer_subscription_of(const call_info_t* call, osip_message_t* notify)
{
    if (!call || !notify)
        return 0;
    const int id = eventId(notify);
    if (id < 0)
        return 0;
    for (int sub : call->refer_subs)
        if (sub != 0 && (id == 0 || sub == id))
            return sub;
    return 0;
}

int ct_transfer(sipua_t* ua, eCore_t* core, const sipua_line_t* line, int cid, int target_cid, int, const char* target)
{
    call_info_t* call = cu_call_of(ua, cid);
    const int did = cu_first_did(core, cid);
    if (!call || did <= 0 || !line || !line->cfg)
        return -2;
    char referTo[512];
    if (const int rc = ct_build_refer_to_header(core, line, target_cid, target, referTo, sizeof referTo, 0, 1))
        return rc;
    core_message_t* refer = nullptr;
    if (eCore_call_build_refer(core, did, referTo, &refer) != 0 || !refer) {
        core_message_free(refer);
        return -4;
    }
    osip_message_t* m = refer->sip;
    osip_from_t* by = nullptr;
    if (m->from && osip_from_clone(m->from, &by) == 0 && by) {
        dropUriHeaders(by->url);
        osip_generic_param_freelist(&by->gen_params);
        const std::string text = nameAddressText(by);
        osip_from_free(by);
        if (!text.empty() && text.size() <= 511)
            osip_message_set_header(m, "Referred-By", text.c_str());
    }
    if (line->cfg->refer_event_header)
        osip_message_set_header(m, "Event", "refer");
    refer->on_response = reinterpret_cast<void*>(&ct_refer_response_handle);
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] transfer cid %d (target cid %d)\n", call->lid, cid, target_cid);
    const int cseq = cseqNumber(refer->sip);
    ct_refer_subscription_open(call, refer->sip);
    if (eCore_call_send_request(core, did, refer) != 0)
        ct_refer_subscription_close(call, cseq);
    return 0;
}

int ct_refer_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const osip_message_t* response = event->response ? event->response->sip : nullptr;
    const int status = response ? response->status_code : 408;
    if (status >= 200 && status < 300)
        return 0;
    const int cid = event->cid;
    call_info_t* call = cu_call_of(ua, cid);
    if (!call)
        return -1;
    // A refused REFER opened no subscription.
    if (status >= 300)
        ct_refer_subscription_close(call, event->request ? cseqNumber(event->request->sip) : 0);
    const int lid = call->lid;
    if (status >= 400 && coreKnowsCall(core, cid) && call->refer_cid) {
        const int partner = call->refer_cid;
        call->refer_cid = 0;
        endPartner(ua, core, partner);
    }
    cu_report_reason(ua, lid, cid, SIP_CALL_TRANSFERED_RESULT, status,
                     sipua_message_get_reason(const_cast<osip_message_t*>(response), status));
    return 0;
}

int ct_sipfrag_status(const char* body, size_t length)
{
    size_t i = 0;
    while (i < length && (body[i] == ' ' || body[i] == '\t' || body[i] == '\r' || body[i] == '\n'))
        ++i;
    while (i < length && body[i] != ' ' && body[i] != '\t' && body[i] != '\r' && body[i] != '\n')
        ++i;
    while (i < length && (body[i] == ' ' || body[i] == '\t'))
        ++i;
    int status = 0;
    size_t digits = 0;
    for (; i < length && digits < 4 && isdigit(static_cast<unsigned char>(body[i])); ++i, ++digits)
        status = status * 10 + (body[i] - '0');
    return digits == 3 ? status : -1;
}

int ct_handle_refer_event(sipua_t* ua, eCore_t* core, osip_message_t* notify, int lid, int cid, int)
{
    call_info_t* call = cu_call_of(ua, cid);
    osip_body_t* body = nullptr;
    if (!call || !notify || osip_message_get_body(notify, 0, &body) < 0 || !body || !body->body || body->length == 0)
        return -1;
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const bool conference = (call->flags & call_flag::is_conference) && line && line->cfg && line->cfg->conf_type == 1;
    const int status = ct_sipfrag_status(body->body, body->length);
    if (terminates(notify))
        ct_refer_subscription_close(call, ct_refer_subscription_of(call, notify));
    const int mode = sipua_get_phone_cfg()->hangup_after_transfer;
    const bool ends = !conference && ((mode == 1 && status >= 200 && status < 300) ||
                                      (mode == 2 && status >= 180 && status < 190) ||
                                      (mode == 3 && (status < 180 || (status >= 190 && status < 200))));
    if (status < 200 && (conference || !ends))
        return -1;
    if (status >= 300 && status < 400)
        return -1;
    sip_reason_info reason{};
    if (status >= 400)
        sip_reason_info_fill(&reason, 0, status, osip_message_get_reason(status));
    sip_log(SIP_LOG_CAL, SIP_LOG_INFO, "[%03d] transfer call result cid=%d, reason=%d, status=%d\n", lid, cid,
            reason.code, status);
    sipua_report(ua, lid, cid, SIP_CALL_TRANSFERED_RESULT, &reason, int(sizeof reason));
    if (ends && cu_call_of(ua, cid)) {
        sipua_call_terminate(ua, core, lid, cid, nullptr);
        reportReleased(ua, lid, cid);
    }
    call = cu_call_of(ua, cid);
    if (call && line && line->server_type == 1 && (status == 200 || status == 202) && call->refer_cid) {
        const int partner = call->refer_cid;
        call->refer_cid = 0;
        endPartner(ua, core, partner);
    }
    return 0;
}

void sipua_a2s_request_transfer(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (!event->data)
        return;
    struct
    {
        int32_t mode;
        int32_t target_cid;
        char target[512];
    } request;
    static_assert(sizeof request == 520);
    memcpy(&request, event->data, sizeof request);
    request.target[sizeof request.target - 1] = 0;
    const sipua_line_t* line = sipua_line_get(ua, event->lid);
    if (ct_transfer(ua, core, line, event->cid, request.target_cid, request.mode, request.target) != 0)
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Transfer error\n", event->lid);
    if ((request.target_cid > 0 && !coreKnowsCall(core, request.target_cid)) || !coreKnowsCall(core, event->cid))
        return;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    if (request.target_cid > 0)
        call->refer_cid = request.target_cid;
    call_status_update(ua, core, call,
                       request.target_cid > 0 ? CALL_STATUS_ATTENDED_TRANSFER : CALL_STATUS_BLIND_TRANSFER, 1);
}

// ---------------------------------------------------------------- the transferee

int ct_call_on_refer(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    osip_message_t* refer = event->request ? event->request->sip : nullptr;
    if (!refer)
        return -1;
    const int lid = event->linedata.lid;
    std::string target;
    if (event->cid > 0 && cu_call_of(ua, event->cid)) {
        // The REFER comes from the peer of this call's dialog. A Refer-To we
        // cannot follow is refused rather than accepted and dropped.
        if (!usableReferTo(refer, &target)) {
            sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Refer: unusable Refer-To refused\n", lid);
            cu_answer_in_call(core, event->tid, 400);
            return -1;
        }
        // One question per dialog: the new call reads the dialog's last REFER.
        if (awaitingDecision(ua, event->did)) {
            sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Refer: the previous one is still waiting\n", lid);
            cu_answer_in_call(core, event->tid, 491);
            return -1;
        }
        cu_answer_in_call(core, event->tid, 202);
        return ct_refer_handle_send_invite(ua, core, event);
    }
    const sipua_line_t* line = sipua_line_get(ua, lid);
    if (line && line->server_type == 1)
        return 0;
    // Outside a call only a server of the phone may ask us to call someone.
    if (!sipua_request_from_known_server(ua, core, event->request)) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Refer from %s refused: not a server of the phone\n", lid,
                event->request->src_host);
        answerOutside(core, event->tid, 403);
        return -1;
    }
    if (!usableReferTo(refer, &target) || target.size() > kCallOutUriMax) {
        answerOutside(core, event->tid, 400);
        return -1;
    }
    const int cid = ca_alloc_cid(nullptr);
    answerOutside(core, event->tid, 202);
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Refer: call out:%s\n", lid, target.c_str());
    struct
    {
        int32_t zero;
        char uri[260];
    } out{};
    static_assert(sizeof out == 264);
    memcpy(out.uri, target.c_str(), target.size() + 1);
    sipua_report(ua, lid, cid, SIP_CMD_CALL_OUT, &out, int(sizeof out));
    return 0;
}

int ct_refer_handle_send_invite(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    call_info_t* transferred = cu_call_of(ua, event->cid);
    if (!transferred)
        return -1;
    const bool video =
        transferred->neg.flag(neg_bit::video_active) ||
        (sipua_get_phone_cfg()->enable_transfer_switch_media != 0 && sip_stack_external_info_get()->video_capacity != 0);
    const int cid = ca_alloc_cid(nullptr);
    call_info_t* call = cu_alloc_call(ua, cid, lid, video ? 1 : 0);
    if (!call) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] can not alloc call info\n", lid);
        return -1;
    }
    call->role = CALL_ROLE_REFERRED;
    call->transferor_did = event->did;
    // The peer may ask, the user decides: the new call waits for the core,
    // for a bounded time.
    sipua_line_t* line = sipua_line_get(ua, lid);
    const int timer = line ? sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, CT_REFER_DECISION_MS,
                                                lid, cid, nullptr, referDecisionExpired)
                           : -1;
    if (timer <= 0) {
        // Without a bound the question could stay open for ever: not asked.
        endUnplaced(ua, core, call, 480, "Temporarily not available");
        return -1;
    }
    call->refer_decision_pending = 1;
    call->refer_decision_tmr_id = timer;
    std::string target;
    usableReferTo(event->request->sip, &target);
    const fromPtr who = parseNameAddress(("<" + target + ">").c_str());
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Refer: call %d waits for the user's decision\n", lid, cid);
    if ((call = cu_call_of(ua, cid)))
        ct_notify_transferor_trying(core, call);
    cu_report_call_identity(ua, transferred->lid, transferred->cid, SIP_CALL_TRANSFERED_BY_REMOTE, cid, who.get());
    return 0;
}

bool ct_referred_call_decision(sipua_t* ua, eCore_t* core, int cid, bool accept)
{
    call_info_t* call = cu_call_of(ua, cid);
    if (!call || call->role != CALL_ROLE_REFERRED || !call->refer_decision_pending)
        return false;
    call->refer_decision_pending = 0;
    if (sipua_line_t* line = sipua_line_get(ua, call->lid); line && call->refer_decision_tmr_id > 0)
        sipua_timer_destory(&line->timers[0], call->refer_decision_tmr_id);
    call->refer_decision_tmr_id = 0;
    const int lid = call->lid;
    if (!accept) {
        sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Refer: call %d declined\n", lid, cid);
        endUnplaced(ua, core, call, 603, "Declined");
        return true;
    }
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] Refer: call %d accepted\n", lid, cid);
    // An ICE line gathers candidates first (the ICE results go on in
    // ct_handle_refer); a STUN line asks the media ports' public addresses
    // first and goes on in sipua_internal_call_refer.
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const int mode = sipua_get_phone_cfg()->ice_enable ? 2 : line ? line->nat_type : 0;
    if (!(mode == 2 && cu_start_outgoing_ice(ua, call) == 0) && !(mode == 1 && cc_async_stun_request(ua, call) == 0))
        ct_handle_refer(ua, core, call);
    return true;
}

void sipua_internal_call_refer(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    if (call_info_t* call = cu_call_after_stun(ua, event))
        ct_handle_refer(ua, core, call);
}

int ct_handle_refer(sipua_t* ua, eCore_t* core, call_info_t* call)
{
    const int lid = call->lid;
    const int cid = call->cid;
    const int transferorDid = call->transferor_did;
    eCore_call_t* coreCall = nullptr;
    eCore_dialog_t* dialog = nullptr;
    core_transaction_t* tr = nullptr;
    if (_eCore_call_dialog_find(core, transferorDid, &coreCall, &dialog) == 0 && coreCall && dialog)
        tr = _eCore_find_last_inc_transaction(coreCall, dialog, "REFER");
    call_info_t* transferred = coreCall ? cu_call_of(ua, coreCall->c_id) : nullptr;
    // The core was asked about the new call already: it hears of the end.
    if (!tr || !tr->orig_request || !tr->orig_request->sip || !transferred || !dialog->d_dialog) {
        cu_free_call(ua, call);
        cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, -1, "Transfer no longer possible");
        return -1;
    }
    osip_message_t* refer = tr->orig_request->sip;
    const fromPtr referTo = parseNameAddress(headerValue(refer, "Refer-To", "r"));
    std::string target;
    if (!referTo || !usableReferTo(refer, &target)) {
        call->transferor_did = 0;
        cu_free_call(ua, call);
        core_message_t* notify = nullptr;
        ct_build_transfer_notify(core, transferorDid, 3, nullptr, &notify);
        if (notify)
            eCore_call_send_request(core, transferorDid, notify);
        cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, -1, "Transfer no longer possible");
        return -1;
    }
    const std::string replaces = unescaped(uriHeader(referTo->url, "Replaces"));
    const std::string rcid = unescaped(uriHeader(referTo->url, "rcid"));
    const char* xcid = uriParam(referTo->url, "xcid");
    const std::string xcidValue = xcid ? xcid : "";
    // The new call is referred by the party of the transferred call's dialog:
    // its identity comes from the dialog, not from what the REFER claims.
    std::string referredBy;
    if (const osip_to_t* peer = dialog->d_dialog->remote_uri) {
        osip_from_t* copy = nullptr;
        if (osip_from_clone(peer, &copy) == 0 && copy) {
            osip_generic_param_freelist(&copy->gen_params);
            referredBy = nameAddressText(copy);
            osip_from_free(copy);
        }
    }

    c2s_make_call_info& opt = call->call_opt;
    opt.hold = transferred->neg.flag(neg_bit::local_hold) ? 1 : 0;
    if (transferred->neg.flag(neg_bit::video_active)) {
        opt.bandwidth = transferred->neg.video_bandwidth;
        opt.main_video = transferred->neg.main_video;
        opt.content_video = transferred->neg.content_video;
        opt.bfcp_disable = transferred->neg.flag(neg_bit::bfcp_enable) ? 0 : 1;
        opt.call_mask |= 1;
    }
    if (target.size() < sizeof opt.callee)
        memcpy(opt.callee, target.c_str(), target.size() + 1);
    const int transferredCid = transferred->cid;

    core_message_t* invite = nullptr;
    if (ca_build_invite(ua, core, call, target.c_str(), &invite) != 0) {
        // The record is freed and the failure reported; the transferor hears it.
        core_message_t* notify = nullptr;
        ct_build_transfer_notify(core, transferorDid, 3, nullptr, &notify);
        if (notify)
            eCore_call_send_request(core, transferorDid, notify);
        return 0;
    }
    osip_message_t* m = invite->sip;
    if (!replaces.empty())
        osip_message_set_header(m, "Replaces", replaces.c_str());
    if (!rcid.empty() && rcid.size() <= 511 && rcid.find_first_of("\r\n") == std::string::npos)
        osip_message_set_header(m, "Rcid", rcid.c_str());
    if (!xcidValue.empty() && m->to && m->to->url && !uriParam(m->to->url, "xcid")) {
        osip_uri_uparam_add(m->to->url, osip_strdup("xcid"), osip_strdup(xcidValue.c_str()));
        if (m->req_uri)
            osip_uri_uparam_add(m->req_uri, osip_strdup("xcid"), osip_strdup(xcidValue.c_str()));
    }
    if (!referredBy.empty() && referredBy.size() <= 511)
        osip_message_set_header(m, "Referred-By", referredBy.c_str());
    osip_message_force_update(m);
    if (ca_send_invite(core, cid, call, invite) < 0) {
        cu_free_call(ua, call);
        cu_report_reason(ua, lid, cid, SIP_CALL_FAIL, -1, "Send Invite Error");
        core_message_t* notify = nullptr;
        ct_build_transfer_notify(core, transferorDid, 3, nullptr, &notify);
        if (notify)
            eCore_call_send_request(core, transferorDid, notify);
        return -1;
    }
    if ((call = cu_call_of(ua, cid)))
        call_status_update(ua, core, call, CALL_STATUS_DIALING, 0);
    if ((transferred = cu_call_of(ua, transferredCid)))
        call_status_update(ua, core, transferred, CALL_STATUS_TRANSFERRED_AWAY, 1);
    if ((call = cu_call_of(ua, cid)))
        call_status_update(ua, core, call, CALL_STATUS_REFER_CALL, 1);
    return 0;
}

void ct_build_transfer_notify(eCore_t* core, int did, int kind, const core_message_t* response,
                              core_message_t** notify)
{
    int code = kind == 2 ? 100 : 480;
    std::string phrase = kind == 2 ? "Trying" : "Temporarily not available";
    std::string diagnostics;
    if (response && response->sip) {
        osip_message_t* r = response->sip;
        code = r->status_code;
        phrase = sipua_message_get_reason(r, code) ? sipua_message_get_reason(r, code) : "";
        for (const char* name : {"ms-diagnostics-public", "ms-diagnostics", "Ms-client-diagnostics"})
            if (const char* value = ca_find_header(r, name, nullptr); value && *value) {
                diagnostics = std::string(name) + ": " + value;
                break;
            }
    }
    *notify = transferNotify(core, did, kind, code, phrase, diagnostics);
}

void ct_send_notify_to_transferor(eCore_t* core, const core_message_t* response, call_info_t* call)
{
    if (!call || call->transferor_did <= 0)
        return;
    const int did = call->transferor_did;
    call->transferor_did = 0;
    core_message_t* notify = nullptr;
    ct_build_transfer_notify(core, did, 3, response, &notify);
    if (notify)
        eCore_call_send_request(core, did, notify);
}

void ct_notify_transferor_trying(eCore_t* core, call_info_t* call)
{
    if (!call || call->transferor_did <= 0 || call->transfer_notify_state != 0)
        return;
    call->transfer_notify_state = 1;
    core_message_t* notify = nullptr;
    ct_build_transfer_notify(core, call->transferor_did, 2, nullptr, &notify);
    if (notify)
        eCore_call_send_request(core, call->transferor_did, notify);
}

void ct_transferee_call_answered(sipua_t* ua, eCore_t* core, call_info_t* call, const core_message_t* response)
{
    if (!call || call->transferor_did <= 0)
        return;
    const int did = call->transferor_did;
    call->transfer_notify_state = 2;
    ct_send_notify_to_transferor(core, response, call);
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    eCore_call_t* transferor = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (!line || !line->cfg || !line->cfg->transferred_end_call ||
        _eCore_call_dialog_find(core, did, &transferor, &dialog) != 0 || !transferor)
        return;
    const int cid = transferor->c_id;
    sipua_call_terminate(ua, core, line->lid, cid, nullptr);
    reportReleased(ua, line->lid, cid);
}

void ct_transferee_call_failed(eCore_t* core, call_info_t* call, const core_message_t* response)
{
    if (!call || call->transferor_did <= 0)
        return;
    call->transfer_notify_state = 3;
    ct_send_notify_to_transferor(core, response, call);
}

// ---------------------------------------------------------------- the transfer target

bool ct_replacer_is_dialog_peer(const osip_dialog_t* dialog, osip_message_t* invite)
{
    if (!dialog || !dialog->remote_uri || !dialog->remote_uri->url || !invite)
        return false;
    if (invite->from && sameParty(invite->from->url, dialog->remote_uri->url))
        return true;
    const fromPtr by = parseNameAddress(headerValue(invite, "Referred-By", "b"));
    return by && sameParty(by->url, dialog->remote_uri->url);
}

int ct_handle_refered_by(sipua_t*, eCore_t*, eCore_event_t*, const char*) { return 0; }

int ct_handle_replace(sipua_t* ua, eCore_t* core, eCore_event_t* event, const char* replaces)
{
    const int lid = event->linedata.lid;
    const int tid = event->tid;
    call_info_t* call = cu_call_of(ua, event->cid);
    osip_message_t* invite = event->request ? event->request->sip : nullptr;
    if (!call || !invite || !replaces)
        return -1;
    if (strlen(replaces) > kReplacesMax) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Replaces of %zu characters refused\n", lid, strlen(replaces));
        cu_answer_in_call(core, tid, 400);
        return -1;
    }
    const int sid = eCore_call_find_by_replaces(core, replaces);
    call_info_t* replaced = sid >= 0 ? cu_call_of(ua, sid) : nullptr;
    if (sid < 0 || !replaced || sid == call->cid) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Replaces dialog not found!\n", lid);
        cu_answer_in_call(core, tid, 481);
        return sid < 0 ? sid : -1;
    }
    osip_dialog_t* dialog = firstSipDialog(core, sid);
    if (!ct_replacer_is_dialog_peer(dialog, invite)) {
        // Only the replaced call's peer, or someone it referred, may take it over.
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Replaces from a stranger refused\n", lid);
        cu_answer_in_call(core, tid, 403);
        return -1;
    }
    if (replaced->call_state == CALL_STATE_ENDED) {
        cu_answer_in_call(core, tid, 603);
        return -1;
    }
    const sipua_line_t* line = sipua_line_get(ua, lid);
    const phone_cfg* phone = sipua_get_phone_cfg();
    const int code = replaced->call_state == CALL_STATE_ESTABLISHED || (dialog && dialog->type == CALLER) ? 200 : 180;
    call_neg_t& neg = call->neg;
    if (replaced->neg.flag(neg_bit::local_hold))
        cn_set_local_sdp_hold(&neg, 1, phone);
    if (!phone->enable_transfer_switch_media && !replaced->neg.flag(neg_bit::video_active)) {
        cs_remove_video_media(neg.offer_sdp, call);
        cs_remove_video_media(neg.local_sdp, call);
    }
    call->replaced_cid = sid;
    cu_sdp_t* answerSdp = nullptr;
    if (neg.neg_state == NEG_STATE_BOTH) {
        if (const int negotiated = cn_negotiate_sdp(&neg, phone); negotiated != 0)
        {
            core_message_t* out = nullptr;
            if (eCore_call_build_answer(core, tid, 488, &out) == 0 && out) {
                cu_set_refusal_warning(out->sip, neg.sdp_ip, cu_refusal_of(&neg, negotiated));
                if (line)
                    ca_message_set_identity_header(out->sip, line, 0);
                if (line && line->cfg)
                    ca_answer_add_account_setting(out->sip, line->cfg);
                eCore_call_send_answer(core, tid, 488, out);
            } else {
                core_message_free(out);
            }
            return -1;
        }
        answerSdp = neg.local_sdp;
    } else if (neg.neg_state == NEG_STATE_LOCAL_OFFER) {
        answerSdp = neg.local_sdp;
    }
    if (ct_replace_waits_for_ice(ua, call))
        return sid;  // answered once the call's candidates are gathered
    eCore_call_terminate(core, sid, cu_first_did(core, sid));
    if ((replaced = cu_call_of(ua, sid))) {
        replaced->call_state = CALL_STATE_ENDED;
        call_status_update(ua, core, replaced, CALL_STATUS_ENDED, 0);
    }
    ct_answer_replacing(ua, core, call, tid, code, answerSdp);
    return sid;
}

bool ct_replace_waits_for_ice(sipua_t* ua, const call_info_t* call)
{
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    return call->neg.flag(neg_bit::remote_ice_known) &&
           (sipua_get_phone_cfg()->ice_enable || (line && line->nat_type == 2));
}

int ct_end_replaced_call(sipua_t* ua, eCore_t* core, call_info_t* call, int tid, int provisional)
{
    const int sid = call->replaced_cid;
    call_info_t* replaced = cu_call_of(ua, sid);
    if (!replaced || replaced->call_state == CALL_STATE_ENDED) {
        // The call went while this one gathered: nothing left to replace.
        cu_answer_in_call(core, tid, 603);
        call->call_state = CALL_STATE_ENDED;
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
        return -1;
    }
    const int code = replaced->call_state == CALL_STATE_ESTABLISHED ? 200 : provisional > 0 ? provisional : 180;
    eCore_call_terminate(core, sid, cu_first_did(core, sid));
    if ((replaced = cu_call_of(ua, sid))) {
        replaced->call_state = CALL_STATE_ENDED;
        call_status_update(ua, core, replaced, CALL_STATUS_ENDED, 0);
    }
    return code;
}

void ct_answer_replacing(sipua_t* ua, eCore_t* core, call_info_t* call, int tid, int code, const cu_sdp_t* sdp)
{
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    core_message_t* out = nullptr;
    if (eCore_call_build_answer(core, tid, code, &out) != 0 || !out) {
        core_message_free(out);
        return;
    }
    if (line)
        ca_message_set_identity_header(out->sip, line, 0);
    if (code == 200) {
        if (sdp && sdp->msg)
            cu_add_sdp_message(out->sip, sdp->msg);
        if (sipua_get_phone_cfg()->establish_200OK)
            call->call_state = CALL_STATE_ESTABLISHED;
    }
    if (line && line->cfg)
        ca_answer_add_account_setting(out->sip, line->cfg);
    eCore_call_send_answer(core, tid, code, out);
}
