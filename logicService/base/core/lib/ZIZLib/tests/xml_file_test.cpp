// XML files: repair on load, the three-file save, and what a failed parse or
// a failed write must not destroy.
#include <gtest/gtest.h>

#include "test_table.h"

#include <sys/stat.h>
#include <unistd.h>

#include "ZIZDamagedFile.h"
#include "ZIZIniFile.h"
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

namespace
{
// "tag:n" of each record the reader gives, then "failed" when it failed.
std::vector<std::string> readRecords(const std::string& path)
{
    std::vector<std::string> list;
    chXmlRecordReader reader(view(path));
    chXmlDocument record;
    while (reader.next(record))
    {
        const chXmlElement e = record.getChildElement();
        const chReferenceStringT<char>* n = e.FindAttributeValue(phraseConstStringA("n"));
        list.push_back(std::string(e.tagName()->c_str()) + ":" + (n ? n->c_str() : ""));
    }
    if (reader.failed())
        list.push_back("failed");
    return list;
}
} // namespace

// The record reader gives the elements under the root one by one, and fails
// on whatever LoadDataFile would have to repair.
TEST(XmlRecordReader, ReadsOurFilesAndFailsOnAnythingElse)
{
    typedef std::vector<std::string> rows;
    const struct
    {
        const char* lpszWhat;
        std::string text;
        rows expected;
    } cases[] = {
        {"declaration, comments, records",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<!-- c -->\n<list a=\"1\">\n"
         "  <c n=\"x &amp; y\"><number v=\"1\"/></c><!-- between -->\n  <d n=\"2\"/>\n"
         "</list>\n<!-- after -->\n",
         {"c:x & y", "d:2"}},
        {"an empty root", "<list/>", {}},
        // The parser ends a tag at its first '>': the whole-file read decides.
        {"a '>' in a value", "<list><c n=\"a>b\"/></list>", {"failed"}},
        {"no file", "", {"failed"}},
        {"blanks only", " \n", {"failed"}},
        {"cut off", "<list><c n=\"1\"/><c n=\"2\"", {"c:1", "failed"}},
        {"root never closed", "<list><c n=\"1\"/>", {"c:1", "failed"}},
        {"text in the root", "<list>junk<c n=\"1\"/></list>", {"failed"}},
        {"a record that does not parse", "<list><c n=\"1\"/><c n=1/></list>", {"c:1", "failed"}},
        {"another end tag", "<list><c n=\"1\"></d></list>", {"failed"}},
        {"a zero byte", std::string("<list><c n=\"1\"/>\0</list>", 24), {"failed"}},
        {"another encoding", "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><list/>", {"failed"}},
        {"a document type", "<!DOCTYPE list><list/>", {"failed"}},
        {"a byte order mark", "\xEF\xBB\xBF<list/>", {"failed"}},
        {"a second root", "<list/><list/>", {"failed"}},
        {"CDATA in the root", "<list><![CDATA[x]]></list>", {"failed"}},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        SCOPED_TRACE(c.lpszWhat);
        testFolder dir;
        const std::string path = dir / "r.xml";
        if (!c.text.empty())
            testFolder::writeAll(path, c.text);
        EXPECT_EQ(readRecords(path), c.expected);
    }
}

// Records across the pieces the file is read in come whole and in order, and
// a reader left before the end changes nothing on disk.
TEST(XmlRecordReader, RecordsAcrossReadPiecesAndAnEarlyStop)
{
    testFolder dir;
    const std::string path = dir / "big.xml";
    std::string text = "<list>\n";
    const int kRecords = 30000;
    for (int i = 0; i < kRecords; ++i)
        text +=
            "<c n=\"" + std::to_string(i) + "\"><number v=\"" + std::string(97 + i % 13, '7') + "\"/></c>\n";
    text += "</list>\n";
    ASSERT_GT(text.size(), 3u << 20);
    testFolder::writeAll(path, text);
    chXmlRecordReader reader(view(path));
    EXPECT_EQ(reader.rootName(), "list");
    chXmlDocument record;
    int n = 0;
    for (; reader.next(record); ++n)
    {
        const chXmlElement e = record.getChildElement();
        ASSERT_STREQ(e.FindAttributeValue(phraseConstStringA("n"))->c_str(), std::to_string(n).c_str());
        ASSERT_EQ(e.FindChildElement(phraseConstStringA("number"))
                      .FindAttributeValue(phraseConstStringA("v"))
                      ->length(),
                  97 + n % 13);
    }
    EXPECT_FALSE(reader.failed());
    EXPECT_EQ(n, kRecords);
    {
        chXmlRecordReader early(view(path));
        ASSERT_TRUE(early.next(record));
    }
    EXPECT_EQ(testFolder::readAll(path), text);
}

// A settings or data file far larger than any real one of its kind is not read (a
// 200 MB one stalled every start): it is moved aside unread as a ".bad" file and
// reported with its size, and the load goes on as without the file.
TEST(DataFileSize, AFileTooLargeForItsKindIsMovedAsideUnreadAndReported)
{
    enum class Kind
    {
        Ini,
        Xml
    };
    const struct
    {
        const char* name;
        Kind kind;
        long long size;
    } cases[] = {
        {"a 200 MB settings file", Kind::Ini, 200LL << 20},
        {"a settings file just over its bound", Kind::Ini, iniFile::kMaxBytes + 1},
        {"a 200 MB contact file", Kind::Xml, 200LL << 20},
        {"a data file just over its bound", Kind::Xml, chXmlFile::kMaxBytes + 1},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        testFolder dir;
        const std::string path = dir / (c.kind == Kind::Ini ? "account_h323.ini" : "contact-list.xml");
        // Real content first, then sparse up to the size: the size is what counts.
        testFolder::writeAll(path, c.kind == Kind::Ini ? "[account]\nname = alice\n"
                                                       : "<contactList><contact/></contactList>");
        ASSERT_EQ(truncate(path.c_str(), c.size), 0);
        zizTakeDamagedFileNotices();
        bool loaded = true;
        if (c.kind == Kind::Ini)
        {
            iniFile ini;
            loaded = ini.LoadDataFile(view(path));
            EXPECT_EQ(str(ini.GetTextValue("account", "name", "")), "") << "nothing read";
            EXPECT_FALSE(ini.damagedFileInPlace());
        }
        else
        {
            chXmlFile xml;
            loaded = xml.LoadDataFile(view(path));
            EXPECT_FALSE(xml.getChildElement().hasData()) << "nothing read";
            EXPECT_FALSE(xml.damagedFileInPlace());
        }
        EXPECT_FALSE(loaded);
        const std::vector<zizDamagedFileNotice> notices = zizTakeDamagedFileNotices();
        ASSERT_EQ(notices.size(), 1u);
        EXPECT_EQ(notices[0].strPath, path);
        EXPECT_EQ(notices[0].nTooLargeBytes, c.size);
        EXPECT_TRUE(notices[0].strKeptAs.rfind(path + ".", 0) == 0 && notices[0].strKeptAs.ends_with(".bad"))
            << notices[0].strKeptAs;
        struct stat st;
        ASSERT_EQ(stat(notices[0].strKeptAs.c_str(), &st), 0);
        EXPECT_EQ(st.st_size, c.size) << "moved whole";
        EXPECT_NE(stat(path.c_str(), &st), 0) << "nothing left at the file's place";
    }
}
