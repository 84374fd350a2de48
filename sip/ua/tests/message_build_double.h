#pragma once
// A stand-in for the line's message builders (From/To values, preferred
// identity) and the programmable-key action, which are not in the tree yet:
// enough of them for the subscription tests, with the key action counted.
#include <atomic>

struct message_build_double_t
{
    std::atomic<int> dsskey_actions{0};
    std::atomic<int> last_dsskey_line{-1};
};

message_build_double_t& message_build_double();
