// The searchers over a small phone book, and the merged dialer search with
// its configured order.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <sstream>

#include "ChineseToMandarinLatin.h"
#include "PhoneBookSearch.h"
#include "pb_fixture.h"
#include "test_table.h"

using namespace pbTest;

namespace
{
// "name/number" of each result, in order.
std::vector<std::string> describe(const PhoneBookDataArray& results)
{
    std::vector<std::string> list;
    pbAutoLock lock;
    for (int i = 0; i < results.size(); ++i)
    {
        const PhoneBookData& r = results[i];
        std::string str = std::to_string(r.m_eType) + ":";
        if (const dataContact* p = r.toContact())
            str += text(p->m_strDisplayName);
        else if (const dataCallLog* p = r.toCallLog())
            str += text(p->m_strNumber);
        else if (const dataConferenceContact* p = r.toConferenceContact())
            str += text(p->m_strDisplayName);
        else if (const dataConferenceLog* p = r.toConferenceLog())
            str += p->getDisplayName().c_str();
        if (!r.m_strUserNumber.empty())
            str += std::string("/") + r.m_strUserNumber.c_str();
        list.push_back(str);
    }
    return list;
}

class pbSearchTest : public pbStoreTest
{
protected:
    void SetUp() override
    {
        pbStoreTest::SetUp();
        ASSERT_NE(pb_addContact(contact("Anna", {"100", "200"})), nullptr);
        ASSERT_NE(pb_addContact(contact("Bob Anna", {"300"})), nullptr);
        ASSERT_NE(pb_addContact(contact("\xE5\xBC\xA0\xE4\xB8\x89", {"12345"})), nullptr);
        ASSERT_NE(pb_addConferenceContact(conference("Team", {"100", "300"})), nullptr);
        ConferenceLogData conf;
        conf.m_listNumber = conference("", {"300", "100"}).m_listNumber;
        ASSERT_NE(pb_addConferenceLog(conf), nullptr);
        ASSERT_NE(pb_addCallLog(callLog(CLT_MISSED, "100", "someone")), nullptr);
        ASSERT_NE(pb_addCallLog(callLog(CLT_RECEIVED, "200")), nullptr);
        ASSERT_NE(pb_addCallLog(callLog(CLT_DIALED, "100")), nullptr);
    }
};

TEST_F(pbSearchTest, searchesByKind)
{
    typedef std::vector<std::string> rows;
    struct Case
    {
        const char* lpszWhat;
        PhoneBookDataArray (*fn)(const chConstStringT<char>&);
        const char* lpszKey;
        rows expected;
    };
    const Case cases[] = {
        {"all contacts", &pb_getContact, "", {"4:Anna", "4:Bob Anna", "4:\xE5\xBC\xA0\xE4\xB8\x89"}},
        {"by pinyin initials", &pb_getContact, "zs", {"4:\xE5\xBC\xA0\xE4\xB8\x89"}},
        {"by number", &pb_getContact, "234", {"4:\xE5\xBC\xA0\xE4\xB8\x89"}},
        {"by keypad digits", &pb_getContact, "266", {"4:Anna", "4:Bob Anna"}},
        {"both kinds", &pb_getLocalContact, "a", {"4:Anna", "4:Bob Anna", "8:Team"}},
        {"conferences by name only", &pb_getConferenceContact, "100", {}},
        {"dialer: one row a number", &pb_getContactSearchList, "ann",
         {"4:Anna/100", "4:Anna/200", "4:Bob Anna/300"}},
        {"dialer: matching numbers only", &pb_getContactSearchList, "20", {"4:Anna/200"}},
        {"dialer: keypad", &pb_getContactSearchList, "266", {"4:Anna/100", "4:Anna/200", "4:Bob Anna/300"}},
        {"no match", &pb_getContact, "xyz", {}},
    };
    for (const Case& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SCOPED_TRACE(c.lpszWhat);
        EXPECT_EQ(describe(c.fn(chConstStringT<char>(c.lpszKey))), c.expected);
    }
}

TEST_F(pbSearchTest, callLogSearches)
{
    typedef std::vector<std::string> rows;
    const struct
    {
        int eMask;
        const char* lpszKey;
        rows expected;
    } cases[] = {
        {CLT_ALL, "", {"1:100", "1:200", "1:100", "2:Team"}},
        {CLT_RECEIVED | CLT_MISSED, "", {"1:200", "1:100"}},
        {CLT_DIALED, "", {"1:100", "2:Team"}},
        // A linked log is found by its contact's name, not its own.
        {CLT_ALL, "anna", {"1:100", "1:200", "1:100"}},
        {CLT_ALL, "someone", {}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(describe(pb_getCallLogList(c.eMask, chConstStringT<char>(c.lpszKey))), c.expected);
    }
    // Each number once, with its newest log.
    contactSearch searcher(chConstStringT<char>(""), PBDT_CALLLOG | PBDT_CONFERENCE_LOG);
    {
        pbAutoLock lock;
        store().searchCallLog(searcher);
    }
    EXPECT_EQ(describe(searcher.m_listResult), (rows{"1:100", "1:200", "2:Team"}));
}

TEST_F(pbSearchTest, namesByNumber)
{
    EXPECT_STREQ(pb_getContactNameByNumber(chConstStringT<char>("300"), false).c_str(), "Bob Anna");
    EXPECT_STREQ(pb_getContactNameByNumber(chConstStringT<char>("1234"), true).c_str(), "");
    // An empty number belongs to nobody (a contact may hold one on file).
    EXPECT_STREQ(pb_getContactNameByNumber(chConstStringT<char>(""), false).c_str(), "");
    EXPECT_EQ(pb_findContactByNumber(chConstStringT<char>("")), nullptr);
    ASSERT_NE(pb_addConferenceContact(conference("Pair", {"200", "100"})), nullptr);
    EXPECT_EQ(pb_findConferenceContactByNumbers(conference("", {"100", "200"}).m_listNumber),
              pb_findConferenceContactByName(chConstStringT<char>("Pair")));
    EXPECT_EQ(pb_getRedial().m_eType, PBDT_UNKNOW);
    EXPECT_TRUE(pb_getLdapContact(chConstStringT<char>("a")).empty());
}

TEST_F(pbSearchTest, dialerSearchFollowsTheConfiguredOrder)
{
    EXPECT_TRUE(pb_getDialerSearchList(chConstStringT<char>("1")).empty());
    EXPECT_FALSE(pb_needSearchLdapForDialer());
    testFolder::writeAll(root() + "/data/super_search.xml",
                         "<root_super_search><item enable=\"1\" id_name=\"calllog_search\"/>"
                         "<item enable=\"1\" id_name=\"cloud_search\"/><item enable=\"0\" id_name=\"ldap_search\"/>"
                         "<item enable=\"1\" id_name=\"local_directory_search\"/></root_super_search>");
    // The file is read again only when announced (or at the start).
    {
        pbAutoLock lock;
        store().m_bReloadSearchOrder = true;
    }
    typedef std::vector<std::string> rows;
    EXPECT_EQ(describe(pb_getDialerSearchList(chConstStringT<char>("10"))), (rows{"1:100", "4:Anna/100"}));
    EXPECT_EQ(describe(pb_getDialerSearchList(chConstStringT<char>(""))), (rows{"1:100", "1:200"}));
    EXPECT_FALSE(pb_needSearchLdapForDialer());
}

// Typing, deleting and changing a key: each search equals the search of the
// whole store made one name and one number at a time, the store and the
// pinyin table changing in between.
class pbTypedSearchTest : public pbStoreTest
{
protected:
    void SetUp() override
    {
        pbStoreTest::SetUp();
        // More contacts than the limit of added ones: read from a file.
        std::string strFile = "<contactList>\n";
        for (const char* lpsz : {"\xE5\xBC\xA0\xE4\xB8\x89|13800138000|200", // 张三
                                 "\xE5\xBC\xA0\xE4\xBC\x9F|555",             // 张伟
                                 "\xE9\x95\xBF\xE5\x9F\x8E|8613",            // 长城: chang or zhang
                                 "\xE9\x87\x8D\xE5\xBA\x86|99",              // 重庆: zhong or chong
                                 "\xE6\x9D\x8E\xE5\xA8\x9C|1380",            // 李娜
                                 "Zhang Wei|7788", "Anna|100|266", "Bob Anna|300", "zoe 13800|",
                                 "Li \xE5\xBC\xA0|42", "Chang|1"})
        {
            std::vector<std::string> parts;
            std::stringstream in(lpsz);
            for (std::string str; std::getline(in, str, '|');)
                parts.push_back(str);
            strFile += "<contact name=\"" + parts[0] + "\" group=\"0\">";
            for (size_t i = 1; i < parts.size(); ++i)
                strFile += "<number type=\"1\" value=\"" + parts[i] + "\"/>";
            strFile += "</contact>\n";
        }
        strFile +=
            "<conference name=\"Zhang team\"><number value=\"555\"/><number value=\"300\"/></conference>\n"
            "<conference name=\"\xE9\x87\x8D\xE8\xA6\x81\"><number value=\"1\"/></conference>\n" // 重要
            "</contactList>\n";
        testFolder::writeAll(root() + "/data/contact-list.xml", strFile);
        pbAutoLock lock;
        ASSERT_TRUE(store().loadContactFromFile());
    }
    void TearDown() override { initChineseToMandarinLatin(PINYIN_CHARS_FILE); }
};

// The store's element, offered to the searcher the way every traversal did
// before keys were prepared: each name matched afresh.
template <class Searcher> PhoneBookDataArray searchOneByOne(Searcher searcher)
{
    pbAutoLock lock;
    for (auto it = store().m_listContact.begin(); it.hasData(); ++it)
        searcher.match(*it);
    return searcher.m_listResult;
}

TEST_F(pbTypedSearchTest, everyKeystrokeFindsWhatTheWholeSearchFinds)
{
    typedef PhoneBookDataArray (*searchFn)(const chConstStringT<char>&);
    const struct
    {
        const char* lpszWhat;
        searchFn fn;
        std::function<PhoneBookDataArray(const chConstStringT<char>&)> whole;
    } kinds[] = {
        {"contacts", &pb_getContact,
         [](const chConstStringT<char>& k) { return searchOneByOne(contactSearch(k, PBDT_CONTACT)); }},
        {"contacts and conferences", &pb_getLocalContact,
         [](const chConstStringT<char>& k) {
             return searchOneByOne(contactSearch(k, PBDT_CONTACT | PBDT_CONFERENCE));
         }},
        {"conferences", &pb_getConferenceContact,
         [](const chConstStringT<char>& k) { return searchOneByOne(contactSearch(k, PBDT_CONFERENCE)); }},
        {"dialer rows", &pb_getContactSearchList,
         [](const chConstStringT<char>& k) { return searchOneByOne(dialSearch(k, PBDT_CONTACT)); }},
    };
    // A key typed, deleted and changed; "!rename" renames 李娜 to 张娜 (the
    // store changes under a typed key), "!notable" / "!table" take the pinyin
    // table away and bring it back.
    const std::string strKeys =
        "|z|zh|zha|zhan|zhang|zhangs|zhang|zh|zw|zhw|zhangw|zhang|!rename|zhangn|c|ch|cha|chang|"
        "chongq|cq|zq|zhongy|zy|1|13|138|1380|13800|138001|1380|9|94|942|\xE5\xBC\xA0|"
        "\xE5\xBC\xA0\xE4\xB8\x89|\xE5\xBC\xA0|\xE5\xBC\xA0s|l|li|li |li z|!notable|li zh|li z|z|"
        "!table|zs|zsa|\xE5\xBC\xA0|a|an|ann|anna|266|2662|b|bo|xyz|xyzw|";
    std::vector<std::string> keys;
    for (size_t nAt = 0;;)
    {
        const size_t nBar = strKeys.find('|', nAt);
        keys.push_back(strKeys.substr(nAt, nBar == std::string::npos ? std::string::npos : nBar - nAt));
        if (nBar == std::string::npos)
            break;
        nAt = nBar + 1;
    }
    for (const auto& kind : kinds)
    {
        SCOPED_TRACE(kind.lpszWhat);
        for (const std::string& strTyped : keys)
        {
            const char* lpszKey = strTyped.c_str();
            SCOPED_TRACE(lpszKey);
            if (strcmp(lpszKey, "!rename") == 0)
            {
                dataContact* p = pb_findContactByName(chConstStringT<char>("\xE6\x9D\x8E\xE5\xA8\x9C"));
                ContactData renamed = contact("\xE5\xBC\xA0\xE5\xA8\x9C", {"1380"});
                ASSERT_TRUE(p != nullptr && pb_updateContact(p, renamed));
                continue;
            }
            if (strcmp(lpszKey, "!notable") == 0 || strcmp(lpszKey, "!table") == 0)
            {
                initChineseToMandarinLatin(lpszKey[1] == 'n' ? "/nonexistent/chars.txt" : PINYIN_CHARS_FILE);
                continue;
            }
            const chConstStringT<char> strKey(lpszKey);
            const std::vector<std::string> whole = describe(kind.whole(strKey));
            EXPECT_EQ(describe(kind.fn(strKey)), whole);
        }
        // The next kind starts from the first names again.
        dataContact* p = pb_findContactByName(chConstStringT<char>("\xE5\xBC\xA0\xE5\xA8\x9C"));
        ASSERT_TRUE(p != nullptr && pb_updateContact(p, contact("\xE6\x9D\x8E\xE5\xA8\x9C", {"1380"})));
    }
}

TEST(pbSearcherHelpers, textAndKeypad)
{
    EXPECT_TRUE(pbSearcher::containSubText(chConstStringT<char>("XABCX"), chConstStringT<char>("abc"), false));
    EXPECT_FALSE(pbSearcher::containSubText(chConstStringT<char>("XABCX"), chConstStringT<char>("abc"), true));
    EXPECT_TRUE(pbSearcher::containT9Key(chConstStringT<char>("Anna"), chConstStringT<char>("266")));
    EXPECT_TRUE(pbSearcher::containT9Key(chConstStringT<char>("Bob Anna"), chConstStringT<char>("266")));
    EXPECT_FALSE(pbSearcher::containT9Key(chConstStringT<char>("Ann"), chConstStringT<char>("2666")));
    EXPECT_TRUE(pbSearcher::containT9Key(chConstStringT<char>("x"), chConstStringT<char>("")));
    EXPECT_EQ(pbSearcher::toT9Char('s'), '7');
    EXPECT_EQ(pbSearcher::toT9Char('Z'), '9');
    EXPECT_EQ(pbSearcher::toT9Char('#'), '#');
}
} // namespace
