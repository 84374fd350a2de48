#include "QxsIncomingBandWidthManager.h"

#include <algorithm>

#include "com_trace.h"

#define INCBW "[INCBW]:"

void QxsIncomingBandWidthManager::AddRecvChannel(IQxsVideoChannel* chanid, unsigned long recvrate,
                                                 QXS_VIDEO_STREAM_PATTERN type)
{
    COM_INFO_TRACE_THIS(INCBW << "AddRecvChannel" << ", chanid=" << static_cast<void*>(chanid) << ", recvrate="
                              << recvrate / 1024 << ", maxin=" << m_ulMaxIncomingRate / 1024
                              << ", type=" << static_cast<unsigned>(type));
    for (const auto& e : m_listChannels)
    {
        if (e.chanid == chanid)
        {
            COM_ERROR_TRACE_THIS(INCBW << "AddRecvChannel" << ", has existed, channel=" << static_cast<void*>(chanid));
            return;
        }
    }
    auto at = std::find_if(m_listChannels.begin(), m_listChannels.end(),
                           [&](const RecvChannelInfo& e) { return e.recvrate > recvrate; });
    m_listChannels.insert(at, RecvChannelInfo{chanid, type, recvrate, 0});
    ReAllocateIncomingBitrate();
}

void QxsIncomingBandWidthManager::RemoveRecvChannel(IQxsVideoChannel* chanid)
{
    COM_INFO_TRACE_THIS(INCBW << "RemoveRecvChannel" << ", chanid=" << static_cast<void*>(chanid));
    auto it = std::find_if(m_listChannels.begin(), m_listChannels.end(),
                           [&](const RecvChannelInfo& e) { return e.chanid == chanid; });
    if (it == m_listChannels.end())
    {
        COM_WARNING_TRACE_THIS(INCBW << "RemoveRecvChannel" << ", not found, chanid=" << static_cast<void*>(chanid));
        return;
    }
    m_listChannels.erase(it);
    if (!m_listChannels.empty())
        ReAllocateIncomingBitrate();
}

long QxsIncomingBandWidthManager::SetIncomingRate(unsigned long max_incrate)
{
    COM_INFO_TRACE_THIS(INCBW << "SetIncomingRate" << ", max_incrate=" << max_incrate / 1024);
    m_ulMaxIncomingRate = max_incrate;
    ReAllocateIncomingBitrate();
    return 0;
}

void QxsIncomingBandWidthManager::ReAllocateIncomingBitrate()
{
    if (m_ulMaxIncomingRate == 0 || m_listChannels.empty())
        return;
    const unsigned long cameras = static_cast<unsigned long>(std::count_if(
        m_listChannels.begin(), m_listChannels.end(), [](const RecvChannelInfo& e) { return e.type == VSP_CAMERA_VIDEO; }));
    const unsigned long reserve = kAudioReserve * cameras;
    unsigned long budget = 0;
    if (m_ulMaxIncomingRate < reserve)
        COM_ERROR_TRACE_THIS(INCBW << "ReAllocateIncomingBitrate" << ", max incoming limited");
    else
        budget = m_ulMaxIncomingRate - reserve;
    unsigned long remaining = static_cast<unsigned long>(m_listChannels.size());
    unsigned long unit = budget / remaining;
    for (auto& e : m_listChannels)
    {
        --remaining;
        unsigned long share = std::min(unit, e.recvrate);
        if (share < kMinShare)
            share = kMinShare;
        if (share != e.allocate)
        {
            unsigned long value = share;
            e.chanid->SetParam(CHANN_PARAM_MAX_RECV_RATE, &value, sizeof(value));
            e.allocate = share;
        }
        if (share < unit && remaining > 0)
            unit += (unit - share) / remaining;
        COM_INFO_TRACE_THIS(INCBW << "ReAllocateIncomingBitrate" << ", channel=" << static_cast<void*>(e.chanid)
                                  << ", target=" << e.recvrate << ", allocate=" << e.allocate);
    }
}
