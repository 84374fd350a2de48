#include "timestamp_extrapolator.h"

#include <algorithm>
#include <cinttypes>

#include "os_clock.h"
#include "os_rw_lock.h"
#include "webrtc_trace.h"

namespace
{
// One forward wrap of the 32-bit timestamp moves the line by 2^32 ticks.
constexpr double kWrapStep = 4294967296.0;
} // namespace

QXMTimestampExtrapolator::QXMTimestampExtrapolator(int moduleId, int receiverId)
    : _rwLock(webrtc::RWLockWrapper::CreateRWLock()),
      _id(moduleId),
      _receiverId(receiverId),
      _w{90.0, 0.0},
      _P{{1, 0}, {0, 1e10}},
      _startMs(0),
      _prevMs(0),
      _firstTimestamp(0),
      _wrapArounds(0),
      _prevTs90khz(0),
      _lambda(1.0),
      _firstAfterReset(true),
      _packetCount(0),
      _startUpFilterDelayInPackets(2),
      _detectorAccumulatorPos(0),
      _detectorAccumulatorNeg(0),
      _alarmThreshold(60e3),
      _accDrift(6600),
      _accMaxError(7000),
      _P11(1e10)
{
    Reset(webrtc::TickTime::MillisecondTimestamp());
}

QXMTimestampExtrapolator::~QXMTimestampExtrapolator() = default;

long long QXMTimestampExtrapolator::NowMs() const
{
    return webrtc::TickTime::MillisecondTimestamp();
}

void QXMTimestampExtrapolator::Reset(long long nowMs)
{
    webrtc::WriteLockScoped wl(*_rwLock);
    _startMs = nowMs >= 0 ? nowMs : NowMs();
    _prevMs = _startMs;
    _firstTimestamp = 0;
    _w[0] = 90.0;
    _w[1] = 0;
    _P[0][0] = 1;
    _P[0][1] = 0;
    _P[1][0] = 0;
    _P[1][1] = _P11;
    _firstAfterReset = true;
    _prevTs90khz = 0;
    _wrapArounds = 0;
    _packetCount = 0;
    _detectorAccumulatorPos = 0;
    _detectorAccumulatorNeg = 0;
}

void QXMTimestampExtrapolator::Update(long long tMs, unsigned int ts90khz, bool trace)
{
    _rwLock->AcquireLockExclusive();
    if (tMs - _prevMs > 10000)
    {
        _rwLock->ReleaseLockExclusive();
        Reset(-1);
        _rwLock->AcquireLockExclusive();
    }
    else
    {
        _prevMs = tMs;
    }
    const double t = static_cast<double>(tMs - _startMs);
    const int wrapsBefore = _wrapArounds;
    const unsigned int prevTs = _prevTs90khz;
    CheckForWrapArounds(ts90khz);
    const int d = _wrapArounds - wrapsBefore;
    if (d == 0 && ts90khz < prevTs)
    {
        _rwLock->ReleaseLockExclusive();
        return;
    }
    if (_firstAfterReset)
    {
        _w[1] = -_w[0] * t;
        _firstTimestamp = ts90khz;
        _firstAfterReset = false;
    }
    _w[1] = _w[1] - d * kWrapStep;
    const double residual = (static_cast<double>(ts90khz) - _firstTimestamp) - t * _w[0] - _w[1];
    if (DelayChangeDetection(residual, trace) && _packetCount >= _startUpFilterDelayInPackets)
        _P[1][1] = _P11;
    double K[2];
    K[0] = _P[0][0] * t + _P[0][1];
    K[1] = _P[1][0] * t + _P[1][1];
    const double den = _lambda + t * K[0] + K[1];
    K[0] /= den;
    K[1] /= den;
    _w[0] += K[0] * residual;
    _w[1] += K[1] * residual;
    const double p00 = 1 / _lambda * (_P[0][0] - (K[0] * t * _P[0][0] + K[0] * _P[1][0]));
    const double p01 = 1 / _lambda * (_P[0][1] - (K[0] * t * _P[0][1] + K[0] * _P[1][1]));
    _P[1][0] = 1 / _lambda * (_P[1][0] - (K[1] * t * _P[0][0] + K[1] * _P[1][0]));
    _P[1][1] = 1 / _lambda * (_P[1][1] - (K[1] * t * _P[0][1] + K[1] * _P[1][1]));
    _P[0][0] = p00;
    _P[0][1] = p01;
    if (_packetCount < _startUpFilterDelayInPackets)
        _packetCount++;
    if (trace)
        webrtc::Trace::Add(webrtc::kTraceDebug, webrtc::kTraceVideoCoding, webrtc::QXMId(_id, _receiverId),
                           "w[0]=%f w[1]=%f ts=%u tMs=%" PRId64, _w[0], _w[1], ts90khz, static_cast<int64_t>(t));
    _rwLock->ReleaseLockExclusive();
}

unsigned int QXMTimestampExtrapolator::ExtrapolateTimestamp(long long tMs) const
{
    webrtc::ReadLockScoped rl(*_rwLock);
    if (_packetCount == 0)
        return 0;
    double v = 0;
    if (_packetCount < _startUpFilterDelayInPackets)
        v = static_cast<double>(tMs - _prevMs) * 90.0 + _prevTs90khz + 0.5;
    else
        v = _w[0] * static_cast<double>(tMs - _startMs) + _w[1] + _firstTimestamp + 0.5;
    return static_cast<unsigned int>(static_cast<uint64_t>(static_cast<int64_t>(v)));
}

long long QXMTimestampExtrapolator::ExtrapolateLocalTime(unsigned int ts90khz) const
{
    webrtc::ReadLockScoped rl(*_rwLock);
    if (_packetCount == 0)
        return -1;
    if (_packetCount < _startUpFilterDelayInPackets)
        return _prevMs + static_cast<long long>(static_cast<unsigned int>(ts90khz - _prevTs90khz) / 90.0 + 0.5);
    if (_w[0] < 1e-3)
        return _startMs;
    const double timestampDiff = static_cast<double>(ts90khz) - static_cast<double>(_firstTimestamp);
    return static_cast<long long>(static_cast<double>(_startMs) + (timestampDiff - _w[1]) / _w[0] + 0.5);
}

void QXMTimestampExtrapolator::CheckForWrapArounds(unsigned int ts90khz)
{
    if (_prevTs90khz == 0)
    {
        _prevTs90khz = ts90khz;
        return;
    }
    if (ts90khz < _prevTs90khz)
    {
        if (static_cast<int32_t>(ts90khz - _prevTs90khz) > 0)
            _wrapArounds++;
    }
    else if (static_cast<int32_t>(_prevTs90khz - ts90khz) > 0)
    {
        _wrapArounds--;
    }
    _prevTs90khz = ts90khz;
}

bool QXMTimestampExtrapolator::DelayChangeDetection(double error, bool trace)
{
    error = std::clamp(error, -_accMaxError, _accMaxError);
    _detectorAccumulatorPos = std::max(_detectorAccumulatorPos + error - _accDrift, 0.0);
    _detectorAccumulatorNeg = std::min(_detectorAccumulatorNeg + error + _accDrift, 0.0);
    if (_detectorAccumulatorPos > _alarmThreshold || _detectorAccumulatorNeg < -_alarmThreshold)
    {
        if (trace)
            webrtc::Trace::Add(webrtc::kTraceDebug, webrtc::kTraceVideoCoding, webrtc::QXMId(_id, _receiverId),
                               "g1=%f g2=%f alarm=1", _detectorAccumulatorPos, _detectorAccumulatorNeg);
        _detectorAccumulatorPos = _detectorAccumulatorNeg = 0;
        return true;
    }
    if (trace)
        webrtc::Trace::Add(webrtc::kTraceDebug, webrtc::kTraceVideoCoding, webrtc::QXMId(_id, _receiverId),
                           "g1=%f g2=%f alarm=0", _detectorAccumulatorPos, _detectorAccumulatorNeg);
    return false;
}
