// Stands in for the core's trace: the engine's log lines, with their levels.
#include "log_syslog_double.h"

#include <mutex>

namespace
{
std::mutex g_mutex;
std::string g_lines;
} // namespace

extern "C" int log_syslog(int level, const char* text, int length)
{
    if (text == nullptr || length <= 0)
        return 0;
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines += std::to_string(level) + "|" + std::string(text, static_cast<size_t>(length)) + "\n";
    return 0;
}

std::string traceLines()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    return g_lines;
}

void clearTraceLines()
{
    std::lock_guard<std::mutex> guard(g_mutex);
    g_lines.clear();
}
