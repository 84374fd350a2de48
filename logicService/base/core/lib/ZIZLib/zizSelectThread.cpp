#include "zizSelectThread.h"
#include "_chMessage.h"

#include "_chThread.h"
#include "zizTrace.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

namespace
{
const char kSource[] = "base/core/lib/ZIZLib/zizSelectThread";

std::mutex s_mtxInstance;
std::atomic<EventSelectorThread*> s_pInstance(nullptr);
std::atomic<int> s_eSta_EventSelectorThread(0);

void hookClearTask(int idTask)
{
    clearSocketTask(idTask);
}

void hookClearHandler(chMessageHandler* pHandler)
{
    clearSocketHandler(pHandler);
}

void hookResume(int fd, int nType)
{
    msgResumeEvent(fd, nType);
}

const msgSocketHooks s_hooks = {hookClearTask, hookClearHandler, hookResume};

chThreadLocal* hostOf(chMessageHandler* pHandler, const char* lpszCheck)
{
    if (pHandler->m_pHostThread == nullptr)
        zizErrorMessage(kSource, __LINE__, "%s", lpszCheck);
    return pHandler->m_pHostThread;
}

bool connectEvent(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce, int nType,
                  const char* lpszName)
{
    chThreadLocal* pHost = hostOf(pHandler, "pHandler->m_pHostThread != NULL");
    if (!pHost->IsCalledByThisThread())
        zizWarningMessage(kSource, __LINE__, "%s() should invoked by host thread for thread safe.", lpszName);
    return EventSelectorThread::getInstance()->AddSelect(fd, pHandler, method, bOnce, nType);
}
} // namespace

// ------------------------------------------------------------- singleton

EventSelectorThread* EventSelectorThread::getInstance()
{
    chASSERT_SAYS(kSource, s_eSta_EventSelectorThread.load() != -1, "s_eSta_EventSelectorThread != -1");
    EventSelectorThread* pInstance = s_pInstance.load(std::memory_order_acquire);
    if (pInstance)
        return pInstance;
    std::lock_guard<std::mutex> lock(s_mtxInstance);
    pInstance = s_pInstance.load(std::memory_order_relaxed);
    if (pInstance)
        return pInstance;
    if (s_eSta_EventSelectorThread.load() != 0)
        traceWrite(false, "[E:] re-enter EventSelectorThread::getInstance()");
    s_eSta_EventSelectorThread = 1;
    pInstance = new EventSelectorThread();
    s_pInstance.store(pInstance, std::memory_order_release);
    // Released when the process's main task detaches, or at process exit.
    static chExitMethodWrap s_wrapRelease(&EventSelectorThread::releaseInstance,
                                          &g_uCSystemMessage.m_local.m_listProcessExit);
    msgSetSocketHooks(&s_hooks);
    return pInstance;
}

void EventSelectorThread::releaseInstance()
{
    std::lock_guard<std::mutex> lock(s_mtxInstance);
    EventSelectorThread* pInstance = s_pInstance.load(std::memory_order_relaxed);
    if (!pInstance)
        return;
    if (s_eSta_EventSelectorThread.load() != 1)
        traceWrite(false, "[E:] re-enter EventSelectorThread::releaseInstance()");
    s_eSta_EventSelectorThread = -1;
    msgSetSocketHooks(nullptr);
    s_pInstance.store(nullptr, std::memory_order_release);
    delete pInstance;
}

bool EventSelectorThread::hasInstance()
{
    return s_pInstance.load(std::memory_order_acquire) != nullptr && s_eSta_EventSelectorThread.load() == 1;
}

EventSelectorThread::EventSelectorThread()
    : m_bStop(false), m_hThread(0), m_bThreadRunning(false), m_nRemoved(0)
{
    if (!m_eventWake.OpenEvent())
    {
        zizWarningMessage(kSource, __LINE__, "select thread without wake-up event: %s", strerror(errno));
        return;
    }
    m_bThreadRunning =
        pthread_create(&m_hThread, nullptr, &EventSelectorThread::methSelectorThread, this) == 0;
    if (!m_bThreadRunning)
        zizWarningMessage(kSource, __LINE__, "select thread not started");
}

EventSelectorThread::~EventSelectorThread()
{
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        m_bStop = true;
    }
    if (m_bThreadRunning)
    {
        wake();
        pthread_join(m_hThread, nullptr);
    }
    m_eventWake.CloseEvent();
}

void* EventSelectorThread::methSelectorThread(void* pThis)
{
    EventSelectorThread* pSelector = static_cast<EventSelectorThread*>(pThis);
    for (;;)
    {
        {
            std::lock_guard<std::mutex> lock(pSelector->m_mtx);
            if (pSelector->m_bStop)
                break;
        }
        pSelector->SelectForEvent();
    }
    return nullptr;
}

void EventSelectorThread::wake()
{
    m_eventWake.SetEvent();
}

void EventSelectorThread::drainWake()
{
    char aBuffer[64];
    while (recv(m_eventWake.GetEventSocket(), aBuffer, sizeof(aBuffer), MSG_DONTWAIT) >= 0)
    {
    }
}

int EventSelectorThread::entryCount()
{
    std::lock_guard<std::mutex> lock(m_mtx);
    return (int)m_listEntries.size();
}

// ----------------------------------------------------------- registration

bool EventSelectorThread::AddSelect(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce,
                                    int nType)
{
    if (fd < 0)
        zizErrorMessage(kSource, __LINE__, "Invalid fd %d", fd);
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        auto it = m_listEntries.begin();
        for (; it != m_listEntries.end() && it->fd <= fd; ++it)
        {
            if (it->fd == fd && (int)it->nType == nType && !it->bRemoved)
            {
                zizWarningMessage(kSource, __LINE__,
                                  "AddSelect exist fd for same type, disconnect it first.(%d:%d)", fd, nType);
                return false;
            }
        }
        eventSelect entry{};
        entry.fd = fd;
        entry.bOnce = bOnce ? 1 : 0;
        entry.nType = (unsigned)nType & 3;
        entry.pHandler = pHandler;
        entry.method = method;
        m_listEntries.insert(it, entry);
    }
    wake();
    return true;
}

bool EventSelectorThread::ResumeSelect(int fd, int nType)
{
    bool bFound = false;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        for (eventSelect& entry : m_listEntries)
        {
            if (entry.fd > fd)
                break;
            if (entry.fd == fd && (int)entry.nType == nType && !entry.bRemoved)
            {
                entry.bFired = 0;
                bFound = true;
            }
        }
    }
    if (bFound)
        wake();
    return bFound;
}

void EventSelectorThread::unlinkRemovedLocked()
{
    if (m_nRemoved == 0)
        return;
    std::erase_if(m_listEntries, [](const eventSelect& entry) { return entry.bRemoved != 0; });
    m_nRemoved = 0;
    m_cvRemoved.notify_all();
}

template <class Pred> int EventSelectorThread::removeMarked(Pred pred, chMessageHandler** ppLastHandler)
{
    std::unique_lock<std::mutex> lock(m_mtx);
    int nMarked = 0;
    for (eventSelect& entry : m_listEntries)
    {
        if (entry.bRemoved || !pred(entry))
            continue;
        entry.bRemoved = 1;
        ++m_nRemoved;
        ++nMarked;
        if (ppLastHandler)
            *ppLastHandler = entry.pHandler;
    }
    if (nMarked == 0)
        return 0;
    // Without a running select thread (or on it) nobody else would unlink:
    // do it here rather than wait for ever.
    if (!m_bThreadRunning || pthread_equal(pthread_self(), m_hThread))
    {
        unlinkRemovedLocked();
        return nMarked;
    }
    lock.unlock();
    wake();
    lock.lock();
    m_cvRemoved.wait(lock, [this] { return m_nRemoved == 0; });
    return nMarked;
}

bool EventSelectorThread::RemoveSelect(int fd, int nType)
{
    chMessageHandler* pHandler = nullptr;
    const int nMarked = removeMarked([fd, nType](const eventSelect& entry)
                                     { return entry.fd == fd && (int)entry.nType == nType; },
                                     &pHandler);
    if (nMarked == 0)
        return false;
    chThreadLocal* pHost = hostOf(pHandler, "pRemovedHandler->m_pHostThread != NULL");
    msgAutoLock lock;
    clearSocketProxyMessage(pHost->snap().GetTaskObject(), pHandler, fd);
    return true;
}

int EventSelectorThread::RemoveSelectorByHandler(chMessageHandler* pHandler)
{
    const int nMarked =
        removeMarked([pHandler](const eventSelect& entry) { return entry.pHandler == pHandler; }, nullptr);
    if (nMarked == 0)
        return 0;
    chThreadLocal* pHost = hostOf(pHandler, "pHandler->m_pHostThread != NULL");
    msgAutoLock lock;
    clearProxyMessage(pHost->snap().GetTaskObject(), MSG_SOCKET_PROXY, pHandler);
    return nMarked;
}

int EventSelectorThread::RemoveSelectorByTask(int idTask)
{
    return removeMarked(
        [idTask](const eventSelect& entry)
        { return entry.pHandler->m_pHostThread != nullptr && entry.pHandler->hostTaskId() == idTask; },
        nullptr);
}

// ------------------------------------------------------------ the thread

void EventSelectorThread::SelectForEvent()
{
    std::vector<pollfd> listPoll;
    {
        std::lock_guard<std::mutex> lock(m_mtx);
        listPoll.reserve(m_listEntries.size() + 1);
        listPoll.push_back(pollfd{m_eventWake.GetEventSocket(), POLLIN, 0});
        for (const eventSelect& entry : m_listEntries)
        {
            // Entries marked removed are still watched until unlinked below.
            if (!entry.bFired)
                listPoll.push_back(
                    pollfd{entry.fd, (short)(entry.nType == SELECT_EVENT_READ ? POLLIN : POLLOUT), 0});
        }
    }
    const int nCount = poll(listPoll.data(), (nfds_t)listPoll.size(), -1);
    if (nCount < 0)
    {
        if (errno != EINTR)
            zizWarningMessage(kSource, __LINE__, "select (%d) error : [%s]", (int)listPoll.size() - 1,
                              strerror(errno));
        std::lock_guard<std::mutex> lock(m_mtx);
        unlinkRemovedLocked();
        return;
    }
    if (listPoll[0].revents & POLLIN)
        drainWake();

    std::lock_guard<std::mutex> lock(m_mtx);
    for (size_t i = 1; i < listPoll.size(); ++i)
    {
        const pollfd& result = listPoll[i];
        if (result.revents == 0)
            continue;
        const int nType = (result.events & POLLIN) ? SELECT_EVENT_READ : SELECT_EVENT_WRITE;
        auto it = std::find_if(m_listEntries.begin(), m_listEntries.end(),
                               [&](const eventSelect& entry)
                               { return entry.fd == result.fd && (int)entry.nType == nType; });
        if (it == m_listEntries.end() || it->bRemoved || it->bFired)
            continue;
        if (result.revents & POLLNVAL)
        {
            // Closed before it was disconnected: watching it again would spin.
            zizWarningMessage(kSource, __LINE__, "drop closed fd %d (type %d) from select", it->fd, nType);
            m_listEntries.erase(it);
            continue;
        }
        it->bFired = 1;
        chThreadLocal* pHost = hostOf(it->pHandler, "objFd.pHandler->m_pHostThread != NULL");
        pHost->snap().PostProxyMsgEx(MSG_SOCKET_PROXY, it->pHandler, it->method, MSG_SOCKET_READY,
                                     (uintptr_t)it->fd, nType, 0, nullptr, 0);
        if (it->bOnce)
            m_listEntries.erase(it);
    }
    unlinkRemovedLocked();
}

// ------------------------------------------------------------ flat calls

bool msgConnectReadEvent(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce)
{
    return connectEvent(fd, pHandler, method, bOnce, SELECT_EVENT_READ, "msgConnectReadEvent");
}

bool msgConnectWriteEvent(int fd, chMessageHandler* pHandler, msgMethod method, bool bOnce)
{
    return connectEvent(fd, pHandler, method, bOnce, SELECT_EVENT_WRITE, "msgConnectWriteEvent");
}

bool msgDisconnectReadEvent(int fd)
{
    return EventSelectorThread::hasInstance() &&
           EventSelectorThread::getInstance()->RemoveSelect(fd, SELECT_EVENT_READ);
}

bool msgDisconnectWriteEvent(int fd)
{
    return EventSelectorThread::hasInstance() &&
           EventSelectorThread::getInstance()->RemoveSelect(fd, SELECT_EVENT_WRITE);
}

bool msgResumeEvent(int fd, int nType)
{
    return EventSelectorThread::hasInstance() && EventSelectorThread::getInstance()->ResumeSelect(fd, nType);
}

int clearSocketHandler(chMessageHandler* pHandler)
{
    return EventSelectorThread::hasInstance()
               ? EventSelectorThread::getInstance()->RemoveSelectorByHandler(pHandler)
               : 0;
}

int clearSocketTask(int idTask)
{
    return EventSelectorThread::hasInstance()
               ? EventSelectorThread::getInstance()->RemoveSelectorByTask(idTask)
               : 0;
}
