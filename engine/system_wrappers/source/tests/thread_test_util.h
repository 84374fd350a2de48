// Helpers for the thread tests: events made from lambdas that count their
// disposal; and the bounded wait every test uses.
#pragma once

#include <atomic>
#include <functional>

#include "com_condition.h"
#include "com_event_queue.h"
#include "wait_until.h"

class FnEvent : public IEvent
{
public:
    explicit FnEvent(std::function<long()> fn, std::atomic<int>* disposed = nullptr)
        : m_Fn(std::move(fn)), m_pDisposed(disposed)
    {
    }
    long OnEventFire() override { return m_Fn(); }
    void OnDestorySelf() override
    {
        if (m_pDisposed != nullptr)
            ++*m_pDisposed;
        delete this;
    }

private:
    std::function<long()> m_Fn;
    std::atomic<int>* m_pDisposed;
};

// A wait on an event under the same limit as WAIT_UNTIL: COM_OK once it is
// signalled, else the time-out's code.
inline long WaitBounded(ComEvent& event)
{
    ComTimeValueType limit(testSupport::kWaitLimit.count(), 0);
    return event.Wait(&limit);
}
