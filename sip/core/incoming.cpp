// The incoming path (parse, check, match a transaction or start a server
// transaction), the transaction callbacks that turn results into events, the
// answers to out-of-dialog requests and the release of ended transactions.
#include "eCore.h"
#include "eCore_auth.h"
#include "eCore_build.h"
#include "eCore_event.h"
#include "eCore_pub.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <strings.h>

#include <algorithm>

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

bool is_register(core_transaction_t* tr) { return core_msg_is_method(tr->orig_request, "REGISTER"); }

int class_event(int base_3xx, int code)
{
    // base_3xx is the REDIRECTED value; the three failure kinds follow it.
    if (code < 400)
        return base_3xx;
    if (code < 500)
        return base_3xx + 1;
    if (code < 600)
        return base_3xx + 2;
    return base_3xx + 3;
}

void report_register(eCore_t* core, core_transaction_t* tr, int type)
{
    eCore_reg_t* reg = nullptr;
    if (_eCore_reg_find(core, &reg, tr) != 0)
        return;
    _eCore_report_event(core, _eCore_event_init_for_reg(core, type, reg, tr));
}

void cb_nict_1xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    if (_eCore_call_nict_1xx(tr, msg) || _eCore_sub_nict_1xx(tr, msg))
        return;
    if (core_msg_is_method(tr->orig_request, "OPTIONS"))
        _eCore_report_event(instance_of(tr), _eCore_event_init_for_message(instance_of(tr), ECORE_MESSAGE_PROCEEDING, tr));
}

void cb_nict_2xx(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    eCore_t* core = instance_of(tr);
    if (_eCore_call_nict_2xx(tr, msg) || _eCore_sub_nict_2xx(tr, msg) || _eCore_notify_nict_result(tr, msg))
        return;
    if (is_register(tr)) {
        eCore_reg_t* reg = nullptr;
        if (_eCore_reg_find(core, &reg, tr) == 0)
            reg->r_retry = 0;
        const char* reason = msg && msg->sip->reason_phrase ? msg->sip->reason_phrase : "";
        report_register(core, tr, strcasecmp(reason, "Auth Failed") == 0 ? ECORE_REGISTRATION_FAILURE
                                                                           : ECORE_REGISTRATION_SUCCESS);
        return;
    }
    if (core_msg_is_method(tr->orig_request, "PUBLISH")) {
        eCore_pub_t* pub = nullptr;
        _eCore_pub_update(core, &pub, tr, msg);
    }
    _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_ANSWERED, tr));
}

void cb_nict_3456(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    eCore_t* core = instance_of(tr);
    if (_eCore_call_nict_3456(tr, msg) || _eCore_sub_nict_3456(tr, msg) || _eCore_notify_nict_result(tr, msg))
        return;
    if (is_register(tr)) {
        report_register(core, tr, ECORE_REGISTRATION_FAILURE);
        return;
    }
    if (core_msg_is_method(tr->orig_request, "PUBLISH")) {
        eCore_pub_t* pub = nullptr;
        _eCore_pub_update(core, &pub, tr, msg);
    }
    _eCore_report_event(core, _eCore_event_init_for_message(core, class_event(ECORE_MESSAGE_REDIRECTED,
                                                                                core_msg_status(msg)), tr));
}

void no_final_response(eCore_t* core, core_transaction_t* tr)
{
    if (is_register(tr)) {
        if (!tr->tls_failed)
            report_register(core, tr, ECORE_REGISTRATION_FAILURE);
        return;
    }
    if (tr->ctx_type == NICT && !_eCore_call_nict_no_answer(tr) && !_eCore_sub_nict_no_answer(tr) &&
        !_eCore_notify_nict_result(tr, nullptr))
        _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_REQUESTFAILURE, tr));
}

void cb_nict_timeout(core_message_kind_t, core_transaction_t* tr, core_message_t*)
{
    no_final_response(instance_of(tr), tr);
}

void cb_transport_error(core_fsm_type_t, core_transaction_t* tr, int)
{
    sip_log(SIP_LOG_DLG, 5, "[%03d] cb_transport_error (id=%i)\r\n", tr->linedata.lid >= 0 ? tr->linedata.lid : 255,
            tr->transactionid);
    if (tr->ctx_type == ICT)
        _eCore_call_transport_error(tr);
    if (tr->ctx_type == NICT)
        no_final_response(instance_of(tr), tr);
}

void cb_nist_request(core_message_kind_t, core_transaction_t* tr, core_message_t* msg)
{
    if (_eCore_call_nist_request(tr, msg) || _eCore_sub_nist_request(tr, msg) || _eCore_notify_nist_request(tr))
        return;
    eCore_t* core = instance_of(tr);
    _eCore_report_event(core, _eCore_event_init_for_message(core, ECORE_MESSAGE_NEW, tr));
}

void cb_kill(core_fsm_type_t, core_transaction_t*)
{
    // Ended transactions are freed by their owner or by the release step.
}

int cb_snd_message(core_transaction_t* tr, core_message_t* msg, char* host, int port, int socket)
{
    return _eCore_snd_message(instance_of(tr), tr, msg, host, port, socket);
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
    core_addr_info_add(&tr->dest_list, host, port, std::max(0, eCore_transport_id(msg)), 0, -1);
    tr->out_socket = socket;
    tr->linedata = msg->linedata;
    core_transaction_add_event(tr, CORE_RCV_REQUEST, msg);
    osip_list_add(&core->j_transactions, tr, -1);
}

} // namespace

void _eCore_set_callbacks(eCore_t* core)
{
    core_t* c = core->j_core;
    c->cb_send = cb_snd_message;
    c->cb_kill = cb_kill;
    c->cb_transport_error = cb_transport_error;
    c->cb_message[CORE_NICT_STATUS_1XX_RECEIVED] = cb_nict_1xx;
    c->cb_message[CORE_NICT_STATUS_2XX_RECEIVED] = cb_nict_2xx;
    c->cb_message[CORE_NICT_STATUS_3456XX_RECEIVED] = cb_nict_3456;
    c->cb_message[CORE_NICT_STATUS_TIMEOUT] = cb_nict_timeout;
    c->cb_message[CORE_NIST_REQUEST_RECEIVED] = cb_nist_request;
    c->cb_message[CORE_NIST_STATUS_3456XX_SENT] = [](core_message_kind_t, core_transaction_t* tr, core_message_t* msg) {
        _eCore_notify_final_sent(tr, msg);
    };
    _eCore_set_call_callbacks(core);
}

int _eCore_handle_incoming_message(eCore_t* core, char* buf, size_t len, int socket, const char* host, int port)
{
    int trusted = 1;
    if (core->cb_get_option) {
        trusted = 0;
        core->cb_get_option(core, 12, const_cast<char*>(host), &trusted, nullptr);
        if (!trusted) {
            sip_log(SIP_LOG_DLG, 5, "[%03d] Incoming %s is not the trust address, discard...\n", 255, host);
            return -6;
        }
    }
    core_message_t* msg = nullptr;
    int rc = core_message_parse(&msg, buf, len);
    if (rc != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] could not parse message. from %s:%d\n", 255, host, port);
        return rc;
    }
    osip_message_t* sip = msg->sip;
    if (!sip->cseq || !sip->cseq->method || !sip->cseq->number || !sip->to || !sip->from || !sip->call_id) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] sip message is invalid. from %s:%d\n", 255, host, port);
        core_message_free(msg);
        return -1;
    }
    if (core->cb_sip_message)
        core->cb_sip_message(core, msg, 1, host, port, socket);
    eCore_dump_read_buf(lid_of(msg), host, port, buf, int(len));
    core_copy_text(msg->src_host, sizeof msg->src_host, host);
    msg->src_port = port;
    if (!core_msg_is_request(msg)) {
        if (sip->status_code < 100 || sip->status_code > 699) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] status_code<100 || status_code>699. from %s:%d\n", 255, host, port);
            core_message_free(msg);
            return -5;
        }
    } else if (!sip->req_uri) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] sip_method==NULL || sip->req_uri. from %s:%d\n", 255, host, port);
        core_message_free(msg);
        return -5;
    } else {
        core_message_fix_last_via_header(msg, host, port);
    }
    std::lock_guard<std::mutex> lock(*core->j_mutexlock);
    core_transaction_t* tr = core_transaction_find(core->j_core, msg);
    if (tr) {
        if (!core_msg_is_request(msg)) {
            msg->linedata = tr->linedata;
            udp_tl_learn_port_from_via(core, msg);
            core_transaction_add_event(tr, CORE_RCV_RESPONSE, msg);
        } else if (core_msg_is_method(msg, "ACK")) {
            core_transaction_add_event(tr, CORE_RCV_ACK, msg);
        } else {
            core_transaction_add_event(tr, CORE_RCV_REQUEST, msg);
        }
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
    osip_list_iterator_t it;
    void* p = osip_list_get_first(&core->j_transactions, &it);
    while (p) {
        auto* tr = static_cast<core_transaction_t*>(p);
        if (!core_transaction_is_terminated(tr)) {
            p = osip_list_get_next(&it);
            continue;
        }
        p = osip_list_iterator_remove(&it); // the next one
        // A parked request must not outlive its transaction in a pending list.
        _eCore_reg_clear_special_transaction(core, tr);
        core_transaction_free(tr);
    }
}

int eCore_message_build_answer(eCore_t* core, int tid, int status, core_message_t** out)
{
    *out = nullptr;
    if (tid <= 0 || status < 200 || status > 699)
        return -2;
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_find(core, tid, &tr) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No call here? tid=%d, status=%d", 255, tid, status);
        return -6;
    }
    if (status == 300)
        return -1;
    return _eCore_build_response_default(core, out, nullptr, status, tr->orig_request);
}

int eCore_message_send_answer(eCore_t* core, int tid, int status, core_message_t* answer)
{
    if (tid <= 0 || status < 101 || status > 699 || (status < 200 && !answer)) {
        core_message_free(answer);
        return -2;
    }
    core_transaction_t* tr = nullptr;
    if (_eCore_transaction_find(core, tid, &tr) != 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] No MESSAGE transaction found.tid=%d, status=%d", 255, tid, status);
        core_message_free(answer);
        return -6;
    }
    if (tr->state == NIST_COMPLETED || tr->state == NIST_TERMINATED) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] transaction already answered", tr->linedata.lid >= 0 ? tr->linedata.lid : 255);
        core_message_free(answer);
        return -3;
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
