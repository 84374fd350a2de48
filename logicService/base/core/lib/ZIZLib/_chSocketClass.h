#pragma once
// The socket classes of the core's network code: a descriptor holder, a UDP
// socket with a datagram buffer, a non-blocking TCP client that keeps what it
// received pending so callers can peek at whole records, a listening TCP
// server and a TCP socket exchanging length-prefixed packets, over thin
// wrappers of the system calls. Time limits are milliseconds, -1 no limit.
#include <sys/socket.h>

#include "_chArray.h"
#include "_chSocket.h"
#include "_chSocketAddr.h"
#include "zizReport.h" // sockClose, sockSendTo, sockRecvFrom

typedef chObjArray_reference<unsigned char, false, 256, true> chSocketBytes;

bool sockListen(int fd, int nBacklog);
bool sockSetBlocking(int fd, bool bBlocking);
// The address length follows its family (16 bytes IPv4, 28 IPv6).
bool sockAsyncConnect(int fd, const sockaddr* pAddress, int nTimeout);
int sockAccept(int fd, sockaddr* pAddress, int* pLength);
int sockShutdown(int fd);
int sockPeekRecvLength(int fd);
int sockRecv(int fd, void* pBuffer, int nSize, int nFlags);
int sockSend(int fd, const void* pData, int nLength, int nFlags);
// Waits until the descriptor is readable (or has an error or hang-up) or
// writable: positive when ready, 0 on time-out, -1 on error. Built on poll,
// so descriptors above the select set's range work too.
int sockWaitReadable(int fd, int nTimeout);
int sockWaitWritable(int fd, int nTimeout);

class chSocket
{
public:
    chSocket() : m_hSocket(INVALID_SOCKET) {}
    virtual ~chSocket();

    bool CreateSocket(int family, int type, int protocol);
    virtual void DestroySocket();
    bool IsValidSocket() const { return m_hSocket != INVALID_SOCKET; }
    bool Bind(const chSocketAddr& addr);
    operator int() const { return m_hSocket; }
    int socketSelect(int nTimeout);

protected:
    void closeDescriptor();

    int m_hSocket;

private:
    chSocket(const chSocket&) = delete;
    chSocket& operator=(const chSocket&) = delete;
};

class chSocketUDP : public chSocket
{
public:
    bool CreateSocket(int family);
    bool CreateSocket(const chSocketAddr& addr);
    bool CreateSocket(const chConstStringT<char>& strIP, int nPort);

    int SelectAndReceive(int nTimeout);
    int socketReceive();
    int ReceiveFrom(chSocketBytes& arrOut, chSocketAddr* pSender, int nTimeout);
    bool SendTo(const void* pData, int nLength, const chSocketAddr& addrTo);

    const chSocketBytes& receivedData() const { return m_arrReceived; }
    const chSocketAddr& senderAddr() const { return m_addrSender; }

private:
    chSocketBytes m_arrReceived;
    chSocketAddr m_addrSender;
};

class chSocketTCPServer;

class chSocketTCP : public chSocket
{
public:
    enum
    {
        maxReceiveBytes = 65536
    };

    chSocketTCP() : m_bIsConnected(false) {}
    ~chSocketTCP() override;

    bool CreateSocket(int family);
    bool CreateSocket(const chSocketAddr& addr);
    bool CreateSocket(const chConstStringT<char>& strIP, int nPort);

    bool ConnectTo(const chSocketAddr& addr, int nTimeout);
    bool ConnectTo(const chConstStringT<char>& strIP, int nPort, int nTimeout);
    void Disconnect();
    void DestroySocket() override;
    bool IsTCPConnected() const { return m_bIsConnected; }
    bool CheckTCPConnected();

    int SelectAndReceive(int nBytes, int nTimeout);
    int socketReceive(int nBytes);
    int PeekPacket(void* pOut, int iOffset, int nBytes, int nTimeout);
    void DropPacket(int nBytes);
    bool ReceivePacket(void* pOut, int nBytes, int nTimeout);
    int Receive(void* pOut, int nItemSize, int nCount, int nTimeout);
    int ReceiveStream(chSocketBytes& arrOut, int nTimeout);
    bool Send(const void* pData, int nLength);

    int pendingBytes() const { return m_arrPending.size(); }

protected:
    friend class chSocketTCPServer;
    // Receives until nNeeded more bytes are pending, the peer goes or the
    // time limit passes; true when they are there.
    bool waitPending(int nNeeded, int nTimeout);

    bool m_bIsConnected;
    chSocketBytes m_arrPending;
};

class chSocketTCPServer : public chSocketTCP
{
public:
    bool SocketListen(int nBacklog);
    bool AcceptOnSocket(chSocketTCP& sockClient, chSocketAddr* pPeer, int nTimeout);
};

class chSocketPacketTCP : public chSocketTCP
{
public:
    enum
    {
        maxPacketBytes = 4194304
    };

    bool ReceiveOnePacket(chSocketBytes& arrOut, int nTimeout);
    bool SendOnePacket(const void* pData, int nLength);
};

// Raw Ethernet frames are not supported on this platform: creating, sending
// and receiving fail.
class chEthernetSocket
{
public:
    chEthernetSocket() : m_hSocket(INVALID_SOCKET) {}
    ~chEthernetSocket() { DestroySocket(); }

    bool CreateSocket(const chConstStringT<char>& strAdapter);
    int Send(const unsigned char* pDestination, int nType, const void* pData, int nLength);
    int Receive(unsigned char* pSource, int* pType, void* pBuffer, int nSize, int nTimeout);
    void DestroySocket();

private:
    int m_hSocket;
    chSocketBytes m_arrReceived;
};
