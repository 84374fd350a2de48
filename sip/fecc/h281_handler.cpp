// H.281 far-end camera control.
#include "h281_handler.h"

#include "h224_handler.h"
#include "sip_log.h"

#include <cstring>

const H281Action kActTable[8] = {{0x80, 0}, {0xC0, 0}, {0x20, 1}, {0x30, 1}, {0x08, 2}, {0x0C, 2}, {0x02, 3}, {0x03, 3}};

namespace
{
uint8_t* msg(const H281_Frame* f) { return H224_Frame_GetClientDataPtr(f->h224); }
bool isAction(const H281_Frame* f)
{
    int t = H281_Frame_GetRequestType(f);
    return t == H281_START_ACTION || t == H281_CONTINUE_ACTION || t == H281_STOP_ACTION;
}
bool isSource(const H281_Frame* f)
{
    int t = H281_Frame_GetRequestType(f);
    return t == H281_SELECT_VIDEO_SOURCE || t == H281_VIDEO_SOURCE_SWITCHED;
}
bool isPreset(const H281_Frame* f)
{
    int t = H281_Frame_GetRequestType(f);
    return t == H281_STORE_AS_PRESET || t == H281_ACTIVATE_PRESET;
}
uint8_t getField(const H281_Frame* f, uint8_t mask, uint8_t other)
{
    return isAction(f) ? uint8_t(msg(f)[1] & mask) : other;
}
void setField(H281_Frame* f, uint8_t mask, uint8_t v)
{
    if (isAction(f))
        msg(f)[1] = uint8_t((msg(f)[1] & ~mask) | (v & mask));
}

void sendFrame(H281Handler* h) { H224Handler_TransmitClientFrame(h->h224, H224_CLIENT_H281, h->frame->h224); }

void onContinueTimer(void* arg) { H281Handler_ContinueAction(static_cast<H281Handler*>(arg)); }

// The peer's action ran out without a StopAction: it ends here.
void onWatchdog(void* arg)
{
    auto* h = static_cast<H281Handler*>(arg);
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    if (h->ending)
        return;
    bool running = h->received[0] || h->received[1] || h->received[2] || h->received[3];
    if (running)
        H281Handler_StopActionLocally(h);
}

int actionIndex(uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus)
{
    const uint8_t values[4] = {pan, tilt, zoom, focus};
    for (int pos = 0; pos < 4; ++pos)
    {
        if (values[pos] == 0)
            continue;
        for (int i = 0; i < 8; ++i)
            if (kActTable[i].position == pos && kActTable[i].value == values[pos])
                return i;
        return -1;
    }
    return -1;
}
} // namespace

H281_Frame* H281_Frame_init()
{
    auto* f = new H281_Frame{H224_Frame_init(3)};
    if (!f->h224)
    {
        delete f;
        return nullptr;
    }
    H224_Frame_SetHighPriority(f->h224, true);
    H224_Frame_SetClientID(f->h224, H224_CLIENT_H281);
    H224_Frame_SetBS(f->h224, true);
    H224_Frame_SetES(f->h224, true);
    H281_Frame_SetRequestType(f, H281_START_ACTION);
    return f;
}

void H281_Frame_exit(H281_Frame* f)
{
    if (!f)
        return;
    H224_Frame_exit(f->h224);
    delete f;
}

int H281_Frame_GetRequestType(const H281_Frame* f) { return msg(f)[0]; }
void H281_Frame_SetRequestType(H281_Frame* f, int type)
{
    msg(f)[0] = uint8_t(type);
    H224_Frame_SetClientDataSize(f->h224, type == H281_START_ACTION ? 3 : 2);
}
uint8_t H281_Frame_GetPanDirection(const H281_Frame* f) { return getField(f, 0xC0, 0x40); }
void H281_Frame_SetPanDirection(H281_Frame* f, uint8_t v) { setField(f, 0xC0, v); }
uint8_t H281_Frame_GetTiltDirection(const H281_Frame* f) { return getField(f, 0x30, 0x10); }
void H281_Frame_SetTiltDirection(H281_Frame* f, uint8_t v) { setField(f, 0x30, v); }
uint8_t H281_Frame_GetZoomDirection(const H281_Frame* f) { return getField(f, 0x0C, 0x04); }
void H281_Frame_SetZoomDirection(H281_Frame* f, uint8_t v) { setField(f, 0x0C, v); }
uint8_t H281_Frame_GetFocusDirection(const H281_Frame* f) { return getField(f, 0x03, 0x01); }
void H281_Frame_SetFocusDirection(H281_Frame* f, uint8_t v) { setField(f, 0x03, v); }
uint8_t H281_Frame_GetTimeout(const H281_Frame* f)
{
    return H281_Frame_GetRequestType(f) == H281_START_ACTION ? uint8_t(msg(f)[2] & 0x0F) : 0;
}
void H281_Frame_SetTimeout(H281_Frame* f, uint8_t v)
{
    if (H281_Frame_GetRequestType(f) == H281_START_ACTION)
        msg(f)[2] = uint8_t(v & 0x0F);
}
uint8_t H281_Frame_GetVideoSourceNumber(const H281_Frame* f) { return isSource(f) ? uint8_t(msg(f)[1] >> 4) : 0; }
void H281_Frame_SetVideoSourceNumber(H281_Frame* f, uint8_t v)
{
    if (isSource(f))
        msg(f)[1] = uint8_t((msg(f)[1] & 0x0F) | (v << 4));
}
uint8_t H281_Frame_GetVideoMode(const H281_Frame* f) { return isSource(f) ? uint8_t(msg(f)[1] & 0x03) : 1; }
void H281_Frame_SetVideoMode(H281_Frame* f, uint8_t v)
{
    if (isSource(f))
        msg(f)[1] = uint8_t((msg(f)[1] & 0xFC) | (v & 0x03));
}
uint8_t H281_Frame_GetPresetNumber(const H281_Frame* f) { return isPreset(f) ? uint8_t(msg(f)[1] >> 4) : 0; }
void H281_Frame_SetPresetNumber(H281_Frame* f, uint8_t v)
{
    if (isPreset(f))
        msg(f)[1] = uint8_t(v << 4);
}

void H281VideoSource_init(H281VideoSource* sources) { std::memset(sources, 0, 6 * sizeof *sources); }
bool H281VideoSource_IsEnabled(const H281VideoSource* s) { return s->enabled != 0; }
void H281VideoSource_SetEnabled(H281VideoSource* s, bool v) { s->enabled = v; }
uint8_t H281VideoSource_GetVideoSourceNumber(const H281VideoSource* s) { return s->source >> 4; }
void H281VideoSource_SetVideoSourceNumber(H281VideoSource* s, uint8_t n)
{
    if (n <= 5)
        s->source = uint8_t((s->source & 0x0F) | (n << 4));
}
void H281VideoSource_Encode(const H281VideoSource* s, uint8_t out[2])
{
    out[0] = s->source;
    out[1] = s->caps;
}
bool H281VideoSource_Decode(H281VideoSource* s, const uint8_t in[2])
{
    if (in[0] >= 96)
        return false;
    s->source = in[0];
    s->caps = in[1];
    return true;
}

H281Handler* H281Handler_init(H224Handler* h224, bool transmit)
{
    auto* h = new H281Handler();
    h->h224 = h224;
    h->frame = H281_Frame_init();
    if (!h->frame)
    {
        delete h;
        return nullptr;
    }
    H281_Frame_SetRequestType(h->frame, H281_NONE);
    H281VideoSource_init(h->local);
    H281VideoSource_init(h->remote);
    for (int i = 1; i <= 5; ++i)
    {
        H281VideoSource_SetVideoSourceNumber(&h->local[i], uint8_t(i));
        H281VideoSource_SetVideoSourceNumber(&h->remote[i], uint8_t(i));
    }
    h->local[1].source = 0x14;
    h->local[1].caps = 0;
    h->local[1].enabled = 1;
    if (transmit)
        h->continueTimer = fecc_timer_create(onContinueTimer, h);
    else
        h->watchdog = fecc_timer_create(onWatchdog, h);
    if (!h->continueTimer && !h->watchdog)
    {
        H281_Frame_exit(h->frame);
        delete h;
        return nullptr;
    }
    return h;
}

void H281Handler_exit(H281Handler* h)
{
    if (!h)
        return;
    {
        std::lock_guard<std::recursive_mutex> lock(h->lock);
        h->ending = true;
    }
    // Destroying waits out a callback that is running; it sees "ending".
    for (fecc_timer_t* t : {h->continueTimer, h->watchdog})
        if (t)
        {
            fecc_timer_stop(t);
            fecc_timer_destroy(t);
        }
    H281_Frame_exit(h->frame);
    delete h;
}

void H281Handler_StartAction(H281Handler* h, uint8_t pan, uint8_t tilt, uint8_t zoom, uint8_t focus)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    H281_Frame* f = h->frame;
    if (H281_Frame_GetRequestType(f) != H281_NONE)
    {
        if (H281_Frame_GetPanDirection(f) == pan && H281_Frame_GetTiltDirection(f) == tilt &&
            H281_Frame_GetZoomDirection(f) == zoom && H281_Frame_GetFocusDirection(f) == focus)
            return;
        H281Handler_StopAction(h);
    }
    H281_Frame_SetRequestType(f, H281_START_ACTION);
    H281_Frame_SetPanDirection(f, pan);
    H281_Frame_SetTiltDirection(f, tilt);
    H281_Frame_SetZoomDirection(f, zoom);
    H281_Frame_SetFocusDirection(f, focus);
    H281_Frame_SetTimeout(f, 0);
    sendFrame(h);
    fecc_timer_start(h->continueTimer, uint32_t(h->h224->continuePeriod), 1);
}

void H281Handler_StopAction(H281Handler* h)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    fecc_timer_stop(h->continueTimer);
    uint8_t directions = msg(h->frame)[1];
    H281_Frame_SetRequestType(h->frame, H281_STOP_ACTION);
    msg(h->frame)[1] = directions;
    sendFrame(h);
    H281_Frame_SetRequestType(h->frame, H281_NONE);
}

void H281Handler_ContinueAction(H281Handler* h)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    if (h->ending || H281_Frame_GetRequestType(h->frame) == H281_NONE)
        return;
    H281_Frame_SetRequestType(h->frame, H281_CONTINUE_ACTION);
    sendFrame(h);
}

static void sendOnce(H281Handler* h, int type, uint8_t octet1)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    if (H281_Frame_GetRequestType(h->frame) != H281_NONE)
        H281Handler_StopAction(h);
    H281_Frame_SetRequestType(h->frame, type);
    msg(h->frame)[1] = octet1;
    sendFrame(h);
    H281_Frame_SetRequestType(h->frame, H281_NONE);
}

void H281Handler_SelectVideoSource(H281Handler* h, uint8_t source, uint8_t mode)
{
    sendOnce(h, H281_SELECT_VIDEO_SOURCE, uint8_t(source << 4 | (mode & 0x03)));
}
void H281Handler_StoreAsPreset(H281Handler* h, uint8_t preset) { sendOnce(h, H281_STORE_AS_PRESET, uint8_t(preset << 4)); }
void H281Handler_ActivatePreset(H281Handler* h, uint8_t preset)
{
    sendOnce(h, H281_ACTIVATE_PRESET, uint8_t(preset << 4));
}

bool H281Handler_SendExtraCapabilities(H281Handler* h)
{
    uint8_t caps[1 + 2 * 5];
    unsigned n = 0;
    caps[n++] = uint8_t(h->localPresets & 0x0F);
    for (int i = 1; i <= 5; ++i)
        if (H281VideoSource_IsEnabled(&h->local[i]))
        {
            H281VideoSource_Encode(&h->local[i], caps + n);
            n += 2;
        }
    return H224Handler_SendExtraCapabilitiesMessage(h->h224, H224_CLIENT_H281, caps, n) == 1;
}

void H281Handler_OnReceivedExtraCapabilities(H281Handler* h, const uint8_t* caps, unsigned count)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    h->remoteHasH281 = true;
    if (count == 0)
        return;
    h->remotePresets = caps[0] & 0x0F;
    unsigned i = 1;
    while (i < count)
    {
        if (caps[i] < 96)
        {
            if (i + 1 >= count)
                break;
            unsigned n = caps[i] >> 4;
            if (n >= 1 && n <= 5)
            {
                H281VideoSource_Decode(&h->remote[n], caps + i);
                h->remote[n].enabled = 1;
            }
            i += 2;
        }
        else
        {
            ++i;
            while (i < count && caps[i] != 0)
                ++i;
            ++i; // past the terminating zero
        }
    }
}

void H281Handler_OnReceivedMessage(H281Handler* h, H224_Frame* frame)
{
    int size = H224_Frame_GetClientDataSize(frame);
    if (size < 2)
        return;
    const uint8_t* d = H224_Frame_GetClientDataPtr(frame);
    int type = d[0];
    sip_log(SIP_LOG_FEC, SIP_LOG_INFO, "[SIP] requestType: %d\n", type);
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    if (h->ending)
        return;
    uint8_t dirs[4] = {uint8_t(d[1] & 0xC0), uint8_t(d[1] & 0x30), uint8_t(d[1] & 0x0C), uint8_t(d[1] & 0x03)};
    bool running = h->received[0] || h->received[1] || h->received[2] || h->received[3];
    switch (type)
    {
    case H281_START_ACTION:
    {
        if (running)
            H224Handler_Report(h->h224, FECC_EV_STOP_ACTION, 0);
        std::memcpy(h->received, dirs, 4);
        int idx = actionIndex(dirs[0], dirs[1], dirs[2], dirs[3]);
        if (idx >= 0)
            H224Handler_Report(h->h224, FECC_EV_START_ACTION, idx);
        if (h->watchdog)
            fecc_timer_start(h->watchdog, kH281PeerActionTimeoutMs, 0);
        break;
    }
    case H281_CONTINUE_ACTION:
        // The peer's action goes on: its time-out starts again.
        if (running && h->watchdog && std::memcmp(dirs, h->received, 4) == 0)
            fecc_timer_start(h->watchdog, kH281PeerActionTimeoutMs, 0);
        break;
    case H281_STOP_ACTION:
        if (running && std::memcmp(dirs, h->received, 4) == 0)
        {
            std::memset(h->received, 0, 4);
            fecc_timer_stop(h->watchdog);
            H224Handler_Report(h->h224, FECC_EV_STOP_ACTION, 0);
        }
        break;
    case H281_STORE_AS_PRESET:
        H224Handler_Report(h->h224, FECC_EV_STORE_PRESET, d[1] >> 4);
        break;
    case H281_ACTIVATE_PRESET:
        H224Handler_Report(h->h224, FECC_EV_ACTIVATE_PRESET, d[1] >> 4);
        break;
    default:
        break;
    }
}

void H281Handler_StopActionLocally(H281Handler* h)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    std::memset(h->received, 0, 4);
    H224Handler_Report(h->h224, FECC_EV_STOP_ACTION, 0);
}

bool H281Handler_GetRemoteHasH281(const H281Handler* h) { return h->remoteHasH281; }
void H281Handler_SetRemoteHasH281(H281Handler* h, bool v)
{
    std::lock_guard<std::recursive_mutex> lock(h->lock);
    h->remoteHasH281 = v;
}
int H281Handler_GetRemoteNumberOfPresets(const H281Handler* h) { return h->remotePresets; }
const H281VideoSource* H281Handler_GetRemoteVideoSource(const H281Handler* h, int index)
{
    return index >= 0 && index < 6 ? &h->remote[index] : nullptr;
}
