#pragma once
// A caller that sends one SETUP and then nothing, reading nothing: a scanner's
// or a stranger's call, from a loopback address of the test's choice.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "h323/h225.h"
#include "h323/q931.h"

namespace h323test
{
// The connection's descriptor (the caller keeps it open), or -1. The SETUP
// calls `alias`.
inline int SilentSetup(const char* host, const h323::IpPort& to, unsigned callReference,
                       const std::string& alias = "100")
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in me{};
    me.sin_family = AF_INET;
    inet_pton(AF_INET, host, &me.sin_addr);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    std::memcpy(&sa.sin_addr, to.ip, 4);
    sa.sin_port = htons(to.port);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&me), sizeof me) != 0 ||
        connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0)
    {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    h323::H323SignalPDU::SetupParams p;
    p.callReference = callReference;
    p.callIdentifier = std::string(15, '\x5a') + static_cast<char>(callReference);
    p.conferenceID = std::string(15, '\x6b') + static_cast<char>(callReference);
    p.sourceAliases = {"scanner"};
    p.destinationAliases = {alias};
    h323::H323SignalPDU setup;
    setup.BuildSetup(p);
    std::string q931;
    const std::string wire = setup.Encode(q931) ? h323::TpktFrame(q931) : std::string();
    if (wire.empty() || send(fd, wire.data(), wire.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(wire.size()))
    {
        close(fd);
        return -1;
    }
    return fd;
}
} // namespace h323test
