// The share models and the observer on a real X server: a window model's
// highlight state through a drag and a stop, a screen tile's prompt on
// hover, and the observer that reports only the shared program's exit.
#include <gtest/gtest.h>

#include "AXObserverControl.h"
#include "AssistantToolBarController.h"
#include "SupportModels.h"
#include "SupportPromptManager.h"
#include "qt_pump.h"

#include <QApplication>
#include <QEnterEvent>

#include <csignal>

// X11 headers last: their macros clash with Qt's names.
#include "share_test_session.h"


namespace
{
// A process of its own that lives until it is stopped.
struct Sleeper
{
    Sleeper() { process.start({"sleep", "60"}, "/dev/null"); }
    void stop() { process.stop(); }
    pid_t pid() const { return process.pid(); }
    testSupport::peerProcessCore process;
};

std::shared_ptr<ApplicationModel> modelOf(Window w)
{
    auto model = std::make_shared<ApplicationModel>();
    const std::optional<SupportWindowInfo> info =
        SupportWindowServer::shared().window(static_cast<quint32>(w));
    if (info)
        model->setInfo(*info);
    return model;
}
} // namespace

TEST(ShareModel, TheHighlightHidesWhileTheWindowMovesAndComesBackOnceItIsStill)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    Sleeper owner;
    const Window w = shareSession->MakeWindow(100, 100, 200, 120, 0x336699, owner.pid());
    ASSERT_TRUE(QT_PUMP_UNTIL(shareSession->IsListed(w) && SupportWindowServer::shared().window(w)));
    auto model = modelOf(w);
    const QRect first = model->bound(); // a new rectangle: hidden
    EXPECT_EQ(supportHighlightBound(SupportWindowServer::shared().window(w)->bounds), first);
    EXPECT_EQ(ApplicationModel::kBoundHidden, model->isChangeBound);
    EXPECT_FALSE(model->hasStillTimer());
    model->bound(); // the same again: the still-timer starts
    EXPECT_EQ(ApplicationModel::kBoundHidden, model->isChangeBound);
    EXPECT_TRUE(model->hasStillTimer());
    ASSERT_TRUE(QT_PUMP_UNTIL(model->isChangeBound == ApplicationModel::kBoundToDraw));
    EXPECT_FALSE(model->hasStillTimer());

    // Dragged: every evaluation that sees a new place hides it.
    XMoveWindow(shareSession->display(), w, 160, 140);
    XSync(shareSession->display(), False);
    ASSERT_TRUE(QT_PUMP_UNTIL(model->bound() != first));
    EXPECT_EQ(ApplicationModel::kBoundHidden, model->isChangeBound);

    // Gone: the empty rectangle, nothing else changes.
    const QRect stored = model->storedBound();
    XDestroyWindow(shareSession->display(), w);
    XSync(shareSession->display(), False);
    ASSERT_TRUE(QT_PUMP_UNTIL(model->bound().isNull()));
    EXPECT_EQ(stored, model->storedBound());
}

TEST(ShareModel, HoveringAScreenTileOutlinesThatScreenAndAWindowTileDoesNot)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    SupportPromptManager& prompt = SupportPromptManager::getInstance();
    AssistantItemView screenTile([](bool) {});
    screenTile.setModel(Support_FullScreenModel::initWithTag(0));
    AssistantItemView windowTile([](bool) {});
    windowTile.setModel(std::make_shared<ApplicationModel>());
    QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
    QEvent leave(QEvent::Leave);

    QApplication::sendEvent(&screenTile, &enter);
    ASSERT_NE(nullptr, prompt.promptWC());
    EXPECT_EQ(SupportWindowServer::shared().screens().front().frame, prompt.promptWC()->window()->geometry());
    EXPECT_TRUE(prompt.promptWC()->window()->testAttribute(Qt::WA_TransparentForMouseEvents) ||
                prompt.promptWC()->window()->windowFlags().testFlag(Qt::WindowTransparentForInput));
    QApplication::sendEvent(&screenTile, &leave);
    EXPECT_EQ(nullptr, prompt.promptWC());

    QApplication::sendEvent(&windowTile, &enter);
    EXPECT_EQ(nullptr, prompt.promptWC());
    // A screen index beyond the list: the first screen.
    prompt.updatePromptWindowController(true, 3);
    ASSERT_NE(nullptr, prompt.promptWC());
    EXPECT_EQ(SupportWindowServer::shared().screens().front().frame, prompt.promptWC()->window()->geometry());
    prompt.updatePromptWindowController(false, 0);
}

namespace
{
struct Delegate : AXObserverControlDelegate
{
    void applicationIsTerminated() override { ++terminated; }
    int terminated = 0;
};
} // namespace

TEST(ShareObserver, OnlyTheSharedProgramsExitIsReportedOnce)
{
    SupportWindowServer::shared().reopen(shareSession->name().c_str());
    Sleeper shared, other;
    const Window w = shareSession->MakeWindow(300, 300, 120, 80, 0x996633, shared.pid());
    ASSERT_TRUE(QT_PUMP_UNTIL(shareSession->IsListed(w) && SupportWindowServer::shared().window(w)));
    AXObserverControl observer;
    Delegate delegate;
    observer.setDelegate(&delegate);
    observer.registerForAppSwitchNotificationFor(SupportApplication{shared.pid(), QStringLiteral("sleep")},
                                                 modelOf(w));
    const pid_t sharedPid = shared.pid();
    EXPECT_EQ(sharedPid, observer.currentPid());
    EXPECT_TRUE(observer.isWatching(sharedPid));
    EXPECT_TRUE(observer.isExist());

    other.stop(); // another program: nothing
    pumpPending();
    EXPECT_EQ(0, delegate.terminated);
    shared.stop();
    ASSERT_TRUE(QT_PUMP_UNTIL(delegate.terminated == 1));
    EXPECT_FALSE(observer.isWatching(sharedPid)); // the watch went first
    pumpPending();
    EXPECT_EQ(1, delegate.terminated);

    XDestroyWindow(shareSession->display(), w);
    XSync(shareSession->display(), False);
    ASSERT_TRUE(QT_PUMP_UNTIL(!observer.isExist()));
}
