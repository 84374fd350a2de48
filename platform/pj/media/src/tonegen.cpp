// The tone generator: a queue of dual tones (or DTMF digits) played one
// after the other, each "on" then "off" for its durations. Oscillators are
// spandsp's direct digital synthesis; its phase rates are defined at 8000
// Hz, so a frequency f at clock rate r is synthesised as f * 8000 / r there.
// Each tone's two frequencies are at half its volume (the pair peaks at the
// volume), with 2 ms linear ramps at the start and end of the "on" part.
#include <pjmedia/ports.h>

#include <pj/pool.h>

#include <algorithm>
#include <cctype>
#include <mutex>
#include <new>
#include <spandsp.h>
#include <vector>

namespace {
const pjmedia_tone_digit_map kDtmfMap = {16,
                                         {{'0', 941, 1336},
                                          {'1', 697, 1209},
                                          {'2', 697, 1336},
                                          {'3', 697, 1477},
                                          {'4', 770, 1209},
                                          {'5', 770, 1336},
                                          {'6', 770, 1477},
                                          {'7', 852, 1209},
                                          {'8', 852, 1336},
                                          {'9', 852, 1477},
                                          {'*', 941, 1209},
                                          {'#', 941, 1477},
                                          {'A', 697, 1633},
                                          {'B', 770, 1633},
                                          {'C', 852, 1633},
                                          {'D', 941, 1633}}};

struct Tonegen
{
    pjmedia_port base{};
    unsigned clockRate;
    unsigned channels;
    unsigned spf;
    unsigned options;
    std::mutex mutex;
    std::vector<pjmedia_tone_desc> tones;
    unsigned current = 0;
    unsigned sampleInTone = 0; // samples (per channel) into the current tone's on+off period
    uint32_t phase1 = 0, phase2 = 0;
    bool loop = false;
};

Tonegen* tgOf(pjmedia_port* p) { return static_cast<Tonegen*>(p->port_data.pdata); }

pj_status_t tgGet(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* t = tgOf(port);
    std::unique_lock<std::mutex> lock(t->mutex, std::defer_lock);
    if (!(t->options & PJMEDIA_TONEGEN_NO_LOCK))
        lock.lock();
    auto* out = static_cast<pj_int16_t*>(frame->buf);
    const unsigned frames = t->spf / t->channels;
    frame->size = t->spf * 2;
    if (t->current >= t->tones.size())
    {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return PJ_SUCCESS;
    }
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    const unsigned ramp = t->clockRate * 2 / 1000;
    for (unsigned i = 0; i < frames; ++i)
    {
        pj_int16_t v = 0;
        if (t->current < t->tones.size())
        {
            const auto& d = t->tones[t->current];
            const unsigned on = (unsigned)d.on_msec * t->clockRate / 1000;
            const unsigned off = (unsigned)d.off_msec * t->clockRate / 1000;
            const unsigned pos = t->sampleInTone;
            if (pos < on)
            {
                const int vol = d.volume ? d.volume : PJMEDIA_TONEGEN_VOLUME;
                const int16_t half = (int16_t)(vol / 2);
                int s = dds_mod(&t->phase1, dds_phase_rate((float)d.freq1 * 8000.0f / (float)t->clockRate), half, 0);
                if (d.freq2)
                    s += dds_mod(&t->phase2, dds_phase_rate((float)d.freq2 * 8000.0f / (float)t->clockRate), half, 0);
                unsigned edge = std::min(pos, on - 1 - pos);
                if (ramp && edge < ramp)
                    s = s * (int)edge / (int)ramp;
                v = (pj_int16_t)s;
            }
            if (++t->sampleInTone >= on + off)
            {
                t->sampleInTone = 0;
                t->phase1 = t->phase2 = 0;
                if (++t->current >= t->tones.size() && t->loop)
                    t->current = 0;
            }
        }
        for (unsigned c = 0; c < t->channels; ++c)
            out[i * t->channels + c] = v;
    }
    if (t->current >= t->tones.size())
    {
        t->tones.clear();
        t->current = 0;
    }
    return PJ_SUCCESS;
}

pj_status_t tgDestroy(pjmedia_port* port)
{
    delete tgOf(port);
    return PJ_SUCCESS;
}
} // namespace

pj_status_t pjmedia_tonegen_create(pj_pool_t*, unsigned clock_rate, unsigned channel_count, unsigned samples_per_frame,
                                   unsigned bits_per_sample, unsigned options, pjmedia_port** p_port)
{
    if (!p_port || !clock_rate || !channel_count || !samples_per_frame || bits_per_sample != 16)
        return PJ_EINVAL;
    auto* t = new (std::nothrow) Tonegen;
    if (!t)
        return PJ_ENOMEM;
    t->clockRate = clock_rate;
    t->channels = channel_count;
    t->spf = samples_per_frame;
    t->options = options;
    const pj_str_t name = pj_str("tonegen");
    pjmedia_port_info_init(&t->base.info, &name, PJMEDIA_SIG_PORT_TONEGEN, clock_rate, channel_count, bits_per_sample,
                           samples_per_frame);
    t->base.port_data.pdata = t;
    t->base.get_frame = &tgGet;
    t->base.put_frame = nullptr;
    t->base.on_destroy = &tgDestroy;
    *p_port = &t->base;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_tonegen_play(pjmedia_port* port, unsigned count, const pjmedia_tone_desc tones[], unsigned options)
{
    if (!port || port->info.signature != PJMEDIA_SIG_PORT_TONEGEN || (count && !tones))
        return PJ_EINVAL;
    auto* t = tgOf(port);
    std::lock_guard<std::mutex> lock(t->mutex);
    if (t->tones.size() - t->current + count > PJMEDIA_TONEGEN_MAX_DIGITS)
        return PJ_ETOOMANY;
    for (unsigned i = 0; i < count; ++i)
        if (tones[i].on_msec < 0 || tones[i].off_msec < 0 || tones[i].freq1 < 0 || tones[i].freq2 < 0 ||
            tones[i].freq1 * 2 >= (int)t->clockRate || tones[i].freq2 * 2 >= (int)t->clockRate)
            return PJ_EINVAL;
    t->tones.insert(t->tones.end(), tones, tones + count);
    t->loop = (options & PJMEDIA_TONEGEN_LOOP) != 0;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_tonegen_play_digits(pjmedia_port* port, unsigned count, const pjmedia_tone_digit digits[],
                                        unsigned options)
{
    if (!port || (count && !digits) || count > PJMEDIA_TONEGEN_MAX_DIGITS)
        return PJ_EINVAL;
    pjmedia_tone_desc tones[PJMEDIA_TONEGEN_MAX_DIGITS];
    for (unsigned i = 0; i < count; ++i)
    {
        const char d = (char)std::toupper((unsigned char)digits[i].digit);
        unsigned k = 0;
        while (k < kDtmfMap.count && kDtmfMap.digits[k].digit != d)
            ++k;
        if (k == kDtmfMap.count)
            return PJ_ENOTFOUND;
        tones[i] = pjmedia_tone_desc{kDtmfMap.digits[k].freq1, kDtmfMap.digits[k].freq2, digits[i].on_msec,
                                     digits[i].off_msec,       digits[i].volume,          0};
    }
    return pjmedia_tonegen_play(port, count, tones, options);
}

pj_status_t pjmedia_tonegen_stop(pjmedia_port* port)
{
    if (!port || port->info.signature != PJMEDIA_SIG_PORT_TONEGEN)
        return PJ_EINVAL;
    auto* t = tgOf(port);
    std::lock_guard<std::mutex> lock(t->mutex);
    t->tones.clear();
    t->current = 0;
    t->sampleInTone = 0;
    return PJ_SUCCESS;
}

pj_bool_t pjmedia_tonegen_is_busy(pjmedia_port* port)
{
    auto* t = tgOf(port);
    std::lock_guard<std::mutex> lock(t->mutex);
    return t->current < t->tones.size();
}

pj_status_t pjmedia_tonegen_get_digit_map(pjmedia_port*, const pjmedia_tone_digit_map** m)
{
    if (!m)
        return PJ_EINVAL;
    *m = &kDtmfMap;
    return PJ_SUCCESS;
}
