#pragma once
// Helpers several of the utility library's tests share: its strings as
// standard ones, and running the main thread's queued messages.
#include <gtest/gtest.h>

#include <string>

#include "_chString.h"
#include "_chThread.h"
#include "zizMessage.h"

inline std::string str(const chReferenceStringT<char>& s)
{
    return std::string(s.c_str(), (size_t)s.length());
}

inline std::string str(const chConstStringT<char>& s)
{
    return std::string(s.c_ptr(), (size_t)s.length());
}

// Handles every message waiting on the calling thread's queue; fails the
// calling test when the thread has no message object.
inline void pumpAll()
{
    chThreadLocal* pMain = msgGetCurrentThreadObject();
    ASSERT_NE(pMain, nullptr);
    while (pMain->ProcessOneMessageFromQueue() != 0)
    {
    }
}
