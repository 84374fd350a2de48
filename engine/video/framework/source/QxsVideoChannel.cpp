// Channel set-up: the copies of the stream records, the peer's private
// parameters, the codec sets and the RTP transport with its receive payloads.
#include "QxsVideoChannel.h"

#include <string.h>

#include <cstring>

#include "QxsVideoChannelParams.h"
#include "QxsVideoPrivParamsParser.h"
#include "com_trace.h"
#include "process_thread.h"

#include "QxsVideoChannelTrace.h"

namespace
{
unsigned int NextChannelId()
{
    static std::atomic<unsigned int> s_next{1};
    return s_next.fetch_add(1, std::memory_order_relaxed);
}

void WipeKey(std::vector<unsigned char>& key)
{
    if (!key.empty())
        explicit_bzero(key.data(), key.size());
    key.clear();
    key.shrink_to_fit();
}
} // namespace

CQxsVideoChannel::CQxsVideoChannel(webrtc::ProcessThread& processThread, QXS_VIDEO_STREAM_PATTERN pattern,
                                   QxsEngineHoster* hoster)
    : m_enChanSessType(pattern), m_rProcessThread(processThread), m_Hoster(hoster), m_uiTraceId(NextChannelId())
{
    VCH_TRACE(MTRACE_LEVEL_INFO, "CQxsVideoChannel::CQxsVideoChannel" << ", sess=" << static_cast<int>(pattern));
}

CQxsVideoChannel::~CQxsVideoChannel()
{
    DeInitInternal(true);
    // A decoder kept suspended by a hold goes with the channel.
    std::lock_guard<std::mutex> guard(m_DecoderLock);
    if (m_Decoder != nullptr)
    {
        m_Decoder->DeInit();
        m_Decoder->Destroy();
        m_Decoder = nullptr;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO, "CQxsVideoChannel::~CQxsVideoChannel");
}

int CQxsVideoChannel::Init(const QxsVideoStreamInfo& stream, const QxsAddressInfo& local,
                           const QxsAddressInfo& remote, const QxsAddressMultiplexInfo& mux,
                           const QxsCodecParamsWrapper& codecs, const QxsStreamEncryptInfo& srtp,
                           const QxsVideoRtcpParamsInfo& rtcp)
{
    if (m_bInited)
    {
        VCH_TRACE(MTRACE_LEVEL_INFO, "Init" << ", has init");
        return QXS_VENGINE_OK;
    }
    if (stream.m_enSessType != m_enChanSessType)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", mismatch sess=" << static_cast<int>(stream.m_enSessType)
                                             << ", csess=" << static_cast<int>(m_enChanSessType));
        return QXS_VENGINE_BAD_PARAM;
    }
    VCH_TRACE(MTRACE_LEVEL_INFO,
              "Init" << ", streamid=" << stream.m_ulStreamId << ", sesstype=" << static_cast<int>(stream.m_enSessType)
                     << ", lrtpp=" << local.m_usRtpPort << ", lrtcpp=" << local.m_usRtcpPort << ", remip="
                     << (remote.m_pIpAddr && remote.m_ulIpAddrLen
                             ? std::string(remote.m_pIpAddr, strnlen(remote.m_pIpAddr, remote.m_ulIpAddrLen))
                             : std::string()).c_str()
                     << ", remrtpp=" << remote.m_usRtpPort << ", remrtcpp=" << remote.m_usRtcpPort
                     << ", rtcpcapset=" << rtcp.m_ulRtcpCapset << ", reqmeth=" << rtcp.m_enKeyRequestMethod
                     << ", fea=" << stream.m_ulFeatures << ", fcm=" << rtcp.m_enFlowCtrlMode);

    m_stStreamInfo = stream;
    CopyAddr(m_stLocalAddr, m_strLocalAddr, local);
    m_stSendCodec = codecs.m_stSendDefault;
    m_stRecvCodec = codecs.m_stRecvDefault;
    m_stRtcpParams = rtcp;

    if (m_stRtcpParams.m_ulRtcpCapset >> 31)
    {
        ParserPrivateParams(rtcp);
        if (m_stPrivParams.m_ulCapset & (8 | 4))
        {
            // The peer takes generic RTCP NACK: no "RARQ" lists.
            m_stRtcpParams.m_ulRtcpCapset &= ~uint64_t{2};
            m_stRtcpParams.m_ulRtcpCapset |= 4;
        }
        if (m_stRtcpParams.m_enFlowCtrlMode != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", flm=" << m_stRtcpParams.m_enFlowCtrlMode);
            m_stRtcpParams.m_enFlowCtrlMode = 0;
        }
    }
    else
    {
        m_stSendCodec.m_ucFecPayloadType = 0;
        m_stRecvCodec.m_ucFecPayloadType = 0;
    }

    CopyCodecParams(codecs);
    if (CheckCodecParamValid() != 0)
        return QXS_VENGINE_BAD_PARAM;

    CopyAddr(m_stRemoteAddr, m_strRemoteAddr, remote);
    CopyEncryptInfo(srtp);
    m_stMuxInfo = mux;

    const int res = InitRtpTransport();
    if (res != 0)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", init rtp transport failed, res=" << res);
        return res;
    }
    if (!m_bModuleRegistered)
    {
        if (m_rProcessThread.RegisterModule(_rtp_tpt) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", register module failed");
            return QXS_VENGINE_COMPONENT_FAILED;
        }
        m_bModuleRegistered = true;
    }
    m_bInited = true;
    return QXS_VENGINE_OK;
}

void CQxsVideoChannel::CopyAddr(QxsAddressInfo& dest, std::string& destText, const QxsAddressInfo& src)
{
    if (src.m_pIpAddr == nullptr || src.m_ulIpAddrLen == 0)
    {
        COM_TRACE(MTRACE_LEVEL_ERROR, VCH_TAG << "CopyAddr" << ", addrlen=" << src.m_ulIpAddrLen);
        return;
    }
    dest = src;
    // The caller's text need not be terminated: take at most its length.
    destText.assign(src.m_pIpAddr, strnlen(src.m_pIpAddr, src.m_ulIpAddrLen));
    dest.m_pIpAddr = destText.c_str();
    dest.m_ulIpAddrLen = static_cast<uint32_t>(destText.size());
}

int CQxsVideoChannel::ParserPrivateParams(const QxsVideoRtcpParamsInfo& rtcp)
{
    const char* text = rtcp.m_stPrivCaps.m_arVideoCapacityParams;
    const size_t length = strnlen(text, sizeof(rtcp.m_stPrivCaps.m_arVideoCapacityParams));
    unsigned long long capset = 0, version = 0, ext = 0;
    QxsVideoPrivParamsParser::GetPrivParams(capset, version, ext, text, length);
    m_stPrivParams.m_ulCapset = capset;
    m_stPrivParams.m_ulPeerVersion = version;
    VCH_TRACE(MTRACE_LEVEL_INFO, "ParserPrivateParams"
                                     << ", ext=" << ext << ", capset=" << capset << ", ver=" << version << ", pcon="
                                     << (length ? std::string(text, length) : std::string("null")).c_str()
                                     << ", plen=" << static_cast<unsigned long>(length));
    if (capset & 2)
    {
        if (m_stSendCodec.m_ucFecPayloadType == 0)
            m_stSendCodec.m_ucFecPayloadType = rtcp.m_stPrivCaps.m_ucPayloadType;
        if (m_stRecvCodec.m_ucFecPayloadType == 0)
            m_stRecvCodec.m_ucFecPayloadType = rtcp.m_stPrivCaps.m_ucPayloadType;
        if (m_stSendCodec.m_ucFecPayloadType == 0 || m_stRecvCodec.m_ucFecPayloadType == 0)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "ParserPrivateParams" << ", fecpayload=0");
    }
    else
    {
        m_stSendCodec.m_ucFecPayloadType = 0;
        m_stRecvCodec.m_ucFecPayloadType = 0;
    }
    return 0;
}

namespace
{
// Entries of `src` that are not the reference codec's FEC payload and, unless
// `copyAll`, carry the reference's codec; the reference itself when none is.
void CopyCodecParamsPrivate(std::vector<QxsVideoCodecInfo>& out, const QxsVideoCodecInfo* src, uint64_t count,
                            const QxsVideoCodecInfo& reference, bool copyAll)
{
    out.clear();
    if (src == nullptr)
        count = 0;
    out.reserve(count + 1);
    for (uint64_t i = 0; i < count; ++i)
    {
        const QxsVideoCodecInfo& c = src[i];
        if (reference.m_ucFecPayloadType != 0 && c.m_ucPayloadType == reference.m_ucFecPayloadType)
            continue;
        if (!copyAll && c.m_enCodecType != reference.m_enCodecType)
            continue;
        COM_TRACE(MTRACE_LEVEL_DEBUG,
                  VCH_TAG << "CopyCodecParamsPrivate" << ", codec=" << static_cast<int>(c.m_enCodecType)
                          << ", pt=" << static_cast<int>(c.m_ucPayloadType)
                          << ", fecpt=" << static_cast<int>(c.m_ucFecPayloadType) << ", tbr=" << c.m_ulBitRate
                          << ", vs=" << c.m_stVideoSize.Packed() << ", slmd=" << static_cast<int>(c.m_enPacketizedMode)
                          << ", fr=" << static_cast<int>(c.m_enFrameRate) << ", mtu=" << c.m_ulPacketMtuSize
                          << ", goplen=" << c.m_ulGopLen << ", profid=" << static_cast<int>(c.m_enProfile)
                          << ", nums=" << count << ", copyall=" << copyAll);
        out.push_back(c);
    }
    if (out.empty())
        out.push_back(reference);
}
} // namespace

void CQxsVideoChannel::CopyCodecParams(const QxsCodecParamsWrapper& codecs)
{
    DeleteCodecParams();
    m_stCodecParams.m_stSendDefault = codecs.m_stSendDefault;
    m_stCodecParams.m_stRecvDefault = codecs.m_stRecvDefault;
    CopyCodecParamsPrivate(m_vecSendCodecs, codecs.m_pstSendCodec, codecs.m_ulSendCodecNum, m_stSendCodec, false);
    CopyCodecParamsPrivate(m_vecRecvCodecs, codecs.m_pstRecvCodec, codecs.m_ulRecvCodecNum, m_stRecvCodec, true);
    m_stCodecParams.m_pstSendCodec = m_vecSendCodecs.data();
    m_stCodecParams.m_ulSendCodecNum = m_vecSendCodecs.size();
    m_stCodecParams.m_pstRecvCodec = m_vecRecvCodecs.data();
    m_stCodecParams.m_ulRecvCodecNum = m_vecRecvCodecs.size();
}

int CQxsVideoChannel::CheckCodecParamValid() const
{
    if (m_stSendCodec.m_ucPayloadType >= 128 || m_stRecvCodec.m_ucPayloadType >= 128)
    {
        VCH_TRACE(MTRACE_LEVEL_ERROR, "CheckCodecParamValid"
                                          << ", pt invalid, spt=" << static_cast<int>(m_stSendCodec.m_ucPayloadType)
                                          << ", rpt=" << static_cast<int>(m_stRecvCodec.m_ucPayloadType));
        return QXS_VENGINE_BAD_PARAM;
    }
    const struct
    {
        const QxsVideoCodecInfo* array;
        uint64_t count;
        const char* nullText;
        const char* badText;
    } sets[] = {{m_stCodecParams.m_pstSendCodec, m_stCodecParams.m_ulSendCodecNum, ", sendcodec_arr=null",
                 ", invalidsendpt="},
                {m_stCodecParams.m_pstRecvCodec, m_stCodecParams.m_ulRecvCodecNum, ", recvcodec_arr=null",
                 ", invalidrecvpt="}};
    for (const auto& s : sets)
    {
        if (s.array == nullptr)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "CheckCodecParamValid" << s.nullText);
            return QXS_VENGINE_BAD_PARAM;
        }
        for (uint64_t i = 0; i < s.count; ++i)
        {
            if (s.array[i].m_ucPayloadType >= 128)
            {
                VCH_TRACE(MTRACE_LEVEL_ERROR,
                          "CheckCodecParamValid" << s.badText << static_cast<int>(s.array[i].m_ucPayloadType));
                return QXS_VENGINE_BAD_PARAM;
            }
        }
    }
    return QXS_VENGINE_OK;
}

void CQxsVideoChannel::CopyEncryptInfo(const QxsStreamEncryptInfo& srtp)
{
    const bool sendKey = srtp.m_pSendKey != nullptr && srtp.m_ulSendKeyLen != 0;
    const bool recvKey = srtp.m_pRecvKey != nullptr && srtp.m_ulRecvKeyLen != 0;
    if (!sendKey && !recvKey)
        return;
    DestroyEncryptInfo();
    m_stEncryptInfo = srtp;
    m_stEncryptInfo.m_pSendKey = nullptr;
    m_stEncryptInfo.m_ulSendKeyLen = 0;
    m_stEncryptInfo.m_pRecvKey = nullptr;
    m_stEncryptInfo.m_ulRecvKeyLen = 0;
    if (sendKey)
    {
        m_vecSendKey.assign(srtp.m_pSendKey, srtp.m_pSendKey + srtp.m_ulSendKeyLen);
        m_stEncryptInfo.m_pSendKey = m_vecSendKey.data();
        m_stEncryptInfo.m_ulSendKeyLen = srtp.m_ulSendKeyLen;
    }
    if (recvKey)
    {
        m_vecRecvKey.assign(srtp.m_pRecvKey, srtp.m_pRecvKey + srtp.m_ulRecvKeyLen);
        m_stEncryptInfo.m_pRecvKey = m_vecRecvKey.data();
        m_stEncryptInfo.m_ulRecvKeyLen = srtp.m_ulRecvKeyLen;
    }
}

void CQxsVideoChannel::TranslateCodecInfo(const QxsVideoCodecInfo& codec, RtpTransportModule::CPayloadInfo& payload)
{
    payload = RtpTransportModule::CPayloadInfo{};
    const char* name = nullptr;
    switch (codec.m_enCodecType)
    {
    case QXS_VIDEO_CODEC_H263:
    case QXS_VIDEO_CODEC_H263P:
        name = "H263";
        payload.codec = RtpTransportModule::kRtpCodecH263;
        break;
    case QXS_VIDEO_CODEC_H264:
        name = "H264";
        payload.codec = RtpTransportModule::kRtpCodecH264;
        break;
    case QXS_VIDEO_CODEC_VP8:
        name = "VP8";
        payload.codec = RtpTransportModule::kRtpCodecVP8;
        break;
    default:
        COM_TRACE(MTRACE_LEVEL_ERROR,
                  VCH_TAG << "TranslateCodecInfo" << ", codectype=" << static_cast<int>(codec.m_enCodecType));
        return;
    }
    payload.payload_type = codec.m_ucPayloadType;
    std::strncpy(payload.name, name, sizeof(payload.name) - 1);
}

bool CQxsVideoChannel::PayloadTypeInRecvCodecs(unsigned char pt) const
{
    // The counter is as wide as the count: any number of entries is searched.
    for (uint64_t i = 0; i < m_stCodecParams.m_ulRecvCodecNum; ++i)
        if (m_stCodecParams.m_pstRecvCodec[i].m_ucPayloadType == pt)
            return true;
    return false;
}

void CQxsVideoChannel::AddRecvPayload(const QxsVideoCodecInfo& codec)
{
    RtpTransportModule::CPayloadInfo payload;
    TranslateCodecInfo(codec, payload);
    _rtp_tpt->RegisterRecvPayload(payload);
}

int CQxsVideoChannel::InitRtpTransport()
{
    if (_rtp_tpt != nullptr && m_bTransportReady)
    {
        VCH_TRACE(MTRACE_LEVEL_INFO, "InitRtpTransport" << ", rtp instance has existed");
        _rtp_tpt->ReUse();
    }
    else
    {
        if (_rtp_tpt == nullptr)
        {
            std::lock_guard<std::mutex> guard(m_TransportLock);
            _rtp_tpt = RtpTransportModule::IQxsRtpTransportApi::CreatRtpTransport();
        }
        if (_rtp_tpt == nullptr)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "InitRtpTransport" << ", rtpptr=null");
            return QXS_VENGINE_COMPONENT_FAILED;
        }
        // A transport whose set-up failed before is set up again here rather
        // than re-used without sockets.
        RtpTransportModule::RtpRtcpParameters params;
        QxsInSetRtcpParams(params, m_stRtcpParams, m_stStreamInfo);
        if (_rtp_tpt->Init(m_stStreamInfo.m_ulStreamId, m_stLocalAddr, m_stRemoteAddr, m_stMuxInfo, m_stEncryptInfo,
                           params) != 0)
        {
            VCH_TRACE(MTRACE_LEVEL_ERROR, "InitRtpTransport" << ", init transport failed");
            return QXS_VENGINE_COMPONENT_FAILED;
        }
        m_bTransportReady = true;
    }

    AddRecvPayload(m_stRecvCodec);
    if (m_stRecvCodec.m_enCodecType == QXS_VIDEO_CODEC_H263 && m_stRecvCodec.m_ucPayloadType != kH263StaticPayloadType)
    {
        QxsVideoCodecInfo h263 = m_stRecvCodec;
        h263.m_ucPayloadType = kH263StaticPayloadType;
        AddRecvPayload(h263);
    }
    for (uint64_t i = 0; i < m_stCodecParams.m_ulRecvCodecNum; ++i)
        AddRecvPayload(m_stCodecParams.m_pstRecvCodec[i]);
    for (uint64_t i = 0; i < m_stCodecParams.m_ulSendCodecNum; ++i)
    {
        const QxsVideoCodecInfo& c = m_stCodecParams.m_pstSendCodec[i];
        if (c.m_ucPayloadType != 0 && !PayloadTypeInRecvCodecs(c.m_ucPayloadType))
            AddRecvPayload(c);
    }
    for (const LocalCodec& fixed : stLocalVideoCodecInfo)
    {
        QxsVideoCodecInfo local;
        local.m_enCodecType = fixed.codec;
        local.m_ucPayloadType = fixed.payloadType;
        AddRecvPayload(local);
    }

    int res = 0;
    if (m_stRecvCodec.m_ucFecPayloadType != 0 && (m_stPrivParams.m_ulCapset & 2))
    {
        RtpTransportModule::CPayloadInfo red;
        red.payload_type = m_stRecvCodec.m_ucFecPayloadType;
        std::strncpy(red.name, "red", sizeof(red.name) - 1);
        red.codec = RtpTransportModule::kRtpCodecRed;
        res = _rtp_tpt->RegisterRecvPayload(red);
        if (res != 0)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "InitRtpTransport" << ", register fec failed");
    }
    if (m_stPrivParams.m_ulCapset & 1)
    {
        RtpTransportModule::CPayloadInfo priv;
        priv.payload_type = kPrivatePayloadType;
        std::strncpy(priv.name, "private", sizeof(priv.name) - 1);
        priv.codec = RtpTransportModule::kRtpCodecPrivate;
        res = _rtp_tpt->RegisterRecvPayload(priv);
        if (res != 0)
            VCH_TRACE(MTRACE_LEVEL_ERROR, "InitRtpTransport" << ", register private payload failed");
    }
    return res;
}

void CQxsVideoChannel::FillPayloadSet(QxsPayloadBySliceModeProfileId& set, const QxsVideoCodecInfo& codec)
{
    switch (codec.m_enPacketizedMode)
    {
    case QXS_PACKETIZED_SINGLE_NAL:
        set.m_usPtModeMask |= 1;
        set.m_ucSingleSlicePt = codec.m_ucPayloadType;
        break;
    case QXS_PACKETIZED_NON_INTERLEAVED:
        set.m_usPtModeMask |= 2;
        set.m_ucMultiSlicePt = codec.m_ucPayloadType;
        break;
    default:
        COM_ASSERTE(false);
        break;
    }
}

void CQxsVideoChannel::GetPayloadSets(QxsPayloadInfoWrapper& sets) const
{
    sets.m_ulSetNums = 0;
    COM_ASSERTE_RETURN(m_stCodecParams.m_pstSendCodec != NULL, );
    const auto record = [&](QxsPayloadBySliceModeProfileId& set, QXS_VIDEO_ENCODING_PROFILE profile) {
        set.m_enProfileId = profile;
        VCH_TRACE(MTRACE_LEVEL_INFO, "GetPayloadSets" << ", ptmpde=" << set.m_usPtModeMask
                                                      << ", profid=" << static_cast<int>(profile)
                                                      << ", spt=" << static_cast<int>(set.m_ucSingleSlicePt)
                                                      << ", mpt=" << static_cast<int>(set.m_ucMultiSlicePt));
        ++sets.m_ulSetNums;
    };
    for (int profile = QXS_PROFILE_BASELINE; profile <= QXS_PROFILE_HIGH; ++profile)
    {
        QxsPayloadBySliceModeProfileId& set = sets.m_stPayloadSets[sets.m_ulSetNums];
        set = QxsPayloadBySliceModeProfileId{};
        for (uint64_t i = 0; i < m_stCodecParams.m_ulSendCodecNum; ++i)
            if (m_stCodecParams.m_pstSendCodec[i].m_enProfile == profile)
                FillPayloadSet(set, m_stCodecParams.m_pstSendCodec[i]);
        if (set.m_usPtModeMask != 0)
            record(set, static_cast<QXS_VIDEO_ENCODING_PROFILE>(profile));
    }
    bool found = false;
    for (uint64_t i = 0; i < sets.m_ulSetNums; ++i)
        found = found || sets.m_stPayloadSets[i].m_enProfileId == m_stSendCodec.m_enProfile;
    if (!found && sets.m_ulSetNums + 1 < 4)
    {
        QxsPayloadBySliceModeProfileId& set = sets.m_stPayloadSets[sets.m_ulSetNums];
        set = QxsPayloadBySliceModeProfileId{};
        FillPayloadSet(set, m_stSendCodec);
        if (set.m_usPtModeMask != 0)
            record(set, m_stSendCodec.m_enProfile);
    }
}

bool CQxsVideoChannel::CompareRtcpParams(const QxsAddressInfo& local, const QxsAddressInfo& remote,
                                         const QxsAddressMultiplexInfo& mux, const QxsStreamEncryptInfo& srtp,
                                         const QxsVideoRtcpParamsInfo& rtcp, const QxsVideoStreamInfo& stream) const
{
    RtpTransportModule::RtpRtcpParameters mine, theirs;
    QxsInSetRtcpParams(mine, m_stRtcpParams, m_stStreamInfo);
    QxsInSetRtcpParams(theirs, rtcp, stream);
    const char* diff = nullptr;
    if (!(mine == theirs))
        diff = ", rtcp paras different";
    else if (!QxsInSameRtpAddress(m_stLocalAddr, local))
        diff = ", local address different";
    else if (!QxsInSameRtpAddress(m_stRemoteAddr, remote))
        diff = ", remote address different";
    else if (!QxsInSameRtpMultiplexInfo(m_stMuxInfo, mux))
        diff = ", multiplex different";
    else if (!QxsInSameEncryptParas(m_stEncryptInfo, srtp))
        diff = ", encrypt different";
    if (diff != nullptr)
    {
        VCH_TRACE(MTRACE_LEVEL_INFO, "CompareRtcpParams" << diff);
        return false;
    }
    return true;
}

void CQxsVideoChannel::DestroyAddr()
{
    m_strLocalAddr.clear();
    m_strRemoteAddr.clear();
    m_stLocalAddr.m_pIpAddr = nullptr;
    m_stLocalAddr.m_ulIpAddrLen = 0;
    m_stRemoteAddr.m_pIpAddr = nullptr;
    m_stRemoteAddr.m_ulIpAddrLen = 0;
}

void CQxsVideoChannel::DestroyEncryptInfo()
{
    WipeKey(m_vecSendKey);
    WipeKey(m_vecRecvKey);
    m_stEncryptInfo.m_pSendKey = nullptr;
    m_stEncryptInfo.m_ulSendKeyLen = 0;
    m_stEncryptInfo.m_pRecvKey = nullptr;
    m_stEncryptInfo.m_ulRecvKeyLen = 0;
}

void CQxsVideoChannel::DeleteCodecParams()
{
    m_vecSendCodecs.clear();
    m_vecRecvCodecs.clear();
    m_stCodecParams.m_pstSendCodec = nullptr;
    m_stCodecParams.m_ulSendCodecNum = 0;
    m_stCodecParams.m_pstRecvCodec = nullptr;
    m_stCodecParams.m_ulRecvCodecNum = 0;
}
