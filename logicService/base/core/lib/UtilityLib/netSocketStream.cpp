#include "netSocketStream.h"
#include "_chStringCompare.h"
#include "_chMisc.h"
#include "zizTrace.h"
#include "zizReport.h"

#include <arpa/inet.h>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{
const char szStreamModule[] = "netSocketStream.cpp";
constexpr int sizeReadBuffer = 16384;
} // namespace

tcpStream::tcpStream()
    : m_hSocket(-1), m_bConnected(false), m_bPeerClosed(false), m_bCancelled(false), m_nWriteTimeoutMs(10000)
{
}

tcpStream::~tcpStream()
{
    if (m_hSocket >= 0)
        close(m_hSocket);
}

bool tcpStream::createSocket()
{
    if (m_hSocket >= 0)
        return true;
    m_hSocket = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    return m_hSocket >= 0;
}

int tcpStream::waitSocket(short nEvents, int nTimeoutMs) const
{
    if (m_bCancelled.load())
        return -1;
    pollfd pfd{m_hSocket, nEvents, 0};
    int nReady;
    do
        nReady = poll(&pfd, 1, nTimeoutMs < 0 ? 0 : nTimeoutMs);
    while (nReady < 0 && errno == EINTR);
    if (m_bCancelled.load())
        return -1;
    return nReady < 0 ? -1 : (nReady > 0 ? 1 : 0);
}

bool tcpStream::connect(const chSocketAddr& addrRemote, int nTimeoutMs)
{
    if (!addrRemote.isValidRemoteAddr())
        return false;
    if (m_hSocket < 0 || m_bConnected || nTimeoutMs <= 0)
        return false;
    m_nWriteTimeoutMs = nTimeoutMs;
    if (::connect(m_hSocket, addrRemote.toSocketAddr(), (socklen_t)addrRemote.socketAddrLength()) != 0)
    {
        if (errno != EINPROGRESS)
            return false;
        if (waitSocket(POLLOUT, nTimeoutMs) != 1)
            return false;
        int nError = 0;
        socklen_t nLength = sizeof(nError);
        if (getsockopt(m_hSocket, SOL_SOCKET, SO_ERROR, &nError, &nLength) != 0 || nError != 0)
            return false;
    }
    m_bConnected = true;
    m_bPeerClosed = false;
    return true;
}

void tcpStream::disconnect()
{
    m_bCancelled = true;
    m_bConnected = false;
    if (m_hSocket >= 0)
        shutdown(m_hSocket, SHUT_RDWR);
}

bool tcpStream::write(const void* pData, int nBytes)
{
    if (!m_bConnected || pData == nullptr || nBytes < 0)
        return false;
    const char* p = static_cast<const char*>(pData);
    chTimeout deadline(m_nWriteTimeoutMs);
    while (nBytes > 0)
    {
        const ssize_t nSent = send(m_hSocket, p, (size_t)nBytes, MSG_NOSIGNAL);
        if (nSent > 0)
        {
            p += nSent;
            nBytes -= (int)nSent;
            continue;
        }
        if (nSent < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
            return false;
        if (waitSocket(POLLOUT, deadline.GetLeftMillisecond()) != 1)
            return false;
    }
    return true;
}

int tcpStream::read(chByteArray& arrBuffer, int nTimeoutMs)
{
    arrBuffer.clear();
    if (!m_bConnected || m_bPeerClosed)
        return m_bPeerClosed ? 0 : -1;
    const int nReady = waitSocket(POLLIN, nTimeoutMs);
    if (nReady == 0)
        return 0;
    if (nReady < 0)
        return -1;
    arrBuffer.resize(sizeReadBuffer);
    ssize_t nRead;
    do
        nRead = recv(m_hSocket, arrBuffer.data(), sizeReadBuffer, 0);
    while (nRead < 0 && errno == EINTR);
    if (nRead > 0 && !m_bCancelled.load())
    {
        arrBuffer.resize((int)nRead);
        return (int)nRead;
    }
    arrBuffer.clear();
    if (nRead == 0 && !m_bCancelled.load())
    {
        markPeerClosed();
        return 0;
    }
    if (nRead < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return 0;
    m_bConnected = false;
    return -1;
}

bool SslStream<tcpStream>::connect(const chSocketAddr& addrRemote, int nTimeoutMs)
{
    return tcpStream::connect(addrRemote, nTimeoutMs) && m_objSSL.Connect(socketHandle(), nTimeoutMs);
}

bool SslStream<tcpStream>::write(const void* pData, int nBytes)
{
    if (isDisconnected())
        return false;
    return m_objSSL.Send(pData, nBytes, writeTimeoutMs());
}

int SslStream<tcpStream>::read(chByteArray& arrBuffer, int nTimeoutMs)
{
    if (isDisconnected())
    {
        arrBuffer.clear();
        return -1;
    }
    const int nRead = m_objSSL.Receive(arrBuffer, nTimeoutMs);
    if (isDisconnected())
        return -1;
    if (nRead == 0 && m_objSSL.isPeerClosed())
        markPeerClosed();
    return nRead;
}

chSocketStream* streamWarp::createStreamByProtocol(const chConstStringT<char>& strScheme)
{
    tcpStream* pStream;
    if (sameStringNC(strScheme, "HTTPS"))
        pStream = &m_pFrame.create<SslStream<tcpStream>>();
    else
    {
        if (!sameStringNC(strScheme, "HTTP"))
            zizWarningMessage(szStreamModule, __LINE__, "Unknown protocol: %s",
                              chReferenceStringT<char>(strScheme).c_str());
        pStream = &m_pFrame.create<tcpStream>();
    }
    if (!pStream->createSocket())
        zizModuleTrace(3, "E:gsNetwork", "socket creation failed");
    return pStream;
}
