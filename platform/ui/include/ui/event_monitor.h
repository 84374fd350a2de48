#pragma once
// Application-wide local event monitors. A monitor belongs to a view: it
// sees events of the chosen types, for any widget of the application, only
// while that view is visible, and goes away with the view. Its handler
// answers true to consume the event. Key events whose receiver is a
// password field (a line edit that does not echo normally) never reach a
// monitor. Each event reaches a monitor once, at the widget it is sent to
// (key events at the focus widget).
#include <QEvent>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QWidget>

#include <functional>

namespace ui
{
class EventMonitor : public QObject
{
public:
    using Handler = std::function<bool(QWidget* receiver, QEvent* event)>;

    // Owned by view; removed from the application when the view goes.
    EventMonitor(QWidget* view, QSet<QEvent::Type> types, Handler handler);
    ~EventMonitor() override;

    // The widget is a password field (its keys never reach a monitor).
    static bool isSecureField(const QObject* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QPointer<QWidget> m_view;
    QSet<QEvent::Type> m_types;
    Handler m_handler;
    const void* m_lastInput = nullptr;
    quint64 m_lastStamp = 0;
};
} // namespace ui
