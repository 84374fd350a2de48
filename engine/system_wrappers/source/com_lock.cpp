#include "com_lock.h"

CMyMutex::CMyMutex()
{
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(&m_Mutex, &attr);
    pthread_mutexattr_destroy(&attr);
}

CMyMutex::~CMyMutex()
{
    pthread_mutex_destroy(&m_Mutex);
}

int CMyMutex::Lock()
{
    return pthread_mutex_lock(&m_Mutex);
}

int CMyMutex::UnLock()
{
    return pthread_mutex_unlock(&m_Mutex);
}
