// Scripted calls against the bridge double: the core's notifications come
// from a thread of their own through the real notification centre; the test
// checks the state, what was asked of the core, the overlay texts and the
// views shown.
#include "call_support.h"

#include "AppLanguageManager.h"

#include <QPointer>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <optional>

#include "ZRMoreMenuView.h"
#include "ui/notification_center.h"

using namespace ZRCallState;

namespace
{
ZRIncomingCallView* incomingScreen(ZRCallManagerVC* vc)
{
    return dynamic_cast<ZRIncomingCallView*>(vc->coverView());
}
} // namespace

TEST_F(CallFixture, ReadyCoreBringsTheMachineToIdleAndTheViewShowsTheCameraBadge)
{
    EXPECT_TRUE(inState(IdleState));
    // Beside the pages, the large view with the local camera's on/off badge.
    EXPECT_TRUE(vc->view()->isVisible());
    EXPECT_TRUE(vc->mainRenderWindow()->isVisible());
    EXPECT_TRUE(vc->mainRenderWindow()->muteVideoView()->isVisible());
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

// A caller no contact names and who gives no name of its own: the incoming
// screen shows the number once. Answered and then given up by the core for
// want of an acknowledgement, the call's end says so. Pictures of both in the
// build folder.
TEST_F(CallFixture, IncomingScreenShowsAnUnknownCallersNumberOnce)
{
    incoming(8, "1002", "1002"); // the core names such a caller by its number
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    ZRIncomingCallView* screen = incomingScreen(vc.get());
    EXPECT_EQ(screen->nameLabel()->text(), QStringLiteral("1002"));
    EXPECT_EQ(screen->ipInfoLabel()->text(), QString());
    pumpPending();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_incoming_unknown.png")));
    QTest::mouseClick(screen->anserBtn(), Qt::LeftButton);
    finished(8, 1, kTalkFinishNoAck);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    pumpPending();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_finished_no_ack.png")));
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
}

// A call the far end refused after our offer without secured media: its end
// names SRTP and the setting, on as many lines as it takes within the window.
TEST_F(CallFixture, CallRefusedForWantOfSrtpNamesTheSettingWithinTheWindow)
{
    incoming(9, "1002", "1002");
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    finished(9, 1, kTalkFinishPeerNeedsSrtp);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    pumpPending();
    const ZRTalkFinishBGView* overlay = vc->talkBGCoverView();
    EXPECT_EQ(overlay->text(), QStringLiteral("Call Failed"));
    EXPECT_TRUE(overlay->subText().contains(QStringLiteral("set srtp_encryption = 2 in account.ini")))
        << overlay->subText().toStdString();
    EXPECT_TRUE(overlay->rect().contains(overlay->subTextGeometry()))
        << "the reason is cut off: " << overlay->subTextGeometry().width() << " of " << overlay->width();
    EXPECT_TRUE(host->grab().toImage().save(QStringLiteral(CALL_SHOT_DIR "/incall_finished_needs_srtp.png")));
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
}

TEST_F(CallFixture, IncomingCallAnsweredTalksAndEndsWithTheResultOverlay)
{
    // A page beside the call view, as the main window has them.
    auto* page = new QWidget(host.get());
    page->setGeometry(0, 0, 300, 700);
    page->show();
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
    // Idle again: the call view goes under the pages, which get their clicks back.
    EXPECT_TRUE(vc->view()->isVisible());
    EXPECT_EQ(host->childAt(QPoint(150, 350)), page) << "an idle call view would take the pages' clicks";
    EXPECT_TRUE(vc->view()->isAncestorOf(host->childAt(QPoint(600, 350))));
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

// The core did not take the answer: the call is hung up, nothing shows a
// talk, and the finish that hang-up brings (a local end of an incoming call,
// result 2, to the core) reads as the failed call it is.
TEST_F(CallFixture, AnswerRefusedByTheCoreClearsTheCall)
{
    rec.answerResult = false;
    incoming(7);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->anserBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.answered, std::vector<int>{7});
    EXPECT_TRUE(inState(ClearCallState));
    EXPECT_EQ(rec.hungUp, std::vector<int>{7});
    EXPECT_EQ(vc->talkSessionVC(), nullptr);
    EXPECT_FALSE(vc->timeLabel()->isVisible());
    EXPECT_FALSE(vc->isClockRunning());
    EXPECT_FALSE(ZRCallManagerDataSource::getInstance().getTalkEstablishedState());
    finished(7, 2);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    ASSERT_NE(vc->talkBGCoverView(), nullptr);
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Call Failed"));

    // The mark belongs to that call: the next call's local end reads as one.
    rec.answerResult = true;
    rec.hungUp.clear();
    incoming(8);
    ASSERT_TRUE(QT_PUMP_UNTIL(incomingScreen(vc.get()) != nullptr));
    QTest::mouseClick(incomingScreen(vc.get())->hangupBtn(), Qt::LeftButton);
    EXPECT_EQ(rec.hungUp, std::vector<int>{8});
    finished(8, 2);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    ASSERT_NE(vc->talkBGCoverView(), nullptr);
    EXPECT_EQ(vc->talkBGCoverView()->text(), QStringLiteral("Local ends up the session"));
}

TEST_F(CallFixture, OutgoingCallRingsBackTalksAndHangsUpFromTheBar)
{
    postOutCall(nullptr, ZROutCallRequest{QStringLiteral("2002"), QString(), std::nullopt, true});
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

// The far end transfers the talk on screen: the screen follows the call the
// transfer placed. When that call fails before its answer the transferred call
// is still up and the talk goes on with it (named, its end the bar's); when
// the transferred call ended first, the failure ends the talk.
TEST_F(CallFixture, AFailedTransferGoesBackToTheTransferredCall)
{
    for (const bool transferorLeftFirst : {false, true})
    {
        SCOPED_TRACE(transferorLeftFirst);
        rec = BridgeRecord();
        answeredTalk(5);
        postFromCore("TalkConnectingNotify",
                     {{"TalkData", talkData(6, "1009", "")}, {"TransferredCallID", 5}});
        ASSERT_TRUE(QT_PUMP_UNTIL(ZRCallManagerDataSource::getInstance().getCallId() == 6));
        if (transferorLeftFirst)
            finished(5, 0);
        finished(6, 1, 404);
        if (transferorLeftFirst)
        {
            ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
            EXPECT_TRUE(inState(IdleState));
            QPointer<ZRTalkFinishBGView> overlay = vc->talkBGCoverView();
            ASSERT_TRUE(QT_PUMP_UNTIL(overlay.isNull()));
            continue;
        }
        ASSERT_TRUE(QT_PUMP_UNTIL(ZRCallManagerDataSource::getInstance().getCallId() == 5));
        EXPECT_TRUE(inState(OnTalkingState));
        EXPECT_EQ(vc->talkBGCoverView(), nullptr);
        ASSERT_NE(vc->audioBg(), nullptr);
        EXPECT_EQ(vc->audioBg()->ipAddressView()->text(), QStringLiteral("Alice"));
        ASSERT_NE(vc->talkSessionVC(), nullptr);
        QTest::mouseClick(vc->talkSessionVC()->controlBar()->button(ZRControlPanBtnType::EndCall),
                          Qt::LeftButton);
        EXPECT_EQ(rec.hungUp, std::vector<int>{5});
        finished(5, 0);
        ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
        QPointer<ZRTalkFinishBGView> overlay = vc->talkBGCoverView();
        ASSERT_TRUE(QT_PUMP_UNTIL(overlay.isNull()));
        EXPECT_TRUE(inState(IdleState));
    }
}

// The outgoing screen's hang-up button, while the call is being placed and
// while the far end rings: the core is told to hang that call up (not only
// the screen taken away), the ring-back stops, and the core's end of the
// call brings the machine back to idle.
TEST_F(CallFixture, HangUpOnTheOutgoingScreenEndsTheCallInTheCore)
{
    for (const bool ringing : {false, true})
    {
        SCOPED_TRACE(ringing ? "far end ringing" : "being placed");
        rec.hungUp.clear();
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr,
                                                     {{QStringLiteral("CallNumberText"), QStringLiteral("2002")}});
        ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZROutGoingCallView*>(vc->coverView()) != nullptr));
        if (ringing)
        {
            postFromCore("TalkRingbackNotify", {{"TalkData", talkData(5, "2002", "Bob")}});
            ASSERT_TRUE(QT_PUMP_UNTIL(inState(RingbackState)));
        }
        QPointer<ZROutGoingCallView> screen = dynamic_cast<ZROutGoingCallView*>(vc->coverView());
        const int stopsBefore = rec.stops;
        QTest::mouseClick(screen->hangupBtn(), Qt::LeftButton);
        EXPECT_EQ(rec.hungUp, std::vector<int>{5}) << "the core hangs the placed call up";
        EXPECT_GT(rec.stops, stopsBefore) << "the ring-back stops";
        pumpPending();
        EXPECT_TRUE(screen.isNull() || !screen->isVisible()) << "the screen is taken away";

        finished(5, 2);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
        EXPECT_EQ(ZRCallManagerDataSource::getInstance().getCallId(), 0);
    }
}

// The dial type the dial page chose goes with the number to the core; a
// request without one is placed as "Auto".
TEST_F(CallFixture, DialTypeOfTheRequestReachesTheCore)
{
    const struct
    {
        std::optional<int> dialType;
        int placedAs;
    } rows[] = {{1, 1}, {2, 2}, {0, 0}, {std::nullopt, 0}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.dialType ? *row.dialType : -1);
        rec.dialTypes.clear();
        QVariantMap request{{QStringLiteral("CallNumberText"), QStringLiteral("2002")}};
        if (row.dialType)
            request.insert(QStringLiteral("DialType"), *row.dialType);
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("OutCallNotification"), nullptr, request);
        ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZROutGoingCallView*>(vc->coverView()) != nullptr));
        EXPECT_EQ(rec.dialTypes, std::vector<int>{row.placedAs});
        QTest::mouseClick(dynamic_cast<ZROutGoingCallView*>(vc->coverView())->hangupBtn(), Qt::LeftButton);
        finished(5, 2);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    }
}

// The outgoing screen names the party as the page showed it, then as the
// phone book knows the number, then by the number; the number shows below a
// name, never a second time below itself.
TEST_F(CallFixture, OutgoingScreenNamesThePartyThePageNamed)
{
    const struct
    {
        QString pageName;
        QString bookName;
        QString shown;
        QString info;
    } rows[] = {{QStringLiteral("Amy Page"), QStringLiteral("Amy Book"), QStringLiteral("Amy Page"),
                 QStringLiteral("2002")},
                {QString(), QStringLiteral("Amy Book"), QStringLiteral("Amy Book"), QStringLiteral("2002")},
                {QString(), QString(), QStringLiteral("2002"), QString()}};
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.shown.toStdString());
        ZRCallWindowHooks::shared().searchContactNameByNumber = [&row](const QString& number, bool) {
            return number == QLatin1String("2002") ? row.bookName : QString();
        };
        postOutCall(nullptr, ZROutCallRequest{QStringLiteral("2002"), row.pageName, std::nullopt, false});
        ASSERT_TRUE(QT_PUMP_UNTIL(dynamic_cast<ZROutGoingCallView*>(vc->coverView()) != nullptr));
        auto* screen = dynamic_cast<ZROutGoingCallView*>(vc->coverView());
        EXPECT_EQ(screen->name(), row.shown);
        EXPECT_EQ(screen->ipInfoLabel()->text(), row.info);
        QTest::mouseClick(screen->hangupBtn(), Qt::LeftButton);
        finished(5, 2);
        ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
        pumpPending();
    }
    ZRCallWindowHooks::shared().searchContactNameByNumber = nullptr;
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
    EXPECT_EQ(vc->talkBGCoverView()->subText(), QStringLiteral("Call Duration: 01:02:05"));
}

TEST_F(CallFixture, NoLayoutIsAskedForAZeroSizedView)
{
    ZRMainRenderView zero;
    zero.resize(0, 0);
    EXPECT_FALSE(zero.layoutNow());
    zero.setLayoutType(ZRLayoutType::Remote);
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

// The close question and its answers are in the chosen language.
TEST_F(CallFixture, TheCloseQuestionIsAskedInTheChosenLanguage)
{
    const QString savedPath = AppLanguageManager::bundlePath();
    AppLanguageManager::setBundlePath(QStringLiteral(CONFCLIENT_BUNDLE_DIR));
    AppLanguageManager::setCoreLanguageWriter([](const QString&) {});
    const struct
    {
        const char* code;
        const char* question;
        const char* yes;
        const char* no;
    } languages[] = {{"zh-Hans", "结束通话？", "是", "否"}, {"en", "End the call?", "Yes", "No"}};
    for (const auto& lang : languages)
    {
        SCOPED_TRACE(lang.code);
        AppLanguageManager::changeLanguage(QString::fromLatin1(lang.code));
        vc->alertCloseNoticeInTalking();
        ASSERT_NE(vc->closeQuestion(), nullptr);
        EXPECT_EQ(vc->closeQuestion()->messageLabel()->text(), QString::fromUtf8(lang.question));
        EXPECT_EQ(vc->closeQuestion()->confirmBtn()->text(), QString::fromUtf8(lang.yes));
        EXPECT_EQ(vc->closeQuestion()->cancelBtn()->text(), QString::fromUtf8(lang.no));
        delete vc->closeQuestion(); // one question at a time: the next language asks anew
        ASSERT_EQ(vc->closeQuestion(), nullptr);
    }
    AppLanguageManager::reset();
    AppLanguageManager::setBundlePath(savedPath);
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
    EXPECT_EQ(vc->mainWindowVideoType(), ZRLayoutType::Remote);
    EXPECT_EQ(vc->smallWindowVideoType(), ZRLayoutType::Camera);
    ZRSmallRenderView* small = vc->smallRenderWindow();
    ASSERT_TRUE(small->isVisible());
    const QRect main = vc->mainRenderWindow()->rect();
    EXPECT_EQ(small->geometry(), QRect(main.width() - 304, main.height() - 56 - 172, 304, 172));
    QTest::mouseDClick(small, Qt::LeftButton);
    EXPECT_EQ(vc->mainWindowVideoType(), ZRLayoutType::Camera);
    EXPECT_EQ(vc->smallWindowVideoType(), ZRLayoutType::Remote);
    EXPECT_EQ(small->layoutType(), ZRLayoutType::Remote);
    EXPECT_EQ(rec.zeroSizedLayouts, 0);

    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
    EXPECT_FALSE(small->isVisible());
    EXPECT_EQ(vc->mainWindowVideoType(), ZRLayoutType::Camera);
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

// The window verbs the program must install: one missing is named in the
// log the first time it is needed, never again, and the call goes on.
TEST_F(CallFixture, AMissingWindowHookIsNamedInTheLogOnceAndTheCallGoesOn)
{
    static QStringList* warnings = nullptr;
    QStringList seen;
    warnings = &seen;
    const QtMessageHandler previous =
        qInstallMessageHandler([](QtMsgType type, const QMessageLogContext& context, const QString& text) {
            if (type == QtWarningMsg && qstrcmp(context.category, "confclient.call") == 0)
                warnings->append(text);
        });
    const auto naming = [&seen](const char* hook) {
        return seen.filter(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(hook)))).size();
    };
    answeredTalk(7, true);
    // wantFullScreem is empty in the fixture's table; hideSideBar is installed.
    QTest::mouseDClick(vc->mainRenderWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    QTest::mouseDClick(vc->mainRenderWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    qInstallMessageHandler(previous);
    warnings = nullptr;
    EXPECT_EQ(naming("wantFullScreem"), 1) << seen.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(naming("hideSideBar"), 0);
    EXPECT_GE(rec.sideBarHidden, 1) << "the installed verbs still ran";
    EXPECT_TRUE(inState(OnTalkingState));
}

TEST_F(CallFixture, FirstCallAfterTheStartReportsItsLength)
{
    // The clock may read zero when the first talk starts; a later call that
    // is never answered reports no length of an earlier one.
    qint64 now = 0;
    vc->setClock([&now] { return now; });
    answeredTalk(7);
    now += 152'000;
    finished(7, 0);
    ASSERT_TRUE(QT_PUMP_UNTIL(vc->talkBGCoverView() != nullptr));
    EXPECT_EQ(vc->talkBGCoverView()->subText(), QStringLiteral("Call Duration: 00:02:32"));
    ASSERT_TRUE(QT_PUMP_UNTIL(inState(IdleState)));
}

TEST_F(CallFixture, FullScreenIsKnownToTheDataSourceAndEndsWithTheCall)
{
    ZRCallWindowHooks::shared().wantFullScreem = [this] {
        if (host->isFullScreen())
            host->showNormal();
        else
            host->showFullScreen();
    };
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    answeredTalk(7, true);
    QTest::mouseDClick(vc->mainRenderWindow(), Qt::LeftButton, Qt::NoModifier, QPoint(100, 100));
    ASSERT_TRUE(QT_PUMP_UNTIL(host->isFullScreen()));
    EXPECT_TRUE(ZRCallManagerDataSource::getInstance().getFullScreamState());
    QTest::mouseClick(vc->talkSessionVC()->controlBar()->button(ZRControlPanBtnType::More), Qt::LeftButton);
    pumpPending();
    ASSERT_NE(vc->talkSessionVC()->moreView(), nullptr);
    EXPECT_EQ(vc->talkSessionVC()->moreView()->fullButton()->text(), QStringLiteral("Quit full"))
        << "the More menu offers to quit full screen";
    finished(7, 1);
    ASSERT_TRUE(QT_PUMP_UNTIL(!host->isFullScreen())) << "the window left full screen with the call";
    EXPECT_FALSE(ZRCallManagerDataSource::getInstance().getFullScreamState());
}

TEST_F(CallFixture, ThePointerReachesTheVideoViewsThroughTheBarsLayer)
{
    ZRCallBridge::shared().isVideoTalking = [] { return true; };
    answeredTalk(7, true);
    pumpPending();
    // What Qt hands a press to is the widget childAt finds there.
    auto under = [this](QWidget* target, QPoint at) {
        return host->childAt(target->mapTo(host.get(), at));
    };
    auto within = [](QWidget* w, QWidget* ancestor) { return w && (w == ancestor || ancestor->isAncestorOf(w)); };
    QWidget* toggle = vc->smallRenderWindow()->changeVideoTypeView();
    EXPECT_TRUE(within(under(toggle, toggle->rect().center()), toggle)) << "the picture-in-picture toggle";
    EXPECT_TRUE(within(under(vc->mainRenderWindow(), QPoint(100, 100)), vc->mainRenderWindow())) << "the large video";
    QWidget* bar = vc->talkSessionVC()->controlBar();
    EXPECT_TRUE(within(under(bar, bar->rect().center()), bar)) << "the control bar keeps its clicks";
}
