#pragma once
// The trace facility: leveled trace lines and module traces, filtered by the
// process's level and written by its output method (none, the system log,
// the rotating log files or the shared trace ring). The process takes its
// level and method from the environment variable "trace", the defaults from
// "systrace" ("level:method[:path:sizeKiB:files]").
#include <atomic>
#include "_chMapList.h"
#include "_chNamedLock.h"
#include "_chNamedMemory.h"
#include "_chString.h"
#include "zizTraceFile.h"
#include "zizTraceReport.h"
#include "zizTraceShared.h"

enum
{
    TRACE_METHOD_NULL = 0,
    TRACE_METHOD_STDOUT = 1,
    TRACE_METHOD_FILE = 2,
    TRACE_METHOD_SYSTEM = 3,
};

// The letter of a level 0..9 (M A C E W N I D S T), 0 for others.
char traceLevelLetter(int nLevel);

class uCTraceHelper
{
public:
    static uCTraceHelper& getInstance();
    // The instance when it was already made, else null (for reports that
    // must not create it).
    static uCTraceHelper* peekInstance();

    int GetOutputLevel();
    int GetOutputMethod();
    bool passes(int nLevel) { return nLevel <= GetOutputLevel(); }
    TraceOutputOption& GetProcessTraceOption();

    // Head and text to the output of the effective method; no level test.
    void TraceOutString(const char* lpszTag, const chConstStringT<char>& strText);
    // The text unchanged, without head.
    void TraceConstString(const chConstStringT<char>& strText);

    bool ResetTraceLevel(int nLevel);
    bool RedirectToNull();
    bool RedirectToStdPipe();
    bool RedirectToSystemTrace();
    bool RedirectToFileTrace(const chConstStringT<char>& strPath, int nSizeKiB, int nFiles);
    bool ReadSystemTraceString(chReferenceStringT<char>& strLine);

    // Scope depths of the calling thread (scope traces).
    int push_trace_level();
    int pop_trace_level();
    void ClearGhostTracerLevel();

    chFileTrace& fileTrace() { return m_fileTrace; }

private:
    uCTraceHelper();
    ~uCTraceHelper() = delete;

    void writeOutput(int nMethod, const chConstStringT<char>& strLine);
    void setProcessField(int TraceOutputOption::*pField, int nValue);
    TraceOutputOption* resolveProcessOption();

    ipcObjectFrame<chSystemTracerManager, chMapFile, chMutex> m_frame;
    chFileTrace m_fileTrace;
    chMapList_stack<int, int, 16> m_mapDepths;
    TraceOutputOption* m_pSystemOption;
    std::atomic<TraceOutputOption*> m_pProcessOption;
    TraceOutputOption m_optFallback;
};

// Applies a descriptor to an option; "log" opens the file set when a file
// trace is given. Unusable fields are ignored. Always true.
bool setupTraceFromDescript(TraceOutputOption& option, const char* lpszDescript, chFileTrace* pFileTrace);
// "<seconds>.<microseconds> [<tag>+<pid>:<task>] " ("D:Who?" without tag).
chReferenceStringT<char> getTraceHead(const char* lpszTag);

void zizTrace(int nLevel, const char* lpszFormat, ...) __attribute__((format(printf, 2, 3)));
void zizTrace(int nLevel, const chConstStringT<char>& strText);
void zizModuleTrace(int nLevel, const char* lpszTag, const char* lpszFormat, ...)
    __attribute__((format(printf, 3, 4)));
void zizModuleTrace(int nLevel, const char* lpszTag, const chConstStringT<char>& strText);
// Level 9: name = "text".
void zizTraceObject(const chConstStringT<char>& strName, const chConstStringT<char>& strText);
// Level 9: name = pointer.
void zizTraceObject(const chConstStringT<char>& strName, const void* pObject);

// The text unchanged to the system log; the flag has no effect.
void traceWrite(bool bFlag, const chConstStringT<char>& strText);

// Classifies a captured output line ("[E:..." bracket form, "core<6+..." tagged
// form, anything else as "D:STDOUT" at level 7) and traces it.
void flushTraceString(const chConstStringT<char>& strLine);

// The value of the view by chStrtol; 0 when it starts with no digit.
template <class T> int chAtoi(const chConstStringT<T>& strText, int ibase);
template <> int chAtoi<char>(const chConstStringT<char>& strText, int ibase);
