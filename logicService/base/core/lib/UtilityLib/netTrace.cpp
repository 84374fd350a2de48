#include "netTrace.h"
#include "zizReport.h"

#include <cstdarg>
#include <cstdio>

namespace
{
// Lines above this level are detail that only a debugging session wants.
constexpr int nShownLevel = 4;
} // namespace

void netModuleTrace(int nLevel, const char* lpszModule, const char* lpszFormat, ...)
{
    if (nLevel > nShownLevel)
        return;
    char szLine[512];
    va_list args;
    va_start(args, lpszFormat);
    vsnprintf(szLine, sizeof(szLine), lpszFormat, args);
    va_end(args);
    consoleTracePrintf(true, "%s %s\n", lpszModule, szLine);
}
