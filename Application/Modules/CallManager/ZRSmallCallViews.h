#pragma once
// The views of the small call window while a call rings and right after it
// ends, on one teal panel with white centred text: the incoming view (caller
// icon with its ringing animation, name, number, answer and hang-up), the
// outgoing view (hang-up only) and the end view (the result and its detail).
// A ringing view learns of the end of the call from "CallFinishNC", lays an
// end view over itself and asks its delegate to close the window 3.0 s
// later. Main thread only.
#include <QLabel>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

#include "ui/delegate.h"

class ZRButton;
class QTimer;

class SmallIncomingViewDelegate : public ui::Delegate
{
public:
    virtual ~SmallIncomingViewDelegate() = default;
    virtual void smallIncomingViewClose() {}
};

class SmallOutGoingDelegate : public ui::Delegate
{
public:
    virtual ~SmallOutGoingDelegate() = default;
    virtual void smallOutGoingViewClose() {}
};

// The teal panel with its two text lines.
class ZRSmallCallPanel : public QWidget
{
public:
    QWidget* callBgLayerView() const { return m_callBgLayerView; }
    QLabel* nameLabel() const { return m_nameLabel; }
    QLabel* ipInfoLabel() const { return m_ipInfoLabel; }
    QString name() const { return m_name; }

protected:
    ZRSmallCallPanel(const QString& name, const QString& info, QWidget* parent);
    void resizeEvent(QResizeEvent* event) override;
    // Places the elements on the panel (w x h is the view's size).
    virtual void placeElements(int w, int h) = 0;
    void placeName(const QRect& where);
    void placeInfo(const QRect& where);

    QWidget* m_callBgLayerView;
    QLabel* m_nameLabel;
    QLabel* m_ipInfoLabel;

private:
    void placeLine(QLabel* label, const QString& full, const QRect& where);

    QString m_name;
    QString m_info;
};

class ZRSmallEndView final : public ZRSmallCallPanel
{
public:
    ZRSmallEndView(const QString& resText, const QString& detailText, QWidget* parent = nullptr);

protected:
    void placeElements(int w, int h) override;
};

// What the incoming and the outgoing view share: the animation, the
// hang-up button and the end of the call.
class ZRSmallRingingView : public ZRSmallCallPanel
{
public:
    using Scheduler = std::function<void(int ms, std::function<void()>)>;
    ~ZRSmallRingingView() override;

    QLabel* callManImage() const { return m_callManImage; }
    QLabel* callingAnimationImage() const { return m_callingAnimationImage; }
    ZRButton* hangupBtn() const { return m_hangupBtn; }
    qint64 nextImageInter() const { return m_nextImageInter; }
    // The frame shown last ("call_in_small_2", ...).
    QString shownFrame() const { return m_shownFrame; }
    void setNextImage();
    // The "CallFinishNC" handler: hides the ringing elements, lays an end
    // view over them and schedules the close.
    void talkEnd(const QVariantMap& userInfo);
    virtual void closeVC() = 0;
    // The delayed close goes through this (a fake clock in tests).
    void setScheduler(Scheduler scheduler) { m_schedule = std::move(scheduler); }
    QTimer* animationTimer() const { return m_myAnimatedTimer; }
    // The end views laid over the view, oldest first.
    std::vector<ZRSmallEndView*> endViews() const;

protected:
    ZRSmallRingingView(const QString& name, const QString& info, const QString& framePrefix, int frames,
                       QWidget* parent);
    ZRButton* makeButton(const QString& imageBase, const QString& accessibleName);
    void initQuitBtn();
    void addlistener();
    void hangupAction();
    virtual void hideRingingElements();
    void placeEndViews();

    QLabel* m_callManImage;
    QLabel* m_callingAnimationImage;
    ZRButton* m_hangupBtn = nullptr;

private:
    QString m_framePrefix;
    int m_frames;
    qint64 m_nextImageInter = 0;
    QString m_shownFrame;
    QTimer* m_myAnimatedTimer;
    Scheduler m_schedule;
    std::vector<QPointer<ZRSmallEndView>> m_endViews;
};

class ZRSmallIncomingView final : public ZRSmallRingingView
{
public:
    ZRSmallIncomingView(const QString& name, const QString& info, QWidget* parent = nullptr);
    void setDelegate(SmallIncomingViewDelegate* delegate) { m_delegate = delegate; }
    ZRButton* anserBtn() const { return m_anserBtn; }
    void closeVC() override;

protected:
    void placeElements(int w, int h) override;
    void hideRingingElements() override;

private:
    void answerAction();

    ui::DelegatePtr<SmallIncomingViewDelegate> m_delegate;
    ZRButton* m_anserBtn = nullptr;
};

class ZRSmallOutGoingView final : public ZRSmallRingingView
{
public:
    ZRSmallOutGoingView(const QString& name, const QString& info, QWidget* parent = nullptr);
    void setDelegate(SmallOutGoingDelegate* delegate) { m_delegate = delegate; }
    void closeVC() override;

protected:
    void placeElements(int w, int h) override;

private:
    ui::DelegatePtr<SmallOutGoingDelegate> m_delegate;
};
