#include "ZIZRegularExpress.h"

#include "_chString.h"
#include "zizReport.h"

namespace
{
struct reAlias
{
    const char* lpszAlias;
    const char* lpszClass;
};

// "\x0" is the engine's escape for the character 0, so that a negated class
// never matches the end of the text.
const reAlias s_arrAlias[] = {
    {"\\d", "[0-9]"},         {"\\D", "[^0-9\\x0]"},   {"\\s", "[\t-\r ]"},
    {"\\S", "[^\t-\r \\x0]"}, {"\\w", "[a-zA-Z0-9_]"}, {"\\W", "[^a-zA-Z0-9_\\x0]"},
};
} // namespace

const char* reFind(const char* set, int c)
{
    if (set == NULL || c == 0)
    {
        return NULL;
    }
    for (const char* p = set; *p != '\0'; ++p)
    {
        if (*p == (char)c)
        {
            return p + 1;
        }
    }
    return NULL;
}

bool reIsBeginWith(const char* text, const char* prefix)
{
    for (; *prefix != '\0'; ++prefix, ++text)
    {
        if (*text != *prefix)
        {
            return false;
        }
    }
    return true;
}

const char* reGetAdvanceAlias(const char* text, int* pLength)
{
    for (const reAlias& alias : s_arrAlias)
    {
        if (reIsBeginWith(text, alias.lpszAlias))
        {
            *pLength = 2;
            return alias.lpszClass;
        }
    }
    return NULL;
}

const char* reGetDigitValue(const char* text, int& value, int base)
{
    char szWindow[12];
    chStrncpy<char>(szWindow, text, base == 16 ? 8 : 10);
    value = 0;
    const char* pEnd = chStrtol<char>(szWindow, &value, base);
    return text + (pEnd - szWindow);
}
