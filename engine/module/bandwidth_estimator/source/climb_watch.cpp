#include "climb_watch.h"

#include <algorithm>
#include <cmath>

void QxsClimbWatch::OnRoundTrip(unsigned long rtt, bool clean, long long now)
{
    if (rtt == 0)
        return;
    if (clean)
        _own = _own == 0 ? rtt : std::min(_own, rtt);
    _queue = _own != 0 && rtt > _own ? rtt - _own : 0;
    _recent = _last_at != 0 && now - _last_at <= kOneMomentMs ? std::max(_recent, _queue) : _queue;
    _last_at = now;
    // The sound's report that comes with the video's that climbed tells of
    // the link before the climb.
    _stops = _climb_at != 0 && now - _climb_at > kOneMomentMs && _queue >= kStopQueueMs &&
             _queue >= _queue_at_climb + kGrownMs;
}

void QxsClimbWatch::Rebase(unsigned long rtt)
{
    _own = rtt;
    _queue = 0;
    _recent = 0;
    _queue_at_climb = 0;
    _stops = false;
}

void QxsClimbWatch::ClimbStarted(long long now)
{
    _climb_at = now;
    _queue_at_climb = _queue;
    _stops = false;
}

void QxsClimbWatch::ClimbFailed(unsigned long reached, long long now)
{
    _failed = _failed == 0 || now - _failed_at > kFailedForMs ? reached : std::min(_failed, reached);
    _failed_at = now;
    _climb_at = 0;
    _stops = false;
}

unsigned long QxsClimbWatch::Bound(unsigned long from, unsigned long next, long long now,
                                   long long interval_ms, unsigned long other_way, unsigned long voice) const
{
    const unsigned long failed = now - _failed_at > kFailedForMs ? 0 : _failed;
    // What the link is likely to carry: below the climb that failed (the
    // link lies between the rate carried and it: halfway, by ratio), and
    // the other way's link less the sound.
    unsigned long likely = 0;
    if (failed != 0 && from < failed)
        likely =
            static_cast<unsigned long>(std::sqrt(static_cast<double>(from) * static_cast<double>(failed)));
    const unsigned long room = other_way / 100 * kOtherWayPercent;
    if (other_way != 0 && room > voice)
        likely = likely == 0 ? room - voice : std::min(likely, room - voice);
    if (likely == 0 && failed == 0)
        return next;
    // Past it only by a step whose excess queues `kProbeQueueMs` over the
    // interval, were the link just what is sent now.
    const double probe = 1.0 + static_cast<double>(kProbeQueueMs) /
                                   static_cast<double>(std::max<long long>(interval_ms, 1000));
    const unsigned long probed =
        _recent >= kHoldQueueMs ? from : static_cast<unsigned long>(static_cast<double>(from) * probe);
    return std::min(next, std::max(likely, probed));
}
