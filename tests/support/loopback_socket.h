#pragma once
// Sockets on 127.0.0.1 for tests that play a server or a silent peer: bound to
// a free port the kernel picks, so that tests running side by side never
// collide on a fixed one.
//
//   int nPort = 0;
//   const int hListen = testSupport::bindLoopback(SOCK_STREAM, &nPort);
#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdint.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <random>
#include <set>
#include <vector>

namespace testSupport
{
inline sockaddr_in loopbackAddress(int nPort)
{
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(nPort));
    return addr;
}

// A socket of the type (SOCK_STREAM, SOCK_DGRAM, with SOCK_CLOEXEC if wanted)
// bound to 127.0.0.1 and a free port, written to *pPort; -1 when no socket
// could be made or bound.
inline int bindLoopback(int nType, int* pPort = nullptr)
{
    const int h = socket(AF_INET, nType, 0);
    if (h < 0)
        return -1;
    sockaddr_in addr = loopbackAddress(0);
    socklen_t nLength = sizeof(addr);
    if (bind(h, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
        getsockname(h, reinterpret_cast<sockaddr*>(&addr), &nLength) != 0)
    {
        close(h);
        return -1;
    }
    if (pPort != nullptr)
        *pPort = ntohs(addr.sin_port);
    return h;
}

// The first port of `nCount` consecutive ports that were free a moment ago for
// both TCP and UDP on every address (for a server the test starts in another
// process, or a listener the code under test opens later). They are taken
// below the kernel's ephemeral range: a port from that range can be handed to
// some other test's outgoing connection before our listener binds it. A port
// handed out once is never handed out again by this program: a test often
// picks the ports of both ends before either binds, and two picks must not
// name the same free port. 0 when none was found.
// Tests run in parallel, each in its own process: two that find the same
// port free at the same moment would both hand it to their peers, and the
// second peer fails to bind (its control channel then answering nothing, or
// another test's peer answering). A port is handed out only with a lock on
// its file in a shared folder, held until this process ends; the files stay
// (removing one while another process opens it would let a third lock a new
// file of the same name).
inline bool claimAcrossProcesses(int nPort, int nCount)
{
    static const char* const kFolder = "/tmp/confclient-test-ports";
    if (mkdir(kFolder, 0700) == 0)
        chmod(kFolder, 01777); // for every user's tests, as /tmp itself
    else if (errno != EEXIST)
        return true; // nowhere to record: the bind probe alone
    std::vector<int> held;
    for (int i = 0; i < nCount; ++i)
    {
        char szPath[96];
        std::snprintf(szPath, sizeof(szPath), "%s/%d", kFolder, nPort + i);
        const int h = open(szPath, O_CREAT | O_RDWR | O_CLOEXEC, 0666);
        if (h >= 0 && flock(h, LOCK_EX | LOCK_NB) == 0)
        {
            held.push_back(h);
            continue;
        }
        if (h >= 0)
            close(h);
        for (const int k : held)
            close(k);
        return false;
    }
    return true; // the descriptors stay open: the locks last the process's life
}

inline int freeListenPorts(int nCount = 1)
{
    static std::mutex given_lock;
    static std::set<int> given;
    const std::lock_guard<std::mutex> guard(given_lock);
    int nEphemeralLow = 32768;
    if (FILE* f = fopen("/proc/sys/net/ipv4/ip_local_port_range", "r"))
    {
        if (fscanf(f, "%d", &nEphemeralLow) != 1)
            nEphemeralLow = 32768;
        fclose(f);
    }
    const int nLow = 20000;
    const int nHigh = nEphemeralLow - nCount;
    if (nHigh <= nLow)
        return 0;
    static std::mt19937 rng(std::random_device{}() ^ static_cast<unsigned>(getpid()));
    std::uniform_int_distribution<int> pick(nLow, nHigh);
    const auto freeFor = [](int nType, int nPort) {
        const int h = socket(AF_INET, nType, 0);
        if (h < 0)
            return false;
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_ANY);
        addr.sin_port = htons(static_cast<uint16_t>(nPort));
        const bool bFree = bind(h, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0;
        close(h);
        return bFree;
    };
    for (int nAttempt = 0; nAttempt < 1000; ++nAttempt)
    {
        const int nPort = pick(rng);
        bool bFree = true;
        for (int i = 0; i < nCount && bFree; ++i)
            bFree = given.count(nPort + i) == 0 && freeFor(SOCK_STREAM, nPort + i) &&
                    freeFor(SOCK_DGRAM, nPort + i);
        if (bFree && claimAcrossProcesses(nPort, nCount))
        {
            for (int i = 0; i < nCount; ++i)
                given.insert(nPort + i);
            return nPort;
        }
    }
    return 0;
}

// True once the kernel's IPv4 socket table ("/proc/net/udp", "/proc/net/tcp")
// lists a socket on the port, in that state when nState is not -1.
inline bool socketTableHas(const char* lpszTable, int nPort, int nState)
{
    FILE* f = fopen(lpszTable, "r");
    if (f == nullptr)
        return false;
    char szLine[512];
    bool bFound = false;
    // "  sl  local_address rem_address   st ...", then " 12: 0100007F:13C4 00000000:0000 07 ..."
    if (fgets(szLine, sizeof(szLine), f) != nullptr)
    {
        unsigned uAddress = 0, uPort = 0, uState = 0;
        while (!bFound && fgets(szLine, sizeof(szLine), f) != nullptr)
            bFound = sscanf(szLine, " %*d: %8X:%4X %*8X:%*4X %2X", &uAddress, &uPort, &uState) == 3 &&
                     int(uPort) == nPort && (nState < 0 || int(uState) == nState);
    }
    fclose(f);
    return bFound;
}

// True once a UDP socket is bound to the port on any IPv4 address, as the
// kernel's table lists them. Read rather than probed: a probe bind of our own
// could take the port at the moment a peer binds it, and the peer would fail.
inline bool udpPortBound(int nPort)
{
    return socketTableHas("/proc/net/udp", nPort, -1);
}

// True once a TCP socket listens on the port on any IPv4 address (read from
// the kernel's table, as udpPortBound).
inline bool tcpPortListening(int nPort)
{
    return socketTableHas("/proc/net/tcp", nPort, 0x0A);
}

// A TCP port that was free a moment ago (for a server the test starts in
// another process).
inline int freeLoopbackPort()
{
    return freeListenPorts(1);
}
} // namespace testSupport
