#pragma once
// The layer over an established call: the control bar along the bottom
// ("Screen Share", "Volume", "Video Mute", the microphone, "End Call", "DTMF",
// "More"), the band that brings the bar back when the pointer enters it, and
// the volume and DTMF pop-ups. The pointer moving anywhere over the call
// view, a key typed in its window or the focus entering the bar shows the
// bar; F6 shows it and takes the focus into it (F6 again gives the focus
// back). It hides 3.0 s after the last such activity unless the pointer is
// on it, the focus is in it or a pop-up is open. Main thread only.
#include "ZRCallBridge.h"
#include "ZRMoreMenuView.h"
#include "ZRTalkSessionModule.h"
#include "ui/view_controller.h"

#include <QKeySequence>
#include <QToolButton>

#include <QPointer>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>

class QAbstractButton;
class QKeyEvent;
class QLabel;
class QSlider;
class ZRTalkControlBar;
class ZRTalkBGMouseInOutView;
class ZRVolumeProfileView;
class ZRDTMFView;


// Bar button types, reported as the index of a click.
enum class ZRControlPanBtnType
{
    ScreenShare = 0,
    Volume = 1,
    VideoMute = 2,
    EndCall = 4,
    DTMF = 5,
    More = 6,
};

// A captioned bar button that carries its type; the pointer entering it is reported.
class ZRControlPanView final : public QToolButton
{
public:
    ZRControlPanView(ZRControlPanBtnType type, QWidget* parent);
    int contrlPanBtnType() const { return int(m_type); }
    ZRControlPanBtnType type() const { return m_type; }
    bool isSelect() const { return m_isSelect; }
    void setIsSelect(bool on) { m_isSelect = on; }
    std::function<void()> onMoveIn;

protected:
    void enterEvent(QEnterEvent* event) override;

private:
    ZRControlPanBtnType m_type;
    bool m_isSelect = false;
};

// The pad's key at an index (0 to 11, pad order "1".."9", "*", "0", "#"); none outside.
std::optional<char> dtmfKeyForIndex(int index);
// The index of a keyboard character on the pad; none for other characters.
std::optional<int> dtmfIndexForKey(QChar key);
// The index of the pad key a keyboard event types, by the character it
// gives in the keyboard's layout with its modifiers; none for other keys.
std::optional<int> dtmfIndexForKeyEvent(const QKeyEvent& event);
// Slider position 0-100 to the core's volume 0-512.
int volumeFromSliderPosition(int position);
// The core's volume 0-512 to the slider position 0-100.
int sliderPositionFromVolume(int volume);

class ZRTalkSessionVC final : public ui::ViewController, public TalkSessionViewInterface
{
public:
    static constexpr int kAutoHideMilliseconds = 3000;
    using Scheduler = std::function<void(int ms, std::function<void()>)>;

    // Takes its presenter from the container and makes itself the router's
    // controller, with new pop-ups.
    ZRTalkSessionVC();
    ~ZRTalkSessionVC() override;
    TalkSessionModuleInterface* eventHandler() const { return m_eventHandler.get(); }

    void setRemoteUserName(const QString& name) { m_remoteUserName = name; }
    QString remoteUserName() const { return m_remoteUserName; }
    void setIsEncrypt(bool on) { m_isEncrypt = on; }
    // Delayed checks go through this (a fake clock in tests).
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }

    void showTalkControlBar();
    void hidenTalkControlBar();
    bool isBarShown() const;
    ZRTalkControlBar* controlBar() const { return m_bar; }
    ZRTalkBGMouseInOutView* trackingView() const { return m_band; }

    // A settled capture-device change ("DidEnterStableConnectNotification" or
    // "DidEnterStableDisConnectNotification"): the microphone is muted when
    // the last one went, and unmuted when one comes back only if that mute
    // was ours, never when the user muted it.
    void handleCapDeviceChangeNotification(const QString& name);
    bool mutedForMissingMicrophone() const { return m_mutedForMissingMicrophone; }

    // The bar's reports: a click posts the button's notice ("ClickVolumeBtn",
    // "ClickDTMFBtn", "ClickMoreBtn", "ClickScreamBtn") for the presenter, or
    // acts at once (camera, hang-up).
    void didSelectBarBtnItem(ZRControlPanBtnType type);
    // The pointer entered a bar button: the open pop-ups close.
    void didMoveInBarBtnItem(ZRControlPanBtnType type);
    void didAudioHiddenSubView();
    // Places a pop-up above its bar button (the router calls it).
    void showProfileInterface(ui::ViewController* popup, ZRControlPanView* upperMenuBtn) override;
    ZRControlPanView* barButton(int contrlPanBtnType) const override;
    void dissMissProfileInterface();
    bool didShowSubmenu() const { return m_didShowSubmenu; }
    void didClickMuteAudioBtn(bool selected);
    // The pointer and the tracked band.
    void mouseInView();
    void mouseMove();
    void mouseOutView(bool stillInWindow);
    void autoHideControlPan();
    void checkIfShow();
    // The pointer moved over the call view or a key was typed in its window:
    // the bar shows and hides again only after a rest.
    void userActivity();
    // The focus entered or left the bar.
    void focusInBarChanged(bool inBar);
    // The keyboard's focus is in the bar (a control the pointer clicked
    // last holds nothing: the bar hides under a mouse user as before).
    bool focusInBar() const;
    // F6: the bar shows and its first control takes the focus; from inside
    // the bar the focus goes back where it came from.
    void focusControlBar();
    // The key that brings the bar back and into the focus.
    static QKeySequence controlBarKey();

    // The pop-ups the router holds for this call (null until first opened).
    ZRVolumeProfileView* volumeView() const;
    ZRDTMFView* dtmfView() const;
    ZRMoreSubMenuView* moreView() const;
    void closePopups();

protected:
    QWidget* loadView() override;
    void viewDidLoad() override;
    void viewWillAppear() override;
    void viewDidDisappear() override;

private:
    void delayedCheck();
    void watchActivity();
    bool holdsBar() const { return m_mouseInArea || m_didShowSubmenu || focusInBar(); }
    std::shared_ptr<ZRTalkSessionModuleRouter> router() const;

    QString m_remoteUserName;
    bool m_isEncrypt = false;
    bool m_mouseInArea = false;
    bool m_didShowSubmenu = false;
    bool m_mutedForMissingMicrophone = false;
    bool m_focusInBar = false;
    quint64 m_activity = 0; // counts activity; a check older than the last waits for the newer one
    QPointer<QWidget> m_focusBeforeBar;
    QPointer<QObject> m_activityWatch;
    QPointer<QObject> m_popupKeys; // the keys of the open pop-up
    Scheduler m_schedule;
    QPointer<ZRTalkBGMouseInOutView> m_band;
    QPointer<ZRTalkControlBar> m_bar;
    std::shared_ptr<TalkSessionModuleInterface> m_eventHandler;
    std::weak_ptr<ZRTalkSessionModuleRouter> m_router;
    ui::NotificationCenter::Token m_autoHideToken = 0;
};

// The band along the bottom of the call view that the pointer brings the
// bar back with: it stays while the bar hides, and holds the bar.
class ZRTalkBGMouseInOutView final : public QWidget
{
public:
    explicit ZRTalkBGMouseInOutView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }
    std::function<void()> onEnter;
    std::function<void()> onMove;
    // still in the window: the pointer left upward or sideways, not through its bottom edge.
    std::function<void(bool stillInWindow)> onLeave;

protected:
    void enterEvent(QEnterEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
};

// The bar's microphone button: six pictures, at rest, under the pointer and
// pressed, each for unselected (speaking) and selected (muted). A click
// flips the selection; the pictures show it. (The settings pages' image
// toggle with its delegate is ZRTalkSessionCycleBtn; both live in one
// program, so this one has a name of its own.)
class ZRTalkBarMuteButton final : public QAbstractButton
{
public:
    explicit ZRTalkBarMuteButton(QWidget* parent);
    bool isSelect() const { return isChecked(); }
    // The six pictures from a catalog base ("btn_call_mute": "_nor", "_sel",
    // "_stay", and "_picked_nor", "_picked_sel", "_picked_stay").
    void setImages(const QString& base);
    // The picture shown now.
    QPixmap currentImage() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QPixmap m_images[2][3]; // [selected][rest, pressed, hover]
    bool m_mouseIn = false;
};

class ZRTalkControlBar final : public QWidget
{
public:
    ZRTalkControlBar(ZRCallType callType, QWidget* parent);
    std::function<void(ZRControlPanBtnType)> onSelect;
    std::function<void(ZRControlPanBtnType)> onMoveIn;
    std::function<void(bool selected)> onMute;
    ZRControlPanView* button(ZRControlPanBtnType type) const;
    QAbstractButton* muteButton() const { return m_mute; }
    // The first control that takes the focus, in the bar's Tab order.
    QWidget* firstControl() const;
    // Shows the state the core reports.
    void setMuted(bool muted);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    std::vector<std::pair<ZRControlPanBtnType, ZRControlPanView*>> m_buttons;
    QAbstractButton* m_mute = nullptr;
};

// The volume pop-up: a slider (0-100) and a mute icon. The scroll wheel
// moves the slider (3 a notch) only while the pop-up is shown. Once the
// pointer has been inside, leaving hides it and posts "DidAutoHideSubMenuView".
class ZRVolumeProfileView final : public QWidget
{
public:
    explicit ZRVolumeProfileView(QWidget* parent);
    QSlider* slider() const { return m_slider; }
    // The slider shows the core's volume.
    void refreshFromCore();
    QAbstractButton* muteButton() const { return m_button; }

protected:
    void wheelEvent(QWheelEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QSlider* m_slider;
    QAbstractButton* m_button;
    bool m_mouseIn = false;
};

// The DTMF pop-up: the digit line and the twelve keys. Keyboard keys press
// the pad only while it is shown. Each digit goes to the core's current call
// (none without one); which digit is never logged. Once the pointer has been
// inside, leaving hides it and posts "DidAutoHideSubMenuView".
class ZRDTMFView final : public QWidget
{
public:
    explicit ZRDTMFView(QWidget* parent);
    // Sends the key at the index (ignored outside 0-11) and shows it.
    void pressIndex(int index);
    QString inputText() const;
    QAbstractButton* key(int index) const;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    QLabel* m_line;
    QString m_text;
    std::vector<QAbstractButton*> m_keys;
    std::map<quint32, int> m_pressed; // the pad key each physical key held down types
    bool m_mouseIn = false;
};
