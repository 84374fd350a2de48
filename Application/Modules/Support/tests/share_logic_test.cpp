// The share pages' rules: the highlight rectangle and thumbnail fit, the
// picker's grid (every row whole), the loss icon and the sharing clock, the
// listable windows, the bar's collapse timer, the function row's buttons
// against a core double, and the bar's collapse.
#include <gtest/gtest.h>

#include "AppLanguageManager.h"
#include "AssistantToolBarController.h"
#include "ColorCatalog.h"
#include "SupportBridge.h"
#include "ZRTalkInfoGrid.h"
#include "ZRTalkInfoVC.h"
#include "ZRTalkInfoWindow.h"
#include "Assembly.h"
#include "TalkDataDef.h"
#include "SupportControl.h"
#include "SupportExpendManager.h"
#include "SupportSuspendingWindowController.h"
#include "SuspendingFunctionListViewController.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "qt_pump.h"
#include "ui/notification_center.h"

#include <QApplication>
#include <QEnterEvent>
#include <QLabel>
#include <QTest>

namespace
{
// The image buttons act on a release only while the pointer is over them.
void clickSwitch(ZRSwitchButton* button)
{
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(button, &enter);
    QTest::mouseClick(button, Qt::LeftButton);
}
} // namespace

TEST(ShareGeometry, HighlightIsThreePointsLargerOnEverySide)
{
    EXPECT_EQ(QRect(97, 47, 406, 306), supportHighlightBound(QRect(100, 50, 400, 300)));
    EXPECT_EQ(QRect(-3, -3, 6, 6), supportHighlightBound(QRect(0, 0, 0, 0)));
}

TEST(ShareGeometry, ThumbnailsKeepTheSourceAspectAndFillOneSide)
{
    struct Case
    {
        QSizeF source, target, expected;
    } cases[] = {
        {{1600, 900}, {150, 84}, {84 / 0.5625, 84}},
        {{1600, 800}, {150, 84}, {150, 75}},
        {{300, 600}, {150, 84}, {42, 84}},
        {{0, 600}, {150, 84}, {}},
        {{300, 600}, {0, 84}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(QStringLiteral("%1x%2").arg(c.source.width()).arg(c.source.height()).toStdString());
        const QSizeF got = supportFitSize(c.source, c.target);
        EXPECT_NEAR(c.expected.width(), got.width(), 0.01);
        EXPECT_NEAR(c.expected.height(), got.height(), 0.01);
    }
    EXPECT_EQ(QStringLiteral("Main Screen"), supportScreenName(0));
    EXPECT_EQ(QStringLiteral("Screen 1"), supportScreenName(1));
}

TEST(SharePickerGrid, TilesStandInThreeColumnsAndEveryRowIsShownWhole)
{
    struct Case
    {
        int index;
        QPoint origin;
    } tiles[] = {{0, {30, 30}}, {1, {230, 30}}, {2, {430, 30}}, {3, {30, 168}}, {7, {230, 306}}};
    for (const Case& c : tiles)
    {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(c.origin, assistantTileOrigin(c.index));
    }
    EXPECT_EQ(440, assistantContainerHeight(0));
    EXPECT_EQ(440, assistantContainerHeight(6));
    EXPECT_EQ(586, assistantContainerHeight(10));
    EXPECT_EQ(724, assistantContainerHeight(13));
    // The third row of nine ends at 444: the container holds it.
    for (int n = 1; n <= 40; ++n)
    {
        SCOPED_TRACE(n);
        const QPoint last = assistantTileOrigin(n - 1);
        EXPECT_LE(last.y() + AssistantItemView::kHeight, assistantContainerHeight(n));
        EXPECT_LE(last.x() + AssistantItemView::kWidth + 30, AssistantToolBarController::kWidth);
    }
}

TEST(ShareBarTexts, LossIconAndSharingClock)
{
    const std::pair<int, const char*> icons[] = {{0, "call_statistics_5"},  {1, "call_statistics_4"},
                                                 {4, "call_statistics_1"},  {5, "call_statistics_0"},
                                                 {12, "call_statistics_0"}, {-3, "call_statistics_5"}};
    for (const auto& [loss, name] : icons)
    {
        SCOPED_TRACE(loss);
        EXPECT_EQ(QString::fromLatin1(name), supportSignalImageName(loss));
    }
    const std::pair<qint64, const char*> clock[] = {
        {0, "00:00:00"}, {59, "00:00:59"}, {60, "00:01:00"}, {3600, "01:00:00"}, {360000, "100:00:00"}};
    for (const auto& [ticks, text] : clock)
    {
        SCOPED_TRACE(ticks);
        EXPECT_EQ(QStringLiteral("Sharing  ") + QString::fromLatin1(text), supportSharedTimeText(ticks));
    }
}

TEST(ShareWindows, OnlyTitledOwnedOrdinaryPlacedWindowsAreListed)
{
    SupportWindowInfo base;
    base.windowNumber = 7;
    base.name = QStringLiteral("Report");
    base.ownerName = QStringLiteral("editor");
    base.hasBounds = true;
    EXPECT_TRUE(isListableWindow(base));
    struct Case
    {
        const char* what;
        std::function<void(SupportWindowInfo&)> change;
    } cases[] = {
        {"no title", [](SupportWindowInfo& i) { i.name.clear(); }},
        {"no owner", [](SupportWindowInfo& i) { i.ownerName.clear(); }},
        {"a dock", [](SupportWindowInfo& i) { i.layer = 20; }},
        {"unmapped", [](SupportWindowInfo& i) { i.hasBounds = false; }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SupportWindowInfo info = base;
        c.change(info);
        EXPECT_FALSE(isListableWindow(info));
    }
    SupportWindowInfo above = base;
    above.layer = 3; // kept above: still an ordinary window
    EXPECT_TRUE(isListableWindow(above));
}

namespace
{
struct ExpendFixture : ::testing::Test
{
    void SetUp() override
    {
        SupportExpendManager& m = SupportExpendManager::getInstance();
        m.setTarget(&target);
        m.setAction([this](ZRSwitchButton* b) { collapsedWith = b; });
        m.setArrowsButton(&arrows);
        m.setChangeSharedButton(&changeShared);
    }
    void TearDown() override
    {
        SupportExpendManager& m = SupportExpendManager::getInstance();
        m.changeDelayState(false);
        m.setChangeSharedButton(nullptr);
        m.setArrowsButton(nullptr);
        m.setAction(nullptr);
        m.setTarget(nullptr);
    }
    QObject target;
    ZRSwitchButton arrows, changeShared;
    ZRSwitchButton* collapsedWith = nullptr;
};
} // namespace

TEST_F(ExpendFixture, ArmedByYesCancelledByNoBlockedByAnOpenPickerOrACollapsedBar)
{
    SupportExpendManager& m = SupportExpendManager::getInstance();
    m.changeDelayState(true);
    ASSERT_TRUE(m.isArmed());
    EXPECT_EQ(2000, m.timer()->timer()->interval()) << "the bar folds 2.0 s after the last arming";
    EXPECT_FALSE(m.timer()->timer()->repeats());
    m.changeDelayState(false);
    EXPECT_FALSE(m.isArmed());
    changeShared.setStateType(1); // the picker is open
    m.changeDelayState(true);
    EXPECT_FALSE(m.isArmed());
    changeShared.setStateType(0);
    arrows.setStateType(1); // collapsed already
    m.changeDelayState(true);
    EXPECT_FALSE(m.isArmed());
    arrows.setStateType(0);
    m.changeDelayState(true);
    ASSERT_TRUE(m.isArmed());
    m.needDelayMethod();
    EXPECT_EQ(&arrows, collapsedWith);
    EXPECT_EQ(1, arrows.stateType());
    // Without a bar nothing is armed or collapsed.
    m.setArrowsButton(nullptr);
    m.changeDelayState(true);
    EXPECT_FALSE(m.isArmed());
}

namespace
{
struct CallCoreDouble
{
    CallCoreDouble()
    {
        ZRCallBridge& b = ZRCallBridge::shared();
        saved = b;
        b.mute = [this] { return muteWorks; };
        b.umute = [] { return true; };
        b.muteVideo = [] { return true; };
        b.unmuteVideo = [] { return true; };
        ZRCallManagerDataSource::getInstance().reset();
    }
    ~CallCoreDouble()
    {
        ZRCallBridge::shared() = saved;
        ZRCallManagerDataSource::getInstance().reset();
    }
    ZRCallBridge saved;
    bool muteWorks = true;
};
} // namespace

// The row's captions are in the chosen language as its buttons' names are,
// and follow a switch. With GRAB_DIR set, a picture of the row in each.
TEST(ShareFunctionRow, CaptionsAndNamesAreInTheChosenLanguage)
{
    CallCoreDouble core;
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    AppLanguageManager::changeLanguage(QStringLiteral("zh-Hans"));
    SuspendingFunctionListViewController row;
    row.view()->resize(420, 56);
    row.view()->show();
    const struct
    {
        const char* code;
        const char* texts[4];
    } languages[] = {{"zh-Hans", {"更换分享", "静音", "禁用视频", "通话统计"}},
                     {"en", {"Change Share", "Mute", "Disable Video", "Call Statistics"}}};
    for (const auto& lang : languages)
    {
        SCOPED_TRACE(lang.code);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        for (int tag = 0; tag < 4; ++tag)
        {
            ZRSwitchButton* button = row.button(tag);
            ASSERT_NE(button, nullptr);
            const QLabel* caption = nullptr;
            for (const QLabel* label : button->findChildren<QLabel*>())
                if (!label->text().isEmpty())
                    caption = label;
            ASSERT_NE(caption, nullptr);
            EXPECT_EQ(caption->text(), QString::fromUtf8(lang.texts[tag]));
            EXPECT_EQ(button->accessibleName(), QString::fromUtf8(lang.texts[tag]));
        }
        if (qEnvironmentVariableIsSet("GRAB_DIR"))
        {
            EXPECT_TRUE(row.view()->grab().save(qEnvironmentVariable("GRAB_DIR") + "/" +
                                                QString::fromLatin1(lang.code) + "-share-bar.png"));
        }
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
}

TEST(ShareFunctionRow, MuteAndVideoButtonsShowTheCallsRealState)
{
    CallCoreDouble core;
    ZRCallManagerDataSource& data = ZRCallManagerDataSource::getInstance();
    data.speakerMute(); // muted before the share started
    ASSERT_TRUE(data.getSpeakermuteState());
    SuspendingFunctionListViewController row;
    row.view()->resize(420, 56);
    row.view()->show();
    ASSERT_NE(nullptr, row.button(SuspendingFunctionListViewController::kMute));
    EXPECT_EQ(1, row.button(SuspendingFunctionListViewController::kMute)->stateType());
    EXPECT_EQ(0, row.button(SuspendingFunctionListViewController::kVideo)->stateType());

    // Un-mute, then a mute the core refuses: the button shows "not muted".
    clickSwitch(row.button(SuspendingFunctionListViewController::kMute));
    EXPECT_FALSE(data.getSpeakermuteState());
    EXPECT_EQ(0, row.button(SuspendingFunctionListViewController::kMute)->stateType());
    core.muteWorks = false;
    clickSwitch(row.button(SuspendingFunctionListViewController::kMute));
    EXPECT_EQ(0, row.button(SuspendingFunctionListViewController::kMute)->stateType());
    clickSwitch(row.button(SuspendingFunctionListViewController::kVideo));
    EXPECT_TRUE(data.getVideoMuteState());
    EXPECT_EQ(1, row.button(SuspendingFunctionListViewController::kVideo)->stateType());

    // The loss icon follows the call.
    const qint64 before = row.button(SuspendingFunctionListViewController::kStatistics)->shownImageKey();
    data.setLostDataPercentInt(12);
    ASSERT_TRUE(QT_PUMP_UNTIL(
        row.button(SuspendingFunctionListViewController::kStatistics)->shownImageKey() != before));

    row.setIsEnable(false);
    for (int tag : {0, 1, 2})
        EXPECT_FALSE(row.button(tag)->isEnabled()) << tag;
    EXPECT_TRUE(row.button(SuspendingFunctionListViewController::kStatistics)->isEnabled());
}

TEST(ShareBar, OpensExpandedCollapsesOnItsArrowAndCountsTheSharingTime)
{
    CallCoreDouble core;
    auto bar = std::make_unique<SupportSuspendingWindowController>();
    bar->showWindow();
    EXPECT_EQ(SupportSuspendingWindowController::kExpandedHeight, bar->window()->height());
    EXPECT_EQ(SupportSuspendingWindowController::kWidth, bar->window()->width());
    EXPECT_EQ(SupportSuspendingWindowController::kTopGap, bar->window()->y());
    EXPECT_TRUE(SupportExpendManager::getInstance().isArmed()); // the collapse is armed on opening
    ZRSwitchButton* arrows = bar->switchBar()->arrowsButton();
    clickSwitch(arrows);
    EXPECT_EQ(1, arrows->stateType());
    ASSERT_TRUE(QT_PUMP_UNTIL(bar->window()->height() == SuspendingOnOrOffViewController::kHeight));
    EXPECT_FALSE(bar->functionListBar()->button(SuspendingFunctionListViewController::kMute)->isEnabled());
    clickSwitch(arrows);
    ASSERT_TRUE(QT_PUMP_UNTIL(bar->window()->height() == SupportSuspendingWindowController::kExpandedHeight));
    EXPECT_TRUE(bar->functionListBar()->button(SuspendingFunctionListViewController::kMute)->isEnabled());
    // The bar's own one-second timer may have ticked while the events above
    // were handled (a second passes on a loaded machine): count from there.
    const qint64 from = bar->switchBar()->sharedTime();
    ASSERT_LT(from, 59);
    for (int i = 0; i < 61; ++i)
        bar->switchBar()->updateSharedTime();
    EXPECT_EQ(from + 61, bar->switchBar()->sharedTime());
    EXPECT_EQ(QStringLiteral("Sharing  00:01:%1").arg(from + 1, 2, 10, QLatin1Char('0')),
              bar->switchBar()->timeText()->text());
    bar.reset();
    EXPECT_EQ(nullptr, SupportExpendManager::getInstance().arrowsButton());
    EXPECT_FALSE(SupportExpendManager::getInstance().isArmed());
}

TEST(ShareFunctionRow, StatisticsAndPickerWindowsOpenAndCloseFromTheRow)
{
    CallCoreDouble core;
    ui::ControllerRegistry::shared().registerController(QStringLiteral("ZRTalkInfoVC"),
                                                        [] { return std::make_unique<ZRTalkInfoVC>(); });
    QWidget bar;
    bar.setGeometry(430, 22, 420, 96);
    SuspendingFunctionListViewController row;
    row.setBarWindow(&bar);
    row.view()->setParent(&bar);
    bar.show();

    // The call the application delegate names, with its figures.
    ApplicationDelegate delegate;
    delegate.iCallID = 7;
    delegate.callType = 2;
    Assembly::setAppDelegate(&delegate);
    auto stats = std::make_shared<TalkStatistics>();
    stats->setM_strAudioCodecRecv(bridgeMakeText("PCMU"));
    ZRCallBridge::shared().getCallStatistics = [stats](int id) {
        return id == 7 ? stats : std::shared_ptr<TalkStatistics>();
    };
    struct ResetDelegate
    {
        ~ResetDelegate() { Assembly::setAppDelegate(nullptr); }
    } resetDelegate;

    // Statistics: a window of the panel's size just below the bar, filled
    // with the call's figures; the pointer leaving the panel closes it; a
    // second click closes it too.
    row.talkInfo();
    ASSERT_NE(nullptr, row.talkInfoVC());
    EXPECT_EQ(QSize(ZRTalkInfoWindow::kWidth, ZRTalkInfoWindow::kHeight), row.talkInfoVC()->window()->size());
    EXPECT_EQ(bar.y() + bar.height(), row.talkInfoVC()->window()->y());
    auto* panel = dynamic_cast<ZRTalkInfoVC*>(row.talkInfoVC()->talkInfoVC());
    ASSERT_NE(nullptr, panel);
    ASSERT_TRUE(QT_PUMP_UNTIL(panel->rowTitled(QStringLiteral("Audio")) != nullptr)) << "the window opened empty";
    EXPECT_TRUE(panel->isRefreshing());
    EXPECT_EQ(panel->rowTitled(QStringLiteral("Audio"))->cellText(0, 1), QStringLiteral("PCMU"));
    QEvent enter(QEvent::Enter), leave(QEvent::Leave);
    QApplication::sendEvent(panel->view(), &enter);
    QApplication::sendEvent(panel->view(), &leave);
    ASSERT_TRUE(QT_PUMP_UNTIL(row.talkInfoVC() == nullptr));
    row.talkInfo();
    ASSERT_NE(nullptr, row.talkInfoVC());
    row.talkInfo();
    EXPECT_EQ(nullptr, row.talkInfoVC());

    // The change-share button opens the picker and shows it open; a second
    // click closes it and leaves the button at rest.
    ZRSwitchButton* change = row.button(SuspendingFunctionListViewController::kChangeShared);
    clickSwitch(change);
    ASSERT_NE(nullptr, row.toolBarWC());
    EXPECT_EQ(1, change->stateType());
    EXPECT_EQ(QSize(AssistantToolBarController::kWidth, 440), row.toolBarWC()->window()->size());
    clickSwitch(change);
    EXPECT_EQ(nullptr, row.toolBarWC());
    EXPECT_EQ(0, change->stateType());
}

TEST(ShareBar, StopButtonWearsItsColoursAndEndsTheShare)
{
    CallCoreDouble core;
    int stops = 0;
    const SupportBridge saved = SupportBridge::shared();
    SupportBridge::shared().stopDataShare = [&stops] { ++stops; };
    auto model = std::make_shared<Support_FullScreenModel>(0);
    SupportControl::getInstance().setBaseModel(model);
    SupportSuspendingWindowController* bar = SupportControl::getInstance().topBar();
    ASSERT_NE(nullptr, bar);
    ZRTitleButton* stop = bar->switchBar()->stopButton();
    pumpPending();
    EXPECT_TRUE(bar->window()->grab().save(QStringLiteral(SHARE_SHOT_DIR "/share_bar.png")));
    EXPECT_EQ(ColorCatalog::supportCloseButtonStayColor(), stop->currentTitleColor());
    EXPECT_EQ(QColor(Qt::white), stop->currentBackgroundColor());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QApplication::sendEvent(stop, &enter);
    QTest::mouseClick(stop, Qt::LeftButton);
    ASSERT_TRUE(QT_PUMP_UNTIL(!SupportControl::getInstance().checkIsExist()));
    EXPECT_EQ(1, stops);
    EXPECT_EQ(nullptr, SupportControl::getInstance().topBar());
    SupportBridge::shared() = saved;
}
