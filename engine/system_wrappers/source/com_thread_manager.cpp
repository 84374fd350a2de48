#include "com_thread_manager.h"

#include <new>

#include "com_defines.h"
#include "com_task_thread.h"
#include "com_trace.h"

CMyMutex ComThreadManger::s_Mutex;
std::atomic<ComThreadManger*> ComThreadManger::s_ThreadManger{nullptr};

ComDummyThread::ComDummyThread() : m_Tid(pthread_self())
{
    m_EventQueue.Reset2CurrentThreadId();
    COM_INFO_TRACE_THIS("[COM]:"
                        << "ComDummyThread");
}

ComDummyThread::~ComDummyThread()
{
    COM_INFO_TRACE_THIS("[COM]:"
                        << "~ComDummyThread");
    m_EventQueue.DestoryPendingEvents();
}

ComThreadManger* ComThreadManger::GetInstance()
{
    ComThreadManger* manager = s_ThreadManger.load(std::memory_order_acquire);
    if (manager != nullptr)
        return manager;
    PattAutoLock<CMyMutex> lock(s_Mutex);
    manager = s_ThreadManger.load(std::memory_order_acquire);
    if (manager == nullptr)
    {
        manager = new (std::nothrow) ComThreadManger();
        if (manager == nullptr)
        {
            COM_TRACE(MTRACE_LEVEL_ERROR, "ComThreadManger::GetInstance, thread_manger=null");
            return nullptr;
        }
        s_ThreadManger.store(manager, std::memory_order_release);
    }
    return manager;
}

int ComThreadManger::CreateThreadPrivate(BaseThread* thread)
{
    PattAutoLock<CMyMutex> lock(s_Mutex);
    const long rv = thread->Create(TF_JOINABLE);
    if (rv != COM_OK)
    {
        COM_ERROR_TRACE_THIS("ComThreadManger::CreateThreadPrivate, create failed");
        thread->Destory();
        return static_cast<int>(rv);
    }
    const pthread_t id = thread->GetThreadId();
    if (m_Threads.find(id) != m_Threads.end())
    {
        COM_ERROR_TRACE_THIS("ComThreadManger::CreateThreadPrivate, id=" << static_cast<unsigned long>(id));
        thread->Stop(nullptr);
        thread->Join();
        thread->Destory();
        return COM_ERROR_FAILURE;
    }
    m_Threads[id] = thread;
    return COM_OK;
}

int ComThreadManger::CreateTaskThread(ComTaskThread*& thread)
{
    ComTaskThread* created = new (std::nothrow) ComTaskThread();
    if (created == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComThreadManger::CreateTaskThread, threadptr=null");
        return COM_ERROR_FAILURE;
    }
    thread = created;
    const int rv = CreateThreadPrivate(created);
    if (rv != COM_OK)
        thread = nullptr;
    return rv;
}

int ComThreadManger::CreateUserThread(ComUserThreadFun fn, void* data, ComUserThread*& thread)
{
    if (fn == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComThreadManger::CreateUserThread, funptr=null");
        return COM_ERROR_FAILURE;
    }
    ComUserThread* created = new (std::nothrow) ComUserThread(data, fn);
    if (created == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComThreadManger::CreateUserThread, threadptr=null");
        return COM_ERROR_FAILURE;
    }
    thread = created;
    const int rv = CreateThreadPrivate(created);
    if (rv != COM_OK)
        thread = nullptr;
    return rv;
}

int ComThreadManger::CreateUserThreadWithQueue(ComUserThreadFun FunPtr, void* data,
                                               ComUserThreadWidthEventQueue*& thread)
{
    COM_ASSERTE_RETURN(FunPtr != NULL, -1);
    ComUserThreadWidthEventQueue* thread_with_queue =
        new (std::nothrow) ComUserThreadWidthEventQueue(data, FunPtr);
    COM_ASSERTE_RETURN(thread_with_queue != NULL, -1);
    thread = thread_with_queue;
    const int rv = CreateThreadPrivate(thread_with_queue);
    if (rv != COM_OK)
    {
        thread = nullptr;
        return -1;
    }
    return COM_OK;
}

int ComThreadManger::DestroyThread(BaseThread* thread)
{
    COM_INFO_TRACE_THIS("ComThreadManger::DestroyThread");
    if (thread == nullptr)
    {
        COM_ERROR_TRACE_THIS("ComThreadManger::DestroyThread, threadptr=null");
        return COM_ERROR_FAILURE;
    }
    {
        PattAutoLock<CMyMutex> lock(s_Mutex);
        auto it = m_Threads.end();
        for (auto i = m_Threads.begin(); i != m_Threads.end(); ++i)
        {
            if (i->second == thread)
            {
                it = i;
                break;
            }
        }
        if (it == m_Threads.end())
        {
            COM_ERROR_TRACE_THIS("ComThreadManger::DestroyThread, not found");
            return COM_ERROR_FAILURE;
        }
        if (BaseThread::IsEqualCurrentThread(it->first))
        {
            // The object would be deleted under its own running thread.
            COM_ERROR_TRACE_THIS("ComThreadManger::DestroyThread, called on the thread itself");
            return COM_ERROR_FAILURE;
        }
        m_Threads.erase(it);
        thread->Stop(nullptr);
    }
    thread->Join();
    thread->Destory();
    return COM_OK;
}

BaseThread* ComThreadManger::GetCurrentThreadPtr()
{
    const pthread_t self = BaseThread::GetCurrentThreadId();
    {
        PattAutoLock<CMyMutex> lock(s_Mutex);
        auto it = m_Threads.find(self);
        if (it != m_Threads.end())
            return it->second;
    }
    COM_ERROR_TRACE_THIS("[COM]:"
                         << "GetCurrentThreadPtr"
                         << ", not found, tid=" << static_cast<unsigned long>(self));
    return nullptr;
}

int ComThreadManger::CreateDummyThread(ComDummyThread*& thread)
{
    const pthread_t self = BaseThread::GetCurrentThreadId();
    PattAutoLock<CMyMutex> lock(m_Mutex);
    auto it = m_DummyThreads.find(self);
    if (it != m_DummyThreads.end())
    {
        it->second->AddReferCount();
        thread = it->second.GetPtr();
        return COM_OK;
    }
    ComDummyThread* thread_ptr = new (std::nothrow) ComDummyThread();
    COM_ASSERTE_RETURN(thread_ptr != NULL, -1);
    m_DummyThreads.emplace(self, CRefCountAutoPtr<ComDummyThread>(thread_ptr));
    thread = thread_ptr;
    return COM_OK;
}

void ComThreadManger::DestroyDummyThread(ComDummyThread*& thread)
{
    if (thread == nullptr)
        return;
    const pthread_t owner = thread->GetThreadId();
    {
        PattAutoLock<CMyMutex> lock(m_Mutex);
        auto it = m_DummyThreads.find(owner);
        if (it == m_DummyThreads.end() || it->second.GetPtr() != thread)
        {
            COM_ERROR_TRACE_THIS("[COM]:"
                                 << "DestroyDummyThread"
                                 << ", not found");
            return;
        }
        if (thread->GetReferCount() == 1)
            m_DummyThreads.erase(it); // the last reference goes with the entry
        else
            thread->ReleaseReferCount();
    }
    thread = nullptr;
}
