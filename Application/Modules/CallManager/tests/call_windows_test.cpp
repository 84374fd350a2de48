// The call's other windows and pictures: the audio talk's background, the
// small call window with its ringing views and video surface, the corner
// picture's collapse, the second-screen window and the choice of its screen.
#include "call_support.h"

#include <QTest>

#include "ZRAudioTalkBGView.h"
#include "ZRButton.h"
#include "ZRCallSmallWindow.h"
#include "ZRCustomizableWindow.h"
#include "ZRSmallCallViews.h"
#include "ZRSubVideoWindow.h"
#include "ZRTalkSessionVC.h"
#include "ui/notification_center.h"

using namespace ZRCallState;

namespace
{
// A fake clock for delayed calls: they run when the test says.
struct FakeLater
{
    std::vector<std::pair<int, std::function<void()>>> due;
    std::function<void(int, std::function<void()>)> scheduler()
    {
        return [this](int ms, std::function<void()> fn) { due.emplace_back(ms, std::move(fn)); };
    }
    void runAll()
    {
        auto now = std::move(due);
        due.clear();
        for (auto& [ms, fn] : now)
            fn();
    }
};

struct CloseCounter : SmallIncomingViewDelegate,
                      SmallOutGoingDelegate,
                      CallSmallWindowDelegate,
                      CallSmallWindowVCDelegate
{
    int incoming = 0, outgoing = 0, window = 0, content = 0;
    void smallIncomingViewClose() override { ++incoming; }
    void smallOutGoingViewClose() override { ++outgoing; }
    void smallWindowClose() override { ++window; }
    void smallWindowVCClose() override { ++content; }
};

int layoutsOf(const BridgeRecord& rec, const void* view, std::vector<int>* types = nullptr)
{
    int n = 0;
    for (const auto& [v, type] : rec.layouts)
        if (v == view)
        {
            ++n;
            if (types)
                types->push_back(type);
        }
    return n;
}

void postCallFinish(const QString& res, const QString& detail)
{
    ui::NotificationCenter::defaultCenter().post(
        QStringLiteral("CallFinishNC"), nullptr,
        {{QStringLiteral("resText"), res}, {QStringLiteral("detailText"), detail}});
}

ZRIncomingCallView* incomingScreen(ZRCallManagerVC* vc)
{
    return dynamic_cast<ZRIncomingCallView*>(vc->coverView());
}
} // namespace

// ---- audio talk background ----------------------------------------------------------

TEST(AudioTalkBackground, NameBoxWidthFollowsTheTextUpTo800)
{
    const struct
    {
        int text, box;
    } rows[] = {{0, 20}, {100, 120}, {790, 810}, {799, 819}, {800, 800}, {1500, 800}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.text);
        EXPECT_EQ(ZRAudioTalkBGView::boxWidthForTextWidth(row.text), row.box);
    }
}

TEST_F(CallFixture, AudioTalkBackgroundShowsTheNameBoxOnlyForANameAndCutsLongOnes)
{
    ZRAudioTalkBGView bg(host.get());
    bg.setGeometry(0, 0, 1024, 700);
    bg.show();
    bg.setNameAndAddress(QString());
    bg.setNameAndAddress(QStringLiteral(""));
    EXPECT_FALSE(bg.textView()->isVisible()) << "no box without a name";

    const QString name = QStringLiteral("Bob");
    bg.setNameAndAddress(name);
    ASSERT_TRUE(bg.textView()->isVisible());
    const int measured = ZRAudioTalkBGView::inputTextSize(name, bg.ipAddressView()->font()).width();
    EXPECT_EQ(bg.textView()->geometry(), QRect(16, 12, measured + 20, 30));
    EXPECT_EQ(bg.ipAddressView()->text(), name);
    EXPECT_EQ(bg.ipAddressView()->textFormat(), Qt::PlainText);

    const QString longName = QString(200, QLatin1Char('W')) + QStringLiteral("\u00e9\u0301");
    bg.setNameAndAddress(longName);
    EXPECT_EQ(bg.textView()->width(), 800);
    EXPECT_TRUE(bg.ipAddressView()->text().endsWith(QChar(0x2026))) << "cut at the end with an ellipsis";
    EXPECT_LT(bg.ipAddressView()->text().size(), longName.size());

    bg.resize(500, 300);
    EXPECT_EQ(bg.iconView()->geometry().center().x(), 250 - 1);
}

// ---- small ringing views -----------------------------------------------------------------

TEST_F(CallFixture, SmallRingingViewsCycleTheirAnimationFrames)
{
    ZRSmallIncomingView in(QStringLiteral("Alice"), QStringLiteral("1001"));
    ZRSmallOutGoingView out(QStringLiteral("Bob"), QStringLiteral("1002"));
    EXPECT_EQ(in.shownFrame(), QStringLiteral("call_in_small_0")) << "frame 0 at once";
    EXPECT_EQ(out.shownFrame(), QStringLiteral("call_out_small_0"));
    for (int i = 0; i < 4; ++i)
        in.setNextImage();
    EXPECT_EQ(in.shownFrame(), QStringLiteral("call_in_small_0"));
    for (int i = 0; i < 5; ++i)
        out.setNextImage();
    EXPECT_EQ(out.shownFrame(), QStringLiteral("call_out_small_5"));
    out.setNextImage();
    EXPECT_EQ(out.shownFrame(), QStringLiteral("call_out_small_0"));
    EXPECT_EQ(in.animationTimer()->interval(), 200);
    EXPECT_TRUE(in.animationTimer()->isActive());
}

TEST_F(CallFixture, SmallIncomingViewAnswersAndHangsUpTheDataSourcesCall)
{
    ZRCallManagerDataSource::getInstance().saveCallId(9);
    int sharesEnded = 0;
    ZRCallManagerDataSource::getInstance().exitSupport = [&sharesEnded] { ++sharesEnded; };
    ZRSmallIncomingView view(QStringLiteral("Alice"), QStringLiteral("1001"));
    view.resize(384, 216);
    view.show();
    ZRSoundPlayer::defaultPlayer().playRing(this);
    const int stopsBefore = rec.stops;
    QTest::mouseClick(view.anserBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.answered, std::vector<int>{9});
    EXPECT_GT(rec.stops, stopsBefore) << "the ring stops";
    EXPECT_TRUE(view.anserBtn()->isVisible()) << "the view waits for the core";

    QTest::mouseClick(view.hangupBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.hungUp, std::vector<int>{9});
    EXPECT_EQ(sharesEnded, 1) << "a share ends with the call";
    ZRCallManagerDataSource::getInstance().exitSupport = nullptr;
}

// The small window's answer the core did not take ends the call instead of
// leaving it offered with its ring silenced, and its finish reads as failed.
TEST_F(CallFixture, SmallIncomingViewAnswerRefusedEndsTheCallAsFailed)
{
    rec.answerResult = false;
    incoming(9);
    ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZRIncomingCallView*>(vc->coverView()) != nullptr));
    ZRSmallIncomingView view(QStringLiteral("Alice"), QStringLiteral("1001"));
    view.resize(384, 216);
    view.show();
    QTest::mouseClick(view.anserBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.answered, std::vector<int>{9});
    EXPECT_EQ(rec.hungUp, std::vector<int>{9});
    finished(9, 2);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    ASSERT_NE(vc->talkBGCoverView(), nullptr);
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Call Failed"));
}

TEST_F(CallFixture, CallFinishShowsTheEndViewAndClosesThreeSecondsLater)
{
    CloseCounter closes;
    FakeLater later;
    ZRSmallIncomingView in(QStringLiteral("Alice"), QStringLiteral("1001"));
    in.setDelegate(&closes);
    in.setScheduler(later.scheduler());
    in.resize(384, 216);
    in.show();
    auto out = std::make_unique<ZRSmallOutGoingView>(QStringLiteral("Bob"), QStringLiteral("1002"));
    out->setDelegate(&closes);
    out->setScheduler(later.scheduler());

    postCallFinish(QStringLiteral("Call Finished"), QStringLiteral("Call Duration:00:01:05"));
    pumpPending();
    auto ends = in.endViews();
    ASSERT_EQ(ends.size(), 1);
    EXPECT_EQ(ends[0]->nameLabel()->text(), QStringLiteral("Call Finished"));
    EXPECT_EQ(ends[0]->ipInfoLabel()->text(), QStringLiteral("Call Duration:00:01:05"));
    EXPECT_EQ(ends[0]->geometry(), in.rect());
    EXPECT_FALSE(in.anserBtn()->isVisible());
    EXPECT_FALSE(in.hangupBtn()->isVisible());
    EXPECT_FALSE(in.nameLabel()->isVisible());
    ASSERT_EQ(later.due.size(), 2u) << "every ringing view hears the end, shown or not";
    EXPECT_EQ(later.due[0].first, 3000);
    EXPECT_EQ(closes.incoming, 0);

    // The outgoing view is dropped before its close is due: nothing runs for it.
    out.reset();
    later.runAll();
    EXPECT_EQ(closes.incoming, 1);
    EXPECT_EQ(closes.outgoing, 0);

    postCallFinish(QString(), QString());
    pumpPending();
    EXPECT_EQ(in.endViews().size(), 2u) << "a second end adds a second end view";
    later.runAll();
    EXPECT_EQ(closes.incoming, 2);
}

// ---- small call window ------------------------------------------------------------------

TEST_F(CallFixture, SmallWindowTitleFollowsTheCallState)
{
    bool sharing = false;
    ZRCallWindowHooks::shared().isSharingContent = [&sharing] { return sharing; };
    const struct
    {
        QString state;
        bool sharing;
        QString title;
    } rows[] = {
        {WaitingAnswerState, false, QStringLiteral("Incoming Call")},
        {IncomingState, false, QStringLiteral("Incoming Call")},
        {RingbackState, false, QStringLiteral("OutGoing Call")},
        {OutgoingState, false, QStringLiteral("OutGoing Call")},
        {OnTalkingState, false, QStringLiteral("OnTalking")},
        {OnTalkingState, true, QStringLiteral("Shareing")},
        {IdleState, false, QString()},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.state.toStdString());
        sharing = row.sharing;
        ZRCallSmallWindow w;
        w.updaTitleWithCallState(row.state);
        EXPECT_EQ(w.customerWindow()->windowTitle(), row.title);
    }

    ZRCallSmallWindow w;
    w.updaTitleWithCallState(RingbackState);
    w.customerWindow();
    w.updaTitleWithCallState(WaitingAnswerState);
    EXPECT_EQ(w.title(), QStringLiteral("Incoming Call"));
    EXPECT_EQ(w.customerWindow()->windowTitle(), QStringLiteral("OutGoing Call")) << "only the field changes";
    w.setTitle(QStringLiteral("x"));
    EXPECT_EQ(w.customerWindow()->windowTitle(), QStringLiteral("x"));
    EXPECT_EQ(w.customerWindow()->titlebarHeight(), 36);
    EXPECT_EQ(w.customerWindow()->closeButtonOrigin(), QPoint(16, 11));
    EXPECT_EQ(w.customerWindow()->zoomButtonOrigin(), QPoint(56, 11));
}

TEST_F(CallFixture, SmallWindowButtonsReportAndNeverCloseTheWindow)
{
    CloseCounter closes;
    ZRCallSmallWindow w;
    w.setDelegate(&closes);
    w.showWindow();
    QTest::mouseClick(w.customerWindow()->closeButton(), Qt::LeftButton);
    EXPECT_EQ(closes.window, 1);
    QTest::mouseClick(w.customerWindow()->zoomButton(), Qt::LeftButton);
    EXPECT_EQ(closes.window, 3) << "zoom runs the close path, then its own report";
    w.customerWindow()->close();
    EXPECT_EQ(closes.window, 4);
    EXPECT_TRUE(w.customerWindow()->isVisible()) << "the owner decides";
    EXPECT_FALSE(w.customerWindow()->isFullScreen());
}

TEST_F(CallFixture, SmallWindowRingingContentNamesTheCaller)
{
    ZRCallManagerDataSource::getInstance().saveCallId(4);
    ZRCallBridge::shared().getCallData = [](int id) { return talkData(id, "1001", "Alice"); };
    const struct
    {
        QString contact;
        QString shown;
    } rows[] = {{QStringLiteral("Alice Book"), QStringLiteral("Alice Book")},
                {QString(), QStringLiteral("Alice")}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.shown.toStdString());
        ZRCallWindowHooks::shared().searchContactNameByNumber = [&row](const QString& number, bool)
        { return number == QLatin1String("1001") ? row.contact : QString(); };
        ZRCallSmallWindowVC in;
        in.updateVCWithCallState(WaitingAnswerState);
        ASSERT_NE(in.smallIncomingView(), nullptr);
        EXPECT_EQ(in.smallIncomingView()->name(), row.shown);
        EXPECT_EQ(in.smallIncomingView()->ipInfoLabel()->text(), QStringLiteral("1001"));
        // The keyboard is on the button a person presses: Answer, or the
        // outgoing call's hang-up.
        EXPECT_EQ(in.smallIncomingView()->window()->focusWidget(), in.smallIncomingView()->anserBtn());
        ZRCallSmallWindowVC out;
        out.updateVCWithCallState(RingbackState);
        ASSERT_NE(out.smallOutGoingView(), nullptr);
        EXPECT_EQ(out.smallOutGoingView()->name(), row.shown);
        EXPECT_EQ(out.smallOutGoingView()->window()->focusWidget(), out.smallOutGoingView()->hangupBtn());
        EXPECT_EQ(out.imageLoaderView(), nullptr);
        out.resetToRemoutView();
        EXPECT_EQ(out.videoType(), ZRLayoutType::Remote);
    }
    // (The idle call view beside the pages shows the local camera in its own views.)
    for (const auto& [surface, type] : rec.layouts)
        EXPECT_TRUE(vc->view()->isAncestorOf(static_cast<QWidget*>(surface)))
            << "a ringing window has no surface to hand over";
}

TEST_F(CallFixture, SmallWindowSurfaceAttachesASecondAfterShowingAndNeverAfterItsController)
{
    FakeLater later;
    auto w = std::make_unique<ZRCallSmallWindow>();
    auto content = std::make_unique<ZRCallSmallWindowVC>();
    ZRCallSmallWindowVC* vc = content.get();
    vc->setScheduler(later.scheduler());
    vc->setVideoType(ZRLayoutType::Remote);
    vc->updateVCWithCallState(OnTalkingState);
    w->setContentViewController(std::move(content));
    w->window()->resize(ZRCallSmallWindow::kWidth, ZRCallSmallWindow::kHeight);
    ZRLayoutSurfaceView* surface = vc->imageLoaderView();
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(layoutsOf(rec, surface), 0) << "no stream until shown";
    w->showWindow();
    pumpPending();
    ASSERT_EQ(later.due.size(), 1u);
    EXPECT_EQ(later.due[0].first, 1000);
    later.runAll();
    std::vector<int> types;
    EXPECT_EQ(layoutsOf(rec, surface, &types), 1);
    EXPECT_EQ(types, std::vector<int>{2});

    vc->resetToShareView();
    EXPECT_EQ(vc->videoType(), ZRLayoutType::ShareReceive);
    vc->cleanImageLoaderView();
    EXPECT_EQ(vc->videoType(), ZRLayoutType::ShareReceive) << "cleaning keeps the type";
    types.clear();
    layoutsOf(rec, surface, &types);
    EXPECT_EQ(types, (std::vector<int>{2, 4, 0}));
    EXPECT_EQ(rec.zeroSizedLayouts, 0);

    // Shown again, then dropped before the second is over: nothing is handed over.
    w->window()->hide();
    w->showWindow();
    pumpPending();
    ASSERT_EQ(later.due.size(), 1u);
    const size_t before = rec.layouts.size();
    w.reset();
    later.runAll();
    EXPECT_EQ(rec.layouts.size(), before);
}

TEST_F(CallFixture, MiniaturisedMainWindowDuringATalkShowsTheSmallWindowAndItsCloseBringsTheMainBack)
{
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    host->setWindowState(Qt::WindowMinimized);
    pumpPending();
    EXPECT_EQ(vc->samllCallingWindow(), nullptr) << "ringing: nothing while minimised";
    host->setWindowState(Qt::WindowNoState);

    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    host->setWindowState(Qt::WindowMinimized);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->samllCallingWindow() != nullptr));
    ZRCallSmallWindow* small = vc->samllCallingWindow();
    EXPECT_TRUE(small->customerWindow()->isVisible());
    EXPECT_EQ(small->customerWindow()->windowTitle(), QStringLiteral("OnTalking"));
    EXPECT_EQ(small->customerWindow()->size(), QSize(384, 252));
    ASSERT_NE(vc->smallWindowVC(), nullptr);
    EXPECT_EQ(vc->smallWindowVC()->videoType(), ZRLayoutType::Remote);
    EXPECT_NE(vc->smallWindowVC()->imageLoaderView(), nullptr);
    const QImage shot = small->customerWindow()->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(CALL_SHOT_DIR "/incall_small_window.png")));

    const int asked = rec.keyWindowAsked;
    QTest::mouseClick(small->customerWindow()->closeButton(), Qt::LeftButton);
    EXPECT_FALSE(small->customerWindow()->isVisible()) << "hidden, still held";
    EXPECT_EQ(vc->samllCallingWindow(), small);
    EXPECT_EQ(rec.keyWindowAsked, asked + 1);
    EXPECT_FALSE(host->windowState() & Qt::WindowMinimized) << "the main window is back";

    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->samllCallingWindow() == nullptr));
}

// Between calls the large view shows the camera: with the window minimised
// or hidden nobody sees it, so the camera stops (nothing captured or drawn)
// and starts again, its preview placed anew, when the window is back. A call
// leaves the camera to the core; back between calls, an unseen view stops
// it again.
TEST_F(CallFixture, TheIdlePreviewStopsTheCameraWhileTheWindowIsMinimisedOrHidden)
{
    ASSERT_TRUE(inState(IdleState));
    ZRMainRenderView* big = vc->mainRenderWindow();
    ASSERT_TRUE(big->isSeen());
    EXPECT_TRUE(rec.cameraRunning.empty()) << "a preview in sight keeps the camera";

    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::vector<bool> told;
        int cameraLayouts; // placements of the camera on the large view, added
    };
    QWidget* top = host.get();
    const std::vector<Step> steps = {
        {"minimised", [top] { top->setWindowState(Qt::WindowMinimized); }, {false}, 0},
        {"minimised again", [top] { top->setWindowState(Qt::WindowMinimized | Qt::WindowMaximized); }, {}, 0},
        {"back", [top] { top->setWindowState(Qt::WindowNoState); }, {true}, 1},
        {"hidden", [top] { top->hide(); }, {false}, 0},
        {"a camera plugged in, hidden",
         [this] {
             vc->handleAddRemoveDevices(QStringLiteral("DidEnterStableConnectNotification"),
                                        {{QStringLiteral("USB Camera"), QStringLiteral("USB Camera")}});
         },
         {false},
         0},
        {"shown", [top] { top->show(); }, {true}, 1},
        {"a camera plugged in, shown",
         [this] {
             vc->handleAddRemoveDevices(QStringLiteral("DidEnterStableConnectNotification"),
                                        {{QStringLiteral("USB Camera"), QStringLiteral("USB Camera")}});
         },
         {},
         0},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        rec.cameraRunning.clear();
        const size_t before = rec.layouts.size();
        step.act();
        pumpPending();
        EXPECT_EQ(rec.cameraRunning, step.told);
        int placed = 0;
        for (size_t i = before; i < rec.layouts.size(); ++i)
            placed += rec.layouts[i].first == big && rec.layouts[i].second == int(ZRLayoutType::Camera);
        EXPECT_EQ(placed, step.cameraLayouts);
        EXPECT_EQ(vc->idleCameraStopped(), !big->isSeen());
    }

    // A call while the window is minimised: the controller leaves the camera
    // alone until the call is over, then stops it, the view still unseen.
    host->setWindowState(Qt::WindowMinimized);
    pumpPending();
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    host->setWindowState(Qt::WindowNoState);
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    rec.cameraRunning.clear();
    host->setWindowState(Qt::WindowMinimized);
    pumpPending();
    EXPECT_TRUE(rec.cameraRunning.empty()) << "the call's camera is never stopped";
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_EQ(rec.cameraRunning, std::vector<bool>{false}) << "back between calls, unseen";
    rec.cameraRunning.clear();
    host->setWindowState(Qt::WindowNoState);
    pumpPending();
    EXPECT_EQ(rec.cameraRunning, std::vector<bool>{true});
}

TEST_F(CallFixture, SharingKeepsTheMainWindowWhereItIsWhenTheSmallWindowCloses)
{
    ZRCallWindowHooks::shared().isSharingContent = [] { return true; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    vc->mainCallWindowWillMinrize();
    ASSERT_NE(vc->samllCallingWindow(), nullptr);
    EXPECT_EQ(vc->samllCallingWindow()->customerWindow()->windowTitle(), QStringLiteral("Shareing"));
    const int asked = rec.keyWindowAsked;
    vc->smallWindowClose();
    EXPECT_EQ(rec.keyWindowAsked, asked);
    EXPECT_FALSE(vc->samllCallingWindow()->customerWindow()->isVisible());
}

// ---- corner picture ------------------------------------------------------------------------

TEST_F(CallFixture, CornerPictureCollapsesToItsToggleAndBack)
{
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    ZRSmallRenderView* small = vc->smallRenderWindow();
    ASSERT_TRUE(small->isVisible());
    const QPoint corner = small->geometry().bottomRight();
    QTest::mouseClick(small->changeVideoTypeView(), Qt::LeftButton);
    EXPECT_TRUE(small->smallOrNormal());
    EXPECT_EQ(small->size(), QSize(20, 20));
    EXPECT_EQ(small->geometry().bottomRight(), corner) << "it keeps its corner";
    const ZRLayoutType mainType = vc->mainWindowVideoType(), smallType = vc->smallWindowVideoType();
    EXPECT_EQ(vc->mainWindowVideoType(), mainType);
    EXPECT_EQ(vc->smallWindowVideoType(), smallType);

    // The more menu's "Hide" toggles it too.
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("HideSmallVideoWindowNotification"));
    pumpPending();
    EXPECT_FALSE(small->smallOrNormal());
    EXPECT_EQ(small->size(), QSize(304, 172));
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("HideSmallVideoWindowNotification"));
    pumpPending();
    EXPECT_TRUE(small->smallOrNormal());
    EXPECT_EQ(rec.zeroSizedLayouts, 0);
}

// ---- second screen ------------------------------------------------------------------------

TEST(SecondScreen, NeverTheMainWindowsScreen)
{
    const QRect a(0, 0, 1920, 1080), b(1920, 0, 1280, 1024), c(-1280, 0, 1280, 1024);
    const QRect onA(100, 100, 1000, 600), onB(2000, 100, 1000, 600);
    const struct
    {
        const char* name;
        std::vector<QRect> screens;
        QRect main;
        std::optional<QRect> chosen;
    } rows[] = {
        {"one screen", {a}, onA, std::nullopt},
        {"main on the primary", {a, b}, onA, b},
        {"main on the second", {a, b}, onB, a},
        {"three, main on the second", {a, b, c}, onB, c},
        {"mirrored screens", {a, a}, onA, std::nullopt},
        {"main mostly off-screen on the second", {a, b}, QRect(2900, 100, 1000, 600), a},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(ZRCallManagerVC::secondScreenFor(row.screens, row.main), row.chosen);
    }
}

TEST_F(CallFixture, SubVideoWindowLaysOutEachTypeOnceAndReportsItsClose)
{
    ZRSubVideoWindow w;
    w.window()->resize(640, 360);
    ZRLayoutSurfaceView* surface = w.videoView();
    ASSERT_NE(surface, nullptr);
    const struct
    {
        ZRLayoutType type;
        ZRLayoutType stored;
        int layouts;
    } steps[] = {{ZRLayoutType::Remote, ZRLayoutType::Remote, 1},
                 {ZRLayoutType::Remote, ZRLayoutType::Remote, 1},
                 {ZRLayoutType::ShareReceive, ZRLayoutType::ShareReceive, 2},
                 {ZRLayoutType(7), ZRLayoutType::None, 3}, // out of range
                 {ZRLayoutType::None, ZRLayoutType::None, 4},
                 {ZRLayoutType(-1), ZRLayoutType::None, 5}};
    for (const auto& step : steps)
    {
        SCOPED_TRACE(int(step.type));
        w.setMyVideotype(step.type);
        EXPECT_EQ(w.videoType(), step.stored);
        EXPECT_EQ(layoutsOf(rec, surface), step.layouts);
    }
    int posted = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("DidstopDataShareAndCloseDoubleWin"),
                                                        &owner,
                                                        [&posted](const ui::Notification&) { ++posted; });
    w.showWindow();
    EXPECT_TRUE(w.window()->close()) << "closing is never refused";
    pumpPending();
    EXPECT_EQ(posted, 1);
    ui::NotificationCenter::defaultCenter().removeObservers(&owner);
}

TEST_F(CallFixture, VideoTalkWithTwoScreensPutsTheSmallPictureOnTheOtherScreen)
{
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    // The main window stands on the second screen of the list: the window goes to the first.
    const QRect mainScreen = host->frameGeometry().adjusted(-10, -10, 10, 10);
    const QRect other(mainScreen.right() + 1, 0, 1280, 1024);
    ZRCallWindowHooks::shared().screens = [&] { return std::vector<QRect>{other, mainScreen}; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    ASSERT_NE(vc->doubleWC(), nullptr);
    EXPECT_TRUE(vc->isOpenDoubleScream());
    EXPECT_TRUE(other.contains(vc->doubleWC()->window()->geometry().center()));
    EXPECT_EQ(vc->doubleWC()->window()->size(), other.size());
    EXPECT_EQ(vc->doubleWC()->videoType(), ZRLayoutType::Camera) << "the local camera";
    EXPECT_FALSE(vc->smallRenderWindow()->isVisible()) << "no corner picture beside it";

    // "Hide" takes the window away, and brings it back over the other screen.
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("HideSmallVideoWindowNotification"));
    pumpPending();
    EXPECT_FALSE(vc->isOpenDoubleScream());
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("HideSmallVideoWindowNotification"));
    pumpPending();
    EXPECT_TRUE(vc->isOpenDoubleScream());
    EXPECT_TRUE(other.contains(vc->doubleWC()->window()->geometry().center()));
    EXPECT_EQ(vc->doubleWC()->window()->size(), other.size());

    vc->doubleWC()->window()->close();
    pumpPending();
    EXPECT_FALSE(vc->isOpenDoubleScream());
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_FALSE(vc->doubleWC()->window()->isVisible());
    EXPECT_EQ(rec.zeroSizedLayouts, 0);
}

// ---- window frame ------------------------------------------------------------------------

TEST(CustomizableWindow, OffsetColourHandsAShortfallToTheOtherComponents)
{
    const struct
    {
        QColor in;
        double offset;
        QColor out;
    } rows[] = {
        {QColor::fromRgbF(0.5f, 0.5f, 0.5f), 0.2, QColor::fromRgbF(0.7f, 0.7f, 0.7f)},
        {QColor::fromRgbF(1.f, 1.f, 1.f), -0.15, QColor::fromRgbF(0.85f, 0.85f, 0.85f)},
        // r falls to -0.2: g and b each lose 0.1 more.
        {QColor::fromRgbF(0.1f, 0.5f, 0.6f), -0.3, QColor::fromRgbF(0.f, 0.1f, 0.2f)},
        {QColor::fromRgbF(1.f, 1.f, 1.f, 0.5f), -0.4, QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.5f)},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.in.name(QColor::HexArgb).toStdString());
        const QColor got = offsetColor(row.in, row.offset);
        EXPECT_NEAR(got.redF(), row.out.redF(), 0.01);
        EXPECT_NEAR(got.greenF(), row.out.greenF(), 0.01);
        EXPECT_NEAR(got.blueF(), row.out.blueF(), 0.01);
        EXPECT_NEAR(got.alphaF(), row.out.alphaF(), 0.01);
    }
}

// Pictures of the small ringing views, the end view and the audio talk, kept
// in the build folder for CI's output.
TEST_F(CallFixture, ScreenshotsOfTheSmallViewsAndTheAudioTalk)
{
    FakeLater later;
    ZRSmallIncomingView in(QStringLiteral("Alice Example"), QStringLiteral("sip:1001@example.org"));
    in.resize(ZRCallSmallWindow::kWidth, ZRCallSmallWindow::kHeight - 36);
    in.show();
    in.setNextImage();
    EXPECT_TRUE(in.grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_small_incoming.png")));
    ZRSmallOutGoingView out(QStringLiteral("Bob Example"), QStringLiteral("1002"));
    out.resize(in.size());
    out.show();
    EXPECT_TRUE(out.grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_small_outgoing.png")));
    in.setScheduler(later.scheduler());
    out.setScheduler(later.scheduler());
    postCallFinish(QStringLiteral("Call Finished"), QStringLiteral("Call Duration:00:01:05"));
    pumpPending();
    EXPECT_TRUE(in.grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_small_end.png")));

    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    pumpPending();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_audio_talk.png")));

    ZRTalkSessionVC* session = vc->talkSessionVC();
    ASSERT_NE(session, nullptr);
    session->controlBar()->muteButton()->click();
    pumpPending();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_audio_talk_muted.png")));
    QTest::mouseClick(session->controlBar()->button(ZRControlPanBtnType::Volume), Qt::LeftButton);
    pumpPending();
    ASSERT_NE(session->volumeView(), nullptr);
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_volume_popup.png")));
    QTest::mouseClick(session->controlBar()->button(ZRControlPanBtnType::DTMF), Qt::LeftButton);
    pumpPending();
    ASSERT_NE(session->dtmfView(), nullptr);
    session->dtmfView()->pressIndex(0);
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_dtmf_popup.png")));
    QTest::mouseClick(session->controlBar()->button(ZRControlPanBtnType::More), Qt::LeftButton);
    pumpPending();
    ASSERT_NE(session->moreView(), nullptr);
    session->moreView()->deviceButton()->click();
    pumpPending();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_more_menu.png")));
}

// ---- content during a call ---------------------------------------------------------------

class ShareFixture : public CallFixture
{
protected:
    void videoTalk()
    {
        vc->setScheduler(later.scheduler());
        ZRCallBridge::shared().isVideoTalking = [] { return true; };
        incoming(7);
        ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
        QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
        established(7, true);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
        ASSERT_EQ(vc->mainWindowVideoType(), ZRLayoutType::Remote);
        ASSERT_EQ(vc->smallWindowVideoType(), ZRLayoutType::Camera);
    }
    std::vector<int> typesOf(const void* view)
    {
        std::vector<int> types;
        layoutsOf(rec, view, &types);
        return types;
    }
    FakeLater later;
};

TEST_F(ShareFixture, ReceivedContentTakesTheFarEndsViewAndTheSmallWindowKeepsTheFarEnd)
{
    videoTalk();
    postFromCore("ScreenShareReceivedNotify", {});
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->isRemoteScreenShared()));
    EXPECT_EQ(vc->mainWindowVideoType(), ZRLayoutType::ShareReceive);
    EXPECT_EQ(typesOf(vc->mainRenderWindow()).back(), 4);
    ASSERT_EQ(later.due.size(), 1u);
    EXPECT_EQ(later.due[0].first, 1000);

    // A second start changes nothing and schedules nothing.
    postFromCore("ScreenShareReceivedNotify", {});
    pumpPending();
    EXPECT_EQ(later.due.size(), 1u);

    later.runAll();
    ASSERT_NE(vc->samllCallingWindow(), nullptr);
    EXPECT_TRUE(vc->samllCallingWindow()->customerWindow()->isVisible());
    EXPECT_EQ(vc->smallWindowVC()->videoType(), ZRLayoutType::Remote);

    // Back in the main window: the small one returns to the far end's video.
    vc->smallWindowVC()->resetToShareView();
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidMainWindowBecomeKeyNotification"));
    pumpPending();
    EXPECT_EQ(vc->smallWindowVC()->videoType(), ZRLayoutType::Remote);

    // The stop (sent by the far end): the far end's video again, the small window hidden, the main one back.
    const int asked = rec.keyWindowAsked;
    postFromCore("ScreenShareStopedNotify", {{"CallID", 7}, {"ShareSend", 0}});
    ASSERT_TRUE(QT_PUMP_UNTIL(!vc->isRemoteScreenShared()));
    EXPECT_EQ(vc->mainWindowVideoType(), ZRLayoutType::Remote);
    EXPECT_EQ(typesOf(vc->mainRenderWindow()).back(), 2);
    EXPECT_FALSE(vc->samllCallingWindow()->customerWindow()->isVisible());
    EXPECT_EQ(rec.keyWindowAsked, asked + 1);
    EXPECT_EQ(rec.zeroSizedLayouts, 0);
}

TEST_F(ShareFixture, AfterASwapTheContentGoesToTheSmallPicture)
{
    videoTalk();
    QTest::mouseDClick(vc->smallRenderWindow(), Qt::LeftButton);
    ASSERT_EQ(vc->smallWindowVideoType(), ZRLayoutType::Remote);
    postFromCore("ScreenShareReceivedNotify", {});
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->isRemoteScreenShared()));
    EXPECT_EQ(vc->smallWindowVideoType(), ZRLayoutType::ShareReceive);
    EXPECT_EQ(vc->mainWindowVideoType(), ZRLayoutType::Camera);
    EXPECT_EQ(typesOf(vc->smallRenderWindow()).back(), 4);
    postFromCore("ScreenShareStopedNotify", {{"CallID", 7}});
    ASSERT_TRUE(QT_PUMP_UNTIL(!vc->isRemoteScreenShared()));
    EXPECT_EQ(vc->smallWindowVideoType(), ZRLayoutType::Remote);
}

TEST_F(ShareFixture, OwnShareStoppedAsksTheShareControllerToFinish)
{
    videoTalk();
    int exits = 0;
    ZRCallManagerDataSource::getInstance().exitSupport = [&exits] { ++exits; };
    postFromCore("ScreenShareStopedNotify", {{"CallID", 7}, {"ShareSend", 1}});
    ASSERT_TRUE(QT_PUMP_UNTIL(exits == 1));
    postFromCore("ScreenShareStopedNotify", {{"CallID", 7}, {"ShareSend", 5}});
    pumpPending();
    EXPECT_EQ(exits, 1) << "an unknown sender value only reverts received content";
    ZRCallManagerDataSource::getInstance().exitSupport = nullptr;

    // Choosing something to share sends the main window to the dock: the small window shows the far end.
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("SelectShareItem"));
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->samllCallingWindow() != nullptr));
    EXPECT_TRUE(host->windowState() & Qt::WindowMinimized);
}

// The incoming screen over the camera picture, kept in the build folder.
TEST_F(CallFixture, ScreenshotOfTheIncomingScreenOverTheCamera)
{
    ZRCallBridge::shared().getCameraList = [] { return std::vector<std::string>{"Integrated Camera"}; };
    const int w = 320, h = 180;
    std::vector<uint8_t> y(size_t(w) * h), u(size_t(w / 2) * (h / 2)), v(u.size());
    for (int row = 0; row < h; ++row)
        for (int col = 0; col < w; ++col)
            y[size_t(row) * w + col] = uint8_t(60 + (col * 150) / w);
    std::fill(u.begin(), u.end(), uint8_t(150));
    std::fill(v.begin(), v.end(), uint8_t(110));
    incoming(7, "1001", "Alice Example");
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    pumpPending();
    ASSERT_TRUE(vc->mainRenderWindow()->renderFrame(y.data(), w, u.data(), w / 2, v.data(), w / 2, w, h));
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->mainRenderWindow()->paintedFrames() > 0));
    EXPECT_TRUE(incomingScreen(vc.get())->showsCameraThrough());
    const QImage shot = host->grab().toImage();
    EXPECT_TRUE(shot.save(QStringLiteral(CALL_SHOT_DIR "/incall_incoming_camera.png")));
    // The camera picture shows: left darker than right, as the picture is.
    EXPECT_LT(QColor(shot.pixel(40, shot.height() / 2)).lightness(),
              QColor(shot.pixel(shot.width() - 40, shot.height() / 2)).lightness());
}
