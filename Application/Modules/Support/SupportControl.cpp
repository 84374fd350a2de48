#include "SupportControl.h"

#include "ColorCatalog.h"

#include "SupportBridge.h"
#include "SupportSuspendingWindowController.h"

#include <QApplication>
#include <QLoggingCategory>
#include <QPainter>

#include <unistd.h>

Q_LOGGING_CATEGORY(lcShare, "confclient.share.control")

SupportView::SupportView()
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus)
{
    setObjectName(QStringLiteral("SupportWindowController"));
    setAttribute(Qt::WA_ShowWithoutActivating);
}

void SupportView::setRingFrame(const QRect& frame)
{
    setGeometry(frame);
    // Only the ring shows and takes part in the screen: the window inside
    // stays visible and clickable, with or without a compositor.
    QRegion ring(0, 0, frame.width(), frame.height());
    ring -= QRegion(3, 3, std::max(0, frame.width() - 6), std::max(0, frame.height() - 6));
    setMask(ring);
    update();
}

void SupportView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), ColorCatalog::supportGreenColor());
}

SupportWindowController::SupportWindowController() : m_view(new SupportView) {}

SupportWindowController::~SupportWindowController()
{
    delete m_view.data();
}

SupportControl& SupportControl::getInstance()
{
    static SupportControl* control = new SupportControl; // lives as long as the process
    return *control;
}

SupportControl::~SupportControl() = default;

void SupportControl::setBaseModel(const std::shared_ptr<Support_BaseModel>& model)
{
    if (!model)
        return;
    if (!m_topBar)
    {
        qCInfo(lcShare) << "(setBaseModel) 辅流 添加顶部工具条";
        m_topBar = std::make_unique<SupportSuspendingWindowController>();
        m_topBar->showWindow();
    }
    model->isSelect = true;
    if (auto window = std::dynamic_pointer_cast<ApplicationModel>(model))
        setSupportModel(window);
    else
        m_fullScreenModel = std::dynamic_pointer_cast<Support_FullScreenModel>(model);
}

void SupportControl::setSupportModel(const std::shared_ptr<ApplicationModel>& model)
{
    m_supportModel = model;
    registerAndBeginListeningMove();
}

void SupportControl::registerAndBeginListeningMove()
{
    qCInfo(lcShare) << "(registerAndBeginListeningMove) 辅流 添加AXObserverControl类";
    m_observerControl = std::make_unique<AXObserverControl>();
    m_observerControl->setDelegate(this);
    m_observerControl->registerForAppSwitchNotificationFor(m_supportModel->application, m_supportModel);
    m_runLoopInterval = kFastInterval;
    openRunLoop();
}

void SupportControl::openRunLoop()
{
    qCInfo(lcShare) << "(openRunLoop) 辅流 开启窗口监听";
    QPointer<SupportControl> weak(this);
    isRunLoopTimer = ZRTimer::scheduledTimerWithTimeInterval(
        m_runLoopInterval,
        [weak](ZRPlatformTimer*)
        {
            if (weak)
                weak->runloopOnce();
        },
        QVariant(), true);
}

void SupportControl::resetRunLoop()
{
    beforeActivity = false;
    if (isRunLoopTimer)
        isRunLoopTimer->invalidate();
    isRunLoopTimer.reset();
    openRunLoop();
}

void SupportControl::runloopOnce()
{
    if (!m_supportModel)
        return;
    if (isActivity())
    {
        if (m_runLoopInterval == kSlowInterval)
        {
            m_runLoopInterval = kFastInterval;
            resetRunLoop();
            return;
        }
        if (!beforeActivity)
            m_supportModel->isChangeBound = ApplicationModel::kBoundToDraw; // just came to the front
        beforeActivity = true;
        listeningBound();
        return;
    }
    if (m_runLoopInterval == kFastInterval)
    {
        m_runLoopInterval = kSlowInterval;
        resetRunLoop();
        return;
    }
    beforeActivity = false;
    if (m_observerControl && !m_observerControl->isExist())
    {
        exitSupport(); // the window was closed
        return;
    }
    // Covered by another window: its picture is still sent as it is, so it
    // is left where the user put it; only the outline goes away until the
    // window is in front again.
    m_supportModel->isChangeBound = ApplicationModel::kBoundHidden;
    closeHighlight();
}

void SupportControl::closeHighlight()
{
    m_supportWC.reset();
}

void SupportControl::listeningBound()
{
    const QRect bound = m_supportModel->bound();
    if (!bound.isEmpty())
        m_rectBound = bound;
    switch (m_supportModel->isChangeBound)
    {
    case ApplicationModel::kBoundHidden:
        closeHighlight();
        break;
    case ApplicationModel::kBoundToDraw:
        closeHighlight();
        m_supportWC = std::make_unique<SupportWindowController>();
        m_supportWC->window()->setRingFrame(m_rectBound);
        m_supportWC->window()->show();
        m_supportModel->isChangeBound = ApplicationModel::kBoundDrawn;
        break;
    default:
        break;
    }
}

bool SupportControl::isActivity()
{
    return m_supportModel && isActivityWithWindowID(m_supportModel->windowID);
}

bool SupportControl::isActivityWithWindowID(quint32 windowNumber)
{
    const std::optional<std::vector<SupportWindowInfo>> above =
        SupportWindowServer::shared().windowsAbove(windowNumber);
    if (!above)
        return false; // not on screen
    for (const SupportWindowInfo& info : *above)
        if (isListableWindow(info))
            return false;
    return true;
}

bool SupportControl::isExistWithWindowID(quint32 windowNumber)
{
    return SupportWindowServer::shared().window(windowNumber).has_value();
}

std::vector<std::shared_ptr<Support_BaseModel>> SupportControl::getAllList()
{
    std::vector<std::shared_ptr<Support_BaseModel>> out;
    const size_t screens = SupportWindowServer::shared().screens().size();
    for (size_t i = 0; i < screens; ++i)
        out.push_back(Support_FullScreenModel::initWithTag(static_cast<int>(i)));
    for (auto& window : getOtherApps(false))
        out.push_back(window);
    return out;
}

std::vector<std::shared_ptr<ApplicationModel>> SupportControl::getOtherApps(bool includeSelf)
{
    std::vector<std::shared_ptr<ApplicationModel>> out;
    numberDic.clear();
    const qint32 self = static_cast<qint32>(getpid());
    for (const SupportWindowInfo& info : SupportWindowServer::shared().onScreenWindows())
    {
        if (!isListableWindow(info))
            continue;
        // A window belongs to the process that owns it (_NET_WM_PID): never
        // to an application guessed from a name.
        if (!includeSelf && info.ownerPid == self)
            continue;
        auto model = std::make_shared<ApplicationModel>();
        model->application = SupportApplication{info.ownerPid, info.ownerName};
        model->windowName = info.name;
        model->setInfo(info);
        const QString key = QString::number(info.ownerPid);
        auto it = numberDic.find(key);
        const int number = it == numberDic.end() ? 0 : it->second + 1;
        numberDic[key] = number;
        model->listNumber = number;
        if (m_supportModel && m_supportModel->windowID == model->windowID)
            m_supportModel->listNumber = number;
        out.push_back(std::move(model));
    }
    return out;
}

void SupportControl::close()
{
    qCInfo(lcShare) << "(close) 关闭当前辅流";
    if (isRunLoopTimer)
        isRunLoopTimer->invalidate();
    isRunLoopTimer.reset();
    if (m_supportModel)
    {
        m_supportModel->isSelect = false;
        m_supportModel.reset();
    }
    closeHighlight();
    m_observerControl.reset();
    if (m_fullScreenModel)
    {
        m_fullScreenModel->isSelect = false;
        m_fullScreenModel.reset();
    }
}

void SupportControl::exitSupport()
{
    close();
    m_topBar.reset();
    SupportBridge::shared().stopDataShare();
    if (m_delegate)
        m_delegate->exitSupportShared();
}

void SupportControl::applicationIsTerminated()
{
    qCInfo(lcShare) << "applicationIsTerminated";
    // The observer that reports this is dropped by the share's end: finish
    // the report first.
    AXObserverControl* reporter = m_observerControl.get();
    QMetaObject::invokeMethod(
        this,
        [this, reporter]
        {
            if (m_observerControl.get() == reporter && reporter != nullptr)
                exitSupport();
        },
        Qt::QueuedConnection);
}
