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
    if (isMainThread())
    {
        QTimer::singleShot(ms, receiver, std::move(fn));
        return;
    }
    // A timer must start on the thread that owns the receiver.
    QMetaObject::invokeMethod(
        receiver, [receiver, ms, fn = std::move(fn)]() mutable { QTimer::singleShot(ms, receiver, std::move(fn)); },
        Qt::QueuedConnection);
}

void runInBackground(std::function<void()> fn)
{
    QThreadPool::globalInstance()->start(std::move(fn));
}
} // namespace ui
