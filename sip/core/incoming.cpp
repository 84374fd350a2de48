// The incoming path (parse, check, match a transaction or start a server
// transaction), the transaction callbacks that turn results into events, the
// answers to out-of-dialog requests and the release of ended transactions.
#include "eCore.h"
#include "frame_limits.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>
#include <sys/socket.h>

#include <algorithm>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

int lid_of(const core_message_t* m) { return m && m->linedata.lid >= 0 ? m->linedata.lid : 255; }

eCore_t* instance_of(core_transaction_t* tr) { return static_cast<eCore_t*>(tr->your_instance); }

// RFC 3261 18.2.1 / RFC 3581: record where a request really came from.
void core_message_fix_last_via_header(core_message_t* msg, const char* host, int port)
{
    auto* via = static_cast<osip_via_t*>(osip_list_get(&msg->sip->vias, 0));
    if (!via)
        return;
    // One walk over the parameters finds both.
    osip_generic_param_t* rec = nullptr;
    osip_generic_param_t* rport = nullptr;
    osip_list_iterator_t it;
    for (void* p = osip_list_get_first(&via->via_params, &it); p; p = osip_list_get_next(&it)) {
        auto* param = static_cast<osip_generic_param_t*>(p);
        if (!param->gname)
            continue;
        if (!rec && strcasecmp(param->gname, "received") == 0)
            rec = param;
        else if (!rport && strcasecmp(param->gname, "rport") == 0)
            rport = param;
    }
    const bool fill_rport = rport && (!rport->gvalue || !*rport->gvalue);
    if (fill_rport) {
        char buf[16];
        snprintf(buf, sizeof buf, "%d", port);
        osip_free(rport->gvalue);
        rport->gvalue = osip_strdup(buf);
    }
    // "received" is mandatory with a filled rport.
    if (!rec && (fill_rport || !via->host || strcmp(via->host, host) != 0))
        osip_via_set_received(via, osip_strdup(host));
    osip_message_force_update(msg->sip);
}

// Whether the socket a message came on is a datagram one. What the socket is
// decides, never what the message says of itself (its Via names any
// transport the sender likes). A socket that cannot be asked counts as one:
// the checks that depend on it are then the stricter ones.
bool arrived_as_datagram(int socket)
{
    int type = 0;
    socklen_t size = sizeof type;
    if (socket < 0 || getsockopt(socket, SOL_SOCKET, SO_TYPE, &type, &size) != 0)
        return true;
    return type == SOCK_DGRAM;
}

// A new INVITE (no To tag) while a flood of them lasts: its text is not
// logged, as the one that is refused is not either.
bool refused_unread(eCore_t* core, const core_message_t* msg)
{
    osip_generic_param_t* tag = nullptr;
    if (!core_msg_is_request(msg) || core_msg_method(msg) != CORE_METHOD_INVITE ||
        (osip_to_get_tag(msg->sip->to, &tag) == 0 && tag))
        return false;
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    return core->invite_burst.ongoing(core_now_ms(core->j_core));
}

bool is_register(core_transaction_t* tr) { return core_msg_is_method(tr->orig_request, CORE_METHOD_REGISTER); }

// A 401 or 407 to a REGISTER whose credentials were computed for the
// challenge to the REGISTER before it, with a challenge that does not call the
// nonce stale: the registrar refused the name or password. Answering again
// only repeats the failed login (registrars lock accounts for that). The
// credentials of a refresh are those of an earlier challenge: its nonce may
// have run out or be unknown to a registrar that restarted, so a challenge to
// it is a new one and is answered.
bool credentials_refused(const core_transaction_t* tr, const eCore_reg_t* reg, const core_message_t* answer)
{
    const int code = core_msg_status(answer);
    if ((code != 401 && code != 407) || !reg->r_answers_challenge || !tr->orig_request ||
        !tr->orig_request->sip || !answer->sip)
        return false;
    osip_message_t* request = tr->orig_request->sip;
    const bool carried = code == 401 ? osip_list_size(&request->authorizations) > 0
                                     : osip_list_size(&request->proxy_authorizations) > 0;
    if (!carried)
        return false;
    const osip_list_t* challenges = code == 401 ? &answer->sip->www_authenticates : &answer->sip->proxy_authenticates;
    for (int i = 0; i < osip_list_size(challenges); ++i) {
        auto* ch = static_cast<osip_www_authenticate_t*>(osip_list_get(challenges, i));
        const char* stale = ch ? osip_www_authenticate_get_stale(ch) : nullptr;
        if (stale && strcasestr(stale, "true"))
            return false;
    }
    return true;
}

void report_register(eCore_t* core, core_transaction_t* tr, int type)
{
    eCore_reg_t* reg = nullptr;
    if (_eCore_reg_find(core, &reg, tr) != 0)
        return;
    _eCore_report_event(core, _eCore_event_init_for_reg(core, type, reg, tr));
}

// ---- The transaction callbacks: one per result of the machines, on the core
// thread with the instance lock held. Requests and answers of calls and
// subscriptions are handled by their own modules first; what is left belongs
// to no call or subscription.

// The value of the Expires header, 0 without one.
int expires_of(const core_message_t* msg)
{
    osip_header_t* h = nullptr;
    if (osip_message_get_expires(msg->sip, 0, &h) < 0 || !h || !h->hvalue)
        return 0;
    return atoi(h->hvalue);
}

// The largest "expires" the 2xx gives a Contact of this registration's line
// (its "line" URI parameter), 0 when none does.
int line_contact_expires(const core_message_t* msg, const char* line)
{
    int longest = 0;
    for (int i = 0; i < osip_list_size(&msg->sip->contacts); ++i) {
        auto* c = static_cast<osip_contact_t*>(osip_list_get(&msg->sip->contacts, i));
        osip_uri_param_t* p = nullptr;
        if (!c || !c->url || osip_uri_uparam_get_byname(c->url, const_cast<char*>("line"), &p) != 0 || !p ||
            !p->gvalue || strcasecmp(p->gvalue, line) != 0)
            continue;
        osip_generic_param_t* e = nullptr;
        if (osip_contact_param_get_byname(c, const_cast<char*>("expires"), &e) == 0 && e && e->gvalue)
            longest = std::max(longest, atoi(e->gvalue));
    }
    return longest;
}

// A 2xx to REGISTER: the period follows what the registrar granted.
void register_answered(eCore_t* core, core_transaction_t* tr, core_message_t* msg)
{
    eCore_reg_t* reg = nullptr;
    if (_eCore_reg_find(core, &reg, tr) != 0)
        return;
    const char* reason = msg->sip->reason_phrase ? msg->sip->reason_phrase : "";
    if (strcasecmp(reason, "Auth Failed") == 0) {
        _eCore_report_event(core, _eCore_event_init_for_reg(core, ECORE_REGISTRATION_FAILURE, reg, tr));
        return;
    }
    const int expires = expires_of(msg);
    if (expires > 0 && expires < reg->r_reg_period - 15)
        reg->r_reg_period = expires;
    // With one Contact of ours, its binding's expiry is the registrar's word.
    if (osip_list_size(&tr->orig_request->sip->contacts) == 1) {
        const int granted = line_contact_expires(msg, reg->r_line);
        if (granted != 0 && (granted < reg->r_reg_period - 15 || granted > reg->r_reg_period))
            reg->r_reg_period = granted;
    }
    _eCore_report_event(core, _eCore_event_init_for_reg(core, ECORE_REGISTRATION_SUCCESS, reg, tr));
    reg->r_retry = 0;
}

void cb_rcv1xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    msg->linedata = tr->linedata;
    if (tr->ctx_type == ICT) {
        _eCore_call_ict_1xx(tr, msg);
        return;
    }
    if (_eCore_call_nict_1xx(tr, msg) || _eCore_sub_nict_1xx(tr, msg))
        return;
    if (core_msg_is_method(tr->orig_request, CORE_METHOD_OPTIONS))
        _eCore_report_event(instance_of(tr), _eCore_event_init_for_message(instance_of(tr), ECORE_MESSAGE_PROCEEDING, tr));
}

void cb_rcv2xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    msg->linedata = tr->linedata;
    if (tr->ctx_type == ICT) {
        _eCore_call_ict_2xx(tr, msg);
        return;
    }
    eCore_t* core = instance_of(tr);
    if (_eCore_call_nict_2xx(tr, msg) || _eCore_sub_nict_2xx(tr, msg) || _eCore_notify_nict_result(tr, msg))
        return;
    if (is_register(tr)) {
        register_answered(core, tr, msg);
        return;
    }
    if (core_msg_is_method(tr->orig_request, CORE_METHOD_PUBLISH)) {
        eCore_pub_t* pub = nullptr;
        if (_eCore_pub_update(core, &pub, tr, msg) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] cb_rcv2xx (id=%i) No publication to update\r\n", lid_of(msg),
                    tr->transactionid);
        } else {
            // The server may grant less than we asked for, never more.
            const int granted = expires_of(msg);
            if (granted > 0 && granted < pub->p_period - 15)
                pub->p_period = granted;
        }
    }
    _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_ANSWERED, tr));
}

// A final failure: `row` is the class (0 redirection, 1 request failure,
// 2 server failure, 3 global failure), the offset of the event from the
// REDIRECTED one of each event group.
void rcv_3456xx(core_transaction_t* tr, core_message_t* msg, int row)
{
    msg->linedata = tr->linedata;
    if (tr->ctx_type == ICT) {
        _eCore_call_ict_3456(tr, msg, row);
        return;
    }
    eCore_t* core = instance_of(tr);
    if (_eCore_call_nict_3456(tr, row) || _eCore_sub_nict_3456(tr, msg) || _eCore_notify_nict_result(tr, msg))
        return;
    if (is_register(tr)) {
        eCore_reg_t* reg = nullptr;
        if (_eCore_reg_find(core, &reg, tr) == 0 && credentials_refused(tr, reg, msg))
        {
            sip_log(SIP_LOG_DLG, 4, "[%03d] REGISTER credentials refused (%d): the challenge is not answered again\n",
                    lid_of(msg), core_msg_status(msg));
            reg->r_retry = kRegChallengeAnswers;
        }
        report_register(core, tr, ECORE_REGISTRATION_FAILURE);
        return;
    }
    if (core_msg_is_method(tr->orig_request, CORE_METHOD_PUBLISH)) {
        eCore_pub_t* pub = nullptr;
        _eCore_pub_update(core, &pub, tr, msg);
    }
    _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_REDIRECTED + row, tr));
}

void cb_rcv3xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg) { rcv_3456xx(tr, msg, 0); }
void cb_rcv4xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg) { rcv_3456xx(tr, msg, 1); }
void cb_rcv5xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg) { rcv_3456xx(tr, msg, 2); }
void cb_rcv6xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg) { rcv_3456xx(tr, msg, 3); }

// A 3xx-6xx this side sent (the machines report no other class).
void cb_snd123456xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    if (tr->ctx_type == IST)
        _eCore_call_ist_3456_sent(tr);
    else
        _eCore_notify_final_sent(tr, msg);
}

void cb_rcvregister(core_message_kind_t, core_transaction_t* tr, core_message_t*)
{
    if (tr->no_event)
        return;
    eCore_t* core = instance_of(tr);
    _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_NEW, tr));
}

void cb_rcvcancel(core_message_kind_t, core_transaction_t* tr, core_message_t*)
{
    if (!tr->no_event)
        _eCore_call_cancelled(tr);
}

void cb_rcvrequest(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    if (tr->no_event)
        return;
    if (_eCore_call_nist_request(tr, msg) || _eCore_sub_nist_request(tr, msg) || _eCore_notify_nist_request(tr))
        return;
    eCore_t* core = instance_of(tr);
    _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_NEW, tr));
}

// The machine ended a transaction: what ends without a final answer (timer B
// or F, a failed send) is reported here.
void cb_xixt_kill_transaction(core_fsm_type_t type, core_transaction_t* tr)
{
    sip_log(SIP_LOG_DLG, 6, "[%03d] cb_nict_kill_transaction (id=%i)\r\n", tr->linedata.lid >= 0 ? tr->linedata.lid : 255,
            tr->transactionid);
    eCore_t* core = instance_of(tr);
    const bool answered = tr->last_response && core_msg_status(tr->last_response) >= 200;
    if (type == ICT) {
        if (tr->timer_final.start_ms == -1 && tr->timer_final.len_ms == -1)
            _eCore_call_ict_timeout(tr);
        return;
    }
    if (type != NICT || answered)
        return;
    if (is_register(tr)) {
        // A failed TLS connection is reported as such by the TLS transport.
        if (!tr->tls_failed)
            report_register(core, tr, ECORE_REGISTRATION_FAILURE);
        return;
    }
    if (!_eCore_call_nict_no_answer(tr) && !_eCore_sub_nict_no_answer(tr) && !_eCore_notify_nict_result(tr, nullptr))
        _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_REQUESTFAILURE, tr));
}

void cb_transport_error(core_fsm_type_t type, core_transaction_t* tr, int)
{
    sip_log(SIP_LOG_DLG, 5, "[%03d] cb_transport_error (id=%i)\r\n", tr->linedata.lid >= 0 ? tr->linedata.lid : 255,
            tr->transactionid);
    // A client transaction without answer is then reported by the kill callback.
    if (type == ICT)
        _eCore_call_transport_error(tr);
}

int cb_snd_message(core_transaction_t* tr, core_message_t* msg, char* host, int port, int socket)
{
    return _eCore_snd_message(instance_of(tr), tr, msg, host, port, socket);
}

// Answers a request outside any transaction, straight back to its sender;
// an ACK is never answered.
void answer_stateless(eCore_t* core, core_message_t* req, int status, const char* host, int port)
{
    if (!core_msg_is_request(req) || strcmp(req->sip->sip_method, "ACK") == 0)
        return;
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    core_message_t* resp = nullptr;
    if (_eCore_build_response_default(core, &resp, nullptr, status, req) != 0)
        return;
    char dest[48];
    snprintf(dest, sizeof dest, "%s", host);
    _eCore_snd_message(core, nullptr, resp, dest, port, -1);
    core_message_free(resp);
}

bool scheme_served(const char* scheme)
{
    return scheme && (strcasecmp(scheme, "sip") == 0 || strcasecmp(scheme, "sips") == 0 ||
                      strcasecmp(scheme, "tel") == 0);
}

// RFC 3261 8.2.2 and 16.3: a SIP version other than 2.0 gets 505, a CSeq
// whose method is not the request's gets 400, a Request-URI of a scheme the
// agent does not serve gets 416. 0 when the request may go on.
int request_refusal_status(const osip_message_t* sip)
{
    if (!sip->sip_version || strcasecmp(sip->sip_version, "SIP/2.0") != 0)
        return 505;
    if (strcmp(sip->cseq->method, sip->sip_method) != 0)
        return 400;
    if (!scheme_served(sip->req_uri ? sip->req_uri->scheme : nullptr))
        return 416;
    return 0;
}

// A request the parser could not read because of a Request-URI of a valid
// scheme it does not know (one with a '.', say) is still answered 416: the
// answer is built from a reduced copy with a placeholder URI.
void refuse_unreadable_scheme(eCore_t* core, const char* buf, size_t len, const char* host, int port)
{
    std::string reduced = core_frame_answerable_request(buf, len);
    const std::string scheme = core_frame_request_uri_scheme(reduced.data(), reduced.size());
    if (scheme.empty() || scheme_served(scheme.c_str()))
        return;
    const size_t at = reduced.find(' ') + 1;
    reduced.replace(at, reduced.find(' ', at) - at, "unsupported:uri");
    core_message_t* req = nullptr;
    if (core_message_parse(&req, reduced.data(), reduced.size()) != 0)
        return;
    sip_log(SIP_LOG_DLG, 3, "[%03d] request from %s:%d with a %s Request-URI refused with 416\n", 255, host,
            port, scheme.c_str());
    answer_stateless(core, req, 416, host, port);
    core_message_free(req);
}

// A request over the header limit is answered 513 (Message Too Large) from
// a copy reduced to the fields an answer needs; a response is dropped.
void refuse_oversized_request(eCore_t* core, const char* buf, size_t len, const char* host, int port)
{
    const std::string reduced = core_frame_answerable_request(buf, len);
    if (reduced.empty())
        return;
    core_message_t* req = nullptr;
    if (core_message_parse(&req, reduced.data(), reduced.size()) != 0)
        return;
    answer_stateless(core, req, 513, host, port);
    core_message_free(req);
}

// A new request that matched no transaction.
void _eCore_process_newrequest(eCore_t* core, core_message_t* msg, int socket, const char* host, int port)
{
    if (_eCore_process_call_request(core, msg, socket, host, port) ||
        _eCore_process_subscription_request(core, msg, socket, host, port) ||
        _eCore_process_in_subscription_request(core, msg, socket, host, port))
        return;
    if (msg->linedata.lid < 0)
        eCore_fill_linedata(core, msg);
    if (msg->linedata.lid < 0 || eCore_is_request_allow(core, msg, host, port) != 0) {
        core_message_free(msg);
        return;
    }
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_init(core, &tr, NIST, core->j_core, msg) != 0) {
        core_message_free(msg);
        return;
    }
    core_transaction_add_destination(tr, host, port, std::max(0, eCore_transport_id(msg)), 0);
    tr->out_socket = socket;
    tr->linedata = msg->linedata;
    core_transaction_add_event(tr, CORE_RCV_REQUEST, msg);
    _eCore_keep_transaction(core, tr);
}

} // namespace

const char* _eCore_message_check_require_unsupport(const core_message_t* msg)
{
    osip_header_t* req = nullptr;
    if (!msg || osip_message_header_get_byname(msg->sip, "require", 0, &req) < 0 || !req || !req->hvalue ||
        !*req->hvalue)
        return nullptr;
    for (const char* ok : {"eventlist", "100rel", "timer", "precondition", "replaces"})
        if (strcasecmp(req->hvalue, ok) == 0)
            return nullptr;
    return req->hvalue;
}

char* _eCore_strdup_printf(const char* format, ...)
{
    size_t size = 256;
    for (;;) {
        char* text = static_cast<char*>(osip_malloc(size));
        if (!text)
            return nullptr;
        va_list args;
        va_start(args, format);
        const int n = vsnprintf(text, size, format, args);
        va_end(args);
        if (n >= 0 && size_t(n) < size)
            return text;
        osip_free(text);
        // The length is known from C99 on; a formatter that cannot say gets twice the room.
        if (n >= 0)
            size = size_t(n) + 1;
        else if (size < (size_t(1) << 24))
            size *= 2;
        else
            return nullptr;
    }
}

void _eCore_set_callbacks(eCore_t* core)
{
    core_t* c = core->j_core;
    c->cb_send = cb_snd_message;
    c->cb_kill = cb_xixt_kill_transaction;
    c->cb_transport_error = cb_transport_error;
    for (core_message_kind_t k : {CORE_ICT_STATUS_1XX_RECEIVED, CORE_NICT_STATUS_1XX_RECEIVED})
        c->cb_message[k] = cb_rcv1xx;
    for (core_message_kind_t k : {CORE_ICT_STATUS_2XX_RECEIVED, CORE_NICT_STATUS_2XX_RECEIVED})
        c->cb_message[k] = cb_rcv2xx;
    for (core_message_kind_t slot_3xx : {CORE_ICT_STATUS_3XX_RECEIVED, CORE_NICT_STATUS_3XX_RECEIVED}) {
        c->cb_message[slot_3xx] = cb_rcv3xx;
        c->cb_message[slot_3xx + 1] = cb_rcv4xx;
        c->cb_message[slot_3xx + 2] = cb_rcv5xx;
        c->cb_message[slot_3xx + 3] = cb_rcv6xx;
    }
    c->cb_message[CORE_NIST_REGISTER_RECEIVED] = cb_rcvregister;
    c->cb_message[CORE_NIST_CANCEL_RECEIVED] = cb_rcvcancel;
    c->cb_message[CORE_NIST_REQUEST_RECEIVED] = cb_rcvrequest;
    c->cb_message[CORE_IST_STATUS_3456XX_SENT] = cb_snd123456xx;
    c->cb_message[CORE_NIST_STATUS_3456XX_SENT] = cb_snd123456xx;
}

int _eCore_handle_incoming_message(eCore_t* core, char* buf, size_t len, int socket, const char* host, int port)
{
    int trusted = 1;
    if (core->cb_get_option) {
        trusted = 0;
        core->cb_get_option(core, ECORE_OPT_TRUSTED_PEER, const_cast<char*>(host), &trusted, nullptr);
        if (!trusted) {
            sip_log(SIP_LOG_DLG, 5, "[%03d] Incoming %s is not the trust address, discard...\n", 255, host);
            return ECORE_DROP_UNTRUSTED;
        }
    }
    // Counted before parsing: the parser's cost grows quadratically with
    // the header count.
    const int configured = core->max_headers.load();
    const int limit = configured > 0 ? configured : kCoreDefaultMaxHeaders;
    const core_frame_counts_t counts = core_frame_count_headers(buf, len, limit);
    if (counts.headers > limit || counts.vias > limit) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] message with too many headers (%d, %d Via values) from %s:%d refused\n", 255,
                counts.headers, counts.vias, host, port);
        refuse_oversized_request(core, buf, len, host, port);
        return ECORE_DROP_TOO_MANY_HEADERS;
    }
    core_message_t* msg = nullptr;
    int rc = core_message_parse(&msg, buf, len);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] could not parse message. from %s:%d\n", 255, host, port);
        refuse_unreadable_scheme(core, buf, len, host, port);
        return rc;
    }
    osip_message_t* sip = msg->sip;
    if (!sip->cseq || !sip->cseq->method || !core_cseq_number_is_valid(sip->cseq->number) || !sip->to || !sip->from ||
        !sip->call_id) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] sip message is invalid. from %s:%d\n", 255, host, port);
        core_message_free(msg);
        return -1;
    }
    if (core->cb_sip_message)
        core->cb_sip_message(core, msg, 1, host, port, socket);
    if (!refused_unread(core, msg))
        eCore_dump_read_buf(lid_of(msg), host, port, buf, int(len));
    core_copy_text(msg->src_host, sizeof msg->src_host, host);
    msg->src_port = port;
    msg->src_datagram = arrived_as_datagram(socket) ? 1 : 0;
    if (!core_msg_is_request(msg)) {
        if (sip->status_code < 100 || sip->status_code > 699) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] status_code<100 || status_code>699. from %s:%d\n", 255, host, port);
            core_message_free(msg);
            return OSIP_SYNTAXERROR;
        }
    } else if (!sip->req_uri) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] sip_method==NULL || sip->req_uri. from %s:%d\n", 255, host, port);
        core_message_free(msg);
        return OSIP_SYNTAXERROR;
    } else {
        core_message_fix_last_via_header(msg, host, port);
        if (const int status = request_refusal_status(sip)) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] request from %s:%d refused with %d\n", 255, host, port, status);
            answer_stateless(core, msg, status, host, port);
            core_message_free(msg);
            return OSIP_SYNTAXERROR;
        }
    }
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    if (core_find_transaction_and_add_event(core->j_core, msg) == 0) {
        // The machines run under the lock held here: msg is still alive.
        if (!core_msg_is_request(msg))
            udp_tl_learn_port_from_via(core, msg);
        return 0;
    }
    if (core_msg_is_request(msg))
        _eCore_process_newrequest(core, msg, socket, host, port);
    else if (strcmp(core_msg_cseq_method(msg), "INVITE") == 0)
        _eCore_process_stray_invite_response(core, msg);
    else
        core_message_free(msg);
    return 0;
}

void _eCore_release_terminated(eCore_t* core)
{
    // Only the transactions that reached a terminated state since the last
    // step are looked at; the ones the instance keeps are freed.
    core_ended_list_t& ended = core->j_core->ended;
    while (!ended.empty()) {
        core_transaction_t* tr = &ended.front();
        ended.pop_front();
        if (!tr->kept_hook.is_linked() || !core_transaction_is_terminated(tr))
            continue; // another owner holds it, or it was started again
        tr->kept_hook.unlink();
        // A parked request must not outlive its transaction in a pending list.
        _eCore_reg_clear_special_transaction(core, tr);
        core_transaction_free(tr);
    }
}

int eCore_message_build_answer(eCore_t* core, int tid, int status, core_message_t** out)
{
    *out = nullptr;
    if (tid <= 0 || status < 200 || status > 699)
        return OSIP_BADPARAMETER;
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_find(core, tid, &tr) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? tid=%d, status=%d", 255, tid, status);
        return OSIP_NOTFOUND;
    }
    if (status == 300)
        return -1;
    return _eCore_build_response_default(core, out, nullptr, status, tr->orig_request);
}

int eCore_message_send_answer(eCore_t* core, int tid, int status, core_message_t* answer)
{
    if (tid <= 0 || status < 101 || status > 699 || (status < 200 && !answer)) {
        core_message_free(answer);
        return OSIP_BADPARAMETER;
    }
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_find(core, tid, &tr) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No MESSAGE transaction found.tid=%d, status=%d", 255, tid, status);
        core_message_free(answer);
        return OSIP_NOTFOUND;
    }
    if (tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] transaction already answered", tr->linedata.lid >= 0 ? tr->linedata.lid : 255);
        core_message_free(answer);
        return OSIP_WRONG_STATE;
    }
    if (!answer) {
        if (status == 300)
            return -1;
        int rc = _eCore_build_response_default(core, &answer, nullptr, status, tr->orig_request);
        if (rc != 0)
            return rc;
    }
    core_transaction_add_event(tr, CORE_SND_RESPONSE, answer);
    _eCore_wakeup(core);
    return 0;
}
