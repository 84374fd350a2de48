// The pthread implementation of the critical section; the condition variable
// of the layer sleeps on its mutex.
#pragma once

#include <pthread.h>

#include "os_critical_section.h"

namespace webrtc
{

class CriticalSectionPosix final : public CriticalSectionWrapper
{
public:
    CriticalSectionPosix();
    ~CriticalSectionPosix() override;

    void Enter() override;
    void Leave() override;

    pthread_mutex_t* NativeMutex() { return &mutex_; }

private:
    pthread_mutex_t mutex_;
};

} // namespace webrtc
