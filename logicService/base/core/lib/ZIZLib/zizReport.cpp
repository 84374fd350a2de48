#include "zizReport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

namespace
{
std::string vformat(const char* lpszFormat, va_list args)
{
    va_list copy;
    va_copy(copy, args);
    int nLength = vsnprintf(nullptr, 0, lpszFormat, copy);
    va_end(copy);
    std::string strText;
    if (nLength > 0)
    {
        strText.resize((size_t)nLength);
        vsnprintf(strText.data(), (size_t)nLength + 1, lpszFormat, args);
    }
    return strText;
}

// Boot time, marker and writer identity in front of every report line.
std::string reportHead(const char* lpszMarker)
{
    chTick tick = iTimer::GetTickFromBoot();
    char szHead[96];
    snprintf(szHead, sizeof(szHead), "%u.%.6d %s", (unsigned)tick.m_nSeconds, tick.m_nMicroseconds, lpszMarker);
    return szHead;
}

std::string positionText(const char* lpszFile, int nLine)
{
    char szPos[64];
    snprintf(szPos, sizeof(szPos), ":%d (%d:%d) ", nLine, zizGetCurrentProcessId(), zizGetCurrentTaskId());
    return std::string(lpszFile ? lpszFile : "?") + szPos;
}

const char* const szErrorMarker = "\033[31mE:\033[0m ";
const char* const szWarningMarker = "\033[33mW:\033[0m ";
} // namespace

void zizErrorMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    std::string strLine = reportHead(szErrorMarker) + positionText(lpszFile, nLine) + vformat(lpszFormat, args);
    va_end(args);
    iLog("%s", strLine.c_str());
    zizAbort();
}

void zizWarningMessage(const char* lpszFile, int nLine, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    std::string strLine = reportHead(szWarningMarker) + positionText(lpszFile, nLine) + vformat(lpszFormat, args);
    va_end(args);
    iLog("%s", strLine.c_str());
}

void zizOutputWarningString(const char* lpszFormat, ...)
{
    chASSERT_AT("base/core/lib/ZIZLib/zizReport", lpszFormat != NULL);
    char szIds[48];
    snprintf(szIds, sizeof(szIds), "(%d:%d) ", zizGetCurrentProcessId(), zizGetCurrentTaskId());
    va_list args;
    va_start(args, lpszFormat);
    std::string strLine = reportHead(szWarningMarker) + szIds + vformat(lpszFormat, args);
    va_end(args);
    iLog("%s", strLine.c_str());
}

int consoleTracePrintf(bool bError, const char* lpszFormat, ...)
{
    va_list args;
    va_start(args, lpszFormat);
    int nResult = vfprintf(bError ? stderr : stdout, lpszFormat, args);
    va_end(args);
    return nResult;
}

template <> const char* chStrtol<char>(const char* lpszText, int* pValue, int ibase)
{
    chASSERT_AT("base/core/lib/ZIZLib/zizReport", lpszText != NULL && ibase >= 2 && ibase < 36);
    char* pEnd = nullptr;
    long nValue = strtol(lpszText, &pEnd, ibase);
    if (pValue)
        *pValue = (int)nValue;
    return pEnd ? pEnd : lpszText;
}
