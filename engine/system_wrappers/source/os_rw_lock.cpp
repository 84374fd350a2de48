#include <pthread.h>
#include <stdlib.h>

#include "os_rw_lock.h"
#include "com_trace.h"

namespace webrtc
{

namespace
{
class RWLockPosix final : public RWLockWrapper
{
public:
    ~RWLockPosix() override
    {
        if (ready_)
        {
            pthread_rwlock_destroy(&lock_);
        }
    }
    void AcquireLockExclusive() override { pthread_rwlock_wrlock(&lock_); }
    void ReleaseLockExclusive() override { pthread_rwlock_unlock(&lock_); }
    void AcquireLockShared() override { pthread_rwlock_rdlock(&lock_); }
    void ReleaseLockShared() override { pthread_rwlock_unlock(&lock_); }
    int Init() override
    {
        const int rc = pthread_rwlock_init(&lock_, nullptr);
        ready_ = rc == 0;
        return rc;
    }

private:
    pthread_rwlock_t lock_{};
    bool ready_ = false;
};
} // namespace

RWLockWrapper* RWLockWrapper::CreateRWLock()
{
    auto* lock = new RWLockPosix();
    if (static_cast<RWLockWrapper*>(lock)->Init() != 0)
    {
        delete lock;
        // Callers use the lock without a check: an unusable one is our own broken invariant.
        ComAssertFailed(__FILE__, __LINE__, "CreateRWLock, pthread_rwlock_init");
        abort();
    }
    return lock;
}

} // namespace webrtc
