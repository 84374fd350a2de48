// XML files: repair on load, the three-file save, and what a failed parse or
// a failed write must not destroy.
#include <gtest/gtest.h>

#include "test_table.h"

#include <sys/stat.h>

#include "ZIZDamagedFile.h"
#include "ZIZXmlFile.h"
#include "test_folder.h"
#include "zizlib_test_util.h"


TEST(XmlFile, RepairOnLoad)
{
    struct
    {
        bool old_, new_, file;
        const char* expect; // tag of the loaded root, or nullptr for nothing
    } cases[] = {
        {false, true, false, nullptr}, {true, true, false, "new"}, {true, false, true, "file"},
        {false, true, true, "file"},   {true, true, true, "new"},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testFolder dir;
        const std::string path = dir / "r.xml";
        if (c.old_)
            testFolder::writeAll(path + ".old", "<old/>");
        if (c.new_)
            testFolder::writeAll(path + ".new", "<new/>");
        if (c.file)
            testFolder::writeAll(path, "<file/>");
        chXmlFile xml;
        EXPECT_EQ(xml.LoadFromFile(view(path)), c.expect != nullptr);
        if (c.expect)
        {
            EXPECT_TRUE(xml.FindChildElement(c.expect).hasData()) << c.expect;
        }
        EXPECT_FALSE(exists(path + ".new") || exists(path + ".old"));
    }
}

TEST(XmlFile, SaveLeavesNoSiblingsAndKeepsTheLoadedName)
{
    testFolder dir;
    const std::string path = dir / "a.xml";
    chXmlFile xml{view(path)};
    EXPECT_TRUE(xml.fileName() == view(path));
    xml.AddChildObject(XT_DECLARATION, "xml").nodeData();
    xml.AddChildElement("a").SetOption("o", "1");
    ASSERT_TRUE(xml.SaveToFile(chConstStringT<char>()));
    ASSERT_TRUE(xml.SaveToFile(view(dir / "b.xml")));
    xml.FindChildElement("a").SetOption("o", "2");
    ASSERT_TRUE(xml.SaveToFile(chConstStringT<char>()));
    EXPECT_EQ(testFolder::readAll(path), "<?xml?>\n<a>\n  <o>2</o>\n</a>\n");
    EXPECT_EQ(testFolder::readAll(dir / "b.xml"), "<?xml?>\n<a>\n  <o>1</o>\n</a>\n");
    EXPECT_FALSE(exists(path + ".new") || exists(path + ".old"));

    testFolder::writeAll(dir / "decl.xml", "<?xml version=\"1.0\"?>");
    EXPECT_TRUE(chXmlFile().LoadFromFile(view(dir / "decl.xml")));
}

TEST(XmlFile, UnparsableFileIsNeverOverwrittenByTheEmptyDocument)
{
    testFolder dir;
    const std::string path = dir / "broken.xml";
    testFolder::writeAll(path, "<book><contact></book>");
    chXmlFile xml;
    EXPECT_FALSE(xml.LoadFromFile(view(path)));
    EXPECT_TRUE(xml.hadParseFault());
    EXPECT_FALSE(xml.SaveToFile(chConstStringT<char>()));
    EXPECT_EQ(testFolder::readAll(path), "<book><contact></book>");
    // A filled document may replace it, but the broken file is kept aside.
    xml.AddChildElement("book");
    EXPECT_TRUE(xml.SaveToFile(chConstStringT<char>()));
    EXPECT_EQ(testFolder::readAll(path + ".bad"), "<book><contact></book>");
    EXPECT_EQ(testFolder::readAll(path), "<book></book>\n");
}

TEST(XmlFile, FailedWriteReportsAndKeepsTheFile)
{
    testFolder dir;
    const std::string path = dir / "a.xml";
    testFolder::writeAll(path, "<a/>");
    chXmlFile xml{view(path)};
    xml.FindChildElement("a").SetOption("o", "1");
    ASSERT_EQ(mkdir((path + ".new").c_str(), 0700), 0); // the ".new" copy cannot be written
    EXPECT_FALSE(xml.SaveToFile(chConstStringT<char>()));
    EXPECT_EQ(testFolder::readAll(path), "<a/>");
    EXPECT_FALSE(chXmlFile().SaveToFile(view(dir / "missing/x.xml")));
}

TEST(XmlFileDeath, SaveWithoutAName)
{
    chXmlFile xml;
    EXPECT_DEATH(xml.SaveToFile(chConstStringT<char>()), "strFileName.empty");
}

namespace
{
std::string utf16(const std::string& strAscii, bool bLittle)
{
    std::string s = bLittle ? "\xff\xfe" : "\xfe\xff";
    for (char ch : strAscii)
        s += bLittle ? std::string{ch, '\0'} : std::string{'\0', ch};
    return s;
}
} // namespace

TEST(XmlFile, DamagedDataFileIsKeptAsideRecoveredAndReportedOnce)
{
    const std::string whole = "<?xml version=\"1.0\"?><list><a n=\"1\"/><b><c/></b><a n=\"2\">t</a></list>";
    const struct
    {
        const char* name;
        std::string file;
        const char* recovered; // the file afterwards, compact; nullptr: removed
        int count;
    } cases[] = {
        {"cut off after a record", whole.substr(0, whole.find("<a n=\"2\"")), "<?xml version=\"1.0\"?><list><a n=\"1\"/><b><c/></b></list>", 2},
        {"cut off inside the root tag", "<list n=\"", nullptr, 0},
        {"garbage between records", "<list>\x01<a n=\"1\"/><<\xff>>&<x =1/><b><c></b><a n=\"2\">t</a>\x02</list>",
         "<list><a n=\"1\"/><a n=\"2\">t</a></list>", 2},
        {"stray end tag", "<list><a n=\"1\"/></b><a n=\"2\"/></list>", "<list><a n=\"1\"/><a n=\"2\"/></list>", 2},
        {"root attributes kept", "<list v=\"3\"><a/><a", "<list v=\"3\"><a/></list>", 1},
        {"empty", "", nullptr, 0},
        {"blanks", "\n  \n", nullptr, 0},
        {"no markup", "hello", nullptr, 0},
        {"UTF-16LE", utf16(whole, true), "<?xml version=\"1.0\"?><list><a n=\"1\"/><b><c/></b><a n=\"2\">t</a></list>", 3},
        {"UTF-16BE cut off", utf16(whole.substr(0, 40), false), "<?xml version=\"1.0\"?><list><a n=\"1\"/></list>", 1},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testFolder dir;
        const std::string path = dir / "d.xml";
        testFolder::writeAll(path, c.file);
        zizTakeDamagedFileNotices();
        chXmlFile xml;
        xml.LoadDataFile(view(path));
        EXPECT_TRUE(xml.hadParseFault());
        EXPECT_FALSE(xml.damagedFileInPlace());
        EXPECT_EQ(xml.recoveredCount(), c.count);
        const std::vector<zizDamagedFileNotice> notices = zizTakeDamagedFileNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].strPath, path);
        EXPECT_EQ(notices[0].nRecovered, c.count);
        EXPECT_EQ(testFolder::readAll(notices[0].strKeptAs), c.file);
        EXPECT_EQ(notices[0].strKeptAs.rfind(path + ".", 0), 0u) << notices[0].strKeptAs;
        EXPECT_TRUE(notices[0].strKeptAs.ends_with(".bad")) << notices[0].strKeptAs;
        if (c.recovered == nullptr)
        {
            EXPECT_FALSE(exists(path));
            continue;
        }
        EXPECT_EQ(str(chXmlFile::ParseDocument(view(testFolder::readAll(path))).ExportToText(true)),
                  str(chXmlFile::ParseDocument(chConstStringT<char>(c.recovered)).ExportToText(true)));
        // Read again: clean now, so nothing is kept or reported twice.
        chXmlFile again;
        again.LoadDataFile(view(path));
        EXPECT_FALSE(again.hadParseFault());
        EXPECT_TRUE(zizTakeDamagedFileNotices().empty());
    }
}

TEST(XmlFile, KeptCopiesNeverReplaceEachOther)
{
    testFolder dir;
    const std::string path = dir / "d.xml";
    std::vector<std::string> kept;
    for (const char* text : {"<a><b/><", "<a><c/><", "<a><d/><"})
    {
        testFolder::writeAll(path, text);
        chXmlFile().LoadDataFile(view(path));
        const auto notices = zizTakeDamagedFileNotices();
        ASSERT_EQ(notices.size(), 1u);
        kept.push_back(notices[0].strKeptAs);
        EXPECT_EQ(testFolder::readAll(kept.back()), text);
    }
    EXPECT_EQ(testFolder::readAll(kept[0]), "<a><b/><");
}
