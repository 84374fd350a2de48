#pragma once
// Searches of the store: a searcher is handed to one of the store's
// traversals, which offers it every element under the store lock; the
// searcher collects results and tells the traversal whether to stop.
#include "ChineseToMandarinLatin.h"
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
    // containSubKey(strText, key) through the key the running traversal
    // prepared (keyScope), or afresh outside a traversal.
    bool containKey(const chConstStringT<char>& strText) const;
    bool containKey(const pbString& strText) const;
    bool containKey(const dataContact& r) const;
    bool containKey(const dataConferenceContact& r) const;
    bool containKey(const dataCallLog& r) const;
    bool containKey(const dataConferenceLog& r) const;
    static bool matchKey(const dataContact& r, const chConstStringT<char>& strKey);
    static bool containSubText(const chConstStringT<char>& strText, const chConstStringT<char>& strSub, bool bCase);
    static unsigned short toT9Char(char c);
    static bool t9Match(const char* lpszText, const char* lpszKey);
    static bool containT9Key(const chConstStringT<char>& strText, const chConstStringT<char>& strKey);

    // The key every match of a traversal is made with (empty: none).
    virtual chConstStringT<char> searchKey() const { return chConstStringT<char>(); }

    // Prepares the searcher's key once for a traversal of the store (made
    // under the store lock, gone before it is let go).
    class keyScope
    {
    public:
        explicit keyScope(pbSearcher& searcher);
        ~keyScope();
        keyScope(const keyScope&) = delete;
        keyScope& operator=(const keyScope&) = delete;

    private:
        pbSearcher& m_searcher;
        subKeyMatcher m_matcher;
    };

protected:
    ~pbSearcher() = default;

private:
    const subKeyMatcher* m_pMatcher = nullptr;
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
    chConstStringT<char> searchKey() const override { return m_strKey; }
    // The results of this searcher's kind for a key that begins with this
    // key (under the store lock, the store unchanged since): the ones this
    // key finds too, in their order, appended to the results. A name or
    // number holding the longer key holds every beginning of it.
    void narrow(const PhoneBookDataArray& listWider);

    int m_nFlags;
    PhoneBookDataArray m_listResult;
    chConstStringT<char> m_strKey;
    chReferenceStringT<char> m_strMatchName;

protected:
    // Whether a result of a longer key's search is one of this key's.
    virtual bool keeps(const PhoneBookData& r) const;
};

class dialSearch : public contactSearch
{
public:
    dialSearch(const chConstStringT<char>& strKey, int nFlags) : contactSearch(strKey, nFlags) {}
    using contactSearch::match;
    bool match(const dataContact& r) override;

protected:
    bool keeps(const PhoneBookData& r) const override;
};

class calllogSearch : public pbSearcher
{
public:
    calllogSearch(int eType, const chConstStringT<char>& strKey) : m_strKey(strKey), m_eType(eType) {}
    using pbSearcher::match;
    bool match(const dataCallLog& r) override;
    bool match(const dataConferenceLog& r) override;
    chConstStringT<char> searchKey() const override { return m_strKey; }

    PhoneBookDataArray m_listResult;
    chConstStringT<char> m_strKey;
    int m_eType;
};
