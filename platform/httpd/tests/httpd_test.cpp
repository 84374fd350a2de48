// The embedded web server, driven by libcurl over loopback.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>

#include "http_fetch.h"
#include "httpd.h"
#include "test_folder.h"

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
