#include "PhoneBookSearch.h"

#include "ChineseToMandarinLatin.h"
#include "_chStringCompare.h"
#include "zizReport.h"

namespace
{
const char szModule[] = "PhoneBookD/PhoneBookSearch";

chConstStringT<char> view(const pbString& str)
{
    return chConstStringT<char>(str);
}

PhoneBookData& append(PhoneBookDataArray& list)
{
    return *list.alloc_push_back();
}
} // namespace

bool pbSearcher::match(const dataPhoneBook& e)
{
    switch (e.m_eType)
    {
    case PBDT_CALLLOG: return match(*e.toCallLog());
    case PBDT_CONFERENCE_LOG: return match(*e.toConferenceLog());
    case PBDT_CONTACT: return match(*e.toContact());
    case PBDT_CONFERENCE: return match(*e.toConferenceContact());
    default: chASSERT_SAYS(szModule, false, "FALSE"); return true;
    }
}

bool pbSearcher::matchKey(const dataPhoneBook& e)
{
    const dataContact* p = e.toContact();
    return p != nullptr && matchKey(*p);
}

bool pbSearcher::containSubKey(const chConstStringT<char>& strText, const chConstStringT<char>& strKey)
{
    return ::containSubKey(strText, strKey, true);
}

pbSearcher::keyScope::keyScope(pbSearcher& searcher) : m_searcher(searcher), m_matcher(searcher.searchKey())
{
    m_searcher.m_pMatcher = &m_matcher;
}

pbSearcher::keyScope::~keyScope()
{
    m_searcher.m_pMatcher = nullptr;
}

bool pbSearcher::containKey(const chConstStringT<char>& strText) const
{
    return m_pMatcher != nullptr ? m_pMatcher->contains(strText) : containSubKey(strText, searchKey());
}

bool pbSearcher::containKey(const pbString& strText) const
{
    return m_pMatcher != nullptr ? m_pMatcher->contains(strText.c_str(), strText.length())
                                 : containSubKey(view(strText), searchKey());
}

bool pbSearcher::containKey(const dataContact& r) const
{
    if (containKey(r.m_strDisplayName))
        return true;
    for (auto it = r.m_listNumber.begin(); it.hasData(); ++it)
        if (containKey((*it).value))
            return true;
    return false;
}

bool pbSearcher::containKey(const dataConferenceContact& r) const
{
    return containKey(r.m_strDisplayName);
}

bool pbSearcher::containKey(const dataCallLog& r) const
{
    const dataContact* pContact = r.getContact();
    const pbString& strName = pContact != nullptr ? pContact->m_strDisplayName : r.m_strName;
    return containKey(strName) || containKey(r.m_strNumber);
}

bool pbSearcher::containKey(const dataConferenceLog& r) const
{
    return containKey(chConstStringT<char>(r.getDisplayName()));
}

bool pbSearcher::matchKey(const dataContact& r, const chConstStringT<char>& strKey)
{
    return r.containNumber(strKey);
}

bool pbSearcher::containSubText(const chConstStringT<char>& strText, const chConstStringT<char>& strSub, bool bCase)
{
    const int nLen = strSub.length();
    chASSERT_AT(szModule, nLen > 0);
    for (int i = 0; i + nLen <= strText.length(); ++i)
    {
        const int n = bCase ? uCTextHelper<char, true>::strncmp(strText.c_ptr() + i, strSub.c_ptr(), nLen)
                            : uCTextHelper<char, false>::strncmp(strText.c_ptr() + i, strSub.c_ptr(), nLen);
        if (n == 0)
            return true;
    }
    return false;
}

unsigned short pbSearcher::toT9Char(char c)
{
    return ::toT9Char(c);
}

bool pbSearcher::t9Match(const char* lpszText, const char* lpszKey)
{
    for (int i = 0; lpszKey[i] != 0; ++i)
    {
        const char t = lpszText[i];
        const char k = lpszKey[i];
        const char tu = (t >= 'a' && t <= 'z') ? char(t - 32) : t;
        const char ku = (k >= 'a' && k <= 'z') ? char(k - 32) : k;
        if (tu != ku && (unsigned short)(unsigned char)k != toT9Char(t))
            return false;
    }
    return true;
}

bool pbSearcher::containT9Key(const chConstStringT<char>& strText, const chConstStringT<char>& strKey)
{
    if (strKey.empty())
        return true;
    const chReferenceStringT<char> strT(strText.c_ptr(), strText.length());
    const chReferenceStringT<char> strK(strKey.c_ptr(), strKey.length());
    for (int i = 0; i + strKey.length() <= strText.length(); ++i)
        if (t9Match(strT.c_str() + i, strK.c_str()))
            return true;
    return false;
}

bool contain(const PhoneBookDataArray& results, const dataCallLog& r)
{
    for (int i = 0; i < results.size(); ++i)
        if (const dataCallLog* p = results[i].toCallLog())
            if (*p == r)
                return true;
    return false;
}

bool contain(const PhoneBookDataArray& results, const dataConferenceLog& r)
{
    for (int i = 0; i < results.size(); ++i)
        if (const dataConferenceLog* p = results[i].toConferenceLog())
            if (*p == r)
                return true;
    return false;
}

// ---------------------------------------------------------------- contactSearch

bool contactSearch::match(const dataContact& r)
{
    if ((m_nFlags & PBDT_CONTACT) && (m_strKey.empty() || containKey(r)))
        append(m_listResult) = r;
    return false;
}

bool contactSearch::matchKey(const dataContact& r)
{
    if ((m_nFlags & PBDT_CONTACT) && pbSearcher::matchKey(r, m_strKey))
    {
        m_strMatchName = chReferenceStringT<char>(r.m_strDisplayName.c_str(), r.m_strDisplayName.length());
        return true;
    }
    return false;
}

bool contactSearch::match(const dataConferenceContact& r)
{
    if ((m_nFlags & PBDT_CONFERENCE) && (m_strKey.empty() || containKey(r)))
        append(m_listResult) = r;
    return false;
}

bool contactSearch::match(const dataCallLog& r)
{
    if ((m_nFlags & PBDT_CALLLOG) && (m_strKey.empty() || containKey(r)) && !contain(m_listResult, r))
        append(m_listResult) = r;
    return false;
}

bool contactSearch::match(const dataConferenceLog& r)
{
    if ((m_nFlags & PBDT_CONFERENCE_LOG) && (m_strKey.empty() || containKey(r)) && !contain(m_listResult, r))
        append(m_listResult) = r;
    return false;
}

void contactSearch::narrow(const PhoneBookDataArray& listWider)
{
    const keyScope key(*this);
    for (int i = 0; i < listWider.size(); ++i)
        if (m_strKey.empty() || keeps(listWider[i]))
            append(m_listResult) = listWider[i];
}

bool contactSearch::keeps(const PhoneBookData& r) const
{
    if (const dataContact* p = r.toContact())
        return (m_nFlags & PBDT_CONTACT) && containKey(*p);
    if (const dataConferenceContact* p = r.toConferenceContact())
        return (m_nFlags & PBDT_CONFERENCE) && containKey(*p);
    return false;
}

bool dialSearch::keeps(const PhoneBookData& r) const
{
    const dataContact* p = r.toContact();
    return p != nullptr && (m_nFlags & PBDT_CONTACT) &&
           (containKey(p->m_strDisplayName) || containKey(chConstStringT<char>(r.m_strUserNumber)));
}

bool dialSearch::match(const dataContact& r)
{
    if (!(m_nFlags & PBDT_CONTACT))
        return false;
    const bool bAll = m_strKey.empty() || containKey(r.m_strDisplayName);
    for (auto it = r.m_listNumber.begin(); it.hasData(); ++it)
    {
        const pbString& strNumber = (*it).value;
        if (!bAll && !containKey(strNumber))
            continue;
        PhoneBookData& result = append(m_listResult);
        result = r;
        result.m_strUserName = chReferenceStringT<char>(r.m_strDisplayName.c_str(), r.m_strDisplayName.length());
        result.m_strUserNumber = chReferenceStringT<char>(strNumber.c_str(), strNumber.length());
    }
    return false;
}

// ---------------------------------------------------------------- calllogSearch

bool calllogSearch::match(const dataCallLog& r)
{
    if ((m_eType & r.m_eType) == r.m_eType && (m_strKey.empty() || containKey(r)))
        append(m_listResult) = r;
    return false;
}

bool calllogSearch::match(const dataConferenceLog& r)
{
    if (((m_eType & CLT_CONFERENCE) || m_eType == CLT_DIALED) && (m_strKey.empty() || containKey(r)))
        append(m_listResult) = r;
    return false;
}
