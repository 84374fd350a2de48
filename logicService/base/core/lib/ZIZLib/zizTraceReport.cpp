#include "zizTraceReport.h"

#include "_chMisc.h"
#include "zizTrace.h"
#include "zizTraceText.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <sys/uio.h>
#include <unistd.h>

namespace
{
const char kSource[] = "base/core/lib/ZIZLib/zizTraceReport";
std::atomic<int> s_fdSystemLog(STDERR_FILENO);

void appendBootTime(chTraceText& line)
{
    const chTick tick = chTimer::GetTickFromBoot();
    line.appendF("%u.%.6d ", (unsigned)tick.m_nSeconds, tick.m_nMicroseconds);
}

// "<time> [<colour>X:<reset><file>:<line>] (<pid>:<task>)" and the message.
void buildPositionReport(chTraceText& line, const char* lpszColour, const char* lpszFile, int nLine,
                         const char* lpszFormat, va_list args)
{
    const chTick tick = chTimer::GetTickFromBoot();
    line.appendF("%u.%.6d [%s\033[00m%s:%d] (%d:%d)", (unsigned)tick.m_nSeconds, tick.m_nMicroseconds,
                 lpszColour, lpszFile ? lpszFile : "?", nLine, zizGetCurrentProcessId(),
                 zizGetCurrentTaskId());
    line.appendV(lpszFormat, args);
}

// A fatal report inside a fatal report (a failing check while reporting)
// must not recurse: the inner one ends the process at once.
thread_local bool t_bInErrorReport = false;
} // namespace

int traceSetSystemLogFd(int fd)
{
    return s_fdSystemLog.exchange(fd);
}

void traceSystemLog(const char* lpszText, int nLength)
{
    iovec aParts[2] = {{const_cast<char*>(lpszText), nLength > 0 ? (size_t)nLength : 0},
                       {const_cast<char*>("\n"), 1}};
    ssize_t nIgnored = writev(s_fdSystemLog.load(std::memory_order_relaxed), aParts, 2);
    (void)nIgnored;
}

void zizErrorMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
{
    if (t_bInErrorReport)
        zizAbort();
    t_bInErrorReport = true;
    chTraceText line;
    va_list args;
    va_start(args, lpszFormat);
    buildPositionReport(line, "\033[1;31mE:", lpszFile, nLine, lpszFormat, args);
    va_end(args);
    // The trace object is used only when it exists: a failing check while it
    // is being made must still reach the system log.
    uCTraceHelper* pTrace = uCTraceHelper::peekInstance();
    const int nMethod = pTrace ? pTrace->GetOutputMethod() : TRACE_METHOD_NULL;
    if (pTrace && nMethod != TRACE_METHOD_STDOUT)
        pTrace->TraceConstString(line.view());
    traceSystemLog(line.data(), line.length());
    zizAbort();
}

void zizWarningMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
{
    chTraceText line;
    va_list args;
    va_start(args, lpszFormat);
    buildPositionReport(line, "\033[1;33mW:", lpszFile, nLine, lpszFormat, args);
    va_end(args);
    traceSystemLog(line.data(), line.length());
}

void zizOutputWarningString(const char* lpszFormat, ...)
{
    chASSERT_AT(kSource, lpszFormat != NULL);
    chTraceText line;
    appendBootTime(line);
    line.appendF("\033[1;33mW:\033[00m(%d:%d) ", zizGetCurrentProcessId(), zizGetCurrentTaskId());
    va_list args;
    va_start(args, lpszFormat);
    line.appendV(lpszFormat, args);
    va_end(args);
    traceSystemLog(line.data(), line.length());
}

void zizOutputDebugString(const char* lpszFormat, ...)
{
    chASSERT_AT(kSource, lpszFormat != NULL);
    chTraceText line;
    va_list args;
    va_start(args, lpszFormat);
    line.appendV(lpszFormat, args);
    va_end(args);
    traceSystemLog(line.data(), line.length());
}

int consoleTracePrintf(bool bError, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    const int nResult = vfprintf(bError ? stderr : stdout, lpszFormat, args);
    va_end(args);
    return nResult;
}

template <> const char* chStrtol<char>(const char* lpszText, int* pValue, int ibase)
{
    chASSERT_AT(kSource, lpszText != NULL && ibase >= 2 && ibase < 36);
    char* pEnd = nullptr;
    const long nValue = strtol(lpszText, &pEnd, ibase);
    if (pValue)
        *pValue = (int)nValue;
    return pEnd ? pEnd : lpszText;
}
