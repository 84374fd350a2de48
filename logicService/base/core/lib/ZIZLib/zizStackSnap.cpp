#include "zizStackSnap.h"

#include "zizTrace.h"

#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <execinfo.h>

void formatStackSymbol(const char* lpszSymbol, char* lpszOut, int nOutSize)
{
    if (nOutSize <= 0)
        return;
    lpszOut[0] = 0;
    if (!lpszSymbol)
        return;
    // The first ')' after a '+' ends the search; the last '(' and '+' before it
    // frame the symbol and the offset.
    const char* pOpen = nullptr;
    const char* pPlus = nullptr;
    const char* pClose = nullptr;
    for (const char* p = lpszSymbol; *p; ++p)
    {
        if (*p == '(')
            pOpen = p;
        else if (*p == '+')
            pPlus = p;
        else if (*p == ')' && pPlus)
        {
            pClose = p;
            break;
        }
    }
    if (!pOpen || !pPlus || !pClose || pOpen > pPlus)
    {
        snprintf(lpszOut, (size_t)nOutSize, "%s", lpszSymbol);
        return;
    }
    const std::string strModule(lpszSymbol, (size_t)(pOpen - lpszSymbol));
    const std::string strSymbol(pOpen + 1, (size_t)(pPlus - pOpen - 1));
    const std::string strOffset(pPlus + 1, (size_t)(pClose - pPlus - 1));
    int nStatus = -1;
    char* pDemangled =
        strSymbol.empty() ? nullptr : abi::__cxa_demangle(strSymbol.c_str(), nullptr, nullptr, &nStatus);
    if (pDemangled && nStatus == 0)
        snprintf(lpszOut, (size_t)nOutSize, "%s@ %s + %s", strModule.c_str(), pDemangled, strOffset.c_str());
    else
        snprintf(lpszOut, (size_t)nOutSize, "%s: %s() + %s", strModule.c_str(), strSymbol.c_str(),
                 strOffset.c_str());
    free(pDemangled);
}

template <int N> __attribute__((noinline)) chStackSnap<N>::chStackSnap() : m_bNamed(false)
{
    m_nFrames = backtrace(m_aFrames, N);
    if (m_nFrames < 0)
        m_nFrames = 0;
}

template <int N> const char* chStackSnap<N>::getStackName(int iIndex)
{
    if (!m_bNamed)
    {
        m_bNamed = true;
        char** ppSymbols = m_nFrames > 0 ? backtrace_symbols(m_aFrames, m_nFrames) : nullptr;
        if (ppSymbols)
        {
            char szName[1024];
            for (int i = 0; i < m_nFrames; ++i)
            {
                formatStackSymbol(ppSymbols[i], szName, sizeof(szName));
                m_names.pushStackName(szName);
            }
            free(ppSymbols);
        }
    }
    return m_names.getStackName(iIndex);
}

template class chStackSnap<256>;

void zizDumpStack(int nDepth)
{
    chStackSnap<256> snap;
    for (int i = 1; i < nDepth; ++i)
    {
        const char* lpszName = snap.getStackName(i);
        if (!lpszName)
            break;
        traceWrite(false, lpszName);
    }
}

chReferenceStringT<char> zizReadStack(int nDepth)
{
    chStackSnap<256> snap;
    chReferenceStringT<char> strStack;
    for (int i = 1; i < nDepth; ++i)
    {
        const char* lpszName = snap.getStackName(i);
        if (!lpszName)
            break;
        strStack += chConstStringT<char>(lpszName);
        strStack += '\n';
    }
    return strStack;
}
