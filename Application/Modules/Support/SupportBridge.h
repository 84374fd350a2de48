#pragma once
// What the share pages ask of the core: start, switch and stop the call's
// content stream of one window or screen (its window number, or the screen's
// display identifier). The program installs the core's entry points
// (installSupportBridge in logic/); until then, and in tests that install a
// double, the table answers as an absent core: every start refused.
#include <functional>

struct SupportBridge
{
    std::function<bool(unsigned long handle)> startDataShare = [](unsigned long) { return false; };
    std::function<bool(unsigned long handle)> updateDataShare = [](unsigned long) { return false; };
    std::function<void()> stopDataShare = [] {};

    static SupportBridge& shared();
};
