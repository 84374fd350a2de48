#pragma once
// Platform layer over Linux: thread and process identity, the system log,
// ending the process, the last system error and the boot clock.
#include <pthread.h>
#include <cstdarg>
#include <cstdint>
#include <string>
#include "xBaseClass.h"

int zizGetCurrentProcessId();
pthread_t zizGetCurrentThreadId();
bool zizIsValidThreadID(pthread_t idThread);
// The task id of the calling thread: its kernel thread id, never 0.
int zizGetCurrentTaskId();
bool zizIsValidTaskID(int nTask);
// Whether the task id still names a live thread of this process.
bool zizIsValidProcessID(int nTask);
int zizGetLastError();

// printf-style formatting into a standard string (for the report sinks).
std::string zizFormatV(const char* lpszFormat, va_list args);

// One entry in the system log (and on standard error, where the process's
// trace ends up on this platform).
void iLog(const char* lpszFormat, ...) __attribute__((format(printf, 1, 2)));

// Raises SIGABRT; when that returns (signal ignored or handled), exits with 6.
[[noreturn]] void zizAbort();
void zizHookCrashSignal();

// The monotonic clock since boot.
class iTimer
{
public:
    static uint64_t GetTimeFromBoot_ms();
    static chTick GetTickFromBoot();
};
