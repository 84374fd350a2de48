#pragma once
// Keyboard use of every window, in one place: Return and Enter press the
// focused button as Space does; Return, Enter and Space on a list or table
// act on its current row as a click on it does; and the control that took
// the focus from the keyboard carries a visible ring until the pointer is
// used again.
#include <QColor>
#include <QObject>
#include <QPointer>
#include <QWidget>

namespace ui
{
class KeyboardAccess : public QObject
{
public:
    // Installs the filter on the application (once; later calls return the same one).
    static KeyboardAccess* install();
    // The installed one, none before install.
    static KeyboardAccess* current();
    // Whether the keyboard was used last (a key pressed since the last
    // click): the focus ring shows.
    bool keyboardMode() const { return m_keyboardMode; }
    // The widget the ring is drawn around now (none while the pointer rules).
    QWidget* ringTarget() const { return m_target; }
    QWidget* ring() const { return m_ring; }
    static QColor ringColor() { return QColor(0x1a, 0x73, 0xe8); }
    // Puts the controls of `page` that take the focus by Tab right after
    // those of `before` in the window's Tab chain, in their own order (a
    // page installed later would otherwise come last, after every other
    // control of the window).
    static void followInTabChain(QWidget* before, QWidget* page);
    // The first control of `root` that Tab reaches and that shows (none
    // when there is none).
    static QWidget* firstTabStop(QWidget* root);
    // A page opened or shown again while the keyboard is in use takes the
    // focus on its first control, unless the focus is already in it.
    static void focusPageFromKeyboard(QWidget* page);
    // True while a key press is delivered as a click (a list's row opened
    // by Return is kept open where a second click would close it).
    static bool clickingFromKeyboard();
    // The control carries the ring whenever it has the focus but from a
    // click, whatever was used last (the one action of a screen that comes
    // to the front by itself, as Answer does for a call).
    static void ringWhenFocused(QWidget* control);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    KeyboardAccess();
    bool pressCurrent(QWidget* focus, int key);
    void showRing(QWidget* target);
    void hideRing();
    void placeRing();

    QPointer<QWidget> m_target;
    QPointer<QWidget> m_ring;
    bool m_keyboardMode = false;
};
} // namespace ui
