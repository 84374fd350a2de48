#pragma once
// Stands in for RegistryD where a test only needs the registry's write
// requests counted: every task is alive, notices are dropped.
#include "ZIZRegistryHandle.h"

class countingDaemon : public regWriteScheduler
{
public:
    bool IsTaskAlive(int) override { return true; }
    void PostWriteRequest(int, int) override { ++nRequests; }
    void PostChangeNotices(const void* const*, int) override {}
    int nRequests = 0;
};
