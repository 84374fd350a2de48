#include "netUdpStream.h"
#include "_chConvert.h"
#include "zizReport.h"

#include <cerrno>
#include <cstring>

namespace
{
const char szUdpModule[] = "netUdpStream.cpp";
constexpr int sizeMaxDatagram = 65536;
} // namespace

udpStream::udpStream() : m_bConnected(false), m_nWriteTimeoutMs(10000)
{
    m_objSocket.CreateSocket(AF_INET);
}

bool udpStream::connect(const chSocketAddr& addrRemote, int nTimeoutMs)
{
    if (!addrRemote.isValidRemoteAddr())
    {
        zizWarningMessage(szUdpModule, __LINE__, "%s", "objAddr.isValidRemoteAddr()");
        return false;
    }
    if (m_bConnected || !m_objSocket.IsValidSocket())
    {
        zizWarningMessage(szUdpModule, __LINE__, "%s", "!m_bConnected && m_hSocket != INVALID_SOCKET");
        return false;
    }
    if (nTimeoutMs > 0)
        m_nWriteTimeoutMs = nTimeoutMs;
    m_bConnected = sockAsyncConnect(m_objSocket, addrRemote.toSocketAddr(), nTimeoutMs);
    return m_bConnected;
}

void udpStream::disconnect()
{
    if (!m_bConnected)
        return;
    m_bConnected = false;
    sockShutdown(m_objSocket);
}

bool udpStream::write(const void* pData, int nBytes)
{
    if (!m_objSocket.IsValidSocket())
    {
        zizWarningMessage(szUdpModule, __LINE__, "%s", "m_hSocket != INVALID_SOCKET");
        return false;
    }
    if (pData == nullptr || nBytes < 1)
        return true;
    for (;;)
    {
        const int nSent = sockSend(m_objSocket, pData, nBytes, MSG_NOSIGNAL);
        if (nSent >= 0)
            return nSent == nBytes;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != ENOBUFS && errno != EINTR)
            return false;
        // The system's buffer is full: wait (bounded) for room and send again.
        const int nReady = sockWaitWritable(m_objSocket, m_nWriteTimeoutMs);
        if (nReady <= 0)
        {
            zizWarningMessage(szUdpModule, __LINE__, "select error : [%s]",
                              nReady < 0 ? strerror(errno) : "time-out");
            return false;
        }
    }
}

int udpStream::read(chByteArray& arrBuffer, int nTimeoutMs)
{
    arrBuffer.clear();
    const int nReady = sockWaitReadable(m_objSocket, nTimeoutMs);
    if (nReady == 0)
        return 0;
    if (nReady < 0)
    {
        disconnect();
        return nReady;
    }
    arrBuffer.resize(sizeMaxDatagram);
    const int nRead = sockRecv(m_objSocket, arrBuffer.data(), sizeMaxDatagram, 0);
    if (nRead < 1)
    {
        const int nError = errno;
        arrBuffer.clear();
        disconnect();
        zizWarningMessage(szUdpModule, __LINE__, "sockRecvFrom error : [%s]", strerror(nError));
        return nRead < 0 ? nRead : -1;
    }
    arrBuffer.resize(nRead);
    return nRead;
}
