// URL parsing, rendering and the form escaping.
#include <gtest/gtest.h>

#include "netUrl.h"
#include "utility_test_util.h"

namespace
{
struct urlCase
{
    const char* lpszText;
    bool bResult;
    const char *lpszScheme, *lpszUser, *lpszPassword, *lpszHost;
    int nPort;
    const char *lpszPath, *lpszQuery, *lpszFragment;
};

const urlCase arrCases[] = {
    {"host/x", true, "http", "", "", "host", 80, "/x", "", ""},
    {"/tmp/a.txt?b", true, "file", "", "", "127.0.0.1", -1, "/tmp/a.txt?b", "", ""},
    {"https://h", true, "https", "", "", "h", 443, "/", "", ""},
    {"https://h:8443/", true, "https", "", "", "h", 8443, "/", "", ""},
    // An empty port is no port: the record is left invalid and the parse fails.
    {"http://h:/", false, "http", "", "", "h", 0, "/", "", ""},
    {"http://h/p#f", true, "http", "", "", "h", 80, "/p", "", "f"},
    {"http://h/p?q#f", true, "http", "", "", "h", 80, "/p", "q", "f"},
    {"http://h/p?a#b#c", true, "http", "", "", "h", 80, "/p", "a", "b#c"},
    // Query and fragment end the authority even without a path.
    {"http://h?x=1", true, "http", "", "", "h", 80, "/", "x=1", ""},
    {"http://h?q#f", true, "http", "", "", "h", 80, "/", "q", "f"},
    {"http://h#f", true, "http", "", "", "h", 80, "/", "", "f"},
    {"http://[::1]:8080/a", true, "http", "", "", "[::1]", 8080, "/a", "", ""},
    {"http://u:pw@h:81/a", true, "http", "u", "pw", "h", 81, "/a", "", ""},
    {"ftp://h", true, "ftp", "", "", "h", 21, "/", "", ""},
    {"tftp://h", true, "tftp", "", "", "h", 69, "/", "", ""},
    {"file://h/x", true, "file", "", "", "h", 0, "/x", "", ""},
    // The scheme is a table name exactly, never a part of a longer word.
    {"xhttps://h", false, "xhttps", "", "", "", 0, "", "", ""},
    {"xhttpsx://h", false, "xhttpsx", "", "", "", 0, "", "", ""},
    // Ports are 1 to 65535 in plain digits; anything else fails.
    {"http://h:99999999999999/", false, "http", "", "", "h", 0, "/", "", ""},
    {"http://h:65536/", false, "http", "", "", "h", 0, "/", "", ""},
    {"http://h:-1/", false, "http", "", "", "h", 0, "/", "", ""},
    {"http://h:+80/", false, "http", "", "", "h", 0, "/", "", ""},
    {"http://h:80x/", false, "http", "", "", "h", 0, "/", "", ""},
    {"http://h:65535/", true, "http", "", "", "h", 65535, "/", "", ""},
    // A host with a blank or a control byte cannot go on the wire.
    {"http://h x/", false, "http", "", "", "", 80, "/", "", ""},
    {"http://h\r\nX: y/", false, "http", "", "", "", 80, "/", "", ""},
    {"http://[::1/", false, "http", "", "", "", 80, "/", "", ""},
    {"http://[::1]x/", false, "http", "", "", "[::1]", 80, "/", "", ""},
    // A user without a password: the parse fails, scheme, port and path stay.
    {"http://u@h/p", false, "http", "", "", "", 80, "/p", "", ""},
    {"", false, "", "", "", "", 0, "", "", ""},
    // Unknown schemes (also a case-changed one) fail without a default port.
    {"gopher://h/x", false, "gopher", "", "", "", 0, "", "", ""},
    {"HTTP://h/x", false, "HTTP", "", "", "", 0, "", "", ""},
    {"a://", false, "a", "", "", "", 0, "", "", ""},
};

TEST(netUrl, parsesTheTable)
{
    for (const urlCase& c : arrCases)
    {
        SCOPED_TRACE(c.lpszText);
        urlInfo url;
        EXPECT_EQ(url.fromText(c.lpszText), c.bResult);
        EXPECT_EQ(str(url.scheme), c.lpszScheme);
        EXPECT_EQ(str(url.user), c.lpszUser);
        EXPECT_EQ(str(url.password), c.lpszPassword);
        EXPECT_EQ(str(url.host), c.lpszHost);
        EXPECT_EQ(url.port, c.nPort);
        EXPECT_EQ(str(url.path), c.lpszPath);
        EXPECT_EQ(str(url.query), c.lpszQuery);
        EXPECT_EQ(str(url.fragment), c.lpszFragment);
    }
}

// Views over outside bytes may end in a zero byte: the parse must not stop
// the process.
TEST(netUrl, viewsEndingInAZeroByte)
{
    struct zeroCase
    {
        std::string strText;
        bool bResult;
        const char* lpszHost;
    };
    const std::vector<zeroCase> cases = {
        {std::string("h/\0", 3), true, "h"},
        {std::string("http://h/p?q\0", 13), true, "h"},
        {std::string("http://h\0", 9), false, ""},
        {std::string("\0", 1), false, ""},
    };
    for (const zeroCase& c : cases)
    {
        SCOPED_TRACE(testing::PrintToString(c.strText));
        urlInfo url;
        const chConstStringT<char> strView(c.strText.data(), c.strText.data() + c.strText.size());
        EXPECT_EQ(url.fromText(strView), c.bResult);
        EXPECT_EQ(str(url.host), c.lpszHost);
    }
}

TEST(netUrl, rendersValidRecordsOnly)
{
    EXPECT_EQ(str(urlInfo("http://h/a").toString()), "http://h:80/a");
    EXPECT_EQ(str(urlInfo("https://u:p@h:8443/x?q#f").toString()), "https://u:p@h:8443/x?q#f");
    EXPECT_EQ(str(urlInfo("/tmp/x").toString()), "file://127.0.0.1/tmp/x");
    EXPECT_EQ(str(urlInfo("http://h:/").toString()), "");
    EXPECT_EQ(str(urlInfo("file://h/x").toString()), "");
}

TEST(netUrl, portAndFileQueries)
{
    EXPECT_EQ(urlInfo("/tmp/x").GetURLPort(), 0);
    urlInfo url("https://h/dir/");
    EXPECT_EQ(url.GetURLPort(), 443);
    EXPECT_FALSE(url.IsURLFile());
    EXPECT_TRUE(urlInfo("https://h/dir/f").IsURLFile());
    url.port = -1;
    url.scheme = "other";
    EXPECT_EQ(url.GetURLPort(), -1);
    url.clear();
    EXPECT_EQ(url.port, 0);
    EXPECT_FALSE(url.IsValidURL());
}

TEST(netUrl, encodeAndDecode)
{
    EXPECT_EQ(str(urlEncode("a b&c")), "a+b%26c");
    EXPECT_EQ(str(urlEncode("AZaz09-_.~")), "AZaz09-_.~");
    EXPECT_EQ(str(urlEncode("\xE4")), "%E4");
    chReferenceStringT<char> strPlain("abc");
    EXPECT_EQ(urlEncode(strPlain).c_ptr(), strPlain.c_str()); // the input itself

    EXPECT_EQ(str(urlDecode("a+b%41")), "a bA");
    EXPECT_EQ(str(urlDecode("%4")), "%4");
    EXPECT_EQ(str(urlDecode("%zz")), "\xFF");
    EXPECT_EQ(str(urlDecode("x%e4y")), "x\xE4y");
    for (const char* lpszText : {"", "a b&c=d/\x01\xFF", "100% ~ok~"})
        EXPECT_EQ(str(urlDecode(urlEncode(lpszText))), lpszText);
}
} // namespace
