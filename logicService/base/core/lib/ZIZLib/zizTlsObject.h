#pragma once
// One object per thread, kept in a map from task id to object under its own
// lock, and the per-thread scratch string built on it.
#include "_chBaseClass.h"
#include "_chMapList.h"
#include "_chString.h"

template <class T> class chTlsObject
{
public:
    // The calling thread's object, created empty on its first call; creating
    // one also drops the objects of threads that have ended.
    T& getObject()
    {
        chAutoLock<chCriticalSection> lock(&m_csObjects);
        int idTask = zizGetCurrentTaskId();
        if (T* pObject = m_mapObjects.value_at(idTask))
            return *pObject;
        m_mapObjects[idTask];
        for (auto it = m_mapObjects.begin(); it.hasData(); ++it)
        {
            int idOther = (*it).key;
            if (idOther != idTask && !zizIsValidTaskID(idOther))
                it.remove();
        }
        return m_mapObjects[idTask];
    }

    int size() const { return m_mapObjects.size(); }

private:
    chCriticalSection m_csObjects;
    chMapList_stack<int, T, 16> m_mapObjects;
};

// The calling thread's own object of type T (for T = chReferenceStringT<char>,
// the scratch string in which a thread formats its trace lines).
template <class T> T& getTlsObject()
{
    static std::atomic<chTlsObject<T>*> s_pObj_objTlsObjects(nullptr);
    static int s_eSta_objTlsObjects = 0;
    return chSingletonInstance(s_pObj_objTlsObjects, s_eSta_objTlsObjects, "chTlsObject< T > objTlsObjects",
                               []
                               {
                                   static chTlsObject<T> s_objTlsObjects;
                                   return &s_objTlsObjects;
                               })
        ->getObject();
}
