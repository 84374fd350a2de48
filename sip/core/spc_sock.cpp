// Socket helpers shared by the SIP stack and the NAT services: binding a
// socket to a literal address, and testing whether UDP ports are free.
#include "eCore.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace
{
bool isIpv4Family(int family) { return family < 0 || family == AF_INET; }
} // namespace

int spc_sock_bind(int family, int socket, const char* address, int port)
{
    if (socket < 0 || !address || port <= 0 || port > 65535)
        return -1;
    if (isIpv4Family(family)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(uint16_t(port));
        if (inet_pton(AF_INET, address, &a.sin_addr) != 1)
            return -1;
        return bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(uint16_t(port));
    if (inet_pton(AF_INET6, address, &a.sin6_addr) != 1)
        return -1;
    return bind(socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
}

extern "C" int spc_check_port_in_use(int family, int first, int count)
{
    const bool v4 = isIpv4Family(family);
    for (int i = 0; i < count; ++i) {
        const int port = first + i;
        if (port <= 0 || port > 65535)
            return 1;
        const int s = socket(v4 ? AF_INET : AF_INET6, SOCK_DGRAM, 0);
        if (s < 0)
            return 1;
        const int one = 1;
        setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        const bool taken = spc_sock_bind(v4 ? AF_INET : AF_INET6, s, v4 ? "0.0.0.0" : "::", port) != 0;
        close(s);
        if (taken)
            return 1;
    }
    return 0;
}
