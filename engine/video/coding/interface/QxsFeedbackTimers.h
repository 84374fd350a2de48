// Pacing of the receiver's feedback: the key-frame request limiter (also used
// by the sending side's encoder) and the statistics timer of the private
// feedback mode. Times are milliseconds of the caller's clock.
#pragma once

#include <cstdint>

#include "vcodec_export.h"

// Lets a key-frame request through when idle or when the interval since the
// last one let through has passed; holds the others back and counts them.
class VCODEC_API QxsKeyFrameRequestTrigger
{
public:
    // True: send now. False: held back (counted).
    bool Assign(long long now, unsigned long interval);
    // True when held-back requests are due: exactly one more goes out.
    bool Askfor(long long now);
    // How long to sleep, at most cap, before the interval has passed.
    unsigned long NeedWaitMills(unsigned long cap, long long now) const;
    bool NextTimeToDo(long long now) const;
    // A key frame just sent for a request counts as the request served: the
    // requests held back before it are dropped, and the interval starts
    // again, so the rest of a burst (the same loss reported again before the
    // key frame reached the peer) is held back too.
    void ResetByKeyFrame(long long now);
    // A key frame nobody asked for (the encoder's own: a periodic one, or one
    // after it was reopened) serves the requests held back before it, but
    // starts no interval of its own: a request that comes after it is a new
    // loss and goes through. An interval already running goes on.
    void ResetByUnaskedKeyFrame();

    uint64_t GetPendingCount() const { return m_ulPending; }

private:
    void ResetPrivate() { m_ulPending = 0; }

    uint64_t m_ulPending = 0;
    uint64_t m_ulInterval = 0;
    int64_t m_lLast = 0;
};

// The periodic statistics report with urgent reports paced in between.
class VCODEC_API QxsAppNetStatisTimer
{
public:
    void Start(unsigned long period, long long now);
    bool IsTrigged(long long now) const;
    void ResetTimer(long long now);
    unsigned long NeedWaitMills(unsigned long cap, long long now) const;
    // True: send an urgent report now. False: the next report comes period
    // ms after the last one.
    bool DoUrget(unsigned long period, long long now, unsigned char kind);
    bool NextTimeToDo(long long now) const;

private:
    unsigned char m_ucUrgentKind = 0;
    bool m_bStarted = false;
    uint64_t m_ulPeriod = 0;
    uint64_t m_ulBasePeriod = 0;
    int64_t m_lLast = 0;
    uint64_t m_ulUrgentCount = 0;
};
