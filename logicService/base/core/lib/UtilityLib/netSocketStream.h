#pragma once
// Socket streams of the HTTP client: the plain TCP stream, the TLS stream
// over it, and streamWarp, the owner of one stream made for a URL scheme.
#include <netinet/in.h>

#include <atomic>

#include "_chFrame.h"
#include "_chSocketAddr.h"
#include "netStream.h"
#include "sslHandler.h"

class chSocketStream : public chStream
{
public:
    virtual bool connect(const chSocketAddr& addrRemote, int nTimeoutMs)
    {
        (void)addrRemote, (void)nTimeoutMs;
        return false;
    }
    virtual void disconnect() {}
    // The host name a TLS stream verifies the server's certificate against.
    virtual void setServerName(const chConstStringT<char>& strHost) { (void)strHost; }
};

// A non-blocking IPv4 TCP connection whose waits, writes included, are
// bounded by poll. It tells the peer's orderly close (end of a body that runs
// to the end of the connection) from a failure or a time-out, and its
// disconnect only shuts the descriptor down, so another thread may call it
// while a read waits.
class tcpStream : public chSocketStream
{
public:
    tcpStream();
    ~tcpStream() override;

    bool createSocket();
    bool write(const void* pData, int nBytes) override;
    int read(chByteArray& arrBuffer, int nTimeoutMs) override;
    bool isEof() override { return m_bPeerClosed || !m_bConnected; }
    // Needs a remote address (not 0.0.0.0, not 255.255.255.255, port not 0).
    bool connect(const chSocketAddr& addrRemote, int nTimeoutMs) override;
    // Shuts the connection down; safe from another thread while a read or a
    // write waits on it, which then fails.
    void disconnect() override;

    int socketHandle() const { return m_hSocket; }

protected:
    // Waits until the socket is readable (POLLIN) or writable (POLLOUT):
    // 1 ready, 0 time-out, -1 failure or disconnected.
    int waitSocket(short nEvents, int nTimeoutMs) const;
    void markPeerClosed() { m_bPeerClosed = true; }
    bool isDisconnected() const { return m_bCancelled.load(); }
    // The bound of a write that waits for room in the socket's buffer.
    int writeTimeoutMs() const { return m_nWriteTimeoutMs; }

private:
    int m_hSocket;
    bool m_bConnected;
    bool m_bPeerClosed;
    std::atomic<bool> m_bCancelled;
    int m_nWriteTimeoutMs;
};

template <class Base> class SslStream;

template <> class SslStream<tcpStream> : public tcpStream
{
public:
    bool write(const void* pData, int nBytes) override;
    int read(chByteArray& arrBuffer, int nTimeoutMs) override;
    // The TCP connection, then the TLS handshake with the same time-out.
    bool connect(const chSocketAddr& addrRemote, int nTimeoutMs) override;
    void setServerName(const chConstStringT<char>& strHost) override { m_objSSL.setServerName(strHost); }

private:
    SSLHandler m_objSSL;
};

class streamWarp
{
public:
    // "HTTPS" (any case) makes a TLS stream, anything else a TCP stream.
    chSocketStream* createStreamByProtocol(const chConstStringT<char>& strScheme);
    chSocketStream* stream() const { return m_pFrame.pointer(); }

private:
    polymorphic_frame<chSocketStream> m_pFrame;
};
