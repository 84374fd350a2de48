// The HTTP client against a scripted loopback HTTP server: framing of the
// body (length, chunks, end of connection), interim answers, slow and cut
// bodies, status handling, downloads with resumption, and look-up time-outs.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "httpClient.h"
#include "loopback_http_server.h"
#include "netDnsLookup.h"
#include "utility_test_util.h"

namespace
{
const httpTimeout shortTimeout(2000, 2000, 2000, -1);

struct bodyCase
{
    const char* lpszName;
    serverScript script;
    bool bResult;
    std::string strBody;
    // Each read's time-out: far above the server's pauses where the body
    // ends by itself, so that a slow machine cannot cut it; the one the
    // stalled body waits out.
    int nReadMs = 10000;
};

TEST(httpClient, bodyFramingOverLoopback)
{
    const std::vector<bodyCase> cases = {
        {"length", {{"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello"}, 0, true}, true, "hello"},
        {"chunked",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwiki\r\n", "5\r\npedia\r\n0\r\n\r\n"},
          20,
          true},
         true,
         "wikipedia"},
        {"close delimited",
         {{"HTTP/1.1 200 OK\r\n\r\n", "until ", "the end"}, 20, false},
         true,
         "until the end"},
        {"interim answer",
         {{"HTTP/1.1 100 Continue\r\n\r\n", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok"}, 20, true},
         true,
         "ok"},
        {"slow body",
         {{"HTTP/1.1 200 OK\r\nContent-Len", "gth: 6\r\n\r\nab", "cd", "ef"}, 100, true},
         true,
         "abcdef"},
        // A cut body fails even with status 200, whatever arrived of it.
        {"cut body", {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nhalf"}, 0, false}, false, "half"},
        {"cut chunks",
         {{"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nwi"}, 0, false},
         false,
         "wi"},
        // A read time-out is no end of the body.
        {"stalled body", {{"HTTP/1.1 200 OK\r\n\r\nstart"}, 0, true}, false, "start", 1000},
    };
    for (const bodyCase& c : cases)
    {
        SCOPED_TRACE(c.lpszName);
        loopbackHttpServer server({c.script});
        chReferenceStringT<char> strBody;
        const httpTimeout timeout(2000, 2000, c.nReadMs, -1);
        EXPECT_EQ(httpGetString(urlInfo(localUrl(server, "/x?y=1").c_str()), strBody, timeout), c.bResult);
        EXPECT_EQ(str(strBody), c.strBody);
        ASSERT_EQ(server.requests().size(), 1u);
        EXPECT_EQ(server.requests()[0],
                  "GET /x?y=1 HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.port()) +
                      "\r\nUser-Agent: VU-Zedudo\r\nAccept: */*\r\n\r\n");
    }
}

TEST(httpClient, statusIsTheCallersJudgement)
{
    loopbackHttpServer server({{{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}},
                               {{"HTTP/1.1 404 Not Found\r\nContent-Length: 4\r\n\r\ngone"}}});
    HttpGetRequest request(urlInfo(localUrl(server, "/").c_str()));
    request.setTimeout(shortTimeout);
    HttpRespond respond;
    EXPECT_TRUE(httpGet(request, respond));
    EXPECT_EQ(respond.respondCode(), 404);
    chReferenceStringT<char> strBody("kept");
    EXPECT_FALSE(httpGetString(request.url, strBody, shortTimeout));
    EXPECT_EQ(str(strBody), "kept");
}

TEST(httpClient, postsTheForm)
{
    loopbackHttpServer server({{{"HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n"}}});
    HttpPostStringRequest request(urlInfo(localUrl(server, "/login").c_str()));
    request.setTimeout(shortTimeout);
    request.setAttribute("user", urlEncode("a b"));
    HttpRespond respond;
    EXPECT_TRUE(httpPost(request, respond));
    EXPECT_EQ(respond.respondCode(), 200);
    const std::string strRequest = server.requests().at(0);
    EXPECT_NE(strRequest.find("Content-Length: 8\r\n"), std::string::npos);
    EXPECT_EQ(strRequest.substr(strRequest.size() - 12), "\r\n\r\nuser=a+b");
}

TEST(httpClient, downloadResumesAndStartsOver)
{
    char szFolder[] = "/tmp/httpdlXXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string strPath = std::string(szFolder) + "/file";
    const std::string strWhole = "0123456789";
    loopbackHttpServer server({
        {{"HTTP/1.1 206 Partial\r\nContent-Length: 10\r\n\r\n01234"}},
        {{"HTTP/1.1 206 Partial\r\nContent-Length: 5\r\n\r\n567"}},
        // The server ignores the range and sends everything: the file starts over.
        {{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + strWhole}},
    });
    const httpTimeout timeout(2000, 2000, 2000, 3);
    EXPECT_TRUE(httpDownload(urlInfo(localUrl(server, "/f").c_str()), strPath.c_str(), timeout));
    const std::vector<std::string> requests = server.requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[0].find("Range: bytes=0-\r\n"), std::string::npos);
    EXPECT_NE(requests[1].find("Range: bytes=5-\r\n"), std::string::npos);
    EXPECT_NE(requests[2].find("Range: bytes=8-\r\n"), std::string::npos);
    std::ifstream file(strPath, std::ios::binary);
    std::stringstream content;
    content << file.rdbuf();
    EXPECT_EQ(content.str(), strWhole);
    unlink(strPath.c_str());
    rmdir(szFolder);
}

TEST(httpClient, downloadAttemptsAreBounded)
{
    char szFolder[] = "/tmp/httpdlXXXXXX";
    ASSERT_NE(mkdtemp(szFolder), nullptr);
    const std::string strPath = std::string(szFolder) + "/file";
    std::vector<serverScript> scripts(nDefaultDownloadAttempts,
                                      serverScript{{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n0123"}});
    loopbackHttpServer server(scripts);
    EXPECT_FALSE(httpDownload(urlInfo(localUrl(server, "/f").c_str()), strPath.c_str(), shortTimeout));
    EXPECT_EQ(server.requests().size(), (size_t)nDefaultDownloadAttempts);
    unlink(strPath.c_str());
    rmdir(szFolder);
}

TEST(httpClient, lookupIsBoundedByItsTimeout)
{
    // A name server that never answers.
    int nSilentPort = 0;
    const int hSilent = testSupport::bindLoopback(SOCK_DGRAM, &nSilentPort);
    ASSERT_GE(hSilent, 0);
    netSetDnsServersForTest(("127.0.0.1:" + std::to_string(nSilentPort)).c_str());

    in_addr result{};
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(netLookupIPv4("unanswered.example.test", 300, result));
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
    HttpGetRequest request(urlInfo("http://unanswered.example.test/"));
    request.setTimeout(httpTimeout(300, 300, 300, 1));
    HttpRespond respond;
    EXPECT_FALSE(httpGet(request, respond));
    EXPECT_EQ(respond.respondCode(), -1);
    // Literal addresses need no server.
    EXPECT_TRUE(netLookupIPv4("10.0.0.1", 300, result));
    EXPECT_EQ(result.s_addr, inet_addr("10.0.0.1"));

    netSetDnsServersForTest("");
    close(hSilent);
}

TEST(httpClient, refusesWhatCannotBeSent)
{
    // Port 0 is no remote address; the connect fails instead of stopping.
    HttpGetRequest request(urlInfo("http://127.0.0.1:0/"));
    request.setTimeout(shortTimeout);
    HttpRespond respond;
    EXPECT_FALSE(httpGet(request, respond));
    // A caller's empty stream holder.
    streamWarp objEmpty;
    EXPECT_FALSE(httpGet(request, respond, objEmpty));
}
} // namespace
