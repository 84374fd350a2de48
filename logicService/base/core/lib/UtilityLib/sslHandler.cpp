#include "sslHandler.h"
#include "_chMisc.h"
#include "zizTrace.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>

namespace
{
// OpenSSL writes to the socket itself, without MSG_NOSIGNAL: a peer that
// closed (or our own disconnect before the close_notify) would raise SIGPIPE
// on the writing thread. Within the scope the signal is held back on this
// thread, the write fails with EPIPE, and a SIGPIPE it raised is taken away.
class noSigPipeScope
{
public:
    noSigPipeScope()
    {
        sigemptyset(&m_setPipe);
        sigaddset(&m_setPipe, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &m_setPipe, &m_setOld);
    }
    ~noSigPipeScope()
    {
        const timespec noWait = {0, 0};
        while (sigtimedwait(&m_setPipe, nullptr, &noWait) > 0)
        {
        }
        pthread_sigmask(SIG_SETMASK, &m_setOld, nullptr);
    }
    noSigPipeScope(const noSigPipeScope&) = delete;
    noSigPipeScope& operator=(const noSigPipeScope&) = delete;

private:
    sigset_t m_setPipe;
    sigset_t m_setOld;
};
const char szSslModule[] = "W:SSLSocket";

// Whether the text is a literal IPv4 or IPv6 address (no SNI for those; the
// certificate is checked against the address instead of a name).
bool isAddressLiteral(const char* lpszHost)
{
    unsigned char buf[16];
    return inet_pton(AF_INET, lpszHost, buf) == 1 || inet_pton(AF_INET6, lpszHost, buf) == 1;
}
} // namespace

SSLHandler::SSLHandler() : m_pSSL(nullptr), m_pSSLContext(nullptr), m_hSocket(-1), m_bPeerClosed(false)
{
    m_pSSLContext = SSL_CTX_new(TLS_client_method());
    if (m_pSSLContext == nullptr)
    {
        zizModuleTrace(3, "E:SSLSocket", "SSL_CTX_new failed");
        return;
    }
    SSL_CTX_set_min_proto_version(m_pSSLContext, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(m_pSSLContext);
    SSL_CTX_set_verify(m_pSSLContext, SSL_VERIFY_PEER, nullptr);
}

SSLHandler::~SSLHandler()
{
    Disconnect();
    if (m_pSSLContext != nullptr)
        SSL_CTX_free(m_pSSLContext);
}

bool SSLHandler::waitFor(int nError, int nTimeoutMs) const
{
    pollfd pfd{m_hSocket, (short)(nError == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    const int nReady = poll(&pfd, 1, nTimeoutMs);
    return nReady > 0;
}

bool SSLHandler::Connect(int hSocket, int nTimeoutMs)
{
    if (m_pSSL != nullptr || m_pSSLContext == nullptr || hSocket < 0 || nTimeoutMs <= 0)
        return false;
    if (m_strHost.empty())
    {
        // Without a name there is nothing to check the certificate against.
        zizModuleTrace(4, szSslModule, "no server name to verify");
        return false;
    }
    m_pSSL = SSL_new(m_pSSLContext);
    if (m_pSSL == nullptr || SSL_set_fd(m_pSSL, hSocket) != 1)
    {
        zizModuleTrace(4, szSslModule, "SSL_new or SSL_set_fd failed");
        Disconnect();
        return false;
    }
    m_hSocket = hSocket;
    m_bPeerClosed = false;
    const char* lpszHost = m_strHost.c_str();
    X509_VERIFY_PARAM* pParam = SSL_get0_param(m_pSSL);
    if (isAddressLiteral(lpszHost))
        X509_VERIFY_PARAM_set1_ip_asc(pParam, lpszHost);
    else
    {
        SSL_set_tlsext_host_name(m_pSSL, lpszHost);
        X509_VERIFY_PARAM_set_hostflags(pParam, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
        SSL_set1_host(m_pSSL, lpszHost);
    }
    chTimeout deadline(nTimeoutMs);
    for (;;)
    {
        ERR_clear_error();
        int nResult;
        {
            const noSigPipeScope noSigPipe;
            nResult = SSL_connect(m_pSSL);
        }
        if (nResult > 0)
        {
            const long lVerify = SSL_get_verify_result(m_pSSL);
            if (lVerify != X509_V_OK)
            {
                zizModuleTrace(4, szSslModule, "certificate not verified: %s",
                               X509_verify_cert_error_string(lVerify));
                return false;
            }
            return true;
        }
        const int nError = SSL_get_error(m_pSSL, nResult);
        if (nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE)
        {
            const long lVerify = SSL_get_verify_result(m_pSSL);
            zizModuleTrace(4, szSslModule, "SSL_connect error.(%d:%d) %s", nResult, nError,
                           lVerify != X509_V_OK ? X509_verify_cert_error_string(lVerify) : "");
            return false;
        }
        const int nLeft = deadline.GetLeftMillisecond();
        if (nLeft <= 0 || !waitFor(nError, nLeft))
        {
            zizModuleTrace(4, szSslModule, "SSL_connect timed out");
            return false;
        }
    }
}

bool SSLHandler::Send(const void* pData, int nBytes, int nTimeoutMs)
{
    if (nBytes <= 0 || nBytes > sizeMAX_PACKET || m_pSSL == nullptr)
    {
        zizModuleTrace(4, szSslModule, "SSL_write refused: %d bytes", nBytes);
        return false;
    }
    chTimeout deadline(nTimeoutMs);
    for (;;)
    {
        ERR_clear_error();
        size_t nWritten = 0;
        int nResult;
        {
            const noSigPipeScope noSigPipe;
            nResult = SSL_write_ex(m_pSSL, pData, (size_t)nBytes, &nWritten);
        }
        if (nResult > 0)
            return nWritten == (size_t)nBytes;
        const int nError = SSL_get_error(m_pSSL, nResult);
        if (nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE)
        {
            zizModuleTrace(4, szSslModule, "SSL_write error.(%d:%d)", nResult, nError);
            return false;
        }
        const int nLeft = deadline.GetLeftMillisecond();
        if (nLeft <= 0 || !waitFor(nError, nLeft))
        {
            zizModuleTrace(4, szSslModule, "SSL_write timed out");
            return false;
        }
    }
}

int SSLHandler::Receive(chByteArray& arrBuffer, int nTimeoutMs)
{
    arrBuffer.clear();
    if (m_pSSL == nullptr)
        return -1;
    if (nTimeoutMs < 1 || m_bPeerClosed)
        return 0;
    arrBuffer.resize(sizeMAX_PACKET);
    chTimeout deadline(nTimeoutMs);
    for (;;)
    {
        ERR_clear_error();
        size_t nRead = 0;
        int nResult;
        {
            const noSigPipeScope noSigPipe;
            nResult = SSL_read_ex(m_pSSL, arrBuffer.data(), sizeMAX_PACKET, &nRead);
        }
        if (nResult > 0 && nRead > 0)
        {
            arrBuffer.resize((int)nRead);
            return (int)nRead;
        }
        const int nError = SSL_get_error(m_pSSL, nResult);
        if (nError == SSL_ERROR_ZERO_RETURN)
        {
            // close_notify: the peer ended the connection in order.
            arrBuffer.clear();
            m_bPeerClosed = true;
            return 0;
        }
        if (nError != SSL_ERROR_WANT_READ && nError != SSL_ERROR_WANT_WRITE)
        {
            // A connection cut without close_notify may have lost data.
            arrBuffer.clear();
            zizModuleTrace(4, szSslModule, "SSL_read error.(%d:%d)", nResult, nError);
            return -1;
        }
        const int nLeft = deadline.GetLeftMillisecond();
        if (nLeft <= 0 || !waitFor(nError, nLeft))
        {
            arrBuffer.clear();
            return 0;
        }
    }
}

void SSLHandler::Disconnect()
{
    if (m_pSSL == nullptr)
        return;
    const noSigPipeScope noSigPipe;
    SSL_shutdown(m_pSSL);
    SSL_free(m_pSSL);
    m_pSSL = nullptr;
    m_hSocket = -1;
}
