#include "xBaseLinux.h"
#include "zizReport.h"

#include <csignal>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>
#include <syslog.h>
#include <sys/syscall.h>
#include <unistd.h>

int zizGetCurrentProcessId()
{
    return (int)getpid();
}

pthread_t zizGetCurrentThreadId()
{
    return pthread_self();
}

bool zizIsValidThreadID(pthread_t)
{
    return true;
}

int zizGetCurrentTaskId()
{
    static thread_local int s_idTask = 0;
    if (s_idTask == 0)
        s_idTask = (int)syscall(SYS_gettid);
    return s_idTask;
}

bool zizIsValidTaskID(int nTask)
{
    return nTask != 0 && zizIsValidProcessID(nTask);
}

bool zizIsValidProcessID(int nTask)
{
    // The null signal only checks that the thread exists in this process.
    if (syscall(SYS_tgkill, getpid(), nTask, 0) == 0)
        return true;
    int nError = errno;
    if (nError == ESRCH)
        return false;
    zizWarningMessage(__FILE__, __LINE__, "xIsValidProcessID[%d]\033rror code=%d [%s]", nTask, nError,
                      strerror(nError));
    return true;
}

int zizGetLastError()
{
    return errno;
}

std::string zizFormatV(const char* lpszFormat, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int nLength = vsnprintf(nullptr, 0, lpszFormat, copy);
    va_end(copy);
    std::string strText;
    if (nLength > 0)
    {
        strText.resize((size_t)nLength);
        vsnprintf(strText.data(), (size_t)nLength + 1, lpszFormat, args);
    }
    return strText;
}

void iLog(const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    std::string strText = zizFormatV(lpszFormat, args);
    va_end(args);
    // The text goes in as an argument, never as a format.
    syslog(LOG_USER | LOG_NOTICE, "%s", strText.c_str());
    strText.push_back('\n');
    fwrite(strText.data(), 1, strText.size(), stderr);
    fflush(stderr);
}

void zizAbort()
{
    raise(SIGABRT);
    _exit(6);
}

void zizHookCrashSignal() {}

static uint64_t bootNanoseconds()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000000000ULL + (uint64_t)ts.tv_nsec;
}

uint64_t iTimer::GetTimeFromBoot_ms()
{
    return bootNanoseconds() / 1000000ULL;
}

chTick iTimer::GetTickFromBoot()
{
    uint64_t nNano = bootNanoseconds();
    return chTick((int)(nNano / 1000000000ULL), (int)(nNano % 1000000000ULL / 1000ULL));
}
