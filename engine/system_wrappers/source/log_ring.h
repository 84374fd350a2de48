// A ring of log text in a System V shared-memory segment: one process creates
// it and writes lines that pass a level threshold kept in the segment, other
// processes of the same user open it and copy out what was written. One
// semaphore serialises every access. Segment, semaphore and key file are
// private to the user (0600).
#pragma once

#include <stdint.h>

#include <string>

#include "com_trace.h"
#include "sysbase_export.h"

// The header at the start of the segment; native byte order.
struct SharedMemInfoByLog
{
    uint32_t marker;      // 10000001 once the creator has initialised the segment
    uint32_t dataLength;  // segment size - 20
    uint32_t levelFlag;   // public level threshold
    uint32_t writeOffset; // where the next text goes, relative to the data area
    uint32_t reserved;

    void InitBySuccess(bool creator, unsigned int segmentSize);
    void UpdateLevel(unsigned int level) { levelFlag = level; }
    unsigned int GetWriteOffset() const { return writeOffset; }
    void UpdateWriteOffset(unsigned int offset) { writeOffset = offset; }
};

// One System V semaphore used as a lock. Its operations are undone by the
// kernel when a process dies holding it.
class SYSBASE_API SemphoreImpl
{
public:
    SemphoreImpl() = default;
    int Create(int key);
    int Open(int key);
    int Delete();
    int _P();
    int _V();
    void Reset() { m_semId = -1; }
    int GetId() const { return m_semId; }

private:
    int m_semId = -1;
};

class SYSBASE_API SharedMemImpl
{
public:
    // Creates the ring (create) or opens an existing one, keyed by the default
    // key file "avengine_sharedmem" in the user's runtime folder.
    explicit SharedMemImpl(bool create);
    // The same with an explicit key file path.
    SharedMemImpl(bool create, const char* keyFilePath);
    ~SharedMemImpl();
    SharedMemImpl(const SharedMemImpl&) = delete;
    SharedMemImpl& operator=(const SharedMemImpl&) = delete;

    // Bytes stored, 0 when the level does not pass the threshold, -1 on failure.
    int Write(const unsigned char* text, unsigned int length, MTRACE_LEVEL_TYPE level);
    // Copies written text up to a NUL; buffer holds length + 1 bytes. Count or -1.
    int Read(unsigned char* buffer, unsigned int length);
    // Sets the threshold from an engine level 0-3; kind is not used. 0 or -1.
    int UpdateFlag(int kind, int level);
    bool IsGood() const { return m_currPtr != nullptr; }

    int InitLogInfo(bool creator);
    int DeInitLogInfo();

    // The default key file: $XDG_RUNTIME_DIR/avengine_sharedmem, or the same
    // name in the log folder (0700) when there is no private runtime folder.
    static std::string DefaultKeyFilePath();

private:
    void Construct(bool create, const char* keyFilePath);
    SharedMemInfoByLog* Header() const { return static_cast<SharedMemInfoByLog*>(m_shmAddr); }

    int m_shmId = -1;
    SemphoreImpl m_sem;
    bool m_creator = false;
    void* m_shmAddr = nullptr;
    uint32_t m_shmSize = 0;
    unsigned char* m_currPtr = nullptr;
    unsigned char* m_dataStart = nullptr;
    uint32_t m_dataLength = 0;
};

// The public level of an engine level: 0 -> 7, 1 -> 6, 2 -> 4, 3 -> 3, other -> 6.
SYSBASE_API unsigned int MatchPublicLevel(int level);
