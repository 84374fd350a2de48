#include "QxsNextSendController.h"

#include <algorithm>

#include "QxsSenderEndpointBase.h"

namespace
{
constexpr long long kLatencyLogMs = 400;
constexpr long long kLatencyTrimMs = 500;
constexpr long long kLatencyFlushMs = 2000;
constexpr long long kKeyRequestRepeatMs = 2000;
constexpr unsigned long long kMaxBoost = 1024000;
} // namespace

int QxsNextSendController::SendPacket(const QxsRtpPacket& packet, const QxsPacketedDataFrameInfo& info,
                                      unsigned long long rate, QxsSenderEndpointBase* endpoint, bool limited,
                                      bool& needKey)
{
    needKey = false;
    COM_ASSERTE_RETURN(endpoint != nullptr, -1);
    const bool isKey = info.m_bKey;
    const bool isFec = info.m_bFec;
    const bool isFirst = info.m_usIndex == 0;
    const long long now = info.m_llSendMs;

    if (FilterByKeyRequest(info, needKey))
        return 0;

    if (!limited)
    {
        // While nothing is queued the rate follows the estimate, so that a
        // switch to the paced mode starts from the current bandwidth.
        if (m_rtp_pkts.empty())
            m_ulSendRate = std::max(rate, kMinSendRate);
        int sent = DoBatchSend(endpoint, now);
        if (m_rtp_pkts.empty())
        {
            const int r = endpoint->OnPacketToSend(packet, nullptr, now, isFec);
            if (r > 0)
                sent += r;
        }
        else
        {
            SaveOneItem(packet, isKey, isFec, now);
        }
        if (sent > 0)
        {
            m_llLastSendMs = now;
            return sent;
        }
        return -1;
    }

    if (!m_bSendStarted)
    {
        COM_ASSERTE_RETURN(m_rtp_pkts.empty(), -1);
        COM_ASSERTE_RETURN(_rtppkts_number == 0, -1);
        m_llLastSendMs = now;
        m_bSendStarted = true;
        m_ulSendRate = std::max(rate, kMinSendRate);
        return endpoint->OnPacketToSend(packet, nullptr, now, isFec);
    }

    const long long latency = AdjustSendRateByLatency(rate);
    if (isFirst)
    {
        if (latency > kLatencyLogMs)
            QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SCT]:SendPacket, latency=" << latency << ", packets=" << _rtppkts_number
                                                                        << ", rate=" << m_ulSendRate
                                                                        << ", iskey=" << isKey);
        if (latency > kLatencyTrimMs && DropPacketsByLongLatency(latency) && !isKey)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:SendPacket, drop, needkeyf, num=" << _rtppkts_number);
            needKey = true;
            return 0;
        }
    }

    unsigned long long budget = GetNextToSendBytes(now, isFirst);
    unsigned long long sent = SendPacketInBuffer(budget, endpoint, now);
    bool sentNow = false;
    const unsigned long long len = static_cast<unsigned long long>(packet.get_packet_size());
    if (m_rtp_pkts.empty() && budget > len)
    {
        const int r = endpoint->OnPacketToSend(packet, nullptr, now, isFec);
        if (r > 0)
        {
            sentNow = true;
            sent += static_cast<unsigned long long>(r);
            budget -= std::min(budget, static_cast<unsigned long long>(r));
        }
        else
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:SendPacket, send failed, pktlen=" << len);
        }
    }
    UpdateNextSendTime(sent, budget, now);
    if (!sentNow)
        SaveOneItem(packet, isKey, isFec, now);
    return sent > 0 ? static_cast<int>(sent) : -1;
}

bool QxsNextSendController::FilterByKeyRequest(const QxsPacketedDataFrameInfo& info, bool& needKey)
{
    needKey = false;
    if (!m_bKeyRequByLoss || !FilterUnsedPackets(info.m_bKey, info.m_llSendMs, needKey))
        return false;
    QXS_TRACE_ID(MTRACE_LEVEL_DEBUG, "[SCT]:SendPacket, filtered, iskey=" << info.m_bKey << ", needkey=" << needKey);
    return true;
}

void QxsNextSendController::DoSendImpl(QxsSenderEndpointBase* endpoint, long long now)
{
    if (_rtppkts_number == 0 || endpoint == nullptr)
        return;
    unsigned long long budget = GetNextToSendBytes(now, false);
    const unsigned long long sent = SendPacketInBuffer(budget, endpoint, now);
    UpdateNextSendTime(sent, budget, now);
}

void QxsNextSendController::SetKeyFrameRequByLossFlag(long long now)
{
    m_bKeyRequByLoss = true;
    m_llKeyRequMs = now;
}

void QxsNextSendController::SaveByNack(const QxsRtpPacket& packet, const QxsRtpPacket* copy_source, long long now)
{
    if (m_bNackEnabled)
        m_NackHistory.SavePacket(packet, copy_source, now);
}

unsigned long long QxsNextSendController::ResendPackets(const std::list<QxsRtpPacket*>& packets,
                                                        QxsSenderEndpointBase* endpoint, long long now)
{
    COM_ASSERTE_RETURN(endpoint != nullptr, 0);
    if (!m_bResendWindowStarted || now - m_llResendWindowMs >= kResendWindowMs || now < m_llResendWindowMs)
    {
        m_bResendWindowStarted = true;
        m_llResendWindowMs = now;
        m_ulResendBytes = 0;
    }
    const unsigned long long cap = CurrentRate() / 2 / 8; // bytes per window
    unsigned long long resent = 0;
    unsigned long count = 0;
    for (QxsRtpPacket* p : packets)
    {
        const unsigned long long len = static_cast<unsigned long long>(p->get_packet_size());
        if (count == kMaxResendsPerRequest || m_ulResendBytes + len > cap)
        {
            QXS_TRACE_ID(MTRACE_LEVEL_WARNING, "[SCT]:ResendPackets, capped, asked=" << packets.size()
                                                                                    << ", sent=" << count
                                                                                    << ", window_bytes=" << m_ulResendBytes);
            break;
        }
        endpoint->OnResendPacket(*p, now); // a failed resend is not retried
        m_ulResendBytes += len;
        resent += len;
        ++count;
    }
    if (resent != 0)
    {
        // The resends use the pacing budget: new packets wait for the time
        // they take at the send rate.
        m_llLastSendMs = now + std::min(ConsumeMills(resent), kResendWindowMs);
    }
    return resent;
}

void QxsNextSendController::ResetStatus(long long now)
{
    DropAll();
    m_bSendStarted = false;
    m_llLastSendMs = now;
    m_ulBatchCalls = 0;
}

bool QxsNextSendController::FilterUnsedPackets(bool key, long long now, bool& needKey)
{
    DropAll();
    if (key)
    {
        m_bKeyRequByLoss = false;
        return false;
    }
    if (now - m_llKeyRequMs >= kKeyRequestRepeatMs)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:FilterUnsedPackets, set requkey flag");
        needKey = true;
        m_llKeyRequMs = now;
    }
    return true;
}

int QxsNextSendController::DoBatchSend(QxsSenderEndpointBase* endpoint, long long now)
{
    unsigned long limit = 1;
    m_ulBatchCalls += 1;
    if (m_ulBatchCalls % 5 == 0)
    {
        m_ulBatchCalls = 0;
        limit = 2;
    }
    int sent = 0;
    unsigned long taken = 0;
    while (!m_rtp_pkts.empty() && taken < limit)
    {
        PacketItem& front = m_rtp_pkts.front();
        const int r = endpoint->OnPacketToSend(*front.m_rtp_packet, front.m_rtp_packet.get(), now, front.m_bFec);
        if (r < 0)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:DoBatchSend, send failed");
        else
            sent += r;
        EraseFront();
        ++taken;
    }
    if (sent > 0 && limit == 2)
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SCT]:DoBatchSend, sendlen=" << sent);
    return sent;
}

long long QxsNextSendController::AdjustSendRateByLatency(unsigned long long rate)
{
    if (m_rtp_pkts.empty())
    {
        // Nothing waits: pace the next packets to the current estimate.
        m_ulSendRate = std::max(rate, kMinSendRate);
        return 0;
    }
    const long long latency = m_rtp_pkts.back().m_llSaveMs - m_rtp_pkts.front().m_llSaveMs;
    if (latency > 500)
        m_ulSendRate = rate + std::max(std::min(rate / 2, kMaxBoost), 307200ull);
    else if (latency > 200 || _rtppkts_number > 30)
        m_ulSendRate = rate + std::max(std::min(rate / 3, kMaxBoost), 122880ull);
    else
        m_ulSendRate = std::max(rate, kMinSendRate);
    return latency;
}

bool QxsNextSendController::DropPacketsByLongLatency(long long latency)
{
    COM_ASSERTE_RETURN(!m_rtp_pkts.empty(), false);
    if (latency > kLatencyFlushMs)
    {
        DropAll();
        return true;
    }
    const unsigned int ts0 = m_rtp_pkts.front().m_rtp_packet->get_timestamp();
    for (auto it = m_rtp_pkts.begin(); it != m_rtp_pkts.end(); ++it)
    {
        if (it->m_bKey && it->m_rtp_packet->get_timestamp() != ts0)
        {
            _rtppkts_number -= static_cast<unsigned long long>(std::distance(it, m_rtp_pkts.end()));
            m_rtp_pkts.erase(it, m_rtp_pkts.end());
            return true;
        }
    }
    return false;
}

unsigned long long QxsNextSendController::GetNextToSendBytes(long long now, bool first)
{
    const long long elapsed = now - m_llLastSendMs;
    const unsigned long long bytes = ComputeBytesLength(elapsed);
    if (first && bytes > 10240 && elapsed > 60)
        QXS_TRACE_ID(MTRACE_LEVEL_INFO, "[SCT]:GetNextToSendBytes, bytes=" << bytes << ", diffs=" << elapsed
                                                                          << ", sendrate=" << m_ulSendRate);
    return bytes;
}

unsigned long long QxsNextSendController::CurrentRate()
{
    if (m_ulSendRate == 0)
    {
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:ComputeBytesLength, sendrate=0");
        return kDefaultSendRate;
    }
    return m_ulSendRate;
}

unsigned long long QxsNextSendController::ComputeBytesLength(long long ms)
{
    // Before the last send (resends charged ahead, or times read on
    // different clocks): no budget yet.
    if (ms <= 0)
        return 0;
    const unsigned long long rate = CurrentRate();
    return ((rate + 500) / 1000) * static_cast<unsigned long long>(ms) / 8;
}

long long QxsNextSendController::ConsumeMills(unsigned long long bytes)
{
    const unsigned long long rate = CurrentRate();
    return static_cast<long long>((bytes * 8 * 1000 + rate / 2) / rate);
}

void QxsNextSendController::UpdateNextSendTime(unsigned long long sent, unsigned long long left, long long now)
{
    if (sent == 0)
        return;
    m_llLastSendMs = now;
    if (left != 0)
        m_llLastSendMs -= std::min(ConsumeMills(left), kMaxCreditMs);
}

unsigned long long QxsNextSendController::SendPacketInBuffer(unsigned long long& budget,
                                                             QxsSenderEndpointBase* endpoint, long long now)
{
    unsigned long long sent = 0;
    while (!m_rtp_pkts.empty() && budget > 0)
    {
        PacketItem& front = m_rtp_pkts.front();
        const unsigned long long len = static_cast<unsigned long long>(front.m_rtp_packet->get_packet_size());
        if (len <= static_cast<unsigned long long>(QxsRtpPacket::kFixedHeaderLen))
        {
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:SendPacketInBuffer, len=" << len);
            EraseFront();
            return sent;
        }
        if (budget < len)
            break;
        const int r = endpoint->OnPacketToSend(*front.m_rtp_packet, front.m_rtp_packet.get(), now, front.m_bFec);
        if (r == -1)
            QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:SendPacketInBuffer, failed, pktlen=" << len);
        budget -= len;
        sent += len;
        EraseFront();
    }
    return sent;
}

void QxsNextSendController::SaveOneItem(const QxsRtpPacket& packet, bool key, bool fec, long long now)
{
    PacketItem item;
    item.m_rtp_packet.reset(new QxsRtpPacket(packet.get_buffer(), packet.get_packet_size()));
    item.m_bFec = fec;
    item.m_bKey = key;
    item.m_llSaveMs = now;
    m_rtp_pkts.push_back(std::move(item));
    ++_rtppkts_number;
}

void QxsNextSendController::EraseFront()
{
    m_rtp_pkts.pop_front();
    --_rtppkts_number;
}

void QxsNextSendController::DropAll()
{
    m_rtp_pkts.clear();
    _rtppkts_number = 0;
}
