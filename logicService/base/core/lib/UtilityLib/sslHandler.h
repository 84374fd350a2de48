#pragma once
// One TLS client connection over a connected non-blocking socket: TLS 1.2 or
// later, SNI, and the server's certificate verified against the system's
// trust store and the host name.
#include "_chString.h"
#include "netStream.h"

typedef struct ssl_st SSL;
typedef struct ssl_ctx_st SSL_CTX;

class SSLHandler
{
public:
    enum
    {
        sizeMAX_PACKET = 16384
    };

    SSLHandler();
    ~SSLHandler();

    void setServerName(const chConstStringT<char>& strHost) { m_strHost = strHost; }
    // The handshake, waiting for the socket between steps; false on failure,
    // time-out or a certificate that does not verify.
    bool Connect(int hSocket, int nTimeoutMs);
    // 1 to sizeMAX_PACKET bytes, waiting at most nTimeoutMs for room.
    bool Send(const void* pData, int nBytes, int nTimeoutMs);
    // Bytes received; 0 on time-out or when the peer closed the connection in
    // order (see isPeerClosed); -1 on failure, a cut connection included.
    int Receive(chByteArray& arrBuffer, int nTimeoutMs);
    void Disconnect();
    bool isPeerClosed() const { return m_bPeerClosed; }

private:
    SSLHandler(const SSLHandler&) = delete;
    SSLHandler& operator=(const SSLHandler&) = delete;

    // Waits for what the last call wants (SSL_ERROR_WANT_READ / WRITE).
    bool waitFor(int nError, int nTimeoutMs) const;

    SSL* m_pSSL;
    SSL_CTX* m_pSSLContext;
    chReferenceStringT<char> m_strHost;
    int m_hSocket;
    bool m_bPeerClosed;
};
