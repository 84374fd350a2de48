#include "com_trace.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <cstdint>
#include <sys/random.h>
#include <unistd.h>

#include "com_log_folder.h"
#include "log_syslog.h"

namespace
{
const char* const kLevelLetters[] = {"D", "I", "W", "E"};
const char kEndOfFile[] = "=============================== end of this file ====================\n";
const unsigned int kLineBufferSize = 1096;
const unsigned int kMaxCapacity = 1092;
} // namespace

std::atomic<CMyTraceImpl_*> CMyTraceImpl_::s_LogInstance{nullptr};
CMyMutex CMyTraceImpl_::s_Mutex;
bool CMyTraceImpl_::s_HasDeleted = false;

void CMyTrace_::Write(MTRACE_OUTPUT_WHERE_TYPE where, MTRACE_LEVEL_TYPE level, const char* text,
                      unsigned int length)
{
    CMyTraceImpl_* writer = CMyTraceImpl_::Instance(MTRACE_LEVEL_INFO, "qxstrace", CMyTraceImpl_::kLineLimit,
                                                    CMyTraceImpl_::kFlushEvery, CMyTraceImpl_::kFileCount,
                                                    CMyTraceImpl_::kMaxFileBytes);
    if (writer != nullptr)
        writer->Write(where, level, text, length);
}

void CMyTrace_::UpdateOutputSysLogLevel(int level)
{
    CMyTraceImpl_* writer = CMyTraceImpl_::Instance(MTRACE_LEVEL_INFO, "qxstrace", CMyTraceImpl_::kLineLimit,
                                                    CMyTraceImpl_::kFlushEvery, CMyTraceImpl_::kFileCount,
                                                    CMyTraceImpl_::kMaxFileBytes);
    if (writer != nullptr)
        writer->UpdateOutputSysLogLevel(level);
}

void CMyTrace_::DestroyTrace()
{
    CMyTraceImpl_::Destroy();
}

CMyTraceImpl_::CMyTraceImpl_(MTRACE_LEVEL_TYPE level, const char* name, unsigned long lineLimit,
                             unsigned long flushEvery, unsigned long fileCount, unsigned long maxFileBytes,
                             const std::string& folder)
    : m_FlushEvery(flushEvery == 0 ? 1 : static_cast<unsigned int>(flushEvery)),
      m_FileCount(fileCount == 0 ? 1 : static_cast<unsigned int>(fileCount)),
      m_MaxFileBytes(static_cast<unsigned int>(maxFileBytes)), m_Pid(getpid()),
      m_LineLimit(static_cast<unsigned int>(lineLimit)), m_Level(level), m_Name(name ? name : "qxstrace"),
      m_Folder(folder)
{
}

CMyTraceImpl_::~CMyTraceImpl_()
{
    CloseFile();
}

CMyTraceImpl_* CMyTraceImpl_::Instance(MTRACE_LEVEL_TYPE level, const char* name, unsigned long lineLimit,
                                       unsigned long flushEvery, unsigned long fileCount,
                                       unsigned long maxFileBytes)
{
    CMyTraceImpl_* writer = s_LogInstance.load(std::memory_order_acquire);
    if (writer != nullptr)
        return writer;
    PattAutoLock<CMyMutex> lock(s_Mutex);
    if (s_HasDeleted)
        return nullptr;
    writer = s_LogInstance.load(std::memory_order_acquire);
    if (writer == nullptr)
    {
        writer = new CMyTraceImpl_(level, name, lineLimit, flushEvery, fileCount, maxFileBytes);
        s_LogInstance.store(writer, std::memory_order_release);
    }
    return writer;
}

void CMyTraceImpl_::Destroy()
{
    PattAutoLock<CMyMutex> lock(s_Mutex);
    s_HasDeleted = true;
    delete s_LogInstance.exchange(nullptr);
}

void CMyTraceImpl_::UpdateOutputSysLogLevel(int) {}

int CMyTraceImpl_::CoreTraceLevel(MTRACE_LEVEL_TYPE level)
{
    switch (level)
    {
    case MTRACE_LEVEL_DEBUG:
        return 7;
    case MTRACE_LEVEL_INFO:
        return 6;
    case MTRACE_LEVEL_WARNING:
        return 4;
    default:
        return 3;
    }
}

unsigned int CMyTraceImpl_::GetTracePrefix(int level, char* buffer, unsigned int capacity)
{
    const int index = std::min(std::max(level, 0), 3);
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Room for a prefix that fills the capacity exactly; the caller's buffer
    // is larger than any capacity.
    const int n = snprintf(buffer, capacity + 1, "[%s:ENG+%u:%u] %ld.%06ld ", kLevelLetters[index],
                           static_cast<unsigned int>(m_Pid), static_cast<unsigned int>(gettid()),
                           static_cast<long>(now.tv_sec), static_cast<long>(now.tv_nsec / 1000));
    return n < 0 ? capacity : static_cast<unsigned int>(n);
}

void CMyTraceImpl_::Write(MTRACE_OUTPUT_WHERE_TYPE where, MTRACE_LEVEL_TYPE level, const char* text,
                          unsigned int length)
{
    char line[kLineBufferSize];
    const unsigned int capacity = std::min(m_LineLimit, kMaxCapacity);
    const unsigned int prefix = GetTracePrefix(level, line, capacity);
    unsigned int lineLength = 0;
    if (prefix < capacity)
    {
        const unsigned int copied = text == nullptr ? 0 : std::min(length, capacity - prefix);
        if (copied > 0)
            memcpy(line + prefix, text, copied);
        line[prefix + copied] = '\n';
        line[prefix + copied + 1] = '\0';
        lineLength = prefix + copied + 1;
    }
    else if (prefix == capacity)
    {
        line[capacity] = '\n';
        line[capacity + 1] = '\0';
        lineLength = capacity + 1;
    }
    else
    {
        PattAutoLock<CMyMutex> lock(s_Mutex);
        fputs("logwrite, outof memory\n", stdout);
        return;
    }

    if (where == MTRACE_OUTPUT_STDOUT)
        WriteToStdout(line);
    else if (where == MTRACE_OUTPUT_SYSLOG)
        WriteZIZLog(line, lineLength, level);
    else
        WriteImpl(line, lineLength, level);
}

void CMyTraceImpl_::WriteToStdout(const char* line)
{
    PattAutoLock<CMyMutex> lock(s_Mutex);
    printf("%s", line);
}

void CMyTraceImpl_::WriteZIZLog(const char* line, unsigned int length, MTRACE_LEVEL_TYPE level)
{
    // The core filters by level, so each line travels at its own level.
    log_syslog(CoreTraceLevel(level), line, static_cast<int>(length));
}

void CMyTraceImpl_::WriteImpl(const char* line, unsigned int length, MTRACE_LEVEL_TYPE)
{
    WriteToFile(line, length);
}

void CMyTraceImpl_::WriteToFile(const char* line, unsigned int length)
{
    PattAutoLock<CMyMutex> lock(s_Mutex);
    OpenFile();
    if (m_File == nullptr)
        return;
    fprintf(m_File, "%s", line);
    ++m_LineCount;
    if (m_LineCount % m_FlushEvery == 0)
        fflush(m_File);
    m_FileBytes += length;
    CheckFilesize();
}

void CMyTraceImpl_::OpenFile()
{
    CheckFilesize();
    if (m_File != nullptr)
        return;
    std::string folder = m_Folder.empty() ? ComGetLogFolder() : m_Folder;
    if (folder.empty())
        return;
    std::string path = folder + "/" + m_Name + "_linux_" + std::to_string(m_FileIndex) + ".log";
    m_File = ComOpenPrivateFile(path);
}

void CMyTraceImpl_::CloseFile()
{
    if (m_File != nullptr)
    {
        fclose(m_File);
        m_File = nullptr;
    }
}

void CMyTraceImpl_::CheckFilesize()
{
    if (m_FileBytes <= m_MaxFileBytes)
        return;
    if (m_File != nullptr)
        fputs(kEndOfFile, m_File);
    CloseFile();
    m_FileIndex = (m_FileIndex + 1) % m_FileCount;
    m_FileBytes = 0;
    m_LineCount = 0;
}

void ComAssertFailed(const char* file, int line, const char* condition)
{
    COM_TRACE(MTRACE_LEVEL_ERROR, file << ": " << line << ", assert failed, " << condition);
}

unsigned long long ComTraceObjectTag(const void* object)
{
    static const unsigned long long s_key = [] {
        unsigned long long key = 0;
        if (getrandom(&key, sizeof key, 0) != static_cast<ssize_t>(sizeof key))
            key = static_cast<unsigned long long>(time(nullptr)) * 0x9E3779B97F4A7C15ull;
        return key;
    }();
    // A bijective mix: two objects never share a tag, and the address cannot
    // be read back without the key.
    unsigned long long z = reinterpret_cast<uintptr_t>(object) ^ s_key;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}
