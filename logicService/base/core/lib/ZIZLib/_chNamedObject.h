#pragma once
// Named shared objects: small records shared by name and size in the region
// "ipc_system_named". An object is created the first time its name is asked
// for and normally stays for the life of the process.

#include <new>

#include "_chAlloc.h"
#include "_chNamedLock.h"
#include "_chNamedMemory.h"
#include "_chPoolString.h"

class uCSystemNamedObjectHelper;

// The list of named objects, sorted by name in descending order (the
// holder's lock held for every operation).
class chNamedObjectManager
{
public:
    chNamedObjectManager();

    void* GetNamedObject(const chConstStringT<char>& strName, int nSize, bool* pCreated);
    void* FindNamedObject(const chConstStringT<char>& strName);
    void* FreeNamedObject(const chConstStringT<char>& strName);
    void FreeObject(void* pObject);

    list_chain_offset m_root;
};

class chSystemNamedObject
{
public:
    static const int kRegionSize = 8192;
    static const int kRegionVersion = 4099;

    chSystemNamedObject();

    ipcObjectHeader m_header;
    basePoolAlloc m_alloc;
    chNamedObjectManager m_objects;
};

class uCSystemNamedObjectHelper : public ipcObjectFrame<chSystemNamedObject, chMapFile, chMutex>
{
public:
    static uCSystemNamedObjectHelper* getInstance();

    uCSystemNamedObjectHelper();

    bool Lock() ACQUIRE(mutex) { return mutex.Lock(-1); }
    void Unlock() RELEASE(mutex) { mutex.Unlock(); }
    chNamedObjectManager& objects() { return getObject()->m_objects; }

    // The typed access: the object of that name, default-constructed in place
    // when this call created it; never destroyed.
    template <class T> static T* GetNamedObject(const chConstStringT<char>& strName)
    {
        uCSystemNamedObjectHelper* pHelper = getInstance();
        pHelper->Lock();
        bool bCreated = false;
        void* pData = pHelper->objects().GetNamedObject(strName, (int)sizeof(T), &bCreated);
        if (pData != NULL && bCreated)
            new (pData) T();
        pHelper->Unlock();
        chASSERT_AT("base/core/lib/ZIZLib/_chNamedObject", pData != NULL);
        return (T*)pData;
    }
};
