#include "log_syslog.h"

#include <atomic>
#include <cstdio>

namespace
{
std::atomic<SysLogHook> g_hook{nullptr};
}

void log_syslog_set_hook(SysLogHook hook)
{
    g_hook.store(hook, std::memory_order_release);
}

int log_syslog(int level, const char* text, int length)
{
    if (text == nullptr || length <= 0)
        return 0;
    SysLogHook hook = g_hook.load(std::memory_order_acquire);
    if (hook != nullptr)
        hook(level, text, length);
    else
        fwrite(text, 1, static_cast<size_t>(length), stderr);
    return 0;
}
