#include "httpClient.h"
#include "_chMisc.h"
#include "netDnsLookup.h"
#include "zizTrace.h"

#include <arpa/inet.h>

namespace
{
const char szErrorModule[] = "E:gsNetwork";
const char szWarnModule[] = "W:gsNetwork";

// The request on a stream that already exists: resolve, connect, write, read.
bool runRequest(const HttpRequest& objRequest, HttpRespond& objRespond, chSocketStream* pStream)
{
    const urlInfo& url = objRequest.url;
    const httpTimeout& timeout = objRequest.timeout();
    in_addr addr{};
    if (!netLookupIPv4(url.host, timeout.m_nResolveMs, addr))
    {
        zizModuleTrace(3, szErrorModule, "Fail to parser servername: %s", url.host.c_str());
        return false;
    }
    if (pStream == nullptr)
    {
        zizModuleTrace(3, szErrorModule, "invalid socket");
        return false;
    }
    pStream->setServerName(url.host);
    const chSocketAddr addrRemote(addr, url.port > 0 && url.port < 65536 ? url.port : 0);
    if (!pStream->connect(addrRemote, timeout.m_nConnectMs))
    {
        char szAddress[INET_ADDRSTRLEN] = "";
        inet_ntop(AF_INET, &addr, szAddress, sizeof(szAddress));
        zizModuleTrace(4, szWarnModule, "Fail connect to %s", szAddress);
        return false;
    }
    const chReferenceStringT<char> strRequest = objRequest.toString();
    if (!pStream->write(strRequest.c_str(), strRequest.length()))
    {
        zizModuleTrace(4, szWarnModule, "Fail send request");
        return false;
    }
    objRespond.setLimits(objRequest.limits());
    if (!objRespond.fetchRespondFromSocket(*pStream, timeout))
    {
        zizModuleTrace(4, szWarnModule, "Fail receive respond");
        return false;
    }
    return objRespond.isEof();
}

bool runOwnStream(const HttpRequest& objRequest, HttpRespond& objRespond)
{
    streamWarp objStream;
    chSocketStream* pStream = nullptr;
    // The stream is made before the host is looked up (as the request action
    // does); a host that does not resolve leaves it unused.
    return runRequest(objRequest, objRespond,
                      (pStream = objStream.createStreamByProtocol(objRequest.url.scheme)));
}

// Keeps a 200 answer's body in the caller's string. The string is a text:
// a body with a zero byte cannot be kept whole and is refused, as is a body
// beyond the in-memory bound.
class HttpStringRespond : public HttpRespond
{
public:
    explicit HttpStringRespond(chReferenceStringT<char>& strText) : m_strText(strText), m_nStart(strText.length())
    {
    }
    void onHttpHeadBlockFinished() override
    {
        if (respondCode() == 200 && contentLength() > limits().m_nMaxMemoryBody)
            fail("body larger than the in-memory bound");
    }
    void onHttpBodyArrived(const char* pData, int nSize) override
    {
        if (respondCode() != 200)
            return;
        if (memchr(pData, 0, (size_t)nSize) != nullptr)
        {
            fail("zero byte in a text body");
            return;
        }
        if ((long long)m_strText.length() - m_nStart + nSize > limits().m_nMaxMemoryBody)
        {
            fail("body larger than the in-memory bound");
            return;
        }
        m_strText.append(pData, nSize);
    }

private:
    chReferenceStringT<char>& m_strText;
    const int m_nStart;
};

// A file response that starts the file over when a range request is
// answered with the whole file (200) instead of the asked part.
class HttpDownloadRespond : public HttpFileRespond
{
public:
    using HttpFileRespond::HttpFileRespond;
    void onHttpHeadBlockFinished() override
    {
        if (respondCode() == 200 && file().IsFileOpened() && file().GetPosition() > 0)
        {
            file().SeekToBegin();
            file().SetFileLength(0);
        }
    }
};
} // namespace

bool httpGet(const HttpGetRequest& objRequest, HttpRespond& objRespond)
{
    return runOwnStream(objRequest, objRespond);
}

bool httpGet(const HttpGetRequest& objRequest, HttpRespond& objRespond, streamWarp& objStream)
{
    return runRequest(objRequest, objRespond, objStream.stream());
}

bool httpPost(const HttpPostStringRequest& objRequest, HttpRespond& objRespond)
{
    return runOwnStream(objRequest, objRespond);
}

bool httpPost(const HttpPostStringRequest& objRequest, HttpRespond& objRespond, streamWarp& objStream)
{
    return runRequest(objRequest, objRespond, objStream.stream());
}

bool httpGetString(const urlInfo& objUrl, chReferenceStringT<char>& strText, const httpTimeout& objTimeout,
                   const httpLimits& objLimits)
{
    HttpGetRequest objRequest(objUrl);
    objRequest.setTimeout(objTimeout);
    objRequest.setLimits(objLimits);
    HttpStringRespond objRespond(strText);
    return httpGet(objRequest, objRespond) && objRespond.respondCode() == 200;
}

chReferenceStringT<char> httpGetString(const urlInfo& objUrl, const httpTimeout& objTimeout,
                                       const httpLimits& objLimits)
{
    chReferenceStringT<char> strText;
    if (!httpGetString(objUrl, strText, objTimeout, objLimits))
        strText.clear();
    return strText;
}

bool httpDownload(const urlInfo& objUrl, const chConstStringT<char>& strPath, const httpTimeout& objTimeout)
{
    HttpGetRequest objRequest(objUrl);
    objRequest.setTimeout(objTimeout);
    HttpDownloadRespond objRespond(strPath);
    if (!objRespond.isFileOpened())
        return false;
    const int nAttempts = objTimeout.m_nAttempts < 0 ? nDefaultDownloadAttempts : objTimeout.m_nAttempts;
    for (int iAttempt = 0; iAttempt < nAttempts; ++iAttempt)
    {
        if (iAttempt > 0)
            zizSleep(nDownloadPauseMs);
        char szRange[32];
        snprintf(szRange, sizeof(szRange), "bytes=%d-", objRespond.file().GetPosition());
        objRequest.head().setAttribute("Range", szRange);
        objRespond.reset();
        if (httpGet(objRequest, objRespond))
            return objRespond.respondType().first == 2 && !objRespond.isWriteFailed();
        if (objRespond.isWriteFailed())
            return false;
        if (objRespond.respondCode() == 200)
        {
            // The server sent the whole file, not a part: start over.
            objRespond.file().SeekToBegin();
            objRespond.file().SetFileLength(0);
        }
    }
    return false;
}
