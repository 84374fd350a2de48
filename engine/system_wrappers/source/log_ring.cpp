#include "log_ring.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <unistd.h>

#include "com_log_folder.h"
#include "private_file.h"

namespace
{
constexpr uint32_t kInitMarker = 10000001;
constexpr uint32_t kHeaderSize = sizeof(SharedMemInfoByLog);
constexpr unsigned int kSegmentPages = 64;
constexpr int kSegmentProjectId = 'S';
constexpr int kSemaphoreProjectId = 'm';
constexpr const char* kKeyFileName = "avengine_sharedmem";

static_assert(sizeof(SharedMemInfoByLog) == 20, "the segment header is 20 bytes");

union SemUnion
{
    int val;
    semid_ds* buf;
    unsigned short* array;
};

// Creates the key file if it is missing, readable and writable by the user only.
void EnsureKeyFile(const char* path)
{
    const int fd = sysbase_detail::OpenPrivateFd(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW);
    if (fd >= 0)
    {
        close(fd);
    }
}

} // namespace

unsigned int MatchPublicLevel(int level)
{
    switch (level)
    {
    case 0:
        return 7;
    case 1:
        return 6;
    case 2:
        return 4;
    case 3:
        return 3;
    default:
        return 6;
    }
}

void SharedMemInfoByLog::InitBySuccess(bool creator, unsigned int segmentSize)
{
    if (!creator)
    {
        return;
    }
    marker = kInitMarker;
    dataLength = segmentSize - kHeaderSize;
    levelFlag = 7;
    writeOffset = 0;
    reserved = 0;
}

int SemphoreImpl::Create(int key)
{
    if (m_semId != -1)
    {
        return 0;
    }
    const int id = semget(key, 1, IPC_CREAT | 0600);
    if (id == -1)
    {
        printf("create semaphore failed, errno=%d\n", errno);
        return -1;
    }
    SemUnion arg;
    arg.val = 1;
    if (semctl(id, 0, SETVAL, arg) == -1)
    {
        printf("operate semaphore failed, errno=%d\n", errno);
        return -1;
    }
    m_semId = id;
    return 0;
}

int SemphoreImpl::Open(int key)
{
    if (m_semId != -1)
    {
        return 0;
    }
    const int id = semget(key, 1, 0);
    if (id == -1)
    {
        printf("get semphore failed, errno=%d\n", errno);
        return -1;
    }
    m_semId = id;
    return 0;
}

int SemphoreImpl::Delete()
{
    if (m_semId == -1)
    {
        return -1;
    }
    return semctl(m_semId, 0, IPC_RMID);
}

int SemphoreImpl::_P()
{
    if (m_semId == -1)
    {
        return -1;
    }
    sembuf op{0, -1, SEM_UNDO};
    int rc;
    do
    {
        rc = semop(m_semId, &op, 1);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

int SemphoreImpl::_V()
{
    if (m_semId == -1)
    {
        return -1;
    }
    sembuf op{0, 1, SEM_UNDO};
    return semop(m_semId, &op, 1);
}

std::string SharedMemImpl::DefaultKeyFilePath()
{
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    struct stat st;
    if (runtime && runtime[0] == '/' && stat(runtime, &st) == 0 && S_ISDIR(st.st_mode) &&
        st.st_uid == geteuid() && (st.st_mode & 077) == 0)
    {
        return std::string(runtime) + "/" + kKeyFileName;
    }
    // The log folder; without one there is no private place and the ring cannot be keyed.
    const std::string folder = ComGetLogFolder();
    return folder.empty() ? std::string() : folder + "/" + kKeyFileName;
}

SharedMemImpl::SharedMemImpl(bool create)
{
    Construct(create, DefaultKeyFilePath().c_str());
}

SharedMemImpl::SharedMemImpl(bool create, const char* keyFilePath)
{
    Construct(create, keyFilePath);
}

void SharedMemImpl::Construct(bool create, const char* keyFilePath)
{
    if (!keyFilePath || keyFilePath[0] == '\0')
    {
        printf("get shmkeyId failed, errno=%d\n", ENOENT);
        return;
    }
    EnsureKeyFile(keyFilePath);
    const key_t shmKey = ftok(keyFilePath, kSegmentProjectId);
    if (shmKey == -1)
    {
        printf("get shmkeyId failed, errno=%d\n", errno);
        return;
    }
    const key_t semKey = ftok(keyFilePath, kSemaphoreProjectId);
    if (semKey == -1)
    {
        printf("get semkeyId failed, errno=%d\n", errno);
        return;
    }
    m_creator = create;
    if (create)
    {
        const uint32_t size = kSegmentPages * static_cast<uint32_t>(getpagesize());
        m_shmId = shmget(shmKey, size, IPC_CREAT | 0600);
        if (m_shmId == -1)
        {
            printf("create shared memory failed, err=%d\n", errno);
            return;
        }
    }
    else
    {
        m_shmId = shmget(shmKey, 0, 0);
        if (m_shmId == -1)
        {
            printf("get shared memory failed, errno=%d\n", errno);
            return;
        }
    }
    shmid_ds info;
    if (shmctl(m_shmId, IPC_STAT, &info) == -1)
    {
        printf("get shared memory information failed, errno=%d\n", errno);
        return;
    }
    if (info.shm_perm.uid != geteuid())
    {
        // Another user's segment under our key: never write into it.
        printf("shared memory not owned by this user\n");
        m_shmId = -1;
        return;
    }
    void* addr = shmat(m_shmId, nullptr, 0);
    if (addr == reinterpret_cast<void*>(-1))
    {
        printf("attach to shared memory failed, errno=%d\n", errno);
        return;
    }
    m_shmAddr = addr;
    m_shmSize = static_cast<uint32_t>(info.shm_segsz);
    if (create)
    {
        if (m_sem.Create(semKey) != 0)
        {
            printf("create semaphore failed\n");
            return;
        }
    }
    else if (m_sem.Open(semKey) != 0)
    {
        printf("open semphore failed\n");
        return;
    }
    InitLogInfo(create);
}

int SharedMemImpl::InitLogInfo(bool creator)
{
    if (m_sem._P() != 0)
    {
        printf("init loginfo, semphore P operation failed\n");
        return -1;
    }
    int result = 0;
    if (m_shmSize <= kHeaderSize)
    {
        printf("shared memory too small, size=%u\n", m_shmSize);
        result = -1;
    }
    else
    {
        if (creator)
        {
            Header()->InitBySuccess(true, m_shmSize);
        }
        m_dataStart = static_cast<unsigned char*>(m_shmAddr) + kHeaderSize;
        m_currPtr = m_dataStart;
        m_dataLength = m_shmSize - kHeaderSize;
    }
    if (m_sem._V() != 0)
    {
        printf("init loginfo, semphore V operation failed\n");
    }
    return result;
}

int SharedMemImpl::DeInitLogInfo()
{
    if (m_sem._P() != 0)
    {
        printf("deinit loginfo, semphore P operation failed\n");
    }
    m_currPtr = nullptr;
    m_dataStart = nullptr;
    m_dataLength = 0;
    if (m_sem._V() != 0)
    {
        printf("deinit loginfo, semphore V operation failed\n");
    }
    return 0;
}

SharedMemImpl::~SharedMemImpl()
{
    if (m_sem.GetId() != -1)
    {
        DeInitLogInfo();
    }
    if (m_shmAddr)
    {
        if (shmdt(m_shmAddr) == -1)
        {
            printf("deatttach shared memory failed, errno=%d\n", errno);
        }
        m_shmAddr = nullptr;
        m_shmSize = 0;
    }
    if (m_shmId != -1)
    {
        shmid_ds info;
        if (shmctl(m_shmId, IPC_STAT, &info) == -1)
        {
            printf("get shared memory information failed\n");
        }
        else if (info.shm_nattch == 0)
        {
            printf("attention please, delete the shared memory\n");
            if (m_sem.GetId() != -1 && m_sem.Delete() != 0)
            {
                printf("delete semaphore failed, errno=%d\n", errno);
            }
            if (shmctl(m_shmId, IPC_RMID, nullptr) == -1)
            {
                printf("delete shared memory failed\n");
            }
        }
    }
    m_shmId = -1;
    m_sem.Reset();
}

int SharedMemImpl::Write(const unsigned char* text, unsigned int length, MTRACE_LEVEL_TYPE level)
{
    if (m_sem._P() != 0)
    {
        printf("write, semphore P operation failed\n");
        return -1;
    }
    if (!m_currPtr)
    {
        printf("write shared memory, currptr=null\n");
        m_sem._V();
        return -1;
    }
    if (length + 1ull > m_dataLength)
    {
        printf("write to much data to shared memory once, conlen=%u\n", length);
        length = m_dataLength - 1;
    }
    SharedMemInfoByLog* header = Header();
    if (MatchPublicLevel(level) > header->levelFlag)
    {
        m_sem._V();
        return 0;
    }
    const uint32_t used = header->GetWriteOffset();
    if (used >= m_dataLength)
    {
        // The shared header is corrupted: refuse rather than write outside the segment.
        printf("write shared memory, currptr=%p, shptr=%p\n", static_cast<void*>(m_dataStart + used),
               m_shmAddr);
        m_sem._V();
        return -1;
    }
    unsigned char* pos = m_dataStart + used;
    if (used + length <= m_dataLength)
    {
        memcpy(pos, text, length);
        pos += length;
        if (used + length == m_dataLength)
        {
            pos = m_dataStart;
        }
    }
    else
    {
        const uint32_t first = m_dataLength - used;
        const uint32_t rest = length - first;
        memcpy(pos, text, first);
        memcpy(m_dataStart, text + first, rest);
        pos = m_dataStart + rest;
    }
    *pos = '\0';
    header->UpdateWriteOffset(static_cast<uint32_t>(pos - m_dataStart));
    if (m_sem._V() != 0)
    {
        printf("write, semphore V operation failed\n");
        return -1;
    }
    return static_cast<int>(length);
}

int SharedMemImpl::Read(unsigned char* buffer, unsigned int length)
{
    if (!buffer || length == 0)
    {
        printf("read shared memory, no buffer\n");
        return -1;
    }
    if (m_sem._P() != 0)
    {
        printf("read, semphore P operation failed\n");
        return -1;
    }
    if (!m_currPtr)
    {
        printf("read shared memory, currptr=null");
        if (m_sem._V() != 0)
        {
            printf("read semphore V operation failed\n");
        }
        return -1;
    }
    const unsigned int limit = length < m_dataLength - 1 ? length : m_dataLength - 1;
    unsigned int count = 0;
    unsigned char* const end = m_dataStart + m_dataLength;
    while (count < limit && *m_currPtr != '\0')
    {
        buffer[count++] = *m_currPtr++;
        if (m_currPtr == end)
        {
            m_currPtr = m_dataStart;
        }
    }
    buffer[count] = '\0';
    if (m_sem._V() != 0)
    {
        printf("read semphore V operation failed\n");
        return -1;
    }
    return static_cast<int>(count);
}

int SharedMemImpl::UpdateFlag(int /*kind*/, int level)
{
    if (m_sem._P() != 0)
    {
        printf("update flag, semphore P operation failed\n");
        return -1;
    }
    if (!m_currPtr)
    {
        printf("update flag, not inited\n");
        m_sem._V();
        return -1;
    }
    bool updated = false;
    if (level >= 0 && level <= 3)
    {
        Header()->UpdateLevel(MatchPublicLevel(level));
        updated = true;
    }
    if (m_sem._V() != 0)
    {
        printf("update flag, semphore V operation failed\n");
    }
    if (!updated)
    {
        printf("update flag, no flag update\n");
        return -1;
    }
    return 0;
}
