#pragma once
// HTTP/1.1 requests as text: the time-out record, the header list, the GET
// and the URL-encoded form POST.
#include "_chNameIndex.h"
#include "_chPairList.h"
#include "_chString.h"
#include "netUrl.h"

#include <string>
#include <unordered_map>

// The overall deadline of reading one response when the caller sets none.
constexpr int nDefaultHttpTotalMs = 120000;
// The longest a response may go without a byte when the caller sets none.
constexpr int nDefaultHttpStallMs = 30000;

struct httpTimeout
{
    httpTimeout(int nResolve = 10000, int nConnect = 10000, int nRead = 10000, int nAttempts = -1,
                int nTotal = nDefaultHttpTotalMs, int nStall = nDefaultHttpStallMs)
        : m_nResolveMs(nResolve), m_nConnectMs(nConnect), m_nReadMs(nRead), m_nAttempts(nAttempts),
          m_nTotalMs(nTotal), m_nStallMs(nStall)
    {
    }
    int m_nResolveMs; // host-name resolution
    int m_nConnectMs; // TCP connection and TLS handshake
    int m_nReadMs;    // each single read of the response
    int m_nAttempts;  // attempts of httpDownload; -1 = the default bound
    // The whole response, interim "100 Continue" answers included, so that a
    // server dripping bytes cannot hold the request; 0 or below: no bound
    // but the per-read one. httpDownload applies it to each attempt.
    int m_nTotalMs;
    // The longest time without a single byte of the response, however the
    // reads are timed (a per-read time-out of -1 waits for ever otherwise).
    // A long download may lift the overall deadline (0) and keep this one;
    // 0 or below: no stall limit.
    int m_nStallMs;
};

// What one response may make the client keep. A response beyond a bound
// fails cleanly (the parser reports isFailed()).
struct httpLimits
{
    int m_nMaxHeaderCount = 128;            // header lines of one response
    int m_nMaxHeaderBytes = 128 * 1024;     // status line and header lines together
    int m_nMaxMemoryBody = 16 * 1024 * 1024; // a body kept in memory (httpGetString)
};

// Header pairs in insertion order; names compare ignoring ASCII case.
// Look-ups go through an index by lower-cased name, so that a response with
// many headers is parsed in linear time.
class HttpAttribute : public chPairList_reference<chReferenceStringT<char>, chReferenceStringT<char>>
{
public:
    // The value of the first pair with that name; a missing pair is appended
    // with an empty value first.
    chReferenceStringT<char>& value(const chConstStringT<char>& strName);
    bool hasAttribute(const chConstStringT<char>& strName) const;

private:
    // The first pair of each name (ASCII case ignored). Pairs are only ever
    // appended through value(), so the pointers stay valid.
    // It is trusted only while the list owns its block alone and still is
    // the block and size it was built for; otherwise it is built again.
    chNameIndex<pair_value_type> m_index;
    const void* m_pIndexedBox = nullptr;
    int m_nIndexedSize = -1;
};


class HttpHead
{
public:
    virtual ~HttpHead() {}
    // Each pair as name, ": ", value, CRLF.
    virtual chReferenceStringT<char> toString() const;
    HttpAttribute& attribute() { return m_objAttribute; }
    const HttpAttribute& attribute() const { return m_objAttribute; }

protected:
    HttpAttribute m_objAttribute;
};

class HttpRequestHead : public HttpHead
{
public:
    bool setAttribute(const chConstStringT<char>& strName, const chConstStringT<char>& strValue);
};

class HttpRequestPacket
{
public:
    virtual ~HttpRequestPacket() {}
    virtual chReferenceStringT<char> toString() const { return chReferenceStringT<char>(); }
};

class HttpRequest : public HttpRequestPacket
{
public:
    HttpRequest() : timeout_(10000, 10000, 10000, -1) {}
    bool setMethod(const chConstStringT<char>& strMethod);
    bool setTimeout(const httpTimeout& objTimeout);
    const httpTimeout& timeout() const { return timeout_; }
    void setLimits(const httpLimits& objLimits) { limits_ = objLimits; }
    const httpLimits& limits() const { return limits_; }
    HttpRequestHead& head() { return m_objHead; }
    const HttpRequestHead& head() const { return m_objHead; }
    chReferenceStringT<char> toString() const override;

    urlInfo url;
    chReferenceStringT<char> method;

protected:
    httpTimeout timeout_;
    httpLimits limits_;
    HttpRequestHead m_objHead;
};

class HttpGetRequest : public HttpRequest
{
public:
    HttpGetRequest();
    explicit HttpGetRequest(const urlInfo& objUrl);
};

class HttpPostStringRequest : public HttpRequest
{
public:
    HttpPostStringRequest();
    explicit HttpPostStringRequest(const urlInfo& objUrl);
    // Sets or replaces a form field (encode it with urlEncode first) and the
    // head's Content-Length.
    bool setAttribute(const chConstStringT<char>& strName, const chConstStringT<char>& strValue);
    chReferenceStringT<char> toBodyString() const;
    chReferenceStringT<char> toString() const override;

private:
    HttpAttribute m_objForm;
};

extern const char szCRLF[];
extern const char keyHttp[];
extern const char keyHost[];
extern const char keyContentLength[];
