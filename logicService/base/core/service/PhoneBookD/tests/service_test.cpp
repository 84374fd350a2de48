// "PhoneBookD": a burst of changes leaves one save request; the request
// writes each changed file once and announces it; a power notice writes at
// once; stopping writes what is pending; without the thread the caller
// writes at once.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "PhoneBookService.h"
#include "_chMsgGroup.h"
#include "_chThreadSnap.h"
#include "main_thread_environment.h"
#include "pb_fixture.h"
#include "wait_until.h"

using namespace pbTest;

namespace
{
mainThreadEnvironment* g_pMain = static_cast<mainThreadEnvironment*>(
    ::testing::AddGlobalTestEnvironment(new mainThreadEnvironment("pb_test_main")));

// Counts the phone book's notices on the test's main thread.
class noticeSink : public chMessageHandler
{
public:
    noticeSink() : chMessageHandler(g_pMain->thread())
    {
        msgJoinMessageGroup(chConstStringT<char>("PhoneBookGroup"), this, static_cast<msgMethod>(&noticeSink::onNotice));
    }
    ~noticeSink() override { LeaveMessageGroup(); }
    bool onNotice(msgObject& objMessage)
    {
        if (objMessage.message == PHONEBOOK_MSG_CONTACT_DATA_CHANGED)
            ++nContacts;
        if (objMessage.message == PHONEBOOK_MSG_CALL_LOG_DATA_CHANGED)
            ++nCallLogs;
        return true;
    }
    int nContacts = 0;
    int nCallLogs = 0;
};

int serviceTask()
{
    pbAutoLock lock;
    return store().m_idServiceTask;
}

std::string contactFile()
{
    return testFolder::readAll(root() + "/data/contact-list.xml");
}

class pbServiceTest : public pbStoreTest
{
protected:
    void SetUp() override
    {
        pbStoreTest::SetUp();
        startPhoneBookService(false);
        ASSERT_TRUE(WAIT_UNTIL(serviceTask() != 0));
    }
    void TearDown() override { pb_stopService(); }
};

TEST_F(pbServiceTest, burstOfChangesIsWrittenOnce)
{
    noticeSink sink;
    for (int i = 0; i < 5; ++i)
        pb_addCallLog(callLog(CLT_DIALED, std::to_string(i).c_str()));
    pb_addContact(contact("Anna", {"1"}));
    // One save request waits on the thread, however many changes were made.
    chThreadSnap thread(serviceTask());
    EXPECT_EQ(thread.CancelThreadMsg(PHONEBOOK_MSG_SAVE_DATA), 1);
    EXPECT_EQ(contactFile(), "");
    uCPhoneBookHelper::getInstance()->FlushPhoneBookData();
    ASSERT_TRUE(PUMP_UNTIL(g_pMain, sink.nContacts == 1 && sink.nCallLogs == 1));
    EXPECT_NE(contactFile().find("Anna"), std::string::npos);
    // A change of the call log alone rewrites that file alone.
    pb_clearCallLog(CLT_ALL);
    ASSERT_TRUE(PUMP_UNTIL(g_pMain, sink.nCallLogs == 2));
    EXPECT_EQ(sink.nContacts, 1);
}

TEST_F(pbServiceTest, powerNoticeWritesAtOnce)
{
    pb_addContact(contact("Anna", {"1"}));
    chThreadSnap(serviceTask()).CancelThreadMsg(PHONEBOOK_MSG_SAVE_DATA);
    msgPostGroupMessage(chConstStringT<char>("powerGroup"), 0xa0006, 0, 0);
    ASSERT_TRUE(WAIT_UNTIL(contactFile().find("Anna") != std::string::npos));
}

TEST_F(pbServiceTest, stopWritesWhatIsPending)
{
    pb_addContact(contact("Anna", {"1"}));
    pb_stopService();
    EXPECT_NE(contactFile().find("Anna"), std::string::npos);
    EXPECT_EQ(serviceTask(), 0);
    // From now on the caller writes.
    pb_addContact(contact("Bob", {"2"}));
    EXPECT_NE(contactFile().find("Bob"), std::string::npos);
}

// Contacts added and removed on one thread while another writes the files
// over and over (and the service writes its coalesced saves): after the last
// save the file holds just the store's contacts, with their numbers.
TEST_F(pbServiceTest, contactsAddedDuringSavesAreAllOnDiskAfterTheLastSave)
{
    std::atomic<bool> bDone{false};
    std::atomic<int> nSaves{0};
    std::thread saver([&] {
        while (!bDone.load())
        {
            uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
            ++nSaves;
        }
    });
    const int kAdded = 400;
    for (int i = 0; i < kAdded; ++i)
    {
        // The store holds three: the oldest added goes first.
        if (i >= kMaxContact)
            pb_deleteContact(pb_findContactByName(
                chConstStringT<char>(("Added " + std::to_string(i - kMaxContact)).c_str())));
        ASSERT_NE(pb_addContact(
                      contact(("Added " + std::to_string(i)).c_str(), {std::to_string(5000 + i).c_str()})),
                  nullptr);
        // Now and then a save in the middle of the adds.
        if (i % 50 == 0)
        {
            ASSERT_TRUE(WAIT_UNTIL(nSaves.load() > i / 50));
        }
    }
    bDone = true;
    saver.join();
    uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
    const std::string strFile = contactFile();
    std::vector<std::string> onDisk;
    for (size_t nAt = strFile.find("name=\""); nAt != std::string::npos;
         nAt = strFile.find("name=\"", nAt + 1))
        onDisk.push_back(strFile.substr(nAt + 6, strFile.find('"', nAt + 6) - nAt - 6));
    const std::vector<std::string> expected = {"Added 397", "Added 398", "Added 399"};
    EXPECT_EQ(contactNames(), expected);
    EXPECT_EQ(onDisk, expected);
    for (int i = kAdded - kMaxContact; i < kAdded; ++i)
        EXPECT_NE(strFile.find("value=\"" + std::to_string(5000 + i) + "\""), std::string::npos) << i;
}

TEST_F(pbServiceTest, announcedSearchOrderIsReadAgain)
{
    {
        pbAutoLock lock;
        store().m_bReloadSearchOrder = false;
    }
    const std::string strOther = root() + "/data/other.xml";
    msgPostGroupMessageEx(chConstStringT<char>("dataFileChanged"), 1, 0, 0, (int)strOther.size() + 1, strOther.c_str());
    const std::string strPath = pbFileSuperSearch().c_str();
    msgPostGroupMessageEx(chConstStringT<char>("dataFileChanged"), 1, 0, 0, (int)strPath.size() + 1, strPath.c_str());
    ASSERT_TRUE(WAIT_UNTIL([] { pbAutoLock lock; return store().m_bReloadSearchOrder; }()));
}
} // namespace
