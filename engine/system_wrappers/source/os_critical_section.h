// Critical sections of the WebRTC-style layer: a recursive lock behind an
// abstract wrapper, and a scoped guard that can leave early.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

class SYSBASE_API CriticalSectionWrapper
{
public:
    virtual ~CriticalSectionWrapper() = default;

    // A recursive lock: the owning thread may enter again, each Enter needs one Leave.
    static CriticalSectionWrapper* CreateCriticalSection();

    virtual void Enter() = 0;
    virtual void Leave() = 0;
};

class SYSBASE_API CriticalSectionScoped
{
public:
    explicit CriticalSectionScoped(CriticalSectionWrapper& section) : section_(&section)
    {
        section_->Enter();
    }
    explicit CriticalSectionScoped(CriticalSectionWrapper* section) : section_(section) { section_->Enter(); }
    ~CriticalSectionScoped()
    {
        if (section_)
        {
            section_->Leave();
        }
    }
    CriticalSectionScoped(const CriticalSectionScoped&) = delete;
    CriticalSectionScoped& operator=(const CriticalSectionScoped&) = delete;

    // Leaves the section before the end of the scope.
    void Leave()
    {
        if (section_)
        {
            section_->Leave();
            section_ = nullptr;
        }
    }

private:
    CriticalSectionWrapper* section_;
};

} // namespace webrtc
