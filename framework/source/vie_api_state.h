// The library's process-wide state: the start-up and initialisation flags,
// the loop-back test and the playback object. The caller serialises its
// calls into the library, so none of it is locked.
#pragma once

class IQxsVideoDeviceLoopBack;
class IQxsVideoPlayBack;

struct VieApiState
{
    bool started = false;
    bool initialized = false;
    bool snapshot = false; // the still-image coder was started by VieInitialize
    IQxsVideoDeviceLoopBack* loopback = nullptr;
    IQxsVideoPlayBack* playback = nullptr;
};

VieApiState& VieState();
