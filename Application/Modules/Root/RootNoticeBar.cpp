#include "RootNoticeBar.h"

#include <QChildEvent>
#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>

#include "AppLanguageManager.h"

RootNoticeBar::RootNoticeBar(const QString& title, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceNoticeBar"));
    setAccessibleName(QStringLiteral("Device notice"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(10, 0, 4, 0);
    m_label = new QLabel(this);
    m_label->setTextFormat(Qt::PlainText);
    m_label->setStyleSheet(QStringLiteral("color: #7a4a00; background: transparent; font-size: 12px;"));
    m_label->setMinimumWidth(0);
    m_label->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    m_close = new QToolButton(this);
    m_close->setIcon(QIcon::fromTheme(QStringLiteral("window-close-symbolic")));
    m_close->setAutoRaise(true);
    m_close->setAccessibleName(_getLocalizeSting(QStringLiteral("Close")));
    layout->addWidget(m_label, 1);
    layout->addWidget(m_close);
    connect(m_close, &QToolButton::clicked, this, [this] { dismiss(); });
    setTitle(title);
}

void RootNoticeBar::setTitle(const QString& title)
{
    m_title = title;
    m_label->setToolTip(title);
    fitTitle();
}

void RootNoticeBar::fitTitle()
{
    const int room = std::max(0, width() - 10 - 4 - m_close->sizeHint().width() - 8);
    m_label->setText(m_label->fontMetrics().elidedText(m_title, Qt::ElideRight, room));
}

void RootNoticeBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    fitTitle();
}

void RootNoticeBar::dismiss()
{
    m_title.clear();
    m_label->clear();
    hide();
}

void RootNoticeBar::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
    p.fillPath(path, QColor(0xff, 0xf4, 0xd6));
    p.setPen(QColor(0xe8, 0xc2, 0x6b));
    p.drawPath(path);
}

OverlayView::OverlayView(QWidget* parent) : QWidget(parent)
{
    updateMask();
}

void OverlayView::updateMask()
{
    QRegion region;
    for (QObject* child : children())
        if (auto* w = qobject_cast<QWidget*>(child); w && !w->isHidden())
            region += w->geometry();
    // An empty mask would mean "no mask": keep a single point outside instead.
    setMask(region.isEmpty() ? QRegion(-1, -1, 1, 1) : region);
}

bool OverlayView::event(QEvent* event)
{
    if (event->type() == QEvent::ChildAdded || event->type() == QEvent::ChildRemoved)
    {
        auto* child = static_cast<QChildEvent*>(event)->child();
        if (event->type() == QEvent::ChildAdded && child->isWidgetType())
            child->installEventFilter(this);
        updateMask();
    }
    return QWidget::event(event);
}

bool OverlayView::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        updateMask();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}
