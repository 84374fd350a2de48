// A program that uses the base library's process-lifetime objects the way a
// service does (a message thread, scope traces on two threads, the named
// object region) and then ends normally, so that the heap counter reports at
// exit. With "leak" it also keeps one block of its own, which must be
// reported. Run by heap_exit_test.cpp.
#include <cstring>
#include <thread>

#include "_chHeap.h"
#include "_chNamedObject.h"
#include "_chThread.h"
#include "zizTrace.h"
#include "zizTraceStack.h"

// Reachable (external, so it is kept), so only the counter reports it.
void* g_pHeapExitProbeBlock = nullptr;

namespace
{

void traceScopes()
{
    chTraceStack scope(9, __PRETTY_FUNCTION__, nullptr);
    chTraceStack inner(9, __PRETTY_FUNCTION__, nullptr);
}
} // namespace

int main(int argc, char** argv)
{
    uCTraceHelper::getInstance().ResetTraceLevel(9);
    uCTraceHelper::getInstance().RedirectToNull();
    {
        chThreadLocal thread(chConstStringT<char>("exitProbe"));
        if (!thread.AttachCurrentThread())
            return 2;
        traceScopes();
        std::thread other(traceScopes);
        other.join();
        uCSystemNamedObjectHelper::getInstance();
        thread.DetachThread();
    }
    if (argc > 1 && strcmp(argv[1], "leak") == 0)
        g_pHeapExitProbeBlock = baseDymicAlloc().alloc(16);
    return 0;
}
