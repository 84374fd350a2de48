// The user interface's entry points: readiness, conversions of records,
// nil for empty results, and handles that name nothing once their record is
// gone, even when a new record took its place in the store.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "ChineseToMandarinLatin.h"
#include "PhoneBookApi.h"
#include "ZIZRegistryApi.h"
#include "contactInterface.h"
#include "test_folder.h"
#include "test_table.h"

namespace
{
bool g_bReady = true;
const bool s_bRoot = [] {
    const std::string strRoot = testRoot();
    mkdir((strRoot + "/data").c_str(), 0700);
    testFolder::writeAll(strRoot + "/config/system.ini", "[PhoneBookD]\nnMaxCallLog = 2\n");
    initChineseToMandarinLatin(PINYIN_CHARS_FILE);
    return true;
}();

std::shared_ptr<IDataContact> newContact(const char* lpszName, std::vector<std::string> numbers)
{
    auto c = std::make_shared<IDataContact>();
    c->setM_strDisplayName(bridgeMakeText(lpszName));
    if (!numbers.empty())
    {
        auto list = std::make_shared<IPhoneNumList>();
        int nType = 1;
        for (const std::string& n : numbers)
        {
            auto pair = std::make_shared<IPhoneNumPair>();
            pair->setM_eType(nType++);
            pair->setM_strNum(bridgeMakeText(n));
            list->push_back(pair);
        }
        c->setM_listNumber(list);
    }
    return c;
}

std::string text(const bridgeText& str)
{
    return str ? *str : std::string("(nil)");
}

class contactInterfaceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        g_bReady = true;
        pb_clearCallLog(CLT_ALL);
        while (auto list = searchContact(""))
            deleteContact(list->front());
    }
};

TEST_F(contactInterfaceTest, notReadyTouchesNothing)
{
    ASSERT_TRUE(addContact(newContact("Anna", {"100"})));
    g_bReady = false;
    EXPECT_FALSE(addContact(newContact("Bob", {})));
    EXPECT_EQ(searchContact(""), nullptr);
    EXPECT_EQ(searchContactList(""), nullptr);
    EXPECT_EQ(searchCallLog(CLT_ALL, ""), nullptr);
    EXPECT_EQ(searchContactNameByNumber("100", false), std::nullopt);
    EXPECT_EQ(searchContactByName("Anna"), nullptr);
    EXPECT_FALSE(isCloudContactAvailable());
    EXPECT_EQ(getErrorCode(), PBE_NOT_FOUND);
    EXPECT_EQ(getMatchSubKey("Anna", "nn"), "nn");
    g_bReady = true;
    EXPECT_EQ(searchContact("")->size(), 1u);
}

TEST_F(contactInterfaceTest, conversions)
{
    auto anna = newContact("Anna", {"100", "200"});
    ASSERT_TRUE(addContact(anna));
    EXPECT_NE(anna->m_nativeData(), 0);
    auto zhang = newContact("\xE5\xBC\xA0\xE4\xB8\x89", {});
    ASSERT_TRUE(addContact(zhang));
    auto again = newContact("anna", {});
    EXPECT_FALSE(addContact(again));
    EXPECT_EQ(again->m_nativeData(), 0);
    EXPECT_EQ(getErrorCode(), PBE_EXISTED);

    EXPECT_EQ(searchContact("xyz"), nullptr);
    const auto list = searchContact("");
    ASSERT_EQ(list->size(), 2u);
    const auto a = toContactData((*list)[0]);
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(text(a->m_strDisplayName()), "Anna");
    EXPECT_EQ(a->m_strJianPin(), nullptr); // the table leaves it unchanged
    ASSERT_NE(a->m_listNumber(), nullptr);
    EXPECT_EQ(a->m_listNumber()->size(), 2u);
    EXPECT_EQ((*a->m_listNumber())[1]->m_eType(), 2);
    EXPECT_EQ(a->m_nativeData(), anna->m_nativeData());
    const auto z = toContactData((*list)[1]);
    ASSERT_NE(z, nullptr);
    EXPECT_EQ(text(z->m_strJianPin()), "zs");
    EXPECT_EQ(z->m_listNumber(), nullptr);
    EXPECT_EQ(getMatchSubKey("\xE5\xBC\xA0\xE4\xB8\x89", "san"), "\xE4\xB8\x89");

    // A cloud entry always has one number, of type 0.
    auto cloudItem = std::make_shared<IPhoneBookData>();
    cloudItem->setM_eType(PBDT_CLOUD_CONTACT);
    cloudItem->setM_strUserName(bridgeMakeText("\xE6\x9D\x8E"));
    cloudItem->setM_strUserNumber(bridgeMakeText("8003"));
    const auto cloud = toCloudContactData(cloudItem);
    ASSERT_NE(cloud, nullptr);
    EXPECT_EQ(text(cloud->m_strJianPin()), "l");
    ASSERT_EQ(cloud->m_listNumber()->size(), 1u);
    EXPECT_EQ((*cloud->m_listNumber())[0]->m_eType(), 0);
    EXPECT_EQ(toCloudContactData((*list)[0]), nullptr);

    // Call logs: the linked contact comes along; wrong kinds are refused.
    CallLogData data;
    data.m_eType = CLT_RECEIVED;
    data.m_strNumber = "200";
    data.m_strName = "caller";
    data.m_tickBorn = chTime(2026, 12, 17, 9, 3, 0, 0);
    ASSERT_NE(pb_addCallLog(data), nullptr);
    const auto logs = searchCallLog(CLT_ALL, "");
    ASSERT_EQ(logs->size(), 1u);
    const auto log = toCallLog((*logs)[0]);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(text(log->m_strName()), "caller");
    ASSERT_NE(log->m_objContact(), nullptr);
    EXPECT_EQ(text(log->m_objContact()->m_strDisplayName()), "Anna");
    EXPECT_GT(log->m_tickBorn(), 1700000000);
    EXPECT_EQ(toCallLog((*list)[0]), nullptr);
    EXPECT_FALSE(deleteContact((*logs)[0]));
    EXPECT_FALSE(updateContact((*logs)[0], newContact("X", {})));
    EXPECT_EQ(searchContactNameByNumber("200", false), std::optional<std::string>("Anna"));
}

TEST_F(contactInterfaceTest, handlesOfGoneRecordsNameNothing)
{
    ASSERT_TRUE(addContact(newContact("Anna", {"100"})));
    const auto old = searchContact("")->front();
    ASSERT_TRUE(deleteContact(old));
    // The store may place the next contact where Anna was.
    ASSERT_TRUE(addContact(newContact("Bob", {"200"})));
    EXPECT_EQ(toContactData(old), nullptr);
    EXPECT_FALSE(updateContact(old, newContact("Carl", {})));
    EXPECT_EQ(getErrorCode(), PBE_NOT_FOUND);
    EXPECT_FALSE(deleteContact(old));
    ASSERT_NE(searchContactByName("Bob"), nullptr);
    EXPECT_EQ(searchContactByName("Carl"), nullptr);

    // A call log pushed out by newer ones (the limit is 2 here).
    CallLogData data;
    data.m_eType = CLT_DIALED;
    data.m_strNumber = "1";
    ASSERT_NE(pb_addCallLog(data), nullptr);
    const auto first = searchCallLog(CLT_ALL, "");
    ASSERT_NE(first, nullptr);
    for (const char* lpsz : {"2", "3"})
    {
        data.m_strNumber = lpsz;
        ASSERT_NE(pb_addCallLog(data), nullptr);
    }
    EXPECT_EQ(toCallLog(first->front()), nullptr);
    const auto logs = searchCallLog(CLT_ALL, "");
    ASSERT_EQ(logs->size(), 2u);
    auto gone = std::make_shared<IPhoneBookData>();
    gone->setM_eType(PBDT_CALLLOG);
    gone->setM_nativeData((*logs)[1]->m_nativeData() + 1); // a forged handle
    EXPECT_EQ(toCallLog(gone), nullptr);
    deleteCallLog(gone);
    EXPECT_EQ(searchCallLog(CLT_ALL, "")->size(), 2u);
    deleteCallLog((*logs)[1]);
    EXPECT_EQ(searchCallLog(CLT_ALL, "")->size(), 1u);
    EXPECT_EQ(toCallLog((*logs)[1]), nullptr);
}

// Many records at once read as each one alone: a gone contact, a forged
// handle, a call log and an empty slot give null in their place.
TEST_F(contactInterfaceTest, aListOfRecordsConvertsAsEachOne)
{
    for (const char* lpsz : {"Anna", "Bob", "Carl", "\xE5\xBC\xA0\xE4\xB8\x89"})
        ASSERT_TRUE(addContact(newContact(lpsz, {"1"})));
    const auto list = searchContact("");
    ASSERT_EQ(list->size(), 4u);
    const auto bob = (*list)[1];
    ASSERT_TRUE(deleteContact(bob));
    CallLogData data;
    data.m_eType = CLT_DIALED;
    data.m_strNumber = "1";
    ASSERT_NE(pb_addCallLog(data), nullptr);
    auto forged = std::make_shared<IPhoneBookData>();
    forged->setM_eType(PBDT_CONTACT);
    forged->setM_nativeData((*list)[0]->m_nativeData() + 1);
    IPhoneBookDataList records = *list;
    records.push_back(searchCallLog(CLT_ALL, "")->front());
    records.push_back(forged);
    records.push_back(nullptr);

    const auto contacts = toContactDataList(records);
    ASSERT_EQ(contacts.size(), records.size());
    for (size_t i = 0; i < records.size(); ++i)
    {
        SCOPED_TRACE(i);
        const auto one = records[i] ? toContactData(records[i]) : nullptr;
        ASSERT_EQ(contacts[i] == nullptr, one == nullptr);
        if (one)
        {
            EXPECT_EQ(text(contacts[i]->m_strDisplayName()), text(one->m_strDisplayName()));
            EXPECT_EQ(text(contacts[i]->m_strJianPin()), text(one->m_strJianPin()));
            EXPECT_EQ(contacts[i]->m_nativeData(), one->m_nativeData());
        }
    }
    EXPECT_EQ(contacts[1], nullptr); // Bob is gone
    EXPECT_NE(contacts[3], nullptr);
    EXPECT_EQ(text(contacts[3]->m_strJianPin()), "zs");
    g_bReady = false;
    EXPECT_EQ(toContactDataList(records), std::vector<std::shared_ptr<IDataContact>>(records.size()));
}

// The hits a list reads with its search are the search's own, each as its
// contact converts: the same handle, name, initials and the matched number
// found among the contact's numbers, for the dial list's search and the
// contacts page's; gone records name nothing.
TEST_F(contactInterfaceTest, hitsReadWithTheSearchAreTheSearchsOwn)
{
    ASSERT_TRUE(addContact(newContact("Anna", {"5550101", "7770202"})));
    ASSERT_TRUE(addContact(newContact("Bob", {"7771234"})));
    ASSERT_TRUE(addContact(newContact("\xE5\xBC\xA0\xE4\xB8\x89", {"8880303", "5557777", "9990404"})));
    for (const bool bDialList : {true, false})
        for (const char* lpszKey : {"", "777", "555", "zs", "anna", "qqq"})
        {
            SCOPED_TRACE(std::string(lpszKey) + (bDialList ? " (dial list)" : " (contacts)"));
            const auto records = bDialList ? searchContactList(lpszKey) : searchContact(lpszKey);
            const std::vector<contactHit> hits = searchContactHits(lpszKey, bDialList);
            ASSERT_EQ(hits.size(), records ? records->size() : 0u);
            EXPECT_EQ(std::string(lpszKey) != "qqq", !hits.empty());
            const std::vector<contactHit> listed =
                records ? toContactHits(*records) : std::vector<contactHit>();
            for (size_t i = 0; i < hits.size(); ++i)
            {
                const auto& record = (*records)[i];
                const auto contact = toContactData(record);
                ASSERT_NE(contact, nullptr);
                EXPECT_TRUE(hits[i].bFound);
                EXPECT_EQ(hits[i].nHandle, record->m_nativeData());
                EXPECT_EQ(hits[i].eType, record->m_eType());
                EXPECT_EQ(hits[i].strName, text(contact->m_strDisplayName()));
                EXPECT_EQ(hits[i].strJianPin, contact->m_strJianPin() ? *contact->m_strJianPin() : "");
                EXPECT_EQ(hits[i].strNumber, text(record->m_strUserNumber()));
                int nAt = -1;
                for (size_t n = 0; n < contact->m_listNumber()->size(); ++n)
                    if (text((*contact->m_listNumber())[n]->m_strNum()) == hits[i].strNumber)
                        nAt = int(n);
                EXPECT_EQ(hits[i].nMatchedNumber, nAt);
                EXPECT_EQ(listed[i].nHandle, hits[i].nHandle);
                EXPECT_EQ(listed[i].strName, hits[i].strName);
                EXPECT_EQ(listed[i].strJianPin, hits[i].strJianPin);
                EXPECT_EQ(listed[i].nMatchedNumber, hits[i].nMatchedNumber);
            }
        }
    // A second number matched stands second; the name's initials are kept.
    const std::vector<contactHit> second = searchContactHits("5557777", true);
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].nMatchedNumber, 1);
    EXPECT_EQ(second[0].strJianPin, "zs");
    // A record gone since the search names nothing.
    const auto bob = searchContact("bob");
    ASSERT_TRUE(bob && deleteContact(bob->front()));
    EXPECT_FALSE(toContactHits(*bob)[0].bFound);
    g_bReady = false;
    EXPECT_TRUE(searchContactHits("777", true).empty());
}

TEST_F(contactInterfaceTest, missedCallCountIsReset)
{
    zizSetRegistryInt("user.ini", "MissCalls", "nMissCallCount", 4);
    resetMissCallCount();
    EXPECT_EQ(zizGetRegistryInt("user.ini", "MissCalls", "nMissCallCount", -1), 0);
}
} // namespace

// The core's readiness as the start-up reports it.
bool isInitSucess()
{
    return g_bReady;
}
