// A peer's requests for lost packets, posted by the channel's thread to a
// sender endpoint and run on its encoder's work thread.
#pragma once

#include <vector>

#include "QxsAppMsg.h"
#include "QxsEncoderEvent.h"

// From the private NACK list message (RTCP APP).
class QxsNackListIndicationEvent : public IQxsEncoderEvent
{
public:
    static constexpr unsigned long long kType = 21;
    QxsNackListIndicationEvent(QxsSenderEndpointBase* endpoint, const QxsNSDNackSequsMsg& msg)
        : IQxsEncoderEvent(kType, nullptr, endpoint), m_Msg(msg)
    {
    }
    void OnEventFire() override;

private:
    QxsNSDNackSequsMsg m_Msg;
    QxsTraceId m_TraceId;
};

// From an array of sequence numbers (RTCP generic NACK).
class QxsNackArrayExEvent : public IQxsEncoderEvent
{
public:
    static constexpr unsigned long long kType = 22;
    static constexpr unsigned long kMaxNumbers = 256;
    // A count below 1 or above kMaxNumbers is refused: the event then carries
    // no numbers.
    QxsNackArrayExEvent(QxsSenderEndpointBase* endpoint, const unsigned short* sequs, unsigned long count);
    void OnEventFire() override;
    const std::vector<unsigned short>& Sequs() const { return m_Sequs; }

private:
    std::vector<unsigned short> m_Sequs;
    QxsTraceId m_TraceId;
};
