#include "zizTrace.h"
#include "_chHeapKept.h"

#include "_chMisc.h"
#include "_chConvert.h"
#include "_chBaseClass.h"
#include "zizTraceText.h"

#include <climits>
#include <cstdlib>
#include <cstring>

namespace
{
const char kTraceObjectName[] = "ipc_system_trace";
const char kSource[] = "base/core/lib/ZIZLib/zizTrace";

std::atomic<uCTraceHelper*> s_pObj_objGlobleuCTraceHelper(nullptr);
int s_eSta_objGlobleuCTraceHelper = 0;

int loadField(const int& nField)
{
    return std::atomic_ref<const int>(nField).load(std::memory_order_relaxed);
}

void storeField(int& nField, int nValue)
{
    std::atomic_ref<int>(nField).store(nValue, std::memory_order_relaxed);
}
} // namespace

char traceLevelLetter(int nLevel)
{
    static const char kLetters[] = "MACEWNIDST";
    return nLevel >= 0 && nLevel <= 9 ? kLetters[nLevel] : 0;
}

uCTraceHelper& uCTraceHelper::getInstance()
{
    // Never destroyed: threads may trace until the process is gone. Its
    // blocks are therefore counted as kept for the process, here and in every
    // method that changes what it holds.
    return *chSingletonInstance(s_pObj_objGlobleuCTraceHelper, s_eSta_objGlobleuCTraceHelper,
                                "uCTraceHelper s_objGlobleuCTraceHelper",
                                []
                                {
                                    chHeapProcessLifetime kept;
                                    return new uCTraceHelper();
                                });
}

uCTraceHelper* uCTraceHelper::peekInstance()
{
    return s_pObj_objGlobleuCTraceHelper.load(std::memory_order_acquire);
}

uCTraceHelper::uCTraceHelper() : m_pSystemOption(nullptr), m_pProcessOption(nullptr), m_optFallback{-1, -1}
{
    const bool bOpened = m_frame.OpenShareObject(kTraceObjectName, chSystemTracerManager::kObjectSize);
    chASSERT_AT(kSource, bOpened);
    chSystemTracerManager* pManager = m_frame.getObject();
    if (m_frame.mapfile.IsCreateByMe())
        setupTraceFromDescript(pManager->m_optSystem, getenv("systrace"), nullptr);
    pManager->m_header.AssertHeader(kTraceObjectName, chSystemTracerManager::kObjectSize,
                                    chSystemTracerManager::kVersion);
    m_pSystemOption = &pManager->m_optSystem;
    zizHookCrashSignal();
}

TraceOutputOption* uCTraceHelper::resolveProcessOption()
{
    chHeapProcessLifetime kept;
    m_frame.mutex.Lock();
    TraceOutputOption* pOption = m_pProcessOption.load(std::memory_order_acquire);
    bool bNew = false;
    if (!pOption)
    {
        pOption = m_frame.getObject()->processOption(zizGetCurrentProcessId());
        if (!pOption)
            pOption = &m_optFallback;
        m_pProcessOption.store(pOption, std::memory_order_release);
        bNew = true;
    }
    m_frame.mutex.Unlock();
    if (bNew)
        setupTraceFromDescript(*pOption, getenv("trace"), &m_fileTrace);
    return pOption;
}

TraceOutputOption& uCTraceHelper::GetProcessTraceOption()
{
    TraceOutputOption* pOption = m_pProcessOption.load(std::memory_order_acquire);
    return pOption ? *pOption : *resolveProcessOption();
}

int uCTraceHelper::GetOutputLevel()
{
    const int nLevel = loadField(GetProcessTraceOption().nLevel);
    return nLevel != -1 ? nLevel : loadField(m_pSystemOption->nLevel);
}

int uCTraceHelper::GetOutputMethod()
{
    const int nMethod = loadField(GetProcessTraceOption().nMethod);
    return nMethod != -1 ? nMethod : loadField(m_pSystemOption->nMethod);
}

void uCTraceHelper::setProcessField(int TraceOutputOption::*pField, int nValue)
{
    storeField(GetProcessTraceOption().*pField, nValue);
}

bool uCTraceHelper::ResetTraceLevel(int nLevel)
{
    setProcessField(&TraceOutputOption::nLevel, nLevel);
    return true;
}

bool uCTraceHelper::RedirectToNull()
{
    setProcessField(&TraceOutputOption::nMethod, TRACE_METHOD_NULL);
    return true;
}

bool uCTraceHelper::RedirectToStdPipe()
{
    setProcessField(&TraceOutputOption::nMethod, TRACE_METHOD_STDOUT);
    return true;
}

bool uCTraceHelper::RedirectToSystemTrace()
{
    setProcessField(&TraceOutputOption::nMethod, TRACE_METHOD_SYSTEM);
    return true;
}

bool uCTraceHelper::RedirectToFileTrace(const chConstStringT<char>& strPath, int nSizeKiB, int nFiles)
{
    setProcessField(&TraceOutputOption::nMethod, TRACE_METHOD_FILE);
    chHeapProcessLifetime kept;
    m_fileTrace.OpenFileTrace(strPath, nSizeKiB, nFiles);
    return true;
}

bool uCTraceHelper::ReadSystemTraceString(chReferenceStringT<char>& strLine)
{
    m_frame.mutex.Lock();
    const bool bRead = m_frame.getObject()->popLine(strLine);
    m_frame.mutex.Unlock();
    return bRead;
}

void uCTraceHelper::writeOutput(int nMethod, const chConstStringT<char>& strLine)
{
    switch (nMethod)
    {
    case TRACE_METHOD_STDOUT:
        traceSystemLog(strLine.c_ptr(), strLine.length());
        break;
    case TRACE_METHOD_FILE:
    {
        chTraceText echo;
        echo.append("TraceToFileTrace| ", 18);
        echo.append(strLine);
        traceSystemLog(echo.data(), echo.length());
        chHeapProcessLifetime kept;
        m_fileTrace.WriteLogLine(strLine);
        break;
    }
    case TRACE_METHOD_SYSTEM:
    {
        chTraceText echo;
        echo.append("TraceToSystemTrace| ", 20);
        echo.append(strLine);
        traceSystemLog(echo.data(), echo.length());
        m_frame.mutex.Lock();
        const bool bStored = m_frame.getObject()->pushLine(strLine.c_ptr(), strLine.length());
        m_frame.mutex.Unlock();
        if (!bStored)
            zizWarningMessage(kSource, __LINE__, "Drop %d bytes trace for NO MORE SPACE", strLine.length());
        break;
    }
    default:
        break;
    }
}

chReferenceStringT<char> getTraceHead(const char* lpszTag)
{
    const chTick tick = chTimer::GetTickFromBoot();
    chReferenceStringT<char> strHead;
    strHead.Format("%u.%.6d [%s+%d:%d] ", (unsigned)tick.m_nSeconds, tick.m_nMicroseconds,
                   lpszTag && lpszTag[0] ? lpszTag : "D:Who?", zizGetCurrentProcessId(),
                   zizGetCurrentTaskId());
    return strHead;
}

void uCTraceHelper::TraceOutString(const char* lpszTag, const chConstStringT<char>& strText)
{
    const int nMethod = GetOutputMethod();
    if (nMethod == TRACE_METHOD_NULL)
        return;
    const chTick tick = chTimer::GetTickFromBoot();
    chTraceText line;
    line.appendF("%u.%.6d [%s+%d:%d] ", (unsigned)tick.m_nSeconds, tick.m_nMicroseconds,
                 lpszTag && lpszTag[0] ? lpszTag : "D:Who?", zizGetCurrentProcessId(), zizGetCurrentTaskId());
    line.append(strText);
    writeOutput(nMethod, line.view());
}

void uCTraceHelper::TraceConstString(const chConstStringT<char>& strText)
{
    const int nMethod = GetOutputMethod();
    if (nMethod != TRACE_METHOD_NULL)
        writeOutput(nMethod, strText);
}

int uCTraceHelper::push_trace_level()
{
    chHeapProcessLifetime kept;
    const int idTask = zizGetCurrentTaskId();
    m_frame.mutex.Lock();
    int* pDepth = m_mapDepths.value_at(idTask);
    if (!pDepth)
    {
        for (auto it = m_mapDepths.begin(); it.hasData(); ++it)
        {
            if (!zizIsValidTaskID((*it).key))
                it.remove();
        }
        pDepth = &m_mapDepths[idTask];
        *pDepth = 0;
    }
    const int nDepth = (*pDepth)++;
    m_frame.mutex.Unlock();
    return nDepth;
}

int uCTraceHelper::pop_trace_level()
{
    chHeapProcessLifetime kept;
    const int idTask = zizGetCurrentTaskId();
    m_frame.mutex.Lock();
    int& nDepth = m_mapDepths[idTask];
    if (nDepth > 0)
        --nDepth;
    const int nResult = nDepth;
    m_frame.mutex.Unlock();
    return nResult;
}

void uCTraceHelper::ClearGhostTracerLevel()
{
    chHeapProcessLifetime kept;
    m_frame.mutex.Lock();
    for (auto it = m_mapDepths.begin(); it.hasData(); ++it)
    {
        if (!zizIsValidTaskID((*it).key))
            it.remove();
    }
    m_frame.mutex.Unlock();
}

// ------------------------------------------------------------- descriptors

bool setupTraceFromDescript(TraceOutputOption& option, const char* lpszDescript, chFileTrace* pFileTrace)
{
    if (!lpszDescript || !lpszDescript[0])
        return true;
    chConstStringT<char> aFields[5];
    int nFields = 0;
    const char* p = lpszDescript;
    while (nFields < 5)
    {
        const char* pColon = strchr(p, ':');
        const char* pEnd = pColon ? pColon : p + strlen(p);
        aFields[nFields++] = chConstStringT<char>(p, (int)(pEnd - p));
        if (!pColon)
            break;
        p = pColon + 1;
    }
    int nLevel = 0;
    if (toValue(aFields[0], nLevel))
        storeField(option.nLevel, nLevel);
    if (nFields < 2)
        return true;
    const chConstStringT<char>& strMethod = aFields[1];
    if (strMethod == chConstStringT<char>("stdout"))
        storeField(option.nMethod, TRACE_METHOD_STDOUT);
    else if (strMethod == chConstStringT<char>("system"))
        storeField(option.nMethod, TRACE_METHOD_SYSTEM);
    else if (strMethod == chConstStringT<char>("null"))
        storeField(option.nMethod, TRACE_METHOD_NULL);
    else if (strMethod == chConstStringT<char>("log"))
    {
        storeField(option.nMethod, TRACE_METHOD_FILE);
        if (pFileTrace)
        {
            const int nSize = nFields > 3 ? chAtoi<char>(aFields[3], 10) : 0;
            const int nFiles = nFields > 4 ? chAtoi<char>(aFields[4], 10) : 0;
            pFileTrace->OpenFileTrace(nFields > 2 ? aFields[2] : chConstStringT<char>(), nSize, nFiles);
        }
    }
    return true;
}

// ------------------------------------------------------------- trace calls

void zizTrace(int nLevel, const char* lpszFormat, ...)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (!trace.passes(nLevel))
        return;
    chTraceText text;
    va_list args;
    va_start(args, lpszFormat);
    text.appendV(lpszFormat, args);
    va_end(args);
    trace.TraceOutString(nullptr, text.view());
}

void zizTrace(int nLevel, const chConstStringT<char>& strText)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (trace.passes(nLevel))
        trace.TraceOutString(nullptr, strText);
}

void zizModuleTrace(int nLevel, const char* lpszTag, const char* lpszFormat, ...)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (!trace.passes(nLevel))
        return;
    chTraceText text;
    va_list args;
    va_start(args, lpszFormat);
    text.appendV(lpszFormat, args);
    va_end(args);
    trace.TraceOutString(lpszTag, text.view());
}

void zizModuleTrace(int nLevel, const char* lpszTag, const chConstStringT<char>& strText)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (trace.passes(nLevel))
        trace.TraceOutString(lpszTag, strText);
}

void zizTraceObject(const chConstStringT<char>& strName, const chConstStringT<char>& strText)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (!trace.passes(9))
        return;
    chTraceText text;
    text.append(strName);
    text.append(" = \"", 4);
    text.append(strText);
    text.append("\"", 1);
    trace.TraceOutString(nullptr, text.view());
}

void zizTraceObject(const chConstStringT<char>& strName, const void* pObject)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (!trace.passes(9))
        return;
    chTraceText text;
    text.append(strName);
    text.appendF(" = 0x%.8lx", (unsigned long)(uintptr_t)pObject);
    trace.TraceOutString(nullptr, text.view());
}

void traceWrite(bool, const chConstStringT<char>& strText)
{
    traceSystemLog(strText.c_ptr(), strText.length());
}

template <> int chAtoi<char>(const chConstStringT<char>& strText, int ibase)
{
    // The view need not end in a terminator: parse a terminated copy of the
    // leading run that a number can occupy.
    char szNumber[72];
    const int nCopy = std::min(strText.length(), (int)sizeof(szNumber) - 1);
    memcpy(szNumber, strText.c_ptr(), (size_t)std::max(nCopy, 0));
    szNumber[std::max(nCopy, 0)] = 0;
    int nValue = 0;
    chStrtol<char>(szNumber, &nValue, ibase);
    return nValue;
}
