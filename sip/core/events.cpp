// Events from the core to the user agent.
#include "eCore_event.h"
#include "eCore_call.h"
#include "eCore_reg.h"
#include "ecore_internal.h"
#include "sip_log.h"

#include <sys/select.h>

#include <cstdio>
#include <cstring>
#include <mutex>

namespace {

const char* text_of(int type)
{
    switch (type) {
    case ECORE_REGISTRATION_SUCCESS: return "User is successfully registred!";
    case ECORE_REGISTRATION_FAILURE: return "Registration failed!";
    case ECORE_CALL_INVITE: return "New call received!";
    case ECORE_CALL_REINVITE: return "INVITE within call received!";
    case ECORE_CALL_NOANSWER: return "No answer for this Call!";
    case ECORE_CALL_PROCEEDING: return "Call is being processed!";
    case ECORE_CALL_RINGING: return "Remote phone is ringing!";
    case ECORE_CALL_ANSWERED: return "Remote phone has answered!";
    case ECORE_CALL_REDIRECTED: return "Call is redirected!";
    case ECORE_CALL_REQUESTFAILURE: return "4xx received for Call!";
    case ECORE_CALL_SERVERFAILURE: return "5xx received for Call!";
    case ECORE_CALL_GLOBALFAILURE: return "6xx received for Call!";
    case ECORE_CALL_ACK: return "ACK received!";
    case ECORE_CALL_CANCELLED: return "Call has been cancelled!";
    case ECORE_CALL_TIMEOUT: return "Timeout. Gave up!";
    case ECORE_CALL_MESSAGE_NEW: return "New request received!";
    case ECORE_CALL_MESSAGE_PROCEEDING: return "request is being processed!";
    case ECORE_CALL_MESSAGE_ANSWERED: return "2xx received for request!";
    case ECORE_CALL_MESSAGE_REDIRECTED: return "3xx received for request!";
    case ECORE_CALL_MESSAGE_REQUESTFAILURE: return "4xx received for request!";
    case ECORE_CALL_MESSAGE_SERVERFAILURE: return "5xx received for request!";
    case ECORE_CALL_MESSAGE_GLOBALFAILURE: return "6xx received for request!";
    case ECORE_CALL_CLOSED: return "Bye Received!";
    case ECORE_CALL_RELEASED: return "Call Context is released!";
    case ECORE_MESSAGE_NEW: return "New request outside call received!";
    case ECORE_MESSAGE_PROCEEDING: return "request outside call is being processed!";
    case ECORE_MESSAGE_ANSWERED: return "2xx received for request outside call!";
    case ECORE_MESSAGE_REDIRECTED: return "3xx received for request outside call!";
    case ECORE_MESSAGE_REQUESTFAILURE: return "4xx received for request outside call!";
    case ECORE_MESSAGE_SERVERFAILURE: return "5xx received for request outside call!";
    case ECORE_MESSAGE_GLOBALFAILURE: return "6xx received for request outside call!";
    case ECORE_SUBSCRIPTION_NOANSWER: return "No answer for this SUBSCRIBE!";
    case ECORE_SUBSCRIPTION_PROCEEDING: return "SUBSCRIBE is being processed!";
    case ECORE_SUBSCRIPTION_ANSWERED: return "2xx received for SUBSCRIBE!";
    case ECORE_SUBSCRIPTION_REDIRECTED: return "3xx received for SUBSCRIBE!";
    case ECORE_SUBSCRIPTION_REQUESTFAILURE: return "4xx received for SUBSCRIBE!";
    case ECORE_SUBSCRIPTION_SERVERFAILURE: return "5xx received for SUBSCRIBE!";
    case ECORE_SUBSCRIPTION_GLOBALFAILURE: return "6xx received for SUBSCRIBE!";
    case ECORE_SUBSCRIPTION_NOTIFY: return "NOTIFY request for subscription!";
    case ECORE_SUBSCRIPTION_RELEASED: return "Subscription has terminate!";
    case ECORE_IN_SUBSCRIPTION_NEW: return "New incoming SUBSCRIBE!";
    case ECORE_IN_SUBSCRIPTION_RELEASED: return "Incoming Subscription has terminate!";
    default: return "";
    }
}

int lid_of_tr(const core_transaction_t* tr) { return tr && tr->linedata.lid >= 0 ? tr->linedata.lid : 255; }

void drain(spc_jpipe_t* pipe) { spc_jpipe_drain(pipe); }

} // namespace

int _eCore_event_init(eCore_event_t** ev, int type)
{
    *ev = new (std::nothrow) eCore_event_t;
    if (!*ev)
        return OSIP_NOMEM;
    (*ev)->type = type;
    (*ev)->linedata.lid = -1;
    core_copy_text((*ev)->text, sizeof(*ev)->text, text_of(type));
    return 0;
}

void _eCore_event_fill_messages(eCore_event_t* ev, core_transaction_t* tr, int call_event)
{
    if (tr) {
        // A server transaction's request is never changed after it arrived:
        // the event shares it instead of copying it. A client transaction's
        // request is rebuilt by retries and refreshes, so it is copied.
        // (Messages the caller already shared are kept.)
        if (ev->request || !tr->orig_request) {
        } else if (tr->ctx_type == NIST || tr->ctx_type == IST) {
            ev->request = core_message_ref(tr->orig_request);
        } else if (core_message_clone(tr->orig_request, &ev->request) != 0) {
            sip_log(SIP_LOG_DLG, 3, "[%03d] failed to clone request for event\n", lid_of_tr(tr));
        }
        if (tr->last_response && !ev->response) {
            if (core_message_clone(tr->last_response, &ev->response) != 0)
                sip_log(SIP_LOG_DLG, 3, "[%03d] failed to clone response for event\n", lid_of_tr(tr));
            else if (!call_event)
                osip_list_special_free(&tr->last_response->sip->bodies, (void (*)(void*))osip_body_free);
        }
        if (tr->ack && core_message_clone(tr->ack, &ev->ack) != 0)
            sip_log(SIP_LOG_DLG, 3, "[%03d] failed to clone ACK for event\n", lid_of_tr(tr));
    }
    if (ev->linedata.lid < 0) {
        if (ev->request)
            ev->linedata = ev->request->linedata;
        else if (ev->response)
            ev->linedata = ev->response->linedata;
        else if (tr && tr->linedata.lid >= 0)
            ev->linedata = tr->linedata;
    }
    if (ev->linedata.lid < 0) {
        sip_log(SIP_LOG_DLG, 3, "[%03d] can not match line and no default line exit,discard eCore event.\n", 255);
        return;
    }
    if (!call_event && tr && ev->linedata.server_type == 1) {
        // Before the event is handed over: the shared request is not written to later.
        core_message_force_update(tr->orig_request);
        core_message_force_update(tr->last_response);
    }
}

eCore_event_t* _eCore_event_init_for_reg(eCore_t*, int type, eCore_reg_t* reg, core_transaction_t* tr)
{
    if (!reg)
        return nullptr;
    eCore_event_t* ev = nullptr;
    if (_eCore_event_init(&ev, type) != 0)
        return nullptr;
    ev->rid = reg->r_id;
    ev->tid = tr ? tr->transactionid : 0;
    // Once a REGISTER has its final answer the machine sends it no more and
    // keeps both messages as they are; the user agent reads an event's
    // messages under the instance lock. The event shares them then, unless
    // the answer has a body (the transaction's copy drops it, so it is copied).
    if (tr && tr->ctx_type == NICT && (tr->state == NICT_COMPLETED || tr->state == NICT_TERMINATED) &&
        tr->orig_request && tr->last_response && osip_list_size(&tr->last_response->sip->bodies) <= 0) {
        ev->request = core_message_ref(tr->orig_request);
        ev->response = core_message_ref(tr->last_response);
    }
    _eCore_event_fill_messages(ev, tr, 0);
    return ev;
}

eCore_event_t* _eCore_event_init_for_call(eCore_t*, int type, eCore_call_t* call, eCore_dialog_t* dialog,
                                          core_transaction_t* tr)
{
    if (!call)
        return nullptr;
    eCore_event_t* ev = nullptr;
    if (_eCore_event_init(&ev, type) != 0)
        return nullptr;
    ev->cid = call->c_id > 0 ? call->c_id : 0;
    ev->did = dialog && dialog->d_id > 0 ? dialog->d_id : 0;
    ev->tid = tr ? tr->transactionid : 0;
    ev->reference = call->c_reference;
    ev->linedata = call->linedata;
    _eCore_event_fill_messages(ev, tr, 1);
    return ev;
}

void _eCore_report_call_event(eCore_t* core, int type, eCore_call_t* call, eCore_dialog_t* dialog,
                              core_transaction_t* tr)
{
    _eCore_report_event(core, _eCore_event_init_for_call(core, type, call, dialog, tr));
}

eCore_event_t* _eCore_event_init_for_message(eCore_t*, int type, core_transaction_t* tr)
{
    eCore_event_t* ev = nullptr;
    if (_eCore_event_init(&ev, type) != 0)
        return nullptr;
    ev->tid = tr ? tr->transactionid : 0;
    _eCore_event_fill_messages(ev, tr, 0);
    return ev;
}

eCore_event_t* _eCore_event_init_for_user(eCore_t*, int type, int lid, const char* text, int value,
                                          core_transaction_t* tr, int call_event)
{
    eCore_event_t* ev = nullptr;
    if (_eCore_event_init(&ev, type) != 0)
        return nullptr;
    ev->tid = tr ? tr->transactionid : 0;
    ev->linedata.lid = lid;
    _eCore_event_fill_messages(ev, tr, call_event);
    if (text) {
        core_copy_text(ev->text, sizeof ev->text, text);
        ev->ss_reason = value;
    }
    return ev;
}

int _eCore_event_add(eCore_t* core, eCore_event_t* ev)
{
    int rc = osip_fifo_add(core->j_events, ev);
    pthread_cond_signal(core->j_cond);
    eCore_wakeup_event(core);
    return rc;
}

void _eCore_report_event(eCore_t* core, eCore_event_t* ev)
{
    if (ev)
        _eCore_event_add(core, ev);
}

void eCore_event_free(eCore_event_t* ev)
{
    if (!ev)
        return;
    core_message_free(ev->request);
    core_message_free(ev->response);
    core_message_free(ev->ack);
    delete ev;
}

linedata_t* eCore_fill_linedata(eCore_t* core, core_message_t* msg)
{
    if (!msg || !core->cb_get_option)
        return nullptr;
    linedata_t ld{};
    ld.lid = 0;
    core->cb_get_option(core, ECORE_OPT_MESSAGE_LINE, msg, &ld, nullptr);
    msg->linedata = ld;
    return &msg->linedata;
}

void eCore_event_set_fdset(fd_set* rd, spc_jpipe_t* pipe, int* max)
{
    int fd = spc_jpipe_get_read_descr(pipe);
    FD_SET(fd, rd);
    if (fd > *max)
        *max = fd;
}

int eCore_event_select(fd_set* rd, int max, int seconds, int ms)
{
    timeval tv{seconds, ms * 1000};
    return select(max + 1, rd, nullptr, nullptr, &tv);
}

int eCore_event_select_ms(fd_set* rd, int max, int ms)
{
    if (ms < 0)
        return select(max + 1, rd, nullptr, nullptr, nullptr);
    timeval tv{ms / 1000, (ms % 1000) * 1000};
    return select(max + 1, rd, nullptr, nullptr, &tv);
}

eCore_event_t* eCore_event_try_get(fd_set* rd, spc_jpipe_t* pipe, osip_fifo_t* queue)
{
    int fd = spc_jpipe_get_read_descr(pipe);
    if (FD_ISSET(fd, rd)) {
        FD_CLR(fd, rd);
        drain(pipe);
    }
    return static_cast<eCore_event_t*>(osip_fifo_tryget(queue));
}

eCore_event_t* eCore_event_wait(eCore_t* core, int seconds, int ms)
{
    {
        std::lock_guard<std::mutex> lock(*core->j_mutexlock);
        _eCore_retransmit_lost200ok(core);
    }
    if (auto* ev = static_cast<eCore_event_t*>(osip_fifo_tryget(core->j_events)))
        return ev;
    if (seconds == 0 && ms == 0)
        return nullptr;
    // Empty the pipe before looking at the queue once more: an event queued
    // after that look writes a new byte, so the wait below cannot miss it.
    drain(core->j_socketctl_event);
    if (auto* ev = static_cast<eCore_event_t*>(osip_fifo_tryget(core->j_events)))
        return ev;
    fd_set rd;
    FD_ZERO(&rd);
    int max = 0;
    eCore_event_set_fdset(&rd, core->j_socketctl_event, &max);
    if (eCore_event_select(&rd, max, seconds, ms) <= 0 || core->j_stop_ua)
        return nullptr;
    drain(core->j_socketctl_event);
    return static_cast<eCore_event_t*>(osip_fifo_tryget(core->j_events));
}

int eCore_event_geteventsocket(eCore_t* core) { return spc_jpipe_get_read_descr(core->j_socketctl_event); }
