#include "_chSocket.h"

#include "_chString.h"
#include "zizReport.h"
#include "zizSockCall.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/_chSocket";

// The warning text is the system's text for the last error, as plain text.
void warnLastError(int nLine)
{
    const int nError = errno;
    zizWarningMessage(kSource, nLine, "%s", strerror(nError));
}
} // namespace

void chTimeval::setTimeout(int milliseconds)
{
    if (milliseconds == -1)
    {
        tv_sec = 2147483647;
        tv_usec = 0;
        return;
    }
    tv_sec = milliseconds / 1000;
    tv_usec = (milliseconds % 1000) * 1000;
}

chFD_SET::chFD_SET()
{
    clear();
}

chFD_SET::chFD_SET(int fd)
{
    clear();
    add(fd);
}

chFD_SET::~chFD_SET()
{
    clear();
}

void chFD_SET::clear()
{
    FD_ZERO(&m_setFd);
    m_nFdMax = -1;
}

bool chFD_SET::add(int fd)
{
    if (fd < 0 || fd >= maxDescriptor)
    {
        // The system set has no bit for it: setting one would write outside it.
        zizWarningMessage(kSource, __LINE__, "descriptor %d does not fit the select set (0..%d)", fd,
                          maxDescriptor - 1);
        return false;
    }
    FD_SET(fd, &m_setFd);
    if (fd > m_nFdMax)
    {
        m_nFdMax = fd;
    }
    return true;
}

bool chFD_SET::isSet(int fd) const
{
    if (fd < 0 || fd >= maxDescriptor)
    {
        return false;
    }
    return FD_ISSET(fd, &m_setFd) != 0;
}

int chFD_SET::readSelect(int milliseconds)
{
    // The set serves as read and exception set; the kernel needs two separate
    // sets (it writes its answers one after the other), which are merged back.
    fd_set setExcept = m_setFd;
    chTimeval tv(milliseconds);
    const int nResult = select(m_nFdMax + 1, &m_setFd, NULL, &setExcept, milliseconds == -1 ? NULL : &tv);
    if (nResult > 0)
    {
        for (int fd = 0; fd <= m_nFdMax; ++fd)
        {
            if (FD_ISSET(fd, &setExcept))
            {
                FD_SET(fd, &m_setFd);
            }
        }
    }
    return nResult;
}

int chFD_SET::writeSelect(int milliseconds)
{
    chTimeval tv(milliseconds);
    return select(m_nFdMax + 1, NULL, &m_setFd, NULL, milliseconds == -1 ? NULL : &tv);
}

chEvent_Socket::chEvent_Socket() : m_hSocket(INVALID_SOCKET), m_nPort(0) {}

chEvent_Socket::~chEvent_Socket()
{
    CloseEvent();
}

bool chEvent_Socket::OpenEvent()
{
    if (m_hSocket != INVALID_SOCKET)
    {
        return true;
    }
    m_hSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (m_hSocket < 0)
    {
        m_hSocket = INVALID_SOCKET;
        return false;
    }
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (bind(m_hSocket, (const sockaddr*)&addr, sizeof(addr)) != 0)
    {
        warnLastError(__LINE__);
    }
    socklen_t nLength = sizeof(addr);
    memset(&addr, 0, sizeof(addr));
    if (getsockname(m_hSocket, (sockaddr*)&addr, &nLength) != 0)
    {
        warnLastError(__LINE__);
    }
    m_nPort = ntohs(addr.sin_port);
    if (m_nPort == 0)
    {
        zizWarningMessage(kSource, __LINE__, "event socket has no port");
    }
    return true;
}

void chEvent_Socket::CloseEvent()
{
    if (m_hSocket != INVALID_SOCKET)
    {
        if (sockClose(m_hSocket) != 0)
        {
            warnLastError(__LINE__);
        }
        m_hSocket = INVALID_SOCKET;
    }
    m_nPort = 0;
}

bool chEvent_Socket::SendEvent(int port)
{
    if (m_hSocket == INVALID_SOCKET || port < 1)
    {
        return false;
    }
    sockaddr_in addr;
    memset(&addr, 0, sizeof(addr));
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons((unsigned short)port);
    const char chWake = 'x';
    const int nSent = sockSendTo(m_hSocket, &chWake, 1, 0, (const sockaddr*)&addr, sizeof(addr));
    if (nSent != 1)
    {
        warnLastError(__LINE__);
        return false;
    }
    return true;
}

bool chEvent_Socket::SetEvent()
{
    return SendEvent(m_nPort);
}

bool chEvent_Socket::WaitEvent(int milliseconds)
{
    if (m_hSocket == INVALID_SOCKET)
    {
        return false;
    }
    chFD_SET setRead;
    if (!setRead.add(m_hSocket) || setRead.readSelect(milliseconds) != 1)
    {
        return false;
    }
    char szBuffer[64];
    sockaddr_in addr;
    int nLength = sizeof(addr);
    const int nReceived = sockRecvFrom(m_hSocket, szBuffer, sizeof(szBuffer), 0, (sockaddr*)&addr, &nLength);
    if (nReceived < 1)
    {
        warnLastError(__LINE__);
        return false;
    }
    return true;
}

void chEvent_Socket::ResetEvent()
{
    chASSERT_AT(kSource, m_hSocket != INVALID_SOCKET);
    // Receives without waiting until nothing is left: one system call when
    // the queue is empty.
    for (;;)
    {
        char szBuffer[64];
        sockaddr_in addr;
        int nLength = sizeof(addr);
        const int nReceived =
            sockRecvFrom(m_hSocket, szBuffer, sizeof(szBuffer), MSG_DONTWAIT, (sockaddr*)&addr, &nLength);
        if (nReceived < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
        {
            return;
        }
        if (nReceived < 1)
        {
            warnLastError(__LINE__);
            return;
        }
    }
}
