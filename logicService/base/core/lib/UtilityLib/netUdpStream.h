#pragma once
// A connected UDP socket in the stream family: write sends one datagram,
// read waits a bounded time for one.
#include "_chSocketClass.h"
#include "netSocketStream.h"

class udpStream : public chSocketStream
{
public:
    udpStream();
    bool write(const void* pData, int nBytes) override;
    // The datagram's length; 0 when none arrived in time; below 0 when the
    // socket failed (it is then shut down and the stream ended).
    int read(chByteArray& arrBuffer, int nTimeoutMs) override;
    bool isEof() override { return !m_bConnected; }
    bool connect(const chSocketAddr& addrRemote, int nTimeoutMs) override;
    void disconnect() override;

    chSocketUDP& socket() { return m_objSocket; }

private:
    chSocketUDP m_objSocket;
    bool m_bConnected;
    int m_nWriteTimeoutMs;
};
