#include "zizTraceStack.h"

#include "zizTraceText.h"

#include <cstring>

void peekFuncName(const char* lpszPretty, char* lpszOut, bool bWithParameters)
{
    lpszOut[0] = 0;
    if (!lpszPretty)
        return;
    const char* pOpen = strchr(lpszPretty, '(');
    if (!pOpen)
        return;
    const char* pBegin = pOpen;
    while (pBegin > lpszPretty && pBegin[-1] != ' ')
        --pBegin;
    const char* pEnd = pOpen;
    if (bWithParameters)
    {
        const char* pClose = strchr(pOpen, ')');
        if (pClose)
            pEnd = pClose + 1;
    }
    const size_t nCopy = std::min<size_t>((size_t)(pEnd - pBegin), chTraceStack::kNameBytes - 1);
    memcpy(lpszOut, pBegin, nCopy);
    lpszOut[nCopy] = 0;
}

namespace
{
bool hasFormat(const char* lpszFormat)
{
    return lpszFormat && lpszFormat[0];
}

void appendIndent(chTraceText& line, int nDepth)
{
    for (int i = 0; i < nDepth; ++i)
        line.append("  ", 2);
}
} // namespace

chTraceStack::chTraceStack(int nLevel, const char* lpszFunction, const char* lpszFormat, ...)
    : m_bEnabled(false)
{
    m_szName[0] = 0;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    if (!trace.passes(nLevel))
        return;
    m_bEnabled = true;
    peekFuncName(lpszFunction, m_szName, !hasFormat(lpszFormat));
    const int nDepth = trace.push_trace_level();
    chTraceText line;
    appendIndent(line, nDepth);
    line.append("{ ", 2);
    line.append(m_szName, (int)strlen(m_szName));
    if (hasFormat(lpszFormat))
    {
        va_list args;
        va_start(args, lpszFormat);
        line.appendV(lpszFormat, args);
        va_end(args);
    }
    trace.TraceOutString(nullptr, line.view());
}

chTraceStack::~chTraceStack()
{
    if (!m_bEnabled)
        return;
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    const int nDepth = trace.pop_trace_level();
    chTraceText line;
    appendIndent(line, nDepth);
    line.append("} ", 2);
    line.append(m_szName, (int)strlen(m_szName));
    trace.TraceOutString(nullptr, line.view());
}

std::atomic<int>& simpStackTracer::getDepth()
{
    static std::atomic<int> s_nDepth(0);
    return s_nDepth;
}

simpStackTracer::simpStackTracer(const char* lpszFunction, const char* lpszFormat, ...)
{
    peekFuncName(lpszFunction, m_szName, !hasFormat(lpszFormat));
    const int nDepth = getDepth().fetch_add(1);
    chTraceText line;
    appendIndent(line, nDepth);
    line.append("{ ", 2);
    line.append(m_szName, (int)strlen(m_szName));
    if (hasFormat(lpszFormat))
    {
        va_list args;
        va_start(args, lpszFormat);
        line.appendV(lpszFormat, args);
        va_end(args);
    }
    traceWrite(false, line.view());
}

simpStackTracer::~simpStackTracer()
{
    const int nDepth = getDepth().fetch_sub(1) - 1;
    chTraceText line;
    appendIndent(line, nDepth);
    line.append("} ", 2);
    line.append(m_szName, (int)strlen(m_szName));
    traceWrite(false, line.view());
}

void simpTRACE(const char* lpszFormat, ...)
{
    chTraceText line;
    va_list args;
    va_start(args, lpszFormat);
    line.appendV(lpszFormat, args);
    va_end(args);
    traceWrite(false, line.view());
}
