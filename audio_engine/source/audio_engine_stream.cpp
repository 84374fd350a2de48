// The call's audio stream: UDP and SRTP transports (or the AES-CBC payload
// transport of an H.323 channel), the stream description,
// the bridge port "audio_stream_port", DTMF both ways, pause and resume,
// statistics and removal. SRTP keys are copied into the transport and never
// logged; DTMF digits are never logged.
#include "audio_engine_impl.h"

#include "audio_debug.h"

#include <cstring>
#include <mutex>

namespace
{
const char* const kSender = "audio_engine_impl";

const char* suiteOf(AUDIO_ENCRYPTION_TYPE method, unsigned* flags)
{
    switch (method)
    {
    case AUDIO_ENCRYPTION_AES_CM_128: *flags = PJMEDIA_SRTP_NO_AUTHENTICATION; return "AES_CM_128";
    case AUDIO_ENCRYPTION_AES_CBC_128: *flags = PJMEDIA_SRTP_NO_AUTHENTICATION; return "AES_CBC_128";
    case AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_80: *flags = 0; return "AES_CM_128_HMAC_SHA1_80";
    case AUDIO_ENCRYPTION_AES_CM_128_HMAC_SHA1_32: *flags = 0; return "AES_CM_128_HMAC_SHA1_32";
    default: *flags = PJMEDIA_SRTP_NO_ENCRYPTION | PJMEDIA_SRTP_NO_AUTHENTICATION; return "";
    }
}

void fillCrypto(pjmedia_srtp_crypto* crypto, const uint8_t* key, uint32_t keyLen, AUDIO_ENCRYPTION_TYPE method,
                bool rtcpInClear)
{
    std::memset(crypto, 0, sizeof(*crypto));
    crypto->key.ptr = const_cast<char*>(reinterpret_cast<const char*>(key));
    crypto->key.slen = key != nullptr ? static_cast<pj_ssize_t>(keyLen) : 0;
    crypto->name = pj_str(suiteOf(method, &crypto->flags));
    crypto->rtcp_in_clear = rtcpInClear ? PJ_TRUE : PJ_FALSE;
}

unsigned normalisedPt(unsigned codecType, unsigned pt)
{
    switch (codecType)
    {
    case AUDIO_CODEC_PCMU: return 0;
    case AUDIO_CODEC_PCMA: return 8;
    case AUDIO_CODEC_G722: return 9;
    default: return pt;
    }
}

void closeTransportAndPool()
{
    if (gMediaInst.transport != nullptr)
        pjmedia_transport_close(gMediaInst.transport);
    gMediaInst.transport = nullptr;
    if (gMediaInst.streamPool != nullptr)
        pj_pool_release(gMediaInst.streamPool);
    gMediaInst.streamPool = nullptr;
}

bool usesCbcPayloads(const encryptInf& inf)
{
    return inf.mode != 0 && (inf.sendEncryptMethod == AUDIO_ENCRYPTION_AES_CBC_128 ||
                             inf.receiveEncryptMethod == AUDIO_ENCRYPTION_AES_CBC_128);
}

// Both directions carry a key of their own; one direction keyed and the other
// not cannot be carried, and nothing goes out in the clear instead. The UDP
// transport is the CBC transport's from here on, or closed.
pj_status_t createCbcTransport(pjmedia_transport* udp, const encryptInf& inf)
{
    gMediaInst.transport = nullptr;
    if (inf.sendEncryptMethod != AUDIO_ENCRYPTION_AES_CBC_128 ||
        inf.receiveEncryptMethod != AUDIO_ENCRYPTION_AES_CBC_128 || inf.sendEncryptKey == nullptr ||
        inf.receiveEncryptKey == nullptr)
    {
        audioDebugError(kSender, "AES-CBC payload keys for one direction only, stream refused\r\n");
        pjmedia_transport_close(udp);
        return PJMEDIA_SRTP_ECRYPTONOTMATCH;
    }
    const pj_str_t tx{const_cast<char*>(reinterpret_cast<const char*>(inf.sendEncryptKey)),
                      static_cast<pj_ssize_t>(inf.sendKeyLen)};
    const pj_str_t rx{const_cast<char*>(reinterpret_cast<const char*>(inf.receiveEncryptKey)),
                      static_cast<pj_ssize_t>(inf.receiveKeyLen)};
    const pj_status_t status =
        pjmedia_transport_cbc_create(gMediaInst.endpt, udp, &tx, &rx, PJ_TRUE, &gMediaInst.transport);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Error creating transport_cbc error:%d\r\n", status);
        pjmedia_transport_close(udp);
        gMediaInst.transport = nullptr;
    }
    return status;
}

// The peer's telephone events: heard on the speaker only. Playing them on
// the key-tone channel would, with in-band DTMF, send them back to the peer.
// The receiver reports' observer, and what the stream had sent at the last
// report (for its rate between two). The lock is held while the observer
// runs, so that replacing it waits for a report in flight.
std::mutex gReportLock;
audioReportObserver gReportObserver = nullptr;
void* gReportUser = nullptr;
pj_uint64_t gLastReportUsec = 0;
pj_uint32_t gLastTxPkt = 0;
pj_uint32_t gLastTxBytes = 0;
// The IPv4, UDP and RTP headers of a packet.
constexpr pj_uint64_t kPacketHeaders = 40;

void resetReportSpan()
{
    std::lock_guard<std::mutex> lock(gReportLock);
    gLastReportUsec = 0;
    gLastTxPkt = 0;
    gLastTxBytes = 0;
}

void onStreamReport(void*, const pjmedia_rtcp_rr_facts* f)
{
    std::lock_guard<std::mutex> lock(gReportLock);
    audioReceiverReport r{};
    r.fractionLost = f->fract_lost;
    r.cumulativeLost = f->cum_lost;
    r.highestSeq = f->highest_seq;
    r.jitterMs = f->jitter_ms;
    r.rttMs = f->rtt_ms;
    r.rxJitterMs = f->rx_jitter_ms;
    // What was sent between the two reports, with its headers (counters
    // reset with the stream's statistics start again).
    if (gLastReportUsec != 0 && f->arrival_usec > gLastReportUsec && f->tx_pkt >= gLastTxPkt)
    {
        const pj_uint64_t bytes = (pj_uint32_t)(f->tx_bytes - gLastTxBytes) +
                                  (pj_uint64_t)(f->tx_pkt - gLastTxPkt) * kPacketHeaders;
        r.sendRate = static_cast<uint32_t>(bytes * 8 * 1000000 / (f->arrival_usec - gLastReportUsec));
    }
    gLastReportUsec = f->arrival_usec;
    gLastTxPkt = f->tx_pkt;
    gLastTxBytes = f->tx_bytes;
    if (gReportObserver != nullptr)
        gReportObserver(gReportUser, &r);
}

void audioSysImplRFC2833InCallBack(pjmedia_stream*, void*, int digit)
{
    audioDebugInf(kSender, "RFC2833 receive dtmf\r\n");
    audioSysImplToneOn(gMediaInst.rxTonePort, static_cast<char>(digit), 150, 50, 16384);
}
} // namespace

int audioSysImplSetSRTPEncyInf(pjmedia_transport* srtp, const encryptInf* inf)
{
    pjmedia_srtp_crypto tx, rx;
    if (inf->mode == 1 || inf->mode == 2)
    {
        const bool rtcpInClear = inf->mode == 1;
        fillCrypto(&tx, inf->sendEncryptKey, inf->sendKeyLen, inf->sendEncryptMethod, rtcpInClear);
        fillCrypto(&rx, inf->receiveEncryptKey, inf->receiveKeyLen, inf->receiveEncryptMethod, rtcpInClear);
    }
    else
    {
        fillCrypto(&tx, nullptr, 0, AUDIO_ENCRYPTION_NONE, false);
        fillCrypto(&rx, nullptr, 0, AUDIO_ENCRYPTION_NONE, false);
    }
    return pjmedia_transport_srtp_start(srtp, &tx, &rx);
}

int audioSysImplCfgStream(pjmedia_stream_info* info, mediaCodecInf* codec, mediaTransInf* trans)
{
    if (codec->rxCodecType >= AUDIO_ENGINE_CODEC_TYPES || codec->txCodecType >= AUDIO_ENGINE_CODEC_TYPES)
        return AUDIO_ENGINE_EFAIL;
    std::memset(info, 0, sizeof(*info));
    info->type = PJMEDIA_TYPE_AUDIO;
    info->dir = PJMEDIA_DIR_ENCODING_DECODING;
    info->proto = trans->stEncryptInf.mode != 0 ? PJMEDIA_TP_PROTO_RTP_SAVP : PJMEDIA_TP_PROTO_RTP_AVP;
    const int af = trans->uiIpv4Enable != 0 ? pj_AF_INET() : pj_AF_INET6();

    pjmedia_transport* udp = nullptr;
    pj_status_t status = pjmedia_transport_udp_create3(gMediaInst.endpt, af, "audio_udp", nullptr,
                                                       trans->usLocRtpPort, 0, &udp);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Error creating transport_udp error:%d\r\n", status);
        return status;
    }
    // An H.323 channel's key: its payloads are AES-128-CBC, a transform
    // SRTP does not have.
    if (usesCbcPayloads(trans->stEncryptInf))
    {
        if (createCbcTransport(udp, trans->stEncryptInf) != PJ_SUCCESS)
            return AUDIO_ENGINE_EFAIL;
    }
    else
    {
        pjmedia_srtp_setting setting;
        pjmedia_srtp_setting_default(&setting);
        status = pjmedia_transport_srtp_create(gMediaInst.endpt, udp, &setting, &gMediaInst.transport);
        if (status != PJ_SUCCESS)
        {
            audioDebugError(kSender, "Error creating transport_srtp error:%d\r\n", status);
            pjmedia_transport_close(udp);
            gMediaInst.transport = nullptr;
            return status;
        }
        status = audioSysImplSetSRTPEncyInf(gMediaInst.transport, &trans->stEncryptInf);
        if (status != PJ_SUCCESS)
        {
            audioDebugError(kSender, "Error creating audioSysImplSetSRTPEncyInf error:%d\r\n", status);
            return AUDIO_ENGINE_ESRTP;
        }
    }
    const pj_str_t host = pj_str(trans->pcIpAddr != nullptr ? trans->pcIpAddr : "");
    status = pj_sockaddr_init(af, &info->rem_addr, &host, trans->usRemRtpPort);
    if (trans->pcIpAddr == nullptr || status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Error creating pj_sockaddr_init error:%d\r\n", status);
        return AUDIO_ENGINE_EFAIL;
    }
    pj_sockaddr_init(af, &info->rem_rtcp, &host, trans->usRemRtcpPort);

    unsigned rxPt = normalisedPt(codec->rxCodecType, codec->rxPayLoad);
    if (codec->rxCodecType != codec->txCodecType)
        ++rxPt;
    codec->rxPayLoad = rxPt;
    info->rx_pt = rxPt;

    info->fmt.type = PJMEDIA_TYPE_AUDIO;
    info->fmt.pt = normalisedPt(codec->txCodecType, codec->txPayLoad);
    info->fmt.encoding_name = pj_strdup3(gMediaInst.streamPool, codecNameTable[codec->txCodecType]);
    info->fmt.clock_rate = codec->txCodecType == AUDIO_CODEC_G722 ? 16000 : codec->clockRate;
    info->fmt.channel_cnt = 1;
    info->tx_pt = codec->txPayLoad;
    info->tx_event_pt = static_cast<int>(codec->txEventPt);
    info->rx_event_pt = static_cast<int>(codec->rxEventPt);
    info->ssrc = static_cast<pj_uint32_t>(pj_rand());
    audioDebugInf(kSender, "Do we need change codec stream byte1 = %u\r\n", codec->byte1);
    info->byte1 = static_cast<int>(codec->byte1);

    info->param = PJ_POOL_ALLOC_T(gMediaInst.streamPool, pjmedia_codec_param);
    status = info->param != nullptr
                 ? pjmedia_codec_mgr_get_default_param(pjmedia_endpt_get_codec_mgr(gMediaInst.endpt), &info->fmt,
                                                       info->param)
                 : PJ_ENOMEM;
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "get codec default param error:%d\r\n", status);
        return AUDIO_ENGINE_EFAIL;
    }
    info->jb_init = info->jb_min_pre = info->jb_max_pre = info->jb_max = -1;
    const unsigned count = codec->codecNumber <= AUDIO_ENGINE_MAX_CODECS ? codec->codecNumber : 0;
    for (unsigned i = 0; i < count; ++i)
    {
        pjmedia_stream_codec_entry& e = info->codec_list[i];
        std::memcpy(e.codecName, codec->codecs[i].codecName, sizeof(e.codecName));
        e.codecName[sizeof(e.codecName) - 1] = '\0';
        e.codecType = codec->codecs[i].codecType;
        e.codecPayloadType = codec->codecs[i].codecPayloadType;
        e.codecBitRate = codec->codecs[i].codecBitRate;
        e.codecClockRate = codec->codecs[i].codecClockRate;
    }
    info->codec_list_cnt = count;
    return AUDIO_ENGINE_OK;
}

int audioSysImplCreateStream(mediaCodecInf* codec, mediaTransInf* trans)
{
    if (codec != nullptr)
        audioDebugInf(kSender,
                      "[Audio Engine CodecInf] : rxEventPt = %u txEventPt=%u  rxPayLoad=%u txPayLoad =%u clockRate=%u, "
                      "rxCodecType=%u,txCodecType=%u\r\n",
                      codec->rxEventPt, codec->txEventPt, codec->rxPayLoad, codec->txPayLoad, codec->clockRate,
                      codec->rxCodecType, codec->txCodecType);
    audioSysImplRegisterThread();
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Create Stream error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    audioDebugInf(kSender, "create stream for audio \r\n");
    if (codec == nullptr || trans == nullptr)
    {
        audioDebugInf(kSender, "null pointer for stream create \r\n");
        return AUDIO_ENGINE_ENULL;
    }
    if (gMediaInst.stream != nullptr)
    {
        audioDebugWarn(kSender, "stream is created \r\n");
        return AUDIO_ENGINE_EFAIL;
    }
    audioDebugInf(kSender, "%s\r\n", audio_engine_version);
    gMediaInst.streamPool = pj_pool_create(&gMediaInst.cp.factory, "sreamPool", 131072, 1, nullptr);
    if (gMediaInst.streamPool == nullptr)
    {
        audioDebugError(kSender, "Unable to create stream pool error:%d\r\n", PJ_ENOMEM);
        return AUDIO_ENGINE_EFAIL;
    }
    pj_status_t status = audioSysImplCfgStream(&gMediaInst.streamInfo, codec, trans);
    if (status != PJ_SUCCESS)
    {
        audioDebugError(kSender, "Unable to cfg media inf error:%d\r\n", status);
        closeTransportAndPool();
        return status == AUDIO_ENGINE_ESRTP ? AUDIO_ENGINE_ESRTP : AUDIO_ENGINE_EFAIL;
    }
    gMediaInst.dtmfMode = codec->dtmfMode;
    status = pjmedia_stream_create(gMediaInst.endpt, gMediaInst.streamPool, &gMediaInst.streamInfo,
                                   gMediaInst.transport, nullptr, &gMediaInst.stream);
    if (status != PJ_SUCCESS)
        audioDebugError(kSender, "Unable to create media stream error:%d\r\n", status);
    if (status == PJ_SUCCESS)
    {
        pjmedia_stream_set_dtmf_callback(gMediaInst.stream, &audioSysImplRFC2833InCallBack, nullptr);
        resetReportSpan();
        pjmedia_stream_set_rr_callback(gMediaInst.stream, &onStreamReport, nullptr);
        status = pjmedia_stream_get_port(gMediaInst.stream, &gMediaInst.streamPort);
    }
    if (status == PJ_SUCCESS && (status = pjmedia_stream_start(gMediaInst.stream)) != PJ_SUCCESS)
        audioDebugError(kSender, "Unable to start media stream error:%d\r\n", status);
    if (status == PJ_SUCCESS)
    {
        const pj_str_t name = pj_str(PJMEDIA_CONF_STREAM_PORT_NAME);
        status = pjmedia_conf_add_port(gMediaInst.conf, gMediaInst.streamPool, gMediaInst.streamPort, &name,
                                       &gMediaInst.streamSlot);
        if (status != PJ_SUCCESS)
            audioDebugError(kSender, "Unable to add stream port to conference error:%d\r\n", status);
    }
    if (status != PJ_SUCCESS)
    {
        if (gMediaInst.stream != nullptr)
            pjmedia_stream_destroy(gMediaInst.stream);
        gMediaInst.stream = nullptr;
        gMediaInst.streamPort = nullptr;
        closeTransportAndPool();
        return AUDIO_ENGINE_EFAIL;
    }
    pjmedia_conf_connect_port(gMediaInst.conf, gMediaInst.streamSlot, 0, 0);
    pjmedia_conf_connect_port(gMediaInst.conf, 0, gMediaInst.streamSlot, 0);
    if (gMediaInst.dtmfMode == 0)
        pjmedia_conf_connect_port(gMediaInst.conf, gMediaInst.toneSlot, gMediaInst.streamSlot, 0);
    pjmedia_stream_reset_stat(gMediaInst.stream);
    audioSysImplNeedSound(AUDIO_SOUND_STREAM, true);
    return AUDIO_ENGINE_OK;
}

void audioSysImplDeleteStream()
{
    audioDebugInf(kSender, "delete audio stream \r\n");
    audioSysImplRegisterThread();
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Delete Stream error:%d\r\n!", 5);
        return;
    }
    if (gMediaInst.stream == nullptr)
        return;
    if (gMediaInst.recordPort != nullptr)
        audioSysImplStopRecord();
    // The microphone closes with the call; the speaker stays while a file plays.
    audioSysImplNeedSound(AUDIO_SOUND_STREAM, false);
    pjmedia_conf_disconnect_port(gMediaInst.conf, gMediaInst.streamSlot, 0);
    pjmedia_conf_disconnect_port(gMediaInst.conf, 0, gMediaInst.streamSlot);
    if (gMediaInst.dtmfMode == 0)
        pjmedia_conf_disconnect_port(gMediaInst.conf, gMediaInst.toneSlot, gMediaInst.streamSlot);
    pjmedia_conf_remove_port(gMediaInst.conf, gMediaInst.streamSlot);
    pjmedia_stream_destroy(gMediaInst.stream);
    gMediaInst.stream = nullptr;
    gMediaInst.streamPort = nullptr;
    closeTransportAndPool();
}

int audioSysImplStartStream()
{
    if (!gMediaInst.initialised)
        return AUDIO_ENGINE_EINIT;
    audioDebugInf(kSender, "stream send and receive start!\r\n");
    if (gMediaInst.stream == nullptr)
    {
        audioDebugWarn(kSender, "StartStream stream is null !\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    return pjmedia_stream_resume(gMediaInst.stream, PJMEDIA_DIR_ENCODING_DECODING);
}

int audioSysImplStopStream()
{
    if (!gMediaInst.initialised)
        return AUDIO_ENGINE_EINIT;
    audioDebugInf(kSender, "stream send and receive stop!\r\n");
    if (gMediaInst.stream == nullptr)
    {
        audioDebugWarn(kSender, "StopStream stream is null !\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    return pjmedia_stream_pause(gMediaInst.stream, PJMEDIA_DIR_ENCODING_DECODING);
}

int audioSysImplSendDTMF(char digit)
{
    // That a digit was sent is logged, never which.
    audioDebugInf(kSender, " send dtmf,gMediaInst.dtmfMode=%u\r\n", gMediaInst.dtmfMode);
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Send DTMF error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    if (gMediaInst.stream == nullptr)
    {
        audioDebugWarn(kSender, "dtmf send error, mediaStream is NULL! \r\n");
        return AUDIO_ENGINE_ENULL;
    }
    if (gMediaInst.dtmfMode == 1)
    {
        char text[2] = {digit, '\0'};
        const pj_str_t digits = pj_str(text);
        const pj_status_t status = pjmedia_stream_dial_dtmf(gMediaInst.stream, &digits);
        if (status != PJ_SUCCESS)
            return AUDIO_ENGINE_EFAIL;
        // The key sound: in this mode the tone channel reaches the speaker only.
        audioSysImplToneOn(gMediaInst.tonePort, digit, 150, 50, 16384);
        return AUDIO_ENGINE_OK;
    }
    if (gMediaInst.dtmfMode == 0)
    {
        audioSysImplToneOn(gMediaInst.tonePort, digit, 200, 50, 8192);
        return AUDIO_ENGINE_OK;
    }
    return AUDIO_ENGINE_OK;
}

int audioSysImplGetStatistics(audioNetStatInfo* stat)
{
    if (!gMediaInst.initialised)
    {
        audioDebugError(kSender, "audio engine not init before call Get Statistics error:%d\r\n!", 5);
        return AUDIO_ENGINE_EINIT;
    }
    if (stat == nullptr)
    {
        audioDebugError(kSender, "netStatisticsInfo pointer is null !\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    if (gMediaInst.stream == nullptr)
    {
        audioDebugWarn(kSender, "get Statistics stream is null !\r\n");
        return AUDIO_ENGINE_ENULL;
    }
    pjmedia_rtcp_stat rtcp;
    if (pjmedia_stream_get_stat(gMediaInst.stream, &rtcp) != PJ_SUCCESS)
        return AUDIO_ENGINE_EFAIL;
    stat->rxJitter = static_cast<uint32_t>(rtcp.rx.jitter.mean / 1000);
    stat->txJitter = static_cast<uint32_t>(rtcp.tx.jitter.mean / 1000);
    stat->rxLostPackets = rtcp.rx.loss;
    stat->txLostPackets = rtcp.tx.loss;
    auto percent = [](double lost, double total) -> uint32_t {
        if (lost <= 0 || total <= 0)
            return 0;
        const double p = lost * 100.0 / total;
        return p > 100.0 ? 100u : static_cast<uint32_t>(p);
    };
    stat->rxLossPercent = percent(rtcp.rx.loss, double(rtcp.rx.loss) + rtcp.rx.pkt);
    stat->txLossPercent = percent(rtcp.tx.loss, rtcp.tx.pkt);
    pj_time_val now;
    pj_gettickcount(&now);
    long elapsed = PJ_TIME_VAL_MSEC(now) - PJ_TIME_VAL_MSEC(rtcp.start);
    if (elapsed <= 0)
        elapsed = 1;
    stat->rxBitRate = static_cast<uint32_t>(static_cast<uint32_t>(rtcp.rx.bytes * 8u) / static_cast<unsigned long>(elapsed));
    stat->txBitRate = static_cast<uint32_t>(static_cast<uint32_t>(rtcp.tx.bytes * 8u) / static_cast<unsigned long>(elapsed));
    stat->rxForeignDropped = rtcp.rx_foreign_src + rtcp.rx_foreign_ssrc;
    return AUDIO_ENGINE_OK;
}

void audioSysImplSetReportObserver(audioReportObserver observer, void* user)
{
    std::lock_guard<std::mutex> lock(gReportLock);
    gReportObserver = observer;
    gReportUser = user;
}

int audioSysImplGetReceiveIdle(uint32_t* ms)
{
    if (!gMediaInst.initialised)
        return AUDIO_ENGINE_EINIT;
    if (ms == nullptr || gMediaInst.stream == nullptr)
        return AUDIO_ENGINE_ENULL;
    pjmedia_rtcp_stat rtcp;
    if (pjmedia_stream_get_stat(gMediaInst.stream, &rtcp) != PJ_SUCCESS)
        return AUDIO_ENGINE_EFAIL;
    // Both times are on the monotonic clock of pj_gettickcount.
    const pj_time_val last = rtcp.rx.update_cnt != 0 ? rtcp.rx.update : rtcp.start;
    pj_time_val now;
    pj_gettickcount(&now);
    const long idle = PJ_TIME_VAL_MSEC(now) - PJ_TIME_VAL_MSEC(last);
    *ms = idle > 0 ? static_cast<uint32_t>(idle) : 0u;
    return AUDIO_ENGINE_OK;
}

int audioSysImplHoldSend(int held)
{
    if (!gMediaInst.initialised)
        return AUDIO_ENGINE_EINIT;
    if (gMediaInst.stream == nullptr)
        return AUDIO_ENGINE_ENULL;
    audioDebugInf(kSender, "stream send %s\r\n", held ? "held" : "resumed");
    const pj_status_t status = held ? pjmedia_stream_pause(gMediaInst.stream, PJMEDIA_DIR_ENCODING)
                                    : pjmedia_stream_resume(gMediaInst.stream, PJMEDIA_DIR_ENCODING);
    return status == PJ_SUCCESS ? AUDIO_ENGINE_OK : AUDIO_ENGINE_EFAIL;
}
