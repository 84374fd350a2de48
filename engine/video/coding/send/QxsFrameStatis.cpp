#include "QxsFrameStatis.h"

bool QxsEncodedFramesInfo::NewFrame(unsigned long long bits, unsigned long long now)
{
    if (m_ulFrameNums == 0)
        m_ulFirstFrameMs = now;
    m_ulFrameBits += bits;
    m_ulFrameNums = (m_ulFrameNums + 1) % 6;
    m_ulLastFrameMs = now;
    if (m_ulFrameNums != 0)
        return false;
    Calculate();
    return true;
}

void QxsEncodedFramesInfo::Calculate()
{
    // Six frames' bits over the five intervals between their times.
    const unsigned long long span = m_ulLastFrameMs - m_ulFirstFrameMs;
    if (span != 0)
    {
        m_ulEstBitRate = static_cast<unsigned long long>(static_cast<float>(m_ulFrameBits) * 1000.0f /
                                                         static_cast<float>(span));
        m_ulEstBitRate = m_ulEstBitRate * 5 / 6;
    }
    m_ulFrameBits = 0;
}

bool LossFrameController::Update(long long now)
{
    if (!m_bArmed)
    {
        m_ulDropFrames = 0;
        m_llLastRequMs = now;
        m_bArmed = true;
        return false;
    }
    m_ulDropFrames += 1;
    if (m_ulDropFrames > 18 || now - m_llLastRequMs > 1600)
    {
        m_ulDropFrames = 0;
        m_llLastRequMs = now;
        return true;
    }
    return false;
}
