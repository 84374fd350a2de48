#pragma once
// ICMP echo over IPv4: one echo-request packet and the recognition of the
// answers that belong to it. A raw socket needs a privilege a desktop user
// usually lacks, so the unprivileged ICMP datagram socket is the fallback;
// there the system adds no IP header, owns the identifier, and reports
// time-exceeded and unreachable answers through the socket's error queue.
#include "_chSocketAddr.h"
#include "_chSocketClass.h"

class icmpSocket : public chSocketUDP
{
public:
    enum
    {
        sizeEchoPacket = 1052,
        sizePattern = 1024,
    };
    enum socketKind
    {
        kindAny,      // raw when permitted, else datagram
        kindRaw,      // raw only
        kindDatagram, // datagram only
    };

    icmpSocket();
    bool CreateSocket(const chSocketAddr& addrDestination, socketKind eKind = kindAny);
    bool Send();
    // Waits (-1: no limit) for an answer to this socket's probe.
    bool Receive(int nTimeoutMs);
    // Whether the datagram just read answers this socket's probe.
    bool UnpackIcmpPacket();

    int packetsSent() const { return m_nSent; }
    int packetsReceived() const { return m_nReceived; }
    int lastIcmpType() const { return m_nLastType; }
    // The answering host and the time-to-live of the answer (-1 unknown).
    const in_addr& lastSource() const { return m_addrLastSource; }
    int lastTimeToLive() const { return m_nLastTimeToLive; }
    bool isDatagram() const { return m_bDatagram; }
    const unsigned char* echoPacket() const { return m_arrEcho; }

private:
    // One read of what is waiting: a normal datagram or, on a datagram
    // socket, an error-queue report. False when nothing could be read.
    bool readOne();
    bool unpackRaw();
    bool unpackDatagram();
    void computeChecksum();

    chSocketAddr m_addrDestination;
    unsigned char m_arrEcho[sizeEchoPacket];
    int m_nSent;
    int m_nReceived;
    int m_nLastType;
    bool m_bDatagram;
    bool m_bFromErrorQueue;
    int m_nErrorType;
    in_addr m_addrLastSource;
    int m_nLastTimeToLive;
    chSocketBytes m_arrPacket;
};

// Creates the socket for a dotted IPv4 address (port 0, no name look-up);
// false for any other text or when no ICMP socket may be opened.
bool icmpCreateForAddress(icmpSocket& objSocket, const chConstStringT<char>& strAddress);

// Pings the dotted IPv4 address count times within the total time-out (at
// most 1000 ms per probe); returns the answers.
int SyncPing(const chConstStringT<char>& strAddress, int nCount, int nTimeoutMs);
