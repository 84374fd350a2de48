#include <errno.h>
#include <pthread.h>

#include "os_clock.h"
#include "os_condition_variable.h"
#include "os_critical_section_posix.h"

namespace webrtc
{

namespace
{
class ConditionVariablePosix final : public ConditionVariableWrapper
{
public:
    int Construct() { return clock_detail::InitMonotonicCond(&cond_); }
    ~ConditionVariablePosix() override { pthread_cond_destroy(&cond_); }

    void SleepCS(CriticalSectionWrapper& crit_sect) override
    {
        auto& cs = static_cast<CriticalSectionPosix&>(crit_sect);
        pthread_cond_wait(&cond_, cs.NativeMutex());
    }

    bool SleepCS(CriticalSectionWrapper& crit_sect, unsigned long max_time_ms) override
    {
        auto& cs = static_cast<CriticalSectionPosix&>(crit_sect);
        if (max_time_ms == 0xFFFFFFFF)
        {
            pthread_cond_wait(&cond_, cs.NativeMutex());
            return true;
        }
        const timespec deadline = clock_detail::AddMillis(clock_detail::MonotonicNow(), max_time_ms);
        return pthread_cond_timedwait(&cond_, cs.NativeMutex(), &deadline) != ETIMEDOUT;
    }

    void Wake() override { pthread_cond_signal(&cond_); }
    void WakeAll() override { pthread_cond_broadcast(&cond_); }

private:
    pthread_cond_t cond_{};
};
} // namespace

ConditionVariableWrapper* ConditionVariableWrapper::CreateConditionVariable()
{
    auto* cv = new ConditionVariablePosix();
    if (cv->Construct() != 0)
    {
        delete cv;
        return nullptr;
    }
    return cv;
}

} // namespace webrtc
