#include "ChineseToMandarinLatin.h"

#include <algorithm>
#include <cstring>

#include <stdio.h>

#include <atomic>
#include <mutex>

#include "_chConvert.h"
#include "_chMsgObject.h"
#include "zizReport.h"
#include "zizTrace.h"

static int fetchPinyinWord(const char* lpszText, int n, unsigned short& c);

namespace
{
const char szModule[] = "UtilityLib/ChineseToMandarinLatin";

// Rows are 16-bit characters: a block reaching past them is not a block.
const int nLastCodeBound = 0x10000;

std::atomic<ChineseToMandarinLatin*> s_pInstance{nullptr};
std::atomic<uint64_t> s_uTableVersion{0};
int s_eSta_ChineseToMandarinLatin = 0;

std::mutex& createLock()
{
    static std::mutex s_lock;
    return s_lock;
}
std::mutex& releaseLock()
{
    static std::mutex s_lock;
    return s_lock;
}

// Appends the readings of one table line to the list (see the header).
void parseReadings(const char* p, ChineseToMandarinLatin::readingList& list)
{
    const char* pBegin = nullptr;
    for (; *p != 0; ++p)
    {
        const char c = *p;
        if (c == ',' || c == '\r' || c == '\n')
        {
            if (pBegin != nullptr && p > pBegin)
                list.emplace_back(pBegin, p);
            pBegin = nullptr;
            if (c != ',')
                return;
            continue;
        }
        if (pBegin == nullptr && c != ' ' && c != '\t')
            pBegin = p;
    }
}

char upperAscii(char c)
{
    return c >= 'a' && c <= 'z' ? char(c - 32) : c;
}

int towupperAscii(int c)
{
    return c >= 'a' && c <= 'z' ? c - 32 : c;
}

bool isAsciiLetter(unsigned short c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// How many bytes of the key's front one Chinese character takes by one of
// its readings: the shortest reading the key spells whole or that the key's
// end cuts short; 1 at once when a reading agrees in its initial only; 0
// for none.
// bFirstOnly: the first reading alone.
int compareWithPinyin(const ChineseToMandarinLatin::readingList* pReadings, const char* lpszKey,
                      int nKeyBytes, bool bFirstOnly = false)
{
    if (pReadings == nullptr)
        return 0;
    int nBest = 0;
    for (const std::string& r : *pReadings)
    {
        if (r.empty())
            continue;
        if (bFirstOnly && &r != &pReadings->front())
            break;
        const int nReading = (int)r.size();
        int n = 0;
        while (n < nReading && n < nKeyBytes && upperAscii(r[n]) == upperAscii(lpszKey[n]))
            ++n;
        const bool bMatched = n == nReading || n == nKeyBytes;
        if (!bMatched && n == 1)
            return 1;
        if (bMatched && (nBest == 0 || n < nBest))
            nBest = n;
    }
    return nBest;
}

struct unicodeStringInfo
{
    std::vector<unsigned short> m_strWide;
    std::vector<int> m_aOffset;
};

unicodeStringInfo fetchUnicodeInfo(const chConstStringT<char>& strText)
{
    unicodeStringInfo info;
    int nOffset = 0;
    while (nOffset < strText.length())
    {
        unsigned short c = 0;
        const int n = fetchPinyinWord(strText.c_ptr() + nOffset, strText.length() - nOffset, c);
        if (n == 0)
            break;
        info.m_strWide.push_back(c);
        info.m_aOffset.push_back(nOffset);
        nOffset += n;
    }
    return info;
}

// The attempts of the matcher: the first start position whose attempt
// consumes the whole key, with the end of the run it consumed; -1 for none.
// bPlain: no keypad digits, first readings only (containSubKeyPlainly).
template <class Lookup>
int matchSubKey(const unsigned short* name, int N, const chConstStringT<char>& strKey,
                const unicodeStringInfo& key, const Lookup& lookup, int* pEnd, bool bPlain = false)
{
    const int K = (int)key.m_strWide.size();
    for (int s = 0; s < N; ++s)
    {
        int i = s;
        int k = 0;
        bool bOk = true;
        while (bOk && i < N && k < K)
        {
            const unsigned short cName = name[i];
            const unsigned short cKey = key.m_strWide[k];
            if (!isChineseWord(cName))
            {
                if (isChineseWord(cKey))
                    bOk = false;
                else if (towupperAscii(cName) == towupperAscii(cKey) ||
                         (!bPlain && isAsciiLetter(cName) && toT9Char((char)cName) == cKey))
                    ++k;
                else
                    bOk = false;
            }
            else if (isChineseWord(cKey))
            {
                if (cKey == cName)
                    ++k;
                else
                    bOk = false;
            }
            else
            {
                const int nOffset = key.m_aOffset[k];
                const int m = compareWithPinyin(lookup(cName), strKey.c_ptr() + nOffset,
                                                strKey.length() - nOffset, bPlain);
                if (m <= 0)
                    bOk = false;
                else
                    k += m;
            }
            if (bOk)
                ++i;
        }
        if (bOk && k >= K)
        {
            *pEnd = i;
            return s;
        }
    }
    return -1;
}

void appendUTF8(std::string& str, unsigned short c)
{
    if (c < 0x80)
        str.push_back((char)c);
    else if (c < 0x800)
    {
        str.push_back((char)(0xC0 | (c >> 6)));
        str.push_back((char)(0x80 | (c & 0x3F)));
    }
    else
    {
        str.push_back((char)(0xE0 | (c >> 12)));
        str.push_back((char)(0x80 | ((c >> 6) & 0x3F)));
        str.push_back((char)(0x80 | (c & 0x3F)));
    }
}

// The matcher's view of the table: the live one, or none when the table was
// never made or is already released (Chinese characters then match only
// themselves).
template <class Fn> auto withTableOrNone(Fn&& fn)
{
    std::lock_guard<std::mutex> guard(releaseLock());
    ChineseToMandarinLatin* p = s_pInstance.load(std::memory_order_acquire);
    if (p != nullptr && s_eSta_ChineseToMandarinLatin == 1)
        return p->withTable(fn);
    return fn([](unsigned short) { return (const ChineseToMandarinLatin::readingList*)nullptr; });
}
} // namespace

ChineseToMandarinLatin* ChineseToMandarinLatin::getInstance()
{
    chASSERT_AT(szModule, s_eSta_ChineseToMandarinLatin != -1);
    if (ChineseToMandarinLatin* p = s_pInstance.load(std::memory_order_acquire))
        return p;
    std::lock_guard<std::mutex> guard(createLock());
    if (ChineseToMandarinLatin* p = s_pInstance.load(std::memory_order_acquire))
        return p;
    if (s_eSta_ChineseToMandarinLatin != 0)
        traceWrite(true, "[E:] re-enter ChineseToMandarinLatin::getInstance()");
    ChineseToMandarinLatin* pNew = new ChineseToMandarinLatin();
    s_eSta_ChineseToMandarinLatin = 1;
    s_pInstance.store(pNew, std::memory_order_release);
    static chExitMethodWrap s_wrapRelease(&ChineseToMandarinLatin::releaseInstance, &msgProcessExitList());
    return pNew;
}

void ChineseToMandarinLatin::releaseInstance()
{
    std::lock_guard<std::mutex> guard(releaseLock());
    ChineseToMandarinLatin* p = s_pInstance.load(std::memory_order_acquire);
    if (p == nullptr)
        return;
    if (s_eSta_ChineseToMandarinLatin != 1)
        traceWrite(true, "[E:] re-enter ChineseToMandarinLatin::releaseInstance()");
    s_eSta_ChineseToMandarinLatin = -1;
    s_pInstance.store(nullptr, std::memory_order_release);
    s_uTableVersion.fetch_add(1, std::memory_order_acq_rel);
    delete p;
}

uint64_t ChineseToMandarinLatin::tableVersion()
{
    return s_uTableVersion.load(std::memory_order_acquire);
}

bool ChineseToMandarinLatin::hasInstance()
{
    return s_pInstance.load(std::memory_order_acquire) != nullptr && s_eSta_ChineseToMandarinLatin == 1;
}

void ChineseToMandarinLatin::releaseInfo()
{
    std::lock_guard<std::mutex> loading(m_loadLock);
    m_bPending.store(false, std::memory_order_relaxed);
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_listInfo.clear();
    s_uTableVersion.fetch_add(1, std::memory_order_acq_rel);
}

void ChineseToMandarinLatin::load(const char* lpszPath)
{
    std::lock_guard<std::mutex> loading(m_loadLock);
    m_bPending.store(false, std::memory_order_relaxed);
    std::vector<PingYinInfo> listInfo = readTable(lpszPath);
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_listInfo = std::move(listInfo);
    s_uTableVersion.fetch_add(1, std::memory_order_acq_rel);
}

void ChineseToMandarinLatin::loadOnFirstUse(const char* lpszPath)
{
    std::lock_guard<std::mutex> loading(m_loadLock);
    // A null path reads as an unreadable file.
    m_strPendingPath = lpszPath != nullptr ? lpszPath : "";
    {
        std::unique_lock<std::shared_mutex> guard(m_lock);
        m_listInfo.clear();
    }
    m_bPending.store(true, std::memory_order_release);
    s_uTableVersion.fetch_add(1, std::memory_order_acq_rel);
}

void ChineseToMandarinLatin::loadPending() const
{
    if (!m_bPending.load(std::memory_order_acquire))
        return;
    std::lock_guard<std::mutex> loading(m_loadLock);
    if (!m_bPending.load(std::memory_order_relaxed))
        return;
    std::vector<PingYinInfo> listInfo = readTable(m_strPendingPath.c_str());
    std::unique_lock<std::shared_mutex> guard(m_lock);
    m_listInfo = std::move(listInfo);
    m_bPending.store(false, std::memory_order_release);
    s_uTableVersion.fetch_add(1, std::memory_order_acq_rel);
}

std::vector<ChineseToMandarinLatin::PingYinInfo> ChineseToMandarinLatin::readTable(const char* lpszPath)
{
    std::vector<PingYinInfo> listInfo;
    FILE* f = lpszPath != nullptr ? fopen(lpszPath, "r") : nullptr;
    if (f != nullptr)
    {
        char szLine[128];
        while (fgets(szLine, sizeof(szLine), f) != nullptr)
        {
            unsigned int uFirst = 0;
            unsigned int uLast = 0;
            if (sscanf(szLine, "[%x-%x]", &uFirst, &uLast) != 2 || uLast <= uFirst || uLast > (unsigned)nLastCodeBound)
                continue;
            PingYinInfo info;
            info.m_nFirstCode = (int)uFirst;
            info.m_nLastCode = (int)uLast;
            info.m_aReadings.resize(uLast - uFirst);
            for (size_t i = 0; i < info.m_aReadings.size() && fgets(szLine, sizeof(szLine), f) != nullptr; ++i)
                parseReadings(szLine, info.m_aReadings[i]);
            listInfo.push_back(std::move(info));
        }
        fclose(f);
    }
    return listInfo;
}

const ChineseToMandarinLatin::readingList* ChineseToMandarinLatin::find(unsigned short c) const
{
    for (const PingYinInfo& info : m_listInfo)
        if (info.m_nFirstCode <= c && c < info.m_nLastCode)
            return &info.m_aReadings[c - info.m_nFirstCode];
    return nullptr;
}

ChineseToMandarinLatin::readingList ChineseToMandarinLatin::toMandarinLatin(unsigned short c) const
{
    loadPending();
    std::shared_lock<std::shared_mutex> guard(m_lock);
    const readingList* p = find(c);
    return p != nullptr ? *p : readingList();
}

chReferenceStringT<char> ChineseToMandarinLatin::toMandarinLatin(const chConstStringT<char>& strText,
                                                                 bool bInitials) const
{
    loadPending();
    std::shared_lock<std::shared_mutex> guard(m_lock);
    std::string strOut;
    const char* p = strText.c_ptr();
    int nLeft = strText.length();
    while (nLeft > 0)
    {
        unsigned short c = 0;
        const int n = fetchPinyinWord(p, nLeft, c);
        if (n == 0)
        {
            strOut.push_back(*p);
            ++p;
            --nLeft;
            continue;
        }
        const readingList* pReadings = find(c);
        if (pReadings != nullptr && !pReadings->empty())
        {
            if (bInitials)
                strOut.push_back(pReadings->front()[0]);
            else
                strOut += pReadings->front();
        }
        else
            strOut.append(p, n);
        p += n;
        nLeft -= n;
    }
    return chReferenceStringT<char>(strOut.c_str(), (int)strOut.size());
}

void initChineseToMandarinLatin(const char* lpszPath)
{
    ChineseToMandarinLatin::getInstance()->loadOnFirstUse(lpszPath);
}

chReferenceStringT<char> toMandarinLatin(const chConstStringT<char>& strText, bool bInitials)
{
    return ChineseToMandarinLatin::getInstance()->toMandarinLatin(strText, bInitials);
}

bool isChineseWord(unsigned short c)
{
    return c >= 0x4E00 && c <= 0x9FA5;
}

// Decodes the first character (1 to 3 bytes); 0 for an empty text or one
// that does not begin with a whole 1- to 3-byte sequence (unlike the base
// library's decoder, which gives '?').
static int fetchPinyinWord(const char* lpszText, int n, unsigned short& c)
{
    const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszText);
    if (n <= 0)
        return 0;
    if (p[0] < 0x80)
    {
        c = p[0];
        return 1;
    }
    if (p[0] >= 0xC0 && p[0] <= 0xDF && n >= 2)
    {
        c = (unsigned short)(((p[0] & 0x1F) << 6) | (p[1] & 0x3F));
        return 2;
    }
    if (p[0] >= 0xE0 && p[0] <= 0xEF && n >= 3)
    {
        c = (unsigned short)(((p[0] & 0x0F) << 12) | ((p[1] & 0x3F) << 6) | (p[2] & 0x3F));
        return 3;
    }
    return 0;
}

unsigned short toT9Char(char c)
{
    static const char szDigits[] = "22233344455566677778889999";
    if (c >= 'a' && c <= 'z')
        return (unsigned short)szDigits[c - 'a'];
    if (c >= 'A' && c <= 'Z')
        return (unsigned short)szDigits[c - 'A'];
    return (unsigned short)(unsigned char)c;
}

// A search key is text: one holding a zero byte (typed or pasted bytes, a
// peer's) is refused, it matches nothing.
static bool isTextKey(const chConstStringT<char>& strKey)
{
    return strKey.length() <= 0 || std::memchr(strKey.c_ptr(), 0, (size_t)strKey.length()) == nullptr;
}

// containSubKey's answer, or containSubKeyPlainly's when bPlain.
static bool matchesName(const chConstStringT<char>& strName, const chConstStringT<char>& strKey, bool bPlain)
{
    if (!isTextKey(strKey))
        return false;
    const chReferenceStringT<unsigned short> strWide = chUTF82W(strName);
    return withTableOrNone(
        [&](const auto& lookup)
        {
            int nEnd = 0;
            return matchSubKey(strWide.c_str(), strWide.length(), strKey, fetchUnicodeInfo(strKey), lookup,
                               &nEnd, bPlain) >= 0;
        });
}

bool containSubKey(const chConstStringT<char>& strName, const chConstStringT<char>& strKey, bool)
{
    return matchesName(strName, strKey, false);
}

bool containSubKeyPlainly(const chConstStringT<char>& strName, const chConstStringT<char>& strKey)
{
    return matchesName(strName, strKey, true);
}

chReferenceStringT<char> getMatchSubKey(const chConstStringT<char>& strName, const chConstStringT<char>& strKey,
                                        bool)
{
    if (!isTextKey(strKey))
        return chReferenceStringT<char>();
    const chReferenceStringT<unsigned short> strWide = chUTF82W(strName);
    return withTableOrNone(
        [&](const auto& lookup)
        {
            int nEnd = 0;
            const int s = matchSubKey(strWide.c_str(), strWide.length(), strKey, fetchUnicodeInfo(strKey),
                                      lookup, &nEnd);
            if (s < 0 || nEnd <= s)
                return chReferenceStringT<char>();
            std::string strRun;
            for (int i = s; i < nEnd; ++i)
                appendUTF8(strRun, strWide.c_str()[i]);
            return chReferenceStringT<char>(strRun.c_str(), (int)strRun.size());
        });
}

// ---------------------------------------------------------------- subKeyMatcher

struct subKeyMatcher::state
{
    bool bTextKey = false;
    std::string strKey;
    chConstStringT<char> viewKey;
    unicodeStringInfo key;
    // The table's locks, as withTableOrNone takes them: the instance first.
    std::unique_lock<std::mutex> release;
    const ChineseToMandarinLatin* pTable = nullptr;
    std::shared_lock<std::shared_mutex> table;
    // The name being matched, decoded as chUTF82W does (reused).
    mutable std::vector<unsigned short> wide;
};

subKeyMatcher::subKeyMatcher(const chConstStringT<char>& strKey) : m_p(std::make_unique<state>())
{
    m_p->bTextKey = isTextKey(strKey);
    m_p->strKey.assign(strKey.c_ptr(), (size_t)std::max(0, strKey.length()));
    // A key that is not text matches nothing and is not decoded.
    if (m_p->bTextKey && !m_p->strKey.empty())
        m_p->viewKey = chConstStringT<char>(m_p->strKey.c_str(), (int)m_p->strKey.size());
    m_p->key = fetchUnicodeInfo(m_p->viewKey);
    m_p->release = std::unique_lock<std::mutex>(releaseLock());
    ChineseToMandarinLatin* p = s_pInstance.load(std::memory_order_acquire);
    if (p != nullptr && s_eSta_ChineseToMandarinLatin == 1)
    {
        p->loadPending();
        m_p->table = std::shared_lock<std::shared_mutex>(p->m_lock);
        m_p->pTable = p;
    }
}

subKeyMatcher::~subKeyMatcher() = default;

bool subKeyMatcher::contains(const chConstStringT<char>& strName) const
{
    return contains(strName.c_ptr(), strName.length());
}

bool subKeyMatcher::contains(const char* lpszName, int nLength) const
{
    if (!m_p->bTextKey)
        return false;
    // Decoded as chUTF82W does (fetchWordFromUTF8, zero units dropped).
    std::vector<unsigned short>& wide = m_p->wide;
    wide.clear();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(lpszName);
    for (int nLeft = std::max(0, nLength); nLeft > 0;)
    {
        unsigned short word = '?';
        int n = 1;
        if (p[0] < 0x80)
            word = p[0];
        else if ((p[0] & 0xE0) == 0xC0 && nLeft > 1)
        {
            word = (unsigned short)((p[0] & 0x1F) << 6 | (p[1] & 0x3F));
            n = 2;
        }
        else if ((p[0] & 0xF0) == 0xE0 && nLeft > 2)
        {
            word = (unsigned short)((p[0] & 0x0F) << 12 | (p[1] & 0x3F) << 6 | (p[2] & 0x3F));
            n = 3;
        }
        if (word != 0)
            wide.push_back(word);
        p += n;
        nLeft -= n;
    }
    int nEnd = 0;
    const ChineseToMandarinLatin* pTable = m_p->pTable;
    if (pTable == nullptr)
        return matchSubKey(
                   wide.data(), (int)wide.size(), m_p->viewKey, m_p->key,
                   [](unsigned short) { return (const ChineseToMandarinLatin::readingList*)nullptr; },
                   &nEnd) >= 0;
    return matchSubKey(
               wide.data(), (int)wide.size(), m_p->viewKey, m_p->key,
               [pTable](unsigned short c) { return pTable->find(c); }, &nEnd) >= 0;
}
