#include "sipua_double.h"

#include <sip_ice.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

SipuaDouble& sipuaDouble()
{
    static SipuaDouble d;
    return d;
}

extern "C" int sipua_get_extern_addr(int, char out[48])
{
    std::strncpy(out, sipuaDouble().externAddr.c_str(), 47);
    out[47] = '\0';
    return 0;
}

extern "C" int spc_check_port_in_use(int, int first, int count)
{
    ++sipuaDouble().portChecks;
    if (sipuaDouble().allPortsInUse)
        return 1;
    for (int i = 0; i < count; ++i) {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons((uint16_t)(first + i));
        bool taken = bind(s, (sockaddr*)&a, sizeof a) != 0;
        close(s);
        if (taken)
            return 1;
        if (sipuaDouble().takeAfterCheck > 0) {
            --sipuaDouble().takeAfterCheck;
            int other = socket(AF_INET, SOCK_DGRAM, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons((uint16_t)(first + i));
            if (bind(other, (sockaddr*)&any, sizeof any) == 0)
                sipuaDouble().takenAfterCheck.push_back(other);
            else
                close(other);
        }
    }
    return 0;
}
