// The stacks' system calls that need no service (start, stop, the wildcard
// copy) and the audio framework's log sink. The network queries are the
// network service's (Network/sysInterface.cpp).
#include <string.h>

#include "cfgInterface.h"
#include "zizReport.h"
#include "zizTrace.h"

int sys_init(void)
{
    return 0;
}
int sys_exit(void)
{
    return 0;
}
int sys_update_config(void)
{
    return 0;
}
int sys_device_reboot(void)
{
    return 0;
}
int sys_get_network_status(void)
{
    return 0;
}

int sys_replace_wildcards(const char* src, int, char* dst, int n)
{
    if (src == nullptr || dst == nullptr || n < 0)
        return 0;
    const size_t nLength = strnlen(src, (size_t)n);
    memcpy(dst, src, nLength);
    dst[nLength] = 0;
    return 0;
}

int log_syslog(int level, const char* text, int length)
{
    if (check_debugger() != 0 || text == nullptr || length <= 0)
        return 0;
    static const char szLetters[] = "MACEWNIDST";
    const int nLevel = level < 0 ? 0 : (level > 9 ? 9 : level);
    char szTag[] = "D:syslog";
    szTag[0] = szLetters[nLevel];
    // The line may carry a peer's text, and a length that takes in a zero.
    zizModuleTrace(level, szTag, chConstStringT<char>(text, text + length));
    return 0;
}
