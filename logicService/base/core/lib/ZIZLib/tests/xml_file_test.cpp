// XML files: repair on load, the three-file save, and what a failed parse or
// a failed write must not destroy.
#include <gtest/gtest.h>

#include "test_table.h"

#include <sys/stat.h>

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
