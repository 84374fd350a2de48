#pragma once
// The device notice beside the side bar: a short plain text and a button
// that dismisses it (the text becomes empty and the bar hides).
#include <QLabel>
#include <QToolButton>
#include <QWidget>

class RootNoticeBar : public QWidget
{
public:
    explicit RootNoticeBar(const QString& title, QWidget* parent = nullptr);
    QString title() const { return m_label->text(); }
    void setTitle(const QString& title);
    // The user's dismissal (the close button).
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QLabel* m_label;
    QToolButton* m_close;
};

// A floating view over the window whose empty parts let clicks through to
// what lies below: only its visible children take the mouse.
class OverlayView : public QWidget
{
public:
    explicit OverlayView(QWidget* parent = nullptr);
    void updateMask();

protected:
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;
};
