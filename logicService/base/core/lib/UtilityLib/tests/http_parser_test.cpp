// Request text and the incremental response parser, fed whole and split at
// every byte.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "httpRespond.h"
#include "utility_test_util.h"

namespace
{
// Keeps every event so that two runs can be compared.
class recordingRespond : public HttpRespond
{
public:
    void onHttpBodyArrived(const char* pData, int nSize) override
    {
        ASSERT_GT(nSize, 0);
        strBody.append(pData, (size_t)nSize);
    }
    void onHttpHeadBlockFinished() override { ++nHeadBlocks; }
    void onHttpBodyFinished() override { ++nBodyFinished; }
    std::string headers() const { return str(toString()); }

    std::string strBody;
    int nHeadBlocks = 0;
    int nBodyFinished = 0;
};

// Pushes the text in the given pieces; returns the text not consumed.
std::string feed(recordingRespond& r, const std::string& text, const std::vector<size_t>& cuts)
{
    size_t iStart = 0;
    std::string strRest;
    std::vector<size_t> points = cuts;
    points.push_back(text.size());
    for (size_t iEnd : points)
    {
        chConstStringT<char> view(text.data() + iStart, (int)(iEnd - iStart));
        r.pushRespondText(view);
        strRest += std::string(view.c_ptr(), (size_t)view.length());
        iStart = iEnd;
    }
    return strRest;
}

struct responseCase
{
    const char* lpszName;
    std::string strText;
    bool bComplete;
    int nCode;
    std::string strBody;
    std::string strHeaders;
};

const std::vector<responseCase> arrResponses = {
    {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", true, 200, "hello",
     "Content-Length: 5\r\n"},
    {"zero length", "HTTP/1.1 404 Not Found\r\ncontent-length: 0\r\n\r\n", true, 404, "",
     "content-length: 0\r\n"},
    {"trimmed header", "HTTP/1.1 200 OK\r\nX:  a b  \r\ncontent-length: 3\r\n\r\nabc", true, 200, "abc",
     "X: a b\r\ncontent-length: 3\r\n"},
    {"bytes behind the length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhelloXYZ", true, 200, "hello",
     "Content-Length: 5\r\n"},
    {"repeated header", "HTTP/1.1 200 OK\r\nSet-Cookie: a\r\nSet-Cookie: b\r\nContent-Length: 0\r\n\r\n",
     true, 200, "", "Set-Cookie: b\r\nContent-Length: 0\r\n"},
    {"chunked",
     "HTTP/1.1 200 OK\r\nTransfer-Encoding: "
     "chunked\r\n\r\n5;ext=1\r\nhello\r\n1A\r\nabcdefghijklmnopqrstuvwxyz\r\n"
     "0\r\nTrailer: x\r\n\r\n",
     true, 200, "helloabcdefghijklmnopqrstuvwxyz", "Transfer-Encoding: chunked\r\n"},
    {"junk before the status line", "\r\nGarbage\r\nHTTP/1.1 206 Partial\r\nContent-Length: 2\r\n\r\nok",
     true, 206, "ok", "Content-Length: 2\r\n"},
    {"line without colon", "HTTP/1.1 200 OK\r\n folded\r\nContent-Length: 1\r\n\r\nz", true, 200, "z",
     "Content-Length: 1\r\n"},
    {"no body for 204", "HTTP/1.1 204 No Content\r\nContent-Length: 9\r\n\r\n", true, 204, "",
     "Content-Length: 9\r\n"},
    {"close delimited", "HTTP/1.1 200 OK\r\nServer: t\r\n\r\nall the rest", false, 200, "all the rest",
     "Server: t\r\n"},
    {"cut body", "HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nshort", false, 200, "short",
     "Content-Length: 10\r\n"},
    {"cut chunk", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhel", false, 200, "hel",
     "Transfer-Encoding: chunked\r\n"},
};

TEST(httpParser, sameResultAtEverySplit)
{
    for (const responseCase& c : arrResponses)
    {
        recordingRespond whole;
        const std::string strRest = feed(whole, c.strText, {});
        SCOPED_TRACE(c.lpszName);
        EXPECT_EQ(whole.isEof(), c.bComplete);
        EXPECT_FALSE(whole.isFailed());
        EXPECT_EQ(whole.respondCode(), c.nCode);
        EXPECT_EQ(whole.strBody, c.strBody);
        EXPECT_EQ(whole.headers(), c.strHeaders);
        EXPECT_EQ(whole.nBodyFinished, c.bComplete ? 1 : 0);
        for (size_t iCut = 1; iCut < c.strText.size(); ++iCut)
        {
            SCOPED_TRACE(iCut);
            recordingRespond part;
            EXPECT_EQ(feed(part, c.strText, {iCut}), strRest);
            EXPECT_EQ(part.isEof(), whole.isEof());
            EXPECT_EQ(part.respondCode(), whole.respondCode());
            EXPECT_EQ(part.strBody, whole.strBody);
            EXPECT_EQ(part.headers(), whole.headers());
            EXPECT_EQ(part.nBodyFinished, whole.nBodyFinished);
        }
        // Byte by byte.
        std::vector<size_t> cuts;
        for (size_t i = 1; i < c.strText.size(); ++i)
            cuts.push_back(i);
        recordingRespond bytes;
        feed(bytes, c.strText, cuts);
        EXPECT_EQ(bytes.isEof(), whole.isEof());
        EXPECT_EQ(bytes.strBody, whole.strBody);
    }
}

TEST(httpParser, endOfInputCompletesOnlyAnUnannouncedBody)
{
    recordingRespond closeDelimited;
    feed(closeDelimited, arrResponses[9].strText, {});
    closeDelimited.pushSocketEOF();
    EXPECT_TRUE(closeDelimited.isEof());
    for (size_t i : {10, 11})
    {
        recordingRespond cut;
        feed(cut, arrResponses[i].strText, {});
        cut.pushSocketEOF();
        EXPECT_FALSE(cut.isEof()) << arrResponses[i].lpszName;
    }
}

TEST(httpParser, refusesMalformedFraming)
{
    const char* arrBad[] = {
        "HTTP/1.1 200 OK\r\nContent-Length: -5\r\n\r\nhello",
        "HTTP/1.1 200 OK\r\nContent-Length: 99999999999\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 12abc\r\n\r\n",
        "HTTP/1.1 200 OK\r\nContent-Length: 3\r\nContent-Length: 4\r\n\r\nabcd",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n80000000\r\n",
        "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabc\r\n0\r\n\r\n",
    };
    for (const char* lpszText : arrBad)
    {
        recordingRespond r;
        feed(r, lpszText, {});
        EXPECT_TRUE(r.isFailed()) << lpszText;
        EXPECT_FALSE(r.isEof()) << lpszText;
    }
    // An endless line is refused once it passes the bound, whatever the pieces.
    recordingRespond r;
    std::string strLong = "HTTP/1.1 200 OK\r\nX: ";
    const std::string strPiece(4096, 'a');
    for (int i = 0; i < 20 && !r.isFailed(); ++i)
    {
        feed(r, strLong, {});
        strLong = strPiece;
    }
    EXPECT_TRUE(r.isFailed());
}

TEST(httpParser, respondTypeAndReset)
{
    recordingRespond r;
    EXPECT_EQ(r.respondType(), std::make_pair(0, -1));
    feed(r, "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n", {});
    EXPECT_EQ(r.respondType(), std::make_pair(4, 4));
    r.reset();
    EXPECT_EQ(r.respondCode(), -1);
    EXPECT_FALSE(r.isEof());
}

TEST(httpRequest, getText)
{
    HttpGetRequest get(urlInfo("http://h/p?q"));
    EXPECT_EQ(str(get.toString()),
              "GET /p?q HTTP/1.1\r\nHost: h\r\nUser-Agent: VU-Zedudo\r\nAccept: */*\r\n\r\n");
    // A port other than the scheme's default is part of the Host line.
    HttpGetRequest getPort(urlInfo("http://h:8080/p?q"));
    getPort.head().setAttribute("Range", "bytes=0-");
    EXPECT_EQ(str(getPort.toString()), "GET /p?q HTTP/1.1\r\nHost: h:8080\r\nUser-Agent: VU-Zedudo\r\n"
                                       "Accept: */*\r\nRange: bytes=0-\r\n\r\n");
    EXPECT_EQ(str(HttpGetRequest(urlInfo("https://h:443/")).toString()).substr(0, 25),
              "GET / HTTP/1.1\r\nHost: h\r\n");
}

// Whatever the URL holds, the request line stays one line and the fragment
// never leaves the client.
TEST(httpRequest, requestLineCannotBeSplit)
{
    struct targetCase
    {
        const char* lpszUrl;
        const char* lpszLine;
    };
    const targetCase cases[] = {
        {"http://host/x HTTP/1.1\r\nX-Injected: yes\r\n", "GET /x%20HTTP/1.1%0D%0AX-Injected:%20yes%0D%0A HTTP/1.1"},
        {"http://h/p?a b\nc#frag", "GET /p?a%20b%0Ac HTTP/1.1"},
        {"http://h/p#f?g", "GET /p HTTP/1.1"},
        {"http://h?q#f", "GET /?q HTTP/1.1"},
        {"http://h/%41\x7f\xe4", "GET /%41%7F%E4 HTTP/1.1"},
        {"http://h/a\tb", "GET /a%09b HTTP/1.1"},
    };
    for (const targetCase& c : cases)
    {
        SCOPED_TRACE(c.lpszUrl);
        const std::string strText = str(HttpGetRequest(urlInfo(c.lpszUrl)).toString());
        EXPECT_EQ(strText.substr(0, strText.find("\r\n")), c.lpszLine);
        EXPECT_EQ(strText.find("\nX-Injected"), std::string::npos);
    }
}

// Header look-ups go through an index: the first pair of a name wins, names
// compare without case, and a copy never writes into the original.
TEST(httpRequest, headerIndexKeepsPairsApart)
{
    HttpAttribute attributes;
    attributes.value("Content-Type") = "a";
    attributes.alloc_push_back(chReferenceStringT<char>("content-type"))[0] = "second";
    attributes.value("X-One") = "1";
    EXPECT_EQ(str(attributes.value("CONTENT-TYPE")), "a");
    HttpAttribute copy = attributes;
    copy.value("x-one") = "changed";
    copy.value("New") = "n";
    EXPECT_EQ(str(attributes.value("X-ONE")), "1");
    EXPECT_FALSE(attributes.hasAttribute("New"));
    EXPECT_EQ(str(copy.value("X-One")), "changed");
    EXPECT_EQ(str(copy.value("content-type")), "a");
    attributes.value("X-One") = "again";
    EXPECT_EQ(str(copy.value("X-One")), "changed");
    EXPECT_EQ(attributes.size(), 3);
    EXPECT_EQ(copy.size(), 4);
}

TEST(httpRequest, postForm)
{
    HttpPostStringRequest post(urlInfo("http://h/login"));
    EXPECT_EQ(str(post.toString()),
              "POST /login HTTP/1.1\r\nHost: h\r\nUser-Agent: VU-Zedudo\r\nAccept: */*\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\n\r\n");
    post.setAttribute("a", "1");
    post.setAttribute("b", "2");
    post.setAttribute("a", "3");
    EXPECT_EQ(str(post.toBodyString()), "a=3&b=2");
    EXPECT_EQ(str(post.toString()),
              "POST /login HTTP/1.1\r\nHost: h\r\nUser-Agent: VU-Zedudo\r\nAccept: */*\r\n"
              "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: 7\r\n\r\n"
              "a=3&b=2");
}
} // namespace
