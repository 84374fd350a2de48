#include "QxsFrameBuff.h"

#include <algorithm>
#include <cstdlib>
#include <vector>

#include "QxsHelpFun.h"
#include "QxsSequOpt.h"
#include "com_trace.h"
#include "com_user_thread.h"

#define VFB_TRACE(level, pieces) QXS_TRACE_ID(level, "[VFB]:" << pieces)

// ---------------------------------------------------------------- CQxsTimerExpter

int64_t CQxsTimerExpter::UpdateTime(int64_t local, uint32_t ts)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (!m_bStarted)
    {
        m_bStarted = true;
        m_Last.Set(ts, local);
        m_lLastRender = local;
        return local;
    }
    if (ts == m_Last.ts)
        return m_lLastRender;
    if (CQxsTimeStampOpt::LessThan(ts, m_Last.ts))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VFB]:" << "UpdateTime" << ", disorder, ts=" << ts << ", lastTs=" << m_Last.ts);
        return m_lLastRender;
    }
    const int64_t dts = static_cast<int64_t>(static_cast<uint32_t>(ts - m_Last.ts) / 90);
    const int64_t d = (local - m_Last.local) - dts;
    const int64_t a = d < 0 ? -d : d;
    if (m_lJitter == 0)
        m_lJitter = a;
    else if (a < 20)
        m_lJitter = (19 * m_lJitter + a) / 20;
    else if (d < 0)
        m_lJitter = std::max<int64_t>(m_lJitter + d, 10);
    else if (a > 200)
        m_lJitter = m_lJitter + a;
    else
        m_lJitter = (4 * m_lJitter) / 5 + (m_lJitter + a) / 5;
    m_Last.Set(ts, local);
    int64_t render = m_lJitter >= 20 ? m_lLastRender + dts : local;
    if (render <= m_lLastRender)
        render = m_lLastRender + 2;
    if (std::llabs(render - local) > m_lJitter)
        render = render > local ? local + m_lJitter : local - m_lJitter;
    m_lLastRender = render;
    return render;
}

void CQxsTimerExpter::UpdateNetInfo(uint64_t rtt)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    if (!m_bRttSeen)
    {
        m_bRttSeen = true;
        m_ulMinRtt = rtt;
    }
    else
    {
        m_ulMinRtt = std::min(m_ulMinRtt, rtt);
    }
    m_ulLatestRtt = rtt;
}

void CQxsTimerExpter::ResetStatus()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_bStarted = false;
    m_bRttSeen = false;
    m_lJitter = 0;
}

// ---------------------------------------------------------------- set-up

QxsVideoFrameBuffer::QxsVideoFrameBuffer()
{
    VFB_TRACE(MTRACE_LEVEL_INFO, "QxsVideoFrameBuffer::QxsVideoFrameBuffer");
}

QxsVideoFrameBuffer::~QxsVideoFrameBuffer()
{
    DeInit();
    VFB_TRACE(MTRACE_LEVEL_INFO, "QxsVideoFrameBuffer::~QxsVideoFrameBuffer");
}

webrtc::RTPVideoCodecTypes QxsVideoFrameBuffer::IntelCodecCast(QXS_VIDEO_CODEC_TYPE codec)
{
    switch (codec)
    {
    case QXS_VIDEO_CODEC_H263: return webrtc::kRTPVideoH263;
    // H.263+ packets carry the RFC 4629 header and go to the H.263 decoder.
    case QXS_VIDEO_CODEC_H263P: return webrtc::kRTPVideoH2631998;
    case QXS_VIDEO_CODEC_VP8: return webrtc::kRTPVideoVP8;
    default: return webrtc::kRTPVideoH264;
    }
}

QXS_VIDEO_CODEC_TYPE QxsVideoFrameBuffer::GetDecCodec() const
{
    switch (m_iCodec)
    {
    case webrtc::kRTPVideoH263: return QXS_VIDEO_CODEC_H263;
    case webrtc::kRTPVideoH2631998: return QXS_VIDEO_CODEC_H263P;
    case webrtc::kRTPVideoVP8: return QXS_VIDEO_CODEC_VP8;
    default: return QXS_VIDEO_CODEC_H264;
    }
}

int QxsVideoFrameBuffer::Init(IQxsFrameBufferChannel* channel, const QxsVideoCodecInfo& codec,
                              unsigned long rtcpcapset, bool incomplete)
{
    if (channel == nullptr)
    {
        VFB_TRACE(MTRACE_LEVEL_ERROR, "Init" << ", cbptr=null");
        return -1;
    }
    m_bSmallNack = (rtcpcapset & 4) != 0;
    m_bNackEnabled = (rtcpcapset & 6) != 0;
    VFB_TRACE(MTRACE_LEVEL_INFO, "Init" << ", codec=" << static_cast<int>(codec.m_enCodecType)
                                        << ", fecpt=" << static_cast<unsigned>(codec.m_ucFecPayloadType)
                                        << ", privcap=" << m_bSmallNack << ", incom=" << incomplete
                                        << ", nack=" << m_bNackEnabled << ", p=" << rtcpcapset);
    if (codec.m_ucFecPayloadType != 0)
        m_Fec.Init(QXS_FECPATT_RS, codec.m_ucFecPayloadType);
    m_pChannel = channel;
    m_Event.Reset();
    m_iCodec = IntelCodecCast(codec.m_enCodecType);
    if (codec.m_enCodecType == QXS_VIDEO_CODEC_H264 || codec.m_enCodecType == QXS_VIDEO_CODEC_VP8)
        m_bIncomplete = incomplete;
    m_bInited = true;
    return 0;
}

void QxsVideoFrameBuffer::DeInit()
{
    VFB_TRACE(MTRACE_LEVEL_INFO, "DeInit");
    if (!m_bInited)
        return;
    m_Event.Set();
    ClearFrames();
    m_bInited = false;
    m_Timer.ResetStatus();
    ResetRecvToleranceSequs();
}

size_t QxsVideoFrameBuffer::FrameCount()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    return m_Framess.size();
}

// ---------------------------------------------------------------- resets and services

void QxsVideoFrameBuffer::ResetInternal()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_Event.Reset();
    ClearFramesWithoutMutex();
    m_ulExtDelay = 0;
    m_lTargetDelay = 0;
    m_ulRtt = 0;
}

void QxsVideoFrameBuffer::ClearFramesWithoutMutex()
{
    for (QxsVideoFrameInfo& f : m_Framess)
        f.ResetInternal();
    m_Framess.clear();
    m_lLastSequ = -1;
    m_uiLastTs = 0;
    m_bWaitKey = true;
    m_bFirstKeyReleased = false;
    m_Loss.Reset();
    if (m_Unit.HasContent())
    {
        VFB_TRACE(MTRACE_LEVEL_ERROR, "ClearFramesWithoutMutex" << ", has data");
        m_Unit.ClearContent();
    }
}

void QxsVideoFrameBuffer::ClearFrames()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    ClearFramesWithoutMutex();
}

void QxsVideoFrameBuffer::ResetDecodingStatus()
{
    VFB_TRACE(MTRACE_LEVEL_INFO, "ResetDecodingStatus");
    ResetInternal();
}

void QxsVideoFrameBuffer::UpdateDecCodec(QXS_VIDEO_CODEC_TYPE codec)
{
    VFB_TRACE(MTRACE_LEVEL_INFO, "UpdateDecCodec" << ", codec=" << static_cast<int>(codec));
    {
        PattAutoLock<CMyMutex> lock(m_Lock);
        m_iCodec = IntelCodecCast(codec);
        ResetInternal();
    }
    m_Event.Set();
}

unsigned int QxsVideoFrameBuffer::GetDelay()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    return static_cast<unsigned int>(static_cast<uint64_t>(m_lTargetDelay) + m_ulDelayTerm1 + m_ulDelayTerm2);
}

int QxsVideoFrameBuffer::SetExternalDelay(unsigned long ms)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_ulExtDelay = ms;
    return 0;
}

void QxsVideoFrameBuffer::SetNetworkInfo(unsigned long rtt)
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_ulRtt = rtt;
    m_Timer.UpdateNetInfo(rtt);
    const uint64_t r = std::max<uint64_t>(rtt, 10);
    m_ulSmoothRtt = m_ulSmoothRtt == 0 ? r : (r + 7 * m_ulSmoothRtt) >> 3;
}

void QxsVideoFrameBuffer::GetLossEventInfo(QxsAppLossEventInfo& info, long long now)
{
    info._reserved = 0;
    info._flags = m_Loss._flags;
    info._key_timestamp = m_Loss._timestamp;
    info._mills = static_cast<unsigned int>(now);
    info.SetIncompletedFrameDecodeFlag(m_bIncomplete);
    m_Loss.Reset();
}

void QxsVideoFrameBuffer::ReturnBufferPtrByExit()
{
    if (m_Unit.NULLPointer())
        return;
    VFB_TRACE(MTRACE_LEVEL_WARNING, "ReturnBufferPtrByExit" << ", ptr=set");
    if (m_pChannel != nullptr)
    {
        const int res = m_pChannel->ReturnDecodeBuffer(m_Unit.GetBuffPtr(), 0, false, 0, false);
        if (res != 0)
            VFB_TRACE(MTRACE_LEVEL_ERROR, "ReturnBufferPtrByExit" << ", failed, res=" << res);
    }
    m_Unit.Reset();
}

void QxsVideoFrameBuffer::SetWaitKeyFrameFlag()
{
    PattAutoLock<CMyMutex> lock(m_Lock);
    m_bWaitKey = true;
}

void QxsVideoFrameBuffer::OutputFrameInfoByLog()
{
    VFB_TRACE(MTRACE_LEVEL_DEBUG, "OutputFrameInfoByLog" << ", fsize=" << static_cast<uint64_t>(m_Framess.size())
                                                         << ", lst_decoded_sequ=" << static_cast<int64_t>(m_lLastSequ)
                                                         << ", lst_decoded_ts=" << m_uiLastTs / 90);
    for (const QxsVideoFrameInfo& f : m_Framess)
        f.OutputTrace("dump_frame");
}

void QxsVideoFrameBuffer::UpdateFrameDelay(long long render, long long now, long long elapsed)
{
    if (render == 0 || now < render)
        return;
    elapsed = std::max<long long>(elapsed, 0);
    const long long diff = elapsed + (now - render);
    if (diff > 2000)
    {
        VFB_TRACE(MTRACE_LEVEL_WARNING, "UpdateFrameDelay" << ", diff=" << diff << ", rendertm=" << render
                                                           << ", now=" << now);
        return;
    }
    const uint64_t weight = diff < 10 ? 10 : 4;
    if (m_lTargetDelay == 0)
        m_lTargetDelay = diff;
    else
        m_lTargetDelay = static_cast<int64_t>((static_cast<uint64_t>(m_lTargetDelay) * (weight - 1) +
                                               static_cast<uint64_t>(diff)) / weight);
    if (m_lTargetDelay > 100)
        VFB_TRACE(MTRACE_LEVEL_INFO, "UpdateFrameDelay" << ", diff=" << diff << ", now=" << now << ", rendt=" << render
                                                        << ", target_delay=" << m_lTargetDelay << ", extdelay="
                                                        << m_ulExtDelay << ", rtt=" << m_ulRtt
                                                        << ", tmElapsed=" << elapsed);
}

bool QxsVideoFrameBuffer::JitterCompensated(FrameIt frame, long long now)
{
    if (frame->JittCompensated(now))
        return true;
    const long long idle = now - frame->GetLatestLocalTimeMills();
    const uint64_t limit = std::min<uint64_t>(m_usTolerance, 6);
    uint64_t count = 0;
    FrameIt later = std::next(frame);
    for (int k = 0; k < 3; ++k, ++later)
    {
        if (later == m_Framess.end())
            return false;
        if (idle > 240)
            return true;
        count += later->GetDataBlockSize();
        if (count > limit || k > 1)
            return true;
    }
    return true;
}

void QxsVideoFrameBuffer::FlushBufferStream(long long now)
{
    if (!m_Unit.HasContent())
        return;
    VFB_TRACE(MTRACE_LEVEL_WARNING, "FlushBufferStream" << ", has data, flag=" << m_bIncomplete);
    if (m_bIncomplete)
        DeliveryStream(now);
    else
        m_Unit.ClearContent();
}

// ---------------------------------------------------------------- intake

void QxsVideoFrameBuffer::AttainToleranceDisorders(uint16_t seq, long long now)
{
    if (m_iHighestSeq != -1 && CQxsSequOpt::MoreThan(static_cast<uint16_t>(m_iHighestSeq), seq))
    {
        const uint16_t d = static_cast<uint16_t>(static_cast<uint16_t>(m_iHighestSeq) - seq);
        if (d < 16 && m_usTolerance < d && m_usTolerance < 15)
            ++m_usTolerance;
        // How long its gap showed before it came; a retransmission or a
        // duplicate says nothing of reordering. The window grows to it at
        // once and forgets it slowly.
        bool duplicate = false;
        for (size_t i = 0; i < m_ArrivalCount && !duplicate; ++i)
            duplicate = m_Arrivals[i].seq == seq;
        const long long since = GapShownSince(seq);
        if (!duplicate && since >= 0 && !MayBeRetransmission(seq, now))
        {
            const long long late = std::clamp<long long>(now - since, 0, kMaxReorderMs);
            if (late >= m_llReorderMs)
            {
                m_llReorderMs = late;
                m_llReorderSeenAt = now;
            }
        }
    }
    else
    {
        m_iHighestSeq = seq;
    }
    if (m_llReorderMs != 0 && now - m_llReorderSeenAt >= kReorderMemoryMs)
    {
        m_llReorderMs /= 2;
        m_llReorderSeenAt = now;
    }
    m_Arrivals[m_ArrivalNext] = {seq, now};
    m_ArrivalNext = (m_ArrivalNext + 1) % kArrivals;
    m_ArrivalCount = std::min(m_ArrivalCount + 1, kArrivals);
}

long long QxsVideoFrameBuffer::GapShownSince(uint16_t seq) const
{
    // Oldest arrival first.
    for (size_t i = 0; i < m_ArrivalCount; ++i)
    {
        const Arrival& a = m_Arrivals[(m_ArrivalNext + kArrivals - m_ArrivalCount + i) % kArrivals];
        if (CQxsSequOpt::MoreThan(a.seq, seq))
            return a.at;
    }
    return -1;
}

bool QxsVideoFrameBuffer::GapIsDue(uint16_t seq, long long now) const
{
    const long long since = GapShownSince(seq);
    // Older than what is remembered: it has shown long enough.
    return since < 0 || now - since >= m_llReorderMs + kReorderMarginMs;
}

void QxsVideoFrameBuffer::RememberNacked(const std::vector<unsigned short>& list, long long now)
{
    for (const unsigned short s : list)
    {
        m_Nacked[m_NackedNext] = {s, now};
        m_NackedNext = (m_NackedNext + 1) % kNackedKept;
        m_NackedCount = std::min(m_NackedCount + 1, kNackedKept);
    }
}

bool QxsVideoFrameBuffer::MayBeRetransmission(uint16_t seq, long long now) const
{
    const long long soonest = static_cast<long long>(m_ulSmoothRtt / 2);
    for (size_t i = 0; i < m_NackedCount; ++i)
        if (m_Nacked[i].seq == seq && now - m_Nacked[i].at >= soonest)
            return true;
    return false;
}

void QxsVideoFrameBuffer::ResetRecvToleranceSequs()
{
    m_usTolerance = 1;
    m_iHighestSeq = -1;
    m_ArrivalCount = 0;
    m_ArrivalNext = 0;
    m_llReorderMs = 0;
    m_llReorderSeenAt = 0;
    m_NackedCount = 0;
    m_NackedNext = 0;
    m_bGapsHeld = false;
}

bool QxsVideoFrameBuffer::FrameCompenedByDoNack(long long now)
{
    if (m_ulLastNackWake != 0 && static_cast<uint64_t>(now) - m_ulLastNackWake < 25)
        return false;
    m_ulLastNackWake = static_cast<uint64_t>(now);
    return true;
}

bool QxsVideoFrameBuffer::CouldGetResolutionForH264(const unsigned char* payload, unsigned long len, unsigned char nal,
                                                    const unsigned char*& sps, unsigned long& spsLen)
{
    if (nal == 7)
        return true;
    if (nal != 24)
        return false;
    // Each aggregated unit is looked at only when its size field and bytes
    // lie inside the payload.
    unsigned long pos = 1;
    while (pos + 2 <= len)
    {
        const unsigned long paras_len = QxsNetBuffOpt::BufferToUWord16(payload + pos);
        const unsigned long payloadLen = len;
        COM_ASSERTE_RETURN(paras_len < payloadLen, false);
        pos += 2;
        if (paras_len == 0 || paras_len > len - pos)
            return false;
        if ((payload[pos] & 0x1F) == 7)
        {
            sps = payload + pos;
            spsLen = paras_len;
            return true;
        }
        pos += paras_len;
    }
    return false;
}

int QxsVideoFrameBuffer::InputPacket(const ComMessageBlock& packet, const webrtc::WebRtcRTPHeader& header, int& width,
                                     int& height, int& profile, long long now)
{
    ComMessageBlock view(packet);
    const unsigned char* pData = view.GetReadPtr();
    const unsigned long ulLen = view.GetReadableLength();
    COM_ASSERTE_RETURN(pData != NULL && ulLen != 0, -1);
    bool isFec = false;
    if (header.header.payloadType == 0)
        VFB_TRACE(MTRACE_LEVEL_ERROR, "InputPacket" << ", pt=0, len=" << ulLen);
    else
        isFec = header.header.payloadType == m_Fec.GetFecPayloadType();
    const uint16_t seq = header.header.sequenceNumber;
    const uint32_t ts = header.header.timestamp;
    const int ctype = header.type_video.codec;
    if (!isFec && ctype != m_iCodec)
    {
        VFB_TRACE(MTRACE_LEVEL_ERROR, "InputPacket" << ", mycodec=" << m_iCodec << ", ctype=" << ctype);
        return -1;
    }
    // A FEC packet must hold its FEC header before its fields are read.
    const int rtpHeaderLen = QxsRtpPacket::bounded_header_size(pData, static_cast<int>(std::min<unsigned long>(ulLen, 0x7FFFFFFF)));
    if (isFec && (rtpHeaderLen < 0 || ulLen < static_cast<unsigned long>(rtpHeaderLen) + QxsRsFecPacket::kFecHeaderLen))
    {
        VFB_TRACE(MTRACE_LEVEL_ERROR, "InputPacket" << ", short fec packet, len=" << ulLen);
        return -1;
    }
    bool key = false;
    bool first = false;
    unsigned long nal = 0;
    if (!isFec)
    {
        if (m_iCodec == webrtc::kRTPVideoH264)
        {
            nal = header.type_video.h264NalType;
            COM_ASSERTE_RETURN(rtpHeaderLen >= 0 && ulLen > (unsigned long)rtpHeaderLen, -1);
            const unsigned char* payload = pData + rtpHeaderLen;
            const unsigned long payloadLen = ulLen - rtpHeaderLen;
            const unsigned char* sps = payload;
            unsigned long spsLen = payloadLen;
            if (CouldGetResolutionForH264(payload, payloadLen, static_cast<unsigned char>(nal), sps, spsLen))
            {
                int w = 0, h = 0;
                // The whole SPS is read: a cut one (scaling lists) gives a
                // wrong picture size.
                if (IQxsResolutionGetter::GetH264ResolutionForSPS(sps, static_cast<int>(std::min<unsigned long>(spsLen, 4096)),
                                                                  w, h, profile) != 0)
                {
                    VFB_TRACE(MTRACE_LEVEL_ERROR, "InputPacket" << ", get video size failed");
                }
                else
                {
                    width = w;
                    height = h;
                }
            }
        }
        else
        {
            key = header.frameType == webrtc::kVideoFrameKey;
            first = header.type_video.isFirstPacket;
            profile = 0;
            if (m_iCodec == webrtc::kRTPVideoVP8)
            {
                if (first && key)
                {
                    if (header.type_video.width != 0)
                    {
                        width = header.type_video.width;
                        height = header.type_video.height;
                    }
                    else
                    {
                        VFB_TRACE(MTRACE_LEVEL_ERROR, "InputPacket" << ", get VP8 width=0");
                    }
                }
            }
            else if (header.type_video.height != 0)
            {
                width = header.type_video.width;
                height = header.type_video.height;
            }
        }
    }

    PattAutoLock<CMyMutex> lock(m_Lock);
    if (!m_Framess.empty())
    {
        const long long tdiff = now - m_Framess.front().GetFirstTimeMills();
        const long newest = m_Framess.back().GetMaxSequId();
        const uint16_t sequdiff = newest == -1 ? 0 : static_cast<uint16_t>(seq - static_cast<uint16_t>(newest));
        const bool inOrder = sequdiff <= 4000 || sequdiff >= 61535;
        if (tdiff > 3000 || (!isFec && !inOrder))
        {
            VFB_TRACE(MTRACE_LEVEL_ERROR, "InputPacket" << ", tdiff=" << tdiff << ", lastsequ="
                                                        << static_cast<int64_t>(m_lLastSequ) << ", insequ=" << seq
                                                        << ", sequdiff=" << sequdiff
                                                        << ", size=" << static_cast<uint64_t>(m_Framess.size()));
            ResetRecvToleranceSequs();
            ResetInternal();
        }
    }
    if (!isFec)
        AttainToleranceDisorders(seq, now);
    if (m_lLastSequ != -1)
    {
        uint16_t s = seq;
        if (isFec)
        {
            const unsigned char* fecHeader = pData + rtpHeaderLen;
            s = static_cast<uint16_t>(QxsNetBuffOpt::BufferToUWord16(fecHeader) + QxsNetBuffOpt::BufferToUWord16(fecHeader + 7));
        }
        const bool taken = CQxsSequOpt::MoreThan(s, static_cast<uint16_t>(m_lLastSequ)) ||
                           CQxsTimeStampOpt::MoreThan(ts, m_uiLastTs) ||
                           static_cast<uint32_t>(m_uiLastTs - ts) >= 900000u;
        if (!taken)
        {
            if (!isFec)
                VFB_TRACE(MTRACE_LEVEL_INFO, "InputPacket" << ", lastsequ=" << static_cast<int64_t>(m_lLastSequ)
                                                           << ", lasts=" << m_uiLastTs / 90 << ", insequ=" << s
                                                           << ", ts=" << ts / 90);
            return -1;
        }
    }
    const bool marker = header.header.markerBit;
    const auto codec = static_cast<webrtc::RTPVideoCodecTypes>(m_iCodec);
    FrameIt pos = m_Framess.end();
    bool added = false;
    while (pos != m_Framess.begin())
    {
        FrameIt prev = std::prev(pos);
        if (CQxsTimeStampOpt::MoreThan(ts, prev->GetTS()))
            break;
        if (prev->TheSameFrame(ts))
        {
            prev->AddBlock(seq, marker, ts, nal, packet, isFec, codec, key, first, now);
            added = true;
            break;
        }
        pos = prev;
    }
    if (!added)
        m_Framess.insert(pos, QxsVideoFrameInfo(seq, marker, ts, nal, packet, 0, isFec, codec, key, first, now));

    if (m_bNackEnabled && FrameCompenedByDoNack(now))
    {
        m_Event.Set();
        return 0;
    }
    if (m_Framess.front().HasMarked() || JitterCompensated(m_Framess.begin(), now))
        m_Event.Set();
    return 0;
}

// ---------------------------------------------------------------- release

namespace
{
// Frame judgements of the release side.
enum : int
{
    kJudgeReady = 0,
    kJudgeWait = 1,
    kJudgeBroken = 2,
};
// Release kinds.
enum : uint64_t
{
    kReleaseNormal = 0,
    kReleaseOutOfOrder = 1,
    kReleaseSliceRounded = 2,
    kReleaseNoSlice = 3,
    kReleaseUndecided = 4,
};
} // namespace

void QxsVideoFrameBuffer::WaitForWake(unsigned long wait)
{
    if (m_Event.Wait(wait) == webrtc::kEventSignaled)
        m_Event.Reset();
    else if (wait > 300)
        VFB_TRACE(MTRACE_LEVEL_WARNING, "FrameByDecoding" << ", waits=" << wait);
}

bool QxsVideoFrameBuffer::FrameByDecoding(ComUserThread* thread, unsigned long wait, long long now)
{
    bool empty = false;
    bool ready = false;
    bool needKey = false;
    bool noBuffer = false;
    {
        PattAutoLock<CMyMutex> lock(m_Lock);
        if (m_Framess.empty() || m_pChannel == nullptr)
        {
            empty = true;
        }
        else
        {
            uint64_t kind = kReleaseUndecided;
            FrameIt it = m_Framess.begin();
            uint32_t ts = it->GetTS();
            ready = RetrieveRoundedFrame(now, needKey, ts, it, kind);
            if (needKey)
            {
                QxsAppLossEventInfo::SetRequestKeyFrameFlag(m_Loss._flags);
                m_Loss._timestamp = ts;
            }
            else
            {
                QxsAppLossEventInfo::DisableRequestKeyFrameFlag(m_Loss._flags);
            }
            if (ready)
            {
                // A ready frame is always the oldest one; an empty list here
                // is our own fault, and the step is skipped, not the thread.
                if (it == m_Framess.end())
                {
                    ComAssertFailed(__FILE__, __LINE__, "lastf_itr != m_Framess.end()");
                    return true;
                }
                long long render = it->GetRenderMills();
                if (render == 0)
                {
                    VFB_TRACE(MTRACE_LEVEL_ERROR, "FrameByDecoding" << ", rendermills=0");
                    render = now;
                }
                const bool key = it->IsKeyFrame();
                if (key && kind == kReleaseNormal)
                    m_bFirstKeyReleased = true;
                const long long delay = now - it->GetFirstTimeMills();
                const long long elapsed = it->GetFrameElapsed();
                if (delay > 150)
                    VFB_TRACE(MTRACE_LEVEL_WARNING, "FrameByDecoding" << ", delay=" << delay << ", elapsed=" << elapsed);
                UpdateFrameDelay(render, now, elapsed);
                const uint32_t tsms = it->GetTS() / 90;
                bool failed = false;
                if (!m_Unit.NULLPointer())
                {
                    if (m_Unit.HasContent())
                    {
                        if (m_Unit.WouldDeliveryImmediately(it->GetRealNALType()))
                        {
                            VFB_TRACE(MTRACE_LEVEL_WARNING, "FrameByDecoding" << ", delivery immediately, ft="
                                                                              << m_Unit.GetFrameType());
                            failed = DeliveryStream(now);
                        }
                    }
                    else
                    {
                        VFB_TRACE(MTRACE_LEVEL_WARNING, "FrameByDecoding" << ", ptr not null");
                        m_Unit.AssignWithoutPtr(tsms, key, render, it->GetFrameType());
                    }
                }
                if (m_Unit.NULLPointer())
                {
                    unsigned char* buffer = nullptr;
                    unsigned long capacity = 0;
                    m_pChannel->GetDecodeBuffer(buffer, capacity);
                    if (buffer != nullptr)
                    {
                        bool decoderFlag = kind == kReleaseSliceRounded;
                        if (m_iCodec == webrtc::kRTPVideoVP8)
                            decoderFlag = kind == kReleaseOutOfOrder || kind == kReleaseSliceRounded;
                        m_Unit.Assign(tsms, key, render, buffer, capacity, it->GetFrameType(), decoderFlag);
                    }
                    else
                    {
                        // The frame stays buffered; the last released markers
                        // keep pointing at what really left the buffer.
                        VFB_TRACE(MTRACE_LEVEL_ERROR, "FrameByDecoding" << ", get decbuff=0");
                        noBuffer = true;
                    }
                }
                if (!m_Unit.NULLPointer())
                {
                    bool record = true;
                    if (it->DumpFrame(m_Unit, static_cast<webrtc::RTPVideoCodecTypes>(m_iCodec)) != 0)
                    {
                        VFB_TRACE(MTRACE_LEVEL_ERROR, "FrameByDecoding" << ", dump frame failed");
                        m_pChannel->ReturnDecodeBuffer(m_Unit.GetBuffPtr(), 0, false, tsms, false);
                        m_Unit.Reset();
                    }
                    else
                    {
                        m_uiUnitRtpTs = it->GetTS();
                        if (!m_Unit.NeedBufferStream())
                        {
                            failed = DeliveryStream(now) || failed;
                        }
                        else
                        {
                            record = false;
                            VFB_TRACE(MTRACE_LEVEL_WARNING, "FrameByDecoding" << ", buffer stream");
                            it->OutputTrace("buffering");
                        }
                    }
                    DeleteByOneFrame(it, record);
                }
                if (failed)
                    ResetDecodingStatus();
            }
        }
    }
    if (empty)
    {
        WaitForWake(wait);
        return true;
    }
    bool urgentSent = false;
    if (!ready)
    {
        if (needKey)
        {
            m_pChannel->OnUrgentFeedBack(true);
            urgentSent = true;
        }
        NotifyByDoNack();
        // Numbers held for the reordering window are looked at again when it
        // is over, whether or not another packet comes meanwhile.
        unsigned long w = wait;
        {
            PattAutoLock<CMyMutex> lock(m_Lock);
            if (m_bGapsHeld)
                w = std::min<unsigned long>(
                    wait, static_cast<unsigned long>(std::max<long long>(m_llHeldDue - now, 1)));
        }
        WaitForWake(w);
    }
    if (needKey && !urgentSent)
        m_pChannel->OnUrgentFeedBack(true);
    NotifyByDoNack();
    if (noBuffer && thread != nullptr && thread->WaitMills(20) == 0)
    {
        VFB_TRACE(MTRACE_LEVEL_WARNING, "FrameByDecoding" << ", wait and exited");
        return false;
    }
    return true;
}

bool QxsVideoFrameBuffer::DeliveryStream(long long now)
{
    bool failed = false;
    m_pChannel->OnDecoding(m_Unit, now, failed);
    m_lLastSequ = static_cast<long>(m_Unit.GetFrameMaxSequId());
    // RTP units, as every other writer and the intake's old-packet rule use.
    m_uiLastTs = m_uiUnitRtpTs;
    m_Unit.Reset();
    return failed;
}

bool QxsVideoFrameBuffer::RetrieveRoundedFrame(long long now, bool& needKey, uint32_t& ts, FrameIt& it, uint64_t& kind)
{
    needKey = m_bWaitKey;
    kind = kReleaseUndecided;
    RetrieveByAbnormal(needKey, now);
    const auto codec = static_cast<webrtc::RTPVideoCodecTypes>(m_iCodec);
    for (;;)
    {
        if (m_Framess.empty())
            return false;
        it = m_Framess.begin();
        ts = it->GetTS();
        const int res = CheckFirstFrameRounded(now);
        const bool key = it->IsKeyFrame();
        if (res == kJudgeReady || res == kJudgeBroken)
            it->SetRenderTime(m_Timer.UpdateTime(it->GetLatestLocalTimeMills(), ts));
        if (m_bWaitKey)
        {
            if (res != kJudgeWait)
                VFB_TRACE(MTRACE_LEVEL_WARNING, "RetrieveRoundedFrame"
                                                    << ", res=" << res << ", waitkf, iskf=" << key << ", fsz="
                                                    << static_cast<uint64_t>(m_Framess.size()) << ", ts=" << ts
                                                    << ", needrequkey=" << needKey << ", incomplete=" << m_bIncomplete
                                                    << ", tols=" << m_usTolerance << ", fdeced=" << m_bFirstKeyReleased);
            if (key && res == kJudgeReady)
            {
                needKey = false;
                m_bWaitKey = false;
                kind = kReleaseNormal;
                return true;
            }
            if (res == kJudgeWait)
            {
                if (key)
                    needKey = false;
                return false;
            }
        }
        else
        {
            if (res == kJudgeReady)
            {
                kind = kReleaseNormal;
                return true;
            }
            if (res == kJudgeWait)
                return false;
            VFB_TRACE(MTRACE_LEVEL_WARNING, "RetrieveRoundedFrame" << ", broken");
        }
        if (res == kJudgeBroken)
        {
            needKey = true;
            m_bWaitKey = true;
            if (it->GetFrameStatus() == kQxsFrameOutOfSequence)
            {
                kind = kReleaseOutOfOrder;
            }
            else
            {
                QxsAppLossEventInfo::SetPacketLossFlag(m_Loss._flags);
                kind = it->HaveSliceRounded(codec) ? kReleaseSliceRounded : kReleaseNoSlice;
            }
        }
        else
        {
            kind = kReleaseOutOfOrder; // a ready non-key frame while a key frame is awaited
        }
        if ((kind == kReleaseOutOfOrder || kind == kReleaseSliceRounded) && m_bIncomplete && m_bFirstKeyReleased)
        {
            if (needKey && HasKeyInRemainderBuffer(std::next(it)))
            {
                VFB_TRACE(MTRACE_LEVEL_INFO, "RetrieveRoundedFrame" << ", cancel request keyframe");
                needKey = false;
            }
            return true;
        }
        FlushBufferStream(now);
        it->OutputTrace("dropped");
        DeleteByOneFrame(it, true);
    }
}

void QxsVideoFrameBuffer::RetrieveByAbnormal(bool& needKey, long long now)
{
    const size_t oldnum = m_Framess.size();
    if (oldnum < 50)
        return;
    FlushBufferStream(now);
    while (m_Framess.size() > 3)
    {
        FrameIt it = m_Framess.begin();
        DeleteByOneFrame(it, true);
    }
    m_bWaitKey = true;
    needKey = true;
    VFB_TRACE(MTRACE_LEVEL_ERROR, "RetrieveByAbnormal" << ", newnum=" << static_cast<uint64_t>(m_Framess.size())
                                                       << ", oldnum=" << static_cast<uint64_t>(oldnum));
}

int QxsVideoFrameBuffer::CheckFirstFrameRounded(long long now)
{
    if (m_Framess.empty())
        return kJudgeWait;
    FrameIt f = m_Framess.begin();
    const auto codec = static_cast<webrtc::RTPVideoCodecTypes>(m_iCodec);
    const int c = f->CheckRounded(m_lLastSequ, m_bFirstKeyReleased, codec, m_bWaitKey);
    if (c == kQxsFrameRounded)
    {
        DoNackSuccess(f);
        return kJudgeReady;
    }
    // A whole frame that does not follow on from the last one released: the
    // frames between were lost whole. Their numbers are asked for like a gap
    // inside a frame; the frame is broken only when that repair fails. While
    // a key frame is awaited nothing waits for them: the frame could not
    // follow on anyway, and the key frame is already asked for.
    if (c == kQxsFrameOutOfSequence &&
        (m_bWaitKey || (!f->GetNackedFlag() && !(CheckDoNack(f, now) && f->GetNackedFlag()))))
    {
        // The numbers between may only be late: wait out the window first.
        if (!m_bWaitKey && m_bGapsHeld)
            return kJudgeWait;
        DoNackSuccess(f);
        return kJudgeBroken;
    }
    if (f->GetNackedFlag())
    {
        const bool jc = JitterCompensated(f, now);
        if (jc && f->CheckDoNackExpired(now, static_cast<long long>(m_ulSmoothRtt)))
        {
            const int r = DoFecPriv(now, f);
            VFB_TRACE(MTRACE_LEVEL_INFO, "CheckFirstFrameRounded" << ", dofec lastly, res=" << r << ", ts=" << f->GetTS());
            if (r == kJudgeReady || r == kJudgeBroken)
            {
                DoNackSuccess(f);
                return r;
            }
            DoNackFailed(f, now);
            return kJudgeBroken;
        }
        if (CheckDoNack(f, now))
        {
            const int r = DoFecPriv(now, f);
            VFB_TRACE(MTRACE_LEVEL_INFO, "CheckFirstFrameRounded" << ", donack interval, res=" << r
                                                                  << ", ts=" << f->GetTS());
            if (r == kJudgeReady || r == kJudgeBroken)
            {
                DoNackSuccess(f);
                return r;
            }
        }
        return kJudgeWait;
    }
    const bool jc = JitterCompensated(f, now);
    if (jc)
    {
        const int r = DoFecPriv(now, f);
        if (r == kJudgeReady || r == kJudgeBroken)
            return r;
    }
    if (m_bNackEnabled && (CheckDoNack(f, now) || m_bGapsHeld))
        return kJudgeWait;
    return jc ? kJudgeBroken : kJudgeWait;
}

int QxsVideoFrameBuffer::DoFecPriv(long long now, FrameIt f)
{
    if (!f->HasFecPackets())
        return kJudgeWait;
    const auto codec = static_cast<webrtc::RTPVideoCodecTypes>(m_iCodec);
    if (f->DoFecRecover(m_Fec, now, codec) != 0)
    {
        VFB_TRACE(MTRACE_LEVEL_ERROR, "DoFecPriv" << ", do fec failed");
        return kJudgeWait;
    }
    const int c = f->CheckRounded(m_lLastSequ, m_bFirstKeyReleased, codec, m_bWaitKey);
    if (c == kQxsFrameRounded)
        return kJudgeReady;
    if (c == kQxsFrameOutOfSequence)
        return kJudgeBroken;
    return kJudgeWait;
}

bool QxsVideoFrameBuffer::CheckDoNack(FrameIt f, long long now)
{
    if (f == m_Framess.end())
    {
        ComAssertFailed(__FILE__, __LINE__, "fitr != m_Framess.end()");
        return false;
    }
    m_bGapsHeld = false;
    if (!m_bNackEnabled)
        return false;
    if (m_bWaitKey && !m_bIncomplete && f->IsPFrame())
    {
        VFB_TRACE(MTRACE_LEVEL_INFO, "CheckDoNack" << ", internal disable nack");
        return false;
    }
    const long long rtt = static_cast<long long>(m_ulSmoothRtt);
    if (m_ulSmoothRtt > 60 || f->GetDoNotNackFlag() || !f->TimesToDoNack(now, rtt))
        return false;
    COM_ASSERTE_RETURN(_nacks_info.HaveCapability(), false);
    // Before anything was released, only the gaps inside the first frame
    // are asked for: the numbers before its first packet are unknown.
    uint16_t from = m_lLastSequ != -1 ? static_cast<uint16_t>(m_lLastSequ)
                                      : static_cast<uint16_t>(f->GetMinSequ() - 1);
    const unsigned int limit = m_bSmallNack ? 12 : 16;
    for (FrameIt g = f; g != m_Framess.end() && _nacks_info.HaveCapability(); ++g)
    {
        FrameIt next = std::next(g);
        uint16_t to = 0;
        if (!g->HasMarked() && next != m_Framess.end() && next->GetMinSequ() != -1)
        {
            to = static_cast<uint16_t>(next->GetMinSequ());
        }
        else
        {
            const long m = g->GetMaxSequId();
            if (m == -1)
            {
                VFB_TRACE(MTRACE_LEVEL_ERROR, "CheckDoNack" << ", get endsequ failed, ts=" << g->GetTS());
                return false;
            }
            to = static_cast<uint16_t>(m + 1);
        }
        std::vector<unsigned short> list;
        list.reserve(32);
        g->GenerateNackList(list, from, to);
        if (list.size() > limit)
        {
            VFB_TRACE(MTRACE_LEVEL_WARNING, "CheckDoNack" << ", lost too much, num=" << static_cast<uint64_t>(list.size())
                                                          << ", threshold_donack=" << limit << ", ts=" << g->GetTS());
            g->SetDoNotNackFlag();
            continue;
        }
        // Numbers still inside the reordering window wait for a later look;
        // the frame's NACK rounds are not spent on them.
        list.erase(std::remove_if(list.begin(), list.end(),
                                  [&](unsigned short s) {
                                      if (GapIsDue(s, now))
                                          return false;
                                      const long long due =
                                          GapShownSince(s) + m_llReorderMs + kReorderMarginMs;
                                      m_llHeldDue = m_bGapsHeld ? std::min(m_llHeldDue, due) : due;
                                      m_bGapsHeld = true;
                                      return true;
                                  }),
                   list.end());
        if (!list.empty())
        {
            RememberNacked(list, now);
            g->SetDoNack(now, m_ulSmoothRtt + 100);
            unsigned int ssrc = 0;
            unsigned short latest = 0;
            g->GetMediaSsrcAndLatestSequ(ssrc, latest);
            _nacks_info.SetFrameNackSequs(list, g->GetTS());
            _nacks_info.SetSsrcAndLatestSequ(ssrc, latest);
        }
        from = static_cast<uint16_t>(to - 1);
    }
    return _nacks_info._frame_num > 0;
}

void QxsVideoFrameBuffer::DoNackSuccess(FrameIt /*f*/)
{
    m_bNackFailed = false;
}

void QxsVideoFrameBuffer::DoNackFailed(FrameIt f, long long now)
{
    VFB_TRACE(MTRACE_LEVEL_INFO, "DoNackFailed" << ", nack failed, ts=" << f->GetTS() << ", waste="
                                                << now - f->GetLatestLocalTimeMills() << ", waitnack="
                                                << now - f->GetStartDoNackMills() << ", nacktimes="
                                                << f->GetDoNackTimes() << ", last_decoded_maxseq="
                                                << static_cast<int64_t>(m_lLastSequ)
                                                << ", last_decoded_ts=" << m_uiLastTs);
    m_bNackFailed = true;
}

bool QxsVideoFrameBuffer::HasKeyInRemainderBuffer(FrameIt it)
{
    for (; it != m_Framess.end(); ++it)
        if (it->IsKeyFrame())
            return true;
    return false;
}

void QxsVideoFrameBuffer::DeleteByOneFrame(FrameIt& it, bool record)
{
    if (it == m_Framess.end() || m_Framess.empty())
    {
        VFB_TRACE(MTRACE_LEVEL_ERROR, "DeleteByOneFrame");
        return;
    }
    if (record)
    {
        m_lLastSequ = it->GetMaxSequId();
        m_uiLastTs = it->GetTS();
    }
    it->ResetInternal();
    it = m_Framess.erase(it);
}

void QxsVideoFrameBuffer::NotifyByDoNack()
{
    if (_nacks_info._frame_num == 0 || m_pChannel == nullptr)
        return;
    m_pChannel->SendNackIndication(_nacks_info);
    _nacks_info._frame_num = 0;
}
