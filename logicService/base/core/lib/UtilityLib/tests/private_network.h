#pragma once
// For ICMP tests in a forked child: moves the calling process into a network
// namespace of its own with loopback up and datagram ICMP sockets allowed to
// every group. False when any step is refused (no right to make namespaces).
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <fstream>

inline bool enterPrivatePingNetwork()
{
    if (unshare(CLONE_NEWNET) != 0)
        return false;
    const int h = socket(AF_INET, SOCK_DGRAM, 0);
    if (h < 0)
        return false;
    ifreq req{};
    strcpy(req.ifr_name, "lo");
    ioctl(h, SIOCGIFFLAGS, &req);
    req.ifr_flags |= IFF_UP;
    const bool bUp = ioctl(h, SIOCSIFFLAGS, &req) == 0;
    close(h);
    if (!bUp)
        return false;
    std::ofstream range("/proc/sys/net/ipv4/ping_group_range");
    range << "0 2147483647" << std::endl;
    return static_cast<bool>(range);
}
