#pragma once
// The large incoming and outgoing call screens: a background picture, a
// caption that says which of the two it is, the caller icon with its
// animation, the name and number of the far end (plain text, cut at whole
// characters) and the call buttons, each with its text beneath. The incoming screen
// rings from its creation until it answers, rejects or goes away; each screen
// stops only its own ring.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <utility>
#include <vector>

#include "ui/delegate.h"

class ZRButton;
class QTimer;

class ZRCallScreenView : public QWidget
{
public:
    QString name() const { return m_name; }
    QString info() const { return m_info; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* ipInfoLabel() const { return m_ipInfoLabel; }
    // "Incoming Call" or "Calling…", in the chosen language.
    QLabel* captionLabel() const { return m_captionLabel; }
    // The text shown beneath a button of this screen.
    QLabel* buttonTitle(const ZRButton* button) const;
    int nextImageInter() const { return m_nextImageInter; }
    // Shows the next frame of the animation (the animation timer calls it).
    void setNextImage();
    // What a screen reader is told of the screen: its caption, the name and
    // the number (once when they are the same).
    QString spokenText() const;
    // Refreshes the name and number shown.
    void setNameAndInfo(const QString& name, const QString& info);
    // The ground: the camera picture under the screen shows through while a
    // camera is attached, the window's background picture otherwise. Chosen
    // again whenever a plugged or pulled device has settled.
    void changeBgImage();
    bool showsCameraThrough() const { return m_cameraThrough; }

protected:
    ZRCallScreenView(const QString& name, const QString& info, const QString& captionKey,
                     const QString& framePrefix, int frames, QWidget* parent);
    ~ZRCallScreenView() override;
    // A call button named and titled by the text key.
    ZRButton* makeButton(const QString& imageBase, const QString& textKey);
    // Puts the button and its title beneath it.
    void placeButton(ZRButton* button, const QRect& frame);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    virtual void placeButtons() = 0;

    QWidget* m_callBgLayerView = nullptr;

private:
    void updateLabels();

    QString m_name, m_info, m_framePrefix;
    int m_frames;
    QLabel* m_callManImage = nullptr;
    QLabel* m_callingAnimationImage = nullptr;
    QLabel* m_nameLabel = nullptr;
    QLabel* m_ipInfoLabel = nullptr;
    QLabel* m_captionLabel = nullptr;
    std::vector<std::pair<const ZRButton*, QLabel*>> m_buttonTitles;
    QTimer* m_animationTimer = nullptr;
    int m_nextImageInter = 0;
    bool m_cameraThrough = false;
};

class ZRIncomingCallView;
class ZRIncomingCallViewDelegate : public ui::Delegate
{
public:
    virtual ~ZRIncomingCallViewDelegate() = default;
    virtual void incomingCallView_answerBtnTapped(ZRIncomingCallView* view, ZRButton* button) = 0;
    virtual void incomingCallView_hangupBtnTapped(ZRIncomingCallView* view, ZRButton* button) = 0;
};

class ZRIncomingCallView final : public ZRCallScreenView
{
public:
    // Starts the ring tone. The media type is not read.
    ZRIncomingCallView(const QString& name, const QString& info, int mediaType, QWidget* parent = nullptr);
    ~ZRIncomingCallView() override;
    void setDelegate(ZRIncomingCallViewDelegate* delegate) { m_delegate = delegate; }
    ZRButton* anserBtn() const { return m_anserBtn; }
    ZRButton* hangupBtn() const { return m_hangupBtn; }

private:
    void placeButtons() override;
    void answerAction();
    void hangupAction();

    ui::DelegatePtr<ZRIncomingCallViewDelegate> m_delegate;
    ZRButton* m_anserBtn = nullptr;
    ZRButton* m_hangupBtn = nullptr;
};

class ZROutGoingCallView;
class ZROutGoingCallViewDelegate : public ui::Delegate
{
public:
    virtual ~ZROutGoingCallViewDelegate() = default;
    virtual void outgoingCallView_hangupBtnTapped(ZROutGoingCallView* view, ZRButton* button) = 0;
};

class ZROutGoingCallView final : public ZRCallScreenView
{
public:
    ZROutGoingCallView(const QString& name, const QString& info, int mediaType, QWidget* parent = nullptr);
    ~ZROutGoingCallView() override;
    void setDelegate(ZROutGoingCallViewDelegate* delegate) { m_delegate = delegate; }
    ZRButton* hangupBtn() const { return m_hangupBtn; }

private:
    void placeButtons() override;
    void hangupAction();

    ui::DelegatePtr<ZROutGoingCallViewDelegate> m_delegate;
    ZRButton* m_hangupBtn = nullptr;
};
