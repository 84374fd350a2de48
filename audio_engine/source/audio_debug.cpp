#include "audio_debug.h"

#include <pj/log.h>

#include <cstdarg>
#include <cstdio>

namespace
{
void writeAt(int level, const char* sender, const char* format, va_list args)
{
    if (level > pj_log_get_level())
        return;
    char text[512];
    vsnprintf(text, sizeof text, format, args);
    pj_log_write(level, sender, "%s", text);
}
} // namespace

void audioDebugError(const char* sender, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeAt(1, sender, format, args);
    va_end(args);
}

void audioDebugWarn(const char* sender, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeAt(2, sender, format, args);
    va_end(args);
}

void audioDebugInf(const char* sender, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    writeAt(5, sender, format, args);
    va_end(args);
}
