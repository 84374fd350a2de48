#include "QxsActiveProbe.h"

#include <algorithm>
#include <cstring>

#include "QxsComOption.h"
#include "QxsPrivatePacket.h"
#include "QxsRtpPacket.h"
#include "QxsSenderEndpointBase.h"
#include "QxsSequOpt.h"

namespace
{
constexpr unsigned long kHeaderLen = QxsRtpPacket::kFixedHeaderLen;

unsigned long ProbeMessageLength()
{
    return QxsProbeRequestMsg().GetLength();
}
} // namespace

void QxsProbeParasStatis::InputStatis(unsigned long long value, unsigned long long step, bool low)
{
    if (!m_bStarted)
    {
        m_bStarted = true;
        m_ulLast = value;
        return;
    }
    if (value >= m_ulLast)
    {
        if (value - m_ulLast > step)
        {
            ++m_ulIncs;
            m_ulDecs = 0;
            m_ulLast = value;
        }
        return;
    }
    if (low || m_ulLast - value > step)
    {
        ++m_ulDecs;
        m_ulIncs = 0;
        m_ulLast = value;
    }
}

void QxsActiveProbeRequest::StartProbe(unsigned long long rate, unsigned long long size)
{
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:StartProbe, target=" << rate << ", mtu=" << size);
    m_ulCurrentRate = m_ulStartRate = m_ulResultRate = rate;
    m_bDoing = true;
    // The size comes from the configured MTU: none means the default, and a
    // packet always has room for the header, the message and its filler.
    const unsigned long long least = kHeaderLen + ProbeMessageLength() + 4;
    m_ulPacketSize = size == 0 ? kDefaultPacketSize : (size < least ? least : size);
    m_usSteps = 0;
    m_Counters.Reset();
    m_ulGoodCount = 0;
    m_ulAnswers = 0;
    m_bResultTaken = false;
    ++m_ulTransactionId;
}

void QxsActiveProbeRequest::StopProbe()
{
    m_bDoing = false;
    m_bResultTaken = false;
    m_ulCurrentRate = 0;
    m_usSteps = 0;
    m_JitterTrend.Reset();
    m_LossTrend.Reset();
}

std::unique_ptr<QxsRtpPacket> QxsActiveProbeRequest::ConstructProbePacket(long long now, bool force)
{
    const unsigned long msg_len = ProbeMessageLength();
    const unsigned long payload = force ? msg_len + 4
                                        : static_cast<unsigned long>(std::max<unsigned long long>(m_ulPacketSize, kHeaderLen) - kHeaderLen);
    std::unique_ptr<QxsRtpPacket> packet = QxsMakePrivatePacket(now, static_cast<int>(payload));
    unsigned char* p = packet->get_payload_ptr();
    std::memset(p, 0, payload);
    COM_ASSERTE(payload > msg_len); // "payloadSize > prob_msg_len"
    QxsProbeRequestInfo body;
    body.SetInfo(static_cast<unsigned int>(m_ulTransactionId), static_cast<unsigned int>(now), force ? 1 : 0);
    QxsProbeRequestMsg msg(body);
    ComBufferBlockWrapper block(p, std::min(payload, msg_len));
    const int res = msg.Encode(block);
    COM_ASSERTE(res == 0);
    packet->set_payload_size(static_cast<int>(payload));
    return packet;
}

void QxsActiveProbeRequest::DoProbe(long long now, QxsSenderEndpointBase* endpoint)
{
    if (!m_bDoing || endpoint == nullptr)
        return;
    unsigned long long packets = 1;
    if (m_usSteps == 0)
    {
        m_Counters.Reset();
        m_Counters.m_llFirstMs = now;
    }
    else
    {
        const long long elapsed = now - m_Counters.m_llLastMs;
        if (elapsed < 10)
            return;
        const unsigned long long bytes = (((m_ulCurrentRate + 500) / 1000) * static_cast<unsigned long long>(elapsed)) / 8;
        packets = (bytes + m_ulPacketSize / 2) / m_ulPacketSize;
        if (packets > kMaxPacketsPerStep)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VPB]:DoProbe, pktnum=" << packets);
            packets = kMaxPacketsPerStep;
        }
    }
    if (packets == 0)
        return;
    ++m_usSteps;
    m_Counters.m_llLastMs = now;
    m_Counters.m_ulTotalBytes += packets * m_ulPacketSize;
    std::unique_ptr<QxsRtpPacket> packet = ConstructProbePacket(now, false);
    for (unsigned long long i = 0; i < packets; ++i)
    {
        packet->set_sequence_number(m_usSequ++);
        endpoint->OnPrivatePayloadToSend(*packet);
    }
}

void QxsActiveProbeRequest::ForceFeedBack(long long now, QxsSenderEndpointBase* endpoint)
{
    if (m_bDoing)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[VPB]:ForceFeedBack, probe doing");
        return;
    }
    if (endpoint == nullptr)
        return;
    std::unique_ptr<QxsRtpPacket> packet = ConstructProbePacket(now, true);
    packet->set_sequence_number(m_usSequ++);
    endpoint->OnPrivatePayloadToSend(*packet);
}

void QxsActiveProbeRequest::OnRecvProbeResponse(const QxsAppProbeResponseInfo& info, long long /*now*/,
                                                unsigned long long rtt)
{
    const auto current = static_cast<unsigned int>(m_ulTransactionId);
    const unsigned int tid = info._transaction_id;
    if (tid > current)
    {
        ComAssertFailed(__FILE__, __LINE__, "m_traction_id > resp_probe.m_traction_id");
        return;
    }
    const bool same = tid == current;
    if (!same)
        QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[VPB]:OnRecvProbeResponse, tid=" << tid << ", mtid=" << current);
    m_ulMinRtt = std::min(m_ulMinRtt, rtt);
    const unsigned long long r = info._bitrate;
    const unsigned long long j = info._jitter;
    const unsigned long long l = info._loss_rate;
    if (m_ulAnswers % 5 == 0 || !same)
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:OnRecvProbeResponse, jit="
                                            << j << ", rtt=" << rtt << ", loss=" << l << ", nrtt=" << m_ulMinRtt
                                            << ", lcnt=" << m_ulLimitedCount << ", gcnt=" << m_ulGoodCount
                                            << ", resr=" << m_ulResultRate << ", enap=" << m_bDoing
                                            << ", got=" << m_bResultTaken << ", scs=" << m_usSteps);
    ++m_ulAnswers;
    if (m_bResultTaken)
        return;
    m_JitterTrend.InputStatis(j, 8, j < 30);
    m_LossTrend.InputStatis(l, 2, l < 3);
    if (r < 1024)
        return;
    const long long span = m_Counters.m_llLastMs - m_Counters.m_llFirstMs;
    const unsigned long long s =
        CQxsComOption::ComputeBitRatebps(m_Counters.m_ulTotalBytes, static_cast<unsigned long long>(std::max(span, 0ll)));
    unsigned long long limit = 0;
    if (CheckNetLimited(limit, s, r, j, l, same))
    {
        ++m_ulLimitedCount;
        m_ulGoodCount = 0;
        const unsigned long long nine_tenths = limit / 10 * 9;
        if (m_ulResultRate == 0 || nine_tenths <= m_ulResultRate)
            m_ulResultRate = nine_tenths;
        m_ulCurrentRate = std::min(m_ulCurrentRate, limit + std::clamp<unsigned long long>(limit / 10, 51200, 204800));
        return;
    }
    m_ulLimitedCount = 0;
    m_ulResultRate = m_ulCurrentRate;
    m_ulCurrentRate = m_ulStartRate;
    const bool good = j < 50 && same && (r > s || s - r < std::max<unsigned long long>(s / 10, 30720));
    if (good && (span >= 100 || m_ulAnswers >= 5))
        ++m_ulGoodCount;
}

bool QxsActiveProbeRequest::CheckNetLimited(unsigned long long& limit, unsigned long long s, unsigned long long r,
                                            unsigned long long j, unsigned long long l, bool same)
{
    bool limited = false;
    int cause = 0;
    if (same && s > r)
    {
        const unsigned long long d = std::clamp<unsigned long long>(s / 10, 30720, 204800);
        if ((s - r > d && j > 50) || (s - r >= 3 * d && j > 30))
        {
            limited = true;
            limit = r;
            cause = 1;
        }
    }
    if (!limited && (j > 100 || (j > 30 && m_JitterTrend.GetIncreases() > 3)))
    {
        limited = true;
        limit = std::min(s, r);
        cause = 2;
    }
    if (limited && m_JitterTrend.GetDecs() > 2 && j <= 100)
        limited = false;
    if (!limited && m_LossTrend.GetIncreases() > 2 && l > 15)
    {
        limited = true;
        limit = std::min(s, r);
        cause = 4;
    }
    if (limited)
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckNetLimited, cap="
                                            << cause << ", sr=" << s << ", rr=" << r << ", jitt=" << j << ", loss=" << l
                                            << ", jincc=" << m_JitterTrend.GetIncreases()
                                            << ", jdecs=" << m_JitterTrend.GetDecs()
                                            << ", lincc=" << m_LossTrend.GetIncreases());
    return limited;
}

void QxsActiveProbeRequest::EndTrain(bool& over)
{
    m_bDoing = false;
    over = true;
}

bool QxsActiveProbeRequest::CheckProbeDoing(long long now, unsigned long long duration, bool& over)
{
    over = false;
    if (!m_bDoing)
    {
        over = !m_bResultTaken;
        return false;
    }
    const long long limit = static_cast<long long>(std::min<unsigned long long>(duration + m_ulMinRtt + 100, 2000));
    const long long elapsed = now - m_Counters.m_llFirstMs;
    if (m_usSteps != 0 && elapsed > limit)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, probe over, tsdiff="
                                            << elapsed << ", limitcnts=" << m_ulLimitedCount
                                            << ", goodcnts=" << m_ulGoodCount);
        EndTrain(over);
        return false;
    }
    if (m_ulLimitedCount >= 6)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, probe over, limits=" << m_ulLimitedCount
                                                                                    << ", millsdiff=" << elapsed);
        EndTrain(over);
        return false;
    }
    if (m_ulGoodCount >= 6)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, probe over, goodcnts=" << m_ulGoodCount
                                                                                      << ", millsdiff=" << elapsed);
        m_ulResultRate = m_ulStartRate;
        EndTrain(over);
        return false;
    }
    return true;
}

void QxsActiveProbeRequest::GetProbeResult(unsigned long long& rate, bool& limited, unsigned long long& min_rtt)
{
    rate = m_ulResultRate;
    limited = m_ulLimitedCount != 0;
    min_rtt = m_ulMinRtt;
    m_bResultTaken = true;
}

void QxsActiveProbeEx::StartProbe(unsigned long long target, unsigned long long size, long long now)
{
    m_ulPacketSize = size;
    m_bDoing = true;
    m_bEnabled = true;
    m_ulLastRtt = 0;
    m_bAnswered = false;
    m_llLastForceFbMs = 0;
    ResetWaitInterval();
    m_ulTargetRate = target;
    if (CQxsComOption::BitRateMoreThan(target, 1048576))
    {
        const unsigned long long h = (target - 307200) / 2;
        m_ulTotalSegs = 3;
        m_ulSegRates[0] = 307200;
        m_ulSegRates[1] = 307200 + h;
        m_ulSegRates[2] = 307200 + 2 * h;
    }
    else
    {
        m_ulTotalSegs = 2;
        m_ulSegRates[0] = CQxsComOption::BitRateMoreThan(target, 614400) ? 307200 : target / 2;
        m_ulSegRates[1] = target;
    }
    m_ulSegIdx = 0;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:StartProbe, totalsegs=" << m_ulTotalSegs << ", targetrate=" << target);
    m_llSegStartMs = now;
    m_Request.StartProbe(m_ulSegRates[0], size);
}

bool QxsActiveProbeEx::CheckProbeDoing(long long now, bool& over, QxsSenderEndpointBase* endpoint)
{
    over = false;
    if (!m_bDoing)
    {
        over = !m_Request.HasGottenProbeResult();
        return false;
    }
    if (m_bWaiting)
    {
        if (now - m_llWaitStartMs < static_cast<long long>(m_ulWaitMs))
            return true;
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, wait ended, wait=" << m_ulWaitMs);
        ResetWaitInterval();
        m_bDoing = false;
        over = true;
        return false;
    }
    bool train_over = false;
    if (m_Request.CheckProbeDoing(now, 300, train_over))
        return true;
    if (m_Request.GetLimitedCnts() != 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, probe stopped, limitcnts=" << m_Request.GetLimitedCnts());
        SetWaitInterval(now);
        return true;
    }
    if (now - m_llSegStartMs > 3000 || m_ulSegIdx + 1 >= m_ulTotalSegs)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, elapsed=" << (now - m_llSegStartMs)
                                                                         << ", totalsegs=" << m_ulTotalSegs
                                                                         << ", segidx=" << m_ulSegIdx);
        m_bDoing = false;
        over = true;
        return false;
    }
    if (m_llLastForceFbMs == 0 || now - m_llLastForceFbMs > 9)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:CheckProbeDoing, force feedback");
        m_Request.ForceFeedBack(now, endpoint);
        m_llLastForceFbMs = now;
    }
    return true;
}

void QxsActiveProbeEx::DoProbe(long long now, QxsSenderEndpointBase* endpoint)
{
    if (!m_bDoing)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VPB]:DoProbe, stopped");
        return;
    }
    if (!m_bWaiting)
        m_Request.DoProbe(now, endpoint);
}

void QxsActiveProbeEx::OnRecvProbeResponse(const QxsAppProbeResponseInfo& info, long long now, unsigned long long rtt)
{
    m_ulLastRtt = rtt;
    m_bAnswered = true;
    if (!m_bDoing)
        return;
    m_Request.OnRecvProbeResponse(info, now, rtt);
    bool over = false;
    if (m_Request.CheckProbeDoing(now, 300, over) || m_ulSegIdx >= m_ulTotalSegs)
        return;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:OnRecvProbeResponse, idx=" << m_ulSegIdx
                                                                     << ", limits=" << m_Request.GetLimitedCnts());
    ++m_ulSegIdx;
    if (m_ulSegIdx < m_ulTotalSegs && m_Request.GetLimitedCnts() == 0)
    {
        m_Request.StartProbe(m_ulSegRates[m_ulSegIdx], m_ulPacketSize);
        m_llSegStartMs = now;
    }
}

void QxsActiveProbeEx::GetProbeResult(unsigned long long& rate, bool& limited, unsigned long long& min_rtt)
{
    if (m_bWaiting)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VPB]:GetProbeResult, in waitinterval status");
        return;
    }
    m_Request.GetProbeResult(rate, limited, min_rtt);
    if (!limited)
        rate = m_ulTargetRate;
}

void QxsActiveProbeEx::SetWaitInterval(long long now)
{
    m_bWaiting = true;
    m_llWaitStartMs = now;
    if (!m_bAnswered)
    {
        m_ulWaitMs = 300;
        return;
    }
    const unsigned long long min_rtt = m_Request.GetMinRTTMills();
    const unsigned long long half = m_ulLastRtt > min_rtt ? (m_ulLastRtt - min_rtt) / 2 : 0;
    m_ulWaitMs = std::clamp<unsigned long long>(half, 30, 300);
}

int QxsActiveProbeResponse::OnRecvProbePacket(long long now, const unsigned char* bytes, unsigned long length,
                                              bool& due)
{
    due = false;
    const unsigned long msg_len = ProbeMessageLength();
    if (bytes == nullptr || length < kHeaderLen + msg_len)
    {
        ComAssertFailed(__FILE__, __LINE__, "rtppktlen >= QXS_VIDEO_PRIVATE_RTP_HEADER_LEN + probe_requmsg_len");
        return 1;
    }
    const unsigned int timestamp = QxsReadBe32(bytes + 4);
    const unsigned short sequ = QxsReadBe16(bytes + 2);
    unsigned char msg_bytes[16] = {};
    std::memcpy(msg_bytes, bytes + kHeaderLen, msg_len);
    ComBufferBlockWrapper block(msg_bytes, msg_len);
    QxsProbeRequestMsg msg;
    const int res = msg.Decode(block);
    COM_ASSERTE_RETURN(res == 0, 1);
    const QxsProbeRequestInfo& body = msg.GetInfo();
    m_uiLastPacketSendMs = body._send_mills;

    if (m_bSequStarted && sequ != 0)
    {
        if (CQxsSequOpt::MoreThan(sequ, m_usHighestSequ))
            m_usHighestSequ = sequ;
    }
    else
    {
        m_usFirstSequ = m_usHighestSequ = sequ;
        m_bSequStarted = true;
        m_usCounted = 0;
        m_Jitter.Reset();
    }
    ++m_usCounted;

    if (body._force_feedback != 0 && body._transaction_id == static_cast<unsigned int>(m_ulTransactionId))
    {
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:OnRecvProbePacket, force feedback");
        due = true;
        return 0;
    }
    OnRecvProbeRequest(now, timestamp, sequ, length, body, due);
    return 0;
}

void QxsActiveProbeResponse::OnRecvProbeRequest(long long now, unsigned int timestamp, unsigned short sequ,
                                                unsigned long length, const QxsProbeRequestInfo& body, bool& due)
{
    due = false;
    const unsigned int t = timestamp / 90;
    if (body._transaction_id != m_ulTransactionId)
    {
        if (m_ulRequests != 0 && m_ulAnswersDue == 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VPB]:OnRecvProbeRequest, no feed back for this probe");
        if (m_ulTransactionId >= body._transaction_id && !CQxsTimeStampOpt::MoreThan(body._send_mills, m_uiLastSendMs))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[VPB]:OnRecvProbeRequest, tractid disorder, new="
                                                 << body._transaction_id << ", oldid=" << m_ulTransactionId);
            return;
        }
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:OnRecvProbeRequest, new segprboe, tid="
                                            << body._transaction_id << ", newsmills=" << body._send_mills
                                            << ", mtid=" << m_ulTransactionId);
        m_Counters.Reset();
        m_ulRequests = 0;
        m_ulTransactionId = body._transaction_id;
        m_ulAnswersDue = 0;
        m_uiLastAnsweredMs = 0;
    }
    m_uiLastSendMs = body._send_mills;
    m_Jitter.IncomingTime(now, t, 4);
    if (m_ulRequests == 0)
        m_Counters.m_llFirstMs = now;
    else
        m_Counters.m_ulJitter = m_Jitter.GetJitter();
    m_Counters.m_ulTotalBytes += length;
    m_Counters.m_llLastMs = now;
    ++m_ulRequests;
    if (t != m_uiLastAnsweredMs)
    {
        due = true;
        ++m_ulAnswersDue;
        m_uiLastAnsweredMs = t;
    }
    if (!due)
        return;
    const unsigned short expected = CQxsSequOpt::Distance(m_usFirstSequ, m_usHighestSequ);
    if (expected > 20 && m_usCounted < expected)
        m_usLossRate = static_cast<unsigned short>(((expected - m_usCounted) * 100u + expected / 2u) / expected);
    else
        m_usLossRate = 0;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[VPB]:OnRecvProbeRequest, sequ="
                                        << sequ << ", len=" << length << ", tracid=" << m_ulTransactionId
                                        << ", requnum=" << m_ulRequests << ", jitt=" << m_Counters.m_ulJitter
                                        << ", alllen=" << m_Counters.m_ulTotalBytes << ", rate=" << GetBitRate()
                                        << ", loss=" << m_usLossRate << ", fbpkts=" << m_ulAnswersDue);
}

unsigned long long QxsActiveProbeResponse::GetBitRate() const
{
    const long long span = m_Counters.m_llLastMs - m_Counters.m_llFirstMs;
    if (span < 80)
        return 0;
    return m_Counters.m_ulTotalBytes * 8000 / static_cast<unsigned long long>(span);
}

void QxsActiveProbeResponse::ResetStatus()
{
    m_Counters.Reset();
    m_ulRequests = 0;
    m_Jitter.Reset();
    m_ulTransactionId = 0;
    m_uiLastSendMs = 0;
    m_ulAnswersDue = 0;
    m_uiLastAnsweredMs = 0;
    m_uiLastPacketSendMs = 0;
    m_bSequStarted = false;
    m_usFirstSequ = m_usHighestSequ = 0;
    m_usCounted = 0;
    m_usLossRate = 0;
}

QxsAppProbeResponseInfo QxsActiveProbeResponse::MakeResponse() const
{
    QxsAppProbeResponseInfo info;
    info.SetInfo(static_cast<unsigned int>(GetBitRate()), static_cast<unsigned int>(GetJitter()),
                 static_cast<unsigned int>(GetTractionId()), GetSendPacketMills(), GetLossRate());
    return info;
}

void QxsProbeResponseEvent::OnEventFire()
{
    COM_ASSERTE_RETURN(m_pEndpoint != nullptr, ); // "m_SendEndptPtr != NULL"
    m_pEndpoint->UpdateProbeRespInfo(m_Info, m_llArrivalMs);
}
