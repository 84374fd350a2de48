#include "com_ref_count.h"

long CReferOperatMulti::operator++()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return ++m_Count;
}

long CReferOperatMulti::operator--()
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return --m_Count;
}

long CReferOperatMulti::GetReferCount() const
{
    PattAutoLock<CMyMutex> lock(m_Mutex);
    return m_Count;
}
