// Stands in for the service shell's log: keeps every line for the tests.
#include "sip_log_double.h"

#include <cstdarg>
#include <cstdio>
#include <mutex>

namespace {
std::mutex g_lock;
std::vector<std::string> g_lines;
} // namespace

void sip_log(int, int, const char* fmt, ...)
{
    char buf[4096];
    va_list ap;
    va_start(ap, fmt);
    vsnprintf(buf, sizeof buf, fmt, ap);
    va_end(ap);
    std::lock_guard<std::mutex> lock(g_lock);
    g_lines.emplace_back(buf);
}

std::string sip_log_double_text()
{
    std::lock_guard<std::mutex> lock(g_lock);
    std::string all;
    for (const auto& l : g_lines)
        all += l;
    return all;
}

void sip_log_double_clear()
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_lines.clear();
}
