// The share under a real X server with a window manager: a test program with
// two windows; the picker lists both with their thumbnails; choosing one
// starts the core's share of that window (a core double), and the content
// capture of that handle sends only that window's pixels, also with another
// window over it; the outline follows the window when it moves; covering
// the window does not pull it forward again; the program's exit ends the
// share. The picker also opens over the in-call bar's share button.
#include <gtest/gtest.h>

#include "AssistantToolBarController.h"
#include "call_support.h"
#include "ICaptureEngineStation.h"
#include "SupportBridge.h"
#include "SupportControl.h"
#include "SupportExpendManager.h"
#include "SupportPromptManager.h"
#include "SupportSuspendingWindowController.h"
#include "SuspendingFunctionListViewController.h"
#include "ZRCallManagerDataSource.h"
#include "SupportShareRouter.h"
#include "ZRTalkSessionVC.h"
#include "qt_pump.h"
#include "ui/notification_center.h"
#include "webrtc/video_conversion.h"

#include <QScrollBar>
#include <QTest>

// X11 headers last: their macros clash with Qt's names.
#include "share_test_session.h"
#include <X11/extensions/Xrandr.h>

#include <csignal>
#include <mutex>


namespace
{
constexpr quint32 kAlpha = 0x3366cc;
constexpr quint32 kBeta = 0xcc6633;
constexpr quint32 kCover = 0x22aa22;

bool near(quint32 a, quint32 b, int tolerance = 10)
{
    for (int s = 0; s < 24; s += 8)
        if (std::abs(static_cast<int>((a >> s) & 0xff) - static_cast<int>((b >> s) & 0xff)) > tolerance)
            return false;
    return true;
}

quint32 centreOf(const QImage& image)
{
    return image.isNull() ? 0xdeadbeef : (image.pixel(image.width() / 2, image.height() / 2) & 0xffffff);
}

// The test program with its two windows; its pid names them.
class TwoWindowProgram
{
public:
    bool start()
    {
        return m_program.start(
            {SHARE_TEST_WINDOWS, "60", "80", "alpha", "3366cc", "520", "80", "beta", "cc6633"}, "/dev/null");
    }
    void stop() { m_program.stop(); }
    pid_t pid() const { return m_program.pid(); }

private:
    testSupport::peerProcessCore m_program;
};

std::optional<SupportWindowInfo> findWindow(const QString& name)
{
    for (const SupportWindowInfo& info : SupportWindowServer::shared().onScreenWindows())
        if (info.name == name)
            return info;
    return std::nullopt;
}

AssistantItemView* tileNamed(AssistantToolBarController* picker, const QString& name)
{
    for (const auto& tile : picker->assistantItems())
        if (tile && tile->model() && tile->model()->windowName == name)
            return tile;
    return nullptr;
}

struct CoreDouble
{
    CoreDouble()
    {
        saved = SupportBridge::shared();
        SupportBridge& b = SupportBridge::shared();
        b.startDataShare = [this](unsigned long h)
        {
            if (sharing)
                return false;
            sharing = h;
            started.push_back(h);
            return true;
        };
        b.updateDataShare = [this](unsigned long h)
        {
            if (!sharing || sharing == h)
                return false;
            sharing = h;
            started.push_back(h);
            return true;
        };
        b.stopDataShare = [this]
        {
            sharing = 0;
            ++stops;
        };
    }
    ~CoreDouble() { SupportBridge::shared() = saved; }
    SupportBridge saved;
    unsigned long sharing = 0;
    std::vector<unsigned long> started;
    int stops = 0;
};

// What the content capture of a handle sends, as B, G, R, X pixels.
struct FrameSink : IVideoFrameDeliverySink
{
    int OnDeliveryFrame(const webrtc::I420VideoFrame& frame) override
    {
        std::lock_guard<std::mutex> lock(m);
        w = frame.width();
        h = frame.height();
        bgra.assign(static_cast<size_t>(w) * h * 4, 0);
        webrtc::ConvertI420ToBGRA(frame, bgra.data(), w * 4, w, h);
        ++frames;
        return 0;
    }
    int GetDesiredVideoFormat(unsigned long&, unsigned long&, unsigned long&) override { return -1; }
    int GetDeliveryPriority() override { return 5; }
    quint32 pixel(int x, int y)
    {
        std::lock_guard<std::mutex> lock(m);
        if (x < 0 || y < 0 || x >= w || y >= h)
            return 0xdeadbeef;
        const uint8_t* p = &bgra[(static_cast<size_t>(y) * w + x) * 4];
        return static_cast<quint32>(p[2]) << 16 | static_cast<quint32>(p[1]) << 8 | p[0];
    }
    int frameCount() { return frames.load(); }
    std::mutex m;
    std::atomic<int> frames{0};
    int w = 0, h = 0;
    std::vector<uint8_t> bgra;
};

// Opens the picker in its own window and clicks the named source's tile.
std::unique_ptr<AssistantToolBarWindowController> chooseInAPickerWindow(const char* name)
{
    auto host = std::make_unique<AssistantToolBarWindowController>(
        QStringLiteral("AssistantToolBarWindowController"), [] {});
    host->window()->show();
    AssistantToolBarController* picker = host->toolBarC();
    EXPECT_TRUE(QT_PUMP_UNTIL(tileNamed(picker, name) != nullptr));
    if (AssistantItemView* tile = tileNamed(picker, name))
        QTest::mouseClick(tile, Qt::LeftButton);
    pumpPending();
    return host;
}

bool saveScreen(const QString& file)
{
    const QImage shot = SupportWindowServer::shared().screenImage(QRect(0, 0, 1280, 720));
    return !shot.isNull() && shot.save(QStringLiteral(SHARE_SHOT_DIR "/") + file);
}
} // namespace

TEST(ShareWindows, PickerListsTheWindowsSharingOneSendsOnlyItAndItsProgramsExitEndsTheShare)
{
    ASSERT_NE(nullptr, shareSession);
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    SupportControl::getInstance().exitSupport();                      // nothing left of an earlier test
    ASSERT_TRUE(shareSession->Xdotool({"mousemove", "1275", "715"})); // the pointer out of the way
    CoreDouble core;
    TwoWindowProgram program;
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(QT_PUMP_UNTIL(findWindow("alpha") && findWindow("beta")));
    const SupportWindowInfo alpha = *findWindow("alpha");
    const SupportWindowInfo beta = *findWindow("beta");
    EXPECT_EQ(program.pid(), alpha.ownerPid);
    EXPECT_EQ(program.pid(), beta.ownerPid);

    // The picker in its own window: the screen first, then both windows, with thumbnails.
    bool closed = false;
    auto host = std::make_unique<AssistantToolBarWindowController>(
        QStringLiteral("AssistantToolBarWindowController"), [&closed] { closed = true; });
    host->window()->move(330, 300);
    host->window()->show();
    AssistantToolBarController* picker = host->toolBarC();
    ASSERT_TRUE(QT_PUMP_UNTIL(
        tileNamed(picker, "alpha") && tileNamed(picker, "beta") &&
        !tileNamed(picker, "alpha")->simpleImageView()->pixmap().isNull() &&
        near(centreOf(tileNamed(picker, "alpha")->simpleImageView()->pixmap().toImage()), kAlpha) &&
        near(centreOf(tileNamed(picker, "beta")->simpleImageView()->pixmap().toImage()), kBeta)));
    ASSERT_FALSE(picker->assistantItems().empty());
    EXPECT_TRUE(picker->assistantItems().front()->model()->isScreen());
    EXPECT_EQ(QStringLiteral("Main Screen"), picker->assistantItems().front()->title()->text());
    EXPECT_FALSE(picker->assistantItems().front()->simpleImageView()->pixmap().isNull());
    // This program's own windows are never offered.
    for (const auto& tile : picker->assistantItems())
    {
        if (!tile->model()->isScreen())
        {
            EXPECT_NE(getpid(), std::static_pointer_cast<ApplicationModel>(tile->model())->windowOwnerPID);
        }
    }
    pumpPending();
    EXPECT_TRUE(host->window()->grab().save(QStringLiteral(SHARE_SHOT_DIR "/share_picker.png")));
    EXPECT_TRUE(saveScreen(QStringLiteral("share_picker_screen.png")));

    // Choosing "alpha" starts the core's share of that window and opens the bar.
    QTest::mouseClick(tileNamed(picker, "alpha"), Qt::LeftButton);
    ASSERT_EQ(1u, core.started.size());
    EXPECT_EQ(alpha.windowNumber, core.started[0]);
    SupportControl& control = SupportControl::getInstance();
    ASSERT_TRUE(control.checkIsExist());
    ASSERT_NE(nullptr, control.supportModel());
    EXPECT_EQ(alpha.windowNumber, control.supportModel()->windowID);
    EXPECT_NE(nullptr, control.topBar());
    ASSERT_TRUE(QT_PUMP_UNTIL(closed));
    host.reset();

    // The outline is drawn around the window once it is in front and still.
    ASSERT_TRUE(QT_PUMP_UNTIL(control.supportWC() != nullptr));
    EXPECT_EQ(supportHighlightBound(alpha.bounds), control.supportWC()->window()->geometry());
    pumpPending();
    EXPECT_TRUE(saveScreen(QStringLiteral("share_sharing_screen.png")));

    // The content capture of the handle the core got: only alpha's pixels,
    // also where another window lies over it.
    IVideoContentCapture* cap = nullptr;
    QxsContentCapInfo info;
    info.handle = reinterpret_cast<void*>(static_cast<uintptr_t>(core.started[0]));
    info.handleSize = 8;
    info.type = 1;
    ASSERT_EQ(0, ICaptureEngineStation::CreateContentCapture(info, cap));
    FrameSink sink;
    ASSERT_EQ(0, cap->ConnectToDelivery(&sink));
    DataCaptureCapability format;
    format.width = static_cast<unsigned long long>(alpha.bounds.width());
    format.height = static_cast<unsigned long long>(alpha.bounds.height());
    format.frameRate = 30;
    format.rawType = QXS_VIDEOCON_I420;
    ASSERT_EQ(0, cap->Start(format));
    // Another application's window (this test program's, titled) over it.
    const Window cover =
        shareSession->MakeWindow(alpha.bounds.x() + 40, alpha.bounds.y() + 40, 120, 80, kCover, getpid());
    XStoreName(shareSession->display(), cover, "cover");
    XSync(shareSession->display(), False);
    ASSERT_TRUE(QT_PUMP_UNTIL(shareSession->IsTopmost(cover)));
    const QImage onScreen = SupportWindowServer::shared().screenImage(alpha.bounds);
    ASSERT_TRUE(QT_PUMP_UNTIL(near(
        centreOf(SupportWindowServer::shared().screenImage(alpha.bounds).copy(40, 40, 120, 80)), kCover)));
    const int seen = sink.frameCount();
    ASSERT_TRUE(QT_PUMP_UNTIL(sink.frameCount() > seen + 2));
    for (auto [x, y] : {std::pair{60, 60}, std::pair{100, 80}, std::pair{10, 10}, std::pair{300, 190}})
        EXPECT_TRUE(near(sink.pixel(x, y), kAlpha)) << x << "," << y << " " << std::hex << sink.pixel(x, y);
    (void)onScreen;

    // Covered by another application's window, the shared window stays
    // where it is (no pulling forward); only its outline goes.
    ASSERT_TRUE(QT_PUMP_UNTIL(control.runLoopInterval() == SupportControl::kSlowInterval &&
                              control.supportWC() == nullptr));
    for (int i = 0; i < 10; ++i)
        control.runloopOnce();
    pumpPending();
    EXPECT_TRUE(shareSession->IsTopmost(cover));
    XDestroyWindow(shareSession->display(), cover);
    XSync(shareSession->display(), False);

    // Moved, the window is followed: the outline comes back at its new place.
    ASSERT_TRUE(shareSession->Xdotool({"windowactivate", "--sync", std::to_string(alpha.windowNumber)}));
    ASSERT_TRUE(
        shareSession->Xdotool({"windowmove", "--sync", std::to_string(alpha.windowNumber), "200", "300"}));
    ASSERT_TRUE(
        QT_PUMP_UNTIL(SupportWindowServer::shared().window(alpha.windowNumber) &&
                      SupportWindowServer::shared().window(alpha.windowNumber)->bounds != alpha.bounds));
    const QRect moved = SupportWindowServer::shared().window(alpha.windowNumber)->bounds;
    ASSERT_TRUE(QT_PUMP_UNTIL(control.supportWC() != nullptr &&
                              control.supportWC()->window()->geometry() == supportHighlightBound(moved)));
    const int seenAfterMove = sink.frameCount();
    ASSERT_TRUE(QT_PUMP_UNTIL(sink.frameCount() > seenAfterMove + 2));
    EXPECT_TRUE(near(sink.pixel(100, 80), kAlpha));
    cap->DisconnectToDelivery(&sink);
    cap->Stop();
    ICaptureEngineStation::DestroyContentCapture(cap);

    // The program quits: the share ends, once, with the bar.
    program.stop();
    ASSERT_TRUE(QT_PUMP_UNTIL(!control.checkIsExist()));
    EXPECT_EQ(1, core.stops);
    EXPECT_EQ(nullptr, control.topBar());
    EXPECT_EQ(nullptr, control.supportWC());
}

TEST(ShareWindows, ThePickerOpensOverTheCallBarsShareButton)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    SupportControl::getInstance().exitSupport(); // nothing left of an earlier test
    CoreDouble core;
    SupportModule::install();
    // The in-call bar of a video call, in a window of its own.
    ZRCallManagerDataSource::getInstance().saveCallType(ZRCallType::Video);
    QWidget window;
    window.resize(900, 640);
    ZRTalkSessionVC session;
    session.view()->setParent(&window);
    session.view()->setGeometry(0, 0, 900, 640);
    window.show();
    session.showTalkControlBar();
    ASSERT_TRUE(QT_PUMP_UNTIL(window.isVisible()));
    QAbstractButton* button = session.controlBar()->button(ZRControlPanBtnType::ScreenShare);
    ASSERT_NE(nullptr, button);
    int selected = 0;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("SelectShareItem"), &window,
                                                        [&selected](const ui::Notification&) { ++selected; });
    button->click();
    ASSERT_TRUE(QT_PUMP_UNTIL(SupportModule::router()->picker() != nullptr));
    AssistantToolBarController* picker = SupportModule::router()->picker();
    EXPECT_EQ(&window, picker->view()->parentWidget());
    EXPECT_EQ(45, picker->view()->x());
    EXPECT_EQ(button->mapTo(&window, QPoint(0, 0)).y() - 4, picker->view()->geometry().bottom() + 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(!picker->assistantItems().empty()));
    pumpPending();
    EXPECT_TRUE(window.grab().save(QStringLiteral(SHARE_SHOT_DIR "/share_picker_callbar.png")));
    // The screen's tile: the core shares the screen's display identifier.
    AssistantItemView* screenTile = picker->assistantItems().front();
    ASSERT_TRUE(screenTile->model()->isScreen());
    QTest::mouseClick(screenTile, Qt::LeftButton);
    ASSERT_EQ(1u, core.started.size());
    EXPECT_EQ(std::static_pointer_cast<Support_FullScreenModel>(screenTile->model())->displayID,
              core.started[0]);
    ASSERT_TRUE(QT_PUMP_UNTIL(selected == 1 && SupportModule::router()->picker() == nullptr));
    EXPECT_TRUE(SupportControl::getInstance().checkIsExist());
    EXPECT_FALSE(SupportControl::getInstance().isFollowing()); // a screen is not followed
    SupportControl::getInstance().exitSupport();
    EXPECT_FALSE(SupportControl::getInstance().checkIsExist());
    EXPECT_EQ(1, core.stops);
    ZRCallManagerDataSource::getInstance().reset();
}

// The in-call controller over the share controller as the program joins
// them (SupportModule::install): the small call window the main window's
// miniaturize notice brings says "Shareing" while a screen chosen in the
// picker is shared, and "OnTalking" before and after.
class CallBesideAShare : public CallFixture
{
};

TEST_F(CallBesideAShare, TheSmallCallWindowSaysSharingWhileAScreenIsShared)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    SupportControl::getInstance().exitSupport(); // nothing left of an earlier test
    CoreDouble core;
    SupportModule::install();
    ASSERT_NO_FATAL_FAILURE(answerIntoATalk(7));
    const auto miniaturizedTitle = [this] {
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidMainWindowMiniaturizeNotification"));
        pumpPending();
        return vc->samllCallingWindow()
                   ? vc->samllCallingWindow()->customerWindow()->windowTitle().toStdString()
                   : std::string();
    };
    EXPECT_EQ("OnTalking", miniaturizedTitle());

    QString screenName;
    for (const auto& source : SupportControl::getInstance().getAllList())
        if (source->isScreen() && screenName.isEmpty())
            screenName = source->windowName;
    ASSERT_FALSE(screenName.isEmpty());
    const auto picker = chooseInAPickerWindow(screenName.toUtf8().constData());
    ASSERT_TRUE(QT_PUMP_UNTIL(SupportControl::getInstance().checkIsExist()));
    EXPECT_EQ(1u, core.started.size());
    EXPECT_EQ("Shareing", miniaturizedTitle());

    SupportControl::getInstance().exitSupport();
    ASSERT_FALSE(SupportControl::getInstance().checkIsExist());
    EXPECT_EQ("OnTalking", miniaturizedTitle());
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->samllCallingWindow() == nullptr));
}

TEST(ShareWindows, ScreensAreTakenAtTheirRealPlaces)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    Display* d = shareSession->display();
    // Two monitors one above the other: the lower one starts 360 down.
    XRRMonitorInfo* lower = XRRAllocateMonitor(d, 0);
    ASSERT_NE(nullptr, lower);
    lower->name = XInternAtom(d, "LOWER", False);
    lower->x = 0;
    lower->y = 360;
    lower->width = 1280;
    lower->height = 360;
    lower->mwidth = 340;
    lower->mheight = 95;
    XRRSetMonitor(d, DefaultRootWindow(d), lower);
    XSync(d, False);
    const Window marker = shareSession->MakeWindow(0, 380, 1280, 340, kBeta, getpid());
    ASSERT_TRUE(QT_PUMP_UNTIL(shareSession->IsListed(marker)));

    std::shared_ptr<Support_FullScreenModel> screen;
    ASSERT_TRUE(QT_PUMP_UNTIL(
        [&]
        {
            for (const auto& source : SupportControl::getInstance().getAllList())
                if (source->isScreen() && source->frame == QRect(0, 360, 1280, 360))
                    screen = std::static_pointer_cast<Support_FullScreenModel>(source);
            return screen != nullptr;
        }()));
    EXPECT_EQ(supportScreenName(screen->tag), screen->windowName);
    // Its thumbnail is the lower half of the desktop, where the marker lies.
    ASSERT_TRUE(QT_PUMP_UNTIL(near(centreOf(screen->createImageWithSize(QSizeF(150, 84))), kBeta)));
    const QSize thumbnail = screen->createImageWithSize(QSizeF(150, 84)).size();
    EXPECT_EQ(QSize(150, 42), thumbnail); // 1280 x 360 fitted

    // The prompt outlines that screen, not the first one.
    SupportPromptManager::getInstance().updatePromptWindowController(true, screen->tag);
    ASSERT_NE(nullptr, SupportPromptManager::getInstance().promptWC());
    EXPECT_EQ(QRect(0, 360, 1280, 360), SupportPromptManager::getInstance().promptWC()->window()->geometry());
    SupportPromptManager::getInstance().updatePromptWindowController(false, 0);
    EXPECT_EQ(nullptr, SupportPromptManager::getInstance().promptWC());

    XRRDeleteMonitor(d, DefaultRootWindow(d), lower->name);
    XRRFreeMonitors(lower);
    XDestroyWindow(d, marker);
    XSync(d, False);
}

TEST(ShareWindows, ChoosingAnotherWindowSwitchesTheShareAndClosingItEndsTheShare)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    SupportControl::getInstance().exitSupport(); // nothing left of an earlier test
    CoreDouble core;
    TwoWindowProgram program;
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(QT_PUMP_UNTIL(findWindow("alpha") && findWindow("beta")));
    const SupportWindowInfo alpha = *findWindow("alpha");
    const SupportWindowInfo beta = *findWindow("beta");
    SupportControl& control = SupportControl::getInstance();

    chooseInAPickerWindow("alpha");
    ASSERT_EQ(std::vector<unsigned long>{alpha.windowNumber}, core.started);
    SupportSuspendingWindowController* bar = control.topBar();
    ASSERT_NE(nullptr, bar);
    const std::shared_ptr<ApplicationModel> first = control.supportModel();

    // The shared window's tile is marked; choosing the other one switches.
    {
        auto host = std::make_unique<AssistantToolBarWindowController>(
            QStringLiteral("AssistantToolBarWindowController"), [] {});
        AssistantToolBarController* picker = host->toolBarC();
        ASSERT_TRUE(QT_PUMP_UNTIL(tileNamed(picker, "alpha") && tileNamed(picker, "beta")));
        EXPECT_TRUE(tileNamed(picker, "alpha")->background()->isMarked());
        EXPECT_FALSE(tileNamed(picker, "beta")->background()->isMarked());
        // The window already shared: the core changes nothing and the panel stays.
        QTest::mouseClick(tileNamed(picker, "alpha"), Qt::LeftButton);
        pumpPending();
        EXPECT_FALSE(picker->isRemoved());
        EXPECT_EQ(1u, core.started.size());
        QTest::mouseClick(tileNamed(picker, "beta"), Qt::LeftButton);
        pumpPending();
    }
    ASSERT_EQ((std::vector<unsigned long>{alpha.windowNumber, beta.windowNumber}), core.started);
    ASSERT_NE(nullptr, control.supportModel());
    EXPECT_EQ(beta.windowNumber, control.supportModel()->windowID);
    EXPECT_FALSE(first->isSelect);
    EXPECT_EQ(bar, control.topBar()); // the bar and its clock stay
    EXPECT_EQ(0, core.stops);

    // The shared window closes while its program runs on: the share ends.
    XDestroyWindow(shareSession->display(), beta.windowNumber);
    XSync(shareSession->display(), False);
    ASSERT_TRUE(QT_PUMP_UNTIL(!SupportWindowServer::shared().window(beta.windowNumber)));
    ASSERT_TRUE(QT_PUMP_UNTIL(!control.checkIsExist()));
    EXPECT_EQ(1, core.stops);
    EXPECT_EQ(nullptr, control.topBar());
    EXPECT_EQ(0, kill(program.pid(), 0)); // the program is still there
}

// The share bar's change-share button opens the source picker and holds the
// bar open meanwhile; picking another window switches the share, closes the
// picker and returns the button to its resting state, so the bar folds down
// again once the pointer has left it.
TEST(ShareWindows, PickingANewSourceFromTheBarReturnsItsButtonAndTheBarToCollapsed)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    SupportControl::getInstance().exitSupport(); // nothing left of an earlier test
    ASSERT_TRUE(shareSession->Xdotool({"mousemove", "1275", "715"}));
    CoreDouble core;
    TwoWindowProgram program;
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(QT_PUMP_UNTIL(findWindow("alpha") && findWindow("beta")));
    const SupportWindowInfo alpha = *findWindow("alpha");
    const SupportWindowInfo beta = *findWindow("beta");
    SupportControl& control = SupportControl::getInstance();
    chooseInAPickerWindow("alpha");
    ASSERT_EQ(std::vector<unsigned long>{alpha.windowNumber}, core.started);
    SupportSuspendingWindowController* bar = control.topBar();
    ASSERT_NE(nullptr, bar);
    SuspendingFunctionListViewController* row = bar->functionListBar();
    ZRSwitchButton* change = row->button(SuspendingFunctionListViewController::kChangeShared);
    ZRSwitchButton* arrows = bar->switchBar()->arrowsButton();
    ASSERT_NE(nullptr, change);
    ASSERT_NE(nullptr, arrows);
    SupportExpendManager& expend = SupportExpendManager::getInstance();
    const auto click = [](ZRSwitchButton* button)
    {
        QEnterEvent over(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QCoreApplication::sendEvent(button, &over);
        QTest::mouseClick(button, Qt::LeftButton);
    };

    // The pointer rests on the row: nothing folds the bar; unfold it if it already did.
    QEnterEvent enter(QPointF(2, 2), QPointF(2, 2), QPointF(2, 2));
    QCoreApplication::sendEvent(row->view(), &enter);
    EXPECT_FALSE(expend.isArmed());
    if (arrows->stateType() == 1)
        click(arrows);
    ASSERT_TRUE(QT_PUMP_UNTIL(bar->window()->height() == SupportSuspendingWindowController::kExpandedHeight));
    ASSERT_TRUE(change->isEnabled());

    click(change);
    EXPECT_EQ(1, change->stateType());
    ASSERT_NE(nullptr, row->toolBarWC());
    QEvent leave(QEvent::Leave);
    QCoreApplication::sendEvent(row->view(), &leave);
    EXPECT_FALSE(expend.isArmed()) << "the bar stays open while the picker is";

    AssistantToolBarController* picker = row->toolBarWC()->toolBarC();
    ASSERT_TRUE(QT_PUMP_UNTIL(tileNamed(picker, "beta") != nullptr));
    QTest::mouseClick(tileNamed(picker, "beta"), Qt::LeftButton);
    ASSERT_EQ((std::vector<unsigned long>{alpha.windowNumber, beta.windowNumber}), core.started);
    ASSERT_TRUE(QT_PUMP_UNTIL(row->toolBarWC() == nullptr));
    EXPECT_EQ(0, change->stateType()) << "the change-share button returns to rest";

    // The pointer enters and leaves the row: the collapse is armed and, when due, folds the bar.
    QCoreApplication::sendEvent(row->view(), &enter);
    QCoreApplication::sendEvent(row->view(), &leave);
    ASSERT_TRUE(expend.isArmed());
    expend.timer()->fire();
    EXPECT_EQ(1, arrows->stateType());
    ASSERT_TRUE(QT_PUMP_UNTIL(bar->window()->height() == SuspendingOnOrOffViewController::kHeight));
    EXPECT_FALSE(row->view()->isVisible());
    EXPECT_FALSE(change->isEnabled());
    EXPECT_FALSE(row->button(SuspendingFunctionListViewController::kMute)->isEnabled());
    EXPECT_EQ(beta.windowNumber, control.supportModel()->windowID);

    control.exitSupport();
    EXPECT_FALSE(control.checkIsExist());
    program.stop();
}

TEST(ShareWindows, WithManySourcesThePickerScrollsAndShowsTheLastRowWhole)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    ASSERT_TRUE(shareSession->Xdotool({"mousemove", "1275", "715"}));
    SupportControl::getInstance().exitSupport();
    TwoWindowProgram program;
    ASSERT_TRUE(program.start());
    ASSERT_TRUE(QT_PUMP_UNTIL(findWindow("alpha") && findWindow("beta")));
    // Nine more windows of the program: twelve sources, four rows.
    std::vector<Window> more;
    for (int i = 0; i < 9; ++i)
    {
        const Window w = shareSession->MakeWindow(40 + 30 * i, 420 + 10 * i, 160, 90, 0x202020 + 0x141414 * i,
                                                  program.pid());
        XStoreName(shareSession->display(), w, ("window " + std::to_string(i + 1)).c_str());
        more.push_back(w);
    }
    XSync(shareSession->display(), False);
    auto host = std::make_unique<AssistantToolBarWindowController>(
        QStringLiteral("AssistantToolBarWindowController"), [] {});
    host->window()->move(600, 200);
    host->window()->show();
    AssistantToolBarController* picker = host->toolBarC();
    ASSERT_TRUE(QT_PUMP_UNTIL(picker->assistantItems().size() == 12 && tileNamed(picker, "window 9")));
    EXPECT_EQ(assistantContainerHeight(12), picker->container()->height());
    QScrollBar* bar = picker->scrollView()->verticalScrollBar();
    ASSERT_TRUE(QT_PUMP_UNTIL(bar->maximum() > 0));
    bar->setValue(bar->maximum());
    pumpPending();
    // Every tile of the last row lies wholly inside the visible part.
    const QRect visible = picker->clipView()->rect();
    for (size_t i = 9; i < 12; ++i)
    {
        AssistantItemView* tile = picker->assistantItems()[i];
        const QRect inView(tile->mapTo(picker->clipView(), QPoint(0, 0)), tile->size());
        EXPECT_TRUE(visible.contains(inView)) << i;
    }
    EXPECT_TRUE(host->window()->grab().save(QStringLiteral(SHARE_SHOT_DIR "/share_picker_scrolled.png")));
    host.reset();
    for (Window w : more)
        XDestroyWindow(shareSession->display(), w);
    XSync(shareSession->display(), False);
}
