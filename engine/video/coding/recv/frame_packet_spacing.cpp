#include "frame_packet_spacing.h"

#include <algorithm>

void FramePacketSpacing::OnPacket(long long arrival_ms, unsigned short seq, unsigned int timestamp,
                                  unsigned int bytes, bool fec)
{
    std::lock_guard<std::mutex> guard(m_Lock);
    if (fec)
    {
        m_HavePrevious = false;
        return;
    }
    const bool sameFrame = m_HavePrevious && seq == static_cast<unsigned short>(m_PrevSeq + 1) &&
                           timestamp == m_PrevTimestamp && arrival_ms >= m_PrevArrival;
    if (sameFrame && bytes >= kMinBytes)
    {
        const long long spacing = std::max<long long>(arrival_ms - m_PrevArrival, 1);
        // Bits per millisecond: kbit/s.
        const unsigned long rate = static_cast<unsigned long>((bytes + kHeaderBytes) * 8ULL / spacing);
        if (m_Rates.size() < kPairs)
            m_Rates.push_back(rate);
        else
            m_Rates[m_Next] = rate;
        m_Next = (m_Next + 1) % kPairs;
    }
    m_HavePrevious = true;
    m_PrevSeq = seq;
    m_PrevTimestamp = timestamp;
    m_PrevArrival = arrival_ms;
}

unsigned long FramePacketSpacing::LinkKbps() const
{
    std::vector<unsigned long> rates;
    {
        std::lock_guard<std::mutex> guard(m_Lock);
        if (m_Rates.size() < kEnoughPairs)
            return 0;
        rates = m_Rates;
    }
    std::sort(rates.begin(), rates.end());
    const unsigned long quarter = rates[rates.size() / 4];
    const unsigned long threeQuarters = rates[rates.size() * 3 / 4];
    if (threeQuarters > kAgreement * quarter)
        return 0;
    return rates[rates.size() / 2];
}
