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
    QString title() const { return m_title; }
    void setTitle(const QString& title);
    // The user's dismissal (the close button).
    void dismiss();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    // The text as far as it fits, the whole of it in the tip.
    void fitTitle();
    QString m_title;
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
