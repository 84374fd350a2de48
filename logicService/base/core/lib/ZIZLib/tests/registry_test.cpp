// The registry: document names, value rules, coalesced write-back on a fake
// clock, change notices and what a failed write must leave behind.
#include <gtest/gtest.h>

#include "test_folder.h"
#include "test_table.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "ZIZDamagedFile.h"
#include "ZIZEncryption.h"
#include "ZIZRegistryHandle.h"
#include "_chMisc.h"
#include "zizlib_test_util.h"

namespace
{
const bool g_bRootReady = !testRoot().empty();

uint64_t g_tNow = 1000000;
chTick fakeRegistryNow()
{
    return chTick((int)(g_tNow / 1000), (int)(g_tNow % 1000) * 1000);
}

// Stands in for RegistryD: keeps one waiting write request and runs it when due.
class fakeDaemon : public regWriteScheduler
{
public:
    bool IsTaskAlive(int idTask) override { return idTask == 7; }
    void PostWriteRequest(int, int nDelay) override
    {
        tDue = g_tNow + (uint64_t)nDelay;
        bWaiting = true;
    }
    void PostChangeNotices(const void* const* arrObjects, int nCount) override
    {
        for (int i = 0; i < nCount; ++i)
            listNotice.push_back(arrObjects[i]);
    }
    // Advances the clock in steps of 10 ms, running the request when due.
    void advance(int nMs)
    {
        for (int i = 0; i < nMs; i += 10)
        {
            g_tNow += 10;
            if (bWaiting && g_tNow >= tDue)
            {
                bWaiting = false;
                ++nWrites;
                uCRegistryHelper::getInstance()->SaveDocuments();
            }
        }
    }

    uint64_t tDue = 0;
    bool bWaiting = false;
    int nWrites = 0;
    std::vector<const void*> listNotice;
};

class RegistryTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(g_bRootReady);
        // Changes that tests of other suites left unsaved are written now,
        // so that their notices never reach this test's daemon.
        uCRegistryHelper::getInstance()->SaveDocuments();
        chTimer::SetTickSourceForTest(fakeRegistryNow);
        registrySetScheduler(&daemon);
        uCRegistryHelper::getInstance()->SetDaemonTask(7);
        static int s_nDocument = 0;
        strName = "t" + std::to_string(++s_nDocument) + ".ini";
        strPath = testRoot() + "/config/" + strName;
    }
    void TearDown() override
    {
        uCRegistryHelper::getInstance()->SaveDocuments();
        uCRegistryHelper::getInstance()->SetDaemonTask(0);
        registrySetScheduler(nullptr);
        chTimer::SetTickSourceForTest(nullptr);
    }
    phraseConstStringA name() const { return phraseConstStringA(strName.c_str()); }

    fakeDaemon daemon;
    std::string strName;
    std::string strPath;
};

} // namespace

TEST_F(RegistryTest, DocumentNames)
{
    regAutoLock lock;
    regDocumentManager* pManager = uCRegistryHelper::getInstance()->manager();
    regDocument* pDocument = pManager->GetDocumentObject("user.ini");
    EXPECT_EQ(pManager->GetDocumentObject("/config/user.ini"), pDocument);
    EXPECT_EQ(pManager->GetDocumentObject("//config/./user.ini"), pDocument);
    EXPECT_EQ(pManager->FindDocumentObject("absent.ini"), nullptr);
    EXPECT_TRUE(pManager->IsValidDocument(pDocument));
}

TEST(RegistryDeath, BadDocumentNames)
{
    ASSERT_TRUE(g_bRootReady);
    EXPECT_DEATH(chRegDocument("../x.ini"), "\\.\\.");
    EXPECT_DEATH(chRegDocument("a/x.ini"), "separator");
    EXPECT_DEATH(chRegDocument("a\\x.ini"), "separator");
}

TEST_F(RegistryTest, ValueRules)
{
    chRegSection section(name(), "s");
    EXPECT_TRUE(section.SetTextValue("hex", "0x10"));
    EXPECT_EQ(section.GetIntValue("HEX", 0), 16);
    EXPECT_FALSE(section.SetTextValue("hex", "0x10"));
    EXPECT_TRUE(section.SetFloatValue("f", 1.5));
    EXPECT_EQ(str(section.GetTextValue("f", "")), "1.500000");
    EXPECT_TRUE(section.SetIntValue("f", 3)); // warns: float key
    EXPECT_DOUBLE_EQ(section.GetFloatValue("f", 0), 3.0);
    EXPECT_EQ(str(section.GetTextValue("f", "")), "3");
    EXPECT_EQ(section.GetIntValue("missing", -4), -4);
    EXPECT_FALSE(section.SetTextValue("k", "a\nb"));
    EXPECT_EQ(str(section.GetTextValue("k", "none")), "none");

    // A number key given a text that is no number reads as that text: the
    // caller's default, not the number it held.
    const struct
    {
        const char* lpszText;
        int nRead;
    } rows[] = {{"", -7}, {"on", -7}, {"5", 5}, {"", -7}};
    EXPECT_TRUE(section.SetIntValue("n", 2));
    EXPECT_TRUE(section.SetFloatValue("d", 2.5));
    for (const auto& r : rows)
    {
        SCOPED_TRACE(r.lpszText);
        section.SetIntValue("n", 2);
        EXPECT_EQ(section.GetIntValue("n", -7), 2);
        section.SetTextValue("n", r.lpszText);
        EXPECT_EQ(section.GetIntValue("n", -7), r.nRead);
        EXPECT_EQ(str(section.GetTextValue("n", "none")), r.lpszText);
        section.SetFloatValue("d", 2.5);
        section.SetTextValue("d", r.lpszText);
        EXPECT_DOUBLE_EQ(section.GetFloatValue("d", -7), r.nRead);
    }

    char szBuffer[4];
    regAutoLock lock;
    regKey* pKey = section.section()->FindKeyObject("hex");
    ASSERT_NE(pKey, nullptr);
    EXPECT_TRUE(pKey->PeekTextValue(szBuffer, sizeof(szBuffer), "d"));
    EXPECT_STREQ(szBuffer, "0x1");
}

TEST_F(RegistryTest, BurstOfChangesGivesOneWrite)
{
    chRegKey key(name(), "s", "k");
    for (int i = 0; i < 5; ++i)
    {
        key.SetIntValue(i + 1);
        key.FlushKey();
        daemon.advance(30);
    }
    EXPECT_EQ(daemon.nWrites, 0);
    daemon.advance(100);
    EXPECT_EQ(daemon.nWrites, 1);
    EXPECT_EQ(testFolder::readAll(strPath), "[ s ]\nk = 5\n\n");
}

TEST_F(RegistryTest, SteadyChangesAreWrittenWithinASecond)
{
    chRegKey key(name(), "s", "k");
    std::vector<uint64_t> listWrites;
    const uint64_t tStart = g_tNow;
    for (int i = 0; i < 100; ++i)
    {
        key.SetIntValue(i + 1);
        key.FlushKey();
        const int nBefore = daemon.nWrites;
        daemon.advance(50);
        if (daemon.nWrites != nBefore)
            listWrites.push_back(g_tNow);
    }
    ASSERT_GE(listWrites.size(), 4u);
    EXPECT_LE(listWrites[0] - tStart, 1000u + 50u);
    for (size_t i = 1; i < listWrites.size(); ++i)
        EXPECT_LE(listWrites[i] - listWrites[i - 1], 1000u + 100u);
}

TEST_F(RegistryTest, ChangeAndChangeBackWritesNothing)
{
    chRegSection section(name(), "s");
    section.SetTextValue("k", "a");
    section.FlushSection();
    daemon.advance(200);
    ASSERT_EQ(daemon.nWrites, 1);
    daemon.listNotice.clear();
    const std::string before = testFolder::readAll(strPath);
    section.SetTextValue("k", "b");
    section.SetTextValue("k", "a");
    section.FlushSection();
    daemon.advance(200);
    EXPECT_TRUE(daemon.listNotice.empty());
    EXPECT_EQ(testFolder::readAll(strPath), before);
    regAutoLock lock;
    EXPECT_EQ(section.document()->m_nChagedCount, 0);
}

TEST_F(RegistryTest, NoticeOrderKeysThenSectionThenDocument)
{
    chRegDocument document(name());
    chRegSection first = document.GetSection("a");
    chRegSection second = document.GetSection("b");
    first.SetTextValue("k1", "1");
    first.SetTextValue("k2", "2");
    second.SetTextValue("k3", "3");
    first.CloseSection();
    second.CloseSection();
    daemon.advance(200);
    ASSERT_EQ(daemon.nWrites, 1);
    regAutoLock lock;
    regSection* pA = document.document()->FindSectionObject("a");
    regSection* pB = document.document()->FindSectionObject("b");
    std::vector<const void*> expect = {pA->FindKeyObject("k1"), pA->FindKeyObject("k2"), pA,
                                       pB->FindKeyObject("k3"), pB, document.document()};
    EXPECT_EQ(daemon.listNotice, expect);
    EXPECT_EQ(str(registryGetGroupName(pA)), str(fmtString<char>("@%lo", registryGetObjectOffset(pA))));
}

TEST_F(RegistryTest, PasswordsAreEncipheredInTheFile)
{
    const std::string stored = str(pswEncrypt("secret"));
    testFolder::writeAll(strPath, "[acc]\n:a password = " + stored + "\n:bpin = " + str(pswEncrypt("1234")) + "\n");
    chRegSection section(name(), "acc");
    EXPECT_EQ(str(section.GetTextValue("password", "")), "secret");
    EXPECT_EQ(str(section.GetTextValue("pin", "")), "1234");
    section.SetTextValue("pin", "9999");
    section.CloseSection();
    daemon.advance(200);
    const std::string file = testFolder::readAll(strPath);
    EXPECT_EQ(file.find("9999"), std::string::npos);
    EXPECT_NE(file.find(":b pin = "), std::string::npos);
    EXPECT_NE(file.find(":bpin = "), std::string::npos) << "the old line stays beside the new one";
}

// Loading finds sections and keys by name ignoring ASCII case, the
// enciphered form of a key included: one object per name, in file order,
// holding the last value the file gives it.
TEST_F(RegistryTest, LoadMergesNamesThatDifferInCase)
{
    testFolder::writeAll(strPath, "[Acc]\nName = first\nb = 1\n[other]\nx = 2\n[ACC]\n:a NAME = " +
                                      str(pswEncrypt("last")) + "\nB = 3\n");
    chRegDocument document(name());
    ASSERT_NE(document.document(), nullptr);
    std::vector<std::string> names;
    for (regDocument::iterator it = document.document()->begin(); it.hasData(); ++it)
    {
        const regSection& section = *static_cast<const regDocument::iterator&>(it);
        names.push_back(str(chReferenceStringT<char>(chConstStringT<char>(section.name()))));
        for (regSection::iterator itKey = section.begin(); itKey.hasData(); ++itKey)
        {
            const regKey& key = *static_cast<const regSection::iterator&>(itKey);
            names.push_back(" " + str(chReferenceStringT<char>(chConstStringT<char>(key.name()))));
        }
    }
    EXPECT_EQ(names, (std::vector<std::string>{"Acc", " Name", " b", "other", " x"}));
    chRegSection section(name(), "acc");
    EXPECT_EQ(str(section.GetTextValue("name", "")), "last");
    EXPECT_EQ(str(section.GetTextValue("B", "")), "3");
}

// Sections and keys are found through tables beside the block: every key of
// a loaded file by any case of its name, a key added later as well, and an
// absent one is neither found nor made by a look-up.
TEST_F(RegistryTest, LookupsFindLoadedAndAddedKeys)
{
    std::string strText = "[Big]\n";
    for (int i = 0; i < 300; ++i)
        strText += "Key_" + std::to_string(i) + " = v" + std::to_string(i) + "\n";
    testFolder::writeAll(strPath, strText + "[small]\nk = 1\n");
    chRegSection big(name(), "BIG");
    ASSERT_NE(big.section(), nullptr);
    for (int i = 0; i < 300; i += 7)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(str(big.GetTextValue(("kEY_" + std::to_string(i)).c_str(), "")), "v" + std::to_string(i));
    }
    chRegSection small(name(), "Small");
    EXPECT_EQ(str(small.GetTextValue("K", "")), "1");

    regAutoLock lock;
    regSection* pSection = big.section();
    const int nKeys = pSection->size();
    EXPECT_EQ(pSection->FindKeyObject("absent"), nullptr);
    EXPECT_EQ(pSection->size(), nKeys);
    regKey* pExtra = pSection->GetKeyObject("Extra");
    EXPECT_EQ(pSection->size(), nKeys + 1);
    EXPECT_EQ(pSection->FindKeyObject("EXTRA"), pExtra);
    EXPECT_EQ(pSection->GetKeyObject("extra"), pExtra);
    EXPECT_EQ(pSection->FindKeyObject("key_299"), pSection->FindKeyObject("KEY_299"));
    EXPECT_NE(pSection->FindKeyObject("key_299"), nullptr);
    regDocument* pDocument = pSection->GetHostDocument();
    EXPECT_EQ(pDocument->FindSectionObject("big"), pSection);
    EXPECT_EQ(pDocument->FindSectionObject("SMALL"), small.section());
    EXPECT_EQ(uCRegistryHelper::getInstance()->manager()->FindDocumentObject(name()), pDocument);
}

// A file that holds more than the shared block can take (a damaged or hostile
// one): the load stops short instead of running the block out, which stopped
// the process, and a later write keeps the part that was not loaded. Run in a
// child, so that this program's block stays as free as before.
TEST_F(RegistryTest, AFileLargerThanTheBlockLoadsInPartAndKeepsTheFile)
{
    std::string strText;
    for (int i = 0; i < 20000; ++i)
        strText += "[s" + std::to_string(i) + "]\nk = v" + std::to_string(i) + "\n";
    testFolder::writeAll(strPath, strText);
    EXPECT_EXIT(
        {
            chRegDocument document(name());
            bool bOk = document.document() != nullptr;
            chRegKey key(name(), "s0", "k");
            bOk = bOk && str(key.GetTextValue("")) == "v0";
            key.SetTextValue("changed");
            key.FlushKey();
            daemon.advance(200);
            const std::string strAfter = testFolder::readAll(strPath);
            bOk = bOk && strAfter.find("k = changed\n") != std::string::npos &&
                  strAfter.find("k = v0\n") == std::string::npos &&
                  strAfter.find("k = v19999\n") != std::string::npos;
            fprintf(stderr, "%s\n", bOk ? "loaded in part, file kept" : "wrong result");
            _exit(bOk ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "loaded in part, file kept");
}

TEST_F(RegistryTest, FailedWriteKeepsChangesAndSendsNoNotice)
{
    chRegKey key(name(), "s", "k");
    ASSERT_EQ(mkdir((strPath + ".new").c_str(), 0700), 0);
    testFolder::writeAll(strPath + ".new/block", "x");
    key.SetTextValue("v1");
    key.FlushKey();
    daemon.advance(200);
    EXPECT_TRUE(daemon.listNotice.empty());
    {
        regAutoLock lock;
        EXPECT_GT(key.document()->m_nChagedCount, 0);
    }
    remove((strPath + ".new/block").c_str());
    rmdir((strPath + ".new").c_str());
    uCRegistryHelper::getInstance()->SaveDocuments();
    EXPECT_EQ(daemon.listNotice.size(), 3u);
    EXPECT_EQ(testFolder::readAll(strPath), "[ s ]\nk = v1\n\n");
}

TEST_F(RegistryTest, DirectEditsOfTheFileSurviveTheNextWrite)
{
    chRegKey key(name(), "s", "a");
    key.SetTextValue("1");
    key.FlushKey();
    daemon.advance(200);
    testFolder::writeAll(strPath, "; kept\n[ s ]\na = 1\nb = edited\n");
    key.SetTextValue("2");
    key.FlushKey();
    daemon.advance(200);
    EXPECT_EQ(testFolder::readAll(strPath), "; kept\n[ s ]\na = 2\nb = edited\n\n");
}

TEST_F(RegistryTest, ChangeCountNeverOverflows)
{
    chRegKey key(name(), "s", "k");
    {
        regAutoLock lock;
        key.key()->SetChangeCount(regMaxChangeCount - 1);
        key.section()->m_nChagedCount += regMaxChangeCount - 1;
        key.document()->m_nChagedCount += regMaxChangeCount - 1;
    }
    for (int i = 0; i < 5; ++i)
        key.SetIntValue(i + 1);
    {
        regAutoLock lock;
        EXPECT_EQ(key.key()->GetChangeCount(), (int)regMaxChangeCount);
        EXPECT_EQ(key.document()->m_nChagedCount, (int)regMaxChangeCount);
    }
    key.FlushKey();
    daemon.advance(200);
    EXPECT_EQ(daemon.nWrites, 1);
    regAutoLock lock;
    EXPECT_EQ(key.document()->m_nChagedCount, 0);
}

TEST_F(RegistryTest, WithoutDaemonTheFlushWritesAtOnce)
{
    uCRegistryHelper::getInstance()->SetDaemonTask(0);
    chRegKey key(name(), "s", "k");
    EXPECT_TRUE(key.SetTextValue("now"));
    key.CloseKey();
    EXPECT_EQ(testFolder::readAll(strPath), "[ s ]\nk = now\n\n");
    EXPECT_EQ(daemon.listNotice.size(), 3u);
}

// A damaged settings file is never rewritten without a copy: its bytes are
// kept as a time-stamped ".bad" copy, every whole line is read, the user is
// told once, and the next write keeps what was read.
TEST_F(RegistryTest, DamagedFileIsKeptAsideAndItsWholeLinesRead)
{
    auto utf16le = [](const std::string& strUtf8Ascii) {
        std::string s = "\xff\xfe";
        for (char ch : strUtf8Ascii)
            s += std::string{ch, '\0'};
        return s;
    };
    const struct
    {
        const char* name;
        std::string file;
        const char* value; // of "s"/"k" after the load
        bool damaged;
    } cases[] = {
        {"truncated in a section header", "[s]\nk = v1\n[t", "v1", true},
        {"garbage lines", "[s]\nk = v1\n\x01\x02\xff garbage\n", "v1", true},
        {"zero bytes", std::string("[s]\nk = v1\n\0\0junk", 16), "v1", true},
        {"key before any section", "lost = 1\n[s]\nk = v1\n", "v1", true},
        {"wrong encoding (UTF-16)", utf16le("[s]\r\nk = v1\r\n"), "v1", true},
        {"empty (a valid file of no keys)", "", "", false},
    };
    int nRow = 0;
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        // A document of its own per row: the registry reads a file once.
        const std::string strDoc = strName + "-" + std::to_string(++nRow) + ".ini";
        const std::string strFile = testRoot() + "/config/" + strDoc;
        testFolder::writeAll(strFile, c.file);
        zizTakeDamagedFileNotices();
        chRegKey key(phraseConstStringA(strDoc.c_str()), "s", "k");
        EXPECT_EQ(str(key.GetTextValue("")), c.value);
        const std::vector<zizDamagedFileNotice> notices = zizTakeDamagedFileNotices();
        ASSERT_EQ(notices.size(), c.damaged ? 1u : 0u);
        if (c.damaged)
        {
            EXPECT_EQ(notices[0].strPath, strFile);
            EXPECT_EQ(notices[0].nRecovered, 1);
            EXPECT_EQ(testFolder::readAll(notices[0].strKeptAs), c.file);
            EXPECT_TRUE(notices[0].strKeptAs.ends_with(".bad")) << notices[0].strKeptAs;
        }
        // The next write keeps what was read beside the new value.
        chRegKey other(phraseConstStringA(strDoc.c_str()), "s", "j");
        other.SetTextValue("new");
        other.FlushKey();
        daemon.advance(200);
        const std::string strSaved = testFolder::readAll(strFile);
        if (c.damaged)
        {
            EXPECT_NE(strSaved.find("k = v1"), std::string::npos) << strSaved;
        }
        EXPECT_NE(strSaved.find("j = new"), std::string::npos) << strSaved;
        EXPECT_TRUE(zizTakeDamagedFileNotices().empty());
    }
}

TEST_F(RegistryTest, DamagedFileThatCannotBeKeptAsideIsNeverWritten)
{
    // Reached through a link, the file cannot be copied (no link is
    // followed): it stays as it is, the change stays pending, and the user is
    // told once however often the file is read again.
    const std::string strTarget = testRoot() + "/" + strName + ".target";
    const std::string strFile = "[s]\nk = v1\n[t";
    testFolder::writeAll(strTarget, strFile);
    ASSERT_EQ(symlink(strTarget.c_str(), strPath.c_str()), 0);
    zizTakeDamagedFileNotices();
    chRegKey key(name(), "s", "k");
    EXPECT_EQ(str(key.GetTextValue("")), "v1");
    key.SetTextValue("v2");
    key.FlushKey();
    daemon.advance(200);
    daemon.advance(200);
    EXPECT_EQ(testFolder::readAll(strTarget), strFile);
    {
        regAutoLock lock;
        EXPECT_GT(key.document()->m_nChagedCount, 0);
    }
    const std::vector<zizDamagedFileNotice> notices = zizTakeDamagedFileNotices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_TRUE(notices[0].strKeptAs.empty());
    // Mended by hand: the pending change is written.
    unlink(strPath.c_str());
    uCRegistryHelper::getInstance()->SaveDocuments();
    EXPECT_NE(testFolder::readAll(strPath).find("k = v2"), std::string::npos);
}
