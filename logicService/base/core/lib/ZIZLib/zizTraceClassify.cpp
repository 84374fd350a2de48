// Classification of captured output lines into trace lines.
#include "zizTrace.h"

namespace
{
// The level of a bracket-form letter; any other character c counts as c - '0'.
int levelOfLetter(char c)
{
    for (int nLevel = 0; nLevel <= 9; ++nLevel)
    {
        if (traceLevelLetter(nLevel) == c)
            return nLevel;
    }
    return c - '0';
}
} // namespace

void flushTraceString(const chConstStringT<char>& strLine)
{
    uCTraceHelper& trace = uCTraceHelper::getInstance();
    const char* const pBegin = strLine.c_ptr();
    const char* const pEnd = pBegin + strLine.length();
    auto has = [pEnd](const char* p, int nCount) { return pEnd - p >= nCount; };

    // A leading "xxxx[...:xx" prefix (a program name and a bracket) is skipped.
    const char* p = pBegin;
    if (has(p, 5) && p[4] == '[')
    {
        const char* pColon = (const char*)memchr(p, ':', (size_t)(pEnd - p));
        if (pColon && has(pColon, 3))
            p = pColon + 3;
    }

    // Tagged form: four name characters, '<', a level digit, '+', ...
    if (has(p, 7) && p[4] == '<' && p[6] == '+')
    {
        const int nLevel = p[5] - '0';
        if (!trace.passes(nLevel))
            return;
        char szTag[8];
        const char cLetter = traceLevelLetter(nLevel);
        szTag[0] = cLetter ? cLetter : p[5];
        szTag[1] = ':';
        int nName = 0;
        while (nName < 4 && p[nName] != ' ')
        {
            szTag[2 + nName] = p[nName];
            ++nName;
        }
        szTag[2 + nName] = 0;
        const char* pText = p + 14;
        if (pText < pEnd && *pText == ' ')
            ++pText;
        if (pText > pEnd)
            pText = pEnd;
        trace.TraceOutString(szTag, chConstStringT<char>(pText, pEnd));
        return;
    }

    // Bracket form: "[E:..." written unchanged.
    if (has(p, 3) && p[0] == '[' && p[2] == ':')
    {
        if (trace.passes(levelOfLetter(p[1])))
            trace.TraceConstString(strLine);
        return;
    }

    if (trace.passes(7))
        trace.TraceOutString("D:STDOUT", strLine);
}
