// A sender endpoint's view of how much FEC its peer needs: the loss class
// (FEC status) from reported loss, the extra FEC packets the spare bandwidth
// can carry, and which FEC packets of a frame are beyond its own need.
// Work thread of the endpoint's encoder only; no lock.
#pragma once

#include "QxsCodingTrace.h"

class QxsRtpPacket;

// What an endpoint reports to its encoder.
struct QxsRedFecStatus
{
    int m_iFecStatus = -1;
    unsigned int m_uiRedFecs = 0;
};

class QxsInterFecStatusInfo
{
public:
    static constexpr unsigned long long kDefaultSpaceMs = 2000;
    static constexpr long long kLearnMs = 10000;
    static constexpr long long kRawLossExpiryMs = 4000;

    explicit QxsInterFecStatusInfo(long long now) : m_llResetMs(now) {}

    // The loss-class step for a reported loss percentage; returns the status.
    int UpdateLossInfo(unsigned long long loss, long long now);
    void UpdateRawLoss(bool lost, long long now);
    void UpdateRTT(unsigned long long rtt);
    void SetFecStatusPrivate(int status, long long now);
    void SetInternalFbEnabled() { m_bInternalFb = true; }
    bool HaveAccumedLostEvents() const { return !m_bInternalFb || m_ulAccumLosts > 1; }
    bool IsStatusChanged() const { return m_bChanged; }
    int GetFecStatus() const { return m_FecStatus; }
    unsigned long long GetAccumedFrameLosts() const { return m_ulAccumLosts; }
    unsigned long long GetSpaceMs() const { return m_ulSpaceMs; }
    void ResetInteralStatus(long long now);

private:
    // Raw loss events older than the expiry no longer hold the status up.
    void ExpireRawLoss(long long now);

    int m_FecStatus = -1;
    int _observed_status = -1;
    long long m_llObserveMs = 0;
    long long m_llStatusMs = 0;
    long long m_llLastLossMs = 0;
    unsigned long long m_ulAccumLosts = 0;
    unsigned long long m_ulUps = 0;
    bool m_bChanged = false;
    bool m_bObserving = false;
    bool m_bStable = false;
    bool m_bInternalFb = false;
    long long m_llResetMs;
    unsigned long long m_ulSpaceMs = kDefaultSpaceMs;
    QxsTraceId m_TraceId;
};

class QxsFecRedundancyPolicy
{
public:
    static constexpr unsigned long long kMaxRedFecs = 6;

    // True when the extra FEC count changed.
    bool UpdateRate(unsigned long long frame_rate, long long now, unsigned long long packets,
                    unsigned long long bandwidth);
    unsigned long long GetRedFecs() const { return m_ulRedFecs; }
    bool Unloaded() const;
    void Determine(long long now, unsigned long long packets);
    void Reset();

private:
    unsigned long long m_ulBandWidth = 0;
    unsigned long long m_ulActBitRate = 0;
    unsigned long long m_ulRedFecs = 0;
    long long m_llUpStartMs = 0;
    unsigned long long m_ulUpCount = 0;
    unsigned long long m_ulDownCount = 0;
    QxsTraceId m_TraceId;
};

// True when `fec`, an FEC packet of a frame, lies beyond what the FEC status
// `status` asks for (the frame carries more because another endpoint of the
// encoder needs more).
bool QxsFecBeyondOwnNeed(QxsRtpPacket& fec, int status);
