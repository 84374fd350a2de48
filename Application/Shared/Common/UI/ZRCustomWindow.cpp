#include "ZRCustomWindow.h"

#include "AppLanguageManager.h"
#include "NotificationNames.h"
#include "UiText.h"
#include "ZRTitlebarView.h"

#include <ui/notification_center.h>

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

const char* const kDidClickWindowCloseBtnNotification = notify::kDidClickWindowCloseBtnNotification;
const char* const kDidMainWindowBecomeKeyNotification = notify::kDidMainWindowBecomeKeyNotification;

namespace
{
// The window's own buttons: flat glyphs drawn here, grey at rest, darker in
// the rollover, a light disc while pressed.
QPixmap buttonImage(ZRWindowButtonKind kind, const QColor& glyph, const QColor& disc)
{
    const int s = ZRCustomWindow::kWindowButtonSize;
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    QPixmap pm(QSize(s, s) * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    if (disc.isValid())
    {
        p.setPen(Qt::NoPen);
        p.setBrush(disc);
        p.drawEllipse(QRectF(0.5, 0.5, s - 1, s - 1));
    }
    p.setPen(QPen(glyph, 1.4, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    const QRectF g(4.5, 4.5, s - 9, s - 9);
    switch (kind)
    {
    case ZRWindowButtonKind::Close:
        p.drawLine(g.topLeft(), g.bottomRight());
        p.drawLine(g.topRight(), g.bottomLeft());
        break;
    case ZRWindowButtonKind::Minimize:
        p.drawLine(QPointF(g.left(), g.center().y()), QPointF(g.right(), g.center().y()));
        break;
    case ZRWindowButtonKind::Zoom:
        p.drawRect(g);
        break;
    case ZRWindowButtonKind::FullScreen: // two corner arrows
        p.drawPolyline(QPolygonF({QPointF(g.left(), g.top() + 3), g.topLeft(), QPointF(g.left() + 3, g.top())}));
        p.drawPolyline(
            QPolygonF({QPointF(g.right(), g.bottom() - 3), g.bottomRight(), QPointF(g.right() - 3, g.bottom())}));
        break;
    }
    return pm;
}

const char* buttonName(ZRWindowButtonKind kind)
{
    static const char* const names[] = {UI_TEXT_KEY("Close"), UI_TEXT_KEY("Minimize"),
                                        UI_TEXT_KEY("Full Screen"), UI_TEXT_KEY("Full Screen")};
    return names[size_t(kind)];
}

QSizeF sizeOf(const QWidget* w)
{
    return QSizeF(w->size());
}

// The bottom-right grip: a live resize that keeps the window's aspect ratio.
class ResizeGrip : public QWidget
{
public:
    explicit ResizeGrip(ZRCustomWindow* window) : QWidget(window), m_window(window)
    {
        setObjectName(QStringLiteral("resizeGrip"));
        setCursor(Qt::SizeFDiagCursor);
        resize(14, 14);
        uiText::setAccessibleName(this, QStringLiteral("Resize"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setPen(QPen(QColor(0, 0, 0, 70), 1));
        for (int i = 4; i < width(); i += 4)
            p.drawLine(QPoint(width() - 1, i), QPoint(i, height() - 1));
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        m_start = e->globalPosition();
        m_startSize = m_window->size();
        m_window->windowWillStartLiveResize();
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (!(e->buttons() & Qt::LeftButton))
            return;
        const QPointF d = e->globalPosition() - m_start;
        const QSize proposed(int(m_startSize.width() + d.x()), int(m_startSize.height() + d.y()));
        m_window->resize(m_window->windowWillResize(proposed));
    }
    void mouseReleaseEvent(QMouseEvent*) override { m_window->windowDidEndLiveResize(); }

private:
    ZRCustomWindow* m_window;
    QPointF m_start;
    QSize m_startSize;
};
} // namespace

// ---- container ------------------------------------------------------------------

ZRMovableByBackgroundContainerView::ZRMovableByBackgroundContainerView(QWidget* parent) : QWidget(parent) {}

void ZRMovableByBackgroundContainerView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return QWidget::mousePressEvent(event);
    m_pressed = true;
    m_systemMove = false;
    m_drag.emplace(event->globalPosition(), QPointF(window()->pos()), m_threshold);
}

void ZRMovableByBackgroundContainerView::mouseMoveEvent(QMouseEvent* event)
{
    if (!m_pressed || !(event->buttons() & Qt::LeftButton) || window()->isFullScreen())
        return;
    // The window manager moves the window where it can; otherwise the window
    // follows the pointer once the offsets reach the threshold.
    if (!m_systemMove && window()->windowHandle() && window()->windowHandle()->startSystemMove())
    {
        m_systemMove = true;
        m_pressed = false;
        return;
    }
    if (m_drag)
        if (const auto origin = m_drag->moveTo(event->globalPosition()))
            window()->move(origin->toPoint());
}

void ZRMovableByBackgroundContainerView::mouseReleaseEvent(QMouseEvent*)
{
    m_pressed = false;
    m_drag.reset();
}

void ZRMovableByBackgroundContainerView::mouseDoubleClickEvent(QMouseEvent* event)
{
    event->ignore(); // on to the window
}

// ---- window -------------------------------------------------------------------------

ZRCustomWindow::ZRCustomWindow(QWidget* parent) : QWidget(parent, Qt::Window | Qt::FramelessWindowHint)
{
    setAttribute(Qt::WA_TranslucentBackground, false);
    setMinimumSize(int(frameGeometry::kMinimumWidth), int(frameGeometry::kMinimumHeight));
    m_titleBarContainer = new ZRMovableByBackgroundContainerView(this);
    m_titleBarView = new ZRTitlebarView(m_titleBarContainer);
    m_bottomBarContainer = new ZRMovableByBackgroundContainerView(this);
    m_bottomBarView = new ZRBottomBarView(m_bottomBarContainer);
    m_contentView = new QWidget(this);
    m_sizeGrip = new ResizeGrip(this);
    makeStandardButtons();
    m_lastState = windowState();
    m_titleBarView->syncSubviews();
    layoutTrafficLightsAndContent();
    // The bars look active only while the application is.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this] { updateBars(); });
}

ZRCustomWindow::~ZRCustomWindow() = default;

void ZRCustomWindow::makeStandardButtons()
{
    const QColor grey(0x6a, 0x6a, 0x6a), dark(0x22, 0x22, 0x22), faded(0xb2, 0xb2, 0xb2);
    for (const ZRWindowButtonKind kind : {ZRWindowButtonKind::Close, ZRWindowButtonKind::Minimize,
                                          ZRWindowButtonKind::Zoom, ZRWindowButtonKind::FullScreen})
    {
        auto* b = new ZRWindowButton(QSize(kWindowButtonSize, kWindowButtonSize), QString(), this);
        b->setActiveImage(buttonImage(kind, grey, {}));
        b->setActiveNotKeyWindowImage(buttonImage(kind, faded, {}));
        b->setInactiveImage(buttonImage(kind, faded, {}));
        b->setRolloverImage(buttonImage(kind, dark, {}));
        b->setPressedImage(buttonImage(kind, dark, QColor(0, 0, 0, 40)));
        uiText::setAccessibleName(b, QString::fromLatin1(buttonName(kind)));
        uiText::setToolTip(b, QString::fromLatin1(buttonName(kind)));
        b->updateImage();
        m_standard[size_t(kind)] = b;
    }
    connect(standard(ZRWindowButtonKind::Close), &QAbstractButton::clicked, this,
            &ZRCustomWindow::closeWindow);
    connect(standard(ZRWindowButtonKind::Minimize), &QAbstractButton::clicked, this,
            &ZRCustomWindow::performMiniaturize);
    connect(standard(ZRWindowButtonKind::Zoom), &QAbstractButton::clicked, this,
            &ZRCustomWindow::toggleFullScreen);
    connect(standard(ZRWindowButtonKind::FullScreen), &QAbstractButton::clicked, this,
            &ZRCustomWindow::toggleFullScreen);
}

void ZRCustomWindow::replaceButton(QPointer<ZRWindowButton>& slot, ZRWindowButton* button,
                                   ZRWindowButtonKind kind)
{
    if (slot == button)
        return;
    if (slot)
    {
        slot->setParent(nullptr);
        slot->deleteLater();
    }
    slot = button;
    if (!button)
        return;
    button->setParent(this);
    button->move(standard(kind)->pos());
    if (button->accessibleName().isEmpty())
        uiText::setAccessibleName(button, QString::fromLatin1(buttonName(kind)));
    switch (kind)
    {
    case ZRWindowButtonKind::Close:
        connect(button, &QAbstractButton::clicked, this, [this] { checkPerformClose(); });
        break;
    case ZRWindowButtonKind::Minimize:
        connect(button, &QAbstractButton::clicked, this, &ZRCustomWindow::performMiniaturize);
        break;
    case ZRWindowButtonKind::Zoom:
        connect(button, &QAbstractButton::clicked, this, &ZRCustomWindow::performZoom);
        break;
    case ZRWindowButtonKind::FullScreen:
        connect(button, &QAbstractButton::clicked, this, &ZRCustomWindow::toggleFullScreen);
        break;
    }
    button->show();
}

static ZRWindowButton* toLayout(ZRWindowButton* standard, ZRWindowButton* custom)
{
    if (custom)
    {
        standard->hide();
        return custom;
    }
    return standard;
}

ZRWindowButton* ZRCustomWindow::closeButtonToLayout() const
{
    return toLayout(standard(ZRWindowButtonKind::Close), m_closeButton);
}
ZRWindowButton* ZRCustomWindow::minimizeButtonToLayout() const
{
    return toLayout(standard(ZRWindowButtonKind::Minimize), m_minimizeButton);
}
ZRWindowButton* ZRCustomWindow::zoomButtonToLayout() const
{
    return toLayout(standard(ZRWindowButtonKind::Zoom), m_zoomButton);
}
ZRWindowButton* ZRCustomWindow::fullScreenButtonToLayout() const
{
    // The window's own zoom button enters full screen, as on current desktops;
    // a separate full-screen button exists only when one is installed.
    standard(ZRWindowButtonKind::FullScreen)->hide();
    return m_fullScreenButton;
}

QGradientStops ZRCustomWindow::defaultTitleBarGradient(bool active)
{
    auto grey = [](int v) { return QColor(v, v, v); };
    if (active)
        return {{0, grey(180)}, {0.25, grey(195)}, {0.5, grey(210)}, {1, grey(235)}};
    return {{0, grey(225)}, {1, grey(250)}};
}

QGradientStops ZRCustomWindow::defaultBottomBarGradient(bool active)
{
    auto grey = [](int v) { return QColor(v, v, v); };
    if (active)
        return {{0, grey(180)}, {1, grey(210)}};
    return {{0, grey(225)}, {1, grey(235)}};
}

QColor ZRCustomWindow::defaultBaselineSeparatorColor(bool active)
{
    return active ? QColor(104, 104, 104) : QColor(167, 167, 167);
}

QColor ZRCustomWindow::defaultTitleTextColor(bool active)
{
    return active ? QColor(56, 56, 56) : QColor(56, 56, 56, 128);
}

bool ZRCustomWindow::drawnAsActive() const
{
    return isActiveWindow() && QGuiApplication::applicationState() == Qt::ApplicationActive;
}

// ---- properties ------------------------------------------------------------------

#define CONFCLIENT_RELAYOUT_SETTER(Name, member)                                                             \
    void ZRCustomWindow::Name(bool v)                                                                        \
    {                                                                                                        \
        if (member == v)                                                                                     \
            return;                                                                                          \
        member = v;                                                                                          \
        layoutTrafficLightsAndContent();                                                                     \
        m_titleBarView->update();                                                                            \
    }
CONFCLIENT_RELAYOUT_SETTER(setCenterFullScreenButton, m_centerFullScreenButton)
CONFCLIENT_RELAYOUT_SETTER(setCenterTrafficLightButtons, m_centerTrafficLightButtons)
CONFCLIENT_RELAYOUT_SETTER(setVerticalTrafficLightButtons, m_verticalTrafficLightButtons)
CONFCLIENT_RELAYOUT_SETTER(setVerticallyCenterTitle, m_verticallyCenterTitle)
CONFCLIENT_RELAYOUT_SETTER(setShowsTitle, m_showsTitle)
CONFCLIENT_RELAYOUT_SETTER(setShowsBaselineSeparator, m_showsBaselineSeparator)
#undef CONFCLIENT_RELAYOUT_SETTER

void ZRCustomWindow::setShowsBottomBarSeparator(bool v)
{
    if (m_showsBottomBarSeparator == v)
        return;
    m_showsBottomBarSeparator = v;
    m_bottomBarView->update();
}

void ZRCustomWindow::setTitleBarHeight(double h, bool adjust)
{
    if (h == m_titleBarHeight)
        return;
    const double d = h - m_titleBarHeight;
    m_cachedTitleBarHeight = m_titleBarHeight = h;
    if (adjust)
    {
        // Qt's y grows downwards: the top edge stays, the window grows by d.
        const QRect g = geometry();
        resize(g.width(), g.height() + int(d));
    }
    layoutTrafficLightsAndContent();
    m_titleBarView->update();
}

void ZRCustomWindow::setBottomBarHeight(double h)
{
    if (h == m_bottomBarHeight)
        return;
    m_bottomBarHeight = h;
    layoutTrafficLightsAndContent();
}

void ZRCustomWindow::setFullScreenButtonRightMargin(double m)
{
    if (m_setFullScreenButtonRightMargin && m == m_fullScreenButtonRightMargin)
        return;
    m_setFullScreenButtonRightMargin = true;
    m_fullScreenButtonRightMargin = m;
    layoutTrafficLightsAndContent();
    m_titleBarView->update();
}

void ZRCustomWindow::setTrafficLightButtonsLeftMargin(double m)
{
    if (m == m_trafficLightButtonsLeftMargin)
        return;
    m_trafficLightButtonsLeftMargin = m;
    layoutTrafficLightsAndContent();
    m_titleBarView->update();
}

void ZRCustomWindow::setTrafficLightSeparation(double s)
{
    if (s == m_trafficLightSeparation)
        return;
    m_trafficLightSeparation = s;
    layoutTrafficLightsAndContent();
}

double ZRCustomWindow::mouseDragDetectionThreshold() const
{
    return m_titleBarContainer->mouseDragDetectionThreshold();
}

void ZRCustomWindow::setMouseDragDetectionThreshold(double t)
{
    m_titleBarContainer->setMouseDragDetectionThreshold(t);
}

void ZRCustomWindow::setContentView(QWidget* view)
{
    if (!view || view == m_contentView)
        return;
    if (m_contentView)
        m_contentView->deleteLater();
    m_contentView = view;
    view->setParent(this);
    view->show();
    layoutTrafficLightsAndContent();
}

// ---- layout ----------------------------------------------------------------------

void ZRCustomWindow::layoutTrafficLightsAndContent()
{
    using namespace frameGeometry;
    const QSizeF win = size();
    const double H = win.height();
    const QRectF T = titleBarContainerUp(win, m_titleBarHeight);
    m_titleBarContainer->setGeometry(windowRect(T, H).toRect());
    m_titleBarView->setGeometry(m_titleBarContainer->rect());
    m_bottomBarContainer->setGeometry(windowRect(bottomBarContainerUp(win, m_bottomBarHeight), H).toRect());
    m_bottomBarView->setGeometry(m_bottomBarContainer->rect());
    m_titleBarContainer->setVisible(m_titleBarHeight > 0);
    m_bottomBarContainer->setVisible(m_bottomBarHeight > 0);

    ZRWindowButton* C = closeButtonToLayout();
    ZRWindowButton* M = minimizeButtonToLayout();
    ZRWindowButton* Z = zoomButtonToLayout();
    if (!isFullScreen())
    {
        ButtonLayout layout;
        layout.leftMargin = m_trafficLightButtonsLeftMargin;
        layout.topMargin = m_trafficLightButtonsTopMargin;
        layout.separation = m_trafficLightSeparation;
        layout.center = m_centerTrafficLightButtons;
        layout.vertical = m_verticalTrafficLightButtons;
        const auto frames = trafficLightFrames(T, {sizeOf(C), sizeOf(M), sizeOf(Z)}, layout);
        ZRWindowButton* buttons[3] = {C, M, Z};
        for (int i = 0; i < 3; ++i)
        {
            buttons[i]->setGeometry(windowRect(frames[size_t(i)], H).toRect());
            buttons[i]->raise();
        }
    }
    ZRWindowButton* F = fullScreenButtonToLayout();
    if (F && !m_setFullScreenButtonRightMargin)
    {
        // Captured once from where the button stands now.
        m_setFullScreenButtonRightMargin = true;
        m_fullScreenButtonRightMargin = std::max(0.0, T.width() - (F->x() + F->width()));
    }
    if (F)
    {
        F->setGeometry(windowRect(fullScreenButtonFrame(T, sizeOf(F), m_fullScreenButtonRightMargin,
                                                        m_fullScreenButtonTopMargin, m_centerFullScreenButton),
                                  H)
                           .toRect());
        F->raise();
    }

    if (m_contentView)
    {
        const double title = isFullScreen() && m_hideTitleBarInFullScreen ? 0 : m_titleBarHeight;
        const QRect content = contentFrame(win, title, m_bottomBarHeight).toRect();
        if (m_contentView->geometry() != content)
            m_contentView->setGeometry(content);
    }
    m_sizeGrip->move(width() - m_sizeGrip->width(), height() - m_sizeGrip->height());
    m_sizeGrip->setVisible(!isFullScreen() && !isMaximized());
    m_sizeGrip->raise();
}

void ZRCustomWindow::resizeEvent(QResizeEvent*)
{
    layoutTrafficLightsAndContent();
}

// ---- behaviours -----------------------------------------------------------------

void ZRCustomWindow::postNotification(const char* name)
{
    ui::NotificationCenter::defaultCenter().post(QString::fromLatin1(name));
}

void ZRCustomWindow::closeWindow()
{
    if (m_allColoseWindows)
    {
        // The program keeps running: its windows go to the task bar.
        for (QWidget* w : QApplication::topLevelWidgets())
            if (w->isVisible())
                w->showMinimized();
        return;
    }
    postNotification(kDidClickWindowCloseBtnNotification);
}

bool ZRCustomWindow::checkPerformClose()
{
    if (m_allColoseWindows)
        return close();
    postNotification(kDidClickWindowCloseBtnNotification);
    return false;
}

void ZRCustomWindow::closeEvent(QCloseEvent* event)
{
    // A close asked by the window manager (or a close verb) while a call runs
    // only asks the call screens.
    if (!m_allColoseWindows)
    {
        postNotification(kDidClickWindowCloseBtnNotification);
        event->ignore();
        return;
    }
    event->accept();
}

void ZRCustomWindow::performMiniaturize()
{
    showMinimized(); // the state change tells the data source
}

void ZRCustomWindow::performZoom()
{
    handleDoubleClick();
}

void ZRCustomWindow::toggleFullScreen()
{
    if (isFullScreen())
        showNormal();
    else
        showFullScreen();
}

void ZRCustomWindow::handleDoubleClick()
{
    QScreen* s = screen() ? screen() : QGuiApplication::primaryScreen();
    if (!s)
        return;
    const QRectF target = frameGeometry::doubleClickFrame(QRectF(geometry()), QRectF(s->geometry()),
                                                          QSizeF(minimumSize()));
    setGeometry(target.toRect());
}

QSize ZRCustomWindow::windowWillResize(const QSize& proposed)
{
    return frameGeometry::liveResize(QSizeF(size()), QSizeF(proposed), m_changeSizeType, isFullScreen()).toSize();
}

void ZRCustomWindow::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        handleDoubleClick();
    event->accept();
}

void ZRCustomWindow::keyPressEvent(QKeyEvent* event)
{
    // Full screen hides the window buttons: Escape is the way back.
    if (event->key() == Qt::Key_Escape && isFullScreen())
    {
        showNormal();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ZRCustomWindow::mousePressEvent(QMouseEvent* event)
{
    event->accept(); // every other press that reaches the window ends here
}

void ZRCustomWindow::changeEvent(QEvent* event)
{
    switch (event->type())
    {
    case QEvent::ActivationChange:
        updateBars();
        layoutTrafficLightsAndContent();
        if (isActiveWindow())
            postNotification(kDidMainWindowBecomeKeyNotification);
        break;
    case QEvent::WindowStateChange:
    {
        const Qt::WindowStates now = windowState();
        const bool wasFull = m_lastState & Qt::WindowFullScreen, isFull = now & Qt::WindowFullScreen;
        if (isFull != wasFull)
        {
            if (m_hideTitleBarInFullScreen)
                m_titleBarHeight = isFull ? 0 : m_cachedTitleBarHeight;
            if (onEnterFullScreen)
                onEnterFullScreen(isFull);
        }
        if ((now & Qt::WindowMinimized) && !(m_lastState & Qt::WindowMinimized) && onWillMiniaturize)
            onWillMiniaturize();
        m_lastState = now;
        m_titleBarView->syncSubviews();
        layoutTrafficLightsAndContent();
        updateBars();
        break;
    }
    case QEvent::WindowTitleChange:
        m_titleBarView->update();
        break;
    default:
        break;
    }
    QWidget::changeEvent(event);
}

void ZRCustomWindow::updateBars()
{
    const bool active = drawnAsActive();
    for (QObject* child : m_titleBarView->children())
        if (auto* control = qobject_cast<QAbstractButton*>(child))
            control->setEnabled(active);
    m_titleBarView->update();
    m_bottomBarView->update();
}
