// A private ping (message type 4) sent to the peer through a sender endpoint,
// at most once per interval. Used from the endpoint's thread only.
#pragma once

#include "vcodec_export.h"

class QxsSenderEndpointBase;

class QxsNetPingRequest
{
public:
    // Sends one ping when enabled and more than `interval` ms have passed
    // since the last one.
    VCODEC_API void Ping(unsigned long long interval, long long now, QxsSenderEndpointBase* endpoint);
    bool CouldPing(unsigned long long interval, long long now) const
    {
        return m_bEnabled && static_cast<long long>(interval) < now - m_llLastPingMs;
    }

    void SetEnabled(bool on) { m_bEnabled = on; }
    void SetPingValue(unsigned long long value) { m_ulPingValue = value; }
    unsigned short NextSequence() const { return m_usSequ; }
    long long LastPingMs() const { return m_llLastPingMs; }

private:
    long long m_llLastPingMs = 0;
    unsigned long long m_ulPingValue = 0;
    bool m_bEnabled = false;
    unsigned short m_usSequ = 0;
};
