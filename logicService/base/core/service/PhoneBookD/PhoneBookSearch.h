#pragma once
// Searches of the store: a searcher is handed to one of the store's
// traversals, which offers it every element under the store lock; the
// searcher collects results and tells the traversal whether to stop.
#include "PhoneBookData.h"

class pbSearcher
{
public:
    // Dispatches by kind; true stops the traversal.
    virtual bool match(const dataPhoneBook& e);
    virtual bool matchKey(const dataPhoneBook& e);
    virtual bool match(const dataContact&) { return true; }
    virtual bool matchKey(const dataContact&) { return true; }
    virtual bool match(const dataConferenceContact&) { return true; }
    virtual bool match(const dataCallLog&) { return true; }
    virtual bool match(const dataConferenceLog&) { return true; }

    static bool containSubKey(const chConstStringT<char>& strText, const chConstStringT<char>& strKey);
    static bool containKey(const dataContact& r, const chConstStringT<char>& strKey);
    static bool containKey(const dataConferenceContact& r, const chConstStringT<char>& strKey);
    static bool containKey(const dataCallLog& r, const chConstStringT<char>& strKey);
    static bool containKey(const dataConferenceLog& r, const chConstStringT<char>& strKey);
    static bool matchKey(const dataContact& r, const chConstStringT<char>& strKey);
    static bool containSubText(const chConstStringT<char>& strText, const chConstStringT<char>& strSub, bool bCase);
    static unsigned short toT9Char(char c);
    static bool t9Match(const char* lpszText, const char* lpszKey);
    static bool containT9Key(const chConstStringT<char>& strText, const chConstStringT<char>& strKey);

protected:
    ~pbSearcher() = default;
};

bool contain(const PhoneBookDataArray& results, const dataCallLog& r);
bool contain(const PhoneBookDataArray& results, const dataConferenceLog& r);

class contactSearch : public pbSearcher
{
public:
    contactSearch(const chConstStringT<char>& strKey, int nFlags) : m_nFlags(nFlags), m_strKey(strKey) {}
    using pbSearcher::match;
    using pbSearcher::matchKey;
    bool match(const dataContact& r) override;
    bool matchKey(const dataContact& r) override;
    bool match(const dataConferenceContact& r) override;
    bool match(const dataCallLog& r) override;
    bool match(const dataConferenceLog& r) override;

    int m_nFlags;
    PhoneBookDataArray m_listResult;
    chConstStringT<char> m_strKey;
    chReferenceStringT<char> m_strMatchName;
};

class dialSearch : public contactSearch
{
public:
    dialSearch(const chConstStringT<char>& strKey, int nFlags) : contactSearch(strKey, nFlags) {}
    using contactSearch::match;
    bool match(const dataContact& r) override;
};

class calllogSearch : public pbSearcher
{
public:
    calllogSearch(int eType, const chConstStringT<char>& strKey) : m_strKey(strKey), m_eType(eType) {}
    using pbSearcher::match;
    bool match(const dataCallLog& r) override;
    bool match(const dataConferenceLog& r) override;

    PhoneBookDataArray m_listResult;
    chConstStringT<char> m_strKey;
    int m_eType;
};
