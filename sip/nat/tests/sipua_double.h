#pragma once
// What the ICE service needs of the user agent, as the tests provide it: the
// signalling address, and a port check that really binds (as the user
// agent's does) unless a test marks every port taken.
#include <atomic>
#include <string>

struct SipuaDouble
{
    std::string externAddr = "127.0.0.1";
    std::atomic<bool> allPortsInUse{false};
    std::atomic<int> portChecks{0};
};
SipuaDouble& sipuaDouble();
