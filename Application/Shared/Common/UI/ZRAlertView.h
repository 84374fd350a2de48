#pragma once
// The application's modal question box inside the main window: a white
// rounded box 310 points wide with a message, a close spot in its top-left
// corner and up to two buttons (a green confirm and a grey cancel), over a
// half-transparent black layer on the window's content area. While the box's
// window is active, mouse and key events outside the box reach nothing in the
// content area but the window's device notice bar; the title bar keeps
// working. A button click runs its handler, then removes the box and the
// layer; the close spot removes them without a handler. While an incoming
// call is announced the box hides and lets everything through; when the
// end-of-call overlay has gone it shows and masks again.
//
// Usual order: construct, setConfirmButton, optionally setCancelButton, show.
// After show the box belongs to its window (beside its layer) and removes itself.
#include "ZRBGView.h"

#include <QAbstractButton>
#include <QLabel>
#include <QPointer>

#include <functional>
#include <vector>

class LoginAnimation;

namespace ui
{
class DialogKeys;
class EventMonitor;
}

// The box's rounded button: a fill for rest, hover and press, white text.
class ZRAlertButton : public QAbstractButton
{
    Q_OBJECT
public:
    ZRAlertButton(const QString& title, const QColor& normal, const QColor& stay, const QColor& pressed,
                  QWidget* parent = nullptr);
    QColor currentFill() const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_normal, m_stay, m_pressed;
};

class ZRAlertView : public ZRBGView
{
    Q_OBJECT
public:
    using Handler = std::function<void(int index)>; // 0 confirm, 1 cancel

    // The message is shown as given (plain text, not translated).
    explicit ZRAlertView(const QString& message, QWidget* parent = nullptr);
    ~ZRAlertView() override;

    void setConfirmButton(const QString& title, Handler handler);
    void setCancelButton(const QString& title, Handler handler);
    // Lays the layer and the box over the main window and animates them in.
    void show();

    ZRAlertButton* confirmBtn() const { return m_confirmBtn; }
    ZRAlertButton* cancelBtn() const { return m_cancelBtn; }
    QWidget* maskView() const { return m_maskView; }
    QWidget* messagePanel() const { return m_panel; }
    QLabel* messageLabel() const { return m_label; }
    QAbstractButton* closeSpot() const { return m_closeSpot; }
    double topViewHeight() const { return m_topViewH; }
    int lines() const { return m_lines; }

    // The size the box takes when shown.
    QSize boxSize() const;

    // Whether the event filter lets an event at that window position through
    // (frames in window coordinates; the notice bar may be empty).
    static bool letsThrough(const QPoint& inWindow, const QRect& passFrame, const QRect& contentFrame,
                            const QRect& noticeBarFrame, bool windowActive);

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void dismiss();
    void maskEvents(QWidget* view);
    void confirmClicked();
    void cancelClicked();
    QWidget* hostWindow() const;

    Handler m_confirmAction, m_cancelAction;
    double m_topViewH = 0;
    int m_lines = 1;
    ZRBGView* m_panel;
    QAbstractButton* m_closeSpot;
    QLabel* m_label;
    QPointer<ZRAlertButton> m_confirmBtn, m_cancelBtn;
    std::vector<QPointer<ZRAlertButton>> m_otherButtonArray, m_cancelButtonArray;
    QPointer<QWidget> m_maskView;
    QPointer<QWidget> m_passView; // events over it pass
    QPointer<LoginAnimation> m_entrance;
    ui::EventMonitor* m_eventHandle = nullptr;
    ui::DialogKeys* m_keys = nullptr; // a child, made when shown
    bool m_dismissed = false;
};
