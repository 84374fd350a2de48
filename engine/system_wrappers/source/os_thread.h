// Threads of the WebRTC-style layer: a run function called again and again
// while the thread is alive, with a scheduling priority.
#pragma once

#include "sysbase_export.h"

namespace webrtc
{

// Returns false to end the thread.
typedef bool (*ThreadRunFunction)(void* obj);

// Of a fixed type, so that a value outside the list (one a peer, a file or a
// caller gives) is still a value of it and is reported as unknown.
enum ThreadPriority : int
{
    kLowPriority = 1,
    kNormalPriority = 2,
    kHighPriority = 3,
    kHighestPriority = 4,
    kRealtimePriority = 5
};

class SYSBASE_API ThreadWrapper
{
public:
    enum
    {
        kThreadMaxNameLength = 64
    };

    // Deleting a thread that still runs waits for it to end, so that it never
    // outlives the data it was given.
    virtual ~ThreadWrapper() = default;

    // A new thread object (not yet started), or null.
    static ThreadWrapper* CreateThread(ThreadRunFunction func, void* obj,
                                       ThreadPriority prio = kNormalPriority,
                                       const char* thread_name = nullptr);

    // The run loop ends after the current call of the run function.
    virtual void SetNotAlive() = 0;
    // Starts the thread; false when it could not be started or its priority
    // could not be applied (the body may run all the same). id is left unchanged.
    virtual bool Start(unsigned int& id) = 0;
    // Not supported: false.
    virtual bool SetAffinity(const int* processor_numbers, unsigned int amount_of_processors) = 0;
    // Ends the loop and waits up to 10 s for the thread; true when it has ended.
    virtual bool Stop() = 0;
    // Asks the system to cancel the thread.
    virtual bool Shutdown() = 0;
};

} // namespace webrtc
