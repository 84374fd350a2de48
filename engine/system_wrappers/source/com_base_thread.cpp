#include "com_base_thread.h"

#include <new>

#include "com_defines.h"
#include "com_trace.h"

BaseThread::BaseThread(unsigned long type) : m_Type(type) {}

BaseThread::~BaseThread() = default;

pthread_t BaseThread::GetCurrentThreadId()
{
    return pthread_self();
}

bool BaseThread::IsEqualCurrentThread(pthread_t handle)
{
    return pthread_equal(handle, pthread_self()) != 0;
}

long BaseThread::Create(unsigned long aFlag)
{
    COM_INFO_TRACE_THIS("BaseThread::Create, aType=" << m_Type << ", aFlag=" << aFlag);
    COM_ASSERTE_RETURN(aFlag == TF_JOINABLE || aFlag == TF_DETACHED, COM_ERROR_FAILURE);
    m_Flag = aFlag;
    COM_ASSERTE(!m_pEvent4Start);
    delete m_pEvent4Start;
    m_pEvent4Start = new (std::nothrow) ComEvent(0, 0, nullptr);

    pthread_attr_t attr;
    int err = pthread_attr_init(&attr);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("BaseThread::Create, pthread_attr_init() failed! err=" << err);
        delete m_pEvent4Start;
        m_pEvent4Start = nullptr;
        return COM_ERROR_FAILURE;
    }
    err = pthread_attr_setdetachstate(&attr, aFlag == TF_DETACHED ? PTHREAD_CREATE_DETACHED
                                                                  : PTHREAD_CREATE_JOINABLE);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("BaseThread::Create, pthread_attr_setdetachstate() failed! err=" << err);
        pthread_attr_destroy(&attr);
        delete m_pEvent4Start;
        m_pEvent4Start = nullptr;
        return COM_ERROR_FAILURE;
    }
    ComEvent* started = m_pEvent4Start;
    err = pthread_create(&m_Tid, &attr, &BaseThread::ThreadProc, this);
    pthread_attr_destroy(&attr);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("BaseThread::Create, pthread_create() failed! err=" << err);
        m_Tid = 0;
        delete m_pEvent4Start;
        m_pEvent4Start = nullptr;
        return COM_ERROR_FAILURE;
    }
    if (started != nullptr)
    {
        started->Wait(nullptr);
        m_pEvent4Start = nullptr;
        delete started;
    }
    return COM_OK;
}

void* BaseThread::ThreadProc(void* arg)
{
    BaseThread* pThread = static_cast<BaseThread*>(arg);
    pThread->OnThreadInit();
    ComEvent* started = pThread->m_pEvent4Start;
    COM_ASSERTE(pThread->m_pEvent4Start);
    if (started != nullptr)
        started->Signal();
    pThread->OnThreadRun();
    return nullptr;
}

long BaseThread::Join()
{
    COM_INFO_TRACE_THIS("BaseThread::Join");
    if (IsEqualCurrentThread(m_Tid))
    {
        COM_ERROR_TRACE_THIS("BaseThread::Join, join in the same thread");
        return COM_ERROR_FAILURE;
    }
    if (m_Flag == TF_DETACHED)
    {
        COM_WARNING_TRACE_THIS("BaseThread::Join, join detached thread");
        return COM_OK;
    }
    const int err = pthread_join(m_Tid, nullptr);
    if (err != 0)
    {
        COM_ERROR_TRACE_THIS("BaseThread::Join, pthread_join() failed! err=" << err);
        return COM_ERROR_FAILURE;
    }
    return COM_OK;
}

void BaseThread::Destory()
{
    COM_INFO_TRACE_THIS("BaseThread::Destory");
    delete this;
}

int BaseThread::Terminate()
{
    return pthread_cancel(m_Tid);
}
