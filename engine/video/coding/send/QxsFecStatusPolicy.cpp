#include "QxsFecStatusPolicy.h"

#include <algorithm>

#include "IQxsEncPacketing.h"
#include "QxsRtpPacket.h"

void QxsInterFecStatusInfo::UpdateRTT(unsigned long long rtt)
{
    const unsigned long long v = std::min<unsigned long long>(std::max<unsigned long long>(rtt, 200) + 2000, 4000);
    if (m_ulSpaceMs == kDefaultSpaceMs)
        m_ulSpaceMs = v;
    else
        m_ulSpaceMs = std::min(v, m_ulSpaceMs);
}

void QxsInterFecStatusInfo::SetFecStatusPrivate(int status, long long now)
{
    status = status >= 7 ? 7 : (status < 0 ? -1 : status);
    if (status != m_FecStatus)
    {
        m_FecStatus = status;
        m_llStatusMs = now;
    }
}

void QxsInterFecStatusInfo::ExpireRawLoss(long long now)
{
    if (m_ulAccumLosts != 0 && now - m_llLastLossMs > kRawLossExpiryMs)
    {
        m_ulAccumLosts = 0;
        m_llLastLossMs = 0;
    }
}

void QxsInterFecStatusInfo::UpdateRawLoss(bool lost, long long now)
{
    ExpireRawLoss(now);
    if (!lost)
        return;
    m_ulAccumLosts += 1;
    m_llLastLossMs = now;
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateRawLoss, accum=" << m_ulAccumLosts);
}

int QxsInterFecStatusInfo::UpdateLossInfo(unsigned long long loss, long long now)
{
    long long hold = 8000;
    if (!m_bStable)
    {
        const long long elapsed = now - m_llResetMs;
        if (elapsed < static_cast<long long>(m_ulSpaceMs))
        {
            m_bChanged = false;
            return m_FecStatus;
        }
        if (elapsed >= kLearnMs)
        {
            m_bStable = true;
        }
        else
        {
            loss = std::min<unsigned long long>(loss, 10);
            hold = 1000;
        }
    }
    m_bChanged = false;
    if (loss > 40)
        return m_FecStatus;

    const int before = m_FecStatus;
    const int cur = QxsFecStatusGetter::GetFecStatus(static_cast<unsigned long>(loss));
    if (cur > m_FecStatus)
    {
        int target = cur;
        bool take = true;
        if (cur > 4)
        {
            take = (m_ulUps == 0 || now - m_llStatusMs > 2000) && HaveAccumedLostEvents();
            target = std::max(m_FecStatus + 1, 4);
        }
        if (take && target > m_FecStatus)
        {
            m_ulAccumLosts = 0;
            m_ulUps = 1;
            SetFecStatusPrivate(target, now);
        }
        m_bObserving = false;
    }
    else if (cur == m_FecStatus)
    {
        m_bObserving = false;
    }
    else
    {
        // A loss event long past must not hold the status up for ever on a
        // network that has become clean.
        ExpireRawLoss(now);
        if (m_ulAccumLosts == 0)
        {
            if (!m_bObserving)
            {
                m_llObserveMs = now;
                m_bObserving = true;
                _observed_status = cur;
            }
            else
            {
                _observed_status = std::max(_observed_status, cur);
                if (m_FecStatus < 2 && m_bStable)
                    hold = 60000;
                if (now - m_llObserveMs > hold)
                {
                    COM_ASSERTE_RETURN(m_FecStatus > _observed_status, 0);
                    int target = m_FecStatus > 2 ? 2 : m_FecStatus - 1;
                    target = std::max(target, _observed_status);
                    SetFecStatusPrivate(target, now);
                    _observed_status = -1;
                    m_bObserving = false;
                    m_ulUps = 0;
                }
            }
        }
    }
    QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SENDEPT]:UpdateLossInfo, status="
                                        << m_FecStatus << ", currstat=" << cur << ", obs=" << _observed_status
                                        << ", loss=" << loss << ", accs=" << m_ulAccumLosts << ", ups=" << m_ulUps
                                        << ", space=" << m_ulSpaceMs << ", intfb=" << m_bInternalFb);
    m_bChanged = m_FecStatus != before;
    return m_FecStatus;
}

void QxsInterFecStatusInfo::ResetInteralStatus(long long now)
{
    m_FecStatus = -1;
    m_llStatusMs = 0;
    m_llLastLossMs = 0;
    m_ulAccumLosts = 0;
    m_ulUps = 0;
    m_bChanged = false;
    m_bObserving = false;
    m_bStable = false;
    m_llResetMs = now;
}

bool QxsFecRedundancyPolicy::UpdateRate(unsigned long long frame_rate, long long now, unsigned long long packets,
                                        unsigned long long bandwidth)
{
    const unsigned long long old = m_ulRedFecs;
    m_ulActBitRate = frame_rate;
    m_ulBandWidth = bandwidth;
    Determine(now, packets);
    return old != m_ulRedFecs;
}

bool QxsFecRedundancyPolicy::Unloaded() const
{
    const unsigned long long margin = std::max<unsigned long long>(m_ulActBitRate / 5, 131072);
    return m_ulActBitRate + margin < m_ulBandWidth && m_ulActBitRate < 2097152;
}

void QxsFecRedundancyPolicy::Determine(long long now, unsigned long long packets)
{
    if (m_ulBandWidth == 0 || m_ulActBitRate == 0)
        return;
    if (Unloaded())
    {
        const unsigned long long n = m_ulUpCount++;
        if (n == 0)
        {
            m_llUpStartMs = now;
        }
        else if ((m_ulUpCount > 3 && now - m_llUpStartMs > 4000) || m_ulUpCount > 8)
        {
            const unsigned long long spare = ((m_ulBandWidth - m_ulActBitRate) / 4) * 3;
            m_ulRedFecs = std::clamp<unsigned long long>(spare * packets / m_ulActBitRate, 1, kMaxRedFecs);
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SVCD]:Determine, reds=" << m_ulRedFecs << ", mpkts=" << packets
                                                                      << ", spb=" << spare / 1024
                                                                      << ", bw=" << m_ulBandWidth / 1024
                                                                      << ", actbw=" << m_ulActBitRate / 1024);
        }
        m_ulDownCount = 0;
        return;
    }
    if (m_ulActBitRate > m_ulBandWidth)
    {
        Reset();
        return;
    }
    m_ulDownCount += 1;
    if (m_ulDownCount > 1)
        Reset();
    else if (m_ulRedFecs > 2)
        m_ulRedFecs -= 1;
}

void QxsFecRedundancyPolicy::Reset()
{
    m_ulBandWidth = 0;
    m_ulActBitRate = 0;
    m_ulRedFecs = 0;
    m_llUpStartMs = 0;
    m_ulUpCount = 0;
    m_ulDownCount = 0;
}

bool QxsFecBeyondOwnNeed(QxsRtpPacket& fec, int status)
{
    COM_ASSERTE_RETURN(fec.get_payload_size() >= QxsRsFecPacket::kFecHeaderLen, false);
    const unsigned long index = QxsRsFecPacket::get_rs_index(fec);
    const unsigned long count = QxsRsFecPacket::get_rs_count(fec);
    const unsigned long mask = QxsRsFecPacket::get_rs_mask(fec);
    const unsigned long base = QxsFecStatusGetter::GetFecPktCnts(status, mask);
    if (count > base)
        return index >= base;
    if (count < base)
        COM_TRACE(MTRACE_LEVEL_ERROR, "[SENDEPT]:FilterFecRedundancy, all=" << count << ", base=" << base
                                                                            << ", stat=" << status);
    return false;
}
