#include "ui/dispatch.h"

#include <QCoreApplication>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>
#include <QTimer>

namespace ui
{
bool isMainThread()
{
    QCoreApplication* app = QCoreApplication::instance();
    return app && QThread::currentThread() == app->thread();
}

void runOnMainThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(QCoreApplication::instance(), std::move(fn), Qt::QueuedConnection);
}

void runAfter(int ms, QObject* context, std::function<void()> fn)
{
    QObject* receiver = context ? context : QCoreApplication::instance();
    // The timer is the receiver's child: a receiver that goes takes its
    // timer with it, leaving nothing to wake the thread later for it (a
    // timer of QTimer::singleShot outlives its receiver and still fires).
    auto start = [receiver, ms, fn = std::move(fn)]() mutable {
        if (ms <= 0)
        {
            QTimer::singleShot(0, receiver, std::move(fn)); // posted, no timer
            return;
        }
        auto* timer = new QTimer(receiver);
        timer->setSingleShot(true);
        // As exact as QTimer::singleShot's: to the millisecond below 2 s.
        timer->setTimerType(ms >= 2000 ? Qt::CoarseTimer : Qt::PreciseTimer);
        QObject::connect(timer, &QTimer::timeout, receiver, [timer, fn = std::move(fn)] {
            timer->deleteLater();
            fn();
        });
        timer->start(ms);
    };
    if (isMainThread())
    {
        start();
        return;
    }
    // A timer must start on the thread that owns the receiver.
    QMetaObject::invokeMethod(receiver, std::move(start), Qt::QueuedConnection);
}

void runInBackground(std::function<void()> fn)
{
    QThreadPool::globalInstance()->start(std::move(fn));
}
} // namespace ui
