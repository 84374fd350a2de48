#include "FileManagerCommon.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <unistd.h>

#include "qt_pump.h"
#include "test_table.h"

namespace
{
class FileManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        FileManagerCommon::setDocumentPath(m_dir.path());
        FileManagerCommon::setBundlePath(m_dir.filePath("bundle"));
    }
    void TearDown() override
    {
        FileManagerCommon::setDocumentPath(QString());
        FileManagerCommon::setBundlePath(QString());
    }
    void touch(const QString& rel, const QByteArray& data = "x")
    {
        QDir().mkpath(QFileInfo(m_dir.filePath(rel)).absolutePath());
        QFile f(m_dir.filePath(rel));
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    QString day(int daysAgo) { return QDate::currentDate().addDays(-daysAgo).toString("yyyyMMdd"); }
    QTemporaryDir m_dir;
};

TEST_F(FileManagerTest, DocumentPathsMakeOnlyTheFoldersTheyName)
{
    const struct
    {
        const char* name;
        const char* made; // folder made, or null
    } cases[] = {{"/Logs", "Logs"}, {"a/b", nullptr}, {"x/y/c.txt", "x/y"}};
    EXPECT_EQ(FileManagerCommon::returnDocumentPath("/"), m_dir.path() + "/");
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        FileManagerCommon::returnDocumentPath(c.name);
        if (c.made)
        {
            EXPECT_TRUE(QFileInfo(m_dir.filePath(c.made)).isDir());
        }
    }
    EXPECT_FALSE(QFileInfo::exists(m_dir.filePath("a")));
    EXPECT_FALSE(FileManagerCommon::createFolderForPath(m_dir.filePath("Logs"))) << "exists already";
    touch("file");
    EXPECT_TRUE(FileManagerCommon::createPathIfNecessary(m_dir.filePath("file")));
    EXPECT_TRUE(QFileInfo(m_dir.filePath("file")).isFile());
    EXPECT_EQ(FileManagerCommon::sanitizeFileName("a/b\\c?d%e*f|g\"h<i>j"), "abcdefghij");
}

TEST_F(FileManagerTest, DateFoldersNewestAndCleanUpByAge)
{
    for (const QString& name : {day(0), day(1), day(40), QString("notes"), QString("20170101")})
        QDir().mkpath(m_dir.filePath("logs/" + name));
    EXPECT_EQ(FileManagerCommon::getCurrentFolder(m_dir.filePath("logs")), day(0));
    FileManagerCommon::deleteDateFolderByTimeInterval(86400, m_dir.filePath("logs"));
    QStringList left = FileManagerCommon::returnAllFolderInPath(m_dir.filePath("logs")).value();
    left.sort();
    EXPECT_EQ(left, (QStringList{day(0), "notes"}));
    EXPECT_EQ(FileManagerCommon::getCurrentFolder(m_dir.filePath("none")), "");
}

TEST_F(FileManagerTest, CleanFolderByModificationTimeKeepsWhatLinksPointAt)
{
    QTemporaryDir outside;
    QFile keep(outside.filePath("keep.txt"));
    ASSERT_TRUE(keep.open(QIODevice::WriteOnly));
    keep.close();
    touch("tmp/a/b.txt");
    touch("tmp/c.txt");
    ASSERT_EQ(symlink(outside.path().toLocal8Bit().constData(), m_dir.filePath("tmp/link").toLocal8Bit().constData()), 0);
    FileManagerCommon::cleanFolder(m_dir.filePath("tmp"), 1e9);
    EXPECT_EQ(FileManagerCommon::getCountFromDiskPath(m_dir.filePath("tmp")), 4);
    FileManagerCommon::cleanFolder(m_dir.filePath("tmp"), 0);
    EXPECT_EQ(FileManagerCommon::getCountFromDiskPath(m_dir.filePath("tmp")), 0);
    EXPECT_TRUE(QFile::exists(outside.filePath("keep.txt"))) << "a link is removed, not followed";
}

// Sizes above 2 GiB: a sparse file takes no disk space but reports its size.
TEST_F(FileManagerTest, FolderSizesAre64Bit)
{
    QDir().mkpath(m_dir.filePath("big"));
    QFile f(m_dir.filePath("big/sparse.bin"));
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    ASSERT_TRUE(f.resize(3LL * 1024 * 1024 * 1024));
    f.close();
    touch("big/small.txt", "12345");
    EXPECT_EQ(FileManagerCommon::getSizeFromDiskPath(m_dir.filePath("big")), 3LL * 1024 * 1024 * 1024 + 5);
}

TEST(FileManagerSizes, TextForms)
{
    const struct
    {
        double bytes;
        const char* text;
    } cases[] = {{1023, "1023.00B"}, {1024, "1.00K"}, {1536, "1.50K"}, {1048576, "1.00M"}, {0, "0.00B"}};
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        EXPECT_EQ(FileManagerCommon::getFileSizeString(c.bytes), c.text);
    }
    EXPECT_EQ(FileManagerCommon::getFileSizeNumber("1.50K"), 1536.0f);
    EXPECT_EQ(FileManagerCommon::getFileSizeNumber("2M"), 2097152.0f);
    EXPECT_EQ(FileManagerCommon::getFileSizeNumber(" 42"), 42.0f);
    EXPECT_EQ(FileManagerCommon::getFileSizeNumber(QString(1000, ' ') + "5K"), 5.0f) << "unit at 1000 or later: the plain number";
    EXPECT_EQ(FileManagerCommon::getFileSizeNumber("abc"), 0.0f);
}

TEST_F(FileManagerTest, BundleCopiesNeverReplaceAFile)
{
    touch("bundle/defaults/a.xml", "shipped");
    touch("bundle/images/logo.png", "png");
    EXPECT_EQ(FileManagerCommon::searchDocumentForFile("a.xml", "defaults"), m_dir.filePath("a.xml"));
    touch("a.xml", "user");
    EXPECT_EQ(FileManagerCommon::searchDocumentForFile("a.xml", "defaults"), m_dir.filePath("a.xml"));
    QFile user(m_dir.filePath("a.xml"));
    ASSERT_TRUE(user.open(QIODevice::ReadOnly));
    EXPECT_EQ(user.readAll(), "user");
    EXPECT_EQ(FileManagerCommon::searchDocumentForFile("none.xml", "defaults"), "");
    EXPECT_EQ(FileManagerCommon::searchDocumentForImage("logo.jpg", "images"), m_dir.filePath("bundle/images/logo.png"));
    ASSERT_TRUE(QT_PUMP_UNTIL(QFile::exists(m_dir.filePath("logo.png"))));
    EXPECT_EQ(FileManagerCommon::checkImagePathByAddingPathExtension(m_dir.filePath("logo.gif")), m_dir.filePath("logo.png"));
    EXPECT_TRUE(FileManagerCommon::createFileAtPath(m_dir.filePath("logo.png"), "new"));
    EXPECT_TRUE(FileManagerCommon::deleteFileAtPath(m_dir.filePath("logo.png")));
    EXPECT_FALSE(FileManagerCommon::deleteFileAtPath(m_dir.filePath("logo.png")));
}

TEST_F(FileManagerTest, TypeFiltersAreCaseSensitive)
{
    touch("t/a.log");
    touch("t/b.LOG");
    touch("t/c.txt");
    EXPECT_EQ(FileManagerCommon::getFileNamelistOfType("LOG", m_dir.filePath("t")), QStringList{"b.LOG"});
    EXPECT_EQ(FileManagerCommon::getFileNamelistOfTypes({"log", "log"}, m_dir.filePath("t")),
              (QStringList{"a.log", "a.log"}));
    EXPECT_TRUE(FileManagerCommon::getFileNamelistOfType("log", m_dir.filePath("missing")).isEmpty());
    EXPECT_FALSE(FileManagerCommon::returnAllFileInPath(m_dir.filePath("missing")).has_value());
}
} // namespace
