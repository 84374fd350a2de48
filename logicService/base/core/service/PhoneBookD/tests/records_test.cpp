// The records' text forms, display names, number matching and number lists.
#include <gtest/gtest.h>

#include "pb_fixture.h"
#include "test_table.h"

using namespace pbTest;

TEST(pbTextForms, readers)
{
    struct Case
    {
        const char* lpszText; // null: the attribute is missing
        bool bRead;
        int nYear, nMonth, nDay, nHour, nMinute;
    };
    const Case times[] = {
        {"2019-7-5 9:3:0", true, 2019, 7, 5, 9, 3},
        {"2019-07-05", false, 0, 0, 0, 0, 0}, // no time of day: unchanged
        {"", false, 0, 0, 0, 0, 0},
        {nullptr, false, 0, 0, 0, 0, 0},
    };
    for (const Case& c : times)
    {
        TABLE_ROW_TRACE(times, c);
        const chTime before;
        chTime t = before;
        const chReferenceStringT<char> str(c.lpszText != nullptr ? c.lpszText : "");
        EXPECT_EQ(pbReadValue(c.lpszText != nullptr ? &str : nullptr, t), c.bRead);
        if (c.bRead)
        {
            EXPECT_EQ(t.GetYear(), c.nYear);
            EXPECT_EQ(t.GetMonth(), c.nMonth);
            EXPECT_EQ(t.GetDay(), c.nDay);
            EXPECT_EQ(t.GetHour(), c.nHour);
            EXPECT_EQ(t.GetMinute(), c.nMinute);
            EXPECT_STREQ(pbToText(t).c_str(), c.lpszText);
        }
        else
            EXPECT_TRUE(t == before);
    }
    const struct
    {
        const char* lpszText;
        bool bValue;
    } bools[] = {{"true", true}, {"TRUE", true}, {"1", false}, {"false", false}};
    for (const auto& c : bools)
    {
        TABLE_ROW_TRACE(bools, c);
        bool b = !c.bValue;
        const chReferenceStringT<char> str(c.lpszText);
        EXPECT_TRUE(pbReadValue(&str, b));
        EXPECT_EQ(b, c.bValue);
    }
    int n = 7;
    const chReferenceStringT<char> strHex("0x1F");
    EXPECT_TRUE(pbReadValue(&strHex, n));
    EXPECT_EQ(n, 31);
    const chReferenceStringT<char> strEmpty;
    EXPECT_FALSE(pbReadValue(&strEmpty, n));
    EXPECT_EQ(n, 31);
    EXPECT_STREQ(pbToText(4000000000u).c_str(), "4000000000");
    EXPECT_STREQ(pbToText(false).c_str(), "false");
}

TEST_F(pbStoreTest, displayNamesAndNumbers)
{
    // A call log shows its contact, else its cloud name, its name, its number.
    dataCallLog* pLog = pb_addCallLog(callLog(CLT_DIALED, "100"));
    ASSERT_NE(pLog, nullptr);
    pbAutoLock lock;
    EXPECT_STREQ(pLog->getDisplayName().c_str(), "100");
    pLog->m_strName = chConstStringT<char>("Name");
    pLog->m_strCloudName = chConstStringT<char>("Cloud");
    EXPECT_STREQ(pLog->getDisplayName().c_str(), "Cloud");
    dataContact* pAnna = store().AddContact(chConstStringT<char>("Anna"), contact("Anna", {"100"}).m_listNumber, 0);
    ASSERT_NE(pAnna, nullptr);
    EXPECT_EQ(pLog->getContact(), pAnna);
    EXPECT_STREQ(pLog->getDisplayName().c_str(), "Anna");

    // Whole numbers only, case and blanks count.
    EXPECT_TRUE(pAnna->containNumber(chConstStringT<char>("100")));
    EXPECT_FALSE(pAnna->containNumber(chConstStringT<char>("10")));
    EXPECT_FALSE(pAnna->containNumber(chConstStringT<char>("100 ")));

    dataConferenceContact* pConf =
        store().AddConferenceContact(chConstStringT<char>("Team"), conference("Team", {"100", "200"}).m_listNumber);
    ASSERT_NE(pConf, nullptr);
    EXPECT_TRUE(pConf->matchNumbers(conference("", {"200", "100"}).m_listNumber));
    EXPECT_FALSE(pConf->matchNumbers(conference("", {"100"}).m_listNumber));
    EXPECT_FALSE(pConf->matchNumbers(conference("", {"100", "200", "300"}).m_listNumber));

    dataConferenceLog* pConfLog = store().AddConferenceLog(chTime(), conference("", {"100", "300"}).m_listNumber, 5);
    ASSERT_NE(pConfLog, nullptr);
    EXPECT_EQ(pConfLog->getConferenceContact(), nullptr);
    EXPECT_STREQ(pConfLog->getDisplayName().c_str(), "100,300");
}

TEST_F(pbStoreTest, numberListsDropEmptyNumbers)
{
    pbContactNumberArray pairs;
    pairs.push_back(1u, chReferenceStringT<char>("100"));
    pairs.push_back(2u, chReferenceStringT<char>(""));
    pairs.push_back(3u, chReferenceStringT<char>("300"));
    ContactData data = contact("Bob", {});
    data.m_listNumber = pairs;
    dataContact* p = pb_addContact(data);
    ASSERT_NE(p, nullptr);
    pbAutoLock lock;
    const pbContactNumberArray back = pb_getContactNumberArray(p->m_listNumber);
    ASSERT_EQ(back.size(), 2);
    auto it = back.begin();
    EXPECT_EQ((*it).key, 1u);
    EXPECT_STREQ((*it).value.c_str(), "100");
    ++it;
    EXPECT_EQ((*it).key, 3u);
    EXPECT_STREQ((*it).value.c_str(), "300");

    pbNumberList& list =
        store().AddConferenceContact(chConstStringT<char>("Conf"), conference("", {"7"}).m_listNumber)->m_listNumber;
    EXPECT_STREQ(pb_getNumberString(list).c_str(), "7");
    pb_setNumberList(pbNumberArray(), list);
    EXPECT_STREQ(pb_getNumberString(list).c_str(), "");
}
