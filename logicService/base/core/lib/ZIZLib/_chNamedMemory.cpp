#include "_chNamedMemory.h"

#include "_chPairList.h"

#include <errno.h>
#include <fcntl.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/_chNamedMemory";

typedef chPairList_reference<chReferenceStringT<char>, void*, 16, true> mapRegistry;

// The registry of named blocks has a lock of its own.
pthread_mutex_t g_vMapListLock = PTHREAD_MUTEX_INITIALIZER;

mapRegistry& mapList()
{
    static mapRegistry g_mapList;
    return g_mapList;
}

void* findBlock(const chConstStringT<char>& strName)
{
    const mapRegistry& list = mapList();
    for (auto it = list.begin(); it.hasData(); ++it)
    {
        if (chConstStringT<char>(it->key) == strName)
        {
            return it->value;
        }
    }
    return NULL;
}
} // namespace

// ------------------------------------------------------------------ xMapFile

xMapFile::xMapFile() : m_idCreatorTask(-1), m_pMapData(NULL), m_fdMapFile(-1) {}

bool xMapFile::IsCreateByMe() const
{
    chASSERT_AT(kSource, m_fdMapFile != -1);
    return m_idCreatorTask != -1;
}

// ----------------------------------------------------------------- chMapFile

void* chMapFile::OpenMapFile(const chConstStringT<char>& strName, int nSize)
{
    // The registry list is made before its lock is taken: its first
    // construction takes the static-object lock.
    mapList();
    chPosixMutexGuard lock(&g_vMapListLock);
    void* pFound = findBlock(strName);
    if (pFound != NULL)
    {
        return pFound;
    }
    if (nSize <= 0)
    {
        return NULL;
    }
    // Zeroed without writing it: the objects kept here (1 MB pools) use a
    // small part of their block at rest.
    void* pBlock = baseDymicAlloc().allocZeroed(nSize);
    if (pBlock == NULL)
    {
        return NULL;
    }
    mapList().push_back(chReferenceStringT<char>(strName), pBlock);
    m_pMapData = pBlock;
    m_idCreatorTask = zizGetCurrentTaskId();
    return pBlock;
}

void* chMapFile::OpenMapFile(const chConstStringT<char>&)
{
    fprintf(stdout, "no support!\n");
    zizErrorMessage(kSource, __LINE__, "FALSE");
    return NULL;
}

void chMapFile::CloseMapFile()
{
    if (m_idCreatorTask != -1 && m_pMapData != NULL)
    {
        chPosixMutexGuard lock(&g_vMapListLock);
        mapRegistry& list = mapList();
        for (auto it = list.begin(); it.hasData(); ++it)
        {
            if (it->value == m_pMapData)
            {
                it.remove();
                break;
            }
        }
        baseDymicAlloc().free(m_pMapData);
    }
    m_pMapData = NULL;
    m_idCreatorTask = -1;
}

void chMapFile::Flush()
{
    chASSERT_AT(kSource, m_pMapData != NULL);
}

bool zizIsNamedMemoryRegistered(const chConstStringT<char>& strName)
{
    chPosixMutexGuard lock(&g_vMapListLock);
    return findBlock(strName) != NULL;
}

// -------------------------------------------------------------- chRawMapFile

chRawMapFile::chRawMapFile() : m_fdMapFile(-1), m_pMapData(NULL), m_nMapLength(-1), m_idCreatorTask(-1)
{
    m_szFilePath[0] = '\0';
}

chRawMapFile::~chRawMapFile()
{
    CloseMapFile();
}

void* chRawMapFile::OpenMapFile(const chConstStringT<char>& strName, int nSize)
{
    chASSERT_AT(kSource, m_fdMapFile == -1);
    const int nNameLength = strName.length();
    if (nNameLength <= 0 || nNameLength >= (int)sizeof(m_szFilePath) ||
        memchr(strName.c_ptr(), '\0', nNameLength) != NULL)
    {
        zizOutputWarningString("map file name [%.*s] refused", nNameLength, strName.c_ptr());
        return NULL;
    }
    m_nMapLength = nSize;
    memcpy(m_szFilePath, strName.c_ptr(), nNameLength);
    m_szFilePath[nNameLength] = '\0';

    const int fd = zizOpenPrivateFile(m_szFilePath, O_RDWR, true, NULL);
    if (fd < 0)
    {
        m_szFilePath[0] = '\0';
        m_nMapLength = -1;
        return NULL;
    }
    struct stat st;
    if (fstat(fd, &st) != 0)
    {
        zizOutputWarningString("peek file [%s] length fail: %s", m_szFilePath, strerror(errno));
        zizErrorMessage(kSource, __LINE__, "FALSE");
    }
    m_fdMapFile = fd;
    const long long nFileLength = (long long)st.st_size;
    if (nFileLength == 0 && m_nMapLength != -1)
    {
        if (ftruncate(m_fdMapFile, m_nMapLength) != 0)
        {
            zizOutputWarningString("peek file [%s] length fail: %s", m_szFilePath, strerror(errno));
            zizErrorMessage(kSource, __LINE__, "FALSE");
        }
        m_idCreatorTask = zizGetCurrentTaskId();
    }
    else if (m_nMapLength == -1)
    {
        m_nMapLength = nFileLength > 0x7FFFFFFF ? 0x7FFFFFFF : (int)nFileLength;
    }
    else if (nFileLength < m_nMapLength)
    {
        // Touching a mapping beyond the end of its file kills the process:
        // a shorter file is extended (with zero bytes) to the length asked.
        if (ftruncate(m_fdMapFile, m_nMapLength) != 0)
        {
            zizOutputWarningString("extend file [%s] fail: %s", m_szFilePath, strerror(errno));
            CloseMapFile();
            return NULL;
        }
    }
    if (m_nMapLength <= 0)
    {
        zizOutputWarningString("mmap fail: %s", "empty file");
        CloseMapFile();
        return NULL;
    }
    void* p = mmap(NULL, m_nMapLength, PROT_READ | PROT_WRITE, MAP_SHARED, m_fdMapFile, 0);
    if (p == MAP_FAILED)
    {
        zizOutputWarningString("mmap fail: %s", strerror(errno));
        zizErrorMessage(kSource, __LINE__, "FALSE");
    }
    m_pMapData = p;
    return p;
}

void chRawMapFile::Flush()
{
    chASSERT_AT(kSource, m_pMapData != NULL);
    if (msync(m_pMapData, m_nMapLength, MS_SYNC) != 0)
    {
        zizOutputWarningString("msync fail: %s", strerror(errno));
    }
}

void chRawMapFile::CloseMapFile()
{
    if (m_pMapData != NULL)
    {
        munmap(m_pMapData, m_nMapLength);
        m_pMapData = NULL;
    }
    m_nMapLength = -1;
    if (m_fdMapFile != -1)
    {
        close(m_fdMapFile);
        m_fdMapFile = -1;
    }
    m_idCreatorTask = -1;
}

void chRawMapFile::DestroyMapFile()
{
    CloseMapFile();
    if (m_szFilePath[0] != '\0')
    {
        unlink(m_szFilePath);
        m_szFilePath[0] = '\0';
    }
}

bool chRawMapFile::IsCreateByMe() const
{
    chASSERT_AT(kSource, m_fdMapFile != -1);
    return m_idCreatorTask != -1;
}

// ----------------------------------------------------------- chMapFile_Local

chMapFile_Local::~chMapFile_Local()
{
    chASSERT_AT(kSource, m_pMapData == NULL);
}

void* chMapFile_Local::OpenMapFile(const chConstStringT<char>&, int nSize)
{
    chASSERT_AT(kSource, m_pMapData == NULL);
    m_pMapData = baseDymicAlloc().alloc(nSize > 0 ? nSize : 1);
    return m_pMapData;
}

void chMapFile_Local::CloseMapFile()
{
    chASSERT_AT(kSource, m_pMapData != NULL);
    baseDymicAlloc().free(m_pMapData);
    m_pMapData = NULL;
}

// ----------------------------------------------------------- ipcObjectHeader

bool ipcObjectHeader::InitHeader(int nSize, int nVersion)
{
    m_nObjectSize = nSize;
    m_nVersion = nVersion;
    return true;
}

bool ipcObjectHeader::AssertHeader(const chConstStringT<char>& strName, int nSize, int nVersion) const
{
    if (m_nObjectSize == nSize && m_nVersion == nVersion)
    {
        return true;
    }
    zizErrorMessage(kSource, __LINE__, "Open Mapfile Object [%s:%d:0x%x] expect (%d:0x%x)", strName.c_str(),
                    m_nObjectSize, m_nVersion, nSize, nVersion);
    return false;
}
