#include "SupportPromptManager.h"

#include "LoginAnimation.h"
#include "SupportWindowServer.h"

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

Q_LOGGING_CATEGORY(lcSharePrompt, "confclient.share.prompt")

namespace
{
// The fade direction, shared by every prompt for the life of the process.
bool g_fadeIn = false;
} // namespace

SupportPromptView::SupportPromptView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    QPointer<SupportPromptView> weak(this);
    m_timer = ZRTimer::scheduledTimerWithTimeInterval(
        kBlinkSeconds,
        [weak](ZRPlatformTimer*)
        {
            if (weak)
                weak->beginAction();
        },
        QVariant(), true);
    m_timer->fire();
}

SupportPromptView::~SupportPromptView()
{
    if (m_timer)
        m_timer->invalidate();
    if (m_animation)
        m_animation->stopAnimation();
}

void SupportPromptView::beginAction()
{
    g_fadeIn = !g_fadeIn;
    const bool fadeIn = g_fadeIn;
    QPointer<SupportPromptView> weak(this);
    if (m_animation)
        m_animation->stopAnimation();
    m_animation = LoginAnimation::animationWithDuration(
        1.0f, LoginAnimation::kCurveEaseInOut,
        [weak, fadeIn](float p)
        {
            if (!weak)
                return;
            weak->m_alpha = fadeIn ? p : 1.0 - p;
            weak->update();
        },
        [](bool) {});
}

void SupportPromptView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setOpacity(m_alpha);
    QPen pen{QColor(Qt::yellow)};
    pen.setWidthF(3);
    painter.setPen(pen);
    const QRectF b = rect();
    painter.drawRect(b.adjusted(2, 2, -2, -2));
}

SupportPromptWindowController::SupportPromptWindowController()
{
    // Above the share bar and the picker; clicks reach what lies below.
    m_window = new QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                                        Qt::X11BypassWindowManagerHint | Qt::WindowTransparentForInput |
                                        Qt::WindowDoesNotAcceptFocus);
    m_window->setObjectName(QStringLiteral("SupportPromptWindowController"));
    m_window->setAttribute(Qt::WA_TranslucentBackground);
    m_window->setAttribute(Qt::WA_ShowWithoutActivating);
    m_view = new SupportPromptView(m_window);
}

SupportPromptWindowController::~SupportPromptWindowController()
{
    if (m_view && m_view->timer())
        m_view->timer()->invalidate();
    delete m_window.data();
}

SupportPromptManager& SupportPromptManager::getInstance()
{
    // Lives as long as the process: a prompt shown at the end goes with it.
    static SupportPromptManager* manager = new SupportPromptManager;
    return *manager;
}

void SupportPromptManager::updatePromptWindowController(bool show, int tag)
{
    if (!show)
    {
        m_promptWC.reset();
        return;
    }
    if (m_promptWC)
        return;
    const std::vector<SupportScreenInfo> screens = SupportWindowServer::shared().screens();
    QRect frame;
    if (!screens.empty())
        frame = screens[tag >= 0 && static_cast<size_t>(tag) < screens.size() ? static_cast<size_t>(tag) : 0]
                    .frame;
    else if (QGuiApplication::primaryScreen())
        frame = QGuiApplication::primaryScreen()->geometry();
    if (frame.isEmpty())
        return;
    m_promptWC = std::make_unique<SupportPromptWindowController>();
    m_promptWC->window()->setGeometry(frame);
    m_promptWC->contentView()->setGeometry(0, 0, frame.width(), frame.height());
    m_promptWC->window()->show();
    // Without a compositor the window is opaque: only the frame's outline is kept.
    QRegion ring(0, 0, frame.width(), frame.height());
    ring -= QRegion(5, 5, frame.width() - 10, frame.height() - 10);
    m_promptWC->window()->setMask(ring);
    qCDebug(lcSharePrompt) << "update";
}
