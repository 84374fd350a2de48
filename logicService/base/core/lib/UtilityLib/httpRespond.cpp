#include "httpRespond.h"
#include "_chConvert.h"
#include "_chEncode.h"
#include "_chMisc.h"
#include "_chStringCompare.h"
#include "zizTrace.h"
#include "zizReport.h"

#include <climits>

namespace
{
const char szRespondModule[] = "httpRespond.cpp";

// A decimal length: digits only, within the signed 32-bit range; -1 else.
int strictLength(const chConstStringT<char>& str)
{
    if (str.empty())
        return -1;
    long long llValue = 0;
    for (int i = 0; i < str.length(); ++i)
    {
        const char c = str.c_ptr()[i];
        if (c < '0' || c > '9')
            return -1;
        llValue = llValue * 10 + (c - '0');
        if (llValue > INT_MAX)
            return -1;
    }
    return (int)llValue;
}

// The hexadecimal chunk size before any extension (";..."); -1 when malformed
// or beyond the signed 32-bit range.
int chunkSize(chConstStringT<char> str)
{
    chSplitResultT<char> sr = str.splitBy(';');
    chConstStringT<char> strSize = sr.m_strLeft;
    strSize.trimWhiteSpace();
    if (strSize.empty())
        return -1;
    long long llValue = 0;
    for (int i = 0; i < strSize.length(); ++i)
    {
        const unsigned char uDigit = zizA2HEX(strSize.c_ptr()[i]);
        if (uDigit > 15)
            return -1;
        llValue = llValue * 16 + uDigit;
        if (llValue > INT_MAX)
            return -1;
    }
    return (int)llValue;
}

// Whether the last transfer coding of the header value is "chunked".
bool isChunkedCoding(const chConstStringT<char>& strValue)
{
    int iLast = -1;
    for (int i = 0; i < strValue.length(); ++i)
        if (strValue.c_ptr()[i] == ',')
            iLast = i;
    chConstStringT<char> strCoding(strValue.c_ptr() + iLast + 1, strValue.ending());
    strCoding.trimWhiteSpace();
    return sameStringNC(strCoding, "chunked");
}
} // namespace

HttpPacketParser::HttpPacketParser()
{
    reset();
}

void HttpPacketParser::reset()
{
    m_arrCarry.clear();
    m_iParsingStep = PS_HEAD;
    m_nReceived = 0;
    m_nContentLength = -1;
    m_nRespondCode = -1;
    m_bSkipLF = false;
    m_bFailed = false;
    m_bChunked = false;
    m_iChunkStep = CS_SIZE;
    m_nChunkLeft = 0;
    m_nHeaderCount = 0;
    m_nHeaderBytes = 0;
}

// Counts one line of the head against the header bounds; false (and the
// response failed) when it breaks one.
bool HttpPacketParser::countHeaderLine(int nLength)
{
    m_nHeaderBytes += nLength + 2;
    if (m_nHeaderBytes > m_objLimits.m_nMaxHeaderBytes)
    {
        fail("header block too large");
        return false;
    }
    if (m_iParsingStep == PS_ATTRIBUTE && ++m_nHeaderCount > m_objLimits.m_nMaxHeaderCount)
    {
        fail("too many header lines");
        return false;
    }
    return true;
}

void HttpPacketParser::fail(const char* lpszReason)
{
    zizWarningMessage(szRespondModule, __LINE__, "invalid respond: %s", lpszReason);
    m_bFailed = true;
}

bool HttpPacketParser::readLine(chConstStringT<char>& strText, chReferenceStringT<char>& strLine)
{
    const char* p = strText.c_ptr();
    const int n = strText.length();
    const char* pCR = static_cast<const char*>(memchr(p, '\r', (size_t)n));
    if (pCR == NULL)
    {
        if (m_arrCarry.size() + n > maxLineLength)
        {
            fail("line too long");
            return false;
        }
        m_arrCarry.append(reinterpret_cast<const unsigned char*>(p), n);
        strText += n;
        return false;
    }
    const int nLine = (int)(pCR - p);
    if (m_arrCarry.size() + nLine > maxLineLength)
    {
        fail("line too long");
        return false;
    }
    if (m_arrCarry.empty())
        strLine = chReferenceStringT<char>(p, nLine);
    else
    {
        strLine =
            chReferenceStringT<char>(reinterpret_cast<const char*>(m_arrCarry.data()), m_arrCarry.size());
        strLine.append(p, nLine);
        m_arrCarry.clear();
    }
    int nConsumed = nLine + 1;
    if (nConsumed < n && p[nConsumed] == '\n')
        ++nConsumed;
    else if (nConsumed == n)
        m_bSkipLF = true;
    strText += nConsumed;
    return true;
}

void HttpPacketParser::processHeadLine(chConstStringT<char>& strText)
{
    chReferenceStringT<char> strLine;
    if (!readLine(strText, strLine) || !countHeaderLine(strLine.length()))
        return;
    chConstStringT<char> strView(strLine);
    chSplitResultT<char> sr = strView.splitBy(' ');
    if (!strView.startWith(keyHttp) || sr.m_iMatched < 0)
    {
        zizWarningMessage(szRespondModule, __LINE__, "invalid head line:%s", zizPrintableText(strView).c_str());
        return;
    }
    chConstStringT<char> strCode = sr.m_strRight;
    m_nRespondCode = strCode.popupInt();
    if (m_nRespondCode != 200 && m_nRespondCode != 206 && m_nRespondCode != 404)
        zizWarningMessage(szRespondModule, __LINE__, "Unknow respond code %d", m_nRespondCode);
    onHttpHeadLineArrived(strView);
    m_iParsingStep = PS_ATTRIBUTE;
    m_nReceived = 0;
    m_nContentLength = -1;
}

void HttpPacketParser::processAttributeLine(chConstStringT<char>& strText)
{
    chReferenceStringT<char> strLine;
    if (!readLine(strText, strLine))
        return;
    if (strLine.empty())
    {
        headBlockFinished();
        return;
    }
    if (!countHeaderLine(strLine.length()))
        return;
    chConstStringT<char> strView(strLine);
    chSplitResultT<char> sr = strView.splitBy(':');
    if (sr.m_iMatched < 0)
    {
        // Folded continuation lines and other lines without a name are skipped.
        zizWarningMessage(szRespondModule, __LINE__, "invalid attribute line:%s",
                          zizPrintableText(strView).c_str());
        return;
    }
    chConstStringT<char> strName = sr.m_strLeft;
    chConstStringT<char> strValue = sr.m_strRight;
    strName.trimWhiteSpace();
    strValue.trimWhiteSpace();
    onAttributeArrive(strName, strValue);
    if (sameStringNC(strName, keyContentLength))
    {
        const int nLength = strictLength(strValue);
        // A negative, malformed or oversized length can never be a byte
        // count, and two different lengths leave the body's end unknown.
        if (nLength < 0 || (m_nContentLength >= 0 && m_nContentLength != nLength))
            fail("bad Content-Length");
        else
            m_nContentLength = nLength;
    }
    else if (sameStringNC(strName, "Transfer-Encoding"))
        m_bChunked = isChunkedCoding(strValue);
}

void HttpPacketParser::headBlockFinished()
{
    onHttpHeadBlockFinished();
    // Interim (1xx), 204 and 304 responses never carry a body.
    if (m_nRespondCode >= 100 && m_nRespondCode < 200)
    {
        // The end of an interim response is not the end of the body the
        // real response brings, so no body event is raised for it.
        m_nContentLength = 0;
        m_iParsingStep = PS_FINISHED;
        return;
    }
    if (m_nRespondCode == 204 || m_nRespondCode == 304 || (!m_bChunked && m_nContentLength == 0))
    {
        m_nContentLength = 0;
        finishBody();
        return;
    }
    if (m_bChunked)
    {
        m_nContentLength = -1;
        m_iChunkStep = CS_SIZE;
    }
    m_iParsingStep = PS_BODY;
}

void HttpPacketParser::finishBody()
{
    onHttpBodyFinished();
    m_iParsingStep = PS_FINISHED;
}

void HttpPacketParser::processHttpBody(chConstStringT<char>& strText)
{
    if (m_bChunked)
    {
        processChunkedBody(strText);
        return;
    }
    int n = strText.length();
    if (m_nContentLength >= 0 && (long long)m_nReceived + n >= m_nContentLength)
        n = m_nContentLength - m_nReceived;
    else if ((long long)m_nReceived + n > INT_MAX)
    {
        fail("body too long");
        return;
    }
    if (n > 0)
        onHttpBodyArrived(strText.c_ptr(), n);
    m_nReceived += n;
    strText += n;
    if (m_nReceived == m_nContentLength)
        finishBody();
}

void HttpPacketParser::processChunkedBody(chConstStringT<char>& strText)
{
    chReferenceStringT<char> strLine;
    switch (m_iChunkStep)
    {
    case CS_SIZE:
    {
        if (!readLine(strText, strLine))
            return;
        const int nSize = chunkSize(strLine);
        if (nSize < 0 || (long long)m_nReceived + nSize > INT_MAX)
        {
            fail("bad chunk size");
            return;
        }
        m_nChunkLeft = nSize;
        m_iChunkStep = nSize == 0 ? CS_TRAILER : CS_DATA;
        return;
    }
    case CS_DATA:
    {
        const int n = strText.length() < m_nChunkLeft ? strText.length() : m_nChunkLeft;
        onHttpBodyArrived(strText.c_ptr(), n);
        m_nReceived += n;
        m_nChunkLeft -= n;
        strText += n;
        if (m_nChunkLeft == 0)
            m_iChunkStep = CS_DATA_END;
        return;
    }
    case CS_DATA_END:
        if (!readLine(strText, strLine))
            return;
        if (!strLine.empty())
            fail("chunk data longer than its size");
        m_iChunkStep = CS_SIZE;
        return;
    default: // CS_TRAILER: trailer fields are not used
        if (!readLine(strText, strLine))
            return;
        if (strLine.empty())
        {
            m_nContentLength = m_nReceived;
            finishBody();
        }
        return;
    }
}

bool HttpPacketParser::pushRespondText(chConstStringT<char>& strText)
{
    while (!strText.empty() && !m_bFailed)
    {
        if (m_bSkipLF)
        {
            // The previous piece ended between the CR and the LF of a line end.
            m_bSkipLF = false;
            if (strText[0] == '\n')
                ++strText;
            continue;
        }
        if (m_iParsingStep == PS_FINISHED)
            break;
        switch (m_iParsingStep)
        {
        case PS_HEAD:
            processHeadLine(strText);
            break;
        case PS_ATTRIBUTE:
            processAttributeLine(strText);
            break;
        default:
            processHttpBody(strText);
            break;
        }
    }
    return isEof();
}

void HttpPacketParser::pushSocketEOF()
{
    if (m_iParsingStep == PS_BODY && m_nContentLength < 0 && !m_bChunked && !m_bFailed)
    {
        m_nContentLength = m_nReceived;
        finishBody();
    }
}

bool HttpPacketParser::fetchRespondFromSocket(chStream& objStream, const httpTimeout& objTimeout)
{
    chByteArray arrBuffer;
    // One deadline for the whole response, interim answers included, and a
    // stall limit that starts again at every byte.
    const chTimeout deadline(objTimeout.m_nTotalMs > 0 ? objTimeout.m_nTotalMs : -1);
    chTimeout stall(objTimeout.m_nStallMs > 0 ? objTimeout.m_nStallMs : -1);
    // The read may wait no longer than what is left of a bound (at or below
    // 0: the bound has passed).
    auto boundWait = [](int& nWaitMs, int nBoundMs, const chTimeout& bound)
    {
        if (nBoundMs <= 0)
            return true;
        const int nLeftMs = bound.GetLeftMillisecond();
        if (nLeftMs <= 0)
            return false;
        if (nWaitMs < 0 || nLeftMs < nWaitMs)
            nWaitMs = nLeftMs;
        return true;
    };
    for (;;)
    {
        int nWaitMs = objTimeout.m_nReadMs;
        if (!boundWait(nWaitMs, objTimeout.m_nTotalMs, deadline))
        {
            fail("deadline passed");
            return false;
        }
        if (!boundWait(nWaitMs, objTimeout.m_nStallMs, stall))
        {
            fail("stalled");
            return false;
        }
        const int nRead = objStream.read(arrBuffer, nWaitMs);
        if (nRead < 1)
        {
            // Only an orderly end of the stream ends a body delimited by the
            // end of input; a time-out or a failed read leaves it incomplete.
            if (nRead == 0 && objStream.isEof())
                pushSocketEOF();
            else if (objTimeout.m_nTotalMs > 0 && deadline.IsTimeout())
                fail("deadline passed");
            else if (objTimeout.m_nStallMs > 0 && stall.IsTimeout())
                fail("stalled");
            return isEof();
        }
        if (objTimeout.m_nStallMs > 0)
            stall.setTimeout(objTimeout.m_nStallMs);
        // Bytes from the peer: the range form takes any byte, a zero included.
        const char* pRead = reinterpret_cast<const char*>(arrBuffer.data());
        chConstStringT<char> strText(pRead, pRead + nRead);
        for (;;)
        {
            const bool bDone = pushRespondText(strText);
            if (m_bFailed)
                return false;
            if (!bDone)
                break;
            if (m_nRespondCode < 100 || m_nRespondCode > 199)
                return true;
            // An interim response: the real one follows.
            const bool bSkipLF = m_bSkipLF;
            reset();
            m_bSkipLF = bSkipLF;
            if (strText.empty())
                break;
        }
    }
}

void HttpRespond::onAttributeArrive(const chConstStringT<char>& strName, const chConstStringT<char>& strValue)
{
    m_objAttribute.value(strName) = strValue;
}

HttpFileRespond::HttpFileRespond(const chConstStringT<char>& strPath) : m_bWriteFailed(false)
{
    if (strPath.empty() || strPath[0] != '/')
    {
        zizWarningMessage(szRespondModule, __LINE__, "respond file path is not absolute: %s",
                          chReferenceStringT<char>(strPath).c_str());
        m_bWriteFailed = true;
        return;
    }
    if (!m_objFile.Open(strPath, FILE_MODE_WRITE | FILE_MODE_CREATE | FILE_TYPE_BINARY))
    {
        zizModuleTrace(4, "W:gsNetwork", "Fail open respond file %s",
                       chReferenceStringT<char>(strPath).c_str());
        m_bWriteFailed = true;
    }
}

void HttpFileRespond::onHttpBodyArrived(const char* pData, int nSize)
{
    if (respondType().first != 2)
        return;
    if (!m_objFile.IsFileOpened() || !m_objFile.Write(pData, 1, nSize))
        m_bWriteFailed = true;
}

void HttpFileRespond::onHttpBodyFinished()
{
    if (m_objFile.IsFileOpened() && !m_objFile.Flush())
        m_bWriteFailed = true;
    m_objFile.Close();
}
