#pragma once
// A scripted HTTP server on 127.0.0.1 for the client tests: each connection
// reads one request head, then plays the next script: pieces of response
// text, optionally followed by closing or by holding the connection open.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loopback_socket.h"

struct serverScript
{
    std::vector<std::string> pieces; // sent one after the other
    int nPauseMs = 0;                // between two pieces: a slow peer
    bool bHoldOpen = false;          // keep the connection until the server stops
};

class loopbackHttpServer
{
public:
    explicit loopbackHttpServer(std::vector<serverScript> scripts) : m_scripts(std::move(scripts))
    {
        m_hListen = testSupport::bindLoopback(SOCK_STREAM | SOCK_CLOEXEC, &m_nPort);
        listen(m_hListen, 8);
        m_thread = std::thread([this] { run(); });
    }
    ~loopbackHttpServer()
    {
        {
            std::lock_guard<std::mutex> guard(m_lock);
            m_bStop = true;
        }
        m_cond.notify_all();
        shutdown(m_hListen, SHUT_RDWR);
        m_thread.join();
        close(m_hListen);
    }
    int port() const { return m_nPort; }
    std::vector<std::string> requests()
    {
        std::lock_guard<std::mutex> guard(m_lock);
        return m_requests;
    }

private:
    void run()
    {
        for (const serverScript& script : m_scripts)
        {
            const int hConn = accept(m_hListen, nullptr, nullptr);
            if (hConn < 0)
                return;
            const int nOne = 1;
            setsockopt(hConn, IPPROTO_TCP, TCP_NODELAY, &nOne, sizeof(nOne));
            std::string strRequest;
            char buf[4096];
            while (strRequest.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t n = recv(hConn, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                strRequest.append(buf, (size_t)n);
            }
            {
                std::lock_guard<std::mutex> guard(m_lock);
                m_requests.push_back(strRequest);
            }
            for (size_t i = 0; i < script.pieces.size(); ++i)
            {
                if (i > 0 && script.nPauseMs > 0)
                    std::this_thread::sleep_for(std::chrono::milliseconds(script.nPauseMs));
                send(hConn, script.pieces[i].data(), script.pieces[i].size(), MSG_NOSIGNAL);
            }
            if (script.bHoldOpen)
            {
                std::unique_lock<std::mutex> guard(m_lock);
                m_cond.wait(guard, [this] { return m_bStop; });
            }
            close(hConn);
        }
    }

    std::vector<serverScript> m_scripts;
    int m_hListen = -1;
    int m_nPort = 0;
    std::thread m_thread;
    std::mutex m_lock;
    std::condition_variable m_cond;
    bool m_bStop = false;
    std::vector<std::string> m_requests;
};

// The server's address with the given path, as the client is given it.
inline std::string localUrl(const loopbackHttpServer& server, const char* lpszPath)
{
    return "http://127.0.0.1:" + std::to_string(server.port()) + lpszPath;
}
