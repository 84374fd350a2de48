#include "ZRScrollView.h"

#include "ZRControlsSupport.h"
#include "UiText.h"
#include "NotificationNames.h"

#include <QChildEvent>
#include <QCursor>
#include <QEnterEvent>
#include <QHeaderView>
#include <QPainter>
#include <QStyleOptionSlider>
#include <QTableView>

#include <cmath>

using namespace zrcontrols;

ZRScroller::ZRScroller(QWidget* parent) : QScrollBar(Qt::Vertical, parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    uiText::setAccessibleName(this, QStringLiteral("Scroller"));
}

int ZRScroller::scrollerWidth() const
{
    return sizeHint().width();
}

void ZRScroller::paintEvent(QPaintEvent*)
{
    // No track and no arrows: the knob alone.
    QStyleOptionSlider option;
    initStyleOption(&option);
    const QRect knob = style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    if (knob.isEmpty() || maximum() <= minimum())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(QColor(0, 0, 0, isSliderDown() ? 140 : 100));
    const QRectF shape = QRectF(knob).adjusted(3, 2, -3, -2);
    painter.drawRoundedRect(shape, shape.width() / 2, shape.width() / 2);
}

QRect overlayScrollerFrame(const QSize& viewSize, int scrollerWidth, int headerOffset)
{
    return {viewSize.width() - scrollerWidth, headerOffset, scrollerWidth, viewSize.height() - headerOffset};
}

void ZRScroller::tile()
{
    auto* area = qobject_cast<QAbstractScrollArea*>(parentWidget());
    if (!area)
        return;
    const QScrollBar* inner = area->verticalScrollBar();
    setPageStep(inner->pageStep());
    setSingleStep(inner->singleStep());
    setGeometry(overlayScrollerFrame(area->size(), scrollerWidth(), m_headerOffset));
    raise();
}

bool ZRScroller::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parent())
    {
        if (event->type() == QEvent::Resize)
            tile();
        // A child added later still lies below the scroller.
        else if (event->type() == QEvent::ChildAdded && static_cast<QChildEvent*>(event)->child() != this)
            QMetaObject::invokeMethod(this, &QWidget::raise, Qt::QueuedConnection);
    }
    return QScrollBar::eventFilter(watched, event);
}

ZRScroller* installOverlayScroller(QAbstractScrollArea* area, int headerOffset)
{
    if (ZRScroller* existing = overlayScroller(area))
        return existing;
    auto* scroller = new ZRScroller(area);
    scroller->setObjectName(QStringLiteral("overlayScroller"));
    scroller->setHeaderOffset(headerOffset);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // the content keeps the full width
    QScrollBar* inner = area->verticalScrollBar();
    QObject::connect(inner, &QScrollBar::rangeChanged, scroller, [scroller](int min, int max) {
        scroller->setRange(min, max);
        scroller->setVisible(max > min);
        scroller->tile();
    });
    QObject::connect(inner, &QScrollBar::valueChanged, scroller, &QScrollBar::setValue);
    QObject::connect(scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    scroller->setRange(inner->minimum(), inner->maximum());
    scroller->setValue(inner->value());
    scroller->setVisible(inner->maximum() > inner->minimum());
    area->installEventFilter(scroller);
    scroller->tile();
    return scroller;
}

ZRScroller* overlayScroller(const QAbstractScrollArea* area)
{
    return area ? area->findChild<ZRScroller*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
}

ZRScrollView::ZRScrollView(QWidget* parent) : QScrollArea(parent)
{
    setFrameShape(QFrame::NoFrame);
    // The frame is no stop of its own for Tab (a screen reader would name
    // nothing there): the focus goes to the controls in it, which it scrolls
    // into view.
    setFocusPolicy(Qt::NoFocus);
    m_headerOffset = tableHeaderOffsetFromSuperview();
    m_scroller = installOverlayScroller(this, int(m_headerOffset));
}

void ZRScrollView::setHeaderOffset(qint64 offset)
{
    m_headerOffset = offset;
    m_scroller->setHeaderOffset(int(offset));
    tile();
}

qint64 ZRScrollView::tableHeaderOffsetFromSuperview() const
{
    QList<QObject*> candidates;
    if (widget())
        candidates.append(widget());
    if (viewport())
        candidates.append(viewport()->children());
    for (QObject* candidate : candidates)
        if (auto* table = qobject_cast<QTableView*>(candidate))
        {
            const QHeaderView* header = table->horizontalHeader();
            if (!header || header->isHidden())
                return 0;
            // Laid out: its height; not yet: the height it will take.
            const qreal height = header->isVisible() ? header->height()
                                                     : qBound(header->minimumHeight(), header->sizeHint().height(),
                                                              header->maximumHeight());
            return qint64(std::trunc(height));
        }
    return 0;
}

void ZRScrollView::tile()
{
    m_scroller->tile();
}

void ZRScrollView::resizeEvent(QResizeEvent* event)
{
    QScrollArea::resizeEvent(event);
    tile();
}

void ZRScrollView::childEvent(QChildEvent* event)
{
    QScrollArea::childEvent(event);
    // A sibling added later still lies below the scroller.
    if (event->type() == QEvent::ChildAdded && m_scroller && event->child() != m_scroller)
        QMetaObject::invokeMethod(m_scroller, &QWidget::raise, Qt::QueuedConnection);
}

void postTrackingNotification(QWidget* view, bool inside, int eventType, const QPointF& position)
{
    MouseEventInfo info{eventType, position, view->mapToGlobal(position)};
    const QVariant object = QVariant::fromValue<QObject*>(view);
    postNotification(
        QLatin1String(inside ? notify::kDidMouseInsideTrackingViewNotification
                             : notify::kDidMouseOutsideTrackingViewNotification),
        object,
        {{QStringLiteral("TrackingView"), object}, {QStringLiteral("Event"), QVariant::fromValue(info)}});
}

void ZRScrollView::enterEvent(QEnterEvent* event)
{
    QScrollArea::enterEvent(event);
    if (m_mouseTracking)
        postTrackingNotification(this, true, int(event->type()), event->position());
}

void ZRScrollView::leaveEvent(QEvent* event)
{
    QScrollArea::leaveEvent(event);
    if (m_mouseTracking)
        postTrackingNotification(this, false, int(event->type()), mapFromGlobal(QCursor::pos()));
}

ZRTrackingView::ZRTrackingView(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
}

void ZRTrackingView::enterEvent(QEnterEvent* event)
{
    postTrackingNotification(this, true, int(event->type()), event->position());
}

void ZRTrackingView::leaveEvent(QEvent* event)
{
    postTrackingNotification(this, false, int(event->type()), mapFromGlobal(QCursor::pos()));
}
