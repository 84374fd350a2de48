// The embedded web server, driven by libcurl over loopback.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/sha.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>
#include <string>

#include "http_fetch.h"
#include "httpd.h"
#include "test_folder.h"
#include "wait_until.h"

namespace
{
class HttpdTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_FALSE(root.path().empty());
        ASSERT_EQ(mkdir((root / "www").c_str(), 0700), 0);
        testFolder::writeAll(root / "www/hello.txt", "hello");
        testFolder::writeAll(root / "secret.txt", "outside");
        ASSERT_EQ(mkdir((root / "www/sub").c_str(), 0700), 0);
        testFolder::writeAll(root / "www/sub/a&b.log", "x");
        ctx = mg_start();
        ASSERT_NE(ctx, nullptr);
        ASSERT_EQ(mg_set_option(ctx, "root", (root / "www").c_str()), 1);
    }
    void TearDown() override { mg_stop(ctx); }

    void listen()
    {
        ASSERT_EQ(mg_set_option(ctx, "ports", "127.0.0.1:0"), 1);
        nPort = mg_get_listening_port(ctx);
        ASSERT_GT(nPort, 0);
    }
    httpFetchResult get(const std::string& strPath, bool bPost = false, const std::string& strUser = "",
                        const std::string& strPassword = "")
    {
        return httpFetch({"http://127.0.0.1:" + std::to_string(nPort) + strPath, bPost, strUser, strPassword});
    }

    testFolder root;
    mg_context* ctx = nullptr;
    int nPort = 0;
};

struct seenRequest
{
    std::atomic<int> nCalls{0};
    std::string strMethod;
    std::string strUri;
    std::string strQuery;
    bool bQueryNull = false;
    bool bContinue = false;
};

bool recordingCallback(mg_connection* conn, const mg_request_info* info, void* pUser)
{
    seenRequest* pSeen = static_cast<seenRequest*>(pUser);
    pSeen->strMethod = info->request_method;
    pSeen->strUri = info->uri;
    pSeen->bQueryNull = info->query_string == nullptr;
    pSeen->strQuery = info->query_string != nullptr ? info->query_string : "";
    ++pSeen->nCalls;
    if (pSeen->bContinue)
        return true;
    const char* lpszBody = "made it";
    mg_printf(conn, "HTTP/1.1 201 Created\r\nContent-Type: text/plain\r\nX-Test: yes\r\nContent-Length: %d\r\n\r\n%s",
              (int)strlen(lpszBody), lpszBody);
    return false;
}
} // namespace

TEST_F(HttpdTest, ListensOnlyWhereToldAndOnce)
{
    EXPECT_EQ(mg_get_listening_port(ctx), 0);
    for (const char* lpszBad : {"", "x", "127.0.0.1:", "127.0.0.1:70000", "nohost:80", "::1:80"})
    {
        SCOPED_TRACE(lpszBad);
        EXPECT_EQ(mg_set_option(ctx, "ports", lpszBad), 0);
    }
    EXPECT_EQ(mg_set_option(ctx, "root", (root / "missing").c_str()), 0);
    EXPECT_EQ(mg_set_option(ctx, "no such option", "1"), 0);
    listen();
    EXPECT_EQ(mg_set_option(ctx, "ports", "127.0.0.1:0"), 0) << "one listener per server";
    EXPECT_EQ(get("/hello.txt").strBody, "hello");
}

TEST_F(HttpdTest, CallbackAnswersWithRawResponseOrFallsThrough)
{
    seenRequest seen;
    mg_set_uri_callback(ctx, "/hello.txt", &recordingCallback, &seen);
    listen();

    httpFetchResult r = get("/hello.txt?A=%41&b");
    EXPECT_EQ(r.nStatus, 201);
    EXPECT_EQ(r.strBody, "made it");
    EXPECT_NE(r.strHeaders.find("X-Test: yes"), std::string::npos);
    EXPECT_EQ(seen.strMethod, "GET");
    EXPECT_EQ(seen.strUri, "/hello.txt");
    EXPECT_EQ(seen.strQuery, "A=%41&b") << "the query reaches the callback undecoded";

    r = get("/hello.txt", true);
    EXPECT_EQ(seen.strMethod, "POST");
    EXPECT_TRUE(seen.bQueryNull);

    seen.bContinue = true;
    r = get("/hello.txt");
    EXPECT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strBody, "hello") << "true lets the server serve the file";

    mg_set_uri_callback(ctx, "/hello.txt", nullptr, nullptr);
    const int nBefore = seen.nCalls;
    EXPECT_EQ(get("/hello.txt").strBody, "hello");
    EXPECT_EQ(seen.nCalls, nBefore) << "a removed callback is not called";
}

TEST_F(HttpdTest, ServesOnlyInsideTheRoot)
{
    ASSERT_EQ(symlink((root / "secret.txt").c_str(), (root / "www/link.txt").c_str()), 0);
    listen();
    const struct
    {
        const char* lpszPath;
        long nStatus;
    } aCases[] = {
        {"/hello.txt", 200},        {"/../secret.txt", 404},     {"/sub/../../secret.txt", 404},
        {"/%2e%2e/secret.txt", 404}, {"/link.txt", 404},          {"/missing", 404},
        {"/sub", 403},              {"/sub/a%26b.log", 200},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(c.lpszPath);
        const httpFetchResult r = get(c.lpszPath);
        EXPECT_EQ(r.nStatus, c.nStatus);
        EXPECT_EQ(r.strBody.find("outside"), std::string::npos);
    }
    EXPECT_EQ(get("/hello.txt", true).nStatus, 405) << "files are only read";
}

TEST_F(HttpdTest, FolderListingEscapesNamesAndCarriesTheHook)
{
    mg_set_listing_hook(
        ctx, [](mg_connection* conn, void*) { mg_printf(conn, "<div>%s</div>", "hook"); }, nullptr);
    ASSERT_EQ(mg_set_option(ctx, "dir_list", "yes"), 1);
    listen();
    const httpFetchResult r = get("/sub/");
    EXPECT_EQ(r.nStatus, 200);
    EXPECT_NE(r.strBody.find("href=\"/sub/a%26b.log\">a&amp;b.log</a>"), std::string::npos) << r.strBody;
    const size_t nHook = r.strBody.find("<div>hook</div>");
    ASSERT_NE(nHook, std::string::npos);
    EXPECT_GT(nHook, r.strBody.find("a&amp;b.log"));
    EXPECT_EQ(r.strBody.substr(nHook + 15), "</table></body></html>");
}

TEST_F(HttpdTest, DigestGuardsEveryRequest)
{
    seenRequest seen;
    mg_set_uri_callback(ctx, "/set", &recordingCallback, &seen);
    ASSERT_EQ(mg_set_option(ctx, "auth_user", "diag"), 1);
    ASSERT_EQ(mg_set_option(ctx, "auth_password", "s3cret"), 1);
    listen();
    const struct
    {
        const char* lpszPath;
        const char* lpszUser;
        const char* lpszPassword;
        long nStatus;
    } aCases[] = {
        {"/set", "", "", 401},           {"/set", "diag", "wrong", 401}, {"/set", "other", "s3cret", 401},
        {"/hello.txt", "", "", 401},     {"/set", "diag", "s3cret", 201}, {"/hello.txt", "diag", "s3cret", 200},
    };
    for (const auto& c : aCases)
    {
        SCOPED_TRACE(std::string(c.lpszPath) + " as " + c.lpszUser + "/" + c.lpszPassword);
        const int nBefore = seen.nCalls;
        const httpFetchResult r = get(c.lpszPath, false, c.lpszUser, c.lpszPassword);
        EXPECT_EQ(r.nStatus, c.nStatus);
        if (c.nStatus == 401)
        {
            EXPECT_EQ(seen.nCalls, nBefore) << "a refused request reaches no callback";
            EXPECT_NE(r.strHeaders.find("Digest realm=\"confclient\""), std::string::npos) << r.strHeaders;
        }
    }
}

TEST_F(HttpdTest, CallbackMayAnswerWithAFile)
{
    testFolder::writeAll(root / "elsewhere.zip", std::string(100000, 'z'));
    static std::string s_strPath;
    s_strPath = root / "elsewhere.zip";
    mg_set_uri_callback(
        ctx, "/get",
        [](mg_connection* conn, const mg_request_info*, void*) { return !mg_send_file(conn, s_strPath.c_str()); },
        nullptr);
    listen();
    const httpFetchResult r = get("/get");
    EXPECT_EQ(r.nStatus, 200);
    EXPECT_EQ(r.strBody, std::string(100000, 'z'));
    EXPECT_NE(r.strHeaders.find("application/zip"), std::string::npos);
    s_strPath = root / "gone.zip";
    EXPECT_EQ(get("/get").nStatus, 404) << "a file that cannot be opened falls through";
}

namespace
{
// One request over a fresh connection from `lpszFrom`; the whole answer.
std::string rawExchange(int nPort, const std::string& strRequest, const char* lpszFrom = "127.0.0.1")
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return {};
    sockaddr_in from{};
    from.sin_family = AF_INET;
    inet_pton(AF_INET, lpszFrom, &from.sin_addr);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(uint16_t(nPort));
    inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    timeval tv{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::string strAnswer;
    if (bind(fd, (const sockaddr*)&from, sizeof from) == 0 && connect(fd, (const sockaddr*)&to, sizeof to) == 0 &&
        send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) == ssize_t(strRequest.size()))
    {
        char buf[4096];
        ssize_t n;
        while ((n = recv(fd, buf, sizeof buf, 0)) > 0)
            strAnswer.append(buf, size_t(n));
    }
    close(fd);
    return strAnswer;
}

std::string sha256Hex(const std::string& s)
{
    unsigned char md[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(s.data()), s.size(), md);
    std::string out;
    char hex[3];
    for (unsigned char b : md)
    {
        snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

std::string headerParam(const std::string& strAnswer, const char* lpszName)
{
    const std::string strKey = std::string(lpszName) + "=\"";
    const size_t i = strAnswer.find(strKey);
    if (i == std::string::npos)
        return {};
    const size_t e = strAnswer.find('"', i + strKey.size());
    return strAnswer.substr(i + strKey.size(), e - i - strKey.size());
}

// A request captured on the wire and sent again is refused, even though its
// digest is correct.
TEST_F(HttpdTest, CapturedDigestRequestIsNotAcceptedAgain)
{
    ASSERT_EQ(mg_set_option(ctx, "auth_user", "diag"), 1);
    ASSERT_EQ(mg_set_option(ctx, "auth_password", "s3cret"), 1);
    listen();
    const std::string strChallenge =
        rawExchange(nPort, "GET /hello.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
    ASSERT_EQ(strChallenge.rfind("HTTP/1.1 401", 0), 0u) << strChallenge;
    const std::string strNonce = headerParam(strChallenge, "nonce"), strOpaque = headerParam(strChallenge, "opaque");
    ASSERT_FALSE(strNonce.empty()) << strChallenge;
    const std::string ha1 = sha256Hex("diag:confclient:s3cret"), ha2 = sha256Hex("GET:/hello.txt");
    auto request = [&](const char* lpszCount) {
        const std::string strResponse = sha256Hex(ha1 + ":" + strNonce + ":" + lpszCount + ":c0ffee:auth:" + ha2);
        return "GET /hello.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\nAuthorization: Digest username=\"diag\", "
               "realm=\"confclient\", nonce=\"" + strNonce + "\", uri=\"/hello.txt\", algorithm=SHA-256, response=\"" +
               strResponse + "\", opaque=\"" + strOpaque + "\", qop=auth, nc=" + lpszCount + ", cnonce=\"c0ffee\"\r\n\r\n";
    };
    const std::string strFirst = request("00000001");
    EXPECT_EQ(rawExchange(nPort, strFirst).rfind("HTTP/1.1 200", 0), 0u);
    EXPECT_EQ(rawExchange(nPort, strFirst).rfind("HTTP/1.1 401", 0), 0u) << "the same request again is a replay";
    EXPECT_EQ(rawExchange(nPort, request("00000002")).rfind("HTTP/1.1 200", 0), 0u) << "the next count is served";
}

// Many idle connections from one address neither shut out another client
// nor keep the server from stopping.
TEST_F(HttpdTest, IdleConnectionsShutNobodyOutAndStopReturns)
{
    listen();
    std::vector<int> idle;
    for (int i = 0; i < 200; ++i)
    {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        ASSERT_GE(fd, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(uint16_t(nPort));
        inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
        connect(fd, (const sockaddr*)&to, sizeof to); // in progress or made; it never sends
        idle.push_back(fd);
    }
    const std::string strAnswer =
        rawExchange(nPort, "GET /hello.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n", "127.0.0.2");
    EXPECT_EQ(strAnswer.rfind("HTTP/1.1 200", 0), 0u) << strAnswer;

    std::atomic<bool> bStopped{false};
    std::thread stopper([&] {
        mg_stop(ctx);
        bStopped = true;
    });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!bStopped && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool bStoppedInTime = bStopped;
    if (!bStoppedInTime)
        for (int fd : idle)
            shutdown(fd, SHUT_RDWR); // let the stopper end so the test can report
    stopper.join();
    ctx = nullptr; // stopped: TearDown has nothing left to stop
    for (int fd : idle)
        close(fd);
    EXPECT_TRUE(bStoppedInTime) << "mg_stop did not return within 20 s while clients stayed idle";
}
} // namespace

namespace
{
// Clients that send a request line one byte at a time, never ending it: 80 of
// them from 10 addresses used to hold all 64 connections, since each byte
// restarted the idle timeout. The request deadline closes them however slowly
// they send, and a request from elsewhere is answered.
TEST_F(HttpdTest, SlowClientsAreCutAtTheRequestDeadline)
{
    ASSERT_EQ(mg_set_option(ctx, "request_timeout_ms", "1000"), 1);
    EXPECT_EQ(mg_set_option(ctx, "request_timeout_ms", "5"), 0) << "below the least deadline";
    EXPECT_EQ(mg_set_option(ctx, "request_timeout_ms", "soon"), 0);
    listen();
    std::vector<int> slow;
    for (int a = 0; a < 10; ++a)
        for (int i = 0; i < 8; ++i)
        {
            const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            ASSERT_GE(fd, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            from.sin_addr.s_addr = htonl(0x7f000100u + uint32_t(a)); // 127.0.1.a
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(uint16_t(nPort));
            inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
            ASSERT_EQ(bind(fd, (const sockaddr*)&from, sizeof from), 0);
            ASSERT_EQ(connect(fd, (const sockaddr*)&to, sizeof to), 0);
            slow.push_back(fd);
        }
    std::atomic<bool> bSending{true};
    std::thread sender([&] {
        const std::string strLine = "GET /hello.txt HTTP/1.1\r\nX-Slow: ";
        for (size_t k = 0; bSending; ++k)
        {
            for (int fd : slow)
                send(fd, &strLine[k % strLine.size()], 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
    });
    // A request from another address is answered once the slow ones are cut.
    std::string strAnswer;
    const bool bAnswered = WAIT_UNTIL(
        (strAnswer = rawExchange(nPort, "GET /hello.txt HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n",
                                 "127.0.0.2"))
            .rfind("HTTP/1.1 200", 0) == 0);
    // The slow clients that held the server's 64 connections are closed by it
    // (the others wait in the listen queue, and meet the same deadline).
    auto closedCount = [&] {
        int n = 0;
        for (int fd : slow)
        {
            char c;
            n += recv(fd, &c, 1, MSG_DONTWAIT) == 0 ? 1 : 0;
        }
        return n;
    };
    const bool bClosed = WAIT_UNTIL(closedCount() >= 64);
    bSending = false;
    sender.join();
    for (int fd : slow)
        close(fd);
    EXPECT_TRUE(bAnswered) << strAnswer;
    EXPECT_TRUE(bClosed) << closedCount() << " closed";
}
} // namespace
