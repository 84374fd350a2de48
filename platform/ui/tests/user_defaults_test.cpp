#include "ui/user_defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace
{
TEST(UserDefaults, ValuesSurviveAReopenInAPrivateFile)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/conf/defaults.ini";
    {
        ui::UserDefaults d(path);
        EXPECT_FALSE(d.contains("Language"));
        EXPECT_EQ(d.string("Language"), "");
        EXPECT_TRUE(d.boolValue("Missing", true));
        d.setValue("Language", "zh-Hans");
        d.setValue("LanguageInitialized", true);
        d.setValue("MissCall", 3);
        EXPECT_TRUE(d.synchronize());
    }
    ui::UserDefaults d(path);
    EXPECT_EQ(d.string("Language"), "zh-Hans");
    EXPECT_TRUE(d.boolValue("LanguageInitialized"));
    EXPECT_EQ(d.integer("MissCall"), 3);
    EXPECT_EQ(d.integer("Language", -1), -1) << "not a number";
    d.remove("MissCall");
    EXPECT_FALSE(d.contains("MissCall"));
    const QFile::Permissions others =
        QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther;
    EXPECT_EQ(QFile::permissions(path) & others, QFile::Permissions()) << "no group or other access";
    EXPECT_EQ(QFileInfo(dir.path() + "/conf").permissions() & (QFile::ReadGroup | QFile::ReadOther),
              QFile::Permissions());
}

TEST(UserDefaults, StandardStoreFollowsItsPath)
{
    QTemporaryDir dir;
    ui::UserDefaults::setStandardPath(dir.path() + "/a.ini");
    ui::UserDefaults::standard().setValue("k", "v");
    ui::UserDefaults::standard().synchronize();
    EXPECT_EQ(ui::UserDefaults::standard().path(), dir.path() + "/a.ini");
    ui::UserDefaults::setStandardPath(dir.path() + "/b.ini");
    EXPECT_FALSE(ui::UserDefaults::standard().contains("k"));
    ui::UserDefaults::setStandardPath(QString());
}
} // namespace
