// INI files: grammar, golden round trip, typed lookups, the repairing load and
// the crash-safe save.
#include <gtest/gtest.h>

#include "test_table.h"

#include <sys/stat.h>

#include "ZIZIniFile.h"
#include "test_folder.h"
#include "zizlib_test_util.h"


TEST(IniGrammar, LineKinds)
{
    struct
    {
        const char* line;
        int type;
        const char* name;
        const char* value;
    } cases[] = {
        {"a;b = c\n", 1, "", ""},      {"a = b;c\n", 2, "a", "b;c"},   {"a = b = c\r\n", 2, "a", "b = c"},
        {"# x\n", 1, "", ""},          {"[ sec ] tail\n", 3, "sec", ""}, {"[name\n", 0, "", ""},
        {"\n", 0, "", ""},             {" = v\n", 2, "", "v"},          {"\"q\" = \"v\"\n", 2, "\"q\"", "\"v\""},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        phraseConstStringA name("");
        phraseConstStringA value("");
        EXPECT_EQ(iniFile::ParseIniLineText(chConstStringT<char>(c.line), name, value), c.type) << c.line;
        if (c.type >= 2)
        {
            EXPECT_EQ(std::string(name.c_ptr(), name.length()), c.name) << c.line;
        }
        if (c.type == 2)
        {
            EXPECT_EQ(std::string(value.c_ptr(), value.length()), c.value) << c.line;
        }
    }
}

TEST(IniFile, GoldenRoundTrip)
{
    testFolder dir;
    const std::string path = dir / "a.ini";
    writeFile(path, "; head\r\n"
                    "orphan = 1\n"
                    "[Net]\n"
                    "  Port =  5060  \n"
                    "\n"
                    "# note\n"
                    "[name\n"
                    "x = 1\n"
                    "[Other]\n"
                    "[net]\n"
                    "x = 2\n"
                    "PORT = 5070\n"
                    "; tail");
    iniFile ini{chConstStringT<char>(path.c_str())};
    EXPECT_EQ(ini.GetIntValue("Net", "port", 0), 5070);
    ASSERT_TRUE(ini.SaveToFile(chConstStringT<char>()));
    EXPECT_EQ(testFolder::readAll(path), "; head\r\n"
                                         "[ Net ]\n"
                                         "Port = 5070\n"
                                         "# note\n"
                                         "x = 2\n"
                                         "; tail\n"
                                         "[ Other ]\n");
    EXPECT_FALSE(exists(path + ".ing") || exists(path + ".new") || exists(path + ".old"));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(IniFile, TypedLookups)
{
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>("[s]\nhex = 0x1F\nmix = 12abc\nbad = abc\nempty =\nf = 1.5\n"));
    EXPECT_EQ(ini.GetIntValue("S", "hex", -1), 31);
    EXPECT_EQ(ini.GetIntValue("s", "mix", -1), 12);
    EXPECT_EQ(ini.GetIntValue("s", "bad", -1), -1);
    EXPECT_EQ(ini.GetIntValue("s", "empty", -1), -1);
    EXPECT_EQ(ini.GetIntValue("s", "none", -1), -1);
    EXPECT_DOUBLE_EQ(ini.GetFloatValue("s", "f", 0), 1.5);
    EXPECT_EQ(str(ini.GetTextValue("s", "empty", chConstStringT<char>("d"))), "");
    EXPECT_EQ(str(ini.GetTextValue("s", "none", chConstStringT<char>("d"))), "d");
    // A new key reports a change even for an empty value; the same value again does not.
    EXPECT_TRUE(ini.SetTextValue("s", "new", ""));
    EXPECT_FALSE(ini.SetTextValue("s", "new", ""));
    EXPECT_TRUE(ini.SetTextValue("s", "hex", "On"));
    EXPECT_TRUE(ini.SetTextValue("s", "HEX", "on"));
}

// Loading finds sections and keys by index: a repeated section (in any case)
// continues the first one, a repeated key overwrites the first one's value,
// and the file keeps one object per name.
TEST(IniFile, RepeatedNamesMergeIntoTheFirst)
{
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>("[A]\nk = 1\n[b]\nk = b\n[a]\nK = 2\nj = 3\n"));
    EXPECT_EQ(ini.GetIntValue("a", "k", -1), 2);
    EXPECT_EQ(ini.GetIntValue("A", "J", -1), 3);
    EXPECT_EQ(str(ini.GetTextValue("B", "k", chConstStringT<char>(""))), "b");
    int nSections = 0;
    for (iniObjList::iterator it = ini.begin(); it.hasData(); ++it)
        if (static_cast<const iniObjList::iterator&>(it)->pointer()->type() == iniLineSection)
            ++nSections;
    EXPECT_EQ(nSections, 2);
    EXPECT_EQ(ini.FindSection("a")->size(), 2);
    // What is added after the load is found by the same names.
    EXPECT_FALSE(ini.SetTextValue("A", "j", "3"));
    EXPECT_TRUE(ini.SetTextValue("c", "x", "1"));
    EXPECT_EQ(ini.GetIntValue("C", "X", -1), 1);
}

// Many sections with the same key names, each opened twice: every key stays
// in its own section and a reopened section takes the later values.
TEST(IniFile, ManySectionsWithTheSameKeysMergeEach)
{
    std::string strText;
    for (int pass = 0; pass < 2; ++pass)
        for (int i = 0; i < 200; ++i)
            strText += (pass == 0 ? "[s" : "[S") + std::to_string(i) + "]\nkey = " + std::to_string(i * 10 + pass) +
                       "\nonly" + std::to_string(pass) + " = x\n";
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>(strText.c_str()));
    int nSections = 0;
    for (iniObjList::iterator it = ini.begin(); it.hasData(); ++it)
        if (static_cast<const iniObjList::iterator&>(it)->pointer()->type() == iniLineSection)
            ++nSections;
    EXPECT_EQ(nSections, 200);
    for (int i = 0; i < 200; i += 13)
    {
        SCOPED_TRACE(i);
        const std::string strSection = "s" + std::to_string(i);
        EXPECT_EQ(ini.GetIntValue(strSection.c_str(), "KEY", -1), i * 10 + 1);
        ASSERT_NE(ini.FindSection(strSection.c_str()), nullptr);
        EXPECT_EQ(ini.FindSection(strSection.c_str())->size(), 3);
    }
}

// A section that grows long while it is read, then comes again: its keys,
// early and late ones, still merge into their first lines.
TEST(IniFile, LongSectionReopenedMergesItsKeys)
{
    std::string strText = "[big]\n; a comment\n";
    for (int i = 0; i < 20; ++i)
        strText += "key_" + std::to_string(i) + " = " + std::to_string(i) + "\n";
    strText += "[other]\nkey_1 = other\n[BIG]\nKEY_1 = 100\nkey_19 = 119\nnew = 1\nKey_1 = 101\n";
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>(strText.c_str()));
    ASSERT_NE(ini.FindSection("big"), nullptr);
    EXPECT_EQ(ini.FindSection("big")->size(), 22);
    EXPECT_EQ(ini.GetIntValue("big", "key_1", -1), 101);
    EXPECT_EQ(ini.GetIntValue("big", "key_19", -1), 119);
    EXPECT_EQ(ini.GetIntValue("big", "key_5", -1), 5);
    EXPECT_EQ(ini.GetIntValue("big", "NEW", -1), 1);
    EXPECT_EQ(str(ini.GetTextValue("other", "key_1", chConstStringT<char>(""))), "other");
}

TEST(IniFile, ValueWithLineBreakIsRefused)
{
    iniFile ini;
    EXPECT_TRUE(ini.SetTextValue("s", "k", "v"));
    EXPECT_FALSE(ini.SetTextValue("s", "k", "x\n[evil]"));
    EXPECT_FALSE(ini.SetTextValue("s", "k", "x\ry"));
    EXPECT_EQ(str(ini.GetTextValue("s", "k", chConstStringT<char>(""))), "v");
}

TEST(IniFile, RepairTable)
{
    struct
    {
        bool old_, new_, file;
        const char* expect; // content after the load, nullptr: no file
    } cases[] = {
        {false, false, false, nullptr}, {true, false, false, "O"}, {false, true, false, "N"},
        {true, true, false, "N"},       {false, false, true, "F"}, {true, false, true, "F"},
        {false, true, true, "N"},       {true, true, true, "N"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testFolder dir;
        const std::string path = dir / "r.ini";
        writeFile(path + ".ing", "[s]\nk = I\n");
        if (c.old_)
            writeFile(path + ".old", "[s]\nk = O\n");
        if (c.new_)
            writeFile(path + ".new", "[s]\nk = N\n");
        if (c.file)
            writeFile(path, "[s]\nk = F\n");
        iniFile ini;
        EXPECT_EQ(ini.LoadFromFile(chConstStringT<char>(path.c_str())), c.expect != nullptr);
        EXPECT_EQ(str(ini.GetTextValue("s", "k", chConstStringT<char>(""))), c.expect ? c.expect : "");
        EXPECT_FALSE(exists(path + ".ing") || exists(path + ".new") || exists(path + ".old"));
    }
}

namespace
{
int g_nStopAfter = 0;
bool stopAt(int nStep)
{
    return nStep < g_nStopAfter;
}
} // namespace

// A save cut off after each of its steps: the next load gives the whole old
// or the whole new content and leaves no companion behind.
TEST(IniFile, SaveStoppedAfterEachStep)
{
    for (bool bHadFile : {true, false})
        for (int nStep = 3; nStep <= 7; ++nStep)
        {
            testFolder dir;
            const std::string path = dir / "c.ini";
            if (bHadFile)
                writeFile(path, "[s]\na = old\nb = old\n");
            iniFile ini{chConstStringT<char>(path.c_str())};
            ini.SetTextValue("s", "a", "new");
            ini.SetTextValue("s", "b", "new");
            g_nStopAfter = nStep;
            iniSetSaveStepHook(stopAt);
            ini.SaveToFile(chConstStringT<char>());
            iniSetSaveStepHook(nullptr);

            iniFile again{chConstStringT<char>(path.c_str())};
            const std::string a = str(again.GetTextValue("s", "a", chConstStringT<char>("none")));
            const std::string b = str(again.GetTextValue("s", "b", chConstStringT<char>("none")));
            EXPECT_EQ(a, b) << "step " << nStep;
            if (nStep >= 4)
                EXPECT_EQ(a, "new") << "step " << nStep;
            else
                EXPECT_EQ(a, bHadFile ? "old" : "none") << "step " << nStep;
            EXPECT_FALSE(exists(path + ".ing") || exists(path + ".new") || exists(path + ".old"));
        }
}

TEST(IniFile, FailedSaveKeepsTheOldFileAndReports)
{
    testFolder dir;
    const std::string path = dir / "ro.ini";
    writeFile(path, "[s]\nk = old\n");
    iniFile ini{chConstStringT<char>(path.c_str())};
    ini.SetTextValue("s", "k", "new");
    // A folder in the way of ".new" makes the rename fail.
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0);
    writeFile(path + ".new/x", "x");
    EXPECT_FALSE(ini.SaveToFile(chConstStringT<char>()));
    EXPECT_EQ(testFolder::readAll(path), "[s]\nk = old\n");
    EXPECT_FALSE(exists(path + ".ing") || exists(path + ".old"));
    // Nowhere to create the ".ing": reported, nothing touched.
    EXPECT_FALSE(ini.SaveToFile(chConstStringT<char>((dir / "missing/x.ini").c_str())));
}

TEST(IniFile, ZeroBytesAreSkipped)
{
    const char text[] = "[s]\nk = v\0\nj = w";
    iniFile ini;
    ini.LoadFromText(chConstStringT<char>(text, (int)sizeof(text) - 1));
    EXPECT_EQ(str(ini.GetTextValue("s", "k", chConstStringT<char>(""))), "v");
    EXPECT_EQ(str(ini.GetTextValue("s", "j", chConstStringT<char>(""))), "w");
}
