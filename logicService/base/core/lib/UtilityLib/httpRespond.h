#pragma once
// The incremental HTTP response parser and the response classes that keep
// the headers (HttpRespond) and write the body to a file (HttpFileRespond).
#include <utility>

#include "ZIZFile.h"
#include "httpMessage.h"
#include "netStream.h"

class HttpPacketParser
{
public:
    enum
    {
        PS_HEAD = 0,
        PS_ATTRIBUTE = 1,
        PS_BODY = 2,
        PS_FINISHED = 3,
    };
    // The longest header line, and the longest chunk-size line, kept while
    // its end has not arrived.
    static constexpr int maxLineLength = 65536;

    HttpPacketParser();
    virtual ~HttpPacketParser() {}

    virtual void reset();
    virtual void onHttpHeadLineArrived(const chConstStringT<char>& strLine) { (void)strLine; }
    virtual void onHttpBodyArrived(const char* pData, int nSize) { (void)pData, (void)nSize; }
    virtual void onAttributeArrive(const chConstStringT<char>& strName, const chConstStringT<char>& strValue)
    {
        (void)strName, (void)strValue;
    }
    virtual void onHttpHeadBlockFinished() {}
    virtual void onHttpBodyFinished() {}

    // Reads and parses one response (interim 1xx responses are skipped);
    // true when a whole response arrived.
    bool fetchRespondFromSocket(chStream& objStream, const httpTimeout& objTimeout);
    // Parses as much of the text as it can and consumes it; returns isEof().
    bool pushRespondText(chConstStringT<char>& strText);
    // No more input comes: a body delimited by the end of input is complete.
    void pushSocketEOF();

    bool isEof() const { return m_iParsingStep == PS_FINISHED; }
    // The response is malformed (bad length, chunk framing or an over-long
    // line), broke a bound or its deadline passed; parsing has stopped.
    bool isFailed() const { return m_bFailed; }
    // The bounds apply to the responses parsed from now on (reset() keeps them).
    void setLimits(const httpLimits& objLimits) { m_objLimits = objLimits; }
    const httpLimits& limits() const { return m_objLimits; }
    // The Content-Length of the response, -1 while unknown.
    int contentLength() const { return m_nContentLength; }
    int respondCode() const { return m_nRespondCode; }
    std::pair<int, int> respondType() const { return {m_nRespondCode / 100, m_nRespondCode % 100}; }

private:
    enum
    {
        CS_SIZE,     // chunk-size line
        CS_DATA,     // chunk data
        CS_DATA_END, // the CRLF behind the chunk data
        CS_TRAILER,  // trailer lines up to the empty line
    };

    bool readLine(chConstStringT<char>& strText, chReferenceStringT<char>& strLine);
    void processHeadLine(chConstStringT<char>& strText);
    void processAttributeLine(chConstStringT<char>& strText);
    void processHttpBody(chConstStringT<char>& strText);
    void processChunkedBody(chConstStringT<char>& strText);
    void headBlockFinished();
    void finishBody();
    bool countHeaderLine(int nLength);

protected:
    // Stops parsing: the response is refused (a subclass's own bound).
    void fail(const char* lpszReason);

private:
    httpLimits m_objLimits;
    int m_nHeaderCount;
    long long m_nHeaderBytes;
    chByteArray m_arrCarry;
    int m_iParsingStep;
    int m_nReceived;
    int m_nContentLength;
    int m_nRespondCode;
    bool m_bSkipLF;
    bool m_bFailed;
    bool m_bChunked;
    int m_iChunkStep;
    int m_nChunkLeft;
};

class HttpRespond : public HttpPacketParser, public HttpHead
{
public:
    void onAttributeArrive(const chConstStringT<char>& strName,
                           const chConstStringT<char>& strValue) override;
};

class HttpFileRespond : public HttpRespond
{
public:
    // The file is created (or truncated) now; the path must be absolute.
    explicit HttpFileRespond(const chConstStringT<char>& strPath);
    void onHttpBodyArrived(const char* pData, int nSize) override;
    void onHttpBodyFinished() override;

    bool isFileOpened() const { return m_objFile.IsFileOpened(); }
    // A body byte could not be written (or the file could not be opened).
    bool isWriteFailed() const { return m_bWriteFailed; }
    chFileStdio& file() { return m_objFile; }

private:
    chFileStdio m_objFile;
    bool m_bWriteFailed;
};
