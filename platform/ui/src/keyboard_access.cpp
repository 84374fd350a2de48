#include "ui/keyboard_access.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QApplication>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QTimer>

#include "ui/announcer.h"

namespace ui
{
namespace
{
// The ring: a frame drawn over the focused control, never in the way of the
// pointer.
class FocusRing final : public QWidget
{
public:
    explicit FocusRing(QWidget* window) : QWidget(window)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_NoSystemBackground);
        setFocusPolicy(Qt::NoFocus);
        setObjectName(QStringLiteral("focusRing"));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(QPen(KeyboardAccess::ringColor(), 2));
        p.setBrush(Qt::NoBrush);
        p.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
    }
};

constexpr int kRingOutset = 2;
bool g_clickingFromKeyboard = false;

// Marks the clicks sent while it lives as the keyboard's.
struct KeyboardClick
{
    KeyboardClick() { g_clickingFromKeyboard = true; }
    ~KeyboardClick() { g_clickingFromKeyboard = false; }
};

bool isActivationKey(int key)
{
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

constexpr const char* kRingWhenFocused = "ringWhenFocused";
} // namespace

KeyboardAccess::KeyboardAccess() = default;

namespace
{
bool takesTab(const QWidget* w)
{
    return (w->focusPolicy() & Qt::TabFocus) && !w->focusProxy();
}

// The Tab-focusable widgets of a subtree (its root included), in chain order.
QList<QWidget*> tabbable(QWidget* root)
{
    QList<QWidget*> out;
    if (takesTab(root))
        out << root;
    for (QWidget* w = root->nextInFocusChain(); w && w != root; w = w->nextInFocusChain())
        if (root->isAncestorOf(w) && takesTab(w) && !out.contains(w))
            out << w;
    return out;
}
} // namespace

void KeyboardAccess::followInTabChain(QWidget* before, QWidget* page)
{
    if (!before || !page || before->window() != page->window())
        return;
    const QList<QWidget*> anchors = tabbable(before);
    QWidget* last = anchors.isEmpty() ? before : anchors.last();
    for (QWidget* w : tabbable(page))
    {
        QWidget::setTabOrder(last, w);
        last = w;
    }
}

QWidget* KeyboardAccess::firstTabStop(QWidget* root)
{
    if (!root)
        return nullptr;
    for (QWidget* w : tabbable(root))
        if (w->isVisible() && w->isEnabled() && w->width() > 0 && w->height() > 0)
            return w;
    return nullptr;
}

void KeyboardAccess::focusPageFromKeyboard(QWidget* page)
{
    const KeyboardAccess* access = current();
    if (!page || !access || !access->m_keyboardMode || !page->isVisible())
        return;
    QWidget* focus = QApplication::focusWidget();
    if (focus && page->isAncestorOf(focus) && focus->isVisible())
        return;
    if (QWidget* first = firstTabStop(page))
        first->setFocus(Qt::OtherFocusReason);
}

bool KeyboardAccess::clickingFromKeyboard()
{
    return g_clickingFromKeyboard;
}

void KeyboardAccess::ringWhenFocused(QWidget* control)
{
    if (control)
        control->setProperty(kRingWhenFocused, true);
}

namespace
{
QPointer<KeyboardAccess> g_installed;
} // namespace

KeyboardAccess* KeyboardAccess::current()
{
    return g_installed;
}

KeyboardAccess* KeyboardAccess::install()
{
    QPointer<KeyboardAccess>& installed = g_installed;
    if (!installed && qApp)
    {
        installed = new KeyboardAccess;
        installed->setParent(qApp);
        qApp->installEventFilter(installed);
    }
    return installed;
}

bool KeyboardAccess::pressCurrent(QWidget* focus, int key)
{
    if (auto* button = qobject_cast<QAbstractButton*>(focus))
    {
        // Space is the button's own; Return and Enter press it the same way.
        if (!isActivationKey(key) || !button->isEnabled())
            return false;
        KeyboardClick mark;
        button->click();
        return true;
    }
    if (auto* view = qobject_cast<QAbstractItemView*>(focus))
    {
        // An editor open in the view has the focus itself; a popup list (a combo box's) chooses by itself.
        if (view->window()->windowType() == Qt::Popup)
            return false;
        if (!isActivationKey(key) && key != Qt::Key_Space)
            return false;
        const QModelIndex current = view->currentIndex();
        if (!current.isValid() || !view->isEnabled())
            return false;
        // What a click on the row does.
        KeyboardClick mark;
        emit view->clicked(current);
        return true;
    }
    return false;
}

bool KeyboardAccess::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type())
    {
    case QEvent::KeyPress:
    {
        auto* key = static_cast<QKeyEvent*>(event);
        QWidget* focus = QApplication::focusWidget();
        if (watched != focus || !focus)
            break;
        m_keyboardMode = true;
        if (key->modifiers() & ~Qt::KeypadModifier)
            break;
        if (pressCurrent(focus, key->key()))
            return true;
        // A closed combo box whose value the key changes tells the new value
        // (the bridge reports only that a selection changed, with nothing
        // selected to read while the list is closed).
        if (auto* combo = qobject_cast<QComboBox*>(focus); combo && !combo->view()->isVisible())
        {
            const int before = combo->currentIndex();
            QTimer::singleShot(0, combo, [combo, before] {
                if (combo->currentIndex() != before && combo->currentIndex() >= 0)
                    announce(combo, combo->currentText());
            });
        }
        if (m_target != focus)
            showRing(focus);
        break;
    }
    case QEvent::MouseButtonPress:
        m_keyboardMode = false;
        hideRing();
        break;
    case QEvent::FocusIn:
    {
        auto* widget = qobject_cast<QWidget*>(watched);
        const Qt::FocusReason reason = static_cast<QFocusEvent*>(event)->reason();
        // A shortcut is a key that never reached the filter as a press. A
        // Tab reason alone is no key: Qt hands the focus on so from a
        // control that hides under the pointer's click too.
        const bool byKeyboard =
            reason == Qt::ShortcutFocusReason || (widget && widget->property(kRingWhenFocused).toBool());
        if (widget && widget == QApplication::focusWidget() && (byKeyboard || m_keyboardMode) &&
            reason != Qt::MouseFocusReason && reason != Qt::PopupFocusReason)
            showRing(widget);
        break;
    }
    case QEvent::FocusOut:
        if (watched == m_target)
            hideRing();
        break;
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
        // The control or a view it lies in moved.
        if (m_target && watched->isWidgetType() &&
            (watched == m_target.data() || static_cast<QWidget*>(watched)->isAncestorOf(m_target)))
            placeRing();
        break;
    case QEvent::Hide:
        if (m_target && watched == m_target.data())
            hideRing();
        else if (m_target && watched->isWidgetType() &&
                 static_cast<QWidget*>(watched)->isAncestorOf(m_target))
            placeRing(); // a view it lies in hid: nothing of it shows
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void KeyboardAccess::showRing(QWidget* target)
{
    if (!target || target->isWindow() || target == m_ring)
        return;
    m_target = target;
    QWidget* window = target->window();
    if (!m_ring || m_ring->parentWidget() != window)
    {
        delete m_ring.data();
        m_ring = new FocusRing(window);
    }
    placeRing();
}

void KeyboardAccess::hideRing()
{
    m_target = nullptr;
    if (m_ring)
        m_ring->hide();
}

void KeyboardAccess::placeRing()
{
    if (!m_ring)
        return;
    // Nothing to draw around: a ring left where it was would float there.
    if (!m_target || !m_target->isVisible() || m_target->visibleRegion().isEmpty())
    {
        m_ring->hide();
        return;
    }
    QWidget* window = m_ring->parentWidget();
    const QRect box(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    m_ring->setGeometry(box.adjusted(-kRingOutset, -kRingOutset, kRingOutset, kRingOutset));
    m_ring->show();
    m_ring->raise();
}
} // namespace ui
