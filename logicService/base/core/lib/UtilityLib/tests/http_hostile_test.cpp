// What a hostile server can send the HTTP client: zero bytes at the end of a
// read, endless or huge headers and bodies, dripped bytes and endless interim
// answers. Each must end in a clean result, never an abort or a hang.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <unistd.h>
#include <string>
#include <memory>
#include <thread>
#include <vector>

#include "_chMisc.h"
#include "httpClient.h"
#include "loopback_http_server.h"
#include "test_folder.h"
#include "wait_until.h"

namespace
{
// Keeps the body as bytes, zeros included.
class byteRespond : public HttpRespond
{
public:
    void onHttpBodyArrived(const char* pData, int nSize) override { strBody.append(pData, (size_t)nSize); }
    std::string strBody;
};

const std::string strZero(1, '\0');

struct zeroCase
{
    const char* lpszName;
    serverScript script;
    bool bWhole;          // httpGet: a whole response arrived
    std::string strBytes; // the body as bytes
    bool bText;           // httpGetString
};

// Every piece ends in a zero byte and the server pauses behind it, so that a
// read of the client ends exactly there.
TEST(httpHostile, zeroByteAtTheEndOfARead)
{
    const std::vector<zeroCase> cases = {
        {"status line", {{"HTTP/1.1 200 OK" + strZero, "\r\nContent-Length: 2\r\n\r\nok"}, 30, false}, true, "ok", true},
        {"header value", {{"HTTP/1.1 200 OK\r\nX-A: b" + strZero, "\r\nContent-Length: 0\r\n\r\n"}, 30, false}, true, "", true},
        {"body piece",
         {{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nab" + strZero, "c"}, 30, false},
         true,
         "ab" + strZero + "c",
         false},
        {"chunk piece",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab" + strZero, "\r\n0\r\n\r\n"}, 30, false},
         true,
         "ab" + strZero,
         false},
        {"close delimited", {{"HTTP/1.1 200 OK\r\n\r\nxy" + strZero}, 0, false}, true, "xy" + strZero, false},
    };
    const httpTimeout timeout(2000, 2000, 2000, -1);
    for (const zeroCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        loopbackHttpServer server({c.script, c.script});
        HttpGetRequest request(urlInfo(localUrl(server, "/").c_str()));
        request.setTimeout(timeout);
        byteRespond respond;
        EXPECT_EQ(httpGet(request, respond), c.bWhole);
        EXPECT_EQ(respond.strBody, c.strBytes);
        // A text body cannot hold a zero byte: it is refused, never cut short
        // and reported whole.
        chReferenceStringT<char> strText;
        EXPECT_EQ(httpGetString(request.url, strText, timeout), c.bText);
    }
}

struct boundCase
{
    const char* lpszName;
    serverScript script;
    bool bResult;
};

TEST(httpHostile, boundsOfHeadersAndBodies)
{
    httpLimits limits;
    limits.m_nMaxHeaderCount = 20;
    limits.m_nMaxHeaderBytes = 4096;
    limits.m_nMaxMemoryBody = 1000;
    std::string strManyHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 21; ++i)
        strManyHeaders += "X-" + std::to_string(i) + ": v\r\n";
    std::string strLongHeaders = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 3; ++i)
        strLongHeaders += "X-" + std::to_string(i) + ": " + std::string(1500, 'v') + "\r\n";
    std::string strWithin = "HTTP/1.1 200 OK\r\n";
    for (int i = 0; i < 19; ++i)
        strWithin += "X-" + std::to_string(i) + ": v\r\n";
    const std::vector<boundCase> cases = {
        {"within every bound", {{strWithin + "Content-Length: 1000\r\n\r\n" + std::string(1000, 'b')}}, true},
        {"one header too many", {{strManyHeaders + "Content-Length: 0\r\n\r\n"}}, false},
        {"header bytes", {{strLongHeaders + "Content-Length: 0\r\n\r\n"}}, false},
        // Refused from the announced length, before any byte of the body.
        {"announced body", {{"HTTP/1.1 200 OK\r\nContent-Length: 2147483647\r\n\r\nabc"}, 0, true}, false},
        {"body without length", {{"HTTP/1.1 200 OK\r\n\r\n", std::string(1001, 'b')}}, false},
        {"chunked body", {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" + std::string(1001, 'b')}}, false},
    };
    for (const boundCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        loopbackHttpServer server({c.script});
        chReferenceStringT<char> strText;
        EXPECT_EQ(httpGetString(urlInfo(localUrl(server, "/").c_str()), strText, httpTimeout(2000, 2000, 2000, -1),
                                limits),
                  c.bResult);
        EXPECT_LE(strText.length(), limits.m_nMaxMemoryBody);
    }
}

// A clock that moves on by a quarter second at every look, so that a
// deadline passes after a few reads without the test waiting for it.
std::atomic<long long> g_llFakeMicroseconds{0};
chTick fastTick()
{
    const long long ll = g_llFakeMicroseconds.fetch_add(250000) + 250000;
    return chTick((int)(ll / 1000000), (int)(ll % 1000000));
}

struct fakeClock
{
    fakeClock() { chTimer::SetTickSourceForTest(fastTick); }
    ~fakeClock() { chTimer::SetTickSourceForTest(nullptr); }
};

TEST(httpHostile, overallDeadline)
{
    std::vector<std::string> dripHead = {"HTTP/1.1 200 OK\r\n"};
    std::vector<std::string> dripBody = {"HTTP/1.1 200 OK\r\nContent-Length: 400\r\n\r\n"};
    std::vector<std::string> endlessContinue;
    for (int i = 0; i < 60; ++i)
    {
        dripHead.push_back("X");
        dripBody.push_back("b");
        endlessContinue.push_back("HTTP/1.1 100 Continue\r\n\r\n");
    }
    struct deadlineCase
    {
        const char* lpszName;
        std::vector<std::string> pieces;
    };
    const std::vector<deadlineCase> cases = {
        {"header dripped", dripHead},
        {"body dripped", dripBody},
        {"endless interim answers", endlessContinue},
    };
    fakeClock clock;
    for (const deadlineCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        loopbackHttpServer server({{c.pieces, 2, true}});
        HttpGetRequest request(urlInfo(localUrl(server, "/").c_str()));
        // Each read may wait ten seconds; the whole response only three.
        request.setTimeout(httpTimeout(10000, 10000, 10000, -1, 3000));
        HttpRespond respond;
        EXPECT_FALSE(httpGet(request, respond));
        EXPECT_TRUE(respond.isFailed());
    }
}
} // namespace

namespace
{
// A download whose server stops sending in the middle of the body: the stall
// limit ends it although single reads may wait for ever and no overall
// deadline is set; what arrived stays in the file. A body that keeps coming,
// twice as slow in total as the stall limit, is not cut by it. The server's
// pauses are a tenth of the limit, so that a loaded machine delaying a piece
// cannot make a stall of it.
TEST(httpHostile, downloadStallLimit)
{
    constexpr int kStallMs = 1000;
    constexpr int kPauseMs = kStallMs / 10;
    const std::string strBody = "abcdefghijklmnopqrst";
    // A part (206), so that a cut attempt keeps what it wrote.
    const std::string strHead =
        "HTTP/1.1 206 Partial Content\r\nContent-Length: " + std::to_string(strBody.size()) + "\r\n\r\n";
    std::vector<std::string> steady = {strHead};
    for (char ch : strBody)
        steady.emplace_back(1, ch);
    struct stallCase
    {
        const char* lpszName;
        serverScript script;
        bool bResult;
        std::string strFile;
    };
    const std::vector<stallCase> cases = {
        {"stops after half the body", {{strHead, strBody.substr(0, 10)}, 0, true}, false, strBody.substr(0, 10)},
        {"steady pieces, slower in total than the limit", {steady, kPauseMs, false}, true, strBody},
    };
    testFolder folder;
    ASSERT_FALSE(folder.path().empty());
    for (const stallCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        const std::string strPath = folder / "download";
        auto server = std::make_unique<loopbackHttpServer>(std::vector<serverScript>{c.script});
        const std::string strUrl = localUrl(*server, "/f");
        std::atomic<bool> bDone{false};
        bool bResult = !c.bResult;
        // Reads without a time-out, no overall deadline, one attempt; at
        // most kStallMs without a byte.
        std::thread client(
            [&]
            {
                bResult = httpDownload(urlInfo(strUrl.c_str()), strPath.c_str(),
                                       httpTimeout(2000, 2000, -1, 1, 0, kStallMs));
                bDone = true;
            });
        // Without the limit the held connection keeps the client reading
        // until the server stops at the end of this scope.
        EXPECT_TRUE(WAIT_UNTIL(bDone.load()));
        server.reset();
        client.join();
        EXPECT_EQ(bResult, c.bResult);
        EXPECT_EQ(testFolder::readAll(strPath), c.strFile);
    }
}

// A download whose target path is a symbolic link planted by someone else:
// the link is refused, nothing is requested and the link's target is kept.
TEST(httpHostile, downloadRefusesAPlantedLink)
{
    char szFolder[] = "/tmp/httplinkXXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string strTarget = std::string(szFolder) + "/target";
    const std::string strLink = std::string(szFolder) + "/download";
    FILE* pFile = fopen(strTarget.c_str(), "w");
    ASSERT_NE(pFile, nullptr);
    fputs("precious", pFile);
    fclose(pFile);
    ASSERT_EQ(symlink(strTarget.c_str(), strLink.c_str()), 0);
    loopbackHttpServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 4\r\n\r\nevil"}}});
    EXPECT_FALSE(httpDownload(urlInfo(localUrl(server, "/f").c_str()), strLink.c_str(), httpTimeout(2000, 2000, 2000, 1)));
    char szContent[16] = "";
    pFile = fopen(strTarget.c_str(), "r");
    ASSERT_NE(pFile, nullptr);
    ASSERT_NE(fgets(szContent, sizeof(szContent), pFile), nullptr);
    fclose(pFile);
    EXPECT_STREQ(szContent, "precious");
    EXPECT_TRUE(server.requests().empty());
    unlink(strLink.c_str());
    unlink(strTarget.c_str());
    rmdir(szFolder);
}
} // namespace
