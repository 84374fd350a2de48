// The pthread implementation of ThreadWrapper.
#pragma once

#include <pthread.h>

#include <atomic>

#include "os_thread.h"

namespace webrtc
{

class EventWrapper;

class ThreadPosix final : public ThreadWrapper
{
public:
    static ThreadPosix* Create(ThreadRunFunction func, void* obj, ThreadPriority prio,
                               const char* thread_name);
    ~ThreadPosix() override;

    void SetNotAlive() override;
    bool Start(unsigned int& id) override;
    bool SetAffinity(const int* processor_numbers, unsigned int amount_of_processors) override;
    bool Stop() override;
    bool Shutdown() override;

    // The stored name (at most 63 characters).
    const char* Name() const { return name_; }

private:
    ThreadPosix(ThreadRunFunction func, void* obj, ThreadPriority prio, const char* thread_name);
    static void* StartThread(void* arg);
    void Run();
    bool ApplyPriority();
    bool JoinIfEnded(bool wait_for_it);

    std::atomic<ThreadRunFunction> run_function_;
    void* obj_;
    std::atomic<bool> alive_{false};
    std::atomic<bool> dead_{true};
    int prio_; // kept as a number: callers may pass values outside the enumeration
    EventWrapper* event_ = nullptr;
    char name_[kThreadMaxNameLength] = {};
    bool set_thread_name_ = false;
    pthread_attr_t attr_{};
    pthread_t thread_{};
    bool joinable_ = false; // a started thread that has not been joined yet
    // Signalled when the body has ended; lets Stop wait without polling.
    pthread_mutex_t end_mutex_ = PTHREAD_MUTEX_INITIALIZER;
    pthread_cond_t end_cond_{};
};

} // namespace webrtc
