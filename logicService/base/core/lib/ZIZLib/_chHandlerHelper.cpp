#include "_chHandlerHelper.h"

#include <atomic>
#include <cstring>

#include "_chThread.h"
#include "zizReport.h"

#define kHelperSource "base/core/lib/ZIZLib/_chHandlerHelper"

namespace
{
bool sameSignalMethod(signalMethod a, signalMethod b)
{
    uintptr_t wa[2] = {0, 0};
    uintptr_t wb[2] = {0, 0};
    memcpy(wa, &a, sizeof(wa));
    memcpy(wb, &b, sizeof(wb));
    return wa[0] == wb[0] && (wa[0] == 0 || wa[1] == wb[1]);
}

template <class T> bool removeFirst(std::vector<T*>& list, T* p)
{
    for (size_t i = 0; i < list.size(); ++i)
        if (list[i] == p)
        {
            list.erase(list.begin() + (long)i);
            return true;
        }
    return false;
}
} // namespace

handlerHelper* getHandlerHelper()
{
    static std::atomic<handlerHelper*> s_pObj(nullptr);
    static int s_eSta = 0;
    return chSingletonInstance(s_pObj, s_eSta, "handlerHelper s_objHandlerHelper",
                               []
                               {
                                   // Kept until the process is gone: threads may still use it during exit.
                                   return new handlerHelper();
                               });
}

signalSlotHelper* getSignalSlotHelper()
{
    static std::atomic<signalSlotHelper*> s_pObj(nullptr);
    static int s_eSta = 0;
    return chSingletonInstance(s_pObj, s_eSta, "signalSlotHelper s_objSignalSlotHelper",
                               []
                               {
                                   // Kept until the process is gone: threads may still use it during exit.
                                   return new signalSlotHelper();
                               });
}

bool handlerActiveObject(chMessageHandler* pHandler)
{
    handlerHelper* p = getHandlerHelper();
    p->m_lock.Lock();
    p->m_listHandler.push_back(pHandler);
    p->m_lock.Unlock();
    return true;
}

void handlerDeactiveObject(chMessageHandler* pHandler)
{
    handlerHelper* p = getHandlerHelper();
    p->m_lock.Lock();
    removeFirst(p->m_listHandler, pHandler);
    p->m_lock.Unlock();
}

bool handlerIsActiveObject(chMessageHandler* pHandler)
{
    handlerHelper* p = getHandlerHelper();
    p->m_lock.Lock();
    bool bFound = false;
    for (chMessageHandler* h : p->m_listHandler)
        bFound = bFound || h == pHandler;
    p->m_lock.Unlock();
    return bFound;
}

bool signalActiveObject(chSignal* pSignal)
{
    signalSlotHelper* p = getSignalSlotHelper();
    p->m_lock.Lock();
    p->m_listSignal.push_back(pSignal);
    p->m_lock.Unlock();
    return true;
}

void signalDeactiveObject(chSignal* pSignal)
{
    signalSlotHelper* p = getSignalSlotHelper();
    p->m_lock.Lock();
    removeFirst(p->m_listSignal, pSignal);
    p->m_lock.Unlock();
}

void clearSoltHandler(chMessageHandler* pHandler)
{
    signalSlotHelper* p = getSignalSlotHelper();
    p->m_lock.Lock();
    int nCleared = 0;
    for (chSignal* pSignal : p->m_listSignal)
        nCleared += pSignal->disconnect(pHandler);
    p->m_lock.Unlock();
    (void)nCleared;
}

chSignal::chSignal() : m_nEmitDepth(0)
{
    signalActiveObject(this);
}

chSignal::~chSignal()
{
    signalDeactiveObject(this);
}

bool chSignal::connect(chMessageHandler* pHandler, signalMethod method)
{
    chASSERT_AT(kHelperSource, pHandler != NULL && pHandler->m_pHostThread != NULL);
    if (!pHandler->hostThread()->IsCalledByThisThread())
        zizWarningMessage(kHelperSource, __LINE__, "%s", "pHandler->hostThread().IsCalledByThisThread()");
    for (const slot& s : m_listSlot)
    {
        if (s.pHandler != pHandler)
            continue;
        if (sameSignalMethod(s.method, method))
            return false;
        zizWarningMessage(kHelperSource, __LINE__, "Another slot had conected");
    }
    m_listSlot.push_back(slot{pHandler, method});
    return true;
}

int chSignal::disconnect(chMessageHandler* pHandler, signalMethod method)
{
    chASSERT_SAYS(kHelperSource, method != NULL, "method != NULL_METHOD");
    int nCleared = 0;
    for (slot& s : m_listSlot)
        if (s.pHandler == pHandler && s.pHandler != NULL && sameSignalMethod(s.method, method))
        {
            s.pHandler = NULL;
            s.method = NULL;
            ++nCleared;
        }
    return nCleared;
}

int chSignal::disconnect(chMessageHandler* pHandler)
{
    int nCleared = 0;
    for (slot& s : m_listSlot)
        if (s.pHandler == pHandler && s.pHandler != NULL)
        {
            s.pHandler = NULL;
            s.method = NULL;
            ++nCleared;
        }
    return nCleared;
}

void chSignal::emitSignal(unsigned long wParam, long lParam, int nSize, void* pData)
{
    ++m_nEmitDepth;
    // Indexes, not iterators: a slot may connect further slots while it runs.
    for (size_t i = 0; i < m_listSlot.size();)
    {
        slot s = m_listSlot[i];
        if (s.pHandler == NULL || s.method == NULL)
        {
            // Unlinked only by the outermost emission, so nested ones keep their place.
            if (m_nEmitDepth == 1)
            {
                m_listSlot.erase(m_listSlot.begin() + (long)i);
                continue;
            }
            ++i;
            continue;
        }
        if (s.pHandler->hostThread() == NULL || !s.pHandler->hostThread()->IsCalledByThisThread())
            zizWarningMessage(kHelperSource, __LINE__, "emitSignal not in host thread.()");
        (s.pHandler->*s.method)(this, wParam, lParam, nSize, pData);
        ++i;
    }
    --m_nEmitDepth;
}
