#include "LoginAnimation.h"

#include <QApplication>
#include <QMouseEvent>

#include <cmath>

QPointer<LoginAnimation> LoginAnimation::animationWithDuration(float seconds, int curve, Animations animations,
                                                               Completion completion)
{
    const int ms = seconds > 0 ? static_cast<int>(std::lround(double(seconds) * 1000.0)) : 0;
    auto* animation = new LoginAnimation(ms, curve, std::move(animations), std::move(completion));
    // Owned by the application: one still running when the program ends
    // (a dialog's fade-in at a quick exit) goes with it, not left behind.
    animation->setParent(QCoreApplication::instance());
    QPointer<LoginAnimation> handle(animation);
    animation->start(QAbstractAnimation::DeleteWhenStopped);
    return handle;
}

LoginAnimation::LoginAnimation(int durationMs, int curve, Animations animations, Completion completion)
    : m_durationMs(durationMs), m_curve(curve), m_animations(std::move(animations)),
      m_completion(std::move(completion))
{
}

LoginAnimation::~LoginAnimation()
{
    removeBackgroundView();
}

void LoginAnimation::updateCurrentTime(int currentTime)
{
    if (m_completed)
        return;
    const float p = m_durationMs <= 0 ? 1.0f : std::min(1.0f, float(currentTime) / float(m_durationMs));
    setCurrentProgress(p);
}

void LoginAnimation::setCurrentProgress(float progress)
{
    if (m_completed)
        return;
    m_progress = progress;
    if (m_animations)
        m_animations(progress);
    if (progress == 1.0f)
    {
        m_completed = true;
        if (m_completion)
            m_completion(true);
        clearStopAnimation();
    }
}

void LoginAnimation::stopAnimation()
{
    m_completed = true; // a stopped animation never completes
    removeBackgroundView();
    stop();
}

void LoginAnimation::clearStopAnimation()
{
    removeBackgroundView();
    if (state() != QAbstractAnimation::Stopped)
        stop();
}

void LoginAnimation::initBackgroundView()
{
    if (m_backgroundView)
        return;
    QWidget* window = QApplication::activeWindow();
    if (!window)
        return;
    if (QWidget* focus = window->focusWidget())
        focus->clearFocus();
    m_backgroundView = new LoginAnimationBackgroundView(window);
}

void LoginAnimation::removeBackgroundView()
{
    if (m_backgroundView)
    {
        m_backgroundView->hide();
        m_backgroundView->deleteLater();
        m_backgroundView = nullptr;
    }
}

LoginAnimationBackgroundView::LoginAnimationBackgroundView(QWidget* window) : QWidget(window)
{
    setAttribute(Qt::WA_NoSystemBackground);
    setMouseTracking(true);
    setFocusPolicy(Qt::NoFocus);
    setGeometry(window->rect());
    window->installEventFilter(this);
    raise();
    show();
}

bool LoginAnimationBackgroundView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return false;
}

void LoginAnimationBackgroundView::mousePressEvent(QMouseEvent* event) { event->accept(); }
void LoginAnimationBackgroundView::mouseReleaseEvent(QMouseEvent* event) { event->accept(); }
void LoginAnimationBackgroundView::mouseDoubleClickEvent(QMouseEvent* event) { event->accept(); }
void LoginAnimationBackgroundView::mouseMoveEvent(QMouseEvent* event) { event->accept(); }
void LoginAnimationBackgroundView::enterEvent(QEnterEvent* event) { event->accept(); }
void LoginAnimationBackgroundView::leaveEvent(QEvent* event) { event->accept(); }
void LoginAnimationBackgroundView::wheelEvent(QWheelEvent* event) { event->accept(); }
