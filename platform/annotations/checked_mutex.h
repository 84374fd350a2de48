// std::mutex with its lock contract visible to the thread-safety check, and
// its scoped lock. libstdc++'s own mutex carries no annotations, so code that
// states "under m" with a plain std::mutex cannot be checked; these two can.
#pragma once

#include <mutex>

#include "thread_annotations.h"

class CAPABILITY("mutex") CheckedMutex
{
public:
    CheckedMutex() = default;
    CheckedMutex(const CheckedMutex&) = delete;
    CheckedMutex& operator=(const CheckedMutex&) = delete;

    void lock() ACQUIRE() { m_mutex.lock(); }
    void unlock() RELEASE() { m_mutex.unlock(); }
    bool try_lock() TRY_ACQUIRE(true) { return m_mutex.try_lock(); }

private:
    std::mutex m_mutex;
};

// Holds the mutex for its own lifetime (as std::lock_guard).
class SCOPED_CAPABILITY CheckedLock
{
public:
    explicit CheckedLock(CheckedMutex& mutex) ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~CheckedLock() RELEASE() { m_mutex.unlock(); }
    CheckedLock(const CheckedLock&) = delete;
    CheckedLock& operator=(const CheckedLock&) = delete;

private:
    CheckedMutex& m_mutex;
};
