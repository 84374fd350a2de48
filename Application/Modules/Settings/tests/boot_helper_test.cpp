// Start at login as an XDG autostart entry; the Exec= line starts exactly
// this program whatever its path holds.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "ZRApplicationBootHelper.h"

namespace
{
struct BootFixture : ::testing::Test
{
    QTemporaryDir dir;
    QString entry() const { return dir.path() + "/autostart/confclient.desktop"; }
    void SetUp() override { ZRApplicationBootHelper::setAutostartFolder(dir.path() + "/autostart"); }
    void TearDown() override
    {
        ZRApplicationBootHelper::setAutostartFolder(QString());
        ZRApplicationBootHelper::setAppURL(QString());
    }
};
} // namespace

TEST_F(BootFixture, ExecLineRoundTripsAwkwardPaths)
{
    for (const QString path : {"/usr/bin/confclient", "/opt/my apps/conf client", "/tmp/a\"b`c$d\\e%f;g",
                               "/tmp/x; rm -rf ~", "/tmp/%u/%%"})
    {
        const QString line = ZRApplicationBootHelper::execLineForPath(path);
        // The string-level escape first: undo it the way a reader does.
        QString value;
        for (qsizetype i = 0; i < line.size(); ++i)
            value += (line[i] == '\\' && i + 1 < line.size()) ? line[++i] : line[i];
        EXPECT_EQ(ZRApplicationBootHelper::programOfExecLine(value), path) << line.toStdString();
        EXPECT_TRUE(line.startsWith('"'));
    }
    EXPECT_FALSE(ZRApplicationBootHelper::programOfExecLine("\"unterminated").has_value());
    EXPECT_FALSE(ZRApplicationBootHelper::programOfExecLine("prog %u").value() != "prog");
}

TEST_F(BootFixture, EnableTwiceDisableAndForeignCopies)
{
    ZRApplicationBootHelper::setAppURL("/opt/conf client/confclient");
    EXPECT_FALSE(ZRApplicationBootHelper::startOnBoot());
    ZRApplicationBootHelper::setStartOnBoot(false); // none there: nothing happens
    EXPECT_FALSE(QFile::exists(entry()));
    ZRApplicationBootHelper::setStartOnBoot(true);
    ZRApplicationBootHelper::setStartOnBoot(true);
    EXPECT_TRUE(ZRApplicationBootHelper::startOnBoot());
    EXPECT_EQ(QDir(dir.path() + "/autostart").entryList(QDir::Files).size(), 1);
    QFile f(entry());
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_TRUE(f.readAll().contains("Exec=\"/opt/conf client/confclient\"\n"));
    f.close();

    // Another copy of the program is not this one, and its entry stays.
    ZRApplicationBootHelper::setAppURL("/usr/bin/confclient");
    EXPECT_FALSE(ZRApplicationBootHelper::startOnBoot());
    ZRApplicationBootHelper::setStartOnBoot(false);
    EXPECT_TRUE(QFile::exists(entry()));

    ZRApplicationBootHelper::setAppURL("/opt/conf client/confclient");
    ZRApplicationBootHelper::setStartOnBoot(false);
    EXPECT_FALSE(QFile::exists(entry()));
    EXPECT_FALSE(ZRApplicationBootHelper::startOnBoot());
}
