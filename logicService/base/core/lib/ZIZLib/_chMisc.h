#pragma once
// Monotonic time (ticks, deadlines, stopwatches, short sleeps) and the
// application root.
#include <cstdint>
#include "_chString.h"

class chTimer
{
public:
    static uint64_t GetTimeFromBoot_ms();
    static chTick GetTickFromBoot();
    // Tests replace the boot clock with a clock of their own; null restores it.
    static void SetTickSourceForTest(chTick (*pfnTickSource)());
};

uint64_t zizGetTickCount();
int64_t zizGetCPUTickCount();

// A deadline; -1 milliseconds never expires.
class chTimeout
{
public:
    explicit chTimeout(int nMilliseconds);
    void setTimeout(int nMilliseconds);
    int GetLeftMillisecond() const;
    bool IsTimeout() const;

private:
    bool isInfinite() const { return m_tickDeadline.m_nMicroseconds == -1; }
    chTick m_tickDeadline;
};

// A stopwatch in microseconds (wrapping modulo 2^32).
class chTickTimer
{
public:
    chTickTimer();
    unsigned int GetMicrosecond() const;
    unsigned int ResetTickTimer();

private:
    chTick m_tickStart;
};

void zizSleep(int nMilliseconds);
int zizDelay(int nMilliseconds);
void zizSwitchToThread();

// The folder all of the system's files are under: $APP_ROOT when it is set,
// not empty and absolute, else the user's documents folder. Fixed by the
// first call for the rest of the process.
const chReferenceStringT<char>& appRootPath();
chReferenceStringT<char> zizGetAppRootPath();
chReferenceStringT<char> getAppDocumentsPath();
