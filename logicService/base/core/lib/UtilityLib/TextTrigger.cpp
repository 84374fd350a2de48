#include "TextMethod.h"

#include <cstring>

int textTrigger::ReadBytes(chFileStdio& file, int nCount)
{
    if (nCount <= 0)
        return 0;
    const int nOld = m_aBuffer.size();
    m_aBuffer.resize(nOld + nCount);
    if (m_aBuffer.size() != nOld + nCount)
        return 0;
    const int nRead = file.Read(m_aBuffer.data() + nOld, 1, nCount);
    const int nKept = nRead > 0 ? nRead : 0;
    m_aBuffer.resize(nOld + nKept);
    return nKept;
}

chReferenceStringT<char> textTrigger::ReadText(chFileStdio& file, int nCount)
{
    if (nCount <= 0)
        return chReferenceStringT<char>();
    const int nBuffered = m_aBuffer.size();
    const char* pData = reinterpret_cast<const char*>(m_aBuffer.data());
    const int nTake = nBuffered < nCount ? nBuffered : nCount;
    const void* pNul = nTake > 0 ? memchr(pData, 0, static_cast<size_t>(nTake)) : nullptr;
    const int nText = pNul ? static_cast<int>(static_cast<const char*>(pNul) - pData) : nTake;
    chReferenceStringT<char> strText(pData, nText);
    if (pNul || nBuffered >= nCount)
        return strText;
    // Fewer bytes buffered than asked for: refill from the file.
    m_aBuffer.clear();
    const int nRead = ReadBytes(file, nCount - nBuffered);
    if (nRead > 0)
    {
        const char* pMore = reinterpret_cast<const char*>(m_aBuffer.data());
        const void* pMoreNul = memchr(pMore, 0, static_cast<size_t>(nRead));
        strText.append(pMore, pMoreNul ? static_cast<int>(static_cast<const char*>(pMoreNul) - pMore) : nRead);
    }
    return strText;
}

bool textTrigger::TriggerText(const chConstStringT<char>& strKey)
{
    const int nKey = strKey.length();
    const int nBuffered = m_aBuffer.size();
    if (nBuffered < nKey)
        return false;
    const unsigned char* pData = m_aBuffer.data();
    if (nKey == 0)
        return true;
    const void* pFound = memmem(pData, static_cast<size_t>(nBuffered), strKey.c_ptr(), static_cast<size_t>(nKey));
    if (pFound)
    {
        const int iFound = static_cast<int>(static_cast<const unsigned char*>(pFound) - pData);
        m_aBuffer.erase(0, iFound + nKey);
        return true;
    }
    if (nBuffered > nKey - 1)
        m_aBuffer.erase(0, nBuffered - (nKey - 1));
    return false;
}
