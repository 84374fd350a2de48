#include "ZRCallManagerVC.h"

#include "AppTheme.h"

#include <QTimer>

#include "AppLanguageManager.h"
#include "UiText.h"
#include "AssetCatalog.h"
#include "Assembly.h"
#include "TalkDataDef.h"
#include "ZRButton.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallWindowHooks.h"
#include "ZRMainRenderView.h"
#include "ZRSoundPlayer.h"
#include "ZRTalkFinishBGView.h"
#include "ZRTalkInfoVC.h"
#include "ZRTalkSessionVC.h"
#include "ui/dispatch.h"
#include "ui/notification_center.h"
#include "ui/relational_layout.h"
#include "ui/user_defaults.h"
#include "ZRCustomWindow.h"

#include <QDateTime>
#include <QGuiApplication>
#include <QScreen>
#include <QLoggingCategory>
#include <QResizeEvent>

Q_LOGGING_CATEGORY(lcCall, "confclient.call")

namespace
{
using namespace ZRCallState;
using ui::Attribute;

ZRCallManagerDataSource& dataSource()
{
    return ZRCallManagerDataSource::getInstance();
}

ZRCallWindowHooks& hooks()
{
    return ZRCallWindowHooks::shared();
}

void callHook(const std::function<void()>& fn)
{
    if (fn)
        fn();
}

int callIdOf(const ZRCallNote& note)
{
    return note.talkData ? note.talkData->m_iCallID() : 0;
}

// The call view: transparent where nothing of a call is shown, so the pages
// under it keep their clicks while no call is up.
class CallView final : public QWidget
{
public:
    CallView() { setObjectName(QStringLiteral("ZRCallManagerView")); }
};

// Tells the data source when the main window goes to the task bar and when
// it enters or leaves full screen.
class MiniaturizeWatcher final : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::WindowStateChange && watched->isWidgetType())
        {
            const auto* change = static_cast<QWindowStateChangeEvent*>(event);
            const Qt::WindowStates state = static_cast<QWidget*>(watched)->windowState();
            if ((state & Qt::WindowMinimized) && !(change->oldState() & Qt::WindowMinimized))
                dataSource().mainWindowWillMinrize();
            dataSource().setEnterFullScream(state.testFlag(Qt::WindowFullScreen));
        }
        return false;
    }
};
} // namespace

const std::vector<std::string>& ZRCallManagerVC::VOIP_Notifications()
{
    static const std::vector<std::string> names = {
        "ServiceInitFinish",         "TalkRingbackNotify",       "TalkConnectingNotify",
        "TalkAutoAnswerNotify",      "TalkEstablishedNotify",    "TalkIncomingNotify",
        "ScreenShareReceivedNotify", "ScreenShareStopedNotify",  "TalkFinishedNotify",
        "TalkMissCallNotify",        "VideoSizeChangeNotify",    "DidEnterStableConnectNotification",
        "DidEnterStableDisConnectNotification"};
    return names;
}

ZRCallManagerVC::ZRCallManagerVC()
{
    m_clock = [] {
        static QElapsedTimer monotonic;
        if (!monotonic.isValid())
            monotonic.start();
        return monotonic.elapsed();
    };
}

ZRCallManagerVC::~ZRCallManagerVC()
{
    if (m_stopObserving)
        m_stopObserving();
    if (m_stopWatchingDevices)
        m_stopWatchingDevices();
    cancelIncomingRetries();
    m_tivc.reset();
    if (m_talkBGCoverView)
        delete m_talkBGCoverView.data();
}

QWidget* ZRCallManagerVC::loadView()
{
    return new CallView;
}

void ZRCallManagerVC::viewDidLoad()
{
    if (!m_schedule)
        m_schedule = [this](int ms, std::function<void()> fn) { ui::runAfter(ms, this, std::move(fn)); };
    qCInfo(lcCall) << "ZRCallManagerVC begin viewDidLoad";
    initBaseService();
    initData();
    initUI();
    // The host puts the call view into its content after loading it (which
    // shows it again): its visibility is settled once the host is done.
    QTimer::singleShot(0, view(), [this] { updateCallViewVisibility(); });
}

void ZRCallManagerVC::initBaseService()
{
    initServiceForCall();
    qCInfo(lcCall) << "ZRCallManagerVC BaseService Load Succeed";
}

void ZRCallManagerVC::initServiceForCall()
{
    m_callStateManager = std::make_unique<ZRCallStateManager>();
    registerVOIPNotification();
    registerAppNotification();
    if (dataSource().isInitSucceed() && m_callStateManager->canFireEvent(InitSucessEvent))
        m_callStateManager->fireEvent(InitSucessEvent);
}

void ZRCallManagerVC::registerVOIPNotification()
{
    QPointer<ZRCallManagerVC> self(this);
    m_stopObserving = ZRCallBridge::shared().observeCore(VOIP_Notifications(), [this](const ZRCallNote& note) {
        handleVOIPNotification(note);
    });
    qCInfo(lcCall) << "ZRCallManagerVC VOIPNotification registed";
}

void ZRCallManagerVC::registerAppNotification()
{
    ui::NotificationCenter& center = ui::NotificationCenter::defaultCenter();
    center.addObserver(QStringLiteral("OutCallNotification"), this,
                       [this](const ui::Notification& note) { handleOutCallEvents(note.userInfo); });
    center.addObserver(QStringLiteral("TalkBarDidShowNotification"), this,
                       [this](const ui::Notification&) { handleTimeLabelBtnShow(); });
    for (const char* name : {"DidEnterStableConnectNotification", "DidEnterStableDisConnectNotification"})
        center.addObserver(QString::fromLatin1(name), this, [this](const ui::Notification& note) {
            handleAddRemoveDevices(note.name, note.userInfo.value(QStringLiteral("devices")).toMap());
        });
    center.addObserver(QString::fromLatin1(kDidClickWindowCloseBtnNotification), this,
                       [this](const ui::Notification&) { alertCloseNoticeInTalking(); });
    center.addObserver(QStringLiteral("DidLocalMuteVoiceNotification"), this,
                       [this](const ui::Notification&) { handleLocalMuteVoiceNotification(); });
    center.addObserver(QStringLiteral("DidLocalUMuteVoiceNotification"), this,
                       [this](const ui::Notification&) { handleLocalUMuteVoiceNotification(); });
    center.addObserver(QStringLiteral("SelectShareItem"), this,
                       [this](const ui::Notification&) { handleScreemShare(); });
    center.addObserver(QString::fromLatin1(kDidMainWindowBecomeKeyNotification), this,
                       [this](const ui::Notification&) { mainCallWindowBecomeKey(); });
    center.addObserver(QStringLiteral("DidMainWindowMiniaturizeNotification"), this,
                       [this](const ui::Notification&) { mainCallWindowWillMinrize(); });
    center.addObserver(QStringLiteral("HideSmallVideoWindowNotification"), this,
                       [this](const ui::Notification&) { handleSmallVideoWindowNotification(); });
    center.addObserver(QStringLiteral("DidstopDataShareAndCloseDoubleWin"), this,
                       [this](const ui::Notification&) { closeDoubleWindow(); });
    qCInfo(lcCall) << "ZRCallManagerVC AppNotification registed";
}

void ZRCallManagerVC::initData()
{
    m_isRemoteScreenShared = false;
    m_isClickCloseWindowBtn = false;
    m_mainWindowVideoType = 1;
    if (!m_checkNetWorkTimer)
    {
        // The statistics timer runs only while a talk does.
        m_checkNetWorkTimer = new QTimer(view());
        m_checkNetWorkTimer->setInterval(1000);
        QObject::connect(m_checkNetWorkTimer, &QTimer::timeout, view(), [this] { updateTalkSessionStatistics(); });
    }
    m_listenerForCaptureDevice = std::make_unique<NotificationListenerForCaptureDevice>();
    if (hooks().watchCaptureDevices && !m_stopWatchingDevices)
        m_stopWatchingDevices = hooks().watchCaptureDevices(
            [this](bool connected, const QString& modelId, const QString& name)
            {
                if (m_listenerForCaptureDevice)
                    m_listenerForCaptureDevice->handleCheckNotification(connected, modelId, name);
            });
    qCInfo(lcCall) << "ZRCallManagerVC initData Load Succeed";
}

void ZRCallManagerVC::initUI()
{
    QWidget* root = view();
    m_contentView = new QWidget(root);
    m_contentView->setObjectName(QStringLiteral("callContentView"));
    ui::RelationalLayout::pinEdges(m_contentView);
    m_mainRenderWindow = new ZRMainRenderView(m_contentView);
    ui::RelationalLayout::pinEdges(m_mainRenderWindow);
    m_smallRenderWindow = new ZRSmallRenderView(m_mainRenderWindow);
    m_smallRenderWindow->onDoubleClick = [this] { swapVideoViews(); };
    // Full screen in or out, only while a call is established.
    m_mainRenderWindow->onDoubleClick = []
    {
        if (dataSource().getTalkEstablishedState())
            callHook(hooks().wantFullScreem);
    };
    m_smallRenderWindow->hide();
    m_timeLabel = new QLabel(root);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setTextFormat(Qt::PlainText);
    AppTheme::setStyles(m_timeLabel,
                        {QStringLiteral("onDarkText"), QStringLiteral("clear"), QStringLiteral("size14")});
    m_timeLabel->hide();
    m_talkInfoBtn = new ZRButton(root);
    m_talkInfoBtn->setObjectName(QStringLiteral("talkInfoBtn"));
    uiText::setAccessibleName(m_talkInfoBtn, QStringLiteral("Call Statistics"));
    m_talkInfoBtn->setNormalImage(AssetCatalog::imageNamed(QStringLiteral("call_statistics_5")));
    m_talkInfoBtn->hide();
    QObject::connect(m_talkInfoBtn, &QAbstractButton::clicked, view(), [this] { clickTalkInfoBtn(); });
    updateCallViewVisibility();
    qCInfo(lcCall) << "ZRCallManagerVC initUI Load Succeed";
}

void ZRCallManagerVC::viewDidAppear()
{
    watchMainWindow();
    if (dataSource().isInitSucceed())
        ui::runAfter(1200, this, [this] { mainRenderWindowLayout(); });
}

void ZRCallManagerVC::mainRenderWindowLayout()
{
    if (!m_mainRenderWindow)
        return;
    m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
    // Before the first call the large view says so when there is no camera.
    if (m_callStateManager->isEqualState(IdleState))
        m_mainRenderWindow->hiddenNoCameraInfo(false);
}

// ---- dispatch ---------------------------------------------------------------

void ZRCallManagerVC::handleVOIPNotification(const ZRCallNote& note)
{
    // Names and keys only: user info may carry peer text and numbers.
    qCInfo(lcCall).noquote() << "ZRCallManagerVC handleVOIPNotification note" << note.name
                             << QStringList(note.userInfo.keys()).join(QLatin1Char(','));
    using Handler = void (ZRCallManagerVC::*)(const ZRCallNote&);
    static const std::pair<const char*, Handler> table[] = {
        {"ServiceInitFinish", &ZRCallManagerVC::handleVOIPServiceStandBy},
        {"TalkConnectingNotify", &ZRCallManagerVC::handleConnectionEvent},
        {"TalkRingbackNotify", &ZRCallManagerVC::handleRingbackEvent},
        {"TalkEstablishedNotify", &ZRCallManagerVC::handleTalkEstablishedEvent},
        {"TalkFinishedNotify", &ZRCallManagerVC::handleTalkFinishedEvent},
        {"TalkIncomingNotify", &ZRCallManagerVC::handleTalkIncomingEvent},
        {"TalkMissCallNotify", &ZRCallManagerVC::handleMissCallEvent},
        {"ScreenShareReceivedNotify", &ZRCallManagerVC::handleScreenShareReceivedEvent},
        {"ScreenShareStopedNotify", &ZRCallManagerVC::handleScreenShareStopedEvent},
    };
    for (const auto& [name, handler] : table)
    {
        if (note.name == QLatin1String(name))
        {
            // Queued even on the main thread: a handler never runs inside the post.
            QMetaObject::invokeMethod(
                this, [this, handler = handler, note] { (this->*handler)(note); }, Qt::QueuedConnection);
            return;
        }
    }
}

// ---- call events --------------------------------------------------------------

void ZRCallManagerVC::handleVOIPServiceStandBy(const ZRCallNote& note)
{
    if (!note.hasUserInfo || note.userInfo.isEmpty())
        return;
    const bool ready = note.userInfo.value(QStringLiteral("InitResult")).toBool();
    if (ready)
    {
        if (m_callStateManager->canFireEvent(InitSucessEvent))
            m_callStateManager->fireEvent(InitSucessEvent);
        mainRenderWindowLayout();
        m_smallWindowVideoType = 0;
    }
    updateCallViewVisibility();
    qCInfo(lcCall) << "ZRCallManagerVC handleVOIPServiceStandBy success:" << ready;
}

int ZRCallManagerVC::pendingIncomingRetries() const
{
    int n = 0;
    for (const auto& t : m_incomingRetries)
        n += t && t->isActive();
    return n;
}

void ZRCallManagerVC::cancelIncomingRetries()
{
    for (auto& t : m_incomingRetries)
        if (t)
            delete t.data();
    m_incomingRetries.clear();
}

void ZRCallManagerVC::handleTalkIncomingEvent(const ZRCallNote& note)
{
    qCInfo(lcCall).noquote() << QStringLiteral("ZRCallManagerVC handleTalkIncomingEvent info:%1\uff0c state:%2")
                                    .arg(callIdOf(note))
                                    .arg(m_callStateManager->description());
    if (!ui::isMainThread())
    {
        QMetaObject::invokeMethod(this, [this, note] { handleTalkIncomingEvent(note); }, Qt::QueuedConnection);
        return;
    }
    if (m_callStateManager->canFireEvent(IncomingCallEvent))
    {
        m_callStateManager->fireEvent(IncomingCallEvent);
        if (m_talkBGCoverView)
            m_talkBGCoverView->clear();
        if (!dataSource().getTalkEstablishedState())
        {
            m_talkSession.emplace(note.talkData);
            showIncomingCallInterface(note.talkData);
        }
        else
        {
            transfromStateToIdle();
            cancelIncomingRetries();
            auto* retry = new QTimer(view());
            retry->setSingleShot(true);
            QObject::connect(retry, &QTimer::timeout, view(), [this, note, retry] {
                retry->deleteLater();
                handleTalkIncomingEvent(note);
            });
            retry->start(1000);
            m_incomingRetries.emplace_back(retry);
        }
        return;
    }
    // Busy (or not ready): the offered call is refused and never shown.
    if (note.talkData)
        ZRCallBridge::shared().hangup(note.talkData->m_iCallID());
}

void ZRCallManagerVC::handleOutCallEvents(const QVariantMap& userInfo)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleOutCallEvents info:" << userInfo.keys();
    const auto& reachable = hooks().isNetworkReachable;
    if (reachable && !reachable())
    {
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("Network unavailable!"));
        return;
    }
    if (!m_callStateManager->canFireEvent(OutgoingCallEvent))
        return;
    m_callStateManager->fireEvent(OutgoingCallEvent);
    const QString number = userInfo.value(QStringLiteral("CallNumberText")).toString();
    const bool video = userInfo.value(QStringLiteral("CallType")).toInt() != 2;
    const int dialType = userInfo.value(QStringLiteral("DialType")).toInt();
    const int callId = ZRCallBridge::shared().makeCall(video, number.toUtf8().constData(), dialType);
    if (callId < 1)
    {
        resetViews();
        // No account enabled is a refusal the user can mend: say so (result
        // 7); any other refusal is the plain "Call Failed" (result 10).
        clearCallForReult(callId == kMakeCallNoUsableAccount ? 7 : 10, -1);
    }
    else
    {
        dataSource().saveCallId(callId);
        m_isOnThePhoneID = 0;
        QMetaObject::invokeMethod(
            this, [this, userInfo] { showOutgoingCallInterface(userInfo); }, Qt::QueuedConnection);
    }
    ui::UserDefaults::standard().setValue(QStringLiteral("LastCallNumber"), number);
    ui::UserDefaults::standard().synchronize();
}

void ZRCallManagerVC::handleConnectionEvent(const ZRCallNote& note)
{
    if (note.talkData && note.talkData->m_iCallID() != dataSource().getCallId())
        dataSource().saveCallId(note.talkData->m_iCallID());
    qCInfo(lcCall) << "ZRCallManagerVC handleConnectionEvent CallId :" << callIdOf(note);
}

void ZRCallManagerVC::handleRingbackEvent(const ZRCallNote& note)
{
    m_callStateManager->fireEvent(RingbackEvent, note.userInfo);
    ZRSoundPlayer::defaultPlayer().playRingbackSound(m_coverView.data());
    if (note.talkData)
    {
        const ZRTalkSessionData talk(note.talkData);
        QMetaObject::invokeMethod(
            this,
            [this, talk] {
                if (auto* screen = dynamic_cast<ZROutGoingCallView*>(m_coverView.data()))
                    screen->setNameAndInfo(shownName(talk), talk.remoteUserName);
            },
            Qt::QueuedConnection);
    }
    openSYSVolumeIfNeed();
    qCInfo(lcCall) << "ZRCallManagerVC handleRingbackEvent CallId :" << callIdOf(note);
}

QString ZRCallManagerVC::shownName(const ZRTalkSessionData& talk) const
{
    QString name;
    if (hooks().searchContactNameByNumber)
        name = hooks().searchContactNameByNumber(talk.remoteUserName, talk.accountID == 1);
    if (name.isEmpty())
        name = talk.remoteDisplayName;
    if (name.isEmpty())
        name = talk.remoteUserName;
    return name;
}

void ZRCallManagerVC::handleTalkEstablishedEvent(const ZRCallNote& note)
{
    cancelIncomingRetries();
    // A call the core answered without announcing it: walked through the
    // answered path, so the established event is taken (and undone below when
    // no talk is set up, so the machine never stays stuck outside Idle).
    bool unannounced = false;
    if (m_callStateManager->canFireEvent(IncomingCallEvent))
    {
        m_callStateManager->fireEvent(IncomingCallEvent);
        m_callStateManager->fireEvent(WaitingAnswerEvent);
        m_callStateManager->fireEvent(AnswerEvent);
        unannounced = true;
    }

    const int callId = callIdOf(note);
    bool setUp = m_isOnThePhoneID == dataSource().getCallId();
    if (!setUp)
        setUp = !dataSource().getTalkEstablishedState() && !m_talkBGCoverView;
    // A report for a call the controller never announced or placed (the
    // machine was Idle and is now only IncomingCall) is taken as this talk
    // only when no other call is followed; otherwise it is refused below.
    if (setUp && dataSource().getCallId() != 0 && callId != 0 && callId != dataSource().getCallId() &&
        m_isOnThePhoneID != callId)
        setUp = false;
    if (setUp)
    {
        m_talkSession.emplace(note.talkData);
        const ZRTalkSessionData& talk = *m_talkSession;
        const bool video = ZRCallBridge::shared().isVideoTalking();
        const int callType = video ? 1 : (talk.isAudioTalking ? 2 : 0);
        dataSource().saveCallType(callType);
        if (hooks().setCallInfo)
            hooks().setCallInfo(dataSource().getCallId(), callType);
        callHook(hooks().talkingUnableCloseDirect);
        callHook(hooks().hideSideBar);
        const QString name = shownName(talk);
        m_mainRenderWindow->setNameAndAddress(name);
        m_mainRenderWindow->hiddenNoCameraInfo(true);
        m_mainRenderWindow->muteVideoView()->hide();
        removeCoverView();
        removeAudioBg();
        if (m_samllCallingWindow)
        {
            dropSmallCallWindow();
            resetKeyWindows();
        }
        // Answered from elsewhere (the small ringing view): the answer step.
        if (m_callStateManager->isEqualState(WaitingAnswerState))
            m_callStateManager->fireEvent(AnswerEvent);
        m_callStateManager->fireEvent(EstablishedEvent);
        qCInfo(lcCall) << "TalkEstablishedNotify, CallID:" << callId;
        if (video)
        {
            if (!(m_mainWindowVideoType == 1 && m_smallWindowVideoType == 2))
            {
                m_mainWindowVideoType = 2;
                m_smallWindowVideoType = 1;
            }
            m_mainRenderWindow->show();
            m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
            checkIfDoubleScream();
        }
        else if (talk.isAudioTalking)
        {
            m_mainRenderWindow->hide();
            removeAudioBg();
            auto* bg = new ZRAudioTalkBGView(view());
            ui::RelationalLayout::pinEdges(bg);
            ui::RelationalLayout::of(view())->apply();
            bg->setNameAndAddress(name);
            bg->show();
            bg->lower();
            m_contentView->lower();
            m_audioBg = bg;
        }
        dataSource().saveCallId(callId);
        dataSource().saveTalkEstablishedState(true);
        m_isOnThePhoneID = callId;
        talkSessionBegin();
    }
    else if (unannounced)
    {
        m_callStateManager->fireEvent(ClearCallEvent);
        m_callStateManager->fireEvent(ToIdleEvent);
    }
    hiddenCallViewAndShowControllMenu();
    updateCallViewVisibility();
    qCInfo(lcCall) << "ZRCallManagerVC handleTalkEstablishedEvent CallId:" << dataSource().getCallId()
                   << "CallType:" << dataSource().getCallType();
}

void ZRCallManagerVC::handleTalkFinishedEvent(const ZRCallNote& note)
{
    const int callId = note.userInfo.value(QStringLiteral("CallID")).toInt();
    if (dataSource().getCallId() == callId && !m_callStateManager->isEqualState(IdleState))
    {
        if (dataSource().exitSupport)
            dataSource().exitSupport();
        const int result = note.userInfo.value(QStringLiteral("CallResult")).toInt();
        const int code = note.userInfo.value(QStringLiteral("FinishCode")).toInt();
        if (hooks().setCallInfo)
            hooks().setCallInfo(0, 0);
        finishCallForReult(result, code);
    }
    qCInfo(lcCall) << "ZRCallManagerVC handleTalkFinishedEvent CallId:" << callId;
}

void ZRCallManagerVC::incomingCallView_answerBtnTapped(ZRIncomingCallView*, ZRButton*)
{
    hiddenCallViewAndShowControllMenu();
    const int callId = m_talkSession ? m_talkSession->iCallID : 0;
    if (callId == 0)
        return;
    m_callStateManager->fireEvent(AnswerEvent);
    if (ZRCallBridge::shared().answer(callId))
    {
        dataSource().saveCallId(callId);
    }
    else
    {
        m_callStateManager->fireEvent(EstablishedFailedEvent);
        clearCallForReult(1, 0);
    }
}

void ZRCallManagerVC::incomingCallView_hangupBtnTapped(ZRIncomingCallView*, ZRButton*)
{
    if (!m_talkSession)
        return;
    m_callStateManager->fireEvent(RejectEvent);
    dataSource().huangUpCallID(m_talkSession->iCallID);
    m_talkSession.reset();
    changeSysVolumeToOriginal();
}

void ZRCallManagerVC::outgoingCallView_hangupBtnTapped(ZROutGoingCallView*, ZRButton*)
{
    const int callId = dataSource().getCallId();
    if (callId != 0 && callId != -1)
        dataSource().huangUpCallID(callId);
    hiddenCallViewAndShowControllMenu();
    changeSysVolumeToOriginal();
}

// ---- clearing -----------------------------------------------------------------

void ZRCallManagerVC::clearCallForReult(int result, int reasonCode)
{
    if (!m_callStateManager->canFireEvent(ClearCallEvent))
        return;
    m_callStateManager->fireEvent(ClearCallEvent);
    if (dataSource().getCallId() != 0)
    {
        dataSource().huangUpCallID(dataSource().getCallId());
        return;
    }
    ZRTalkFinishBGView* overlay = showFinishResult(result, reasonCode, [this] { transfromStateToIdle(); });
    placeOverContent(overlay);
    if (m_coverView)
        removeCoverView();
}

void ZRCallManagerVC::finishCallForReult(int result, int reasonCode)
{
    if (!m_callStateManager->canFireEvent(FinishEvent))
        return;
    m_callStateManager->fireEvent(FinishEvent);
    callHook(hooks().talkingEnableCloseDirect);
    dataSource().saveCallType(0);
    if (m_talkSession && dataSource().getTalkEstablishedState())
        talkSessionEnd();
    else
        transfromStateToIdle();
    if (m_isClickCloseWindowBtn)
    {
        m_isClickCloseWindowBtn = false;
        m_talkStart.reset();
        m_talkEnd.reset();
        callHook(hooks().talkingEndAndCloseWindows);
        return;
    }
    if (dataSource().getFullScreamState())
        callHook(hooks().wantFullScreem);
    ZRTalkFinishBGView* overlay = showFinishResult(result, reasonCode, [this] {
        if (m_talkSession && dataSource().getTalkEstablishedState())
            talkSessionEnd();
        else
            transfromStateToIdle();
        ui::NotificationCenter::defaultCenter().post(QStringLiteral("DidTalkFinishedViewDismissNotification"));
    });
    placeOverContent(overlay);
    if (m_coverView)
        removeCoverView();
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("NeedRefreshDataNotification"));
}

void ZRCallManagerVC::placeOverContent(QWidget* overlay)
{
    // Over the whole window content: the call view's parent when it has one.
    QWidget* host = view()->parentWidget() ? view()->parentWidget() : view();
    overlay->setParent(host);
    ui::RelationalLayout::pinEdges(overlay, host);
    ui::RelationalLayout::of(host)->apply();
    overlay->show();
    overlay->raise();
}

ZRTalkFinishBGView* ZRCallManagerVC::showFinishResult(int result, int reasonCode, std::function<void()> afterDisappear)
{
    if (m_timeLabel)
        m_timeLabel->hide();
    if (m_talkInfoBtn)
        m_talkInfoBtn->hide();
    QString message, detail;
    reportResult(result, reasonCode, &message, &detail);
    // The length belongs to this call only.
    m_talkStart.reset();
    m_talkEnd.reset();
    qCInfo(lcCall) << "ZRCallManagerVC showFinishResult result:" << result << "code:" << reasonCode
                   << "text:" << message << "detail:" << detail;
    ui::NotificationCenter::defaultCenter().post(
        QStringLiteral("CallFinishNC"), nullptr,
        {{QStringLiteral("resText"), message.isNull() ? QString(QLatin1String("")) : message},
         {QStringLiteral("detailText"), detail.isNull() ? QString(QLatin1String("")) : detail}});
    ZRTalkFinishBGView* overlay = ZRTalkFinishBGView::showText(message, detail, std::move(afterDisappear));
    m_talkBGCoverView = overlay;
    return overlay;
}

void ZRCallManagerVC::reportResult(int result, int reasonCode, QString* message, QString* detail) const
{
    if (result == 0)
    {
        *message = _getLocalizeSting(QStringLiteral("Call Finished"));
        // From the talk's start to its end (stopTimer froze it), or to now while the clock runs.
        const qint64 elapsed = !m_talkStart ? 0 : (m_talkEnd ? *m_talkEnd : m_clock()) - *m_talkStart;
        *detail = QStringLiteral("%1:%2").arg(_getLocalizeSting(QStringLiteral("Call Duration")),
                                              getTalkTimeLength(elapsed));
        return;
    }
    const std::optional<QVariantMap> texts = Assembly::getCallFinishText(result, reasonCode);
    if (!texts)
        return;
    *message = texts->value(QStringLiteral("ReultText")).toString();
    // Every reason the table gives is shown: why a call failed is the line a
    // person needs.
    *detail = texts->value(QStringLiteral("DetailText")).toString();
}

void ZRCallManagerVC::transfromStateToIdle()
{
    if (!m_callStateManager->canFireEvent(ToIdleEvent))
        return;
    dataSource().cleanCallInDataBase();
    dataSource().speakerUnmute();
    m_talkSession.reset();
    resetViews();
    m_callStateManager->fireEvent(ToIdleEvent);
    changeSysVolumeToOriginal();
    updateCallViewVisibility();
}

void ZRCallManagerVC::openSYSVolumeIfNeed()
{
    callHook(hooks().outInCallingUnableCloseDirect);
    if (!hooks().systemVolume || !hooks().setSystemVolume)
        return;
    const std::optional<float> volume = hooks().systemVolume();
    if (!volume)
        return;
    // Saved once per call: a second ring-back never takes the raised volume as the original.
    if (!m_sysOriginalVolume)
        m_sysOriginalVolume = volume;
    if (*volume <= 0.3f)
        hooks().setSystemVolume(0.5f);
}

void ZRCallManagerVC::changeSysVolumeToOriginal()
{
    // Only a volume this call saved is put back.
    if (!m_sysOriginalVolume || !hooks().systemVolume || !hooks().setSystemVolume)
        return;
    const float original = std::max(*m_sysOriginalVolume, 0.006f);
    m_sysOriginalVolume.reset();
    const std::optional<float> now = hooks().systemVolume();
    if (now && *now == original)
        return;
    hooks().setSystemVolume(original);
}

void ZRCallManagerVC::handleAddRemoveDevices(const QString& name, const QVariantMap& devices)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleAddRemoveDevices" << name << devices.size();
    const bool connected = name == QLatin1String("DidEnterStableConnectNotification");
    const QString defaultEntry = QStringLiteral("Use system default device");
    for (auto it = devices.begin(); it != devices.end(); ++it)
    {
        switch (captureDeviceKind(it.key()))
        {
        case ZRCaptureDeviceKind::Audio:
            dataSource().setSaveHeaderPhone(defaultEntry);
            break;
        case ZRCaptureDeviceKind::Camera:
            ZRCallManagerDataSource::resetCamera();
            if (dataSource().getCamearState() == 4)
                ZRSoundPlayer::defaultPlayer().playNoticeString(
                    _getLocalizeSting(QStringLiteral("Fail to open camera")));
            dataSource().setSaveCamear(defaultEntry);
            break;
        case ZRCaptureDeviceKind::Other:
            break;
        }
    }
    if (m_listenerForCaptureDevice)
        m_listenerForCaptureDevice->removeAllKeys(connected);
    if (m_callStateManager->isEqualState(IdleState) && m_mainRenderWindow)
        m_mainRenderWindow->hiddenNoCameraInfo(false);
}

// ---- screens ------------------------------------------------------------------

void ZRCallManagerVC::showIncomingCallInterface(const std::shared_ptr<TalkData>& data)
{
    ui::NotificationCenter::defaultCenter().post(QStringLiteral("WillAppearIncomingViewNotification"));
    const ZRTalkSessionData talk(data);
    const QString name = shownName(talk);
    callHook(hooks().hideSideBar);
    callHook(hooks().outInCallingUnableCloseDirect);
    auto* screen = new ZRIncomingCallView(name, talk.remoteUserName, 1, view());
    screen->setDelegate(this);
    if (m_coverView)
        removeCoverView();
    m_coverView = screen;
    ui::RelationalLayout::pinEdges(screen);
    ui::RelationalLayout::of(view())->apply();
    screen->show();
    screen->raise();
    callHook(hooks().wantKeyWindows);
    dataSource().saveCallId(talk.iCallID);
    m_isOnThePhoneID = 0;
    m_callStateManager->fireEvent(WaitingAnswerEvent);
    updateCallViewVisibility();
}

void ZRCallManagerVC::showOutgoingCallInterface(const QVariantMap& userInfo)
{
    const QString number = userInfo.value(QStringLiteral("CallNumberText")).toString();
    if (number.isEmpty())
        return;
    // The call may be over before this queued run (placing refused or cleared).
    if (!m_callStateManager->isEqualState(OutgoingState) && !m_callStateManager->isEqualState(RingbackState))
        return;
    callHook(hooks().hideSideBar);
    QString name;
    if (hooks().searchContactNameByNumber)
        name = hooks().searchContactNameByNumber(number, m_talkSession && m_talkSession->accountID == 1);
    if (name.isEmpty())
        name = number;
    auto* screen = new ZROutGoingCallView(name, number, 1, view());
    screen->setDelegate(this);
    if (m_coverView)
        removeCoverView();
    m_coverView = screen;
    ui::RelationalLayout::pinEdges(screen);
    ui::RelationalLayout::of(view())->apply();
    screen->show();
    screen->raise();
    updateCallViewVisibility();
}

void ZRCallManagerVC::removeCoverView()
{
    if (!m_coverView)
        return;
    QWidget* screen = m_coverView;
    m_coverView = nullptr;
    ZRSoundPlayer::defaultPlayer().cancelRing(screen);
    ui::RelationalLayout::of(view())->removeConstraints(screen);
    screen->hide();
    screen->deleteLater();
}

void ZRCallManagerVC::removeAudioBg()
{
    if (m_audioBg)
    {
        m_audioBg->hide();
        m_audioBg->deleteLater();
    }
    m_audioBg = nullptr;
}

void ZRCallManagerVC::clickTalkInfoBtn()
{
    // One panel at a time: the one open goes with its refresh.
    m_tivc.reset();
    m_tivc = Assembly::getTalkInfoVCWithBlock([] {});
    if (!m_tivc)
        return;
    if (auto* panel = dynamic_cast<TalkInfoPanel*>(m_tivc.get()))
        panel->setCallInfo(dataSource().getCallId(), dataSource().getCallType());
    QWidget* panelView = m_tivc->view();
    panelView->setParent(view());
    // Its bottom 56 above the view's, and never over the control bar's band.
    int bottomGap = 56;
    if (m_talkSessionVC && m_talkSessionVC->isViewLoaded() && m_talkSessionVC->controlBar())
        if (QWidget* band = m_talkSessionVC->controlBar()->parentWidget())
            bottomGap = qMax(bottomGap, view()->height() - band->mapTo(view(), QPoint(0, 0)).y());
    panelView->move(qMax(0, view()->width() - 10 - panelView->width()),
                    qMax(0, view()->height() - bottomGap - panelView->height()));
    panelView->raise();
    if (auto* info = dynamic_cast<ZRTalkInfoVC*>(m_tivc.get()))
        info->showTalkInfoView();
    else
        panelView->show();
}

void ZRCallManagerVC::resetViews()
{
    // The statistics panel and its refresh end with the call.
    m_tivc.reset();
    if (m_talkBGCoverView && m_talkBGCoverView->isCleared())
        m_talkBGCoverView = nullptr;
    if (m_mainRenderWindow)
    {
        m_mainRenderWindow->show();
        m_mainRenderWindow->muteVideoView()->show();
        m_mainRenderWindow->muteVideoView()->updateCamearState();
        m_mainRenderWindow->hiddenAddressAndName();
        m_mainRenderWindow->hiddenNoCameraInfo(false);
    }
    removeAudioBg();
    if (m_talkSessionVC)
    {
        m_talkSessionVC->hidenTalkControlBar();
        m_talkSessionVC.reset();
    }
    if (m_timeLabel)
        m_timeLabel->hide();
    if (m_talkInfoBtn)
        m_talkInfoBtn->hide();
    showLocalVideo();
    if (m_coverView)
        m_coverView->hide();
    callHook(hooks().showSideBar);
    updateCallViewVisibility();
}

void ZRCallManagerVC::showLocalVideo()
{
    m_mainWindowVideoType = 1;
    m_smallWindowVideoType = 0;
    if (m_mainRenderWindow)
        m_mainRenderWindow->setLayoutType(1);
    if (m_smallRenderWindow)
    {
        m_smallRenderWindow->setLayoutType(0);
        m_smallRenderWindow->clearFrame();
        m_smallRenderWindow->hide();
    }
}

void ZRCallManagerVC::placeSmallView()
{
    // Flush right, 56 points above the bottom of the large video.
    const QRect main = m_mainRenderWindow->rect();
    m_smallRenderWindow->setGeometry(main.width() - ZRSmallRenderView::kWidth,
                                     main.height() - 56 - ZRSmallRenderView::kHeight, ZRSmallRenderView::kWidth,
                                     ZRSmallRenderView::kHeight);
}

void ZRCallManagerVC::swapVideoViews()
{
    if (!m_callStateManager->isEqualState(OnTalkingState) || dataSource().getCallType() != 1)
        return;
    std::swap(m_mainWindowVideoType, m_smallWindowVideoType);
    // The microphone marker follows the local camera.
    QLabel* mainMute = m_mainRenderWindow->muteView();
    QLabel* smallMute = m_smallRenderWindow->muteView();
    if (!mainMute->isHidden())
    {
        smallMute->show();
        mainMute->hide();
    }
    else if (!smallMute->isHidden())
    {
        smallMute->hide();
        mainMute->show();
    }
    m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
    m_smallRenderWindow->setLayoutType(m_smallWindowVideoType);
}

void ZRCallManagerVC::updateCallViewVisibility()
{
    // Over the pages while a call is followed. Otherwise under them: beside
    // the page column the large view shows the local camera and its on/off
    // badge, and the pages keep their clicks.
    const bool busy = !m_callStateManager->isEqualState(IdleState) &&
                      !m_callStateManager->isEqualState(InitialState);
    const bool over = busy || (m_coverView && m_coverView->isVisible());
    QWidget* v = view();
    v->setVisible(true);
    if (over)
        v->raise();
    else
        v->lower();
}

// ---- talk session -------------------------------------------------------------

void ZRCallManagerVC::talkSessionBegin()
{
    if (!m_talkSession)
        return;
    m_checkNetWorkTimer->start();
    QString name = m_talkSession->remoteDisplayName.isNull() ? m_talkSession->remoteUserName
                                                            : m_talkSession->remoteDisplayName;
    if (!m_talkSession->remoteUserName.isEmpty())
    {
        QString contact;
        if (hooks().searchContactNameByNumber)
            contact = hooks().searchContactNameByNumber(m_talkSession->remoteUserName, m_talkSession->accountID == 1);
        if (!contact.isEmpty())
        {
            m_talkSession->localDisplayName = contact;
            name = contact;
        }
        ui::NotificationCenter::defaultCenter().post(
            QStringLiteral("TalkSessionBeginNotification"), nullptr,
            {{QStringLiteral("TalkSessionData"), m_talkSession->iCallID}});
    }
    if (!m_talkSessionVC)
    {
        m_talkSessionVC = std::make_unique<ZRTalkSessionVC>();
        m_talkSessionVC->setRemoteUserName(name);
        m_talkSessionVC->setIsEncrypt(true);
    }
    QWidget* bar = m_talkSessionVC->view();
    bar->setParent(view());
    ui::RelationalLayout::pinEdges(bar);
    ui::RelationalLayout::of(view())->apply();
    bar->show();
    bar->raise();
    m_timeLabel->setText(QString());
    m_callStateManager->fireEvent(OnTalkingEvent);
}

void ZRCallManagerVC::hiddenCallViewAndShowControllMenu()
{
    if (m_coverView)
        m_coverView->hide();
    if (m_talkSessionVC)
        m_talkSessionVC->showTalkControlBar();
    m_timeLabel->raise();
    m_talkInfoBtn->raise();
    if (m_talkSessionVC)
    {
        m_timeLabel->show();
        m_talkInfoBtn->show();
    }
    startCountimer();
}

void ZRCallManagerVC::talkSessionEnd()
{
    stopTimer();
    talkSessionDispose();
    transfromStateToIdle();
}

void ZRCallManagerVC::talkSessionDispose()
{
    dropSmallCallWindow();
    closeDoubleScreenWindow();
    if (m_talkSessionVC)
    {
        m_talkSessionVC->hidenTalkControlBar();
        m_talkSessionVC.reset();
    }
    m_isRemoteScreenShared = false;
    m_talkSession.reset();
    dataSource().cleanCallInDataBase();
    m_mainWindowVideoType = 1;
}

void ZRCallManagerVC::alertCloseNoticeInTalking()
{
    qCInfo(lcCall) << "ZRCallManagerVC alertCloseNoticeInTalking CallID:" << dataSource().getCallId();
    if (m_closeQuestion)
        return; // one question at a time
    // Owned by the call view until it is shown over the main window.
    auto* alert = new ZRAlertView(QStringLiteral("End the Talking?"), view());
    QPointer<ZRCallManagerVC> self(this);
    alert->setConfirmButton(QStringLiteral("Yes"), [self](int) {
        if (!self)
            return;
        ZRCallManagerDataSource& data = dataSource();
        const int callId = data.getCallId();
        // A ringing or dialling call is hung up too: closing the window
        // never leaves a call running unseen.
        if (callId != 0 && callId != -1)
            data.huangUpCallID(callId);
        if (!data.getTalkEstablishedState())
            callHook(hooks().talkingEndAndCloseWindows);
        self->m_isClickCloseWindowBtn = true;
    });
    alert->setCancelButton(QStringLiteral("No"), [](int) {});
    m_closeQuestion = alert;
    alert->show();
}

// ---- clock --------------------------------------------------------------------

QString ZRCallManagerVC::getTalkTimeLength(qint64 elapsedMilliseconds)
{
    const qint64 elapsed = qMax<qint64>(0, elapsedMilliseconds) / 1000;
    const qint64 hours = elapsed / 3600;
    const qint64 minutes = (elapsed - hours * 3600) / 60;
    const qint64 seconds = elapsed - hours * 3600 - minutes * 60;
    return QStringLiteral("%1:%2:%3")
        .arg(hours, 2, 10, QLatin1Char('0'))
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(seconds, 2, 10, QLatin1Char('0'));
}

void ZRCallManagerVC::startCountimer()
{
    if (m_timer || !dataSource().getTalkEstablishedState())
        return;
    // Measured on the monotonic clock: a wall-clock change never bends the talk length.
    m_talkStart = m_clock();
    m_talkEnd.reset();
    auto* timer = new QTimer(view());
    timer->setInterval(1000);
    QObject::connect(timer, &QTimer::timeout, view(), [this] { keepTalkTime(); });
    timer->start();
    m_timer = timer;
    keepTalkTime();
}

void ZRCallManagerVC::keepTalkTime()
{
    const QString text = getTalkTimeLength(m_talkStart ? m_clock() - *m_talkStart : 0);
    m_timeLabel->setText(text);
    m_timeLabel->adjustSize();
    handleTimeLabelBtnShow();
}

void ZRCallManagerVC::stopTimer()
{
    if (m_timer && m_talkStart && !m_talkEnd)
        m_talkEnd = m_clock();
    if (m_timer)
    {
        m_timer->stop();
        m_timer->deleteLater();
    }
    m_timer = nullptr;
    // The statistics stop with the talk.
    if (m_checkNetWorkTimer)
        m_checkNetWorkTimer->stop();
}

void ZRCallManagerVC::handleTimeLabelBtnShow()
{
    m_timeLabel->raise();
    m_talkInfoBtn->raise();
    QWidget* v = view();
    const QSize text = m_timeLabel->sizeHint();
    m_timeLabel->setGeometry(v->width() - text.width() - 20, v->height() - 20 - 18, text.width(), 18);
    const int cy = m_timeLabel->geometry().center().y();
    m_talkInfoBtn->setGeometry(v->width() - 100 - 40, cy - 20, 40, 40);
    v->update();
}

int ZRCallManagerVC::lossPercentFromText(const std::string* text)
{
    if (!text || text->empty())
        return 0;
    // The last character is the "%"; the leading whole number of the rest.
    const std::string body = text->substr(0, text->size() - 1);
    size_t i = 0;
    while (i < body.size() && body[i] == ' ')
        ++i;
    bool negative = false;
    if (i < body.size() && (body[i] == '-' || body[i] == '+'))
        negative = body[i++] == '-';
    long value = 0;
    for (; i < body.size() && body[i] >= '0' && body[i] <= '9'; ++i)
        value = std::min<long>(value * 10 + (body[i] - '0'), 1000000);
    return int(negative ? -value : value);
}

QString ZRCallManagerVC::qualityIconForLoss(int sendLoss, int receiveLoss)
{
    const int worst = std::max(sendLoss, receiveLoss);
    if (worst < 0)
        return QString();
    if (worst >= 5)
        return QStringLiteral("call_statistics_0");
    return QStringLiteral("call_statistics_%1").arg(5 - worst);
}

void ZRCallManagerVC::updateTalkSessionStatistics()
{
    handleTimeLabelBtnShow();
    ZRCallManagerDataSource& data = dataSource();
    if (data.getCallId() < 1 || !data.getTalkEstablishedState())
    {
        // Nothing to measure outside a talk.
        m_checkNetWorkTimer->stop();
        return;
    }
    const std::shared_ptr<TalkStatistics> stats = ZRCallBridge::shared().getCallStatistics(data.getCallId());
    if (!stats)
        return;
    bridgeText send, receive;
    if (data.getCallType() == 1)
    {
        send = stats->m_strVideoLostPercentSend();
        receive = stats->m_strVideoLostPercentRecv();
    }
    else if (data.getCallType() == 2)
    {
        send = stats->m_strAudioLostPercentSend();
        receive = stats->m_strAudioLostPercentRecv();
    }
    else
    {
        return;
    }
    const int sendLoss = lossPercentFromText(send.get());
    const int receiveLoss = lossPercentFromText(receive.get());
    data.setLostDataPercentInt(std::max(sendLoss, receiveLoss));
    const QString icon = qualityIconForLoss(sendLoss, receiveLoss);
    if (!icon.isEmpty())
    {
        m_talkInfoBtn->setNormalImage(AssetCatalog::imageNamed(icon));
        m_talkInfoBtn->setSelectedImage(AssetCatalog::imageNamed(icon));
        m_talkInfoBtn->setProperty("qualityIcon", icon);
    }
}

// ---- small call window ---------------------------------------------------------

void ZRCallManagerVC::watchMainWindow()
{
    QWidget* top = view()->window();
    if (!top || top == view() || m_mainWindowWatcher)
        return;
    auto* watcher = new MiniaturizeWatcher(top);
    top->installEventFilter(watcher);
    m_mainWindowWatcher = watcher;
}

void ZRCallManagerVC::buildSmallCallWindow()
{
    const QString state = m_callStateManager->stateMachine().currentStateName();
    // The pair held before goes (its window with it).
    m_samllCallingWindow = std::make_unique<ZRCallSmallWindow>();
    m_samllCallingWindow->updaTitleWithCallState(state);
    m_samllCallingWindow->setDelegate(this);
    auto content = std::make_unique<ZRCallSmallWindowVC>();
    ZRCallSmallWindowVC* vc = content.get();
    vc->setVideoType(2);
    vc->updateVCWithCallState(state);
    vc->setDelegate(this);
    m_smallWindowVC = vc;
    m_samllCallingWindow->setContentViewController(std::move(content));
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect area = screen ? screen->availableGeometry() : QRect(0, 0, 1280, 720);
    m_samllCallingWindow->window()->setGeometry(ZRCallSmallWindow::frameOnScreen(area));
    m_samllCallingWindow->showWindow();
}

void ZRCallManagerVC::dropSmallCallWindow()
{
    m_smallWindowVC = nullptr;
    m_samllCallingWindow.reset();
}

void ZRCallManagerVC::mainCallWindowWillMinrize()
{
    qCInfo(lcCall) << "ZRCallManagerVC mainCallWindowWillMinrize CallID:" << dataSource().getCallId();
    const QString state = m_callStateManager->stateMachine().currentStateName();
    if (state != WaitingAnswerState && state != RingbackState && state != OnTalkingState)
        return;
    if (m_isRemoteScreenShared)
    {
        if (m_smallWindowVC && m_samllCallingWindow)
        {
            if (m_mainWindowVideoType == 4)
                m_smallWindowVC->resetToShareView();
            else
                m_smallWindowVC->resetToRemoutView();
            m_samllCallingWindow->showWindow();
        }
        return;
    }
    if (dataSource().getCallType() != 1 && state != OnTalkingState)
        return;
    buildSmallCallWindow();
}

void ZRCallManagerVC::smallWindowClose()
{
    const bool sharing = hooks().isSharingContent && hooks().isSharingContent();
    if (!sharing)
        resetKeyWindows();
    if (m_smallWindowVC)
        m_smallWindowVC->cleanImageLoaderView();
    if (m_samllCallingWindow)
        m_samllCallingWindow->customerWindow()->hide();
}

void ZRCallManagerVC::smallWindowVCClose()
{
    resetKeyWindows();
    if (m_samllCallingWindow)
        m_samllCallingWindow->customerWindow()->hide();
}

void ZRCallManagerVC::resetKeyWindows()
{
    qCInfo(lcCall) << "ZRCallManagerVC resetKeyWindows CallID:" << dataSource().getCallId();
    QWidget* top = view()->window();
    if (top && top != view() && (top->windowState() & Qt::WindowMinimized))
        top->setWindowState(top->windowState() & ~Qt::WindowMinimized);
    callHook(hooks().wantKeyWindows);
}

// ---- second screen -----------------------------------------------------------------

std::vector<QRect> ZRCallManagerVC::screenRects() const
{
    if (hooks().screens)
        return hooks().screens();
    std::vector<QRect> rects;
    QScreen* primary = QGuiApplication::primaryScreen();
    if (primary)
        rects.push_back(primary->geometry());
    for (QScreen* screen : QGuiApplication::screens())
        if (screen != primary)
            rects.push_back(screen->geometry());
    return rects;
}

std::optional<QRect> ZRCallManagerVC::secondScreenFor(const std::vector<QRect>& screens,
                                                      const QRect& mainWindow)
{
    if (screens.size() < 2)
        return std::nullopt;
    // The main window stands on the screen that holds its centre, or else
    // on the one it overlaps most.
    const QPoint centre = mainWindow.center();
    int mainIndex = -1, bestArea = 0;
    for (size_t i = 0; i < screens.size(); ++i)
    {
        if (screens[i].contains(centre))
        {
            mainIndex = int(i);
            break;
        }
        const QRect common = screens[i].intersected(mainWindow);
        if (common.width() * common.height() > bestArea)
        {
            bestArea = common.width() * common.height();
            mainIndex = int(i);
        }
    }
    for (size_t k = 1; k <= screens.size(); ++k)
    {
        const size_t i = k % screens.size();
        if (int(i) != mainIndex && screens[i] != (mainIndex >= 0 ? screens[size_t(mainIndex)] : QRect()))
            return screens[i];
    }
    return std::nullopt;
}

void ZRCallManagerVC::addSmallVideoWindowResetMuteAudio(bool hideMuteView)
{
    if (!m_smallRenderWindow || !m_mainRenderWindow)
        return;
    if (m_smallRenderWindow->parentWidget() != m_mainRenderWindow)
        m_smallRenderWindow->setParent(m_mainRenderWindow);
    m_smallRenderWindow->setStyleSheet(
        QStringLiteral("#ZRSmallRenderView { border: 1px solid rgba(18, 53, 103, 33); }"));
    placeSmallView();
    m_smallRenderWindow->changeToBig();
    if (hideMuteView)
        m_smallRenderWindow->muteView()->hide();
    m_smallRenderWindow->show();
    m_smallRenderWindow->raise();
}

void ZRCallManagerVC::checkIfDoubleScream()
{
    const QWidget* top = view()->window();
    const std::optional<QRect> second = secondScreenFor(screenRects(), top->frameGeometry());
    if (!second)
    {
        addSmallVideoWindowResetMuteAudio(true);
        m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
        m_smallRenderWindow->setLayoutType(m_smallWindowVideoType);
        return;
    }
    if (m_isOpenDoubleScream)
    {
        m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
        return;
    }
    m_isOpenDoubleScream = true;
    m_doubleWC = std::make_unique<ZRSubVideoWindow>();
    m_doubleWC->window()->setGeometry(*second);
    m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
    if (m_smallWindowVideoType >= 1 && m_smallWindowVideoType <= 4)
        m_doubleWC->setMyVideotype(m_smallWindowVideoType);
    m_doubleWC->showWindow();
    m_smallRenderWindow->hide();
}

void ZRCallManagerVC::handleSmallVideoWindowNotification()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleSmallVideoWindowNotification CallID:"
                   << dataSource().getCallId();
    if (dataSource().getCallType() != 1)
        return;
    const std::optional<QRect> second = secondScreenFor(screenRects(), view()->window()->frameGeometry());
    if (!second)
    {
        addSmallVideoWindowResetMuteAudio(false);
        m_smallRenderWindow->changebigOrSmall();
        return;
    }
    if (m_isOpenDoubleScream)
    {
        if (m_doubleWC)
            m_doubleWC->window()->showMinimized();
        else
            m_doubleWC = std::make_unique<ZRSubVideoWindow>();
        m_isOpenDoubleScream = false;
        return;
    }
    m_isOpenDoubleScream = true;
    if (!m_doubleWC)
        m_doubleWC = std::make_unique<ZRSubVideoWindow>();
    m_doubleWC->window()->setGeometry(*second);
    m_mainRenderWindow->setLayoutType(m_mainWindowVideoType);
    if (m_smallWindowVideoType >= 1 && m_smallWindowVideoType <= 4)
        m_doubleWC->setMyVideotype(m_smallWindowVideoType);
    m_doubleWC->window()->showNormal();
    m_doubleWC->showWindow();
    m_smallRenderWindow->hide();
}

void ZRCallManagerVC::closeDoubleWindow()
{
    m_isOpenDoubleScream = false;
}

void ZRCallManagerVC::closeDoubleScreenWindow()
{
    if (m_doubleWC && m_doubleWC->isWindowLoaded())
        m_doubleWC->window()->close();
    m_isOpenDoubleScream = false;
}

// ---- microphone marker and missed calls ------------------------------------------------

void ZRCallManagerVC::handleLocalMuteVoiceNotification()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleLocalMuteVoiceNotification CallID:" << dataSource().getCallId();
    if (dataSource().getCallType() != 1)
        return;
    if (m_smallWindowVideoType == 1)
    {
        m_smallRenderWindow->muteView()->show();
        m_mainRenderWindow->muteView()->hide();
    }
    else if (m_mainWindowVideoType == 1)
    {
        m_mainRenderWindow->muteView()->show();
        m_smallRenderWindow->muteView()->hide();
    }
}

void ZRCallManagerVC::handleLocalUMuteVoiceNotification()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleLocalUMuteVoiceNotification CallID:" << dataSource().getCallId();
    if (dataSource().getCallType() != 1)
        return;
    if (m_smallWindowVideoType == 1 || m_mainWindowVideoType == 1)
    {
        m_mainRenderWindow->muteView()->hide();
        m_smallRenderWindow->muteView()->hide();
    }
}

void ZRCallManagerVC::handleMissCallEvent(const ZRCallNote& note)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleMissCallEvent state:" << m_callStateManager->description();
    if (!note.hasUserInfo || !note.userInfo.contains(QStringLiteral("MissCall")))
        return;
    const QVariant value = note.userInfo.value(QStringLiteral("MissCall"));
    bool ok = false;
    const qlonglong count = value.toLongLong(&ok);
    if (!ok || count < 0)
        return;
    if (hooks().setMissCallBadge)
        hooks().setMissCallBadge(unsigned(qMin<qlonglong>(count, 0xffffffffLL)));
    ui::UserDefaults::standard().setValue(QStringLiteral("MissCall"), value);
    ui::UserDefaults::standard().synchronize();
}

// ---- content during a call ---------------------------------------------------------

void ZRCallManagerVC::handleScreenShareReceivedEvent(const ZRCallNote&)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleScreenShareReceivedEvent state:"
                   << m_callStateManager->description();
    if (m_isRemoteScreenShared)
        return;
    if (m_mainWindowVideoType == 2)
    {
        m_mainWindowVideoType = 4;
        m_mainRenderWindow->setLayoutType(4);
        m_isRemoteScreenShared = true;
    }
    else if (m_smallWindowVideoType == 2)
    {
        m_smallWindowVideoType = 4;
        m_smallRenderWindow->setLayoutType(4);
        m_isRemoteScreenShared = true;
    }
    QPointer<ZRCallManagerVC> self(this);
    m_schedule(1000,
               [self]
               {
                   if (self)
                       self->setSmallWindowVideo();
               });
}

void ZRCallManagerVC::handleScreenShareStopedEvent(const ZRCallNote& note)
{
    qCInfo(lcCall) << "ZRCallManagerVC handleScreenShareStopedEvent state:"
                   << m_callStateManager->description();
    const int shareSend = note.userInfo.value(QStringLiteral("ShareSend"), 0).toInt();
    if (shareSend == 1)
    {
        // The share controller stops the share and then reports it ended.
        if (dataSource().exitSupport)
            dataSource().exitSupport();
        else
            exitSupportShared();
    }
    else if (shareSend == 0)
        exitSupportShared();
    if (!m_isRemoteScreenShared)
        return;
    if (m_mainWindowVideoType == 4)
    {
        m_mainWindowVideoType = 2;
        m_mainRenderWindow->setLayoutType(2);
        m_isRemoteScreenShared = false;
    }
    else if (m_smallWindowVideoType == 4)
    {
        m_smallWindowVideoType = 2;
        m_smallRenderWindow->setLayoutType(2);
        m_isRemoteScreenShared = false;
    }
}

void ZRCallManagerVC::exitSupportShared()
{
    if (hooks().isSharingContent && hooks().isSharingContent())
        return;
    if (!m_samllCallingWindow)
    {
        resetKeyWindows();
        return;
    }
    if (!m_callStateManager->isEqualState(OnTalkingState))
        return;
    resetKeyWindows();
    if (m_smallWindowVC)
        m_smallWindowVC->cleanImageLoaderView();
    m_samllCallingWindow->customerWindow()->hide();
}

void ZRCallManagerVC::handleScreemShare()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleScreemShare CallID:" << dataSource().getCallId();
    QWidget* top = view()->window();
    if (top && top != view())
        top->setWindowState(top->windowState() | Qt::WindowMinimized);
}

void ZRCallManagerVC::setSmallWindowVideo()
{
    if (dataSource().getCallType() != 1 && !m_callStateManager->isEqualState(OnTalkingState))
        return;
    if (m_samllCallingWindow && m_smallWindowVC)
    {
        m_smallWindowVC->resetToRemoutView();
        m_samllCallingWindow->showWindow();
        return;
    }
    buildSmallCallWindow();
}

void ZRCallManagerVC::mainCallWindowBecomeKey()
{
    if (m_smallWindowVC && m_samllCallingWindow && m_isRemoteScreenShared)
        m_smallWindowVC->resetToRemoutView();
}
