#pragma once
// Runs a function on a thread with a small stack: recursion bounds of the
// parsers must hold there, not only on the main thread's large stack.
#include <gtest/gtest.h>

#include <pthread.h>

#include <functional>

constexpr size_t nSmallStackBytes = 256 * 1024;

inline void runOnSmallStack(const std::function<void()>& fn)
{
    pthread_attr_t attr;
    ASSERT_EQ(pthread_attr_init(&attr), 0);
    ASSERT_EQ(pthread_attr_setstacksize(&attr, nSmallStackBytes), 0);
    pthread_t thread;
    auto entry = [](void* pArg) -> void* {
        (*static_cast<const std::function<void()>*>(pArg))();
        return nullptr;
    };
    ASSERT_EQ(pthread_create(&thread, &attr, entry, const_cast<std::function<void()>*>(&fn)), 0);
    pthread_join(thread, nullptr);
    pthread_attr_destroy(&attr);
}
