#pragma once
// The one animation primitive of the user interface: a timed animation that
// calls an operation on every frame with the progress (the elapsed fraction of
// the duration, 0 to 1, not reshaped by the curve) and a completion once the
// progress reaches exactly 1. It runs in the main event loop; the factory
// returns at once and the animation frees itself when it stops. Stopping it
// early calls no completion. Main thread only.
#include <QAbstractAnimation>
#include <QPointer>
#include <QWidget>

#include <functional>

class LoginAnimationBackgroundView;

class LoginAnimation : public QAbstractAnimation
{
    Q_OBJECT
public:
    using Animations = std::function<void(float progress)>;
    using Completion = std::function<void(bool finished)>;

    // Ease in and out; the per-frame progress is not reshaped by it.
    static constexpr int kCurveEaseInOut = 0;

    // Creates, starts and returns the animation (the caller need not keep it).
    static QPointer<LoginAnimation> animationWithDuration(float seconds, int curve, Animations animations,
                                                          Completion completion);

    ~LoginAnimation() override;

    int duration() const override { return m_durationMs; }
    int animationCurve() const { return m_curve; }

    // One frame: the operation with p; at exactly 1 the completion, then stop.
    void setCurrentProgress(float progress);
    float currentProgress() const { return m_progress; }

    // Stops before the end: no completion; the cover is removed.
    void stopAnimation();
    // Stops after the completion ran; the cover is removed.
    void clearStopAnimation();

    // Lays an invisible cover over the active window's content that swallows
    // the mouse while the animation runs; once only.
    void initBackgroundView();
    void removeBackgroundView();
    LoginAnimationBackgroundView* backgroundView() const { return m_backgroundView; }

protected:
    void updateCurrentTime(int currentTime) override;

private:
    LoginAnimation(int durationMs, int curve, Animations animations, Completion completion);

    int m_durationMs;
    int m_curve;
    float m_progress = 0;
    bool m_completed = false;
    Animations m_animations;
    Completion m_completion;
    QPointer<LoginAnimationBackgroundView> m_backgroundView;
};

// Transparent cover over a window's content: mouse presses, releases, moves
// and hover reach nothing beneath it. It follows its window's size.
class LoginAnimationBackgroundView : public QWidget
{
    Q_OBJECT
public:
    explicit LoginAnimationBackgroundView(QWidget* window);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};
