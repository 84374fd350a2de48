// The in-call controller's small call window and second screen.
#include "ZRCallManagerVC_p.h"

using namespace zrcallvc;
using namespace ZRCallState;
using ui::Attribute;

namespace
{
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
    vc->setVideoType(ZRLayoutType::Remote);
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
            if (m_mainWindowVideoType == ZRLayoutType::ShareReceive)
                m_smallWindowVC->resetToShareView();
            else
                m_smallWindowVC->resetToRemoutView();
            m_samllCallingWindow->showWindow();
        }
        return;
    }
    if (dataSource().getCallType() != ZRCallType::Video && state != OnTalkingState)
        return;
    buildSmallCallWindow();
}

void ZRCallManagerVC::smallWindowClose()
{
    const auto& isSharingContent = ZR_REQUIRED_CALL_HOOK(hooks(), isSharingContent);
    const bool sharing = isSharingContent && isSharingContent();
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
    callHook(ZR_REQUIRED_CALL_HOOK(hooks(), wantKeyWindows));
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
    if (m_smallWindowVideoType >= ZRLayoutType::Camera &&
        m_smallWindowVideoType <= ZRLayoutType::ShareReceive)
        m_doubleWC->setMyVideotype(m_smallWindowVideoType);
    m_doubleWC->showWindow();
    m_smallRenderWindow->hide();
}

void ZRCallManagerVC::handleSmallVideoWindowNotification()
{
    qCInfo(lcCall) << "ZRCallManagerVC handleSmallVideoWindowNotification CallID:"
                   << dataSource().getCallId();
    if (dataSource().getCallType() != ZRCallType::Video)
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
    if (m_smallWindowVideoType >= ZRLayoutType::Camera &&
        m_smallWindowVideoType <= ZRLayoutType::ShareReceive)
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
