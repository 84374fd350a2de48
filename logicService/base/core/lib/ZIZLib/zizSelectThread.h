#pragma once
// The socket select thread: one plain thread per process watches registered
// descriptors for read or write readiness (with poll, so any descriptor
// number works) and posts message 0x8114 (wParam the descriptor, lParam 1
// read or 2 write) to the registering handler's method on the handler's own
// thread. A descriptor that fired is not watched again until its handler
// has run and resumed it.
#include <condition_variable>
#include <mutex>
#include <pthread.h>
#include <vector>
#include "_chMsgObject.h"
#include "_chSocket.h"

class chMessageHandler;

enum
{
    SELECT_EVENT_READ = 1,
    SELECT_EVENT_WRITE = 2,
};

bool msgConnectReadEvent(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce);
bool msgConnectWriteEvent(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce);
// Remove the registration and wait until the select thread let go of it;
// readiness messages still queued for it are dropped.
bool msgDisconnectReadEvent(int fd);
bool msgDisconnectWriteEvent(int fd);
bool msgResumeEvent(int fd, int nType);
int clearSocketHandler(chMessageHandler* pHandler);
int clearSocketTask(int idTask);

class EventSelectorThread
{
public:
    struct eventSelect
    {
        int fd;
        unsigned bOnce : 1;
        unsigned nType : 2;
        unsigned bFired : 1;
        unsigned bRemoved : 1;
        chMessageHandler* pHandler;
        msgMethod method;
    };

    static EventSelectorThread* getInstance();
    static void releaseInstance();
    static bool hasInstance();

    bool AddSelect(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce, int nType);
    bool RemoveSelect(int fd, int nType);
    bool ResumeSelect(int fd, int nType);
    int RemoveSelectorByHandler(chMessageHandler* pHandler);
    int RemoveSelectorByTask(int idTask);
    // One pass of the thread: wait for readiness, post it, unlink removals.
    void SelectForEvent();
    static void* methSelectorThread(void* pThis);

    bool isThreadRunning() const { return m_bThreadRunning; }
    int entryCount();

private:
    EventSelectorThread();
    ~EventSelectorThread();
    EventSelectorThread(const EventSelectorThread&) = delete;
    EventSelectorThread& operator=(const EventSelectorThread&) = delete;

    void wake();
    void drainWake();
    // Lock held: unlink the removed entries and wake their removers.
    void unlinkRemovedLocked();
    // Marks entries by a test, then waits until the thread unlinked them.
    template <class Pred> int removeMarked(Pred pred, chMessageHandler** ppLastHandler);

    std::mutex m_mtx;
    std::condition_variable m_cvRemoved;
    chEvent_Socket m_eventWake;
    bool m_bStop;
    pthread_t m_hThread;
    bool m_bThreadRunning;
    int m_nRemoved;
    std::vector<eventSelect> m_listEntries; // ascending by descriptor
};
