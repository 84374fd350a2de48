// Mid-call offers: the re-INVITE this side sends (hold, resume, SRTP key
// refresh, the ICE updated offer, the BFCP content offer, session refresh),
// the re-INVITE the peer sends, and the session timer of RFC 4028 (refresh
// by re-INVITE or UPDATE, hang-up when it runs out).
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <string>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <osipparser2/osip_port.h>

#include "cu_call_ctl.h"
#include "cu_ice.h"
#include "cu_loopback.h"
#include "cu_sdp.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"
#include "sipua_timer.h"

namespace
{
const line_cfg* cfgOf(sipua_t* ua, int lid)
{
    const sipua_line_t* line = sipua_line_get(ua, lid);
    return line ? line->cfg : nullptr;
}

bool isIce(const call_neg_t& neg) { return neg.nat && neg.nat->common_data.ctx_type == 2; }

int firstInt(const sipua_api_event_t* event, int fallback)
{
    int v = fallback;
    if (event && event->data)
        memcpy(&v, event->data, sizeof v);
    return v;
}

} // namespace

bool cu_refresh_sdes_keys(cu_sdp_t* sdp)
{
    for (int i = 0; sdp && i < sdp->media_count(); ++i) {
        sdp_attribute_t* a = cu_media_attr(sdp->media(i), "crypto");
        if (!a || !a->a_att_value)
            continue;
        const char* value = a->a_att_value;
        char* end = nullptr;
        const long tag = strtol(value, &end, 10);
        if (end == value || tag < 0 || tag >= 999999999)
            continue;
        const char* p = end;
        while (*p == ' ')
            ++p;
        const char* suiteEnd = p;
        while (*suiteEnd && *suiteEnd != ' ')
            ++suiteEnd;
        const std::string suite(p, suiteEnd);
        const char* bar = strchr(suiteEnd, '|');
        const std::string rest = bar ? bar : "";
        unsigned char key[30];
        if (RAND_bytes(key, sizeof key) != 1) {
            sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[SDP] no random source for SRTP keys\n");
            return false;
        }
        unsigned char text[41];
        EVP_EncodeBlock(text, key, sizeof key);
        OPENSSL_cleanse(key, sizeof key);
        std::string fresh = std::to_string(tag + 1) + " " + suite + " inline:" + reinterpret_cast<char*>(text) + rest;
        OPENSSL_cleanse(text, sizeof text);
        OPENSSL_cleanse(a->a_att_value, strlen(a->a_att_value));
        osip_free(a->a_att_value);
        a->a_att_value = osip_strdup(fresh.c_str());
        OPENSSL_cleanse(fresh.data(), fresh.size());
    }
    return true;
}

namespace
{
// Answers held back by a line timer and not sent yet. A one-shot timer is
// destroyed after it fired too: only an answer still here is freed then.
std::mutex g_heldLock;
std::set<const core_message_t*> g_held;

bool takeHeld(const core_message_t* answer)
{
    std::lock_guard<std::mutex> guard(g_heldLock);
    return g_held.erase(answer) == 1;
}

int reinviteTimerFired(void* ua, void* instance, int timer, int reason, int, int lid, int tid, void* answer)
{
    return sipua_reinvite_response_send(static_cast<sipua_t*>(ua), static_cast<eCore_t*>(instance), timer, reason,
                                        nullptr, lid, tid, static_cast<core_message_t*>(answer));
}

// The answer hook of the session-refresh UPDATE (the in-dialog answer handlers call it).
int updateAnswered(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    sipua_session_timer_update_response_handle(ua, core, event);
    return 0;
}

void apiOnly(sipua_t* ua, eCore_t* core, sipua_api_event_t* event, int value)
{
    call_send_reinvite(ua, core, event, value);
}
} // namespace

int call_send_reinvite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event, int value)
{
    const int lid = event->lid;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Invalid cid\n", lid);
        return -1;
    }
    const int did = cu_first_did(core, call->cid);
    if (call->call_state == CALL_STATE_ENDED || did < 0)
        return -1;
    call_neg_t& neg = call->neg;
    if (neg.neg_state != NEG_STATE_DONE) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Invalid state %d\n", lid, neg.neg_state);
        return -1;
    }
    if (!(value & CU_REINVITE_SKIP_ICE) && isIce(neg) && ci_ice_is_complete(&neg.nat->ice_ctx) != 1) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Can't hold when ICE incomplete\n", lid);
        return -1;
    }
    const bool keyRefresh = (value & CU_REINVITE_KEY_REFRESH) != 0;
    const int hold = keyRefresh ? (neg.flag(neg_bit::local_hold) ? 1 : 0) : (value & 0xeeffffff);
    const sipua_line_t* line = sipua_line_get(ua, call->lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    const phone_cfg* phone = sipua_get_phone_cfg();
    core_message_t* msg = nullptr;
    if (!cfg || eCore_call_build_request(core, did, "INVITE", &msg) != 0 || !msg) {
        core_message_free(msg);
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Build reinvite fail\n", lid);
        return -1;
    }
    osip_message_t* m = msg->sip;
    sipua_message_set_allow(msg);
    sipua_message_set_allow_event(msg);
    if (line->server_type != 1)
        sipua_message_set_preferred_id(ua, core, lid, msg, nullptr);
    if (cfg->enable_session)
        ca_add_session_timer(m, cfg);
    if (cfg->enable_share_line == 3 && cfg->bla_num[0]) {
        osip_contact_t* contact = nullptr;
        if (osip_message_get_contact(m, 0, &contact) >= 0 && contact && contact->url) {
            osip_free(contact->url->username);
            contact->url->username = osip_strdup(cfg->bla_num);
        }
    }
    bool withSdp = true;
    if (hold) {
        if (event->data && firstInt(event, 1) == 0) {
            const int idx = line->server_idx >= 0 && line->server_idx < 3 ? line->server_idx : 0;
            char v[600];
            snprintf(v, sizeof v, "<sip:%s>;%s", cfg->server[idx].server, "appearance-state=held-private");
            osip_message_set_header(m, "Call-Info", v);
        }
        if (cfg->music_server[0]) {
            call->flags |= call_flag::moh_hold;
            withSdp = cfg->moh_type != 0;
        } else {
            call->flags &= ~call_flag::moh_hold;
        }
    } else {
        if (call->moh.moh_call_id) {
            // The music leg ends before the peer is taken back.
            eCore_call_terminate(core, call->moh.moh_call_id, cu_first_did(core, call->moh.moh_call_id));
            call->moh.moh_call_id = 0;
        }
        call->flags &= ~call_flag::moh_hold;
    }
    if (keyRefresh && !cu_refresh_sdes_keys(neg.offer_sdp)) {
        core_message_free(msg);
        return -1;
    }
    if (withSdp) {
        if (hold && cfg->hold_use_inactive)
            neg.set_flag(neg_bit::hold_use_inactive, true);
        cn_set_local_sdp_hold(&neg, hold, phone);
        if (neg.flag(neg_bit::loopback_call))
            cl_loopback_set_local_sdp(&neg, 1, phone);
        if (neg.local_sdp && neg.local_sdp->msg)
            cu_add_sdp_message(m, neg.local_sdp->msg);
    } else {
        // The peer offers in its answer; the music server's SDP answers it.
        neg.set_flag(neg_bit::local_hold, true);
    }
    if (eCore_call_send_request(core, did, msg) != 0) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Send reinvite fail\n", lid);
        return -1;
    }
    call_status_update(ua, core, call, CALL_STATUS_REINVITE_SENT, 1);
    return 0;
}

void sipua_a2s_call_reinvite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    apiOnly(ua, core, event, firstInt(event, 0));
}

void sipua_a2s_sca_hold(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    int payload[2] = {1, 0};
    if (event->data)
        memcpy(payload, event->data, sizeof payload);
    apiOnly(ua, core, event, payload[1]);
}

void sipua_a2s_draft_bla_hold(sipua_t* ua, eCore_t* core, sipua_api_event_t* event) { apiOnly(ua, core, event, 1); }

void sipua_a2s_draft_bla_resume(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    apiOnly(ua, core, event, 0);
}

void sipua_a2s_lifetime_reinvite(sipua_t* ua, eCore_t* core, sipua_api_event_t* event)
{
    apiOnly(ua, core, event, CU_REINVITE_KEY_REFRESH);
}

int sipua_e2s_call_reinvite(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const int cid = event->cid;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] recv reinvite! cid %d\n", lid, cid);
    call_info_t* call = cu_call_of(ua, cid);
    osip_message_t* request = event->request ? event->request->sip : nullptr;
    if (!request)
        return -1;
    if (!call) {
        // Every INVITE gets a final answer: the call this dialog belonged to is gone.
        core_message_t* gone = nullptr;
        if (eCore_call_build_answer(core, event->tid, 481, &gone) == 0 && gone)
            return eCore_call_send_answer(core, event->tid, 481, gone);
        core_message_free(gone);
        return -1;
    }
    if (ca_find_header(request, "P-Encrypted-header", "SAVP"))
        call->flags |= call_flag::savp;
    else
        call->flags &= ~call_flag::savp;
    call_status_update(ua, core, call, CALL_STATUS_REINVITE_RECEIVED, 1);
    const phone_cfg* phone = sipua_get_phone_cfg();
    call_neg_t& neg = call->neg;
    cn_agreed_t agreed(neg);
    cn_check_sdp_in_incoming_msg(&neg, cu_message_sdp(request), phone);
    update_remote_by_request(ua, core, lid, cid, request, event->type, call->caller_id_state);
    if (!(call = cu_call_of(ua, cid)))
        return -1;
    sipua_line_t* line = sipua_line_get(ua, lid);
    const line_cfg* cfg = line ? line->cfg : nullptr;
    if (call->bfcp_reinvite_tmr_id > 0 && line) {
        // The peer offered first: the content offer of our own is not needed.
        sipua_timer_destory(&line->timers[0], call->bfcp_reinvite_tmr_id);
        call->bfcp_reinvite_tmr_id = 0;
    }
    call_neg_t& n = call->neg;
    if (n.flag(neg_bit::local_hold)) {
        cn_set_local_sdp_hold(&n, 1, phone);
    } else {
        cs_incr_sdp_version(n.offer_sdp);
        cn_set_local_sdp(&n, cu_sdp_clone(n.offer_sdp));
    }
    cl_loopback_set_local_sdp(&n, 0, phone);
    int code = 200, negotiated = 0;
    cu_sdp_t* sdp = nullptr;
    if (n.neg_state == NEG_STATE_BOTH) {
        if ((negotiated = cn_negotiate_sdp(&n, phone)) != 0)
        {
            // Refused: the call goes on as it was agreed, on its keys.
            agreed.restore(n);
            code = 488;
        }
        else
        {
            sdp = n.local_sdp;
            if (isIce(n))
                ci_ice_instances_nego(&n.nat->ice_ctx);
            if (phone->establish_200OK) {
                process_establish(ua, core, call, 0);
                if (!(call = cu_call_of(ua, cid)))
                    return -1;
                sdp = call->neg.local_sdp;
            }
        }
    } else if (n.neg_state == NEG_STATE_LOCAL_OFFER) {
        // No offer came: ours goes in the 200 and the ACK answers it.
        if (cfg && !cfg->reinvite_offer_video) {
            cs_remove_video_media(n.offer_sdp, call);
            cs_remove_video_media(n.local_sdp, call);
        }
        sdp = n.local_sdp;
    }
    core_message_t* answer = nullptr;
    if (eCore_call_build_answer(core, event->tid, code, &answer) != 0 || !answer) {
        core_message_free(answer);
        return -1;
    }
    if (cfg && cfg->enable_session)
        osip_message_set_header(answer->sip, "Supported", "timer");
    sipua_message_set_allow(answer);
    sipua_message_set_allow_event(answer);
    if (sdp && sdp->msg && code == 200)
        cu_add_sdp_message(answer->sip, sdp->msg);
    if (code == 488)
        cu_set_refusal_warning(answer->sip, call->neg.sdp_ip, cu_refusal_of(&call->neg, negotiated));
    if (code == 200 && phone->reinvite_200OK_send_delay > 0 && line) {
        {
            std::lock_guard<std::mutex> guard(g_heldLock);
            g_held.insert(answer);
        }
        if (sipua_timer_create(&line->timers[0], ua, core, SIPUA_TIMER_ONESHOT, phone->reinvite_200OK_send_delay,
                               lid, event->tid, answer, reinviteTimerFired) > 0)
            return 0;
        takeHeld(answer);
    }
    return eCore_call_send_answer(core, event->tid, code, answer);
}

int sipua_reinvite_response_send(sipua_t*, eCore_t* core, int, int reason, void*, int, int tid, core_message_t* answer)
{
    if (!answer || !takeHeld(answer))
        return 0;
    if (reason != SIPUA_TIMER_REASON_FIRED) {
        // The timer went with its line: the answer it held goes too.
        core_message_free(answer);
        return 0;
    }
    return eCore_call_send_answer(core, tid, 200, answer);
}

void sipua_e2s_call_session_timer_update(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    const int lid = event->linedata.lid;
    const line_cfg* cfg = cfgOf(ua, lid);
    call_info_t* call = cu_call_of(ua, event->cid);
    if (cfg && cfg->sess_update_type == 1) {
        sipua_api_event_t e{};
        e.type = SIPUA_EVENT_A2S_REINVITE;
        e.lid = lid;
        e.cid = event->cid;
        call_send_reinvite(ua, core, &e, call && call->neg.flag(neg_bit::local_hold) ? 1 : 0);
        return;
    }
    eCore_call_t* coreCall = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (!call || event->did <= 0 || _eCore_call_dialog_find(core, event->did, &coreCall, &dialog) != 0 || !dialog) {
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Session timer update parameter invalid !. jc=%x, jd=%x did=%d\n",
                lid, 0u, 0u, event->did);
        return;
    }
    core_message_t* update = nullptr;
    if (eCore_call_build_update(core, event->did, &update) != 0 || !update) {
        core_message_free(update);
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Session timer build update package failed !\n", lid);
        return;
    }
    char value[32];
    snprintf(value, sizeof value, "%i;refresher=uac", dialog->d_session_timer_length);
    osip_message_set_header(update->sip, "Session-Expires", value);
    osip_message_set_header(update->sip, "Supported", "timer");
    update->on_response = reinterpret_cast<void*>(&updateAnswered);
    if (eCore_call_send_request(core, event->did, update) != 0)
        sip_log(SIP_LOG_CAL, SIP_LOG_ERROR, "[%03d] Session timer send update package failed !\n", lid);
}

void sipua_session_timer_update_response_handle(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    eCore_call_t* coreCall = nullptr;
    eCore_dialog_t* dialog = nullptr;
    if (event->did > 0 && _eCore_call_dialog_find(core, event->did, &coreCall, &dialog) == 0 && dialog &&
        dialog->d_session_timer_length > 0)
        dialog->d_session_timer_start = eCore_now_s(core);
    if (sipua_get_phone_cfg()->sess_timer_update_fail_hangup != 1)
        return;
    const int code = event->response && event->response->sip ? event->response->sip->status_code : 0;
    if (code == 100 || code == 200 || code == 202)
        return;
    if (code == 0)
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] Session tiemr update no respone ...\n", event->linedata.lid);
    sipua_e2s_call_session_timer_hangup(ua, core, event);
}

void sipua_e2s_call_session_timer_hangup(sipua_t* ua, eCore_t* core, eCore_event_t* event)
{
    if (sipua_get_phone_cfg()->sess_timer_update_fail_hangup != 1)
        return;
    const int lid = event->linedata.lid;
    call_info_t* call = cu_call_of(ua, event->cid);
    if (!call)
        return;
    sip_log(SIP_LOG_CAL, SIP_LOG_NOTICE, "[%03d] call closed! session timer out, cid %d\n", lid, call->cid);
    sipua_report(ua, lid, call->cid, SIP_CALL_RELEASED, nullptr, 0);
    sipua_call_terminate(ua, core, lid, event->cid, nullptr);
    if ((call = cu_call_of(ua, event->cid)))
        call_status_update(ua, core, call, CALL_STATUS_ENDED, 0);
}

namespace
{
// The music leg: an INVITE to the line's music server offering the held
// peer's SDP, so that the music reaches the peer. Returns the leg's id, or 0.
int startMusicLeg(sipua_t* ua, eCore_t* core, call_info_t* held, const line_cfg* cfg)
{
    const int lid = held->lid;
    const int heldCid = held->cid;
    if (!held->neg.remote_sdp)
        return 0;
    cu_sdp_t* peer = cu_sdp_clone(held->neg.remote_sdp);
    const int cid = ca_alloc_cid(nullptr);
    call_info_t* leg = peer ? cu_alloc_call(ua, cid, lid, 0) : nullptr;
    if (!leg) {
        cu_sdp_free(peer);
        return 0;
    }
    leg->role = CALL_ROLE_OUTGOING;
    core_message_t* invite = nullptr;
    if (ca_build_invite(ua, core, leg, cfg->music_server, &invite) != 0) {
        cu_sdp_free(peer);  // the leg is freed by the failed build
        return 0;
    }
    leg = cu_call_of(ua, cid);
    call_neg_t& neg = leg->neg;
    neg.set_flag(neg_bit::moh_held, true);
    leg->flags |= call_flag::is_moh_call;
    leg->moh.hold_call_id = heldCid;
    cu_sdp_free(neg.offer_sdp);
    neg.offer_sdp = peer;
    neg.neg_state = NEG_STATE_IDLE;
    cn_set_local_sdp_hold(&neg, 1, sipua_get_phone_cfg());
    osip_message_t* m = invite->sip;
    osip_content_type_free(m->content_type);
    m->content_type = nullptr;
    osip_list_special_free(&m->bodies, (void (*)(void*))osip_body_free);
    if (neg.local_sdp && neg.local_sdp->msg)
        cu_add_sdp_message(m, neg.local_sdp->msg);
    if (ca_send_invite(core, cid, leg, invite) < 0) {
        cu_free_call(ua, leg);
        return 0;
    }
    return cid;
}
} // namespace

bool cu_moh_on_answered(sipua_t* ua, eCore_t* core, eCore_event_t* event, call_info_t* call)
{
    const int lid = event->linedata.lid;
    const phone_cfg* phone = sipua_get_phone_cfg();
    if (call->flags & call_flag::is_moh_call) {
        // The music server answered its leg; the held call was taken care of
        // when its own answer came.
        core_message_t* ack = nullptr;
        if (event->did > 0 && eCore_call_build_ack(core, event->did, &ack) == 0 && ack)
            eCore_call_send_ack(core, event->did, ack);
        else
            core_message_free(ack);
        cn_check_sdp_in_incoming_msg(&call->neg, cu_message_sdp(event->response ? event->response->sip : nullptr),
                                     phone);
        call->call_state = CALL_STATE_ESTABLISHED;
        return true;
    }
    if (!(call->flags & call_flag::moh_hold))
        return false;
    // The held call's 2xx: acknowledged at once whatever the music server
    // does. When our re-INVITE went without SDP the 2xx offers, and the ACK
    // answers with our hold SDP.
    call_neg_t& neg = call->neg;
    const int before = neg.neg_state;
    cn_check_sdp_in_incoming_msg(&neg, cu_message_sdp(event->response ? event->response->sip : nullptr), phone);
    cu_sdp_t* answer = nullptr;
    if (before == NEG_STATE_DONE && neg.neg_state == NEG_STATE_REMOTE_OFFER) {
        cn_set_local_sdp_hold(&neg, 1, phone);
        if (cn_negotiate_sdp(&neg, phone) == 0)
            answer = neg.local_sdp;
    }
    core_message_t* ack = nullptr;
    if (event->did > 0 && eCore_call_build_ack(core, event->did, &ack) == 0 && ack) {
        if (answer && answer->msg)
            cu_add_sdp_message(ack->sip, answer->msg);
        eCore_call_send_ack(core, event->did, ack);
    } else {
        core_message_free(ack);
    }
    const line_cfg* cfg = cfgOf(ua, lid);
    const int cid = call->cid;
    const int leg = cfg ? startMusicLeg(ua, core, call, cfg) : 0;
    if (!(call = cu_call_of(ua, cid)))
        return true;
    call->moh.moh_call_id = leg;
    if (!leg || !cfg || cfg->moh_type != 0)
        call->flags &= ~call_flag::moh_hold;
    process_establish(ua, core, call, 1);
    return true;
}

void cu_install_reinvite_rows(sipua_call_layer_t* layer)
{
    layer->ecore[ECORE_CALL_REINVITE] = [](sipua_t* ua, eCore_t* core, eCore_event_t* event) {
        sipua_e2s_call_reinvite(ua, core, event);
    };
    layer->ecore[ECORE_CALL_SESSION_TIMER_UPDATE] = sipua_e2s_call_session_timer_update;
    layer->ecore[ECORE_CALL_SESSION_TIMER_FAILURE] = sipua_e2s_call_session_timer_hangup;
    layer->api[SIPUA_EVENT_A2S_REINVITE] = sipua_a2s_call_reinvite;
    layer->api[SIPUA_EVENT_A2S_SCA_HOLD] = sipua_a2s_sca_hold;
    layer->api[SIPUA_EVENT_A2S_DRAFT_BLA_HOLD] = sipua_a2s_draft_bla_hold;
    layer->api[SIPUA_EVENT_A2S_DRAFT_BLA_RESUME] = sipua_a2s_draft_bla_resume;
    layer->api[SIPUA_EVENT_A2S_LIFETIME_REINVITE] = sipua_a2s_lifetime_reinvite;
}
