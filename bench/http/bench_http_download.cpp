// Download throughput on loopback: one GET of a body with a Content-Length
// (and one with chunked framing) per iteration, each over a fresh
// connection, through our client and through libcurl against the same
// server thread.
#include <benchmark/benchmark.h>
#include <curl/curl.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include "httpClient.h"

namespace
{
constexpr size_t sizeBody = 8 << 20;
constexpr size_t sizeChunk = 64 << 10;

class loopbackServer
{
public:
    explicit loopbackServer(bool bChunked) : m_bChunked(bChunked), m_strBody(sizeBody, 'x')
    {
        m_hListen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bind(m_hListen, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
        socklen_t nLength = sizeof(addr);
        getsockname(m_hListen, reinterpret_cast<sockaddr*>(&addr), &nLength);
        m_nPort = ntohs(addr.sin_port);
        listen(m_hListen, 16);
        m_thread = std::thread([this] { run(); });
    }
    ~loopbackServer()
    {
        m_bStop = true;
        shutdown(m_hListen, SHUT_RDWR);
        m_thread.join();
        close(m_hListen);
    }
    std::string url() const { return "http://127.0.0.1:" + std::to_string(m_nPort) + "/file"; }

private:
    void sendAll(int h, const char* p, size_t n)
    {
        while (n > 0)
        {
            const ssize_t nSent = send(h, p, n, MSG_NOSIGNAL);
            if (nSent <= 0)
                return;
            p += nSent;
            n -= (size_t)nSent;
        }
    }
    void run()
    {
        while (!m_bStop)
        {
            const int h = accept(m_hListen, nullptr, nullptr);
            if (h < 0)
                return;
            std::string strRequest;
            char buf[4096];
            while (strRequest.find("\r\n\r\n") == std::string::npos)
            {
                const ssize_t n = recv(h, buf, sizeof(buf), 0);
                if (n <= 0)
                    break;
                strRequest.append(buf, (size_t)n);
            }
            if (m_bChunked)
            {
                const std::string strHead = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
                sendAll(h, strHead.data(), strHead.size());
                char szSize[32];
                const int nSize = snprintf(szSize, sizeof(szSize), "%zx\r\n", sizeChunk);
                for (size_t i = 0; i < sizeBody; i += sizeChunk)
                {
                    sendAll(h, szSize, (size_t)nSize);
                    sendAll(h, m_strBody.data() + i, sizeChunk);
                    sendAll(h, "\r\n", 2);
                }
                sendAll(h, "0\r\n\r\n", 5);
            }
            else
            {
                const std::string strHead =
                    "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sizeBody) + "\r\n\r\n";
                sendAll(h, strHead.data(), strHead.size());
                sendAll(h, m_strBody.data(), m_strBody.size());
            }
            close(h);
        }
    }

    bool m_bChunked;
    std::string m_strBody;
    int m_hListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    std::thread m_thread;
};

class countingRespond : public HttpRespond
{
public:
    void onHttpBodyArrived(const char*, int nSize) override { nBytes += (size_t)nSize; }
    size_t nBytes = 0;
};

void runOurs(benchmark::State& state, bool bChunked)
{
    loopbackServer server(bChunked);
    HttpGetRequest request(urlInfo(server.url().c_str()));
    for (auto _ : state)
    {
        countingRespond respond;
        if (!httpGet(request, respond) || respond.nBytes != sizeBody)
            state.SkipWithError("download failed");
        benchmark::DoNotOptimize(respond.nBytes);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * sizeBody));
}

size_t countBytes(char*, size_t nSize, size_t nCount, void* pUser)
{
    *static_cast<size_t*>(pUser) += nSize * nCount;
    return nSize * nCount;
}

void runCurl(benchmark::State& state, bool bChunked)
{
    loopbackServer server(bChunked);
    curl_global_init(CURL_GLOBAL_DEFAULT);
    const std::string strUrl = server.url();
    for (auto _ : state)
    {
        CURL* pCurl = curl_easy_init();
        size_t nBytes = 0;
        curl_easy_setopt(pCurl, CURLOPT_URL, strUrl.c_str());
        curl_easy_setopt(pCurl, CURLOPT_WRITEFUNCTION, countBytes);
        curl_easy_setopt(pCurl, CURLOPT_WRITEDATA, &nBytes);
        curl_easy_setopt(pCurl, CURLOPT_FORBID_REUSE, 1L);
        if (curl_easy_perform(pCurl) != CURLE_OK || nBytes != sizeBody)
            state.SkipWithError("download failed");
        curl_easy_cleanup(pCurl);
    }
    state.SetBytesProcessed((int64_t)(state.iterations() * sizeBody));
    curl_global_cleanup();
}

void BM_OursContentLength(benchmark::State& state)
{
    runOurs(state, false);
}
void BM_CurlContentLength(benchmark::State& state)
{
    runCurl(state, false);
}
void BM_OursChunked(benchmark::State& state)
{
    runOurs(state, true);
}
void BM_CurlChunked(benchmark::State& state)
{
    runCurl(state, true);
}
} // namespace

BENCHMARK(BM_OursContentLength)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlContentLength)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OursChunked)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlChunked)->Unit(benchmark::kMillisecond)->UseRealTime();
