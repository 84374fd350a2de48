// Helpers for the thread tests: events made from lambdas that count their
// disposal, and a spin wait that needs no sleep.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

#include "com_event_queue.h"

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

template <class Pred> void SpinUntil(Pred pred)
{
    while (!pred())
        std::this_thread::yield();
}
