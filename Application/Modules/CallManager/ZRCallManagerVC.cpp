// The in-call controller's life cycle and its dispatch of the core's call
// notifications. The rest of the class, by subject: ZRCallManagerVC_events.cpp
// (call events, clearing), _screens.cpp (call screens and video views),
// _talk.cpp (talk session, clock, microphone marker, missed calls),
// _windows.cpp (small call window, second screen), _share.cpp (content).
#include "ZRCallManagerVC_p.h"
#include "AppTheme.h"
#include "NotificationNames.h"

Q_LOGGING_CATEGORY(lcCall, "confclient.call")

using namespace zrcallvc;
using namespace ZRCallState;
using ui::Attribute;

namespace
{
// The call view: transparent where nothing of a call is shown, so the pages
// under it keep their clicks while no call is up.
class CallView final : public QWidget
{
public:
    CallView() { setObjectName(QStringLiteral("ZRCallManagerView")); }
};

// A line in the call view, under its middle (clear of the audio call's
// picture of the far end), as wide as its text, kept there as the view
// changes size and above what the view shows.
class CallNotice final : public QLabel
{
public:
    explicit CallNotice(QWidget* parent) : QLabel(parent)
    {
        setTextFormat(Qt::PlainText);
        setAlignment(Qt::AlignCenter);
        setStyleSheet(QStringLiteral("color: white; background: rgba(0, 0, 0, 140); border-radius: 6px;"
                                     " font-size: 18px; padding: 8px 16px;"));
        parent->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            place();
        return false;
    }
    void showEvent(QShowEvent* event) override
    {
        QLabel::showEvent(event);
        place();
        raise();
    }
    void changeEvent(QEvent* event) override
    {
        QLabel::changeEvent(event);
        if (event->type() == QEvent::LanguageChange || event->type() == QEvent::FontChange)
            place();
    }

private:
    void place()
    {
        const QWidget* host = parentWidget();
        const int w = qMin(host->width(), sizeHint().width());
        setGeometry((host->width() - w) / 2, host->height() / 2 + 50, w, sizeHint().height());
    }
};
} // namespace

namespace
{
// What the controller does with each notification, from the list's call
// column (NotificationNames.h): observed or not, and the handler, if any.
using Handler = void (ZRCallManagerVC::*)(const ZRCallNote&);
struct CallRoute
{
    const char* name;
    bool observed;
    Handler handler;
};
#define CALL_HANDLER(member) true, &ZRCallManagerVC::member
#define CALL_UNHANDLED true, nullptr
#define CALL_NOT_OBSERVED false, nullptr
#define CONFCLIENT_CALL_ROUTE(id, name, fields, call) CallRoute{notify::k##id, call},
const CallRoute kCallRoutes[] = {CONFCLIENT_CORE_NOTIFICATIONS(CONFCLIENT_CALL_ROUTE)
                                     CONFCLIENT_APP_NOTIFICATIONS(CONFCLIENT_CALL_ROUTE)};
#undef CONFCLIENT_CALL_ROUTE
#undef CALL_NOT_OBSERVED
#undef CALL_UNHANDLED
#undef CALL_HANDLER
} // namespace

const std::vector<std::string>& ZRCallManagerVC::VOIP_Notifications()
{
    static const std::vector<std::string> names = [] {
        std::vector<std::string> observed;
        for (const CallRoute& route : kCallRoutes)
            if (route.observed)
                observed.emplace_back(route.name);
        return observed;
    }();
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
    // The large view outlives the controller a little (with the controller's view).
    if (m_mainRenderWindow)
        m_mainRenderWindow->onSeenChanged = nullptr;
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
    center.addObserver(QLatin1String(notify::kOutCallNotification), this,
                       [this](const ui::Notification& note) { handleOutCallEvents(note.userInfo); });
    center.addObserver(QLatin1String(notify::kTalkBarDidShowNotification), this,
                       [this](const ui::Notification&) { handleTimeLabelBtnShow(); });
    for (const char* name :
         {notify::kDidEnterStableConnectNotification, notify::kDidEnterStableDisConnectNotification})
        center.addObserver(QString::fromLatin1(name), this, [this](const ui::Notification& note) {
            handleAddRemoveDevices(note.name, note.userInfo.value(QStringLiteral("devices")).toMap());
        });
    center.addObserver(QLatin1String(notify::kDidClickWindowCloseBtnNotification), this,
                       [this](const ui::Notification&) { alertCloseNoticeInTalking(); });
    center.addObserver(QLatin1String(notify::kDidLocalMuteVoiceNotification), this,
                       [this](const ui::Notification&) { handleLocalMuteVoiceNotification(); });
    center.addObserver(QLatin1String(notify::kDidLocalUMuteVoiceNotification), this,
                       [this](const ui::Notification&) { handleLocalUMuteVoiceNotification(); });
    center.addObserver(QLatin1String(notify::kSelectShareItem), this,
                       [this](const ui::Notification&) { handleScreemShare(); });
    center.addObserver(QLatin1String(notify::kDidMainWindowBecomeKeyNotification), this,
                       [this](const ui::Notification&) { mainCallWindowBecomeKey(); });
    center.addObserver(QLatin1String(notify::kDidMainWindowMiniaturizeNotification), this,
                       [this](const ui::Notification&) { mainCallWindowWillMinrize(); });
    center.addObserver(QLatin1String(notify::kHideSmallVideoWindowNotification), this,
                       [this](const ui::Notification&) { handleSmallVideoWindowNotification(); });
    center.addObserver(QLatin1String(notify::kDidstopDataShareAndCloseDoubleWin), this,
                       [this](const ui::Notification&) { closeDoubleWindow(); });
    qCInfo(lcCall) << "ZRCallManagerVC AppNotification registed";
}

void ZRCallManagerVC::initData()
{
    m_isRemoteScreenShared = false;
    m_isClickCloseWindowBtn = false;
    m_mainWindowVideoType = ZRLayoutType::Camera;
    if (!m_checkNetWorkTimer)
    {
        // The statistics timer runs only while a talk does.
        m_checkNetWorkTimer = new QTimer(view());
        m_checkNetWorkTimer->setInterval(1000);
        QObject::connect(m_checkNetWorkTimer, &QTimer::timeout, view(), [this] { updateTalkSessionStatistics(); });
    }
    m_listenerForCaptureDevice = std::make_unique<NotificationListenerForCaptureDevice>();
    const auto& watchCaptureDevices = ZR_REQUIRED_CALL_HOOK(hooks(), watchCaptureDevices);
    if (watchCaptureDevices && !m_stopWatchingDevices)
        m_stopWatchingDevices =
            watchCaptureDevices([this](bool connected, const QString& modelId, const QString& name) {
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
    m_mainRenderWindow->onResized = [this] { keepSmallViewInCorner(); };
    m_mainRenderWindow->onSeenChanged = [this] { followIdlePreviewSight(); };
    // Full screen in or out, only while a call is established.
    m_mainRenderWindow->onDoubleClick = []
    {
        if (dataSource().getTalkEstablishedState())
            callHook(ZR_REQUIRED_CALL_HOOK(hooks(), wantFullScreem));
    };
    m_smallRenderWindow->hide();
    m_timeLabel = new QLabel(root);
    m_timeLabel->setObjectName(QStringLiteral("timeLabel"));
    m_timeLabel->setTextFormat(Qt::PlainText);
    AppTheme::setStyles(m_timeLabel,
                        {QStringLiteral("onDarkText"), QStringLiteral("clear"), QStringLiteral("size14")});
    m_timeLabel->hide();
    m_remoteHoldNotice = new CallNotice(root);
    m_remoteHoldNotice->setObjectName(QStringLiteral("remoteHoldNotice"));
    uiText::setText(m_remoteHoldNotice, QStringLiteral("The other party has put the call on hold"));
    m_remoteHoldNotice->hide();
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
    followIdlePreviewSight(true);
}

// ---- dispatch ---------------------------------------------------------------

void ZRCallManagerVC::handleVOIPNotification(const ZRCallNote& note)
{
    // Names and keys only: user info may carry peer text and numbers.
    qCInfo(lcCall).noquote() << "ZRCallManagerVC handleVOIPNotification note" << note.name
                             << QStringList(note.userInfo.keys()).join(QLatin1Char(','));
    for (const auto& [name, observed, handler] : kCallRoutes)
    {
        if (handler != nullptr && note.name == QLatin1String(name))
        {
            // Queued even on the main thread: a handler never runs inside the post.
            QMetaObject::invokeMethod(
                this, [this, handler = handler, note] { (this->*handler)(note); }, Qt::QueuedConnection);
            return;
        }
    }
}
