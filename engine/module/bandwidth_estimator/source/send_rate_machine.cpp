#include "send_rate_machine.h"

#include <algorithm>
#include <cmath>

#include "com_trace.h"

namespace
{
constexpr unsigned long kLowestSendRate = 65536;
// A queue this much shorter than the one a cut answered is draining.
constexpr unsigned long kDrainingMs = 30;
// Reports this much later than usual (and at least `kGapExtraMs`) mean
// they stopped for a while: an outage.
constexpr double kGapFactor = 1.7;
constexpr long long kGapExtraMs = 2500;
// After a cut, a report that finds the rate still above what gets through
// cuts again when that lowers the rate below this share of it: less is the
// tail of the queue the cut answered.
constexpr unsigned long kRecutPercent = 90;
// A report of less than this share of the rate sent is the encoder's, not
// the link's.
constexpr unsigned long kRateSentPercent = 60;
// After a cut, a link that carried this much more than we now send drains
// the queue.
constexpr unsigned long kDrainsPercent = 5;
// After a climb that filled a queue, the rate settles this far below the
// rate the climb started from.
constexpr unsigned long kSettleAfterProbePercent = 5;

unsigned long RateK(unsigned long rate)
{
    return rate >> 10;
}
} // namespace

const char* QxsSendRateMachine::Name(State s)
{
    switch (s)
    {
    case State::kStart:
        return "start";
    case State::kSteady:
        return "steady";
    case State::kRecovering:
        return "recovering";
    case State::kDecreased:
        return "decreased";
    case State::kOutage:
        return "outage";
    }
    return "?";
}

QxsSendRateMachine::QxsSendRateMachine(unsigned long start_rate, unsigned long max_rate)
    : _rate(std::max(start_rate, kLowestSendRate)), _max_rate(max_rate)
{
}

void QxsSendRateMachine::SetMaxRate(unsigned long max_rate)
{
    _max_rate = max_rate;
    _rate = std::clamp(_rate, kLowestSendRate, std::max(Ceiling(), kLowestSendRate));
}

unsigned long QxsSendRateMachine::Ceiling() const
{
    return _limit != 0 ? std::min(_limit, _max_rate) : _max_rate;
}

QxsSendRateMachine::Signals QxsSendRateMachine::Read(const QxsNetStatInfo& stat, long long now)
{
    Signals s;
    s.now = now;
    s.interval_ms = _last_report != 0 && now > _last_report ? now - _last_report : 0;
    _last_report = now;
    if (s.interval_ms != 0)
    {
        const bool late =
            _usual_interval != 0 &&
            s.interval_ms >
                std::max(static_cast<long long>(kGapFactor * static_cast<double>(_usual_interval)),
                         _usual_interval + kGapExtraMs);
        // Reports that stop after one showed a full queue were lost in it:
        // congestion, not an outage (under a 300 kbit/s cap both ways a
        // report lost there was read as an outage, and the rate stayed at
        // twice the link for 18 s). An outage is a gap with no sign of a
        // queue before it. A cut on a burst of lost pictures shows a queue
        // overflowing too, until the next report that comes tells more.
        const bool shown_full = _last_queue_full || _picture_cut_unread;
        s.gap = late && !shown_full;
        s.lost_in_queue = late && shown_full;
        if (!late)
            _usual_interval =
                _usual_interval == 0 ? s.interval_ms : (3 * _usual_interval + s.interval_ms) / 4;
    }
    s.loss = std::min<unsigned long>(stat._loss, 100);
    s.sent = stat._send_rate;
    s.carried = stat._carried_rate;
    s.carried_since = stat._carried_since;
    s.carried_until = stat._carried_until;
    s.carried_short_kept = stat._carried_short_kept;
    // A queue that counts bytes drops what no longer fits in it and keeps
    // short packets: the sound's (a sound's report a moment before showed it
    // losing under half the video's share) and a frame's last. What got
    // through of the video was then more often its short packets (under a
    // cap of 300 kbit/s both ways the sound lost 11-23 % beside the video's
    // 75-77 %, and 274 kbit/s of video read carried at the packets' mean
    // length, where the link carried 222).
    if (FirstOverflow(s) && _voice_report_at != 0 && now >= _voice_report_at &&
        now - _voice_report_at <= kSameReportsMs && ShortKept(_voice_last_loss, s.loss))
    {
        COM_TRACE_THIS(
            MTRACE_LEVEL_INFO, "[BWEST]:"
                                   << "SendRate"
                                   << ", the sound lost " << _voice_last_loss << " % beside the video's "
                                   << s.loss << " %: the queue kept the short packets, carried "
                                   << RateK(s.carried) << "K->" << RateK(s.carried_short_kept) << "K");
        s.carried = s.carried_short_kept;
    }
    // A round trip repeated to the millisecond is the last one again: none
    // of our sender reports got through since, and it says nothing of now.
    s.fresh_rtt = stat._rtt != 0 && stat._rtt != _last_rtt;
    if (s.fresh_rtt)
    {
        _last_rtt = stat._rtt;
        s.rtt = stat._rtt;
        // The path's own round trip is the smallest a clean report showed;
        // until one has, all of a round trip may be queue (a report that
        // loses may come from under a full one). A modest start overflows
        // only a link too narrow for it, and loses much there: short of
        // lossy loss its round trip is the path's own (over a 150 ms path
        // with 1 % loss the first report's 3 % took the whole 300 ms for
        // the start's queue, and the video cut to 95 kbit/s for the call).
        if (s.loss < kCleanLossPercent || (AtModestStart() && s.loss < kLossyPercent))
            _min_rtt = _min_rtt == 0 ? stat._rtt : std::min(_min_rtt, stat._rtt);
        s.queue_ms = _min_rtt == 0 ? stat._rtt : stat._rtt > _min_rtt ? stat._rtt - _min_rtt : 0;
        // A round trip that jumps from short to long without loss may be a
        // longer path (a route that changed mid-call), which a queue is not:
        // one that fills from under our rate keeps growing or overflows. It
        // is watched for one report more; steady then, without loss, it is
        // the path's own (a 300 ms round trip after a short one was cut
        // from 1,216 to 696 kbit/s with nothing lost).
        const bool steady_loss_free = s.loss < kCleanLossPercent && !s.lost_in_queue && !s.gap;
        if (s.gap)
            _path_watch_rtt = 0;
        else if (_path_watch_rtt != 0)
        {
            const unsigned long watched = _path_watch_rtt;
            const bool first_step = _path_watch_first;
            _path_watch_rtt = 0;
            _path_watch_first = false;
            if (steady_loss_free && std::max(stat._rtt, watched) - std::min(stat._rtt, watched) < kDrainingMs)
            {
                RebasePath(std::min(stat._rtt, watched));
                s.queue_ms = stat._rtt - _min_rtt;
                s.path_changed = true;
            }
            // A jump straight from short that grows again without loss may
            // have been the first part of a longer path, however much of it
            // the report that straddled the change showed (1, 151, then
            // 299 ms of a path grown by 300): the second step is watched
            // the same way, and only a third that grows is a queue.
            else if (first_step && steady_loss_free && stat._rtt > watched)
            {
                _path_watch_rtt = stat._rtt;
                s.path_watch = true;
            }
        }
        // A report whose round trip straddles the change shows half of it
        // first (151 ms, then 299, of a path grown by 300 ms): a jump from
        // short in two loss-free readings is watched too.
        else if (_min_rtt != 0 && steady_loss_free && s.queue_ms >= kQueueMs &&
                 (_last_queue_ms < kShortQueueMs || _jumped_from_short) && !_last_queue_full)
        {
            _path_watch_rtt = stat._rtt;
            _path_watch_first = _last_queue_ms < kShortQueueMs;
            s.path_watch = true;
        }
        _jumped_from_short = steady_loss_free && s.queue_ms >= kShortQueueMs && s.queue_ms < kQueueMs &&
                             _last_queue_ms < kShortQueueMs;
        s.grown_ms = s.queue_ms > _last_queue_ms ? s.queue_ms - _last_queue_ms : 0;
        s.fallen_ms = s.queue_ms < _last_queue_ms ? _last_queue_ms - s.queue_ms : 0;
    }
    _video_clear_at = s.fresh_rtt && _min_rtt != 0 && s.queue_ms < kShortQueueMs / 2 ? now : 0;
    // A queue the sound's report showed beside the video's last report (the
    // same moment: baresip sends them together) is of that moment; this
    // report, a fresh round trip without a queue, is of a later one (after a
    // 400 kbit/s cap lifted, 158 ms of the sound's queue beside a video
    // report without a round trip held the climb past the next one, whose
    // round trip was clean, and the rate was back only 16 s after the lift).
    // So is one the sound reported a moment before this report: the pair
    // comes in either order, and the sound's round trip is of an older
    // sender report of its own (after a 400 kbit/s cap lifted, 173 ms of it
    // came 0.2 ms before the video's clean 11 ms, held the climb for a
    // report, and the rate was not back within 15 s of the lift).
    const bool trouble_just_before =
        _voice_trouble_at != 0 && now >= _voice_trouble_at && now - _voice_trouble_at <= kSameReportsMs;
    if (_video_clear_at != 0 && (_voice_trouble_paired || trouble_just_before))
        _voice_trouble_at = 0;
    if (s.gap)
    {
        // The report that ends an outage counts the outage's loss, and its
        // round trip may be from before it: it is no reading of the link.
        _last_lossy = false;
        _last_queue_long = false;
        _last_queue_rising = false;
        return s;
    }
    // A queue stands: it overflows, or two fresh round trips in a row show
    // it long or growing.
    const bool queue_long = s.fresh_rtt && s.queue_ms >= kQueueMs;
    const bool queue_rising = s.fresh_rtt && s.queue_ms >= ShortQueue() && s.grown_ms >= kDrainingMs;
    const bool overflowing = s.fresh_rtt && s.queue_ms >= kShortQueueMs && s.loss >= kCleanLossPercent;
    s.congested =
        overflowing ||
        (!s.path_watch && ((queue_long && _last_queue_long) || (queue_rising && _last_queue_rising))) ||
        (s.lost_in_queue && !(s.fresh_rtt && s.queue_ms < kShortQueueMs));
    const bool lossy_now = s.loss >= kLossyPercent;
    s.lossy = !s.congested && lossy_now && _last_lossy;
    // On a link shown to lose on its own, loss short of lossy is its own,
    // not ours.
    const unsigned long clean_below = _own_loss ? kLossyPercent : kCleanLossPercent;
    s.clean = s.loss < clean_below && !(s.fresh_rtt && s.queue_ms >= ShortQueue());
    if (s.fresh_rtt)
    {
        _last_queue_long = queue_long;
        _last_queue_rising = queue_rising;
        _last_queue_full = queue_long || overflowing;
    }
    _last_lossy = lossy_now;
    if (s.fresh_rtt)
        _last_queue_ms = s.queue_ms;
    return s;
}

QxsSendRateMachine::Signals QxsSendRateMachine::ReadVoice(const VoiceReport& r, long long now)
{
    Signals s;
    s.now = now;
    s.voice = true;
    s.voice_rate = r.send_rate != 0 ? r.send_rate : kVoiceRateGuess;
    s.sent = _rate;
    // The loss since the last voice report, by its sequence numbers when
    // it covers enough of them (the block's fraction is of the far end's
    // own interval, which may not be the one between the reports we read).
    s.loss = std::min<unsigned long>(r.loss, 100);
    if (_voice_seq_known)
    {
        const unsigned long expected = (r.highest_seq - _voice_highest) % 0x100000000UL;
        const long long lost =
            static_cast<long long>(r.cumulative_lost) - static_cast<long long>(_voice_lost);
        if (expected >= kFewestPacketsRead && expected < 0x80000000UL)
            s.loss = lost <= 0 ? 0
                               : static_cast<unsigned long>(
                                     std::min<long long>(100, lost * 100 / static_cast<long long>(expected)));
    }
    _voice_seq_known = true;
    _voice_highest = r.highest_seq;
    _voice_lost = r.cumulative_lost;
    _voice_rate = s.voice_rate;
    _voice_last_loss = s.loss;
    _voice_report_at = now;
    // A round trip within a millisecond of the last is the last one again:
    // no sender report of the sound's got through since, and the far end's
    // report measured the same one with its wait since counted out, to the
    // millisecond either way (142 then 143 ms, 5 s after a cap lifted, held
    // the climb that would have found the link wider back a report).
    s.fresh_rtt =
        r.rtt != 0 && (_voice_last_rtt == 0 || r.rtt > _voice_last_rtt + 1 || r.rtt + 1 < _voice_last_rtt);
    if (s.fresh_rtt)
    {
        _voice_last_rtt = r.rtt;
        s.rtt = r.rtt;
        if (s.loss < kCleanLossPercent)
            _voice_min_rtt = _voice_min_rtt == 0 ? r.rtt : std::min(_voice_min_rtt, r.rtt);
        const unsigned long base = VoiceBase();
        s.queue_ms = base != 0 && r.rtt > base ? r.rtt - base : 0;
        s.grown_ms = s.queue_ms > _voice_last_queue ? s.queue_ms - _voice_last_queue : 0;
        s.fallen_ms = s.queue_ms < _voice_last_queue ? _voice_last_queue - s.queue_ms : 0;
        _voice_last_queue = s.queue_ms;
    }
    s.jitter = r.jitter;
    s.rx_jitter = r.rx_jitter;
    if (r.rx_link_kbps != 0)
        _rx_link_kbps = r.rx_link_kbps;
    {
        const unsigned long base = VoiceBase();
        const bool clear =
            base != 0 && r.rtt != 0 && r.rtt <= base + kShortQueueMs / 2 && s.loss < kCleanLossPercent;
        if (r.rx_link_kbps != 0 && r.rx_link_kbps < kNarrowOtherWayKbps)
            _rx_narrow_seen = true;
        _rx_wide_clear = r.rx_link_kbps >= kNarrowOtherWayKbps && clear ? _rx_wide_clear + 1 : 0;
    }
    const bool narrow_other_way = r.rx_link_kbps != 0 && r.rx_link_kbps < kNarrowOtherWayKbps;
    const bool jittery_path =
        r.rx_jitter >= kNarrowJitterMs && r.rtt < kStandingQueueRttMs && !narrow_other_way;
    s.narrow = r.jitter >= kNarrowJitterMs && !(jittery_path && r.jitter <= kSelfMadeShare * r.rx_jitter);
    // At the modest start, or with the video's report whose climb out of
    // it this one came with (it tells of the link before the climb), a
    // narrow link or a queue the start alone filled says the link carries
    // no climb: the video keeps the start for the call (a later report's
    // jitter fell to 1-2 ms over 300 kbit/s, and the climb it let through
    // overflowed the link).
    if ((s.narrow || (!jittery_path && s.fresh_rtt && s.queue_ms >= kShortQueueMs && _path_watch_rtt == 0)) &&
        (AtModestStart() || FirstClimbJustMade(now)))
        _narrow_link = true;
    // The sound's jitter says our frames hold a link, not how wide it is:
    // while the far end's frames come to us over a link of moderate width
    // (one way's narrowness alone shows the other way wide), that link
    // bounds the climb (see QxsClimbWatch) and the start is not kept unless
    // the bound leaves it no room (on a steady 1 Mbit/s link whose one
    // queue baresip's video shared, 7-11 ms of the sound's jitter, with
    // baresip's frames over 937-1003 kbit/s, held the video at its start for
    // the call). Not while the report shows a queue.
    const unsigned long other_way = static_cast<unsigned long>(r.rx_link_kbps) * 1000;
    const unsigned long voice = _voice_rate != 0 ? _voice_rate : kVoiceRateGuess;
    const bool bounded = r.rx_link_kbps != 0 && r.rx_link_kbps < kBoundedOtherWayKbps &&
                         other_way / 100 * QxsClimbWatch::kOtherWayPercent >=
                             voice + (_start_rate != 0 ? _start_rate : _rate) / 2 * 3 &&
                         !(s.fresh_rtt && s.queue_ms >= kShortQueueMs / 2);
    if (_narrow_link && (AtModestStart() || FirstClimbJustMade(now)) && bounded)
    {
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                              << "SendRate"
                                              << ", the sound's jitter is " << r.jitter
                                              << " ms, the far end's "
                                              << "frames over " << r.rx_link_kbps
                                              << " kbit/s: that link bounds the climb from the start");
        _narrow_link = false;
    }

    // A queue stands in the uplink (loss alone may be a lossy link's).
    s.congested = s.fresh_rtt && s.queue_ms >= ShortQueue();
    s.clean = s.loss < kCleanLossPercent && !(s.fresh_rtt && s.queue_ms >= ShortQueue() / 2);
    // A queue the video's report of the same moment does not show (a fresh
    // round trip of its own, no queue) is the sound's older sender report's:
    // baresip's sound reported the 520 ms a lifted cap had queued beside the
    // video's clean 17 ms, and held the climb back for the next report.
    const bool video_clear = _video_clear_at != 0 && now - _video_clear_at <= kSameReportsMs;
    // Nor does the tail of one that drains, short of long and 30 ms or more
    // shorter than at the sound's last report: after a 400 kbit/s cap lifted,
    // 71 ms of it, down from 449, held the climb that would have found the
    // link wider back for a report, and the rate was back 16 s after the lift.
    const bool draining = s.fresh_rtt && s.queue_ms < kQueueMs && s.fallen_ms >= kDrainingMs;
    if (s.congested && !video_clear && !draining)
    {
        _voice_trouble_at = now;
        _voice_trouble_paired = _last_report != 0 && now - _last_report <= kSameReportsMs;
    }
    else if (s.clean || video_clear || draining)
        _voice_trouble_at = 0;
    return s;
}

unsigned long QxsSendRateMachine::VoiceBase() const
{
    // The path is the same far host's as the video's: the smallest round
    // trip either stream showed clean (the sound's first report may come
    // from under a queue the video's start filled); with neither, 0, and a
    // round trip alone is no queue.
    return _voice_min_rtt != 0 && _min_rtt != 0 ? std::min(_voice_min_rtt, _min_rtt)
                                                : _voice_min_rtt + _min_rtt;
}

unsigned long QxsSendRateMachine::VoiceShare(const Signals& s) const
{
    // A full queue drops what it cannot hold of both streams alike: what
    // got through of both, less the sound's own rate.
    const unsigned long total = (s.sent + s.voice_rate) / 100 * (100 - s.loss);
    return total > s.voice_rate ? total - s.voice_rate : 0;
}

unsigned long QxsSendRateMachine::VideoRoom(const Signals& s, unsigned long share, long long now) const
{
    // (A start sent whole into a full queue takes a margin of its own.)
    if (s.voice || s.loss < kCleanLossPercent || _state == State::kStart)
        return share;
    // A queue that overflows drops the sound's packets too: what the link
    // carried in all is the video's share and what got through of the
    // sound, and the video's room is that less all the sound sends. The
    // sound's loss is its own report's of the same moment, or else no more
    // than the video's (under a 300 kbit/s cap the video's share read
    // 237-260 kbit/s where the sound left it 220, and the climb back there
    // and the probe past it overfilled the link).
    const bool paired = _voice_report_at != 0 && now - _voice_report_at <= kSameReportsMs;
    return ShareLessSound(share, paired ? std::min(_voice_last_loss, s.loss) : s.loss);
}

unsigned long QxsSendRateMachine::ShareLessSound(unsigned long share, unsigned long voice_loss) const
{
    const unsigned long voice = _voice_rate != 0 ? _voice_rate : kVoiceRateGuess;
    const unsigned long lost = voice / 100 * voice_loss;
    return std::max(share > lost ? share - lost : 0, share / 2);
}

unsigned long QxsSendRateMachine::Delivered(const Signals& s) const
{
    if (s.voice)
        return VoiceShare(s);
    // What the packets the report covers (from the last report's highest
    // sequence number to this one's), less those it says were lost, carried
    // over the time between their sends; a queue that grew meanwhile
    // without loss took longer to deliver them.
    if (s.carried != 0)
    {
        // One that overflows took as long to deliver them as the far end
        // took between its two reports (each sent as the last of them came
        // in): about the time between their arrivals here. Over their send
        // times, a queue that filled within the span shows more than the
        // link carries: under a cap of 300 kbit/s both ways, 264 kbit/s of
        // video sent over 4.4 s reached the far end over 5 s, where the link
        // left the video 214 with its headers, and the cut from that
        // reading held the video at the cap. (Its round trip lags: it was
        // measured on an older sender report.) A report that came late, its
        // way back queued, reads no lower than half.
        if (s.loss >= kCleanLossPercent)
        {
            const long long span = s.carried_until - s.carried_since;
            if (s.interval_ms == 0 || s.carried_until == 0 || span <= 0 || span >= s.interval_ms)
                return s.carried;
            return std::max(
                static_cast<unsigned long>(static_cast<long long>(s.carried) * span / s.interval_ms),
                s.carried / 2);
        }
        if (s.interval_ms == 0 || s.grown_ms == 0)
            return s.carried;
        const long long grown = std::min<long long>(s.grown_ms, s.interval_ms);
        return static_cast<unsigned long>(static_cast<long long>(s.carried) * s.interval_ms /
                                          (s.interval_ms + grown));
    }
    // Without it: the loss is a share of what was sent, which may be above the rate
    // for a moment (the encoder follows a cut within a frame or two).
    const unsigned long sent = s.sent != 0 ? s.sent : _rate;
    // What got through: a queue that overflows drops what the link cannot
    // carry; one that fills without loss holds back its growth over the
    // interval.
    unsigned long delivered = sent;
    if (s.loss >= kCleanLossPercent)
    {
        delivered = sent / 100 * (100 - s.loss);
    }
    else if (s.interval_ms != 0 && s.grown_ms != 0)
    {
        const long long grown = std::min<long long>(s.grown_ms, s.interval_ms);
        delivered = static_cast<unsigned long>(static_cast<long long>(sent) * s.interval_ms /
                                               (s.interval_ms + grown));
    }
    return delivered;
}

unsigned long QxsSendRateMachine::CutRate(const Signals& s) const
{
    const unsigned long delivered = Delivered(s);
    // A queue that overflows drops the call's sound beside the video, and
    // what got through of the video took the share the sound lost: the cut
    // leaves it half the loss at least (under a 400 kbit/s cap, 407 kbit/s
    // of video got through while half of the sound was lost, and a cut of
    // 21 % for the queue's length left the two together above the cap).
    const unsigned long margin = std::max(
        std::min<unsigned long>(kMarginPercent + (s.queue_ms > kQueueMs ? (s.queue_ms - kQueueMs) / 25 : 0),
                                kMaxMarginPercent),
        LossMargin(s));
    const unsigned long next = delivered / 100 * (100 - margin);
    return std::min(next, _rate / 100 * 95);
}

unsigned long QxsSendRateMachine::LossMargin(const Signals& s) const
{
    return std::min<unsigned long>(s.loss / 2, kMaxMarginPercent);
}

unsigned long QxsSendRateMachine::SettleMargin(const Signals& s) const
{
    // Towards a peer that reports every few seconds, the part of an
    // overflow's margin that leaves the sound what it lost beside the video
    // is no queue's to drain: it lasts. A settle too high shows there only
    // a report later, and under a far end's queue, which reads as the
    // path's own, it stands. (Under a cap of 300 kbit/s both ways the
    // settle's step took the cut from 174 to 200 kbit/s, and held the video
    // at 94 % of what the link left it; every run that held it above 91 %,
    // 4 of 30, had settled so.)
    if (s.interval_ms < kLongIntervalMs || s.loss < kCleanLossPercent)
        return kSettleMarginPercent;
    return std::max(kSettleMarginPercent, LossMargin(s));
}

unsigned long QxsSendRateMachine::LossyRate(const Signals& s) const
{
    const unsigned long from = s.sent != 0 ? std::min(s.sent, _rate) : _rate;
    // Every packet of a frame is a chance to lose it: the rate steps down by
    // twice the loss, to a quarter of the maximum at the lowest. Never
    // further than the margin of a cut below what got through: loss whose
    // queue the round trip does not show yet may be a full one, and what
    // got through of it is what the link carries.
    const unsigned long stepped =
        std::max(_max_rate / 4, from / 100 * (100 - std::min<unsigned long>(2 * s.loss, 50)));
    // Of packets sent before the last cut too, when the link carried less
    // of them than we now send: a cap's, not a lossy link's, and its queue
    // overflows beside the sound, so the margin is a long queue's (under a
    // cap that left the video 525 kbit/s, a report that lost 42 %, carrying
    // 506 kbit/s, of packets mostly sent before a cut to 559, stepped the
    // rate down to 279).
    const unsigned long delivered = Delivered(s);
    if (SpanAfterCut(s))
        return std::max(stepped, std::min(from, delivered / 100 * (100 - kMarginPercent)));
    if (s.carried != 0 && delivered < from)
        return std::max(stepped, delivered / 100 * (100 - kMaxMarginPercent));
    return stepped;
}

unsigned long QxsSendRateMachine::ClimbRate(const Signals& s) const
{
    // By the time the link has been seen clean since the last report (none
    // of it before the last cut), whatever the reports' pace.
    // The first report covers the call's first seconds.
    const long long clean_ms = s.interval_ms == 0 && _state == State::kStart
                                   ? 6000
                                   : std::clamp<long long>(std::min(s.interval_ms, s.now - _cut_at), 0, 6000);
    const unsigned long from = std::max(_rate, _settle_rate);
    // 30 % a second, at most `kClimbPerReport` in one report (a peer that
    // reports every 5 s: a probe too far overflows the queue until the
    // next report).
    const double factor =
        std::min(kClimbPerReport, std::pow(kClimbPerSecond, static_cast<double>(clean_ms) / 1000.0));
    unsigned long next =
        std::max(static_cast<unsigned long>(static_cast<double>(from) * factor), from + 1024);
    // What the link carried at the last congestion is likely what it
    // carries still: the climb goes past it only by a probe sized to the
    // report's interval (what a probe sends too much fills the queue until
    // the next report), and climbs freely again once reports have shown the
    // link carrying more.
    if (_link_estimate != 0)
    {
        const double probe =
            std::min(_probe, std::pow(kProbePerSecond,
                                      static_cast<double>(std::max<long long>(clean_ms, 1000)) / 1000.0));
        // From below it a peer that reports often is taken to it first (the
        // next report, soon, shows whether it is carried); one that reports
        // every few seconds is probed past it in the same step, or the climb
        // spends a whole interval there.
        const unsigned long base = std::max(from, _link_estimate);
        const unsigned long probed = static_cast<unsigned long>(static_cast<double>(base) * probe);
        next = std::min(
            next, std::max(from < _link_estimate && clean_ms < kLongIntervalMs ? _link_estimate : probed,
                           from + 1024));
        // While a far end's queue is the path's own, a probe only fills our
        // own queue behind it (the lift shows as that round trip falling):
        // the climb settles below what got through instead (under a cap of
        // 300 kbit/s both ways, probes there to 212 and 229 kbit/s, each
        // cut back once the sound's queue grew, held the video at 95 % of
        // what the link left it), and no further than a long queue's cut
        // below the estimate, or the rate that queue was taken at: the
        // estimate read from the overflow overstates the room (245 kbit/s
        // of it, where the link left the video 214 with its headers, let the
        // climb to 209 hold the video at 96 % of that).
        if (_far_queue_rtt != 0)
            next = std::max(
                std::min({next, _link_estimate / 100 * (100 - kSettleMarginPercent),
                          std::max(_far_queue_rate, _link_estimate / 100 * (100 - kMaxMarginPercent))}),
                _rate);
    }
    if (_link_estimate == 0)
        next = std::max(next, _resume_rate);
    // Into the unknown (no estimate bounds it: a climb that failed on lost
    // pictures or the sound's queue, or none yet), no further than the
    // link is likely to carry, past it by a step the queue can take (see
    // QxsClimbWatch); not on the way back to the rate carried before a
    // congestion.
    const unsigned long bound =
        _climb_watch.Bound(from, next, s.now, std::max(s.interval_ms, clean_ms), _rx_link_kbps * 1000,
                           _voice_rate != 0 ? _voice_rate : kVoiceRateGuess);
    if (_link_estimate == 0)
        next = std::max(std::min(next, bound), std::min(next, _resume_rate));
    return std::min(next, Ceiling());
}

QxsSendRateMachine::Decision QxsSendRateMachine::StartCut(const Signals& s) const
{
    // The first reports come from under the queue the start filled: its
    // smallest round trip is not known yet, and all of it counts as queue.
    // A start sent whole that overflowed it (most of it lost) counts its
    // loss in packets, and an overflowing queue keeps a frame's small
    // packets more often than its full ones: fewer bytes got through than
    // the loss says, and its margin starts at twice the lasting one. The
    // queue must drain before the next report, seconds away, while the
    // call's sound keeps its place: the rate drains it at half the rate it
    // settles at.
    const unsigned long rtt = s.fresh_rtt ? s.rtt : 0;
    const unsigned long sent = s.sent != 0 ? s.sent : _rate;
    const bool overflow = sent >= _rate / 2 && s.loss >= kStartOverflowLoss;
    const unsigned long base = overflow ? 2 * kMarginPercent : kMarginPercent;
    const unsigned long margin =
        std::min<unsigned long>(base + (rtt > kQueueMs ? (rtt - kQueueMs) / 25 : 0), kStartMaxMarginPercent);
    const unsigned long settle = std::min(Delivered(s) / 100 * (100 - margin), _rate);
    if (overflow)
        return {State::kDecreased, settle / 2, "the start overflowed the link's queue", settle, true};
    return {State::kDecreased, settle, "the start rate was not carried", settle, true};
}

bool QxsSendRateMachine::ClimbAllowed(const Signals& s) const
{
    // Below the ceiling, a rate in use (only it shows what the link
    // carries), no queue showing, however short (the link is near full),
    // and a while after the last cut: a link that just carried less is not
    // probed at once.
    // Nor while the sound's last report showed a queue or loss, nor from a
    // modest start while its jitter says the link is narrow.
    return _rate < Ceiling() && !(s.sent != 0 && s.sent < _rate / 2) &&
           !(s.fresh_rtt && s.queue_ms >= ShortQueue() / 2) && HoldOver(s) &&
           !(_voice_trouble_at != 0 && s.now - _voice_trouble_at < kVoiceTroubleMs) &&
           !(AtModestStart() && _narrow_link);
}

bool QxsSendRateMachine::AtModestStart() const
{
    if (_limited)
        return false;
    return _start_rate != 0 ? _rate <= _start_rate : _state == State::kStart && _rate < Ceiling();
}

bool QxsSendRateMachine::FirstClimbJustMade(long long now) const
{
    return _state == State::kRecovering && _start_rate != 0 && !_limited && _before_climb != 0 &&
           _before_climb <= _start_rate && _before_climb < _rate && now - _last_report < kSameReportsMs;
}

bool QxsSendRateMachine::SpanAfterCut(const Signals& s) const
{
    // Three quarters of the time the report's packets were sent over.
    return s.carried != 0 && (_cut_at == 0 || 4 * (s.now - _cut_at) >= 3 * (s.now - s.carried_since));
}

unsigned long QxsSendRateMachine::ShortQueue() const
{
    return _far_queue_rtt != 0 ? kQueueMs : kShortQueueMs;
}

bool QxsSendRateMachine::FarEndsQueue(const Signals& s) const
{
    const unsigned long sent = s.sent != 0 ? std::min(s.sent, _rate) : _rate;
    const bool all_carried = s.carried == 0 || s.carried >= sent / 100 * kCarriedAllPercent;
    const bool narrow_way_back = _rx_link_kbps != 0 && _rx_link_kbps < kNarrowOtherWayKbps;
    // It stands: no shorter than at the cut, or no longer falling two
    // reports after it.
    const bool stands =
        s.queue_ms + kDrainingMs >= _queue_at_cut || (_reports_since_cut >= 2 && s.fallen_ms < kDrainingMs);
    return s.fresh_rtt && s.queue_ms >= kShortQueueMs && stands && s.loss < kCleanLossPercent &&
           !s.lost_in_queue && all_carried && narrow_way_back;
}

void QxsSendRateMachine::RebasePath(unsigned long rtt)
{
    COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                          << "SendRate"
                                          << ", the path's own round trip is " << rtt << " ms, not "
                                          << _min_rtt);
    _min_rtt = rtt;
    _climb_watch.Rebase(rtt);
    // The sound's queue is read from the same path: what it showed was of
    // the old one.
    _voice_min_rtt = 0;
    _voice_last_queue = 0;
    _voice_trouble_at = 0;
    _last_queue_long = false;
    _last_queue_rising = false;
    _last_queue_full = false;
}

bool QxsSendRateMachine::HoldOver(const Signals& s) const
{
    return _cut_at == 0 || s.now - _cut_at >= _hold_ms;
}

// The signal first, then the state it finds (an outage is judged from the
// state before it).
QxsSendRateMachine::Decision QxsSendRateMachine::Decide(const Signals& s, long long now) const
{
    const State from = From();
    if (s.gap)
        return {State::kOutage, _rate, "reports stopped for a while: an outage, not congestion"};
    if (s.picture_loss)
        return DecideLostPictures();
    if (s.voice)
        return DecideVoice(s, now);
    switch (from)
    {
    case State::kStart:
        return DecideStart(s);
    case State::kDecreased:
        return DecideDecreased(s, now);
    case State::kSteady:
    case State::kRecovering:
    case State::kOutage:
        return DecideCarried(s);
    }
    return Stay();
}

// A burst of the far end's requests for pictures it lost.
QxsSendRateMachine::Decision QxsSendRateMachine::DecideLostPictures() const
{
    // The far end loses our pictures in a burst: a queue overflows now,
    // a report's interval before the report can show it. Once cut, the
    // reports judge the cut. Not before the first report (a call's start
    // asks for its first picture), in an outage, on a link shown to lose
    // on its own, nor while a queue of the far end's is the path's own:
    // there pictures are lost whatever our rate.
    if (!_first_read || _state == State::kOutage || _own_loss || _lossy_link || _pictures_lost_anyway ||
        _far_queue_rtt != 0)
        return {_state, _rate, "unchanged"};
    const unsigned long voice = _voice_rate != 0 ? _voice_rate : kVoiceRateGuess;
    const auto burst_cut = [&](unsigned long rate) {
        const unsigned long both = (rate + voice) / 100 * kPictureLossCutPercent;
        return both > voice ? both - voice : 0;
    };
    if (_state == State::kDecreased)
    {
        // After a cut on lost pictures the reports judge it. After a
        // cut of another's (the sound's, a queue's) that could show, the
        // far end still losing pictures says the link carries less than
        // that cut left: the burst's cut of the rate before the
        // congestion (a 400 kbit/s cap that fell while the rate stood at
        // 380 after the sound's cut was otherwise left to the next
        // report, seconds later).
        if (_picture_cut_at != 0 || burst_cut(_congestion_from) >= _rate)
            return {_state, _rate, "unchanged"};
        const unsigned long cut = burst_cut(_congestion_from);
        Decision d{State::kDecreased, cut / 2, "the far end loses pictures after the cut", cut};
        d.picture_cut = true;
        return d;
    }
    // Since a climb, the climb overflowed, or the link fell under it:
    // the queue drains no slower than a burst's cut drains it, and the
    // rate settles below the rate before the climb, where the reports
    // judge it (cut only below the rate before a climb from 1 Mbit/s,
    // a 400 kbit/s cap that fell in it kept the queue full until the
    // next report, 5 s later).
    const bool climbed = _state == State::kRecovering && _before_climb != 0 && _before_climb < _rate;
    if (climbed)
    {
        Decision d{State::kDecreased,
                   std::min(burst_cut(_rate) / 2, _before_climb / 100 * (100 - kMarginPercent)),
                   "the far end loses pictures since the climb",
                   _before_climb / 100 * (100 - kSettleAfterProbePercent)};
        d.picture_cut = true;
        return d;
    }
    // What goes onto the link is the video and the sound together: the
    // cut is of both, and the sound keeps its rate. The queue is full at
    // the cut, and the far end's requests are answered with key frames
    // while it drains: it drains at half the rate it settles at until a
    // report can show the cut (cut to the settle at once, a 400 kbit/s
    // queue that overflowed stood full for a second more behind the key
    // frames, and the sound lost 30 % of its packets in that second).
    const unsigned long cut = burst_cut(_rate);
    Decision d{State::kDecreased, cut / 2, "the far end loses pictures in a burst", cut};
    d.picture_cut = true;
    return d;
}

// The sound's report.
QxsSendRateMachine::Decision QxsSendRateMachine::DecideVoice(const Signals& s, long long now) const
{
    const State from = From();
    const Decision stay = Stay();
    // The sound's report (between the video's from a peer that reports
    // its streams apart; baresip's comes with the video's). A climb it shows
    // filling the queue, or losing from under one, filled the uplink:
    // back below the rate before the climb (and below what the link
    // carried less the sound when it loses), settling just under it
    // once drained. A start it shows losing is left to the video's own
    // first report, whose cut drains the start's queue at half the rate
    // it settles at (a cut on the sound's report before it, to what got
    // through of a queue not yet overflowing, left the start's queue
    // standing for 10 s). A queue it shows after a cut is left to
    // the video's own reports, which tell a queue that drains from one
    // that stands (the sound's report after a cut shows the queue the
    // cut answered). Loss without a queue may be a lossy link's, and a
    // clean voice report moves nothing (the climb waits for the
    // video's own).
    // A report that comes with the video's that climbed (baresip sends
    // the two together) tells of the link before the climb: its queue
    // is none that the climb filled (after a cap both ways lifted, the
    // climb back to 1.2 Mbit/s was cut back to 137 kbit/s on the
    // sound's report 95 ms after it, of 79 ms of the queue before).
    const bool climbed = from == State::kRecovering && _before_climb != 0 && _before_climb < _rate &&
                         now - _climb_at > kSameReportsMs;
    // The climb out of a modest start, with the sound's report that
    // came with the video's saying the link is narrow (read above):
    // back to the start rate before the bigger frames fill it.
    if (FirstClimbJustMade(now) && _narrow_link)
        return {State::kSteady, _before_climb, "the sound says the link is narrow: back to the start"};
    // A jump of the round trip the video's report watches (a longer
    // path, perhaps) is the same in the sound's.
    const bool probed_past = _link_estimate != 0 && _rate > _link_estimate;
    const bool filling = s.congested && s.grown_ms >= kDrainingMs && (_path_watch_rtt == 0 || probed_past);
    const bool losing = s.loss >= kCleanLossPercent;
    const bool watched = s.climb_queue && (_path_watch_rtt == 0 || probed_past);
    if (climbed && (filling || watched || (losing && s.congested)))
    {
        const unsigned long back = losing ? std::min(_before_climb, CutRate(s)) : _before_climb;
        return {State::kDecreased, back / 100 * (100 - kMarginPercent),
                losing ? "the sound loses since the climb" : "the sound's queue grows since the climb",
                back / 100 * (100 - kSettleAfterProbePercent), true};
    }
    return stay;
}

// A video report at the start.
QxsSendRateMachine::Decision QxsSendRateMachine::DecideStart(const Signals& s) const
{
    const Decision stay = Stay();
    // The start rate is a guess until a report shows it carried. A
    // modest one (below the ceiling: the uplink is not known yet) is
    // no guess that fills the link: loss without a queue beside it is
    // the link's own (a lossy link keeps at least a quarter of the
    // maximum, as lasting loss does, unless the link is narrow), and a
    // clean first report climbs at once, unless the jitter says the
    // link is narrow.
    const bool modest = AtModestStart();
    const bool narrow = _narrow_link;
    const bool queue = s.fresh_rtt && s.queue_ms >= kShortQueueMs;
    if (s.congested || (s.loss >= kCleanLossPercent && !(modest && !queue)))
        return StartCut(s);
    // Up to that floor it is a climb: the sound's report that comes
    // with this one may take it back.
    if (s.loss >= kCleanLossPercent)
    {
        Decision d{narrow || _rate >= _max_rate / 4 ? State::kSteady : State::kRecovering,
                   narrow ? _rate : std::max(_rate, _max_rate / 4),
                   "the modest start loses without a queue: the link's own loss"};
        d.own_loss = true;
        return d;
    }
    if (s.clean && modest && ClimbAllowed(s))
        return {State::kRecovering, ClimbRate(s), "the modest start is carried: the climb begins"};
    if (s.clean)
        return {State::kSteady, _rate,
                modest && narrow ? "the start rate is carried; the sound says the link is narrow"
                                 : "the start rate is carried"};
    return stay;
}

// A video report after a cut.
QxsSendRateMachine::Decision QxsSendRateMachine::DecideDecreased(const Signals& s, long long now) const
{
    const Decision stay = Stay();
    // Until a report can tell of the lower rate, it tells of the queue
    // the cut answered. One whose packets were sent after the cut (for
    // three quarters of the time they were sent over) tells of the lower
    // rate; without the send times, one a second and the queue's length
    // after the cut. (Before, its loss is the tail of the queue the cut
    // answered, and what got through of a link the lower rate no longer
    // fills tells nothing of what the link carries.)
    // Nor, however its packets were sent, before the queue the cut
    // answered can have crossed the link (a report a second apart 1 s
    // after a cut read the 535 ms still queued as a cut that did not
    // take, cut again, and the video settled at 99 of 225 kbit/s).
    const bool shows_cut = (s.carried != 0 ? SpanAfterCut(s) : true) && now >= _cut_shows_at;
    // A queue the cut did not shorten, without loss, all we sent
    // carried, while the far end's frames cross a narrow link to us:
    // the far end's video keeps it full, and a further cut cannot empty
    // it (under a 300 kbit/s cap both ways, 930 ms of it stood after
    // each cut, and three cuts took the rate to a fifth of the link).
    // The rate stays where what it sent was carried, and that round
    // trip is the path's own.
    if (shows_cut && FarEndsQueue(s))
    {
        Decision d{State::kSteady, std::max(_rate, _settle_rate),
                   "the queue stands without loss, all sent carried: the far end's queue"};
        d.rebase = true;
        return d;
    }
    if (shows_cut && CutRate(s) < _rate / 100 * kRecutPercent)
    {
        // Once a sender report sent after the cut has come back: a
        // queue that is not draining, or loss with a round trip no
        // shorter than at the cut (the queue the cut answered still
        // stands, however long the path), say the cut was not enough.
        // A queue whose loss fell by half since the cut is draining,
        // however slowly its round trip shows it, unless it still
        // stands long two reports and 3 s after the cut.
        const bool still_long = _reports_since_cut >= 2 && s.now - _cut_at >= 3000 && s.queue_ms >= kQueueMs;
        // A long queue that stopped falling stands, however far it fell
        // since the cut (over a 256 kbit/s uplink one that fell from
        // 484 to 330 ms after the cut stood there for 35 s, read as
        // draining).
        // Over two seconds at least: between reports a second apart or
        // less a draining queue may pause (304 then 307 ms half a second
        // later, then 101), and a cut there measured the link at what
        // the lower rate sent.
        const bool stopped = s.queue_ms >= kQueueMs && s.fallen_ms < kDrainingMs && s.interval_ms >= 2000;
        // The link carried more of the report's packets than we now send
        // a second (the queue's backlog among them): it drains, however
        // its round trip and loss show it yet. Cut again there, the
        // report's measure of the link is of the lower rate, not the
        // link (under a 300 kbit/s cap a second cut 1 s after the first
        // took the estimate from 207 to 175 kbit/s, and the video
        // settled at 146 of the 225 the link left it). Not after reports
        // lost in the queue: the one after them spans the queue's whole
        // drain of what was sent before the cut.
        const bool link_drains = !s.lost_in_queue && s.carried != 0 && s.sent != 0 &&
                                 s.carried >= s.sent / 100 * (100 + kDrainsPercent);
        const bool not_draining = s.fresh_rtt && !link_drains &&
                                  (s.queue_ms + kDrainingMs >= _queue_at_cut || stopped) &&
                                  (2 * s.loss >= _loss_at_cut || still_long);
        if (s.congested && not_draining)
            return {State::kDecreased, CutRate(s), "the queue stands after the cut", 0, true};
        // A queue that never went short in three fresh round trips after
        // the cut, and grows again, stands, however it moves between
        // them: the rate fills the link (under a cap of 300 kbit/s both
        // ways, one of 339, 205, 151, 120, 196 ms stood at 185 kbit/s,
        // falling by more than a draining queue's step between each two
        // long readings, and the video held 95 % of what the link left it
        // for 40 s). One that drains, however it pauses, does not grow
        // again. Once after a first cut: a second one that leaves it
        // standing is left to the far end's queue.
        if (!_recut && _stood_since_cut >= kStoodReports && _stood_rose && s.fresh_rtt && !s.lost_in_queue)
            return {State::kDecreased, CutRate(s), "the queue stays after the cut, however it moves", 0,
                    true};
        // Not from a report of far less than the rate sent: the encoder,
        // not yet back up to the rate after the cuts, sent it, and what
        // got through of it tells of that, not of the link (under a
        // 300 kbit/s cap, 107 kbit/s carried of 118 sent at a rate of
        // 279, the tail of the queue before the cut losing 7 %, cut the
        // video to 84 and it settled at 91 of the 225 the link left it).
        const bool rate_sent = s.sent == 0 || s.sent >= _rate / 100 * kRateSentPercent;
        if (s.loss >= kLossyPercent && s.fresh_rtt && !link_drains && rate_sent &&
            s.rtt + kDrainingMs >= _rtt_at_cut)
            return {State::kDecreased, CutRate(s), "the loss goes on after the cut", 0, true};
    }
    // Nor is a report that came early, moments after the cut and before
    // it can show, a loss that lasts (a capped link's overflow read as a
    // lossy link's, then a report 336 ms after its cut, of packets sent
    // before it, halved the rate again, and the one after that cut a
    // third time: 1.1 Mbit/s to 119 kbit/s in 0.8 s under a cap that
    // left the video 225).
    const bool early = !shows_cut && 2 * s.interval_ms < _usual_interval;
    if (s.lossy && !early && LossyRate(s) < _rate)
        return {State::kDecreased, LossyRate(s), "the loss lasts"};
    // A clean report confirms the cut rate; one that is not the first
    // after the cut (the link may have changed since) also climbs.
    // Once drained, the rate settles at what got through less the
    // lasting margin (the deeper cut served to empty the queue).
    if (s.clean && _reports_since_cut >= 2 && ClimbAllowed(s))
        return {State::kRecovering, ClimbRate(s), "the cut rate is carried, clean again"};
    // A report from before the cut can show, with no new round trip,
    // tells of nothing yet.
    // (Nor, after a cut on lost pictures, one whose packets were sent
    // before it: their round trip is fresh, but tells of the overflow.)
    if (s.clean && ((s.fresh_rtt && _picture_cut_at == 0) || now >= _cut_shows_at))
        return {State::kSteady, std::max(_rate, _settle_rate), "the cut rate is carried"};
    return stay;
}

// A video report while the rate is carried or climbs (an outage is judged from the state before it).
QxsSendRateMachine::Decision QxsSendRateMachine::DecideCarried(const Signals& s) const
{
    const State from = From();
    const Decision stay = Stay();
    // A queue that starts to grow once the rate has climbed was filled
    // by the climb: back to the rate before it at once, before a second
    // report confirms what the first one shows; a queue that overflows
    // after a climb, the same. Below it, by the margin of a cut, until
    // the queue drained (a report's interval of a climb too far stands
    // in it), then just under it. (What got through of a climb that
    // overflowed a queue overstates the link: the call's sound lost its
    // share of it.)
    const bool climbed = from == State::kRecovering && _before_climb != 0 && _before_climb < _rate;
    // A jump of the round trip without loss may be a longer path, and is
    // watched, unless the climb probed past what the link carried at the
    // last congestion: then it is the probe's queue.
    const bool probed_past = _link_estimate != 0 && _rate > _link_estimate;
    const bool filling = s.fresh_rtt && s.queue_ms >= ShortQueue() && s.grown_ms >= kDrainingMs &&
                         (!s.path_watch || probed_past);
    const bool watched = s.climb_queue && (!s.path_watch || probed_past);
    if (climbed && (s.congested || filling || watched))
    {
        const unsigned long back = std::min(_before_climb, CutRate(s));
        return {State::kDecreased, std::min(CutRate(s), back / 100 * (100 - kMarginPercent)),
                s.congested ? "the climb overflows a queue"
                : filling   ? "the climb fills a queue"
                            : "the round trip shows the queue the climb makes",
                back / 100 * (100 - kSettleAfterProbePercent), true};
    }
    // A queue long twice but falling fast without loss drains: it is the
    // tail of one a cut answered (under a 300 kbit/s cap one that fell
    // from 559 to 159 ms was cut for again once the rate had settled,
    // and the video stayed at 146 of the 225 kbit/s the link left it).
    const bool draining = s.fresh_rtt && s.fallen_ms >= kDrainingMs && s.loss < kCleanLossPercent;
    if (s.congested && !draining)
        return {State::kDecreased, CutRate(s),
                s.loss >= kCleanLossPercent ? "a queue overflows" : "a queue stands", 0, true};
    if (s.lossy && LossyRate(s) < _rate)
        return {State::kDecreased, LossyRate(s), "loss lasts"};
    if (s.clean && ClimbAllowed(s))
        return {State::kRecovering, ClimbRate(s), "clean report below the ceiling"};
    if (s.clean && _rate >= Ceiling())
        return {State::kSteady, _rate, "at the ceiling"};
    return stay;
}

void QxsSendRateMachine::Enter(const Decision& d, const Signals& s, long long now)
{
    const unsigned long rate = std::clamp(d.rate, kLowestSendRate, std::max(Ceiling(), kLowestSendRate));
    _own_loss = _own_loss || d.own_loss;
    if (d.rebase && s.fresh_rtt)
    {
        if (_far_queue_rtt == 0)
        {
            _far_queue_base = _min_rtt;
            _far_queue_rate = d.rate;
        }
        // All we sent was carried: the link carries at least that, and the
        // climb under the far end's queue is bounded from there (after a
        // cut on lost pictures no report read the link, and the climb went
        // 3.5 times up into the queue, where the far end's requests were
        // not heard).
        if (_link_estimate == 0)
        {
            _link_estimate = std::min(Delivered(s), d.rate);
            _before_congestion = _congestion_from;
            _rx_narrow_seen = false;
        }
        RebasePath(s.rtt);
        _last_queue_ms = 0;
        _far_queue_rtt = s.rtt;
    }
    if (d.next == _state && rate == _rate)
        return;
    COM_TRACE_THIS(
        MTRACE_LEVEL_INFO, "[BWEST]:"
                               << "SendRate"
                               << ", from=" << Name(_state) << ", to=" << Name(d.next) << ", why=" << d.why
                               << ", rate=" << RateK(_rate) << "K->" << RateK(rate) << "K, loss=" << s.loss
                               << ", queue=" << s.queue_ms << ", fresh=" << (s.fresh_rtt ? 1 : 0)
                               << ", sent=" << RateK(s.sent) << "K, carried=" << RateK(s.carried) << "K over "
                               << (s.carried != 0 ? now - s.carried_since : 0)
                               << " ms, interval=" << s.interval_ms << ", minrtt=" << _min_rtt
                               << ", link=" << RateK(_link_estimate) << ", jitter=" << s.jitter << "/"
                               << s.rx_jitter << (s.voice ? ", by the sound's report" : ""));
    if (d.next == State::kOutage && _state != State::kOutage)
        _before_outage = _state;
    if (d.next == State::kDecreased)
    {
        // The lower rate shows once the queue that stood has crossed the
        // link and a sender report sent after it has come back.
        _cut_at = now;
        _cut_shows_at = now + 1000 + static_cast<long long>(s.queue_ms);
        _queue_at_cut = s.queue_ms;
        _loss_at_cut = s.loss;
        _reports_since_cut = 0;
        _stood_since_cut = 0;
        _stood_lowest = 0;
        _stood_rose = false;
        _recut = _state == State::kDecreased;
        // A queue's cut (not a lossy link's, nor a receiver's limit) tells
        // what the link carries: no more than it carried at the last one
        // (what gets through of a rate above it is less than it, however
        // the queue shows it), until reports show it carrying more.
        // A climb that ends in a cut went too far: the link carries less
        // than it reached, but at least what it carried before without a
        // queue; the next probe goes half as far past.
        const bool climbed = _state == State::kRecovering && _before_climb != 0 && _before_climb < _rate;
        if (climbed)
            _probe = std::max(1.0 + (_probe - 1.0) / 2.0, kSmallestProbe);
        // The rate carried before this congestion, which a probe that finds
        // the link carrying more goes back to: the one before its first cut
        // since the rate was at the ceiling, whether or not that cut read
        // the link (a cut on lost pictures does not, and the queue's cut
        // after it came from the fifth it left: after a cap both ways
        // lifted, the climb went back to that and took two reports more to
        // the rate before the fall).
        if (!_limited)
            _congestion_from = climbed ? _before_climb : _rate;
        if (d.estimates && _link_estimate == 0)
        {
            _rx_narrow_seen = false;
            _before_congestion = _congestion_from;
        }
        _resume_rate = 0;
        // What got through of the climb that overflowed, less the share the
        // call's sound lost beside it (the loss) and the settle's margin,
        // bounds it from below too: the rate before the climb alone (171 of
        // the 214 kbit/s a 300 kbit/s cap left) let the next probes be
        // carried past it, read as a link that changed, and the rate went
        // back to 1.2 Mbit/s under the cap.
        const unsigned long overflowed =
            d.estimates && climbed
                ? std::min(Delivered(s) / 100 *
                               (100 - std::min<unsigned long>(kSettleAfterProbePercent + s.loss, 50)),
                           _rate)
                : 0;
        const unsigned long carried_below = std::max({_before_climb, _carried_clean, overflowed});
        // (A climb that overflowed measured the room itself: the video's
        // share at an earlier congestion no longer bounds it.)
        if (d.estimates && climbed)
            _video_share = 0;
        if (d.estimates && climbed && _link_estimate != 0)
            _link_estimate = std::min(_link_estimate, carried_below);
        else if (d.estimates && climbed)
            _link_estimate = carried_below;
        else if (d.estimates)
        {
            const unsigned long share = Delivered(s);
            const unsigned long room = VideoRoom(s, share, now);
            _link_estimate = _link_estimate == 0 ? room : std::min(_link_estimate, room);
            _video_share = _video_share == 0 ? share : std::min(_video_share, share);
            _carried_clean = 0;
        }
        // A cut on lost pictures reads no report, but answers an overflow:
        // a report after it that loses nothing shows its queue draining
        // (read as a queue that lost nothing at the cut, a far end's queue
        // on the way back, which no cut of ours shortens, took the rate
        // under a cap both ways to 58 % of what the link left the video).
        if (d.picture_cut)
            _loss_at_cut = 2 * kCleanLossPercent;
        // Never above the rate the cut came from, nor far above the cut:
        // the climb from there finds the rest. A cut again while the queue
        // the first one answered still drains keeps the first one's settle
        // (it only empties that queue sooner), up to what the link carried
        // at the last congestion less the settle's margin, taken after this
        // cut's own measure of the link: a first cut read over packets sent
        // while the queue still filled overstates the link, and its settle
        // must not outlast a cut that found the link carrying far less.
        const unsigned long settle = d.settle != 0
                                         ? d.settle
                                         : std::min({Delivered(s) / 100 * (100 - SettleMargin(s)), _rate,
                                                     rate / 100 * (100 + kSettleAboveCutPercent)});
        const unsigned long kept =
            _state == State::kDecreased && d.settle == 0
                ? std::min(_settle_rate, _link_estimate / 100 * (100 - kSettleMarginPercent))
                : 0;
        _settle_rate = std::max(settle, kept);
        // Until the sound's report of the same moment tells whether the
        // queue kept the short packets.
        const bool overflow = d.estimates && !s.voice && FirstOverflow(s);
        _overflow_at = overflow ? now : 0;
        _overflow_loss = s.loss;
        _overflow_short_kept = overflow ? s.carried_short_kept : 0;
        _overflow_share = overflow ? s.carried : 0;
        _hold_ms = _state == State::kStart ? kStartHoldMs : kClimbHoldMs;
        if (s.fresh_rtt)
            _rtt_at_cut = s.rtt;
        _limited = true;
    }
    if (d.next != State::kDecreased && d.next != State::kOutage)
        _settle_rate = 0;
    if (d.next == State::kDecreased)
    {
        _picture_cut_at = d.picture_cut ? now : 0;
        _picture_cut_unread = d.picture_cut;
        _picture_drain = d.picture_cut && rate < _settle_rate;
    }
    // A climb that ends in a cut, whatever showed it, went past the link.
    if (d.next == State::kDecreased && _state == State::kRecovering && _before_climb != 0 &&
        _before_climb < _rate)
        _climb_watch.ClimbFailed(_rate, now);
    _before_climb = d.next == State::kRecovering && rate > _rate ? _rate : 0;
    if (_before_climb != 0)
    {
        _climb_at = now;
        _climb_watch.ClimbStarted(now);
    }
    if (_before_climb != 0)
        _resume_rate = 0;
    _state = d.next;
    _rate = rate;
    if (_rate >= _max_rate)
        _limited = false;
}

unsigned long QxsSendRateMachine::OnReport(const QxsNetStatInfo& stat, long long now)
{
    // A report that covers only a few of our packets (the one a NACK or a
    // PLI carries with it, moments after the last) makes one lost packet
    // read as a fifth or more of them lost, and its interval shrinks the
    // usual one until a regular report reads as a gap: it is no reading of
    // the link. The next report is read from the last one taken.
    if (stat._seq_known && _last_highest_known &&
        (stat._highest_seq - _last_highest) % 0x100000000UL < kFewestPacketsRead)
        return _rate;
    _last_highest_known = stat._seq_known;
    _last_highest = stat._highest_seq;
    if (!_first_read)
    {
        _first_read = true;
        _start_rate = _state == State::kStart && _rate < Ceiling() ? _rate : 0;
    }
    // A cut on lost pictures drained its queue until a report could show
    // it: from this one on the rate is the one it settles at, and the
    // reports judge it (kept until a clean one, the video stayed at half of
    // it for 10 s after a cap fell, the tail of the queue still losing).
    if (_picture_drain && now >= _cut_shows_at)
    {
        _picture_drain = false;
        if (_state == State::kDecreased && _settle_rate > _rate)
        {
            COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                                  << "SendRate"
                                                  << ", the cut on lost pictures has drained its queue, rate="
                                                  << RateK(_rate) << "K->" << RateK(_settle_rate) << "K");
            _rate = _settle_rate;
        }
    }
    Signals s = Read(stat, now);
    _last_lost_nothing = s.loss == 0 && !s.gap && !s.lost_in_queue;
    if (s.fresh_rtt && !s.gap)
        _climb_watch.OnRoundTrip(s.rtt, s.loss < kCleanLossPercent && !s.lost_in_queue, now);
    s.climb_queue = _climb_watch.Stops();
    _picture_cut_unread = false;
    _lossy_link = s.lossy;
    // The first report of packets sent after a cut on the far end's
    // requests for lost pictures (one whose interval began after it: the
    // one before counts the overflow the cut answered) says whether a queue
    // overflowed: one that still loses, but little and without a queue,
    // says the far end loses pictures on a link that loses on its own, and
    // its requests cut no more until a queue shows; one without loss bears
    // the cut out (under a 400 kbit/s cap, 2 % lost over the overflow
    // before the cut made the requests after a climb count for nothing, and
    // the climb overflowed until the next report).
    if (_picture_cut_at != 0 && !s.gap && s.interval_ms != 0 && now - s.interval_ms >= _picture_cut_at)
    {
        _pictures_lost_anyway = s.loss != 0 && s.loss < kLossyPercent && !s.congested;
        _picture_cut_at = 0;
        if (_pictures_lost_anyway)
            COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                                  << "SendRate"
                                                  << ", the cut on lost pictures is not borne out: loss="
                                                  << s.loss << ", the far end loses them on its own");
    }
    else if (s.congested)
        _pictures_lost_anyway = false;
    ++_reports_since_cut;
    if (s.fresh_rtt)
    {
        const bool stood = s.queue_ms >= kShortQueueMs && s.loss < kCleanLossPercent && !s.gap;
        _stood_rose = stood && _stood_since_cut != 0 && s.queue_ms >= _stood_lowest + kDrainingMs;
        _stood_lowest = !stood ? 0 : _stood_since_cut == 0 ? s.queue_ms : std::min(_stood_lowest, s.queue_ms);
        _stood_since_cut = stood ? _stood_since_cut + 1 : 0;
    }
    // Clean reports of a rate above what the link carried at the last
    // congestion: the link has changed, and that no longer bounds the climb.
    // (Without a queue either: a probe that fills one, its loss hidden in
    // the queue or borne by the call's sound, carried only for a while.)
    const unsigned long shown = s.carried != 0 ? s.carried : s.sent;
    const bool no_queue = !(s.fresh_rtt && s.queue_ms >= kShortQueueMs / 2);
    if (s.clean && no_queue && !s.gap)
        _carried_clean = std::max(_carried_clean, shown);
    // Carried past the estimate, but by less than shows the link changed:
    // the estimate was low, and the next probe goes the whole way again
    // (doubled from the smallest, it crept past the estimate a report at a
    // time after a cap lifted).
    // The video's own share at that congestion bounds the estimate from
    // above: carried past it, the link has changed. Not for a peer that
    // reports seldom: a probe carried 5 % past the video's room for a
    // whole interval of 3 s or more, clean and without a queue, was not
    // under the same cap (its excess would have stood in the queue for
    // the report to show), while the probe's 15 % past the room reached
    // the share's 5 % only by a hair, and the encoder's climb to a new
    // rate within the interval kept it short (after a 400 kbit/s cap
    // lifted, the rate crept 12-15 % a report and was not back within
    // 15 s). Nor when the report followed reports lost in the queue, or
    // carried more than we sent: it tells of the queue's backlog crossing
    // the link (238 kbit/s carried over 9.5 s of 168 sent, under a cap that
    // left the video 214, read as a lift).
    const bool seldom =
        s.interval_ms >= kLongIntervalMs && !s.lost_in_queue && !(s.sent != 0 && shown > s.sent);
    const unsigned long bound = seldom ? _link_estimate : std::max(_link_estimate, _video_share);
    // A peer that reports seldom gets the sound's part of the loss back at
    // once: a probe a report from there up would take it tens of seconds to
    // show a lifted cap.
    // While a queue of the far end's is the path's own, a lift shows as
    // its round trip falling (below): carried past the estimate, however
    // far, the estimate was low, as one read while that queue stood is
    // (188 kbit/s carried past an estimate of 177, under a 300 kbit/s cap
    // both ways that left the video 214, read as a lift: the rate went back
    // to 1.2 Mbit/s under the cap).
    const bool far_queue = _far_queue_rtt != 0;
    if (_link_estimate != 0 && s.clean && no_queue && !s.gap && shown > _link_estimate &&
        (shown < bound / 100 * (100 + kBeyondPercent) || far_queue))
    {
        _link_estimate =
            s.interval_ms >= kLongIntervalMs && !far_queue ? std::max(shown, _video_share) : shown;
        _probe = kProbePerReport;
    }
    if (_link_estimate != 0 && s.clean && no_queue && !s.gap && shown != 0 && !far_queue &&
        shown >= bound / 100 * (100 + kBeyondPercent))
        _beyond_ms += s.interval_ms;
    else
        _beyond_ms = 0;
    // While an estimate bounds the climb, each report's reading of it is
    // logged: whether a probe was carried past it, and if not, why not.
    if (_link_estimate != 0)
        COM_TRACE_THIS(
            MTRACE_LEVEL_INFO, "[BWEST]:"
                                   << "SendRate"
                                   << ", past the estimate: shown=" << RateK(shown)
                                   << "K, estimate=" << RateK(_link_estimate) << "K, bound=" << RateK(bound)
                                   << "K, share=" << RateK(_video_share) << "K, beyond=" << _beyond_ms
                                   << " ms, clean=" << (s.clean ? 1 : 0)
                                   << ", no_queue=" << (no_queue ? 1 : 0) << ", gap=" << (s.gap ? 1 : 0)
                                   << ", queue=" << s.queue_ms << ", fresh=" << (s.fresh_rtt ? 1 : 0)
                                   << ", loss=" << s.loss << ", interval=" << s.interval_ms
                                   << ", carried=" << RateK(s.carried) << "K, sent=" << RateK(s.sent)
                                   << "K, rate=" << RateK(_rate) << "K");
    // The round trip falls far below the one a far end's queue made the
    // path's own: that queue is gone, the link both ways wider (a cap that
    // lifted).
    // So does the far end's video coming to us over a wide link again, by
    // the sound's report: the way back that kept that queue full is wide
    // (after a 300 kbit/s cap both ways lifted, the video's reports had no
    // fresh round trip, or lost 5 % beside it, and the rate crept from
    // 203 kbit/s 15 % a report while baresip's frames came over 2 Mbit/s).
    const bool far_way_wide = _rx_link_kbps >= kNarrowOtherWayKbps;
    const bool far_queue_gone =
        _far_queue_rtt != 0 &&
        ((s.fresh_rtt && s.loss < kCleanLossPercent && s.rtt <= _far_queue_base + kShortQueueMs / 2) ||
         far_way_wide);
    if (far_queue_gone)
    {
        _far_queue_rtt = 0;
        // The sound's last queue was read against that queue as the path's
        // own: against the path's own again, the sound's report that comes
        // a moment after this one (baresip sends the pair in either order),
        // of the same queue, shows it no longer than it was (after a cap
        // both ways lifted, 80 ms of it a moment after the video's clean
        // report read as grown since the climb back, and cut the rate back
        // to 125 kbit/s for 10 s).
        const unsigned long base = VoiceBase();
        _voice_last_queue = base != 0 && _voice_last_rtt > base ? _voice_last_rtt - base : 0;
    }
    if (_link_estimate != 0 && (_beyond_ms >= kBeyondMs || far_queue_gone))
    {
        // It carries, as likely as not, what it carried before the
        // congestion: the climb goes back there at once, and the next
        // report shows whether it is carried.
        _resume_rate = _before_congestion;
        _climb_watch.LinkChanged();
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                              << "SendRate"
                                              << ", the link carries more than at the last congestion, "
                                              << RateK(shown) << "K of " << RateK(_link_estimate) << "K");
        _link_estimate = 0;
        _video_share = 0;
        _beyond_ms = 0;
        _probe = kProbePerReport;
    }
    Enter(Decide(s, now), s, now);
    return _rate;
}

unsigned long QxsSendRateMachine::OnVoiceReport(const VoiceReport& report, long long now)
{
    Signals s = ReadVoice(report, now);
    // Not a queue the video's report of that moment does not show, nor the
    // tail of one that drains (see ReadVoice).
    const bool video_clear = _video_clear_at != 0 && now - _video_clear_at <= kSameReportsMs;
    const bool draining = s.queue_ms < kQueueMs && s.fallen_ms >= kDrainingMs;
    if (s.fresh_rtt && !video_clear && !draining)
        _climb_watch.OnRoundTrip(s.rtt, s.loss < kCleanLossPercent, now);
    s.climb_queue = _climb_watch.Stops();
    // The far end's frames, narrow since the congestion, come over a wide
    // link again in two of the sound's reports in a row, its round trip
    // the path's own: the way back widened, a cap both ways lifted. The
    // climb goes back to the rate before the congestion (after a 300 kbit/s
    // cap both ways lifted, the video's probes, halved to 4 % under the cap,
    // could not show 5 % past the estimate while the encoder climbed to
    // them, and the rate was not back within 15 s). A single wide reading
    // may be the far end's burst (8,152 kbit/s under the cap); a queue
    // still standing, the cap still on.
    const bool widened = _link_estimate != 0 && _rx_narrow_seen && _rx_wide_clear >= 2;
    if (widened)
    {
        _resume_rate = _before_congestion;
        _climb_watch.LinkChanged();
        COM_TRACE_THIS(MTRACE_LEVEL_INFO, "[BWEST]:"
                                              << "SendRate"
                                              << ", the far end's frames come over a wide link again, "
                                              << _rx_link_kbps << " kbit/s: the link carries more than "
                                              << RateK(_link_estimate) << "K");
        _link_estimate = 0;
        _video_share = 0;
        _beyond_ms = 0;
        _probe = kProbePerReport;
        _far_queue_rtt = 0;
        _rx_narrow_seen = false;
        _rx_wide_clear = 0;
    }
    // Moments after a video report that climbed or held (baresip sends the
    // two together), the climb goes there now, not a report later.
    if (widened && (_state == State::kSteady || _state == State::kRecovering) && _last_report != 0 &&
        now - _last_report <= kSameReportsMs && HoldOver(s) && _rate < Ceiling())
    {
        Enter({State::kRecovering, std::min(std::max(_rate, _resume_rate), Ceiling()),
               "the far end's frames come over a wide link again: back to the rate before the congestion"},
              s, now);
        return _rate;
    }
    TakeShortKept(s, now);
    Enter(Decide(s, now), s, now);
    return _rate;
}

bool QxsSendRateMachine::FirstOverflow(const Signals& s) const
{
    // A first cut's packets were all sent at the rate that filled the
    // queue; a later one's straddle that cut, and the full packets sent
    // before it are the lost ones whatever the queue (a report over 11 s
    // of packets sent at 1.2 Mbit/s and at 650 kbit/s, 63 % of them lost,
    // read that way, cut the rate from 168 to 64 kbit/s under a cap that
    // left the video 214). The start's cut takes a margin of its own for
    // that.
    return _state != State::kDecreased && _state != State::kStart && s.loss >= kOverflowLossPercent &&
           s.carried != 0 && s.carried_short_kept != 0 && s.carried_short_kept < s.carried;
}

void QxsSendRateMachine::TakeShortKept(const Signals& voice, long long now)
{
    // baresip sends its two reports together, the sound's a moment after
    // the video's (40-70 ms in 8 of 8 overflows under a cap of 300 kbit/s
    // both ways): the same moment of the same queue.
    const bool same_moment = _overflow_at != 0 && now >= _overflow_at && now - _overflow_at <= kSameReportsMs;
    const bool applies = same_moment && _state == State::kDecreased && ShortKept(voice.loss, _overflow_loss);
    if (same_moment && !applies)
        _overflow_at = 0;
    if (!applies)
        return;
    _overflow_at = 0;
    const auto scaled = [&](unsigned long rate) {
        return static_cast<unsigned long>(static_cast<unsigned long long>(rate) * _overflow_short_kept /
                                          _overflow_share);
    };
    const unsigned long share = _overflow_short_kept;
    const unsigned long room = ShareLessSound(share, voice.loss);
    const unsigned long rate = std::max(scaled(_rate), kLowestSendRate);
    COM_TRACE_THIS(
        MTRACE_LEVEL_INFO, "[BWEST]:"
                               << "SendRate"
                               << ", the sound lost " << voice.loss << " % beside the video's "
                               << _overflow_loss
                               << " %: the queue kept the short packets, rate=" << RateK(_rate) << "K->"
                               << RateK(rate) << "K, link=" << RateK(_link_estimate) << "K->"
                               << RateK(_link_estimate != 0 ? std::min(_link_estimate, room) : room) << "K");
    _rate = rate;
    _settle_rate = scaled(_settle_rate);
    _link_estimate = _link_estimate != 0 ? std::min(_link_estimate, room) : room;
    _video_share = _video_share != 0 ? std::min(_video_share, share) : share;
}

unsigned long QxsSendRateMachine::OnPictureLoss(long long now)
{
    std::move(_picture_loss_at.begin() + 1, _picture_loss_at.end(), _picture_loss_at.begin());
    _picture_loss_at.back() = now;
    // Requests made before the last cut could show are for pictures lost
    // in the queue it answered.
    const long long oldest = _picture_loss_at.front();
    const bool shows = _cut_at == 0 || now >= _cut_shows_at;
    const bool burst =
        oldest != 0 && now - oldest <= kPictureLossWindowMs && (_cut_at == 0 || oldest >= _cut_shows_at);
    // A link whose last reports of both streams carried everything drops a
    // picture: a queue overflows now (a cap that fell), and one request is
    // a burst; baresip's second comes half a second later (waited for, the
    // queue stood full for it, and the sound lost 2-3.6 % of its packets
    // over the fall of a 2 Mbit/s cap to 400 kbit/s; held only until the
    // next report, one of packets sent before the fall lifted the hold and
    // the queue overflowed again). A link that loses on its own shows it
    // in its reports, and its requests need a burst; so do those after a
    // cut, at the margin of the link it found (one cut a settled rate under
    // a 300 kbit/s cap to 64 kbit/s), and those made
    // when a report is due and has not come (an outage lost those
    // pictures: cut on one, the rate was not back within 15 s of a 5 s
    // outage's end).
    const bool on_time = _usual_interval != 0 && now - _last_report <= _usual_interval;
    const bool lone = shows && on_time && !_limited && _last_lost_nothing && _voice_last_loss == 0 &&
                      (_state == State::kSteady || _state == State::kRecovering);
    if (!burst && !lone)
        return _rate;
    Signals s;
    s.now = now;
    s.picture_loss = true;
    Enter(Decide(s, now), s, now);
    return _rate;
}

unsigned long QxsSendRateMachine::OnReceiverLimit(unsigned long limit, long long now)
{
    _limit = limit;
    if (limit != 0 && limit < _rate)
    {
        Signals none;
        Enter({_state == State::kDecreased ? State::kDecreased : State::kSteady, limit,
               "the receiver's limit is below the rate"},
              none, now);
    }
    return _rate;
}

void QxsSendRateMachine::SetRate(unsigned long rate, bool limited, const char* why, long long now)
{
    Signals none;
    Enter({_state == State::kStart ? State::kStart : State::kSteady, rate, why}, none, now);
    _limited = limited && _rate < _max_rate;
}
