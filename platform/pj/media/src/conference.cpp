// The conference bridge.
//
// Mixing: each sink's sources are summed in 32 bits; when the sum would clip,
// the sink's mix gain drops at once to what fits and then recovers towards
// unity by an eighth of the gap per frame (a smooth per-sink normalisation
// instead of hard clipping). The transmit level is applied after the mix and
// clipped to 16 bits. Measured levels are the mu-law code of the frame's mean
// absolute amplitude, inverted (0 silence .. 255 loud).
//
// Two clocks: the speaker's requests run the frame cycle, which reads every
// source and writes slot 0's frame (what is played) and every sink that slot
// 0 (the microphone) does not feed. A sink the microphone feeds (a call's
// sender, a recorder, the level meter) is written as each captured frame
// arrives instead, so that a frame spoken goes out at once rather than
// waiting in slot 0's FIFO for the speaker's next request (and going out in
// the speaker's bursts). What that sink's other sources gave in the cycles
// since (a tone, the far end for a recorder) waits in its pending queue for
// the next captured frame. While no frame has been captured for
// kCaptureSilence (no microphone, or it stalls), the cycle writes those
// sinks too, with slot 0's part from its FIFO.
//
// A microphone that stalled and then delivers what it held, at once (its
// sound server or this program's sound thread was held back, and the
// speaker's request came first when both woke up), would have those sinks
// get the silence the cycle wrote in its time and then every late frame
// too: the sound stretched by the stall, and its delay grown for good. So
// the cycle's frames written for a microphone that had been running are
// counted, and as many frames that come ahead of the clock after it resumes
// (more than kCaptureBurst beyond the time since it resumed) are not passed
// on. A microphone that resumes at its pace is passed on whole.
//
// Lock order: the bridge's lock, then slot 0's FIFO lock; the bridge's lock,
// then a stream's lock (through the codec change query and the writes). The
// sound device's callbacks take the bridge's lock; the bridge never holds it
// while it stops or starts the device.
#include <pjmedia/codecs.h>
#include <pjmedia/conference.h>
#include <pjmedia/ports.h>
#include <pjmedia/sound_port.h>
#include <pjmedia/stream.h>

#include <pj/log.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <new>
#include <strings.h>
#include <vector>

namespace {
constexpr const char* kSender = "conference";
constexpr int kNormal = 128;
constexpr unsigned kDelayFrames = 8; // slot 0's capture FIFO
// A sink's pending queue: the other sources' frames for its next captured frames.
constexpr unsigned kPendingFrames = 8;
// Longer than a sound server leaves between two deliveries of a running capture stream.
constexpr std::chrono::milliseconds kCaptureSilence(100);
// How far captured frames may run ahead of the clock and still be on time:
// two of a sound server's 20 ms deliveries.
constexpr std::chrono::milliseconds kCaptureBurst(40);
// The most frames written for a stalled microphone that its late frames make up for.
constexpr unsigned kMaxFilledIn = 100;

struct ConfPort
{
    char name[64];
    pjmedia_port* port = nullptr;
    unsigned clockRate = 0;
    unsigned channels = 0;
    unsigned spf = 0; // samples per frame of the port (all channels)
    pjmedia_port_op txOp = PJMEDIA_PORT_ENABLE;
    pjmedia_port_op rxOp = PJMEDIA_PORT_ENABLE;
    int txLevel = kNormal; // adjustment level, 128 unchanged
    int rxLevel = kNormal;
    unsigned txMeasured = 0;
    unsigned rxMeasured = 0;
    std::vector<unsigned> listeners;
    unsigned transmitterCnt = 0;
    // Receive side (rx members are what is read from the port now).
    unsigned rxClock = 0;
    unsigned rxSpf = 0;
    unsigned rxCcnt = 0;
    pjmedia_resample* rxResample = nullptr;
    std::vector<pj_int16_t> rxBuf;
    unsigned rxBufCap = 0;
    unsigned rxBufCount = 0;
    // Transmit side.
    pjmedia_resample* txResample = nullptr;
    std::vector<pj_int16_t> txBuf;
    unsigned txBufCap = 0;
    unsigned txBufCount = 0;
    std::vector<pj_int32_t> mix;
    unsigned mixSources = 0;
    int mixAdj = kNormal;
    // Fed by slot 0 while captured frames drive it: the other sources' mixes
    // of the cycles not yet matched by a captured frame, with their source counts.
    std::vector<pj_int32_t> pending;
    unsigned pendingSources[kPendingFrames] = {};
    unsigned pendingHead = 0;
    unsigned pendingCount = 0;
    // Receive-side codec switch of the stream port.
    pjmedia_codec_change_info cci{};
    int lastCodec = -1;
    // The last read found the port's frame larger than its buffer.
    bool frameTooSmall = false;
    bool isStream = false;
    std::vector<pj_int16_t> frame; // one bridge frame, read
};

unsigned measure(const pj_int16_t* s, unsigned n)
{
    if (!n)
        return 0;
    pj_uint64_t sum = 0;
    for (unsigned i = 0; i < n; ++i)
        sum += (unsigned)std::abs((int)s[i]);
    return pjmedia_linear2ulaw((int)(sum / n)) ^ 0xFF;
}

void applyLevel(pj_int16_t* s, unsigned n, int level)
{
    if (level == kNormal)
        return;
    for (unsigned i = 0; i < n; ++i)
    {
        int v = s[i] * level / kNormal;
        s[i] = (pj_int16_t)std::clamp(v, -32768, 32767);
    }
}

// Buffer sizing as at port creation: the larger ptime, plus the smaller when
// the larger is not a multiple of it.
unsigned bufferCapacity(unsigned portSpf, unsigned portChannels, unsigned portClock, unsigned confSpf,
                        unsigned confChannels, unsigned confClock)
{
    const unsigned portPtime = portSpf / portChannels * 1000 / portClock;
    const unsigned confPtime = confSpf / confChannels * 1000 / confClock;
    unsigned big = std::max(portPtime, confPtime), small = std::min(portPtime, confPtime);
    if (small && big % small)
        big += small;
    return portClock * big / 1000 * std::max(portChannels, confChannels);
}
} // namespace

struct pjmedia_conf
{
    pjmedia_port master{};
    pj_pool_t* pool;
    unsigned maxSlots;
    unsigned clockRate;
    unsigned channels;
    unsigned spf;
    unsigned bits;
    unsigned options;
    std::recursive_mutex mutex;
    std::vector<ConfPort*> ports;
    unsigned portCnt = 0;
    unsigned connectCnt = 0;
    pjmedia_snd_port* snd = nullptr;
    char masterName[64];
    // Slot 0's capture FIFO (filled by the master port's put_frame).
    std::mutex fifoMutex;
    std::vector<pj_int16_t> fifo;
    unsigned fifoHead = 0;
    unsigned fifoCount = 0;
    std::vector<pj_int16_t> outFrame;
    // When the last captured frame came (bridge lock); none yet: the epoch.
    std::chrono::steady_clock::time_point lastCapture{};
    // Since the microphone last resumed after a silence: when, and how many
    // frames it has given (bridge lock).
    std::chrono::steady_clock::time_point resumedAt{};
    unsigned resumedFrames = 0;
    // Frames the cycle wrote to the microphone's sinks while the running
    // microphone gave nothing, not yet made up for by late frames (bridge lock).
    unsigned filledIn = 0;
    std::vector<pj_int16_t> capFrame;  // the captured frame at slot 0's level
    std::vector<pj_int16_t> sendFrame; // a sink's frame written on capture
};

namespace {
bool highQuality(const pjmedia_conf* c) { return !(c->options & PJMEDIA_CONF_USE_LINEAR); }
bool largeFilter(const pjmedia_conf* c) { return !(c->options & PJMEDIA_CONF_SMALL_FILTER); }

void freePort(ConfPort* p)
{
    if (!p)
        return;
    pjmedia_resample_destroy(p->rxResample);
    pjmedia_resample_destroy(p->txResample);
    delete p;
}

// Sets up a port's resamplers and buffers for its own format.
pj_status_t setupPort(pjmedia_conf* c, ConfPort* p, pjmedia_port* port, const pj_str_t* name)
{
    std::snprintf(p->name, sizeof(p->name), "%.*s", name ? (int)name->slen : 0, name ? name->ptr : "");
    p->port = port;
    if (port)
    {
        p->clockRate = PJMEDIA_PIA_SRATE(&port->info);
        p->channels = PJMEDIA_PIA_CCNT(&port->info);
        p->spf = PJMEDIA_PIA_SPF(&port->info);
    }
    else
    {
        p->clockRate = c->clockRate;
        p->channels = c->channels;
        p->spf = c->spf;
    }
    if (!p->clockRate || !p->channels || !p->spf)
        return PJ_EINVAL;
    // Ports of another channel count may only produce (they are down-mixed);
    // what the bridge writes is always in its own channel count.
    if (p->channels != c->channels && (c->channels != 1 || (port && port->put_frame)))
        return PJMEDIA_ENCCHANNEL;
    p->rxClock = p->clockRate;
    p->rxSpf = p->spf;
    p->rxCcnt = p->channels;
    p->lastCodec = -1;
    p->isStream = strcasecmp(p->name, PJMEDIA_CONF_STREAM_PORT_NAME) == 0;
    try
    {
        p->mix.assign(c->spf, 0);
        p->frame.assign(c->spf, 0);
        p->pending.assign((std::size_t)kPendingFrames * c->spf, 0);
        if (p->clockRate != c->clockRate)
        {
            pj_status_t st = pjmedia_resample_create(c->pool, highQuality(c), largeFilter(c), c->channels,
                                                     p->clockRate, c->clockRate,
                                                     c->spf * p->clockRate / c->clockRate, &p->rxResample);
            if (st == PJ_SUCCESS)
                st = pjmedia_resample_create(c->pool, highQuality(c), largeFilter(c), c->channels, c->clockRate,
                                             p->clockRate, c->spf, &p->txResample);
            if (st != PJ_SUCCESS)
                return st;
        }
        if (p->clockRate != c->clockRate || p->channels != c->channels || p->spf != c->spf)
        {
            p->rxBufCap = bufferCapacity(p->spf, p->channels, p->clockRate, c->spf, c->channels, c->clockRate);
            p->txBufCap = p->rxBufCap;
            p->rxBuf.assign(p->rxBufCap + p->spf, 0);
            p->txBuf.assign(p->txBufCap + p->spf, 0);
        }
    }
    catch (const std::bad_alloc&)
    {
        return PJ_ENOMEM;
    }
    return PJ_SUCCESS;
}

// After the stream port switched its receive codec: new receive members,
// resampler and buffer (buffers are reused when large enough, so a peer
// flipping codecs does not grow memory).
void decodeChangeProcess(pjmedia_conf* c, ConfPort* p)
{
    pjmedia_stream* strm = static_cast<pjmedia_stream*>(p->port->port_data.pdata);
    if (p->port->info.signature != PJMEDIA_SIG_PORT_STREAM || !strm)
        return;
    pjmedia_stream_get_codec_change_info(strm, &p->cci);
    if (p->cci.changed != 1 || p->cci.codec == p->lastCodec)
        return;
    p->lastCodec = p->cci.codec;
    const unsigned rxClock = p->cci.dec_param.info.clock_rate;
    const auto& afd = p->cci.dec_port_info.fmt.det.aud;
    const unsigned rxSpf = (unsigned)((pj_uint64_t)afd.clock_rate * afd.channel_count * afd.frame_time_usec / 1000000);
    if (!rxClock || !rxSpf)
        return;
    pjmedia_resample* res = nullptr;
    if (rxClock != c->clockRate)
    {
        if (pjmedia_resample_create(nullptr, highQuality(c), largeFilter(c), c->channels, rxClock, c->clockRate,
                                    c->spf * rxClock / c->clockRate, &res) != PJ_SUCCESS)
        {
            PJ_LOG(4, (kSender, "Port %s: no resampler for %u Hz; keeping the old one", p->name, rxClock));
            p->lastCodec = -1; // the next cycle tries again
            return;
        }
    }
    unsigned cap = 0;
    if (!(rxClock == c->clockRate && p->channels == c->channels && rxSpf == c->spf))
        cap = bufferCapacity(rxSpf, p->channels, rxClock, c->spf, c->channels, c->clockRate);
    try
    {
        if (p->rxBuf.size() < cap + rxSpf)
            p->rxBuf.resize(cap + rxSpf);
    }
    catch (const std::bad_alloc&)
    {
        PJ_LOG(2, (kSender, "Port %s: no memory for the receive buffer; keeping the old one", p->name));
        pjmedia_resample_destroy(res);
        p->lastCodec = -1;
        return;
    }
    pjmedia_resample_destroy(p->rxResample);
    p->rxResample = res;
    p->rxClock = rxClock;
    p->rxSpf = rxSpf;
    p->rxCcnt = afd.channel_count;
    p->rxBufCap = cap;
    p->rxBufCount = 0;
}

// Reads one bridge frame from a port into p->frame; false when no audio came.
bool readPort(pjmedia_conf* c, ConfPort* p)
{
    pjmedia_frame f{};
    if (p->rxBufCap == 0)
    {
        f.buf = p->frame.data();
        f.size = c->spf * 2;
        const pj_status_t st = pjmedia_port_get_frame(p->port, &f);
        p->frameTooSmall = st == PJ_ETOOSMALL;
        if (st != PJ_SUCCESS || f.type != PJMEDIA_FRAME_TYPE_AUDIO)
            return false;
        if (f.size < c->spf * 2)
            std::memset(reinterpret_cast<pj_uint8_t*>(p->frame.data()) + f.size, 0, c->spf * 2 - f.size);
        return true;
    }
    const unsigned needed = (unsigned)(((pj_uint64_t)c->spf * p->rxClock + c->clockRate / 2) / c->clockRate);
    while (p->rxBufCount < needed)
    {
        if (p->rxBufCount + p->rxSpf > p->rxBuf.size())
            return false; // our own sizing bug; never overrun
        f.buf = p->rxBuf.data() + p->rxBufCount;
        f.size = p->rxSpf * 2;
        f.type = PJMEDIA_FRAME_TYPE_NONE;
        const pj_status_t st = pjmedia_port_get_frame(p->port, &f);
        p->frameTooSmall = st == PJ_ETOOSMALL;
        if (p->frameTooSmall)
            return false;
        if (st != PJ_SUCCESS)
            f.type = PJMEDIA_FRAME_TYPE_NONE;
        if (f.type != PJMEDIA_FRAME_TYPE_AUDIO)
            std::memset(p->rxBuf.data() + p->rxBufCount, 0, p->rxSpf * 2);
        else if (f.size < p->rxSpf * 2)
            std::memset(reinterpret_cast<pj_uint8_t*>(p->rxBuf.data() + p->rxBufCount) + f.size, 0,
                        p->rxSpf * 2 - f.size);
        if (p->channels != c->channels && p->channels > 1)
        {
            // Down-mix to the bridge's mono by taking the first channel.
            const unsigned frames = p->rxSpf / p->channels;
            pj_int16_t* b = p->rxBuf.data() + p->rxBufCount;
            for (unsigned i = 0; i < frames; ++i)
                b[i] = b[i * p->channels];
            p->rxBufCount += frames;
        }
        else
            p->rxBufCount += p->rxSpf;
    }
    if (p->rxResample && p->rxClock != c->clockRate)
        pjmedia_resample_run(p->rxResample, p->rxBuf.data(), p->frame.data());
    else
        std::memcpy(p->frame.data(), p->rxBuf.data(), c->spf * 2);
    const unsigned used = p->rxClock != c->clockRate ? needed : c->spf;
    p->rxBufCount -= used;
    std::memmove(p->rxBuf.data(), p->rxBuf.data() + used, p->rxBufCount * 2);
    return true;
}

void writePort(pjmedia_conf* c, ConfPort* p, const pj_int16_t* frame, bool audio)
{
    pjmedia_frame f{};
    if (!audio)
    {
        f.type = PJMEDIA_FRAME_TYPE_NONE;
        pjmedia_port_put_frame(p->port, &f);
        return;
    }
    if (p->txBufCap == 0)
    {
        f.type = PJMEDIA_FRAME_TYPE_AUDIO;
        f.buf = const_cast<pj_int16_t*>(frame);
        f.size = c->spf * 2;
        pjmedia_port_put_frame(p->port, &f);
        return;
    }
    const unsigned produced = p->txResample ? c->spf * p->clockRate / c->clockRate : c->spf;
    if (p->txBufCount + produced > p->txBuf.size())
        p->txBufCount = 0; // never overrun; drops what the port did not take
    if (p->txResample)
        pjmedia_resample_run(p->txResample, frame, p->txBuf.data() + p->txBufCount);
    else
        std::memcpy(p->txBuf.data() + p->txBufCount, frame, c->spf * 2);
    p->txBufCount += produced;
    while (p->txBufCount >= p->spf)
    {
        f.type = PJMEDIA_FRAME_TYPE_AUDIO;
        f.buf = p->txBuf.data();
        f.size = p->spf * 2;
        pjmedia_port_put_frame(p->port, &f);
        p->txBufCount -= p->spf;
        std::memmove(p->txBuf.data(), p->txBuf.data() + p->spf, p->txBufCount * 2);
    }
}

// Whether captured frames drive the sinks slot 0 feeds (bridge lock held).
bool capturePaced(const pjmedia_conf* c)
{
    return c->ports[0]->rxOp != PJMEDIA_PORT_DISABLE &&
           std::chrono::steady_clock::now() - c->lastCapture < kCaptureSilence;
}

// Whether sink slot is written as captured frames arrive.
bool fedOnCapture(const pjmedia_conf* c, bool paced, unsigned slot)
{
    if (!paced || slot == 0)
        return false;
    const auto& l = c->ports[0]->listeners;
    return std::find(l.begin(), l.end(), slot) != l.end();
}

// A sink's mix, normalised, at its level and measured, into out.
void finishMix(ConfPort* p, pj_int16_t* out, unsigned spf)
{
    if (p->txOp == PJMEDIA_PORT_MUTE || p->mixSources == 0)
        std::fill(out, out + spf, 0);
    else
    {
        int peak = 0;
        for (unsigned k = 0; k < spf; ++k)
            peak = std::max(peak, std::abs(p->mix[k]));
        if ((pj_int64_t)peak * p->mixAdj / kNormal > 32767)
            p->mixAdj = (int)((pj_int64_t)32767 * kNormal / peak);
        for (unsigned k = 0; k < spf; ++k)
            out[k] =
                (pj_int16_t)std::clamp((int)((pj_int64_t)p->mix[k] * p->mixAdj / kNormal), -32768, 32767);
        if (p->mixAdj < kNormal)
            p->mixAdj += (kNormal - p->mixAdj) / 8 + 1;
    }
    applyLevel(out, spf, p->txLevel);
    __atomic_store_n(&p->txMeasured, p->transmitterCnt > 0 ? measure(out, spf) : 0u, __ATOMIC_RELAXED);
}

// A cycle's mix of a sink's other sources waits for the next captured frame
// (the oldest goes when the speaker has run ahead by the whole queue).
void keepPending(pjmedia_conf* c, ConfPort* p)
{
    if (p->pendingCount == kPendingFrames)
    {
        p->pendingHead = (p->pendingHead + 1) % kPendingFrames;
        p->pendingCount--;
    }
    const unsigned tail = (p->pendingHead + p->pendingCount) % kPendingFrames;
    std::copy(p->mix.begin(), p->mix.end(), p->pending.begin() + (std::ptrdiff_t)tail * c->spf);
    p->pendingSources[tail] = p->mixSources;
    p->pendingCount++;
}

// One frame cycle; the result for slot 0 is left in c->outFrame. Returns
// whether slot 0 has audio.
bool runCycle(pjmedia_conf* c)
{
    const bool paced = capturePaced(c);
    const ConfPort* mic = c->ports[0];
    if (!paced && mic->rxOp != PJMEDIA_PORT_DISABLE &&
        c->lastCapture != std::chrono::steady_clock::time_point{} &&
        std::any_of(mic->listeners.begin(), mic->listeners.end(), [](unsigned l) { return l != 0; }))
        c->filledIn = std::min(c->filledIn + 1, kMaxFilledIn);
    for (auto* p : c->ports)
        if (p)
        {
            std::fill(p->mix.begin(), p->mix.end(), 0);
            p->mixSources = 0;
        }
    for (unsigned i = 0; i < c->ports.size(); ++i)
    {
        ConfPort* p = c->ports[i];
        if (!p || p->rxOp == PJMEDIA_PORT_DISABLE || p->listeners.empty())
            continue;
        bool got;
        if (i == 0 && paced && std::find(p->listeners.begin(), p->listeners.end(), 0u) == p->listeners.end())
            continue; // what the microphone feeds is written as it captures
        if (i == 0)
        {
            std::lock_guard<std::mutex> lock(c->fifoMutex);
            got = c->fifoCount > 0;
            if (got)
            {
                std::memcpy(p->frame.data(), c->fifo.data() + (std::size_t)c->fifoHead * c->spf, c->spf * 2);
                c->fifoHead = (c->fifoHead + 1) % kDelayFrames;
                c->fifoCount--;
            }
        }
        else
        {
            if (p->isStream)
                decodeChangeProcess(c, p);
            got = p->port && readPort(c, p);
            if (!got && p->frameTooSmall && p->isStream)
            {
                // The stream switched codec after the look above: learn the
                // new frame size, then read again.
                decodeChangeProcess(c, p);
                got = readPort(c, p);
            }
        }
        if (!got)
            continue;
        if (p->rxOp == PJMEDIA_PORT_MUTE)
            continue;
        applyLevel(p->frame.data(), c->spf, p->rxLevel);
        __atomic_store_n(&p->rxMeasured, measure(p->frame.data(), c->spf), __ATOMIC_RELAXED);
        for (unsigned dst : p->listeners)
        {
            ConfPort* d = c->ports[dst];
            if (!d || (i == 0 && fedOnCapture(c, paced, dst)))
                continue;
            for (unsigned k = 0; k < c->spf; ++k)
                d->mix[k] += p->frame[k];
            d->mixSources++;
        }
    }
    bool slot0Audio = false;
    for (unsigned i = 0; i < c->ports.size(); ++i)
    {
        ConfPort* p = c->ports[i];
        if (!p || p->txOp == PJMEDIA_PORT_DISABLE)
            continue;
        if (fedOnCapture(c, paced, i))
        {
            keepPending(c, p);
            continue;
        }
        const bool connected = p->transmitterCnt > 0;
        pj_int16_t* out = i == 0 ? c->outFrame.data() : p->frame.data();
        finishMix(p, out, c->spf);
        if (i == 0)
        {
            slot0Audio = connected;
            continue;
        }
        if (p->port)
            writePort(c, p, out, connected);
    }
    return slot0Audio;
}

// A frame captured now (bridge lock held): notes its arrival, and whether it
// is a late one that a frame the cycle wrote in its time already stood for.
bool lateCapture(pjmedia_conf* c)
{
    const auto now = std::chrono::steady_clock::now();
    if (now - c->lastCapture >= kCaptureSilence)
    {
        c->resumedAt = now;
        c->resumedFrames = 0;
    }
    c->lastCapture = now;
    ++c->resumedFrames;
    if (c->filledIn == 0)
        return false;
    const auto given =
        std::chrono::microseconds((pj_uint64_t)c->resumedFrames * c->spf * 1000000 / c->clockRate);
    if (given - (now - c->resumedAt) > kCaptureBurst)
    {
        --c->filledIn;
        return true;
    }
    // Late frames come at once when it resumes: past that, it keeps its pace
    // and nothing is left to make up for.
    if (now - c->resumedAt >= kCaptureSilence)
        c->filledIn = 0;
    return false;
}

pj_status_t masterGetFrame(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* c = static_cast<pjmedia_conf*>(port->port_data.pdata);
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    runCycle(c);
    const pj_size_t bytes = c->spf * 2;
    if (frame->size < bytes && frame->size != 0)
        return PJ_ETOOSMALL;
    std::memcpy(frame->buf, c->outFrame.data(), bytes);
    frame->size = bytes;
    frame->type = PJMEDIA_FRAME_TYPE_AUDIO;
    return PJ_SUCCESS;
}

pj_status_t masterPutFrame(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* c = static_cast<pjmedia_conf*>(port->port_data.pdata);
    if (frame->type != PJMEDIA_FRAME_TYPE_AUDIO || frame->size < c->spf * 2)
        return PJ_SUCCESS;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    const bool late = lateCapture(c);
    ConfPort* mic = c->ports[0];
    {
        // The FIFO keeps the frame for the cycle when slot 0 plays itself
        // (the device test); else nothing would take it until captured
        // frames stop, and then it would be stale.
        std::lock_guard<std::mutex> fifoLock(c->fifoMutex);
        if (std::find(mic->listeners.begin(), mic->listeners.end(), 0u) == mic->listeners.end())
            c->fifoHead = c->fifoCount = 0;
        else
        {
            if (c->fifoCount == kDelayFrames)
            {
                // Capture runs ahead of playback: drop the oldest frame.
                c->fifoHead = (c->fifoHead + 1) % kDelayFrames;
                c->fifoCount--;
            }
            const unsigned tail = (c->fifoHead + c->fifoCount) % kDelayFrames;
            std::memcpy(c->fifo.data() + (std::size_t)tail * c->spf, frame->buf, c->spf * 2);
            c->fifoCount++;
        }
    }
    if (mic->rxOp == PJMEDIA_PORT_DISABLE || mic->listeners.empty())
        return PJ_SUCCESS;
    std::memcpy(c->capFrame.data(), frame->buf, c->spf * 2);
    applyLevel(c->capFrame.data(), c->spf, mic->rxLevel);
    __atomic_store_n(&mic->rxMeasured, measure(c->capFrame.data(), c->spf), __ATOMIC_RELAXED);
    if (late)
        return PJ_SUCCESS; // its time went out as the cycle's silence
    const bool heard = mic->rxOp != PJMEDIA_PORT_MUTE;
    for (unsigned dst : mic->listeners)
    {
        ConfPort* d = c->ports[dst];
        if (dst == 0 || !d || d->txOp == PJMEDIA_PORT_DISABLE)
            continue;
        if (d->pendingCount > 0)
        {
            const auto from = d->pending.begin() + (std::ptrdiff_t)d->pendingHead * c->spf;
            std::copy(from, from + c->spf, d->mix.begin());
            d->mixSources = d->pendingSources[d->pendingHead];
            d->pendingHead = (d->pendingHead + 1) % kPendingFrames;
            d->pendingCount--;
        }
        else
        {
            std::fill(d->mix.begin(), d->mix.end(), 0);
            d->mixSources = 0;
        }
        if (heard)
        {
            for (unsigned k = 0; k < c->spf; ++k)
                d->mix[k] += c->capFrame[k];
            d->mixSources++;
        }
        finishMix(d, c->sendFrame.data(), c->spf);
        if (d->port)
            writePort(c, d, c->sendFrame.data(), true);
    }
    return PJ_SUCCESS;
}

pj_status_t openSound(pjmedia_conf* c)
{
    pj_status_t st;
    const unsigned sndOptions =
        (c->options & PJMEDIA_CONF_DEVICE_ON_DEMAND) ? PJMEDIA_SND_PORT_NO_AUTO_START : 0;
    if (c->options & PJMEDIA_CONF_NO_MIC)
        st = pjmedia_snd_port_create_player(c->pool, PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV, c->clockRate,
                                            c->channels, c->spf, c->bits, sndOptions, &c->snd);
    else
        st = pjmedia_snd_port_create(c->pool, PJMEDIA_AUD_DEFAULT_CAPTURE_DEV,
                                     PJMEDIA_AUD_DEFAULT_PLAYBACK_DEV, c->clockRate, c->channels, c->spf,
                                     c->bits, sndOptions, &c->snd);
    if (st != PJ_SUCCESS)
        return st;
    pjmedia_aud_dev_info info;
    pjmedia_aud_dev_index cap;
    if (!(c->options & PJMEDIA_CONF_NO_MIC) &&
        pjmedia_aud_dev_lookup_default(PJMEDIA_AUD_DEFAULT_CAPTURE_DEV, &cap) == PJ_SUCCESS &&
        pjmedia_aud_dev_get_info(cap, &info) == PJ_SUCCESS)
    {
        std::lock_guard<std::recursive_mutex> lock(c->mutex);
        std::snprintf(c->ports[0]->name, sizeof(c->ports[0]->name), "%s", info.name);
    }
    return pjmedia_snd_port_connect(c->snd, &c->master);
}
} // namespace

pj_status_t pjmedia_conf_create(pj_pool_t* pool, unsigned max_slots, unsigned clock_rate, unsigned channel_count,
                                unsigned samples_per_frame, unsigned bits_per_sample, unsigned options,
                                pjmedia_conf** p_conf)
{
    if (!pool || !p_conf || max_slots < 1 || !clock_rate || channel_count != 1 || !samples_per_frame ||
        bits_per_sample != 16)
        return PJ_EINVAL;
    auto* c = new (std::nothrow) pjmedia_conf;
    if (!c)
        return PJ_ENOMEM;
    c->pool = pool;
    c->maxSlots = max_slots;
    c->clockRate = clock_rate;
    c->channels = channel_count;
    c->spf = samples_per_frame;
    c->bits = bits_per_sample;
    c->options = options;
    std::snprintf(c->masterName, sizeof(c->masterName), "Master/sound");
    const pj_str_t name = pj_str(c->masterName);
    pjmedia_port_info_init(&c->master.info, &name, PJMEDIA_SIG_PORT_CONF, clock_rate, channel_count,
                           bits_per_sample, samples_per_frame);
    c->master.port_data.pdata = c;
    c->master.get_frame = &masterGetFrame;
    c->master.put_frame = &masterPutFrame;
    c->master.on_destroy = nullptr;
    try
    {
        c->ports.assign(max_slots, nullptr);
        c->fifo.assign((std::size_t)kDelayFrames * samples_per_frame, 0);
        c->outFrame.assign(samples_per_frame, 0);
        c->capFrame.assign(samples_per_frame, 0);
        c->sendFrame.assign(samples_per_frame, 0);
        c->ports[0] = new ConfPort;
    }
    catch (const std::bad_alloc&)
    {
        delete c;
        return PJ_ENOMEM;
    }
    pj_status_t st = setupPort(c, c->ports[0], nullptr, &name);
    c->portCnt = 1;
    if (st == PJ_SUCCESS && !(options & PJMEDIA_CONF_NO_DEVICE))
        st = openSound(c);
    if (st != PJ_SUCCESS)
    {
        pjmedia_conf_destroy(c);
        return st;
    }
    *p_conf = c;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_destroy(pjmedia_conf* c)
{
    if (!c)
        return PJ_EINVAL;
    if (c->snd)
        pjmedia_snd_port_destroy(c->snd);
    c->snd = nullptr;
    for (auto* p : c->ports)
        freePort(p);
    delete c;
    return PJ_SUCCESS;
}

pjmedia_port* pjmedia_conf_get_master_port(pjmedia_conf* c) { return c ? &c->master : nullptr; }
pjmedia_snd_port* pjmedia_conf_get_snd_port(pjmedia_conf* c) { return c ? c->snd : nullptr; }

pj_status_t pjmedia_conf_add_port(pjmedia_conf* c, pj_pool_t*, pjmedia_port* port, const pj_str_t* name,
                                  unsigned* p_slot)
{
    if (!c || !port)
        return PJ_EINVAL;
    auto* p = new (std::nothrow) ConfPort;
    if (!p)
        return PJ_ENOMEM;
    const pj_str_t empty{nullptr, 0};
    pj_status_t st = setupPort(c, p, port, name ? name : &empty);
    if (st != PJ_SUCCESS)
    {
        freePort(p);
        return st;
    }
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    for (unsigned i = 1; i < c->ports.size(); ++i)
        if (!c->ports[i])
        {
            c->ports[i] = p;
            c->portCnt++;
            if (p_slot)
                *p_slot = i;
            return PJ_SUCCESS;
        }
    freePort(p);
    return PJ_ETOOMANY;
}

pj_status_t pjmedia_conf_remove_port(pjmedia_conf* c, unsigned slot)
{
    if (!c || slot == 0)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (slot >= c->ports.size() || !c->ports[slot])
        return PJ_EINVAL;
    for (unsigned i = 0; i < c->ports.size(); ++i)
    {
        if (!c->ports[i])
            continue;
        pjmedia_conf_disconnect_port(c, i, slot);
        pjmedia_conf_disconnect_port(c, slot, i);
    }
    freePort(c->ports[slot]);
    c->ports[slot] = nullptr;
    c->portCnt--;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_connect_port(pjmedia_conf* c, unsigned src, unsigned sink, int)
{
    if (!c)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (src >= c->ports.size() || sink >= c->ports.size() || !c->ports[src] || !c->ports[sink])
        return PJ_EINVAL;
    auto& l = c->ports[src]->listeners;
    if (std::find(l.begin(), l.end(), sink) != l.end())
        return PJ_SUCCESS;
    l.push_back(sink);
    c->ports[sink]->transmitterCnt++;
    c->ports[sink]->pendingCount = 0;
    c->connectCnt++;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_disconnect_port(pjmedia_conf* c, unsigned src, unsigned sink)
{
    if (!c)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (src >= c->ports.size() || sink >= c->ports.size() || !c->ports[src] || !c->ports[sink])
        return PJ_EINVAL;
    auto& l = c->ports[src]->listeners;
    auto it = std::find(l.begin(), l.end(), sink);
    if (it == l.end())
        return PJ_ENOTFOUND;
    l.erase(it);
    c->ports[sink]->transmitterCnt--;
    c->ports[sink]->pendingCount = 0;
    c->connectCnt--;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_configure_port(pjmedia_conf* c, unsigned slot, pjmedia_port_op tx, pjmedia_port_op rx)
{
    if (!c)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (slot >= c->ports.size() || !c->ports[slot])
        return PJ_EINVAL;
    if (tx != PJMEDIA_PORT_NO_CHANGE)
        c->ports[slot]->txOp = tx;
    if (rx != PJMEDIA_PORT_NO_CHANGE)
        c->ports[slot]->rxOp = rx;
    return PJ_SUCCESS;
}

unsigned pjmedia_conf_get_port_count(pjmedia_conf* c)
{
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    return c->portCnt;
}

unsigned pjmedia_conf_get_connect_count(pjmedia_conf* c)
{
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    return c->connectCnt;
}

pj_status_t pjmedia_conf_adjust_tx_level(pjmedia_conf* c, unsigned slot, int adj)
{
    if (!c || adj < -128)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (slot >= c->ports.size() || !c->ports[slot])
        return PJ_EINVAL;
    c->ports[slot]->txLevel = adj + kNormal;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_adjust_rx_level(pjmedia_conf* c, unsigned slot, int adj)
{
    if (!c || adj < -128)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (slot >= c->ports.size() || !c->ports[slot])
        return PJ_EINVAL;
    c->ports[slot]->rxLevel = adj + kNormal;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_get_signal_level(pjmedia_conf* c, unsigned slot, unsigned* tx, unsigned* rx)
{
    if (!c)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (slot >= c->ports.size() || !c->ports[slot])
        return PJ_EINVAL;
    if (tx)
        *tx = (unsigned)c->ports[slot]->txLevel;
    if (rx)
        *rx = (unsigned)c->ports[slot]->rxLevel;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_conf_get_measured_level(pjmedia_conf* c, unsigned slot, unsigned* tx, unsigned* rx)
{
    if (!c)
        return PJ_EINVAL;
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    if (slot >= c->ports.size() || !c->ports[slot])
        return PJ_EINVAL;
    if (tx)
        *tx = c->ports[slot]->txMeasured;
    if (rx)
        *rx = c->ports[slot]->rxMeasured;
    return PJ_SUCCESS;
}

// Read without the lock: a 32-bit value the frame cycle writes.
unsigned getPlayingVolLevel_Conf(pjmedia_conf* c)
{
    return c ? __atomic_load_n(&c->ports[0]->txMeasured, __ATOMIC_RELAXED) : 0;
}
unsigned getCapingVolLevel_Conf(pjmedia_conf* c)
{
    return c ? __atomic_load_n(&c->ports[0]->rxMeasured, __ATOMIC_RELAXED) : 0;
}

namespace
{
// The device stream closes or opens anew: its microphone is not one that
// stalled, and nothing it gives is late for the frames written before it.
void forgetCapture(pjmedia_conf* c)
{
    std::lock_guard<std::recursive_mutex> lock(c->mutex);
    c->lastCapture = {};
    c->filledIn = 0;
}
} // namespace

pj_status_t pjmedia_conf_set_aud_playback(pj_pool_t* pool, pjmedia_conf* c)
{
    if (!c)
        return PJ_EINVAL;
    forgetCapture(c);
    return c->snd ? start_sound_device_playback(pool, c->snd) : PJ_SUCCESS;
}

pj_status_t pjmedia_conf_set_aud_play_record(pj_pool_t* pool, pjmedia_conf* c)
{
    if (!c)
        return PJ_EINVAL;
    forgetCapture(c);
    return c->snd ? start_sound_device_play_record(pool, c->snd) : PJ_SUCCESS;
}

pj_status_t pjmedia_conf_close_aud(pjmedia_conf* c)
{
    if (!c)
        return PJ_EINVAL;
    const pj_status_t st = c->snd ? pjmedia_snd_port_close_device(c->snd) : PJ_SUCCESS;
    forgetCapture(c);
    return st;
}

pjmedia_dir pjmedia_conf_aud_dir(pjmedia_conf* c)
{
    return c && c->snd ? pjmedia_snd_port_running_dir(c->snd) : PJMEDIA_DIR_NONE;
}

pj_status_t setInputDevice_Conf(int devId, pjmedia_conf* c)
{
    return c && c->snd ? setInputDevice_SndPort(devId, c->snd) : PJ_SUCCESS;
}
pj_status_t setOutputDevice_Conf(int devId, pjmedia_conf* c)
{
    return c && c->snd ? setOutputDevice_SndPort(devId, c->snd) : PJ_SUCCESS;
}
pj_status_t get_using_input_device_Conf(pjmedia_aud_dev_in_use* out, pjmedia_conf* c)
{
    return c && c->snd ? get_using_input_device_SndPort(out, c->snd) : PJ_SUCCESS;
}
pj_status_t get_using_output_device_Conf(pjmedia_aud_dev_in_use* out, pjmedia_conf* c)
{
    return c && c->snd ? get_using_output_device_SndPort(out, c->snd) : PJ_SUCCESS;
}
