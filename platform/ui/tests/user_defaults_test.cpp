#include "ui/user_defaults.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryDir>

#include <string>

#include <unistd.h>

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

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A damaged file keeps its bytes in a ".bad" copy before anything replaces
// it; the values it held are read, and the file written in its place reads
// cleanly and takes later changes.
TEST(UserDefaults, DamagedFileIsKeptAsideBeforeItIsRewritten)
{
    using namespace std::string_literals;
    const struct
    {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"a line that is no key", "[General]\nLanguage=zh-Hans\n\x01\xff garbage line\n"s},
        {"zero bytes", "[General]\nLanguage=zh-Hans\n\0\0\0junk\n"s},
        {"a section header cut short", "[General]\nLanguage=zh-Hans\n[Win"s},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.ini";
        const QByteArray damaged(c.bytes.data(), qsizetype(c.bytes.size()));
        {
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(damaged);
        }
        {
            ui::UserDefaults d(path);
            EXPECT_EQ(d.string("Language"), "zh-Hans");
            const QStringList copies = QDir(dir.path()).entryList({"defaults.ini.*.bad"}, QDir::Files);
            ASSERT_EQ(copies.size(), 1) << "one copy of the damaged file";
            EXPECT_EQ(dir.path() + "/" + copies[0], d.keptDamagedCopy());
            EXPECT_EQ(readAll(d.keptDamagedCopy()), damaged);
            EXPECT_EQ(QFile::permissions(d.keptDamagedCopy()) & (QFile::ReadGroup | QFile::ReadOther),
                      QFile::Permissions());
            d.setValue("MissCall", 2);
            EXPECT_TRUE(d.synchronize());
        }
        const QByteArray rewritten = readAll(path);
        EXPECT_FALSE(rewritten.contains("garbage") || rewritten.contains('\0') || rewritten.contains("[Win"))
            << rewritten.constData();
        ui::UserDefaults again(path);
        EXPECT_TRUE(again.keptDamagedCopy().isEmpty()) << "the rewritten file reads cleanly";
        EXPECT_EQ(again.string("Language"), "zh-Hans");
        EXPECT_EQ(again.integer("MissCall"), 2);
        EXPECT_EQ(QDir(dir.path()).entryList({"defaults.ini.*.bad"}, QDir::Files).size(), 1);
    }
}
// Nothing is read or written through what lies at the file's place when it is
// no plain file of a real size: a link (present at the start, or put there
// later), or a file far too large. It is moved aside unread (the link itself,
// its target untouched), the defaults start empty and are saved as a plain
// file. (Before, a link's target was copied into the profile and then
// overwritten, and a 200 MB file was parsed at every start.)
TEST(UserDefaults, ALinkOrATooLargeFileIsMovedAsideUnread)
{
    enum class Put
    {
        LinkAtStart,
        LinkAfterStart,
        TooLargeFile,
    };
    const struct
    {
        const char* name;
        Put put;
        ui::UserDefaults::Kept kept; // what the start reports
    } cases[] = {
        {"a link at the start", Put::LinkAtStart, ui::UserDefaults::Kept::NoPlainFile},
        {"a link put there after the start", Put::LinkAfterStart, ui::UserDefaults::Kept::Nothing},
        {"a 200 MB file", Put::TooLargeFile, ui::UserDefaults::Kept::TooLarge},
    };
    const QByteArray targetBytes("[General]\nLanguage=zh-Hans\nsomeone else's file\n");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        const QString path = dir.path() + "/defaults.ini";
        const QString target = dir.path() + "/elsewhere.txt";
        {
            QFile file(target);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(targetBytes);
        }
        const auto putLink = [&] {
            ASSERT_EQ(::symlink(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()),
                      0);
        };
        if (c.put == Put::LinkAtStart)
            putLink();
        if (c.put == Put::TooLargeFile)
        {
            // Sparse: it takes no room, its size is what counts.
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write("[General]\nLanguage=zh-Hans\n");
            ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
        }
        {
            ui::UserDefaults d(path);
            EXPECT_EQ(d.keptReason(), c.kept);
            EXPECT_FALSE(d.contains("Language")) << "nothing read from it";
            if (c.put == Put::LinkAfterStart)
                putLink();
            d.setValue("MissCall", 2);
            EXPECT_TRUE(d.synchronize());
            if (c.kept == ui::UserDefaults::Kept::TooLarge)
            {
                EXPECT_EQ(QFileInfo(d.keptDamagedCopy()).size(), 200LL * 1024 * 1024);
                EXPECT_EQ(d.keptSize(), 200LL * 1024 * 1024);
            }
        }
        EXPECT_EQ(readAll(target), targetBytes) << "the link's target is untouched";
        EXPECT_FALSE(QFileInfo(path).isSymLink());
        EXPECT_EQ(ui::UserDefaults(path).integer("MissCall"), 2) << "saved as a plain file";
        const QStringList kept =
            QDir(dir.path()).entryList({"defaults.ini.*.bad"}, QDir::Files | QDir::System);
        ASSERT_EQ(kept.size(), 1) << "what lay there is kept aside";
        if (c.put != Put::TooLargeFile)
        {
            EXPECT_EQ(QFileInfo(dir.path() + "/" + kept[0]).symLinkTarget(), target) << "the link itself";
        }
    }
}
} // namespace
