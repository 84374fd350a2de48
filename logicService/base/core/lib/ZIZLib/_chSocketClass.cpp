#include "zizSockCall.h"
#include "_chSocketClass.h"
#include "zizSockCall.h"

#include <errno.h>
#include <climits>
#include <fcntl.h>
#include <poll.h>
#include <string.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

namespace
{
const char* const kSource = "base/core/lib/ZIZLib/_chSocketClass";

#define chSOCKET_CHECK(expr)                                                                                 \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(kSource, __LINE__, "%s", #expr);                                                 \
    } while (0)
// The same with the check's text as the callers know it.
#define chSOCKET_CHECK_TEXT(expr, text)                                                                      \
    do                                                                                                       \
    {                                                                                                        \
        if (!(expr))                                                                                         \
            zizErrorMessage(kSource, __LINE__, "%s", text);                                                  \
    } while (0)

// A warning when no socket is open; true when one is.
bool checkOpen(int hSocket, int nLine)
{
    if (hSocket != INVALID_SOCKET)
        return true;
    zizWarningMessage(kSource, nLine, "%s", "m_hSocket != INVALID_SOCKET");
    return false;
}

int addressLength(const sockaddr* pAddress)
{
    return pAddress->sa_family == AF_INET6 ? (int)sizeof(sockaddr_in6) : (int)sizeof(sockaddr_in);
}

long long monotonicMs()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (long long)ts.tv_sec * 1000 + ts.tv_nsec / 1000000;
}

// The time left of a limit that started at llStart; -1 stays unlimited.
int timeLeft(long long llStart, int nTimeout)
{
    if (nTimeout < 0)
        return -1;
    const long long llLeft = nTimeout - (monotonicMs() - llStart);
    return llLeft > 0 ? (int)llLeft : 0;
}

int waitFor(int fd, short nEvents, int nTimeout)
{
    if (fd < 0)
    {
        errno = EBADF;
        return -1;
    }
    pollfd vPoll;
    vPoll.fd = fd;
    vPoll.events = nEvents;
    vPoll.revents = 0;
    const long long llStart = monotonicMs();
    for (;;)
    {
        const int nResult = poll(&vPoll, 1, timeLeft(llStart, nTimeout));
        if (nResult < 0 && errno == EINTR)
            continue;
        if (nResult > 0 && (vPoll.revents & POLLNVAL) != 0)
        {
            errno = EBADF;
            return -1;
        }
        return nResult;
    }
}
} // namespace

// ------------------------------------------------------------- primitives

bool sockListen(int fd, int nBacklog)
{
    return listen(fd, nBacklog) == 0;
}

bool sockSetBlocking(int fd, bool bBlocking)
{
    const int nFlags = fcntl(fd, F_GETFL, 0);
    if (nFlags < 0)
        return false;
    const int nNew = bBlocking ? (nFlags & ~O_NONBLOCK) : (nFlags | O_NONBLOCK);
    return fcntl(fd, F_SETFL, nNew) == 0;
}

bool sockAsyncConnect(int fd, const sockaddr* pAddress, int nTimeout)
{
    if (connect(fd, pAddress, (socklen_t)addressLength(pAddress)) == 0 || errno == EISCONN)
        return true;
    if (errno != EINPROGRESS && errno != EALREADY)
        return false;
    if (sockWaitWritable(fd, nTimeout) <= 0)
        return false;
    int nError = 0;
    socklen_t nLength = sizeof(nError);
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0)
        return false;
    return nError == 0;
}

int sockAccept(int fd, sockaddr* pAddress, int* pLength)
{
    socklen_t nLength = pLength ? (socklen_t)*pLength : 0;
    const int nResult = accept4(fd, pAddress, pLength ? &nLength : NULL, SOCK_CLOEXEC);
    if (pLength)
        *pLength = (int)nLength;
    return nResult;
}

int sockShutdown(int fd)
{
    return shutdown(fd, SHUT_RDWR);
}

int sockPeekRecvLength(int fd)
{
    int nBytes = 0;
    return ioctl(fd, FIONREAD, &nBytes) == 0 ? nBytes : -1;
}

int sockRecv(int fd, void* pBuffer, int nSize, int nFlags)
{
    if (nSize < 0)
    {
        errno = EINVAL;
        return -1;
    }
    return (int)recv(fd, pBuffer, (size_t)nSize, nFlags);
}

int sockSend(int fd, const void* pData, int nLength, int nFlags)
{
    if (nLength < 0)
    {
        errno = EINVAL;
        return -1;
    }
    return (int)send(fd, pData, (size_t)nLength, nFlags);
}

int sockWaitReadable(int fd, int nTimeout)
{
    return waitFor(fd, POLLIN | POLLPRI, nTimeout);
}

int sockWaitWritable(int fd, int nTimeout)
{
    return waitFor(fd, POLLOUT, nTimeout);
}

// --------------------------------------------------------------- chSocket

chSocket::~chSocket()
{
    chSocket::DestroySocket();
}

bool chSocket::CreateSocket(int family, int type, int protocol)
{
    chSOCKET_CHECK(m_hSocket == INVALID_SOCKET);
    m_hSocket = socket(family, type | SOCK_CLOEXEC, protocol);
    if (m_hSocket < 0)
        m_hSocket = INVALID_SOCKET;
    return m_hSocket != INVALID_SOCKET;
}

void chSocket::closeDescriptor()
{
    if (m_hSocket == INVALID_SOCKET)
        return;
    if (sockClose(m_hSocket) != 0)
        zizWarningMessage(kSource, __LINE__, "%s", strerror(errno));
    m_hSocket = INVALID_SOCKET;
}

void chSocket::DestroySocket()
{
    closeDescriptor();
}

bool chSocket::Bind(const chSocketAddr& addr)
{
    return m_hSocket != INVALID_SOCKET &&
           bind(m_hSocket, addr.toSocketAddr(), (socklen_t)addr.socketAddrLength()) == 0;
}

int chSocket::socketSelect(int nTimeout)
{
    if (!checkOpen(m_hSocket, __LINE__))
        return -1;
    const int nResult = sockWaitReadable(m_hSocket, nTimeout);
    if (nResult < 0)
        zizWarningMessage(kSource, __LINE__, "select error : [%s]", strerror(errno));
    return nResult;
}

// ------------------------------------------------------------ chSocketUDP

bool chSocketUDP::CreateSocket(int family)
{
    return chSocket::CreateSocket(family, SOCK_DGRAM, 0);
}

bool chSocketUDP::CreateSocket(const chSocketAddr& addr)
{
    if (!CreateSocket(addr.Family()))
        return false;
    if (Bind(addr))
        return true;
    DestroySocket();
    return false;
}

bool chSocketUDP::CreateSocket(const chConstStringT<char>& strIP, int nPort)
{
    chSocketAddr addr;
    if (!addr.CreateSocketAddr(strIP, nPort))
        return false;
    return CreateSocket(addr);
}

int chSocketUDP::socketReceive()
{
    if (!checkOpen(m_hSocket, __LINE__))
        return -1;
    m_arrReceived.resize(65536);
    int nAddrSize = (int)sizeof(sockaddr_in6);
    chSocketAddr addrFrom;
    const int nResult =
        sockRecvFrom(m_hSocket, m_arrReceived.data(), 65536, 0, addrFrom.toSocketAddr(), &nAddrSize);
    m_arrReceived.resize(nResult > 0 ? nResult : 0);
    if (nResult < 0)
        return -1;
    chSOCKET_CHECK(nAddrSize == (int)sizeof(sockaddr) || nAddrSize == (int)sizeof(sockaddr_in6));
    m_addrSender = addrFrom;
    if (nResult == 0)
        zizWarningMessage(kSource, __LINE__, "%s", "sockRecvFrom = 0 byte");
    return nResult;
}

int chSocketUDP::SelectAndReceive(int nTimeout)
{
    const int nSelect = socketSelect(nTimeout);
    if (nSelect <= 0)
        return nSelect;
    return socketReceive();
}

int chSocketUDP::ReceiveFrom(chSocketBytes& arrOut, chSocketAddr* pSender, int nTimeout)
{
    const int nResult = SelectAndReceive(nTimeout);
    if (nResult > 0)
    {
        arrOut.resize(0);
        arrOut.append(m_arrReceived.data(), nResult);
        if (pSender)
            *pSender = m_addrSender;
    }
    return nResult;
}

bool chSocketUDP::SendTo(const void* pData, int nLength, const chSocketAddr& addrTo)
{
    if (!checkOpen(m_hSocket, __LINE__))
        return false;
    if (pData == NULL || nLength <= 0)
        return true;
    const int nSent =
        sockSendTo(m_hSocket, pData, nLength, MSG_NOSIGNAL, addrTo.toSocketAddr(), addrTo.socketAddrLength());
    if (nSent < 0)
    {
        // The datagram is dropped; wait until the socket can take the next one.
        if (sockWaitWritable(m_hSocket, -1) < 0)
            zizWarningMessage(kSource, __LINE__, "select error : [%s]", strerror(errno));
        return false;
    }
    return nSent == nLength;
}

// ------------------------------------------------------------ chSocketTCP

chSocketTCP::~chSocketTCP()
{
    chSocketTCP::DestroySocket();
}

bool chSocketTCP::CreateSocket(int family)
{
    if (!chSocket::CreateSocket(family, SOCK_STREAM, 0))
        return false;
    if (sockSetBlocking(m_hSocket, false))
        return true;
    closeDescriptor();
    return false;
}

bool chSocketTCP::CreateSocket(const chSocketAddr& addr)
{
    if (!CreateSocket(addr.Family()))
    {
        zizWarningMessage(kSource, __LINE__, "CreateSocket fail:%s", strerror(errno));
        return false;
    }
    int nReuse = 1;
    setsockopt(m_hSocket, SOL_SOCKET, SO_REUSEADDR, &nReuse, sizeof(nReuse));
    if (Bind(addr))
        return true;
    DestroySocket();
    return false;
}

bool chSocketTCP::CreateSocket(const chConstStringT<char>& strIP, int nPort)
{
    chSocketAddr addr;
    if (!addr.CreateSocketAddr(strIP, nPort))
        return false;
    return CreateSocket(addr);
}

bool chSocketTCP::ConnectTo(const chSocketAddr& addr, int nTimeout)
{
    chSOCKET_CHECK(!m_bIsConnected && m_hSocket != INVALID_SOCKET);
    m_bIsConnected = sockAsyncConnect(m_hSocket, addr.toSocketAddr(), nTimeout);
    return m_bIsConnected;
}

bool chSocketTCP::ConnectTo(const chConstStringT<char>& strIP, int nPort, int nTimeout)
{
    chSocketAddr addr;
    if (strIP.empty() || !addr.CreateSocketAddr(strIP, nPort))
        return false;
    return ConnectTo(addr, nTimeout);
}

void chSocketTCP::Disconnect()
{
    if (!m_bIsConnected)
        return;
    m_arrPending.clear();
    sockShutdown(m_hSocket);
    m_bIsConnected = false;
}

void chSocketTCP::DestroySocket()
{
    Disconnect();
    closeDescriptor();
}

bool chSocketTCP::CheckTCPConnected()
{
    if (m_bIsConnected)
        SelectAndReceive(-1, 1);
    return m_bIsConnected;
}

int chSocketTCP::socketReceive(int nBytes)
{
    if (!checkOpen(m_hSocket, __LINE__))
        return 0;
    chSOCKET_CHECK_TEXT(nBytes >= 0 || nBytes == -1, "nReceiveBytes >= 0 || nReceiveBytes == -1");
    if (nBytes == -1 || nBytes > maxReceiveBytes)
        nBytes = maxReceiveBytes;
    if (nBytes == 0)
        return 0;
    const int nOld = m_arrPending.size();
    m_arrPending.resize(nOld + nBytes);
    const int nResult = sockRecv(m_hSocket, m_arrPending.data() + nOld, nBytes, 0);
    const int nError = errno;
    m_arrPending.resize(nOld + (nResult > 0 ? nResult : 0));
    if (nResult > 0)
        return nResult;
    if (nResult < 0 && (nError == EAGAIN || nError == EWOULDBLOCK || nError == EINTR))
        return 0; // nothing there after all; the connection stands
    if (nResult < 0)
        zizWarningMessage(kSource, __LINE__, "sockRecv error : [%s]", strerror(nError));
    m_bIsConnected = false;
    sockShutdown(m_hSocket);
    return 0;
}

int chSocketTCP::SelectAndReceive(int nBytes, int nTimeout)
{
    const int nSelect = socketSelect(nTimeout);
    if (nSelect > 0)
        return socketReceive(nBytes);
    if (nSelect < 0)
        zizWarningMessage(kSource, __LINE__, "socketSelect error : [%s]", strerror(errno));
    return nSelect;
}

bool chSocketTCP::waitPending(int nNeeded, int nTimeout)
{
    const long long llStart = monotonicMs();
    while (m_bIsConnected && nNeeded > 0)
    {
        const int nLeft = timeLeft(llStart, nTimeout);
        if (nLeft == 0)
            break;
        const int nReceived = SelectAndReceive(nNeeded, nLeft);
        if (nReceived <= 0)
            return false;
        nNeeded -= nReceived;
    }
    return nNeeded <= 0;
}

int chSocketTCP::PeekPacket(void* pOut, int iOffset, int nBytes, int nTimeout)
{
    chSOCKET_CHECK_TEXT(iOffset >= 0 && nBytes >= 0, "iOffset >= 0 && nPacketBytes >= 0");
    const long long llWanted = (long long)iOffset + nBytes;
    if (llWanted > INT_MAX / 2)
        return 0;
    if (!waitPending((int)llWanted - m_arrPending.size(), nTimeout))
        return 0;
    if (pOut != NULL && nBytes > 0)
        memcpy(pOut, m_arrPending.data() + iOffset, (size_t)nBytes);
    return nBytes;
}

void chSocketTCP::DropPacket(int nBytes)
{
    if (nBytes <= 0 || m_arrPending.empty())
        return;
    m_arrPending.erase(0, nBytes);
}

bool chSocketTCP::ReceivePacket(void* pOut, int nBytes, int nTimeout)
{
    if (PeekPacket(pOut, 0, nBytes, nTimeout) == 0)
        return false;
    DropPacket(nBytes);
    return true;
}

int chSocketTCP::Receive(void* pOut, int nItemSize, int nCount, int nTimeout)
{
    chSOCKET_CHECK(nItemSize > 0 && nCount >= 0);
    const long long llWanted = (long long)nItemSize * nCount;
    if (llWanted > INT_MAX / 2)
        return 0;
    waitPending((int)llWanted - m_arrPending.size(), nTimeout);
    int nItems = m_arrPending.size() / nItemSize;
    if (nItems > nCount)
        nItems = nCount;
    if (nItems > 0)
    {
        if (pOut != NULL)
            memcpy(pOut, m_arrPending.data(), (size_t)nItems * nItemSize);
        DropPacket(nItems * nItemSize);
    }
    return nItems;
}

int chSocketTCP::ReceiveStream(chSocketBytes& arrOut, int nTimeout)
{
    SelectAndReceive(-1, m_arrPending.empty() ? nTimeout : 1);
    const int nBytes = m_arrPending.size();
    arrOut.resize(0);
    if (nBytes > 0)
    {
        arrOut.append(m_arrPending.data(), nBytes);
        m_arrPending.clear();
    }
    return nBytes;
}

bool chSocketTCP::Send(const void* pData, int nLength)
{
    chSOCKET_CHECK_TEXT(pData != NULL && nLength >= 0, "pBuffer != NULL && nBytes >= 0");
    if (!checkOpen(m_hSocket, __LINE__))
        return false;
    const unsigned char* p = static_cast<const unsigned char*>(pData);
    int nLeft = nLength;
    while (m_bIsConnected && nLeft > 0)
    {
        const int nSent = sockSend(m_hSocket, p, nLeft, MSG_NOSIGNAL);
        if (nSent > 0)
        {
            p += nSent;
            nLeft -= nSent;
            continue;
        }
        if (nSent < 0 && errno == EINTR)
            continue;
        if (nSent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        {
            const int nSelect = sockWaitWritable(m_hSocket, -1);
            if (nSelect < 0)
            {
                zizWarningMessage(kSource, __LINE__, "select error : [%s]", strerror(errno));
                return false;
            }
            if (nSelect < 1)
                zizWarningMessage(kSource, __LINE__, "%s", "retSelect > 0");
            continue;
        }
        m_bIsConnected = false;
    }
    return nLeft == 0;
}

// ------------------------------------------------------ chSocketTCPServer

bool chSocketTCPServer::SocketListen(int nBacklog)
{
    chSOCKET_CHECK(m_hSocket != INVALID_SOCKET);
    return sockListen(m_hSocket, nBacklog);
}

bool chSocketTCPServer::AcceptOnSocket(chSocketTCP& sockClient, chSocketAddr* pPeer, int nTimeout)
{
    chSOCKET_CHECK(m_hSocket != INVALID_SOCKET);
    chSOCKET_CHECK(sockClient.m_hSocket == INVALID_SOCKET);
    const int nSelect = sockWaitReadable(m_hSocket, nTimeout);
    if (nSelect < 0)
        zizWarningMessage(kSource, __LINE__, "accpetSelect error : [%s]", strerror(errno));
    if (nSelect <= 0)
        return false;
    chSocketAddr addrPeer;
    int nLength =
        (pPeer != NULL && pPeer->Family() == AF_INET6) ? (int)sizeof(sockaddr_in6) : (int)sizeof(sockaddr_in);
    const int fd = sockAccept(m_hSocket, addrPeer.toSocketAddr(), &nLength);
    if (fd < 0)
        return false;
    if (pPeer != NULL)
        *pPeer = addrPeer;
    if (!sockSetBlocking(fd, false))
    {
        sockClose(fd);
        return false;
    }
    sockClient.m_hSocket = fd;
    sockClient.m_bIsConnected = true;
    return true;
}

// ------------------------------------------------------ chSocketPacketTCP

bool chSocketPacketTCP::ReceiveOnePacket(chSocketBytes& arrOut, int nTimeout)
{
    unsigned char arrLength[4];
    if (PeekPacket(arrLength, 0, 4, nTimeout) < 4)
        return false;
    const uint32_t uLength = ((uint32_t)arrLength[0] << 24) | ((uint32_t)arrLength[1] << 16) |
                             ((uint32_t)arrLength[2] << 8) | (uint32_t)arrLength[3];
    if (uLength > (uint32_t)maxPacketBytes)
    {
        zizOutputWarningString("Disconnect for received invalid packet bytes of %d,  it.", (int)uLength);
        Disconnect();
        return false;
    }
    const int nLength = (int)uLength;
    arrOut.resize(nLength);
    if (nLength > 0 && PeekPacket(arrOut.data(), 4, nLength, nTimeout) != nLength)
        return false; // what arrived so far stays pending for the next call
    DropPacket(4 + nLength);
    return true;
}

bool chSocketPacketTCP::SendOnePacket(const void* pData, int nLength)
{
    if (nLength <= 0)
        return false;
    const unsigned char arrLength[4] = {(unsigned char)(nLength >> 24), (unsigned char)(nLength >> 16),
                                        (unsigned char)(nLength >> 8), (unsigned char)nLength};
    return Send(arrLength, 4) && Send(pData, nLength);
}

// ------------------------------------------------------- chEthernetSocket

bool chEthernetSocket::CreateSocket(const chConstStringT<char>&)
{
    return false;
}

int chEthernetSocket::Send(const unsigned char*, int, const void*, int)
{
    return 0;
}

int chEthernetSocket::Receive(unsigned char*, int*, void*, int, int)
{
    return 0;
}

void chEthernetSocket::DestroySocket()
{
    if (m_hSocket != INVALID_SOCKET)
        sockClose(m_hSocket);
    m_hSocket = INVALID_SOCKET;
}
