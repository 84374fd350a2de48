// The core's commands that change a call's media: audio parameters, H.264
// limits, bandwidth, video on or off, content and BFCP on or off, and floor
// control. They change the call's local SDP, so that the next answer or
// re-INVITE carries them.
#include <cstring>
#include <strings.h>

#include <osipparser2/osip_port.h>

#include "bfcp_service.h"
#include "cu_call_ctl.h"
#include "cu_sdp.h"
#include "sip_log.h"
#include "sip_phone_ctx.h"

namespace
{
// The call of the command with `local_sdp_changed` set, or null.
call_info_t* changedCall(sipua_t* ua, const sipua_api_event_t* event)
{
    call_info_t* call = cu_call_of(ua, event->cid);
    if (call)
        call->neg.set_flag(neg_bit::local_sdp_changed, true);
    return call;
}

template <typename T>
bool payload(const sipua_api_event_t* event, T* out)
{
    if (!event->data)
        return false;
    memcpy(out, event->data, sizeof *out);
    return true;
}

sdp_media_t* mediaNamed(cu_sdp_t* sdp, const char* name, bool content)
{
    for (int i = 0; sdp && i < sdp->media_count(); ++i) {
        sdp_media_t* m = sdp->media(i);
        if (!m->m_media || strcasecmp(m->m_media, name) != 0)
            continue;
        const sdp_attribute_t* a = cu_media_attr(m, "content");
        const bool slides = a && a->a_att_value && strcasecmp(a->a_att_value, "slides") == 0;
        if (slides == content)
            return m;
    }
    return nullptr;
}

int bfcpIndex(const cu_sdp_t* sdp)
{
    for (int i = 0; sdp && i < sdp->media_count(); ++i) {
        const sdp_media_t* m = sdp->media(i);
        if (m->m_media && strcasecmp(m->m_media, "application") == 0 && m->m_proto &&
            (strcasecmp(m->m_proto, "UDP/BFCP") == 0 || strcasecmp(m->m_proto, "TCP/BFCP") == 0))
            return i;
    }
    return -1;
}

int contentIndex(cu_sdp_t* sdp)
{
    const sdp_media_t* content = mediaNamed(sdp, "video", true);
    for (int i = 0; content && i < sdp->media_count(); ++i)
        if (sdp->media(i) == content)
            return i;
    return -1;
}
} // namespace

void sipua_a2s_call_set_audio_param(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    sip_media_t desc{};
    if (!call || !payload(event, &desc))
        return;
    if (sdp_media_t* audio = mediaNamed(call->neg.offer_sdp, "audio", false))
        cs_set_audio_param(audio, &desc, call->role);
}

void sipua_a2s_call_set_h264_param(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    _sip_h264_param limits{};
    if (!call || !payload(event, &limits))
        return;
    call->neg.main_video = limits;
    if (sdp_media_t* video = mediaNamed(call->neg.offer_sdp, "video", false))
        cs_set_h264_param(video, &limits);
}

void sipua_a2s_call_set_ext_h264_param(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    _sip_h264_param limits{};
    if (!call || !payload(event, &limits))
        return;
    call->neg.content_video = limits;
    sdp_media_t* content = mediaNamed(call->neg.offer_sdp, "video", true);
    if (!content)
        return;
    _sip_h264_param written = limits;
    if (written.level >= 1 && written.level <= 12) {
        // Content is sent at no less than H.264 level 3.2.
        written.level = 32;
        written.max_mbps = 216000;
        written.max_fs = 5120;
    }
    cs_set_h264_param(content, &written);
}

void sipua_a2s_call_set_bandwidth(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    int bandwidth = 0;
    if (!call || !payload(event, &bandwidth) || call->conf_role == 2)
        return;
    call_neg_t& neg = call->neg;
    const int64_t offered = cu_offer_session_bandwidth(neg.remote_sdp ? neg.remote_sdp->msg : nullptr);
    if (offered >= 0 && bandwidth >= offered)
        return;  // the peer's limit is the lower one already
    sdp_message_t* local = neg.offer_sdp ? neg.offer_sdp->msg : nullptr;
    if (!local)
        return;
    while (osip_list_size(&local->b_bandwidths) > 0) {
        auto* b = static_cast<sdp_bandwidth_t*>(osip_list_get(&local->b_bandwidths, 0));
        osip_list_remove(&local->b_bandwidths, 0);
        sdp_bandwidth_free(b);
    }
    sdp_message_b_bandwidth_add(local, -1, osip_strdup("AS"), osip_strdup(std::to_string(bandwidth / 1000).c_str()));
    if (sdp_media_t* video = mediaNamed(neg.offer_sdp, "video", false))
        cs_set_bandwidth(video, bandwidth);
    if (sdp_media_t* content = mediaNamed(neg.offer_sdp, "video", true))
        cs_set_bandwidth(content, bandwidth);
}

void sipua_a2s_call_set_video_media(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    int on = 0;
    if (!call || !payload(event, &on))
        return;
    if (!sip_stack_external_info_get()->video_capacity) {
        sip_log(SIP_LOG_CAL, SIP_LOG_WARNING, "[%03d] stack not allow video cap\n", call->lid);
        return;
    }
    if (on)
        cs_add_video_media(call->neg.offer_sdp, cu_ua_of(ua), call);
    else
        cs_remove_video_media(call->neg.offer_sdp, call);
}

void sipua_a2s_call_set_bfcp_media(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    int value = 0;
    if (!call || !payload(event, &value))
        return;
    call_neg_t& neg = call->neg;
    const bool enable = (value & 1) != 0;
    neg.set_flag(neg_bit::bfcp_enable, enable);
    if (enable) {
        const sipua_line_t* line = sipua_line_get(ua, call->lid);
        if (bfcpIndex(neg.offer_sdp) < 0 && line && line->cfg && line->cfg->bfcp_enable)
            cs_add_bfcp_media(neg.offer_sdp, &neg, 1, sipua_get_phone_cfg());
        return;
    }
    if (const int content = contentIndex(neg.offer_sdp); content >= 0)
        cu_media_remove_sdp(neg.offer_sdp, content);
    if (const int bfcp = bfcpIndex(neg.offer_sdp); bfcp >= 0)
        cu_media_remove_sdp(neg.offer_sdp, bfcp);
    neg.flags &= ~(uint64_t{3} << neg_bit::bfcp_transport);
}

void sipua_a2s_call_bfcp_control(sipua_t* ua, eCore_t*, sipua_api_event_t* event)
{
    call_info_t* call = changedCall(ua, event);
    int request = 0;
    if (!call || !payload(event, &request))
        return;
    if (request == 1)
        bfcp_start(call->cid);
    else if (request == 0)
        bfcp_stop(call->cid);
}

void sipua_a2s_call_park(sipua_t* ua, eCore_t*, sipua_api_event_t* event) { changedCall(ua, event); }

void cu_install_media_rows(sipua_call_layer_t* layer)
{
    layer->api[0x1a] = sipua_a2s_call_set_h264_param;
    layer->api[0x1b] = sipua_a2s_call_set_bandwidth;
    layer->api[0x1c] = sipua_a2s_call_set_video_media;
    layer->api[0x1e] = sipua_a2s_call_set_audio_param;
    layer->api[0x21] = sipua_a2s_call_park;
    layer->api[0x26] = sipua_a2s_call_bfcp_control;
    layer->api[0x27] = sipua_a2s_call_set_bfcp_media;
    layer->api[0x28] = sipua_a2s_call_set_ext_h264_param;
}
