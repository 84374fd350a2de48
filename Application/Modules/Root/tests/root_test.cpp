#include <gtest/gtest.h>

#include <QAction>
#include <QFile>

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>

#include "ApplicationModule.h"
#include "CoreBridge.h"
#include "InitManager.h"
#include "RootPlaceholderPage.h"
#include "ZRRootContentController.h"
#include "ZRRootModule.h"
#include "ZRNotificationManager.h"
#include "ZRRootWindowController.h"
#include "ZRTitlebarView.h"
#include "qt_pump.h"
#include "test_table.h"
#include "ui/notification_center.h"
#include "ui/user_defaults.h"

namespace
{
// A page double that counts how many were made.
struct CountedPage : ui::ViewController
{
    static int made;
    CountedPage() { ++made; }
};
int CountedPage::made = 0;

// The core as the window sees it, scripted by the test.
struct BridgeDouble
{
    bool ready = true;
    int camera = 0;
    CoreBridge::NameList inputs = std::vector<std::string>{"mic"};
    CoreBridge::NameList outputs = std::vector<std::string>{"speaker"};
    CoreBridge::NameList cameras = std::vector<std::string>{"cam"};
    bool crash = false;
    int disposed = 0;
    std::string archive;

    void install()
    {
        CoreBridge& b = CoreBridge::shared();
        b.isInitSucess = [this] { return ready; };
        b.getCameraState = [this] { return camera; };
        b.getAudioInputDeviceList = [this] { return inputs; };
        b.getAudioOutputDeviceList = [this] { return outputs; };
        b.getCameraList = [this] { return cameras; };
        b.isExistCrashForReport = [this] { return crash; };
        b.disposeCrashReports = [this] {
            ++disposed;
            crash = false;
            return true;
        };
        b.generateMailLogArchive = [this] { return archive; };
    }
};

// The user clicks every device word of the bar away.
void clickAway(ZRNotificationBar* notice)
{
    QPointer<ZRNotificationBar> bar = notice;
    for (int round = 0; round < 3 && bar && bar->isVisible(); ++round)
    {
        const auto links = bar->tilteLabel()->hyperlinkInfos();
        if (links.empty())
            break;
        QTest::mouseClick(bar->tilteLabel(), Qt::LeftButton, {}, links.front().rect.center().toPoint());
    }
    EXPECT_TRUE(!bar || !bar->isVisible()) << "every word clicked away";
}

class RootWindowTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ui::UserDefaults::setStandardPath(m_dir.filePath("defaults.ini"));
        m_bridge.install();
        ui::Injector::setDefaultInjector(nullptr);
        ApplicationModule::registerModule();
        ZRRootModule::registerModule();
        for (const char* id : {"ZRDialController", "ZRContactController", "ZRCallLogController", "ZRSettingListController"})
            ui::ControllerRegistry::shared().registerController(id, [] { return std::make_unique<CountedPage>(); });
        registerRootControllers();
        CountedPage::made = 0;
        m_window = std::make_unique<ZRRootWindowController>();
        m_window->window()->resize(1000, 640);
        m_window->showWindow();
        pumpPending();
    }
    void TearDown() override
    {
        m_window.reset();
        router()->reset();
        ui::Injector::setDefaultInjector(nullptr);
        CoreBridge::shared() = CoreBridge();
        ui::UserDefaults::setStandardPath(QString());
    }
    ZRRootModuleRouter* router() { return ui::Injector::defaultInjector()->get<ZRRootModuleRouter>().get(); }
    QString shown() { return router()->selectedController() ? router()->selectedController()->identifier() : ""; }
    ZRRootContentController* content() { return m_window->contentController(); }
    void clickItem(int index) { QTest::mouseClick(m_window->sidebar()->itemAt(index), Qt::LeftButton); }

    QTemporaryDir m_dir;
    BridgeDouble m_bridge;
    std::unique_ptr<ZRRootWindowController> m_window;
};

TEST_F(RootWindowTest, SideBarClicksRouteThePageColumn)
{
    // The window opens on the dial page, its entry selected.
    EXPECT_EQ(shown(), "ZRDialController");
    EXPECT_EQ(CountedPage::made, 1);
    EXPECT_TRUE(m_window->sidebar()->barButtonItems()[0]->selected());
    EXPECT_EQ(m_window->sidebar()->selectBtnIndex(), kSideBarDial);
    const struct
    {
        int item;
        const char* shown;
        int made;
    } clicks[] = {
        {0, "ZRDialController", 1}, // the page shown stays: the column is never empty
        {3, "ZRSettingListController", 2}, {1, "ZRContactController", 3},
        {0, "ZRDialController", 4},        {2, "ZRCallLogController", 5},
    };
    QPointer<QWidget> previous = router()->selectedController()->view();
    for (const auto& c : clicks)
    {
        TABLE_ROW_TRACE(clicks, c);
        const bool same = QLatin1String(c.shown) == shown();
        clickItem(c.item);
        EXPECT_EQ(previous.isNull(), !same) << "the page replaced is gone, the one kept stays";
        EXPECT_EQ(shown(), c.shown);
        EXPECT_EQ(CountedPage::made, c.made) << "each click reaches the router once";
        EXPECT_TRUE(m_window->sidebar()->barButtonItems()[c.item]->selected());
        QWidget* page = router()->selectedController() ? router()->selectedController()->view() : nullptr;
        if (page)
        {
            EXPECT_EQ(page->geometry(), QRect(64, 0, 240, content()->view()->height()));
            EXPECT_EQ(InitManager::getInstance().primaryView, page);
        }
        previous = page;
    }
}

TEST_F(RootWindowTest, TransitionRemovesTheDetailViewAndIgnoresUnknownTags)
{
    router()->transitionToController(kSideBarSettings, nullptr);
    auto* detail = new QWidget(content()->view());
    InitManager::getInstance().secondaryView = detail;
    int completions = 0;
    router()->transitionToController(kSideBarContacts, [&](bool ok) { completions += ok; });
    EXPECT_EQ(completions, 1);
    EXPECT_EQ(shown(), "ZRContactController");
    EXPECT_EQ(InitManager::getInstance().secondaryView, nullptr);
    pumpPending();

    InitManager::getInstance().secondaryView = new QWidget(content()->view());
    router()->transitionToController(10004, [&](bool) { ++completions; });
    EXPECT_EQ(completions, 1) << "no completion for a tag outside the table";
    EXPECT_EQ(shown(), "ZRContactController");
    EXPECT_EQ(InitManager::getInstance().secondaryView, nullptr);
}

TEST_F(RootWindowTest, OverlaysLetClicksThroughToTheSideBar)
{
    QWidget* frame = m_window->window();
    QWidget* item = m_window->sidebar()->itemAt(0);
    const QPoint inFrame = item->mapTo(frame, item->rect().center());
    EXPECT_EQ(frame->childAt(inFrame), item);
    EXPECT_EQ(InitManager::getInstance().topView->geometry(), content()->view()->geometry());
}

TEST_F(RootWindowTest, DeviceNoticeFollowsTheCheck)
{
    const struct
    {
        bool ready;
        int camera;
        bool mic;
        bool speaker;
        const char* title; // null: no fault
        bool cameraListed = true;
    } cases[] = {
        {false, 3, false, false, nullptr}, // core not ready: nothing to report yet
        {true, 0, true, true, nullptr},
        {true, 2, true, true, nullptr},
        {true, 3, true, true, "Your camera may be faulty"},
        // A sound device is named when there is none: the notice says so.
        {true, 1, false, true, "No microphone detected"},
        {true, 0, false, false, "No microphone speaker detected"},
        {true, -1, false, false, "Your camera microphone speaker may be faulty"},
        // No camera at all: its placeholder picture keeps the state normal,
        // and the notice says there is none rather than that it may be faulty.
        {true, 1, true, true, "No camera detected", false},
        {true, 1, false, true, "No camera microphone detected", false},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        m_bridge.ready = c.ready;
        m_bridge.camera = c.camera;
        m_bridge.cameras = c.cameraListed ? CoreBridge::NameList(std::vector<std::string>{"cam"})
                                          : CoreBridge::NameList(std::vector<std::string>{});
        m_bridge.inputs = c.mic ? CoreBridge::NameList(std::vector<std::string>{"m"}) : CoreBridge::NameList();
        m_bridge.outputs = c.speaker ? CoreBridge::NameList(std::vector<std::string>{"s"})
                                     : CoreBridge::NameList(std::vector<std::string>{});
        QString title;
        EXPECT_EQ(content()->checkIfDeviceAbnormal(&title), c.title != nullptr);
        if (c.title)
        {
            EXPECT_EQ(title, c.title);
        }
        content()->setNotice();
        ZRNotificationBar* bar = content()->alterView();
        EXPECT_EQ(bar && bar->isVisible(), c.title != nullptr);
        if (c.title)
        {
            EXPECT_EQ(content()->alterViewText(), c.title);
            QWidget* settings = m_window->sidebar()->itemAt(3);
            const QRect s(settings->mapTo(m_window->window(), QPoint()), settings->size());
            const QRect b(bar->mapTo(m_window->window(), QPoint()), bar->size());
            EXPECT_EQ(b.left(), s.right() + 1 + 6);
            // Its top level with the button's middle, its arrow on the button.
            EXPECT_NEAR(b.top(), s.center().y(), 1);
            EXPECT_TRUE(s.contains(s.center().x(), b.top() + bar->arrowOffset())) << bar->arrowOffset();
            // Inside the page column, one line high when the text fits,
            // and the page ends above it.
            EXPECT_EQ(b.right() + 1, 64 + ZRRootContentController::kPageColumnWidth - 8);
            EXPECT_EQ(b.height(), QString(c.title).size() > 30 ? 46 : 30) << b.height();
            QWidget* page = InitManager::getInstance().primaryView;
            ASSERT_TRUE(page);
            EXPECT_LT(page->geometry().bottom(), b.top());
        }
    }
}

// At the window's smallest size and full screen on a 4K display the page
// column runs down to the notice beside the settings button, which stays
// at the button: the page's own geometry read back.
TEST_F(RootWindowTest, PageColumnEndsAtTheNoticeAtEverySize)
{
    m_bridge.ready = true;
    m_bridge.camera = 1;
    m_bridge.cameras = CoreBridge::NameList(std::vector<std::string>{});
    content()->setNotice();
    ZRNotificationBar* bar = content()->alterView();
    ASSERT_TRUE(bar && bar->isVisible());
    const struct
    {
        const char* what;
        QSize size;
    } sizes[] = {
        {"smallest", m_window->window()->minimumSize()}, {"4K", QSize(3840, 2160)}, {"again", {1120, 700}}};
    for (const auto& row : sizes)
    {
        TABLE_ROW_TRACE(sizes, row);
        m_window->window()->resize(row.size);
        pumpPending();
        QWidget* top = m_window->window();
        QWidget* settings = m_window->sidebar()->itemAt(3);
        const QRect s(settings->mapTo(top, QPoint()), settings->size());
        const QRect b(bar->mapTo(top, QPoint()), bar->size());
        QWidget* page = InitManager::getInstance().primaryView;
        ASSERT_TRUE(page);
        const QRect p(page->mapTo(top, QPoint()), page->size());
        EXPECT_NEAR(b.top(), s.center().y(), 1) << "the notice left the settings button";
        EXPECT_EQ(p.bottom() + 1, b.top() - ZRRootContentController::kNoticeGap) << "the page's bottom";
    }
}

TEST_F(RootWindowTest, DismissedNoticeStaysAwayUntilANewFault)
{
    m_bridge.camera = 3;
    content()->setNotice();
    ASSERT_TRUE(content()->alterView());
    clickAway(content()->alterView());
    pumpPending();
    m_window->hideSideBar();
    m_window->showSideBar();
    EXPECT_TRUE(content()->deviceBarRemove());
    EXPECT_FALSE(content()->alterView() && content()->alterView()->isVisible()) << "dismissed: not rebuilt";
    m_bridge.inputs = CoreBridge::NameList();  // a new real fault
    m_window->showSideBar();
    ASSERT_TRUE(content()->alterView());
    EXPECT_TRUE(content()->alterView()->isVisible());
    EXPECT_EQ(content()->alterViewText(), "Your camera microphone may be faulty");
    m_window->hideSideBar();
    EXPECT_FALSE(content()->alterView()->isVisible());
}

TEST_F(RootWindowTest, NoticeAppearsWhenTheCoreBecomesReady)
{
    m_bridge.ready = false;
    m_bridge.inputs = CoreBridge::NameList();
    content()->setNotice();
    clickItem(0); // a page installed before the core is ready
    EXPECT_FALSE(content()->alterView());
    m_bridge.ready = true;
    ui::NotificationCenter::defaultCenter().post("ServiceInitFinish");
    ASSERT_TRUE(QT_PUMP_UNTIL(content()->alterView() && content()->alterView()->isVisible()));
    EXPECT_EQ(content()->alterViewText(), "No microphone detected");
}

TEST_F(RootWindowTest, CloseIsHeldDuringCallsAndTold)
{
    int told = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(kDidClickWindowCloseBtnNotification, &owner,
                                                        [&](const ui::Notification&) { ++told; });
    m_window->talkingUnableCloseDirect();
    m_window->window()->close();
    m_window->wantCloseWindows();
    ASSERT_TRUE(QT_PUMP_UNTIL(told == 2));
    EXPECT_TRUE(m_window->window()->isVisible());
    // A yes to the question after a close does what a close does when no
    // call runs: the window goes to the task bar, the program keeps running.
    m_window->talkingEndAndCloseWindows();
    EXPECT_TRUE(m_window->window()->isVisible());
    EXPECT_TRUE(m_window->window()->isMinimized());
    m_window->window()->showNormal();
    // The quit key asks the call screens too while closing is forbidden, and
    // after the yes the program ends (its last window closes).
    m_window->talkingUnableCloseDirect();
    QTest::keyClick(m_window->window(), Qt::Key_Q, Qt::ControlModifier);
    ASSERT_TRUE(QT_PUMP_UNTIL(told == 3));
    m_window->talkingEndAndCloseWindows();
    EXPECT_FALSE(m_window->window()->isVisible());
}

TEST_F(RootWindowTest, QuitIsOfferedInTheTitleBarsMenuWithItsKey)
{
    auto* frame = static_cast<ZRCustomWindow*>(m_window->window());
    QWidget* titleBar = frame->titleBarView();
    ASSERT_NE(titleBar, nullptr);
    EXPECT_EQ(titleBar->contextMenuPolicy(), Qt::ActionsContextMenu);
    QAction* quit = nullptr;
    for (QAction* a : titleBar->actions())
        if (a->objectName() == QLatin1String("quitAction"))
            quit = a;
    ASSERT_NE(quit, nullptr);
    EXPECT_EQ(quit->text(), QStringLiteral("Quit"));
    EXPECT_EQ(quit->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_TRUE(frame->closeButtonToLayout()->toolTip().contains(QStringLiteral("Ctrl+Q")));
}

class CrashQuestionTest : public RootWindowTest
{
protected:
    ZRAlertView* question()
    {
        content()->checkIfCrashForReport();
        return content()->crashQuestion();
    }
    void answer(ZRAlertView* box, const char* name)
    {
        ASSERT_TRUE(box);
        QAbstractButton* button = std::string(name) == "YES" ? static_cast<QAbstractButton*>(box->confirmBtn())
                                                             : static_cast<QAbstractButton*>(box->cancelBtn());
        ASSERT_TRUE(button);
        EXPECT_EQ(button->text(), name);
        button->click();
    }
    // The mail's result, scripted; records what was handed over.
    void scriptMail(bool ok)
    {
        content()->setMailSender([this, ok](const QByteArray& data, const QString& name) {
            m_sentData = data;
            m_sentName = name;
            return LogMailResult{ok, ok ? QString() : QString("refused")};
        });
    }
    std::string makeArchive()
    {
        QFile f(m_dir.filePath("logs.zip"));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("PK zip");
        return m_dir.filePath("logs.zip").toStdString();
    }
    QByteArray m_sentData;
    QString m_sentName;
};

TEST_F(CrashQuestionTest, NoCrashNoQuestion)
{
    EXPECT_EQ(question(), nullptr);
}

TEST_F(CrashQuestionTest, AnsweringNoClearsTheRecord)
{
    m_bridge.crash = true;
    ZRAlertView* box = question();
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->messageLabel()->text().contains("no passwords"));
    EXPECT_EQ(box->messageLabel()->textFormat(), Qt::PlainText);
    answer(box, "NO");
    EXPECT_EQ(m_bridge.disposed, 1);
    pumpPending();
    EXPECT_EQ(question(), nullptr);
}

TEST_F(CrashQuestionTest, FailedMailKeepsTheRecordAndAsksAgain)
{
    m_bridge.crash = true;
    m_bridge.archive = makeArchive();
    scriptMail(false);
    answer(question(), "YES");
    ASSERT_TRUE(QT_PUMP_UNTIL(content()->pendingMails() == 0));
    EXPECT_EQ(m_sentData, "PK zip");
    EXPECT_EQ(m_bridge.disposed, 0);
    pumpPending();
    content()->viewWillAppear();
    EXPECT_NE(content()->crashQuestion(), nullptr) << "asked again";
}

TEST_F(CrashQuestionTest, SentMailClearsTheRecordAndSaysSo)
{
    m_bridge.crash = true;
    m_bridge.archive = makeArchive();
    scriptMail(true);
    answer(question(), "YES");
    ASSERT_TRUE(QT_PUMP_UNTIL(content()->pendingMails() == 0));
    EXPECT_EQ(m_bridge.disposed, 1);
    EXPECT_TRUE(ZRNotificationManager::sharedManager().showingNotification() ||
                ZRNotificationManager::sharedManager().queuedCount() > 0)
        << "the success banner";
    EXPECT_TRUE(m_sentName.startsWith("logs-")) << m_sentName.toStdString();
    EXPECT_TRUE(m_sentName.endsWith(").zip"));
}

TEST_F(CrashQuestionTest, NoArchiveSendsNothing)
{
    m_bridge.crash = true;
    m_bridge.archive.clear();
    scriptMail(true);
    answer(question(), "YES");
    pumpPending();
    EXPECT_EQ(content()->pendingMails(), 0);
    EXPECT_TRUE(m_sentName.isEmpty());
    EXPECT_TRUE(m_bridge.crash);
}
} // namespace

// A data file the core found damaged is told in a banner once: which file,
// how many entries were recovered and where the damaged bytes are kept.
TEST_F(RootWindowTest, DamagedDataFileIsToldInABanner)
{
    ZRNotificationManager& banners = ZRNotificationManager::sharedManager();
    ASSERT_TRUE(QT_PUMP_UNTIL(!banners.showingNotification() && banners.queuedCount() == 0));
    const struct
    {
        const char* keptAs;
        int tooLarge; // megabytes; 0: damaged
        const char* text;
    } cases[] = {
        {"/home/u/.local/share/confclient/data/contact-list.xml.20261218-101010.bad", 0,
         "contact-list.xml could not be read whole: 3 entries recovered. The damaged file is kept as "
         "contact-list.xml.20261218-101010.bad."},
        {"", 0,
         "contact-list.xml could not be read whole and no copy of it could be kept: changes to it are not "
         "saved."},
        {"/home/u/.local/share/confclient/data/contact-list.xml.20261218-101010.bad", 200,
         "contact-list.xml is too large to be a real file (200 MB) and was not read. It is moved aside as "
         "contact-list.xml.20261218-101010.bad: remove it, or put back a good copy from a backup."},
        {"", 200,
         "contact-list.xml is too large to be a real file (200 MB) and was not read. It could not be moved "
         "aside: "
         "remove it or put back a good copy, then start the program again."},
    };
    for (const auto& c : cases)
    {
        TABLE_ROW_TRACE(cases, c);
        ui::NotificationCenter::defaultCenter().post(
            "DataFileDamagedNotify", nullptr,
            {{"DataFilePath", "/home/u/.local/share/confclient/data/contact-list.xml"},
             {"DataFileKeptAs", c.keptAs},
             {"DataFileRecovered", 3},
             {"DataFileTooLarge", c.tooLarge}});
        ASSERT_TRUE(QT_PUMP_UNTIL(banners.currentView() != nullptr));
        EXPECT_EQ(banners.currentView()->labelText(), QString::fromUtf8(c.text));
        ASSERT_TRUE(QT_PUMP_UNTIL(banners.currentView() == nullptr)) << "the banner goes again";
    }
}

// What the start of the window's own preferences found is told in the same
// words: a defaults file far too large is named, with its size and where it went.
TEST(RootUserDefaults, ATooLargeDefaultsFileIsToldLikeADamagedOne)
{
    QTemporaryDir dir;
    const QString path = dir.path() + "/defaults.ini";
    {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_TRUE(file.resize(200LL * 1024 * 1024));
    }
    EXPECT_TRUE(
        ZRRootContentController::userDefaultsNotice(ui::UserDefaults(dir.path() + "/none.ini")).isEmpty());
    const ui::UserDefaults defaults(path);
    const QString text =
        ZRRootContentController::damagedFileMessage(ZRRootContentController::userDefaultsNotice(defaults));
    EXPECT_TRUE(text.startsWith("defaults.ini is too large to be a real file (200 MB) and was not read. It "
                                "is moved aside as defaults.ini."))
        << text.toStdString();
}
