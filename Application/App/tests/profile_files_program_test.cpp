// The real program over profile files that are no files of ours: a contact
// list far too large to be real is moved aside unread and named on screen
// with what to do; the window's own preferences file as a link is never
// written through (its target untouched) and that is said on screen too.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <optional>

#include "atspi_program.h"
#include "headless_session.h"
#include "qt_pump.h"

namespace
{
// A private folder of the session's (0700), made with its parents.
QString privateFolder(const HeadlessSession& session, const QString& relative)
{
    const QString path = session.path(relative);
    QDir().mkpath(path);
    for (QString p = path; p.startsWith(session.path("home")) && p != session.path("home");
         p = QFileInfo(p).path())
        QFile::setPermissions(p, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}
} // namespace

TEST(ProgramProfileFiles, ATooLargeContactListIsMovedAsideAndNamedOnScreen)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    ASSERT_TRUE(session.startAccessibility());
    const QString data = privateFolder(session, "home/data/confclient/data");
    {
        // Sparse: 200 MB on paper, no room taken.
        QFile file(data + "/contact-list.xml");
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("<contactList>");
        ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
    }
    Program app(session);
    const QString said =
        QStringLiteral("contact-list.xml is too large to be a real file (200 MB) and was not read.");
    std::optional<Node> banner;
    ASSERT_TRUE(QT_PUMP_UNTIL((banner = app.findContaining(said)).has_value() ||
                              app.process().state() != QProcess::Running))
        << app.dump();
    ASSERT_TRUE(banner.has_value()) << "the program ended: "
                                    << app.process().readAll().right(3000).toStdString();
    EXPECT_TRUE(banner->name.contains("remove it, or put back a good copy")) << banner->name.toStdString();
    app.shot(QStringLiteral("too-large-contact-list"));
    const QStringList kept = QDir(data).entryList({"contact-list.xml.*.bad"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1);
    EXPECT_TRUE(banner->name.contains(kept[0])) << "the banner names where it went";
    EXPECT_EQ(QFileInfo(data + "/" + kept[0]).size(), 200LL * 1024 * 1024);
}

TEST(ProgramProfileFiles, ALinkedDefaultsFileIsNeverWrittenThrough)
{
    HeadlessSession session;
    ASSERT_TRUE(session.start());
    const QString config = privateFolder(session, "home/config/confclient");
    const QString target = session.path("home/elsewhere.ini");
    const QByteArray bytes("[General]\nsomeone else's = file\n");
    {
        QFile file(target);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    }
    ASSERT_TRUE(QFile::link(target, config + "/defaults.ini"));
    {
        ASSERT_TRUE(session.startAccessibility());
        Program app(session);
        // Said on screen: the file, that it was not followed, where the link went.
        std::optional<Node> banner;
        ASSERT_TRUE(QT_PUMP_UNTIL((banner = app.findContaining(QStringLiteral(
                                       "defaults.ini is a link to another file: it was not followed")))
                                      .has_value() ||
                                  app.process().state() != QProcess::Running))
            << app.dump();
        ASSERT_TRUE(banner.has_value());
        EXPECT_TRUE(banner->name.contains("is kept as defaults.ini.")) << banner->name.toStdString();
        // The program writes its preferences while it starts (the language it chose).
        ASSERT_TRUE(QT_PUMP_UNTIL(QFileInfo(config + "/defaults.ini").isFile() &&
                                  !QFileInfo(config + "/defaults.ini").isSymLink()))
            << "no preferences of its own";
    }
    QFile file(target);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), bytes) << "the link's target is untouched";
    const QStringList kept = QDir(config).entryList({"defaults.ini.*.bad"}, QDir::Files);
    ASSERT_EQ(kept.size(), 1) << "the link is kept aside";
    EXPECT_TRUE(QFileInfo(config + "/" + kept[0]).isSymLink());
}
