// The audio stream with its receive-side codec switch.
//
// Threads: put_frame and get_frame run on the sound device's threads (through
// the bridge); on_rx_rtp runs on the endpoint's worker. The stream's lock
// guards the decoder, the jitter buffer, the receive RTP session, the switch
// state and RTCP; the DTMF send queue has its own lock. Sending never holds
// the stream's lock while the transport takes its own.
#include <pjmedia/stream.h>

#include <pj/log.h>
#include <pj/os.h>

#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <mutex>
#include <new>
#include <vector>

const char* const pjmedia_stream_codec_names[PJMEDIA_STREAM_CODEC_TYPE_CNT] = {
    "PCMU",           "PCMA",           "G722.16000",     "Speex.8000",     "Speex.16000",    "Speex.32000",
    "G7221.16000.16", "G7221.16000.24", "G7221.16000.32", "G7221.32000.24", "G7221.32000.32", "G7221.32000.48"};

namespace {
constexpr unsigned kMaxFramesPerPacket = 16;
constexpr unsigned kMaxPacket = 1500;
constexpr unsigned kDtmfDurationMs = 200;
constexpr unsigned kDtmfEndRepeat = 3;
constexpr unsigned kMaxDtmfQueue = 32;
constexpr const char* kDigitMap = "0123456789*#ABCDR";
// Frames concealed after the last good one before the stream plays silence.
constexpr unsigned kMaxPlcFrames = 10;

struct DtmfTx
{
    int event;
    unsigned duration; // RTP timestamp units sent so far
    unsigned endSent;
    bool started;
};
} // namespace

struct pjmedia_stream
{
    pjmedia_port port{};
    pjmedia_endpt* endpt;
    pj_pool_t* pool;
    pjmedia_transport* tp;
    void* userData;
    pjmedia_stream_info si;
    char name[PJ_MAX_OBJ_NAME];
    char fmtName[32];

    // Codec the stream was created with (both directions until a switch).
    pjmedia_codec* codec = nullptr;
    pjmedia_codec_param codecParam{};
    unsigned encSpf = 0;     // PCM samples per packet on the send side
    unsigned rtpTsPerPkt = 0; // RTP timestamp units per sent packet
    pjmedia_rtp_session encRtp{};
    std::vector<pj_uint8_t> encBuf;
    pj_uint32_t tsPending = 0; // timestamp units to add to the next audio packet
    std::atomic<bool> encPaused{false};
    std::atomic<bool> decPaused{false};
    bool firstTx = true;

    // Receive side.
    std::mutex mutex;
    // The peer's SSRC: packets under another are dropped (and counted) while
    // it is heard, and followed once it has been silent for kSsrcSilentMs.
    bool peerSsrcKnown = false;
    pj_uint32_t peerSsrc = 0;
    pj_uint64_t peerSsrcHeardMs = 0;
    pj_uint32_t foreignSsrcDropped = 0;
    pjmedia_rtp_session decRtp{};
    pjmedia_jbuf* jb = nullptr;
    unsigned jbFrameSize = 0;
    std::vector<pj_uint8_t> jbFrame;
    std::vector<pj_int16_t> pcmTmp;
    unsigned plcCount = 0;
    int jbLastType = PJMEDIA_JB_NORMAL_FRAME;
    // G.722 timestamp span detection.
    bool g722 = false;
    unsigned tsSpan = 0; // RTP timestamp units per codec frame
    int g722Checks = 0;
    pj_uint32_t g722LastTs = 0;
    pj_uint16_t g722LastSeq = 0;
    bool g722HaveLast = false;

    // Receive-side codec switch.
    pjmedia_codec* decCodec = nullptr;
    pjmedia_codec_param decParam{};
    pj_int32_t switchedType = -1;
    pj_int32_t changed = 0;
    pj_int32_t discard = 0;
    pjmedia_port_info decPortInfo{};
    char* decPortName = nullptr;
    char decFmtName[32];
    pjmedia_stream_codec_entry codecList[PJMEDIA_STREAM_CODEC_LIST_MAX];
    unsigned codecListCnt = 0;

    // RTCP.
    pjmedia_rtcp_session rtcp{};
    pj_uint64_t nextRtcpMs = 0;
    bool initialRrSent = false;

    // DTMF.
    std::mutex dtmfMutex;
    std::vector<DtmfTx> dtmfQueue;
    pjmedia_stream_dtmf_cb* dtmfCb = nullptr;
    void* dtmfCbUser = nullptr;
    pjmedia_stream_rr_cb* rrCb = nullptr;
    void* rrCbUser = nullptr;
    int lastRxEvent = -1;
    pj_uint32_t lastRxEventTs = 0;
    unsigned lastRxEventDur = 0;
    char rxDigits[32];
    unsigned rxDigitCnt = 0;
};

namespace {
const char* kSender = "stream";
// How long the peer's SSRC must have been silent before another one from the
// peer's address is taken as its new stream (a restart, a new leg behind the
// same media relay): a few packet times, so a genuine change costs little
// audio while a second source mixed into the first is never played.
constexpr pj_uint64_t kSsrcSilentMs = 100;

pjmedia_stream* streamOf(pjmedia_port* p) { return static_cast<pjmedia_stream*>(p->port_data.pdata); }

pj_uint64_t nowMs() { return pj_get_monotonic_msec(); }

pj_uint64_t rtcpInterval()
{
    // 5 s with +-50% spread, so that peers do not synchronise.
    return PJMEDIA_RTCP_INTERVAL / 2 + (pj_uint64_t)(pj_rand() % PJMEDIA_RTCP_INTERVAL);
}

// The current decoder: the decode codec after a switch, else our codec.
pjmedia_codec* decoderOf(pjmedia_stream* s) { return s->changed && s->decCodec ? s->decCodec : s->codec; }
const pjmedia_codec_param& decParamOf(pjmedia_stream* s) { return s->changed && s->decCodec ? s->decParam : s->codecParam; }

unsigned frameSamples(const pjmedia_codec_param& p) { return p.info.clock_rate * p.info.frm_ptime / 1000; }

unsigned jbFrameBytes(const pjmedia_codec_param& p)
{
    if (p.info.max_rx_frame_size)
        return p.info.max_rx_frame_size;
    return (p.info.frm_ptime * p.info.max_bps + 7999) / 8000;
}

void resetG722(pjmedia_stream* s, const pjmedia_codec_param& p, unsigned pt)
{
    s->g722 = pt == PJMEDIA_RTP_PT_G722;
    // RFC 3551: G.722's RTP clock is 8000 although it samples at 16000.
    s->tsSpan = frameSamples(p) / (s->g722 ? 2 : 1);
    s->g722Checks = s->g722 ? 50 : 0;
    s->g722HaveLast = false;
    s->g722LastTs = 0;
}

pj_status_t createJbuf(pjmedia_stream* s, const pjmedia_codec_param& p)
{
    const unsigned ptime = p.info.frm_ptime ? p.info.frm_ptime : 20;
    const unsigned frameSize = jbFrameBytes(p);
    const unsigned maxCount = 500 / ptime;
    pjmedia_jbuf* jb = nullptr;
    const pj_str_t name = pj_str(s->name);
    pj_status_t st = pjmedia_jbuf_create(s->pool, &name, frameSize, ptime, maxCount < 4 ? 4 : maxCount, &jb);
    if (st != PJ_SUCCESS)
        return st;
    const int jbInit = s->si.jb_init >= 0 ? s->si.jb_init : 0;
    const int jbMin = s->si.jb_min_pre >= 0 ? s->si.jb_min_pre : 1;
    const int jbMax = s->si.jb_max_pre >= 0 ? s->si.jb_max_pre : (int)(maxCount * 4 / 5);
    pjmedia_jbuf_set_adaptive(jb, (unsigned)jbInit, (unsigned)jbMin, (unsigned)jbMax);
    try
    {
        s->jbFrame.resize(frameSize);
    }
    catch (const std::bad_alloc&)
    {
        pjmedia_jbuf_destroy(jb);
        return PJ_ENOMEM;
    }
    if (s->jb)
        pjmedia_jbuf_destroy(s->jb);
    s->jb = jb;
    s->jbFrameSize = frameSize;
    s->jbLastType = PJMEDIA_JB_NORMAL_FRAME;
    return PJ_SUCCESS;
}

void logErr(pjmedia_stream* s, const char* what, pj_status_t st)
{
    char buf[80];
    pj_strerror(st, buf, sizeof(buf));
    PJ_LOG(4, (kSender, "%s: %s [err:%d]", s->name, what, st));
    (void)buf;
}

// Sends an RTCP compound (report + SDES, or + BYE).
void sendRtcp(pjmedia_stream* s, bool bye)
{
    void* rpt;
    int len;
    pj_uint8_t pkt[512];
    {
        pjmedia_rtcp_build_rtcp(&s->rtcp, &rpt, &len);
        std::memcpy(pkt, rpt, (std::size_t)len);
    }
    pj_size_t room = sizeof(pkt) - (pj_size_t)len;
    if (pjmedia_rtcp_build_rtcp_sdes(&s->rtcp, pkt + len, &room, nullptr) == PJ_SUCCESS)
        len += (int)room;
    if (bye)
    {
        room = sizeof(pkt) - (pj_size_t)len;
        if (pjmedia_rtcp_build_rtcp_bye(&s->rtcp, pkt + len, &room) == PJ_SUCCESS)
            len += (int)room;
    }
    pj_status_t st = pjmedia_transport_send_rtcp(s->tp, pkt, (pj_size_t)len);
    if (st != PJ_SUCCESS)
        logErr(s, "Error sending RTCP", st);
}

// --- receive-side codec switch ------------------------------------------------
// Returns 0 success (or nothing to do), 1 the packet's type is our own codec's
// but no decoder could be opened (drop this packet), -1 failure.
int switchCodec(pjmedia_stream* s, unsigned pt)
{
    const pjmedia_stream_codec_entry* match = nullptr;
    for (unsigned i = 0; i < s->codecListCnt; ++i)
    {
        const auto& e = s->codecList[i];
        if (pj_log_get_level() >= 4)
            PJ_LOG(4, (kSender, "[Audio Engine] pt=%d, codec number=%d, codecPayloadType=%d, codecClockRate=%d\n",
                       pt, s->codecListCnt, e.codecPayloadType, e.codecClockRate));
        if (e.codecPayloadType == pt && e.codecClockRate != 0)
        {
            match = &e;
            break;
        }
    }
    if (!match)
    {
        PJ_LOG(4, (kSender, "[Audio Engine] can't find new_codec\n"));
        return pt == s->si.rx_pt ? 1 : -1;
    }
    if (pt == s->si.rx_pt)
    {
        PJ_LOG(4, (kSender, "[Audio Engine] find_new_codec = 1 don't have to create new codec\n"));
        return 0;
    }
    if (match->codecType >= PJMEDIA_STREAM_CODEC_TYPE_CNT)
        return -1;
    pjmedia_codec_info ci{};
    ci.type = PJMEDIA_TYPE_AUDIO;
    ci.pt = pt;
    if (match->codecType == 0)
        ci.pt = PJMEDIA_RTP_PT_PCMU;
    else if (match->codecType == 1)
        ci.pt = PJMEDIA_RTP_PT_PCMA;
    else if (match->codecType == 2)
        ci.pt = PJMEDIA_RTP_PT_G722;
    std::snprintf(s->decFmtName, sizeof(s->decFmtName), "%s", pjmedia_stream_codec_names[match->codecType]);
    ci.encoding_name = pj_str(s->decFmtName);
    ci.clock_rate = match->codecClockRate;
    ci.channel_cnt = 1;

    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(s->endpt);
    pjmedia_codec_param param;
    pj_status_t st = pjmedia_codec_mgr_get_default_param(mgr, &ci, &param);
    if (st != PJ_SUCCESS)
        return -1;
    if (param.info.max_bps < param.info.avg_bps)
        param.info.max_bps = param.info.avg_bps;
    if (param.setting.frm_per_pkt < 1)
        param.setting.frm_per_pkt = 1;
    // The new decoder is opened before the old one goes, so a failure leaves
    // the stream with a working decoder (and its buffers) as they were.
    pjmedia_codec* codec = nullptr;
    st = pjmedia_codec_mgr_alloc_codec(mgr, &ci, &codec);
    if (st != PJ_SUCCESS)
        return -1;
    codec->byte1 = s->codec->byte1;
    st = pjmedia_codec_init(codec, s->pool);
    if (st == PJ_SUCCESS)
        st = pjmedia_codec_open(codec, &param);
    if (st != PJ_SUCCESS)
    {
        pjmedia_codec_mgr_dealloc_codec(mgr, codec);
        return -1;
    }
    st = createJbuf(s, param);
    if (st != PJ_SUCCESS)
    {
        pjmedia_codec_close(codec);
        pjmedia_codec_mgr_dealloc_codec(mgr, codec);
        return -1;
    }
    if (s->decCodec)
    {
        pjmedia_codec_close(s->decCodec);
        pjmedia_codec_mgr_dealloc_codec(mgr, s->decCodec);
    }
    s->decCodec = codec;
    s->decParam = param;
    s->switchedType = match->codecType;
    const pj_str_t portName = pj_str(s->decPortName);
    const unsigned spf = frameSamples(param) * param.setting.frm_per_pkt;
    pjmedia_port_info_init(&s->decPortInfo, &portName, PJMEDIA_SIG_PORT_STREAM, param.info.clock_rate,
                           param.info.channel_cnt, 16, spf);
    s->decPortInfo.fmt.id = param.info.fmt_id;
    s->plcCount = 0;
    resetG722(s, param, ci.pt);
    s->changed = 1;
    PJ_LOG(4, (kSender, "[Audio Engine] create new codec pt=%d", pt));
    return 0;
}

void handleDtmf(pjmedia_stream* s, const pjmedia_rtp_hdr* hdr, const pj_uint8_t* payload, unsigned len,
                const pjmedia_rtp_status& seq)
{
    if (seq.status.flag.dup || seq.status.flag.outorder || len < 4)
        return;
    pjmedia_rtp_dtmf_event ev;
    std::memcpy(&ev, payload, 4);
    const unsigned duration = ntohs(ev.duration);
    const pj_uint32_t ts = ntohl(hdr->ts);
    if (ev.event == s->lastRxEvent && ts == s->lastRxEventTs && duration >= s->lastRxEventDur)
    {
        s->lastRxEventDur = duration;
        return;
    }
    if (ev.event > 16)
    {
        PJ_LOG(5, (kSender, "Ignored RTP pkt with bad DTMF event %d", ev.event));
        return;
    }
    s->lastRxEvent = ev.event;
    s->lastRxEventTs = ts;
    s->lastRxEventDur = duration;
    const char digit = kDigitMap[ev.event];
    // The digit itself is a secret-bearing input (PINs): not logged.
    PJ_LOG(5, (kSender, "Received DTMF digit, vol=%d", ev.e_vol & 0x3F));
    if (s->dtmfCb)
    {
        auto* cb = s->dtmfCb;
        void* user = s->dtmfCbUser;
        s->mutex.unlock();
        cb(s, user, digit);
        s->mutex.lock();
    }
    else
    {
        if (s->rxDigitCnt == sizeof(s->rxDigits))
        {
            std::memmove(s->rxDigits, s->rxDigits + 1, sizeof(s->rxDigits) - 1);
            --s->rxDigitCnt;
        }
        s->rxDigits[s->rxDigitCnt++] = digit;
    }
}

void onRxRtp(void* user, void* pkt, pj_ssize_t size)
{
    auto* s = static_cast<pjmedia_stream*>(user);
    if (size < 0)
    {
        char err[80];
        pj_strerror((pj_status_t)-size, err, sizeof(err));
        PJ_LOG(4, (kSender, "%s: %s %s [err:%d]", s->name, "RTP recv() error", err, (int)-size));
        return;
    }
    if (size < 12)
        return;
    std::unique_lock<std::mutex> lock(s->mutex);
    const pjmedia_rtp_hdr* hdr;
    const void* payloadV;
    unsigned payloadLen;
    pj_status_t st = pjmedia_rtp_decode_rtp(&s->decRtp, pkt, (int)size, &hdr, &payloadV, &payloadLen);
    if (st != PJ_SUCCESS)
    {
        logErr(s, "RTP decode error", st);
        s->rtcp.stat.rx.discard++;
        return;
    }
    {
        const pj_uint32_t ssrc = ntohl(hdr->ssrc);
        const pj_uint64_t now = nowMs();
        if (s->peerSsrcKnown && ssrc != s->peerSsrc && now - s->peerSsrcHeardMs < kSsrcSilentMs)
        {
            // A second source beside the peer's: it must not reach the RTP
            // session, the jitter buffer or the statistics.
            if (s->foreignSsrcDropped++ % 500 == 0)
                PJ_LOG(4, (kSender, "%s: RTP under SSRC %u beside the peer's %u: dropped (%u so far)",
                           s->name, ssrc, s->peerSsrc, s->foreignSsrcDropped));
            return;
        }
        s->peerSsrcKnown = true;
        s->peerSsrc = ssrc;
        s->peerSsrcHeardMs = now;
    }
    auto* payload = static_cast<const pj_uint8_t*>(payloadV);
    bool discarded = false;
    pjmedia_rtp_status seq;
    seq.status.value = 0;
    if (s->decPaused)
        goto stats;
    {
        const bool isEvent = s->si.rx_event_pt > 0 && hdr->pt == (unsigned)s->si.rx_event_pt;
        pjmedia_rtp_session_update2(&s->decRtp, hdr, &seq, !isEvent);
        if (seq.status.value)
            PJ_LOG(5, (kSender, "RTP status: badpt=%d, badssrc=%d, dup=%d, outorder=%d, probation=%d, restart=%d",
                       seq.status.flag.badpt, seq.status.flag.badssrc, seq.status.flag.dup, seq.status.flag.outorder, seq.status.flag.probation,
                       seq.status.flag.restart));
        bool dropThis = false;
        if (seq.status.flag.badpt)
        {
            const int r = switchCodec(s, hdr->pt);
            if (r == 0)
                s->discard = 0;
            else if (r == 1)
            {
                s->discard = 0;
                dropThis = true;
                PJ_LOG(4, (kSender, "[Audio Engine] can't create new_codec ,but use org codec"));
            }
            else
            {
                s->discard = 1;
                PJ_LOG(4, (kSender, "[Audio Engine] can't create new_codec discarded pkt"));
            }
        }
        if (seq.status.flag.badssrc)
        {
            PJ_LOG(4, (kSender, "Changed RTP peer SSRC %u (previously %u)", ntohl(hdr->ssrc), s->rtcp.peer_ssrc));
            s->rtcp.peer_ssrc = ntohl(hdr->ssrc);
            // Another source: its frames are numbered afresh.
            pjmedia_jbuf_reset(s->jb);
        }
        if (s->discard || dropThis)
        {
            PJ_LOG(5, (kSender, "[Audio Engine] discarded pkt, beacuse we don't have valid codec"));
            discarded = true;
            goto stats;
        }
        if (payloadLen == 0)
        {
            discarded = true;
            goto stats;
        }
        if (isEvent)
        {
            handleDtmf(s, hdr, payload, payloadLen, seq);
            goto stats;
        }
        if (seq.status.flag.restart)
        {
            PJ_LOG(5, (kSender, "Jitter buffer reset"));
            pjmedia_jbuf_reset(s->jb);
        }
        else
        {
            pjmedia_codec* dec = decoderOf(s);
            pjmedia_frame frames[kMaxFramesPerPacket];
            unsigned cnt = kMaxFramesPerPacket;
            pj_timestamp ts;
            ts.u64 = ntohl(hdr->ts);
            st = pjmedia_codec_parse(dec, const_cast<pj_uint8_t*>(payload), payloadLen, &ts, &cnt, frames);
            if (st != PJ_SUCCESS)
            {
                logErr(s, "Codec parse() error", st);
                cnt = 0;
            }
            // G.722 timestamp span: standard peers advance 8000 Hz units per
            // frame; some advance the sampling rate's.
            if (s->g722 && s->g722Checks > 0 && cnt)
            {
                const pj_uint16_t sq = ntohs(hdr->seq);
                const pj_uint32_t t = ntohl(hdr->ts);
                if (s->g722HaveLast && (pj_uint16_t)(sq - s->g722LastSeq) == 1)
                {
                    const pj_uint32_t delta = t - s->g722LastTs;
                    const unsigned samples = frameSamples(decParamOf(s));
                    const unsigned before = s->tsSpan;
                    if (delta == cnt * samples)
                        s->tsSpan = samples;
                    else if (delta == cnt * samples / 2)
                        s->tsSpan = samples / 2;
                    // Frames put under the old span are numbered apart from
                    // the new ones: start the buffer over.
                    if (s->tsSpan != before)
                        pjmedia_jbuf_reset(s->jb);
                    --s->g722Checks;
                }
                s->g722HaveLast = true;
                s->g722LastSeq = sq;
                s->g722LastTs = t;
            }
            const unsigned span = s->tsSpan ? s->tsSpan : 1;
            const pj_uint32_t base = ntohl(hdr->ts) / span;
            for (unsigned i = 0; i < cnt; ++i)
            {
                pj_bool_t d = PJ_FALSE;
                pjmedia_jbuf_put_frame2(s->jb, frames[i].buf, frames[i].size, frames[i].bit_info,
                                        (int)(base + i), &d);
                if (d)
                    discarded = true;
            }
        }
    }
stats:
    if (s->rtcp.peer_ssrc == 0)
        s->rtcp.peer_ssrc = ntohl(hdr->ssrc);
    pjmedia_rtcp_rx_rtp2(&s->rtcp, ntohs(hdr->seq), ntohl(hdr->ts), payloadLen, discarded);
    if (!s->initialRrSent && s->rtcp.received >= 10)
    {
        s->initialRrSent = true;
        sendRtcp(s, false);
    }
    else if (s->si.dir == PJMEDIA_DIR_DECODING && nowMs() >= s->nextRtcpMs)
    {
        s->nextRtcpMs = nowMs() + rtcpInterval();
        sendRtcp(s, false);
    }
}

// The report blocks about us one RTCP packet brought, handed on once the
// stream's lock is released (a peer sends one about us a report).
struct RrBatch
{
    pjmedia_rtcp_rr_facts facts[4];
    unsigned count = 0;
};

void collectRr(void* user, const pjmedia_rtcp_rr_facts* facts)
{
    auto* batch = static_cast<RrBatch*>(user);
    if (batch->count < sizeof(batch->facts) / sizeof(batch->facts[0]))
        batch->facts[batch->count++] = *facts;
}

void onRxRtcp(void* user, void* pkt, pj_ssize_t size)
{
    auto* s = static_cast<pjmedia_stream*>(user);
    if (size <= 0)
        return;
    RrBatch batch;
    pjmedia_stream_rr_cb* cb = nullptr;
    void* cbUser = nullptr;
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        cb = s->rrCb;
        cbUser = s->rrCbUser;
        s->rtcp.on_rr = cb != nullptr ? &collectRr : nullptr;
        s->rtcp.rr_user = &batch;
        pjmedia_rtcp_rx_rtcp(&s->rtcp, pkt, (pj_size_t)size);
        s->rtcp.on_rr = nullptr;
        s->rtcp.rr_user = nullptr;
    }
    for (unsigned i = 0; i < batch.count; ++i)
        cb(cbUser, &batch.facts[i]);
}

// --- frames from the bridge ------------------------------------------------------
pj_status_t getFrame(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* s = streamOf(port);
    std::lock_guard<std::mutex> lock(s->mutex);
    pjmedia_codec* dec = decoderOf(s);
    const pjmedia_codec_param& p = decParamOf(s);
    const unsigned codecSpf = frameSamples(p);
    const unsigned frames = p.setting.frm_per_pkt ? p.setting.frm_per_pkt : 1;
    const unsigned total = codecSpf * frames;
    auto* out = static_cast<pj_int16_t*>(frame->buf);
    frame->timestamp.u64 = 0;
    frame->bit_info = 0;
    // frame->size is the room of the caller's buffer. A frame of the current
    // receive codec that does not fit (the peer switched to a codec of larger
    // frames since the caller sized it) is not taken from the jitter buffer:
    // the caller learns the new size (pjmedia_stream_get_codec_change_info)
    // and asks again.
    if (frame->size < (pj_size_t)total * 2)
    {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return PJ_ETOOSMALL;
    }
    if (s->decPaused)
    {
        frame->type = PJMEDIA_FRAME_TYPE_NONE;
        frame->size = 0;
        return PJ_SUCCESS;
    }
    bool anyAudio = false;
    for (unsigned f = 0; f < frames; ++f)
    {
        pj_int16_t* pcm = out + f * codecSpf;
        char type = 0;
        pj_size_t size = s->jbFrameSize;
        pj_uint32_t bitInfo = 0;
        pjmedia_jbuf_get_frame2(s->jb, s->jbFrame.data(), &size, &type, &bitInfo);
        pjmedia_frame in{}, o{};
        o.buf = pcm;
        if (type == PJMEDIA_JB_NORMAL_FRAME)
        {
            in.type = PJMEDIA_FRAME_TYPE_AUDIO;
            in.buf = s->jbFrame.data();
            in.size = size;
            in.bit_info = bitInfo;
            if (pjmedia_codec_decode(dec, &in, codecSpf * 2, &o) != PJ_SUCCESS)
                std::memset(pcm, 0, codecSpf * 2);
            s->plcCount = 0;
            anyAudio = true;
        }
        else if ((type == PJMEDIA_JB_MISSING_FRAME || type == PJMEDIA_JB_ZERO_EMPTY_FRAME) &&
                 s->plcCount < kMaxPlcFrames && s->jbLastType != PJMEDIA_JB_ZERO_PREFETCH_FRAME)
        {
            // Conceal a lost frame, and the first frames of an underflow.
            if (pjmedia_codec_recover(dec, codecSpf * 2, &o) != PJ_SUCCESS)
                std::memset(pcm, 0, codecSpf * 2);
            s->plcCount++;
            anyAudio = true;
        }
        else
        {
            std::memset(pcm, 0, codecSpf * 2);
            if (type != PJMEDIA_JB_ZERO_PREFETCH_FRAME)
                anyAudio = true;
        }
        s->jbLastType = type;
    }
    frame->type = anyAudio ? PJMEDIA_FRAME_TYPE_AUDIO : PJMEDIA_FRAME_TYPE_NONE;
    frame->size = anyAudio ? total * 2 : 0;
    return PJ_SUCCESS;
}

pj_status_t sendDtmfPacket(pjmedia_stream* s)
{
    // Called with dtmfMutex held; the queue is not empty.
    DtmfTx& d = s->dtmfQueue.front();
    // The send side's RTP clock (G.722's is 8000), whatever the receive side decodes.
    const unsigned clock = s->si.fmt.pt == PJMEDIA_RTP_PT_G722 ? 8000 : s->codecParam.info.clock_rate;
    const unsigned total = clock * kDtmfDurationMs / 1000;
    bool first = !d.started;
    int tsLen = 0;
    if (first)
    {
        d.started = true;
        tsLen = (int)s->rtpTsPerPkt + (int)s->tsPending;
        s->tsPending = 0;
    }
    d.duration += s->rtpTsPerPkt;
    bool end = d.duration >= total;
    if (end)
    {
        d.duration = total;
        d.endSent++;
    }
    pjmedia_rtp_dtmf_event ev;
    ev.event = (pj_uint8_t)d.event;
    ev.e_vol = (pj_uint8_t)((end ? 0x80 : 0) | 10);
    ev.duration = htons((pj_uint16_t)d.duration);
    const void* hdr;
    int hdrLen;
    pjmedia_rtp_encode_rtp(&s->encRtp, s->si.tx_event_pt, first ? 1 : 0, 4, tsLen, &hdr, &hdrLen);
    pj_uint8_t pkt[64];
    std::memcpy(pkt, hdr, (std::size_t)hdrLen);
    std::memcpy(pkt + hdrLen, &ev, 4);
    if (end && d.endSent >= kDtmfEndRepeat)
    {
        // The next audio packet continues after the event.
        s->tsPending += d.duration - s->rtpTsPerPkt;
        s->dtmfQueue.erase(s->dtmfQueue.begin());
    }
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        pjmedia_rtcp_tx_rtp(&s->rtcp, 4);
        s->rtcp.stat.rtp_tx_last_ts = ntohl(static_cast<const pjmedia_rtp_hdr*>(hdr)->ts);
    }
    return pjmedia_transport_send_rtp(s->tp, pkt, (pj_size_t)hdrLen + 4);
}

pj_status_t putFrame(pjmedia_port* port, pjmedia_frame* frame)
{
    auto* s = streamOf(port);
    if (s->encPaused)
        return PJ_SUCCESS;
    {
        std::lock_guard<std::mutex> dl(s->dtmfMutex);
        if (!s->dtmfQueue.empty())
        {
            sendDtmfPacket(s);
            goto rtcp;
        }
    }
    {
        pjmedia_frame in = *frame;
        if (in.type == PJMEDIA_FRAME_TYPE_AUDIO && in.size != s->encSpf * 2)
            return PJMEDIA_ENCSAMPLESPFRAME;
        pjmedia_frame out{};
        out.buf = s->encBuf.data() + sizeof(pjmedia_rtp_hdr);
        pj_status_t st = PJ_SUCCESS;
        if (in.type == PJMEDIA_FRAME_TYPE_AUDIO)
            st = pjmedia_codec_encode(s->codec, &in, (unsigned)(s->encBuf.size() - sizeof(pjmedia_rtp_hdr)), &out);
        else
        {
            // No audio from the bridge: send silence, so the peer's clock keeps running.
            std::vector<pj_int16_t>& z = s->pcmTmp;
            std::fill(z.begin(), z.end(), 0);
            in.type = PJMEDIA_FRAME_TYPE_AUDIO;
            in.buf = z.data();
            in.size = s->encSpf * 2;
            st = pjmedia_codec_encode(s->codec, &in, (unsigned)(s->encBuf.size() - sizeof(pjmedia_rtp_hdr)), &out);
        }
        if (st != PJ_SUCCESS)
        {
            logErr(s, "Codec encode() error", st);
            return st;
        }
        const void* hdr;
        int hdrLen;
        const int tsLen = (int)(s->rtpTsPerPkt + s->tsPending);
        s->tsPending = 0;
        pjmedia_rtp_encode_rtp(&s->encRtp, (int)s->si.tx_pt, s->firstTx ? 1 : 0, (int)out.size, tsLen, &hdr, &hdrLen);
        s->firstTx = false;
        std::memcpy(s->encBuf.data(), hdr, (std::size_t)hdrLen);
        {
            std::lock_guard<std::mutex> lock(s->mutex);
            pjmedia_rtcp_tx_rtp(&s->rtcp, (unsigned)out.size);
            s->rtcp.stat.rtp_tx_last_ts = ntohl(static_cast<const pjmedia_rtp_hdr*>(hdr)->ts);
        }
        st = pjmedia_transport_send_rtp(s->tp, s->encBuf.data(), (pj_size_t)hdrLen + out.size);
        if (st != PJ_SUCCESS)
            PJ_LOG(5, (kSender, "%s: RTP send error %d", s->name, st));
    }
rtcp:
    if (nowMs() >= s->nextRtcpMs)
    {
        std::lock_guard<std::mutex> lock(s->mutex);
        s->nextRtcpMs = nowMs() + rtcpInterval();
        sendRtcp(s, false);
    }
    return PJ_SUCCESS;
}
} // namespace

pj_status_t pjmedia_stream_create(pjmedia_endpt* endpt, pj_pool_t* pool, const pjmedia_stream_info* info,
                                  pjmedia_transport* tp, void* user_data, pjmedia_stream** p_stream)
{
    if (!endpt || !pool || !info || !tp || !p_stream)
        return PJ_EINVAL;
    if (info->codec_list_cnt > PJMEDIA_STREAM_CODEC_LIST_MAX)
        return PJ_EINVAL;
    auto* s = new (std::nothrow) pjmedia_stream;
    if (!s)
        return PJ_ENOMEM;
    s->endpt = endpt;
    s->pool = pool;
    s->tp = tp;
    s->userData = user_data;
    s->si = *info;
    std::snprintf(s->name, sizeof(s->name), "strm%p", (void*)s);
    std::snprintf(s->fmtName, sizeof(s->fmtName), "%.*s", (int)info->fmt.encoding_name.slen,
                  info->fmt.encoding_name.ptr);
    s->si.fmt.encoding_name = pj_str(s->fmtName);
    s->si.param = nullptr;

    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(endpt);
    pj_status_t st = PJ_SUCCESS;
    if (info->param)
        s->codecParam = *info->param;
    else
        st = pjmedia_codec_mgr_get_default_param(mgr, &s->si.fmt, &s->codecParam);
    if (st == PJ_SUCCESS)
    {
        if (s->codecParam.info.max_bps < s->codecParam.info.avg_bps)
            s->codecParam.info.max_bps = s->codecParam.info.avg_bps;
        if (s->codecParam.setting.frm_per_pkt < 1)
            s->codecParam.setting.frm_per_pkt = 1;
        st = pjmedia_codec_mgr_alloc_codec(mgr, &s->si.fmt, &s->codec);
    }
    if (st == PJ_SUCCESS)
    {
        s->codec->byte1 = info->byte1;
        st = pjmedia_codec_init(s->codec, pool);
        if (st == PJ_SUCCESS)
            st = pjmedia_codec_open(s->codec, &s->codecParam);
        if (st != PJ_SUCCESS)
        {
            pjmedia_codec_mgr_dealloc_codec(mgr, s->codec);
            s->codec = nullptr;
        }
    }
    if (st != PJ_SUCCESS)
    {
        delete s;
        return st;
    }
    const pjmedia_codec_param& p = s->codecParam;
    s->encSpf = frameSamples(p) * p.setting.frm_per_pkt;
    resetG722(s, p, s->si.fmt.pt);
    s->rtpTsPerPkt = s->g722 ? s->encSpf / 2 : s->encSpf;
    try
    {
        s->encBuf.resize(kMaxPacket);
        s->pcmTmp.assign(s->encSpf, 0);
    }
    catch (const std::bad_alloc&)
    {
        pjmedia_stream_destroy(s);
        return PJ_ENOMEM;
    }
    const pj_str_t portName = pj_str(s->name);
    pjmedia_port_info_init(&s->port.info, &portName, PJMEDIA_SIG_PORT_STREAM, p.info.clock_rate, p.info.channel_cnt,
                           16, s->encSpf);
    s->port.info.dir = info->dir;
    s->port.port_data.pdata = s;
    s->port.get_frame = &getFrame;
    s->port.put_frame = &putFrame;
    s->port.on_destroy = nullptr;

    pjmedia_rtp_session_setting rs{};
    rs.flags = (pj_uint8_t)(3 | (info->rtp_seq_ts_set & 1 ? 4 : 0) | (info->rtp_seq_ts_set & 2 ? 8 : 0));
    rs.default_pt = (int)info->tx_pt;
    rs.sender_ssrc = info->ssrc;
    rs.seq = info->rtp_seq;
    rs.ts = info->rtp_ts;
    st = pjmedia_rtp_session_init2(&s->encRtp, rs);
    if (st == PJ_SUCCESS)
        st = pjmedia_rtp_session_init(&s->decRtp, (int)info->rx_pt, 0);
    if (st == PJ_SUCCESS)
        st = createJbuf(s, p);
    if (st != PJ_SUCCESS)
    {
        pjmedia_stream_destroy(s);
        return st;
    }
    pjmedia_rtcp_init(&s->rtcp, s->name, s->g722 ? 8000 : p.info.clock_rate, s->encSpf, info->ssrc);
    s->nextRtcpMs = nowMs() + rtcpInterval();

    // Receive-side switch state.
    s->switchedType = -1;
    s->changed = 0;
    s->discard = 0;
    s->decPortName = static_cast<char*>(pj_pool_zalloc(pool, 32));
    if (!s->decPortName)
    {
        pjmedia_stream_destroy(s);
        return PJ_ENOMEM;
    }
    std::snprintf(s->decPortName, 32, "decode_new_port_info");
    std::memcpy(s->codecList, info->codec_list, sizeof(s->codecList));
    s->codecListCnt = info->codec_list_cnt;

    st = pjmedia_transport_attach(tp, s, &info->rem_addr, &info->rem_rtcp, pj_sockaddr_get_len(&info->rem_addr),
                                  &onRxRtp, &onRxRtcp);
    if (st != PJ_SUCCESS)
    {
        pjmedia_stream_destroy(s);
        return st;
    }
    *p_stream = s;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_destroy(pjmedia_stream* s)
{
    if (!s)
        return PJ_EINVAL;
    if (s->tp)
    {
        pjmedia_transport_detach(s->tp, s);
        if (s->rtcp.stat.tx.pkt || s->rtcp.received)
            sendRtcp(s, true);
    }
    pjmedia_codec_mgr* mgr = pjmedia_endpt_get_codec_mgr(s->endpt);
    if (s->decCodec)
    {
        pjmedia_codec_close(s->decCodec);
        pjmedia_codec_mgr_dealloc_codec(mgr, s->decCodec);
    }
    if (s->codec)
    {
        pjmedia_codec_close(s->codec);
        pjmedia_codec_mgr_dealloc_codec(mgr, s->codec);
    }
    if (s->jb)
        pjmedia_jbuf_destroy(s->jb);
    delete s;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_get_port(pjmedia_stream* s, pjmedia_port** p_port)
{
    if (!s || !p_port)
        return PJ_EINVAL;
    *p_port = &s->port;
    return PJ_SUCCESS;
}

pjmedia_transport* pjmedia_stream_get_transport(pjmedia_stream* s) { return s ? s->tp : nullptr; }

pj_status_t pjmedia_stream_start(pjmedia_stream* s)
{
    if (!s)
        return PJ_EINVAL;
    s->encPaused = !(s->si.dir & PJMEDIA_DIR_ENCODING);
    s->decPaused = !(s->si.dir & PJMEDIA_DIR_DECODING);
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_pause(pjmedia_stream* s, pjmedia_dir dir)
{
    if (!s)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (dir & PJMEDIA_DIR_ENCODING)
        s->encPaused = true;
    if (dir & PJMEDIA_DIR_DECODING)
        s->decPaused = true;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_resume(pjmedia_stream* s, pjmedia_dir dir)
{
    if (!s)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    if (dir & PJMEDIA_DIR_ENCODING)
        s->encPaused = false;
    if (dir & PJMEDIA_DIR_DECODING)
    {
        s->decPaused = false;
        pjmedia_jbuf_reset(s->jb);
    }
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_get_stat(const pjmedia_stream* cs, pjmedia_rtcp_stat* stat)
{
    if (!cs || !stat)
        return PJ_EINVAL;
    auto* s = const_cast<pjmedia_stream*>(cs);
    // The transport's count first: its lock is never taken under ours.
    pjmedia_transport_info ti{};
    if (s->tp)
        pjmedia_transport_get_info(s->tp, &ti);
    std::lock_guard<std::mutex> lock(s->mutex);
    *stat = s->rtcp.stat;
    stat->rx_foreign_src = ti.rtp_dropped + ti.rtcp_dropped;
    stat->rx_foreign_ssrc = s->foreignSsrcDropped;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_reset_stat(pjmedia_stream* s)
{
    if (!s)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    const auto peer = s->rtcp.peer_ssrc;
    pjmedia_rtcp_init(&s->rtcp, s->name, s->rtcp.clock_rate, s->encSpf, s->si.ssrc);
    s->rtcp.peer_ssrc = peer;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_get_stat_jbuf(const pjmedia_stream* cs, pjmedia_jb_state* state)
{
    if (!cs || !state)
        return PJ_EINVAL;
    auto* s = const_cast<pjmedia_stream*>(cs);
    std::lock_guard<std::mutex> lock(s->mutex);
    return pjmedia_jbuf_get_state(s->jb, state);
}

pj_status_t pjmedia_stream_dial_dtmf(pjmedia_stream* s, const pj_str_t* digits)
{
    if (!s || !digits)
        return PJ_EINVAL;
    if (s->si.tx_event_pt <= 0)
        return PJ_EINVALIDOP;
    std::vector<DtmfTx> add;
    for (pj_ssize_t i = 0; i < digits->slen; ++i)
    {
        const char c = (char)std::toupper((unsigned char)digits->ptr[i]);
        const char* p = std::strchr(kDigitMap, c);
        if (!p || !c || c == 'R')
            return PJ_EINVAL;
        add.push_back(DtmfTx{(int)(p - kDigitMap), 0, 0, false});
    }
    std::lock_guard<std::mutex> lock(s->dtmfMutex);
    if (s->dtmfQueue.size() + add.size() > kMaxDtmfQueue)
        return PJ_ETOOMANY;
    s->dtmfQueue.insert(s->dtmfQueue.end(), add.begin(), add.end());
    return PJ_SUCCESS;
}

pj_bool_t pjmedia_stream_check_dtmf(pjmedia_stream* s)
{
    std::lock_guard<std::mutex> lock(s->dtmfMutex);
    return !s->dtmfQueue.empty();
}

pj_status_t pjmedia_stream_get_dtmf(pjmedia_stream* s, char* ascii_digits, unsigned* size)
{
    if (!s || !ascii_digits || !size)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    const unsigned n = *size < s->rxDigitCnt ? *size : s->rxDigitCnt;
    std::memcpy(ascii_digits, s->rxDigits, n);
    std::memmove(s->rxDigits, s->rxDigits + n, s->rxDigitCnt - n);
    s->rxDigitCnt -= n;
    *size = n;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_set_dtmf_callback(pjmedia_stream* s, pjmedia_stream_dtmf_cb* cb, void* user_data)
{
    if (!s)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->dtmfCb = cb;
    s->dtmfCbUser = user_data;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_set_rr_callback(pjmedia_stream* s, pjmedia_stream_rr_cb* cb, void* user_data)
{
    if (!s)
        return PJ_EINVAL;
    std::lock_guard<std::mutex> lock(s->mutex);
    s->rrCb = cb;
    s->rrCbUser = user_data;
    return PJ_SUCCESS;
}

pj_status_t pjmedia_stream_get_codec_change_info(pjmedia_stream* s, pjmedia_codec_change_info* info)
{
    if (!s || !info)
        return PJ_EINVAL;
    // Under the stream's lock, so a switch on the worker is never seen half done.
    std::lock_guard<std::mutex> lock(s->mutex);
    info->changed = s->changed;
    info->codec = s->switchedType;
    if (s->changed)
    {
        info->dec_param = s->decParam;
        info->dec_port_info = s->decPortInfo;
        info->pool = s->pool;
    }
    return PJ_SUCCESS;
}
