// Intrusive reference counting: a counted base with a locked or an unlocked
// counter policy, and the smart pointer that holds one reference.
#pragma once

#include "com_lock.h"
#include "sysbase_export.h"

// Counter safe from any thread.
class SYSBASE_API CReferOperatMulti
{
public:
    long operator++();
    long operator--();
    long GetReferCount() const;

private:
    mutable CMyMutex m_Mutex;
    long m_Count = 0;
};

// Counter for objects counted on one thread only.
class CReferOperatSing
{
public:
    long operator++() { return ++m_Count; }
    long operator--() { return --m_Count; }
    long GetReferCount() const { return m_Count; }

private:
    long m_Count = 0;
};

template <class P> class CRefCountBase
{
public:
    CRefCountBase() = default;
    CRefCountBase(const CRefCountBase&) = delete;
    CRefCountBase& operator=(const CRefCountBase&) = delete;
    virtual ~CRefCountBase() = default;

    virtual long AddReferCount() { return ++m_Count; }
    // Destroys the object when the count reaches 0.
    virtual long ReleaseReferCount()
    {
        const long n = --m_Count;
        if (n == 0)
            DestroyThis();
        return n;
    }
    virtual long GetReferCount() const { return m_Count.GetReferCount(); }
    virtual void DestroyThis() { delete this; }

private:
    P m_Count;
};

template <class T> class CRefCountAutoPtr
{
public:
    CRefCountAutoPtr(T* object = nullptr) : m_Ptr(object)
    {
        if (m_Ptr != nullptr)
            m_Ptr->AddReferCount();
    }
    CRefCountAutoPtr(const CRefCountAutoPtr& other) : CRefCountAutoPtr(other.m_Ptr) {}
    ~CRefCountAutoPtr()
    {
        if (m_Ptr != nullptr)
            m_Ptr->ReleaseReferCount();
    }

    CRefCountAutoPtr& operator=(T* object)
    {
        AssignVal(object);
        return *this;
    }
    CRefCountAutoPtr& operator=(const CRefCountAutoPtr& other)
    {
        AssignVal(other.m_Ptr);
        return *this;
    }

    T* GetPtr() const { return m_Ptr; }
    T* operator->() const { return m_Ptr; }
    operator const T*() const { return m_Ptr; }

private:
    // The new object gains its reference before the old one loses its own, so
    // an object kept alive only by the old one survives the assignment.
    void AssignVal(T* object)
    {
        if (object == m_Ptr)
            return;
        if (object != nullptr)
            object->AddReferCount();
        T* old = m_Ptr;
        m_Ptr = object;
        if (old != nullptr)
            old->ReleaseReferCount();
    }

    T* m_Ptr;
};
