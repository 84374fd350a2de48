// Whether a debugger traces this process: the TracerPid line of the kernel's
// status of the own process.
#include <stdio.h>
#include <string.h>

#include "cfgInterface.h"

int check_debugger(void)
{
    FILE* f = fopen("/proc/self/status", "r");
    if (f == nullptr)
        return 1;
    char szLine[256];
    int nResult = 1;
    while (fgets(szLine, sizeof(szLine), f) != nullptr)
    {
        if (strncmp(szLine, "TracerPid:", 10) == 0)
        {
            int nPid = 0;
            nResult = sscanf(szLine + 10, "%d", &nPid) == 1 ? (nPid != 0) : 1;
            break;
        }
    }
    fclose(f);
    return nResult;
}
