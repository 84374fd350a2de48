// The engine trace writer: one process-wide writer that prefixes a text with
// its level, process, thread and monotonic time stamp and sends the line to
// standard output, to a pair of rotating trace files or to the core's trace.
#pragma once

#include <atomic>
#include <cstdio>
#include <string>
#include <sys/types.h>

#include "com_lock.h"
#include "com_text_format.h"
#include "sysbase_export.h"

// Of a fixed type, so that a value outside the list (one a peer, a file or a
// caller gives) is still a value of it and is reported as unknown.
enum MTRACE_LEVEL_TYPE : int
{
    MTRACE_LEVEL_DEBUG = 0,
    MTRACE_LEVEL_INFO = 1,
    MTRACE_LEVEL_WARNING = 2,
    MTRACE_LEVEL_ERROR = 3,
};

enum MTRACE_OUTPUT_WHERE_TYPE
{
    MTRACE_OUTPUT_STDOUT = 0,
    MTRACE_OUTPUT_FILE = 1,
    MTRACE_OUTPUT_SYSLOG = 3,
};

class SYSBASE_API CMyTrace_
{
public:
    static void Write(MTRACE_OUTPUT_WHERE_TYPE where, MTRACE_LEVEL_TYPE level, const char* text,
                      unsigned int length);
    static void UpdateOutputSysLogLevel(int level);
    static void DestroyTrace();
};

class SYSBASE_API CMyTraceImpl_
{
public:
    // The configuration every caller uses.
    static constexpr unsigned long kLineLimit = 512;
    static constexpr unsigned long kFlushEvery = 1;
    static constexpr unsigned long kFileCount = 2;
    static constexpr unsigned long kMaxFileBytes = 52428800;

    // `folder` is where the trace files go; empty means the log folder.
    CMyTraceImpl_(MTRACE_LEVEL_TYPE level, const char* name, unsigned long lineLimit,
                  unsigned long flushEvery, unsigned long fileCount, unsigned long maxFileBytes,
                  const std::string& folder = std::string());
    ~CMyTraceImpl_();
    CMyTraceImpl_(const CMyTraceImpl_&) = delete;
    CMyTraceImpl_& operator=(const CMyTraceImpl_&) = delete;

    static CMyTraceImpl_* Instance(MTRACE_LEVEL_TYPE level, const char* name, unsigned long lineLimit,
                                   unsigned long flushEvery, unsigned long fileCount,
                                   unsigned long maxFileBytes);
    static void Destroy();

    void Write(MTRACE_OUTPUT_WHERE_TYPE where, MTRACE_LEVEL_TYPE level, const char* text,
               unsigned int length);
    void UpdateOutputSysLogLevel(int level);

    unsigned int GetTracePrefix(int level, char* buffer, unsigned int capacity);

    // The core trace level of an engine level: debug 7, information 6,
    // warning 4, error 3.
    static int CoreTraceLevel(MTRACE_LEVEL_TYPE level);

private:
    void WriteToStdout(const char* line);
    void WriteToFile(const char* line, unsigned int length);
    void WriteZIZLog(const char* line, unsigned int length, MTRACE_LEVEL_TYPE level);
    void WriteImpl(const char* line, unsigned int length, MTRACE_LEVEL_TYPE level);
    void OpenFile();
    void CloseFile();
    void CheckFilesize();

    FILE* m_File = nullptr;
    unsigned int m_LineCount = 0;
    unsigned int m_FlushEvery;
    unsigned int m_FileIndex = 0;
    unsigned int m_FileCount;
    unsigned int m_FileBytes = 0;
    unsigned int m_MaxFileBytes;
    pid_t m_Pid;
    unsigned int m_LineLimit;
    // The level the trace was opened at; nothing reads it yet.
    [[maybe_unused]] MTRACE_LEVEL_TYPE m_Level;
    std::string m_Name;
    std::string m_Folder;

    static std::atomic<CMyTraceImpl_*> s_LogInstance;
    static CMyMutex s_Mutex;
    static bool s_HasDeleted;
};

// Builds a line from `pieces` (a chain of << operands) and writes it to the
// core's trace.
#define COM_TRACE(level, pieces)                                                                             \
    do                                                                                                       \
    {                                                                                                        \
        CMyTextFormat com_fmt_;                                                                              \
        com_fmt_ << pieces;                                                                                  \
        unsigned int com_len_ = 0;                                                                           \
        const char* com_txt_ = com_fmt_.GetContent(com_len_);                                                \
        CMyTrace_::Write(MTRACE_OUTPUT_SYSLOG, level, com_txt_, com_len_);                                   \
    } while (0)

// The same, ending in ", this=" and the object's address.
// A number that tells one object's lines from another's without showing
// where the object lives: its address mixed with a key drawn once per
// process, so a log never hands out addresses.
SYSBASE_API unsigned long long ComTraceObjectTag(const void* object);

#define COM_TRACE_THIS(level, pieces) COM_TRACE(level, pieces << ", this=" << ComTraceObjectTag(this))

#define COM_ERROR_TRACE_THIS(pieces) COM_TRACE_THIS(MTRACE_LEVEL_ERROR, pieces)
#define COM_WARNING_TRACE_THIS(pieces) COM_TRACE_THIS(MTRACE_LEVEL_WARNING, pieces)
#define COM_INFO_TRACE_THIS(pieces) COM_TRACE_THIS(MTRACE_LEVEL_INFO, pieces)

// A failed check writes "<file>: <line>, assert failed, <condition>" and the
// code goes on along its failure path.
SYSBASE_API void ComAssertFailed(const char* file, int line, const char* condition);

#define COM_ASSERTE(expr)                                                                                    \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            ComAssertFailed(__FILE__, __LINE__, #expr);                                                      \
    } while (0)

#define COM_ASSERTE_RETURN(expr, rv)                                                                         \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
        {                                                                                                    \
            ComAssertFailed(__FILE__, __LINE__, #expr);                                                      \
            return rv;                                                                                       \
        }                                                                                                    \
    } while (0)
