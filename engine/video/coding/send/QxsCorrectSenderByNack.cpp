#include "QxsCorrectSenderByNack.h"

#include "QxsSequOpt.h"

bool SequCompFun::operator()(unsigned short a, unsigned short b) const
{
    return CQxsSequOpt::LessThan(a, b);
}

void QxsCorrectSenderByNack::SavePacket(const QxsRtpPacket& packet, const QxsRtpPacket* copy_source, long long now)
{
    ClearOlderPackets(now);
    HistoryInfo item;
    if (copy_source != nullptr)
        item.m_rtp_packet.reset(new QxsRtpPacket(*copy_source));
    else
        item.m_rtp_packet.reset(new QxsRtpPacket(packet.get_buffer(), packet.get_packet_size()));
    item.m_llSaveMs = now;
    m_HistoryList.push_back(std::move(item));
}

void QxsCorrectSenderByNack::ClearOlderPackets(long long now)
{
    // Ages are signed: an entry stamped after `now` is young, so a clock that
    // was set back cannot empty the history at once.
    const long long keep = static_cast<long long>(m_ulKeepMs);
    while (!m_HistoryList.empty() && now - m_HistoryList.front().m_llSaveMs > keep)
        m_HistoryList.pop_front();
}

unsigned long long QxsCorrectSenderByNack::GetPacketsToSend(std::list<unsigned short>& requested,
                                                            std::list<QxsRtpPacket*>& out)
{
    out.clear();
    unsigned long long count = 0;
    requested.sort(SequCompFun());
    requested.unique();

    // The history is in send order, so its numbers ascend (with wrap-around)
    // from the oldest entry. One backward pass serves the whole request: the
    // cursor only moves towards the oldest end, and stops in front of the
    // first entry older than the number sought, so a number that is missing
    // leaves the smaller ones findable.
    auto cursor = m_HistoryList.rbegin();
    while (!requested.empty())
    {
        const unsigned short seq = requested.back();
        requested.pop_back();
        auto it = cursor;
        while (it != m_HistoryList.rend())
        {
            const unsigned short have = it->m_rtp_packet->get_sequence_number();
            if (have == seq || CQxsSequOpt::LessThan(have, seq))
                break;
            ++it;
        }
        if (it != m_HistoryList.rend() && it->m_rtp_packet->get_sequence_number() == seq)
        {
            out.push_front(it->m_rtp_packet.get());
            ++count;
            cursor = std::next(it);
            continue;
        }
        cursor = it;
        const unsigned short first = m_HistoryList.empty() ? 0 : m_HistoryList.front().m_rtp_packet->get_sequence_number();
        const unsigned short last = m_HistoryList.empty() ? 0 : m_HistoryList.back().m_rtp_packet->get_sequence_number();
        QXS_TRACE_ID(MTRACE_LEVEL_ERROR, "[SCT]:GetPacketsToSend, not found, sequ=" << seq << ", begin_sequ=" << first
                                                                                       << ", end_sequ=" << last);
    }
    return count;
}
