#include "netIcmp.h"
#include "zizSockCall.h"
#include "_chMisc.h"
#include "zizReport.h"
#include "zizSockCall.h"

#include <cerrno>
#include <cstring>
#include <linux/errqueue.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace
{
const char szIcmpModule[] = "netIcmp.cpp";
constexpr int ICMP_ECHOREPLY_TYPE = 0;
constexpr int ICMP_UNREACH_TYPE = 3;
constexpr int ICMP_ECHO_TYPE = 8;
constexpr int ICMP_TIMXCEED_TYPE = 11;
constexpr int sizeReceive = 2048;

unsigned short internetChecksum(const unsigned char* p, int n)
{
    uint32_t uSum = 0;
    for (int i = 0; i + 1 < n; i += 2)
    {
        uint16_t uWord;
        memcpy(&uWord, p + i, 2);
        uSum += uWord;
    }
    if (n & 1)
    {
        uint16_t uWord = 0;
        memcpy(&uWord, p + n - 1, 1);
        uSum += uWord;
    }
    while (uSum >> 16)
        uSum = (uSum & 0xFFFF) + (uSum >> 16);
    return (unsigned short)~uSum;
}
} // namespace

icmpSocket::icmpSocket()
    : m_nSent(0), m_nReceived(0), m_nLastType(-1), m_bDatagram(false), m_bFromErrorQueue(false),
      m_nErrorType(-1), m_addrLastSource{}, m_nLastTimeToLive(-1)
{
    memset(m_arrEcho, 0, sizeof(m_arrEcho));
    m_arrEcho[0] = ICMP_ECHO_TYPE;
    for (int i = 0; i < sizePattern; ++i)
        m_arrEcho[28 + i] = (unsigned char)(48 + i);
}

void icmpSocket::computeChecksum()
{
    m_arrEcho[2] = m_arrEcho[3] = 0;
    const unsigned short uSum = internetChecksum(m_arrEcho, sizeEchoPacket);
    memcpy(m_arrEcho + 2, &uSum, 2);
}

bool icmpSocket::CreateSocket(const chSocketAddr& addrDestination, socketKind eKind)
{
    m_nSent = m_nReceived = 0;
    m_addrDestination = addrDestination;
    if (IsValidSocket())
        DestroySocket();
    bool bCreated = false;
    if (eKind != kindDatagram)
    {
        bCreated = chSocket::CreateSocket(AF_INET, SOCK_RAW, IPPROTO_ICMP);
        m_bDatagram = false;
    }
    if (!bCreated && eKind != kindRaw)
    {
        bCreated = chSocket::CreateSocket(AF_INET, SOCK_DGRAM, IPPROTO_ICMP);
        m_bDatagram = bCreated;
    }
    if (!bCreated)
        return false;
    const int nOne = 1;
    setsockopt(m_hSocket, IPPROTO_IP, IP_RECVTTL, &nOne, sizeof(nOne));
    if (m_bDatagram)
        setsockopt(m_hSocket, IPPROTO_IP, IP_RECVERR, &nOne, sizeof(nOne));
    const uint16_t uIdentifier = (uint16_t)zizGetCurrentTaskId();
    const uint16_t uSequence = (uint16_t)zizGetTickCount();
    memcpy(m_arrEcho + 4, &uIdentifier, 2);
    memcpy(m_arrEcho + 6, &uSequence, 2);
    computeChecksum();
    return true;
}

bool icmpSocket::Send()
{
    if (!IsValidSocket())
        return false;
    uint16_t uSequence;
    memcpy(&uSequence, m_arrEcho + 6, 2);
    ++uSequence;
    memcpy(m_arrEcho + 6, &uSequence, 2);
    computeChecksum();
    if (sockSendTo(m_hSocket, m_arrEcho, sizeEchoPacket, MSG_NOSIGNAL, m_addrDestination.toSocketAddr(),
                   (int)sizeof(sockaddr_in)) != sizeEchoPacket)
        return false;
    ++m_nSent;
    return true;
}

bool icmpSocket::readOne()
{
    m_arrPacket.resize(sizeReceive);
    unsigned char arrControl[512];
    sockaddr_in addrFrom{};
    iovec iov{m_arrPacket.data(), (size_t)sizeReceive};
    msghdr msg{};
    msg.msg_name = &addrFrom;
    msg.msg_namelen = sizeof(addrFrom);
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    msg.msg_control = arrControl;
    msg.msg_controllen = sizeof(arrControl);
    m_bFromErrorQueue = false;
    m_nLastTimeToLive = -1;
    ssize_t nRead = -1;
    if (m_bDatagram)
    {
        nRead = recvmsg(m_hSocket, &msg, MSG_ERRQUEUE | MSG_DONTWAIT);
        m_bFromErrorQueue = nRead >= 0;
    }
    if (nRead < 0)
    {
        msg.msg_namelen = sizeof(addrFrom);
        msg.msg_controllen = sizeof(arrControl);
        nRead = recvmsg(m_hSocket, &msg, MSG_DONTWAIT);
    }
    if (nRead < 0)
    {
        m_arrPacket.clear();
        return false;
    }
    m_arrPacket.resize((int)nRead);
    m_addrLastSource = addrFrom.sin_addr;
    m_nErrorType = -1;
    for (cmsghdr* p = CMSG_FIRSTHDR(&msg); p != nullptr; p = CMSG_NXTHDR(&msg, p))
    {
        if (p->cmsg_level != IPPROTO_IP)
            continue;
        if (p->cmsg_type == IP_TTL)
            memcpy(&m_nLastTimeToLive, CMSG_DATA(p), sizeof(int));
        else if (p->cmsg_type == IP_RECVERR)
        {
            sock_extended_err err;
            memcpy(&err, CMSG_DATA(p), sizeof(err));
            if (err.ee_origin == SO_EE_ORIGIN_ICMP)
            {
                m_nErrorType = err.ee_type;
                sockaddr_in addrOffender;
                memcpy(&addrOffender, SO_EE_OFFENDER(reinterpret_cast<sock_extended_err*>(CMSG_DATA(p))),
                       sizeof(addrOffender));
                m_addrLastSource = addrOffender.sin_addr;
            }
        }
    }
    return true;
}

bool icmpSocket::unpackRaw()
{
    const unsigned char* p = m_arrPacket.data();
    const int n = m_arrPacket.size();
    if (n < 20 || (p[0] >> 4) != 4 || p[9] != IPPROTO_ICMP)
        return false;
    const int nTotal = (p[2] << 8) | p[3];
    if (nTotal > n)
    {
        zizWarningMessage(szIcmpModule, __LINE__, "%s", "iDataSize >= iplength");
        return false;
    }
    const int nHeader = (p[0] & 0x0F) * 4;
    if (nHeader < 20 || nHeader + 8 > n)
        return false;
    m_nLastTimeToLive = p[8];
    memcpy(&m_addrLastSource, p + 12, 4);
    const unsigned char* pIcmp = p + nHeader;
    m_nLastType = pIcmp[0];
    if (m_nLastType == ICMP_TIMXCEED_TYPE || m_nLastType == ICMP_UNREACH_TYPE)
        return nHeader + 8 + 20 <= n && pIcmp[8 + 9] == IPPROTO_ICMP;
    if (m_nLastType == ICMP_ECHOREPLY_TYPE)
        return memcmp(pIcmp + 4, m_arrEcho + 4, 4) == 0;
    return false;
}

bool icmpSocket::unpackDatagram()
{
    if (m_bFromErrorQueue)
    {
        // The system reports errors of this socket's own probes only.
        if (m_nErrorType != ICMP_TIMXCEED_TYPE && m_nErrorType != ICMP_UNREACH_TYPE)
            return false;
        m_nLastType = m_nErrorType;
        return true;
    }
    const unsigned char* p = m_arrPacket.data();
    if (m_arrPacket.size() < 8)
        return false;
    m_nLastType = p[0];
    // The system owns the identifier and delivers only this socket's
    // replies; the sequence number tells the current probe's.
    return m_nLastType == ICMP_ECHOREPLY_TYPE && memcmp(p + 6, m_arrEcho + 6, 2) == 0;
}

bool icmpSocket::UnpackIcmpPacket()
{
    m_nLastType = -1;
    return m_bDatagram ? unpackDatagram() : unpackRaw();
}

bool icmpSocket::Receive(int nTimeoutMs)
{
    if (!IsValidSocket())
        return false;
    chTimeout deadline(nTimeoutMs);
    for (int nLeft = nTimeoutMs; nLeft != 0; nLeft = nTimeoutMs < 0 ? -1 : deadline.GetLeftMillisecond())
    {
        if (sockWaitReadable(m_hSocket, nLeft) <= 0)
            return false;
        if (readOne() && UnpackIcmpPacket())
        {
            ++m_nReceived;
            return true;
        }
    }
    return false;
}

bool icmpCreateForAddress(icmpSocket& objSocket, const chConstStringT<char>& strAddress)
{
    // A dotted IPv4 address only: no name look-up here.
    in_addr addrIPv4{};
    if (strAddress.empty() || !toValue(strAddress, addrIPv4))
        return false;
    chSocketAddr addr(addrIPv4, 0);
    return addr.Family() == AF_INET && objSocket.CreateSocket(addr);
}

int SyncPing(const chConstStringT<char>& strAddress, int nCount, int nTimeoutMs)
{
    icmpSocket objSocket;
    if (!icmpCreateForAddress(objSocket, strAddress))
        return 0;
    chTimeout deadline(nTimeoutMs);
    for (int i = 0; i < nCount && objSocket.Send(); ++i)
    {
        const int nLeft = deadline.GetLeftMillisecond();
        if (nLeft <= 0)
            break;
        objSocket.Receive(nLeft < 1000 ? nLeft : 1000);
    }
    return objSocket.packetsReceived();
}
