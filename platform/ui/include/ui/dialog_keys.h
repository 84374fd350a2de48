#pragma once
// The keyboard rules of a box that holds its window's input while it shows
// (a question over a dimmed window, a form over the page): Escape is its
// cancel, Tab and Shift+Tab go round the box's own controls and never leave
// it for the dimmed ones behind, and a control behind never keeps the
// focus. Owned by the box; it acts only while the box is visible.
#include <QObject>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace ui
{
class DialogKeys : public QObject
{
public:
    DialogKeys(QWidget* box, std::function<void()> cancel);
    ~DialogKeys() override;
    // Gives the focus to `preferred` when it can take it, else to the box's
    // first control in Tab order.
    void focusInside(QWidget* preferred = nullptr);
    // The box's controls that Tab goes through, in order.
    QList<QWidget*> controls() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    bool holds(const QObject* watched) const;
    void step(bool forward);

    QPointer<QWidget> m_box;
    std::function<void()> m_cancel;
};
} // namespace ui
