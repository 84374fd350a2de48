#include "OverlayView.h"

#include <QChildEvent>
#include <QRegion>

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
