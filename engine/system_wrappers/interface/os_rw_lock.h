// Reader-writer locks of the WebRTC-style layer.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

class SYSBASE_API RWLockWrapper
{
public:
    virtual ~RWLockWrapper() = default;

    // Never returns an unusable lock: a lock that cannot be set up stops the process.
    static RWLockWrapper* CreateRWLock();

    virtual void AcquireLockExclusive() = 0;
    virtual void ReleaseLockExclusive() = 0;
    virtual void AcquireLockShared() = 0;
    virtual void ReleaseLockShared() = 0;

protected:
    virtual int Init() = 0;
};

class SYSBASE_API ReadLockScoped
{
public:
    explicit ReadLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockShared(); }
    ~ReadLockScoped() { lock_.ReleaseLockShared(); }

private:
    RWLockWrapper& lock_;
};

class SYSBASE_API WriteLockScoped
{
public:
    explicit WriteLockScoped(RWLockWrapper& lock) : lock_(lock) { lock_.AcquireLockExclusive(); }
    ~WriteLockScoped() { lock_.ReleaseLockExclusive(); }

private:
    RWLockWrapper& lock_;
};

} // namespace webrtc
