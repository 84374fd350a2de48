// Two small per-endpoint meters of the packet path: the encoded frames' bit
// rate over groups of six frames, and how often a key frame is asked for
// again while the endpoint waits for one.
#pragma once

class QxsEncodedFramesInfo
{
public:
    // Adds one frame; true when a group of six is complete and a new
    // estimate was made.
    bool NewFrame(unsigned long long bits, unsigned long long now);
    void Calculate();
    void Reset()
    {
        m_ulFrameBits = 0;
        m_ulFrameNums = 0;
        m_ulEstBitRate = 0;
    }
    unsigned long long GetEstBitRate() const { return m_ulEstBitRate; }

private:
    unsigned long long m_ulFrameBits = 0;
    unsigned long long m_ulFrameNums = 0;
    unsigned long long m_ulFirstFrameMs = 0;
    unsigned long long m_ulLastFrameMs = 0;
    unsigned long long m_ulEstBitRate = 0;
};

class LossFrameController
{
public:
    // Counted once per dropped frame; true when a new key-frame request is due.
    bool Update(long long now);
    void Reset()
    {
        m_bArmed = false;
        m_ulDropFrames = 0;
        m_llLastRequMs = 0;
    }

private:
    bool m_bArmed = false;
    unsigned long long m_ulDropFrames = 0;
    long long m_llLastRequMs = 0;
};
