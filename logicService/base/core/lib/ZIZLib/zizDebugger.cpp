#include "zizDebugger.h"

#include <cstdio>
#include <cstring>

extern "C" int check_debugger(void)
{
    FILE* pStatus = fopen("/proc/self/status", "re");
    if (!pStatus)
        return 1;
    char szLine[256];
    int nResult = 1;
    while (fgets(szLine, sizeof(szLine), pStatus))
    {
        if (strncmp(szLine, "TracerPid:", 10) == 0)
        {
            int idTracer = 0;
            nResult = sscanf(szLine + 10, "%d", &idTracer) == 1 ? (idTracer != 0) : 1;
            break;
        }
    }
    fclose(pStatus);
    return nResult;
}
