#pragma once
// Thread timers: a handler method run on its message thread after a period,
// once, a number of times or until killed. Each message thread keeps its
// running timers in its timer queue, sorted by due tick; the thread's loop
// turns every due timer into a fire message in its own queue.

#include <cstdint>
#include <vector>

#include "_chMsgObject.h"

class chThreadTimer;

// One per message thread: the running timers not yet emitted, by due tick.
// Every change happens under the timers' lock (any thread may kill a timer).
class timerQueue
{
public:
    bool addTimerToQueue(chThreadTimer* pTimer);
    void removeTimerFromQueue(chThreadTimer* pTimer);
    // Turns every due timer into a queued fire message.
    void emitTimersOnTime(chThreadLocal* pHost);
    // Milliseconds until the first timer is due: 0 when due, -1 when empty.
    int GetNextTimerTicks();
    chThreadTimer* FindTimerByID(uintptr_t idTimer);
    void clearTimerOnExit();

private:
    friend class chThreadTimer;
    // Timers' lock held.
    void insertLocked(chThreadTimer* pTimer);
    bool removeLocked(chThreadTimer* pTimer);

    std::vector<chThreadTimer*> m_listTimer;
};

class chThreadTimer
{
public:
    explicit chThreadTimer(uintptr_t idTimer = 0);
    ~chThreadTimer();

    bool SetTimer(int nElapse, void* pData, chMessageHandler* pHandler, msgMethod method, int nRepeat);
    bool SetTimer(int nElapse, chMessageHandler* pHandler, msgMethod method)
    {
        return SetTimer(nElapse, NULL, pHandler, method, -1);
    }
    bool SingleShot(int nElapse, chMessageHandler* pHandler, msgMethod method)
    {
        return SetTimer(nElapse, NULL, pHandler, method, 1);
    }
    void KillTimer();
    bool IsTimerRuning() const;
    operator unsigned int() const { return (unsigned int)m_idTimer; }
    uintptr_t GetTimerID() const { return m_idTimer; }

    // The dispatch of a fire message (internal id 2) on the host thread:
    // checks that the message is still this timer's pending fire, forgets
    // it, turns it into 0x8113, re-queues or stops the timer and calls its
    // method. A fire whose timer was killed or destroyed meanwhile is dropped.
    static void dispatchTimerMessage(msgObject& objMessage);

private:
    friend class timerQueue;

    uintptr_t m_idTimer;
    int64_t m_nElapse;
    int m_nRepeat;
    chMessageHandler* m_pTimerHandler;
    msgMethod m_method;
    chThreadLocal* m_pHostThread;
    msgObject* m_pPendingMessage;
    void* m_pData;
    uint64_t m_tickDue;
    bool m_bQueued;
};
