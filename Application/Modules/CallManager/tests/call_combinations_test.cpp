// What a video talk shows when the main window is minimised, restored, put
// full screen or turned to the Settings page while something else goes on:
// a share received from the far end, a share of our own, the far end holding
// the call, a second call ringing. Each row checks the main view's choice and
// the small call window: whether it is up, its title, and the stream its
// surface was last handed (what it draws). And the talk's screen at the
// window's minimum size, a full screen and back.
#include "call_support.h"

#include <QTest>

#include <QElapsedTimer>

#include <algorithm>
#include <functional>

#include "NotificationNames.h"
#include "WindowFrameGeometry.h"
#include "ZRCallSmallWindow.h"
#include "ZRMainRenderView.h"
#include "ZRSmallRenderView.h"
#include "ZRTalkSessionVC.h"
#include "ZRCallScreenView.h"
#include "ZRLayoutSurfaceView.h"
#include "ui/notification_center.h"

using namespace ZRCallState;

namespace
{
struct Later
{
    std::vector<std::function<void()>> due;
    void runAll()
    {
        auto now = std::move(due);
        due.clear();
        for (auto& fn : now)
            fn();
    }
};

enum class Situation
{
    ShareReceived,
    OwnShare,
    FarEndHolds,
    SecondCallRings,
};

enum class Action
{
    Minimise,
    MinimiseAndRestore,
    FullScreen,
    Settings,
};

const char* name(Situation s)
{
    switch (s)
    {
    case Situation::ShareReceived: return "share received";
    case Situation::OwnShare: return "we share";
    case Situation::FarEndHolds: return "far end holds";
    case Situation::SecondCallRings: return "second call rings";
    }
    return "?";
}

const char* name(Action a)
{
    switch (a)
    {
    case Action::Minimise: return "minimise";
    case Action::MinimiseAndRestore: return "minimise, restore";
    case Action::FullScreen: return "full screen";
    case Action::Settings: return "Settings page";
    }
    return "?";
}

// The small call window as a person sees it.
struct Small
{
    bool shown = false;
    const char* title = "";
    int stream = 0; // 2 the far end's camera, 4 the received content
};
constexpr Small kNone{};

class CallCombinationTest : public CallFixture
{
protected:
    void videoTalk()
    {
        vc->setScheduler([this](int, std::function<void()> fn) { later.due.push_back(std::move(fn)); });
        ZRCallBridge::shared().isVideoTalking = [] { return true; };
        incoming(7);
        ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZRIncomingCallView*>(vc->coverView()) != nullptr));
        QTest::mouseClick(dynamic_cast<ZRIncomingCallView*>(vc->coverView())->anserBtn(), Qt::LeftButton);
        established(7, true);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    }

    void enter(Situation s)
    {
        switch (s)
        {
        case Situation::ShareReceived:
            postFromCore("ScreenShareReceivedNotify", {});
            ASSERT_TRUE(QT_PUMP_UNTIL(vc->isRemoteScreenShared()));
            later.runAll(); // a second later the far end moves to the small window
            break;
        case Situation::OwnShare: ZRCallWindowHooks::shared().isSharingContent = [] { return true; }; break;
        case Situation::FarEndHolds:
        {
            auto t = talkData(7, "1001", "Alice", true);
            t->setM_bHold(true);
            postFromCore("TalkRemoteHoldNotify", {{"TalkData", t}});
            ASSERT_TRUE(QT_PUMP_UNTIL(vc->remoteHoldNotice()->isVisibleTo(vc->view())));
            break;
        }
        case Situation::SecondCallRings:
            incoming(8, "1002", "Bob");
            ASSERT_TRUE(QT_PUMP_UNTIL(std::find(rec.hungUp.begin(), rec.hungUp.end(), 8) != rec.hungUp.end()));
            break;
        }
    }

    void act(Action a)
    {
        switch (a)
        {
        case Action::Minimise: host->setWindowState(Qt::WindowMinimized); break;
        case Action::MinimiseAndRestore:
            host->setWindowState(Qt::WindowMinimized);
            pumpPending();
            host->setWindowState(Qt::WindowNoState);
            // Restored and active again, the main window says so.
            ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kDidMainWindowBecomeKeyNotification));
            break;
        case Action::FullScreen: host->setWindowState(Qt::WindowFullScreen); break;
        case Action::Settings:
            ui::NotificationCenter::defaultCenter().post(QLatin1String(notify::kSettingsPageRequestNotification),
                                                         nullptr, {{QStringLiteral("row"), 0}});
            break;
        }
        pumpPending();
    }

    // The last stream handed to the small window's surface, once its delayed
    // attach (a second after it was shown, which was before `sinceShown`
    // started) has run.
    int smallStream(const QElapsedTimer& sinceShown)
    {
        ZRCallSmallWindowVC* content = vc->smallWindowVC();
        if (!content || !content->imageLoaderView())
            return 0;
        EXPECT_TRUE(QT_PUMP_UNTIL(sinceShown.elapsed() > ZRCallSmallWindowVC::kResetDelayMilliseconds + 20));
        pumpPending();
        const void* surface = content->imageLoaderView();
        int type = 0;
        for (const auto& [v, t] : rec.layouts)
            if (v == surface)
                type = t;
        return type;
    }

    Small small(const QElapsedTimer& sinceShown)
    {
        ZRCallSmallWindow* w = vc->samllCallingWindow();
        if (!w || !w->customerWindow()->isVisible())
            return kNone;
        Small s;
        s.shown = true;
        titleText = w->customerWindow()->windowTitle().toStdString();
        s.title = titleText.c_str();
        s.stream = smallStream(sinceShown);
        return s;
    }

    Later later;
    std::string titleText;
};

TEST_F(CallCombinationTest, MainViewAndSmallWindowInEachCombination)
{
    const Small farEnd{true, "OnTalking", 2};
    const Small content{true, "OnTalking", 4};
    const Small sharing{true, "Shareing", 2};
    const struct
    {
        Situation situation;
        Action action;
        ZRLayoutType main;
        Small small;
    } rows[] = {
        // Minimised while the content is in the main view: the content goes
        // to the small window; back in the main window the small one returns
        // to the far end.
        {Situation::ShareReceived, Action::Minimise, ZRLayoutType::ShareReceive, content},
        {Situation::ShareReceived, Action::MinimiseAndRestore, ZRLayoutType::ShareReceive, farEnd},
        {Situation::ShareReceived, Action::FullScreen, ZRLayoutType::ShareReceive, farEnd},
        {Situation::ShareReceived, Action::Settings, ZRLayoutType::ShareReceive, farEnd},
        {Situation::OwnShare, Action::Minimise, ZRLayoutType::Remote, sharing},
        {Situation::OwnShare, Action::MinimiseAndRestore, ZRLayoutType::Remote, sharing},
        {Situation::OwnShare, Action::FullScreen, ZRLayoutType::Remote, kNone},
        {Situation::OwnShare, Action::Settings, ZRLayoutType::Remote, kNone},
        {Situation::FarEndHolds, Action::Minimise, ZRLayoutType::Remote, farEnd},
        {Situation::FarEndHolds, Action::MinimiseAndRestore, ZRLayoutType::Remote, farEnd},
        {Situation::FarEndHolds, Action::FullScreen, ZRLayoutType::Remote, kNone},
        {Situation::FarEndHolds, Action::Settings, ZRLayoutType::Remote, kNone},
        // A second call is refused and changes nothing of the talk.
        {Situation::SecondCallRings, Action::Minimise, ZRLayoutType::Remote, farEnd},
        {Situation::SecondCallRings, Action::MinimiseAndRestore, ZRLayoutType::Remote, farEnd},
        {Situation::SecondCallRings, Action::FullScreen, ZRLayoutType::Remote, kNone},
        {Situation::SecondCallRings, Action::Settings, ZRLayoutType::Remote, kNone},
    };
    for (const auto& r : rows)
    {
        SCOPED_TRACE(testing::Message() << name(r.situation) << " + " << name(r.action));
        // A fresh controller and window for each row.
        TearDown();
        rec = BridgeRecord();
        SetUp();
        videoTalk();
        enter(r.situation);
        if (HasFatalFailure())
            return;
        // Held stays on screen whatever the window does.
        const bool held = r.situation == Situation::FarEndHolds;
        act(r.action);
        QElapsedTimer sinceShown;
        sinceShown.start();
        EXPECT_EQ(vc->mainWindowVideoType(), r.main);
        EXPECT_EQ(inState(OnTalkingState), true);
        const Small got = small(sinceShown);
        EXPECT_EQ(got.shown, r.small.shown);
        EXPECT_STREQ(got.title, r.small.title);
        EXPECT_EQ(got.stream, r.small.stream);
        EXPECT_EQ(vc->remoteHoldNotice()->isVisibleTo(vc->view()), held);
        EXPECT_TRUE(rec.answered == std::vector<int>{7}) << "the talk is still the first call";
    }
}
TEST_F(CallCombinationTest, TalkScreenKeepsEveryControlOnScreenFromTheMinimumSizeToFullScreen)
{
    videoTalk();
    auto t = talkData(7, "1001", "Alice", true);
    t->setM_bHold(true);
    postFromCore("TalkRemoteHoldNotify", {{"TalkData", t}});
    QWidget* view = vc->view();
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->remoteHoldNotice()->isVisibleTo(view)));
    ZRMainRenderView* main = vc->mainRenderWindow();
    ZRSmallRenderView* corner = vc->smallRenderWindow();
    ASSERT_TRUE(QT_PUMP_UNTIL(corner->isVisible()));
    const QSize minimum{int(frameGeometry::kMinimumWidth), int(frameGeometry::kMinimumHeight)};
    const struct
    {
        const char* name;
        QSize size;
    } sizes[] = {
        {"the main window's minimum", minimum},
        {"a full 1920 x 1080 screen", {1920, 1080}},
        {"back to the minimum", minimum},
        {"a short wide window", {1600, 605}},
    };
    for (const auto& s : sizes)
    {
        SCOPED_TRACE(s.name);
        host->resize(s.size);
        ui::RelationalLayout::of(host.get())->apply();
        ASSERT_TRUE(QT_PUMP_UNTIL(view->size() == s.size));
        auto inView = [&](QWidget* w) {
            const QRect r(w->mapTo(view, QPoint(0, 0)), w->size());
            return view->rect().contains(r);
        };
        for (ZRControlPanBtnType b : {ZRControlPanBtnType::ScreenShare, ZRControlPanBtnType::Volume,
                                      ZRControlPanBtnType::VideoMute, ZRControlPanBtnType::EndCall,
                                      ZRControlPanBtnType::DTMF, ZRControlPanBtnType::More})
        {
            QWidget* button = vc->talkSessionVC()->controlBar()->button(b);
            ASSERT_NE(button, nullptr);
            if (button->isVisibleTo(view))
            {
                EXPECT_TRUE(inView(button)) << "button " << int(b);
            }
        }
        EXPECT_TRUE(inView(vc->remoteHoldNotice()));
        EXPECT_TRUE(inView(main));
        // The corner picture stays whole in the large picture's corner, above the bar.
        EXPECT_TRUE(main->rect().contains(corner->geometry()));
        EXPECT_EQ(corner->geometry().right(), main->rect().right());
        // Nothing of the talk's screen hides the hold notice.
        const QPoint centre = vc->remoteHoldNotice()->geometry().center();
        QWidget* over = view->childAt(centre);
        EXPECT_EQ(over, vc->remoteHoldNotice())
            << (over ? over->metaObject()->className() : "none") << " "
            << (over ? over->objectName().toStdString() : std::string());
    }
}
} // namespace
