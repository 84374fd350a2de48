#pragma once
// A stand-in for the programmable-key action of a registered line, which is
// not in the tree yet: counted for the subscription tests.
#include <atomic>

struct message_build_double_t
{
    std::atomic<int> dsskey_actions{0};
    std::atomic<int> last_dsskey_line{-1};
};

message_build_double_t& message_build_double();
