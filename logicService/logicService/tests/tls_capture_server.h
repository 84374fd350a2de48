#pragma once
// A one-request HTTPS server on 127.0.0.1 for upload tests: a self-signed
// certificate for 127.0.0.1 made with the openssl tool, one connection
// accepted, the request (head and Content-Length body) kept byte for byte,
// answered "200 OK".
#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

class tlsCaptureServer
{
public:
    explicit tlsCaptureServer(const std::string& strFolder)
    {
        // A client that hangs up must not end the test program.
        signal(SIGPIPE, SIG_IGN);
        m_strCert = strFolder + "/cert.pem";
        const std::string strKey = strFolder + "/key.pem";
        const std::string strMake = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 "
                                    "-addext subjectAltName=IP:127.0.0.1 -keyout " +
                                    strKey + " -out " + m_strCert + " </dev/null >/dev/null 2>&1";
        if (system(strMake.c_str()) != 0)
            return;
        m_pCtx = SSL_CTX_new(TLS_server_method());
        if (m_pCtx == nullptr || SSL_CTX_use_certificate_file(m_pCtx, m_strCert.c_str(), SSL_FILETYPE_PEM) != 1 ||
            SSL_CTX_use_PrivateKey_file(m_pCtx, strKey.c_str(), SSL_FILETYPE_PEM) != 1)
            return;
        m_fdListen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t nLength = sizeof(addr);
        if (bind(m_fdListen, (sockaddr*)&addr, sizeof(addr)) != 0 || listen(m_fdListen, 4) != 0 ||
            getsockname(m_fdListen, (sockaddr*)&addr, &nLength) != 0)
            return;
        m_nPort = ntohs(addr.sin_port);
        m_thread = std::thread([this] { serveOne(); });
    }
    ~tlsCaptureServer()
    {
        m_bStop = true;
        if (m_thread.joinable())
            m_thread.join();
        if (m_fdListen >= 0)
            close(m_fdListen);
        SSL_CTX_free(m_pCtx);
    }
    bool ready() const { return m_nPort != 0; }
    std::string url() const { return "https://127.0.0.1:" + std::to_string(m_nPort) + "/upload"; }
    const std::string& certificate() const { return m_strCert; }
    // The request, once it is complete.
    bool done() const { return m_bDone; }
    bool connected() const { return m_bConnected; }
    const std::string& request() const { return m_strRequest; }

private:
    void serveOne()
    {
        pollfd p{m_fdListen, POLLIN, 0};
        while (!m_bStop && poll(&p, 1, 20) == 0)
        {
        }
        if (m_bStop)
            return;
        const int fd = accept4(m_fdListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        m_bConnected = true;
        SSL* pSsl = SSL_new(m_pCtx);
        SSL_set_fd(pSsl, fd);
        timeval tv{10, 0};
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
        if (SSL_accept(pSsl) == 1)
        {
            std::string strData;
            char buf[4096];
            size_t nWant = std::string::npos;
            for (;;)
            {
                const int n = SSL_read(pSsl, buf, sizeof(buf));
                if (n <= 0)
                    break;
                strData.append(buf, (size_t)n);
                const size_t nHead = strData.find("\r\n\r\n");
                if (nWant == std::string::npos && nHead != std::string::npos)
                {
                    const size_t nLength = strData.find("Content-Length: ");
                    nWant = nHead + 4 + (nLength != std::string::npos && nLength < nHead ? strtoul(strData.c_str() + nLength + 16, nullptr, 10) : 0);
                }
                if (strData.size() >= nWant)
                    break;
            }
            static const char s_szReply[] = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
            SSL_write(pSsl, s_szReply, sizeof(s_szReply) - 1);
            SSL_shutdown(pSsl);
            m_strRequest = strData;
        }
        SSL_free(pSsl);
        close(fd);
        m_bDone = true;
    }

    std::string m_strCert;
    SSL_CTX* m_pCtx = nullptr;
    int m_fdListen = -1;
    int m_nPort = 0;
    std::thread m_thread;
    std::atomic<bool> m_bStop{false};
    std::atomic<bool> m_bDone{false};
    std::atomic<bool> m_bConnected{false};
    std::string m_strRequest;
};
