#include "ZRCallSmallWindow.h"

#include "ColorCatalog.h"
#include "UiText.h"
#include "TalkDataDef.h"
#include "ZRCallBridge.h"
#include "ZRCallManagerDataSource.h"
#include "ZRCallStateManager.h"
#include "ZRButton.h"
#include "ZRCallWindowHooks.h"
#include "ZRTalkSessionData.h"
#include "ui/keyboard_access.h"
#include "ui/dispatch.h"
#include "ui/relational_layout.h"

#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSmallWindow, "confclient.smallcallwindow")

using namespace ZRCallState;

namespace
{
bool isIncomingState(const QString& s)
{
    return s == IncomingState || s == WaitingAnswerState;
}

bool isOutgoingState(const QString& s)
{
    return s == RingbackState || s == OutgoingState;
}

bool isSharingContent()
{
    const ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
    const auto& sharing = ZR_REQUIRED_CALL_HOOK(h, isSharingContent);
    return sharing && sharing();
}
} // namespace

// ---- window controller ----------------------------------------------------------------

ZRCallSmallWindow::ZRCallSmallWindow() = default;

ZRCallSmallWindow::~ZRCallSmallWindow() = default;

QRect ZRCallSmallWindow::frameOnScreen(const QRect& screen)
{
    // 6 from the screen's right edge, 80 above its bottom.
    return QRect(screen.x() + screen.width() - 390, screen.y() + screen.height() - 80 - kHeight, kWidth, kHeight);
}

void ZRCallSmallWindow::updaTitleWithCallState(const QString& state)
{
    if (isIncomingState(state))
        m_title = QStringLiteral(UI_TEXT_KEY("Incoming Call"));
    else if (isOutgoingState(state))
        m_title = QStringLiteral(UI_TEXT_KEY("OutGoing Call"));
    else if (state == OnTalkingState)
        m_title = isSharingContent() ? QStringLiteral(UI_TEXT_KEY("Shareing"))
                                     : QStringLiteral(UI_TEXT_KEY("OnTalking"));
}

void ZRCallSmallWindow::setTitle(const QString& title)
{
    m_title = title;
    if (isWindowLoaded())
        window()->setWindowTitle(title);
}

ZRCustomizableWindow* ZRCallSmallWindow::customerWindow()
{
    return static_cast<ZRCustomizableWindow*>(window());
}

QWidget* ZRCallSmallWindow::loadWindow()
{
    auto* w = new ZRCustomizableWindow;
    w->setObjectName(QStringLiteral("ZRCallSmallWindow"));
    w->setWindowFlag(Qt::WindowStaysOnTopHint);
    w->resize(kWidth, kHeight);
    return w;
}

void ZRCallSmallWindow::windowDidLoad()
{
    ZRCustomizableWindow* w = customerWindow();
    w->setTitlebarHeight(36);
    w->setControlsXOffset(10);
    w->setTitleColor(ColorCommon::colorFromHexString(QStringLiteral("#3a3a3a")));
    w->setCenterControls(true);
    w->setSelfDelegate(this);
    uiText::bind(w, "windowTitle", m_title);
}

void ZRCallSmallWindow::installContentView(QWidget* view)
{
    customerWindow()->setContentView(view);
}

void ZRCallSmallWindow::clickCloseButton()
{
    if (m_delegate)
        m_delegate->smallWindowClose();
}

void ZRCallSmallWindow::clickZoomButton()
{
    if (m_delegate)
        m_delegate->smallWindowClose();
}

// ---- content controller ------------------------------------------------------------------

ZRCallSmallWindowVC::ZRCallSmallWindowVC()
{
    m_schedule = [this](int ms, std::function<void()> fn) { ui::runAfter(ms, this, std::move(fn)); };
}

ZRCallSmallWindowVC::~ZRCallSmallWindowVC() = default;

QWidget* ZRCallSmallWindowVC::loadView()
{
    auto* v = new QWidget;
    v->setObjectName(QStringLiteral("ZRCallSmallWindowVC"));
    return v;
}

void ZRCallSmallWindowVC::viewDidLoad()
{
    view()->setAttribute(Qt::WA_TranslucentBackground);
}

void ZRCallSmallWindowVC::fill(QWidget* content)
{
    content->setParent(view());
    ui::RelationalLayout::pinEdges(content);
    ui::RelationalLayout::of(view())->apply();
    content->show();
}

void ZRCallSmallWindowVC::updateVCWithCallState(const QString& state)
{
    const bool incoming = isIncomingState(state), outgoing = isOutgoingState(state);
    if (incoming || outgoing)
    {
        const ZRTalkSessionData talk(
            ZRCallBridge::shared().getCallData(ZRCallManagerDataSource::getInstance().getCallId()));
        QString name;
        const ZRCallWindowHooks& h = ZRCallWindowHooks::shared();
        const auto& search = ZR_REQUIRED_CALL_HOOK(h, searchContactNameByNumber);
        if (search && !talk.remoteUserName.isEmpty())
            name = search(talk.remoteUserName, talk.onCloudAccount());
        if (name.isEmpty())
            name = talk.remoteDisplayName;
        if (incoming)
        {
            auto* v = new ZRSmallIncomingView(name, talk.remoteUserName);
            v->setDelegate(this);
            m_smallIncomingView = v;
            fill(v);
            // Answer is where a person acts, in the small window as in the large.
            ui::KeyboardAccess::ringWhenFocused(v->anserBtn());
            v->anserBtn()->setFocus(Qt::OtherFocusReason);
        }
        else
        {
            if (m_smallOutGoingView)
                m_smallOutGoingView->deleteLater();
            auto* v = new ZRSmallOutGoingView(name, talk.remoteUserName);
            v->setDelegate(this);
            m_smallOutGoingView = v;
            fill(v);
            v->hangupBtn()->setFocus(Qt::OtherFocusReason);
        }
        return;
    }
    if (state == OnTalkingState)
    {
        if (m_imageLoaderView)
            m_imageLoaderView->deleteLater();
        auto* surface = new ZRLayoutSurfaceView;
        uiText::setAccessibleName(surface, QStringLiteral("Call video"));
        m_imageLoaderView = surface;
        fill(surface);
    }
}

void ZRCallSmallWindowVC::resetToRemoutView()
{
    m_videoType = ZRLayoutType::Remote;
    if (m_imageLoaderView)
        m_imageLoaderView->applyLayout(ZRLayoutType::Remote);
}

void ZRCallSmallWindowVC::resetToShareView()
{
    m_videoType = ZRLayoutType::ShareReceive;
    if (m_imageLoaderView)
        m_imageLoaderView->applyLayout(ZRLayoutType::ShareReceive);
}

void ZRCallSmallWindowVC::resetToView()
{
    if (m_imageLoaderView)
        m_imageLoaderView->applyLayout(m_videoType);
}

void ZRCallSmallWindowVC::cleanImageLoaderView()
{
    if (m_imageLoaderView)
    {
        m_imageLoaderView->applyLayout(ZRLayoutType::None);
        m_imageLoaderView->clearFrame();
    }
}

void ZRCallSmallWindowVC::viewDidAppear()
{
    if (!m_imageLoaderView || m_videoType == ZRLayoutType::None)
        return;
    // Scheduled on this controller: dropped with it.
    QPointer<ZRCallSmallWindowVC> self(this);
    m_schedule(kResetDelayMilliseconds, [self] {
        if (self)
            self->resetToView();
    });
}

void ZRCallSmallWindowVC::smallIncomingViewClose()
{
    if (m_delegate)
        m_delegate->smallWindowVCClose();
}

void ZRCallSmallWindowVC::smallOutGoingViewClose()
{
    if (m_delegate)
        m_delegate->smallWindowVCClose();
}
