#pragma once
// Named memory blocks and the frame that keeps one object of the core in such
// a block, found by name and guarded by a named mutex. Named memory is local
// to the process: the first open of a name allocates a zeroed block, later
// opens of that name find it.

#include "ZIZFile.h"
#include "_chNamedLock.h"
#include "_chBaseClass.h"
#include "zizReport.h"

#include <new>

// Platform-neutral base of named memory; inert here.
class xMapFile : public xFileKey
{
public:
    xMapFile();
    ~xMapFile() {}

    bool OpenMapFile(const chConstStringT<char>&) { return false; }
    void* OpenMapFile(const chConstStringT<char>&, int) { return m_pMapData; }
    void CloseMapFile() {}
    void DestroyMapFile() {}
    bool IsCreateByMe() const;
    void* getData() const { return m_pMapData; }

protected:
    int m_idCreatorTask;
    void* m_pMapData;
    int m_fdMapFile;
};

// This platform's named memory: a block registered under its name in the
// process. The handle that created a block frees it when it is closed.
class chMapFile : public xMapFile
{
public:
    chMapFile() {}
    ~chMapFile() {}

    void* OpenMapFile(const chConstStringT<char>& strName, int nSize);
    void* OpenMapFile(const chConstStringT<char>& strName);
    void CloseMapFile();
    void DestroyMapFile() { CloseMapFile(); }
    bool IsCreateByMe() const { return m_idCreatorTask != -1; }
    void Flush();

private:
    chMapFile(const chMapFile&) = delete;
    chMapFile& operator=(const chMapFile&) = delete;
};

// Whether a block of that name is registered in the process.
bool zizIsNamedMemoryRegistered(const chConstStringT<char>& strName);

// A block mapped from a file and shared through it. The file is created 0600
// and an existing one is used only when it is a regular file of this user.
class chRawMapFile
{
public:
    chRawMapFile();
    ~chRawMapFile();

    // size -1: map the file at its current length.
    void* OpenMapFile(const chConstStringT<char>& strName, int nSize);
    void Flush();
    void CloseMapFile();
    void DestroyMapFile();
    bool IsCreateByMe() const;
    void* getData() const { return m_pMapData; }

private:
    chRawMapFile(const chRawMapFile&) = delete;
    chRawMapFile& operator=(const chRawMapFile&) = delete;

    int m_fdMapFile;
    void* m_pMapData;
    int m_nMapLength;
    int m_idCreatorTask;
    char m_szFilePath[256];
};

// A block private to one handle.
class chMapFile_Local
{
public:
    chMapFile_Local() : m_pMapData(NULL) {}
    ~chMapFile_Local();

    void* OpenMapFile(const chConstStringT<char>& strName, int nSize);
    void CloseMapFile();
    void DestroyMapFile() { CloseMapFile(); }
    bool IsCreateByMe() const { return true; }
    void Flush() {}
    void* getData() const { return m_pMapData; }

private:
    void* m_pMapData;
};

// The size and version stamp at the start of every named shared object.
class ipcObjectHeader
{
public:
    ipcObjectHeader() {}
    bool InitHeader(int nSize, int nVersion);
    // Stops the process when the stamp differs from the expected one: a block
    // of that name was built for another layout.
    bool AssertHeader(const chConstStringT<char>& strName, int nSize, int nVersion) const;
    int getObjectSize() const { return m_nObjectSize; }
    int getVersion() const { return m_nVersion; }

private:
    int m_nObjectSize;
    int m_nVersion;
};

// Opens the named block and its named mutex, constructs Obj in the block when
// it is new, and hands out the object. Obj's first member is an
// ipcObjectHeader that its constructor stamps; the frame never destroys it.
template <class Obj, class MapFile, class Mutex> class ipcObjectFrame
{
public:
    ipcObjectFrame() : m_pIPCObject(NULL) {}
    ~ipcObjectFrame() { CloseShareObject(); }

    bool OpenShareObject(const chConstStringT<char>& strName, int nSize)
    {
        chASSERT_AT("base/core/lib/ZIZLib/_chBaseClass", m_pIPCObject == NULL);
        if (!mutex.OpenMutex(strName))
        {
            return false;
        }
        chLockOf<Mutex>(mutex);
        if (OpenMapFileObject(strName, nSize))
        {
            mutex.Unlock();
            return true;
        }
        mutex.Unlock();
        mutex.CloseMutex();
        return false;
    }

    // Called with the mutex held.
    bool OpenMapFileObject(const chConstStringT<char>& strName, int nSize)
    {
        m_pIPCObject = (Obj*)mapfile.OpenMapFile(strName, nSize);
        chASSERT_AT("base/core/lib/ZIZLib/_chBaseClass", m_pIPCObject != NULL);
        if (mapfile.IsCreateByMe())
        {
            new ((void*)m_pIPCObject) Obj();
            mapfile.Flush();
        }
        return true;
    }

    void CloseShareObject()
    {
        if (m_pIPCObject == NULL)
        {
            return;
        }
        chLockOf<Mutex>(mutex);
        mapfile.CloseMapFile();
        m_pIPCObject = NULL;
        mutex.Unlock();
        mutex.CloseMutex();
    }

    Obj* getObject() const
    {
        chASSERT_AT("base/core/lib/ZIZLib/_chBaseClass", m_pIPCObject != NULL);
        return m_pIPCObject;
    }

    bool IsOpened() const { return m_pIPCObject != NULL; }

    // The object's lock; its users hold it around every access to the object.
    Mutex mutex;
    MapFile mapfile;

protected:
    Obj* m_pIPCObject;

private:
    ipcObjectFrame(const ipcObjectFrame&) = delete;
    ipcObjectFrame& operator=(const ipcObjectFrame&) = delete;
};
