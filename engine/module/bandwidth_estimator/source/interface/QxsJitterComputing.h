// Arrival jitter of timed samples: the excess of a sample's transit time
// (arrival minus sender time) over the smallest transit seen, averaged over a
// number of samples. Used by the probe responder of the codec library.
#pragma once

#include "bwestimate_export.h"

class QxsJitterComputing
{
public:
    BWESTIMATE_API void IncomingTime(long long now, unsigned int sender_ms, unsigned long samples);
    void Reset()
    {
        _mills_base = 0;
        _inited = false;
        _jitter = 0;
    }
    unsigned long GetJitter() const { return _jitter; }

private:
    unsigned long _mills_base = 0;
    bool _inited = false;
    unsigned long _jitter = 0;
};
