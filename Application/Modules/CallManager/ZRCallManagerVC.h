#pragma once
// The in-call controller: its view lies over the main window's content and
// shows every phase of a call (call screens, video surfaces, control bar,
// clock, end-of-call overlay). The core's call notifications arrive on the
// core's thread and are queued to the main thread, in posting order, before
// any handler runs; every handler runs on the main thread.
#include "ZRAudioTalkBGView.h"
#include "ZRCallBridge.h"
#include "ZRCallScreenView.h"
#include "ZRCallSmallWindow.h"
#include "ZRSubVideoWindow.h"
#include "ZRCallStateManager.h"
#include "ZRMainRenderView.h"
#include "ZRSmallRenderView.h"
#include "ZRTalkFinishBGView.h"
#include "ZRTalkSessionVC.h"
#include "ZRButton.h"
#include "ZRAlertView.h"
#include "ZRCaptureDeviceListener.h"
#include "ZROutCallRequest.h"
#include "ZRTalkSessionData.h"
#include "ui/view_controller.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QPointer>
#include <QTimer>

#include <functional>
#include <memory>
#include <optional>

class ZRCallManagerVC : public ui::ViewController,
                        public ZRIncomingCallViewDelegate,
                        public ZROutGoingCallViewDelegate,
                        public CallSmallWindowDelegate,
                        public CallSmallWindowVCDelegate
{
public:
    // The core notifications the controller observes (the list's call column).
    static const std::vector<std::string>& VOIP_Notifications();

    ZRCallManagerVC();
    ~ZRCallManagerVC() override;

    // Any thread: logs and queues the matching handler for the main thread.
    void handleVOIPNotification(const ZRCallNote& note);

    // Call events (main thread).
    void handleVOIPServiceStandBy(const ZRCallNote& note);
    void handleTalkIncomingEvent(const ZRCallNote& note);
    void handleOutCallEvents(const QVariantMap& userInfo);
    void handleConnectionEvent(const ZRCallNote& note);
    // The party of the talk on screen, by name, in every view that shows it.
    void showTalkParty(const QString& name);
    void handleRingbackEvent(const ZRCallNote& note);
    void handleTalkEstablishedEvent(const ZRCallNote& note);
    void handleTalkFinishedEvent(const ZRCallNote& note);
    // The core's report that a content stream of the call stopped.

    void incomingCallView_answerBtnTapped(ZRIncomingCallView* view, ZRButton* button) override;
    void incomingCallView_hangupBtnTapped(ZRIncomingCallView* view, ZRButton* button) override;
    void outgoingCallView_hangupBtnTapped(ZROutGoingCallView* view, ZRButton* button) override;

    // Clearing and the end-of-call result.
    void clearCallForReult(int result, int reasonCode);
    void finishCallForReult(int result, int reasonCode);
    ZRTalkFinishBGView* showFinishResult(int result, int reasonCode, std::function<void()> afterDisappear);
    void reportResult(int result, int reasonCode, QString* message, QString* detail) const;
    void transfromStateToIdle();

    // Screens.
    void showIncomingCallInterface(const std::shared_ptr<TalkData>& data);
    void showOutgoingCallInterface(const ZROutCallRequest& request);
    void installCoverView(QWidget* screen);
    void removeCoverView();
    void removeAudioBg();
    void resetViews();
    void showLocalVideo();
    void mainRenderWindowLayout();
    // Between calls the large view shows the camera's preview: while nobody
    // can see it (the window minimised or hidden) the camera is stopped, so
    // nothing is captured or drawn, and it starts again when the view shows.
    // A call with video starts the camera by itself; entering the idle state
    // unseen stops it again.
    void followIdlePreviewSight(bool enteringIdle = false);
    bool idleCameraStopped() const { return m_idleCameraStopped; }

    // Talk session.
    void talkSessionBegin();
    void hiddenCallViewAndShowControllMenu();
    void talkSessionEnd();
    void talkSessionDispose();
    // Opens the statistics panel, replacing one already open.
    void clickTalkInfoBtn();
    ui::ViewController* tivc() const { return m_tivc.get(); }

    // System volume: raised while the far end rings, restored when this call saved one.
    void openSYSVolumeIfNeed();
    void changeSysVolumeToOriginal();
    // A settled device change (the listener's notification).
    void handleAddRemoveDevices(const QString& name, const QVariantMap& devices);
    NotificationListenerForCaptureDevice* listenerForCaptureDevice() const { return m_listenerForCaptureDevice.get(); }

    // The main window's close button during a call: asks "End the Talking?".
    void alertCloseNoticeInTalking();
    ZRAlertView* closeQuestion() const { return m_closeQuestion; }

    // The small call window: shown when the main window is miniaturised
    // during a talk, hidden by its own buttons, dropped with the talk.
    void mainCallWindowWillMinrize();
    void smallWindowClose() override;
    void smallWindowVCClose() override;
    // Brings the main window back to the front (out of the dock too).
    void resetKeyWindows();
    ZRCallSmallWindow* samllCallingWindow() const { return m_samllCallingWindow.get(); }
    ZRCallSmallWindowVC* smallWindowVC() const { return m_smallWindowVC; }

    // The small video of a video talk: in the main video's corner, or, with
    // another screen than the main window's, in a window covering that one.
    void checkIfDoubleScream();
    void addSmallVideoWindowResetMuteAudio(bool hideMuteView);
    // The more menu's "Hide": collapses or expands the corner picture, or
    // takes the second-screen window away and brings it back.
    void handleSmallVideoWindowNotification();
    void closeDoubleWindow();
    bool isOpenDoubleScream() const { return m_isOpenDoubleScream; }
    ZRSubVideoWindow* doubleWC() const { return m_doubleWC.get(); }
    // The screen for the second-screen window: the first after the primary
    // that the main window does not stand on (the primary last); none with
    // fewer than two screens or when every other screen is the main window's.
    static std::optional<QRect> secondScreenFor(const std::vector<QRect>& screens, const QRect& mainWindow);

    // Content during a call: the far end's content takes the view that showed
    // its video (the small call window keeps the video a second later); a stop
    // puts the video back; this side's share ending brings the main window
    // back; choosing something to share sends the main window to the dock.
    void handleScreenShareReceivedEvent(const ZRCallNote& note);
    void handleScreenShareStopedEvent(const ZRCallNote& note);
    void exitSupportShared();
    void handleScreemShare();
    void setSmallWindowVideo();
    void mainCallWindowBecomeKey();
    bool isRemoteScreenShared() const { return m_isRemoteScreenShared; }
    // Delayed calls go through this (a fake clock in tests); they are dropped with the controller.
    void setScheduler(std::function<void(int ms, std::function<void()>)> scheduler)
    {
        m_schedule = std::move(scheduler);
    }

    // The muted-microphone marker on the view that shows the local camera.
    void handleLocalMuteVoiceNotification();
    void handleLocalUMuteVoiceNotification();
    // The core's missed-call count: the side bar's badge and the "MissCall" default.
    void handleMissCallEvent(const ZRCallNote& note);
    // The far end put the current call on hold or took it back.
    void handleRemoteHoldEvent(const ZRCallNote& note);

    // Clock.
    void startCountimer();
    void keepTalkTime();
    void stopTimer();
    void handleTimeLabelBtnShow();
    // "HH:MM:SS" of an elapsed time (hours unbounded).
    static QString getTalkTimeLength(qint64 elapsedMilliseconds);
    // The call quality: a loss text ("3%") as a whole number (0 when absent
    // or empty), and the statistics button's picture for a loss pair (empty:
    // unchanged, both losses below 0).
    static int lossPercentFromText(const std::string* text);
    static QString qualityIconForLoss(int sendLoss, int receiveLoss);
    void updateTalkSessionStatistics();
    // Replaces the monotonic clock the talk length is read from (tests).
    void setClock(std::function<qint64()> monotonicMilliseconds) { m_clock = std::move(monotonicMilliseconds); }

    // State the call screens, the talk session and the tests read.
    ZRCallStateManager* callStateManager() const { return m_callStateManager.get(); }
    const std::optional<ZRTalkSessionData>& talkSession() const { return m_talkSession; }
    QWidget* coverView() const { return m_coverView; }
    ZRTalkFinishBGView* talkBGCoverView() const { return m_talkBGCoverView; }
    ZRTalkSessionVC* talkSessionVC() const { return m_talkSessionVC.get(); }
    ZRMainRenderView* mainRenderWindow() const { return m_mainRenderWindow; }
    ZRSmallRenderView* smallRenderWindow() const { return m_smallRenderWindow; }
    // Swaps the large and the small picture of a video talk.
    void swapVideoViews();
    ZRAudioTalkBGView* audioBg() const { return m_audioBg; }
    QLabel* timeLabel() const { return m_timeLabel; }
    // Says that the far end holds the call, above the picture or the audio
    // call's ground; shown while it does.
    QLabel* remoteHoldNotice() const { return m_remoteHoldNotice; }
    ZRButton* talkInfoBtn() const { return m_talkInfoBtn; }
    QTimer* checkNetWorkTimer() const { return m_checkNetWorkTimer; }
    bool isClockRunning() const { return m_timer && m_timer->isActive(); }
    ZRLayoutType mainWindowVideoType() const { return m_mainWindowVideoType; }
    ZRLayoutType smallWindowVideoType() const { return m_smallWindowVideoType; }
    qint64 isOnThePhoneID() const { return m_isOnThePhoneID; }
    bool isClickCloseWindowBtn() const { return m_isClickCloseWindowBtn; }
    void setIsClickCloseWindowBtn(bool on) { m_isClickCloseWindowBtn = on; }
    // Runs of the incoming handler waiting for their retry.
    int pendingIncomingRetries() const;

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewDidAppear() override;

private:
    void initBaseService();
    void initServiceForCall();
    void registerVOIPNotification();
    void registerAppNotification();
    void initData();
    void initUI();
    void cancelIncomingRetries();
    QString shownName(const ZRTalkSessionData& talk) const;
    void placeOverContent(QWidget* view);
    void buildSmallCallWindow();
    void dropSmallCallWindow();
    void closeDoubleScreenWindow();
    std::vector<QRect> screenRects() const;
    void watchMainWindow();
    void updateCallViewVisibility();

    std::unique_ptr<ZRCallStateManager> m_callStateManager;
    std::optional<ZRTalkSessionData> m_talkSession;
    QPointer<QWidget> m_contentView;
    QPointer<QWidget> m_coverView;
    // The focus was on a call screen that went: the next view takes it.
    bool m_coverHadFocus = false;
    QPointer<ZRMainRenderView> m_mainRenderWindow;
    QPointer<ZRSmallRenderView> m_smallRenderWindow;
    void placeSmallView();
    // After the large video changed size (full screen in or out): the small
    // one, collapsed or not, back in its corner.
    void keepSmallViewInCorner();
    QPointer<ZRAudioTalkBGView> m_audioBg;
    QPointer<ZRTalkFinishBGView> m_talkBGCoverView;
    std::unique_ptr<ZRTalkSessionVC> m_talkSessionVC;
    std::unique_ptr<ui::ViewController> m_tivc;
    QPointer<ZRAlertView> m_closeQuestion;
    std::unique_ptr<NotificationListenerForCaptureDevice> m_listenerForCaptureDevice;
    std::optional<float> m_sysOriginalVolume;
    QPointer<QLabel> m_timeLabel;
    QPointer<QLabel> m_remoteHoldNotice;
    void showRemoteHeld(bool held);
    QPointer<ZRButton> m_talkInfoBtn;
    QPointer<QTimer> m_timer;
    QPointer<QTimer> m_checkNetWorkTimer;
    // The talk's start and, once its clock stopped, its end (monotonic milliseconds);
    // empty outside a talk. Zero is a valid reading of the clock.
    std::optional<qint64> m_talkStart;
    std::optional<qint64> m_talkEnd;
    std::function<qint64()> m_clock;
    ZRLayoutType m_mainWindowVideoType = ZRLayoutType::Camera;
    ZRLayoutType m_smallWindowVideoType = ZRLayoutType::None;
    qint64 m_isOnThePhoneID = 0;
    // The call on screen that a transfer replaced, until the new call is
    // answered or either ends: a transfer that fails goes back to it.
    std::optional<ZRTalkSessionData> m_transferredTalk;
    bool m_isRemoteScreenShared = false;
    bool m_isClickCloseWindowBtn = false;
    std::function<void()> m_stopObserving;
    std::function<void()> m_stopWatchingDevices;
    std::vector<QPointer<QTimer>> m_incomingRetries;
    std::unique_ptr<ZRCallSmallWindow> m_samllCallingWindow;
    QPointer<ZRCallSmallWindowVC> m_smallWindowVC;
    std::unique_ptr<ZRSubVideoWindow> m_doubleWC;
    bool m_isOpenDoubleScream = false;
    bool m_idleCameraStopped = false;
    QPointer<QObject> m_mainWindowWatcher;
    std::function<void(int ms, std::function<void()>)> m_schedule;
};
