#include "ui/dialog_keys.h"

#include <QApplication>
#include <QKeyEvent>

namespace ui
{
DialogKeys::DialogKeys(QWidget* box, std::function<void()> cancel)
    : QObject(box), m_box(box), m_cancel(std::move(cancel))
{
    // Application filters run newest first: this one sees a key before the
    // older hooks that would act on it for the window behind.
    qApp->installEventFilter(this);
}

DialogKeys::~DialogKeys()
{
    if (qApp)
        qApp->removeEventFilter(this);
}

QList<QWidget*> DialogKeys::controls() const
{
    QList<QWidget*> out;
    if (!m_box)
        return out;
    const auto takes = [this](QWidget* w) {
        return w != m_box && m_box->isAncestorOf(w) && (w->focusPolicy() & Qt::TabFocus) &&
               !w->focusProxy() && w->isVisibleTo(m_box) && w->isEnabled() && w->width() > 0 &&
               w->height() > 0;
    };
    for (QWidget* w = m_box->nextInFocusChain(); w && w != m_box; w = w->nextInFocusChain())
        if (takes(w) && !out.contains(w))
            out << w;
    return out;
}

void DialogKeys::focusInside(QWidget* preferred)
{
    const QList<QWidget*> all = controls();
    if (preferred && all.contains(preferred))
        preferred->setFocus(Qt::TabFocusReason);
    else if (!all.isEmpty())
        all.first()->setFocus(Qt::TabFocusReason);
}

bool DialogKeys::holds(const QObject* watched) const
{
    const auto* w = qobject_cast<const QWidget*>(watched);
    return m_box && m_box->isVisible() && w && w->window() == m_box->window();
}

void DialogKeys::step(bool forward)
{
    const QList<QWidget*> all = controls();
    if (all.isEmpty())
        return;
    const int at = int(all.indexOf(QApplication::focusWidget()));
    const int n = int(all.size());
    const int next = at < 0 ? (forward ? 0 : n - 1) : (at + (forward ? 1 : n - 1)) % n;
    all[next]->setFocus(forward ? Qt::TabFocusReason : Qt::BacktabFocusReason);
}

bool DialogKeys::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    {
        // A key reaches the focus widget (or the window without one) once.
        QWidget* focus = QApplication::focusWidget();
        if (!holds(watched) || (focus && watched != focus) ||
            (!focus && !static_cast<QWidget*>(watched)->isWindow()))
            break;
        auto* key = static_cast<QKeyEvent*>(event);
        const Qt::KeyboardModifiers mods = key->modifiers() & ~(Qt::KeypadModifier | Qt::ShiftModifier);
        if (key->key() == Qt::Key_Escape && mods == Qt::NoModifier)
        {
            // The cancel may delete the box and this with it.
            const std::function<void()> cancel = m_cancel;
            if (cancel)
                cancel();
            return true;
        }
        if ((key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab) && mods == Qt::NoModifier)
        {
            step(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier));
            return true;
        }
        if (!m_box->isAncestorOf(focus))
        {
            // Typing meant for the box never reaches the controls behind it.
            focusInside();
            return true;
        }
        break;
    }
    case QEvent::FocusIn:
        // A control behind the box (the focus handed on by a page or a
        // hidden control) gives the focus back to the box.
        if (holds(watched) && watched == QApplication::focusWidget() &&
            !m_box->isAncestorOf(static_cast<QWidget*>(watched)) && !controls().isEmpty())
            focusInside();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
} // namespace ui
