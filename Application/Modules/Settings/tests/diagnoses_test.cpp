// The Diagnostics page: what the mail question says, the answers, the
// attachment's name, failures shown, the archive removed, saving to the
// place the user chose.
#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>

#include "AppLanguageManager.h"
#include "ZRAboutController.h"
#include "ZRDiagnosesController.h"
#include "ui/user_defaults.h"

#include <QLabel>
#include <QTest>
#include <QUrl>
#include "qt_pump.h"
#include "settings_test_support.h"

namespace
{
struct DiagnosesTest : ::testing::Test
{
    FakeCore core;
    QTemporaryDir dir;
    int disposed = 0;
    std::mutex lock;
    QStringList sentNames;
    QByteArray sentBytes;
    bool sendOk = true;
    QString archive;

    void SetUp() override
    {
        archive = dir.filePath("mail-logs.zip");
        CoreBridge::shared().generateMailLogArchive = [this] {
            QFile f(archive);
            if (!f.open(QIODevice::WriteOnly))
                return std::string();
            f.write("PK\x03\x04 logs only");
            return archive.toStdString();
        };
        CoreBridge::shared().disposeCrashReports = [this] { return ++disposed, true; };
    }
    void attach(ZRDiagnosesController& page)
    {
        page.setMailSender([this](const QByteArray& bytes, const QString& name) {
            std::lock_guard<std::mutex> guard(lock);
            sentNames << name;
            sentBytes = bytes;
            return LogMailResult{sendOk, sendOk ? QString() : QStringLiteral("refused")};
        });
    }
};
} // namespace

TEST(DiagnosesNames, NoSeparatorsInTheNames)
{
    const QDateTime when(QDate(2015, 6, 30), QTime(17, 5, 9));
    EXPECT_EQ(ZRDiagnosesController::attachmentName("ABCD-12", when), "logs-ABCD-12(2015-06-30 17-05-09).zip");
    EXPECT_EQ(ZRDiagnosesController::attachmentName("", when), "logs-(2015-06-30 17-05-09).zip");
    EXPECT_EQ(ZRDiagnosesController::savedFileName("../x/y"), "logs-.._x_y.zip");
}

TEST_F(DiagnosesTest, NoSendsNothingAndClearsTheCrashRecord)
{
    ZRDiagnosesController page;
    attach(page);
    page.view();
    page.sendAnswered(false);
    EXPECT_EQ(disposed, 1);
    EXPECT_EQ(page.pendingWork(), 0);
    EXPECT_TRUE(sentNames.isEmpty());
}

TEST_F(DiagnosesTest, YesSendsTheLogsAndRemovesTheArchive)
{
    ZRDiagnosesController page;
    attach(page);
    page.view();
    page.sendAnswered(true);
    ASSERT_TRUE(QT_PUMP_UNTIL(page.pendingWork() == 0));
    ASSERT_EQ(sentNames.size(), 1);
    EXPECT_TRUE(sentNames[0].startsWith("logs-"));
    EXPECT_FALSE(sentNames[0].contains('/') || sentNames[0].contains(':'));
    EXPECT_EQ(sentBytes, QByteArray("PK\x03\x04 logs only"));
    EXPECT_FALSE(QFile::exists(archive));
    EXPECT_EQ(disposed, 1);
}

TEST_F(DiagnosesTest, FailedSendIsShownAndKeepsTheRecord)
{
    ZRDiagnosesController page;
    attach(page);
    sendOk = false;
    page.view();
    page.sendAnswered(true);
    ASSERT_TRUE(QT_PUMP_UNTIL(page.pendingWork() == 0));
    EXPECT_EQ(disposed, 0);
    EXPECT_FALSE(QFile::exists(archive));
}

TEST_F(DiagnosesTest, NoArchiveSendsNothing)
{
    CoreBridge::shared().generateMailLogArchive = [] { return std::string(); };
    ZRDiagnosesController page;
    attach(page);
    page.sendAnswered(true);
    ASSERT_TRUE(QT_PUMP_UNTIL(page.pendingWork() == 0));
    EXPECT_TRUE(sentNames.isEmpty());
    EXPECT_EQ(disposed, 0);
}

TEST_F(DiagnosesTest, SaveWritesWhereTheUserChoseAndCancelWritesNothing)
{
    ZRDiagnosesController page;
    const QString chosen = dir.filePath("my name.zip");
    QString proposed;
    page.setSaveChooser([&](const QString& name) { return proposed = name, chosen; });
    page.saveLogViewDidMouseDown();
    ASSERT_TRUE(QT_PUMP_UNTIL(page.pendingWork() == 0));
    EXPECT_TRUE(proposed.startsWith("logs-"));
    QFile saved(chosen);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    EXPECT_EQ(saved.readAll(), QByteArray("PK\x03\x04 logs only"));
    EXPECT_FALSE(QFile::exists(archive));

    int calls = 0;
    page.setSaveChooser([&](const QString&) { return ++calls, QString(); });
    CoreBridge::shared().generateMailLogArchive = [&] { return ADD_FAILURE(), std::string(); };
    page.saveLogViewDidMouseDown();
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(page.pendingWork(), 0);
}

// The page opens under its title, above its texts and buttons, in either
// language.
TEST(DiagnosesPage, HasItsTitleOnTop)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    for (const auto& [code, text] : {std::pair{"en", "Diagnostics"}, std::pair{"zh-Hans", "诊断"}})
    {
        SCOPED_TRACE(code);
        AppLanguageManager::changeLanguage(QString::fromLatin1(code));
        ZRDiagnosesController page;
        page.view()->resize(500, 400);
        page.view()->show();
        auto* title = page.view()->findChild<QLabel*>(QStringLiteral("pageTitle"));
        ASSERT_NE(title, nullptr);
        EXPECT_EQ(title->text(), QString::fromUtf8(text));
        EXPECT_EQ(page.view()->accessibleName(), QString::fromUtf8(text));
        for (const QWidget* w : page.view()->findChildren<QWidget*>())
            if (w != title && w->isVisible())
                EXPECT_GE(w->y(), title->geometry().bottom()) << w->metaObject()->className();
        QDir().mkpath(QStringLiteral(CONFCLIENT_SCREENSHOT_DIR));
        EXPECT_TRUE(
            page.view()->grab().save(QStringLiteral(CONFCLIENT_SCREENSHOT_DIR "/settings_diagnostics_%1.png")
                                         .arg(QString::fromLatin1(code))));
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST(AboutPage, VersionAndOnlyWebHelpAddresses)
{
    QTemporaryDir dir;
    const StandardDefaultsIn defaults(dir.filePath("defaults.ini"));
    for (const auto& [address, shown] : std::vector<std::pair<QString, bool>>{
             {"", false}, {"file:///etc/passwd", false}, {"/usr/bin/xterm", false}, {"https://help.example/", true}})
    {
        ui::UserDefaults::standard().setValue("HelpURL", address);
        ZRAboutController about;
        QUrl opened;
        about.setUrlOpener([&](const QUrl& url) { opened = url; });
        about.view()->show();
        EXPECT_TRUE(about.versionLabel()->text().startsWith("Version:"));
        EXPECT_EQ(about.helpButton()->isVisible(), shown) << address.toStdString();
        if (shown)
        {
            QTest::mouseClick(about.helpButton(), Qt::LeftButton);
            EXPECT_EQ(opened, QUrl(address));
        }
    }
}
