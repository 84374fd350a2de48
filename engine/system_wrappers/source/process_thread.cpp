#include "process_thread.h"

#include <algorithm>
#include <vector>

#include "list_wrapper.h"
#include "os_critical_section.h"
#include "os_event.h"
#include "os_thread.h"
#include "os_trace.h"

namespace webrtc
{

namespace
{
constexpr int32_t kMaxSleepMs = 100;

class ProcessThreadImpl final : public ProcessThread
{
public:
    ProcessThreadImpl()
        : time_event_(EventWrapper::Create()),
          crit_sect_modules_(CriticalSectionWrapper::CreateCriticalSection())
    {
        WRTC_UTIL_TRACE(::webrtc::kTraceMemory, "%s created", "ProcessThreadImpl");
    }

    ~ProcessThreadImpl() override
    {
        // Callers stop first; a thread still running is stopped now, and one
        // that did not end in Stop is joined here, before the data it uses goes away.
        Stop();
        delete stranded_thread_;
        delete crit_sect_modules_;
        delete time_event_;
        while (modules_.PopFront() == 0)
        {
        }
        WRTC_UTIL_TRACE(::webrtc::kTraceMemory, "%s deleted", "~ProcessThreadImpl");
    }

    int32_t Start() override
    {
        CriticalSectionScoped lock(crit_sect_modules_);
        if (thread_)
        {
            return -1;
        }
        thread_ = ThreadWrapper::CreateThread(Run, this, kNormalPriority, "ProcessThread");
        if (!thread_)
        {
            return -1;
        }
        // The answer is not examined: the body may run although Start says
        // false; the thread object is kept and cleaned up by Stop.
        unsigned int id = 0;
        thread_->Start(id);
        return 0;
    }

    int32_t Stop() override
    {
        crit_sect_modules_->Enter();
        ThreadWrapper* thread = thread_;
        if (!thread)
        {
            crit_sect_modules_->Leave();
            return 0;
        }
        thread->SetNotAlive();
        thread_ = nullptr;
        time_event_->Set();
        crit_sect_modules_->Leave();

        if (thread->Stop())
        {
            delete thread;
            return 0;
        }
        // Still running (a module blocks): keep it, the destructor joins it.
        delete stranded_thread_;
        stranded_thread_ = thread;
        return -1;
    }

    int32_t RegisterModule(const Module* module) override
    {
        CriticalSectionScoped lock(crit_sect_modules_);
        WRTC_UTIL_TRACE(::webrtc::kTraceModuleCall, "RegisterModule(module:0x%lx)",
                        reinterpret_cast<unsigned long>(module));
        if (Find(module))
        {
            return -1;
        }
        if (IsRemovedDuringWalk(module))
        {
            // Removed and registered again within one walk: the entry stays.
            std::erase(removed_during_walk_, module);
        }
        else
        {
            modules_.PushFront(module);
        }
        WRTC_UTIL_TRACE(::webrtc::kTraceInfo, "number of registered modules has increased to %d",
                        ModuleCount());
        time_event_->Set();
        return 0;
    }

    int32_t DeRegisterModule(const Module* module) override
    {
        CriticalSectionScoped lock(crit_sect_modules_);
        WRTC_UTIL_TRACE(::webrtc::kTraceModuleCall, "DeRegisterModule(module:0x%lx)",
                        reinterpret_cast<unsigned long>(module));
        ListItem* item = Find(module);
        if (!item)
        {
            return -1;
        }
        if (walking_)
        {
            // The list is being walked on this thread (the lock is ours): the
            // entry is skipped from now on and unlinked when the walk is over.
            removed_during_walk_.push_back(module);
        }
        else
        {
            modules_.Erase(item);
        }
        WRTC_UTIL_TRACE(::webrtc::kTraceInfo, "number of registered modules has decreased to %d",
                        ModuleCount());
        return 0;
    }

private:
    static bool Run(void* obj) { return static_cast<ProcessThreadImpl*>(obj)->Process(); }

    bool Process()
    {
        int32_t wait = kMaxSleepMs;
        bool any = false;
        {
            CriticalSectionScoped lock(crit_sect_modules_);
            Walk([&](Module* module) {
                any = true;
                const int32_t next = module->TimeUntilNextRun();
                if (next < wait)
                {
                    wait = next;
                }
            });
        }
        if (wait > 0)
        {
            // Without modules there is nothing to look at until one registers
            // (or Stop), both of which set the event.
            const unsigned long limit = any ? static_cast<unsigned long>(wait) : WEBRTC_EVENT_INFINITE;
            if (time_event_->Wait(limit) == kEventError)
            {
                return true;
            }
            CriticalSectionScoped lock(crit_sect_modules_);
            if (!thread_)
            {
                return false; // Stop has run
            }
        }
        {
            CriticalSectionScoped lock(crit_sect_modules_);
            Walk(
                [](Module* module)
                {
                    if (module->TimeUntilNextRun() < 1)
                    {
                        module->RunOnce();
                    }
                });
        }
        return true;
    }

    // Calls f for each registered module in list order. Modules may register or
    // deregister modules from inside f.
    template <typename F> void Walk(F f)
    {
        const bool outer = !walking_;
        walking_ = true;
        for (ListItem* item = modules_.First(); item; item = modules_.Next(item))
        {
            Module* module = static_cast<Module*>(item->GetItem());
            if (!IsRemovedDuringWalk(module))
            {
                f(module);
            }
        }
        if (outer)
        {
            walking_ = false;
            for (const Module* removed : removed_during_walk_)
            {
                modules_.Erase(FindItem(removed));
            }
            removed_during_walk_.clear();
        }
    }

    bool IsRemovedDuringWalk(const Module* module) const
    {
        return std::find(removed_during_walk_.begin(), removed_during_walk_.end(), module) !=
               removed_during_walk_.end();
    }

    // The registered entry of a module, or null (also while it waits for removal).
    ListItem* Find(const Module* module) const
    {
        return IsRemovedDuringWalk(module) ? nullptr : FindItem(module);
    }

    ListItem* FindItem(const Module* module) const
    {
        for (ListItem* item = modules_.First(); item; item = modules_.Next(item))
        {
            if (item->GetItem() == module)
            {
                return item;
            }
        }
        return nullptr;
    }

    int ModuleCount() const { return static_cast<int>(modules_.GetSize() - removed_during_walk_.size()); }

    EventWrapper* time_event_;
    CriticalSectionWrapper* crit_sect_modules_;
    ListWrapper modules_;
    ThreadWrapper* thread_ = nullptr;
    ThreadWrapper* stranded_thread_ = nullptr;
    bool walking_ = false;
    std::vector<const Module*> removed_during_walk_;
};
} // namespace

ProcessThread* ProcessThread::CreateProcessThread()
{
    WRTC_UTIL_TRACE(::webrtc::kTraceModuleCall, "CreateProcessThread()");
    return new ProcessThreadImpl();
}

void ProcessThread::DestroyProcessThread(ProcessThread* module)
{
    WRTC_UTIL_TRACE(::webrtc::kTraceModuleCall, "DestroyProcessThread()");
    delete module;
}

} // namespace webrtc
