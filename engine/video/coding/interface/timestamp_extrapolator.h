// Maps the 90 kHz RTP timestamps of a received stream to the local
// millisecond clock and back: a recursive least-squares line fit with a
// two-sided cumulative-sum detector of delay changes, aware of 32-bit
// timestamp wrap-around; it starts afresh after 10 s without an update.
#pragma once

#include <cstdint>
#include <memory>

#include "vcodec_export.h"

namespace webrtc
{
class RWLockWrapper;
// The trace id of a module's receiver.
inline int QXMId(int moduleId, int receiverId)
{
    return moduleId * 65536 + receiverId;
}
} // namespace webrtc

class VCODEC_API QXMTimestampExtrapolator
{
public:
    QXMTimestampExtrapolator(int moduleId, int receiverId);
    virtual ~QXMTimestampExtrapolator();

    // nowMs < 0 takes the current clock.
    void Reset(long long nowMs);
    void Update(long long tMs, unsigned int ts90khz, bool trace);
    // 0 before any update.
    unsigned int ExtrapolateTimestamp(long long tMs) const;
    // -1 before any update.
    long long ExtrapolateLocalTime(unsigned int ts90khz) const;

protected:
    // The millisecond clock behind Reset(-1).
    virtual long long NowMs() const;

private:
    void CheckForWrapArounds(unsigned int ts90khz);
    bool DelayChangeDetection(double error, bool trace);

    std::unique_ptr<webrtc::RWLockWrapper> _rwLock;
    int _id;
    int _receiverId;
    double _w[2];
    double _P[2][2];
    long long _startMs;
    long long _prevMs;
    unsigned int _firstTimestamp;
    int _wrapArounds;
    unsigned int _prevTs90khz;
    const double _lambda;
    bool _firstAfterReset;
    unsigned int _packetCount;
    const unsigned int _startUpFilterDelayInPackets;
    double _detectorAccumulatorPos;
    double _detectorAccumulatorNeg;
    const double _alarmThreshold;
    const double _accDrift;
    const double _accMaxError;
    const double _P11;

    friend class QXMTimestampExtrapolatorTestPeer;
};
