// The data files: save, load and save again give the same files (golden
// texts), a failed write keeps the change pending, the load's warnings, and a
// pool that runs out while loading ends the load cleanly.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include "pb_fixture.h"

using namespace pbTest;

namespace
{
const char szGoldenContacts[] =
    "<contactList>\n"
    "  <contact name=\"Anna &amp; Co\" group=\"5\">\n"
    "    <number type=\"1\" value=\"100\"/>\n"
    "    <number type=\"2\" value=\"200\"/>\n"
    "  </contact>\n"
    "  <conference name=\"Team\">\n"
    "    <number value=\"100\"/>\n"
    "    <number value=\"300\"/>\n"
    "  </conference>\n"
    "  <contact name=\"\xE5\xBC\xA0\xE4\xB8\x89\" group=\"0\"/>\n"
    "</contactList>\n";

std::string fileOf(const char* lpszName)
{
    return testFolder::readAll(root() + "/data/" + lpszName);
}

void fillStore()
{
    ASSERT_NE(pb_addContact(contact("\xE5\xBC\xA0\xE4\xB8\x89", {})), nullptr);
    ASSERT_NE(pb_addContact(contact("Anna & Co", {"100", "200"}, 5)), nullptr);
    ASSERT_NE(pb_addConferenceContact(conference("Team", {"100", "300"})), nullptr);
    CallLogData log = callLog(CLT_MISSED, "100", "Anna");
    log.m_bCloudCallLog = true;
    log.m_nDuration = 42;
    log.m_uProtocol = 2;
    ASSERT_NE(pb_addCallLog(log), nullptr);
    ConferenceLogData conf;
    conf.m_nDuration = 7;
    conf.m_listNumber = conference("", {"300", "100"}).m_listNumber;
    ASSERT_NE(pb_addConferenceLog(conf), nullptr);
}

void reload()
{
    {
        pbAutoLock lock;
        store().m_listCallLog.clear();
        store().m_listContact.clear();
        store().m_nConferenceCount = 0;
        ASSERT_TRUE(store().loadContactFromFile());
        ASSERT_TRUE(store().loadCallLogFromFile());
        store().m_bContactChanged = true;
        store().m_bCallLogChanged = true;
    }
}
} // namespace

TEST_F(pbStoreTest, saveLoadSaveRoundTrip)
{
    fillStore();
    // Without "PhoneBookD" every change was written at once.
    const std::string strContacts = fileOf("contact-list.xml");
    const std::string strCallLogs = fileOf("calllog-list.xml");
    EXPECT_NE(strContacts.find(szGoldenContacts), std::string::npos) << strContacts;
    EXPECT_NE(strCallLogs.find("<conferencelog time=\"\" duration=\"7\">"), std::string::npos)
        << strCallLogs;
    EXPECT_NE(strCallLogs.find("<calllog type=\"4\" streamType=\"1\" bCloud=\"true\" time=\"2026-12-17 9:3:0\" "
                               "number=\"100\" name=\"Anna\" duration=\"42\" protocol=\"2\"/>"),
              std::string::npos)
        << strCallLogs;
    struct stat st;
    ASSERT_EQ(stat((root() + "/data/contact-list.xml").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    reload();
    ASSERT_TRUE(uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile());
    EXPECT_EQ(fileOf("contact-list.xml"), strContacts);
    EXPECT_EQ(fileOf("calllog-list.xml"), strCallLogs);
    // The links are made again on load.
    pbAutoLock lock;
    const dataCallLog* pLog = store().m_listCallLog.begin().operator*().toCallLog();
    ASSERT_EQ(pLog, nullptr); // the newest is the conference log
    auto it = store().m_listCallLog.begin();
    ASSERT_NE((*it).toConferenceLog(), nullptr);
    EXPECT_NE((*it).toConferenceLog()->getConferenceContact(), nullptr);
    ++it;
    ASSERT_NE((*it).toCallLog(), nullptr);
    EXPECT_STREQ((*it).toCallLog()->getDisplayName().c_str(), "Anna & Co");
}

TEST_F(pbStoreTest, failedWriteStaysPending)
{
    ASSERT_NE(pb_addContact(contact("Anna", {"100"})), nullptr);
    ASSERT_NE(fileOf("contact-list.xml").find("Anna"), std::string::npos);
    // The new copy cannot be made: the write fails and the change is kept.
    const std::string strBlock = root() + "/data/contact-list.xml.new";
    ASSERT_EQ(mkdir(strBlock.c_str(), 0700), 0);
    testFolder::writeAll(strBlock + "/keep", "x");
    ASSERT_NE(pb_addContact(contact("Bob", {"200"})), nullptr);
    EXPECT_EQ(fileOf("contact-list.xml").find("Bob"), std::string::npos);
    {
        pbAutoLock lock;
        EXPECT_TRUE(store().m_bContactChanged);
    }
    EXPECT_FALSE(uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile());
    // Once the fault is gone the next save writes it, with no further change.
    ASSERT_EQ(unlink((strBlock + "/keep").c_str()), 0);
    ASSERT_EQ(rmdir(strBlock.c_str()), 0);
    EXPECT_TRUE(uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile());
    EXPECT_NE(fileOf("contact-list.xml").find("Bob"), std::string::npos);
}

TEST_F(pbStoreTest, loadSkipsWhatItCannotKeep)
{
    testFolder::writeAll(root() + "/data/contact-list.xml",
                         "<contactList><contact name=\"Bob\"><number value=\"1\"/></contact>"
                         "<contact name=\"bob\"/><contact name=\"\"/><group name=\"x\"/>"
                         "<conference name=\"Team\"><number value=\"1\"/><number/></conference></contactList>");
    testFolder::writeAll(root() + "/data/calllog-list.xml",
                         "<calllogList><calllog type=\"2\" number=\"1\" time=\"2019-07-05\"/>"
                         "<other/><calllog number=\"2\"/></calllogList>");
    {
        pbAutoLock lock;
        ASSERT_TRUE(store().loadContactFromFile());
        ASSERT_TRUE(store().loadCallLogFromFile());
        EXPECT_FALSE(store().m_bContactChanged);
        EXPECT_EQ(store().m_nConferenceCount, 1);
        auto it = store().m_listCallLog.begin();
        const dataCallLog* p = (*it).toCallLog();
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->m_eType, CLT_RECEIVED);
        EXPECT_TRUE(p->m_tickBorn == chTime());
        EXPECT_FALSE(p->m_bCloudCallLog);
        EXPECT_NE(p->getContact(), nullptr);
        ++it;
        EXPECT_STREQ((*it).toCallLog()->m_strNumber.c_str(), "2");
    }
    EXPECT_EQ(contactNames(), (std::vector<std::string>{"Bob", "Team"}));
    // The conference kept its empty number, as the file had it.
    pbAutoLock lock;
    EXPECT_EQ(store().FindConferenceContactByName(chConstStringT<char>("Team"))->m_listNumber.size(), 2);
}

TEST_F(pbStoreTest, poolExhaustionAtLoadIsAnError)
{
    // More contacts than the block holds (the limits do not apply on load).
    std::string strFile = "<contactList>";
    const std::string strLong(12000, 'n');
    for (int i = 0; i < 3000; ++i)
        strFile += "<contact name=\"c" + std::to_string(100000 + i) + "\"><number value=\"" + strLong + "\"/></contact>";
    strFile += "</contactList>";
    testFolder::writeAll(root() + "/data/contact-list.xml", strFile);
    size_t nLoaded = 0;
    {
        pbAutoLock lock;
        EXPECT_FALSE(store().loadContactFromFile());
        nLoaded = (size_t)store().m_listContact.size();
    }
    EXPECT_GT(nLoaded, 100u);
    EXPECT_LT(nLoaded, 3000u);
    // The store still works: a change that needs more than the room left
    // (the call logs' own room included) is refused cleanly.
    EXPECT_EQ(pb_addCallLog(callLog(CLT_DIALED, std::string(200000, '9').c_str())), nullptr);
    EXPECT_EQ(pb_getErrorCode(), PBE_FULL);
    resetStore();
    EXPECT_NE(pb_addCallLog(callLog(CLT_DIALED, "1")), nullptr);
}
