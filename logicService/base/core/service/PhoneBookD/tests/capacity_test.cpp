// The store's room: tens of thousands of contacts read from the file in
// order, a contact file larger than the store read in part with the user
// told once and the file left whole, the call log's own room beside a full
// phone book, and a read a termination signal ends.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "pb_fixture.h"

namespace
{
std::string bigContactFile()
{
    return pbTest::root() + "/data/contact-list.xml";
}

// nContacts contacts "Name <i>" with one number of nNumberBytes digits.
void writeBigContacts(int nContacts, int nNumberBytes)
{
    std::ofstream out(bigContactFile());
    out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<contactList>\n";
    const std::string strTail(nNumberBytes > 8 ? nNumberBytes - 8 : 0, '7');
    for (int i = 0; i < nContacts; ++i)
        out << "<contact name=\"Name " << i << "\" group=\"0\"><number type=\"1\" value=\"" << 10000000 + i
            << strTail << "\"/></contact>\n";
    out << "</contactList>\n";
}

std::string capacityFileBytes(const std::string& strPath)
{
    std::ifstream in(strPath);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

bool loadBigContacts()
{
    pbAutoLock lock;
    return pbTest::store().loadContactFromFile();
}

int heldBigContacts()
{
    pbAutoLock lock;
    return pbTest::store().contactCount();
}
} // namespace

TEST_F(pbStoreTest, FiftyThousandContactsAreReadWholeInOrder)
{
    writeBigContacts(50000, 11);
    EXPECT_TRUE(loadBigContacts());
    ASSERT_EQ(heldBigContacts(), 50000);
    pbAutoLock lock;
    EXPECT_FALSE(pbTest::store().m_bContactFileHeld);
    const pbString* pLast = nullptr;
    int nOutOfOrder = 0;
    for (auto it = pbTest::store().m_listContact.begin(); it.hasData(); ++it)
    {
        const pbString& key = (*it).toContact()->m_strJianPin;
        if (pLast != nullptr &&
            uCTextHelper<char, false>::diff(chConstStringT<char>(*pLast), chConstStringT<char>(key)) > 0)
            ++nOutOfOrder;
        pLast = &key;
    }
    EXPECT_EQ(nOutOfOrder, 0);
}

// A contact file larger than the store: what fits is read, the user is told
// once which file, and no change writes the part over the whole file. The
// call log keeps its room all the same.
TEST_F(pbStoreTest, FullPhoneBookIsToldOnceKeepsTheFileWholeAndLeavesTheCallLogItsRoom)
{
    std::string strPath;
    int nRead = 0;
    while (pb_takePartlyReadFile(&strPath, &nRead))
    {
    }
    // Records of about 4 KB: a few thousand fill the store.
    writeBigContacts(12000, 4000);
    const std::string strBefore = capacityFileBytes(bigContactFile());
    EXPECT_FALSE(loadBigContacts());
    const int nHeld = heldBigContacts();
    EXPECT_GT(nHeld, 1000);
    EXPECT_LT(nHeld, 12000);

    ASSERT_TRUE(pb_takePartlyReadFile(&strPath, &nRead));
    EXPECT_EQ(strPath, bigContactFile());
    EXPECT_EQ(nRead, nHeld);
    EXPECT_FALSE(pb_takePartlyReadFile(&strPath, &nRead)) << "told once";

    // A change to the part read is not written over the whole.
    pb_deleteContact(pb_findContactByName("Name 0"));
    uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile();
    EXPECT_EQ(capacityFileBytes(bigContactFile()), strBefore);
    EXPECT_EQ(pb_addContact(pbTest::contact("One More", {"555"})), nullptr);

    for (int i = 0; i < pbTest::kMaxCallLog; ++i)
        EXPECT_NE(pb_addCallLog(pbTest::callLog(CLT_DIALED, std::to_string(900 + i).c_str())), nullptr) << i;
    for (int i = 0; i < pbTest::kMaxCallLog; ++i)
        EXPECT_NE(pb_addConferenceLog(ConferenceLogData{}), nullptr) << i;
    pbAutoLock lock;
    EXPECT_EQ(pbTest::store().m_listCallLog.size(), 2 * pbTest::kMaxCallLog);
}

// A file larger than the store is read a record at a time up to the store's
// room: what lies past it is not read (a damaged end there is not seen nor
// repaired), and the file stays on disk as it is, without a ".bad" copy.
TEST_F(pbStoreTest, ReadingStopsAtTheStoresRoomAndLeavesTheRestUnread)
{
    std::string strPath;
    int nRead = 0;
    while (pb_takePartlyReadFile(&strPath, &nRead))
    {
    }
    writeBigContacts(12000, 4000);
    // The end of the file is cut off in the middle of a record.
    std::string strText = capacityFileBytes(bigContactFile());
    strText.resize(strText.size() - 2000);
    {
        std::ofstream out(bigContactFile(), std::ios::trunc);
        out << strText;
    }
    EXPECT_FALSE(loadBigContacts());
    const int nHeld = heldBigContacts();
    EXPECT_GT(nHeld, 1000);
    EXPECT_LT(nHeld, 11000);
    ASSERT_TRUE(pb_takePartlyReadFile(&strPath, &nRead));
    EXPECT_EQ(nRead, nHeld);
    EXPECT_TRUE(capacityFileBytes(bigContactFile()) == strText) << "the file was written";
    bool bBadCopy = false;
    for (const auto& entry : std::filesystem::directory_iterator(pbTest::root() + "/data"))
        bBadCopy = bBadCopy || entry.path().string().ends_with(".bad");
    EXPECT_FALSE(bBadCopy) << "the end of the file was read and repaired";
    // The part read is the file's beginning, in the store's order.
    pbAutoLock lock;
    EXPECT_NE(pbTest::store().FindContactByName(chConstStringT<char>("Name 0")), nullptr);
    EXPECT_EQ(pbTest::store().FindContactByName(chConstStringT<char>("Name 11998")), nullptr);
}

// A termination signal ends a read (in a child: the end holds for the process).
TEST_F(pbStoreTest, TerminationSignalEndsTheRead)
{
    writeBigContacts(20000, 11);
    const std::string strBefore = capacityFileBytes(bigContactFile());
    EXPECT_EXIT(
        {
            struct sigaction action = {};
            action.sa_handler = [](int) { pb_cancelLoad(); };
            sigaction(SIGTERM, &action, nullptr);
            raise(SIGTERM);
            const bool bWhole = loadBigContacts();
            bool bHeld = false;
            {
                pbAutoLock lock;
                bHeld = pbTest::store().m_bContactFileHeld;
            }
            _exit(!bWhole && heldBigContacts() < 20000 && bHeld ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
    EXPECT_EQ(capacityFileBytes(bigContactFile()), strBefore);
}
