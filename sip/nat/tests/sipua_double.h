#pragma once
// What the ICE service needs of the user agent, as the tests provide it: the
// signalling address, and a port check that really binds (as the user
// agent's does) unless a test marks every port taken.
#include <atomic>
#include <string>
#include <vector>

struct SipuaDouble
{
    std::string externAddr = "127.0.0.1";
    std::atomic<bool> allPortsInUse{false};
    std::atomic<int> portChecks{0};
    // When above 0: that many ports found free are taken at once by another
    // socket (as another program could between the check and the bind); their
    // sockets stay open in `takenAfterCheck` until the test closes them.
    std::atomic<int> takeAfterCheck{0};
    std::vector<int> takenAfterCheck;
};
SipuaDouble& sipuaDouble();
