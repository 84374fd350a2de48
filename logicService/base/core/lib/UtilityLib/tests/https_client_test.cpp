// The HTTPS client against a real TLS server (openssl s_server -www) with a
// self-signed certificate made by the test: trusted and for the right name
// it passes; the wrong host name or an unknown issuer fail at connect.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "httpClient.h"
#include "loopback_socket.h"
#include "peer_process.h"
#include "wait_until.h"

namespace
{
class tlsServerFixture : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        char szFolder[] = "/tmp/httpsXXXXXX";
        ASSERT_NE(mkdtemp(szFolder), nullptr);
        s_strFolder = szFolder;
        const std::string strMake = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost "
                                    "-addext subjectAltName=DNS:localhost -keyout " +
                                    s_strFolder + "/key.pem -out " + s_strFolder + "/cert.pem </dev/null >" +
                                    s_strFolder + "/req.log 2>&1";
        ASSERT_EQ(system(strMake.c_str()), 0);
        s_nPort = testSupport::freeLoopbackPort();
        s_pServer = std::make_unique<testSupport::peerProcess>();
        ASSERT_TRUE(s_pServer->start({"openssl", "s_server", "-accept", "127.0.0.1:" + std::to_string(s_nPort), "-cert",
                                      s_strFolder + "/cert.pem", "-key", s_strFolder + "/key.pem", "-www", "-quiet"},
                                     s_strFolder + "/s_server.log"));
        ASSERT_TRUE(WAIT_UNTIL(accepts(s_nPort) || !s_pServer->running()));
        ASSERT_TRUE(s_pServer->running()) << s_pServer->log();
    }
    static void TearDownTestSuite()
    {
        s_pServer.reset();
        system(("rm -rf " + s_strFolder).c_str());
    }
    void TearDown() override { unsetenv("SSL_CERT_FILE"); }

    static bool accepts(int nPort)
    {
        const int h = socket(AF_INET, SOCK_STREAM, 0);
        const sockaddr_in addr = testSupport::loopbackAddress(nPort);
        const bool bOk = connect(h, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) == 0;
        close(h);
        return bOk;
    }
    // Trusts the test's certificate (OpenSSL's own override of the system
    // store's file).
    static void trustTestCertificate() { setenv("SSL_CERT_FILE", (s_strFolder + "/cert.pem").c_str(), 1); }
    static std::string url(const char* lpszHost)
    {
        return std::string("https://") + lpszHost + ":" + std::to_string(s_nPort) + "/";
    }

    static std::string s_strFolder;
    static int s_nPort;
    static std::unique_ptr<testSupport::peerProcess> s_pServer;
};
std::string tlsServerFixture::s_strFolder;
int tlsServerFixture::s_nPort = 0;
std::unique_ptr<testSupport::peerProcess> tlsServerFixture::s_pServer;

const httpTimeout tlsTimeout(3000, 3000, 3000, -1);

TEST_F(tlsServerFixture, trustedCertificateForTheHostPasses)
{
    trustTestCertificate();
    HttpGetRequest request(urlInfo(url("localhost").c_str()));
    request.setTimeout(tlsTimeout);
    chReferenceStringT<char> strBody;
    // s_server -www answers HTTP/1.0 without a length and ends with close_notify.
    EXPECT_TRUE(httpGetString(request.url, strBody, tlsTimeout));
    EXPECT_NE(std::string(strBody.c_str()).find("s_server"), std::string::npos);
}

TEST_F(tlsServerFixture, wrongHostNameFails)
{
    trustTestCertificate();
    HttpRespond respond;
    HttpGetRequest request(urlInfo(url("127.0.0.1").c_str()));
    request.setTimeout(tlsTimeout);
    EXPECT_FALSE(httpGet(request, respond));
    EXPECT_EQ(respond.respondCode(), -1);
}

TEST_F(tlsServerFixture, unknownIssuerFails)
{
    HttpRespond respond;
    HttpGetRequest request(urlInfo(url("localhost").c_str()));
    request.setTimeout(tlsTimeout);
    EXPECT_FALSE(httpGet(request, respond));
    EXPECT_EQ(respond.respondCode(), -1);
}

TEST_F(tlsServerFixture, overlongRequestIsAnError)
{
    trustTestCertificate();
    HttpGetRequest request(urlInfo(url("localhost").c_str()));
    request.setTimeout(tlsTimeout);
    request.head().setAttribute("X-Long", std::string(20000, 'a').c_str());
    HttpRespond respond;
    EXPECT_FALSE(httpGet(request, respond));
}
} // namespace
