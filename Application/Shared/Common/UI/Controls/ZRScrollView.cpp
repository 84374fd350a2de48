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

ZRScrollView::ZRScrollView(QWidget* parent) : QScrollArea(parent)
{
    m_scroller = new ZRScroller(this);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);   // the content keeps the full width
    setFrameShape(QFrame::NoFrame);
    QScrollBar* inner = verticalScrollBar();
    connect(inner, &QScrollBar::rangeChanged, m_scroller, [this](int min, int max) {
        m_scroller->setRange(min, max);
        m_scroller->setVisible(max > min);
        tile();
    });
    connect(inner, &QScrollBar::valueChanged, m_scroller, &QScrollBar::setValue);
    connect(m_scroller, &QScrollBar::valueChanged, inner, &QScrollBar::setValue);
    connect(inner, &QAbstractSlider::actionTriggered, m_scroller, [this, inner]() {
        m_scroller->setPageStep(inner->pageStep());
        m_scroller->setSingleStep(inner->singleStep());
    });
    m_scroller->setVisible(false);
    m_headerOffset = tableHeaderOffsetFromSuperview();
}

void ZRScrollView::setHeaderOffset(qint64 offset)
{
    m_headerOffset = offset;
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
    m_scroller->setPageStep(verticalScrollBar()->pageStep());
    m_scroller->setSingleStep(verticalScrollBar()->singleStep());
    m_scroller->setGeometry(overlayScrollerFrame(size(), m_scroller->scrollerWidth(), int(m_headerOffset)));
    m_scroller->raise();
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
        inside ? QStringLiteral("DidMouseInsideTrackingViewNotification")
               : QLatin1String(notify::kDidMouseOutsideTrackingViewNotification),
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
