// Scripted calls against the bridge double: the core's notifications come
// from a thread of their own through the real notification centre; the test
// checks the state, what was asked of the core, the overlay texts and the
// views shown.
#include "call_support.h"

#include <QSignalSpy>
#include <QTest>

#include "ui/notification_center.h"

using namespace ZRCallState;

namespace
{
ZRIncomingCallView* incomingScreen(ZRCallManagerVC* vc)
{
    return dynamic_cast<ZRIncomingCallView*>(vc->coverView());
}
} // namespace

TEST_F(CallFixture, ReadyCoreBringsTheMachineToIdleAndTheViewStaysOutOfTheWay)
{
    EXPECT_TRUE(inState(IdleState));
    EXPECT_FALSE(vc->view()->isVisible()) << "an idle call view would take the pages' clicks";
}

TEST_F(CallFixture, ServiceInitFinishMovesOnlyOnSuccess)
{
    ZRCallBridge::shared().isInitSucess = [] { return false; };
    ZRCallManagerVC late;
    late.view();
    EXPECT_TRUE(late.callStateManager()->isEqualState(InitialState));
    postFromCore("ServiceInitFinish", {{"InitResult", 0}});
    pumpPending();
    EXPECT_TRUE(late.callStateManager()->isEqualState(InitialState));
    postFromCore("ServiceInitFinish", {{"InitResult", 1}});
    ASSERT_TRUE(QT_PUMP_UNTIL(late.callStateManager()->isEqualState(IdleState)));
}

TEST_F(CallFixture, IncomingCallAnsweredTalksAndEndsWithTheResultOverlay)
{
    incoming(7, "1001", "Alice <b>x</b>");
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    ZRIncomingCallView* screen = incomingScreen(vc.get());
    EXPECT_TRUE(inState(WaitingAnswerState));
    EXPECT_EQ(screen->name(), QStringLiteral("Alice <b>x</b>"));
    EXPECT_EQ(screen->nameLabel()->textFormat(), Qt::PlainText);
    EXPECT_EQ(screen->ipInfoLabel()->text(), QStringLiteral("1001"));
    EXPECT_TRUE(vc->view()->isVisible());
    EXPECT_GE(rec.playing, 1) << "the incoming screen rings";
    EXPECT_EQ(rec.sideBarHidden, 1);

    QTest::mouseClick(screen->anserBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.answered, std::vector<int>{7});
    EXPECT_TRUE(inState(WaitingEstablishedState));
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getCallId(), 7);

    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    ASSERT_NE(vc->talkSessionVC(), nullptr);
    EXPECT_TRUE(vc->talkSessionVC()->isBarShown());
    EXPECT_TRUE(vc->timeLabel()->isVisible());
    EXPECT_EQ(vc->timeLabel()->text(), QStringLiteral("00:00:00"));
    EXPECT_TRUE(vc->checkNetWorkTimer()->isActive());
    EXPECT_TRUE(ZRCallManagerDataSource::getInstance().getTalkEstablishedState());
    ASSERT_NE(vc->audioBg(), nullptr) << "an audio-only talk shows its background";
    EXPECT_TRUE(vc->audioBg()->textView()->isVisible());
    EXPECT_EQ(vc->audioBg()->ipAddressView()->text(), QStringLiteral("Alice"));
    EXPECT_EQ(vc->audioBg()->ipAddressView()->textFormat(), Qt::PlainText);

    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    EXPECT_TRUE(inState(IdleState));
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Remote endpoint application cleared call"));
    EXPECT_EQ(vc->talkSessionVC(), nullptr);
    EXPECT_FALSE(vc->checkNetWorkTimer()->isActive()) << "statistics stop with the call";
    EXPECT_FALSE(vc->isClockRunning());
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getCallId(), 0);

    int dismissed = 0;
    QObject owner;
    ui::NotificationCenter::defaultCenter().addObserver(QStringLiteral("DidTalkFinishedViewDismissNotification"),
                                                        &owner, [&](const ui::Notification&) { ++dismissed; });
    QPointer<ZRTalkFinishBGView> overlay = vc->talkBGCoverView();
    ASSERT_TRUE(QT_PUMP_UNTIL(overlay.isNull()));
    ASSERT_TRUE(QT_PUMP_UNTIL(dismissed == 1));
    EXPECT_FALSE(vc->view()->isVisible());
}

TEST_F(CallFixture, RejectedCallIsHungUpAndFinishesFromClearCall)
{
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    const int stopsBefore = rec.stops;
    QTest::mouseClick(incomingScreen(vc.get())->hangupBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.hungUp, std::vector<int>{7});
    EXPECT_GT(rec.stops, stopsBefore) << "the ring stops";
    EXPECT_TRUE(inState(ClearCallState));
    EXPECT_FALSE(vc->talkSession().has_value());

    finished(7, 2);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Local ends up the session"));
    EXPECT_TRUE(inState(IdleState));
    EXPECT_EQ(vc->coverView(), nullptr);
}

TEST_F(CallFixture, AnswerRefusedByTheCoreClearsTheCall)
{
    rec.answerResult = false;
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    EXPECT_TRUE(inState(ClearCallState));
    EXPECT_EQ(rec.hungUp, std::vector<int>{7});
    finished(7, 6);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    ASSERT_NE(vc->talkBGCoverView(), nullptr);
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Call Failed"));
}

TEST_F(CallFixture, OutgoingCallRingsBackTalksAndHangsUpFromTheBar)
{
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr,
                                                 {{QStringLiteral("CallNumberText"), QStringLiteral("2002")},
                                                  {QStringLiteral("CallType"), 2}});
    ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZROutGoingCallView*>(vc->coverView()) != nullptr));
    EXPECT_EQ(rec.placed, std::vector<std::string>{"2002"});
    EXPECT_TRUE(inState(OutgoingState));
    EXPECT_EQ(ui::UserDefaults::standard().string(QStringLiteral("LastCallNumber")), QStringLiteral("2002"));

    postFromCore("TalkRingbackNotify", {{"TalkData", talkData(5, "2002", "Bob")}});
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(RingbackState)));
    established(5);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    EXPECT_EQ(vc->coverView(), nullptr);

    ZRTalkControlBar* bar = vc->talkSessionVC()->controlBar();
    QTest::mouseClick(bar->button(ZRControlPanBtnType::EndCall), Qt::LeftButton);
    EXPECT_EQ(rec.hungUp, std::vector<int>{5});
}

TEST_F(CallFixture, RefusedOutgoingCallShowsCallFailedAndReturnsToIdle)
{
    rec.makeCallResult = -1;
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr,
                                                 {{QStringLiteral("CallNumberText"), QStringLiteral("3003")}});
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Call Failed"));
    EXPECT_TRUE(vc->talkBGCoverView()->isVisible());
    EXPECT_TRUE(inState(ClearCallState));
    EXPECT_TRUE(rec.hungUp.empty());
    EXPECT_EQ(ui::UserDefaults::standard().string(QStringLiteral("LastCallNumber")), QStringLiteral("3003"));
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    pumpPending();
    EXPECT_EQ(vc->coverView(), nullptr) << "no outgoing screen for a call that was never placed";
}

TEST_F(CallFixture, OutgoingCallWithNoAccountEnabledSaysSo)
{
    rec.makeCallResult = kMakeCallNoUsableAccount;
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr,
                                                 {{QStringLiteral("CallNumberText"), QStringLiteral("3003")}});
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Call Failed"));
    EXPECT_EQ(vc->talkBGCoverView()->subText(), QStringLiteral("Usable account")); // shown as "No account is enabled"
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
}

TEST_F(CallFixture, SecondCallWhileTalkingIsRefusedBusy)
{
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));

    incoming(8, "1002", "Carol");
    ASSERT_TRUE(QT_PUMP_UNTIL(rec.hungUp == std::vector<int>{8}));
    EXPECT_TRUE(inState(OnTalkingState));
    EXPECT_EQ(vc->coverView(), nullptr);

    // A finish report for another call leaves the talk alone.
    finished(9, 1);
    pumpPending();
    EXPECT_TRUE(inState(OnTalkingState));
    EXPECT_EQ(ZRCallManagerDataSource::getInstance().getCallId(), 7);
}

TEST_F(CallFixture, EstablishedReportDuringTheOverlayNeverLeavesTheMachineStuck)
{
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));

    established(11);
    pumpPending();
    EXPECT_TRUE(inState(IdleState)) << "an unannounced call that is not set up gives the machine back";
    EXPECT_EQ(vc->talkSessionVC(), nullptr);

    // The next call is announced, not refused as busy.
    incoming(12);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    EXPECT_TRUE(inState(WaitingAnswerState));
    EXPECT_EQ(std::count(rec.hungUp.begin(), rec.hungUp.end(), 12), 0);
}

TEST_F(CallFixture, UnannouncedEstablishedCallFromIdleBecomesTheTalk)
{
    established(21);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    finished(21, 0);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
}

TEST_F(CallFixture, CallClockCountsOnTheMonotonicClock)
{
    qint64 now = 1'000'000;
    vc->setClock([&now] { return now; });
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    EXPECT_EQ(vc->timeLabel()->text(), QStringLiteral("00:00:00"));
    now += 3'725'400;
    vc->keepTalkTime();
    EXPECT_EQ(vc->timeLabel()->text(), QStringLiteral("01:02:05"));
    finished(7, 0);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Call Finished"));
    EXPECT_EQ(vc->talkBGCoverView()->subText(), QStringLiteral("Call Duration:01:02:05"));
}

TEST_F(CallFixture, NoLayoutIsAskedForAZeroSizedView)
{
    ZRMainRenderView zero;
    zero.resize(0, 0);
    EXPECT_FALSE(zero.layoutNow());
    zero.setLayoutType(2);
    EXPECT_EQ(rec.zeroSizedLayouts, 0);
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    EXPECT_EQ(rec.zeroSizedLayouts, 0);
}

// Pictures of the incoming-call screen and of the in-call view, kept in the
// build folder for CI's output (checked here only for what they must show).
TEST_F(CallFixture, ScreenshotsOfTheIncomingScreenAndTheInCallView)
{
    incoming(7, "1001", "Alice Example");
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    pumpPending();
    const QImage incomingShot = host->grab().toImage();
    ASSERT_FALSE(incomingShot.isNull());
    EXPECT_TRUE(incomingShot.save(QStringLiteral(CALL_SHOT_DIR "/incall_incoming.png")));
    EXPECT_TRUE(incomingScreen(vc.get())->anserBtn()->isVisible());

    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    pumpPending();
    const QImage talkShot = host->grab().toImage();
    EXPECT_TRUE(talkShot.save(QStringLiteral(CALL_SHOT_DIR "/incall_talk.png")));
    EXPECT_TRUE(vc->talkSessionVC()->controlBar()->isVisible());

    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    pumpPending();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_finished.png")));
}

TEST_F(CallFixture, YesToClosingDuringARingingCallHangsItUp)
{
    int closed = 0;
    ZRCallWindowHooks::shared().talkingEndAndCloseWindows = [&closed] { ++closed; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    vc->alertCloseNoticeInTalking();
    ASSERT_NE(vc->closeQuestion(), nullptr);
    EXPECT_EQ(vc->closeQuestion()->messageLabel()->text(), QStringLiteral("End the Talking?"));
    vc->closeQuestion()->confirmBtn()->click();
    EXPECT_EQ(rec.hungUp, std::vector<int>{7}) << "the ringing call does not outlive the window";
    EXPECT_EQ(closed, 1);
    EXPECT_TRUE(vc->isClickCloseWindowBtn());
    pumpPending();
}

TEST_F(CallFixture, YesToClosingDuringATalkClosesWhenTheCallHasFinished)
{
    int closed = 0;
    ZRCallWindowHooks::shared().talkingEndAndCloseWindows = [&closed] { ++closed; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    vc->alertCloseNoticeInTalking();
    ASSERT_NE(vc->closeQuestion(), nullptr);
    vc->closeQuestion()->confirmBtn()->click();
    EXPECT_EQ(rec.hungUp, std::vector<int>{7});
    EXPECT_EQ(closed, 0);
    finished(7, 2);
    ASSERT_TRUE(QT_PUMP_UNTIL(closed == 1));
    EXPECT_FALSE(vc->isClickCloseWindowBtn());
    EXPECT_EQ(vc->talkBGCoverView(), nullptr) << "no result is shown when the window closes";
}

TEST_F(CallFixture, VideoTalkShowsThePictureInPictureAndSwapsOnDoubleClick)
{
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    EXPECT_EQ(vc->mainWindowVideoType(), 2);
    EXPECT_EQ(vc->smallWindowVideoType(), 1);
    ZRSmallRenderView* small = vc->smallRenderWindow();
    ASSERT_TRUE(small->isVisible());
    const QRect main = vc->mainRenderWindow()->rect();
    EXPECT_EQ(small->geometry(), QRect(main.width() - 304, main.height() - 56 - 172, 304, 172));
    QTest::mouseDClick(small, Qt::LeftButton);
    EXPECT_EQ(vc->mainWindowVideoType(), 1);
    EXPECT_EQ(vc->smallWindowVideoType(), 2);
    EXPECT_EQ(small->layoutType(), 2);
    EXPECT_EQ(rec.zeroSizedLayouts, 0);

    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_FALSE(small->isVisible());
    EXPECT_EQ(vc->mainWindowVideoType(), 1);
}

TEST_F(CallFixture, MicrophoneMarkerFollowsTheLocalCameraInAVideoTalkOnly)
{
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    QLabel* mainMute = vc->mainRenderWindow()->muteView();
    QLabel* smallMute = vc->smallRenderWindow()->muteView();
    QAbstractButton* mic = vc->talkSessionVC()->controlBar()->muteButton();

    mic->click();
    pumpPending();
    EXPECT_FALSE(smallMute->isHidden()) << "the local camera is the small picture";
    EXPECT_TRUE(mainMute->isHidden());
    QTest::mouseDClick(vc->smallRenderWindow(), Qt::LeftButton);
    EXPECT_TRUE(smallMute->isHidden());
    EXPECT_FALSE(mainMute->isHidden()) << "the marker moved with the camera";
    mic->click();
    pumpPending();
    EXPECT_TRUE(smallMute->isHidden());
    EXPECT_TRUE(mainMute->isHidden());
}

TEST_F(CallFixture, AudioTalkShowsNoMicrophoneMarker)
{
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    vc->talkSessionVC()->controlBar()->muteButton()->click();
    pumpPending();
    EXPECT_TRUE(vc->mainRenderWindow()->muteView()->isHidden());
    EXPECT_TRUE(vc->smallRenderWindow()->muteView()->isHidden());
}

TEST_F(CallFixture, MissedCallCountGoesToTheSideBarAndTheDefaults)
{
    std::vector<unsigned> badges;
    ZRCallWindowHooks::shared().setMissCallBadge = [&badges](unsigned n) { badges.push_back(n); };
    postFromCore("TalkMissCallNotify", {{"MissCall", 3}});
    ASSERT_TRUE(QT_PUMP_UNTIL(badges.size() == 1));
    EXPECT_EQ(badges.back(), 3u);
    EXPECT_EQ(ui::UserDefaults::standard().integer(QStringLiteral("MissCall"), -1), 3);
    postFromCore("TalkMissCallNotify", {{"MissCall", 0}});
    ASSERT_TRUE(QT_PUMP_UNTIL(badges.size() == 2));
    EXPECT_EQ(badges.back(), 0u);
    EXPECT_EQ(ui::UserDefaults::standard().integer(QStringLiteral("MissCall"), -1), 0);
    // Without a count nothing changes.
    postFromCore("TalkMissCallNotify", {});
    pumpPending();
    EXPECT_EQ(badges.size(), 2u);
}

TEST_F(CallFixture, DoubleClickOnTheLargeVideoTogglesFullScreenOnlyDuringATalk)
{
    int full = 0;
    ZRCallWindowHooks::shared().wantFullScreem = [&full] { ++full; };
    QTest::mouseDClick(vc->mainRenderWindow(), Qt::LeftButton);
    EXPECT_EQ(full, 0) << "no call: nothing";
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    established(7, true);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(OnTalkingState)));
    QTest::mouseDClick(vc->mainRenderWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    EXPECT_EQ(full, 1);
}
