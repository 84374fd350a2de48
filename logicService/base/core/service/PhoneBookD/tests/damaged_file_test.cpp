// Damaged data files: the contact list or call log that does not parse is
// kept aside as a time-stamped ".bad" copy, its whole records are loaded,
// the user is told once, and no later save loses what the file held.
#include <gtest/gtest.h>

#include <dirent.h>
#include <unistd.h>

#include "ZIZDamagedFile.h"
#include "pb_fixture.h"
#include "test_table.h"

using namespace pbTest;

namespace
{
// The ".bad" copies of a data file, each removed once read.
std::vector<std::string> takeBadCopies(const char* lpszName)
{
    std::vector<std::string> listText;
    const std::string strFolder = root() + "/data";
    const std::string strPrefix = std::string(lpszName) + ".";
    DIR* pDir = opendir(strFolder.c_str());
    if (pDir == nullptr)
        return listText;
    while (const dirent* e = readdir(pDir))
    {
        const std::string strName = e->d_name;
        if (strName.rfind(strPrefix, 0) == 0 && strName.size() > 4 && strName.ends_with(".bad"))
        {
            listText.push_back(testFolder::readAll(strFolder + "/" + strName));
            unlink((strFolder + "/" + strName).c_str());
        }
    }
    closedir(pDir);
    return listText;
}

std::string utf16le(const std::string& strAscii)
{
    std::string s = "\xff\xfe";
    for (char ch : strAscii)
    {
        s += ch;
        s += '\0';
    }
    return s;
}

const std::string szWhole = "<contactList>\n"
                            "  <contact name=\"Anna\" group=\"0\">\n"
                            "    <number type=\"1\" value=\"100\"/>\n"
                            "  </contact>\n"
                            "  <conference name=\"Team\">\n"
                            "    <number value=\"100\"/>\n"
                            "  </conference>\n"
                            "  <contact name=\"Bob\" group=\"0\"/>\n"
                            "</contactList>\n";
} // namespace

TEST_F(pbStoreTest, damagedContactListIsKeptAsideAndItsWholeContactsLoaded)
{
    const struct
    {
        const char* name;
        std::string file;
        std::vector<std::string> contacts; // in store order
    } cases[] = {
        {"truncated", szWhole.substr(0, szWhole.find("<contact name=\"Bob\"") + 14), {"Anna", "Team"}},
        {"truncated inside a record", "<contactList><contact name=\"Anna\"/><contact name=\"Bob\"><number va",
         {"Anna"}},
        {"garbage between records",
         "<contactList><contact name=\"Anna\"/>\x01\x02<<\xff>>&<contact name=\"Bob\"><number value=\"2\"/>"
         "</contact><conference name=Team><number value=\"1\"/></conference></contact><conference name=\"Cy\"/>"
         "</contactList>",
         {"Anna", "Bob", "Cy"}},
        {"garbage only", "\x7f" "ELF\x02\x01 binary\x00 junk", {}},
        {"empty", "", {}},
        {"blanks only", " \n\t\n", {}},
        {"wrong encoding (UTF-16)", utf16le(szWhole), {"Anna", "Bob", "Team"}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        resetStore();
        zizTakeDamagedFileNotices();
        const std::string strPath = root() + "/data/contact-list.xml";
        testFolder::writeAll(strPath, c.file);
        {
            pbAutoLock lock;
            EXPECT_TRUE(store().loadContactFromFile());
        }
        EXPECT_EQ(contactNames(), c.contacts);
        // The damaged bytes are kept, exactly as they were.
        EXPECT_EQ(takeBadCopies("contact-list.xml"), std::vector<std::string>{c.file});
        // The user is told once, with what was recovered.
        const std::vector<zizDamagedFileNotice> listNotice = zizTakeDamagedFileNotices();
        ASSERT_EQ(listNotice.size(), 1u);
        EXPECT_EQ(listNotice[0].strPath, strPath);
        EXPECT_EQ(listNotice[0].nRecovered, (int)c.contacts.size());
        EXPECT_NE(listNotice[0].strKeptAs.find("contact-list.xml."), std::string::npos);
        // A change keeps the recovered contacts beside the new one.
        ASSERT_NE(pb_addContact(contact("Zoe", {"9"})), nullptr);
        const std::string strSaved = testFolder::readAll(strPath);
        for (const std::string& strName : c.contacts)
            EXPECT_NE(strSaved.find("name=\"" + strName + "\""), std::string::npos) << strName;
        EXPECT_NE(strSaved.find("name=\"Zoe\""), std::string::npos);
        // The next load reads the file cleanly: no second copy, no second notice.
        resetStore();
        testFolder::writeAll(strPath, strSaved);
        {
            pbAutoLock lock;
            EXPECT_TRUE(store().loadContactFromFile());
        }
        EXPECT_TRUE(takeBadCopies("contact-list.xml").empty());
        EXPECT_TRUE(zizTakeDamagedFileNotices().empty());
    }
}

TEST_F(pbStoreTest, damagedCallLogKeepsItsWholeEntries)
{
    const std::string strPath = root() + "/data/calllog-list.xml";
    const std::string strFile = "<calllogList><calllog type=\"2\" number=\"1\" name=\"A\"/>"
                                "<conferencelog duration=\"3\"><number value=\"5\"/></conferencelog>"
                                "<calllog type=\"1\" number=\"2\" na";
    testFolder::writeAll(strPath, strFile);
    zizTakeDamagedFileNotices();
    {
        pbAutoLock lock;
        EXPECT_TRUE(store().loadCallLogFromFile());
        EXPECT_EQ(store().m_listCallLog.size(), 2);
    }
    EXPECT_EQ(takeBadCopies("calllog-list.xml"), std::vector<std::string>{strFile});
    const std::vector<zizDamagedFileNotice> listNotice = zizTakeDamagedFileNotices();
    ASSERT_EQ(listNotice.size(), 1u);
    EXPECT_EQ(listNotice[0].nRecovered, 2);
    EXPECT_NE(testFolder::readAll(strPath).find("number=\"1\""), std::string::npos);
}

TEST_F(pbStoreTest, damagedFileThatCannotBeKeptAsideIsNeverWritten)
{
    // The file is a link: no copy is made through it (O_NOFOLLOW), so it must
    // stay as it is and the changes stay pending.
    const std::string strTarget = root() + "/elsewhere.xml";
    const std::string strPath = root() + "/data/contact-list.xml";
    const std::string strFile = "<contactList><contact name=\"Anna\"/><contact na";
    testFolder::writeAll(strTarget, strFile);
    ASSERT_EQ(symlink(strTarget.c_str(), strPath.c_str()), 0);
    zizTakeDamagedFileNotices();
    {
        pbAutoLock lock;
        EXPECT_TRUE(store().loadContactFromFile());
        EXPECT_TRUE(store().m_bContactFileHeld);
    }
    EXPECT_EQ(contactNames(), std::vector<std::string>{"Anna"});
    const std::vector<zizDamagedFileNotice> listNotice = zizTakeDamagedFileNotices();
    ASSERT_EQ(listNotice.size(), 1u);
    EXPECT_TRUE(listNotice[0].strKeptAs.empty());
    ASSERT_NE(pb_addContact(contact("Zoe", {"9"})), nullptr);
    EXPECT_FALSE(uCPhoneBookHelper::getInstance()->savePhoneBookDataToFile());
    EXPECT_EQ(testFolder::readAll(strTarget), strFile);
    pbAutoLock lock;
    EXPECT_TRUE(store().m_bContactChanged);
    unlink(strPath.c_str());
}
