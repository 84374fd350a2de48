#include "ZRAlertView.h"

#include "ColorCatalog.h"
#include "FontCatalog.h"
#include "LoginAnimation.h"
#include "AppLanguageManager.h"
#include "ViewHelpers.h"
#include "ZRCustomWindow.h"
#include "NotificationNames.h"

#include <ui/announcer.h>
#include <ui/dialog_keys.h>
#include <ui/event_monitor.h>
#include <ui/notification_center.h>

#include <QApplication>
#include <QMouseEvent>
#include <QPainter>

#include <cmath>

namespace
{
// The close spot: a small grey cross.
class AlertCloseSpot : public QAbstractButton
{
public:
    explicit AlertCloseSpot(QWidget* parent) : QAbstractButton(parent)
    {
        setAccessibleName(_getLocalizeSting(QStringLiteral("Close")));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::NoFocus);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(underMouse() ? ColorCatalog::closeCrossHoverColor() : ColorCatalog::closeCrossColor(),
                      1.4, Qt::SolidLine, Qt::RoundCap));
        const QRectF r = QRectF(rect()).adjusted(3, 3, -3, -3);
        p.drawLine(r.topLeft(), r.bottomRight());
        p.drawLine(r.topRight(), r.bottomLeft());
    }
};

// The mask layer: black at half alpha; it takes no mouse events itself (the
// event filter decides what passes).
class AlertMask : public QWidget
{
public:
    explicit AlertMask(QWidget* parent) : QWidget(parent)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setObjectName(QStringLiteral("alertMask"));
    }

protected:
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), ColorCatalog::maskViewBgColor()); }
};

QRect frameInWindow(const QWidget* w)
{
    return w ? QRect(w->mapTo(w->window(), QPoint(0, 0)), w->size()) : QRect();
}

// The scale of the box's entrance: 0.01, 1.1, 0.9, 1.0 at even steps.
double entranceScale(float p)
{
    static const double keys[] = {0.01, 1.1, 0.9, 1.0};
    const double at = std::clamp(double(p), 0.0, 1.0) * 3;
    const int i = std::min(2, int(at));
    return keys[i] + (keys[i + 1] - keys[i]) * (at - i);
}
} // namespace

ZRAlertButton::ZRAlertButton(const QString& title, const QColor& normal, const QColor& stay, const QColor& pressed,
                             QWidget* parent)
    : QAbstractButton(parent), m_normal(normal), m_stay(stay), m_pressed(pressed)
{
    setText(title);
    setAccessibleName(title);
    setFont(FontCatalog::thinFontWithSize(13));
    setAttribute(Qt::WA_Hover);
    setCursor(Qt::PointingHandCursor);
}

QColor ZRAlertButton::currentFill() const
{
    return isDown() ? m_pressed : underMouse() ? m_stay : m_normal;
}

void ZRAlertButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(currentFill());
    p.drawRoundedRect(QRectF(rect()), 4, 4);
    p.setPen(Qt::white);
    p.drawText(rect(), Qt::AlignCenter, text());
}

ZRAlertView::ZRAlertView(const QString& message, QWidget* parent) : ZRBGView(parent)
{
    m_panel = new ZRBGView(this);
    m_closeSpot = new AlertCloseSpot(m_panel);
    connect(m_closeSpot, &QAbstractButton::clicked, this, &ZRAlertView::dismiss);
    m_label = new QLabel(m_panel);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setWordWrap(true);
    m_label->setAlignment(Qt::AlignCenter);
    m_label->setFont(FontCatalog::thinFontWithSize(16));
    QPalette pal = m_label->palette();
    pal.setColor(QPalette::WindowText, ColorCatalog::blackTextColorZR());
    m_label->setPalette(pal);
    m_label->setText(message);
    m_label->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_closeSpot->raise(); // above the message

    // One line of the font's height, or as many as the message's width needs
    // at 230 points per line.
    const QFontMetricsF fm(m_label->font());
    const double w = fm.horizontalAdvance(message);
    const double h = std::ceil(fm.height());
    m_lines = w > 230 ? int(std::ceil(w / 230)) : 1;
    if (m_lines >= 2)
        m_topViewH = h * m_lines + 90;

    maskEvents(this);
    auto& centre = ui::NotificationCenter::defaultCenter();
    centre.addObserver(QLatin1String(notify::kWillAppearIncomingViewNotification), this,
                       [this](const ui::Notification&) {
                           ZRBGView::hide(); // the layer stays
                           maskEvents(nullptr);
                       });
    centre.addObserver(QLatin1String(notify::kDidTalkFinishedViewDismissNotification), this,
                       [this](const ui::Notification&) {
                           if (m_maskView)
                               ZRBGView::show();
                           maskEvents(this);
                       });
}

ZRAlertView::~ZRAlertView()
{
    // An entrance still running has nothing left to draw: it stops with the
    // box rather than wake the thread until its time is up.
    if (m_entrance)
        m_entrance->stopAnimation();
    delete m_eventHandle;
}

QSize ZRAlertView::boxSize() const
{
    return QSize(310, m_topViewH == 0 ? 150 : int(m_topViewH) + 60);
}

void ZRAlertView::setConfirmButton(const QString& title, Handler handler)
{
    m_confirmAction = std::move(handler);
    m_confirmBtn =
        new ZRAlertButton(title, ColorCatalog::greenColorZR(), ColorCatalog::loginHighLightGreenColor(),
                          ColorCatalog::greenPressedColor(), this);
    m_confirmBtn->hide();
    connect(m_confirmBtn, &QAbstractButton::clicked, this, &ZRAlertView::confirmClicked);
    m_otherButtonArray.push_back(m_confirmBtn);
}

void ZRAlertView::setCancelButton(const QString& title, Handler handler)
{
    m_cancelAction = std::move(handler);
    m_cancelBtn =
        new ZRAlertButton(title, ColorCatalog::cancelButtonColor(), ColorCatalog::cancelButtonHoverColor(),
                          ColorCatalog::cancelButtonPressedColor(), this);
    m_cancelBtn->hide();
    connect(m_cancelBtn, &QAbstractButton::clicked, this, &ZRAlertView::cancelClicked);
    m_cancelButtonArray.push_back(m_cancelBtn);
}

QWidget* ZRAlertView::hostWindow() const
{
    for (QWidget* w : QApplication::topLevelWidgets())
        if (qobject_cast<ZRCustomWindow*>(w) && w->isVisible())
            return w;
    return QApplication::activeWindow();
}

void ZRAlertView::show()
{
    QWidget* window = hostWindow();
    if (!window)
        return;
    auto* custom = qobject_cast<ZRCustomWindow*>(window);
    QWidget* content = custom && custom->contentView() ? custom->contentView() : window;
    auto* mask = new AlertMask(window);
    mask->setGeometry(content == window ? window->rect() : content->geometry());
    m_maskView = mask;
    // The box sits over the layer as its sibling (the layer lets mouse events
    // through to the filter; the box takes its own).
    setParent(window);
    const QSize size = boxSize();
    const QRect area = mask->geometry();
    setGeometry(area.x() + (area.width() - size.width()) / 2, area.y() + (area.height() - size.height()) / 2,
                size.width(), size.height());
    mask->show();
    mask->raise();
    ZRBGView::show();
    raise();
    // The keyboard stays in the box: Escape is its cancel (the close spot's
    // when it has no cancel button), Tab goes round its buttons, and the
    // focus starts on the answer that changes nothing.
    setAccessibleName(m_label->text());
    m_keys = new ui::DialogKeys(this, [this] {
        if (m_cancelBtn && m_cancelAction)
            cancelClicked();
        else
            dismiss();
    });
    m_keys->focusInside(m_cancelBtn ? m_cancelBtn.data() : m_confirmBtn.data());
    ui::announce(this, m_label->text());

    // Entrance: the box grows from its centre, the layer fades in.
    QPointer<ZRAlertView> self(this);
    const QRect finalFrame = geometry();
    viewHelpers::setViewAlpha(mask, 0);
    m_entrance = LoginAnimation::animationWithDuration(
        0.3f, LoginAnimation::kCurveEaseInOut,
        [self, finalFrame](float p) {
            if (!self)
                return;
            const double s = entranceScale(p);
            const QSize scaled(std::max(1, int(finalFrame.width() * s)), std::max(1, int(finalFrame.height() * s)));
            self->setGeometry(QRect(QPoint(0, 0), scaled).translated(finalFrame.center() - QPoint(scaled.width() / 2, scaled.height() / 2)));
            if (self->m_maskView)
                viewHelpers::setViewAlpha(self->m_maskView, p);
        },
        [](bool) {});
}

void ZRAlertView::resizeEvent(QResizeEvent*)
{
    const int panelHeight = m_topViewH > 0 ? int(m_topViewH) : 90;
    m_panel->setGeometry(0, 0, width(), panelHeight);
    m_closeSpot->setGeometry(10, 8, 13, 13);
    if (m_lines > 1)
        m_label->setGeometry(40, 0, std::max(0, width() - 80), panelHeight);
    else
        m_label->setGeometry(0, 0, width(), panelHeight);
    const bool both = !m_otherButtonArray.empty() && !m_cancelButtonArray.empty();
    const int y = height() - 30 - 30;
    if (both && m_confirmBtn && m_cancelBtn)
    {
        m_confirmBtn->setGeometry(40, y, 106, 30);
        m_cancelBtn->setGeometry(width() - 40 - 106, y, 106, 30);
        m_confirmBtn->show();
        m_cancelBtn->show();
    }
    else if (!m_otherButtonArray.empty() && m_confirmBtn)
    {
        m_confirmBtn->setGeometry(40, y, std::max(0, width() - 80), 30);
        m_confirmBtn->show();
    }
}

bool ZRAlertView::letsThrough(const QPoint& p, const QRect& passFrame, const QRect& contentFrame,
                              const QRect& noticeBarFrame, bool windowActive)
{
    if (passFrame.contains(p) || !contentFrame.contains(p))
        return true;
    if (!noticeBarFrame.isEmpty() && noticeBarFrame.contains(p))
        return true;
    return !windowActive;
}

void ZRAlertView::maskEvents(QWidget* view)
{
    if (QWidget* focus = QApplication::focusWidget(); focus && view && !isAncestorOf(focus))
        focus->clearFocus();
    if (view && m_keys && isVisible())
        m_keys->focusInside(m_cancelBtn ? m_cancelBtn.data() : m_confirmBtn.data());
    delete m_eventHandle;
    m_eventHandle = nullptr;
    m_passView = view;
    if (!view)
        return; // nothing held back (an incoming call is up)
    const QSet<QEvent::Type> types = {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                      QEvent::MouseButtonDblClick, QEvent::MouseMove, QEvent::Enter,
                                      QEvent::Leave, QEvent::KeyPress, QEvent::KeyRelease};
    m_eventHandle = new ui::EventMonitor(this, types, [this](QWidget* receiver, QEvent* event) {
        QWidget* window = this->window();
        if (!m_maskView || receiver->window() != window)
            return false;
        QPoint at;
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease ||
            event->type() == QEvent::MouseButtonDblClick || event->type() == QEvent::MouseMove)
            at = receiver->mapTo(window, static_cast<QMouseEvent*>(event)->position().toPoint());
        else
            at = receiver->mapTo(window, receiver->rect().center());
        auto* custom = qobject_cast<ZRCustomWindow*>(window);
        const QRect content = m_maskView->geometry();
        const QRect notice = custom && custom->noticeBar && custom->noticeBar->isVisible()
                                 ? frameInWindow(custom->noticeBar)
                                 : QRect();
        return !letsThrough(at, frameInWindow(m_passView), content, notice, window->isActiveWindow());
    });
}

void ZRAlertView::confirmClicked()
{
    if (!m_confirmAction)
        return;
    const Handler action = m_confirmAction;
    action(0);
    dismiss();
}

void ZRAlertView::cancelClicked()
{
    if (!m_cancelAction)
        return;
    const Handler action = m_cancelAction;
    action(1);
    dismiss();
}

void ZRAlertView::dismiss()
{
    if (m_dismissed)
        return;
    m_dismissed = true;
    delete m_eventHandle;
    m_eventHandle = nullptr;
    ui::NotificationCenter::defaultCenter().removeObservers(this);
    ZRBGView::hide();
    if (m_maskView)
    {
        m_maskView->hide();
        m_maskView->deleteLater();
    }
    deleteLater();
}
