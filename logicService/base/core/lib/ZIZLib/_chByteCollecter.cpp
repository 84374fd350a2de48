// Argument serialisation: the collector, the brusher and the per-type functions
// of scalars, texts and rectangles.
#include "_chByteCollecter.h"

#include <cstring>

#include "zizReport.h"

namespace
{
const char s_szHeader[] = "base/core/lib/ZIZLib/_ZIZSoapObject";
const char s_szBoundReason[] = "m_pDataBegin <= m_pDataEnd";
const char s_szLengthReason[] = "len >= 0 && len <= 2 * 1024 * 1024";

// The bounds of the brusher reading on this thread; null outside a read.
thread_local chByteReadBound* t_pReadBound = NULL;

template <class T> unsigned char* writeRaw(unsigned char* pOut, const T& value)
{
    memcpy(pOut, &value, sizeof(T));
    return pOut + sizeof(T);
}

// Reads sizeof(T) raw bytes; on a broken buffer the value becomes 0.
template <class T> const unsigned char* readRaw(const unsigned char* pIn, T& value)
{
    if (!zizByteReadable(pIn, sizeof(T)))
    {
        value = T();
        return pIn;
    }
    memcpy(&value, pIn, sizeof(T));
    return pIn + sizeof(T);
}

unsigned char* writeText(unsigned char* pOut, const char* lpszText, int nLength)
{
    pOut = writeRaw(pOut, nLength);
    if (nLength > 0)
    {
        memcpy(pOut, lpszText, nLength);
        pOut += nLength;
    }
    return pOut;
}

} // namespace

bool zizByteReadable(const unsigned char* pIn, int nBytes)
{
    chByteReadBound* pBound = t_pReadBound;
    if (pBound == NULL)
        return true;
    if (pBound->lpszReason != NULL)
        return false;
    if (nBytes < 0 || pIn == NULL || pIn > pBound->pEnd || pBound->pEnd - pIn < nBytes)
    {
        pBound->lpszReason = s_szBoundReason;
        return false;
    }
    return true;
}

bool zizByteReadBroken()
{
    const chByteReadBound* pBound = t_pReadBound;
    return pBound != NULL && pBound->lpszReason != NULL;
}

void zizByteReadFail(const char* lpszReason)
{
    chByteReadBound* pBound = t_pReadBound;
    if (pBound == NULL)
        zizErrorMessage(s_szHeader, __LINE__, "%s", lpszReason);
    else if (pBound->lpszReason == NULL)
        pBound->lpszReason = lpszReason;
}

// ---- scalars ------------------------------------------------------------------------

int byteof(const int&)
{
    return 4;
}
int byteof(const unsigned int&)
{
    return 4;
}
int byteof(const bool&)
{
    return 1;
}
int byteof(const char&)
{
    return 1;
}
int byteof(const unsigned long&)
{
    return 8;
}
int byteof(const double&)
{
    return 8;
}

unsigned char* Object2Byte(unsigned char* pOut, const int& value)
{
    return writeRaw(pOut, value);
}
unsigned char* Object2Byte(unsigned char* pOut, const unsigned int& value)
{
    return writeRaw(pOut, value);
}
unsigned char* Object2Byte(unsigned char* pOut, const bool& value)
{
    *pOut = value ? 1 : 0;
    return pOut + 1;
}
unsigned char* Object2Byte(unsigned char* pOut, const char& value)
{
    return writeRaw(pOut, value);
}
unsigned char* Object2Byte(unsigned char* pOut, const unsigned long& value)
{
    return writeRaw(pOut, value);
}
unsigned char* Object2Byte(unsigned char* pOut, const double& value)
{
    return writeRaw(pOut, value);
}

const unsigned char* Byte2Object(const unsigned char* pIn, int& value)
{
    return readRaw(pIn, value);
}
const unsigned char* Byte2Object(const unsigned char* pIn, unsigned int& value)
{
    return readRaw(pIn, value);
}
const unsigned char* Byte2Object(const unsigned char* pIn, bool& value)
{
    // Any byte other than 0 reads as true: no invalid bool is ever made.
    unsigned char nByte = 0;
    pIn = readRaw(pIn, nByte);
    value = nByte != 0;
    return pIn;
}
const unsigned char* Byte2Object(const unsigned char* pIn, char& value)
{
    return readRaw(pIn, value);
}
const unsigned char* Byte2Object(const unsigned char* pIn, unsigned long& value)
{
    return readRaw(pIn, value);
}
const unsigned char* Byte2Object(const unsigned char* pIn, double& value)
{
    return readRaw(pIn, value);
}

// ---- texts ------------------------------------------------------------------------------

int byteof(const chConstStringT<char>& str)
{
    return 4 + (str.length() > 0 ? str.length() : 0);
}

int byteof(const chReferenceStringT<char>& str)
{
    return 4 + str.length();
}

unsigned char* Object2Byte(unsigned char* pOut, const chConstStringT<char>& str)
{
    return writeText(pOut, str.c_ptr(), str.length() > 0 ? str.length() : 0);
}

unsigned char* Object2Byte(unsigned char* pOut, const chReferenceStringT<char>& str)
{
    return writeText(pOut, str.c_str(), str.length());
}

const unsigned char* Byte2Object(const unsigned char* pIn, chReferenceStringT<char>& str)
{
    int len = 0;
    const unsigned char* pText = readRaw(pIn, len);
    str.Clear();
    if (zizByteReadBroken())
        return pIn;
    if (!(len >= 0 && len <= ZIZ_BYTE_TEXT_LIMIT))
    {
        zizByteReadFail(s_szLengthReason);
        return pIn;
    }
    if (len == 0)
        return pText;
    if (!zizByteReadable(pText, len))
        return pIn;
    str.CopyTextFrom(reinterpret_cast<const char*>(pText), len);
    return pText + len;
}

// ---- rectangles -----------------------------------------------------------------------------

int byteof(const chRect&)
{
    return 16;
}

unsigned char* Object2Byte(unsigned char* pOut, const chRect& rect)
{
    pOut = writeRaw(pOut, rect.left);
    pOut = writeRaw(pOut, rect.top);
    pOut = writeRaw(pOut, rect.right);
    return writeRaw(pOut, rect.bottom);
}

const unsigned char* Byte2Object(const unsigned char* pIn, chRect& rect)
{
    pIn = readRaw(pIn, rect.left);
    pIn = readRaw(pIn, rect.top);
    pIn = readRaw(pIn, rect.right);
    return readRaw(pIn, rect.bottom);
}

// ---- the writer ----------------------------------------------------------------------------

chByteCollecter::chByteCollecter(int nSize)
    : m_pOwnBuffer(NULL), m_pCallerBuffer(NULL), m_pDataBegin(NULL), m_pDataEnd(NULL)
{
    chASSERT_AT(s_szHeader, nSize >= 0);
    if (nSize > 0)
    {
        m_pOwnBuffer = static_cast<unsigned char*>(alloc(nSize));
        chASSERT_AT(s_szHeader, m_pOwnBuffer != NULL);
    }
    m_pDataBegin = m_pOwnBuffer;
    m_pDataEnd = m_pOwnBuffer + nSize;
}

chByteCollecter::chByteCollecter(void* pData, int nSize)
    : m_pOwnBuffer(NULL), m_pCallerBuffer(static_cast<unsigned char*>(pData)), m_pDataBegin(NULL), m_pDataEnd(NULL)
{
    chASSERT_AT(s_szHeader, pData != NULL);
    chASSERT_AT(s_szHeader, nSize >= 0);
    m_pDataBegin = m_pCallerBuffer;
    m_pDataEnd = m_pCallerBuffer + nSize;
}

chByteCollecter::~chByteCollecter()
{
    if (m_pOwnBuffer != NULL)
        free(m_pOwnBuffer);
}

void chByteCollecter::checkRoom(int nBytes) const
{
    // Written this way so that no pointer is ever formed beyond the buffer.
    chASSERT_SAYS(s_szHeader, nBytes >= 0 && m_pDataEnd - m_pDataBegin >= nBytes, "m_pDataBegin <= m_pDataEnd");
}

const chByteCollecter& chByteCollecter::append(const void* pData, int nBytes) const
{
    if (nBytes <= 0)
        return *this;
    checkRoom(nBytes);
    memcpy(m_pDataBegin, pData, nBytes);
    m_pDataBegin += nBytes;
    return *this;
}

const unsigned char* chByteCollecter::data() const
{
    return m_pOwnBuffer != NULL ? m_pOwnBuffer : m_pCallerBuffer;
}

int chByteCollecter::size() const
{
    const unsigned char* pStart = data();
    return pStart == NULL ? 0 : static_cast<int>(m_pDataBegin - pStart);
}

// ---- the reader ----------------------------------------------------------------------------

chByteBrusher::chByteBrusher(const void* pData, int nSize)
    : m_pDataBegin(static_cast<const unsigned char*>(pData)), m_pDataEnd(static_cast<const unsigned char*>(pData)),
      m_bBroken(false)
{
    if (nSize < 0 || (pData == NULL && nSize != 0))
    {
        zizWarningMessage(s_szHeader, __LINE__, "broken buffer: %d bytes at %p", nSize, pData);
        m_bBroken = true;
        return;
    }
    m_pDataEnd = m_pDataBegin + nSize;
}

chByteBrusher::readScope::readScope(const chByteBrusher& owner) : m_owner(owner)
{
    m_bound.pEnd = owner.m_pDataEnd;
    m_bound.lpszReason = owner.m_bBroken ? s_szBoundReason : NULL;
    m_bound.pPrevious = t_pReadBound;
    t_pReadBound = &m_bound;
}

chByteBrusher::readScope::~readScope()
{
    t_pReadBound = m_bound.pPrevious;
    if (m_bound.lpszReason != NULL && !m_owner.m_bBroken)
    {
        // Reported once per buffer; the caller learns it through isBroken().
        zizWarningMessage(s_szHeader, __LINE__, "broken buffer: %s", m_bound.lpszReason);
        m_owner.m_bBroken = true;
    }
    if (m_owner.m_bBroken)
        m_owner.m_pDataBegin = m_owner.m_pDataEnd;
}
