#include "ui/event_monitor.h"

#include <QApplication>
#include <QInputEvent>
#include <QLineEdit>

namespace ui
{
EventMonitor::EventMonitor(QWidget* view, QSet<QEvent::Type> types, Handler handler)
    : QObject(view), m_view(view), m_types(std::move(types)), m_handler(std::move(handler))
{
    qApp->installEventFilter(this);
}

EventMonitor::~EventMonitor()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

bool EventMonitor::isSecureField(const QObject* widget)
{
    const auto* edit = qobject_cast<const QLineEdit*>(widget);
    return edit && edit->echoMode() != QLineEdit::Normal;
}

bool EventMonitor::eventFilter(QObject* watched, QEvent* event)
{
    if (!m_types.contains(event->type()) || !watched->isWidgetType())
        return false;
    if (!m_view || !m_view->isVisible())
        return false;
    auto* receiver = static_cast<QWidget*>(watched);
    const bool isKey = event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease ||
                       event->type() == QEvent::ShortcutOverride;
    if (isKey)
    {
        // A key travels from the focus widget up its parents; the monitor
        // looks at it once, where it starts.
        QWidget* focus = QApplication::focusWidget();
        if (focus ? receiver != focus : !receiver->isWindow())
            return false;
        if (isSecureField(receiver))
            return false;
    }
    else if (event->isInputEvent())
    {
        // An input event the receiver ignores travels on to its parent as the
        // same event with the same time stamp: seen once.
        const auto* input = static_cast<const QInputEvent*>(event);
        if (input == m_lastInput && input->timestamp() == m_lastStamp)
            return false;
        m_lastInput = input;
        m_lastStamp = input->timestamp();
    }
    return m_handler(receiver, event);
}
} // namespace ui
