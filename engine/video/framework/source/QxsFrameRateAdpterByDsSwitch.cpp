#include "QxsFrameRateAdpterByDsSwitch.h"

#include "com_trace.h"

#define FADPT "[FADPT]:"

namespace
{
// The frame-rate ladder of a relayed share.
unsigned long LadderStep(unsigned long fps)
{
    if (fps > 25)
        return 30;
    if (fps >= 18)
        return 20;
    if (fps >= 13)
        return 15;
    if (fps >= 8)
        return 10;
    if (fps >= 3)
        return 5;
    return 1;
}
} // namespace

void QxsFrameRateAdpterByDsSwitch::NotifyDataSharingSwithOpt(int opt)
{
    COM_INFO_TRACE_THIS(FADPT << "NotifyDataSharingSwithOpt" << ", opt=" << opt);
    PattAutoLock<CMyMutex> guard(m_Lock);
    const bool on = opt == 0;
    if (on == m_bMode)
    {
        COM_ERROR_TRACE_THIS(FADPT << "NotifyDataSharingSwithOpt" << ", duplicated, opt=" << opt);
        return;
    }
    m_bMode = on;
    m_ulRecvFrameRate = 0;
    m_bUpdateFlag = false;
    m_ulLastDesired = 0;
    _switched_result = 0;
}

void QxsFrameRateAdpterByDsSwitch::SetRecvingFrameRate(unsigned long fps)
{
    PattAutoLock<CMyMutex> guard(m_Lock);
    if (!m_bMode)
        return;
    if (fps < 1)
        fps = 1;
    const unsigned long diff = fps > m_ulRecvFrameRate ? fps - m_ulRecvFrameRate : m_ulRecvFrameRate - fps;
    if (m_ulRecvFrameRate == 0 || diff >= 4)
    {
        m_ulRecvFrameRate = fps;
        m_bUpdateFlag = true;
        COM_INFO_TRACE_THIS(FADPT << "SetRecvingFrameRate" << ", recvfr=" << fps << ", update_flag=1");
    }
}

bool QxsFrameRateAdpterByDsSwitch::IsDataShareSwitchMode() const
{
    PattAutoLock<CMyMutex> guard(m_Lock);
    return m_bMode;
}

unsigned long QxsFrameRateAdpterByDsSwitch::QueryDataShareSwitchFrameRate(unsigned long desired)
{
    PattAutoLock<CMyMutex> guard(m_Lock);
    if (!m_bMode)
        return desired;
    if ((desired != m_ulLastDesired || m_bUpdateFlag) && m_ulRecvFrameRate != 0)
    {
        const unsigned long r = m_ulRecvFrameRate;
        _switched_result = LadderStep((desired * 30 + r / 2) / r);
        m_ulLastDesired = desired;
        m_bUpdateFlag = false;
        COM_INFO_TRACE_THIS(FADPT << "QueryDataShareSwitchFrameRate" << ", lastdesired=" << desired
                                  << ", recvfr=" << r << ", switchfr=" << _switched_result);
    }
    // Nothing received yet: the encoder keeps what it wanted.
    return _switched_result != 0 ? _switched_result : desired;
}
